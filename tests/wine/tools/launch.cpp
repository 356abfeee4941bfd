// Test tool: starts a program with an exact command-line text and reports
// the exit code that GetExitCodeProcess gives.
//   launch.exe [--reader-gone] PROGRAM CMDLINE-FILE
// PROGRAM is the Windows path of the executable; CMDLINE-FILE holds the
// command line byte for byte (program name included, no line end added), in
// the OEM code page, as a user types it at a console: the code page
// dirplot.exe writes its redirected output in, so that an argument it
// echoes comes back as the same bytes. The line is converted to UTF-16 and
// given to CreateProcessW.
// With --reader-gone the child's standard output is the write end of a
// CreatePipe pipe whose read end the launcher closed before the start, so
// that every write finds no reader (Windows and Wine: ERROR_NO_DATA).
// The child shares the launcher's other standard handles; after it has ended the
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
    int reader_gone = argc == 4 && strcmp(argv[1], "--reader-gone") == 0;
    if (reader_gone) {
        ++argv;
        --argc;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: launch [--reader-gone] PROGRAM CMDLINE-FILE\n");
        return 100;
    }
    char *cmdline = read_whole(argv[2]);
    if (!cmdline) {
        fprintf(stderr, "launch: cannot read %s\n", argv[2]);
        return 101;
    }
    int units = MultiByteToWideChar(CP_OEMCP, 0, cmdline, -1, nullptr, 0);
    wchar_t *wide = units > 0 ? static_cast<wchar_t *>(malloc(units * sizeof *wide)) : nullptr;
    int program_units = MultiByteToWideChar(CP_ACP, 0, argv[1], -1, nullptr, 0);
    wchar_t *program = program_units > 0 ? static_cast<wchar_t *>(malloc(program_units * sizeof *program)) : nullptr;
    if (!wide || !program || MultiByteToWideChar(CP_OEMCP, 0, cmdline, -1, wide, units) != units ||
        MultiByteToWideChar(CP_ACP, 0, argv[1], -1, program, program_units) != program_units) {
        fprintf(stderr, "launch: cannot convert the command line\n");
        return 101;
    }
    fflush(stdout);
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    HANDLE pipe_write = nullptr;
    if (reader_gone) {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE pipe_read;
        if (!CreatePipe(&pipe_read, &pipe_write, &sa, 0)) {
            fprintf(stderr, "launch: CreatePipe failed, error %lu\n", GetLastError());
            return 104;
        }
        CloseHandle(pipe_read);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = pipe_write;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(program, wide, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        fprintf(stderr, "launch: CreateProcessW failed, error %lu\n", GetLastError());
        return 102;
    }
    if (pipe_write)
        CloseHandle(pipe_write);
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
