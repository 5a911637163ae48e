#!/usr/bin/env bash
# make test-windows: under Wine (a fresh prefix in a temporary folder), after make windows:
#   1. the engine's and the command line's tests, built for Windows;
#   2. the Windows tests (paths, umlauts, no-replace publish, letter case, per-user folders);
#   3. paginor-cli.exe against the Linux build on every corpus file, both modes, byte for byte;
#   4. kill -9 of paginor-cli.exe during a job, in both modes and at several moments: no
#      temporary file is left, and the destination is whole (the old file or the new one);
#   5. the installer: for the user and for all users, the installed program's start with its
#      folders under APPDATA and Documents, its dialogs leaving no Qt settings in the registry,
#      its CLI, and the uninstaller;
#   6. the licences: every DLL, plugin and translation in the zip is claimed by
#      scripts/windows/components.txt, and its folder under lizenzen\ holds its notices;
#   7. the installer, the zip and the source archive made again (later, from another folder)
#      are the same bytes.
# Usage: test.sh [alles|engine|fenster]: engine runs 1 to 4 on the build without Qt
# (build-windows/engine, make test-windows-engine; of 2 the tests that need no window), fenster
# runs the packaged run's folders of 2 and 5 to 7 after make windows, alles (the default, make
# test-windows) all of them on make windows' build.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
teil=${1:-alles}
case $teil in
  alles | fenster) bin=$root/build-windows/paginor/bin ;;
  engine) bin=$root/build-windows/engine/bin ;;
  *) echo "test.sh: alles, engine or fenster, not '$teil'" >&2; exit 2 ;;
esac
version=$(sed -n 's/^project(paginor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=$root/out/Paginor-$version-x64-setup.exe
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 6 ] && jobs=6
log=$root/build-windows/test-logs/$teil
rm -rf "$log"
mkdir -p "$log"
source scripts/windows/wine.sh

passed=0
failed=0
ergebnis() {  # name status [detail]
  if [ "$2" = 0 ]; then
    passed=$((passed + 1))
    echo "ok:     $1"
  else
    failed=$((failed + 1))
    echo "FAILED: $1${3:+ ($3)}"
  fi
}

gtest() {  # name exe
  "$WINE" "$bin/$2" >"$log/$1.log" 2>&1
  local s=$?
  ergebnis "$1 ($(grep -E '^\[  PASSED  \]' "$log/$1.log" | sed 's/.*\] //'))" $s "see $log/$1.log"
  [ $s = 0 ] || grep -E '^\[  FAILED  \]' "$log/$1.log" | sort -u | head -n 20
}

start=$(date +%s)
if [ "$teil" != fenster ]; then
# 1, 2. Test programs (the corpus cases skip when ../shared/corpus is absent); windows_test
# holds the folder test of the development run only in the build with the window.
gtest engine_tests engine_tests.exe
gtest cli_tests cli_tests.exe
gtest windows_test windows_test.exe

# 3. The same bytes as the Linux build.
if corpus=$(cd "$root/../shared/corpus" 2>/dev/null && pwd); then
  work=$(mktemp -d)
  find "$corpus" -type f -print0 | sort -z |
    xargs -0 -n 1 -P "$jobs" bash scripts/windows/korpus_vergleich.sh "$root/build/bin/paginor-cli" \
      "$bin/paginor-cli.exe" "$work" >"$log/korpus.log"
  rm -rf "$work"
  n=$(grep -c '^ok ' "$log/korpus.log")
  grep '^DIFF ' "$log/korpus.log"
  ergebnis "corpus: $n files give the same PDFs and messages as on Linux, in both modes" \
    "$(grep -c '^DIFF ' "$log/korpus.log")"
else
  echo "skipped: corpus comparison (../shared/corpus is not there)"
fi
# The HEIC and AVIF fuzz seeds (made with libheif's encoders, which the Windows build has not):
# the same PDFs and messages as on Linux, the nclx colour profiles too.
work=$(mktemp -d)
find "$root/fuzz/regressions/heif_laden" -type f -print0 | sort -z |
  xargs -0 -n 1 -P "$jobs" bash scripts/windows/korpus_vergleich.sh "$root/build/bin/paginor-cli" \
    "$bin/paginor-cli.exe" "$work" >"$log/heif.log"
rm -rf "$work"
grep '^DIFF ' "$log/heif.log"
ergebnis "heif: $(grep -c '^ok ' "$log/heif.log") HEIC and AVIF files give the same PDFs and messages as on Linux, in both modes" \
  "$(grep -c '^DIFF ' "$log/heif.log")"

# 3b. The same bytes as the Linux build with the options that place pictures on pages, add the
# document information, order the images, take every frame and resample: a photo, a scan, a multi-page
# TIFF and an animation, together in one PDF.
if [ -n "${corpus:-}" ]; then
  work=$(mktemp -d)
  bilder=("$corpus/exif-orientation-examples/Landscape_6.jpg" "$corpus/pngsuite/png/basn2c08.png"
          "$corpus/pillow/g4-multi.tiff" "$corpus/metadata-extractor-images/webp/Animation Lossy.webp")
  wbilder=()
  for b in "${bilder[@]}"; do wbilder+=("Z:$(printf '%s' "$b" | tr / '\\')"); done
  anders=0
  while IFS= read -r optionen; do
    # shellcheck disable=SC2086  # the options are words
    "$root/build/bin/paginor-cli" $optionen -o "$work/l.pdf" -- "${bilder[@]}" >/dev/null 2>&1
    # shellcheck disable=SC2086
    "$PAGINOR_WINE" "$bin/paginor-cli.exe" $optionen -o "Z:$(printf '%s' "$work/w.pdf" | tr / '\\')" \
      -- "${wbilder[@]}" >/dev/null 2>&1
    if ! cmp -s "$work/l.pdf" "$work/w.pdf"; then
      echo "DIFF options: $optionen"
      anders=$((anders + 1))
    fi
    rm -f "$work/l.pdf" "$work/w.pdf"
  done <<'OPTIONEN'
--pagesize A4 --border 1cm
--pagesize Letter^T --fit fill --auto-orient
--pagesize 100x150mm --border 5mm:1cm --fit exact
--pagesize A5 --fit shrink --landscape
--pagesize B5 --fit enlarge --all-frames
--border 12pt --title Scans --author Joerg --subject Belege --keywords Steuer,2026 --sort name
--pagesize A4 --max-dpi 150
--max-dpi 40 --all-frames
OPTIONEN
  rm -rf "$work"
  ergebnis "options: the placed pages, the Info and the frames give the same PDFs as on Linux" "$anders"
fi

# 4. Killed jobs. Big noise pictures, so that the job is still running when it is killed.
kill_work=$(mktemp -d)
mkdir -p "$kill_work/in"
for i in 1 2 3 4 5 6; do
  convert -size 1600x1200 xc: +noise Random -depth 8 "$kill_work/in/b$i.png"
done
win() { printf 'Z:%s' "$1" | tr / '\\'; }
# Enough of them that the job outlasts the last kill on a fast machine too (48 ended within 1.5 s
# on 15 cores).
kill_bilder=()
for i in $(seq 1 192); do kill_bilder+=("$(win "$kill_work/in/b$(((i - 1) % 6 + 1)).png")"); done
"$root/build/bin/paginor-cli" -o "$kill_work/alt.pdf" "$kill_work/in/b1.png" >/dev/null
for modus in per-image sammel; do
  for nach in 0.3 0.8 1.5; do
    s=0
    was=
    aus=$kill_work/aus
    rm -rf "$aus"
    mkdir -p "$aus"
    if [ $modus = sammel ]; then
      cp "$kill_work/alt.pdf" "$aus/ziel.pdf"
      "$WINE" "$bin/paginor-cli.exe" -o "$(win "$aus/ziel.pdf")" "${kill_bilder[@]}" >/dev/null 2>&1 &
    else
      "$WINE" "$bin/paginor-cli.exe" --per-image "$(win "$aus")" "${kill_bilder[@]}" >/dev/null 2>&1 &
    fi
    job=$!
    sleep "$nach"
    kill -0 $job 2>/dev/null || { s=1; was="the job had ended already;"; }
    kill -9 $job 2>/dev/null
    wait $job 2>/dev/null
    # The wineserver removes a dead process's delete-pending files once it has closed its
    # handles, which on a busy machine may take a moment.
    for _ in $(seq 1 50); do
      rest=$(cd "$aus" && ls -A | grep '^\.paginor-' | head -n 3 | tr '\n' ' ')
      [ -z "$rest" ] && break
      sleep 0.1
    done
    # A kill in the moment between a file's publishing steps (its delete mark taken back, then
    # the rename) leaves it named: the next job in the folder removes such files, as it does
    # on Linux.
    if [ -n "$rest" ]; then
      "$WINE" "$bin/paginor-cli.exe" --per-image "$(win "$aus")" "$(win "$kill_work/in/b1.png")" \
        >/dev/null 2>&1
      rest=$(cd "$aus" && ls -A | grep '^\.paginor-' | head -n 3 | tr '\n' ' ')
    fi
    [ -z "$rest" ] || { s=1; was="$was left after the next job: $rest;"; }
    for pdf in "$aus"/*.pdf; do
      [ -e "$pdf" ] || continue
      if [ $modus = sammel ] && cmp -s "$pdf" "$kill_work/alt.pdf"; then continue; fi
      qpdf --check "$pdf" >/dev/null 2>&1 || { s=1; was="$was $(basename "$pdf") not whole;"; }
    done
    ergebnis "kill -9 after $nach s ($modus): no temporary file left, the PDFs whole" $s "$was"
  done
done
rm -rf "$kill_work"
fi

if [ "$teil" != engine ]; then
# 2. The per-user folders of the packaged run.
gtest windows_packaged_test windows_packaged_test.exe

# 5. The installer, once per install mode.
c_drive=$WINEPREFIX/drive_c
profil=$(find "$c_drive/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)
probe=$(find "${corpus:-/nonexistent}" -iname '*.png' 2>/dev/null | sort | head -n1)
installieren() {  # mode folder
  local mode=$1 ziel=$2 s=0 was=
  "$WINE" "$setup" /S "/$mode" >"$log/setup-$mode.log" 2>&1 || { s=1; was="setup failed"; }
  for f in paginor.exe paginor-cli.exe Qt6Core.dll plugins/platforms/qwindows.dll \
    translations/qtbase_de.qm qt.conf uninstall.exe; do
    [ -f "$ziel/$f" ] || { s=1; was="$was $f missing;"; }
  done
  local menue=$profil/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Paginor.lnk
  [ "$mode" = AllUsers ] && menue="$c_drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Paginor.lnk"
  [ -f "$menue" ] || { s=1; was="$was no Start-menu entry;"; }
  local schluessel='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Paginor'
  [ "$mode" = AllUsers ] && schluessel='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Paginor'
  "$WINE" reg query "$schluessel" /v UninstallString >/dev/null 2>&1 || { s=1; was="$was no uninstall entry;"; }
  ergebnis "installer /$mode: files, Start-menu entry, uninstall entry" $s "$was"

  # Paths over MAX_PATH need the program's consent in its manifest (and the system's setting).
  s=0
  was=
  for f in paginor.exe paginor-cli.exe; do
    grep -aq '<longPathAware[^>]*>true</longPathAware>' "$ziel/$f" || { s=1; was="$was $f;"; }
  done
  ergebnis "installed paginor.exe and paginor-cli.exe declare longPathAware in their manifest" $s \
    "$was"

  # The installed CLI gives the Linux bytes.
  if [ -n "$probe" ]; then
    s=0
    "$root/build/bin/paginor-cli" -o "$log/linux.pdf" "$probe" >/dev/null 2>&1
    "$WINE" "$ziel/paginor-cli.exe" -o "Z:$(echo "$log/windows.pdf" | tr / '\\')" \
      "Z:$(echo "$probe" | tr / '\\')" >/dev/null 2>&1 || s=1
    cmp -s "$log/linux.pdf" "$log/windows.pdf" || s=1
    ergebnis "installed paginor-cli.exe (/$mode) writes the Linux bytes" $s
  fi

  # The installed window starts on Xvfb: the screen comes to show the window (more than a few
  # colours), the program is still running then, and its folders are there. Then the prefix's
  # processes are ended.
  rm -rf "$profil/AppData/Roaming/Morrowfen" "$profil/Documents/Morrowfen"
  cat >"$log/start-$mode.sh" <<START
"$WINE" explorer /desktop=Paginor,1024x768 "Z:$(printf '%s' "$ziel/paginor.exe" | tr / '\\')" &
programm=\$!
# The first window of a fresh prefix takes a while (Wine sets up its desktop).
for i in \$(seq 1 30); do
  sleep 2
  import -window root "$log/start-$mode.png"
  [ "\$(convert "$log/start-$mode.png" -format '%k' info:)" -gt 20 ] && break
done
kill -0 \$programm || exit 1
if [ $mode = CurrentUser ]; then
  # Each file dialog once, through the window's buttons (where they are in the picture of the
  # window, from its top left corner), each photographed and cancelled: the open dialog picks
  # an image, then "PDF erstellen" opens the save dialog, and with the toggle off the folder
  # dialog.
  rand=\$(convert "$log/start-$mode.png" -format '%[pixel:p{0,0}]' info:)
  read x y < <(convert "$log/start-$mode.png" -bordercolor "\$rand" -border 1 -fuzz 3% -trim \
    -format '%X %Y' info: | tr -d +)
  xdotool mousemove \$((x + 82)) \$((y + 48)) click 1
  sleep 5
  import -window root "$log/dialog-open.png"
  xdotool type --delay 20 'C:\\users\\$(basename "$profil")\\Documents\\probe.png'
  xdotool key Return
  sleep 3
  xdotool mousemove \$((x + 78)) \$((y + 580)) click 1
  sleep 5
  import -window root "$log/dialog-save.png"
  xdotool key Escape
  sleep 2
  xdotool mousemove \$((x + 38)) \$((y + 540)) click 1
  sleep 1
  xdotool mousemove \$((x + 78)) \$((y + 580)) click 1
  sleep 5
  import -window root "$log/dialog-folder.png"
  xdotool key Escape
  sleep 2
  import -window root "$log/dialogs-done.png"
  kill -0 \$programm || exit 1
fi
"$WINESERVER" -k
START
  s=0
  was=
  [ "$mode" = CurrentUser ] && convert -size 60x40 xc:'#4080c0' "$profil/Documents/probe.png"
  timeout 150 xvfb-run -a -s "-screen 0 1024x768x24" bash "$log/start-$mode.sh" \
    >"$log/start-$mode.log" 2>&1 || { s=1; was="ended by itself;"; }
  "$WINESERVER" -w 2>/dev/null || true
  farben=$(convert "$log/start-$mode.png" -format '%k' info: 2>/dev/null || echo 0)
  [ "$farben" -gt 20 ] || { s=1; was="$was nothing on the screen;"; }
  [ -d "$profil/AppData/Roaming/Morrowfen/Paginor" ] || { s=1; was="$was no data folder;"; }
  [ -d "$profil/Documents/Morrowfen/Paginor" ] || { s=1; was="$was no documents folder;"; }
  ergebnis "installed paginor.exe (/$mode) opens its window and makes APPDATA\\Morrowfen\\Paginor and Documents\\Morrowfen\\Paginor" $s "$was"

  # Qt's file dialogs write their history to HKCU\Software\QtProject, the key every Qt program
  # of the user shares, unless Qt is built not to: after the three dialogs it is not there.
  if [ "$mode" = CurrentUser ]; then
    s=0
    was=
    for d in open save folder; do
      # A dialog came up: the screen differs from the window alone in a sizeable part.
      anders=$(compare -metric AE -fuzz 5% "$log/start-$mode.png" "$log/dialog-$d.png" null: 2>&1 ||
        true)
      anders=$(printf '%.0f' "$anders" 2>/dev/null || echo 0)
      [ "$anders" -gt 20000 ] ||
        { s=1; was="$was no $d dialog on the screen ($log/dialog-$d.png);"; }
    done
    if grep -qi 'QtProject' "$WINEPREFIX/user.reg"; then
      s=1
      was="$was a QtProject key in user.reg;"
    fi
    "$WINE" reg query 'HKCU\Software\QtProject' >/dev/null 2>&1 && { s=1; was="$was HKCU\\Software\\QtProject exists;"; }
    ergebnis "installed paginor.exe: its open, save and folder dialogs leave no QtProject key in the registry" $s "$was"
  fi

  s=0
  "$WINE" "$ziel/uninstall.exe" /S "/$mode" >"$log/uninstall-$mode.log" 2>&1
  # The uninstaller copies itself to the temporary folder and returns at once; wait for it.
  for _ in $(seq 1 100); do [ -e "$ziel/paginor.exe" ] || break; sleep 0.2; done
  "$WINESERVER" -w 2>/dev/null || true
  [ ! -e "$ziel" ] || { s=1; was="$(cd "$ziel" && find . | head -n 5 | tr '\n' ' ')"; }
  [ ! -e "$menue" ] || { s=1; was="$was Start-menu entry left;"; }
  [ -d "$profil/AppData/Roaming/Morrowfen/Paginor" ] || { s=1; was="$was user data removed;"; }
  ergebnis "uninstaller (/$mode) removes the program and its entry, keeps the user's folders" $s "$was"
}
if [ -f "$setup" ]; then
  installieren CurrentUser "$profil/AppData/Local/Programs/Paginor"
  installieren AllUsers "$c_drive/Program Files/Paginor"
else
  ergebnis "installer" 1 "$setup missing: make windows first"
fi

# 6. Licences. lizenzen_fehlen FOLDER prints what is missing, one line each, for the unpacked
# program in FOLDER: a DLL, plugin or translation that no line of components.txt claims, or a
# claimed component whose folder lacks its copyright file, a licence file it names, a full text
# its copyright file refers to, or its line in the overviews.
lizenzen_fehlen() {
  local dir=$1 name licence from files shipped f g comp full
  local -a names=()
  local -A globs=() lfiles=() quelle=()
  while IFS='|' read -r name licence lizenz from files shipped; do
    [[ $name =~ ^[[:space:]]*(#|$) ]] && continue
    name=${name// /} from=${from// /}
    names+=("$name")
    globs[$name]=$shipped lfiles[$name]=$files quelle[$name]=$from
  done <scripts/windows/components.txt
  while read -r f; do
    comp=
    for name in "${names[@]}"; do
      for g in ${globs[$name]}; do
        # shellcheck disable=SC2053
        [[ ${f,,} == ${g,,} ]] && comp=$name
      done
    done
    if [ -z "$comp" ]; then
      echo "$f: claimed by no component in scripts/windows/components.txt"
      continue
    fi
    local d=$dir/lizenzen/$comp
    [ "${quelle[$comp]}" = repo ] || [ -s "$d/copyright" ] || echo "$f: lizenzen/$comp/copyright missing"
    for g in ${lfiles[$comp]}; do
      [ -s "$d/$(basename "$g")" ] || echo "$f: lizenzen/$comp/$(basename "$g") missing"
    done
    if [ -f "$d/copyright" ]; then
      for full in $(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$d/copyright" |
        sort -u); do
        [ ! -f "$full" ] || [ -s "$d/$(basename "$full")" ] ||
          echo "$f: lizenzen/$comp/$(basename "$full") missing (lizenzen/$comp/copyright refers to it)"
      done
    fi
    for o in LIESMICH.txt README.txt; do
      grep -q "^$comp " "$dir/lizenzen/$o" 2>/dev/null || echo "$f: $comp not in lizenzen/$o"
    done
  done < <(cd "$dir" && find . -type f \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.qm' \) |
    sed 's|^\./||' | LC_ALL=C sort)
}
zip=$root/out/Paginor-$version-x64-portable.zip
if [ -f "$zip" ]; then
  lz=$(mktemp -d)
  python3 -m zipfile -e "$zip" "$lz"
  fehlt=$(lizenzen_fehlen "$lz/Paginor-$version")
  [ -z "$fehlt" ] || printf '%s\n' "$fehlt"
  ergebnis "licences: every DLL, plugin and translation in the zip has its notices in lizenzen\\" \
    "$([ -z "$fehlt" ]; echo $?)" "$(printf '%s' "$fehlt" | head -n1)"
  # The check itself: a DLL that nobody claims, and a claimed one whose notices are gone.
  touch "$lz/Paginor-$version/libunbekannt-1.dll"
  rm -f "$lz/Paginor-$version/lizenzen/libexif/COPYING"
  fehlt=$(lizenzen_fehlen "$lz/Paginor-$version")
  s=0
  grep -qx 'libunbekannt-1.dll: claimed by no component in scripts/windows/components.txt' \
    <<<"$fehlt" || s=1
  grep -q '^libexif-[0-9]*.dll: lizenzen/libexif/COPYING missing$' <<<"$fehlt" || s=1
  ergebnis "licences: the check refuses an unclaimed DLL and one whose licence text is gone" $s \
    "$(printf '%s' "$fehlt" | tr '\n' ';')"
  rm -rf "$lz"
else
  ergebnis "licences" 1 "$zip missing: make windows first"
fi

# 7. The same bytes again: the packages made a second time, a moment later and from another
# stage folder, equal the ones make windows left in out/.
again=$(mktemp -d)
s=0
was=
if bash scripts/windows/package.sh build-windows/paginor build-windows/prefix build-windows/src \
  "$again/stage" "$again/out" "$version" >"$log/package-again.log" 2>&1; then
  for f in "Paginor-$version-x64-setup.exe" "Paginor-$version-x64-portable.zip" \
    "Paginor-$version-sources.tar"; do
    cmp -s "$root/out/$f" "$again/out/$f" || { s=1; was="$was $f differs;"; }
  done
else
  s=1
  was="see $log/package-again.log"
fi
rm -rf "$again"
ergebnis "installer, zip and source archive made twice are the same bytes" $s "$was"
fi

echo "test-windows: $(($(date +%s) - start)) s, logs in $log"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
