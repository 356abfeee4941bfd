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
// The counts, the reading of DIRPLOT_FAULT and the log are fault_seam.h's,
// which the POSIX fault build shares.
#include "platform/win32_syscall.h"
#include "tests/variants/fault_seam.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const fault_error_name<DWORD> error_names[] = {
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

DWORD fault_error;
const char *counts_file;
DWORD walker_thread;

win32_syscalls real; // the calls the table held before

// --- what fault_seam.h asks of the build --------------------------------------------------

bool fault_on_walker_thread(void)
{
    return GetCurrentThreadId() == walker_thread;
}

void fault_log_append(const char *path, const char *line, size_t size)
{
    HANDLE log = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return;
    DWORD wrote;
    WriteFile(log, line, static_cast<DWORD>(size), &wrote, nullptr);
    CloseHandle(log);
}

bool fault_say(const char *text, size_t size)
{
    DWORD wrote;
    return WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &wrote, nullptr) != 0;
}

void fault_exit(int status)
{
    ExitProcess(static_cast<UINT>(status));
}

// --- faults --------------------------------------------------------------------------------

// Counts this call of row, a member of the table, and whether a reader
// made it; whether it is the one to fail, and then sets the error.
template <auto row> bool fault_now()
{
    fault_call &call = fault_row_call<row>;
    if (!fault_on_walker_thread())
        ++call.reader_calls;
    if (!fault_count(call))
        return false;
    SetLastError(fault_error);
    return true;
}

HANDLE WINAPI fault_find_first(LPCWSTR name, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                               LPVOID filter, DWORD flags)
{
    if (fault_now<&win32_syscalls::find_first>())
        return INVALID_HANDLE_VALUE;
    return real.find_first(name, level, data, op, filter, flags);
}

BOOL WINAPI fault_find_next(HANDLE h, LPWIN32_FIND_DATAW data)
{
    if (fault_now<&win32_syscalls::find_next>())
        return FALSE;
    return real.find_next(h, data);
}

BOOL WINAPI fault_find_close(HANDLE h)
{
    if (fault_now<&win32_syscalls::find_close>()) {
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
    if (fault_now<&win32_syscalls::volume_information>())
        return FALSE;
    return real.volume_information(root, name, name_size, serial, max_len, flags, fs, fs_size);
}

DWORD WINAPI fault_current_directory(DWORD size, LPWSTR buf)
{
    if (fault_now<&win32_syscalls::current_directory>())
        return 0;
    return real.current_directory(size, buf);
}

DWORD WINAPI fault_full_path(LPCWSTR name, DWORD size, LPWSTR buf, LPWSTR *file_part)
{
    if (fault_now<&win32_syscalls::full_path>())
        return 0;
    return real.full_path(name, size, buf, file_part);
}

DWORD WINAPI fault_file_attributes(LPCWSTR name)
{
    if (fault_now<&win32_syscalls::file_attributes>())
        return INVALID_FILE_ATTRIBUTES;
    return real.file_attributes(name);
}

HANDLE WINAPI fault_open_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD how,
                              DWORD attrs, HANDLE model)
{
    if (fault_now<&win32_syscalls::open_file>())
        return INVALID_HANDLE_VALUE;
    return real.open_file(name, access, share, sa, how, attrs, model);
}

BOOL WINAPI fault_file_information(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info)
{
    if (fault_now<&win32_syscalls::file_information>())
        return FALSE;
    return real.file_information(h, info);
}

DWORD WINAPI fault_file_type(HANDLE h)
{
    if (fault_now<&win32_syscalls::file_type>())
        return FILE_TYPE_UNKNOWN;
    return real.file_type(h);
}

BOOL WINAPI fault_close_handle(HANDLE h)
{
    if (fault_now<&win32_syscalls::close_handle>()) {
        DWORD e = GetLastError();
        real.close_handle(h); // as FindClose: not leaked, the failure still told
        SetLastError(e);
        return FALSE;
    }
    return real.close_handle(h);
}

BOOL WINAPI fault_catalog_read(HANDLE h, LPVOID buf, DWORD size, LPDWORD got, LPOVERLAPPED ov)
{
    if (fault_now<&win32_syscalls::catalog_read>()) {
        if (got)
            *got = 0;
        return FALSE;
    }
    return real.catalog_read(h, buf, size, got, ov);
}

DWORD WINAPI fault_module_file_name(HMODULE module, LPWSTR buf, DWORD size)
{
    if (fault_now<&win32_syscalls::module_file_name>())
        return 0;
    return real.module_file_name(module, buf, size);
}

BOOL WINAPI fault_write_file(HANDLE h, LPCVOID buf, DWORD size, LPDWORD wrote, LPOVERLAPPED ov)
{
    if (fault_now<&win32_syscalls::write_file>()) {
        if (wrote)
            *wrote = 0;
        return FALSE;
    }
    return real.write_file(h, buf, size, wrote, ov);
}

BOOL WINAPI fault_write_console(HANDLE h, const VOID *buf, DWORD size, LPDWORD wrote, LPVOID reserved)
{
    if (fault_now<&win32_syscalls::write_console>()) {
        if (wrote)
            *wrote = 0;
        return FALSE;
    }
    return real.write_console(h, buf, size, wrote, reserved);
}

BOOL WINAPI fault_console_mode(HANDLE h, LPDWORD mode)
{
    if (fault_now<&win32_syscalls::console_mode>())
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
    for (int i = 0; i < fault_call_count; ++i) {
        const fault_call &call = *fault_calls[i];
        char line[96];
        int n = snprintf(line, sizeof line, "%s %ld %ld\n", call.name, static_cast<long>(call.calls),
                         static_cast<long>(call.reader_calls));
        DWORD wrote;
        if (n > 0 && n < static_cast<int>(sizeof line))
            WriteFile(file, line, static_cast<DWORD>(n), &wrote, nullptr);
    }
    CloseHandle(file);
}

// Puts fault in the row of win32_sys, counted under the row's name.
template <auto row, class F> void seam(F *fault)
{
    fault_seam<row>(win32_sys, fault);
}

struct fault_setup {
    fault_setup()
    {
        walker_thread = GetCurrentThreadId();
        real = win32_sys;
        seam<&win32_syscalls::find_first>(fault_find_first);
        seam<&win32_syscalls::find_next>(fault_find_next);
        seam<&win32_syscalls::find_close>(fault_find_close);
        seam<&win32_syscalls::volume_information>(fault_volume_information);
        seam<&win32_syscalls::current_directory>(fault_current_directory);
        seam<&win32_syscalls::full_path>(fault_full_path);
        seam<&win32_syscalls::file_attributes>(fault_file_attributes);
        seam<&win32_syscalls::open_file>(fault_open_file);
        seam<&win32_syscalls::file_information>(fault_file_information);
        seam<&win32_syscalls::file_type>(fault_file_type);
        seam<&win32_syscalls::close_handle>(fault_close_handle);
        seam<&win32_syscalls::catalog_read>(fault_catalog_read);
        seam<&win32_syscalls::module_file_name>(fault_module_file_name);
        seam<&win32_syscalls::write_file>(fault_write_file);
        seam<&win32_syscalls::write_console>(fault_write_console);
        seam<&win32_syscalls::console_mode>(fault_console_mode);
        fault_rows_check<win32_syscalls>(0);

        counts_file = getenv("DIRPLOT_FAULT_COUNTS");
        if (counts_file)
            atexit(counts_write);
        const char *error = fault_setting_read(false, 0x7fffffff);
        if (!error)
            return;
        fault_error = fault_error_of(error_names, error);
        if (fault_error == 0)
            fault_usage();
    }
} the_setup;

} // namespace
