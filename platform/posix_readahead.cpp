// What the POSIX target gives the read-ahead (platform/readahead.h): a
// directory read whole through its parent's descriptor, descriptors,
// threads and the lock. POSIX calls only; no Windows names here.
#include "platform/readahead.h"
#include "platform/layer.h"
#include "platform/posix_internal.h"
#include "platform/posix_seam.h"
#include "platform/posix_syscall.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <time.h>
#include <unistd.h>

void (*posix_readahead_holds)(int fd, int held, size_t bound);

#ifdef __linux__

// Tells a test seam of a descriptor the readers come to hold or let go.
static void ra_holds(int fd, int held, size_t bound)
{
    if (posix_readahead_holds)
        posix_readahead_holds(fd, held, bound);
}

static const int ra_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;

// A reader's first buffer: most directories fit in it.
static const size_t ra_first_read = 4 * 1024;

int ra_os_read(ra_handle parent, const char *name, size_t, size_t limit, size_t bound, ra_listing *out)
{
    int fd;
    POSIX_RETRY(fd, posix_sys.openat(static_cast<int>(parent), name, ra_open_flags));
    if (fd < 0)
        return 0;
    ra_holds(fd, 1, bound);
    // The identity now: a network file system answers it from what the open
    // brought, but asks its server again once the directory has been read.
    struct stat st;
    int identified = posix_sys.fstat(fd, &st) == 0;
    char *buf = nullptr;
    size_t capacity = 0, len = 0;
    for (;;) {
        // Room for the largest record, or getdents64 reads no further.
        void *grown = buf;
        if (!layer_grow(&grown, &capacity, len + 1024, 1, ra_first_read, limit))
            break;
        buf = static_cast<char *>(grown);
        long n;
        POSIX_RETRY(n, posix_sys.getdents(fd, buf + len, capacity - len));
        if (n == 0) {
            out->entries = buf;
            out->len = len;
            out->capacity = capacity;
            out->handle = fd;
            out->identified = identified;
            out->identity[0] = identified ? static_cast<uint64_t>(st.st_dev) : 0;
            out->identity[1] = identified ? static_cast<uint64_t>(st.st_ino) : 0;
            return 1;
        }
        if (n < 0)
            break;
        len += static_cast<size_t>(n);
    }
    free(buf);
    ra_os_release(fd);
    return 0;
}

ra_handle ra_os_share(ra_handle handle, size_t bound)
{
    int fd = posix_sys.dupfd(static_cast<int>(handle));
    if (fd < 0)
        return RA_NO_HANDLE;
    ra_holds(fd, 1, bound);
    return fd;
}

void ra_os_release(ra_handle handle)
{
    ra_holds(static_cast<int>(handle), 0, 0);
    close(static_cast<int>(handle));
}

void ra_os_hand_over(ra_handle handle)
{
    ra_holds(static_cast<int>(handle), 0, 0);
}

void ra_os_close(ra_handle handle)
{
    close(static_cast<int>(handle));
}

int ra_os_next_subdir(const char *records, size_t len, size_t *pos, const char **name, size_t *n)
{
    while (const char *rec = record_next(records, len, pos)) {
        const char *entry = rec + record_name;
        if (rec[record_type] == DT_DIR && !layer_is_dots(entry)) {
            *name = entry;
            *n = strlen(entry);
            return 1;
        }
    }
    return 0;
}

size_t ra_os_processors(void)
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return static_cast<size_t>(CPU_COUNT(&set));
}

// XFS reads small sibling directories side by side slower than one after
// another (the cold benchmark's flat tree: 0.79x the sequential floor with
// any number of readers at once, 0.63x with 4); ext4 and btrfs gain from
// as many as there are.
size_t ra_os_per_dir(ra_handle handle)
{
    struct statfs fs;
    if (fstatfs(static_cast<int>(handle), &fs) != 0)
        return 0;
    return fs.f_type == XFS_SUPER_MAGIC ? 4 : 0;
}

// Half of what the descriptor limit leaves beyond a few for the walker.
size_t ra_os_handle_budget(void)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return static_cast<size_t>(-1);
    return limit.rlim_cur > 16 ? (limit.rlim_cur - 16) / 2 : 0;
}

// A read waited when it took 50 us or more and the thread gave up the
// processor meanwhile (a voluntary switch): a warm cache never makes it
// wait, and a short wait is not worth a reader. A small read (under 4 KiB
// of records, with the open before a directory's first) also counts when it
// took 40 us, the thread not taken off the processor meanwhile (no
// involuntary switch): a warm cache opens and reads a small directory in a
// few microseconds, and a file system whose cold reads are the kernel's own
// work (btrfs) gains from readers on other processors. A large batch takes
// a warm cache up to 10 ns a byte, so only waits tell there.
static const long long ra_slow_ns = 50 * 1000;
static const long long ra_busy_ns = 40 * 1000;
static const size_t ra_busy_bytes = 4 * 1024;
static long long ra_timer_began;
static long ra_timer_switches;
static long ra_timer_preemptions;

static long long clock_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void ra_os_read_timer_start(void)
{
    ra_timer_began = clock_ns();
}

int ra_os_read_timer_waited(size_t bytes)
{
    long long took = clock_ns() - ra_timer_began;
    int busy = bytes < ra_busy_bytes && took >= ra_busy_ns;
    if (took < ra_slow_ns && !busy)
        return 0;
    struct rusage u;
    if (getrusage(RUSAGE_THREAD, &u) != 0)
        return 0;
    // Switches since the last look: a wait may have come before this read,
    // a preemption then keeps a busy read from counting (erring on no readers).
    int waited = u.ru_nvcsw > ra_timer_switches;
    int preempted = u.ru_nivcsw > ra_timer_preemptions;
    ra_timer_switches = u.ru_nvcsw;
    ra_timer_preemptions = u.ru_nivcsw;
    if (took >= ra_slow_ns && waited)
        return RA_READ_WAITED;
    return busy && !preempted ? RA_READ_BUSY : 0;
}

// Short holds: waiting ones spin a little before they sleep.
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
static pthread_mutex_t ra_lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
#else
static pthread_mutex_t ra_lock = PTHREAD_MUTEX_INITIALIZER;
#endif
static pthread_cond_t ra_work = PTHREAD_COND_INITIALIZER;  // idle readers wait here
static pthread_cond_t ra_ready = PTHREAD_COND_INITIALIZER; // the walker waits here

static void *reader_start(void *main)
{
    reinterpret_cast<void (*)(void)>(main)();
    return nullptr;
}

// Readers take no signal: a signal's default action ends the whole process
// whichever thread takes it, and the walker's thread takes them.
int ra_os_thread_start(void (*main)(void))
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    int started = pthread_create(&id, &attr, reader_start, reinterpret_cast<void *>(main)) == 0;
    if (started)
        pthread_setname_np(id, "dirplot-reader"); // as ps and /proc name it
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

void ra_os_lock(void) { pthread_mutex_lock(&ra_lock); }
void ra_os_unlock(void) { pthread_mutex_unlock(&ra_lock); }
void ra_os_wait_work(void) { pthread_cond_wait(&ra_work, &ra_lock); }
void ra_os_wake_work(void) { pthread_cond_signal(&ra_work); }
void ra_os_wake_all_work(void) { pthread_cond_broadcast(&ra_work); }
void ra_os_wait_ready(void) { pthread_cond_wait(&ra_ready, &ra_lock); }
void ra_os_wake_ready(void) { pthread_cond_signal(&ra_ready); }

#else

// Elsewhere (no getdents64) the walker reads every directory itself: no
// reader ever starts.
int ra_os_read(ra_handle, const char *, size_t, size_t, size_t, ra_listing *) { return 0; }
ra_handle ra_os_share(ra_handle, size_t) { return RA_NO_HANDLE; }
void ra_os_release(ra_handle handle) { close(static_cast<int>(handle)); }
void ra_os_hand_over(ra_handle) {}
void ra_os_close(ra_handle handle) { close(static_cast<int>(handle)); }
int ra_os_next_subdir(const char *, size_t len, size_t *pos, const char **, size_t *) { *pos = len; return 0; }
size_t ra_os_handle_budget(void) { return 0; }
size_t ra_os_processors(void) { return 0; }
size_t ra_os_per_dir(ra_handle) { return 0; }
void ra_os_read_timer_start(void) {}
int ra_os_read_timer_waited(size_t) { return 0; }
int ra_os_thread_start(void (*)(void)) { return 0; }
void ra_os_lock(void) {}
void ra_os_unlock(void) {}
void ra_os_wait_work(void) {}
void ra_os_wake_work(void) {}
void ra_os_wake_all_work(void) {}
void ra_os_wait_ready(void) {}
void ra_os_wake_ready(void) {}

#endif
