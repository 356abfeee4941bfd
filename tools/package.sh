#!/usr/bin/env bash
# Builds the release packages with CPack into out/ (or the folder given):
#   dirplot_<version>_<arch>.deb   the POSIX build for Debian
#   dirplot-<version>-win32.zip    the Win32 build (MinGW-w64 cross compiler)
# Installs what the builds need first (Debian, as root or through sudo).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out}
cd "$root"
tools/deps.sh package
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/dirplot_*.deb "$out"/dirplot-*-win32.zip

jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4

# One build tree per target; CPack writes into <tree>/packages.
package() { # tree generator cmake-options...
  local tree=$1 generator=$2
  shift 2
  cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@"
  cmake --build "$tree" -j"$jobs"
  rm -rf "$tree/packages"
  (cd "$tree" && cpack -G "$generator")
  cp "$tree"/packages/*."$(echo "$generator" | tr 'A-Z' 'a-z')" "$out"/
}

echo "== .deb"
package build/package/posix DEB -DDIRPLOT_MAN_GZIP=ON
echo "== .zip"
package build/package/win32 ZIP -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
echo "packages in $out:"
ls -l "$out"
