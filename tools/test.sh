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

# The .deb is checked unpacked, not installed system-wide: dirplot_package_tests
# runs the unpacked dirplot, which finds its catalogs from its own prefix as
# /usr/bin/dirplot does, and checks that dpkg -i would run no maintainer
# script and that the package's Depends are met here.
echo "== POSIX build; the POSIX suite, the package suite and the Wine suite"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DDIRPLOT_WIN32_DIR="$root/build/win32" \
  -DDIRPLOT_PACKAGE_DIR="$root/out"
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

echo "== Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) and suite"
CC=clang CXX=clang++ cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DDIRPLOT_SANITIZE=ON
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan --output-on-failure -j"$jobs"

# The read-ahead's threads under ThreadSanitizer: the listing tests that run
# the read-ahead builds (forced on among them), and the engine's own tests
# against their fake target. Any report fails its test.
echo "== ThreadSanitizer build, the listing tests over the read-ahead builds and the engine's tests"
CC=clang CXX=clang++ cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DDIRPLOT_TSAN=ON
cmake --build build/tsan -j"$jobs" --target dirplot_tests readahead_engine_forced readahead_engine_waits
ctest --test-dir build/tsan --output-on-failure -j"$jobs" \
  -R '^(rows/e2e_posix\.row/.*_readahead_on|hostile_tree|output_fault|rows/diag_posix|(forced|waits)/readahead_engine\.)'

echo "== Fuzz targets, 20 s each"
tools/fuzz.sh 20

echo "== benchmark smoke test (bench/run.sh --quick: the benchmark's own checks, not timings)"
bench/run.sh --quick --build build/test > build/test/bench-quick.md
# Every tree gets its table of nine rows of figures: the four generated
# trees, and the system's /usr/include unless the run said it has none.
rows=$(grep -cE '^\| (dirplot /F|dirplot /F via env|dirplot /F readers off|floor|floor -j [0-9]+|find|dirplot|floor -d|find -type d) \| [0-9.]+ ms \|.* MiB \| [0-9]+ \|' build/test/bench-quick.md || true)
tables=$(grep -cE '^### (wide|deep|flat|small): ' build/test/bench-quick.md || true)
grep -qE '^(### usr: |bench: no /usr/include here)' build/test/bench-quick.md || tables=0
want=$((9 * (tables + $(grep -c '^### usr: ' build/test/bench-quick.md || true))))
[ "$tables" = 4 ] && [ "$rows" = "$want" ] ||
  { cat build/test/bench-quick.md; echo "benchmark table incomplete: $rows of $want rows, $tables of 4 trees" >&2; exit 1; }
# The cold mode, where the caches can be dropped: a tree's rows are the
# floor, find, dirplot sequential and as shipped, and the parallel floor and
# dirplot for each thread count (at least 2, 4, 8, 16 and 32).
bench/run.sh --quick --cold --build build/test > build/test/bench-quick-cold.md
if ! grep -q '^bench: cold mode skipped' build/test/bench-quick-cold.md; then
  rows=$(grep -cE '^\| [A-Za-z/ ,0-9-]+ \| [0-9a-z +]+ \| [0-9.]+ ms \|.* MiB \| [0-9.]+ \|' build/test/bench-quick-cold.md || true)
  counts=$(grep -cE '^\| floor -j [0-9]+ \| [0-9]+ \| [0-9.]+ ms \|' build/test/bench-quick-cold.md || true)
  want=$((3 * 4 + 2 * counts))
  [ "$counts" -ge 15 ] && [ "$rows" = "$want" ] ||
    { cat build/test/bench-quick-cold.md; echo "cold benchmark table incomplete: $rows of $want rows, $counts thread rows" >&2; exit 1; }
fi
