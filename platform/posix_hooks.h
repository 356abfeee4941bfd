// Test seams of the POSIX layer: the system calls that open and read
// directories, read catalog files and write standard output, replaceable
// so that a test can make the Nth one fail.
#ifndef DIRPLOT_POSIX_HOOKS_H
#define DIRPLOT_POSIX_HOOKS_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

// openat(dirfd, path, flags), or open(path, flags) when dirfd is negative.
typedef int (*posix_openat_fn)(int dirfd, const char *path, int flags);
extern posix_openat_fn posix_openat;

#ifdef __linux__
// getdents64(fd, buf, size): bytes read, 0 at the end, -1 on error.
typedef long (*posix_getdents_fn)(int fd, char *buf, size_t size);
extern posix_getdents_fn posix_getdents;
#endif

// fstatat(dirfd, name, st, flags), for the entries whose type the read
// does not give (links, unknown types).
typedef int (*posix_fstatat_fn)(int dirfd, const char *name, struct stat *st, int flags);
extern posix_fstatat_fn posix_fstatat;

// read(fd, buf, size) of a catalog file.
typedef ssize_t (*posix_read_fn)(int fd, void *buf, size_t size);
extern posix_read_fn posix_read;

// write(fd, buf, size) to standard output.
typedef ssize_t (*posix_write_fn)(int fd, const void *buf, size_t size);
extern posix_write_fn posix_write;

#endif
