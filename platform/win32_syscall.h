// The system calls of the Win32 layer that can fail, in one table, so that
// a test can replace any of them (tests/wine/tools/fault_inject_win32.cpp
// makes the Nth one fail, naming it by the row's name). The search, the
// catalog files and the output make these calls through win32_sys only.
#ifndef DIRPLOT_WIN32_SYSCALL_H
#define DIRPLOT_WIN32_SYSCALL_H

#include "platform/syscall_row.h"

#include <windows.h>

template <class F> using win32_call = syscall_row<F>;

struct win32_syscalls {
    // FindFirstFileExW: a directory search's first entry (the search and
    // the read-ahead's readers).
    win32_call<decltype(::FindFirstFileExW)> find_first;
    // FindNextFileW: each further entry; ERROR_NO_MORE_FILES at the end.
    win32_call<decltype(::FindNextFileW)> find_next;
    // FindClose: the end of a search.
    win32_call<decltype(::FindClose)> find_close;
    // GetVolumeInformationW: whether a drive is there, and its label.
    win32_call<decltype(::GetVolumeInformationW)> volume_information;
    // GetCurrentDirectoryW: the start directory when none is given.
    win32_call<decltype(::GetCurrentDirectoryW)> current_directory;
    // CreateFileW: a catalog file's open.
    win32_call<decltype(::CreateFileW)> catalog_open;
    // ReadFile: a catalog file's bytes.
    win32_call<decltype(::ReadFile)> catalog_read;
    // WriteFile: a standard stream that is a file or a pipe.
    win32_call<decltype(::WriteFile)> write_file;
    // WriteConsoleW: a standard stream that is a console.
    win32_call<decltype(::WriteConsoleW)> write_console;
    // GetConsoleMode: whether a standard stream is a console.
    win32_call<decltype(::GetConsoleMode)> console_mode;
};

extern win32_syscalls win32_sys;

#endif
