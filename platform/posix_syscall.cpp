// The table of the POSIX layer's system calls (platform/posix_syscall.h).
// POSIX calls only; no Windows names here.
#include "platform/posix_syscall.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

static int real_openat(int dirfd, const char *path, int flags)
{
    return dirfd < 0 ? open(path, flags) : openat(dirfd, path, flags);
}

#ifdef __linux__
static long real_getdents(int fd, char *buf, size_t size)
{
    return syscall(SYS_getdents64, fd, buf, size);
}
#endif

static int real_fstatat(int dirfd, const char *name, struct stat *st, int flags)
{
    return fstatat(dirfd, name, st, flags);
}

static int real_fstat(int fd, struct stat *st)
{
    return fstat(fd, st);
}

static int real_dupfd(int fd)
{
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

static int real_open(const char *path, int flags)
{
    return open(path, flags);
}

static ssize_t real_read(int fd, void *buf, size_t size)
{
    return read(fd, buf, size);
}

static ssize_t real_write(int fd, const void *buf, size_t size)
{
    return write(fd, buf, size);
}

static void real_readahead_holds(int, int, size_t)
{
}

posix_syscalls posix_sys = {
    real_openat,
#ifdef __linux__
    real_getdents,
#else
    nullptr,
#endif
    real_fstatat, real_fstat, real_dupfd, real_open, real_read, real_write,
    real_readahead_holds,
};
