#!/usr/bin/env bash
# vqlog ship beside `vqlog export | curl --data-binary @-`: the same folder
# into the same ClickHouse server, in the same run, each into fresh tables.
#   ship_bench.sh VQLOG SHIP_FOLDER SERVER_SCRIPT [--quick]
# The folder holds 100,000 records (1,000 sessions of 99 records and a system
# block); --quick: 2,000, to show that it runs.
set -euo pipefail
vqlog=$1 ship_folder=$2 server_script=$3
sessions=1000 per_session=99 rounds=3
if [ "${4:-}" = --quick ]; then sessions=20 rounds=1; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vqlog-ship-bench.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

query() { curl -sf --data-binary "$1" "http://127.0.0.1:$http_port/"; }
for attempt in 1 2 3 4 5 6; do
  http_port=$((20000 + RANDOM % 20000)) tcp_port=$((40000 + RANDOM % 20000))
  "$server_script" "$work/server" "$http_port" "$tcp_port" >"$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 300); do
    kill -0 "$server_pid" 2>/dev/null || break
    [ "$(query 'SELECT 1' 2>/dev/null)" = 1 ] && break 2
    sleep 0.1
  done
  kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; server_pid=""
done
[ -n "$server_pid" ] || { echo "no ClickHouse server started" >&2; exit 1; }

mkdir -p "$work/logs"
"$ship_folder" "$work/logs" "$sessions" "$per_session"
records=$((sessions * (per_session + 1)))

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
best_ship=999999 best_export=999999
for round in $(seq "$rounds"); do
  # Fresh tables and a fresh state for each, so that both send everything.
  query "DROP DATABASE IF EXISTS ship_$round" >/dev/null || true
  query "CREATE DATABASE ship_$round" >/dev/null
  "$vqlog" ship --schema --create --to "http://127.0.0.1:$http_port/ship_$round" >/dev/null
  query "CREATE TABLE ship_$round.export (log String, guid String, seq UInt64, stamp Nullable(String), text String, code Nullable(UInt16), hex String) ENGINE = MergeTree ORDER BY (guid, log, seq)" >/dev/null

  start=$(now)
  "$vqlog" --root "$work/logs" export 2>/dev/null |
    curl -sf --data-binary @- "http://127.0.0.1:$http_port/?input_format_skip_unknown_fields=1&query=INSERT%20INTO%20ship_$round.export%20FORMAT%20JSONEachRow"
  export_seconds=$(calc "$(now) - $start")

  start=$(now)
  "$vqlog" --root "$work/logs" ship --to "http://127.0.0.1:$http_port/ship_$round" \
    --machine bench --state "$work/state-$round.json"
  ship_seconds=$(calc "$(now) - $start")

  shipped=$(query "SELECT count() FROM ship_$round.vqlog_records")
  [ "$shipped" = "$records" ] || { echo "shipped $shipped records, not $records" >&2; exit 1; }
  printf 'round %d: export | curl %.3f s, ship %.3f s\n' "$round" "$export_seconds" "$ship_seconds"
  best_export=$(calc "($export_seconds < $best_export) ? $export_seconds : $best_export")
  best_ship=$(calc "($ship_seconds < $best_ship) ? $ship_seconds : $best_ship")
done
printf '%-52s %12s %12s\n' "case ($records records, best of $rounds)" "records/s" "seconds"
printf '%-52s %12.0f %12.3f\n' "vqlog export | curl --data-binary @- (baseline)" \
  "$(calc "$records / $best_export")" "$best_export"
printf '%-52s %12.0f %12.3f\n' "vqlog ship" "$(calc "$records / $best_ship")" "$best_ship"
printf 'ship / baseline throughput: %.2f (goal: at least 0.80)\n' "$(calc "$best_export / $best_ship")"
