// The system calls of the POSIX layer that can fail, in one table, so that
// a test can replace any of them (tests/variants/fault_inject_posix.cpp
// makes the Nth one fail, naming it by the row's name). The search, the
// read-ahead and the rest of the layer make these calls through posix_sys
// only; the table depends on nothing of theirs.
#ifndef DIRPLOT_POSIX_SYSCALL_H
#define DIRPLOT_POSIX_SYSCALL_H

#include "platform/syscall_row.h"

#include <dirent.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

template <class F> using posix_call = syscall_row<F>;

struct posix_syscalls {
    // openat(dirfd, path, flags), or open(path, flags) when dirfd is
    // negative: the directory opens of the search and the read-ahead.
    posix_call<int(int dirfd, const char *path, int flags)> openat;
    // getdents64(fd, buf, size): bytes read, 0 at the end, -1 on error
    // (Linux; elsewhere null).
    posix_call<long(int fd, char *buf, size_t size)> getdents;
    // fstatat(dirfd, name, st, flags): the entries whose type the read does
    // not give (links, unknown types), and the devices of the volume labels.
    posix_call<int(int dirfd, const char *name, struct stat *st, int flags)> fstatat;
    // fstat(fd, st): a directory's identity (the guard against bind mounts
    // of an ancestor) and a catalog file's kind.
    posix_call<int(int fd, struct stat *st)> fstat;
    // fcntl(fd, F_DUPFD_CLOEXEC, 0): the read-ahead's copies of descriptors.
    posix_call<int(int fd)> dupfd;
    // open(path, flags): a catalog file.
    posix_call<int(const char *path, int flags)> open;
    // read(fd, buf, size) of a catalog file.
    posix_call<ssize_t(int fd, void *buf, size_t size)> read;
    // write(1, buf, size): standard output.
    posix_call<ssize_t(int fd, const void *buf, size_t size)> write;
    // write(2, buf, size): standard error.
    posix_call<ssize_t(int fd, const void *buf, size_t size)> write_error;
    // stat(path, st): a drive's folder in the volume check, the catalog
    // folder, a path typed where a switch is read.
    posix_call<int(const char *path, struct stat *st)> stat;
    // faccessat(AT_FDCWD, path, mode, AT_EACCESS): whether the user may
    // enter a drive's folder.
    posix_call<int(const char *path, int mode)> faccessat;
    // opendir(path): the folder of volume labels.
    posix_call<DIR *(const char *path)> opendir;
    // readdir(dir): the volume labels, and outside Linux a directory's
    // entries.
    posix_call<struct dirent *(DIR *dir)> readdir;
    // dup(fd): the descriptor a directory is read through with readdir
    // (outside Linux).
    posix_call<int(int fd)> dup;
};

extern posix_syscalls posix_sys;

#endif
