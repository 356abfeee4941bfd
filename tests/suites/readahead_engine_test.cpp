// The read-ahead engine (platform/readahead.cpp) linked alone with a fake
// target: an in-memory tree of directories, handles that index a table of
// the fake's, a record form of its own, real threads, and one real lock
// with two conditions. A walker drives the engine as the searches do,
// depth first, and checks every listing it gets against the tree; the fake
// checks at every call what the engine promises: readers read only the
// directories the walker will list, through handles the read-ahead holds,
// within the bound, the wake calls after the lock is let go, and nothing
// of a walk is left once the next one begins.
//
// Built once for each tuning (ENGINE_TUNING): 1, the test builds' forced
// on (tests/variants/readahead_modes.cpp) with a smaller directory limit, 6
// readers; 2, starting once the walker's reads wait, as shipped, with 32
// readers, 4 at once among one directory's subdirectories as the POSIX
// target says for XFS.
#include "platform/platform.h"
#include "platform/readahead.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#if ENGINE_TUNING == 1
const ra_tuning ra_tune = {16, 64 * 1024, 2 * 1024, 24, RA_START_AT_ONCE, 1, 2};
#define ENGINE_READERS "6"
#elif ENGINE_TUNING == 2
const ra_tuning ra_tune = {64, 1024 * 1024, 8 * 1024, 64, RA_START_ON_WAITS, 0, 0};
#define ENGINE_READERS "32"
#else
#error "ENGINE_TUNING is 1 (forced on) or 2 (starts on waits)"
#endif

namespace {

// What the fake target says of itself: a handle budget below the tuning's
// in the forced build, so that the smaller of the two must bind; readers
// at once in one directory's subdirectories (asked only when the tuning
// leaves it to the target).
const size_t fake_budget = ENGINE_TUNING == 1 ? 18 : 1000;
const size_t fake_per_dir = 4;

// --- the tree ----------------------------------------------------------------------------

// An entry's kind in its record. A link (to the start directory) and an
// entry whose record does not tell its kind are left to the walker, which
// takes both for directories: it searches the second, and enters the
// first to find it refused, with a search (POSIX) or without (Win32).
const char kind_dir = 'd', kind_file = 'f', kind_link = 'l', kind_unknown = '?';

struct fake_entry {
    char kind;
    std::string name;
    int dir;      // the directory it is (kind_dir, kind_unknown), or links to
    bool searched; // a link: the walker searches it before it finds it refused
};

struct fake_dir {
    std::string path; // for messages
    std::vector<fake_entry> entries;
    std::string records;      // its listing: "." and "..", then the entries
    bool denied = false;       // nobody can open it
    bool reader_fails = false; // a reader's read fails; the walker's does not
    int end = 0;               // past the last directory below it
};

// dirs[0] is the start directory; a directory's index is its place in the
// walk's order (made depth first).
struct fake_tree {
    std::vector<fake_dir> dirs;
};

// A record: the kind, the name, a terminator.
void record_add(std::string *records, char kind, const std::string &name)
{
    *records += kind;
    *records += name;
    *records += '\0';
}

// The record at *pos of records[0..len), *pos then past it; 0 at the end
// and at a record cut short (*pos then len).
int record_next(const char *records, size_t len, size_t *pos, char *kind, const char **name, size_t *n)
{
    if (*pos >= len)
        return 0;
    const char *text = records + *pos + 1;
    const void *end = memchr(text, '\0', len - *pos - 1);
    if (!end) {
        *pos = len;
        return 0;
    }
    *kind = records[*pos];
    *name = text;
    *n = static_cast<size_t>(static_cast<const char *>(end) - text);
    *pos += *n + 2;
    return 1;
}

bool is_dots(const char *name, size_t n)
{
    return (n == 1 && name[0] == '.') || (n == 2 && name[0] == '.' && name[1] == '.');
}

// How a tree is made: the directories at depth i have fanout[i]
// subdirectories; every nth directory made (the start is the 0th, never
// one of them) is denied to all, or fails for readers.
struct tree_shape {
    std::vector<int> fanout;
    int files = 0;       // files in each directory, after its first subdirectories
    int links = 0;       // links first in each directory
    int unknown = 0;     // of its subdirectories, the first so many
    size_t pad = 0;      // subdirectory names padded to so many bytes
    bool odd_names = false; // names told apart only by exact matching, in place of d0, d1...
    int denied_every = 0, fail_every = 0;
};

const char *const odd_names[] = {"a", "ab", "a b", "A", "a\\b", "\xc3\xbc\xc3\x9f", ".a", "...", "-", "d0"};

bool every(int n, size_t index)
{
    return n > 0 && index > 0 && index % static_cast<size_t>(n) == 0;
}

int tree_add(fake_tree *t, const tree_shape &s, size_t depth, const std::string &path)
{
    int d = static_cast<int>(t->dirs.size());
    t->dirs.emplace_back();
    t->dirs[d].path = path;
    t->dirs[d].denied = every(s.denied_every, d);
    t->dirs[d].reader_fails = every(s.fail_every, d);
    std::vector<fake_entry> entries;
    for (int i = 0; i < s.links; ++i)
        entries.push_back({kind_link, "link" + std::to_string(i), 0, i % 2 == 0});
    int subdirs = depth < s.fanout.size() && !t->dirs[d].denied ? s.fanout[depth] : 0;
    for (int i = 0; i < subdirs || i < s.files; ++i) {
        if (i < subdirs) {
            std::string name = s.odd_names ? odd_names[i % (sizeof odd_names / sizeof *odd_names)]
                                           : "d" + std::to_string(i);
            if (name.size() < s.pad)
                name += std::string(s.pad - name.size(), 'x');
            int child = tree_add(t, s, depth + 1, path + "/" + name);
            entries.push_back({i < s.unknown ? kind_unknown : kind_dir, name, child, false});
        }
        if (i < s.files)
            entries.push_back({kind_file, "f" + std::to_string(i), -1, false});
    }
    fake_dir &dir = t->dirs[d];
    dir.end = static_cast<int>(t->dirs.size());
    dir.entries = entries;
    record_add(&dir.records, kind_dir, ".");
    record_add(&dir.records, kind_dir, "..");
    for (const fake_entry &e : entries)
        record_add(&dir.records, e.kind, e.name);
    return d;
}

std::shared_ptr<const fake_tree> tree_make(const tree_shape &s)
{
    auto t = std::make_shared<fake_tree>();
    tree_add(t.get(), s, 0, ".");
    return t;
}

// The directories a walk searches, in its order: the subdirectories of
// those it can read, and links not among them. The walker leaves each
// directory at stop_depth after stop_after of its subdirectories (0: none;
// at the start the walk stops).
void tree_order(const fake_tree &t, int d, size_t depth, size_t stop_depth, size_t stop_after, std::vector<int> *order)
{
    order->push_back(d);
    if (t.dirs[d].denied)
        return;
    size_t entered = 0;
    for (const fake_entry &e : t.dirs[d].entries) {
        if (e.kind == kind_file)
            continue;
        if (e.kind != kind_link)
            tree_order(t, e.dir, depth + 1, stop_depth, stop_after, order);
        if (depth == stop_depth && ++entered == stop_after)
            break;
    }
}

// --- the fake target's state ---------------------------------------------------------

// A handle the fake made: whose it is now (the read-ahead's, the
// walker's, released), and what made it (a reader's read, a share, the
// walker's own open).
enum handle_owner { owner_readers, owner_walker, owner_gone };
enum handle_kind { handle_listing, handle_share, handle_own };

struct fake_handle {
    int walk;
    int dir;
    handle_owner owner;
    handle_kind kind;
};

// The readers never end, so nothing of this is ever destroyed.
struct fake_state {
    // The engine's lock and its conditions (ra_os_lock and the rest).
    std::mutex lock;
    std::condition_variable work, ready;
    std::atomic<int> holder{0}; // the thread holding the lock, 0 none
    int waiting_for_work = 0;   // readers in ra_os_wait_work (under the lock)
    int walk = 0;               // the walk the engine is in (under the lock)
    int position = 0;           // the directory the walker is at (under the lock)
    int readers_out = 0;        // readers that let the lock go and have not taken it again (under the lock)
    std::atomic<int> readers{0};
    std::atomic<size_t> reads_in_a_hold{0}; // the most a reader read between two holds of the lock

    // Everything else, under its own lock, taken inside the engine's.
    std::mutex table;
    std::vector<fake_handle> handles{{0, 0, owner_gone, handle_own}}; // by handle; 0 is none
    std::vector<std::shared_ptr<const fake_tree>> trees{nullptr};    // by walk
    size_t reader_handles = 0; // live, held by the read-ahead
    size_t listings_held = 0;  // read by readers, not handed over nor released
    size_t listings_max = 0;
    size_t reads_failed = 0, wakes = 0;
    size_t listings_dropped = 0; // read by readers and released unread
    std::vector<int> reading;    // readers reading a subdirectory of each directory now, by directory (of the last walk)
    int reading_walk = 0;
    int reads_now = 0, reads_at_once = 0; // readers reading now, the most at once
    size_t handles_after_give_back = SIZE_MAX; // half what the readers held before the last give back
    std::vector<std::string> faults;
    std::unordered_map<long long, ra_handle> listing_of; // the last listing read of each directory, by walk and index
};
fake_state &fake = *new fake_state;

// How long each read waits for its device, the walker's own too (us);
// how long a reader's waits besides.
std::atomic<int> read_delay_us{0};
std::atomic<int> reader_delay_us{0};

thread_local int thread_number;
thread_local bool on_reader;
thread_local size_t reads_in_hold; // a reader's reads since it last took the lock
thread_local int hold_walk, hold_position; // fake.walk and fake.position when this thread last took the lock
thread_local bool reader_out;
std::atomic<int> threads_numbered{0};
size_t walker_releases; // the read-ahead's releases on the walker's thread (under the table's lock)

// The walk the walker began; the engine is in it from the walker's next
// hold of the lock, the one in which ra_walk_start drops the earlier one.
// Each hold of the walker's also tells where the walker is.
int walk_begun;
int walker_at;
bool giving_back; // the walker is in ra_give_back

int me()
{
    if (!thread_number)
        thread_number = ++threads_numbered;
    return thread_number;
}

// Notes a broken promise (the table's lock held).
void fault_locked(const char *format, ...)
{
    char text[300];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (fake.faults.size() < 20)
        fake.faults.push_back(std::string(on_reader ? "reader: " : "walker: ") + text);
}

#define FAULT(...)                                                                                                \
    do {                                                                                                          \
        std::lock_guard<std::mutex> faulted(fake.table);                                                          \
        fault_locked(__VA_ARGS__);                                                                                \
    } while (0)

// The handle's entry, when the fake made it and it is not released.
fake_handle *handle_live(ra_handle h)
{
    if (h <= 0 || static_cast<size_t>(h) >= fake.handles.size() || fake.handles[h].owner == owner_gone)
        return nullptr;
    return &fake.handles[h];
}

long long listing_key(int walk, int dir)
{
    return static_cast<long long>(walk) << 32 | static_cast<unsigned>(dir);
}

ra_handle handle_new(int walk, int dir, handle_owner owner, handle_kind kind)
{
    fake.handles.push_back({walk, dir, owner, kind});
    return static_cast<ra_handle>(fake.handles.size() - 1);
}

// One more handle held by the read-ahead: never more than the bound it was
// counted against, nor than the tuning and the budget allow.
void reader_handle_counted(size_t bound)
{
    ++fake.reader_handles;
    size_t most = ra_tune.handles < fake_budget ? ra_tune.handles : fake_budget;
    if (fake.reader_handles > bound || fake.reader_handles > most)
        fault_locked("holds %zu handles, over the bound of %zu (at most %zu)", fake.reader_handles, bound, most);
    if (fake.reader_handles > fake.handles_after_give_back)
        fault_locked("holds %zu handles after a give back, over half the %zu it held before", fake.reader_handles,
                     2 * fake.handles_after_give_back);
}

void took_lock(void)
{
    fake.holder = me();
    if (!on_reader) {
        if (walk_begun)
            fake.walk = walk_begun;
        walk_begun = 0;
        fake.position = walker_at;
    }
    hold_walk = fake.walk;
    hold_position = fake.position;
    if (reader_out) {
        reader_out = false;
        --fake.readers_out;
    }
}

// What the read-ahead holds as the walker lets the lock go in giving its
// handles back: the last time, only what the readers have in their hands,
// each the handle it opens through and the one it opens.
size_t given_back_handles;
int given_back_readers;
void given_back(void)
{
    std::lock_guard<std::mutex> g(fake.table);
    given_back_handles = fake.reader_handles;
    given_back_readers = fake.readers_out;
}

// A reader reads a subdirectory of dir (the table's lock held): never more
// at once among one directory's than the tuning admits, or the target
// says where the tuning leaves it to the target.
void reads_begin(int walk, int dir, const std::string &path)
{
    if (fake.reading_walk != walk) {
        fake.reading.assign(fake.trees[walk]->dirs.size(), 0);
        fake.reading_walk = walk;
    }
    size_t admitted = ra_tune.per_dir ? ra_tune.per_dir : fake_per_dir;
    if (static_cast<size_t>(++fake.reading[dir]) > admitted)
        fault_locked("%d readers at once among the subdirectories of %s, over %zu", fake.reading[dir], path.c_str(),
                     admitted);
    if (++fake.reads_now > fake.reads_at_once)
        fake.reads_at_once = fake.reads_now;
}

void reads_end(int walk, int dir)
{
    --fake.reads_now;
    if (fake.reading_walk == walk)
        --fake.reading[dir];
}

} // namespace

// --- the fake target -----------------------------------------------------------------------

const char *plat_getenv(const char *name)
{
    if (strcmp(name, "DIRPLOT_READERS") == 0)
        return ENGINE_READERS;
    FAULT("asks the environment for %s", name);
    return nullptr;
}

void plat_exit(int status)
{
    fprintf(stderr, "readahead_engine: the engine ends the process with status %d\n", status);
    abort();
}

int ra_os_read(ra_handle parent, const char *name, size_t n, size_t limit, size_t bound, ra_listing *out)
{
    std::shared_ptr<const fake_tree> tree;
    int walk, child = -1, parent_dir;
    {
        std::lock_guard<std::mutex> g(fake.table);
        fake_handle *p = handle_live(parent);
        if (!on_reader)
            fault_locked("reads ahead on the walker's thread");
        if (!p || p->owner != owner_readers) {
            fault_locked("reads %.*s through handle %ld, which the read-ahead does not hold", static_cast<int>(n), name,
                         static_cast<long>(parent));
            return 0;
        }
        if (p->walk != hold_walk)
            fault_locked("reads below %s of walk %d in walk %d", fake.trees[p->walk]->dirs[p->dir].path.c_str(),
                         p->walk, hold_walk);
        walk = p->walk;
        tree = fake.trees[walk];
        const fake_dir &pd = tree->dirs[p->dir];
        if (strlen(name) != n)
            fault_locked("reads a name of %zu bytes given as %zu", strlen(name), n);
        else if (is_dots(name, n))
            fault_locked("reads %s of %s", name, pd.path.c_str());
        for (const fake_entry &e : pd.entries)
            if (e.name == name) {
                if (e.kind != kind_dir)
                    fault_locked("reads %s/%s, whose record says %c", pd.path.c_str(), name, e.kind);
                else
                    child = e.dir;
            }
        if (child < 0) {
            fault_locked("reads %s/%s, no directory there", pd.path.c_str(), name);
            return 0;
        }
        // What the walker lists next: no directory it has passed. The one it
        // is at a reader that claimed it first may still begin to read, as
        // the walker comes to wait for it.
        if (p->walk == hold_walk && child < hold_position)
            fault_locked("reads %s/%s, which the walker has passed", pd.path.c_str(), name);
        parent_dir = p->dir;
        reads_begin(walk, p->dir, pd.path);
    }
    if (int us = read_delay_us.load() + reader_delay_us.load())
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    const fake_dir &d = tree->dirs[child];
    std::lock_guard<std::mutex> g(fake.table);
    reads_end(walk, parent_dir);
    if (d.denied || d.reader_fails || d.records.size() > limit) {
        ++fake.reads_failed;
        return 0;
    }
    char *entries = static_cast<char *>(malloc(d.records.size()));
    if (!entries)
        return 0;
    memcpy(entries, d.records.data(), d.records.size());
    out->entries = entries;
    out->len = out->capacity = d.records.size();
    if (++reads_in_hold > fake.reads_in_a_hold)
        fake.reads_in_a_hold = reads_in_hold;
    out->handle = handle_new(walk, child, owner_readers, handle_listing);
    fake.listing_of[listing_key(walk, child)] = out->handle;
    out->identified = 1;
    out->identity[0] = static_cast<uint64_t>(walk);
    out->identity[1] = static_cast<uint64_t>(child);
    reader_handle_counted(bound);
    if (++fake.listings_held > ra_tune.dirs)
        fault_locked("holds %zu directories read and not taken, over %zu", fake.listings_held, ra_tune.dirs);
    if (fake.listings_held > fake.listings_max)
        fake.listings_max = fake.listings_held;
    return 1;
}

// The walker's own handle while it reads (ra_own_begin to ra_own_end), or
// one the read-ahead holds.
ra_handle ra_os_share(ra_handle handle, size_t bound)
{
    std::lock_guard<std::mutex> g(fake.table);
    fake_handle *h = handle_live(handle);
    if (on_reader)
        fault_locked("shares a handle on a reader's thread");
    if (!h || (h->owner == owner_walker && h->kind != handle_own)) {
        fault_locked("shares handle %ld, which it may not use", static_cast<long>(handle));
        return RA_NO_HANDLE;
    }
    ra_handle copy = handle_new(h->walk, h->dir, owner_readers, handle_share);
    reader_handle_counted(bound);
    return copy;
}

void ra_os_release(ra_handle handle)
{
    std::lock_guard<std::mutex> g(fake.table);
    fake_handle *h = handle_live(handle);
    if (!h || h->owner != owner_readers) {
        fault_locked("releases handle %ld, which the read-ahead does not hold", static_cast<long>(handle));
        return;
    }
    h->owner = owner_gone;
    --fake.reader_handles;
    if (!on_reader)
        ++walker_releases;
    if (h->kind == handle_listing) {
        --fake.listings_held; // released unread
        ++fake.listings_dropped;
    }
}

// A handle the walker was given and handed back, closed by whichever
// thread the read-ahead has do it.
void ra_os_close(ra_handle handle)
{
    std::lock_guard<std::mutex> g(fake.table);
    fake_handle *h = handle_live(handle);
    if (!h || h->owner != owner_walker || h->kind != handle_listing) {
        fault_locked("closes handle %ld, which the walker was not given", static_cast<long>(handle));
        return;
    }
    h->owner = owner_gone;
    if (!on_reader)
        ++walker_releases; // closed by the walker: a give back counts it
}

void ra_os_hand_over(ra_handle handle)
{
    std::lock_guard<std::mutex> g(fake.table);
    fake_handle *h = handle_live(handle);
    if (on_reader)
        fault_locked("hands over on a reader's thread");
    if (h && h->owner == owner_readers && h->kind == handle_share) {
        // A copy of a listing's handle goes to the walker in its place; the
        // listing's stays the read-ahead's, for the kids still to be read.
        auto it = fake.listing_of.find(listing_key(h->walk, h->dir));
        fake_handle *l = it == fake.listing_of.end() ? nullptr : handle_live(it->second);
        if (!l || l->owner != owner_readers || l->kind != handle_listing) {
            fault_locked("hands over handle %ld, a copy of no listing the read-ahead holds", static_cast<long>(handle));
            return;
        }
        l->kind = handle_share;
        h->kind = handle_listing;
    } else if (!h || h->owner != owner_readers || h->kind != handle_listing) {
        fault_locked("hands over handle %ld, no listing the read-ahead holds", static_cast<long>(handle));
        return;
    }
    h->owner = owner_walker;
    --fake.reader_handles;
    --fake.listings_held;
}

int ra_os_next_subdir(const char *records, size_t len, size_t *pos, const char **name, size_t *n)
{
    char kind;
    while (record_next(records, len, pos, &kind, name, n))
        if (kind == kind_dir && !is_dots(*name, *n))
            return 1;
    if (*pos != len)
        FAULT("records end past their length");
    return 0;
}

size_t ra_os_handle_budget(void)
{
    return fake_budget;
}

size_t ra_os_processors(void)
{
    return 8;
}

size_t ra_os_per_dir(ra_handle handle)
{
    std::lock_guard<std::mutex> g(fake.table);
    if (!handle_live(handle))
        fault_locked("asks for the readers of handle %ld, which is not open", static_cast<long>(handle));
    return fake_per_dir;
}

// Every read of the walker's waits for the device: in the build that
// starts on waits, the readers start after its first few directories.
void ra_os_read_timer_start(void) {}

int ra_os_read_timer_waited(size_t)
{
    return RA_READ_WAITED;
}

int ra_os_thread_start(void (*main)(void))
{
    try {
        std::thread([main] {
            on_reader = true;
            main();
        }).detach();
    } catch (...) {
        return 0;
    }
    ++fake.readers;
    return 1;
}

void ra_os_lock(void)
{
    fake.lock.lock();
    took_lock();
    if (on_reader)
        reads_in_hold = 0;
}

void ra_os_unlock(void)
{
    if (fake.holder != me())
        FAULT("lets go of a lock it does not hold");
    if (on_reader) {
        reader_out = true;
        ++fake.readers_out;
    } else if (giving_back) {
        given_back();
    }
    fake.holder = 0;
    fake.lock.unlock();
}

// Waits on cv, which lets the lock go meanwhile.
void lock_wait(std::condition_variable &cv)
{
    if (fake.holder != me())
        FAULT("waits without the lock");
    fake.holder = 0;
    std::unique_lock<std::mutex> held(fake.lock, std::adopt_lock);
    cv.wait(held);
    held.release();
    took_lock();
}

// A wake call with the lock held wakes a thread only to wait for the lock.
void lock_wake(std::condition_variable &cv, const char *whom, bool all = false)
{
    if (fake.holder == me())
        FAULT("wakes %s with the lock held", whom);
    {
        std::lock_guard<std::mutex> g(fake.table);
        ++fake.wakes;
    }
    if (all)
        cv.notify_all();
    else
        cv.notify_one();
}

void ra_os_wait_work(void)
{
    if (!on_reader)
        FAULT("waits for work on the walker's thread");
    ++fake.waiting_for_work;
    lock_wait(fake.work);
    --fake.waiting_for_work;
}

void ra_os_wake_work(void)
{
    lock_wake(fake.work, "a reader");
}

void ra_os_wake_all_work(void)
{
    lock_wake(fake.work, "every reader", true);
}

void ra_os_wait_ready(void)
{
    if (on_reader)
        FAULT("waits for a reader on a reader's thread");
    lock_wait(fake.ready);
}

void ra_os_wake_ready(void)
{
    lock_wake(fake.ready, "the walker");
}

// --- the walker ----------------------------------------------------------------------------

namespace {

struct walk_options {
    size_t stop_after = 0;      // the walker leaves a directory at stop_depth after so many subdirectories (0: none)
    size_t stop_depth = 0;      // at the start (0) the walk stops there
    size_t chunk = 64;          // bytes of whole records each of the walker's reads gives, at least one record
    size_t give_back_every = 0; // every nth open of the walker's finds no handle left (0: none)
    size_t give_back_at = 0;    // only the nth open finds none (0: none)
    int wait_at_depth = -1;     // before it takes a directory at this depth, the walker waits for the readers to be idle
    int abandon_at = -1;        // the walk ends at this directory, once the readers are idle, leaving none
    int walker_delay_us = 0;    // what each directory costs the walker besides its read (drawing it)
};

struct walk_counts {
    std::vector<int> searched; // the directories searched, in order
    std::vector<int> served_dirs; // those a reader read
    size_t served = 0;         // listings a reader read
    size_t own = 0;            // listings the walker read itself
    size_t gave_back = 0;      // give backs that closed handles
    size_t wakes = 0;          // wake calls during the walk
};

// The walker's listing, kept from directory to directory as the searches
// keep theirs: ra_take frees its entries when a reader's replace them.
ra_listing walker_listing = {nullptr, 0, 0, RA_NO_HANDLE, 0, {0, 0}};

bool listing_same(const ra_listing &a, const ra_listing &b)
{
    return a.entries == b.entries && a.len == b.len && a.capacity == b.capacity && a.handle == b.handle &&
           a.identified == b.identified && a.identity[0] == b.identity[0] && a.identity[1] == b.identity[1];
}

// Waits until every reader waits for work, then calls then() with the
// lock held; false when they never do. A reader woken just before still
// counts as waiting until it takes the lock: idle is every reader waiting
// at two looks a millisecond apart, with no wake call between them.
template <class F> bool when_readers_idle(F then)
{
    size_t wakes_seen = SIZE_MAX;
    for (int tries = 0; tries < 20000; ++tries) {
        ra_os_lock();
        bool all = fake.waiting_for_work == fake.readers.load();
        size_t wakes;
        {
            std::lock_guard<std::mutex> g(fake.table);
            wakes = fake.wakes;
        }
        bool idle = all && wakes == wakes_seen;
        wakes_seen = all ? wakes : SIZE_MAX;
        if (idle)
            then();
        ra_os_unlock();
        if (idle)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct walker {
    std::shared_ptr<const fake_tree> tree;
    int walk;
    walk_options options;
    walk_counts counts;

    void close(ra_handle h)
    {
        std::lock_guard<std::mutex> g(fake.table);
        fake_handle *e = handle_live(h);
        if (!e || e->owner != owner_walker)
            fault_locked("the walker's handle %ld was not its own", static_cast<long>(h));
        else
            e->owner = owner_gone;
    }

    // The walker's open ran out of handles: the readers give theirs back
    // (given_back checks what they keep) and say whether they closed any.
    // They are given time to read ahead first, so that they hold some.
    void give_back()
    {
        EXPECT_TRUE(when_readers_idle([] {}));
        size_t released = walker_releases, held;
        {
            std::lock_guard<std::mutex> g(fake.table);
            held = fake.reader_handles;
        }
        giving_back = true;
        int closed = ra_give_back();
        giving_back = false;
        counts.gave_back += closed;
        std::lock_guard<std::mutex> g(fake.table);
        // From now on the readers keep to half what they held.
        if (held / 2 < fake.handles_after_give_back)
            fake.handles_after_give_back = held / 2;
        if (given_back_handles > 2 * static_cast<size_t>(given_back_readers))
            fault_locked("holds %zu handles once it gave them back, with %d readers at work", given_back_handles,
                         given_back_readers);
        if (closed != (walker_releases > released))
            fault_locked("gave back %zu handles and says %d", walker_releases - released, closed);
    }

    // Reads d itself, as the searches do: its records in reads of at most
    // options.chunk bytes, each offered to the read-ahead as it comes.
    void read_own(int d, ra_listing *l)
    {
        const fake_dir &dir = tree->dirs[d];
        if ((options.give_back_every && (counts.own + 1) % options.give_back_every == 0) ||
            (options.give_back_at && counts.own + 1 == options.give_back_at))
            give_back();
        ra_handle h;
        {
            std::lock_guard<std::mutex> g(fake.table);
            h = handle_new(walk, d, owner_walker, handle_own);
        }
        if (l->capacity < dir.records.size()) {
            char *grown = static_cast<char *>(realloc(l->entries, dir.records.size()));
            ASSERT_NE(grown, nullptr);
            l->entries = grown;
            l->capacity = dir.records.size();
        }
        l->len = 0;
        ra_own_begin(h);
        if (int us = read_delay_us.load())
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        const char *records = dir.records.data();
        size_t len = dir.records.size(), pos = 0;
        while (pos < len) {
            size_t end = pos, next = pos;
            char kind;
            const char *name;
            size_t n;
            while (record_next(records, len, &next, &kind, &name, &n) && (end == pos || next - pos <= options.chunk))
                end = next;
            memcpy(l->entries + l->len, records + pos, end - pos);
            ra_own_records(l->entries + l->len, end - pos);
            l->len += end - pos;
            pos = end;
        }
        ra_own_end();
        close(h);
        l->handle = RA_NO_HANDLE;
    }

    // Searches d: a reader's listing, or its own read; then each
    // subdirectory its records give, links entered and refused.
    // With abandoned, the walker stops where it is, leaving no directory.
    bool abandoned = false;
    // The directory it left before its subdirectories from cut_from on.
    int cut = -1, cut_from = 0;

    // After the walker left d before its last subdirectories: once the
    // readers are idle, they hold nothing of those.
    void expect_nothing_held_below(int d, int from)
    {
        EXPECT_TRUE(when_readers_idle([&] {
            std::lock_guard<std::mutex> g(fake.table);
            for (size_t h = 1; h < fake.handles.size(); ++h) {
                const fake_handle &e = fake.handles[h];
                if (e.owner == owner_readers && e.walk == walk && e.dir >= from && e.dir < tree->dirs[d].end)
                    fault_locked("holds handle %zu of %s, which the walker left", h, tree->dirs[e.dir].path.c_str());
            }
        }));
    }

    void search(int d, size_t depth)
    {
        counts.searched.push_back(d);
        walker_at = d;
        const fake_dir &dir = tree->dirs[d];
        ra_listing *l = &walker_listing;
        ra_listing before = *l;
        if (options.wait_at_depth == static_cast<int>(depth)) {
            EXPECT_TRUE(when_readers_idle([] {}));
        }
        bool served = ra_take(l);
        if (options.walker_delay_us)
            std::this_thread::sleep_for(std::chrono::microseconds(options.walker_delay_us));
        if (served) {
            ++counts.served;
            counts.served_dirs.push_back(d);
            std::lock_guard<std::mutex> g(fake.table);
            fake_handle *h = handle_live(l->handle);
            if (!h || h->owner != owner_walker || h->kind != handle_listing || h->walk != walk || h->dir != d)
                fault_locked("was given handle %ld for %s, not that directory's listing handed over",
                             static_cast<long>(l->handle), dir.path.c_str());
            if (!l->identified || l->identity[0] != static_cast<uint64_t>(walk) || l->identity[1] != static_cast<uint64_t>(d))
                fault_locked("was given the identity of another directory for %s", dir.path.c_str());
        } else {
            EXPECT_TRUE(listing_same(before, *l)) << dir.path << ": a listing not served was changed";
            if (dir.denied)
                return; // its open fails
            read_own(d, l);
            ++counts.own;
        }
        ASSERT_EQ(std::string(l->entries, l->len), dir.records) << dir.path << " (walk " << walk << ")";
        if (l->handle != RA_NO_HANDLE) {
            if (served)
                ra_hand_back(l->handle); // the readers close it later, as the POSIX search has them
            else
                close(l->handle);
            l->handle = RA_NO_HANDLE;
        }
        if (d == options.abandon_at) {
            EXPECT_TRUE(when_readers_idle([] {}));
            abandoned = true;
            return;
        }
        // The subdirectories, as the walker's own pass finds them; the
        // listing is the next directory's once it enters one.
        size_t entered = 0;
        for (size_t i = 0; i < dir.entries.size(); ++i) {
            const fake_entry &e = dir.entries[i];
            if (e.kind == kind_file)
                continue;
            ra_enter(e.name.data(), e.name.size());
            if (e.kind == kind_link) {
                ra_listing at_link = *l;
                if (e.searched && ra_take(l))
                    ADD_FAILURE() << dir.path << "/" << e.name << ": a link was served";
                EXPECT_TRUE(listing_same(at_link, *l)) << dir.path << "/" << e.name;
            } else {
                search(e.dir, depth + 1);
            }
            if (abandoned)
                return;
            ra_leave();
            if (e.kind != kind_link && e.dir == cut) {
                expect_nothing_held_below(cut, cut_from);
                cut = -1;
            }
            if (depth == options.stop_depth && ++entered == options.stop_after) {
                if (e.kind != kind_link) {
                    cut = d;
                    cut_from = tree->dirs[e.dir].end;
                }
                break;
            }
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
};

// After a walk began: once every reader waits for work, the read-ahead
// holds no handle and no listing, of this walk or any before.
void expect_readers_hold_nothing()
{
    bool idle = when_readers_idle([] {
        std::lock_guard<std::mutex> g(fake.table);
        if (fake.reader_handles || fake.listings_held)
            fault_locked("holds %zu handles and %zu listings at the start of walk %d", fake.reader_handles,
                         fake.listings_held, fake.walk);
        for (size_t h = 1; h < fake.handles.size(); ++h)
            if (fake.handles[h].owner != owner_gone)
                fault_locked("handle %zu of walk %d is still open at the start of walk %d", h, fake.handles[h].walk,
                             fake.walk);
    });
    EXPECT_TRUE(idle) << "the readers never all wait for work";
}

// A walk that takes a minute has the walker or the readers waiting for a
// wake-up that never comes: the process ends, saying so.
std::atomic<long long> walk_deadline{0};

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void watchdog_arm()
{
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                long long deadline = walk_deadline.load();
                if (deadline && now_ms() > deadline) {
                    fprintf(stderr, "readahead_engine: a walk has not ended in a minute\n");
                    if (fake.table.try_lock())
                        for (const std::string &f : fake.faults)
                            fprintf(stderr, "%s\n", f.c_str());
                    abort();
                }
            }
        }).detach();
    });
    walk_deadline = now_ms() + 60 * 1000;
}

// The broken promises the fake saw since the last look.
std::string fake_faults()
{
    std::lock_guard<std::mutex> g(fake.table);
    std::string text;
    for (const std::string &f : fake.faults)
        text += f + "\n";
    fake.faults.clear();
    return text;
}

// One walk of tree: every directory searched in the walk's order, each
// listing the tree's, and nothing broken.
walk_counts walk(const std::shared_ptr<const fake_tree> &tree, const walk_options &options = {})
{
    walker w;
    w.tree = tree;
    w.options = options;
    {
        std::lock_guard<std::mutex> g(fake.table);
        w.walk = static_cast<int>(fake.trees.size());
        fake.trees.push_back(tree);
    }
    watchdog_arm();
    size_t wakes_before;
    {
        std::lock_guard<std::mutex> g(fake.table);
        wakes_before = fake.wakes;
    }
    walk_begun = w.walk;
    walker_at = 0;
    ra_walk_start();
    expect_readers_hold_nothing();
    w.search(0, 0);
    std::vector<int> order;
    tree_order(*tree, 0, 0, options.stop_depth, options.stop_after, &order);
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == options.abandon_at)
            order.resize(i + 1);
    walk_deadline = 0;
    {
        std::lock_guard<std::mutex> g(fake.table);
        w.counts.wakes = fake.wakes - wakes_before;
    }
    EXPECT_EQ(w.counts.searched, order) << "walk " << w.walk;
    EXPECT_EQ(fake_faults(), "") << "walk " << w.walk;
    return w.counts;
}

// --- the tests -------------------------------------------------------------------------------

// A tree and how it is walked.
struct walk_row {
    const char *name;
    tree_shape shape;
    walk_options options;
};

tree_shape shape_of(std::vector<int> fanout)
{
    tree_shape s;
    s.fanout = fanout;
    return s;
}

tree_shape with(tree_shape s, int files, int links, int unknown)
{
    s.files = files;
    s.links = links;
    s.unknown = unknown;
    return s;
}

tree_shape odd(tree_shape s)
{
    s.odd_names = true;
    return s;
}

walk_options stopping_after(size_t n)
{
    walk_options o;
    o.stop_after = n;
    return o;
}

walk_options leaving_at(size_t depth, size_t after)
{
    walk_options o;
    o.stop_depth = depth;
    o.stop_after = after;
    return o;
}

walk_options abandoning_at(int dir)
{
    walk_options o;
    o.abandon_at = dir;
    return o;
}

walk_options in_chunks_of(size_t n)
{
    walk_options o;
    o.chunk = n;
    return o;
}

const walk_row shapes[] = {
    {"the start alone", shape_of({}), {}},
    {"3 wide, 4 deep, with files", with(shape_of({3, 3, 3, 3}), 2, 0, 0), {}},
    {"20 wide at the start, 2 below", with(shape_of({20, 2, 2}), 1, 0, 0), {}},
    {"links and kinds the records do not tell", with(shape_of({5, 4, 3}), 1, 2, 1), {}},
    {"a chain of 60", shape_of(std::vector<int>(60, 1)), {}},
    {"a chain of pairs", shape_of(std::vector<int>(9, 2)), {}},
    {"names matched exactly", odd(shape_of({10, 10})), {}},
    {"one record a read", with(shape_of({6, 6}), 1, 1, 0), in_chunks_of(1)},
    {"whole directories a read", with(shape_of({6, 6, 2}), 1, 1, 0), in_chunks_of(1 << 20)},
    {"stopped after the first subdirectory", with(shape_of({3, 2}), 1, 0, 0), stopping_after(1)},
    {"stopped after the third", with(shape_of({4, 2}), 0, 1, 0), stopping_after(3)},
};

// Every shape walked in turn, twice, in one process, with reads that take
// no time, then reads that wait a little (so that the readers get ahead):
// the walker gets each directory's listing exact, whoever read it, and
// searches the tree in order; and the readers did read.
TEST(readahead_engine, walks_get_the_tree)
{
    size_t served = 0, searched = 0;
    for (int round = 0; round < 2; ++round, read_delay_us = 50)
        for (const walk_row &row : shapes) {
            SCOPED_TRACE(row.name);
            walk_counts c = walk(tree_make(row.shape), row.options);
            served += c.served;
            searched += c.searched.size();
            if (HasFatalFailure())
                return;
        }
    read_delay_us = 0;
    walk(tree_make(shape_of({}))); // its start finds the last walk's handles released
    EXPECT_GT(served, searched / 4) << "the readers served few of the directories";
    std::lock_guard<std::mutex> g(fake.table);
    EXPECT_GT(fake.wakes, 0u);
    EXPECT_GT(fake.listings_max, 1u);
}

// The build that starts on the walker's waits starts its readers on a
// first walk; the forced one has them from its first directory.
void readers_started()
{
    if (ENGINE_TUNING == 2)
        walk(tree_make(shape_of({3, 3, 3})));
}

// A batch taken whole: a directory a reader read comes with its
// subdirectories offered, and the readers read them all before the
// walker comes (it waits for them to be idle before each directory of the
// first level): the walker takes each of them read, reading none itself.
TEST(readahead_engine, a_directory_read_ahead_comes_with_its_subdirectories_read)
{
    readers_started();
    walk_options o;
    o.wait_at_depth = 1;
    std::shared_ptr<const fake_tree> tree = tree_make(with(shape_of({3, 6}), 1, 0, 0));
    walk_counts c = walk(tree, o);
    std::vector<bool> served(tree->dirs.size());
    for (int d : c.served_dirs)
        served[d] = true;
    size_t batches = 0;
    for (const fake_entry &first : tree->dirs[0].entries)
        if (first.kind == kind_dir && served[first.dir]) {
            ++batches;
            for (const fake_entry &e : tree->dirs[first.dir].entries)
                if (e.kind == kind_dir) {
                    EXPECT_TRUE(served[e.dir]) << tree->dirs[e.dir].path << ": read by the walker";
                }
        }
    EXPECT_GT(batches, 0u) << "no directory of the first level was read ahead";
}

// A batch cut by a discard: the walker leaves a directory, or stops the
// walk, or ends it where it is (a new walk begins), while the kids a
// reader offered are partly read, partly being read and partly pending.
// Once the readers are idle they hold nothing of what it left (the fake
// checks every handle), read nothing of it later (a read of a directory
// the walker passed is a fault), and the next walk begins with nothing of
// this one held; the invariant check runs after every step.
const walk_row cut_rows[] = {
    {"the walker leaves a directory after its first subdirectory", shape_of({3, 12}), leaving_at(1, 1)},
    {"and after its third", shape_of({3, 12, 2}), leaving_at(1, 3)},
    {"the walk stops after the first subdirectory", shape_of({4, 12}), leaving_at(0, 1)},
    {"the walk ends three levels down, queued kids at each", shape_of({3, 3, 3, 12}), abandoning_at(3)},
    {"the walk ends in a directory a reader read", shape_of({3, 6, 12}), abandoning_at(26)},
};

TEST(readahead_engine, a_batch_cut_by_a_discard_leaves_nothing_held)
{
    readers_started();
    size_t dropped;
    {
        std::lock_guard<std::mutex> g(fake.table);
        dropped = fake.listings_dropped;
    }
    read_delay_us = 2000;
    for (const walk_row &row : cut_rows) {
        SCOPED_TRACE(row.name);
        walk(tree_make(row.shape), row.options);
        // What the cut freed serves the next walk: readers that slept
        // for room are woken when work comes and the room is there.
        read_delay_us = 50;
        EXPECT_GT(walk(tree_make(shape_of({6, 6}))).served, 0u) << "the next walk was not read ahead";
        read_delay_us = 2000;
        if (HasFatalFailure())
            break;
    }
    read_delay_us = 0;
    std::lock_guard<std::mutex> g(fake.table);
    EXPECT_GT(fake.listings_dropped, dropped) << "nothing read ahead was discarded";
}

// Warm (the forced build), a reader takes a batch of directories in one
// hold of the lock, and reads them one after another: 8 directories read
// ahead, each with 20 subdirectories that readers offer and read before
// the walker comes. Cold (the build that starts on waits), each takes one
// directory a hold, so that the reads wait for the device side by side.
TEST(readahead_engine, a_hold_of_the_lock_buys_a_batch_of_reads_warm_one_cold)
{
    readers_started();
    EXPECT_TRUE(when_readers_idle([] {}));
    fake.reads_in_a_hold = 0;
    walk_options o;
    o.wait_at_depth = 2;
    read_delay_us = 50;
    walk_counts c = walk(tree_make(shape_of({1, 8, 20})), o);
    read_delay_us = 0;
    EXPECT_GT(c.served, 100u) << "the readers read few of the 169 directories";
    if (ENGINE_TUNING == 1) {
        EXPECT_GE(fake.reads_in_a_hold.load(), 3u) << "no reader read a batch";
    } else {
        EXPECT_EQ(fake.reads_in_a_hold.load(), 1u) << "a reader read cold directories one after another";
    }
}

// The walker ahead of the readers: their reads are slow, the walker's
// not, so it claims the offered directories it reaches before a reader
// and reads them itself; every listing is still the tree's.
TEST(readahead_engine, the_walker_ahead_of_the_readers_reads_what_they_did_not)
{
    readers_started();
    reader_delay_us = 3000;
    walk_counts c = walk(tree_make(with(shape_of({6, 6, 2}), 1, 0, 0)));
    reader_delay_us = 0;
    EXPECT_GT(c.own, 1u) << "the walker read nothing itself";
    EXPECT_GT(c.served, 0u) << "no reader read ahead";
}

// The walker behind the readers: it takes its time over each directory of
// one level of 200, so the readers fill the bound and sleep for room. They
// are woken as the walker makes room, so that it reads under a tenth
// itself (readers never woken for room leave it all after the first
// bound), and the bound was full.
TEST(readahead_engine, readers_behind_a_slow_walker_wait_for_room_and_are_woken)
{
    readers_started();
    walk_options o;
    o.walker_delay_us = 300;
    walk_counts c = walk(tree_make(shape_of({200})), o);
    EXPECT_LT(c.own * 10, c.searched.size()) << "the walker read " << c.own << " directories itself";
    std::lock_guard<std::mutex> g(fake.table);
    EXPECT_GE(fake.listings_max, ra_tune.dirs - 1) << "the readers never filled the bound";
}

#if ENGINE_TUNING == 1
// Nodes read ahead and discarded unread (a walk stopped, a give back, a
// directory the walker does not descend) give their place in the bound
// back: here a walk stops at the start while the readers hold the whole
// bound below its second subdirectory (a chain deeper than the bound).
// Left in the work queue, such nodes once kept the bound full for good,
// and no later directory was read ahead.
TEST(readahead_engine, the_walk_after_a_stopped_one_is_read_ahead)
{
    std::vector<int> chains(26, 1);
    chains[0] = 2;
    walk(tree_make(shape_of(chains)), stopping_after(1));
    EXPECT_TRUE(when_readers_idle([] {}));
    walk_counts c = walk(tree_make(shape_of({6, 6})));
    EXPECT_GT(c.served, 0u) << "no reader read ahead";
}
#endif

#if ENGINE_TUNING == 2
// 32 readers, 4 at once among one directory's subdirectories, reads that
// wait 5 ms (the walker's own as long): readers turned away from the
// directory the walker reaches first take work further on, but keep a
// quarter of the bound for it, so that the walker reads nothing itself but
// the first subdirectory at each level of its way down, which it never
// offers. Without that quarter the bound fills with directories far ahead,
// and the walker reads near a third of the tree itself. The reads are long
// beside the wake-ups of a loaded machine: the count does not move with the
// load (4 in 30 runs with every processor the test may use kept busy; 700
// to 900 without the quarter).
TEST(readahead_engine, walker_reads_few_when_a_directory_admits_few_readers)
{
    walk(tree_make(shape_of({3, 3, 3}))); // the readers start on its waits
    read_delay_us = 5000;
    walk_counts c = walk(tree_make(shape_of({20, 20, 5})));
    read_delay_us = 0;
    EXPECT_LT(c.own * 10, c.searched.size()) << "the walker read " << c.own << " directories itself";
}
#endif

tree_shape failing(tree_shape s, int fail_every, int denied_every)
{
    s.fail_every = fail_every;
    s.denied_every = denied_every;
    return s;
}

tree_shape padded(tree_shape s, size_t pad)
{
    s.pad = pad;
    return s;
}

walk_options giving_back_at(size_t n)
{
    walk_options o;
    o.give_back_at = n;
    return o;
}

walk_options giving_back_every(size_t n)
{
    walk_options o;
    o.give_back_every = n;
    return o;
}

// A give back keeps the readers to fewer handles for the rest of the
// process: those rows come last, and this test after the others.
const walk_row fault_rows[] = {
    {"every 3rd fails for readers", failing(with(shape_of({4, 4, 3}), 1, 1, 0), 3, 0), {}},
    {"every one fails for readers", failing(shape_of({4, 4, 3}), 1, 0), {}},
    {"every 4th denied to all", failing(with(shape_of({4, 4, 3}), 1, 0, 0), 0, 4), {}},
    {"larger than a reader may read", padded(shape_of({3, 200, 1}), 60), {}},
    {"the walker runs out of handles once, with the readers holding many", shape_of({4, 8, 4}), giving_back_at(10)},
    {"the walker runs out of handles at every 3rd of its opens", shape_of({5, 4, 3}), giving_back_every(3)},
    {"and at every 2nd", with(shape_of({4, 4, 4}), 1, 1, 0), giving_back_every(2)},
};

// Faults that only the walker meets: what a reader cannot read, or the
// walker's running out of handles, changes no listing; the walker reads
// those directories itself. Reads that wait a little let the readers get
// ahead of the walker, so that they do meet the faults, and hold handles
// when it runs out.
TEST(readahead_engine, faults_met_by_the_walker_alone)
{
    size_t failed_before, gave_back = 0;
    {
        std::lock_guard<std::mutex> g(fake.table);
        failed_before = fake.reads_failed;
    }
    read_delay_us = 50;
    for (const walk_row &row : fault_rows) {
        SCOPED_TRACE(row.name);
        gave_back += walk(tree_make(row.shape), row.options).gave_back;
        if (HasFatalFailure())
            break;
    }
    read_delay_us = 0;
    walk(tree_make(shape_of({})));
    std::lock_guard<std::mutex> g(fake.table);
    EXPECT_GT(fake.reads_failed, failed_before) << "no reader met a fault";
    EXPECT_GT(gave_back, 0u) << "no give back closed a handle";
}

} // namespace
