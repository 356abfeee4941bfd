#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs each one for a bounded time.
#   tools/fuzz.sh [seconds per target, default 300] [target...]
# Each run starts from the seeds in fuzz/corpus/<target>/ (kept unchanged)
# and from what earlier runs found in build/fuzz/corpus/<target>/. Any crash,
# leak, hang, sanitizer report or failed check fails the run; the input that
# caused it is written to build/fuzz/artifacts/. Copy it into
# fuzz/corpus/<target>/ to keep it as a regression case.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(catalog unescape search format scan path)

command -v clang++ >/dev/null || tools/deps.sh test
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DDIRPLOT_FUZZ=ON >/dev/null
cmake --build build/fuzz -j"$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

mkdir -p build/fuzz/artifacts
failed=0
for t in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$t"
  log="build/fuzz/$t.log"
  if build/fuzz/fuzz/"fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$t-" \
      "build/fuzz/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$t: $runs executions in ${seconds}s, no fault"
  else
    echo "fuzz_$t: FAILED (log: $log)"
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$log" | head -20 || tail -30 "$log"
    failed=1
  fi
done
exit "$failed"
