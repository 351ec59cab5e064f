#!/usr/bin/env bash
# true_host_test.sh PROGRAM: vqlog links the library's format code statically,
# yet reads the logs only through the shared library: each of the four exports
# is imported from it, and none is defined in the program itself.
set -euo pipefail
program=$1
exports=(dlVQLogInitData dlVQLogWrite dlVQLogRead dlVQLogClear)
fail() {
  echo "true_host_test: $*" >&2
  exit 1
}
case $program in
  *.exe)
    objdump=objdump
    for tool in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump; do
      command -v "$tool" >/dev/null && objdump=$tool && break
    done
    # The names listed under DEVezIva.dll in the import table.
    imported=$("$objdump" -p "$program" |
      awk '/DLL Name:/ { in_dll = ($3 == "DEVezIva.dll") } in_dll && NF >= 3 { print $NF }')
    for name in "${exports[@]}"; do
      grep -qx "$name" <<<"$imported" || fail "$name is not imported from DEVezIva.dll"
    done
    ;;
  *)
    undefined=$(nm -D --undefined-only "$program" | awk '{print $NF}')
    defined=$(nm --defined-only "$program" | awk '{print $NF}')
    for name in "${exports[@]}"; do
      grep -qx "$name" <<<"$undefined" || fail "$name is not imported from the shared library"
      if grep -qx "$name" <<<"$defined"; then fail "$name is defined in $program"; fi
    done
    grep -q 'libdeveziva\.so' <<<"$(readelf -d "$program")" || fail "no NEEDED libdeveziva.so"
    ;;
esac
echo "true_host_test: $program imports the four exports from the library"
