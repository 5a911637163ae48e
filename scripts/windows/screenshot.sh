#!/usr/bin/env bash
# make screenshot-windows: the installed program under Wine, photographed on Xvfb. Installs
# out/Paginor-*-setup.exe into a fresh prefix, starts paginor.exe in a Wine desktop, adds five
# pictures through the real (German) file dialog and takes the window with one row selected.
# Writes OUT (docs/fenster-windows.png) and, beside it, dialog-windows.png: the file dialog.
# Usage: screenshot.sh OUT
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$1
version=$(sed -n 's/^project(paginor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
source scripts/windows/wine.sh

"$WINE" "out/Paginor-$version-x64-setup.exe" /S /CurrentUser
"$WINESERVER" -w
profil=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)
user=$(basename "$profil")
mkdir -p "$profil/Documents/Scans"
namen=(Rechnung_2024-03.jpg Mietvertrag_Seite1.png Mietvertrag_Seite2.png IMG_0412.JPG
  "Quittung Baumarkt.png")
for n in "${namen[@]}"; do
  convert -size 120x90 gradient:'#d0d8e0-#607080' "$profil/Documents/Scans/$n"
done
auswahl=
for n in "${namen[@]}"; do auswahl+="\"$n\" "; done

tmp=$(mktemp -d)
# Where the window is on Wine's desktop: the box of what is not the desktop's colour.
cat >"$tmp/ecke.sh" <<'ECKE'
rand=$(convert "$1" -format '%[pixel:p{0,0}]' info:)
convert "$1" -bordercolor "$rand" -border 1 -fuzz 3% -trim -format '%X %Y' info: | tr -d +
ECKE
cat >"$tmp/shot.sh" <<SHOT
"$WINE" explorer /desktop=Paginor,1100x700 'C:\\users\\$user\\AppData\\Local\\Programs\\Paginor\\paginor.exe' &
sleep 8
import -window root "$tmp/start.png"
read x y < <(bash "$tmp/ecke.sh" "$tmp/start.png")
# "Bilder hinzufuegen", top left of the window
xdotool mousemove \$((x + 82)) \$((y + 48)) click 1
sleep 5
xdotool type --delay 20 'C:\\users\\$user\\Documents\\Scans\\'
xdotool key Return
sleep 3
import -window root "$tmp/dialog.png"
xdotool type --delay 20 '$auswahl'
xdotool key Return
sleep 3
# the second row
xdotool mousemove \$((x + 300)) \$((y + 111)) click 1
sleep 1
import -window root "$tmp/fenster.png"
"$WINESERVER" -k || true
SHOT
xvfb-run -a -s "-screen 0 1100x700x24" bash "$tmp/shot.sh" 2>"$tmp/shot.log" || { cat "$tmp/shot.log" >&2; exit 1; }
# Only the window: a border in the desktop's colour makes the desktop the part that -trim cuts.
# The PNG is written without time stamps, and the tracked picture is replaced only when its
# pixels differ from the new one's, so an unchanged window leaves the repository unchanged.
zuschnitt() {
  local rand
  rand=$(convert "$1" -format '%[pixel:p{0,0}]' info:)
  convert "$1" -bordercolor "$rand" -border 1 -fuzz 3% -trim +repage -strip \
    -define png:exclude-chunks=date,time "$tmp/neu.png"
  if [ -f "$2" ] && [ "$(identify -format '%wx%h' "$2")" = "$(identify -format '%wx%h' "$tmp/neu.png")" ] &&
    [ "$(compare -metric AE "$2" "$tmp/neu.png" null: 2>&1)" = 0 ]; then
    echo "screenshot-windows: $2 unchanged"
  else
    mv "$tmp/neu.png" "$2"
    echo "screenshot-windows: $2 written"
  fi
}
zuschnitt "$tmp/fenster.png" "$out"
zuschnitt "$tmp/dialog.png" "$(dirname "$out")/dialog-windows.png"
rm -rf "$tmp"
