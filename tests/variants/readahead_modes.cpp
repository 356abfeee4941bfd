// The read-ahead of the test builds, linked in place of the product's
// tuning: DIRPLOT_READAHEAD=1 forces the readers on from the first
// directory, within bounds tight enough to run short, with every other
// level offering its first subdirectory and the walker waiting for the
// readers to take up its offers, so that they serve nearly every
// directory, the same ones from run to run, and at most 2 readers at once
// in one directory's subdirectories, so that a reader also looks past the
// first of the queue; DIRPLOT_READAHEAD=0 never starts them.
#include "platform/readahead.h"

#if DIRPLOT_READAHEAD == 1
const ra_tuning ra_tune = {16, 64 * 1024, 8 * 1024, 24, RA_START_AT_ONCE, 1, 2};
#elif DIRPLOT_READAHEAD == 0
const ra_tuning ra_tune = {16, 64 * 1024, 8 * 1024, 24, RA_START_NEVER, 0, 0};
#else
#error "DIRPLOT_READAHEAD is 1 (forced on) or 0 (off)"
#endif
