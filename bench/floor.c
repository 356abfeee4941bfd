/* The floor walker: the least work a listing of a tree can do on Linux, the
 * reference the benchmark measures dirplot against.
 *   bench_floor DIR       prints DIR and the path of every entry below it
 *   bench_floor -d DIR    prints DIR and the path of every directory below it
 * Paths are DIR + "/" + the names on the way, one per line, like find's
 * output. Each directory is opened relative to its parent's descriptor,
 * read once to its end with getdents64, and its entries classified by their
 * d_type alone (no stat: a link or an unknown type is not descended); every
 * line is written once into a 64 KiB output buffer. "." and ".." are
 * skipped. Status 0, or 1 when a directory cannot be opened or read. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static char out[64 * 1024];
static size_t out_used;
static int status;

static void out_flush(void)
{
    const char *p = out;
    while (out_used > 0) {
        ssize_t n = write(1, p, out_used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            exit(2);
        p += n;
        out_used -= (size_t)n;
    }
}

/* Writes the path in path[0..len) and a line feed. */
static void out_line(const char *path, size_t len)
{
    if (len + 1 > sizeof out - out_used) {
        out_flush();
        if (len + 1 > sizeof out) {
            fprintf(stderr, "bench_floor: path too long\n");
            exit(1);
        }
    }
    memcpy(out + out_used, path, len);
    out[out_used + len] = '\n';
    out_used += len + 1;
}

static char path[8192];
static int dirs_only;

/* One reused buffer for the entries of the directory being read, and a stack
 * of the subdirectory names of every directory on the way down. */
static char *entries;
static size_t entries_cap;
static char *names;
static size_t names_len, names_cap;

static void *grow(void *p, size_t *cap, size_t need)
{
    if (*cap >= need)
        return p;
    size_t c = *cap ? *cap : 32 * 1024;
    while (c < need)
        c *= 2;
    p = realloc(p, c);
    if (!p) {
        fprintf(stderr, "bench_floor: out of memory\n");
        exit(3);
    }
    *cap = c;
    return p;
}

static size_t read_all(int fd)
{
    size_t len = 0;
    for (;;) {
        entries = grow(entries, &entries_cap, len + 32 * 1024);
        long n = syscall(SYS_getdents64, fd, entries + len, entries_cap - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            status = 1;
            break;
        }
        if (n == 0)
            break;
        len += (size_t)n;
    }
    return len;
}

/* Lists the open directory fd, whose path is path[0..len). */
static void walk(int fd, size_t len)
{
    size_t len_read = read_all(fd);
    size_t names_base = names_len;
    path[len] = '/';
    for (size_t pos = 0; pos < len_read;) {
        struct dirent64 *e = (struct dirent64 *)(entries + pos);
        pos += e->d_reclen;
        const char *name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        int is_dir = e->d_type == DT_DIR;
        if (!is_dir && dirs_only)
            continue;
        size_t n = strlen(name);
        if (len + 1 + n >= sizeof path) {
            fprintf(stderr, "bench_floor: path too long\n");
            exit(1);
        }
        memcpy(path + len + 1, name, n);
        out_line(path, len + 1 + n);
        if (is_dir) {
            names = grow(names, &names_cap, names_len + n + 1);
            memcpy(names + names_len, name, n + 1);
            names_len += n + 1;
        }
    }
    for (size_t at = names_base; at < names_len;) {
        const char *name = names + at;
        size_t n = strlen(name);
        at += n + 1;
        int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub < 0) {
            status = 1;
            continue;
        }
        path[len] = '/';
        memcpy(path + len + 1, name, n);
        walk(sub, len + 1 + n);
        close(sub);
    }
    names_len = names_base;
}

int main(int argc, char **argv)
{
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "-d") == 0) {
        dirs_only = 1;
        ++arg;
    }
    if (arg + 1 != argc) {
        fprintf(stderr, "usage: bench_floor [-d] DIR\n");
        return 1;
    }
    size_t len = strlen(argv[arg]);
    while (len > 1 && argv[arg][len - 1] == '/')
        --len;
    if (len >= sizeof path) {
        fprintf(stderr, "bench_floor: path too long\n");
        return 1;
    }
    memcpy(path, argv[arg], len);
    int fd = open(argv[arg], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "bench_floor: cannot open %s: %s\n", argv[arg], strerror(errno));
        return 1;
    }
    out_line(path, len);
    walk(fd, len);
    close(fd);
    out_flush();
    return status;
}
