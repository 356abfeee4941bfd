// The read-ahead's readers' side: the nodes, the bound, the work queue and
// the readers (platform/readahead_internal.h holds the state and its
// invariants). No operating-system header here.
#include "platform/readahead_internal.h"
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

ra_start_rule start = {ra_tune.start == RA_START_NEVER ? 0 : -1, 0, 0, 0, 0, 0};
ra_walk walk;
std::atomic<const ra_node *> walk_awaited{nullptr};
ra_work work;
ra_bound bound;
ra_pool pool;

// The maker's number of this thread: 0 on the walker's.
static thread_local int reader_id;

// --- the lock ----------------------------------------------------------------------------

// Lets the lock go, then wakes the readers its holder owes a wake-up: a
// reader woken under the lock only waits for it.
void lock_release(void)
{
    int wake = pool.owed_wakes, ready = pool.owed_ready;
    pool.owed_wakes = pool.owed_ready = 0;
    ra_os_unlock();
    while (wake-- > 0)
        ra_os_wake_work();
    if (ready)
        ra_os_wake_ready();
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
int bound_add_below(std::atomic<size_t> *counter, size_t limit)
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
int bound_quarter_free(void)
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
void bound_release(size_t dirs, size_t bytes, size_t handles)
{
    bound_sub(dirs, bytes, handles);
    if (pool.idle_for_room.load() == 0 || !bound_quarter_free())
        return;
    ra_os_lock();
    bound_release_locked(0, 0, 0);
    lock_release();
}

// --- node lifetime -------------------------------------------------------------------------

ra_node *node_new(ra_node *parent, const char *name, size_t n, int state)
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
        c->depth = parent->depth + 1; // its place the caller sets: only it knows the kids
    }
    c->maker = static_cast<unsigned char>(reader_id);
    c->name_len = n;
    memcpy(c->name, name, n);
    c->name[n] = '\0';
    return c;
}

// Releases n's handles, where no open through them can be under way;
// returns how many of the readers' they were, for the bound.
size_t node_handles_go(ra_node *n)
{
    size_t handles = 0;
    ra_handle h = n->handle.exchange(RA_NO_HANDLE);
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
    return handles;
}

// Frees n and, as their last kid goes, its parents.
static void node_free(ra_node *n)
{
    while (n) {
        bound_sub(0, n->bytes, node_handles_go(n));
        block_free(n->listing.entries, n->reader);
        block_free(n->kids, n->reader);
        block_free(n->offers, n->reader);
        ra_node *parent = n->parent;
        block_free(n, n->maker);
        n = parent && parent->refs.fetch_sub(1) == 1 ? parent : nullptr;
    }
}

void node_unref(ra_node *n)
{
    if (n && n->refs.fetch_sub(1) == 1)
        node_free(n);
}

// Cancels n's kids [from, to) and lets go of them.
void node_cancel_kids(ra_node *n, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (ra_node *k = n->kids[i]) {
            n->kids[i] = nullptr;
            node_cancel(k);
            node_unref(k);
        }
}

// Lets n's handles go now (the lock held) where no open through them is
// under way, else as the node goes: a reader opening a kid holds the kid,
// which holds n. With its kids cancelled or entered, no open can begin.
void node_close(ra_node *n)
{
    if (n->opens.load() == 0)
        bound_sub(0, 0, node_handles_go(n));
}

// The walker will not use n (the lock held): one that is offered or read
// goes, with what was read below it; one a reader has in hand is let go by
// its reader.
void node_cancel(ra_node *n)
{
    int s = n->state.load();
    for (;;) {
        if (s == node_filling) // a reader stores what it read: a few stores, no call
            s = n->state.load();
        else if ((s == node_pending || s == node_reading) && !n->state.compare_exchange_weak(s, node_cancelled))
            continue;
        else
            break;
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

// Appends to *kids the subdirectories records[0..len) name, but for the
// first `skip`, as pending kids of parent, each at its place; returns the
// bytes of their names. Those memory cannot hold are left to the walker.
size_t node_make_kids(ra_node *parent, ra_node ***kids, size_t *count, size_t *capacity, const char *records,
                      size_t len, size_t skip)
{
    size_t pos = 0, k, bytes = 0;
    const char *name;
    while (ra_os_next_subdir(records, len, &pos, &name, &k)) {
        if (skip > 0) {
            --skip;
            continue;
        }
        ra_node *c = ra_grow(kids, capacity, *count + 1) ? node_new(parent, name, k, node_pending) : nullptr;
        if (!c)
            break;
        c->place = 2 * *count + 1;
        (*kids)[(*count)++] = c;
        bytes += k + 1;
    }
    return bytes;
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

// An entry's key: its first offer not handed out yet.
static int work_before(const ra_node *a, const ra_node *b)
{
    return node_before(a->offers[a->offer_next], b->offers[b->offer_next]);
}

static void work_swap(size_t i, size_t j)
{
    ra_node *t = work.items[i];
    work.items[i] = work.items[j];
    work.items[j] = t;
}

static void work_sift_up(size_t i)
{
    while (i > 0 && work_before(work.items[i], work.items[(i - 1) / 2])) {
        work_swap(i, (i - 1) / 2);
        i = (i - 1) / 2;
    }
}

static void work_sift_down(size_t i)
{
    for (;;) {
        size_t l = 2 * i + 1, r = l + 1, m = i;
        if (l < work.count && work_before(work.items[l], work.items[m]))
            m = l;
        if (r < work.count && work_before(work.items[r], work.items[m]))
            m = r;
        if (m == i)
            return;
        work_swap(i, m);
        i = m;
    }
}

// Appends kids[0..count) to the offers *offers holds, a reference each;
// returns how many (0 when memory cannot hold them: those are left to the
// walker).
size_t node_offer(ra_node ***offers, size_t *offer_count, size_t *capacity, ra_node *const *kids, size_t count)
{
    if (count == 0 || !ra_grow(offers, capacity, *offer_count + count))
        return 0;
    for (size_t i = 0; i < count; ++i) {
        kids[i]->refs.fetch_add(1);
        (*offers)[(*offer_count)++] = kids[i];
    }
    return count;
}

// Puts p in the queue, if it has offers to hand out and is not there yet;
// `added` of its offers are new to the queue.
void work_push(ra_node *p, size_t added)
{
    work.offers += added;
    if (p->queued || p->offer_next == p->offer_count)
        return;
    if (!ra_grow(&work.items, &work.capacity, work.count + 1)) {
        work.offers -= p->offer_count - p->offer_next; // left to the walker: offers go with p
        return;
    }
    p->refs.fetch_add(1);
    p->queued = 1;
    work.items[work.count] = p;
    work_sift_up(work.count++);
}

// Takes the entry at i off the queue and lets go of it.
static void work_remove_at(size_t i)
{
    ra_node *p = work.items[i];
    work.items[i] = work.items[--work.count];
    if (i < work.count) {
        work_sift_up(i);
        work_sift_down(i);
    }
    p->queued = 0;
    node_unref(p);
}

// Hands out the next offer of the entry at i, with its reference: the
// first in the walker's order of all the queue holds when i is 0. Null
// when the entry had none pending; an entry with none left goes.
static ra_node *work_take_from(size_t i)
{
    ra_node *p = work.items[i], *k = nullptr;
    while (!k && p->offer_next < p->offer_count) {
        ra_node *o = p->offers[p->offer_next++];
        --work.offers;
        if (o->state.load() == node_pending)
            k = o;
        else
            node_unref(o); // the walker's now, or cancelled
    }
    if (p->offer_next == p->offer_count)
        work_remove_at(i);
    else
        work_sift_down(i); // its key comes later in the walker's order now
    return k;
}

// Lets go of every offer no reader may claim any more, and of entries left
// with none.
void work_purge(void)
{
    size_t kept = 0;
    for (size_t i = 0; i < work.count; ++i) {
        ra_node *p = work.items[i];
        size_t to = p->offer_next;
        for (size_t j = p->offer_next; j < p->offer_count; ++j) {
            ra_node *o = p->offers[j];
            if (o->state.load() == node_pending) {
                p->offers[to++] = o;
            } else {
                node_unref(o);
                --work.offers;
            }
        }
        p->offer_count = to;
        if (p->offer_next < p->offer_count) {
            work.items[kept++] = p;
        } else {
            p->queued = 0;
            node_unref(p);
        }
    }
    work.count = kept;
    for (size_t i = work.count / 2; i > 0; --i)
        work_sift_down(i - 1);
}

// The first pending offer in the walker's order, taken off the queue with
// its reference; where its parent admits no more readers, the first that
// does among the next few entries. Null when there is none.
static ra_node *work_pop(void)
{
    while (work.count > 0) {
        ra_node *p = work.items[0];
        if (pool.per_dir && static_cast<size_t>(p->opens.load()) >= pool.per_dir)
            break;
        if (ra_node *k = work_take_from(0))
            return k;
    }
    if (work.count == 0)
        return nullptr;
    // Past the first, a reader stops a quarter short of the bound, kept for
    // the directories the walker reaches first: without it, readers turned
    // away there filled the bound with directories far ahead, and the
    // walker read a fifth of the wide tree itself (24 readers on XFS).
    if (!bound_quarter_free())
        return nullptr;
    size_t best = 0;
    for (size_t i = 1; i < work.count && i < 16; ++i) {
        ra_node *p = work.items[i];
        if (static_cast<size_t>(p->opens.load()) < pool.per_dir && (best == 0 || work_before(p, work.items[best])))
            best = i;
    }
    return best ? work_take_from(best) : nullptr;
}

// Wakes idle readers for `added` new items, those woken already counted;
// those that found the bound full too once a quarter of it is free: room
// that discards gave back (a walk dropped, a give back, kids the walker
// passed) wakes nobody by itself.
void work_wake(size_t added)
{
    int sleepers = pool.idle - (bound_quarter_free() ? 0 : pool.idle_for_room.load());
    while (added-- > 0 && sleepers > pool.owed_wakes)
        ++pool.owed_wakes;
}

// --- the readers -------------------------------------------------------------------------

// A reader's batch: the nodes it took off the queue in one hold of the
// lock, each with the queue's reference, a place and a handle counted in
// the bound and an open of its parent's; those it read with kids to offer
// keep that reference until its next hold puts them in the queue.
struct ra_batch {
    ra_node *nodes[ra_batch_max];
    size_t limits[ra_batch_max]; // the handle limit each was counted against
    size_t count;
    ra_node *read[ra_batch_max];
    size_t read_count;
};

// The reader is done with an open through p's handle.
static void reader_unopen(ra_node *p)
{
    p->opens.fetch_sub(1);
    walker_notify(p);
}

// Reads n, which the reader took off the queue, through its parent's
// handle, all without the lock: claims it (pending -> reading) unless the
// hold that took it did, or the walker took it or cancelled it since; reads
// it and makes its kids; then publishes it (reading -> filling -> done), its
// kids into the batch's offers. Where the walker cancelled n meanwhile, all
// of the read goes.
static void reader_read(ra_node *n, size_t limit, ra_batch *b)
{
    ra_node *p = n->parent;
    int s = node_pending;
    if (n->state.load() != node_reading && !n->state.compare_exchange_strong(s, node_reading)) {
        reader_unopen(p);
        bound_release(1, 0, 1);
        return;
    }
    walker_notify(p); // the walker may wait for its offers to be taken
    ra_handle through = p->handle.load();
    ra_listing l = {nullptr, 0, 0, RA_NO_HANDLE, 0, {0, 0}};
    // Not read once the walker cancelled it since the claim.
    int ok = through != RA_NO_HANDLE && n->state.load() == node_reading &&
             ra_os_read(through, n->name, n->name_len, ra_tune.dir_bytes, limit, &l);
    reader_unopen(p);
    ra_node **kids = nullptr, **offers = nullptr;
    size_t kid_count = 0, kid_capacity = 0, offer_count = 0, offer_capacity = 0, bytes = 0;
    if (ok) {
        // Held until the walker comes: a buffer with much room left is cut
        // to what it holds.
        if (l.capacity - l.len >= 512)
            if (char *e = static_cast<char *>(realloc(l.entries, l.len ? l.len : 1))) {
                l.entries = e;
                l.capacity = l.len ? l.len : 1;
            }
        bytes = l.capacity + node_make_kids(n, &kids, &kid_count, &kid_capacity, l.entries, l.len, 0);
        node_offer(&offers, &offer_count, &offer_capacity, kids, kid_count);
    }
    s = node_reading;
    if (!n->state.compare_exchange_strong(s, ok ? node_filling : node_failed)) { // cancelled
        for (size_t i = 0; i < offer_count; ++i)
            node_unref(offers[i]);
        for (size_t i = 0; i < kid_count; ++i)
            node_unref(kids[i]);
        free(offers);
        free(kids);
        free(l.entries);
        if (ok)
            ra_os_release(l.handle);
        bound_release(1, 0, 1);
        return;
    }
    if (!ok) {
        bound_release(1, 0, 1);
        walker_notify(n);
        return;
    }
    n->listing = l;
    n->handle.store(l.handle);
    n->kids = kids;
    n->kid_count = kid_count;
    n->kid_capacity = kid_capacity;
    n->offers = offers;
    n->offer_count = offer_count;
    n->offer_capacity = offer_capacity;
    n->reader = static_cast<unsigned char>(reader_id);
    n->bytes = bytes;
    bound.bytes.fetch_add(bytes);
    if (offer_count > 0) {
        n->refs.fetch_add(1);
        b->read[b->read_count++] = n;
    }
    n->state.store(node_done);
    walker_notify(n);
}

// Puts the batch's nodes read with kids in the queue (the lock held) and
// wakes a reader for each batch's worth of offers beyond the one this
// reader takes itself.
static void reader_offer(ra_batch *b)
{
    size_t added = 0;
    for (size_t i = 0; i < b->read_count; ++i) {
        ra_node *n = b->read[i];
        added += n->offer_count;
        work_push(n, n->offer_count);
        node_unref(n);
    }
    b->read_count = 0;
    if (added > pool.batch)
        work_wake((added - 1) / pool.batch);
}

// Takes up to a batch off the queue (the lock held): its share of the
// offers among itself and the readers waiting for work (those at work come
// for theirs), at most pool.batch, each counted in the bound. Returns
// whether the bound was full before the first.
static int reader_take(ra_batch *b)
{
    size_t share = work.offers / static_cast<size_t>(pool.idle + 1);
    size_t want = share < 1 ? 1 : share > pool.batch ? pool.batch : share;
    while (b->count < want && work.count > 0) {
        size_t limit = bound_claim();
        if (!limit)
            return b->count == 0;
        ra_node *n = work_pop();
        if (!n) {
            bound_sub(1, 0, 1);
            break;
        }
        // The first is read at once: claimed here, so that the walker
        // coming to it waits for this read rather than reading it too.
        int s = node_pending;
        if (b->count == 0 && !n->state.compare_exchange_strong(s, node_reading)) {
            bound_sub(1, 0, 1);
            node_unref(n);
            continue;
        }
        n->parent->opens.fetch_add(1);
        b->nodes[b->count] = n;
        b->limits[b->count++] = limit;
    }
    return 0;
}

static void reader_spawn_others(void);

void chores_do(ra_chores *c)
{
    for (size_t i = 0; i < c->handle_count; ++i)
        ra_os_close(c->handles[i]);
    c->handle_count = 0;
    for (int m = 0; m < ra_makers; ++m)
        blocks_free(&c->blocks[m]);
}

void blocks_free(ra_blocks *b)
{
    for (size_t i = 0; i < b->count; ++i)
        free(b->items[i]);
    b->count = 0;
}

// Frees a block of a node's: at once on a reader's thread, or the walker's
// own on its; else by its maker later.
void block_free(void *block, int maker)
{
    if (!block)
        return;
    ra_blocks *b = &walk.chores.blocks[maker];
    if (reader_id != 0 || maker == 0 || start.mode != 1 || !ra_grow(&b->items, &b->capacity, b->count + 1)) {
        free(block);
        return;
    }
    b->items[b->count++] = block;
    if (b->count >= ra_blocks_batch)
        walk.blocks_due = 1;
}

static void reader_main(void)
{
    ra_os_lock();
    reader_id = ++pool.ids; // at most ra_readers_max: as many as start
    ra_os_unlock();
    reader_spawn_others();
    ra_batch b = {};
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
        reader_offer(&b);
        if (pool.chores.handle_count + pool.chores.blocks[reader_id].count > 0) {
            ra_handle *handles = pool.chores.handles;
            size_t handle_count = pool.chores.handle_count;
            ra_blocks blocks = pool.chores.blocks[reader_id];
            pool.chores.handles = nullptr;
            pool.chores.handle_count = pool.chores.handle_capacity = 0;
            pool.chores.blocks[reader_id] = ra_blocks{nullptr, 0, 0};
            lock_release();
            for (size_t i = 0; i < handle_count; ++i)
                ra_os_close(handles[i]);
            free(handles);
            blocks_free(&blocks);
            free(blocks.items);
            ra_os_lock();
            continue;
        }
        int full = reader_take(&b);
        if (b.count > 0) {
            lock_release();
            for (size_t i = 0; i < b.count; ++i) {
                reader_read(b.nodes[i], b.limits[i], &b);
                node_unref(b.nodes[i]); // the queue's reference, which the reader held
            }
            b.count = 0;
            ra_os_lock();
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
void readers_start(ra_handle handle)
{
    start.mode = 0;
    long count = RA_READERS_DEFAULT;
    size_t processors = ra_os_processors();
    if (processors > 0 && processors < static_cast<size_t>(count / RA_READERS_PER_PROCESSOR))
        count = static_cast<long>(processors) * RA_READERS_PER_PROCESSOR;
    // Started for a tree in memory, readers wait for no device: more than
    // one a processor only take turns and contend for the locks.
    if (!start.waited && processors > 0 && static_cast<size_t>(count) > processors)
        count = static_cast<long>(processors);
    if (!start.waited && count > RA_READERS_WARM)
        count = RA_READERS_WARM;
    if (const char *v = plat_getenv("DIRPLOT_READERS")) {
        char *end;
        long n = strtol(v, &end, 10);
        if (*v && !*end && n >= 0)
            count = n > ra_readers_max ? ra_readers_max : n;
    }
    // A cold read waits for its device: one at a time each, so that as
    // many wait side by side as there are readers.
    pool.batch = start.waited ? 1 : ra_batch_max;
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
