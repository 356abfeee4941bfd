// dirplot-faults.exe: dirplot.exe with one injected fault. Before main
// runs, the rows of the Win32 layer's table (platform/win32_syscall.h) are
// replaced as the environment says:
//   DIRPLOT_FAULT=CALL:N:ERROR  the Nth call of CALL (a row by its name,
//       FindNextFileW, WriteFile, ...) fails with ERROR (a name of the table
//       below: SetLastError gets it, the call returns the row's failure),
//       only that one;
//   DIRPLOT_FAULT_LOG=FILE      gets the line "fired" when the fault is made
//       (by the walker's thread; "fired in a reader" by a read-ahead
//       reader), so that a sweep knows when N has passed the last call;
//   DIRPLOT_FAULT_COUNTS=FILE   gets, as the run exits, a line for each
//       row: its name, how many calls it took, and how many of them the
//       read-ahead's readers made.
// A malformed DIRPLOT_FAULT ends the run with status 125. The sweep runs
// this build with DIRPLOT_READERS=0, so that every call is the walker's and
// the count of each is the same from run to run. dirplot-faults-ra.exe is
// the same with its read-ahead forced on (tests/variants/readahead_modes.cpp).
#include "platform/win32_syscall.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

enum fault_call {
    call_find_first,
    call_find_next,
    call_find_close,
    call_volume_information,
    call_current_directory,
    call_full_path,
    call_file_attributes,
    call_open_file,
    call_file_information,
    call_file_type,
    call_close_handle,
    call_catalog_read,
    call_module_file_name,
    call_write_file,
    call_write_console,
    call_console_mode,
    call_count
};
const char *call_names[call_count]; // as the table holds them (fault_setup)

struct error_name {
    const char *name;
    DWORD value;
};
const error_name error_names[] = {
    {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
    {"ERROR_GEN_FAILURE", ERROR_GEN_FAILURE},
    {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
    {"ERROR_NO_DATA", ERROR_NO_DATA},
    {"ERROR_BROKEN_PIPE", ERROR_BROKEN_PIPE},
    {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE},
    {"ERROR_PATH_NOT_FOUND", ERROR_PATH_NOT_FOUND},
    {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND},
    {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
    {"ERROR_NOT_READY", ERROR_NOT_READY},
    {"ERROR_DISK_FULL", ERROR_DISK_FULL},
    {"ERROR_CRC", ERROR_CRC},
    {"ERROR_TOO_MANY_OPEN_FILES", ERROR_TOO_MANY_OPEN_FILES},
    {"ERROR_INVALID_FUNCTION", ERROR_INVALID_FUNCTION},
};

int fault_call_index = -1;
LONG fault_n;
DWORD fault_error;
const char *fault_log;
const char *counts_file;
DWORD walker_thread;
volatile LONG calls[call_count];
volatile LONG reader_calls[call_count]; // of calls, the readers'

win32_syscalls real; // the calls the table held before

// Counts this call of `call`; whether it is the one to fail, and then
// sets the error.
bool fault_now(fault_call call)
{
    LONG n = InterlockedIncrement(&calls[call]);
    if (GetCurrentThreadId() != walker_thread)
        InterlockedIncrement(&reader_calls[call]);
    if (call != fault_call_index || n != fault_n)
        return false;
    if (fault_log) {
        HANDLE log = CreateFileA(fault_log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (log != INVALID_HANDLE_VALUE) {
            const char *line = GetCurrentThreadId() == walker_thread ? "fired\n" : "fired in a reader\n";
            DWORD wrote;
            WriteFile(log, line, static_cast<DWORD>(strlen(line)), &wrote, nullptr);
            CloseHandle(log);
        }
    }
    SetLastError(fault_error);
    return true;
}

HANDLE WINAPI fault_find_first(LPCWSTR name, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                               LPVOID filter, DWORD flags)
{
    if (fault_now(call_find_first))
        return INVALID_HANDLE_VALUE;
    return real.find_first(name, level, data, op, filter, flags);
}

BOOL WINAPI fault_find_next(HANDLE h, LPWIN32_FIND_DATAW data)
{
    if (fault_now(call_find_next))
        return FALSE;
    return real.find_next(h, data);
}

BOOL WINAPI fault_find_close(HANDLE h)
{
    if (fault_now(call_find_close)) {
        DWORD e = GetLastError();
        real.find_close(h); // the handle is not leaked; the failure is still told
        SetLastError(e);
        return FALSE;
    }
    return real.find_close(h);
}

BOOL WINAPI fault_volume_information(LPCWSTR root, LPWSTR name, DWORD name_size, LPDWORD serial, LPDWORD max_len,
                                     LPDWORD flags, LPWSTR fs, DWORD fs_size)
{
    if (fault_now(call_volume_information))
        return FALSE;
    return real.volume_information(root, name, name_size, serial, max_len, flags, fs, fs_size);
}

DWORD WINAPI fault_current_directory(DWORD size, LPWSTR buf)
{
    if (fault_now(call_current_directory))
        return 0;
    return real.current_directory(size, buf);
}

DWORD WINAPI fault_full_path(LPCWSTR name, DWORD size, LPWSTR buf, LPWSTR *file_part)
{
    if (fault_now(call_full_path))
        return 0;
    return real.full_path(name, size, buf, file_part);
}

DWORD WINAPI fault_file_attributes(LPCWSTR name)
{
    if (fault_now(call_file_attributes))
        return INVALID_FILE_ATTRIBUTES;
    return real.file_attributes(name);
}

HANDLE WINAPI fault_open_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD how,
                              DWORD attrs, HANDLE model)
{
    if (fault_now(call_open_file))
        return INVALID_HANDLE_VALUE;
    return real.open_file(name, access, share, sa, how, attrs, model);
}

BOOL WINAPI fault_file_information(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info)
{
    if (fault_now(call_file_information))
        return FALSE;
    return real.file_information(h, info);
}

DWORD WINAPI fault_file_type(HANDLE h)
{
    if (fault_now(call_file_type))
        return FILE_TYPE_UNKNOWN;
    return real.file_type(h);
}

BOOL WINAPI fault_close_handle(HANDLE h)
{
    if (fault_now(call_close_handle)) {
        DWORD e = GetLastError();
        real.close_handle(h); // as FindClose: not leaked, the failure still told
        SetLastError(e);
        return FALSE;
    }
    return real.close_handle(h);
}

BOOL WINAPI fault_catalog_read(HANDLE h, LPVOID buf, DWORD size, LPDWORD got, LPOVERLAPPED ov)
{
    if (fault_now(call_catalog_read)) {
        if (got)
            *got = 0;
        return FALSE;
    }
    return real.catalog_read(h, buf, size, got, ov);
}

DWORD WINAPI fault_module_file_name(HMODULE module, LPWSTR buf, DWORD size)
{
    if (fault_now(call_module_file_name))
        return 0;
    return real.module_file_name(module, buf, size);
}

BOOL WINAPI fault_write_file(HANDLE h, LPCVOID buf, DWORD size, LPDWORD wrote, LPOVERLAPPED ov)
{
    if (fault_now(call_write_file)) {
        if (wrote)
            *wrote = 0;
        return FALSE;
    }
    return real.write_file(h, buf, size, wrote, ov);
}

BOOL WINAPI fault_write_console(HANDLE h, const VOID *buf, DWORD size, LPDWORD wrote, LPVOID reserved)
{
    if (fault_now(call_write_console)) {
        if (wrote)
            *wrote = 0;
        return FALSE;
    }
    return real.write_console(h, buf, size, wrote, reserved);
}

BOOL WINAPI fault_console_mode(HANDLE h, LPDWORD mode)
{
    if (fault_now(call_console_mode))
        return FALSE;
    return real.console_mode(h, mode);
}

// DIRPLOT_FAULT_COUNTS: every row's calls so far, as the run exits.
void counts_write(void)
{
    HANDLE file = CreateFileA(counts_file, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    for (int i = 0; i < call_count; ++i) {
        char line[96];
        int n = snprintf(line, sizeof line, "%s %ld %ld\n", call_names[i], static_cast<long>(calls[i]),
                         static_cast<long>(reader_calls[i]));
        DWORD wrote;
        if (n > 0 && n < static_cast<int>(sizeof line))
            WriteFile(file, line, static_cast<DWORD>(n), &wrote, nullptr);
    }
    CloseHandle(file);
}

// A malformed DIRPLOT_FAULT is a mistake of the test: it must not pass as
// a run without a fault.
[[noreturn]] void fault_usage(const char *value)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const char text[] = "dirplot-faults: DIRPLOT_FAULT must be CALL:N:ERROR, not ";
    DWORD wrote;
    WriteFile(err, text, sizeof text - 1, &wrote, nullptr);
    WriteFile(err, value, static_cast<DWORD>(strlen(value)), &wrote, nullptr);
    WriteFile(err, "\n", 1, &wrote, nullptr);
    ExitProcess(125);
}

// Puts fault in the table's row, which the fault build counts as call.
template <class F> void seam(win32_call<F> &row, F *fault, fault_call call)
{
    call_names[call] = row.name;
    row = fault;
}

struct fault_setup {
    fault_setup()
    {
        walker_thread = GetCurrentThreadId();
        real = win32_sys;
        seam(win32_sys.find_first, fault_find_first, call_find_first);
        seam(win32_sys.find_next, fault_find_next, call_find_next);
        seam(win32_sys.find_close, fault_find_close, call_find_close);
        seam(win32_sys.volume_information, fault_volume_information, call_volume_information);
        seam(win32_sys.current_directory, fault_current_directory, call_current_directory);
        seam(win32_sys.full_path, fault_full_path, call_full_path);
        seam(win32_sys.file_attributes, fault_file_attributes, call_file_attributes);
        seam(win32_sys.open_file, fault_open_file, call_open_file);
        seam(win32_sys.file_information, fault_file_information, call_file_information);
        seam(win32_sys.file_type, fault_file_type, call_file_type);
        seam(win32_sys.close_handle, fault_close_handle, call_close_handle);
        seam(win32_sys.catalog_read, fault_catalog_read, call_catalog_read);
        seam(win32_sys.module_file_name, fault_module_file_name, call_module_file_name);
        seam(win32_sys.write_file, fault_write_file, call_write_file);
        seam(win32_sys.write_console, fault_write_console, call_write_console);
        seam(win32_sys.console_mode, fault_console_mode, call_console_mode);

        fault_log = getenv("DIRPLOT_FAULT_LOG");
        counts_file = getenv("DIRPLOT_FAULT_COUNTS");
        if (counts_file)
            atexit(counts_write);
        const char *value = getenv("DIRPLOT_FAULT");
        if (!value)
            return;
        const char *colon = strchr(value, ':');
        char *rest = nullptr;
        unsigned long n = 0;
        if (colon)
            n = strtoul(colon + 1, &rest, 10);
        if (!colon || n == 0 || n > 0x7fffffff || *rest != ':')
            fault_usage(value);
        fault_n = static_cast<LONG>(n);
        for (int i = 0; i < call_count; ++i)
            if (strlen(call_names[i]) == static_cast<size_t>(colon - value) &&
                strncmp(call_names[i], value, colon - value) == 0)
                fault_call_index = i;
        const char *error = rest + 1;
        fault_error = 0;
        for (const error_name &e : error_names)
            if (strcmp(error, e.name) == 0)
                fault_error = e.value;
        if (fault_call_index < 0 || fault_error == 0)
            fault_usage(value);
    }
} the_setup;

} // namespace
