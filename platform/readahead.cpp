// The read-ahead's walker's side: what the search calls (platform/readahead.h),
// over the readers' side of platform/readahead_pool.cpp; the state and its
// invariants are in platform/readahead_internal.h. No operating-system
// header here.
#include "platform/readahead_internal.h"
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

// --- the walker's side ---------------------------------------------------------------------

static void chain_push(ra_node *n)
{
    if (!ra_grow(&walk.chain, &walk.capacity, walk.count + 1))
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
    for (int spin = 0; spin < 8192; ++spin)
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

static int node_unopened(const ra_node *n)
{
    return n->opens.load() == 0;
}

static int node_settled(const ra_node *n)
{
    int s = n->state.load();
    return s != node_reading && s != node_filling;
}

// The walker is done with chain node n (the lock held): its kids it did
// not enter are cancelled, n too when it entered n and never took it; their
// handles go with the nodes.
static void walker_let_go(ra_node *n)
{
    if (n->state.load() != node_walker)
        node_cancel(n);
    node_cancel_kids(n, n->cursor, n->kid_count);
    node_close(n);
}

// The walker leaves n. Where it took n and entered every kid, and no reader
// opens one (none can begin: a reader opens only a kid it claimed
// pending), n's handle goes without the lock.
static void walker_leave(ra_node *n)
{
    if (n->cursor == n->kid_count && n->state.load() == node_walker && n->handle_counted && n->opens.load() == 0) {
        if (size_t handles = node_handles_go(n))
            bound_release(0, 0, handles);
    } else if (n->cursor < n->kid_count || n->state.load() != node_walker || n->handle_counted) {
        ra_os_lock();
        walker_let_go(n);
        ra_os_unlock();
    }
    node_unref(n);
}

// Does every chore left for the readers and not done yet; 1 when a handle
// was closed.
static int chores_now(void)
{
    ra_os_lock();
    ra_chores batch = pool.chores;
    pool.chores = ra_chores{};
    ra_os_unlock();
    int any = walk.chores.handle_count + batch.handle_count > 0;
    chores_do(&walk.chores);
    chores_do(&batch);
    free(batch.handles);
    for (int m = 0; m < ra_makers; ++m)
        free(batch.blocks[m].items);
    walk.blocks_due = 0;
    return any;
}

// Appends *from's items to *to's (the lock held); 0 when memory cannot
// hold them.
template <typename T> static int chores_move(T **to, size_t *to_count, size_t *to_capacity, T *from, size_t *from_count)
{
    if (*from_count == 0)
        return 1;
    if (!ra_grow(to, to_capacity, *to_count + *from_count))
        return 0;
    memcpy(*to + *to_count, from, *from_count * sizeof *from);
    *to_count += *from_count;
    *from_count = 0;
    return 1;
}

// Gives the readers the walker's chores once they weigh enough: handles in
// batches of an eighth of what the readers may hold, at most 64, so that
// what is handed back and not yet closed stays small beside it; a maker's
// blocks a batch at a time, those of a maker that has not come by for 8
// batches freed here.
static void chores_hand(void)
{
    size_t batch = bound.handle_limit.load() / 8;
    int handles_due = walk.chores.handle_count >= (batch > 64 ? 64 : batch);
    if (!handles_due && !walk.blocks_due)
        return;
    ra_os_lock();
    if (handles_due &&
        chores_move(&pool.chores.handles, &pool.chores.handle_count, &pool.chores.handle_capacity,
                    walk.chores.handles, &walk.chores.handle_count) &&
        pool.idle > pool.owed_wakes)
        ++pool.owed_wakes;
    int left = 0; // a maker's batch the readers could not take
    if (walk.blocks_due)
        for (int m = 1; m < ra_makers; ++m) {
            ra_blocks *from = &walk.chores.blocks[m], *to = &pool.chores.blocks[m];
            if (from->count >= ra_blocks_batch &&
                (to->count >= 8 * ra_blocks_batch ||
                 !chores_move(&to->items, &to->count, &to->capacity, from->items, &from->count)))
                left = 1;
        }
    walk.blocks_due = 0;
    lock_release();
    if (handles_due) // those the readers could not take
        for (; walk.chores.handle_count > 0; --walk.chores.handle_count)
            ra_os_close(walk.chores.handles[walk.chores.handle_count - 1]);
    if (left)
        for (int m = 1; m < ra_makers; ++m)
            if (walk.chores.blocks[m].count >= ra_blocks_batch)
                blocks_free(&walk.chores.blocks[m]);
}

// Lets go of every node of the walk at once, so that no reader takes
// anything of it once the lock is let go; what it handed back is closed.
static void walk_drop(void)
{
    if (start.mode == 1) {
        ra_os_lock();
        for (size_t i = walk.count; i > 0; --i)
            if (ra_node *n = walk.chain[i - 1])
                walker_let_go(n);
        work_purge();
        ra_os_unlock();
        chores_now();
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
    chores_hand();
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
    // One a reader has in hand the walker waits for: reading it again
    // would cost more than the wait, warm or cold.
    if (s == node_reading || s == node_filling)
        walker_wait(c, node_settled);
    s = c->state.load();
    if (s != node_done) {
        c->state.store(node_walker); // failed: read by the walker, which meets why
        ra_check();
        return 0;
    }
    c->state.store(node_walker);
    block_free(listing->entries, walk.listing_maker);
    *listing = c->listing;
    walk.listing_maker = c->reader;
    c->listing.entries = nullptr;
    c->listing.len = c->listing.capacity = 0;
    c->listing.handle = RA_NO_HANDLE;
    // Its kids still to be read are opened through its handle, which the
    // read-ahead keeps; the walker's search gets a copy, so that it waits
    // for no open through the original. Without a copy the search gets the
    // original once no open through it is under way.
    ra_handle copy = RA_NO_HANDLE;
    if (node_kids_to_open(c) && bound_add_below(&bound.handles, bound.handle_limit.load())) {
        copy = ra_os_share(listing->handle, bound.handle_limit.load());
        if (copy == RA_NO_HANDLE)
            bound.handles.fetch_sub(1);
    }
    if (copy != RA_NO_HANDLE) {
        c->handle_counted = 1; // c->handle is the original, stored by its reader
        listing->handle = copy;
    } else {
        c->handle.store(RA_NO_HANDLE);
        if (c->opens.load() > 0)
            walker_wait(c, node_unopened);
    }
    size_t bytes = c->bytes;
    c->bytes = 0;
    ra_os_hand_over(listing->handle);
    bound_release(1, bytes, 1);
    chores_hand();
    ra_check();
    return 1;
}

void ra_hand_back(ra_handle handle)
{
    if (start.mode != 1 ||
        !ra_grow(&walk.chores.handles, &walk.chores.handle_capacity, walk.chores.handle_count + 1)) {
        ra_os_close(handle);
        return;
    }
    walk.chores.handles[walk.chores.handle_count++] = handle;
    chores_hand();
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
    // The subdirectories it skips, and whether one is left: counted no
    // further than that.
    size_t pos = 0, count = 0, k;
    const char *name;
    while (count <= walk.own_skip && ra_os_next_subdir(records, len, &pos, &name, &k))
        ++count;
    size_t skip = count < walk.own_skip ? count : walk.own_skip;
    walk.own_skip -= skip;
    if (count == skip)
        return; // nothing for a reader: a chain never starts them
    if (start.mode == -1) {
        if (!start.waited) {
            if (++start.offers < ra_offers_to_start)
                return;
            // Warm, on one processor, the readers would only take turns
            // with the walker: there only waits start them.
            if (start.offers == ra_offers_to_start)
                start.one_processor = ra_os_processors() == 1;
            if (start.one_processor)
                return;
        }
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
    size_t first = n->kid_count;
    node_make_kids(n, &n->kids, &n->kid_count, &n->kid_capacity, records, len, skip);
    ra_os_lock();
    size_t added = node_offer(&n->offers, &n->offer_count, &n->offer_capacity, n->kids + first, n->kid_count - first);
    work_push(n, added);
    work_wake(added);
    lock_release();
    ra_check();
}

// Whether every kid the walker's node offered was taken up, or the readers
// may be asleep until the walker makes room.
// A kid never becomes pending again: the scan goes on from where it stopped.
static size_t offers_scanned;
static int node_offers_taken(const ra_node *n)
{
    if (!bound_quarter_free())
        return 1;
    if (offers_scanned < n->cursor)
        offers_scanned = n->cursor;
    for (; offers_scanned < n->kid_count; ++offers_scanned)
        if (n->kids[offers_scanned] && n->kids[offers_scanned]->state.load() == node_pending)
            return 0;
    return 1;
}

void ra_own_end(void)
{
    if (start.mode == -1 && !start.waited)
        start_count_read(0); // the read that found the end
    if (!ra_tune.offer_all || start.mode != 1)
        return;
    if (ra_node *n = chain_top()) {
        offers_scanned = 0;
        walker_wait(n, node_offers_taken);
    }
    ra_check();
}

int ra_give_back(void)
{
    if (start.mode != 1)
        return 0;
    // Half of what the readers hold now, from now on: lowered first, under
    // the lock that every claim takes, so that none passes it meanwhile.
    ra_os_lock();
    size_t before = bound.handles.load();
    bound.handle_limit.store(before / 2);
    ra_os_unlock();
    int closed = chores_now(); // what the search handed back, first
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
    ra_os_unlock();
    ra_check();
    return closed || after < before;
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

// Says which invariant of platform/readahead_internal.h does not hold, and ends.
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
        if (n->state.load() != node_walker)
            continue; // the top, not taken yet: a reader may be making its kids
        if (n->cursor > n->kid_count)
            check_failed("a cursor past its kids");
        // The kids just before the cursor (all of them would cost a wide
        // directory's walk the square of its size).
        for (size_t k = n->cursor > 8 ? n->cursor - 8 : 0; k < n->cursor; ++k)
            if (n->kids[k])
                check_failed("a kid before the cursor is kept");
        if (n->refs.load() < 1)
            check_failed("a chain node without references");
    }
    for (size_t i = 0; i < work.count && i < 16; ++i) { // its first entries, as above
        const ra_node *p = work.items[i];
        if (!p || p->refs.load() < 1)
            check_failed("a work entry without its reference");
        if (!p->queued)
            check_failed("a work entry not queued");
        if (p->offer_next >= p->offer_count)
            check_failed("a work entry with no offer to hand out");
        if (p->offer_count - p->offer_next > work.offers)
            check_failed("a work entry with more offers than the queue counts");
    }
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
    for (int m = 0; m < ra_makers; ++m)
        if (pool.chores.blocks[m].count > 9 * ra_blocks_batch)
            check_failed("a maker's blocks held past their batches");
    ra_os_unlock();
}
#endif
