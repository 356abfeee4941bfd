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
// The counts, the reading of DIRPLOT_FAULT and the log are fault_seam.h's,
// which the Win32 fault build shares.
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
#include "tests/variants/fault_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

const fault_error_name<int> error_names[] = {
    {"EIO", EIO},       {"ENOMEM", ENOMEM}, {"EINTR", EINTR},   {"EACCES", EACCES}, {"EPERM", EPERM},
    {"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"ELOOP", ELOOP}, {"ENFILE", ENFILE}, {"EMFILE", EMFILE},
    {"EAGAIN", EAGAIN}, {"ENOSPC", ENOSPC}, {"EPIPE", EPIPE},   {"ESTALE", ESTALE}, {"EINVAL", EINVAL},
};
const int error_short = -1;   // a short write, not an error
const int error_refused = -2; // the dots, then EACCES

int fault_error;
int unknown_types;
fault_call realloc_call; // the catalog's allocator, beside the table's rows

posix_syscalls real; // the calls the table held before
void *(*real_realloc)(void *, size_t);

bool on_walker_thread()
{
    return syscall(SYS_gettid) == getpid();
}

// --- what fault_seam.h asks of the build --------------------------------------------------

bool fault_on_walker_thread(void)
{
    return on_walker_thread();
}

void fault_log_append(const char *path, const char *line, size_t size)
{
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line, size) != static_cast<ssize_t>(size))
        abort();
    close(fd);
}

bool fault_say(const char *text, size_t size)
{
    return write(2, text, size) >= 0;
}

void fault_exit(int status)
{
    _exit(status);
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
int fault_now(fault_call &call)
{
    holds_check();
    failed_read_check();
    return fault_count(call);
}

// The same for the call of row, a member of the table.
template <auto row> int fault_now()
{
    return fault_now(fault_row_call<row>);
}

// Counts the call of row; 1, with errno the fault's error, when it is the
// one to fail.
template <auto row> int fault_fails()
{
    if (!fault_now<row>())
        return 0;
    errno = fault_error;
    return 1;
}

int fault_openat(int dirfd, const char *path, int flags)
{
    if (fault_fails<&posix_syscalls::openat>())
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
    if (fault_now<&posix_syscalls::getdents>()) {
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
    return fault_fails<&posix_syscalls::fstatat>() ? -1 : real.fstatat(dirfd, name, st, flags);
}

int fault_fstat(int fd, struct stat *st)
{
    return fault_fails<&posix_syscalls::fstat>() ? -1 : real.fstat(fd, st);
}

int fault_dupfd(int fd)
{
    return fault_fails<&posix_syscalls::dupfd>() ? -1 : real.dupfd(fd);
}

int fault_open(const char *path, int flags)
{
    return fault_fails<&posix_syscalls::open>() ? -1 : real.open(path, flags);
}

ssize_t fault_read(int fd, void *buf, size_t size)
{
    return fault_fails<&posix_syscalls::read>() ? -1 : real.read(fd, buf, size < 16 ? size : 16);
}

// A write to either stream (row): the call fails, or takes half of what it
// is given.
template <auto row> ssize_t write_faulted(int fd, const void *buf, size_t size)
{
    if (fault_now<row>()) {
        if (fault_error != error_short) {
            errno = fault_error;
            return -1;
        }
        size = (size + 1) / 2;
    }
    return (real.*row)(fd, buf, size);
}

ssize_t fault_write(int fd, const void *buf, size_t size)
{
    return write_faulted<&posix_syscalls::write>(fd, buf, size);
}

ssize_t fault_write_error(int fd, const void *buf, size_t size)
{
    return write_faulted<&posix_syscalls::write_error>(fd, buf, size);
}

int fault_stat(const char *path, struct stat *st)
{
    return fault_fails<&posix_syscalls::stat>() ? -1 : real.stat(path, st);
}

int fault_faccessat(const char *path, int mode)
{
    return fault_fails<&posix_syscalls::faccessat>() ? -1 : real.faccessat(path, mode);
}

DIR *fault_opendir(const char *path)
{
    return fault_fails<&posix_syscalls::opendir>() ? nullptr : real.opendir(path);
}

struct dirent *fault_readdir(DIR *dir)
{
    return fault_fails<&posix_syscalls::readdir>() ? nullptr : real.readdir(dir);
}

int fault_dup(int fd)
{
    return fault_fails<&posix_syscalls::dup>() ? -1 : real.dup(fd);
}

void *fault_realloc(void *block, size_t size)
{
    if (fault_now(realloc_call)) {
        errno = ENOMEM;
        return nullptr;
    }
    return real_realloc(block, size);
}

// Puts fault in the row of posix_sys, counted under the row's name.
template <auto row, class F> void seam(F *fault)
{
    fault_seam<row>(posix_sys, fault);
}

struct fault_setup {
    fault_setup()
    {
        real = posix_sys;
        seam<&posix_syscalls::openat>(fault_openat);
#ifdef __linux__
        seam<&posix_syscalls::getdents>(fault_getdents);
#endif
        seam<&posix_syscalls::fstatat>(fault_fstatat);
        seam<&posix_syscalls::fstat>(fault_fstat);
        seam<&posix_syscalls::dupfd>(fault_dupfd);
        seam<&posix_syscalls::open>(fault_open);
        seam<&posix_syscalls::read>(fault_read);
        seam<&posix_syscalls::write>(fault_write);
        seam<&posix_syscalls::write_error>(fault_write_error);
        seam<&posix_syscalls::stat>(fault_stat);
        seam<&posix_syscalls::faccessat>(fault_faccessat);
        seam<&posix_syscalls::opendir>(fault_opendir);
        seam<&posix_syscalls::readdir>(fault_readdir);
        seam<&posix_syscalls::dup>(fault_dup);
#ifdef __linux__
        fault_rows_check<posix_syscalls>(0);
#else
        fault_rows_check<posix_syscalls>(1); // getdents, null outside Linux
#endif
        fault_call_add(realloc_call, "realloc");
        posix_readahead_holds = fault_readahead_holds;
        real_realloc = catalog_realloc;
        catalog_realloc = fault_realloc;
        if (const char *readers = getenv("DIRPLOT_READERS"))
            ra_readers = strtol(readers, nullptr, 10);

        if (const char *held = getenv("DIRPLOT_FAULT_HELD"))
            peak_fd = open(held, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const char *types = getenv("DIRPLOT_FAULT_UNKNOWN_TYPES");
        unknown_types = types && strcmp(types, "1") == 0;
        const char *error = fault_setting_read(true, ULONG_MAX);
        if (!error)
            return;
        if (strcmp(error, "short") == 0)
            fault_error = error_short;
        else if (strcmp(error, "refused") == 0)
            fault_error = error_refused;
        else
            fault_error = fault_error_of(error_names, error);
        bool a_write = fault_target == &fault_row_call<&posix_syscalls::write> ||
                       fault_target == &fault_row_call<&posix_syscalls::write_error>;
        bool a_read = fault_target == &fault_row_call<&posix_syscalls::getdents>;
        if (fault_error == 0 || (fault_error == error_short && !a_write) ||
            (fault_error == error_refused && (!a_read || fault_readers)))
            fault_usage();
    }
} the_setup;

} // namespace
