// What the two fault builds share (fault_inject_posix.cpp, the POSIX
// layer's; fault_inject_win32.cpp, the Win32 layer's): a count of every
// call they replace, each under the name of its row in the layer's table
// (platform/syscall_row.h), so that the calls a fault can name are the
// table's own rows; DIRPLOT_FAULT=CALL:N:ERROR read into the call to fail
// and its N; at each call, whether it is the one; and the line "fired"
// that DIRPLOT_FAULT_LOG gets when it is. What differs by target stays
// with its injector: the error names and how an error is set, a row's
// failure, which thread is the walker's, and how a file or standard error
// is written and a run ended (the four functions declared first, which the
// injector defines). One file of a build includes this one.
#ifndef DIRPLOT_FAULT_SEAM_H
#define DIRPLOT_FAULT_SEAM_H

#include "platform/syscall_row.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

// Of the injector: whether this thread is the walker's (else a read-ahead
// reader's); size bytes of line added at the end of the file at path;
// size bytes of text written to standard error, false when that failed;
// the run ended with status.
bool fault_on_walker_thread(void);
void fault_log_append(const char *path, const char *line, size_t size);
bool fault_say(const char *text, size_t size);
[[noreturn]] void fault_exit(int status);

// A call that a fault build counts: a row of its layer's table, or a call
// of its own (the catalog's allocator on POSIX).
struct fault_call {
    const char *name;                        // as DIRPLOT_FAULT names it
    std::atomic<unsigned long> calls;        // made so far, by any thread
    std::atomic<unsigned long> reader_calls; // of them, the readers' (where the build counts them)
};

// The calls counted, in the order they were added.
const int fault_calls_max = 32;
fault_call *fault_calls[fault_calls_max];
int fault_call_count;
size_t fault_rows_seamed; // of them, rows of the table

// The count of a row of the table, the row named by its member (for
// instance &posix_syscalls::openat).
template <auto row> fault_call fault_row_call;

// The fault asked for: the Nth call of fault_target, or with fault_readers
// every call of it that a read-ahead reader makes.
fault_call *fault_target;
unsigned long fault_n;
bool fault_readers;
const char *fault_log;     // DIRPLOT_FAULT_LOG, or null
const char *fault_setting; // DIRPLOT_FAULT, or null

// A mistake of the test build itself: a line, and status 125.
[[noreturn]] void fault_build_wrong(const char *why)
{
    static const char head[] = "dirplot-faults: ";
    if (fault_say(head, sizeof head - 1) && fault_say(why, strlen(why)))
        fault_say("\n", 1);
    fault_exit(125);
}

// A malformed DIRPLOT_FAULT is a mistake of the test: it must not pass as
// a run without a fault.
[[noreturn]] void fault_usage(void)
{
    static const char text[] = "dirplot-faults: DIRPLOT_FAULT must be CALL:N:ERROR, not ";
    if (fault_say(text, sizeof text - 1) && fault_say(fault_setting, strlen(fault_setting)))
        fault_say("\n", 1);
    fault_exit(125);
}

// Counts call under name.
void fault_call_add(fault_call &call, const char *name)
{
    if (fault_call_count == fault_calls_max)
        fault_build_wrong("more calls than fault_calls_max");
    call.name = name;
    fault_calls[fault_call_count++] = &call;
}

// Puts fault in the table's row, and counts the row's calls under the
// row's name.
template <auto row, class T, class F> void fault_seam(T &table, F *fault)
{
    fault_call_add(fault_row_call<row>, (table.*row).name);
    ++fault_rows_seamed;
    table.*row = fault;
}

// Every row of table T seamed but the ones that hold no call on this
// system: a row left out could never be made to fail. The rows are alike
// in size (a call and a name), so the table's size counts them.
template <class T> void fault_rows_check(size_t rows_without_call)
{
    static_assert(sizeof(T) % sizeof(syscall_row<void()>) == 0, "a table holds rows only");
    if (fault_rows_seamed + rows_without_call != sizeof(T) / sizeof(syscall_row<void()>))
        fault_build_wrong("a row of the layer's table has no fault");
}

// Reads DIRPLOT_FAULT_LOG, and DIRPLOT_FAULT=CALL:N:ERROR into fault_target
// and fault_n, N from 1 to n_max (or, where readers_word, the word
// "readers" in its place: fault_readers). Gives ERROR's text, for the
// injector to read by its own names, or null when DIRPLOT_FAULT is unset;
// a malformed setting, or one that names no call counted, ends the run
// (fault_usage).
const char *fault_setting_read(bool readers_word, unsigned long n_max)
{
    fault_log = getenv("DIRPLOT_FAULT_LOG");
    const char *value = getenv("DIRPLOT_FAULT");
    fault_setting = value;
    if (!value)
        return nullptr;
    const char *colon = strchr(value, ':');
    char *rest = nullptr;
    static const char readers[] = "readers:";
    if (colon && readers_word && strncmp(colon + 1, readers, sizeof readers - 1) == 0) {
        fault_readers = true;
        rest = const_cast<char *>(colon) + sizeof readers - 1;
    } else if (colon) {
        fault_n = strtoul(colon + 1, &rest, 10);
    }
    if (!colon || (!fault_readers && (fault_n == 0 || fault_n > n_max)) || *rest != ':')
        fault_usage();
    size_t length = static_cast<size_t>(colon - value);
    for (int i = 0; i < fault_call_count; ++i)
        if (strlen(fault_calls[i]->name) == length && strncmp(fault_calls[i]->name, value, length) == 0)
            fault_target = fault_calls[i];
    if (!fault_target)
        fault_usage();
    return rest + 1;
}

// An error by its name, as DIRPLOT_FAULT gives it.
template <class V> struct fault_error_name {
    const char *name;
    V value;
};

// The value named name in names; 0 when none is.
template <class V, size_t K> V fault_error_of(const fault_error_name<V> (&names)[K], const char *name)
{
    for (const fault_error_name<V> &e : names)
        if (strcmp(name, e.name) == 0)
            return e.value;
    return 0;
}

// Counts a call of call; whether it is the one to fail. If so, and
// DIRPLOT_FAULT_LOG is set, that file gets "fired" (made by the walker's
// thread) or "fired in a reader", so that a sweep knows when N has passed
// the last call.
bool fault_count(fault_call &call)
{
    unsigned long n = ++call.calls;
    if (&call != fault_target || (fault_readers ? fault_on_walker_thread() : n != fault_n))
        return false;
    if (fault_log) {
        static const char walker[] = "fired\n", reader[] = "fired in a reader\n";
        bool by_walker = fault_on_walker_thread();
        fault_log_append(fault_log, by_walker ? walker : reader, by_walker ? sizeof walker - 1 : sizeof reader - 1);
    }
    return true;
}

} // namespace

#endif
