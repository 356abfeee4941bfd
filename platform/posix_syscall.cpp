// The table of the POSIX layer's system calls (platform/posix_syscall.h).
// POSIX calls only; no Windows names here.
#include "platform/posix_syscall.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

// Wrappers give variadic calls, raw system calls and calls with fixed arguments the plain
// signatures that the table's rows need; the other rows hold the library function itself.
static int real_openat(int dirfd, const char *path, int flags)
{
    return dirfd < 0 ? open(path, flags) : openat(dirfd, path, flags);
}

#ifdef __linux__
static long real_getdents(int fd, char *buf, size_t size)
{
    // syscall returns -1 and sets errno on failure, which the search's error handling reads.
    return syscall(SYS_getdents64, fd, buf, size);
}
#else
// A null row makes entries_read take the readdir path.
#define real_getdents nullptr
#endif

static int real_dupfd(int fd)
{
    // Sets close-on-exec in the same step as the copy, which plain dup does not.
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

static int real_open(const char *path, int flags)
{
    // No mode is passed, so flags must not include O_CREAT.
    return open(path, flags);
}

static int real_faccessat(const char *path, int mode)
{
    // AT_EACCESS checks with the effective IDs; the default is the real ones.
    return faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}

// Rows are matched by position, so their order must follow the struct's members.
posix_syscalls posix_sys = {
    {real_openat, "openat"},
    {real_getdents, "getdents64"},
    {fstatat, "fstatat"},
    {fstat, "fstat"},
    {real_dupfd, "dupfd"},
    {real_open, "open"},
    {read, "read"},
    {write, "write"},
    {write, "write_error"},
    {stat, "stat"},
    {real_faccessat, "faccessat"},
    {opendir, "opendir"},
    {readdir, "readdir"},
    {dup, "dup"},
};
