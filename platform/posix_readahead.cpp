// Read-ahead for the POSIX directory search: reader threads read the
// directories the walker lists next, in its own order, while it draws the
// ones before them; the walker takes each one from here, or reads it itself.
// POSIX calls only; no Windows names here.
#include "platform/platform.h"
#include "platform/posix_internal.h"
#include "platform/posix_syscall.h"

#ifdef __linux__

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

// DIRPLOT_READAHEAD: 1 forces the readers on for tests (ra_forced below),
// 0 never starts them. Unset, they start once the walker's own reads are
// seen to wait.
#ifndef DIRPLOT_READAHEAD
#define DIRPLOT_READAHEAD -1
#endif

// The bound (its figures are in bench/README.md). Read ahead and not yet
// taken by the walker: at most `dirs` directories, holding at most `bytes`
// of entries and subdirectory names in all; a directory whose entries or
// offered names alone exceed dir_bytes is left to the walker (the names
// past it). The readers hold at most `fds` descriptors, and at most half of
// what the descriptor limit leaves beyond fds_kept; they give them back
// first when the process runs short.
struct ra_bounds {
    size_t dirs;
    size_t bytes;
    size_t dir_bytes;
    size_t fds;
    size_t fds_kept;
    size_t fetch_batch; // a read of the walker's this long says its directory is large
};

struct ra_node;
[[maybe_unused]] static int issue_awaited(ra_node *p);

// What the forced-on build does for its tests: the readers start at the
// first directory, within bounds tight enough to run short, under a limit
// of a few descriptors too, and the walker, before it reads a directory
// that a reader could, waits a little for one to take it up (await), so
// that the tests reach every path here and readers serve nearly every
// directory.
struct ra_test_hook {
    int start_at_once;
    int (*await)(ra_node *p);
    int fetch_anywhere; // parts of a directory are fetched whatever its positions look like
};

#if DIRPLOT_READAHEAD == 1
static const ra_bounds ra_bound = {16, 64 * 1024, 8 * 1024, 256, 4, 1};
static const ra_test_hook ra_forced = {1, issue_awaited, 1};
#else
static const ra_bounds ra_bound = {256, 1024 * 1024, 128 * 1024, 256, 16, 16 * 1024};
static const ra_test_hook ra_forced = {0, nullptr, 0};
#endif
static const size_t ra_first_read = 4 * 1024; // a reader's first buffer
static const long ra_readers_max = 64;

// Readers when DIRPLOT_READERS does not say. Their reads wait on the
// device, not the processor, so the count is not the number of cores; it
// was chosen by the cold benchmark (bench/README.md).
static const long ra_readers_default = 12;

// A read of the walker's own waited when it took longer than ra_slow_ns
// and the thread gave up the processor meanwhile (a voluntary switch). The
// readers start when ra_waits_to_start such reads come within
// ra_waits_window reads of the walker; a warm cache sees one now and then.
static const long long ra_slow_ns = 50 * 1000;
static const int ra_waits_to_start = 8;
static const int ra_waits_window = 256;

static const int ra_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;

enum node_state { node_reading, node_read, node_failed, node_taken };

// A directory the walker lists later, or one it is listing (taken: on the
// chain). The nodes are the walker's future as a tree: a node's issued
// children come in the walker's order, then the names not issued yet.
// Every field is read and written under ra_lock, but for the entries of a
// node being read, which belong to its reader until it is read. A chain
// node the walker is reading itself gets its names as its reads come.
struct ra_node {
    ra_node *parent;    // the node it was issued from, or the chain node above
    ra_node *next;      // the next issued sibling
    ra_node *first;     // issued children, in order
    ra_node *last;
    ra_node *scan;      // the first of them that may have work below it
    char *names;        // subdirectories not issued yet: names with terminators
    size_t names_pos;   // the first not issued
    size_t names_len;
    char *entries;      // the records read, as posix_search.cpp keeps them
    size_t entries_len;
    size_t entries_capacity;
    int fd;             // owned here; -1 when none
    int refs;           // the tree, its reader, each child being opened through fd
    int pins;           // children being opened through fd
    int in_tree;        // 0 once discarded
    int counted;        // counts in ra_held_dirs
    int open;           // names left to issue and a descriptor to open them by
    node_state state;
    size_t path_len;    // the length of its POSIX path, ending in '/'
    uint64_t dot_ino;   // what its "." entry gives, 0 when none
    int offering;       // the walker reads it: 0 before its "." entry, 1 offering names, -1 no more
    size_t name_len;
    char name[1];
};

// Short holds: waiting ones spin a little before they sleep.
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
static pthread_mutex_t ra_lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
#else
static pthread_mutex_t ra_lock = PTHREAD_MUTEX_INITIALIZER;
#endif
static pthread_cond_t ra_work = PTHREAD_COND_INITIALIZER;  // idle readers wait here
static pthread_cond_t ra_ready = PTHREAD_COND_INITIALIZER; // the walker waits here

// -1 not started (yet), 0 never, 1 readers run. Only the walker's thread
// writes it, before any reader starts.
static int ra_mode = DIRPLOT_READAHEAD == 0 ? 0 : -1;
static long long ra_started; // when the walker's own read began
static long ra_switches;     // voluntary switches at the last look
static int ra_waits;         // waited reads in this window
static int ra_reads;         // own reads in this window

// The chain: the nodes of the directories the walker is listing, shallowest
// first, each one's path a prefix of the next; ra_chain_path holds the
// deepest one's path. A directory whose path does not fit PATH_MAX is
// neither read ahead nor a chain node: the walker reads it, and every
// directory below it, itself.
static ra_node **ra_chain;
static size_t ra_chain_count;
static size_t ra_chain_capacity;
static char ra_chain_path[PATH_MAX];

static size_t ra_held_dirs;  // being read or read, not taken
static size_t ra_held_bytes; // entries and names
static size_t ra_held_fds;   // descriptors, reserved ones included
static size_t ra_fd_bound;
static int ra_idle;         // readers waiting for work
static int ra_full;         // they wait for the bound: woken at half of it
static ra_node *ra_awaited; // the node the walker waits for
static int ra_readers;      // how many run

// Parts of a large directory that the walker is reading itself, fetched
// ahead of it by the readers so that its reads find them cached: each
// through a descriptor of its own, from one position of the directory
// (lseek) to where the next part begins. A large directory's entries come
// one block after another, each read waiting for the last, which readers
// can do side by side. ext4 gives a position in hash order, a 63-bit
// number; parts are only fetched where the positions look like that.
struct ra_fetch {
    int fd;
    int64_t from;
    int64_t to;   // INT64_MAX: to the end
    size_t bound; // the descriptor bound fd was counted against
};
static ra_fetch ra_fetches[ra_readers_max];
static int ra_fetch_next; // the next one to take; taken in order
static int ra_fetch_count;

static long long clock_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// --- nodes (under ra_lock) -------------------------------------------------------------

// A node in c, or in a new block when c is null; c has room for a name of
// NAME_MAX bytes.
static ra_node *node_new(ra_node *parent, const char *name, size_t n, size_t path_len, ra_node *c = nullptr)
{
    if (!c)
        c = static_cast<ra_node *>(malloc(sizeof(ra_node) + n));
    if (!c)
        return nullptr;
    memset(c, 0, sizeof(ra_node));
    c->parent = parent;
    c->fd = -1;
    c->refs = 1;
    c->in_tree = 1;
    c->path_len = path_len;
    c->name_len = n;
    memcpy(c->name, name, n);
    c->name[n] = '\0';
    return c;
}

// Brings n->open up to date; a node out of the tree is never open.
static void node_update(ra_node *n)
{
    int open = n->in_tree && n->fd >= 0 && n->names_pos < n->names_len &&
               (n->state == node_read || n->state == node_taken);
    n->open = open;
}

static void node_close_fd(ra_node *n)
{
    if (n->fd >= 0) {
        posix_sys.readahead_holds(n->fd, 0, ra_fd_bound);
        close(n->fd);
        n->fd = -1;
        --ra_held_fds;
        node_update(n);
    }
}

static void node_drop_names(ra_node *n)
{
    if (n->names) {
        free(n->names);
        ra_held_bytes -= n->names_len;
    }
    n->names = nullptr;
    n->names_pos = n->names_len = 0;
    node_update(n);
}

static void node_drop_entries(ra_node *n)
{
    if (n->entries) {
        free(n->entries);
        ra_held_bytes -= n->entries_capacity;
    }
    n->entries = nullptr;
    n->entries_len = n->entries_capacity = 0;
}

static void node_uncount(ra_node *n)
{
    if (n->counted) {
        n->counted = 0;
        --ra_held_dirs;
    }
}

static void node_unref(ra_node *n)
{
    if (--n->refs > 0)
        return;
    node_close_fd(n);
    node_drop_names(n);
    node_drop_entries(n);
    node_uncount(n);
    free(n);
}

// Closes a node's descriptor once nothing here needs it: no name left to
// open through it, no open under way, not kept for the walker (a read node
// in the tree hands it over) and not in its reader's hands.
static void node_settle(ra_node *n)
{
    if (n->fd < 0 || n->pins > 0 || n->state == node_reading)
        return;
    if (n->in_tree && (n->state == node_read || n->names_pos < n->names_len))
        return;
    node_close_fd(n);
}

static void node_discard_below(ra_node *n)
{
    for (ra_node *c = n->first; c;) {
        ra_node *next = c->next;
        c->in_tree = 0;
        c->open = 0;
        node_discard_below(c);
        c = next;
    }
    n->first = n->last = n->scan = nullptr;
    node_uncount(n);
    node_drop_names(n);
    if (n->state != node_reading)
        node_drop_entries(n);
    node_settle(n);
    node_unref(n);
}

// Removes n, which its parent's list no longer holds, and everything
// issued below it. A reader at work on one of them finds it out of the
// tree when it is done.
static void node_discard(ra_node *n)
{
    n->in_tree = 0;
    n->open = 0;
    node_discard_below(n);
}

// Takes the first issued child off p's list.
static ra_node *node_unlink_first(ra_node *p)
{
    ra_node *c = p->first;
    p->first = c->next;
    if (!p->first)
        p->last = nullptr;
    if (p->scan == c)
        p->scan = c->next;
    c->next = nullptr;
    return c;
}

// Takes the first issued child off p's list and discards it.
static void node_discard_first(ra_node *p)
{
    node_discard(node_unlink_first(p));
}

// --- work for the readers (under ra_lock) ---------------------------------------------

// Wakes up to `count` idle readers.
static void readers_signal(size_t count)
{
    for (int i = 0; i < ra_idle && static_cast<size_t>(i) < count; ++i)
        pthread_cond_signal(&ra_work);
}

// The same for directories to read, unless the readers wait for the
// bound: they go on at half of it.
static void readers_wake(size_t count)
{
    if (!ra_full)
        readers_signal(count);
}

// Closes the parts of directories not fetched yet: the walker has gone on.
static void fetches_drop(void)
{
    while (ra_fetch_next < ra_fetch_count) {
        ra_fetch f = ra_fetches[ra_fetch_next++];
        posix_sys.readahead_holds(f.fd, 0, f.bound);
        close(f.fd);
        --ra_held_fds;
    }
    ra_fetch_next = ra_fetch_count = 0;
}

// After the walker took or passed directories: once the readers that wait
// for the bound have half of it again, they all go on. Waking them one
// directory at a time would cost a switch of threads for each.
static void readers_wake_below_bound(void)
{
    if (ra_full && ra_held_dirs <= ra_bound.dirs / 2 && ra_held_fds <= ra_fd_bound / 2 &&
        ra_held_bytes + ra_first_read <= ra_bound.bytes / 2) {
        ra_full = 0;
        pthread_cond_broadcast(&ra_work);
    }
}

static size_t names_count(const ra_node *n)
{
    size_t count = 0;
    for (size_t pos = n->names_pos; pos < n->names_len; pos += strlen(n->names + pos) + 1)
        ++count;
    return count;
}

// Whether nothing below the issued child c will ever be work: it is read
// (or failed), has no name left to issue, and its own scan has passed all
// its children. The scans start past such children.
static int node_spent(const ra_node *c)
{
    return c->state != node_reading && c->names_pos >= c->names_len && !c->scan;
}

// The node whose next name is, in the walker's order, the first directory
// nobody reads yet: below n, its read children's subtrees come first.
static ra_node *work_below(ra_node *n)
{
    while (n->scan && node_spent(n->scan))
        n->scan = n->scan->next;
    for (ra_node *c = n->scan; c; c = c->next)
        if (c->state == node_read)
            if (ra_node *w = work_below(c))
                return w;
    return n->open ? n : nullptr;
}

static ra_node *work_next(void)
{
    if (ra_full || ra_held_dirs >= ra_bound.dirs || ra_held_fds >= ra_fd_bound ||
        ra_held_bytes + ra_first_read > ra_bound.bytes) {
        ra_full = 1;
        return nullptr;
    }
    // The deepest directory being listed goes on first, then the one above.
    for (size_t i = ra_chain_count; i-- > 0;)
        if (ra_node *w = work_below(ra_chain[i]))
            return w;
    return nullptr;
}

// --- entries ---------------------------------------------------------------------------------

// The subdirectories that the records records[0..len) name and the walker
// descends, as names with terminators, into out (when not null); their
// length is returned. The walker descends an entry that is a directory (a
// link is not one here; an unknown type may be), not "." or "..", whose
// name holds no '\' and whose POSIX path, below the one of path_len
// bytes, fits PATH_MAX. *dot_ino gets the "." entry's inode number when the
// records hold it.
static size_t subdirs_scan(const char *records, size_t len, size_t path_len, char *out, uint64_t *dot_ino)
{
    size_t at = 0;
    for (size_t pos = 0; pos < len;) {
        const char *rec = records + pos;
        unsigned short reclen = record_length(rec);
        if (reclen == 0)
            break;
        pos += reclen;
        const char *name = rec + record_name;
        unsigned char type = static_cast<unsigned char>(rec[record_type]);
        if (record_is_dots(name)) {
            if (name[1] == '\0')
                memcpy(dot_ino, rec + record_ino, sizeof *dot_ino);
            continue;
        }
        if (type != DT_DIR && type != DT_UNKNOWN)
            continue;
        size_t n = strlen(name);
        if (path_len + n + 1 >= PATH_MAX || memchr(name, '\\', n))
            continue;
        if (out)
            memcpy(out + at, name, n + 1);
        at += n + 1;
    }
    return at;
}

// The subdirectories of a whole directory's entries, in *names (null when
// there are none or too many), and its "." inode number.
static size_t entries_subdirs(const char *entries, size_t len, size_t path_len, char **names, uint64_t *dot_ino)
{
    *dot_ino = 0;
    *names = nullptr;
    size_t total = subdirs_scan(entries, len, path_len, nullptr, dot_ino);
    if (total == 0 || total > ra_bound.dir_bytes)
        return 0;
    *names = static_cast<char *>(malloc(total));
    if (!*names)
        return 0;
    subdirs_scan(entries, len, path_len, *names, dot_ino);
    return total;
}

// Whether n may be one of the nodes above it: a bind mount of an ancestor
// gives the same "." inode number (the walker makes the exact check). Its
// subdirectories are then left to the walker.
static int node_repeats(const ra_node *n)
{
    for (const ra_node *a = n->parent; a && n->dot_ino; a = a->parent)
        if (a->dot_ino == n->dot_ino)
            return 1;
    return 0;
}

// Gives a node its subdirectory names when the bound allows.
static void node_set_names(ra_node *n, char *names, size_t len)
{
    if (!names)
        return;
    if (node_repeats(n) || ra_held_bytes + len > ra_bound.bytes) {
        free(names);
        return;
    }
    n->names = names;
    n->names_len = len;
    ra_held_bytes += len;
    node_update(n);
}

// --- readers -----------------------------------------------------------------------------------

// Adds more bytes to what is held: 1, or 0 when that passes the bound.
static int bytes_reserve(size_t more)
{
    pthread_mutex_lock(&ra_lock);
    int fits = ra_held_bytes + more <= ra_bound.bytes;
    if (fits)
        ra_held_bytes += more;
    pthread_mutex_unlock(&ra_lock);
    return fits;
}

// Reads directory fd into c's entries, in a buffer of *reserved bytes at
// first, which the pick reserved; *reserved is what stays reserved, for the
// caller to settle under the lock. 0 when it cannot read it, or may not
// (the bound), and the walker reads it.
static int reader_read(ra_node *c, int fd, size_t *reserved)
{
    char *buf = nullptr;
    size_t capacity = 0, len = 0;
    for (;;) {
        // Room for the largest record, or getdents64 reads no further.
        if (capacity - len < 1024) {
            size_t bigger = capacity ? capacity * 2 : *reserved;
            size_t more = bigger - capacity;
            char *b = nullptr;
            if (bigger <= ra_bound.dir_bytes && (capacity == 0 || bytes_reserve(more))) {
                b = static_cast<char *>(realloc(buf, bigger));
                if (capacity > 0)
                    *reserved += more;
            }
            if (!b) {
                free(buf);
                return 0;
            }
            buf = b;
            capacity = bigger;
        }
        long n = posix_sys.getdents(fd, buf + len, capacity - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            free(buf);
            return 0;
        }
        if (n == 0)
            break;
        len += static_cast<size_t>(n);
    }
    // Held until the walker comes: only what was read counts, and is kept.
    if (capacity - len >= 512) {
        size_t fit = len ? len : 1;
        if (char *b = static_cast<char *>(realloc(buf, fit))) {
            buf = b;
            capacity = fit;
        }
    }
    c->entries = buf;
    c->entries_len = len;
    c->entries_capacity = capacity;
    return 1;
}

static void node_fail(ra_node *c)
{
    c->state = node_failed;
    node_uncount(c);
    node_drop_entries(c);
    node_close_fd(c);
    if (ra_awaited == c)
        pthread_cond_signal(&ra_ready);
}

// Reads one part of a directory and throws the records away: the system
// keeps the blocks they came from, which the walker reads next.
static void reader_fetch(ra_fetch f)
{
    static const size_t size = 32 * 1024;
    char *buf = static_cast<char *>(malloc(size));
    if (buf && posix_sys.seek(f.fd, f.from) == f.from) {
        for (int past = 0; !past;) {
            long n = posix_sys.getdents(f.fd, buf, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (long pos = 0; pos < n;) {
                int64_t next;
                memcpy(&next, buf + pos + record_off, sizeof next);
                past |= next >= f.to;
                unsigned short reclen = record_length(buf + pos);
                if (reclen == 0)
                    break;
                pos += reclen;
            }
        }
    }
    free(buf);
    posix_sys.readahead_holds(f.fd, 0, f.bound);
    close(f.fd);
}

// A reader: fetches the parts of a directory the walker reads, first; else
// issues the next directory in the walker's order, opens it through its
// parent's descriptor (never following a link), reads it whole and offers
// its subdirectories; then the next one.
static void *reader_main(void *)
{
    ra_node *spare = nullptr; // the block of the next node, got while the lock is free
    pthread_mutex_lock(&ra_lock);
    for (;;) {
        if (ra_fetch_next < ra_fetch_count) {
            ra_fetch f = ra_fetches[ra_fetch_next++];
            pthread_mutex_unlock(&ra_lock);
            reader_fetch(f);
            pthread_mutex_lock(&ra_lock);
            --ra_held_fds;
            readers_wake_below_bound();
            continue;
        }
        ra_node *p = work_next();
        if (!p) {
            ++ra_idle;
            pthread_cond_wait(&ra_work, &ra_lock);
            --ra_idle;
            continue;
        }
        const char *name = p->names + p->names_pos;
        size_t n = strlen(name);
        p->names_pos += n + 1;
        ra_node *c = node_new(p, name, n, p->path_len + n + 1, n <= NAME_MAX ? spare : nullptr);
        if (c == spare)
            spare = nullptr;
        node_update(p);
        if (ra_awaited == p)
            pthread_cond_signal(&ra_ready);
        if (!c)
            continue; // the walker reads it
        size_t reserved = ra_first_read;
        ra_held_bytes += reserved;
        c->state = node_reading;
        c->refs = 2; // the tree and this reader
        c->counted = 1;
        ++ra_held_dirs;
        ++ra_held_fds; // reserved for c's descriptor
        if (p->last)
            p->last->next = c;
        else
            p->first = c;
        p->last = c;
        if (!p->scan)
            p->scan = c;
        ++p->pins; // p's descriptor stays open until the lock is taken again
        ++p->refs;
        int base = p->fd;
        size_t bound = ra_fd_bound; // the one c's descriptor was reserved against
        pthread_mutex_unlock(&ra_lock);

        if (!spare)
            spare = static_cast<ra_node *>(malloc(sizeof(ra_node) + NAME_MAX));
        int fd = posix_sys.openat(base, c->name, ra_open_flags);
        int error = errno;
        if (fd >= 0)
            posix_sys.readahead_holds(fd, 1, bound);
        int ok = fd >= 0 && reader_read(c, fd, &reserved);
        char *names = nullptr;
        size_t names_len = 0;
        if (ok)
            names_len = entries_subdirs(c->entries, c->entries_len, c->path_len, &names, &c->dot_ino);

        pthread_mutex_lock(&ra_lock);
        ra_held_bytes -= reserved - (ok ? c->entries_capacity : 0);
        --p->pins;
        if (ra_awaited == p && p->pins == 0)
            pthread_cond_signal(&ra_ready);
        node_settle(p);
        node_unref(p);
        if (fd >= 0) {
            c->fd = fd;
        } else {
            --ra_held_fds;
            if (error == EMFILE || error == ENFILE)
                ra_fd_bound = ra_held_fds; // short of descriptors: no more than now
        }
        if (!ok || !c->in_tree) {
            free(names);
            node_fail(c);
        } else {
            c->state = node_read;
            node_set_names(c, names, names_len);
            if (ra_awaited == c)
                pthread_cond_signal(&ra_ready);
            if (c->names)
                readers_wake(names_count(c) - 1); // this reader takes one itself
        }
        node_unref(c);
    }
}

// Starts the readers: ra_mode 1 when at least one runs, else 0.
static void readers_start(void)
{
    ra_mode = 0;
    long count = ra_readers_default;
    if (const char *v = getenv("DIRPLOT_READERS")) {
        char *end;
        long n = strtol(v, &end, 10);
        if (*v && !*end && n >= 0)
            count = n > ra_readers_max ? ra_readers_max : n;
    }
    size_t fds = ra_bound.fds;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        size_t spare = limit.rlim_cur > ra_bound.fds_kept ? (limit.rlim_cur - ra_bound.fds_kept) / 2 : 0;
        if (spare < fds)
            fds = spare;
    }
    ra_fd_bound = fds;
    if (count == 0 || fds == 0)
        return;

    // Readers take no signal: a signal's default action ends the whole
    // process whichever thread takes it, and the walker's thread takes them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int started = 0;
    for (long i = 0; i < count; ++i) {
        pthread_t id;
        if (pthread_create(&id, &attr, reader_main, nullptr) == 0)
            ++started;
    }
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ra_readers = started;
    ra_mode = started > 0;
}

// Whether the walker's reads wait: called after each of its own reads,
// which began at ra_started.
static int reads_wait(void)
{
    if (++ra_reads > ra_waits_window)
        ra_reads = ra_waits = 0;
    if (clock_ns() - ra_started < ra_slow_ns)
        return 0;
    struct rusage u;
    if (getrusage(RUSAGE_THREAD, &u) != 0)
        return 0;
    if (u.ru_nvcsw > ra_switches)
        ++ra_waits;
    ra_switches = u.ru_nvcsw;
    return ra_waits >= ra_waits_to_start;
}

// --- the walker's side -----------------------------------------------------------------------

static int chain_push(ra_node *n)
{
    if (ra_chain_count == ra_chain_capacity) {
        size_t capacity = ra_chain_capacity ? ra_chain_capacity * 2 : 64;
        ra_node **bigger = static_cast<ra_node **>(realloc(ra_chain, capacity * sizeof *bigger));
        if (!bigger)
            return 0;
        ra_chain = bigger;
        ra_chain_capacity = capacity;
    }
    ra_chain[ra_chain_count++] = n;
    return 1;
}

// Leaves the chain nodes that are not on the way to dir: their
// subdirectories have all been listed, or never will be.
static void chain_leave(const char *dir, size_t dir_len)
{
    while (ra_chain_count > 0) {
        const ra_node *top = ra_chain[ra_chain_count - 1];
        if (top->path_len < dir_len && memcmp(ra_chain_path, dir, top->path_len) == 0)
            return;
        node_discard(ra_chain[--ra_chain_count]);
    }
}

// The test hook of the forced-on build: p's next name to issue is the one
// the walker reads next, and it waits up to a second for a reader to take
// it up. 1 when one did (it is p's first child then).
static int issue_awaited(ra_node *p)
{
    node_update(p);
    readers_wake_below_bound();
    if (!p->open || ra_full)
        return 0;
    readers_wake(1);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 1;
    ra_awaited = p;
    while (!p->first && pthread_cond_timedwait(&ra_ready, &ra_lock, &until) == 0) {
    }
    ra_awaited = nullptr;
    return p->first != nullptr;
}

// The issued child of p named name, every child before it discarded (the
// walker has passed them). A name not issued yet is taken off p's names,
// and all issued ones go (they came before it); a name p does not know
// (a link, which the walker tries and refuses, or one not offered) changes
// nothing.
static ra_node *child_find(ra_node *p, const char *name, size_t n)
{
    ra_node *c = p->first;
    while (c && (c->name_len != n || memcmp(c->name, name, n) != 0))
        c = c->next;
    if (c) {
        while (p->first != c)
            node_discard_first(p);
        return c;
    }
    for (size_t pos = p->names_pos; pos < p->names_len;) {
        size_t len = strlen(p->names + pos);
        if (len == n && memcmp(p->names + pos, name, n) == 0) {
            while (p->first)
                node_discard_first(p);
            p->names_pos = pos;
            if (ra_forced.await && ra_forced.await(p))
                return p->first;
            p->names_pos = pos + n + 1;
            node_update(p);
            node_settle(p);
            return nullptr;
        }
        pos += len + 1;
    }
    return nullptr;
}

// Hands the read node c, the first child of p, to the walker, in *listing
// (its earlier buffer is the caller's to free);
// it becomes the deepest chain node.
static void node_take(ra_node *p, ra_node *c, const char *dir, size_t dir_len, posix_listing *listing)
{
    node_unlink_first(p);
    int fd = -1;
    if (c->names_pos < c->names_len || c->pins > 0) {
        // Still the base of reads below it: the walker gets a copy.
        fd = posix_sys.dupfd(c->fd);
        if (fd < 0) {
            node_drop_names(c);
            ra_awaited = c;
            while (c->pins > 0)
                pthread_cond_wait(&ra_ready, &ra_lock);
            ra_awaited = nullptr;
        }
    }
    if (fd < 0) {
        fd = c->fd;
        posix_sys.readahead_holds(fd, 0, ra_fd_bound);
        c->fd = -1;
        --ra_held_fds;
        node_update(c);
    }
    listing->entries = c->entries;
    listing->capacity = c->entries_capacity;
    listing->len = c->entries_len;
    listing->fd = fd;
    ra_held_bytes -= c->entries_capacity;
    c->entries = nullptr;
    c->entries_len = c->entries_capacity = 0;
    c->state = node_taken;
    node_uncount(c);
    if (chain_push(c))
        memcpy(ra_chain_path + p->path_len, dir + p->path_len, dir_len - p->path_len);
    else
        node_discard(c); // no room to follow it: the walker has it all the same
}

int readahead_take(const char *dir, size_t dir_len, posix_listing *listing)
{
    if (ra_mode != 1)
        return 0;
    char *held = listing->entries; // freed once the lock is free again
    pthread_mutex_lock(&ra_lock);
    fetches_drop();
    chain_leave(dir, dir_len);
    int served = 0;
    if (ra_chain_count > 0 && dir_len < sizeof ra_chain_path) {
        ra_node *p = ra_chain[ra_chain_count - 1];
        const char *name = dir + p->path_len;
        size_t n = dir_len - p->path_len - 1;
        // Only a direct subdirectory of the deepest chain node can be here.
        if (n > 0 && !memchr(name, '/', n)) {
            if (ra_node *c = child_find(p, name, n)) {
                ra_awaited = c;
                while (c->state == node_reading)
                    pthread_cond_wait(&ra_ready, &ra_lock);
                ra_awaited = nullptr;
                served = c->state == node_read;
                if (served)
                    node_take(p, c, dir, dir_len, listing);
                else
                    node_discard_first(p);
            }
        }
    }
    readers_wake_below_bound();
    pthread_mutex_unlock(&ra_lock);
    if (served)
        free(held);
    return served;
}

// The directory the walker reads itself: its chain node (null when it has
// none) and its descriptor, while the read lasts.
static ra_node *ra_own;
static int ra_own_fd = -1;
static const char *ra_own_path;
static size_t ra_own_len;
static uint64_t ra_own_dot;   // its "." inode number, once read
static int ra_own_first_kept; // its first subdirectory was met (and is not offered)
static int ra_own_sized;      // a read of it was long enough to tell whether to fetch it ahead
static int ra_waited;         // the walker's reads were seen to wait

// Makes the directory the walker reads the deepest chain node.
static void own_push(const char *dir, size_t dir_len)
{
    pthread_mutex_lock(&ra_lock);
    fetches_drop();
    chain_leave(dir, dir_len);
    if (dir_len < sizeof ra_chain_path) {
        ra_node *parent = ra_chain_count ? ra_chain[ra_chain_count - 1] : nullptr;
        ra_own = node_new(parent, "", 0, dir_len);
        if (ra_own && chain_push(ra_own)) {
            ra_own->state = node_taken;
            memcpy(ra_chain_path, dir, dir_len);
        } else {
            free(ra_own);
            ra_own = nullptr;
        }
    }
    pthread_mutex_unlock(&ra_lock);
}

void readahead_reading(const char *dir, size_t dir_len, int fd)
{
    ra_own = nullptr;
    ra_own_fd = fd;
    ra_own_path = dir;
    ra_own_len = dir_len;
    ra_own_dot = 0;
    ra_own_first_kept = 0;
    ra_own_sized = 0;
    if (ra_mode < 0 && ra_forced.start_at_once)
        readers_start();
    if (ra_mode == 1)
        own_push(dir, dir_len);
    ra_started = clock_ns();
}

// The names of one read of the walker's that the readers may take, into
// *names: the subdirectories it names but for the directory's first (the
// walker goes there next, and would only wait for a reader). Their length.
static size_t own_names(const char *records, size_t len, const char **names)
{
    static char *buf;
    static size_t capacity;
    size_t total = subdirs_scan(records, len, ra_own_len, nullptr, &ra_own_dot);
    if (total > capacity) {
        char *bigger = static_cast<char *>(realloc(buf, total));
        if (!bigger)
            return 0;
        buf = bigger;
        capacity = total;
    }
    subdirs_scan(records, len, ra_own_len, buf, &ra_own_dot);
    *names = buf;
    if (total > 0 && !ra_own_first_kept) {
        ra_own_first_kept = 1;
        size_t first = strlen(buf) + 1;
        *names += first;
        total -= first;
    }
    return total;
}

// Offers names[0..total) to the readers: from the read that holds the "."
// entry on (unless that says the directory may repeat one above it),
// within the bound; names that do not fit end the offer, and the walker
// reads the rest itself.
static void own_offer(const char *from, size_t total)
{
    ra_node *n = ra_own;
    pthread_mutex_lock(&ra_lock);
    if (n->offering == 0 && ra_own_dot) {
        n->dot_ino = ra_own_dot;
        n->offering = node_repeats(n) ? -1 : 1;
    }
    if (n->offering == 1 && total > 0) {
        char *grown = nullptr;
        if (n->names_len + total <= ra_bound.dir_bytes && ra_held_bytes + total <= ra_bound.bytes)
            grown = static_cast<char *>(realloc(n->names, n->names_len + total));
        if (grown && n->fd < 0 && ra_held_fds < ra_fd_bound) {
            // The readers open its subdirectories through a descriptor of their own.
            n->fd = posix_sys.dupfd(ra_own_fd);
            if (n->fd >= 0) {
                ++ra_held_fds;
                posix_sys.readahead_holds(n->fd, 1, ra_fd_bound);
            }
        }
        if (grown)
            n->names = grown;
        if (grown && n->fd >= 0) {
            memcpy(n->names + n->names_len, from, total);
            n->names_len += total;
            ra_held_bytes += total;
            node_update(n);
            readers_wake(names_count(n));
        } else {
            n->offering = -1;
        }
    }
    pthread_mutex_unlock(&ra_lock);
}

// Whether the read records[0..len) says that the directory is large and
// its positions are ext4's hash order; *from is where the walker's next
// read begins. The first long read of a directory decides, once.
static int own_large(const char *records, size_t len, int64_t *from)
{
    if (ra_own_sized || len < ra_bound.fetch_batch)
        return 0;
    ra_own_sized = 1;
    int64_t next = 0;
    for (size_t pos = 0; pos < len;) {
        unsigned short reclen = record_length(records + pos);
        if (reclen == 0)
            break;
        memcpy(&next, records + pos + record_off, sizeof next);
        pos += reclen;
    }
    *from = next;
    return ra_forced.fetch_anywhere || (next > (INT64_C(1) << 32) && next < INT64_MAX);
}

// Gives the readers the rest of the directory from position from on, in
// parts, as many as there are readers; the walker reads the first itself.
static void own_fetch(int64_t from)
{
    int parts = ra_readers < ra_readers_max ? ra_readers : ra_readers_max;
    if (from < 0 || parts < 2)
        return;
    int64_t step = (INT64_MAX - from) / parts;
    pthread_mutex_lock(&ra_lock);
    fetches_drop();
    int fds = static_cast<int>(ra_fd_bound > ra_held_fds ? ra_fd_bound - ra_held_fds : 0);
    int count = parts - 1 < fds ? parts - 1 : fds;
    ra_held_fds += static_cast<size_t>(count); // reserved for them
    size_t bound = ra_fd_bound;
    pthread_mutex_unlock(&ra_lock);

    ra_fetch got[ra_readers_max];
    int opened = 0;
    for (int k = 1; k <= count; ++k) {
        int fd = posix_sys.reopen(ra_own_fd);
        if (fd < 0)
            break;
        posix_sys.readahead_holds(fd, 1, bound);
        got[opened++] = {fd, from + k * step, k + 1 == parts ? INT64_MAX : from + (k + 1) * step, bound};
    }

    pthread_mutex_lock(&ra_lock);
    ra_held_fds -= static_cast<size_t>(count - opened);
    memcpy(ra_fetches, got, static_cast<size_t>(opened) * sizeof *got);
    ra_fetch_next = 0;
    ra_fetch_count = opened;
    readers_signal(static_cast<size_t>(opened));
    pthread_mutex_unlock(&ra_lock);
}

// The readers start once the walker's reads are seen to wait and a read
// gives them something to do: a chain (each directory's one subdirectory
// the walker's next) never starts them.
void readahead_batch(const char *records, size_t len)
{
    if (ra_mode == 0)
        return;
    // The "." entry comes first, or nearly.
    for (size_t pos = 0; !ra_own_dot && pos < len;) {
        const char *rec = records + pos;
        unsigned short reclen = record_length(rec);
        if (reclen == 0)
            break;
        if (rec[record_name] == '.' && rec[record_name + 1] == '\0')
            memcpy(&ra_own_dot, rec + record_ino, sizeof ra_own_dot);
        pos += reclen;
    }
    if (ra_mode < 0 && !ra_waited) {
        ra_waited = reads_wait();
        ra_started = clock_ns();
        if (!ra_waited)
            return;
    }
    if (ra_own_len >= PATH_MAX)
        return;
    const char *names = nullptr;
    size_t total = own_names(records, len, &names);
    int64_t from = 0;
    int large = own_large(records, len, &from);
    if (ra_mode < 0) {
        if (total == 0 && !large)
            return;
        readers_start();
        if (ra_mode != 1)
            return;
        own_push(ra_own_path, ra_own_len);
    }
    if (large)
        own_fetch(from);
    if (ra_own && total > 0)
        own_offer(names, total);
}

int readahead_give_back(void)
{
    if (ra_mode != 1)
        return 0;
    pthread_mutex_lock(&ra_lock);
    size_t before = ra_held_fds;
    fetches_drop();
    // What was read ahead goes (the walker reads it again), and the chain
    // keeps no names to open.
    for (size_t i = 0; i < ra_chain_count; ++i) {
        ra_node *p = ra_chain[i];
        while (p->first)
            node_discard_first(p);
        node_drop_names(p);
        if (p->offering == 1)
            p->offering = -1;
        node_settle(p);
    }
    size_t closed = before - ra_held_fds;
    ra_fd_bound = ra_held_fds / 2; // and hold fewer from now on
    readers_wake_below_bound();
    pthread_mutex_unlock(&ra_lock);
    return closed > 0;
}

#else

// Elsewhere the walker reads every directory itself.
int readahead_take(const char *, size_t, posix_listing *)
{
    return 0;
}

void readahead_reading(const char *, size_t, int)
{
}

void readahead_batch(const char *, size_t)
{
}

int readahead_give_back(void)
{
    return 0;
}

#endif
