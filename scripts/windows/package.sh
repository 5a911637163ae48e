#!/usr/bin/env bash
# Gathers the installed program (paginor.exe, paginor-cli.exe, the DLLs they need, Qt's plugins
# and German translations) into STAGE, and makes the NSIS installer and the portable zip in OUT.
# Usage: package.sh BUILD PREFIX STAGE OUT VERSION
set -euo pipefail
build=$(cd "$1" && pwd) prefix=$(cd "$2" && pwd) stage=$3 out=$4 version=$5
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$stage"
mkdir -p "$stage/plugins/platforms" "$stage/plugins/styles" "$stage/translations" "$out"
stage=$(cd "$stage" && pwd) out=$(cd "$out" && pwd)
cp "$build/bin/paginor.exe" "$build/bin/paginor-cli.exe" "$stage/"
cp "$prefix/plugins/platforms/qwindows.dll" "$stage/plugins/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/plugins/styles/"
# Qt's German texts for its standard buttons and dialogs, from qt6-translations-l10n.
cp /usr/share/qt6/translations/qtbase_de.qm "$stage/translations/"
# Qt finds its plugins and translations relative to the program's folder.
printf '[Paths]\r\nPrefix = .\r\n' >"$stage/qt.conf"
for dll in $(bash "$here/dlls.sh" "$prefix" "$stage"/*.exe "$stage"/plugins/*/*.dll); do
  cp "$dll" "$stage/"
done
x86_64-w64-mingw32-strip "$stage"/*.exe "$stage"/*.dll "$stage"/plugins/*/*.dll

# The uninstaller deletes exactly these files and then the folders they leave empty.
list=$build/windows/uninstall-files.nsh
(cd "$stage" &&
  find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|' &&
  find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|') >"$list"

size_kb=$(du -sk "$stage" | cut -f1)
setup=$out/Paginor-$version-x64-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DICON="$build/windows/paginor.ico" \
  -DOUTFILE="$setup" -DSTAGE_LIST="$list" -DSIZE_KB="$size_kb" "$here/paginor.nsi"

zip=$out/Paginor-$version-x64-portable.zip
rm -f "$zip"
tmp=$(mktemp -d)
ln -s "$(cd "$stage" && pwd)" "$tmp/Paginor-$version"
(cd "$tmp" && zip -qr -X "$zip.tmp" "Paginor-$version/")
mv "$zip.tmp" "$zip"
rm -rf "$tmp"
echo "windows: $setup ($(du -k "$setup" | cut -f1) KB), $zip ($(du -k "$zip" | cut -f1) KB), installed $size_kb KB"
