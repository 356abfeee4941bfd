// dirplot-faults: dirplot with one injected fault. Before main runs, the
// POSIX layer's seams and the catalog's allocator are replaced as the
// environment says:
//   DIRPLOT_FAULT=CALL:N:ERROR  the Nth call of CALL (a row of
//       platform/posix_syscall.h by its name, or realloc: the catalog's
//       allocator) fails with ERROR (a name: EIO, EINTR, ...), only that
//       one ("readers" in place of N: every call of CALL that a
//       read-ahead reader makes, and none of the walker's); "short"
//       instead of a name makes the Nth write (of either
//       stream) take half of what it is given; "refused" makes the Nth directory
//       read give only "." and ".." and the next read of that directory
//       fail with EACCES, as Linux lists a directory it refuses to read
//       (/proc/N/map_files without the capability);
//   DIRPLOT_FAULT_LOG=FILE      gets the line "fired" when the fault is made
//       (by the walker's thread; "fired in a reader" by a read-ahead
//       reader), so that a sweep knows when N has passed the last call;
//   DIRPLOT_FAULT_UNKNOWN_TYPES=1  every directory entry comes with the type
//       DT_UNKNOWN, as some file systems give it;
//   DIRPLOT_FAULT_HELD=FILE     holds the most descriptors the read-ahead
//       held at once, written over as that count rises (the file is opened
//       at start and kept open: one descriptor of the run's).
// Whatever the environment says, the descriptors the read-ahead holds are
// counted (posix_readahead_holds, platform/posix_seam.h) and checked at every call: one taken
// beyond the bound the readers reserved it against, or more than two a
// reader (the one it reads and the parent it opens it through) left once
// the walker ran out of descriptors and had them given back (DIRPLOT_READERS
// readers, the default when unset), or a reader that opens a directory
// through a descriptor the read-ahead does not hold (the walker's), or a
// reader whose directory read failed by a fault and that makes its next
// call still holding that directory's descriptor, ends the run with status
// 124 and a line on standard error.
// Reads are kept small (64 bytes of directory entries, which holds any
// name of up to 40 bytes, and 16 bytes of a catalog at a time), so that
// every directory and catalog takes several reads and each can fail part
// way. Calls are counted across threads: the read-ahead's readers make
// some of them.
#include "catalog/catalog_internal.h"
#include "platform/posix_internal.h"
#include "platform/posix_seam.h"
#include "platform/posix_syscall.h"
#include "platform/readahead.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

enum fault_call {
    call_openat,
    call_getdents,
    call_fstatat,
    call_fstat,
    call_dupfd,
    call_open,
    call_read,
    call_write,
    call_write_error,
    call_stat,
    call_faccessat,
    call_opendir,
    call_readdir,
    call_dup,
    call_realloc,
    call_count
};
// The rows' names as the table holds them (fault_setup), and the allocator's.
const char *call_names[call_count];

struct error_name {
    const char *name;
    int value;
};
const error_name error_names[] = {
    {"EIO", EIO},       {"ENOMEM", ENOMEM}, {"EINTR", EINTR},   {"EACCES", EACCES}, {"EPERM", EPERM},
    {"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"ELOOP", ELOOP}, {"ENFILE", ENFILE}, {"EMFILE", EMFILE},
    {"EAGAIN", EAGAIN}, {"ENOSPC", ENOSPC}, {"EPIPE", EPIPE},   {"ESTALE", ESTALE}, {"EINVAL", EINVAL},
};
const int error_short = -1;   // a short write, not an error
const int error_refused = -2; // the dots, then EACCES

int fault_call_index = -1;
unsigned long fault_n;
bool fault_readers; // every call of a reader's fails, not the Nth
int fault_error;
const char *fault_log;
int unknown_types;
std::atomic<unsigned long> calls[call_count];

posix_syscalls real; // the calls the table held before
void *(*real_realloc)(void *, size_t);

bool on_walker_thread()
{
    return syscall(SYS_gettid) == getpid();
}

// --- the read-ahead's descriptors ------------------------------------------------------

std::atomic<long> ra_held;              // descriptors the read-ahead holds now
std::atomic<long> ra_over{-1};          // a count found over its bound, with the bound
std::atomic<long> ra_over_bound;
std::atomic<bool> ra_give_back_due;     // the walker's last open found no descriptor left
long ra_readers = RA_READERS_DEFAULT;
std::atomic<long> ra_peak;              // the most held at once
int peak_fd = -1;                       // DIRPLOT_FAULT_HELD's file, or -1
std::mutex peak_lock;                   // its writes, so that the last holds the most

// A directory read of this reader's that failed by a fault: the
// directory's descriptor until the reader lets it go, else -1.
thread_local int failed_read_fd = -1;

void holds_over(long held, long bound)
{
    long none = -1;
    if (ra_over.compare_exchange_strong(none, held))
        ra_over_bound = bound;
}

// Which descriptors the read-ahead holds: a reader opens a directory only
// through one of them, never through one the walker took over.
const int ra_fds_tracked = 65536;
std::atomic<bool> ra_fd_held[ra_fds_tracked];

// The most held at once rose to at least now: the file says so.
void peak_rise(long now)
{
    long peak = ra_peak.load();
    while (now > peak && !ra_peak.compare_exchange_weak(peak, now)) {
    }
    if (now <= peak || peak_fd < 0)
        return;
    std::lock_guard<std::mutex> hold(peak_lock);
    char text[24];
    int n = snprintf(text, sizeof text, "%ld\n", ra_peak.load()); // never shorter than the last
    if (pwrite(peak_fd, text, static_cast<size_t>(n), 0) != n)
        abort();
}

void fault_readahead_holds(int fd, int held, size_t bound)
{
    if (fd >= 0 && fd < ra_fds_tracked)
        ra_fd_held[fd] = held != 0;
    if (!held && fd == failed_read_fd)
        failed_read_fd = -1;
    long now = held ? ++ra_held : --ra_held;
    if (held)
        peak_rise(now);
    if (held && now > static_cast<long>(bound))
        holds_over(now, static_cast<long>(bound));
}

// Checked at every call: a count over a bound ends the run, by the thread
// that sees it first.
void holds_check(void)
{
    long over = ra_over.load();
    if (over < 0)
        return;
    char text[160];
    int n = snprintf(text, sizeof text, "dirplot-faults: the read-ahead holds %ld descriptors, over its bound of %ld\n",
                     over, ra_over_bound.load());
    if (write(2, text, static_cast<size_t>(n)) < 0)
        _exit(124);
    _exit(124);
}

// A reader goes on, with its next call, still holding the descriptor of a
// directory it failed to read: the read-ahead lost it.
void failed_read_check(void)
{
    if (failed_read_fd < 0)
        return;
    char text[120];
    int n = snprintf(text, sizeof text, "dirplot-faults: a reader still holds descriptor %d after its read failed\n",
                     failed_read_fd);
    if (write(2, text, static_cast<size_t>(n)) < 0)
        _exit(124);
    _exit(124);
}

// The walker opens a directory: after one that found no descriptor left,
// the readers have given back all but the ones in their hands.
void holds_walker_open(void)
{
    if (ra_give_back_due.exchange(false) && ra_held.load() > 2 * ra_readers)
        holds_over(ra_held.load(), 2 * ra_readers);
}

// A reader opened through a descriptor that the read-ahead does not hold.
[[noreturn]] void holds_foreign(int fd)
{
    char text[120];
    int n = snprintf(text, sizeof text, "dirplot-faults: a reader opens through descriptor %d, which it does not hold\n", fd);
    if (write(2, text, static_cast<size_t>(n)) < 0)
        _exit(124);
    _exit(124);
}

// --- faults --------------------------------------------------------------------------------

// Counts the call; 1 when it is the one to fail (logged), else 0.
int fault_now(fault_call call)
{
    holds_check();
    failed_read_check();
    unsigned long n = ++calls[call];
    if (call != fault_call_index || (fault_readers ? on_walker_thread() : n != fault_n))
        return 0;
    if (fault_log) {
        int fd = open(fault_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            static const char walker[] = "fired\n", reader[] = "fired in a reader\n";
            int main_thread = on_walker_thread();
            const char *line = main_thread ? walker : reader;
            size_t n = main_thread ? sizeof walker - 1 : sizeof reader - 1;
            if (write(fd, line, n) != static_cast<ssize_t>(n))
                abort();
            close(fd);
        }
    }
    return 1;
}

// Counts the call; 1, with errno the fault's error, when it is the one to fail.
int fault_fails(fault_call call)
{
    if (!fault_now(call))
        return 0;
    errno = fault_error;
    return 1;
}

int fault_openat(int dirfd, const char *path, int flags)
{
    if (fault_fails(call_openat))
        return -1;
    bool walker = on_walker_thread();
    if (walker)
        holds_walker_open();
    else if (dirfd < 0 || dirfd >= ra_fds_tracked || !ra_fd_held[dirfd])
        holds_foreign(dirfd);
    int fd = real.openat(dirfd, path, flags);
    if (walker && fd < 0 && (errno == EMFILE || errno == ENFILE))
        ra_give_back_due = true;
    return fd;
}

// The size of the record of "." or ".." (its offsets: record_reclen and the
// rest of platform/posix_internal.h).
enum { dot_record = 24 };

#ifdef __linux__
std::atomic<int> refused_fd{-1}; // the directory whose next read fails, after its dots

// The getdents64 record of name ("." or ".."), dot_record bytes, at rec.
void dot_record_write(char *rec, const char *name)
{
    memset(rec, 0, dot_record);
    unsigned long long ino = 1;
    memcpy(rec, &ino, sizeof ino);
    unsigned short reclen = dot_record;
    memcpy(rec + record_reclen, &reclen, sizeof reclen);
    rec[record_type] = 4; // DT_DIR
    memcpy(rec + record_name, name, strlen(name) + 1);
}

// A read of fd that fails by a fault: a reader's must let fd go before
// its next call, but for an interrupted one, which it makes again.
long getdents_failed(int fd, int error)
{
    if (error != EINTR && !on_walker_thread())
        failed_read_fd = fd;
    errno = error;
    return -1;
}

long fault_getdents(int fd, char *buf, size_t size)
{
    int refused = fd;
    if (refused_fd.compare_exchange_strong(refused, -1))
        return getdents_failed(fd, EACCES);
    if (fault_now(call_getdents)) {
        if (fault_error == error_refused && size >= 2 * dot_record) {
            dot_record_write(buf, ".");
            dot_record_write(buf + dot_record, "..");
            refused_fd = fd;
            return 2 * dot_record;
        }
        return getdents_failed(fd, fault_error == error_refused ? EACCES : fault_error);
    }
    long n = real.getdents(fd, buf, size < 64 ? size : 64);
    size_t pos = 0;
    if (unknown_types && n > 0)
        while (const char *rec = record_next(buf, static_cast<size_t>(n), &pos))
            buf[rec - buf + record_type] = 0; // DT_UNKNOWN
    return n;
}
#endif

int fault_fstatat(int dirfd, const char *name, struct stat *st, int flags)
{
    return fault_fails(call_fstatat) ? -1 : real.fstatat(dirfd, name, st, flags);
}

int fault_fstat(int fd, struct stat *st)
{
    return fault_fails(call_fstat) ? -1 : real.fstat(fd, st);
}

int fault_dupfd(int fd)
{
    return fault_fails(call_dupfd) ? -1 : real.dupfd(fd);
}

int fault_open(const char *path, int flags)
{
    return fault_fails(call_open) ? -1 : real.open(path, flags);
}

ssize_t fault_read(int fd, void *buf, size_t size)
{
    return fault_fails(call_read) ? -1 : real.read(fd, buf, size < 16 ? size : 16);
}

// A write to either stream: the call fails, or takes half of what it is given.
ssize_t write_faulted(fault_call call, const posix_call<ssize_t(int, const void *, size_t)> &row, int fd,
                      const void *buf, size_t size)
{
    if (fault_now(call)) {
        if (fault_error != error_short) {
            errno = fault_error;
            return -1;
        }
        size = (size + 1) / 2;
    }
    return row(fd, buf, size);
}

ssize_t fault_write(int fd, const void *buf, size_t size)
{
    return write_faulted(call_write, real.write, fd, buf, size);
}

ssize_t fault_write_error(int fd, const void *buf, size_t size)
{
    return write_faulted(call_write_error, real.write_error, fd, buf, size);
}

int fault_stat(const char *path, struct stat *st)
{
    return fault_fails(call_stat) ? -1 : real.stat(path, st);
}

int fault_faccessat(const char *path, int mode)
{
    return fault_fails(call_faccessat) ? -1 : real.faccessat(path, mode);
}

DIR *fault_opendir(const char *path)
{
    return fault_fails(call_opendir) ? nullptr : real.opendir(path);
}

struct dirent *fault_readdir(DIR *dir)
{
    return fault_fails(call_readdir) ? nullptr : real.readdir(dir);
}

int fault_dup(int fd)
{
    return fault_fails(call_dup) ? -1 : real.dup(fd);
}

void *fault_realloc(void *block, size_t size)
{
    if (fault_now(call_realloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return real_realloc(block, size);
}

// A malformed DIRPLOT_FAULT is a mistake of the test: it must not pass as
// a run without a fault.
[[noreturn]] void fault_usage(const char *value)
{
    const char text[] = "dirplot-faults: DIRPLOT_FAULT must be CALL:N:ERROR, not ";
    if (write(2, text, sizeof text - 1) < 0 || write(2, value, strlen(value)) < 0 || write(2, "\n", 1) < 0)
        _exit(125);
    _exit(125);
}

// Puts fault in the table's row, which the fault build counts as call.
template <class F> void seam(posix_call<F> &row, F *fault, fault_call call)
{
    call_names[call] = row.name;
    row = fault;
}

struct fault_setup {
    fault_setup()
    {
        real = posix_sys;
        seam(posix_sys.openat, fault_openat, call_openat);
#ifdef __linux__
        seam(posix_sys.getdents, fault_getdents, call_getdents);
#endif
        seam(posix_sys.fstatat, fault_fstatat, call_fstatat);
        seam(posix_sys.fstat, fault_fstat, call_fstat);
        seam(posix_sys.dupfd, fault_dupfd, call_dupfd);
        seam(posix_sys.open, fault_open, call_open);
        seam(posix_sys.read, fault_read, call_read);
        seam(posix_sys.write, fault_write, call_write);
        seam(posix_sys.write_error, fault_write_error, call_write_error);
        seam(posix_sys.stat, fault_stat, call_stat);
        seam(posix_sys.faccessat, fault_faccessat, call_faccessat);
        seam(posix_sys.opendir, fault_opendir, call_opendir);
        seam(posix_sys.readdir, fault_readdir, call_readdir);
        seam(posix_sys.dup, fault_dup, call_dup);
        call_names[call_realloc] = "realloc";
        posix_readahead_holds = fault_readahead_holds;
        real_realloc = catalog_realloc;
        catalog_realloc = fault_realloc;
        if (const char *readers = getenv("DIRPLOT_READERS"))
            ra_readers = strtol(readers, nullptr, 10);

        if (const char *held = getenv("DIRPLOT_FAULT_HELD"))
            peak_fd = open(held, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const char *types = getenv("DIRPLOT_FAULT_UNKNOWN_TYPES");
        unknown_types = types && strcmp(types, "1") == 0;
        fault_log = getenv("DIRPLOT_FAULT_LOG");
        const char *value = getenv("DIRPLOT_FAULT");
        if (!value)
            return;
        const char *colon = strchr(value, ':');
        char *rest = nullptr;
        static const char readers_word[] = "readers:";
        if (colon && strncmp(colon + 1, readers_word, sizeof readers_word - 1) == 0) {
            fault_readers = true;
            rest = const_cast<char *>(colon) + sizeof readers_word - 1;
        } else if (colon) {
            fault_n = strtoul(colon + 1, &rest, 10);
        }
        if (!colon || (!fault_readers && fault_n == 0) || *rest != ':')
            fault_usage(value);
        for (int i = 0; i < call_count; ++i)
            if (call_names[i] && strlen(call_names[i]) == static_cast<size_t>(colon - value) &&
                strncmp(call_names[i], value, colon - value) == 0)
                fault_call_index = i;
        const char *error = rest + 1;
        fault_error = 0;
        if (strcmp(error, "short") == 0)
            fault_error = error_short;
        else if (strcmp(error, "refused") == 0)
            fault_error = error_refused;
        for (const error_name &e : error_names)
            if (strcmp(error, e.name) == 0)
                fault_error = e.value;
        if (fault_call_index < 0 || fault_error == 0 || (fault_error == error_short && fault_call_index != call_write && fault_call_index != call_write_error) ||
            (fault_error == error_refused && (fault_call_index != call_getdents || fault_readers)))
            fault_usage(value);
    }
} the_setup;

} // namespace
