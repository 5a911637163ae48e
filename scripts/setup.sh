#!/usr/bin/env bash
# Installs the Debian packages listed in a package file (default: packages.txt) that are not
# installed yet. Runs apt-get as root, or through sudo. Does nothing when all are present.
set -euo pipefail
cd "$(dirname "$0")/.."
list=${1:-packages.txt}

# Names that an installed package provides count as present (a Node.js build that brings its own
# npm provides "npm"; installing Debian's npm beside it would fail).
provided=$(dpkg-query -W -f='${db:Status-Status} ${Provides}\n' 2>/dev/null |
  awk '$1 == "installed" { $1 = ""; print }' | tr ',' '\n' | sed 's/(.*)//; s/ //g' || true)

missing=()
while read -r name; do
  name=${name%%#*}
  name=$(echo "$name" | xargs)
  [ -n "$name" ] || continue
  status=$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true)
  [ "$status" = installed ] || grep -qxF "$name" <<<"$provided" || missing+=("$name")
done < "$list"

[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
