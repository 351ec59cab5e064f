#!/usr/bin/env bash
# lnav_test.sh VQLOG FORMAT: Debian's lnav, given vqlog's lnav format, reads an
# export as that format and shows every line at its time: each record at its
# own time with the recording machine's offset, the session, consultation
# and system lines at the session's start, each session's lines in time
# order. Headless (lnav -n), in a folder of its own.
set -euo pipefail
vqlog=$1
format=$2
fail() {
  echo "lnav_test: $*" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$work/lnav/formats/vqlog"
cp "$format" "$work/lnav/formats/vqlog/"

"$vqlog" --no-pager --root "$work" demo >/dev/null
"$vqlog" --no-pager --root "$work" export --quiet --out "$work/export.jsonl"
lines=$(wc -l <"$work/export.jsonl")
[ "$lines" -eq 17 ] || fail "the demo's export has $lines lines, not 17"

# One row per line: its time as lnav has it, as the line gives it, its log
# and its text, tab-separated.
lnav -n -I "$work/lnav" -c ';SELECT log_time, log_actual_time, log, log_body FROM vqlog_export' \
  -c ':write-csv-to -' "$work/export.jsonl" >"$work/rows.csv" 2>"$work/lnav.err" ||
  fail "lnav failed: $(cat "$work/lnav.err")"
rows=$(($(wc -l <"$work/rows.csv") - 1))
[ "$rows" -eq "$lines" ] || fail "lnav read $rows lines as vqlog_export, not $lines: $(cat "$work/rows.csv")"

# The times lnav read are the lines' timestamps, none moved to keep the order.
expected=$(sed -E 's/.*"timestamp":"([0-9-]+)T([0-9:]+)\+00:00".*/\1 \2.000/' "$work/export.jsonl")
read_times=$(tail -n +2 "$work/rows.csv" | cut -d, -f1)
actual_times=$(tail -n +2 "$work/rows.csv" | cut -d, -f2)
[ "$read_times" = "$expected" ] || fail "lnav's times are not the export's: $read_times"
[ "$actual_times" = "$expected" ] || fail "lnav moved lines out of order: $actual_times"

# The session line first, at the start; the story in order after it.
start=$(head -1 "$work/export.jsonl" | sed -E 's/.*"start":"([0-9-]+)T([0-9:]+)\+00:00".*/\1 \2.000/')
row() { sed -n "$(($1 + 1))p" "$work/rows.csv"; }
[[ "$(row 1)" == "$start,$start,session,"* ]] || fail "the first row is not the session's: $(row 1)"
grep -q "^$start,$start,consult,Bob (accounting)" "$work/rows.csv" ||
  fail "the consultation is not at the session's start"
for text in "remote control started" "alice: Hello Bob" "remote control ended"; do
  grep -qF "$text" "$work/rows.csv" || fail "no row of \"$text\""
done
order=$(grep -n -F -e 'remote control started' -e 'alice: Hello Bob' -e 'remote control ended' \
  "$work/rows.csv" | cut -d: -f1 | tr '\n' ' ')
[ "$order" = "$(sort -n <<<"${order// /$'\n'}" | grep . | tr '\n' ' ')" ] ||
  fail "the story is out of order: $order"
echo "lnav_test: lnav shows the export's $lines lines at their times"
