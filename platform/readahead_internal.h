// The read-ahead engine's state and what its two files share: the readers'
// side (platform/readahead_pool.cpp: the nodes, the bound, the work queue,
// the readers) and the walker's (platform/readahead.cpp). No
// operating-system header here; each target gives the primitives of
// platform/readahead.h.
//
// How it works. Every directory the read-ahead knows of is a node. A node
// holds its subdirectories as nodes too (kids), in the walker's order, made
// by whoever read it: the walker, as its own reads give their records, or
// the reader that read it whole. A node offers its kids to the readers by
// going into the work queue, a heap of such nodes in the order the walker
// reaches the first kid each has still to hand out (node_before). Warm, a
// reader takes a batch of kids in one hold of the lock (consecutive
// siblings, the first of all the queue holds), claims the first by its
// state (pending -> reading) in that hold and the others without the lock
// as it comes to them, reads each and publishes it (reading -> filling ->
// done); the next hold offers what the batch read and takes the next batch. Cold, a batch is one directory, so that the reads
// wait for the device side by side. The walker enters a kid by its place
// among its parent's kids and takes what is ready without the lock: a kid
// that is read is its listing; a pending one it claims and reads itself; one
// a reader has in hand it waits for, with a short spin before it sleeps.
// Readers sleep only when there is no work or no room, and are woken in
// groups: for room once a quarter of the bound is free, for work as it
// comes. What the walker lets go of goes to the readers too: the
// descriptors its search hands back, closed by any reader, and the blocks
// readers made, freed by their makers, in batches (ra_chores).
//
// Invariants (ra_check, called after every step in the test builds):
// - walk.chain[0] is the walk's start node or null; every chain node but the
//   top (entered, perhaps not taken yet) is in the walker's state; each is
//   below the one before it, its cursor at most its kid count, and every kid
//   before its cursor has left its kids (the chain holds the one entered).
// - A node holds a reference for its parent's kids (until the walker enters
//   or cancels it), one for the chain while on it, one for the work queue
//   while it is an entry, one for its parent's offers until handed out, one
//   for a reader that has it in a batch, and one for each kid of its own; it
//   is freed at zero, and its handles with it where none went before.
// - An entry of the work queue is queued and has an offer to hand out;
//   work.offers counts what the entries have not handed out.
// - A node's fields past its state are its reader's until it is published
//   (done): the walker and a cancel wait out filling, and a reader that finds
//   its node cancelled lets go of its read without touching it.
// - bound.dirs counts the nodes in readers' batches, being read, or read and
//   not taken; it never passes the tuning's directories. bound.handles counts
//   the handles the readers hold; it never passes handle_limit, but by what
//   they held when a give back lowered it.
// - The readers' chores hold no more than 9 batches of one maker's blocks
//   (the walker frees a maker's itself past 8).
// - The work queue, the nodes' offers once published, the pool's counts and
//   its chores change under the lock only.
#ifndef DIRPLOT_READAHEAD_INTERNAL_H
#define DIRPLOT_READAHEAD_INTERNAL_H

#include "platform/layer.h"
#include "platform/readahead.h"

#include <atomic>
#include <stddef.h>

// --- the nodes ---------------------------------------------------------------------------

enum node_state {
    node_pending,   // offered: a reader or the walker may claim it
    node_reading,   // a reader has it in hand
    node_filling,   // its reader stores what it read: a few stores, waited out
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
    ra_node **offers;            // its kids for readers, a reference each: under the lock once published
    size_t offer_next, offer_count, offer_capacity; // [offer_next, offer_count) not handed out yet
    int queued;                  // in the work queue (under the lock)
    size_t cursor;               // kids the walker has entered
    size_t depth;                // its parent's and one
    size_t place;                // its place among its parent's: 2i+1 for kid i; 2i for one the walker
                                 // entered unoffered before kid i
    unsigned char maker;         // who made this block (0 the walker, else a reader)
    unsigned char reader;        // who made its listing's, kids' and offers' blocks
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
    int one_processor; // the process may run on one only (asked once)
};
extern ra_start_rule start;

// At most so many readers, whatever DIRPLOT_READERS asks; the walker and
// each reader are a block's makers, the walker 0.
static const long ra_readers_max = 64;
static const int ra_makers = ra_readers_max + 1;

// A maker's blocks go to it in batches of so many; where it has not come
// for 8 batches, the walker frees them itself.
static const size_t ra_blocks_batch = 64;

// Blocks of one maker's to be freed.
struct ra_blocks {
    void **items;
    size_t count, capacity;
};

// What the walker leaves for the readers to finish: handles its search
// handed back, to be closed by any reader, and the blocks each reader
// made, to be freed by that reader. On the walker's thread a close costs
// it a system call; a block freed by another thread than its maker's
// costs the lock of the allocator that made it, which its maker takes as
// it makes the next.
struct ra_chores {
    ra_handle *handles;
    size_t handle_count, handle_capacity;
    ra_blocks blocks[ra_makers]; // by maker
};

// The walker's position: a node for each directory it is listing, from
// the start down (null where the read-ahead keeps none), and its own read.
struct ra_walk {
    ra_node **chain;
    size_t count, capacity;
    ra_handle own_handle; // between ra_own_begin and ra_own_end
    size_t own_skip;      // subdirectories of its own read not to offer
    ra_chores chores;     // not yet given to the readers
    int blocks_due;       // a maker's blocks weigh enough to be given
    int listing_maker;    // who made the block of the search's listing
};
extern ra_walk walk;
// What the walker sleeps for, read by the readers without the lock.
extern std::atomic<const ra_node *> walk_awaited;

// The work queue: the nodes with kids offered and not handed out yet, a
// heap in the walker's order of the first of them (node_before); each
// entry holds a reference. Under the lock.
struct ra_work {
    ra_node **items;
    size_t count, capacity;
    size_t offers; // offers the entries have not handed out
};
extern ra_work work;

// What readers hold, counted here and only here (bound_*).
struct ra_bound {
    std::atomic<size_t> dirs;    // being read, or read and not taken
    std::atomic<size_t> bytes;   // their entries and names
    std::atomic<size_t> handles; // handles the readers hold
    std::atomic<size_t> handle_limit;
    size_t given_back_at; // what the readers held at the last give back
};
extern ra_bound bound;

// A reader takes up to so many directories off the queue in one hold of
// the lock, warm: each hold then buys several reads (bench/README.md).
static const size_t ra_batch_max = 8;

// The readers. Under the lock.
struct ra_pool {
    long wanted;       // readers to run
    long started;      // started so far (the first starts the others)
    int idle;          // waiting for work or room
    std::atomic<int> idle_for_room; // of them, those that found the bound full (read without the lock too)
    int owed_wakes;    // readers to wake once the lock is let go
    int owed_ready;    // whether to wake the walker then
    size_t batch;      // directories a reader takes off the queue at once, at most
    size_t per_dir;    // readers at once among one directory's kids; 0: any
    int stopping;      // the process ends: readers park for good
    long parked;       // readers parked
    int ids;           // makers' numbers given to readers
    ra_chores chores;  // the walker's, for the next reader that comes by
};
extern ra_pool pool;

// --- what the readers' side gives the walker's -------------------------------------------

void lock_release(void);
int bound_add_below(std::atomic<size_t> *counter, size_t limit);
int bound_quarter_free(void);
void bound_release(size_t dirs, size_t bytes, size_t handles);
ra_node *node_new(ra_node *parent, const char *name, size_t n, int state);
void node_unref(ra_node *n);
void node_cancel_kids(ra_node *n, size_t from, size_t to);
size_t node_handles_go(ra_node *n);
void node_close(ra_node *n);
void node_cancel(ra_node *n);
size_t node_offer(ra_node ***offers, size_t *offer_count, size_t *capacity, ra_node *const *kids, size_t count);
void work_push(ra_node *p, size_t added);
void work_purge(void);
void work_wake(size_t added);
void chores_do(ra_chores *c);
void blocks_free(ra_blocks *b);
void block_free(void *block, int maker);
void readers_start(ra_handle handle);
size_t node_make_kids(ra_node *parent, ra_node ***kids, size_t *count, size_t *capacity, const char *records,
                      size_t len, size_t skip);

// Room for `need` items in *items: the layer's growth, 16 at first. 0 when
// memory cannot hold them, which leaves that work to the walker.
template <typename T> static inline int ra_grow(T **items, size_t *capacity, size_t need)
{
    void *block = *items;
    int ok = layer_grow(&block, capacity, need, sizeof **items, 16, static_cast<size_t>(-1));
    *items = static_cast<T *>(block);
    return ok;
}

#endif
