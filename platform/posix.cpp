// The POSIX layer's start-up and the rest it asks of the system that has
// no room of its own: the standard descriptors, the lengths of a path and a
// character, the environment, the catalogs' folder, and the opening and
// reads of catalog files. The drives and the mapping of drive paths
// (posix_drives.cpp), the language (posix_language.cpp), standard output
// (posix_output.cpp), the text-mode reading of catalogs (catalog_file.cpp)
// and the directory search (posix_search.cpp) stay out of it.
// POSIX calls only; no Windows names here.
#include "platform/platform.h"
#include "platform/catalog_file.h"
#include "platform/posix_internal.h"
#include "platform/posix_syscall.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static_assert(PLAT_PATH_MAX >= PATH_MAX, "the working path must hold any POSIX path");

// --- start-up --------------------------------------------------------------------

void plat_init(int *, char ***)
{
    // Descriptors 0 to 2 that are not open are filled with /dev/null, so that
    // no file this run opens can take their place; a closed standard output
    // is remembered and fails the first write.
    int out_closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        if (fd == 1)
            out_closed = 1;
        int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
    posix_output_start(out_closed);
}

// --- paths ---------------------------------------------------------------------------

size_t plat_path_length(const char *, size_t n)
{
    return n;
}

size_t plat_char_length(const char *, size_t n)
{
    return n > 0 ? 1 : 0;
}

// --- environment -----------------------------------------------------------------

const char *plat_getenv(const char *name)
{
    return getenv(name);
}

// finds the catalogs.
int plat_catalog_dir(char *buf, size_t size)
{
#ifdef __linux__
    static const char nls[] = "/share/dirplot/nls";
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof exe)
        return 0;
    exe[n] = '\0';
    // Up from the executable's name to its folder, then to the prefix.
    for (int up = 0; up < 2; ++up) {
        char *slash = strrchr(exe, '/');
        if (!slash)
            return 0;
        *slash = '\0';
    }
    size_t prefix_len = strlen(exe);
    if (prefix_len + sizeof nls > size)
        return 0;
    memcpy(buf, exe, prefix_len);
    memcpy(buf + prefix_len, nls, sizeof nls);
    struct stat st;
    int r;
    POSIX_RETRY(r, posix_sys.stat(buf, &st));
    return r == 0 && S_ISDIR(st.st_mode);
#else
    (void)buf;
    (void)size;
    return 0;
#endif
}

int plat_is_lead_byte(unsigned char)
{
    return 0;
}

// --- catalog files ---------------------------------------------------------------------

static int file_refused;

int plat_file_refused(void)
{
    return file_refused;
}

const char *plat_file_path_shown(const char *path)
{
    static char shown[PATH_MAX];
    return posix_map_path(path, strlen(path), shown, sizeof shown) ? shown : path;
}

plat_file *plat_file_open(const char *path)
{
    file_refused = 0;
    char posix_path[PATH_MAX];
    if (!posix_map_path(path, strlen(path), posix_path, sizeof posix_path))
        return nullptr;
    // Non-blocking, so that a fifo cannot hold the open; only a regular
    // file is a catalog. A file that is there but cannot be opened is
    // refused; one that is missing, or is in a folder that is not one, is not.
    int fd;
    POSIX_RETRY(fd, posix_sys.open(posix_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd < 0) {
        int error = errno;
        file_refused = error != ENOENT && error != ENOTDIR && error != ENAMETOOLONG && error != ELOOP;
        // EACCES also comes of a folder on the way that may not be
        // searched: then nothing tells that the file exists.
        struct stat st;
        int r = 0;
        if (error == EACCES)
            POSIX_RETRY(r, posix_sys.stat(posix_path, &st));
        if (r != 0)
            file_refused = 0;
        return nullptr;
    }
    struct stat st;
    plat_file *file = nullptr;
    int stat_ok = posix_sys.fstat(fd, &st) == 0;
    if (stat_ok && S_ISREG(st.st_mode))
        file = catalog_file_new(fd, 64 * 1024);
    if (!file) {
        file_refused = !stat_ok || S_ISREG(st.st_mode); // a regular file, but no memory or no stat
        close(fd);
        return nullptr;
    }
    return file;
}

long catalog_file_os_read(intptr_t handle, unsigned char *buf, size_t cap)
{
    ssize_t n;
    POSIX_RETRY(n, posix_sys.read(static_cast<int>(handle), buf, cap));
    return n < 0 ? -1 : static_cast<long>(n);
}

void catalog_file_os_close(intptr_t handle)
{
    close(static_cast<int>(handle));
}
