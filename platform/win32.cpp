// The Win32 platform layer: current directory, volumes, directory search,
// text-mode catalog files, glyphs and buffered standard output.
// Win32 calls only; no POSIX names here.
#include "platform/platform.h"

#include <windows.h>

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static_assert(PLAT_PATH_MAX == MAX_PATH, "the working path is MAX_PATH bytes");

// The runtime's start-up code splits the command line into arguments; with
// this at zero it expands no wildcards, so "/?" and "*" arrive as typed.
extern "C" {
int _dowildcard = 0;
}

// --- standard output ---------------------------------------------------------

// Standard output stays in the runtime's text mode, which writes each "\n"
// as CR LF. The runtime buffers it fully; a console gets every line as it
// is drawn.
static char out_buffer[64 * 1024];
static int out_is_console;
static int out_failing; // the run is ending for a failed write
static void (*out_failure_report)(void);

// Output that cannot be written must not end in success. A reader that
// went away (a broken pipe) gets no word.
static void out_failed(void)
{
    DWORD error = GetLastError();
    if (!out_failing) {
        out_failing = 1;
        if (error != ERROR_BROKEN_PIPE && error != ERROR_NO_DATA && out_failure_report)
            out_failure_report();
    }
    ExitProcess(PLAT_EXIT_OUTPUT);
}

void plat_write(const char *text, size_t n)
{
    if (n == 0)
        return;
    if (fwrite(text, 1, n, stdout) != n || ferror(stdout))
        out_failed();
    if (out_is_console && memchr(text, '\n', n) && fflush(stdout) != 0)
        out_failed();
}

void plat_write_name(const char *text, size_t n)
{
    plat_write(text, n);
}

void plat_write_error(const char *text, size_t n)
{
    if (!out_failing && (fflush(stdout) != 0 || ferror(stdout)))
        out_failed();
    fwrite(text, 1, n, stderr); // text mode, unbuffered
}

void plat_on_output_failure(void (*report)(void))
{
    out_failure_report = report;
}

void plat_exit(int status)
{
    if (fflush(stdout) != 0 || ferror(stdout))
        out_failed();
    exit(status); // -1 reaches the parent as 0xFFFFFFFF
}

void plat_init(void)
{
    // A drive without a medium fails the volume check instead of asking
    // the user to insert one.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    out_is_console = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
}

// --- environment -------------------------------------------------------------

// The runtime compares environment names without regard to case.
const char *plat_getenv(const char *name)
{
    return getenv(name);
}

int plat_is_lead_byte(unsigned char c)
{
    return IsDBCSLeadByte(c) != 0;
}

// --- glyphs ------------------------------------------------------------------

// Code page 437 box drawing, written as it is: vertical, branch, last.
const char *plat_extended_glyph(int index)
{
    static const char *const cp437[] = {"\xB3  ", "\xC3\xC4\xC4", "\xC0\xC4\xC4"};
    if (index < 0 || index > 2)
        index = 0;
    return cp437[index];
}

// --- current directory and volumes ---------------------------------------------

int plat_current_dir(char *buf, size_t size)
{
    char dir[MAX_PATH];
    // The result is the length without the terminator, or the size needed
    // when the buffer is too small, or 0 on failure.
    DWORD n = GetCurrentDirectoryA(sizeof dir, dir);
    if (n == 0 || n >= sizeof dir || n + 1 > size)
        return 0;
    memcpy(buf, dir, n + 1);
    return 1;
}

int plat_volume_label(const char *root, char *label, size_t size)
{
    if (size == 0)
        return 0;
    DWORD name_size = size > MAX_PATH ? MAX_PATH : static_cast<DWORD>(size);
    // Only the volume name is asked for.
    if (!GetVolumeInformationA(root, label, name_size, nullptr, nullptr, nullptr, nullptr, 0)) {
        label[0] = '\0';
        return 0;
    }
    label[name_size - 1] = '\0';
    return 1;
}

// --- directory search ------------------------------------------------------------

// FindFirstFileA already returns the first entry; it waits in data until
// the first plat_search_next. The mask is applied here, since the Win32
// search has none.
struct plat_search {
    HANDLE handle;
    WIN32_FIND_DATAA data;
    int first_pending;
    unsigned mask;
};
static plat_search the_search;

static int search_fault; // a fault was met; the listing lacks entries

// A search that cannot start because the directory is missing, is not a
// directory, refuses access or cannot be named (too long, a bad name, a
// link that cannot be followed) is unreadable; any other error is a fault.
static void search_start_error(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND: // also: a drive's root that holds nothing
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
        return;
    default:
        search_fault = 1;
    }
}

int plat_search_faulted(void)
{
    return search_fault;
}

plat_search *plat_search_open(const char *pattern, unsigned mask)
{
    plat_search *s = &the_search;
    s->handle = FindFirstFileA(pattern, &s->data);
    if (s->handle == INVALID_HANDLE_VALUE) {
        search_start_error(GetLastError());
        return nullptr;
    }
    s->first_pending = 1;
    s->mask = mask;
    return s;
}

int plat_search_next(plat_search *s, unsigned *attrs, const char **name)
{
    for (;;) {
        if (s->first_pending)
            s->first_pending = 0;
        else if (!FindNextFileA(s->handle, &s->data)) {
            // The end, or a fault: what was read is delivered.
            if (GetLastError() != ERROR_NO_MORE_FILES)
                search_fault = 1;
            return 0;
        }
        unsigned a = s->data.dwFileAttributes;
        if (!plat_attr_matches(a, s->mask))
            continue;
        s->data.cFileName[MAX_PATH - 1] = '\0';
        *attrs = a;
        *name = s->data.cFileName;
        return 1;
    }
}

void plat_search_close(plat_search *s)
{
    FindClose(s->handle);
    s->handle = INVALID_HANDLE_VALUE;
}

// --- catalog files -------------------------------------------------------------------

struct plat_file {
    FILE *stream;
};

plat_file *plat_file_open(const char *path)
{
    // Text mode: the runtime turns CR LF into LF and ends the data at 0x1A.
    FILE *stream = fopen(path, "r");
    if (!stream)
        return nullptr;
    // Only a disk file is a catalog: a pipe or a device could block the run.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    plat_file *file = nullptr;
    if (GetFileType(h) == FILE_TYPE_DISK)
        file = static_cast<plat_file *>(malloc(sizeof *file));
    if (!file) {
        fclose(stream);
        return nullptr;
    }
    file->stream = stream;
    return file;
}

int plat_file_getc(plat_file *file)
{
    for (;;) {
        int c = fgetc(file->stream);
        if (c == EOF)
            return -1;
        // The runtime keeps a carriage return that no line feed follows;
        // catalogs drop every one, as on the other target.
        if (c == '\r')
            continue;
        return c;
    }
}

int plat_file_error(plat_file *file)
{
    return ferror(file->stream) != 0;
}

void plat_file_close(plat_file *file)
{
    fclose(file->stream);
    free(file);
}
