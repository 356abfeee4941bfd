// The Win32 layer's table of system calls, as the system gives them.
#include "platform/win32_syscall.h"

// Binds each call to its system function and the name a test picks it by. Rows fill win32_syscalls
// by position, so they must keep its field order: FindClose and CloseHandle share a signature, and
// swapping them would still compile.
win32_syscalls win32_sys = {
    {::FindFirstFileExW, "FindFirstFileExW"},
    {::FindNextFileW, "FindNextFileW"},
    {::FindClose, "FindClose"},
    {::GetVolumeInformationW, "GetVolumeInformationW"},
    {::GetCurrentDirectoryW, "GetCurrentDirectoryW"},
    {::GetFullPathNameW, "GetFullPathNameW"},
    {::GetFileAttributesW, "GetFileAttributesW"},
    {::CreateFileW, "CreateFileW"},
    {::GetFileInformationByHandle, "GetFileInformationByHandle"},
    {::GetFileType, "GetFileType"},
    {::CloseHandle, "CloseHandle"},
    {::ReadFile, "ReadFile"},
    {::GetModuleFileNameW, "GetModuleFileNameW"},
    {::WriteFile, "WriteFile"},
    {::WriteConsoleW, "WriteConsoleW"},
    {::GetConsoleMode, "GetConsoleMode"},
};
