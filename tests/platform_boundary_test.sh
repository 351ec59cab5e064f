#!/usr/bin/env bash
# platform_boundary_test.sh CHECKER SRC INCLUDE WORK: the core under SRC keeps
# to the platform boundary, and the checker refuses each way of leaving it
# (a core file of one line, in a tree of its own under WORK) while it lets
# the same lines stand under platform/.
set -euo pipefail
checker=$1 src=$2 include=$3 work=$4

"$checker" "$src" "$include"

refused=(
  '#include <windows.h>'
  '#include <aclapi.h>'
  '#include <unistd.h>'
  '#include <sys/stat.h>'
  '#include <fcntl.h>'
  '#include <pthread.h>'
  '#include <dlfcn.h>'
  '#  include   <dirent.h>'
  '#include "windows.h"'
  '#ifdef _WIN32'
  '#ifndef _WIN32'
  '#if defined(_WIN32) && !defined(NOMINMAX)'
  '#elif defined(__linux__)'
  '  #  if _MSC_VER'
)
allowed=(
  '#include <cstdint>'
  '#include <string.h>'
  '#include <type_traits>'
  '#include "base/clock.h"'
  '#include "beside.h"'
  '#ifdef DEVEZIVA_BUILDING'
  '#if defined(NDEBUG)'
  '// #ifdef _WIN32 in a comment'
)

rm -rf "$work"
failures=0
run() {  # expected(0|1) folder line
  local tree="$work/tree"
  rm -rf "$tree"
  mkdir -p "$tree/core" "$tree/base" "$tree/platform/win32"
  : > "$tree/base/clock.h"
  : > "$tree/core/beside.h"
  printf '%s\n' "$3" > "$tree/$2/x.cpp"
  local result=0
  "$checker" "$tree" "$tree" > /dev/null 2>&1 || result=1
  if [ "$result" != "$1" ]; then
    echo "FAILED: '$3' in $2/: the checker exited $result" >&2
    failures=$((failures + 1))
  fi
}
for line in "${refused[@]}"; do
  run 1 core "$line"
  run 0 platform/win32 "$line"
done
for line in "${allowed[@]}"; do run 0 core "$line"; done
rm -rf "$work"
[ "$failures" = 0 ] || exit 1
echo "${#refused[@]} ways out refused, ${#allowed[@]} lines allowed"
