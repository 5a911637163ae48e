#!/usr/bin/env bash
# What a build of paginor-cli makes of every file of a folder (default ../shared/corpus), as one
# line a file and mode: the exit status, the message after the file's own name, and the SHA-256
# of each PDF written. Two builds' lists compared with diff show whether a change of code changed
# any output byte.
# Usage: gleiche_ausgabe.sh CLI [FOLDER] > list
#        gleiche_ausgabe.sh --vergleich CLI_A CLI_B [FOLDER]: both lists compared; fails naming
#        what differs (and says so and passes when CLI_A or the folder is not there)
set -uo pipefail
if [ "${1:-}" = --vergleich ]; then
  a=$2 b=$3 dir=${4:-$(dirname "$0")/../../shared/corpus}
  if [ ! -x "$a" ] || [ ! -d "$dir" ]; then
    echo "gleiche_ausgabe: comparison left out ($a or $dir is not there)"
    exit 0
  fi
  unterschied=$(diff <(bash "$0" "$a" "$dir") <(bash "$0" "$b" "$dir"))
  if [ -n "$unterschied" ]; then
    echo "gleiche_ausgabe: $a and $b differ on these files (< the first, > the second):"
    printf '%s\n' "$unterschied"
    exit 1
  fi
  echo "gleiche_ausgabe: $b gives the same PDFs and messages as $a for $(find "$dir" -type f | wc -l) files, both modes"
  exit 0
fi
cli=$(realpath "$1")
folder=$(realpath "${2:-$(dirname "$0")/../../shared/corpus}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

find "$folder" -type f -print0 | sort -z | while IFS= read -r -d '' f; do
  rel=${f#"$folder"/}
  for mode in sammel je; do
    rm -rf "$work/o" && mkdir "$work/o"
    if [ $mode = sammel ]; then
      "$cli" -o "$work/o/k.pdf" -- "$f" >/dev/null 2>"$work/err"
    else
      "$cli" --per-image "$work/o" -- "$f" >/dev/null 2>"$work/err"
    fi
    status=$?
    message=$(sed "s|$f||g" "$work/err" | tr '\n' ' ')
    sums=$(cd "$work/o" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum | awk '{print $2 "=" substr($1, 1, 16)}' | tr '\n' ' ')
    printf '%s\t%s\t%s\t%s\t%s\n' "$rel" "$mode" "$status" "$message" "$sums"
  done
done
