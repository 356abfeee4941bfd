#!/usr/bin/env bash
# The benchmark: dirplot against the floor walker (bench/floor.c) and find on
# generated trees, output to /dev/null; warm cache, or cold. Warm, also on
# /usr, the system's own tree, where there is one.
#
#   bench/run.sh [--quick] [--cold] [--fs ext4|xfs|btrfs|sshfs] [--fs-size SIZE]
#                [--win32] [--win32-build DIR] [--pin CPUS] [--dir DIR]
#                [--build DIR] [--rounds N] [--runs R] [--raw FILE]
#                [--floor-bytes BYTES]
#
#   --quick      small trees, one run per command and round: a smoke test of
#                the benchmark itself (trees, line counts, table), not of speed
#                (the system's tree is then /usr/include)
#   --cold       caches dropped before every run (as root: sync, then 3 into
#                /proc/sys/vm/drop_caches); also the parallel floor
#                (bench_floor -j N) and dirplot with N readers
#                (DIRPLOT_READERS=N), and fd -j 8 where fd (or fdfind) is
#                installed, in full runs. Skipped, with a message and status
#                0, where the caches cannot be dropped.
#   --fs TYPE    the trees on a file system of their own (as root; skipped,
#                with a message and status 0, otherwise). ext4, xfs, btrfs:
#                made anew on a sparse loop image (mkfs with its defaults),
#                mounted, and unmounted and removed at the end, however the
#                run ends. sshfs: the trees (kept, in build/bench/trees-sshfs
#                or build/bench/trees-quick) served by an sshd of the
#                benchmark's own on 127.0.0.1 and a free port, with throwaway
#                keys, mounted with sshfs -o dir_cache=no; its full wide tree
#                has depth 4 (11,110 directories), every other tree is as on
#                the disk; cold, each command's SFTP requests are counted on
#                a second mount with sshfs's request log. Daemon and mounts
#                go at the end.
#   --fs-size SIZE  the loop image's size (truncate -s; default 16G, which
#                gives ext4's default inode ratio room for the full trees)
#   --win32      the Windows build under Wine instead: dirplot.exe /F with its
#                readers as built against DIRPLOT_READERS=0, warm, or cold
#                with --cold; each tree a drive of a private prefix
#                (build/bench/wine-prefix). Peak RSS is that of the Wine
#                process running dirplot.exe (GNU time).
#   --win32-build DIR  the cross build folder (default build/win32, configured
#                with cmake/mingw-i686.cmake when missing)
#   --pin CPUS   every timed command runs on those processors (taskset -c CPUS)
#   --dir DIR    where the trees are kept (or DIRPLOT_BENCH_DIR); default
#                build/bench/trees (build/bench/trees-quick with --quick).
#                A tree is generated when missing or of another size. With
#                --fs ext4|xfs|btrfs: where the image and its mount point go
#                (default build/bench/fs).
#   --build DIR  an existing CMake build folder to use; default build/bench
#   --rounds N   interleaved rounds (default 11; 3 with --cold or --win32)
#   --runs R     runs of each command per round (default: 3 on wide, 15 on
#                deep, 5 on flat, so that a round lasts long enough to be
#                steady; 1 with --quick)
#   --raw FILE   also write every round's figures there: tree, round,
#                command, wall (median of the round's runs), user, system (s)
#   --floor-bytes BYTES  the floor's read size (bench_floor -b); by default
#                the fastest of a few, measured on the flat tree first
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
fs_type=
fs_size=16G
win32=0
win32_build=
pin=
tree_dir=${DIRPLOT_BENCH_DIR:-}
build=
rounds=
runs=
raw=
floor_bytes=
usage="usage: bench/run.sh [--quick] [--cold] [--fs ext4|xfs|btrfs|sshfs] [--fs-size SIZE] [--win32] [--win32-build DIR] [--pin CPUS] [--dir DIR] [--build DIR] [--rounds N] [--runs R] [--raw FILE] [--floor-bytes BYTES]"
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --cold) cold=1 ;;
    --fs) fs_type=$2; shift ;;
    --fs-size) fs_size=$2; shift ;;
    --win32) win32=1 ;;
    --win32-build) win32_build=$2; shift ;;
    --pin) pin=$2; shift ;;
    --dir) tree_dir=$2; shift ;;
    --build) build=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --runs) runs=$2; shift ;;
    --raw) raw=$2; shift ;;
    --floor-bytes) floor_bytes=$2; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
case $floor_bytes in
  ''|[1-9]|[1-9][0-9]*) ;;
  *) echo "bench/run.sh: --floor-bytes takes a number of bytes, not $floor_bytes" >&2; echo "$usage" >&2; exit 2 ;;
esac
case $fs_type in
  ''|ext4|xfs|btrfs|sshfs) ;;
  *) echo "bench/run.sh: --fs takes ext4, xfs, btrfs or sshfs, not $fs_type" >&2; echo "$usage" >&2; exit 2 ;;
esac
if [ $cold = 1 ]; then
  if ! { [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; }; then
    echo "bench: cold mode skipped: dropping the page cache needs root and a writable /proc/sys/vm/drop_caches"
    exit 0
  fi
fi
if [ -n "$fs_type" ] && [ "$(id -u)" != 0 ]; then
  echo "bench: --fs $fs_type skipped: mounting the trees' own file system needs root"
  exit 0
fi
[ $quick = 1 ] && [ -z "$runs" ] && runs=1
[ -n "$rounds" ] || rounds=$([ $cold = 1 ] || [ $win32 = 1 ] && echo 3 || echo 11)
[ -z "$raw" ] || : > "$raw"
[ -n "$build" ] || build=$root/build/bench
[ -n "$win32_build" ] || win32_build=$root/build/win32
# Where the trees are generated (gen_dir) and where they are listed
# (tree_dir): the same folder, but for sshfs, whose mount shows gen_dir.
case $fs_type in
  ext4|xfs|btrfs)
    fs_dir=${tree_dir:-$root/build/bench/fs}
    tree_dir= ;;
  sshfs)
    [ -n "$tree_dir" ] || tree_dir=$root/build/bench/$([ $quick = 1 ] && echo trees-quick || echo trees-sshfs) ;;
  *)
    [ -n "$tree_dir" ] || tree_dir=$root/build/bench/$([ $quick = 1 ] && echo trees-quick || echo trees) ;;
esac

fail() { echo "bench: FAILED: $*" >&2; exit 1; }

# --- tools and programs ---------------------------------------------------------

tools=(hyperfine strace /usr/bin/time cmake g++ gcc)
case $fs_type in
  ext4|xfs|btrfs) tools+=("mkfs.$fs_type" losetup) ;;
  sshfs) tools+=(sshfs fusermount3 ssh ssh-keygen /usr/sbin/sshd) ;;
esac
[ $win32 = 0 ] || tools+=(wine wineserver i686-w64-mingw32-g++)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { "$root/tools/deps.sh" bench; break; }
done
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target dirplot bench_floor bench_gen -j4 >/dev/null
# What every table's awk program shares, put before its own text: the
# median of a list, a time in ms, and (awk_paired) the median of the rounds'
# paired ratios a/b of the wall times in wall[command, round], 1 for a
# command against itself, 0 when no round has both.
awk_stats='
  function sort(a, n,   i, j, v) {
    for (i = 2; i <= n; ++i) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; --j) a[j + 1] = a[j]; a[j + 1] = v }
  }
  function median(a, n) { sort(a, n); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  function ms(s) { s *= 1000; return s < 10 ? sprintf("%.2f ms", s) : s < 100 ? sprintf("%.1f ms", s) : sprintf("%.0f ms", s) }
'
awk_paired='
  function ratio(a, b,   v, n, r) {
    if (a == b) return 1
    n = 0
    for (r = 1; r <= rounds; ++r) if ((a, r) in wall && (b, r) in wall && wall[b, r] > 0) v[++n] = wall[a, r] / wall[b, r]
    return n ? median(v, n) : 0
  }
'

dirplot=$build/dirplot
floor=$build/bench/bench_floor
gen=$build/bench/bench_gen
if [ $win32 = 1 ]; then
  # The cross build as tools/test.sh makes it; only dirplot.exe is built.
  [ -f "$win32_build/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$win32_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$win32_build" --target dirplot -j4 >/dev/null
  dirplot_exe=$(cd "$win32_build" && pwd)/dirplot.exe
fi
# fd, a parallel peer of the cold tables, where it is installed (Debian
# names it fdfind); never installed by the benchmark.
fd=$(command -v fd || command -v fdfind || true)
unset LANG LC_CTYPE NLSPATH DIRPLOT_DRIVES

# --- the trees' own file system, and what ends it -----------------------------------

work=$(mktemp -d)
mnt=
image=
sshd_pid=
sshfs_pid=
count_mnt=
count_pid=
wine_prefix=

# Unmounts, stops the daemons and removes the image and the work folder:
# run on every exit, interrupts included.
cleanup() {
  set +e
  cd /
  if [ -n "$wine_prefix" ]; then WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null; WINEPREFIX=$wine_prefix wineserver -w 2>/dev/null; fi
  if [ -n "$count_mnt" ] && mountpoint -q "$count_mnt"; then
    fusermount3 -u "$count_mnt" 2>/dev/null || umount -l "$count_mnt"
    [ -z "$count_pid" ] || wait "$count_pid" 2>/dev/null
  fi
  if [ -n "$mnt" ] && mountpoint -q "$mnt"; then
    case $fs_type in
      sshfs) fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt"
             # sshfs ends with its mount, and sshd's session with it.
             [ -z "$sshfs_pid" ] || wait "$sshfs_pid" 2>/dev/null; sleep 0.2 ;;
      *) umount "$mnt" 2>/dev/null || { sleep 1; umount "$mnt" 2>/dev/null; } || umount -l "$mnt" ;;
    esac
  fi
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null; fi
  [ -z "$image" ] || { [ -z "$mnt" ] || rmdir "$mnt" 2>/dev/null; rm -f "$image"; }
  # Never through a mount that stayed (sshfs's are in the work folder).
  if { [ -n "$mnt" ] && mountpoint -q "$mnt"; } || { [ -n "$count_mnt" ] && mountpoint -q "$count_mnt"; }; then
    echo "bench: $mnt is still mounted; $work is left" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fs_note=
case $fs_type in
  ext4|xfs|btrfs)
    mkdir -p "$fs_dir"
    fs_dir=$(cd "$fs_dir" && pwd)
    image=$fs_dir/$fs_type.img
    mnt=$fs_dir/$fs_type
    # An image left by a run that could not clean up goes first.
    if mountpoint -q "$mnt"; then umount "$mnt" || fail "$mnt is mounted and busy"; fi
    rm -f "$image"
    mkdir -p "$mnt"
    truncate -s "$fs_size" "$image"
    "mkfs.$fs_type" -q "$image" > "$work/mkfs.log" 2>&1 || { cat "$work/mkfs.log" >&2; fail "mkfs.$fs_type $image"; }
    mount -o loop "$image" "$mnt" || fail "mount -o loop $image"
    tree_dir=$mnt
    gen_dir=$mnt
    fs_note=" (a $fs_size sparse loop image on $(df -T "$fs_dir" | awk 'NR == 2 { print $2 }'), made by mkfs.$fs_type with its defaults)" ;;
  sshfs)
    mkdir -p "$tree_dir"
    gen_dir=$(cd "$tree_dir" && pwd) ;;
  *)
    mkdir -p "$tree_dir"
    tree_dir=$(cd "$tree_dir" && pwd)
    gen_dir=$tree_dir ;;
esac

# An sshd of the benchmark's own, serving gen_dir over SFTP on 127.0.0.1:
# throwaway host and client keys in the work folder, keys only, no system
# configuration read. Sets sshd_pid and the ssh configuration sshfs uses.
start_sshd() {
  local ssh=$work/ssh port try
  mkdir -m 700 "$ssh"
  ssh-keygen -q -t ed25519 -N '' -f "$ssh/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$ssh/client_key"
  cp "$ssh/client_key.pub" "$ssh/authorized_keys"
  # sshd's privilege separation folder, which its package's service makes.
  [ -d /run/sshd ] || mkdir -m 755 /run/sshd
  for try in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    ss -Hltn "sport = :$port" | grep -q . && continue
    cat > "$ssh/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $ssh/host_key
PidFile none
AuthorizedKeysFile $ssh/authorized_keys
AllowUsers $(id -un)
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
CONF
    /usr/sbin/sshd -D -e -f "$ssh/sshd_config" > "$ssh/sshd.log" 2>&1 &
    sshd_pid=$!
    local wait
    for wait in $(seq 50); do
      ss -Hltn "sport = :$port" | grep -q . && break
      kill -0 "$sshd_pid" 2>/dev/null || break
      sleep 0.1
    done
    if ss -Hltn "sport = :$port" | grep -q . && kill -0 "$sshd_pid" 2>/dev/null; then
      echo "[127.0.0.1]:$port $(cat "$ssh/host_key.pub")" > "$ssh/known_hosts"
      cat > "$ssh/ssh_config" <<CONF
Host bench
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $ssh/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $ssh/known_hosts
  StrictHostKeyChecking yes
  PasswordAuthentication no
  BatchMode yes
CONF
      return 0
    fi
    kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null
    sshd_pid=
  done
  cat "$ssh/sshd.log" >&2
  fail "sshd did not start on a free port of 127.0.0.1"
}

# --- trees ------------------------------------------------------------------------

# name, shape and sizes: wide FANOUT DEPTH FILES, deep LEVELS FILES, flat FILES DIRS
if [ $quick = 1 ]; then
  trees=("wide wide 4 3 3" "deep deep 100 2" "flat flat 2000 20")
elif [ "$fs_type" = sshfs ]; then
  # Every directory is a round trip: the wide tree a level less.
  trees=("wide wide 10 4 5" "deep deep 1000 2" "flat flat 200000 2000")
else
  trees=("wide wide 10 5 5" "deep deep 1000 2" "flat flat 200000 2000")
fi
# Warm, a small tree too, where the readers must cost nothing: a few hundred
# directories with subdirectories, so that the walk meets the readers' start.
if [ $cold = 0 ] && [ $win32 = 0 ]; then
  trees+=("$([ $quick = 1 ] && echo "small wide 3 3 2" || echo "small wide 4 5 3")")
fi
declare -A tree_runs=([wide]=3 [deep]=15 [flat]=5 [small]=15 [usr]=5)
# Cold, a run of the deep tree takes some 40 ms, and one run's ratio to the
# floor spreads by 10 % and more each way, against targets of 2 %: in the
# cold and the Wine modes that tree gets at least cold_deep_rounds rounds.
cold_deep_rounds=15
# The rounds of tree $1 in those modes, and what the header says of them.
tree_rounds_of() {
  if [ $quick = 0 ] && [ "$1" = deep ] && [ $rounds -lt $cold_deep_rounds ]; then echo $cold_deep_rounds; else echo $rounds; fi
}
rounds_words() {
  echo "$rounds rounds$([ "$(tree_rounds_of deep)" = $rounds ] || echo " ($cold_deep_rounds for the deep tree)")"
}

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
  stamp=$gen_dir/$name.stamp
  if [ -d "$gen_dir/$name" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$*" ]; then
    continue
  fi
  echo "generating $name ($*) in $gen_dir" >&2
  rm -rf "$gen_dir/$name" "$gen_dir/$name.tmp" "$stamp"
  "$gen" "$gen_dir/$name.tmp" "$@"
  mv "$gen_dir/$name.tmp" "$gen_dir/$name"
  echo "$*" > "$stamp"
done

if [ "$fs_type" = sshfs ]; then
  start_sshd
  mnt=$work/mnt
  mkdir "$mnt"
  # dir_cache=no: sshfs keeps no listing, attribute or link of its own, so
  # what a run reads comes over the connection, but for what the kernel holds
  # in its dentries and inodes (for 1 s at most; the cold mode drops them).
  # In the foreground of a child of this shell, which reaps it at the end.
  sshfs -f -F "$work/ssh/ssh_config" "bench:$gen_dir" "$mnt" -o dir_cache=no 2> "$work/sshfs.log" &
  sshfs_pid=$!
  for wait in $(seq 100); do
    mountpoint -q "$mnt" && break
    kill -0 "$sshfs_pid" 2>/dev/null || break
    sleep 0.1
  done
  mountpoint -q "$mnt" || { cat "$work/sshfs.log" "$work/ssh/sshd.log" >&2; fail "sshfs could not mount the trees"; }
  tree_dir=$mnt
  if [ $cold = 1 ] && [ $win32 = 0 ]; then
    # A second mount of the same trees, with sshfs's log of every request:
    # the cold tables count there what each command asks the server for
    # (the log would slow the timed mount's runs).
    count_mnt=$work/mnt-count
    mkdir "$count_mnt"
    sshfs -f -F "$work/ssh/ssh_config" "bench:$gen_dir" "$count_mnt" -o dir_cache=no,sshfs_debug 2> "$work/sshfs-count.log" &
    count_pid=$!
    for wait in $(seq 100); do
      mountpoint -q "$count_mnt" && break
      kill -0 "$count_pid" 2>/dev/null || break
      sleep 0.1
    done
    mountpoint -q "$count_mnt" || { cat "$work/sshfs-count.log" >&2; fail "sshfs could not mount the trees a second time"; }
  fi
  fs_note=" (sshfs -o dir_cache=no through an sshd of the benchmark's own on 127.0.0.1, serving trees on $(df -T "$gen_dir" | awk 'NR == 2 { print $2 }'))"
fi
case "$dirplot$tree_dir" in *"'"*|*' '*) fail "paths with blanks or quotes are not supported: $tree_dir" ;; esac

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
  [ $win32 = 0 ] || mv "$work/floor" "$work/floor-$name"
done
echo "checks passed: tree counts, floor and find line counts, dirplot's lines and names, 64 descriptors" >&2

# --- measurements ---------------------------------------------------------------------

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
fs_name=$(df -T "$tree_dir" | awk 'NR == 2 { print $2 }')
pin_cmd=()
[ -z "$pin" ] || pin_cmd=(taskset -c "$pin")
echo "## dirplot benchmark$([ $win32 = 0 ] || echo ', dirplot.exe under Wine')$([ $cold = 1 ] && echo ', cold cache')$([ $quick = 1 ] && echo ' (quick: smoke test, timings not meaningful)')"
echo
# The processors the timed commands may use (nproc counts those of the
# affinity it runs with), and the parallel floor's threads: as many, at most
# limit_warm_threads.
procs=$("${pin_cmd[@]}" nproc)
par_threads=$((procs < limit_warm_threads ? procs : limit_warm_threads))
echo "Machine: $(nproc) cores, ${cpu:-unknown CPU}, Linux $(uname -r), trees on $fs_name$fs_note$([ -z "$pin" ] || echo "; every timed command pinned to processors $pin (taskset -c $pin)")."
echo "The timed commands may run on $procs processor(s)."

# --- cold cache -------------------------------------------------------------------------

# The thread counts of the parallel floor and of dirplot's readers: these,
# and dirplot's own count when DIRPLOT_READERS is not set, as the source says.
cold_threads=(2 4 8 16 32)
default_readers=$(sed -n 's/^#define RA_READERS_POSIX \([0-9]*\).*/\1/p' "$root/platform/readahead.h")
[ -n "$default_readers" ] || { echo "bench/run.sh: no RA_READERS_POSIX in platform/readahead.h" >&2; exit 1; }
case " ${cold_threads[*]} " in
  *" $default_readers "*) ;;
  *) cold_threads=($(printf '%s\n' "${cold_threads[@]}" "$default_readers" | sort -n)) ;;
esac

drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }
drop_caches_if_root() { if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then drop_caches; fi; }

# The floor's read size (bench_floor -b), unless --floor-bytes gave one: the
# fastest of floor_sizes on the flat tree, warm or cold as the run is, the
# median of a few interleaved runs of each, the order reversed every other
# round. A file system's reads of a large directory can take much longer in
# large parts than in small ones, or the other way; a floor reading one
# fixed way would flatter every ratio to it there.
floor_sizes=(8192 32768 131072 1048576)
if [ $win32 = 0 ]; then
  if [ -n "$floor_bytes" ]; then
    echo "The floor reads $floor_bytes bytes at a time (--floor-bytes)."
  else
    calib_rounds=$([ $quick = 1 ] && echo 2 || { [ $cold = 1 ] && echo 3 || echo 21; })
    calib_tree=$tree_dir/flat
    : > "$work/calib"
    [ $cold = 1 ] || "$floor" "$calib_tree" > /dev/null
    for ((r = 1; r <= calib_rounds; ++r)); do
      for ((i = 0; i < ${#floor_sizes[@]}; ++i)); do
        k=$i
        [ $((r % 2)) = 0 ] && k=$((${#floor_sizes[@]} - 1 - i))
        [ $cold = 0 ] || drop_caches
        start=$EPOCHREALTIME
        "${pin_cmd[@]}" "$floor" -b "${floor_sizes[k]}" "$calib_tree" > /dev/null || fail "floor -b ${floor_sizes[k]} failed"
        end=$EPOCHREALTIME
        echo "${floor_sizes[k]} $start $end" >> "$work/calib"
      done
    done
    # "bytes", then what the line says of each size.
    read -r floor_bytes calib_words < <(awk -v sizes="${floor_sizes[*]}" "$awk_stats"'
      { n[$1]++; t[$1, n[$1]] = $3 - $2 }
      END {
        k = split(sizes, sz, " ")
        for (i = 1; i <= k; ++i) {
          c = sz[i]; m = 0; for (j = 1; j <= n[c]; ++j) v[++m] = t[c, j]
          med[c] = median(v, m); delete v
          if (best == "" || med[c] < med[best]) best = c
          words = words (i > 1 ? ", " : "") (c >= 1048576 ? c / 1048576 " MiB" : c / 1024 " KiB") " " ms(med[c])
        }
        print best, words
      }' "$work/calib")
    echo "The floor reads $((floor_bytes / 1024)) KiB at a time: the fastest on the flat tree here,"
    echo "$([ $cold = 1 ] && echo cold || echo warm), the median of $calib_rounds run(s) of each: $calib_words."
  fi
fi

# One run of a command, on a cold cache when COLD is 1: appends
# "round name wall user system rss_kib".
timed_run() {
  local cold_cache=$1 out=$2 r=$3 label=$4; shift 4
  # Every command through env, as those that set a variable are: on a cold
  # cache env is read from the disk too, a few ms against a deep tree's 40.
  [ "$1" = env ] || set -- env "$@"
  [ "$cold_cache" = 0 ] || drop_caches
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$work/time" "${pin_cmd[@]}" "$@" > /dev/null ||
    fail "$label failed$([ "$cold_cache" = 0 ] || echo ' on a cold cache')"
  local end=$EPOCHREALTIME
  # Wall from the shell's clock (microseconds); user, system and RSS from time.
  printf '%s\t%s\t%s\t%s\n' "$r" "$label" "$(awk -v a=$start -v b=$end 'BEGIN { printf "%.6f", b - a }')" \
    "$(tr ' ' '\t' < "$work/time")" >> "$out"
}

# fd in the cold tables: in full runs, where it is installed (tools/test.sh
# counts the quick tables' rows). -u: every entry, no ignore files read.
fd_threads=8
use_fd=0
[ $cold = 0 ] || [ $quick = 1 ] || [ -z "$fd" ] || use_fd=1

# --- dirplot.exe under Wine ------------------------------------------------------------

if [ $win32 = 1 ]; then
  # A private prefix, made anew as the Wine suite's is; its server stays up
  # for the whole run (cleanup ends it), so no run pays Wine's start.
  wine_prefix=$root/build/bench/wine-prefix
  "$root/tools/wine-prefix.sh" "$wine_prefix" > "$work/wine-prefix.log" 2>&1 ||
    { cat "$work/wine-prefix.log" >&2; fail "tools/wine-prefix.sh $wine_prefix"; }
  export WINEPREFIX=$wine_prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  # Each tree a drive of its own, its first letter: the drive table is read
  # when the server starts, so every link is made before.
  for t in "${trees[@]}"; do
    set -- $t
    ln -sfn "$tree_dir/$1" "$WINEPREFIX/dosdevices/${1:0:1}:"
  done
  wineserver -p
  # Wine's services start with the first program of a prefix, slowly.
  wine "$dirplot_exe" 'C:\windows\system32\drivers' > /dev/null 2>&1 || true
  wine_version=$(wine --version)

  echo "dirplot.exe (i686 cross build) under $wine_version, each tree a drive of a private prefix (a link in"
  echo "dosdevices: W: wide, D: deep, F: flat), the Wine server kept running; output to /dev/null."
  if [ $cold = 1 ]; then
    echo "Cold cache: the page cache, dentries and inodes are dropped before every run."
  else
    echo "Warm cache: each tree listed once before it is timed."
  fi
  echo "$(rounds_words), each running both commands once, in reverse order every other round. Wall, user,"
  echo "system: medians over the rounds; peak RSS: the largest, of the Wine process that runs dirplot.exe"
  echo "(GNU time; wine execs its preloader, which becomes the Windows process; the Wine server and the"
  echo "prefix's services are not counted); x readers off: median of the rounds' paired ratios."
  echo
  for t in "${trees[@]}"; do
    use_tree $t
    unset DIRPLOT_DRIVES
    drive="${name:0:1}"
    drive="${drive^^}:\\"
    # The listing: the same with readers as without, byte for byte, warm and
    # cold; its lines and names those of the POSIX listing's checks.
    DIRPLOT_READERS=0 wine "$dirplot_exe" "$drive" /F /A > "$work/win-sequential" 2> "$work/win-err" ||
      { cat "$work/win-sequential" "$work/win-err" >&2; fail "$name: dirplot.exe /F with readers off failed"; }
    wine "$dirplot_exe" "$drive" /F /A > "$work/win-plot" 2> "$work/win-err" ||
      { cat "$work/win-err" >&2; fail "$name: dirplot.exe /F failed"; }
    cmp -s "$work/win-plot" "$work/win-sequential" || fail "$name: dirplot.exe /F lists something else with its readers off"
    drop_caches_if_root
    wine "$dirplot_exe" "$drive" /F /A > "$work/win-plot" 2> "$work/win-err" ||
      { cat "$work/win-err" >&2; fail "$name: dirplot.exe /F failed on a cold cache"; }
    cmp -s "$work/win-plot" "$work/win-sequential" || fail "$name: dirplot.exe /F lists something else on a cold cache"
    tr -d '\r' < "$work/win-sequential" > "$work/win-lf"
    n=$(wc -l < "$work/win-lf"); [ "$n" = $((2 + entries + dirs_with_files)) ] ||
      fail "$name: dirplot.exe /F writes $n lines, expected $((2 + entries + dirs_with_files))"
    listing_names < "$work/win-lf" | sort > "$work/a"
    tail -n +2 "$work/floor-$name" | sed 's|.*/||' | sort > "$work/b"
    cmp -s "$work/a" "$work/b" || fail "$name: dirplot.exe /F and the floor list different names"
    [ $cold = 1 ] || wine "$dirplot_exe" "$drive" /F > /dev/null

    labels=("dirplot.exe /F" "dirplot.exe /F, readers off")
    cmds=("wine $dirplot_exe $drive /F" "env DIRPLOT_READERS=0 wine $dirplot_exe $drive /F")
    : > "$work/win-times"
    tree_rounds=$(tree_rounds_of $name)
    for ((r = 1; r <= tree_rounds; ++r)); do
      for ((i = 0; i < ${#labels[@]}; ++i)); do
        k=$i
        [ $((r % 2)) = 0 ] && k=$((${#labels[@]} - 1 - i))
        read -r -a words <<< "${cmds[k]}"
        timed_run $cold "$work/win-times" $r "${labels[k]}" "${words[@]}"
      done
    done
    [ -z "$raw" ] || awk -v t=$name '{ print t "\t" $0 }' "$work/win-times" >> "$raw"
    case $name in wide) win_limit=$limit_win32_wide ;; deep) win_limit=$limit_win32_deep ;; *) win_limit=$limit_win32_flat ;; esac

    echo "### $name, dirplot.exe under Wine, $([ $cold = 1 ] && echo cold || echo warm): $shape_words ($all_dirs directories, $files files; $procs processor(s))"
    echo
    echo "| command | wall | user | system | peak RSS | x readers off |"
    echo "|---|---|---|---|---|---|"
    awk -F'\t' -v quick=$quick -v limit=$win_limit "$awk_stats$awk_paired"'
      function row(c,   n, r, w, u, s) {
        n = 0
        for (r = 1; r <= rounds; ++r) if ((c, r) in wall) { w[++n] = wall[c, r]; u[n] = user[c, r]; s[n] = sys[c, r] }
        printf "| %s | %s | %s | %s | %.2f MiB | %.2f |\n", c, ms(median(w, n)), ms(median(u, n)), ms(median(s, n)),
          rss[c] / 1024, ratio(c, "dirplot.exe /F, readers off")
      }
      { wall[$2, $1] = $3; user[$2, $1] = $4; sys[$2, $1] = $5; if ($6 > rss[$2]) rss[$2] = $6; if ($1 > rounds) rounds = $1 }
      END {
        row("dirplot.exe /F, readers off"); row("dirplot.exe /F")
        print ""
        if (quick) { print "Targets: not judged in a quick run."; exit }
        a = ratio("dirplot.exe /F", "dirplot.exe /F, readers off")
        printf "Targets: dirplot.exe /F %.3fx itself with its readers off (at most %.2f): %s; peak RSS %.2f MiB.\n",
          a, limit, a <= limit ? "met" : "MISSED", rss["dirplot.exe /F"] / 1024
      }
    ' "$work/win-times"
    echo
  done
  exit 0
fi

# The SFTP requests of one cold run of a command on the counting mount,
# per directory of the current tree, by kind: a table row.
sftp_row() {
  local label=$1; shift
  drop_caches
  local before
  before=$(wc -l < "$work/sshfs-count.log")
  "$@" > /dev/null || fail "$label failed on the counting mount"
  # A directory's CLOSE follows its last close() a moment later.
  sleep 0.5
  tail -n +$((before + 1)) "$work/sshfs-count.log" | awk -v label="$label" -v d=$all_dirs '
    /^\[[0-9]+\] [A-Z_]+/ { c[$2]++; all++ }
    END {
      other = all - c["OPENDIR"] - c["READDIR"] - c["LSTAT"] - c["CLOSE"]
      printf "| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |\n", label, c["OPENDIR"] / d, c["READDIR"] / d,
        c["LSTAT"] / d, c["CLOSE"] / d, other / d, all / d
    }'
}

if [ $cold = 1 ] && [ $win32 = 0 ]; then
  echo "Cold cache: before every run the page cache, dentries and inodes are dropped (sync; echo 3 >"
  echo "/proc/sys/vm/drop_caches); output to /dev/null; $(rounds_words), each running every command once,"
  echo "in reverse order every other round. Wall, user, system: medians over the rounds; max RSS: the"
  echo "largest; x floor: median of the rounds' paired ratios to the sequential floor; x parallel: to the"
  echo "parallel floor with as many threads as dirplot has readers (dirplot's own thread besides)."
  if [ $use_fd = 1 ]; then
    echo "A peer: fd -j $fd_threads -u . TREE ($("$fd" --version))."
  elif [ $quick = 0 ]; then
    echo "No fd -j $fd_threads row: neither fd nor fdfind is installed."
  fi
  echo
  for t in "${trees[@]}"; do
    use_tree $t
    cold_fd_limit=-
    case $name in
      wide) cold_limits="${limit_cold_wide[*]}"
            [ -z "$pin" ] || cold_limits="${limit_cold_wide[0]} $limit_cold_wide_pinned ${limit_cold_wide[2]}"
            if [ "$fs_type" = sshfs ]; then cold_limits="${limit_cold_wide_net[*]}"; cold_fd_limit=$limit_cold_wide_net_fd; fi ;;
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
    if [ $use_fd = 1 ]; then
      n=$("$fd" -j $fd_threads -u . "$tree" | wc -l)
      [ "$n" = "$entries" ] || fail "$name: fd lists $n lines, the tree has $entries entries below its root"
    fi

    labels=("floor" "dirplot /F sequential" "dirplot /F" "find")
    cmds=("$floor -b $floor_bytes $tree" "env DIRPLOT_READERS=0 $dirplot B:\\ /F" "$dirplot B:\\ /F" "find $tree")
    for j in "${cold_threads[@]}"; do
      labels+=("floor -j $j" "dirplot /F, $j readers")
      cmds+=("$floor -b $floor_bytes -j $j $tree" "env DIRPLOT_READERS=$j $dirplot B:\\ /F")
    done
    if [ $use_fd = 1 ]; then
      labels+=("fd -j $fd_threads")
      cmds+=("$fd -j $fd_threads -u . $tree")
    fi
    : > "$work/cold-times"
    tree_rounds=$(tree_rounds_of $name)
    for ((r = 1; r <= tree_rounds; ++r)); do
      for ((i = 0; i < ${#labels[@]}; ++i)); do
        k=$i
        [ $((r % 2)) = 0 ] && k=$((${#labels[@]} - 1 - i))
        read -r -a words <<< "${cmds[k]}"
        timed_run 1 "$work/cold-times" $r "${labels[k]}" "${words[@]}"
      done
    done
    [ -z "$raw" ] || awk -v t=$name '{ print t "\t" $0 }' "$work/cold-times" >> "$raw"

    echo "### $name, cold: $shape_words ($all_dirs directories, $files files; $procs processor(s))"
    echo
    echo "| command | threads | wall | user | system | max RSS | x floor | x parallel floor |"
    echo "|---|---|---|---|---|---|---|---|"
    awk -F'\t' -v quick=$quick -v mem_limit=$([ "$name" = flat ] && echo $limit_flat_mib || echo $limit_mib) -v threads="${cold_threads[*]}" \
      -v judged_threads=$limit_cold_threads -v tree=$name -v limits="$cold_limits" \
      -v fd="$([ $use_fd = 0 ] || echo "fd -j $fd_threads")" -v fd_threads=$fd_threads -v fd_limit="$cold_fd_limit" "$awk_stats$awk_paired"'
      function row(c, nthreads, par,   n, r, w, u, s) {
        n = 0
        for (r = 1; r <= rounds; ++r) if ((c, r) in wall) { w[++n] = wall[c, r]; u[n] = user[c, r]; s[n] = sys[c, r] }
        printf "| %s | %s | %s | %s | %s | %.2f MiB | %.2f | %s |\n", c, nthreads, ms(median(w, n)), ms(median(u, n)),
          ms(median(s, n)), rss[c] / 1024, ratio(c, "floor"), par == "" ? "" : sprintf("%.2f", ratio(c, par))
      }
      { wall[$2, $1] = $3; user[$2, $1] = $4; sys[$2, $1] = $5; if ($6 > rss[$2]) rss[$2] = $6; if ($1 > rounds) rounds = $1 }
      END {
        nt = split(threads, tc, " ")
        row("floor", 1, ""); row("find", 1, "")
        if (fd != "") row(fd, fd_threads, "")
        row("dirplot /F sequential", 1, "")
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
        if (fd != "") {
          f = ratio("dirplot /F", fd)
          printf "; %.3fx %s", f, fd
          if (fd_limit != "-") printf " (at most %.2f): %s", fd_limit, f <= fd_limit ? "met" : "MISSED"
        }
        printf "; peak memory %.2f MiB (at most %d MiB): %s.\n", m, mem_limit, m <= mem_limit ? "met" : "MISSED"
      }
    ' "$work/cold-times"
    echo
    if [ -n "$count_mnt" ]; then
      echo "SFTP requests per directory, one cold run of each command on a second mount of the same trees"
      echo "with sshfs's request log (-o sshfs_debug): every request is a round trip to the server."
      echo
      echo "| command | OPENDIR | READDIR | LSTAT | CLOSE | other | all |"
      echo "|---|---|---|---|---|---|---|"
      count_tree=$count_mnt/$name
      sftp_row "floor" "$floor" -b "$floor_bytes" "$count_tree"
      DIRPLOT_DRIVES="B=$count_tree" sftp_row "dirplot /F sequential" env DIRPLOT_READERS=0 "$dirplot" 'B:\' /F
      DIRPLOT_DRIVES="B=$count_tree" sftp_row "dirplot /F" "$dirplot" 'B:\' /F
      [ $use_fd = 0 ] || sftp_row "fd -j $fd_threads" "$fd" -j $fd_threads -u . "$count_tree"
      echo
    fi
  done
  exit 0
fi

# The system's own tree, warm only and read only: /usr (in a quick run
# /usr/include, a part of it), listed as a drive like the generated trees.
sys_tree=$([ $quick = 1 ] && echo /usr/include || echo /usr)
warm_trees=("${trees[@]}")
if [ -d "$sys_tree" ] && [ -r "$sys_tree" ] && [ -x "$sys_tree" ]; then
  warm_trees+=("usr system")
else
  echo "bench: no $sys_tree here: its table is skipped."
fi

echo "Warm cache, output to /dev/null; $rounds interleaved rounds, each running every command of a group"
echo "(dirplot and its variants, the floors, find) the same number of times, in reverse order every other"
echo "round. Wall, user and system: medians over the rounds of each round's median (wall) and mean (user,"
echo "system); x floor, x parallel floor, x find: median (min-max) of the rounds' paired ratios of wall"
echo "time. The parallel floor runs as many threads as the run has processors, at most $limit_warm_threads."
echo "\"readers off\" is DIRPLOT_READERS=0, started through env, and judged against dirplot started"
echo "through env too (\"via env\"), so that both pay env's start."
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

for t in "${warm_trees[@]}"; do
  if [ "${t%% *}" = usr ]; then
    # The system's tree: its counts are the floor's, and dirplot must list
    # the floor's names, each as often.
    name=usr; shape_words="the system's $sys_tree"; tree=$sys_tree
    export DIRPLOT_DRIVES="B=$tree"
    "$floor" "$tree" > "$work/floor" || fail "usr: the floor cannot read all of $tree"
    entries=$(($(wc -l < "$work/floor") - 1))
    all_dirs=$("$floor" -d "$tree" | wc -l); dirs=$((all_dirs - 1)); files=$((entries - dirs))
    "$dirplot" 'B:\' /F /A > "$work/plot-f" || fail "usr: dirplot /F fails on $tree"
    listing_names < "$work/plot-f" | sort > "$work/a"
    tail -n +2 "$work/floor" | sed 's|.*/||' | sort > "$work/b"
    cmp -s "$work/a" "$work/b" || fail "usr: dirplot /F and the floor list different names in $tree"
  else
    use_tree $t
  fi
  # With its readers as built and without, the listing is byte for byte the same.
  "${pin_cmd[@]}" "$dirplot" 'B:\' /F /A > "$work/plot-f"
  DIRPLOT_READERS=0 "$dirplot" 'B:\' /F /A > "$work/sequential"
  cmp -s "$work/plot-f" "$work/sequential" || fail "$name: dirplot /F lists something else with its readers off"
  : > "$work/times"; : > "$work/sizes"

  # Warm the cache, then time and measure.
  "$floor" "$tree" > /dev/null; find "$tree" > /dev/null; "$dirplot" 'B:\' /F > /dev/null
  n=${runs:-${tree_runs[$name]}}
  par="floor -j $par_threads"
  time_group "$work/times" $n "dirplot /F" "'$dirplot' 'B:\\' /F" \
    "dirplot /F via env" "env '$dirplot' 'B:\\' /F" \
    "dirplot /F readers off" "env DIRPLOT_READERS=0 '$dirplot' 'B:\\' /F" \
    "floor" "'$floor' -b $floor_bytes '$tree'" \
    "$par" "'$floor' -b $floor_bytes -j $par_threads '$tree'" \
    "find" "find '$tree'"
  time_group "$work/times" $n "dirplot" "'$dirplot' 'B:\\'" "floor -d" "'$floor' -b $floor_bytes -d '$tree'" "find -type d" "find '$tree' -type d"
  [ -z "$raw" ] || awk -v t=$name '{ print t "\t" $0 }' "$work/times" >> "$raw"
  measure_one "dirplot /F" "$dirplot" 'B:\' /F
  measure_one "dirplot /F via env" env "$dirplot" 'B:\' /F
  measure_one "dirplot /F readers off" env DIRPLOT_READERS=0 "$dirplot" 'B:\' /F
  measure_one "floor" "$floor" -b "$floor_bytes" "$tree"
  measure_one "$par" "$floor" -b "$floor_bytes" -j "$par_threads" "$tree"
  measure_one "find" find "$tree"
  measure_one "dirplot" "$dirplot" 'B:\'
  measure_one "floor -d" "$floor" -b "$floor_bytes" -d "$tree"
  measure_one "find -type d" find "$tree" -type d

  # The trees of many directories are judged against the floors by the
  # processors the run has; the others, and every tree on one processor,
  # against dirplot with its readers off.
  many=0; case $name in wide|usr) [ "$procs" -lt 2 ] || many=1 ;; esac
  if [ "$procs" -ge 8 ]; then seq_limit=$limit_warm_floor_8
  elif [ "$procs" -ge 4 ]; then seq_limit=$limit_warm_floor_4
  else seq_limit=$limit_warm_floor_2; fi
  case $name in flat) mem_limit=$limit_flat_mib ;; usr) mem_limit=- ;; *) mem_limit=$limit_mib ;; esac

  echo "### $name: $shape_words ($all_dirs directories, $files files; $procs processor(s); $n run(s) per command and round)"
  echo
  echo "| command | wall | user | system | max RSS | output bytes | x floor | x parallel floor | x find |"
  echo "|---|---|---|---|---|---|---|---|---|"
  awk -F'\t' -v quick=$quick -v mem_limit=$mem_limit -v files_floor=$limit_files_floor \
    -v dirs_floor=$limit_dirs_floor -v find_limit=$limit_find -v par="$par" -v procs=$procs -v many=$many \
    -v par_limit=$limit_warm_parallel -v seq_limit=$seq_limit -v off_limit=$limit_warm_readers_off "$awk_stats"'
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
      if (b == "") return ""
      if (a == b) return "1.00"
      n = ratios(a, b, v)
      return sprintf("%.2f (%.2f-%.2f)", median(v, n), v[1], v[n])
    }
    function verdict(value, limit) { return value <= limit ? "met" : "MISSED" }
    FNR == NR { rss[$1] = $2; bytes[$1] = $3; next } # the sizes file comes first
    { wall[$2, $1] = $3; user[$2, $1] = $4; sys[$2, $1] = $5; if ($1 > rounds) rounds = $1 }
    END {
      k = split("dirplot /F|dirplot /F via env|dirplot /F readers off|floor|" par "|find|dirplot|floor -d|find -type d", order, "|")
      for (i = 1; i <= k; ++i) {
        c = order[i]; g = i <= 6; f = g ? "floor" : "floor -d"; x = g ? "find" : "find -type d"
        n = 0; for (r = 1; r <= rounds; ++r) { w[++n] = wall[c, r]; u[n] = user[c, r]; s[n] = sys[c, r] }
        printf "| %s | %s | %s | %s | %.2f MiB | %d | %s | %s | %s |\n", c, ms(median(w, n)), ms(median(u, n)),
          ms(median(s, n)), rss[c] / 1024, bytes[c], ratio(c, f), ratio(c, g ? par : ""), ratio(c, x)
      }
      print ""
      if (quick) { print "Targets: not judged in a quick run."; exit }
      a = ratio_median("dirplot /F", "floor"); b = ratio_median("dirplot", "floor -d")
      fa = ratio_median("dirplot /F", "find"); fb = ratio_median("dirplot", "find -type d")
      p = ratio_median("dirplot /F", par); o = ratio_median("dirplot /F via env", "dirplot /F readers off")
      m = (rss["dirplot /F"] > rss["dirplot"] ? rss["dirplot /F"] : rss["dirplot"]) / 1024
      printf "Targets: dirplot /F %.3fx the floor (at most %.2f): %s; dirplot %.3fx the floor -d (at most %.2f): %s; ", a, files_floor, verdict(a, files_floor), b, dirs_floor, verdict(b, dirs_floor)
      printf "%.3fx and %.3fx find (at most %.2f): %s; ", fa, fb, find_limit, verdict(fa > fb ? fa : fb, find_limit)
      if (mem_limit == "-") printf "peak memory %.2f MiB.\n", m
      else printf "peak memory %.2f MiB (at most %d MiB): %s.\n", m, mem_limit, verdict(m, mem_limit)
      if (many) {
        printf "With %d processors: dirplot /F %.3fx the parallel floor (%s; at most %.2f): %s; %.3fx the sequential floor (at most %.2f): %s; %.3fx itself with its readers off.\n",
          procs, p, par, par_limit, verdict(p, par_limit), a, seq_limit, verdict(a, seq_limit), o
      } else {
        printf "With %d processor(s): dirplot /F %.3fx itself with its readers off (at most %.2f): %s; %.3fx the parallel floor (%s).\n",
          procs, o, off_limit, verdict(o, off_limit), p, par
      }
    }
  ' "$work/sizes" "$work/times"
  echo
  # The readers' hand-offs: every sleep and wake-up is a futex call. Only
  # those are traced (seccomp-bpf), so the other calls run at full speed.
  "${pin_cmd[@]}" strace -f -c --seccomp-bpf -e trace=futex -o "$work/strace" "$dirplot" 'B:\' /F > /dev/null
  awk -v d=$all_dirs -v judged=$([ "$name" = wide ] && [ $quick = 0 ] && echo 1 || echo 0) -v per=$limit_warm_futex_dirs '
    $NF == "futex" && $4 ~ /^[0-9]+$/ { c = $4 }
    END {
      printf "Futex calls of one warm run of dirplot /F (strace -f -c --seccomp-bpf -e trace=futex): %d for %d directories", c, d
      if (c > 0) printf ", one for every %.1f directories", d / c
      if (judged) printf " (at most one for every %d): %s", per, c * per < d ? "met" : "MISSED"
      print "."
    }' "$work/strace"
  echo
  echo "System calls per directory (strace -c, start-up included; dirplot with DIRPLOT_READERS=0, as a warm"
  echo "cache runs it: strace slows every read enough to start the readers):"
  echo
  echo "| command | openat | getdents64 | close | stat family | write | all |"
  echo "|---|---|---|---|---|---|---|"
  strace_row "dirplot /F" $all_dirs env DIRPLOT_READERS=0 "$dirplot" 'B:\' /F
  strace_row "dirplot" $all_dirs env DIRPLOT_READERS=0 "$dirplot" 'B:\'
  strace_row "floor" $all_dirs "$floor" -b "$floor_bytes" "$tree"
  strace_row "floor -d" $all_dirs "$floor" -b "$floor_bytes" -d "$tree"
  echo
done
