// The Win32 directory search: one directory at a time, depth first, each
// read whole with FindFirstFileExW and FindNextFileW into records that the
// second search of the directory (the file pass) and the read-ahead's
// readers (platform/win32_readahead.cpp) share. Win32 calls only; no POSIX
// names here, nothing of the output.
#include "platform/platform.h"
#include "platform/layer.h"
#include "platform/readahead.h"
#include "platform/win32_dir_read.h"
#include "platform/win32_text.h"
#include "platform/win32_syscall.h"

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// --- a directory read whole ----------------------------------------------------------

int win32_record_next(const char *records, size_t len, size_t *pos, unsigned *attrs, const char **name)
{
    if (len < 5 || *pos > len - 5) // an attribute word and at least a terminator
        return 0;
    uint32_t a;
    memcpy(&a, records + *pos, 4);
    *attrs = a;
    *name = records + *pos + 4;
    *pos += 4 + strlen(*name) + 1;
    return 1;
}

// Adds an entry's record, growing the entries to at most limit bytes; 0
// when it does not fit or there is no memory for it.
static int record_add(ra_listing *l, size_t limit, DWORD attrs, const wchar_t *name)
{
    size_t n = wcslen(name);
    size_t room = 4 + 3 * n + 1; // at most 3 bytes a unit
    void *entries = l->entries;
    if (!layer_grow(&entries, &l->capacity, l->len + room, 1, 1024, limit))
        return 0;
    l->entries = static_cast<char *>(entries);
    uint32_t a = attrs;
    memcpy(l->entries + l->len, &a, 4);
    char *text = l->entries + l->len + 4;
    size_t len = win32_wtf8_from_utf16(name, n, text, 3 * n);
    text[len] = '\0';
    l->len += 4 + len + 1;
    return 1;
}

// A large directory tells the read-ahead of its subdirectories long before
// its end.
static const unsigned batch_entries = 256;

win32_read_result win32_dir_read(const wchar_t *pattern, ra_listing *l, size_t limit,
                                 void (*batch)(const char *records, size_t len), unsigned long *error)
{
    l->len = 0;
    WIN32_FIND_DATAW data;
    HANDLE h = win32_sys.find_first(pattern, FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return win32_read_failed;
    }
    win32_read_result result = win32_read_whole;
    size_t told = 0;
    unsigned entries = 0;
    for (;;) {
        data.cFileName[MAX_PATH - 1] = L'\0';
        if (!record_add(l, limit, data.dwFileAttributes, data.cFileName)) {
            result = win32_read_too_big;
            break;
        }
        if (batch && ++entries % batch_entries == 0) {
            batch(l->entries + told, l->len - told);
            told = l->len;
        }
        if (!win32_sys.find_next(h, &data)) {
            DWORD e = GetLastError();
            if (e != ERROR_NO_MORE_FILES) {
                *error = e;
                result = win32_read_cut;
            }
            break;
        }
    }
    win32_sys.find_close(h);
    if (batch && l->len > told && result != win32_read_too_big)
        batch(l->entries + told, l->len - told);
    return result;
}

// --- levels ----------------------------------------------------------------------------

// The levels of the walk, outermost first: the start directory, then one
// for each subdirectory the walker entered (plat_search_enter) and has not
// left. The walker searches only the deepest one. A link (a directory entry
// that is a reparse point) that leads to one of them is not descended, so
// links cannot loop; a level's identity is read only when a link must be
// compared with it.
enum level_state {
    level_new,        // not searched yet
    level_searched,   // read: its entries are in listing while listing_level is its id
    level_refused,    // a link to a level: not searched
    level_unreadable, // its search could not start (reason tells why; 0: a fault)
};
struct search_level {
    size_t len;       // units of its path in search_path, ending in '\'
    unsigned long id; // distinct for every level of the run
    level_state state;
    int reason;       // for level_unreadable: a PLAT_UNREADABLE_ code, or 0
    int has_links;    // a directory entry it delivered is a reparse point
    int known;        // serial and index are read
    DWORD serial;     // volume serial number
    DWORD index_high, index_low; // file index on that volume
};
static search_level *levels;
static size_t level_count, level_capacity;
static unsigned long level_next_id = 1;

static void level_push(size_t len)
{
    levels = static_cast<search_level *>(layer_reserve(levels, &level_capacity, level_count + 1, sizeof *levels, 64));
    search_level *l = &levels[level_count++];
    memset(l, 0, sizeof *l);
    l->len = len;
    l->id = level_next_id++;
    l->state = level_new;
}

// The walker's position as the system takes it: the start directory's full
// path in the long form ("\\?\C:\WORK\"), which has no length limit and
// takes names literally, then the names entered, each followed by '\'.
// When the start's full path cannot be had, the start as the walker gave
// it stands in (paths past MAX_PATH then fail).
static wide_text search_path;
static int search_path_long; // search_path begins with the long form
static wide_text path_scratch;

// The start directory (dir_len bytes of the walker's path, ending in '\')
// becomes the position: resolved by GetFullPathNameW (".", "..", a drive's
// current directory, '/').
static void search_path_start(const char *dir, size_t dir_len)
{
    wide_text plain = {};
    wide_set(&plain, dir, dir_len);
    search_path.len = 0;
    search_path_long = 0;
    DWORD need = win32_sys.full_path(plain.data, 0, nullptr, nullptr);
    wide_text full = {};
    wide_reserve(&full, need + 1);
    DWORD got = need ? win32_sys.full_path(plain.data, need + 1, full.data, nullptr) : 0;
    if (got > 0 && got <= need) {
        const wchar_t *f = full.data;
        if (wcsncmp(f, L"\\\\?\\", 4) == 0 || wcsncmp(f, L"\\\\.\\", 4) == 0) {
        } else if (f[0] == L'\\' && f[1] == L'\\') {
            wide_append_wide(&search_path, L"\\\\?\\UNC\\", 8); // \\server\share
            f += 2;
            got -= 2;
        } else {
            wide_append_wide(&search_path, L"\\\\?\\", 4);
        }
        wide_append_wide(&search_path, f, got);
        if (search_path.data[search_path.len - 1] != L'\\')
            wide_append_wide(&search_path, L"\\", 1);
        search_path_long = 1;
    } else {
        wide_append_wide(&search_path, plain.data, plain.len);
    }
    free(plain.data);
    free(full.data);
}

// The first len units of the position's path, with a "." after them when
// they name a folder as the walker wrote it ("C:\", "C:.\"); the long form
// takes no "." and names a folder with its '\'.
static const wchar_t *position_prefix(size_t len, int folder)
{
    path_scratch.len = 0;
    wide_append_wide(&path_scratch, search_path.data, len);
    if (folder && !search_path_long)
        wide_append_wide(&path_scratch, L".", 1);
    return path_scratch.data;
}

// The identity of the folder path, through links; 0 when it cannot be read
// (GetLastError tells why).
static int directory_identity(const wchar_t *path, DWORD *serial, DWORD *high, DWORD *low)
{
    HANDLE h = win32_sys.open_file(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    int ok = win32_sys.file_information(h, &info) != 0;
    DWORD error = GetLastError();
    win32_sys.close_handle(h);
    SetLastError(error);
    if (ok) {
        *serial = info.dwVolumeSerialNumber;
        *high = info.nFileIndexHigh;
        *low = info.nFileIndexLow;
    }
    return ok;
}

// The attributes of the directory entry the walker is at: the entry itself,
// so without its '\'. The start directory is named as the walker gave it
// in pattern (dir_len bytes, ending in '\'), without its '\' unless it is
// a root.
static DWORD position_attributes(const char *pattern, size_t dir_len)
{
    if (level_count > 1)
        return win32_sys.file_attributes(position_prefix(levels[level_count - 1].len - 1, 0));
    size_t n = dir_len;
    if (n >= 2 && pattern[n - 1] == '\\' && pattern[n - 2] != ':')
        --n;
    return win32_sys.file_attributes(wide_set(&path_scratch, pattern, n));
}

static void search_fault_met(unsigned long error);

// Whether the directory at the position, just entered, is a link to one of
// the levels above it. A link whose target is not there counts as one: it
// is not descended. Where the check itself fails (the entry's attributes,
// the target's identity or a level's), the directory is not descended
// either, for it may lead to a level, and the failure is a fault.
static int link_to_level(const char *pattern, size_t dir_len)
{
    DWORD attrs = position_attributes(pattern, dir_len);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        search_fault_met(GetLastError());
        return 1;
    }
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    DWORD serial, high, low;
    if (!directory_identity(position_prefix(levels[level_count - 1].len, 1), &serial, &high, &low)) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            search_fault_met(error);
        return 1;
    }
    for (size_t i = 0; i + 1 < level_count; ++i) {
        search_level *l = &levels[i];
        if (!l->known)
            l->known = directory_identity(position_prefix(l->len, 1), &l->serial, &l->index_high, &l->index_low);
        if (!l->known) {
            search_fault_met(GetLastError());
            return 1;
        }
        if (l->serial == serial && l->index_high == high && l->index_low == low)
            return 1;
    }
    return 0;
}

// --- the search --------------------------------------------------------------------------

static int search_fault;  // the first fault's PLAT_FAULT_ reason; the listing lacks entries
static int search_reason; // why the directory searched last could not be read

// Notes a fault of a search, with the system's error: the first one tells
// why. ERROR_GEN_FAILURE is not taken as the device's: Wine gives it for
// any host error it has no name for (a host path too long among them).
static void search_fault_met(unsigned long error)
{
    if (search_fault)
        return;
    switch (error) {
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_IO_DEVICE:
        search_fault = PLAT_FAULT_DEVICE;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        search_fault = PLAT_FAULT_MEMORY;
        break;
    case ERROR_TOO_MANY_OPEN_FILES:
        search_fault = PLAT_FAULT_FILES;
        break;
    default:
        search_fault = PLAT_FAULT_OTHER;
    }
}

int plat_search_faulted(void)
{
    return search_fault;
}

int plat_search_unreadable(void)
{
    return search_reason;
}

// Whether a path's attributes failed for the reason its search did: the
// path is not there or not to be reached, which the search's error tells.
static int path_out_of_reach(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_ACCESS_DENIED:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
        return 1;
    default:
        return 0;
    }
}

// Why a search could not start: a PLAT_UNREADABLE_ code; 0 for a fault;
// -1 for a folder that holds no entry at all (a drive's empty root), which
// is read, not unreadable. What the path names decides between a missing
// directory, a file (Wine says the name is invalid, Windows that the path
// is not found) and an empty folder; where that cannot be read for a
// reason other than the path's absence or its access, the failure is a
// fault.
static int search_start_reason(DWORD error, const char *pattern, size_t dir_len)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: {
        DWORD attrs = position_attributes(pattern, dir_len);
        if (attrs != INVALID_FILE_ATTRIBUTES) {
            if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
                return PLAT_UNREADABLE_NOT_DIRECTORY;
            if (error == ERROR_FILE_NOT_FOUND)
                return -1;
        } else if (!path_out_of_reach(GetLastError())) {
            search_fault_met(GetLastError());
            return 0;
        }
        if (error == ERROR_DIRECTORY)
            return PLAT_UNREADABLE_NOT_DIRECTORY;
        if (error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME)
            return PLAT_UNREADABLE_OTHER;
        return PLAT_UNREADABLE_MISSING;
    }
    case ERROR_INVALID_DRIVE:
        return PLAT_UNREADABLE_MISSING;
    case ERROR_ACCESS_DENIED:
        return PLAT_UNREADABLE_DENIED;
    case ERROR_FILENAME_EXCED_RANGE:
        return PLAT_UNREADABLE_TOO_LONG;
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
        return PLAT_UNREADABLE_OTHER;
    default:
        return 0;
    }
}

// The entries of the directory read last, whole, as records; a second
// search of the same level (the file pass) is served from here. The
// buffer is kept for the next directory, or replaced by a reader's.
static ra_listing listing = {nullptr, 0, 0, RA_NO_HANDLE, 0, {0, 0}};
static unsigned long listing_level; // the id of the level they are of; 0: none

// The mask is applied here, since the Win32 search has none.
struct plat_search {
    unsigned mask;
    size_t at; // the next record to deliver
};
static plat_search the_search;

// Reads the directory at the position into listing: the start by its
// pattern as the walker gave it, every level below it by search_path.
// Returns 0 when it could not be read, its level then unreadable.
static int search_read(const char *pattern, size_t dir_len, search_level *top)
{
    const wchar_t *wide_pattern;
    if (level_count == 1) {
        wide_pattern = wide_set(&path_scratch, pattern, strlen(pattern));
    } else {
        wide_append_wide(&search_path, L"*", 1);
        wide_pattern = search_path.data;
    }
    // The readers open its subdirectories through its path.
    win32_dir own = {top->len, search_path.data};
    ra_own_begin(reinterpret_cast<ra_handle>(&own));
    unsigned long error = 0;
    win32_read_result r = win32_dir_read(wide_pattern, &listing, SIZE_MAX, ra_own_records, &error);
    ra_own_end();
    search_path.len = top->len;
    search_path.data[top->len] = L'\0';
    switch (r) {
    case win32_read_whole:
        return 1;
    case win32_read_cut: // what was read is delivered, now and to the second search
        search_fault_met(error);
        return 1;
    case win32_read_too_big:
        plat_exit(PLAT_EXIT_MEMORY); // a listing is never cut short silently
    case win32_read_failed:
        break;
    }
    int reason = search_start_reason(error, pattern, dir_len);
    if (reason < 0) {
        listing.len = 0; // a folder with no entries: a search that delivers none
        return 1;
    }
    if (reason == 0)
        search_fault_met(error);
    top->state = level_unreadable;
    top->reason = reason;
    search_reason = reason;
    return 0;
}

plat_search *plat_search_open(const char *pattern, unsigned mask)
{
    search_reason = 0;
    // The pattern is the directory's path, ending in '\', and "*.*". Below
    // the start, the position says which directory this is.
    size_t len = strlen(pattern);
    if (len < 3)
        return nullptr;
    size_t dir_len = len - 3;
    if (level_count == 0) { // the start directory
        level_push(0);
        search_path_start(pattern, dir_len);
        levels[0].len = search_path.len;
        ra_walk_start();
    }
    search_level *top = &levels[level_count - 1];
    the_search.mask = mask;
    the_search.at = 0;

    switch (top->state) {
    case level_refused:
        return nullptr;
    case level_unreadable:
        search_reason = top->reason;
        return nullptr;
    case level_searched:
        if (listing_level == top->id)
            return &the_search; // the second search: what the first read
        break;
    case level_new:
        if (level_count > 1 && levels[level_count - 2].has_links && link_to_level(pattern, dir_len)) {
            top->state = level_refused;
            return nullptr;
        }
        break;
    }

    listing_level = 0;
    if (ra_take(&listing)) {
        ra_os_release(listing.handle); // the position's own path serves the walker
        listing.handle = RA_NO_HANDLE;
    } else if (!search_read(pattern, dir_len, top)) {
        return nullptr;
    }
    top->state = level_searched;
    listing_level = top->id;
    return &the_search;
}

int plat_search_next(plat_search *s, unsigned *attrs, const char **name)
{
    unsigned a;
    const char *n;
    while (win32_record_next(listing.entries, listing.len, &s->at, &a, &n)) {
        if (!plat_attr_matches(a, s->mask))
            continue;
        if ((a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_REPARSE_POINT))
            levels[level_count - 1].has_links = 1; // the search's own level, the deepest
        *attrs = a;
        *name = n;
        return 1;
    }
    return 0;
}

void plat_search_close(plat_search *s)
{
    s->at = listing.len;
}

void plat_search_enter(const char *name)
{
    if (level_count == 0)
        return; // no walk yet
    size_t n = strlen(name);
    search_path.len = levels[level_count - 1].len;
    wide_append(&search_path, name, n);
    wide_append_wide(&search_path, L"\\", 1);
    level_push(search_path.len);
    ra_enter(name, n);
}

void plat_search_leave(void)
{
    if (level_count <= 1)
        return;
    --level_count;
    search_path.len = levels[level_count - 1].len;
    search_path.data[search_path.len] = L'\0';
    ra_leave();
}
