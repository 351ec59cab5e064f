#!/usr/bin/env bash
# vqlog.exe --store under Wine: sessions, show and verify over HTTP against a
# ClickHouse server that this test starts on a free loopback port, with its
# data in FOLDER, and stops at the end. The store must answer as the folder.
#   store_wine_test.sh VQLOG_EXE SERVER_SCRIPT FOLDER
set -euo pipefail
vqlog_exe=$1 server_script=$2 folder=$3
password='wine-Store-Pa55'
rm -rf "$folder"
mkdir -p "$folder/logs"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" || true; fi
}
trap cleanup EXIT

source "$(dirname "$0")/clickhouse_test_server.sh"
start_clickhouse "$server_script" "$folder" "$password" || exit 1

# Standard error of every run goes to run.err, shown when a check fails.
run() { "$(dirname "$0")/../../tools/wine-run" "$vqlog_exe" "$@" 2>>"$folder/run.err" | tr -d '\r'; }
root="Z:$folder/logs"
# Two sessions in different seconds: the store orders a tie by GUID, a
# folder by its index.
run --root "$root" demo >/dev/null
sleep 1.1
run --root "$root" demo >/dev/null
export VQLOG_SHIP_PASSWORD=$password
run --root "$root" ship --to "http://127.0.0.1:$http_port/default" --machine win-pc \
  --state "Z:$folder/state.json" --create >/dev/null

failed=0
check() {
  if [ "$1" != "$2" ]; then
    echo "FAIL: $3: got '$1', want '$2'; standard error so far:" >&2
    tail -5 "$folder/run.err" >&2
    failed=1
  fi
}
store=(--store "http://127.0.0.1:$http_port/default" --machine win-pc)
check "$(run "${store[@]}" sessions --json | jq -c 'del(.machine)')" \
  "$(run --root "$root" sessions --json)" "sessions --json"
check "$(run "${store[@]}" sessions)" "$(run --root "$root" sessions)" "sessions"
guid=$(run --root "$root" sessions --json | head -1 | jq -r .guid)
check "$(run "${store[@]}" show "${guid:1:8}")" "$(run --root "$root" show "${guid:1:8}")" "show"
check "$(run "${store[@]}" show "$guid" --json -n 5 | jq -c 'del(.machine)')" \
  "$(run --root "$root" show "$guid" --json -n 5)" "show --json"
check "$(run "${store[@]}" show "$guid" -f)" "$(run --root "$root" show "$guid" -f)" \
  "show -f of a finished session"
check "$(run "${store[@]}" search --regex 'Al(?=ice)')" \
  "$(run --root "$root" search --regex 'Al(?=ice)')" "search --regex"

set +e
run --root "$root" "${store[@]}" verify >"$folder/verify.out" 2>"$folder/verify.err"
code=$?
set -e
check "$code" 0 "verify of an untouched folder ($(cat "$folder/verify.err"))"
# A chat line changed in place.
log=$(ls "$folder/logs/VQLog/$guid/VQMessage.log")
sed -i 's/Alice/Mallo/' "$log"
set +e
said=$(run --root "$root" "${store[@]}" verify 2>/dev/null)
code=$?
set -e
check "$code" 1 "verify of a changed record"
check "$said" "$guid  differs: the message log's record 1 is not the one shipped (seq 1)" \
  "verify's line"
set +e
said=$(run --root "$root" "${store[@]}" verify --json 2>/dev/null | jq -c '[.guid, .status, .log, .record]')
set -e
check "$said" "[\"$guid\",\"differs\",\"message\",1]" "verify --json"
for f in "$folder/verify.out" "$folder/verify.err"; do
  if grep -qF "$password" "$f"; then echo "FAIL: the password is in $f" >&2; failed=1; fi
done

[ "$failed" = 0 ] && echo "vqlog.exe --store answered as the folder, and verify found the change"
exit "$failed"
