// Read-ahead: reader threads read the directories the walker lists next,
// in its order, while it draws the ones before them. Written once for both
// targets (platform/readahead.cpp, which includes no operating-system
// header); each target gives it the primitives at the end of this file.
//
// What it promises the search, on both targets:
// - Readers read, before the walker asks, only directories it will list
//   next: the subdirectories of the directories it is listing, in its
//   order, as their entries name them (a directory that is no link, not
//   "." or ".."), each opened relative to its parent where the system
//   allows, without following a link; never one outside the start
//   directory's tree. It follows the walker by ra_enter and ra_leave,
//   never by a path.
// - What they read is held within a fixed bound and given to the walker in
//   place of its own read; it never changes what a search delivers: a
//   directory that a reader did not read, or failed to, is read by the
//   walker itself, which alone meets its faults.
// - Readers write nothing and end with the process.
// Every ra_ function below is called from the walker's thread only.
#ifndef DIRPLOT_READAHEAD_H
#define DIRPLOT_READAHEAD_H

#include <stddef.h>
#include <stdint.h>

// The target's handle of a directory that children are opened through:
// on POSIX an open descriptor, on Win32 its full wide path on the heap.
typedef intptr_t ra_handle;
#define RA_NO_HANDLE ((ra_handle)-1)

// A directory's entries read whole, in the target's record form, in a heap
// buffer of capacity bytes, with the directory's handle. The receiver owns
// both. A target may give the directory's identity with them (POSIX: its
// device and inode number, read as it was opened, while the system still
// had them at hand), so that the search need not ask again.
struct ra_listing {
    char *entries;
    size_t len;
    size_t capacity;
    ra_handle handle;
    int identified;       // identity holds them
    uint64_t identity[2];
};

// --- what the search calls ---------------------------------------------------------

// A walk begins at its start directory (the first search at position 0).
// What was read ahead for an earlier walk is dropped.
void ra_walk_start(void);

// The walker enters its position's subdirectory `name`, or leaves back to
// the parent.
void ra_enter(const char *name, size_t n);
void ra_leave(void);

// Before the walker reads its position's directory: 1 when a reader read
// it, with *listing then its entries and handle (the buffer *listing held
// is freed first); 0, listing untouched, when the walker reads it itself.
int ra_take(ra_listing *listing);

// The walker reads its position's directory itself, through handle, which
// stays valid until ra_own_end. ra_own_records follows each read with its
// records: the subdirectories they name become the readers' work.
void ra_own_begin(ra_handle handle);
void ra_own_records(const char *records, size_t len);
void ra_own_end(void);

// The search is done with the handle of a listing ra_take gave it: the
// readers close it, a batch at a time, off the walker's thread.
void ra_hand_back(ra_handle handle);

// The process ran out of handles: closes those handed back and not closed
// yet, or else those the readers hold, keeping them to fewer from now on.
// Returns 1 when one was closed.
int ra_give_back(void);

// The process ends: no reader starts or reads any more once this returns,
// so that none is still talking to the system when the process exits.
void ra_stop(void);

// Checks the engine's invariants (the top of platform/readahead.cpp) and
// ends the process when one does not hold; the test builds call it after
// every step, the product never.
#ifdef RA_CHECK
void ra_check(void);
#else
static inline void ra_check(void) {}
#endif

// --- its tuning -----------------------------------------------------------------------

// The bounds and the start rule, one set per build: the product's in
// platform/readahead_tuning.cpp (measured in bench/README.md), the test
// builds' forced on and forced off in a file of the tests'.
// The bound: read ahead and not yet taken by the walker, at most dirs
// directories holding at most bytes of entries and names; a directory
// larger than dir_bytes is left to the walker; at most handles open
// handles, and no more than the target allows.
enum ra_start {
    RA_START_NEVER,    // the readers never start
    RA_START_ON_WAITS, // they start once the walker's own reads are seen to wait
    RA_START_AT_ONCE,  // at the first directory
};
struct ra_tuning {
    size_t dirs, bytes, dir_bytes, handles;
    ra_start start;
    // Every other level offers its first subdirectory too, and the walker
    // waits until the readers took up what it offered: the tests' readers
    // then serve nearly every directory, the same ones from run to run.
    int offer_all;
    // Readers at once among one directory's subdirectories; 0: as many as
    // the target says for the file system of the directory where they
    // start (ra_os_per_dir).
    size_t per_dir;
};
extern const ra_tuning ra_tune;

// --- what each target gives it -----------------------------------------------------

// Reads the subdirectory `name` (n bytes) of the directory whose handle is
// parent, whole, into out->entries (a new heap buffer of out->capacity
// bytes, at most limit; out->len bytes of records) and gives its own handle
// in out->handle. 0 when it cannot, for whatever reason, or its entries
// would need more than limit bytes: out is then as it was. Called by
// readers, several at a time. bound is how many handles the readers were
// allowed when this one was counted, for a target's own count of them.
int ra_os_read(ra_handle parent, const char *name, size_t n, size_t limit, size_t bound, ra_listing *out);

// A copy of a handle: of the walker's directory, that the readers keep
// after the walker's own is gone, or of a directory a reader read, that
// goes to the walker's search in place of the reader's (ra_os_hand_over);
// RA_NO_HANDLE when none can be had.
ra_handle ra_os_share(ra_handle handle, size_t bound);
void ra_os_release(ra_handle handle);
// A handle of a reader's, or a copy of one, goes to the walker's search
// (ra_take): the readers no longer hold it. ra_os_close closes one the search handed back.
void ra_os_hand_over(ra_handle handle);
void ra_os_close(ra_handle handle);

// The next subdirectory a reader may read among records[*pos..len): 1 with
// its name (terminated in the records) and length, *pos past it; 0 at the
// end. A directory whose kind the records do not tell, and a link, are
// left to the walker.
int ra_os_next_subdir(const char *records, size_t len, size_t *pos, const char **name, size_t *n);

// How many handles the readers may hold: a part of what the process may
// still open.
size_t ra_os_handle_budget(void);

// How many processors the process may run on; 0 when it cannot tell.
size_t ra_os_processors(void);

// How many readers may read the subdirectories of one directory at once,
// on the file system of the directory whose handle is given; 0: any number.
size_t ra_os_per_dir(ra_handle handle);

// Readers when DIRPLOT_READERS does not say (0 there: none). Their reads
// wait on the device, not the processor, so the count is not the number of
// cores; it was chosen by the cold benchmark (bench/README.md). On Win32
// under Wine every read also passes through one server process, and more
// than a few readers slow the walker's own reads more than they gain.
// Still, no more than RA_READERS_PER_PROCESSOR for each processor the
// process may run on: on 2 of them, 32 readers took longer than 16.
#define RA_READERS_POSIX 32
#define RA_READERS_WIN32 4
#define RA_READERS_PER_PROCESSOR 8
// Started for a tree in memory, the readers wait for no device: no more
// than the processors, and at most RA_READERS_WARM, since every open and
// close of a thread takes the process's one descriptor table lock (15
// readers spent a third of their time spinning on it, warm).
#define RA_READERS_WARM 8
#ifdef _WIN32
#define RA_READERS_DEFAULT RA_READERS_WIN32
#else
#define RA_READERS_DEFAULT RA_READERS_POSIX
#endif

// The start rule's timer: what the walker's own read, from the start call
// on, that gave `bytes` of records, says of readers: RA_READ_WAITED when it
// waited for the device, RA_READ_BUSY when it took the system long enough
// that readers on other processors would share the work, else 0.
#define RA_READ_BUSY 1
#define RA_READ_WAITED 4
void ra_os_read_timer_start(void);
int ra_os_read_timer_waited(size_t bytes);

// Threads and one lock with two conditions. The wake calls come once the
// lock is let go.
int ra_os_thread_start(void (*main)(void));
void ra_os_lock(void);
void ra_os_unlock(void);
void ra_os_wait_work(void);  // a reader waits for work (the lock held)
void ra_os_wake_work(void);  // wakes one waiting reader
void ra_os_wake_all_work(void); // wakes every waiting reader
void ra_os_wait_ready(void); // the walker waits for a reader (the lock held)
void ra_os_wake_ready(void);

#endif
