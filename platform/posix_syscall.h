// The system calls of the POSIX layer that can fail, in one table, so that
// a test can replace any of them (tests/fault_inject.cpp makes the Nth one
// fail). The search, the read-ahead and the rest of the layer make these
// calls through posix_sys only; the table depends on nothing of theirs.
#ifndef DIRPLOT_POSIX_SYSCALL_H
#define DIRPLOT_POSIX_SYSCALL_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

struct posix_syscalls {
    // openat(dirfd, path, flags), or open(path, flags) when dirfd is
    // negative: the directory opens.
    int (*openat)(int dirfd, const char *path, int flags);
    // getdents64(fd, buf, size): bytes read, 0 at the end, -1 on error
    // (Linux; elsewhere null).
    long (*getdents)(int fd, char *buf, size_t size);
    // fstatat(dirfd, name, st, flags): the entries whose type the read does
    // not give (links, unknown types).
    int (*fstatat)(int dirfd, const char *name, struct stat *st, int flags);
    // fstat(fd, st): a directory's identity (the guard against bind mounts
    // of an ancestor) and a catalog file's kind.
    int (*fstat)(int fd, struct stat *st);
    // fcntl(fd, F_DUPFD_CLOEXEC, 0): the read-ahead's copies of descriptors.
    int (*dupfd)(int fd);
    // open(path, flags): a catalog file.
    int (*open)(const char *path, int flags);
    // read(fd, buf, size) of a catalog file.
    ssize_t (*read)(int fd, void *buf, size_t size);
    // write(fd, buf, size) to standard output.
    ssize_t (*write)(int fd, const void *buf, size_t size);
    // Not a call: the read-ahead tells here each descriptor that it comes to
    // hold (held 1: opened or copied) or no longer holds (held 0: closed, or
    // handed to the search), with its bound at that moment. It does nothing;
    // a test counts the descriptors through it.
    void (*readahead_holds)(int fd, int held, size_t bound);
};

extern posix_syscalls posix_sys;

#endif
