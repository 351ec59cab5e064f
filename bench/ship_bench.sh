#!/usr/bin/env bash
# vqlog ship beside vqlog export of the same folder, into a ClickHouse server
# of its own, each ship into fresh tables with a fresh state:
#   ship_bench.sh VQLOG SHIP_FOLDER SERVER_SCRIPT [--quick]
# The folder holds 20,000 sessions of 38 records and a system block (780,000
# records), written through the library. It measures
# - a first ship (gzip, the default) beside `vqlog export` and beside
#   `vqlog export | curl` into a JSONEachRow insert: wall and CPU seconds;
# - the same ship uncompressed (--compress none) and with small batches
#   (--batch-rows 1000): bytes on the wire and CPU seconds;
# - a pass that finds nothing new;
# - an idle `ship --follow` over 60 s: its share of one core.
# --quick: 20 sessions and 3 s of follow, to show that it runs; --sessions N
# and --idle-seconds N change the sizes. Where DEVEZIVA_BENCH_ROWS names a
# file, the rows go to it as bench/run-all reads them (rows.h).
set -euo pipefail
vqlog=$1 ship_folder=$2 server_script=$3
shift 3
sessions=20000 per_session=38 idle_seconds=60
while [ $# -gt 0 ]; do
  case $1 in
    --quick) sessions=20 idle_seconds=3 ;;
    --sessions) sessions=$2; shift ;;
    --idle-seconds) idle_seconds=$2; shift ;;
    *) echo "ship_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vqlog-ship-bench.XXXXXX")
server_pid="" follow_pid=""
cleanup() {
  if [ -n "$follow_pid" ]; then kill "$follow_pid" 2>/dev/null || true; wait "$follow_pid" || true; fi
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

calc() { awk "BEGIN { print $1 }"; }
# timed NAME COMMAND...: runs it, its wall, user and system seconds in
# $work/NAME.time.
timed() {
  local name=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/$name.time" "$@"
}
wall() { awk '{ print $1 }' "$work/$1.time"; }
cpu() { awk '{ print $2 + $3 }' "$work/$1.time"; }
peak() { awk '{ print $4 }' "$work/$1.time"; }
# row NAME FIGURE UNIT BASELINE_NAME BASELINE GOAL PEAK_KB: one line of the
# rows file, when one is wanted.
row() {
  [ -n "${DEVEZIVA_BENCH_ROWS:-}" ] || return 0
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$DEVEZIVA_BENCH_ROWS"
}
fresh() {
  query "DROP DATABASE IF EXISTS $1" >/dev/null || true
  query "CREATE DATABASE $1" >/dev/null
  "$vqlog" ship --schema --create --to "http://127.0.0.1:$http_port/$1" >/dev/null
}
# ship NAME [OPTIONS]: a first ship of the folder into fresh tables; its
# summary in $work/NAME.json.
ship() {
  local name=$1
  shift
  fresh "$name"
  timed "$name" "$vqlog" --root "$work/logs" ship --to "http://127.0.0.1:$http_port/$name" \
    --machine bench --state "$work/$name.state" --json "$@" >"$work/$name.json"
  local shipped
  shipped=$(query "SELECT count() FROM $name.vqlog_records")
  [ "$shipped" = "$records" ] || { echo "$name: shipped $shipped records, not $records" >&2; exit 1; }
}
field() { jq -r ".$2" "$work/$1.json"; }

timed export "$vqlog" --root "$work/logs" export >/dev/null
query "CREATE TABLE default.export (log String, guid String, seq UInt64, stamp Nullable(String), text String, code Nullable(UInt16), hex String) ENGINE = MergeTree ORDER BY (guid, log, seq)" >/dev/null
start=$(date +%s.%N)
"$vqlog" --root "$work/logs" export 2>/dev/null |
  curl -sf --data-binary @- "http://127.0.0.1:$http_port/?input_format_skip_unknown_fields=1&query=INSERT%20INTO%20default.export%20FORMAT%20JSONEachRow"
piped=$(calc "$(date +%s.%N) - $start")
ship gzip
ship plain --compress none
ship small --batch-rows 1000
timed again "$vqlog" --root "$work/logs" ship --to "http://127.0.0.1:$http_port/gzip" \
  --machine bench --state "$work/gzip.state" --json >"$work/again.json"
[ "$(field again recordRows)" = 0 ] || { echo "a second pass sent records" >&2; exit 1; }

# An idle follow: its CPU ticks from /proc once its first pass is done.
"$vqlog" --root "$work/logs" ship --to "http://127.0.0.1:$http_port/gzip" --machine bench \
  --state "$work/gzip.state" --follow >/dev/null 2>"$work/follow.err" &
follow_pid=$!
ticks() { awk '{ print $14 + $15 }' "/proc/$follow_pid/stat"; }
sleep 3
before=$(ticks)
sleep "$idle_seconds"
after=$(ticks)
kill "$follow_pid"
wait "$follow_pid" || { echo "the follow failed: $(cat "$work/follow.err")" >&2; exit 1; }
follow_pid=""
idle=$(calc "100 * ($after - $before) / $(getconf CLK_TCK) / $idle_seconds")

printf '%-56s %9s %9s %13s\n' "case ($sessions sessions, $records records)" "wall s" "CPU s" "bytes sent"
printf '%-56s %9.2f %9.2f %13s\n' "vqlog export > /dev/null" "$(wall export)" "$(cpu export)" -
printf '%-56s %9.2f %9s %13s\n' "vqlog export | curl --data-binary @-" "$piped" - -
for name in gzip plain small; do
  case $name in
    gzip) label="vqlog ship (gzip, 10,000-row batches)" ;;
    plain) label="vqlog ship --compress none" ;;
    small) label="vqlog ship --batch-rows 1000 (gzip)" ;;
  esac
  printf '%-56s %9.2f %9.2f %13s\n' "$label ($(field "$name" batches) batches)" "$(wall "$name")" \
    "$(cpu "$name")" "$(field "$name" sentBytes)"
done
printf '%-56s %9.2f %9.2f %13s\n' "vqlog ship, nothing new ($(field again logsRead) logs read)" \
  "$(wall again)" "$(cpu again)" "$(field again sentBytes)"
printf 'first ship CPU / export CPU: %.2f (goal: at most 1.5)\n' \
  "$(calc "($(cpu export) > 0) ? $(cpu gzip) / $(cpu export) : 0")"
printf 'first ship CPU with 1,000-row batches / export CPU: %.2f (goal: at most 1.5)\n' \
  "$(calc "($(cpu export) > 0) ? $(cpu small) / $(cpu export) : 0")"
printf 'uncompressed / gzip bytes: %.1f\n' "$(calc "$(field plain sentBytes) / $(field gzip sentBytes)")"
printf 'idle ship --follow over %d s: %.2f %% of a core (goal: under 1)\n' "$idle_seconds" "$idle"

export_cpu="vqlog export > /dev/null, CPU seconds"
row "$export_cpu" "$(cpu export)" s "" "" "" "$(peak export)"
row "vqlog export | curl --data-binary @-, wall seconds" "$piped" s "" "" "" ""
row "vqlog ship (gzip), CPU seconds" "$(cpu gzip)" s "$export_cpu" "$(cpu export)" "<= 1.5x" \
  "$(peak gzip)"
row "vqlog ship --compress none, CPU seconds" "$(cpu plain)" s "$export_cpu" "$(cpu export)" "" \
  "$(peak plain)"
row "vqlog ship --batch-rows 1000, CPU seconds" "$(cpu small)" s "$export_cpu" "$(cpu export)" \
  "<= 1.5x" "$(peak small)"
row "vqlog ship, nothing new, wall seconds" "$(wall again)" s "" "" "" "$(peak again)"
row "idle vqlog ship --follow over $idle_seconds s, % of a core" "$idle" % "" "" "< 1 %" ""
