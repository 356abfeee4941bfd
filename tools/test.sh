#!/usr/bin/env bash
# Installs what is missing (Debian, as root or through sudo) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/deps.sh test

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

echo "== Win32 cross build (dirplot.exe and the tools its Wine suite runs)"
cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
cmake --build build/win32 -j"$jobs"
# The suite's Wine server goes when the run ends, however it ends.
wine_prefix=$root/build/test/tests/wine/prefix
stop_wine() {
  if [ -d "$wine_prefix" ]; then WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true; fi
}
trap stop_wine EXIT

echo "== POSIX build; the POSIX suite and the Wine suite (dirplot_wine_tests)"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DDIRPLOT_WIN32_DIR="$root/build/win32"
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"
