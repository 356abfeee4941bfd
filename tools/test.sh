#!/usr/bin/env bash
# Installs what is missing (Debian, as root or through sudo) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/deps.sh test

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

echo "== POSIX build and suite"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

echo "== benchmark smoke test (bench/run.sh --quick: the benchmark's own checks, not timings)"
bench/run.sh --quick --build build/test > build/test/bench-quick.md
# Every tree gets its table: six rows of figures.
rows=$(grep -cE '^\| (dirplot /F|floor|find|dirplot|floor -d|find -type d) \| [0-9.]+ ms \|.* MiB \| [0-9]+ \|' build/test/bench-quick.md || true)
[ "$rows" = 18 ] || { cat build/test/bench-quick.md; echo "benchmark table incomplete: $rows of 18 rows" >&2; exit 1; }
