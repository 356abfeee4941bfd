// The system calls of the Win32 layer that can fail, in one table, so that
// a test can replace any of them (tests/variants/fault_inject_win32.cpp
// makes the Nth one fail, naming it by the row's name). The search, the
// catalog files and the output make every call that can fail through
// win32_sys; a row serves every place that makes its call.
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
    // GetFullPathNameW: the start directory's full path.
    win32_call<decltype(::GetFullPathNameW)> full_path;
    // GetFileAttributesW: whether a directory entry the walk enters is a
    // link, what a path that cannot be searched names, whether the
    // catalogs' folder is there, and whether a catalog that did not open
    // is there.
    win32_call<decltype(::GetFileAttributesW)> file_attributes;
    // CreateFileW: a catalog file's open, and a directory's open for its
    // identity (a link compared with the levels of the walk).
    win32_call<decltype(::CreateFileW)> open_file;
    // GetFileInformationByHandle: a directory's identity (its volume's
    // serial number and its file index).
    win32_call<decltype(::GetFileInformationByHandle)> file_information;
    // GetFileType: whether a catalog file is a disk file.
    win32_call<decltype(::GetFileType)> file_type;
    // CloseHandle: the end of a catalog file, of a directory opened for
    // its identity, and of a reader's thread handle.
    win32_call<decltype(::CloseHandle)> close_handle;
    // ReadFile: a catalog file's bytes.
    win32_call<decltype(::ReadFile)> catalog_read;
    // GetModuleFileNameW: dirplot.exe's path, beside which the catalogs'
    // folder lies.
    win32_call<decltype(::GetModuleFileNameW)> module_file_name;
    // WriteFile: a standard stream that is a file or a pipe.
    win32_call<decltype(::WriteFile)> write_file;
    // WriteConsoleW: a standard stream that is a console.
    win32_call<decltype(::WriteConsoleW)> write_console;
    // GetConsoleMode: whether a standard stream is a console.
    win32_call<decltype(::GetConsoleMode)> console_mode;
};

extern win32_syscalls win32_sys;

#endif
