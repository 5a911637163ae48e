# Sourced by the Windows test and screenshot scripts: a fresh Wine prefix in a temporary folder
# (removed on exit, with its wineserver), no debug chatter, and no offer to install Mono or Gecko.
WINE=${PAGINOR_WINE:-/usr/lib/wine/wine64}
export PAGINOR_WINE=$WINE
export WINEPREFIX=${PAGINOR_WINEPREFIX:-$(mktemp -d /tmp/paginor-wine.XXXXXX)}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine_ende() {
  WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
  [ -n "${PAGINOR_WINEPREFIX:-}" ] || rm -rf "$WINEPREFIX"
}
trap wine_ende EXIT
"$WINE" wineboot -i >/dev/null 2>&1
# The Windows path of a Unix path in this prefix (drive Z: is the Unix root).
winpfad() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
