#!/usr/bin/env bash
# Builds dirplot and its catalogs (build/release/nls) when needed and runs it
# with the arguments given, on those catalogs unless NLSPATH is set.
# Build messages go to standard error; dirplot's output stays alone on standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command -v cmake >/dev/null && command -v g++ >/dev/null || "$root/tools/deps.sh" build
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
cmake --build "$root/build/release" --target dirplot nls -j"$(nproc)" >&2
# The build folder is no installation: without NLSPATH the program would
# find no catalog, so an unset NLSPATH points at the catalogs just built.
if [ -z "${NLSPATH+set}" ]; then
  export NLSPATH="$root/build/release/nls/posix"
fi
exec "$root/build/release/dirplot" "$@"
