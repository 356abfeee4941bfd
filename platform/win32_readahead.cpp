// What the Win32 target gives the read-ahead (platform/readahead.h): a
// directory read whole by its full path, the same read as the search's own
// (platform/win32_search.cpp), handles that are those paths on the heap,
// threads and the lock. Win32 calls only; no POSIX names here.
#include "platform/readahead.h"
#include "platform/layer.h"
#include "platform/win32_dir_read.h"
#include "platform/win32_syscall.h"
#include "platform/win32_text.h"

#include <windows.h>

#include <process.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// A handle of len units of path, with room for `more` units after them
// and then a "*" and a terminator; null without the memory.
static win32_dir *dir_new(const wchar_t *path, size_t len, size_t more)
{
    win32_dir *d = static_cast<win32_dir *>(malloc(sizeof *d + (len + more + 2) * sizeof(wchar_t)));
    if (!d)
        return nullptr;
    d->path = reinterpret_cast<wchar_t *>(d + 1);
    memcpy(d->path, path, len * sizeof(wchar_t));
    d->path[len] = L'\0';
    d->len = len;
    return d;
}

int ra_os_read(ra_handle parent, const char *name, size_t n, size_t limit, size_t, ra_listing *out)
{
    const win32_dir *p = reinterpret_cast<const win32_dir *>(parent);
    size_t units = win32_utf16_from_wtf8(name, n, nullptr, 0);
    win32_dir *d = dir_new(p->path, p->len, units + 1);
    if (!d)
        return 0;
    win32_utf16_from_wtf8(name, n, d->path + d->len, units);
    d->len += units;
    d->path[d->len++] = L'\\';
    d->path[d->len] = L'*';
    d->path[d->len + 1] = L'\0';
    ra_listing l = {nullptr, 0, 0, RA_NO_HANDLE, 0, {0, 0}};
    unsigned long error;
    // Anything but the whole directory is left to the walker, which meets
    // the same failure itself.
    int whole = win32_dir_read(d->path, &l, limit, nullptr, &error) == win32_read_whole;
    d->path[d->len] = L'\0';
    if (!whole) {
        free(l.entries);
        free(d);
        return 0;
    }
    out->entries = l.entries;
    out->len = l.len;
    out->capacity = l.capacity;
    out->handle = reinterpret_cast<ra_handle>(d);
    return 1;
}

ra_handle ra_os_share(ra_handle handle, size_t)
{
    const win32_dir *h = reinterpret_cast<const win32_dir *>(handle);
    win32_dir *d = dir_new(h->path, h->len, 0);
    return d ? reinterpret_cast<ra_handle>(d) : RA_NO_HANDLE;
}

void ra_os_release(ra_handle handle)
{
    free(reinterpret_cast<win32_dir *>(handle));
}

void ra_os_hand_over(ra_handle) {}
void ra_os_close(ra_handle handle) { ra_os_release(handle); }

int ra_os_next_subdir(const char *records, size_t len, size_t *pos, const char **name, size_t *n)
{
    unsigned attrs;
    const char *entry;
    while (win32_record_next(records, len, pos, &attrs, &entry))
        if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT) && !layer_is_dots(entry)) {
            *name = entry;
            *n = strlen(entry);
            return 1;
        }
    *pos = len;
    return 0;
}

// A handle is a path in memory: the system sets no limit on them.
size_t ra_os_handle_budget(void)
{
    return static_cast<size_t>(-1);
}

size_t ra_os_processors(void)
{
    DWORD_PTR process, system;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return 0;
    size_t n = 0;
    for (; process; process &= process - 1)
        ++n;
    return n;
}

// Any number of readers in one directory's subdirectories: every read
// passes one lock of the process under Wine, whatever its folder.
size_t ra_os_per_dir(ra_handle) { return 0; }

// A read waited when it took ra_slow_us or more (bench/README.md).
static const long long ra_slow_us = 100;
static LARGE_INTEGER ra_timer_began;
static long long ra_timer_slow; // ra_slow_us in counter ticks; 0 until known

void ra_os_read_timer_start(void)
{
    QueryPerformanceCounter(&ra_timer_began);
}

int ra_os_read_timer_waited(size_t)
{
    if (ra_timer_slow == 0) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        ra_timer_slow = frequency.QuadPart * ra_slow_us / 1000000;
        if (ra_timer_slow <= 0)
            ra_timer_slow = 1;
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart - ra_timer_began.QuadPart >= ra_timer_slow ? RA_READ_WAITED : 0;
}

static SRWLOCK ra_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE ra_work = CONDITION_VARIABLE_INIT;  // idle readers wait here
static CONDITION_VARIABLE ra_ready = CONDITION_VARIABLE_INIT; // the walker waits here

static void (*ra_reader_main)(void); // what every reader runs

static unsigned __stdcall reader_start(void *)
{
    ra_reader_main();
    return 0;
}

// Through the C runtime, which readers use (the heap): it readies its
// per-thread state. The stack is only reserved, room for the system's own
// path handling of long paths; a reader itself needs a few KiB.
int ra_os_thread_start(void (*main)(void))
{
    ra_reader_main = main;
    uintptr_t thread =
        _beginthreadex(nullptr, 256 * 1024, reader_start, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0)
        return 0;
    win32_sys.close_handle(reinterpret_cast<HANDLE>(thread));
    return 1;
}

void ra_os_lock(void) { AcquireSRWLockExclusive(&ra_lock); }
void ra_os_unlock(void) { ReleaseSRWLockExclusive(&ra_lock); }
void ra_os_wait_work(void) { SleepConditionVariableSRW(&ra_work, &ra_lock, INFINITE, 0); }
void ra_os_wake_work(void) { WakeConditionVariable(&ra_work); }
void ra_os_wake_all_work(void) { WakeAllConditionVariable(&ra_work); }
void ra_os_wait_ready(void) { SleepConditionVariableSRW(&ra_ready, &ra_lock, INFINITE, 0); }
void ra_os_wake_ready(void) { WakeConditionVariable(&ra_ready); }
