#!/usr/bin/env bash
# Puts beside the Windows executables in BIN what they need to run in place: the DLLs, Qt's
# platform plugin and style, its German translations and a qt.conf that points Qt there.
# Usage: runtime.sh [--ohne-qt] BIN PREFIX (--ohne-qt: only the DLLs, for a build without Qt)
set -euo pipefail
ohne_qt=
[ "$1" = --ohne-qt ] && { ohne_qt=1; shift; }
bin=$1 prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
if [ -n "$ohne_qt" ]; then
  for dll in $(bash "$here/dlls.sh" "$prefix" "$bin"/*.exe); do cp -u "$dll" "$bin/"; done
  exit 0
fi
mkdir -p "$bin/plugins/platforms" "$bin/plugins/styles" "$bin/translations"
cp -u "$prefix/plugins/platforms/qwindows.dll" "$bin/plugins/platforms/"
cp -u "$prefix/plugins/styles/qwindowsvistastyle.dll" "$bin/plugins/styles/"
cp -u /usr/share/qt6/translations/qtbase_de.qm "$bin/translations/"
printf '[Paths]\r\nPrefix = .\r\n' >"$bin/qt.conf"
for dll in $(bash "$here/dlls.sh" "$prefix" "$bin"/*.exe "$bin"/plugins/*/*.dll); do
  cp -u "$dll" "$bin/"
done
