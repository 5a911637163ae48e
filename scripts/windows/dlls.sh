#!/usr/bin/env bash
# Prints the DLLs that the given Windows executables and DLLs need, recursively, as paths: those
# found in the Windows prefix or the MinGW runtime. DLLs of Windows itself are found in neither
# and are left out.
# Usage: dlls.sh PREFIX FILE...
set -euo pipefail
prefix=$1
shift
dirs=("$prefix/bin" "$prefix/lib" /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib)

declare -A seen=()
todo=("$@")
while [ ${#todo[@]} -gt 0 ]; do
  f=${todo[0]}
  todo=("${todo[@]:1}")
  for dll in $(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
    key=${dll,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=none
    for d in "${dirs[@]}"; do
      hit=$(find "$d" -maxdepth 1 -iname "$dll" 2>/dev/null | head -n1)
      if [ -n "$hit" ]; then
        seen[$key]=$hit
        echo "$hit"
        todo+=("$hit")
        break
      fi
    done
  done
done
