/* The benchmark's tree generator: builds one of three shapes below a new
 * directory, creating everything relative to the parent's descriptor.
 *   bench_gen DIR wide FANOUT DEPTH FILES   FANOUT subdirectories per level,
 *                                            DEPTH levels, FILES files in
 *                                            every directory, DIR included
 *   bench_gen DIR deep LEVELS FILES          LEVELS nested directories, FILES
 *                                            files in every one, DIR included
 *   bench_gen DIR flat FILES DIRS            FILES files and DIRS empty
 *                                            subdirectories in DIR itself
 * DIR must not exist yet. Files are empty. Prints nothing; status 0 or 1. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void die(const char *what, const char *name)
{
    fprintf(stderr, "bench_gen: %s %s: %s\n", what, name, strerror(errno));
    exit(1);
}

static void make_files(int dir, long count)
{
    char name[32];
    for (long i = 0; i < count; ++i) {
        snprintf(name, sizeof name, "f%ld.txt", i);
        int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            die("create", name);
        close(fd);
    }
}

/* Makes directory name in dir and returns it opened. */
static int make_dir(int dir, const char *name)
{
    if (mkdirat(dir, name, 0755) != 0)
        die("mkdir", name);
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        die("open", name);
    return fd;
}

static void make_wide(int dir, long fanout, long depth, long files)
{
    make_files(dir, files);
    if (depth == 0)
        return;
    char name[32];
    for (long i = 0; i < fanout; ++i) {
        snprintf(name, sizeof name, "d%ld", i);
        int sub = make_dir(dir, name);
        make_wide(sub, fanout, depth - 1, files);
        close(sub);
    }
}

static long number(const char *text)
{
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno || *end || v < 0) {
        fprintf(stderr, "bench_gen: not a count: %s\n", text);
        exit(1);
    }
    return v;
}

int main(int argc, char **argv)
{
    if (argc < 5 || (strcmp(argv[2], "wide") == 0 && argc != 6) ||
        (strcmp(argv[2], "wide") != 0 && argc != 5)) {
        fprintf(stderr, "usage: bench_gen DIR wide FANOUT DEPTH FILES | DIR deep LEVELS FILES"
                        " | DIR flat FILES DIRS\n");
        return 1;
    }
    int root = make_dir(AT_FDCWD, argv[1]);
    if (strcmp(argv[2], "wide") == 0) {
        make_wide(root, number(argv[3]), number(argv[4]), number(argv[5]));
    } else if (strcmp(argv[2], "deep") == 0) {
        long levels = number(argv[3]), files = number(argv[4]);
        int dir = root;
        for (long i = 0; i < levels; ++i) {
            make_files(dir, files);
            int sub = make_dir(dir, "d");
            close(dir);
            dir = sub;
        }
        make_files(dir, files);
        root = dir;
    } else if (strcmp(argv[2], "flat") == 0) {
        long files = number(argv[3]), dirs = number(argv[4]);
        make_files(root, files);
        char name[32];
        for (long i = 0; i < dirs; ++i) {
            snprintf(name, sizeof name, "d%ld", i);
            close(make_dir(root, name));
        }
    } else {
        fprintf(stderr, "bench_gen: unknown shape %s\n", argv[2]);
        return 1;
    }
    close(root);
    return 0;
}
