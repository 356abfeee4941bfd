// Test seams of the POSIX layer: the system calls that open and read
// directories, replaceable so that a test can make the Nth one fail.
#ifndef DIRPLOT_POSIX_HOOKS_H
#define DIRPLOT_POSIX_HOOKS_H

#include <stddef.h>

// openat(dirfd, path, flags), or open(path, flags) when dirfd is negative.
typedef int (*posix_openat_fn)(int dirfd, const char *path, int flags);
extern posix_openat_fn posix_openat;

#ifdef __linux__
// getdents64(fd, buf, size): bytes read, 0 at the end, -1 on error.
typedef long (*posix_getdents_fn)(int fd, char *buf, size_t size);
extern posix_getdents_fn posix_getdents;
#endif

#endif
