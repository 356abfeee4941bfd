# The benchmark's targets, which bench/run.sh judges every full run against
# (sourced by it). Ratios are of wall times, medians of the rounds' pairs.
limit_files_floor=1.05 # dirplot /F against the floor walker
limit_dirs_floor=1.05  # dirplot against the floor walker's -d
limit_find=0.50        # dirplot /F and dirplot against find and find -type d, the larger of the two
limit_mib=4            # peak memory (MiB) of dirplot on the wide and the deep tree
limit_flat_mib=10      # the same on the flat tree
# Cold (--cold), judged on the wide tree, the one with reads to overlap:
limit_cold_floor=0.50    # dirplot /F against the sequential floor walker
limit_cold_parallel=1.10 # dirplot /F against the parallel floor with as many threads as its readers
