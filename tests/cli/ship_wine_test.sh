#!/usr/bin/env bash
# vqlog.exe ship under Wine into a ClickHouse server that this test starts on
# a free loopback port, with its data in FOLDER, and stops at the end.
#   ship_wine_test.sh VQLOG_EXE SERVER_SCRIPT FOLDER
set -euo pipefail
vqlog_exe=$1 server_script=$2 folder=$3
password='wine-Pa55-in-env'
rm -rf "$folder"
mkdir -p "$folder/logs"
server_pid="" web_pids=()
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" || true; fi
  for pid in "${web_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

source "$(dirname "$0")/clickhouse_test_server.sh"
start_clickhouse "$server_script" "$folder" "$password" || exit 1

run() { "$(dirname "$0")/../../tools/wine-run" "$vqlog_exe" "$@"; }
root="Z:$folder/logs"
run --root "$root" demo >/dev/null
run --root "$root" demo >/dev/null
export VQLOG_SHIP_PASSWORD=$password
ship=(--root "$root" ship --to "http://127.0.0.1:$http_port/default" --machine win-pc
      --state "Z:$folder/state.json" --json --verbose)
sleep 2.1  # older than a file stamp's doubt: the second run reads no log
first=$(run "${ship[@]}" --create 2>"$folder/first.err") || { echo "FAIL: ship: $(cat "$folder/first.err")" >&2; exit 1; }
second=$(run "${ship[@]}" 2>"$folder/second.err")

exported=$(run --root "$root" export | tr -d '\r')
sessions=$(grep -c '"log":"session"' <<<"$exported")
records=$(( $(wc -l <<<"$exported") - sessions ))
stored_sessions=$(query "SELECT count() FROM vqlog_sessions FINAL WHERE machine = 'win-pc'")
stored_records=$(query "SELECT count() FROM vqlog_records FINAL WHERE machine = 'win-pc'")
all_records=$(query "SELECT count() FROM vqlog_records")
failed=0
check() { if [ "$1" != "$2" ]; then echo "FAIL: $3: got '$1', want '$2'" >&2; failed=1; fi; }
check "$stored_sessions" "$sessions" "sessions in the store"
check "$stored_records" "$records" "records in the store"
check "$all_records" "$records" "record rows inserted"
check "$(grep -o '"recordRows":[0-9]*' <<<"$second")" '"recordRows":0' "second run"
check "$(grep -o '"logsRead":[0-9]*' <<<"$second")" '"logsRead":0' "logs read by the second run"
sent=$(jq -r '.sentBytes < .bytes / 3' <<<"$first" | tr -d '\r')
check "$sent" true "gzip-compressed bodies through WinHTTP ($first)"
# A root without VQLog: exit 2 with the one line that sessions gives.
set +e
wrong=$(run --root "Z:$folder" ship --to "http://127.0.0.1:$http_port/default" --machine win-pc \
  --state "Z:$folder/wrong.json" 2>&1 >/dev/null)
code=$?
set -e
wrong=$(tr -d '\r' <<<"$wrong")
check "$code" 2 "ship from a root without VQLog: exit code ($wrong)"
check "$wrong" "$(run --root "Z:$folder" sessions 2>&1 >/dev/null | tr -d '\r')" \
  "ship from a root without VQLog: its line"
for f in "$folder/first.err" "$folder/second.err" "$folder/state.json"; do
  if grep -qF "$password" "$f"; then echo "FAIL: the password is in $f" >&2; failed=1; fi
done
if grep -qF "$password" <<<"$first$second"; then echo "FAIL: the password is in the output" >&2; failed=1; fi

# A plain web server on a port that the system picks (set in web_port): MODE
# "works" answers every request with "It works!", "silent" takes it and never
# answers.
web_server() {
  python3 - "$1" "$2" >"$folder/$1.out" 2>&1 <<'PY' &
import os, socket, sys, threading
mode, port_file = sys.argv[1], sys.argv[2]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
with open(port_file + ".new", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".new", port_file)
def serve(connection):
    data = b""
    while True:
        chunk = connection.recv(65536)
        if not chunk:
            return
        if mode == "silent":
            continue
        data += chunk
        while b"\r\n\r\n" in data:
            head, _, rest = data.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            if len(rest) < length:
                break
            data = rest[length:]
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nIt works!")
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
PY
  web_pids+=($!)
  for _ in $(seq 100); do [ -f "$2" ] && break; sleep 0.1; done
  web_port=$(cat "$2")
}
# ship into each (and https:// into the silent one, whose port speaks no
# TLS): exit 2 with one line, well within the time the attempt may take (each
# of WinHTTP's waits bounded by --retry-for, not its minutes), and no state
# claimed.
for mode in works silent tls; do
  scheme=http
  if [ "$mode" = tls ]; then
    scheme=https
  else
    web_server "$mode" "$folder/$mode.port"
  fi
  set +e
  started=$(date +%s)
  timeout 120 "$(dirname "$0")/../../tools/wine-run" "$vqlog_exe" --root "$root" ship \
    --to "$scheme://127.0.0.1:$web_port/default" --machine win-pc --state "Z:$folder/$mode.json" \
    --retry-for 2 2>"$folder/$mode.err" >/dev/null
  code=$?
  seconds=$(($(date +%s) - started))
  set -e
  err=$(tr -d '\r' <"$folder/$mode.err")
  want="did not acknowledge the query: the answer is not ClickHouse's"
  [ "$mode" = silent ] && want="(gave up after 2 s)"
  [ "$mode" = tls ] && want="cannot reach https://127.0.0.1:$web_port/default"
  check "$code" 2 "ship into a $mode server: exit code ($err)"
  check "$(grep -c '' <<<"$err")" 1 "ship into a $mode server: lines on standard error ($err)"
  if ! grep -qF "$want" <<<"$err"; then echo "FAIL: $mode server: $err" >&2; failed=1; fi
  if [ "$seconds" -gt 30 ]; then echo "FAIL: $mode server: $seconds s" >&2; failed=1; fi
  if [ -e "$folder/$mode.json" ]; then echo "FAIL: $mode server: a state was written" >&2; failed=1; fi
done

[ "$failed" = 0 ] && echo "shipped $sessions sessions and $records records from vqlog.exe"
exit "$failed"
