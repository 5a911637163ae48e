#!/bin/bash
# Kills paginor-cli with SIGKILL at random moments of a job and checks what the next job into
# the same folder leaves: no temporary file of ours (".paginor-*") may remain after it, and in
# collected mode the destination is always the old file or a whole new PDF.
#
#   scripts/sigkill_sweep.sh CLI MODE IMAGES KILLS [NOFILE]
#     MODE    per-image | collected
#     IMAGES  how many inputs (hard links of one small PNG made here)
#     KILLS   how many killed runs
#     NOFILE  the open-file limit (soft and hard) of the killed job, or SOFT:HARD; default: the
#             shell's own
#
# Prints, per run, how many of our files the kill left and how many the next job left, and a
# summary line; exit status 1 if any run left something after the next job or a broken
# destination.
set -u
cli=$(readlink -f "$1")
modus=$2
n=$3
kills=$4
nofile=${5:-}

arbeit=$(mktemp -d "${TMPDIR:-/tmp}/sigkill-sweep.XXXXXX")
trap 'rm -rf "$arbeit"' EXIT
mkdir -p "$arbeit/ein" "$arbeit/aus"
convert -size 160x120 plasma:fractal -seed 1 "$arbeit/ein/a.png"
for i in $(seq 1 "$n"); do ln "$arbeit/ein/a.png" "$arbeit/ein/b$i.png"; done
eingaben=()
for i in $(seq 1 "$n"); do eingaben+=("$arbeit/ein/b$i.png"); done

lauf() {  # the job, with the limit if one was given, as this shell's child itself
  case "$nofile" in
    "") ;;
    *:*) ulimit -Hn "${nofile#*:}" && ulimit -Sn "${nofile%%:*}" ;;
    *) ulimit -n "$nofile" ;;
  esac
  exec "$cli" "$@"
}

ziel_argumente() {
  if [ "$modus" = per-image ]; then echo --per-image "$arbeit/aus"; else echo -o "$arbeit/aus/alle.pdf"; fi
}

# How long a whole job takes, for the range of kill moments.
start=$(date +%s%N)
(lauf $(ziel_argumente) "${eingaben[@]}") > /dev/null 2>&1
dauer_ns=$(( $(date +%s%N) - start ))
rm -rf "$arbeit/aus"; mkdir "$arbeit/aus"
[ "$modus" = collected ] && (lauf -o "$arbeit/aus/alle.pdf" "$arbeit/ein/a.png") > /dev/null 2>&1
[ "$modus" = collected ] && cp "$arbeit/aus/alle.pdf" "$arbeit/alt.pdf"

nach_kill_gesamt=0
laeufe_mit_resten=0
danach_gesamt=0
kaputt=0
for k in $(seq 1 "$kills"); do
  warte_ns=$(( ((RANDOM << 30) | (RANDOM << 15) | RANDOM) % (dauer_ns + 1) ))
  (lauf $(ziel_argumente) "${eingaben[@]}") > /dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%09d' $((warte_ns / 1000000000)) $((warte_ns % 1000000000)))"
  kill -KILL "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  reste=$(find "$arbeit/aus" -maxdepth 1 -name '.paginor-*' | wc -l)
  if [ "$modus" = collected ] && ! cmp -s "$arbeit/aus/alle.pdf" "$arbeit/alt.pdf" &&
     ! qpdf --check "$arbeit/aus/alle.pdf" > /dev/null 2>&1; then
    kaputt=$((kaputt + 1))
  fi
  # The next job into the folder.
  if [ "$modus" = per-image ]; then
    (lauf --per-image "$arbeit/aus" "$arbeit/ein/a.png") > /dev/null 2>&1
  else
    (lauf -o "$arbeit/aus/alle.pdf" "$arbeit/ein/a.png") > /dev/null 2>&1
    cp "$arbeit/aus/alle.pdf" "$arbeit/alt.pdf"
  fi
  danach=$(find "$arbeit/aus" -maxdepth 1 -name '.paginor-*' | wc -l)
  echo "kill $k nach $((warte_ns / 1000000)) ms: $reste eigene Dateien nach dem Kill, $danach nach dem naechsten Auftrag"
  nach_kill_gesamt=$((nach_kill_gesamt + reste))
  [ "$reste" -gt 0 ] && laeufe_mit_resten=$((laeufe_mit_resten + 1))
  danach_gesamt=$((danach_gesamt + danach))
  # Each run starts from an empty folder (per image) so that names stay short.
  [ "$modus" = per-image ] && { rm -rf "$arbeit/aus"; mkdir "$arbeit/aus"; }
done
echo "ZUSAMMEN $modus n=$n kills=$kills nofile=${nofile:-$(ulimit -n)} job=$((dauer_ns / 1000000))ms:" \
  "$laeufe_mit_resten Kills liessen $nach_kill_gesamt eigene Dateien zurueck;" \
  "nach dem naechsten Auftrag blieben $danach_gesamt; kaputte Ziele: $kaputt"
[ "$danach_gesamt" -eq 0 ] && [ "$kaputt" -eq 0 ]
