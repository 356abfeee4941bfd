// The read-ahead's order, bound, pool and hand-off (platform/readahead.h),
// the same on both targets. No operating-system header here: each target
// gives the directory read, the handles, the threads and the lock.
//
// How it works. Every directory the read-ahead knows of is a node. A node
// holds its subdirectories as nodes too (kids), in the walker's order, made
// by whoever read it: the walker, as its own reads give their records, or
// the reader that read it whole. A kid is offered by pushing it on the work
// stack; readers take the newest first, which is the deepest the walker
// has yet to reach, and claim it by its state (pending -> reading). The
// walker enters a kid by its place among its parent's kids and takes what
// is ready without the lock: a kid that is read is its listing; a pending
// one it claims and reads itself; only one a reader has in hand it waits
// for, with a short spin before it sleeps. Readers sleep only when there
// is no work or no room, and are woken in groups: for room once the walker
// has taken a good part of the bound, for work as it comes.
//
// Invariants (ra_check, called after every step in the test builds):
// - walk.chain[0] is the walk's start node or null; a chain node is in the
//   walker's state, below its parent on the chain, and its cursor is at
//   most its kid count; every kid before the cursor but the last is gone.
// - A node holds a reference for its parent's kids (until the walker passes
//   it or it is cancelled), one for each work-stack entry, one for a reader
//   that has it in hand, one for each kid of its own; it is freed at zero.
// - bound.dirs counts the nodes being read or read and not taken; it never
//   passes the tuning's directories. bound.handles counts the handles the
//   readers hold; it never passes handle_limit, but by what readers had in
//   hand when a give back lowered it.
// - The work stack and the pool's counts change under the lock only.
#include "platform/readahead.h"
#include "platform/platform.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

// At most so many readers, whatever DIRPLOT_READERS asks.
static const long ra_readers_max = 64;

// --- the nodes ---------------------------------------------------------------------------

enum node_state {
    node_pending,   // offered: a reader or the walker may claim it
    node_reading,   // a reader has it in hand
    node_done,      // read whole, waiting for the walker
    node_failed,    // a reader could not read it: the walker will
    node_walker,    // the walker's: taken, or read by the walker itself
    node_cancelled, // passed by the walker: nothing of it is used
};

struct ra_node {
    ra_node *parent;             // null for a walk's start
    std::atomic<int> state;      // node_state
    std::atomic<int> refs;
    std::atomic<int> opens;      // readers opening one of its kids now
    std::atomic<ra_handle> handle; // what its kids are opened through
    int handle_counted;          // handle is the readers' (in bound.handles)
    ra_listing listing;          // a reader's read, until the walker takes it
    size_t bytes;                // what it counts in bound.bytes
    ra_node **kids;
    size_t kid_count, kid_capacity;
    size_t cursor;               // kids the walker has entered
    size_t depth;                // its parent's and one
    size_t place;                // its place among its parent's: 2i+1 for kid i; 2i for one the walker
                                 // entered unoffered before kid i
    size_t name_len;
    char name[1];
};

// --- the program-wide state, in its named parts -------------------------------------------

// When the readers start: never, at once, or once the walker's own reads
// weigh enough (ra_waits_to_start within ra_waits_window reads: 8 that
// waited for the device, or 32 small ones that kept the system busy, as
// the cold benchmark measured), or once the walk has met enough directories
// with subdirectories to offer for readers to gain on a warm cache
// (ra_offers_to_start). A small tree, a flat one, a chain (nothing to
// offer) and a single processor never start them.
static const int ra_waits_to_start = 32;
static const int ra_waits_window = 256;
static const size_t ra_offers_to_start = 256;
struct ra_start_rule {
    int mode;      // -1 not started yet, 0 never, 1 the readers run
    int waits;     // what the own reads of this window weigh
    int reads;     // own reads in this window
    int waited;    // they weighed enough
    size_t offers; // own reads that had subdirectories to offer
};
static ra_start_rule start = {ra_tune.start == RA_START_NEVER ? 0 : -1, 0, 0, 0, 0};

// The walker's position: a node for each directory it is listing, from
// the start down (null where the read-ahead keeps none), and its own read.
// Handles the walker's search handed back, to be closed.
struct ra_closing {
    ra_handle *items;
    size_t count, capacity;
};

struct ra_walk {
    ra_node **chain;
    size_t count, capacity;
    ra_handle own_handle; // between ra_own_begin and ra_own_end
    size_t own_skip;      // subdirectories of its own read not to offer
    ra_closing closing;   // handed back, not yet given to the readers
};
static ra_walk walk;
// What the walker sleeps for, read by the readers without the lock.
static std::atomic<const ra_node *> walk_awaited{nullptr};

// The work stack: kids offered, newest on top; each entry holds a
// reference. Under the lock.
struct ra_work {
    ra_node **items;
    size_t count, capacity;
};
static ra_work work;

// What readers hold, counted here and only here (bound_*).
struct ra_bound {
    std::atomic<size_t> dirs;    // being read, or read and not taken
    std::atomic<size_t> bytes;   // their entries and names
    std::atomic<size_t> handles; // handles the readers hold
    std::atomic<size_t> handle_limit;
    size_t given_back_at; // what the readers held at the last give back
};
static ra_bound bound;

// The readers. Under the lock.
struct ra_pool {
    long wanted;       // readers to run
    long started;      // started so far (the first starts the others)
    int idle;          // waiting for work or room
    int idle_for_room; // of them, those that found the bound full
    int owed_wakes;    // readers to wake once the lock is let go
    int owed_ready;    // whether to wake the walker then
    size_t per_dir;    // readers at once among one directory's kids; 0: any
    int stopping;      // the process ends: readers park for good
    long parked;       // readers parked
    ra_closing closing; // handed back, for the next reader that comes by
};
static ra_pool pool;
static std::atomic<int> pool_sleeping_for_room{0}; // idle_for_room, read without the lock

// Room for `need` items of item_size bytes in *items, of *capacity now:
// twice as many, 16 at first, or need. 0 when memory cannot hold them.
static int array_reserve(void **items, size_t *capacity, size_t need, size_t item_size)
{
    if (need <= *capacity)
        return 1;
    size_t more = *capacity ? *capacity * 2 : 16;
    if (more < need)
        more = need;
    if (more > SIZE_MAX / item_size)
        return 0;
    void *bigger = realloc(*items, more * item_size);
    if (!bigger)
        return 0;
    *items = bigger;
    *capacity = more;
    return 1;
}

// --- the lock ----------------------------------------------------------------------------

// Lets the lock go, then wakes the readers its holder owes a wake-up: a
// reader woken under the lock only waits for it.
static void lock_release(void)
{
    int wake = pool.owed_wakes, ready = pool.owed_ready;
    pool.owed_wakes = pool.owed_ready = 0;
    ra_os_unlock();
    while (wake-- > 0)
        ra_os_wake_work();
    if (ready)
        ra_os_wake_ready();
}

// The same with the lock held: the wake-up goes once it is let go.
static void walker_owed(const ra_node *n)
{
    if (walk_awaited.load() == n)
        pool.owed_ready = 1;
}

// Wakes the walker when it sleeps for n (the seq_cst pair of walker_wait).
static void walker_notify(const ra_node *n)
{
    if (walk_awaited.load() == n) {
        ra_os_lock();
        ra_os_unlock();
        ra_os_wake_ready();
    }
}

// --- the bound ---------------------------------------------------------------------------

// One more of *counter while it stays below limit.
static int bound_add_below(std::atomic<size_t> *counter, size_t limit)
{
    size_t now = counter->load();
    while (now < limit)
        if (counter->compare_exchange_weak(now, now + 1))
            return 1;
    return 0;
}

// A reader's claim: one directory and the handle it will open. Returns
// the handle limit it was counted against (the target checks its own count
// against it), 0 when there is no room.
static size_t bound_claim(void)
{
    size_t limit = bound.handle_limit.load();
    if (bound.bytes.load() >= ra_tune.bytes || !bound_add_below(&bound.dirs, ra_tune.dirs))
        return 0;
    if (!bound_add_below(&bound.handles, limit)) {
        bound.dirs.fetch_sub(1);
        return 0;
    }
    return limit;
}

// Whether a quarter of the bound is free: readers that found it full sleep
// until then, so that each wake-up buys a batch of reads, not one.
static int bound_quarter_free(void)
{
    size_t limit = bound.handle_limit.load(), dirs = bound.dirs.load(), handles = bound.handles.load();
    return dirs < ra_tune.dirs && dirs <= ra_tune.dirs - ra_tune.dirs / 4 &&
           bound.bytes.load() <= ra_tune.bytes - ra_tune.bytes / 4 && handles < limit && handles <= limit - limit / 4;
}

// Gives back places, bytes and handles, the lock held or not.
static void bound_sub(size_t dirs, size_t bytes, size_t handles)
{
    bound.dirs.fetch_sub(dirs);
    bound.bytes.fetch_sub(bytes);
    bound.handles.fetch_sub(handles);
}

// The same with the lock held; once a quarter of the bound is free, wakes
// one reader that found it full for each eighth of the directories.
static void bound_release_locked(size_t dirs, size_t bytes, size_t handles)
{
    bound_sub(dirs, bytes, handles);
    if (pool.idle_for_room == 0 || !bound_quarter_free())
        return;
    size_t dirs_now = bound.dirs.load();
    size_t room = dirs_now < ra_tune.dirs ? ra_tune.dirs - dirs_now : 0;
    size_t eighth = ra_tune.dirs / 8 ? ra_tune.dirs / 8 : 1;
    int wake = static_cast<int>(room / eighth) + 1;
    while (wake-- > 0 && pool.idle_for_room > pool.owed_wakes)
        ++pool.owed_wakes;
}

// The same without the lock, which it takes only to wake readers.
static void bound_release(size_t dirs, size_t bytes, size_t handles)
{
    bound_sub(dirs, bytes, handles);
    if (pool_sleeping_for_room.load() == 0 || !bound_quarter_free())
        return;
    ra_os_lock();
    bound_release_locked(0, 0, 0);
    lock_release();
}

// --- node lifetime -------------------------------------------------------------------------

static ra_node *node_new(ra_node *parent, const char *name, size_t n, int state)
{
    ra_node *c = static_cast<ra_node *>(malloc(sizeof(ra_node) + n));
    if (!c)
        return nullptr;
    memset(static_cast<void *>(c), 0, sizeof(ra_node));
    c->parent = parent;
    c->state.store(state, std::memory_order_relaxed);
    c->refs.store(1, std::memory_order_relaxed);
    c->opens.store(0, std::memory_order_relaxed);
    c->handle.store(RA_NO_HANDLE, std::memory_order_relaxed);
    c->listing.handle = RA_NO_HANDLE;
    if (parent) {
        parent->refs.fetch_add(1);
        c->depth = parent->depth + 1;
        c->place = 2 * parent->kid_count + 1;
    }
    c->name_len = n;
    memcpy(c->name, name, n);
    c->name[n] = '\0';
    return c;
}

// Frees n and, as their last kid goes, its parents.
static void node_free(ra_node *n)
{
    while (n) {
        size_t handles = 0;
        ra_handle h = n->handle.load();
        if (n->handle_counted && h != RA_NO_HANDLE) {
            ra_os_release(h);
            ++handles;
        }
        if (n->listing.handle != RA_NO_HANDLE) {
            ra_os_release(n->listing.handle);
            ++handles;
        }
        bound_sub(0, n->bytes, handles);
        free(n->listing.entries);
        free(n->kids);
        ra_node *parent = n->parent;
        free(n);
        n = parent && parent->refs.fetch_sub(1) == 1 ? parent : nullptr;
    }
}

static void node_unref(ra_node *n)
{
    if (n && n->refs.fetch_sub(1) == 1)
        node_free(n);
}

static void node_cancel(ra_node *n);

// Cancels n's kids [from, to) and lets go of them.
static void node_cancel_kids(ra_node *n, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (ra_node *k = n->kids[i]) {
            n->kids[i] = nullptr;
            node_cancel(k);
            node_unref(k);
        }
}

static int node_unopened(const ra_node *n)
{
    return n->opens.load() == 0;
}

static void walker_wait(const ra_node *n, int (*done)(const ra_node *));

// Lets n's handles go now (the lock held) where no open through them is
// under way, else as the node goes: a reader opening a kid holds the kid,
// which holds n. With its kids cancelled or entered, no open can begin.
static void node_close(ra_node *n)
{
    if (n->opens.load() > 0)
        return;
    ra_handle h = n->handle.exchange(RA_NO_HANDLE);
    size_t handles = 0;
    if (n->handle_counted && h != RA_NO_HANDLE) {
        ra_os_release(h);
        ++handles;
    }
    n->handle_counted = 0;
    if (n->listing.handle != RA_NO_HANDLE) {
        ra_os_release(n->listing.handle);
        n->listing.handle = RA_NO_HANDLE;
        ++handles;
    }
    bound_sub(0, 0, handles);
}

// The walker will not use n (the lock held): one that is offered or read
// goes, with what was read below it; one a reader has in hand is let go by
// its reader.
static void node_cancel(ra_node *n)
{
    int s = n->state.load();
    while ((s == node_pending || s == node_reading) && !n->state.compare_exchange_weak(s, node_cancelled)) {
    }
    if (s == node_failed)
        n->state.store(node_cancelled);
    if (s != node_done)
        return;
    n->state.store(node_cancelled);
    bound_sub(1, n->bytes, 0);
    n->bytes = 0;
    node_cancel_kids(n, 0, n->kid_count);
    node_close(n);
}

// --- the work queue (under the lock) -----------------------------------------------------

// Whether the walker reaches a before b: an ancestor first, else the places
// of their ancestors among the same parent's kids.
static int node_before(const ra_node *a, const ra_node *b)
{
    const ra_node *x = a, *y = b;
    while (x->depth > y->depth)
        x = x->parent;
    while (y->depth > x->depth)
        y = y->parent;
    if (x == y)
        return a->depth < b->depth;
    while (x->parent != y->parent) {
        x = x->parent;
        y = y->parent;
    }
    return x->place < y->place;
}

static void work_swap(size_t i, size_t j)
{
    ra_node *t = work.items[i];
    work.items[i] = work.items[j];
    work.items[j] = t;
}

static void work_sift_up(size_t i)
{
    while (i > 0 && node_before(work.items[i], work.items[(i - 1) / 2])) {
        work_swap(i, (i - 1) / 2);
        i = (i - 1) / 2;
    }
}

static void work_sift_down(size_t i)
{
    for (;;) {
        size_t l = 2 * i + 1, r = l + 1, m = i;
        if (l < work.count && node_before(work.items[l], work.items[m]))
            m = l;
        if (r < work.count && node_before(work.items[r], work.items[m]))
            m = r;
        if (m == i)
            return;
        work_swap(i, m);
        i = m;
    }
}

static void work_push(ra_node *n)
{
    if (!array_reserve(reinterpret_cast<void **>(&work.items), &work.capacity, work.count + 1, sizeof *work.items))
        return; // left to the walker
    n->refs.fetch_add(1);
    work.items[work.count] = n;
    work_sift_up(work.count++);
}

// Takes the entry at i off the queue; the caller gets its reference.
static ra_node *work_take_at(size_t i)
{
    ra_node *n = work.items[i];
    work.items[i] = work.items[--work.count];
    if (i < work.count) {
        work_sift_up(i);
        work_sift_down(i);
    }
    return n;
}

// Drops every entry that no reader may claim any more.
static void work_purge(void)
{
    size_t kept = 0;
    for (size_t i = 0; i < work.count; ++i) {
        ra_node *n = work.items[i];
        if (n->state.load() == node_pending)
            work.items[kept++] = n;
        else
            node_unref(n);
    }
    work.count = kept;
    for (size_t i = work.count / 2; i > 0; --i)
        work_sift_down(i - 1);
}

// The first pending entry in the walker's order, taken off the queue with
// its reference; where its parent admits no more readers, the first that
// does among the next few. Null when there is none.
static ra_node *work_pop(void)
{
    while (work.count > 0 && work.items[0]->state.load() != node_pending)
        node_unref(work_take_at(0)); // the walker's now, or cancelled
    if (work.count == 0)
        return nullptr;
    if (!pool.per_dir || static_cast<size_t>(work.items[0]->parent->opens.load()) < pool.per_dir)
        return work_take_at(0);
    size_t best = 0;
    for (size_t i = 1; i < work.count && i < 16; ++i) {
        ra_node *n = work.items[i];
        if (n->state.load() == node_pending && static_cast<size_t>(n->parent->opens.load()) < pool.per_dir &&
            (best == 0 || node_before(n, work.items[best])))
            best = i;
    }
    return best ? work_take_at(best) : nullptr;
}

// Wakes idle readers for `added` new items, those woken already counted.
static void work_wake(size_t added)
{
    while (added-- > 0 && pool.idle - pool.idle_for_room > pool.owed_wakes)
        ++pool.owed_wakes;
}

// --- the readers -------------------------------------------------------------------------

// Reads n, which the reader claimed, through its parent's handle; once it
// is read, its kids are made, offered and n published, in the same hold of
// the lock as the reader's next claim: a directory costs a reader one hold.
// Called without the lock; returns with it.
static void reader_read(ra_node *n, size_t limit)
{
    ra_node *p = n->parent;
    ra_handle through = p->handle.load();
    ra_listing l = {nullptr, 0, 0, RA_NO_HANDLE, 0, {0, 0}};
    int ok = through != RA_NO_HANDLE &&
             ra_os_read(through, n->name, n->name_len, ra_tune.dir_bytes, limit, &l);
    size_t bytes = 0;
    if (ok) {
        // Held until the walker comes: a buffer with much room left is cut
        // to what it holds.
        if (l.capacity - l.len >= 512)
            if (char *b = static_cast<char *>(realloc(l.entries, l.len ? l.len : 1))) {
                l.entries = b;
                l.capacity = l.len ? l.len : 1;
            }
        n->listing = l;
        n->handle.store(l.handle);
        bytes = l.capacity;
        size_t pos = 0, k;
        const char *name;
        while (ra_os_next_subdir(l.entries, l.len, &pos, &name, &k)) {
            if (!array_reserve(reinterpret_cast<void **>(&n->kids), &n->kid_capacity, n->kid_count + 1,
                               sizeof *n->kids))
                break;
            ra_node *c = node_new(n, name, k, node_pending);
            if (!c)
                break;
            n->kids[n->kid_count++] = c;
            bytes += k + 1;
        }
        n->bytes = bytes;
        bound.bytes.fetch_add(bytes);
    }
    ra_os_lock();
    p->opens.fetch_sub(1);
    walker_owed(p);
    walker_owed(n);
    int s = node_reading;
    if (!ok) {
        n->state.compare_exchange_strong(s, node_failed);
        bound_release_locked(1, 0, 1);
        return;
    }
    // Offered and published: the walker then owns the kids.
    if (n->state.load() == node_reading)
        for (size_t i = n->kid_count; i > 0; --i)
            work_push(n->kids[i - 1]);
    if (n->state.compare_exchange_strong(s, node_done)) {
        if (n->kid_count > 1)
            work_wake(n->kid_count - 1); // this reader takes the first itself
        return;
    }
    // Cancelled while it was read: its kids go, its handle once they do.
    node_cancel_kids(n, 0, n->kid_count);
    n->bytes = 0;
    bound_release_locked(1, bytes, 0);
}

static void reader_spawn_others(void);

static void closing_close(ra_closing *c)
{
    for (size_t i = 0; i < c->count; ++i)
        ra_os_close(c->items[i]);
    c->count = 0;
}

static void reader_main(void)
{
    reader_spawn_others();
    ra_os_lock();
    for (;;) {
        if (pool.stopping) {
            ++pool.parked; // for good: the process ends
            lock_release();
            ra_os_wake_ready();
            ra_os_lock();
            for (;;)
                ra_os_wait_work();
        }
        if (pool.closing.count > 0) {
            ra_closing batch = pool.closing;
            pool.closing = ra_closing{nullptr, 0, 0};
            lock_release();
            closing_close(&batch);
            free(batch.items);
            ra_os_lock();
            continue;
        }
        ra_node *n = work_pop();
        int full = 0;
        size_t limit = n ? bound_claim() : 0;
        if (n && !limit) {
            work.items[work.count] = n; // back in the queue: the pop made room
            work_sift_up(work.count++);
            n = nullptr;
            full = 1;
        }
        if (n) {
            int s = node_pending;
            if (!n->state.compare_exchange_strong(s, node_reading)) {
                bound_sub(1, 0, 1);
                node_unref(n);
                continue;
            }
            n->parent->opens.fetch_add(1);
            lock_release();
            walker_notify(n->parent); // the walker may wait for its offers to be taken
            reader_read(n, limit);
            node_unref(n); // the stack's reference, which the reader held
            if (pool.per_dir && work.count > 0)
                work_wake(1); // one kept from its directory may go now
            continue;
        }
        // Nothing to read: no work, or no room until a quarter of the bound
        // is free again (bound_release wakes those). The wake-ups this
        // reader owes go first: a wait lets the lock go without them.
        if (pool.owed_wakes || pool.owed_ready) {
            lock_release();
            ra_os_lock();
            continue;
        }
        ++pool.idle;
        if (full) {
            ++pool.idle_for_room;
            pool_sleeping_for_room.fetch_add(1);
            // The walker may wait for the bound to fill: told before this
            // reader sleeps.
            if (walk_awaited.load()) {
                pool.owed_ready = 1;
                lock_release();
                ra_os_lock();
            }
        }
        if (pool.stopping || (full && bound_quarter_free()))
            ; // look again at once
        else
            ra_os_wait_work();
        --pool.idle;
        if (full) {
            --pool.idle_for_room;
            pool_sleeping_for_room.fetch_sub(1);
        }
    }
}

// The first reader starts the others, so that the walker pays for one
// thread only; none starts once the process ends.
static void reader_spawn_others(void)
{
    ra_os_lock();
    int first = pool.started == 1 && pool.wanted > 1;
    ra_os_unlock();
    if (!first)
        return;
    for (;;) {
        ra_os_lock();
        int more = !pool.stopping && pool.started < pool.wanted;
        if (more)
            ++pool.started;
        ra_os_unlock();
        if (!more)
            break;
        if (!ra_os_thread_start(reader_main)) {
            ra_os_lock();
            --pool.started;
            pool.wanted = pool.started;
            ra_os_unlock();
            break;
        }
    }
    ra_os_wake_ready(); // a walker that waits to end the process looks again
}

// Starts the readers: start.mode 1 once the first runs, else 0. handle is
// the walker's directory, RA_NO_HANDLE at the start of a walk.
static void readers_start(ra_handle handle)
{
    start.mode = 0;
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
    // One processor: the readers would only take turns with the walker.
    if (processors == 1 && ra_tune.start != RA_START_AT_ONCE)
        count = 0;
    pool.per_dir = ra_tune.per_dir;
    if (pool.per_dir == 0 && handle != RA_NO_HANDLE)
        pool.per_dir = ra_os_per_dir(handle);
    size_t budget = ra_os_handle_budget();
    bound.handle_limit.store(budget < ra_tune.handles ? budget : ra_tune.handles);
    if (count == 0 || bound.handle_limit.load() == 0)
        return;
    ra_os_lock();
    pool.wanted = count;
    pool.started = 1;
    ra_os_unlock();
    if (!ra_os_thread_start(reader_main)) {
        ra_os_lock();
        pool.started = pool.wanted = 0;
        ra_os_unlock();
        return;
    }
    start.mode = 1;
}

// --- the walker's side ---------------------------------------------------------------------

static void chain_push(ra_node *n)
{
    if (!array_reserve(reinterpret_cast<void **>(&walk.chain), &walk.capacity, walk.count + 1, sizeof *walk.chain))
        plat_exit(PLAT_EXIT_MEMORY); // the walk's position would be lost
    walk.chain[walk.count++] = n;
}

static ra_node *chain_top(void)
{
    return walk.count > 0 ? walk.chain[walk.count - 1] : nullptr;
}

// The walker waits until done() holds of n: a short spin first, since a
// warm read takes a few microseconds, then asleep (the readers'
// walker_notify wakes it).
static void walker_wait(const ra_node *n, int (*done)(const ra_node *))
{
    for (int spin = 0; spin < 4096; ++spin)
        if (done(n))
            return;
    ra_os_lock();
    walk_awaited.store(n);
    while (!done(n)) {
        // Room that freed nodes gave back wakes nobody by itself.
        if (pool.idle_for_room > pool.owed_wakes && bound_quarter_free()) {
            pool.owed_wakes = pool.idle_for_room;
            lock_release();
            ra_os_lock();
            continue;
        }
        ra_os_wait_ready();
    }
    walk_awaited.store(nullptr);
    lock_release();
}

static int node_settled(const ra_node *n)
{
    return n->state.load() != node_reading;
}

// The walker leaves n: its kids it did not enter are cancelled, n too when
// it entered n and never took it; their handles go with the nodes.
static void walker_leave(ra_node *n)
{
    if (n->cursor < n->kid_count || n->state.load() != node_walker || n->handle_counted) {
        ra_os_lock();
        if (n->state.load() != node_walker)
            node_cancel(n);
        node_cancel_kids(n, n->cursor, n->kid_count);
        node_close(n);
        ra_os_unlock();
    }
    node_unref(n);
}

// Closes every handle handed back and not closed yet; 1 when there was one.
static int closing_now(void)
{
    ra_os_lock();
    ra_closing batch = pool.closing;
    pool.closing = ra_closing{nullptr, 0, 0};
    ra_os_unlock();
    int any = walk.closing.count + batch.count > 0;
    closing_close(&walk.closing);
    closing_close(&batch);
    free(batch.items);
    return any;
}

// Lets go of every node of the walk at once, so that no reader takes
// anything of it once the lock is let go; what it handed back is closed.
static void walk_drop(void)
{
    if (start.mode == 1) {
        closing_now();
        ra_os_lock();
        for (size_t i = walk.count; i > 0; --i)
            if (ra_node *n = walk.chain[i - 1]) {
                if (n->state.load() != node_walker)
                    node_cancel(n);
                node_cancel_kids(n, n->cursor, n->kid_count);
                node_close(n);
            }
        work_purge();
        ra_os_unlock();
    }
    while (walk.count > 0)
        node_unref(walk.chain[--walk.count]);
}

void ra_walk_start(void)
{
    if (start.mode == -1 && ra_tune.start == RA_START_AT_ONCE)
        readers_start(RA_NO_HANDLE);
    walk_drop();
    ra_node *root = nullptr;
    if (start.mode == 1 && !(root = node_new(nullptr, "", 0, node_walker)))
        plat_exit(PLAT_EXIT_MEMORY);
    chain_push(root);
    ra_check();
}

void ra_enter(const char *name, size_t n)
{
    ra_node *p = chain_top();
    ra_node *c = nullptr;
    if (p) {
        // The walker enters its subdirectories in the records' order; one
        // the records did not offer (a link) matches none, and a few are
        // looked past, in case one was not entered.
        size_t end = p->kid_count - p->cursor > 4 ? p->cursor + 4 : p->kid_count;
        for (size_t i = p->cursor; i < end && !c; ++i) {
            ra_node *k = p->kids[i];
            if (k && k->name_len == n && memcmp(k->name, name, n) == 0) {
                if (i > p->cursor) {
                    ra_os_lock();
                    node_cancel_kids(p, p->cursor, i);
                    ra_os_unlock();
                }
                p->kids[i] = nullptr; // the chain holds it now
                p->cursor = i + 1;
                c = k;
            }
        }
        if (!c) { // the walker reads it itself
            if (!(c = node_new(p, name, n, node_walker)))
                plat_exit(PLAT_EXIT_MEMORY);
            c->place = 2 * p->cursor;
        }
    }
    chain_push(c);
    ra_check();
}

void ra_leave(void)
{
    if (walk.count <= 1)
        return;
    if (ra_node *n = walk.chain[--walk.count])
        walker_leave(n);
    ra_check();
}

// Whether a kid of n may still be opened through n's handle.
static int node_kids_to_open(const ra_node *n)
{
    for (size_t i = n->cursor; i < n->kid_count; ++i)
        if (const ra_node *k = n->kids[i]) {
            int s = k->state.load();
            if (s == node_pending || s == node_reading)
                return 1;
        }
    return 0;
}

int ra_take(ra_listing *listing)
{
    if (start.mode == -1 && !start.waited)
        ra_os_read_timer_start(); // the walker's open counts with its first read
    ra_node *c = chain_top();
    if (!c || start.mode != 1)
        return 0;
    int s = c->state.load();
    if (s == node_pending && c->state.compare_exchange_strong(s, node_walker))
        return 0; // no reader took it: the walker reads it
    if (s == node_reading) {
        walker_wait(c, node_settled);
        s = c->state.load();
    }
    if (s != node_done) {
        c->state.store(node_walker); // failed: read by the walker, which meets why
        ra_check();
        return 0;
    }
    c->state.store(node_walker);
    free(listing->entries);
    *listing = c->listing;
    c->listing.entries = nullptr;
    c->listing.len = c->listing.capacity = 0;
    c->listing.handle = RA_NO_HANDLE;
    // Its kids still to be read are opened through a copy of its handle,
    // which the walker's search now owns; the original goes once no open
    // through it is under way.
    ra_handle copy = RA_NO_HANDLE;
    if (node_kids_to_open(c) && bound_add_below(&bound.handles, bound.handle_limit.load())) {
        copy = ra_os_share(listing->handle, bound.handle_limit.load());
        if (copy == RA_NO_HANDLE)
            bound.handles.fetch_sub(1);
    }
    c->handle_counted = copy != RA_NO_HANDLE;
    c->handle.store(copy);
    if (c->opens.load() > 0)
        walker_wait(c, node_unopened);
    size_t bytes = c->bytes;
    c->bytes = 0;
    ra_os_hand_over(listing->handle);
    bound_release(1, bytes, 1);
    ra_check();
    return 1;
}

// A close costs the walker a system call a directory: the readers take them
// in batches of an eighth of their handles, at most 64, so that what is
// handed back and not yet closed stays small beside what they may hold.
void ra_hand_back(ra_handle handle)
{
    if (start.mode != 1 ||
        !array_reserve(reinterpret_cast<void **>(&walk.closing.items), &walk.closing.capacity, walk.closing.count + 1,
                       sizeof *walk.closing.items)) {
        ra_os_close(handle);
        return;
    }
    walk.closing.items[walk.closing.count++] = handle;
    size_t batch = bound.handle_limit.load() / 8;
    if (walk.closing.count < (batch > 64 ? 64 : batch))
        return;
    ra_os_lock();
    ra_closing *shared = &pool.closing;
    if (array_reserve(reinterpret_cast<void **>(&shared->items), &shared->capacity, shared->count + walk.closing.count,
                      sizeof *shared->items)) {
        memcpy(shared->items + shared->count, walk.closing.items, walk.closing.count * sizeof *shared->items);
        shared->count += walk.closing.count;
        walk.closing.count = 0;
        if (pool.idle > pool.owed_wakes)
            ++pool.owed_wakes;
    }
    lock_release();
    closing_close(&walk.closing); // what the readers could not take
}

void ra_own_begin(ra_handle handle)
{
    walk.own_handle = handle;
    // The walker goes to its first subdirectory next: a reader would only
    // make it wait. The forced-on test build offers every other level's.
    walk.own_skip = ra_tune.offer_all ? walk.count % 2 : 1;
}

// Counts an own read of `bytes` that ended now, until enough of them waited.
static void start_count_read(size_t bytes)
{
    if (++start.reads > ra_waits_window)
        start.reads = start.waits = 0;
    start.waits += ra_os_read_timer_waited(bytes);
    if (start.waits >= ra_waits_to_start)
        start.waited = 1;
}

// Starts the readers, with a node for every directory the walker is
// listing, so that it finds its way down from any of them.
static void start_readers_now(void)
{
    readers_start(walk.own_handle);
    if (start.mode != 1)
        return;
    for (size_t i = 0; i < walk.count; ++i)
        if (!walk.chain[i] && !(walk.chain[i] = node_new(i > 0 ? walk.chain[i - 1] : nullptr, "", 0, node_walker)))
            plat_exit(PLAT_EXIT_MEMORY);
}

void ra_own_records(const char *records, size_t len)
{
    if (start.mode == 0)
        return;
    if (start.mode == -1 && !start.waited) {
        start_count_read(len); // each read of a large directory counts
        ra_os_read_timer_start();
    }
    size_t pos = 0, count = 0, k;
    const char *name;
    while (ra_os_next_subdir(records, len, &pos, &name, &k))
        ++count;
    size_t skip = count < walk.own_skip ? count : walk.own_skip;
    walk.own_skip -= skip;
    if (count == skip)
        return; // nothing for a reader: a chain never starts them
    if (start.mode == -1) {
        if (!start.waited && ++start.offers < ra_offers_to_start)
            return;
        start_readers_now();
        if (start.mode != 1)
            return;
    }
    ra_node *n = chain_top();
    if (!n)
        return;
    if (n->handle.load() == RA_NO_HANDLE) {
        if (!bound_add_below(&bound.handles, bound.handle_limit.load()))
            return;
        ra_handle copy = ra_os_share(walk.own_handle, bound.handle_limit.load());
        if (copy == RA_NO_HANDLE) {
            bound.handles.fetch_sub(1);
            return;
        }
        n->handle.store(copy);
        n->handle_counted = 1;
    }
    size_t first = n->kid_count, seen = 0;
    pos = 0;
    while (ra_os_next_subdir(records, len, &pos, &name, &k)) {
        if (seen++ < skip)
            continue;
        if (!array_reserve(reinterpret_cast<void **>(&n->kids), &n->kid_capacity, n->kid_count + 1, sizeof *n->kids))
            break;
        ra_node *c = node_new(n, name, k, node_pending);
        if (!c)
            break;
        n->kids[n->kid_count++] = c;
    }
    ra_os_lock();
    for (size_t i = n->kid_count; i > first; --i)
        work_push(n->kids[i - 1]);
    work_wake(n->kid_count - first);
    lock_release();
    ra_check();
}

// Whether every kid the walker's node offered was taken up, or the readers
// may be asleep until the walker makes room.
static int node_offers_taken(const ra_node *n)
{
    if (!bound_quarter_free())
        return 1;
    for (size_t i = n->cursor; i < n->kid_count; ++i)
        if (n->kids[i] && n->kids[i]->state.load() == node_pending)
            return 0;
    return 1;
}

void ra_own_end(void)
{
    if (start.mode == -1 && !start.waited)
        start_count_read(0); // the read that found the end
    if (!ra_tune.offer_all || start.mode != 1)
        return;
    if (ra_node *n = chain_top())
        walker_wait(n, node_offers_taken);
    ra_check();
}

int ra_give_back(void)
{
    if (start.mode != 1)
        return 0;
    // What the search handed back goes first: the readers keep their work.
    if (closing_now())
        return 1;
    size_t before = bound.handles.load();
    // What was read ahead goes (the walker reads it again), and the chain
    // keeps no handle to open by: a copy goes now where no open uses it.
    ra_os_lock();
    for (size_t i = 0; i < walk.count; ++i)
        if (ra_node *n = walk.chain[i]) {
            node_cancel_kids(n, n->cursor, n->kid_count);
            node_close(n);
        }
    work_purge();
    size_t after = bound.handles.load();
    bound.given_back_at = after;
    bound.handle_limit.store(before / 2); // half of what they held, from now on
    ra_os_unlock();
    ra_check();
    return after < before;
}

void ra_stop(void)
{
    if (start.mode != 1)
        return;
    ra_os_lock();
    pool.stopping = 1;
    while (pool.parked < pool.started) {
        ra_os_unlock();
        ra_os_wake_all_work();
        ra_os_lock();
        if (pool.parked < pool.started)
            ra_os_wait_ready(); // a reader parks, or the first has started the others
    }
    ra_os_unlock();
}

#ifdef RA_CHECK
#include <stdio.h>

// Says which invariant of the top of this file does not hold, and ends.
static void check_failed(const char *what)
{
    fprintf(stderr, "read-ahead invariant broken: %s\n", what);
    abort();
}

void ra_check(void)
{
    if (start.mode != 1)
        return;
    ra_os_lock();
    for (size_t i = 0; i < walk.count; ++i) {
        ra_node *n = walk.chain[i];
        if (!n)
            continue;
        if (i + 1 < walk.count && n->state.load() != node_walker)
            check_failed("a chain node above the top is not the walker's");
        if (i > 0 && walk.chain[i - 1] && n->parent != walk.chain[i - 1])
            check_failed("a chain node is not below the one before it");
        if (n->cursor > n->kid_count)
            check_failed("a cursor past its kids");
        for (size_t k = 0; k < n->cursor; ++k)
            if (n->kids[k])
                check_failed("a kid before the cursor is kept");
        if (n->refs.load() < 1)
            check_failed("a chain node without references");
    }
    for (size_t i = 0; i < work.count; ++i)
        if (!work.items[i] || work.items[i]->refs.load() < 1)
            check_failed("a work entry without its reference");
    size_t in_hand = static_cast<size_t>(pool.started - pool.idle);
    if (bound.dirs.load() > ra_tune.dirs)
        check_failed("more directories held than the bound");
    if (bound.dirs.load() > SIZE_MAX / 2 || bound.bytes.load() > SIZE_MAX / 2 || bound.handles.load() > SIZE_MAX / 2)
        check_failed("a count of the bound below zero");
    size_t limit = bound.handle_limit.load();
    if (limit < bound.given_back_at)
        limit = bound.given_back_at;
    if (bound.handles.load() > limit + in_hand)
        check_failed("more handles held than the bound");
    if (pool.idle_for_room > pool.idle || pool.idle > pool.started || pool.parked > pool.started)
        check_failed("the pool's counts disagree");
    ra_os_unlock();
}
#endif
