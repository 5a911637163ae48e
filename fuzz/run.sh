#!/usr/bin/env bash
# Runs every fuzz target of build-fuzz/ for SECONDS each, JOBS at a time (make fuzz).
#   fuzz/run.sh [SECONDS] [JOBS] [TARGET...]
# Seeds: the kept inputs in fuzz/regressions/<target>/ (for the differential targets written by
# fuzz/saaten.py) and, when ../shared/corpus is there, its files of the target's format,
# gathered into build-fuzz/seeds/<target>/ (nothing is copied into the repository). New inputs
# the fuzzer finds go to build-fuzz/korpus/<target>/, findings to build-fuzz/funde/<target>/,
# the log to build-fuzz/logs/<target>.log. Exits 1 if any target
# found something: keep the input under fuzz/regressions/<target>/ once it is fixed.
set -uo pipefail
cd "$(dirname "$0")/.."
sekunden=${1:-10}
jobs=${2:-$(nproc)}
shift 2 2>/dev/null || shift $#
ziele=("$@")
[ ${#ziele[@]} -gt 0 ] || ziele=(jpeg_laden png_laden bmp_laden tiff_laden webp_laden heif_laden exif_lesen laden
                                 tiff_entpacken png_zeilen packen)
bau=build-fuzz
korpus=${PAGINOR_CORPUS:-../shared/corpus}

# Corpus files of one kind, chosen by content (file(1) is not needed: the magic bytes suffice).
art() {
  local kopf
  kopf=$(head -c 12 "$1" | od -An -tx1 | tr -d ' \n')
  case $kopf in
    ffd8ff*) echo jpeg ;;
    89504e470d0a1a0a*) echo png ;;
    424d*) echo bmp ;;
    49492a00*|4d4d002a*|49492b00*|4d4d002b*) echo tiff ;;
    52494646????????57454250*) echo webp ;;
    ????????66747970* ) case $(head -c 32 "$1" | od -An -tx1 | tr -d ' \n') in
        *68656963*|*68656978*|*6d696631*|*6d736631*|*61766966*|*61766973*) echo heif ;;
        *) echo andere ;;
      esac ;;
    *) echo andere ;;
  esac
}

saat() {
  local ziel=$1 dir=$bau/seeds/$1
  rm -rf "$dir"; mkdir -p "$dir"
  [ -d "$korpus" ] || return 0
  # The differential targets read a header of their own before the stream: no file is one.
  case $ziel in tiff_entpacken|png_zeilen|packen) return 0 ;; esac
  local i=0 f k
  while IFS= read -r -d '' f; do
    k=$(art "$f"); i=$((i + 1))
    case $ziel in
      laden) [ "$k" != andere ] && ln -s "$(realpath "$f")" "$dir/$i" ;;
      exif_lesen)
        # The EXIF blocks of JPEGs (from "Exif\0\0" on) and whole TIFFs (a bare TIFF structure).
        if [ "$k" = tiff ]; then ln -s "$(realpath "$f")" "$dir/$i"; fi
        if [ "$k" = jpeg ]; then
          local at
          at=$(LC_ALL=C grep -obUaP 'Exif\x00\x00' "$f" 2>/dev/null | head -1 | cut -d: -f1)
          [ -n "$at" ] && tail -c +$((at + 1)) "$f" | head -c 65536 > "$dir/$i"
        fi ;;
      *) [ "$k" = "${ziel%_laden}" ] && ln -s "$(realpath "$f")" "$dir/$i" ;;
    esac
  done < <(find "$korpus" -type f -size -4M -print0 | sort -z)
  return 0
}

lauf() {
  local ziel=$1
  mkdir -p "$bau/korpus/$ziel" "$bau/funde/$ziel" "$bau/logs"
  saat "$ziel"
  local dirs=("$bau/korpus/$ziel" "$bau/seeds/$ziel")
  [ -d "fuzz/regressions/$ziel" ] && dirs+=("fuzz/regressions/$ziel")
  "$bau/bin/fuzz_$ziel" -max_total_time="$sekunden" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$bau/funde/$ziel/" "${dirs[@]}" \
      > "$bau/logs/$ziel.log" 2>&1
  local rc=$?
  local execs
  execs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$bau/logs/$ziel.log" | grep -o '[0-9]*$')
  if [ $rc -eq 0 ]; then
    echo "fuzz $ziel: ${sekunden}s, ${execs:-?} Ausfuehrungen, nichts gefunden"
  else
    echo "fuzz $ziel: FUND (Status $rc), siehe $bau/logs/$ziel.log und $bau/funde/$ziel/"
    grep -a -m1 -E 'ERROR|SUMMARY|fuzz:|timeout|out-of-memory' "$bau/logs/$ziel.log" | sed 's/^/  /'
  fi
  return $rc
}

# The leaks of libraries we do not own, as for make test-asan.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export -f art saat lauf
export sekunden bau korpus
for z in "${ziele[@]}"; do [ -x "$bau/bin/fuzz_$z" ] || { echo "fuzz: $bau/bin/fuzz_$z fehlt" >&2; exit 2; }; done
printf '%s\n' "${ziele[@]}" | xargs -P "$jobs" -I{} bash -c 'lauf {}'
