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

// Names come from the system in the ANSI code page; the console shows the
// OEM code page, which the glyphs and the shipped catalogs use too. Each
// name is converted on its way out, in pieces that end between characters.
// A name of plain ASCII, or a system whose two code pages are one, needs
// no conversion.
void plat_write_name(const char *text, size_t n)
{
    static int same_code_page = -1;
    if (same_code_page < 0)
        same_code_page = GetACP() == GetOEMCP();
    size_t ascii = 0;
    while (ascii < n && static_cast<unsigned char>(text[ascii]) < 0x80)
        ++ascii;
    if (same_code_page || ascii == n) {
        plat_write(text, n);
        return;
    }
    plat_write(text, ascii);
    text += ascii;
    n -= ascii;
    while (n > 0) {
        enum { piece_max = 256 };
        size_t piece = 0;
        while (piece < n && piece < piece_max)
            piece += IsDBCSLeadByte(text[piece]) && piece + 1 < n ? 2 : 1;
        WCHAR wide[piece_max + 1];
        char oem[2 * (piece_max + 1)]; // a double-byte OEM code page may need two bytes a character
        int w = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(piece), wide, piece_max + 1);
        int o = w > 0 ? WideCharToMultiByte(CP_OEMCP, 0, wide, w, oem, sizeof oem, nullptr, nullptr) : 0;
        if (o > 0)
            plat_write(oem, static_cast<size_t>(o));
        else
            plat_write(text, piece); // not convertible: as it is
        text += piece;
        n -= piece;
    }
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

// GetUserDefaultLocaleName exists from Windows Vista on; it is looked up at
// run time, so that dirplot.exe still starts where it is missing (LANG then
// names the language alone).
typedef int(WINAPI *locale_name_fn)(LPWSTR name, int size);

const char *plat_default_language(void)
{
    static char language[LOCALE_NAME_MAX_LENGTH];
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC found = kernel ? GetProcAddress(kernel, "GetUserDefaultLocaleName") : nullptr;
    if (!found)
        return nullptr;
    locale_name_fn locale_name;
    static_assert(sizeof locale_name == sizeof found, "function pointers of one size");
    memcpy(&locale_name, &found, sizeof locale_name);
    WCHAR wide[LOCALE_NAME_MAX_LENGTH];
    if (locale_name(wide, LOCALE_NAME_MAX_LENGTH) <= 1) // the terminator alone: no name
        return nullptr;
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, language, sizeof language, nullptr, nullptr) <= 1)
        return nullptr;
    return language;
}

// The zip's layout: the catalogs in the folder nls beside dirplot.exe.
int plat_catalog_dir(char *buf, size_t size)
{
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    if (n == 0 || n >= sizeof exe) // the result is cut at the buffer's size
        return 0;
    // The folder part ends at the last '\' that is a character of its own.
    size_t folder = 0;
    for (size_t i = 0; i < n; i += IsDBCSLeadByte(exe[i]) && i + 1 < n ? 2 : 1)
        if (exe[i] == '\\')
            folder = i + 1;
    if (folder == 0 || folder + sizeof "nls" > size)
        return 0;
    memcpy(buf, exe, folder);
    memcpy(buf + folder, "nls", sizeof "nls");
    DWORD attrs = GetFileAttributesA(buf);
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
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

// The directories being listed, outermost first: the walker searches one
// directory at a time, depth first, so the levels are the directories whose
// paths are prefixes of the one searched last. A link (a directory entry
// that is a reparse point) that leads to one of them is not descended, so
// links cannot loop. A level's identity is read only when a link must be
// compared with it.
struct search_level {
    size_t len;     // length of its path in level_path, ending in '\'
    int has_links;  // a directory entry it delivered is a reparse point
    int known;      // serial and index are read
    DWORD serial;   // volume serial number
    DWORD index_high, index_low; // file index on that volume
};

// The path of the directory searched last, ending in '\'.
static char level_path[MAX_PATH];
// Each level ends at a distinct '\' of level_path, so this many always suffice.
static search_level levels[MAX_PATH];
static size_t level_count;

// The identity of the directory `path` (which ends in '\'), the target of
// a link followed; 0 when it cannot be read.
static int directory_identity(const char *path, size_t len, DWORD *serial, DWORD *high, DWORD *low)
{
    char dir[MAX_PATH + 1];
    if (len + 2 > sizeof dir)
        return 0;
    memcpy(dir, path, len);
    memcpy(dir + len, ".", 2); // "C:\" and "C:.\" name their folder this way too
    HANDLE h = CreateFileA(dir, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    int ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (ok) {
        *serial = info.dwVolumeSerialNumber;
        *high = info.nFileIndexHigh;
        *low = info.nFileIndexLow;
    }
    return ok;
}

static int level_identify(search_level *l)
{
    if (!l->known)
        l->known = directory_identity(level_path, l->len, &l->serial, &l->index_high, &l->index_low);
    return l->known;
}

// Whether the directory dir (len bytes, ending in '\'), an entry of the
// deepest level, is a link to a directory being listed. A link whose
// target cannot be read counts as one: it is not descended.
static int link_to_level(const char *dir, size_t len)
{
    char entry[MAX_PATH];
    if (len < 2 || len > sizeof entry)
        return 0;
    memcpy(entry, dir, len - 1); // without its '\': the entry itself, not its target
    entry[len - 1] = '\0';
    DWORD attrs = GetFileAttributesA(entry);
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    DWORD serial, high, low;
    if (!directory_identity(dir, len, &serial, &high, &low))
        return 1;
    for (size_t i = 0; i < level_count; ++i) {
        search_level *l = &levels[i];
        if (level_identify(l) && l->serial == serial && l->index_high == high && l->index_low == low)
            return 1;
    }
    return 0;
}

plat_search *plat_search_open(const char *pattern, unsigned mask)
{
    // The pattern is the directory's path, ending in '\', and "*.*".
    size_t len = strlen(pattern);
    if (len < 3 || len - 3 >= sizeof level_path)
        return nullptr;
    size_t dir_len = len - 3;

    // Leave the levels that are not on the way to this directory; the
    // deepest one may be this directory itself, searched again for its files.
    int again = 0;
    while (level_count > 0) {
        const search_level *l = &levels[level_count - 1];
        if (l->len <= dir_len && memcmp(level_path, pattern, l->len) == 0) {
            again = l->len == dir_len;
            break;
        }
        --level_count;
    }
    if (!again && level_count > 0 && levels[level_count - 1].has_links && link_to_level(pattern, dir_len))
        return nullptr;

    plat_search *s = &the_search;
    s->handle = FindFirstFileA(pattern, &s->data);
    if (s->handle == INVALID_HANDLE_VALUE) {
        search_start_error(GetLastError());
        return nullptr;
    }
    s->first_pending = 1;
    s->mask = mask;
    if (!again) {
        memcpy(level_path, pattern, dir_len);
        level_path[dir_len] = '\0';
        search_level *l = &levels[level_count++];
        l->len = dir_len;
        l->has_links = 0;
        l->known = 0;
    }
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
        if ((a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_REPARSE_POINT))
            levels[level_count - 1].has_links = 1; // the search's own level, the deepest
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
