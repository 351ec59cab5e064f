#!/usr/bin/env bash
# vqlog.exe ship under Wine into a ClickHouse server that this test starts on
# a free loopback port, with its data in FOLDER, and stops at the end.
#   ship_wine_test.sh VQLOG_EXE SERVER_SCRIPT FOLDER
set -euo pipefail
vqlog_exe=$1 server_script=$2 folder=$3
password='wine-Pa55-in-env'
rm -rf "$folder"
mkdir -p "$folder/logs"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" || true; fi
}
trap cleanup EXIT

query() {
  curl -s -H 'X-ClickHouse-User: default' -H "X-ClickHouse-Key: $password" \
    --data-binary "$1" "http://127.0.0.1:$http_port/?output_format_json_quote_64bit_integers=0"
}

# Ports picked at random and tried: the server fails at once on a port in use.
for attempt in 1 2 3 4 5 6; do
  http_port=$((20000 + RANDOM % 20000)) tcp_port=$((40000 + RANDOM % 20000))
  "$server_script" "$folder/server" "$http_port" "$tcp_port" --password "$password" \
    >"$folder/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 300); do
    kill -0 "$server_pid" 2>/dev/null || break
    [ "$(query 'SELECT 1' 2>/dev/null)" = 1 ] && break 2
    sleep 0.1
  done
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
done
[ -n "$server_pid" ] || { echo "FAIL: no ClickHouse server started" >&2; cat "$folder/server.out" >&2; exit 1; }

run() { "$(dirname "$0")/../../tools/wine-run" "$vqlog_exe" "$@"; }
root="Z:$folder/logs"
run --root "$root" demo >/dev/null
run --root "$root" demo >/dev/null
export VQLOG_SHIP_PASSWORD=$password
ship=(--root "$root" ship --to "http://127.0.0.1:$http_port/default" --machine win-pc
      --state "Z:$folder/state.json" --json --verbose)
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
for f in "$folder/first.err" "$folder/second.err" "$folder/state.json"; do
  if grep -qF "$password" "$f"; then echo "FAIL: the password is in $f" >&2; failed=1; fi
done
if grep -qF "$password" <<<"$first$second"; then echo "FAIL: the password is in the output" >&2; failed=1; fi
[ "$failed" = 0 ] && echo "shipped $sessions sessions and $records records from vqlog.exe"
exit "$failed"
