// Test seams of the POSIX layer that are no system calls. Each is null in
// the product; a test build sets it before main runs
// (tests/variants/fault_inject_posix.cpp).
#ifndef DIRPLOT_POSIX_SEAM_H
#define DIRPLOT_POSIX_SEAM_H

#include <stddef.h>

// The read-ahead tells here each descriptor that it comes to hold (held 1:
// opened or copied) or no longer holds (held 0: closed, or handed to the
// search), with its bound at that moment, so that a test can count them.
extern void (*posix_readahead_holds)(int fd, int held, size_t bound);

#endif
