// The read-ahead's order, bound, pool and handoff (platform/readahead.h),
// the same on both targets. No operating-system header here: each target
// gives the directory read, the handles, the threads and the lock.
#include "platform/readahead.h"
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

// At most so many readers, whatever DIRPLOT_READERS asks.
static const long ra_readers_max = 64;

// The readers start when the walker's own reads within ra_waits_window of
// them weigh ra_waits_to_start: 8 that waited for the device, or 32 that kept
// the system busy (RA_READ_WAITED, RA_READ_BUSY); a warm cache sees one of
// either now and then, and then the readers would only cost.
static const int ra_waits_to_start = 32;
static const int ra_waits_window = 256;

// What a node's directory is to the read-ahead.
enum ra_state {
    ra_reading, // a reader reads it
    ra_read,    // read, waiting for the walker
    ra_failed,  // a reader could not read it: the walker will
    ra_walker,  // on the walker's chain: taken, or read by the walker itself
};

// A directory the walker lists later (issued to a reader), or one it is
// listing (on the chain). Every field is read and written under the lock,
// but listing while its reader reads it.
struct ra_node {
    ra_node *parent; // the node it was issued from; null when on the chain from the start
    ra_node *next;   // the next issued sibling the walker has not taken
    ra_node *first;  // its issued children not taken yet, in the walker's order
    ra_node *last;
    char *names;     // its subdirectories not issued yet: names with terminators
    size_t names_pos;
    size_t names_len;
    ra_listing listing; // its entries and handle, until the walker takes them
    ra_handle handle;   // what its children are opened through, while it has names
    size_t depth;       // its parent's and one; 0 at the start
    size_t seq;         // its place among its parent's children (0: the walker's own)
    size_t issued;      // children issued so far, the last one's seq
    int refs;           // held by: its parent's list or the chain, its reader, the queue, each child
    int opens;          // readers opening a child through handle now
    int queued;         // in the work queue
    int dead;           // the walker has passed it: nothing of it is used
    ra_state state;
    size_t name_len;
    char name[1];
};

// -1 not started (yet), 0 never, 1 readers run. Written by the walker's
// thread only, before the first reader starts.
static int ra_mode = ra_tune.start == RA_START_NEVER ? 0 : -1;
static int ra_waits;  // what the own reads of this window weigh
static int ra_reads;  // own reads in this window
static int ra_waited; // they weighed enough: the readers start at the first work

// The chain: one entry for each directory the walker is listing, from the
// start directory down; null where the read-ahead keeps no node for it
// (before the readers started).
static ra_node **ra_chain;
static size_t ra_chain_count;
static size_t ra_chain_capacity;

// What the walker did since it last took the lock, done at the next take
// (chain_lock), so that a directory costs it one hold of the lock, not
// three: the subdirectory it entered, its name copied here, and the chain
// nodes it left, to be discarded.
static int ra_entered;
static char *ra_entered_name;
static size_t ra_entered_len;
static size_t ra_entered_capacity;
static ra_node **ra_left;
static size_t ra_left_count;
static size_t ra_left_capacity;

// The work queue: the nodes with names to issue, a heap ordered as the
// walker reaches them (node_before), so that readers read next what the
// walker needs first.
static ra_node **ra_queue;
static size_t ra_queue_count;
static size_t ra_queue_capacity;
static size_t ra_held_dirs;      // issued and not taken
static size_t ra_held_bytes;     // their entries and names
static size_t ra_held_handles;   // handles of nodes, open or being opened
static size_t ra_handle_bound;   // at most so many
static size_t ra_per_dir;        // readers at once in one directory's subdirectories; 0: any number
static int ra_idle;              // readers waiting for work
static int ra_idle_for_room;     // of them, those that found the bound full
static int ra_waking;            // of them, those woken and not yet back at work
static ra_node *ra_awaited;      // the node the walker waits for
// The wake-ups the lock's holder owes, sent once it lets the lock go
// (lock_release): a thread woken while the lock is held wakes only to wait
// for it.
static int ra_owed_work;         // idle readers to wake
static int ra_owed_ready;        // whether to wake the walker

// The walker's own read of its position (ra_own_begin to ra_own_end).
static ra_handle ra_own_handle; // its handle
static int ra_own_skip;         // its subdirectories still to meet before names are issued


// Room for `need` items of item_size bytes in items, of *capacity now:
// twice as many, 64 at first, or need where that is more. Null when memory
// cannot hold them; items and *capacity are then as they were.
static void *array_reserve(void *items, size_t *capacity, size_t need, size_t item_size)
{
    if (need <= *capacity)
        return items;
    size_t more = *capacity ? *capacity * 2 : 64;
    if (more < need)
        more = need;
    if (more > SIZE_MAX / item_size)
        return nullptr;
    void *bigger = realloc(items, more * item_size);
    if (bigger)
        *capacity = more;
    return bigger;
}

// Lets the lock go, then sends the wake-ups its holder owes. With them sent
// under the lock, 32 readers on XFS took 1.5 times as long (bench/README.md).
static void lock_release(void)
{
    int work = ra_owed_work, ready = ra_owed_ready;
    ra_owed_work = ra_owed_ready = 0;
    ra_os_unlock();
    while (work-- > 0)
        ra_os_wake_work();
    if (ready)
        ra_os_wake_ready();
}

// Before its holder waits on a condition, which lets the lock go without
// sending them: 1 when wake-ups were owed and are sent, the lock taken
// again, so that the holder looks again at what it waits for.
static int lock_paid_before_wait(void)
{
    if (!ra_owed_work && !ra_owed_ready)
        return 0;
    lock_release();
    ra_os_lock();
    return 1;
}

// The walker waits for a reader to be done with n, the wake-ups it owes sent
// first; the caller looks again at what it waits for either way.
static void walker_wait(ra_node *n)
{
    if (lock_paid_before_wait())
        return;
    ra_awaited = n;
    ra_os_wait_ready();
}

// --- nodes (under the lock) ----------------------------------------------------------

static ra_node *node_new(ra_node *parent, const char *name, size_t n, ra_state state)
{
    ra_node *c = static_cast<ra_node *>(malloc(sizeof(ra_node) + n));
    if (!c)
        return nullptr;
    memset(c, 0, sizeof(ra_node));
    c->parent = parent;
    c->listing.handle = RA_NO_HANDLE;
    c->handle = RA_NO_HANDLE;
    c->refs = 1;
    c->state = state;
    if (parent) {
        c->depth = parent->depth + 1;
        ++parent->refs; // its ancestors stay for node_before
    }
    c->name_len = n;
    memcpy(c->name, name, n);
    c->name[n] = '\0';
    return c;
}

// Names and listings count in the bound until the walker takes them.
static int node_counted(const ra_node *n)
{
    return n->state != ra_walker;
}

static void node_drop_names(ra_node *n)
{
    if (n->names && node_counted(n))
        ra_held_bytes -= n->names_len;
    free(n->names);
    n->names = nullptr;
    n->names_pos = n->names_len = 0;
}

// Closes the handle children are opened through (when it is not the
// listing's own), once no open uses it.
static void node_close_handle(ra_node *n)
{
    if (n->handle == RA_NO_HANDLE || n->opens > 0)
        return;
    if (n->handle != n->listing.handle) {
        ra_os_release(n->handle);
        --ra_held_handles;
    }
    n->handle = RA_NO_HANDLE;
}

// Lets the listing go: its handle, once no open uses it, and its entries.
static void node_drop_listing(ra_node *n)
{
    if (n->listing.handle != RA_NO_HANDLE && n->opens == 0) {
        if (n->handle == n->listing.handle)
            n->handle = RA_NO_HANDLE;
        ra_os_release(n->listing.handle);
        --ra_held_handles;
        n->listing.handle = RA_NO_HANDLE;
    }
    if (n->listing.entries && n->state == ra_read)
        ra_held_bytes -= n->listing.capacity;
    free(n->listing.entries);
    n->listing.entries = nullptr;
    n->listing.len = n->listing.capacity = 0;
}

// Frees n once nothing holds it and no open goes through its handle.
static void node_free_unused(ra_node *n)
{
    while (n && n->refs == 0 && n->opens == 0) {
        node_close_handle(n);
        node_drop_names(n);
        node_drop_listing(n);
        if (n->state == ra_read || n->state == ra_failed)
            --ra_held_dirs;
        ra_node *parent = n->parent;
        free(n);
        if (parent)
            --parent->refs;
        n = parent;
    }
}

static void node_unref(ra_node *n)
{
    --n->refs;
    node_free_unused(n);
}

// Once a node has no name left to issue and no open under way, its
// handle serves nothing here: a chain node's copy is closed; a read node
// keeps its own for the walker.
static void node_settle(ra_node *n)
{
    if (n->opens > 0 || (n->names_pos < n->names_len && !n->dead))
        return;
    if (n->state == ra_walker || n->dead) {
        node_close_handle(n);
        if (n->dead)
            node_drop_listing(n);
    }
}

static void queue_remove(ra_node *n);

// Marks n and every node issued below it passed, and lets them go: a
// reader at work on one of them finds it dead when it is done. A node
// still in the work queue leaves it now: a read one counts in the bound
// until it is freed, and readers that found the bound full wait for room
// that only they would make by taking it off the queue.
static void node_discard(ra_node *n)
{
    for (ra_node *c = n->first; c;) {
        ra_node *next = c->next;
        node_discard(c);
        c = next;
    }
    n->first = n->last = nullptr;
    n->dead = 1;
    node_drop_names(n);
    if (n->queued) {
        queue_remove(n);
        --n->refs; // the queue's; the caller's is still held
    }
    if (n->state != ra_reading)
        node_settle(n);
    node_unref(n);
}

// Whether the walker reaches a's next directory before b's: a node's
// issued children (and theirs) come before its next name; of two others,
// their ancestors' places among their siblings tell.
static int node_before(const ra_node *a, const ra_node *b)
{
    while (a->depth > b->depth) {
        if (a->parent == b)
            return 1;
        a = a->parent;
    }
    while (b->depth > a->depth) {
        if (b->parent == a)
            return 0;
        b = b->parent;
    }
    while (a->parent != b->parent) {
        a = a->parent;
        b = b->parent;
    }
    return a != b && a->seq < b->seq;
}

static void queue_sift_up(size_t i)
{
    while (i > 0 && node_before(ra_queue[i], ra_queue[(i - 1) / 2])) {
        ra_node *t = ra_queue[i];
        ra_queue[i] = ra_queue[(i - 1) / 2];
        ra_queue[(i - 1) / 2] = t;
        i = (i - 1) / 2;
    }
}

// Puts n in the work queue when it has names to issue and a handle to
// open them by. A queue that cannot grow leaves its names to the walker.
static void queue_push(ra_node *n)
{
    if (n->queued || n->handle == RA_NO_HANDLE || n->names_pos >= n->names_len)
        return;
    void *queue = array_reserve(ra_queue, &ra_queue_capacity, ra_queue_count + 1, sizeof *ra_queue);
    if (!queue)
        return;
    ra_queue = static_cast<ra_node **>(queue);
    n->queued = 1;
    ++n->refs;
    ra_queue[ra_queue_count] = n;
    queue_sift_up(ra_queue_count++);
}

// Takes the node at i off the queue, keeping the heap's order; the caller
// has its reference.
static ra_node *queue_take_at(size_t i)
{
    ra_node *n = ra_queue[i];
    ra_queue[i] = ra_queue[--ra_queue_count];
    n->queued = 0;
    if (i == ra_queue_count)
        return n;
    queue_sift_up(i);
    for (;;) {
        size_t l = 2 * i + 1, r = l + 1, m = i;
        if (l < ra_queue_count && node_before(ra_queue[l], ra_queue[m]))
            m = l;
        if (r < ra_queue_count && node_before(ra_queue[r], ra_queue[m]))
            m = r;
        if (m == i)
            break;
        ra_node *t = ra_queue[i];
        ra_queue[i] = ra_queue[m];
        ra_queue[m] = t;
        i = m;
    }
    return n;
}

// Takes the first node off the queue.
static void queue_pop(void)
{
    ra_node *n = queue_take_at(0);
    node_settle(n);
    node_unref(n);
}

// Takes n off the queue, wherever it is in it.
static void queue_remove(ra_node *n)
{
    for (size_t i = 0; i < ra_queue_count; ++i)
        if (ra_queue[i] == n) {
            queue_take_at(i);
            return;
        }
}

// Whether what is held reaches any of the bound's three limits, less
// `quarters` fourths of it.
static int bound_within_quarters(size_t quarters)
{
    return ra_held_dirs >= ra_tune.dirs - ra_tune.dirs / 4 * quarters ||
           ra_held_bytes >= ra_tune.bytes - ra_tune.bytes / 4 * quarters ||
           ra_held_handles >= ra_handle_bound - ra_handle_bound / 4 * quarters;
}

static int bound_full(void)
{
    return bound_within_quarters(0);
}

// Whether a quarter of the bound is all that is left: kept for the
// directories the walker reaches first. Readers that take work past the
// first of the queue (work_elsewhere) stop there; without it, 24 readers
// or more on XFS filled the bound with directories far ahead, and the
// walker read a fifth of the wide tree itself, in 2.4 times the time.
static int bound_kept_for_first(void)
{
    return bound_within_quarters(1);
}

// Appends to n the names of the subdirectories that records[0..len) give,
// but for the first `skip` of them; returns how many they give. Names that
// memory cannot hold are left to the walker.
static size_t node_add_names(ra_node *n, const char *records, size_t len, size_t skip)
{
    size_t add = 0, pos = 0, count = 0, k;
    const char *name;
    while (ra_os_next_subdir(records, len, &pos, &name, &k))
        if (count++ >= skip)
            add += k + 1;
    if (add == 0)
        return count;
    // The names issued already go, so that a large directory's do not
    // pile up while the walker reads it.
    size_t keep = n->names_len - n->names_pos;
    char *names = static_cast<char *>(malloc(keep + add));
    if (!names)
        return count;
    if (keep)
        memcpy(names, n->names + n->names_pos, keep);
    size_t at = keep, seen = 0;
    pos = 0;
    while (ra_os_next_subdir(records, len, &pos, &name, &k))
        if (seen++ >= skip) {
            memcpy(names + at, name, k + 1);
            at += k + 1;
        }
    node_drop_names(n);
    n->names = names;
    n->names_len = at;
    if (node_counted(n))
        ra_held_bytes += at;
    return count;
}

// --- the readers -------------------------------------------------------------------------------

static int node_has_work(const ra_node *p)
{
    return !p->dead && p->handle != RA_NO_HANDLE && p->names_pos < p->names_len;
}

// Whether another reader may read one of p's subdirectories now.
static int node_has_room(const ra_node *p)
{
    return ra_per_dir == 0 || static_cast<size_t>(p->opens) < ra_per_dir;
}

// Sees that as many idle readers as there are directories to be had among
// one directory's subdirectories are on their way, those woken already
// counted: no more than may read them at once, nor than the bound has room
// for. Waking every idle reader for each, or one more for each while the
// last one woken has yet to run, has them contend for the lock to find
// one directory.
static void readers_wake(size_t work)
{
    if (ra_queue_count == 0)
        return;
    if (ra_per_dir > 0 && work > ra_per_dir)
        work = ra_per_dir;
    size_t room = ra_held_dirs < ra_tune.dirs ? ra_tune.dirs - ra_held_dirs : 0;
    if (work > room)
        work = room;
    while (static_cast<size_t>(ra_waking) < work && ra_waking < ra_idle) {
        ++ra_waking;
        ++ra_owed_work;
    }
}

// Where the first node of the queue has no room: the first of the others
// that has work and room.
static ra_node *work_elsewhere(void)
{
    ra_node *best = nullptr;
    for (size_t i = 1; i < ra_queue_count; ++i) {
        ra_node *q = ra_queue[i];
        if (node_has_work(q) && node_has_room(q) && (!best || node_before(q, best)))
            best = q;
    }
    return best;
}

// The next directory to read, issued to the calling reader; null when there
// is none, or the bound is full. The first node of the queue gives it, or
// the first with room for a reader.
static ra_node *work_next(void)
{
    while (ra_queue_count > 0) {
        ra_node *p = ra_queue[0];
        if (!node_has_work(p)) {
            queue_pop();
            continue;
        }
        if (bound_full())
            return nullptr;
        if (!node_has_room(p) && (bound_kept_for_first() || !(p = work_elsewhere())))
            return nullptr;
        const char *name = p->names + p->names_pos;
        size_t n = strlen(name);
        ra_node *c = node_new(p, name, n, ra_reading);
        if (!c)
            return nullptr;
        p->names_pos += n + 1;
        c->seq = ++p->issued;
        c->refs = 2; // its parent's list and its reader
        if (p->last)
            p->last->next = c;
        else
            p->first = c;
        p->last = c;
        ++p->opens;
        ++ra_held_dirs;
        ++ra_held_handles; // the one it will open
        // The walker may wait for p's names to be taken up, or for the
        // bound to fill (ra_own_end).
        if (ra_awaited == p || (ra_awaited && bound_full()))
            ra_owed_ready = 1;
        return c;
    }
    return nullptr;
}

static void reader_main(void)
{
    ra_os_lock();
    for (;;) {
        ra_node *c = work_next();
        if (!c) {
            if (lock_paid_before_wait())
                continue;
            int for_room = bound_full();
            ++ra_idle;
            ra_idle_for_room += for_room;
            ra_os_wait_work();
            --ra_idle;
            ra_idle_for_room -= for_room;
            if (ra_waking > 0)
                --ra_waking;
            continue;
        }
        ra_node *p = c->parent;
        ra_handle through = p->handle;
        size_t bound = ra_handle_bound;
        lock_release();
        int ok = ra_os_read(through, c->name, c->name_len, ra_tune.dir_bytes, bound, &c->listing);
        ra_os_lock();
        --p->opens;
        node_settle(p);
        node_free_unused(p);
        size_t found = 0;
        if (ok) {
            c->state = ra_read;
            ra_held_bytes += c->listing.capacity;
            c->handle = c->listing.handle;
            if (!c->dead) {
                found = node_add_names(c, c->listing.entries, c->listing.len, 0);
                queue_push(c);
            }
        } else {
            --ra_held_handles;
            c->state = ra_failed;
        }
        if (ra_awaited == c || ra_awaited == p || (ra_awaited && bound_full()))
            ra_owed_ready = 1;
        node_unref(c); // its reader's
        // Work for others: this reader takes the next directory itself.
        if (found > 1 && !bound_full())
            readers_wake(found - 1);
    }
}

// Starts the readers: ra_mode 1 when at least one runs, else 0. handle is
// the walker's directory, RA_NO_HANDLE at the start of a walk.
static void readers_start(ra_handle handle)
{
    ra_mode = 0;
    long count = RA_READERS_DEFAULT;
    size_t processors = ra_os_processors();
    if (processors > 0 && processors < static_cast<size_t>(count / RA_READERS_PER_PROCESSOR))
        count = static_cast<long>(processors) * RA_READERS_PER_PROCESSOR;
    if (const char *v = plat_getenv("DIRPLOT_READERS")) {
        char *end;
        long n = strtol(v, &end, 10);
        if (*v && !*end && n >= 0)
            count = n > ra_readers_max ? ra_readers_max : n;
    }
    ra_per_dir = ra_tune.per_dir;
    if (ra_per_dir == 0 && handle != RA_NO_HANDLE)
        ra_per_dir = ra_os_per_dir(handle);
    size_t budget = ra_os_handle_budget();
    ra_handle_bound = budget < ra_tune.handles ? budget : ra_tune.handles;
    if (count == 0 || ra_handle_bound == 0)
        return;
    long started = 0;
    for (long i = 0; i < count; ++i)
        started += ra_os_thread_start(reader_main);
    ra_mode = started > 0;
}

// --- the walker's side -----------------------------------------------------------------------

static void chain_push(ra_node *n)
{
    void *chain = array_reserve(ra_chain, &ra_chain_capacity, ra_chain_count + 1, sizeof *ra_chain);
    if (!chain)
        plat_exit(PLAT_EXIT_MEMORY); // the walk's position would be lost
    ra_chain = static_cast<ra_node **>(chain);
    ra_chain[ra_chain_count++] = n;
}

static ra_node *chain_top(void)
{
    return ra_chain_count > 0 ? ra_chain[ra_chain_count - 1] : nullptr;
}

static void chain_lock(void);

void ra_walk_start(void)
{
    if (ra_mode == -1 && ra_tune.start == RA_START_AT_ONCE)
        readers_start(RA_NO_HANDLE);
    ra_node *start = nullptr;
    if (ra_mode == 1) {
        chain_lock();
        while (ra_chain_count > 0)
            if (ra_node *n = ra_chain[--ra_chain_count])
                node_discard(n);
        start = node_new(nullptr, "", 0, ra_walker);
        lock_release();
    }
    ra_chain_count = 0;
    chain_push(start);
}

// The node of the walker's subdirectory `name` of p: the first issued child
// not taken yet when it is that one (the walker takes them in its order),
// else a new one that the walker reads itself; a name that p had yet to
// issue is then no longer issued.
static ra_node *child_take(ra_node *p, const char *name, size_t n)
{
    ra_node *c = p->first;
    if (c && c->name_len == n && memcmp(c->name, name, n) == 0) {
        p->first = c->next;
        if (!p->first)
            p->last = nullptr;
        c->next = nullptr;
        return c;
    }
    if (p->names_pos < p->names_len && strcmp(p->names + p->names_pos, name) == 0) {
        p->names_pos += n + 1;
        node_settle(p);
    }
    return node_new(p, name, n, ra_walker);
}

// Takes the lock and brings the chain to where the walker is: the nodes it
// left are discarded, the subdirectory it entered is taken from its parent.
static void chain_lock(void)
{
    ra_os_lock();
    for (size_t i = 0; i < ra_left_count; ++i)
        node_discard(ra_left[i]);
    ra_left_count = 0;
    if (ra_entered) {
        ra_entered = 0;
        chain_push(child_take(chain_top(), ra_entered_name, ra_entered_len));
    }
}

// The walker's node, the lock taken and the chain brought up to date;
// null, the lock not taken, where the read-ahead keeps none.
static ra_node *chain_lock_top(void)
{
    if (ra_mode != 1 || (!ra_entered && !chain_top()))
        return nullptr;
    chain_lock();
    ra_node *n = chain_top();
    if (!n)
        lock_release();
    return n;
}

void ra_enter(const char *name, size_t n)
{
    if (ra_entered) { // entered the one before and never read it
        chain_lock();
        lock_release();
    }
    ra_node *p = chain_top();
    if (!p || ra_mode != 1) {
        chain_push(nullptr);
        return;
    }
    void *room = array_reserve(ra_entered_name, &ra_entered_capacity, n + 1, 1);
    if (!room) { // taken now, then
        ra_os_lock();
        ra_node *c = child_take(p, name, n);
        lock_release();
        chain_push(c);
        return;
    }
    ra_entered_name = static_cast<char *>(room);
    memcpy(ra_entered_name, name, n);
    ra_entered_name[n] = '\0';
    ra_entered_len = n;
    ra_entered = 1;
}

void ra_leave(void)
{
    if (ra_entered) {
        // Left before it was read: taken and discarded now, so that its
        // parent's next subdirectory is found among what was issued.
        chain_lock();
        if (ra_node *n = ra_chain[--ra_chain_count])
            node_discard(n);
        lock_release();
        return;
    }
    if (ra_chain_count <= 1)
        return;
    ra_node *n = ra_chain[--ra_chain_count];
    if (!n)
        return;
    void *left = array_reserve(ra_left, &ra_left_capacity, ra_left_count + 1, sizeof *ra_left);
    if (!left) { // discarded now, then
        chain_lock();
        node_discard(n);
        lock_release();
        return;
    }
    ra_left = static_cast<ra_node **>(left);
    ra_left[ra_left_count++] = n;
}

int ra_take(ra_listing *listing)
{
    if (ra_mode == -1 && !ra_waited)
        ra_os_read_timer_start(); // the walker's open counts with its first read
    ra_node *c = chain_lock_top();
    if (!c)
        return 0;
    // Its descriptor goes to the walker only when no reader opens a child
    // through it any more.
    while (c->state == ra_reading || (c->state == ra_read && c->opens > 0)) {
        walker_wait(c);
    }
    ra_awaited = nullptr;
    int served = c->state == ra_read;
    if (c->state == ra_read || c->state == ra_failed) {
        --ra_held_dirs;
        ra_held_bytes -= c->names_len;
        if (served) {
            ra_held_bytes -= c->listing.capacity;
            free(listing->entries);
            *listing = c->listing;
            c->listing.entries = nullptr;
            c->listing.len = c->listing.capacity = 0;
            c->listing.handle = RA_NO_HANDLE;
            // The names left to issue are opened through a copy, within
            // the bound while the walker's is still counted.
            c->handle = RA_NO_HANDLE;
            if (c->names_pos < c->names_len && ra_held_handles < ra_handle_bound) {
                c->handle = ra_os_share(listing->handle, ra_handle_bound);
                ra_held_handles += c->handle != RA_NO_HANDLE;
            }
            ra_os_hand_over(listing->handle);
            --ra_held_handles; // the walker's
        }
        c->state = ra_walker;
        // Room for one more, for a reader that found the bound full.
        if (ra_idle_for_room > 0 && !bound_full())
            readers_wake(1);
    }
    lock_release();
    return served;
}

void ra_own_begin(ra_handle handle)
{
    ra_own_handle = handle;
    // The walker goes to its first subdirectory next: a reader would only
    // make it wait.
    ra_own_skip = ra_tune.offer_all ? static_cast<int>(ra_chain_count % 2) : 1;
}

// Counts an own read of `bytes` that ended now, until enough of them waited.
static void own_read_counted(size_t bytes)
{
    if (++ra_reads > ra_waits_window)
        ra_reads = ra_waits = 0;
    ra_waits += ra_os_read_timer_waited(bytes);
    if (ra_waits >= ra_waits_to_start)
        ra_waited = 1;
}

// Starts the readers, with a node for every directory the walker is
// listing, so that it finds its way down from any of them.
static void own_readers_start(void)
{
    readers_start(ra_own_handle);
    if (ra_mode != 1)
        return;
    ra_os_lock();
    for (size_t i = 0; i < ra_chain_count; ++i)
        if (!ra_chain[i])
            ra_chain[i] = node_new(i > 0 ? ra_chain[i - 1] : nullptr, "", 0, ra_walker);
    lock_release();
}

void ra_own_records(const char *records, size_t len)
{
    if (ra_mode == 0)
        return;
    if (ra_mode == -1 && !ra_waited) {
        own_read_counted(len); // each read of a large directory counts
        ra_os_read_timer_start();
    }
    if (ra_mode == -1 && !ra_waited)
        return;
    size_t pos = 0, count = 0, k;
    const char *name;
    while (ra_os_next_subdir(records, len, &pos, &name, &k))
        ++count;
    size_t skip = count < static_cast<size_t>(ra_own_skip) ? count : static_cast<size_t>(ra_own_skip);
    ra_own_skip -= static_cast<int>(skip);
    if (count == skip)
        return; // nothing for a reader: a chain of single subdirectories never starts them
    if (ra_mode == -1)
        own_readers_start();
    ra_node *n = chain_lock_top();
    if (!n)
        return;
    if (n->handle == RA_NO_HANDLE && ra_held_handles < ra_handle_bound) {
        ra_handle copy = ra_os_share(ra_own_handle, ra_handle_bound);
        if (copy != RA_NO_HANDLE) {
            n->handle = copy;
            ++ra_held_handles;
        }
    }
    if (n->handle != RA_NO_HANDLE) {
        node_add_names(n, records, len, skip);
        queue_push(n);
        if (!bound_full())
            readers_wake(count - skip);
    }
    lock_release();
}

void ra_own_end(void)
{
    if (ra_mode == -1 && !ra_waited)
        own_read_counted(0); // the read that found the end
    if (!ra_tune.offer_all)
        return;
    ra_node *n = chain_lock_top();
    if (!n)
        return;
    while (n->queued && n->names_pos < n->names_len && !bound_full()) {
        walker_wait(n);
    }
    ra_awaited = nullptr;
    lock_release();
}

int ra_give_back(void)
{
    if (ra_mode != 1)
        return 0;
    chain_lock();
    size_t before = ra_held_handles;
    // What was read ahead goes (the walker reads it again), and the chain
    // keeps no names to open.
    for (size_t i = 0; i < ra_chain_count; ++i) {
        ra_node *p = ra_chain[i];
        if (!p)
            continue;
        while (ra_node *c = p->first) {
            p->first = c->next;
            node_discard(c);
        }
        p->last = nullptr;
        node_drop_names(p);
        node_settle(p);
    }
    size_t closed = before - ra_held_handles;
    ra_handle_bound = ra_held_handles / 2; // and hold fewer from now on
    lock_release();
    return closed > 0;
}
