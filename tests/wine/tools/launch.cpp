// Test tool: starts a program with an exact command-line text and reports
// the exit code that GetExitCodeProcess gives.
//   launch.exe PROGRAM CMDLINE-FILE
// PROGRAM is the Windows path of the executable; CMDLINE-FILE holds the
// command line byte for byte (program name included, no line end added).
// The child shares the launcher's standard handles; after it has ended the
// launcher writes "launch: exit code N" (N in decimal, 32 bits) to standard
// error. The launcher's own status is 0, or 100 and up when it failed.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char *read_whole(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    size_t size = 0, cap = 256;
    char *text = static_cast<char *>(malloc(cap));
    int c;
    while (text && (c = fgetc(f)) != EOF) {
        if (size + 1 == cap) {
            cap *= 2;
            text = static_cast<char *>(realloc(text, cap));
            if (!text)
                break;
        }
        text[size++] = static_cast<char>(c);
    }
    fclose(f);
    if (text)
        text[size] = '\0';
    return text;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: launch PROGRAM CMDLINE-FILE\n");
        return 100;
    }
    char *cmdline = read_whole(argv[2]);
    if (!cmdline) {
        fprintf(stderr, "launch: cannot read %s\n", argv[2]);
        return 101;
    }
    fflush(stdout);
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(argv[1], cmdline, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        fprintf(stderr, "launch: CreateProcessA failed, error %lu\n", GetLastError());
        return 102;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(pi.hProcess, &code)) {
        fprintf(stderr, "launch: GetExitCodeProcess failed, error %lu\n", GetLastError());
        return 103;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    fprintf(stderr, "launch: exit code %lu\n", static_cast<unsigned long>(code));
    return 0;
}
