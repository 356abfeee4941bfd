/* The floor walker: the least work a listing of a tree can do on Linux, the
 * reference the benchmark measures dirplot against.
 *   bench_floor DIR          prints DIR and the path of every entry below it
 *   bench_floor -d DIR       prints DIR and the path of every directory below it
 *   bench_floor -j N [-d] DIR  the same lines with N threads walking the tree
 *                            together, in no fixed order: the parallel floor
 *   bench_floor -b BYTES ... each getdents64 call reads at most BYTES (at
 *                            least 1024; default 32 KiB)
 * Paths are DIR + "/" + the names on the way, one per line, like find's
 * output. Each directory is opened relative to its parent's descriptor and
 * read to its end with getdents64, BYTES at a time into one fixed buffer,
 * each part's lines written before the next part is read; its entries are
 * classified by their d_type alone (no stat: a link or an unknown type is
 * not descended); every line is written once into a 64 KiB output buffer.
 * "." and ".." are skipped. Status 0, or 1 when a directory cannot be
 * opened or read.
 *
 * The read size is the one choice a plain walk has, and file systems differ
 * on it (XFS reads a large directory much slower in large parts than in
 * parts of 32 KiB): the benchmark measures a few and uses the fastest.
 *
 * With -j, the threads share one stack of directories still to read: each
 * takes the newest, reads it, writes its lines into an output buffer of its
 * own (written whole under a lock) and pushes its subdirectories. A
 * directory's descriptor stays open until every subdirectory has been
 * opened through it. That is the least a listing with N reads in flight can
 * do; the order of its lines is whatever the threads give. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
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

/* The read size, the buffer of the sequential walk's reads, and a stack of
 * the subdirectory names of every directory on the way down. */
static size_t read_size = 32 * 1024;
static char *entries;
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

/* A buffer of read_size bytes for read_part. */
static char *read_buffer(void)
{
    char *buf = malloc(read_size);
    if (!buf) {
        fprintf(stderr, "bench_floor: out of memory\n");
        exit(3);
    }
    return buf;
}

/* Reads the next part of the open directory fd into buf (read_size bytes);
 * returns the bytes read, 0 at the end or after an error. */
static size_t read_part(int fd, char *buf)
{
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, read_size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            status = 1;
            return 0;
        }
        return (size_t)n;
    }
}

/* The name of the entry e when the walk prints it: not "." or "..", and a
 * directory when only directories are listed; NULL otherwise. */
static const char *entry_listed(const struct dirent64 *e)
{
    const char *name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        return NULL;
    if (dirs_only && e->d_type != DT_DIR)
        return NULL;
    return name;
}

/* Lists the open directory fd, whose path is path[0..len). */
static void walk(int fd, size_t len)
{
    size_t names_base = names_len;
    path[len] = '/';
    size_t len_read;
    while ((len_read = read_part(fd, entries)) > 0) {
        for (size_t pos = 0; pos < len_read;) {
            struct dirent64 *e = (struct dirent64 *)(entries + pos);
            pos += e->d_reclen;
            const char *name = entry_listed(e);
            if (!name)
                continue;
            int is_dir = e->d_type == DT_DIR;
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

/* --- the parallel floor (-j N) --------------------------------------------------- */

/* A directory to read or being read. refs: one for its own read, one for
 * each subdirectory not yet opened through fd; the last one closes fd. */
struct pdir {
    struct pdir *parent;
    struct pdir *next; /* in the stack */
    int fd;
    int refs;
    size_t len; /* of path */
    char path[];
};

static pthread_mutex_t plock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t pwork = PTHREAD_COND_INITIALIZER;
static pthread_mutex_t out_lock = PTHREAD_MUTEX_INITIALIZER;
static struct pdir *pstack;
static long pbusy; /* directories in the stack or being read */

static void pdir_release(struct pdir *d)
{
    pthread_mutex_lock(&plock);
    int last = --d->refs == 0;
    pthread_mutex_unlock(&plock);
    if (last) {
        close(d->fd);
        free(d);
    }
}

static void pout_flush(char *buf, size_t *used)
{
    pthread_mutex_lock(&out_lock);
    const char *p = buf;
    while (*used > 0) {
        ssize_t n = write(1, p, *used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            exit(2);
        p += n;
        *used -= (size_t)n;
    }
    pthread_mutex_unlock(&out_lock);
}

static void *pworker(void *arg)
{
    (void)arg;
    static __thread char buf[64 * 1024];
    size_t used = 0;
    char *ents = read_buffer();
    pthread_mutex_lock(&plock);
    for (;;) {
        while (!pstack && pbusy > 0)
            pthread_cond_wait(&pwork, &plock);
        if (!pstack)
            break;
        struct pdir *d = pstack;
        pstack = d->next;
        pthread_mutex_unlock(&plock);

        if (d->parent) {
            d->fd = openat(d->parent->fd, d->path + d->parent->len + 1, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            pdir_release(d->parent);
        }
        struct pdir *first = NULL, *last = NULL;
        long found = 0;
        if (d->fd < 0)
            status = 1;
        size_t len;
        while (d->fd >= 0 && (len = read_part(d->fd, ents)) > 0) {
            for (size_t pos = 0; pos < len;) {
                struct dirent64 *e = (struct dirent64 *)(ents + pos);
                pos += e->d_reclen;
                const char *name = entry_listed(e);
                if (!name)
                    continue;
                int is_dir = e->d_type == DT_DIR;
                size_t n = strlen(name);
                if (d->len + 2 + n > sizeof buf - used)
                    pout_flush(buf, &used);
                if (d->len + 2 + n > sizeof buf) {
                    fprintf(stderr, "bench_floor: path too long\n");
                    exit(1);
                }
                memcpy(buf + used, d->path, d->len);
                buf[used + d->len] = '/';
                memcpy(buf + used + d->len + 1, name, n);
                buf[used + d->len + 1 + n] = '\n';
                used += d->len + 2 + n;
                if (is_dir) {
                    struct pdir *s = malloc(sizeof *s + d->len + n + 2);
                    if (!s) {
                        fprintf(stderr, "bench_floor: out of memory\n");
                        exit(3);
                    }
                    s->parent = d;
                    s->fd = -1;
                    s->refs = 1;
                    s->len = d->len + 1 + n;
                    memcpy(s->path, d->path, d->len);
                    s->path[d->len] = '/';
                    memcpy(s->path + d->len + 1, name, n + 1);
                    /* in their order, the first on top */
                    s->next = NULL;
                    if (last)
                        last->next = s;
                    else
                        first = s;
                    last = s;
                    ++found;
                }
            }
        }
        pthread_mutex_lock(&plock);
        if (found) {
            d->refs += (int)found;
            last->next = pstack;
            pstack = first;
            pbusy += found;
            pthread_cond_broadcast(&pwork);
        }
        --pbusy;
        if (pbusy == 0)
            pthread_cond_broadcast(&pwork);
        int gone = --d->refs == 0;
        pthread_mutex_unlock(&plock);
        if (gone) {
            if (d->fd >= 0)
                close(d->fd);
            free(d);
        }
        pthread_mutex_lock(&plock);
    }
    pthread_mutex_unlock(&plock);
    pout_flush(buf, &used);
    free(ents);
    return NULL;
}

/* Lists the open directory fd, path path[0..len), with threads workers. */
static void walk_parallel(int fd, size_t len, long threads)
{
    struct pdir *root = malloc(sizeof *root + len + 1);
    if (!root)
        exit(3);
    root->parent = NULL;
    root->next = NULL;
    root->fd = fd;
    root->refs = 1;
    root->len = len;
    memcpy(root->path, path, len);
    root->path[len] = '\0';
    pstack = root;
    pbusy = 1;
    pthread_t *ids = calloc((size_t)threads, sizeof *ids);
    if (!ids)
        exit(3);
    for (long i = 0; i < threads; ++i)
        if (pthread_create(&ids[i], NULL, pworker, NULL) != 0) {
            fprintf(stderr, "bench_floor: cannot start a thread\n");
            exit(1);
        }
    for (long i = 0; i < threads; ++i)
        pthread_join(ids[i], NULL);
    free(ids);
}

int main(int argc, char **argv)
{
    int arg = 1;
    long threads = 0;
    for (; arg < argc; ++arg) {
        if (strcmp(argv[arg], "-d") == 0) {
            dirs_only = 1;
        } else if (strcmp(argv[arg], "-b") == 0 && arg + 1 < argc) {
            char *end;
            long bytes = strtol(argv[++arg], &end, 10);
            if (*end || bytes < 1024 || bytes > 64L * 1024 * 1024) {
                fprintf(stderr, "bench_floor: not a read size (1024 to 64 MiB): %s\n", argv[arg]);
                return 1;
            }
            read_size = (size_t)bytes;
        } else if (strcmp(argv[arg], "-j") == 0 && arg + 1 < argc) {
            char *end;
            threads = strtol(argv[++arg], &end, 10);
            if (*end || threads < 1 || threads > 1024) {
                fprintf(stderr, "bench_floor: not a thread count: %s\n", argv[arg]);
                return 1;
            }
        } else {
            break;
        }
    }
    if (arg + 1 != argc) {
        fprintf(stderr, "usage: bench_floor [-b BYTES] [-j N] [-d] DIR\n");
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
    if (threads) {
        out_flush();
        walk_parallel(fd, len, threads);
        return status;
    }
    entries = read_buffer();
    walk(fd, len);
    close(fd);
    out_flush();
    return status;
}
