#!/usr/bin/env bash
# The benchmark: dirplot against the floor walker (bench/floor.c) and find on
# three generated trees, output to /dev/null; warm cache, or cold.
#
#   bench/run.sh [--quick] [--cold] [--pin CPUS] [--dir DIR] [--build DIR] [--rounds N] [--runs R] [--raw FILE]
#
#   --quick      small trees, one run per command and round: a smoke test of
#                the benchmark itself (trees, line counts, table), not of speed
#   --cold       caches dropped before every run (as root: sync, then 3 into
#                /proc/sys/vm/drop_caches); also the parallel floor
#                (bench_floor -j N) and dirplot with N readers
#                (DIRPLOT_READERS=N). Skipped, with a message and status 0,
#                where the caches cannot be dropped.
#   --pin CPUS   every timed command runs on those processors (taskset -c CPUS)
#   --dir DIR    where the trees are kept (or DIRPLOT_BENCH_DIR); default
#                build/bench/trees (build/bench/trees-quick with --quick).
#                A tree is generated when missing or of another size.
#   --build DIR  an existing CMake build folder to use; default build/bench
#   --rounds N   interleaved rounds (default 11; 3 with --cold)
#   --runs R     runs of each command per round (default: 3 on wide, 15 on
#                deep, 5 on flat, so that a round lasts long enough to be
#                steady; 1 with --quick)
#   --raw FILE   also write every round's figures there: tree, round,
#                command, wall (median of the round's runs), user, system (s)
#
# Every check that fails ends the run with status 1. Timings are printed,
# never judged by the status; a full run states them against the targets
# in bench/limits.sh.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/limits.sh"

quick=0
cold=0
pin=
tree_dir=${DIRPLOT_BENCH_DIR:-}
build=
rounds=
runs=
raw=
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --cold) cold=1 ;;
    --pin) pin=$2; shift ;;
    --dir) tree_dir=$2; shift ;;
    --build) build=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --runs) runs=$2; shift ;;
    --raw) raw=$2; shift ;;
    *) echo "usage: bench/run.sh [--quick] [--cold] [--pin CPUS] [--dir DIR] [--build DIR] [--rounds N] [--runs R] [--raw FILE]" >&2; exit 2 ;;
  esac
  shift
done
if [ $cold = 1 ]; then
  if ! { [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; }; then
    echo "bench: cold mode skipped: dropping the page cache needs root and a writable /proc/sys/vm/drop_caches"
    exit 0
  fi
fi
[ $quick = 1 ] && [ -z "$runs" ] && runs=1
[ -n "$rounds" ] || rounds=$([ $cold = 1 ] && echo 3 || echo 11)
[ -z "$raw" ] || : > "$raw"
[ -n "$build" ] || build=$root/build/bench
if [ -z "$tree_dir" ]; then
  tree_dir=$root/build/bench/trees
  [ $quick = 1 ] && tree_dir=$root/build/bench/trees-quick
fi

fail() { echo "bench: FAILED: $*" >&2; exit 1; }

# --- tools and programs ---------------------------------------------------------

for tool in hyperfine strace /usr/bin/time cmake g++ gcc; do
  command -v "$tool" >/dev/null || { "$root/tools/deps.sh" bench; break; }
done
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target dirplot bench_floor bench_gen -j4 >/dev/null
dirplot=$build/dirplot
floor=$build/bench/bench_floor
gen=$build/bench/bench_gen
mkdir -p "$tree_dir"
tree_dir=$(cd "$tree_dir" && pwd)
case "$dirplot$tree_dir" in *"'"*|*' '*) fail "paths with blanks or quotes are not supported: $tree_dir" ;; esac
unset LANG LC_CTYPE NLSPATH DIRPLOT_DRIVES

# --- trees ------------------------------------------------------------------------

# name, shape and sizes: wide FANOUT DEPTH FILES, deep LEVELS FILES, flat FILES DIRS
if [ $quick = 1 ]; then
  trees=("wide wide 4 3 3" "deep deep 100 2" "flat flat 2000 20")
else
  trees=("wide wide 10 5 5" "deep deep 1000 2" "flat flat 200000 2000")
fi
declare -A tree_runs=([wide]=3 [deep]=15 [flat]=5)

# Sets dirs (below the root), all_dirs (the root included), files, entries and
# dirs_with_files for the tree described by "$@" (shape and sizes).
tree_counts() {
  local shape=$1
  case $shape in
    wide)
      local level=1 k
      dirs=0
      for ((k = 0; k < $3; ++k)); do level=$((level * $2)); dirs=$((dirs + level)); done
      files=$(((dirs + 1) * $4)); dirs_with_files=$([ "$4" -gt 0 ] && echo $((dirs + 1)) || echo 0) ;;
    deep)
      dirs=$2; files=$(((dirs + 1) * $3)); dirs_with_files=$([ "$3" -gt 0 ] && echo $((dirs + 1)) || echo 0) ;;
    flat)
      dirs=$3; files=$2; dirs_with_files=$([ "$2" -gt 0 ] && echo 1 || echo 0) ;;
  esac
  all_dirs=$((dirs + 1))
  entries=$((dirs + files))
}

for t in "${trees[@]}"; do
  set -- $t
  name=$1; shift
  stamp=$tree_dir/$name.stamp
  if [ -d "$tree_dir/$name" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$*" ]; then
    continue
  fi
  echo "generating $name ($*) in $tree_dir" >&2
  rm -rf "$tree_dir/$name" "$tree_dir/$name.tmp" "$stamp"
  "$gen" "$tree_dir/$name.tmp" "$@"
  mv "$tree_dir/$name.tmp" "$tree_dir/$name"
  echo "$*" > "$stamp"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Makes tree NAME (with its shape words) the current one: name, tree, its
# counts, and drive B: for dirplot.
use_tree() {
  name=$1; shift
  shape_words=$*
  tree=$tree_dir/$name
  tree_counts "$@"
  export DIRPLOT_DRIVES="B=$tree"
}

# --- checks of the trees and of the programs' output ---------------------------------

# Names of the entry lines of an ASCII listing: the two header lines, lines of
# glyphs only and the glyphs in front of a name are dropped.
listing_names() {
  tail -n +3 | sed -E 's/^(\|  |   |\+--|\\--)*//' | grep -v '^$' || true
}

for t in "${trees[@]}"; do
  use_tree $t

  "$floor" "$tree" > "$work/floor"
  "$floor" -d "$tree" > "$work/floor-d"
  n=$(wc -l < "$work/floor");   [ "$n" = $((entries + 1)) ] || fail "$name: floor lists $n lines, the tree has $((entries + 1)) entries"
  n=$(wc -l < "$work/floor-d"); [ "$n" = $((all_dirs)) ] || fail "$name: floor -d lists $n lines, the tree has $all_dirs directories"
  n=$(find "$tree" | wc -l);         [ "$n" = $((entries + 1)) ] || fail "$name: find lists $n lines, expected $((entries + 1))"
  n=$(find "$tree" -type d | wc -l); [ "$n" = $((all_dirs)) ] || fail "$name: find -type d lists $n lines, expected $all_dirs"

  "$dirplot" 'B:\' /F /A > "$work/plot-f"
  "$dirplot" 'B:\' /A > "$work/plot"
  n=$(wc -l < "$work/plot-f"); [ "$n" = $((2 + entries + dirs_with_files)) ] ||
    fail "$name: dirplot /F writes $n lines, expected $((2 + entries + dirs_with_files))"
  n=$(wc -l < "$work/plot");   [ "$n" = $((2 + dirs)) ] || fail "$name: dirplot writes $n lines, expected $((2 + dirs))"
  listing_names < "$work/plot-f" | sort > "$work/a"
  tail -n +2 "$work/floor" | sed 's|.*/||' | sort > "$work/b"
  cmp -s "$work/a" "$work/b" || fail "$name: dirplot /F and the floor list different names"
  listing_names < "$work/plot" | sort > "$work/a"
  tail -n +2 "$work/floor-d" | sed 's|.*/||' | sort > "$work/b"
  cmp -s "$work/a" "$work/b" || fail "$name: dirplot and the floor -d list different directories"

  # Few descriptors: shallow levels are closed and the listing stays the same.
  bash -c 'ulimit -n 64 && exec "$@"' - "$dirplot" 'B:\' /F /A > "$work/plot-f64" ||
    fail "$name: dirplot /F fails with 64 descriptors"
  cmp -s "$work/plot-f" "$work/plot-f64" || fail "$name: dirplot /F with 64 descriptors lists something else"
done
echo "checks passed: tree counts, floor and find line counts, dirplot's lines and names, 64 descriptors" >&2

# --- measurements ---------------------------------------------------------------------

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
fs=$(df -T "$tree_dir" | awk 'NR == 2 { print $2 }')
pin_cmd=()
[ -z "$pin" ] || pin_cmd=(taskset -c "$pin")
echo "## dirplot benchmark$([ $cold = 1 ] && echo ', cold cache')$([ $quick = 1 ] && echo ' (quick: smoke test, timings not meaningful)')"
echo
echo "Machine: $(nproc) cores, ${cpu:-unknown CPU}, Linux $(uname -r), trees on $fs$([ -z "$pin" ] || echo "; every timed command pinned to processors $pin (taskset -c $pin)")."

# --- cold cache -------------------------------------------------------------------------

# The thread counts of the parallel floor and of dirplot's readers: these,
# and dirplot's own count when DIRPLOT_READERS is not set, as the source says.
cold_threads=(2 4 8 16 32)
default_readers=$(sed -n 's/^static const long ra_readers_default = \([0-9]*\);.*/\1/p' "$root/platform/posix_readahead.cpp")
[ -n "$default_readers" ] || { echo "bench/run.sh: no ra_readers_default in platform/posix_readahead.cpp" >&2; exit 1; }
case " ${cold_threads[*]} " in
  *" $default_readers "*) ;;
  *) cold_threads=($(printf '%s\n' "${cold_threads[@]}" "$default_readers" | sort -n)) ;;
esac

drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }

# One cold run of a command: appends "round name wall user system rss_kib".
cold_run() {
  local out=$1 r=$2 label=$3; shift 3
  drop_caches
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$work/time" "${pin_cmd[@]}" "$@" > /dev/null ||
    fail "$label failed on a cold cache"
  local end=$EPOCHREALTIME
  # Wall from the shell's clock (microseconds); user, system and RSS from time.
  printf '%s\t%s\t%s\t%s\n' "$r" "$label" "$(awk -v a=$start -v b=$end 'BEGIN { printf "%.6f", b - a }')" \
    "$(tr ' ' '\t' < "$work/time")" >> "$out"
}

if [ $cold = 1 ]; then
  echo "Cold cache: before every run the page cache, dentries and inodes are dropped (sync; echo 3 >"
  echo "/proc/sys/vm/drop_caches); output to /dev/null; $rounds rounds, each running every command once,"
  echo "in reverse order every other round. Wall, user, system: medians over the rounds; max RSS: the"
  echo "largest; x floor: median of the rounds' paired ratios to the sequential floor; x parallel: to the"
  echo "parallel floor with as many threads as dirplot has readers (dirplot's own thread besides)."
  echo
  for t in "${trees[@]}"; do
    use_tree $t
    case $name in
      wide) cold_limits="${limit_cold_wide[*]}"
            [ -z "$pin" ] || cold_limits="${limit_cold_wide[0]} $limit_cold_wide_pinned ${limit_cold_wide[2]}" ;;
      flat) cold_limits="${limit_cold_flat[*]}" ;;
      *) cold_limits="${limit_cold_deep[*]}" ;;
    esac
    # The listing with readers on a cold cache is the sequential one.
    drop_caches
    "${pin_cmd[@]}" "$dirplot" 'B:\' /F /A > "$work/cold"
    DIRPLOT_READERS=0 "$dirplot" 'B:\' /F /A > "$work/sequential"
    cmp -s "$work/cold" "$work/sequential" || fail "$name: dirplot /F lists something else on a cold cache"
    drop_caches
    bash -c 'ulimit -n 64 && exec "$@"' - "$dirplot" 'B:\' /F /A > "$work/cold" ||
      fail "$name: dirplot /F fails with 64 descriptors on a cold cache"
    cmp -s "$work/cold" "$work/sequential" || fail "$name: dirplot /F with 64 descriptors lists something else on a cold cache"

    labels=("floor" "dirplot /F sequential" "dirplot /F" "find")
    cmds=("$floor $tree" "env DIRPLOT_READERS=0 $dirplot B:\\ /F" "$dirplot B:\\ /F" "find $tree")
    for j in "${cold_threads[@]}"; do
      labels+=("floor -j $j" "dirplot /F, $j readers")
      cmds+=("$floor -j $j $tree" "env DIRPLOT_READERS=$j $dirplot B:\\ /F")
    done
    : > "$work/cold-times"
    for ((r = 1; r <= rounds; ++r)); do
      for ((i = 0; i < ${#labels[@]}; ++i)); do
        k=$i
        [ $((r % 2)) = 0 ] && k=$((${#labels[@]} - 1 - i))
        read -r -a words <<< "${cmds[k]}"
        cold_run "$work/cold-times" $r "${labels[k]}" "${words[@]}"
      done
    done
    [ -z "$raw" ] || awk -v t=$name '{ print t "\t" $0 }' "$work/cold-times" >> "$raw"

    echo "### $name, cold: $shape_words ($all_dirs directories, $files files)"
    echo
    echo "| command | threads | wall | user | system | max RSS | x floor | x parallel floor |"
    echo "|---|---|---|---|---|---|---|---|"
    awk -F'\t' -v quick=$quick -v mem_limit=$([ "$name" = flat ] && echo $limit_flat_mib || echo $limit_mib) -v threads="${cold_threads[*]}" \
      -v judged_threads=$limit_cold_threads -v tree=$name -v limits="$cold_limits" '
      function sort(a, n,   i, j, v) {
        for (i = 2; i <= n; ++i) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; --j) a[j + 1] = a[j]; a[j + 1] = v }
      }
      function median(a, n) { sort(a, n); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
      function ms(s) { s *= 1000; return s < 10 ? sprintf("%.2f ms", s) : s < 100 ? sprintf("%.1f ms", s) : sprintf("%.0f ms", s) }
      function ratio(a, b,   v, n, r) {
        if (a == b) return 1
        n = 0
        for (r = 1; r <= rounds; ++r) if ((a, r) in wall && (b, r) in wall && wall[b, r] > 0) v[++n] = wall[a, r] / wall[b, r]
        return n ? median(v, n) : 0
      }
      function row(c, nthreads, par,   n, r, w, u, s) {
        n = 0
        for (r = 1; r <= rounds; ++r) if ((c, r) in wall) { w[++n] = wall[c, r]; u[n] = user[c, r]; s[n] = sys[c, r] }
        printf "| %s | %s | %s | %s | %s | %.2f MiB | %.2f | %s |\n", c, nthreads, ms(median(w, n)), ms(median(u, n)),
          ms(median(s, n)), rss[c] / 1024, ratio(c, "floor"), par == "" ? "" : sprintf("%.2f", ratio(c, par))
      }
      { wall[$2, $1] = $3; user[$2, $1] = $4; sys[$2, $1] = $5; if ($6 > rss[$2]) rss[$2] = $6; if ($1 > rounds) rounds = $1 }
      END {
        nt = split(threads, tc, " ")
        row("floor", 1, ""); row("find", 1, ""); row("dirplot /F sequential", 1, "")
        for (i = 1; i <= nt; ++i) row("floor -j " tc[i], tc[i], "")
        for (i = 1; i <= nt; ++i) row("dirplot /F, " tc[i] " readers", tc[i] " + 1", "floor -j " tc[i])
        row("dirplot /F", "default", "")
        print ""
        if (quick) { print "Targets: not judged in a quick run."; exit }
        split(limits, lim, " ")
        a = ratio("dirplot /F", "floor"); p = ratio("dirplot /F", "floor -j " judged_threads)
        o = ratio("dirplot /F", "dirplot /F sequential"); m = rss["dirplot /F"] / 1024
        printf "Targets: dirplot /F %.3fx the sequential floor", a
        if (lim[1] != "-") printf " (at most %.2f): %s", lim[1], a <= lim[1] ? "met" : "MISSED"
        printf "; %.3fx the parallel floor with %d threads", p, judged_threads
        if (lim[2] != "-") printf " (at most %.2f): %s", lim[2], p <= lim[2] ? "met" : "MISSED"
        printf "; %.3fx itself with its readers off", o
        if (lim[3] != "-") printf " (at most %.2f): %s", lim[3], o <= lim[3] ? "met" : "MISSED"
        printf "; peak memory %.2f MiB (at most %d MiB): %s.\n", m, mem_limit, m <= mem_limit ? "met" : "MISSED"
      }
    ' "$work/cold-times"
    echo
  done
  exit 0
fi

echo "Warm cache, output to /dev/null; $rounds interleaved rounds, each running every command of a group"
echo "(dirplot, the floor, find) the same number of times, in reverse order every other round."
echo "Wall, user and system: medians over the rounds of each round's median (wall) and mean (user, system);"
echo "x floor, x find: median (min-max) of the rounds' paired ratios of wall time."
echo

# Runs of the commands of one group, one hyperfine call per round, the order
# reversed every other round. Appends "round name wall user system" lines.
time_group() {
  local out=$1 runs=$2; shift 2
  local -a names=() cmds=()
  while [ $# -gt 0 ]; do names+=("$1"); cmds+=("$2"); shift 2; done
  local r i args
  for ((r = 1; r <= rounds; ++r)); do
    args=()
    for ((i = 0; i < ${#names[@]}; ++i)); do
      local k=$i
      [ $((r % 2)) = 0 ] && k=$((${#names[@]} - 1 - i))
      args+=(-n "${names[k]}" "${pin:+taskset -c $pin }${cmds[k]}")
    done
    hyperfine -N --style none --runs "$runs" --export-csv "$work/round.csv" "${args[@]}" \
      >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; fail "hyperfine"; }
    awk -F, -v r=$r 'NR > 1 { printf "%d\t%s\t%s\t%s\t%s\n", r, $1, $4, $5, $6 }' "$work/round.csv" >> "$out"
  done
}

# Peak memory (KiB, the largest of three runs) and output bytes of a command.
measure_one() {
  local label=$1; shift
  local rss=0 i m
  for i in 1 2 3; do
    /usr/bin/time -v -o "$work/time" "${pin_cmd[@]}" "$@" > /dev/null
    m=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    [ "$m" -gt "$rss" ] && rss=$m
  done
  printf '%s\t%s\t%s\n' "$label" "$rss" "$("$@" | wc -c)" >> "$work/sizes"
}

# System calls per directory of a command, from strace -c.
strace_row() {
  local label=$1 dir_count=$2; shift 2
  strace -f -c -o "$work/strace" "$@" > /dev/null
  awk -v label="$label" -v d="$dir_count" '
    $NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" {
      c = $4; s = $NF; all += c
      if (s == "openat" || s == "open") o += c
      else if (s == "getdents64" || s == "getdents") g += c
      else if (s == "close") cl += c
      else if (s ~ /stat/) st += c
      else if (s == "write") w += c
    }
    END { printf "| %s | %.3f | %.3f | %.3f | %.3f | %.4f | %.3f |\n", label, o / d, g / d, cl / d, st / d, w / d, all / d }
  ' "$work/strace"
}

for t in "${trees[@]}"; do
  use_tree $t
  : > "$work/times"; : > "$work/sizes"

  # Warm the cache, then time and measure.
  "$floor" "$tree" > /dev/null; find "$tree" > /dev/null; "$dirplot" 'B:\' /F > /dev/null
  n=${runs:-${tree_runs[$name]}}
  time_group "$work/times" $n "dirplot /F" "'$dirplot' 'B:\\' /F" "floor" "'$floor' '$tree'" "find" "find '$tree'"
  time_group "$work/times" $n "dirplot" "'$dirplot' 'B:\\'" "floor -d" "'$floor' -d '$tree'" "find -type d" "find '$tree' -type d"
  [ -z "$raw" ] || awk -v t=$name '{ print t "\t" $0 }' "$work/times" >> "$raw"
  measure_one "dirplot /F" "$dirplot" 'B:\' /F
  measure_one "floor" "$floor" "$tree"
  measure_one "find" find "$tree"
  measure_one "dirplot" "$dirplot" 'B:\'
  measure_one "floor -d" "$floor" -d "$tree"
  measure_one "find -type d" find "$tree" -type d

  echo "### $name: $shape_words ($all_dirs directories, $files files; $n run(s) per command and round)"
  echo
  echo "| command | wall | user | system | max RSS | output bytes | x floor | x find |"
  echo "|---|---|---|---|---|---|---|---|"
  mem_limit=$limit_mib; [ "$name" = flat ] && mem_limit=$limit_flat_mib
  awk -F'\t' -v quick=$quick -v mem_limit=$mem_limit -v files_floor=$limit_files_floor \
    -v dirs_floor=$limit_dirs_floor -v find_limit=$limit_find '
    function sort(a, n,   i, j, v) {
      for (i = 2; i <= n; ++i) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; --j) a[j + 1] = a[j]; a[j + 1] = v }
    }
    function median(a, n) { sort(a, n); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    function ms(s) { s *= 1000; return s < 10 ? sprintf("%.2f ms", s) : s < 100 ? sprintf("%.1f ms", s) : sprintf("%.0f ms", s) }
    # The paired ratios a/b of the rounds into v, sorted; their count.
    function ratios(a, b, v,   r, n) {
      n = 0
      for (r = 1; r <= rounds; ++r) if ((a, r) in wall && (b, r) in wall) v[++n] = wall[a, r] / wall[b, r]
      sort(v, n)
      return n
    }
    function ratio_median(a, b,   v, n) { n = ratios(a, b, v); return median(v, n) }
    # Median and spread of the paired ratios a/b.
    function ratio(a, b,   v, n) {
      if (a == b) return "1.00"
      n = ratios(a, b, v)
      return sprintf("%.2f (%.2f-%.2f)", median(v, n), v[1], v[n])
    }
    function verdict(value, limit) { return value <= limit ? "met" : "MISSED" }
    FNR == NR { rss[$1] = $2; bytes[$1] = $3; next } # the sizes file comes first
    { wall[$2, $1] = $3; user[$2, $1] = $4; sys[$2, $1] = $5; if ($1 > rounds) rounds = $1 }
    END {
      split("dirplot /F|floor|find|dirplot|floor -d|find -type d", order, "|")
      for (i = 1; i <= 6; ++i) {
        c = order[i]; f = i <= 3 ? "floor" : "floor -d"; x = i <= 3 ? "find" : "find -type d"
        n = 0; for (r = 1; r <= rounds; ++r) { w[++n] = wall[c, r]; u[n] = user[c, r]; s[n] = sys[c, r] }
        printf "| %s | %s | %s | %s | %.2f MiB | %d | %s | %s |\n", c, ms(median(w, n)), ms(median(u, n)),
          ms(median(s, n)), rss[c] / 1024, bytes[c], ratio(c, f), ratio(c, x)
      }
      print ""
      if (quick) { print "Targets: not judged in a quick run."; exit }
      a = ratio_median("dirplot /F", "floor"); b = ratio_median("dirplot", "floor -d")
      fa = ratio_median("dirplot /F", "find"); fb = ratio_median("dirplot", "find -type d")
      m = (rss["dirplot /F"] > rss["dirplot"] ? rss["dirplot /F"] : rss["dirplot"]) / 1024
      printf "Targets: dirplot /F %.3fx the floor (at most %.2f): %s; dirplot %.3fx the floor -d (at most %.2f): %s; ", a, files_floor, verdict(a, files_floor), b, dirs_floor, verdict(b, dirs_floor)
      printf "%.3fx and %.3fx find (at most %.2f): %s; peak memory %.2f MiB (at most %d MiB): %s.\n", fa, fb, find_limit, verdict(fa > fb ? fa : fb, find_limit), m, mem_limit, verdict(m, mem_limit)
    }
  ' "$work/sizes" "$work/times"
  echo
  echo "System calls per directory (strace -c, start-up included; dirplot with DIRPLOT_READERS=0, as a warm"
  echo "cache runs it: strace slows every read enough to start the readers):"
  echo
  echo "| command | openat | getdents64 | close | stat family | write | all |"
  echo "|---|---|---|---|---|---|---|"
  strace_row "dirplot /F" $all_dirs env DIRPLOT_READERS=0 "$dirplot" 'B:\' /F
  strace_row "dirplot" $all_dirs env DIRPLOT_READERS=0 "$dirplot" 'B:\'
  strace_row "floor" $all_dirs "$floor" "$tree"
  strace_row "floor -d" $all_dirs "$floor" -d "$tree"
  echo
done
