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

echo "== Release packages (the suite checks them)"
tools/package.sh "$root/out"

echo "== POSIX build; the POSIX suite and the Wine suite (dirplot_wine_tests)"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DDIRPLOT_WIN32_DIR="$root/build/win32" \
  -DDIRPLOT_PACKAGE_DIR="$root/out"
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

echo "== The .deb installed with dpkg, in German"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
had_dirplot=0
dpkg-query -W -f='${Status}' dirplot 2>/dev/null | grep -q 'install ok installed' && had_dirplot=1
$sudo dpkg -i out/dirplot_*.deb
check=$(mktemp -d)
mkdir -p "$check/srv/a"
# The LANG of a German Debian system, and nothing else: the catalogs in
# /usr/share/dirplot/nls are found from the program's own prefix.
got=$(env -i LANG=de_DE.UTF-8 DIRPLOT_DRIVES="C=$check|DATA" /usr/bin/dirplot 'C:\srv'; echo "status $?")
help=$(env -i LANG=de_DE.UTF-8 /usr/bin/dirplot '/?')
help=${help%%$'\n'*}
rm -rf "$check"
want=$(printf 'Verzeichnisliste f\303\274r Datentr\303\244ger DATA\nC:\\srv\n\342\224\224\342\224\200\342\224\200a\nstatus 0')
[ "$had_dirplot" -eq 1 ] || $sudo dpkg -r dirplot >/dev/null
if [ "$help" != "Stellt die Verzeichnisstruktur eines Laufwerks oder Pfads grafisch dar." ]; then
  printf 'installed dirplot /? wrote:\n%s\n' "$help" >&2
  exit 1
fi
if [ "$got" != "$want" ]; then
  printf 'installed dirplot wrote:\n%s\nexpected:\n%s\n' "$got" "$want" >&2
  exit 1
fi
echo "installed dirplot speaks German"

echo "== Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) and suite"
CC=clang CXX=clang++ cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DDIRPLOT_SANITIZE=ON
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan --output-on-failure -j"$jobs"

echo "== Fuzz targets, 20 s each"
tools/fuzz.sh 20

echo "== benchmark smoke test (bench/run.sh --quick: the benchmark's own checks, not timings)"
bench/run.sh --quick --build build/test > build/test/bench-quick.md
# Every tree gets its table: six rows of figures.
rows=$(grep -cE '^\| (dirplot /F|floor|find|dirplot|floor -d|find -type d) \| [0-9.]+ ms \|.* MiB \| [0-9]+ \|' build/test/bench-quick.md || true)
[ "$rows" = 18 ] || { cat build/test/bench-quick.md; echo "benchmark table incomplete: $rows of 18 rows" >&2; exit 1; }
# The cold mode, where the caches can be dropped: fourteen rows a tree.
bench/run.sh --quick --cold --build build/test > build/test/bench-quick-cold.md
if ! grep -q '^bench: cold mode skipped' build/test/bench-quick-cold.md; then
  rows=$(grep -cE '^\| [A-Za-z/ ,0-9-]+ \| [0-9a-z +]+ \| [0-9.]+ ms \|.* MiB \| [0-9.]+ \|' build/test/bench-quick-cold.md || true)
  [ "$rows" = 42 ] || { cat build/test/bench-quick-cold.md; echo "cold benchmark table incomplete: $rows of 42 rows" >&2; exit 1; }
fi
