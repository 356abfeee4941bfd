#!/usr/bin/env bash
# Creates the private Wine prefix of the Wine suite, anew each time:
#   tools/wine-prefix.sh DIR
# Wine's first start in a prefix is slow, so the suite makes it once per run
# (its CTest fixture calls this) and every test then shares it. Only c: and
# z: (the prefix's own C: drive and the file system root) stay mapped; the
# tests map their fixture drives themselves.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
command -v wine >/dev/null && command -v wineboot >/dev/null && command -v wineserver >/dev/null || {
  echo "wine is not installed (tools/deps.sh test installs it)" >&2
  exit 1
}
mkdir -p "$(dirname "$1")"
prefix=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko: their install dialogs would wait for a user.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# A server left from an earlier run of this prefix goes first.
[ -d "$prefix" ] && { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
rm -rf "$prefix"
mkdir -p "$prefix"
wineboot -i </dev/null >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; exit 1; }
wineserver -w

for link in "$prefix"/dosdevices/?:; do
  case ${link##*/} in c:|z:) ;; *) rm -f "$link" ;; esac
done
[ -d "$prefix/dosdevices/c:/windows" ] && [ -e "$prefix/dosdevices/z:" ] || {
  echo "wineboot made no usable prefix in $prefix" >&2
  cat "$prefix.log" >&2
  exit 1
}
echo "wine prefix ready: $prefix ($(wine --version))"
