// Read-ahead for the POSIX directory search: reader threads read the
// directories the walker lists next, in its own order, while it draws the
// ones before them; the walker takes each one from here, or reads it itself.
// POSIX calls only; no Windows names here.
#include "platform/platform.h"
#include "platform/posix_hooks.h"
#include "platform/posix_internal.h"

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

#include <atomic>

// DIRPLOT_READAHEAD: 1 starts the readers at the first directory, with
// tighter bounds, and has the walker wait a little for a reader to take
// up a directory it could read itself, so that tests reach every path here
// and a reader serves nearly every directory; 0 never starts them. Unset,
// they start once the walker's own reads are seen to wait.
#ifndef DIRPLOT_READAHEAD
#define DIRPLOT_READAHEAD -1
#endif

// The bound. Read ahead and not yet taken by the walker: at most ra_dirs
// directories, holding at most ra_bytes of entries and subdirectory names
// in all; a directory whose entries or subdirectory names alone exceed
// ra_dir_bytes is left to the walker. The readers hold at most ra_fds
// descriptors, and at most half of what the descriptor limit leaves beyond
// ra_fds_kept; they give them back first when the process runs short.
// Forced on, the bounds are tight and the readers run even under a limit
// of a few descriptors, so that tests make them run short.
#if DIRPLOT_READAHEAD == 1
static const size_t ra_dirs = 16;
static const size_t ra_bytes = 64 * 1024;
static const size_t ra_dir_bytes = 8 * 1024;
static const size_t ra_fds_kept = 4;
#else
static const size_t ra_dirs = 256;
static const size_t ra_bytes = 1024 * 1024;
static const size_t ra_dir_bytes = 128 * 1024;
static const size_t ra_fds_kept = 16;
#endif
static const size_t ra_fds = 256;
static const size_t ra_first_read = 4 * 1024; // a reader's first buffer
static const long ra_readers_max = 64;

// Readers when DIRPLOT_READERS does not say. Their reads wait on the
// device, not the processor, so the count is not the number of cores. On a
// cold tree 8 readers kept pace with the parallel floor of 8 threads on 15
// cores and on 2, at a third of the sequential time; more went faster on
// many cores only, with more memory, and no longer kept pace with a
// parallel walk of as many threads (bench/README.md).
static const long ra_readers_default = 8;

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
// node being read, which belong to its reader until it is read.
struct ra_node {
    ra_node *parent;    // the node it was issued from, or the chain node above
    ra_node *next;      // the next issued sibling
    ra_node *first;     // issued children, in order
    ra_node *last;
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
    size_t open_below;  // open nodes here and below, up to the next chain node
    node_state state;
    size_t pattern_len; // its search pattern's length, for the path limit
    uint64_t dot_ino;   // what its "." entry gives, 0 when none
    size_t path_len;    // chain nodes: the length of their path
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
// deepest one's path.
static ra_node **ra_chain;
static size_t ra_chain_count;
static size_t ra_chain_capacity;
static char ra_chain_path[2 * PATH_MAX + 8];

static size_t ra_held_dirs;               // being read or read, not taken
static std::atomic<size_t> ra_held_bytes; // entries and names; readers reserve without the lock
static size_t ra_held_fds;                // descriptors, reserved ones included
static size_t ra_fd_bound;
static int ra_idle;         // readers waiting for work
static int ra_full;         // they wait for the bound: woken at half of it
static ra_node *ra_awaited; // the node the walker waits for

static long long clock_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// --- nodes (under ra_lock) -------------------------------------------------------------

static ra_node *node_new(ra_node *parent, const char *name, size_t n, size_t pattern_len)
{
    ra_node *c = static_cast<ra_node *>(malloc(sizeof(ra_node) + n));
    if (!c)
        return nullptr;
    memset(c, 0, sizeof(ra_node));
    c->parent = parent;
    c->fd = -1;
    c->refs = 1;
    c->in_tree = 1;
    c->pattern_len = pattern_len;
    c->name_len = n;
    memcpy(c->name, name, n);
    c->name[n] = '\0';
    return c;
}

// Adds delta to the open counts of n and of the nodes above it, up to the
// first chain node: a chain node counts what was issued below it, not the
// chain below it, so that a change costs the depth read ahead, not the
// depth of the tree.
static void counts_add(ra_node *n, long delta)
{
    for (ra_node *a = n; a; a = a->parent) {
        a->open_below += static_cast<size_t>(delta);
        if (a->state == node_taken)
            break;
    }
}

// Brings n->open and the counts above it up to date; nodes out of the
// tree count nowhere.
static void node_update(ra_node *n)
{
    int open = n->in_tree && n->fd >= 0 && n->names_pos < n->names_len &&
               (n->state == node_read || n->state == node_taken);
    if (open == n->open)
        return;
    n->open = open;
    counts_add(n, open ? 1 : -1);
}

static void node_close_fd(ra_node *n)
{
    if (n->fd >= 0) {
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
    n->first = n->last = nullptr;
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
    if (n->state != node_taken && n->parent)
        counts_add(n->parent, -static_cast<long>(n->open_below));
    n->in_tree = 0;
    n->open = 0;
    node_discard_below(n);
}

// Takes the first issued child off p's list and discards it.
static void node_discard_first(ra_node *p)
{
    ra_node *c = p->first;
    p->first = c->next;
    if (!p->first)
        p->last = nullptr;
    node_discard(c);
}

// --- work for the readers (under ra_lock) ---------------------------------------------

// Wakes up to `count` idle readers.
static void readers_wake(size_t count)
{
    for (int i = 0; i < ra_idle && static_cast<size_t>(i) < count; ++i)
        pthread_cond_signal(&ra_work);
}

// After the walker took or passed directories: once the readers that wait
// for the bound have half of it again, they all go on. Waking them one
// directory at a time would cost a switch of threads for each.
static void readers_wake_below_bound(void)
{
    if (ra_full && ra_held_dirs <= ra_dirs / 2 && ra_held_fds <= ra_fd_bound / 2 &&
        ra_held_bytes + ra_first_read <= ra_bytes / 2) {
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

// The node whose next name is, in the walker's order, the first directory
// nobody reads yet: below n, its read children's subtrees come first.
static ra_node *work_below(ra_node *n)
{
    for (ra_node *c = n->first; c; c = c->next)
        if (c->state == node_read && c->open_below > 0)
            if (ra_node *w = work_below(c))
                return w;
    return n->open ? n : nullptr;
}

static ra_node *work_next(void)
{
    if (ra_full || ra_held_dirs >= ra_dirs || ra_held_fds >= ra_fd_bound || ra_held_bytes + ra_first_read > ra_bytes) {
        ra_full = 1;
        return nullptr;
    }
    // The deepest directory being listed goes on first, then the one above.
    for (size_t i = ra_chain_count; i-- > 0;)
        if (ra_chain[i]->open_below > 0)
            if (ra_node *w = work_below(ra_chain[i]))
                return w;
    return nullptr;
}

// --- entries ---------------------------------------------------------------------------------

// The subdirectories of entries that the walker descends, as names with
// terminators in *names (null when there are none or too many), and the
// inode number of the "." entry. The walker descends an entry that is a
// directory (a link is not one here; an unknown type may be), not "." or
// "..", whose name holds no '\' and whose search pattern fits the path
// limit. Returns the names' length.
static size_t entries_subdirs(const char *entries, size_t len, size_t pattern_len, char **names, uint64_t *dot_ino)
{
    size_t total = 0;
    *dot_ino = 0;
    *names = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        size_t at = 0;
        for (size_t pos = 0; pos < len;) {
            const char *rec = entries + pos;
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
            if (pattern_len + n + 1 >= PLAT_PATH_MAX || memchr(name, '\\', n))
                continue;
            if (pass == 1)
                memcpy(*names + at, name, n + 1);
            at += n + 1;
        }
        if (pass == 0) {
            total = at;
            if (total == 0 || total > ra_dir_bytes)
                return 0;
            *names = static_cast<char *>(malloc(total));
            if (!*names)
                return 0;
        }
    }
    return total;
}

// Gives a node its subdirectory names when the bound allows, and unless it
// may be one of the nodes above it (a bind mount of an ancestor gives the
// same "." inode number; the walker makes the exact check).
static void node_set_names(ra_node *n, char *names, size_t len)
{
    if (!names)
        return;
    int repeats = 0;
    for (const ra_node *a = n->parent; a && n->dot_ino && !repeats; a = a->parent)
        repeats = a->dot_ino == n->dot_ino;
    if (repeats || ra_held_bytes + len > ra_bytes) {
        free(names);
        return;
    }
    n->names = names;
    n->names_len = len;
    ra_held_bytes += len;
    node_update(n);
}

// --- readers -----------------------------------------------------------------------------------

// Reads directory fd into c's entries; 0 when it cannot, or may not (the
// bound), and the walker reads it.
static int reader_read(ra_node *c, int fd)
{
    char *buf = nullptr;
    size_t capacity = 0, len = 0;
    for (;;) {
        // Room for the largest record, or getdents64 reads no further.
        if (capacity - len < 1024) {
            size_t bigger = capacity ? capacity * 2 : ra_first_read;
            size_t more = bigger - capacity;
            char *b = nullptr;
            if (bigger <= ra_dir_bytes) {
                if (ra_held_bytes.fetch_add(more) + more <= ra_bytes)
                    b = static_cast<char *>(realloc(buf, bigger));
                if (!b)
                    ra_held_bytes -= more;
            }
            if (!b) {
                ra_held_bytes -= capacity;
                free(buf);
                return 0;
            }
            buf = b;
            capacity = bigger;
        }
        long n = posix_getdents(fd, buf + len, capacity - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ra_held_bytes -= capacity;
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
            ra_held_bytes -= capacity - fit;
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

// A reader: issues the next directory in the walker's order, opens it
// through its parent's descriptor (never following a link), reads it
// whole and offers its subdirectories; then the next one.
static void *reader_main(void *)
{
    pthread_mutex_lock(&ra_lock);
    for (;;) {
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
        ra_node *c = node_new(p, name, n, p->pattern_len + n + 1);
        node_update(p);
        if (ra_awaited == p)
            pthread_cond_signal(&ra_ready);
        if (!c)
            continue; // the walker reads it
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
        ++p->pins; // p's descriptor stays open until the lock is taken again
        ++p->refs;
        int base = p->fd;
        pthread_mutex_unlock(&ra_lock);

        int fd = posix_openat(base, c->name, ra_open_flags);
        int error = errno;
        int ok = fd >= 0 && reader_read(c, fd);
        char *names = nullptr;
        size_t names_len = 0;
        if (ok)
            names_len = entries_subdirs(c->entries, c->entries_len, c->pattern_len, &names, &c->dot_ino);

        pthread_mutex_lock(&ra_lock);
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
    size_t fds = ra_fds;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        size_t spare = limit.rlim_cur > ra_fds_kept ? (limit.rlim_cur - ra_fds_kept) / 2 : 0;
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

// Forced on: the name at pos becomes p's next to issue, and the walker
// waits up to a second for a reader to take it up. 1 when one did (it is
// p's first child then).
static int issue_awaited(ra_node *p, size_t pos)
{
    p->names_pos = pos;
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
// (a link, which the walker tries and refuses) changes nothing.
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
            if (DIRPLOT_READAHEAD == 1 && issue_awaited(p, pos))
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

// Hands the read node c, the first child of p, to the walker; it becomes
// the deepest chain node. Returns the descriptor for the walker.
static int node_take(ra_node *p, ra_node *c, const char *dir, size_t dir_len, char **entries, size_t *capacity,
                     size_t *len)
{
    p->first = c->next;
    if (!p->first)
        p->last = nullptr;
    c->next = nullptr;
    int fd = -1;
    if (c->names_pos < c->names_len || c->pins > 0) {
        // Still the base of reads below it: the walker gets a copy.
        fd = fcntl(c->fd, F_DUPFD_CLOEXEC, 0);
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
        c->fd = -1;
        --ra_held_fds;
        node_update(c);
    }
    free(*entries);
    *entries = c->entries;
    *capacity = c->entries_capacity;
    *len = c->entries_len;
    ra_held_bytes -= c->entries_capacity;
    c->entries = nullptr;
    c->entries_len = c->entries_capacity = 0;
    counts_add(p, -static_cast<long>(c->open_below)); // p counts it no more
    c->state = node_taken;
    node_uncount(c);
    c->path_len = dir_len;
    if (chain_push(c))
        memcpy(ra_chain_path + p->path_len, dir + p->path_len, dir_len - p->path_len);
    else
        node_discard(c); // no room to follow it: the walker has it all the same
    return fd;
}

int readahead_take(const char *dir, size_t dir_len, char **entries, size_t *capacity, size_t *len)
{
    if (ra_mode != 1) {
        if (ra_mode < 0)
            ra_started = clock_ns();
        return -1;
    }
    pthread_mutex_lock(&ra_lock);
    chain_leave(dir, dir_len);
    int fd = -1;
    if (ra_chain_count > 0) {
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
                if (c->state == node_read)
                    fd = node_take(p, c, dir, dir_len, entries, capacity, len);
                else
                    node_discard_first(p);
            }
        }
    }
    readers_wake_below_bound();
    pthread_mutex_unlock(&ra_lock);
    return fd;
}

void readahead_read(const char *dir, size_t dir_len, size_t pattern_len, int fd, const char *entries, size_t len)
{
    if (ra_mode == 0)
        return;
    if (ra_mode < 0) {
        if (DIRPLOT_READAHEAD != 1 && !reads_wait())
            return;
        readers_start();
        if (ra_mode != 1)
            return;
    }
    char *names;
    uint64_t dot_ino;
    size_t names_len = entries_subdirs(entries, len, pattern_len, &names, &dot_ino);

    pthread_mutex_lock(&ra_lock);
    chain_leave(dir, dir_len);
    ra_node *parent = ra_chain_count ? ra_chain[ra_chain_count - 1] : nullptr;
    ra_node *n = node_new(parent, "", 0, pattern_len);
    if (!n || !chain_push(n)) {
        free(n);
        free(names);
        pthread_mutex_unlock(&ra_lock);
        return;
    }
    n->state = node_taken;
    n->dot_ino = dot_ino;
    n->path_len = dir_len;
    memcpy(ra_chain_path, dir, dir_len);
    // The readers open its subdirectories through a descriptor of their own.
    if (names && ra_held_fds < ra_fd_bound) {
        n->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (n->fd >= 0)
            ++ra_held_fds;
    }
    if (n->fd >= 0)
        node_set_names(n, names, names_len);
    else
        free(names);
    if (n->names)
        readers_wake(names_count(n));
    node_settle(n);
    readers_wake_below_bound();
    pthread_mutex_unlock(&ra_lock);
}

int readahead_give_back(void)
{
    if (ra_mode != 1)
        return 0;
    pthread_mutex_lock(&ra_lock);
    size_t before = ra_held_fds;
    // What was read ahead goes (the walker reads it again), and the chain
    // keeps no names to open.
    for (size_t i = 0; i < ra_chain_count; ++i) {
        ra_node *p = ra_chain[i];
        while (p->first)
            node_discard_first(p);
        node_drop_names(p);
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
int readahead_take(const char *, size_t, char **, size_t *, size_t *)
{
    return -1;
}

void readahead_read(const char *, size_t, size_t, int, const char *, size_t)
{
}

int readahead_give_back(void)
{
    return 0;
}

#endif
