#!/usr/bin/env bash
# Gathers the installed program (paginor.exe, paginor-cli.exe, the DLLs they need, Qt's plugins
# and German translations, the licences and notices of everything in it) into STAGE, and makes
# the NSIS installer, the portable zip and the source archive in OUT.
# Usage: package.sh BUILD PREFIX SRC STAGE OUT VERSION
#   SRC: the Debian source packages the dependencies were built from (sources.sh fetch)
# Everything it writes depends on the inputs and SOURCE_DATE_EPOCH only (default: the commit's
# time), so two runs give the same bytes.
set -euo pipefail
build=$(cd "$1" && pwd) prefix=$(cd "$2" && pwd) src=$(cd "$3" && pwd) stage=$4 out=$5 version=$6
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || stat -c %Y "$root/CMakeLists.txt")
fi
export SOURCE_DATE_EPOCH  # strip writes it as the PE time stamp

# The source packages the LGPL and GPL components come from (see the source archive below); a
# mirror may have had the .dsc of one only.
lgpl_sources=(qt6-base qt6-translations libexif libde265 libheif)
dsc_only=
for pkg in "${lgpl_sources[@]}"; do
  [ -n "$(ls "$src/dl/$pkg"/*.dsc 2>/dev/null)" ] ||
    { echo "package.sh: no source package $pkg in $src/dl" >&2; exit 1; }
  [ -n "$(ls "$src/dl/$pkg" | grep -v '[.]dsc$')" ] || dsc_only+="${dsc_only:+, }$pkg"
done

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

# The licences: lizenzen\<component>\ for each line of components.txt, and the overview.
lic=$stage/lizenzen
mkdir -p "$lic"
uebersicht=$build/windows/lizenzen-de.txt overview=$build/windows/lizenzen-en.txt
: >"$uebersicht.rows"
: >"$overview.rows"
trim() { local t=${1#"${1%%[![:space:]]*}"}; printf '%s' "${t%"${t##*[![:space:]]}"}"; }
while IFS='|' read -r name licence lizenz from files shipped; do
  [[ $name =~ ^[[:space:]]*(#|$) ]] && continue
  name=$(trim "$name") licence=$(trim "$licence") lizenz=$(trim "$lizenz") from=$(trim "$from")
  mkdir -p "$lic/$name"
  case $from in
    repo)
      base=$root ver=$version
      wo_de="dieses Programm, Quelltext in Paginor-$version-sources.tar"
      wo_en="this program, source in Paginor-$version-sources.tar" ;;
    src:*)
      pkg=${from#src:} base=$src/${from#src:}
      ver=$(sed -n "s/^$pkg //p" "$src/versions")
      [ -n "$ver" ] || { echo "package.sh: $pkg: no version in $src/versions" >&2; exit 1; }
      cp "$base/debian/copyright" "$lic/$name/copyright"
      wo_de="Debian-Quellpaket $pkg $ver" wo_en="Debian source package $pkg $ver" ;;
    doc:*)
      pkg=${from#doc:} base=
      ver=$(dpkg-query -W -f='${Version}' "$pkg")
      src_pkg=$(dpkg-query -W -f='${source:Package} ${source:Version}' "$pkg")
      cp "/usr/share/doc/$pkg/copyright" "$lic/$name/copyright"
      wo_de="Debian-Paket $pkg $ver, Quellpaket $src_pkg"
      wo_en="Debian package $pkg $ver, source package $src_pkg" ;;
    *) echo "package.sh: components.txt: $name: unknown source '$from'" >&2; exit 1 ;;
  esac
  for f in $files; do
    [ -f "$base/$f" ] || { echo "package.sh: $name: $base/$f is missing" >&2; exit 1; }
    cp "$base/$f" "$lic/$name/$(basename "$f")"
  done
  if [ -f "$lic/$name/copyright" ]; then
    for full in $(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' \
      "$lic/$name/copyright" | sort -u); do
      [ -f "$full" ] && cp "$full" "$lic/$name/$(basename "$full")"
    done
  fi
  printf '%s %s|%s|%s\n' "$name" "$ver" "$lizenz" "$wo_de" >>"$uebersicht.rows"
  printf '%s %s|%s|%s\n' "$name" "$ver" "$licence" "$wo_en" >>"$overview.rows"
done <"$here/components.txt"
nur_dsc= dsc_note=
if [ -n "$dsc_only" ]; then
  nur_dsc="
Von $dsc_only enthaelt es nur die .dsc-Datei, die die Quelltext-Archive im
Debian-Archiv mit ihren Pruefsummen nennt."
  dsc_note="
Of $dsc_only it holds the .dsc file only, which names the source tarballs in
Debian's archive with their checksums."
fi
{
  cat <<EOF
Paginor $version - Lizenzen
===========================

Paginor selbst steht unter der MIT-Lizenz (lizenzen\paginor\LICENSE). Mit dem Programm kommen die
folgenden Bestandteile anderer Autoren, jeder unter seiner eigenen Lizenz. Im Ordner
lizenzen\<Bestandteil>\ liegen sein Urheberrechtsvermerk (copyright, aus dem Debian-Paket,
aus dem er gebaut wurde) und die vollen Lizenztexte.

EOF
  column -t -s '|' -N "Bestandteil,Lizenz,Herkunft" "$uebersicht.rows"
  cat <<EOF

Qt (qt6-base), libexif, libde265 und libheif stehen unter der GNU LGPL, die Qt-Uebersetzungen
unter der GNU GPL mit der Qt-Ausnahme. Sie liegen als eigene Dateien bei (Qt6*.dll, plugins\,
libexif-*.dll, libde265-*.dll, libheif.dll, translations\qtbase_de.qm) und koennen durch eigene Fassungen ersetzt werden. Ihr
Quelltext, genau die gebauten Debian-Quellpakete (.dsc, orig- und debian-Archiv), und der
Quelltext von Paginor selbst (mit den Skripten, die alles bauen) liegen in
Paginor-$version-sources.tar neben dem Installationsprogramm; die Debian-Quellpakete gibt es
ausserdem unter ihrem Namen und ihrer Version im Debian-Archiv.$nur_dsc

Qt ist fuer Paginor veraendert (scripts/windows/qt-patches/ im Quelltext von Paginor): der
Dateidialog liest und schreibt keine Einstellungen, der Titel des Ordnerdialogs wird nach seinen
Optionen gesetzt, und ein Dialog ohne eigenen Titel behaelt den des Systems.

Der Laufzeitcode von GCC (libgcc_s, libstdc++) steht unter der GPL mit der GCC Runtime Library
Exception, die das Weitergeben ohne Quelltext erlaubt. uninstall.exe ist NSIS-Code.
EOF
} >"$uebersicht"
{
  cat <<EOF
Paginor $version - licences
===========================

Paginor itself is under the MIT licence (lizenzen\paginor\LICENSE). It comes with the following
components by other authors, each under its own licence. The folder lizenzen\<component>\
holds its copyright notice (copyright, from the Debian package it was built from) and the full
licence texts.

EOF
  column -t -s '|' -N "Component,Licence,Origin" "$overview.rows"
  cat <<EOF

Qt (qt6-base), libexif, libde265 and libheif are under the GNU LGPL, Qt's translations under
the GNU GPL with the Qt exception. They are shipped as files of their own (Qt6*.dll, plugins\,
libexif-*.dll, libde265-*.dll, libheif.dll, translations\qtbase_de.qm) and can be replaced by versions of your own. Their source, exactly
the Debian source packages that were built (.dsc, orig and debian tarballs), and the source of
Paginor itself (with the scripts that build everything) are in Paginor-$version-sources.tar
beside the installer; the Debian source packages are also in Debian's archive under their
name and version.$dsc_note

Qt is modified for Paginor (scripts/windows/qt-patches/ in Paginor's source): the file dialog
reads and writes no settings, the folder dialog's title is set after its options, and a dialog
without a title of its own keeps the system's.

GCC's runtime code (libgcc_s, libstdc++) is under the GPL with the GCC Runtime Library
Exception, which allows passing it on without source. uninstall.exe is NSIS code.
EOF
} >"$overview"
rm -f "$uebersicht.rows" "$overview.rows"
# Windows' own editors want CR LF.
sed 's/$/\r/' "$uebersicht" >"$lic/LIESMICH.txt"
sed 's/$/\r/' "$overview" >"$lic/README.txt"

# Every file of the stage gets the commit's time and the same permissions, in name order.
find "$stage" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# The installer copies these files in name order (not the file system's), and the uninstaller
# deletes exactly these and then the folders they leave empty.
inst=$build/windows/install-files.nsh list=$build/windows/uninstall-files.nsh
(cd "$stage" && find . -type f | LC_ALL=C sort | sed 's|^\./||') >"$build/windows/files"
awk -v stage="$stage" '{
    dir = $0; sub(/\/?[^\/]*$/, "", dir)
    if (dir != last) { d = dir; gsub(/\//, "\\", d); print "  SetOutPath \"$INSTDIR" (d == "" ? "" : "\\" d) "\""; last = dir }
    print "  File \"" stage "/" $0 "\""
  }' "$build/windows/files" >"$inst"
(sed 's|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|' "$build/windows/files" &&
  cd "$stage" && find . -mindepth 1 -type d | LC_ALL=C sort -r |
  sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|') >"$list"

size_kb=$(du -sk "$stage" | cut -f1)
setup=$out/Paginor-$version-x64-setup.exe
makensis -V2 -DVERSION="$version" -DICON="$build/windows/paginor.ico" -DOUTFILE="$setup" \
  -DINSTALL_LIST="$inst" -DSTAGE_LIST="$list" -DSIZE_KB="$size_kb" -DLICENSE="$root/LICENSE" \
  "$here/paginor.nsi"

zip=$out/Paginor-$version-x64-portable.zip
python3 "$here/zip.py" "$zip" "$stage" "Paginor-$version" "$SOURCE_DATE_EPOCH"

# The source of what the LGPL and GPL ask for, beside the installer: the Debian source packages
# of Qt, its translations, libexif, libde265 and libheif as fetched, and Paginor's own (git archive of HEAD).
sources=$out/Paginor-$version-sources.tar
tmp=$(mktemp -d)
mkdir -p "$tmp/Paginor-$version-sources/debian"
for pkg in "${lgpl_sources[@]}"; do
  cp -L -r "$src/dl/$pkg" "$tmp/Paginor-$version-sources/debian/"
done
git -C "$root" archive --format=tar.gz --prefix="paginor-$version/" \
  -o "$tmp/Paginor-$version-sources/paginor-$version.tar.gz" HEAD
sed 's/$/\r/' "$overview" >"$tmp/Paginor-$version-sources/README.txt"
sed 's/$/\r/' "$uebersicht" >"$tmp/Paginor-$version-sources/LIESMICH.txt"
tar -C "$tmp" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --mode=u=rwX,go=rX --format=gnu -cf "$sources.tmp" "Paginor-$version-sources"
mv "$sources.tmp" "$sources"
rm -rf "$tmp"
echo "windows: $setup ($(du -k "$setup" | cut -f1) KB), $zip ($(du -k "$zip" | cut -f1) KB)," \
  "$sources ($(du -k "$sources" | cut -f1) KB), installed $size_kb KB"
