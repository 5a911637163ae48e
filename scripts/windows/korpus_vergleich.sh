#!/usr/bin/env bash
# One corpus file through the Linux paginor-cli and through paginor-cli.exe under Wine, in both
# modes: the same exit status, the same message (after the file's own name), and byte for byte
# the same PDFs under the same names. Prints "ok FILE" or "DIFF FILE: what".
# Usage: korpus_vergleich.sh LINUX_CLI WINDOWS_CLI WORK FILE   (Wine set up by the caller)
set -uo pipefail
linux=$1 windows=$2 work=$3 f=$4
d=$(mktemp -d "$work/v.XXXXXX")
mkdir -p "$d/l" "$d/w" "$d/lj" "$d/wj"
wf="Z:$(printf '%s' "$f" | tr / '\\')"
wdos="Z:$(printf '%s' "$d" | tr / '\\')"
unterschied=

# paginor-cli.exe under Wine; run again (up to three times) when Wine itself failed, as when a
# wineserver ending between parallel runs resets a client's connection ("wine client error"):
# such a run says nothing about the program. Usage: unter_wine OUTPUT_FOLDER ARGUMENTS...
unter_wine() {
  local ordner=$1 s versuch
  shift
  for versuch in 1 2 3; do
    rm -rf "$ordner" && mkdir -p "$ordner"
    "$PAGINOR_WINE" "$windows" "$@" >"$d/w.out" 2>"$d/w.err"
    s=$?
    grep -q '^wine client error' "$d/w.err" || break
  done
  return $s
}

vergleich() {  # mode: sammel (one collected PDF) or je (per image)
  local mode=$1 ls ws lm wm
  if [ "$mode" = sammel ]; then
    "$linux" -o "$d/l/k.pdf" -- "$f" >"$d/l.out" 2>"$d/l.err"
    ls=$?
    unter_wine "$d/w" -o "$wdos\\w\\k.pdf" -- "$wf"
    ws=$?
  else
    "$linux" --per-image "$d/lj" -- "$f" >"$d/l.out" 2>"$d/l.err"
    ls=$?
    unter_wine "$d/wj" --per-image "$wdos\\wj" -- "$wf"
    ws=$?
  fi
  if [ "$ls" != "$ws" ]; then
    unterschied="$mode: status $ls (Linux) / $ws (Windows): $(cat "$d/l.err" "$d/w.err" |
      tr -d '\r' | head -c 400 | tr '\n' ' ')"
    return
  fi
  if [ "$ls" != 0 ]; then
    lm=$(sed "s|^$(printf '%s' "$f" | sed 's/[][\.*^$|]/\\&/g'): ||" "$d/l.err")
    wm=$(tr -d '\r' <"$d/w.err" | sed "s|^$(printf '%s' "$wf" | sed 's/[][\.*^$|\\]/\\&/g'): ||")
    [ "$lm" = "$wm" ] || unterschied="$mode: message '$lm' (Linux) / '$wm' (Windows)"
    return
  fi
}

vergleich sammel
[ -z "$unterschied" ] && vergleich je
if [ -z "$unterschied" ]; then
  for dir in "l w" "lj wj"; do
    set -- $dir
    if [ "$(ls "$d/$1")" != "$(ls "$d/$2")" ]; then
      unterschied="names: $(ls "$d/$1" | tr '\n' ' ')/ $(ls "$d/$2" | tr '\n' ' ')"
      break
    fi
    for p in "$d/$1"/*; do
      [ -e "$p" ] || continue
      cmp -s "$p" "$d/$2/$(basename "$p")" || unterschied="bytes differ: $(basename "$p")"
    done
  done
fi
rm -rf "$d"
if [ -n "$unterschied" ]; then
  echo "DIFF $f: $unterschied"
else
  echo "ok $f"
fi
