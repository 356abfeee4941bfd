# The benchmark's targets, which bench/run.sh judges every full run against
# (sourced by it). Ratios are of wall times, medians of the rounds' pairs.
limit_files_floor=1.05 # dirplot /F against the floor walker
limit_dirs_floor=1.05  # dirplot against the floor walker's -d
limit_find=0.50        # dirplot /F and dirplot against find and find -type d, the larger of the two
limit_mib=4            # peak memory (MiB) of dirplot on the wide and the deep tree
limit_flat_mib=10      # the same on the flat tree
# Warm, the trees of many directories (wide, and the system's /usr): dirplot /F
# against the parallel floor with as many threads as the run's processors,
# at most limit_warm_threads, and against the sequential floor by the
# processors the run has (8 or more, 4 to 7, 2 or 3).
limit_warm_threads=8
limit_warm_parallel=1.30
limit_warm_floor_8=0.40
limit_warm_floor_4=0.55
limit_warm_floor_2=0.80
# Warm, the flat, deep and small trees, and every tree on one processor:
# dirplot /F against itself with its readers off (DIRPLOT_READERS=0).
limit_warm_readers_off=1.02
# Warm wide: fewer futex calls than one for every this many directories.
limit_warm_futex_dirs=20
# Cold (--cold): dirplot /F against the sequential floor walker, against the
# parallel floor with limit_cold_threads threads, and against itself with
# its readers off (DIRPLOT_READERS=0); "-" is not judged.
limit_cold_threads=8
limit_cold_wide=(0.35 0.80 -)   # the wide tree: sequential floor, parallel floor, readers off
limit_cold_wide_pinned=1.00     # the wide tree's parallel floor ratio with --pin
limit_cold_flat=(0.75 - -)
limit_cold_deep=(1.02 - 1.00)   # a chain: nothing to overlap, and never slower than reading alone
# The wide tree over sshfs (--fs sshfs): every directory a round trip, so
# reading ahead pays most; also against fd -j 8 where fd is installed.
limit_cold_wide_net=(0.25 - -)
limit_cold_wide_net_fd=1.00
# dirplot.exe under Wine (--win32), warm and cold: /F against the same build
# with its readers off (DIRPLOT_READERS=0) on each tree.
limit_win32_wide=0.60
limit_win32_deep=1.00
limit_win32_flat=1.00
