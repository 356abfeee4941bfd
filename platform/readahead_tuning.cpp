// The read-ahead's bounds and start rule as shipped; each was measured on
// the cold benchmark (bench/README.md). The test builds link their own
// (tests/variants/readahead_modes.cpp) in place of this file.
#include "platform/readahead.h"

const ra_tuning ra_tune = {
    512,             // directories held ahead: a slow read on the disk holds the walker up less
    2 * 1024 * 1024, // bytes of entries and names held ahead
    128 * 1024,      // a larger directory is left to the walker
    512,             // handles held, as directories
    RA_START_ON_WAITS,
    0,
    0, // readers in one directory's subdirectories: as the target says
};
