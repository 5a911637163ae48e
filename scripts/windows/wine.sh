# Sourced by the Windows test and screenshot scripts: a fresh Wine prefix in a temporary folder
# (removed on exit, with its wineserver), no debug chatter, no offer to install Mono or Gecko, and
# a German locale, so that Wine's own dialogs speak German as on a German Windows.
WINE=${PAGINOR_WINE:-/usr/lib/wine/wine64}
WINESERVER=$(dirname "$WINE")/wineserver
export PAGINOR_WINE=$WINE
export WINEPREFIX=${PAGINOR_WINEPREFIX:-$(mktemp -d /tmp/paginor-wine.XXXXXX)}
export WINEDEBUG=-all
# Wine links the profile's Documents, Desktop and the like to the Unix home: a home of its own,
# so that nothing the program or the tests make there lands in the real one.
mkdir -p "$WINEPREFIX/home"
export HOME=$WINEPREFIX/home
export WINEDLLOVERRIDES="mscoree,mshtml="
# The locale is made privately (LOCPATH) from the definitions of Debian's locales package; the
# system's locale set-up is left alone. UTF-8 matters as much as German: it is the encoding in
# which Wine maps Windows file names to Unix ones.
locales=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build-windows/locale
if [ ! -d "$locales/de_DE.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" >/dev/null 2>&1 || true
fi
if [ -d "$locales/de_DE.UTF-8" ]; then
  export LOCPATH=$locales LANG=de_DE.UTF-8
  unset LC_ALL
fi
wine_ende() {
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
  [ -n "${PAGINOR_WINEPREFIX:-}" ] || rm -rf "$WINEPREFIX" 2>/dev/null || true
}
trap wine_ende EXIT
"$WINE" wineboot -i >/dev/null 2>&1
"$WINESERVER" -w 2>/dev/null || true
