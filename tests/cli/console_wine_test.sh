#!/usr/bin/env bash
# vqlog.exe writing to a console, under Wine in a pseudo-terminal (script(1)),
# where Wine's console passes what it is given on to the terminal as UTF-8:
# every character of a line in three scripts arrives whole, in a root whose
# name is in them too, and errors on the console as well.
#   console_wine_test.sh VQLOG_EXE FOLDER
set -euo pipefail
vqlog_exe=$1 folder=$2
rm -rf "$folder"
name='Логи 日本 Müller'
owner='Müller Ольга 日本語'
mkdir -p "$folder/$name/VQLog/{C0C0A001}"
printf '[{C0C0A001}]\r\nREMOTE_STIME=1700000000\r\nOWNER_ID=%s\r\nSTEP_TRACE=0\r\nREMOTE_FTIME=1700000600\r\n' \
  "$owner" >"$folder/$name/VQLog/VQIndex.db"
root="Z:$folder/$name"
failed=0
# on_console ARGS...: what the terminal shows of vqlog.exe ARGS, as UTF-8.
on_console() {
  local line="" arg
  for arg in "$(dirname "$0")/../../tools/wine-run" "$vqlog_exe" "$@"; do line+=" $(printf '%q' "$arg")"; done
  timeout 120 script -qec "$line" "$folder/console.out" </dev/null >/dev/null 2>&1 || true
  # Without the escape sequences of colour and of the cursor.
  sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$folder/console.out"
}
shown=$(on_console --encoding utf-8 --root "$root" show '{C0C0A001}')
if ! grep -qF "Operator  $owner" <<<"$shown"; then
  echo "FAIL: the console did not show the operator whole:" >&2; cat -A <<<"$shown" >&2; failed=1
fi
if grep -qF $'\xEF\xBF\xBD' <<<"$shown"; then echo "FAIL: U+FFFD on the console" >&2; failed=1; fi
# The console breaks a line at its width: the lines joined again.
error=$(on_console --root "$root\\Нет" sessions | tr -d '\r\n')
if ! grep -qF "vqlog: no such folder: $root\\Нет" <<<"$error"; then
  echo "FAIL: the error on the console:" >&2; cat -A <<<"$error" >&2; failed=1
fi
[ "$failed" = 0 ] && echo "the console showed: $(grep -F Operator <<<"$shown" | tr -d '\r')"
exit "$failed"
