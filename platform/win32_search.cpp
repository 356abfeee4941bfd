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

// --- the search's state ------------------------------------------------------------------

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
    size_t len;       // units of its path in the search's path, ending in '\'
    unsigned long id; // distinct for every level of the run
    level_state state;
    int reason;       // for level_unreadable: a PLAT_UNREADABLE_ code, or 0
    int has_links;    // a directory entry it delivered is a reparse point
    int known;        // serial and index are read
    DWORD serial;     // volume serial number
    DWORD index_high, index_low; // file index on that volume
};

// The walk's search, whole: where the walker is, the levels on the way
// there, the entries of the directory searched last, and what the walk
// met. There is one (the_search); plat_search_open hands it out.
//
// What always holds between two calls of the layer (search_check proves
// it after every step in the test builds), once a walk has begun:
// - The position is counted once, by level_count: the deepest level is
//   the walker's directory, and path, the system's path of it, is exactly
//   that level's len units long. Each level's path is the first len units
//   of path, ending in '\', longer than its parent's.
// - The levels' ids grow with their depth and stay below level_next_id;
//   listing_level is 0 or one of the ids given.
struct plat_search {
    // The entries of the directory read last, whole, as records; a second
    // search of the same level (the file pass) is served from here. The
    // buffer is kept for the next directory, or replaced by a reader's.
    ra_listing listing = {nullptr, 0, 0, RA_NO_HANDLE, 0, {0, 0}};
    unsigned long listing_level; // the id of the level they are of; 0: none
    unsigned mask;               // applied here, since the Win32 search has none
    size_t at;                   // the next record to deliver

    search_level *levels;
    size_t level_count, level_capacity;
    unsigned long level_next_id = 1;

    // The walker's position as the system takes it: the start directory's
    // full path in the long form ("\\?\C:\WORK\"), which has no length
    // limit and takes names literally, then the names entered, each
    // followed by '\'. When the start's full path cannot be had, the start
    // as the walker gave it stands in (paths past MAX_PATH then fail).
    wide_text path;
    int path_long; // path begins with the long form
    wide_text scratch;

    int fault;  // the first fault's PLAT_FAULT_ reason; the listing lacks entries
    int reason; // why the directory searched last could not be read
};
static plat_search the_search;

#ifdef DIRPLOT_SEARCH_CHECK
#include <stdio.h>

static void search_check_failed(const char *what)
{
    fprintf(stderr, "search invariant broken: %s\n", what);
    abort();
}

// Proves the invariants above the search's structure; the test builds call
// it after every step, the product never.
static void search_check(const plat_search *s)
{
    if (s->level_count == 0)
        return; // no walk yet
    if (s->path.len != s->levels[s->level_count - 1].len || s->path.data[s->path.len] != L'\0')
        search_check_failed("the path is not the deepest level's");
    for (size_t k = 0; k < s->level_count; ++k) {
        const search_level *l = &s->levels[k];
        if (l->len > s->path.len || (l->len > 0 && s->path.data[l->len - 1] != L'\\'))
            search_check_failed("a level's path is no prefix of the position's");
        if (k > 0 && (l->len <= s->levels[k - 1].len || l->id <= s->levels[k - 1].id))
            search_check_failed("a level not below its parent");
        if (l->id >= s->level_next_id)
            search_check_failed("a level's id not given yet");
    }
    if (s->listing_level >= s->level_next_id)
        search_check_failed("entries of a level not given yet");
}
#else
static inline void search_check(const plat_search *) {}
#endif

// --- levels ----------------------------------------------------------------------------

static void level_push(plat_search *s, size_t len)
{
    s->levels = static_cast<search_level *>(
        layer_reserve(s->levels, &s->level_capacity, s->level_count + 1, sizeof *s->levels, 64));
    search_level *l = &s->levels[s->level_count++];
    memset(l, 0, sizeof *l);
    l->len = len;
    l->id = s->level_next_id++;
    l->state = level_new;
}

// The start directory (dir_len bytes of the walker's path, ending in '\')
// becomes the position: resolved by GetFullPathNameW (".", "..", a drive's
// current directory, '/').
static void search_path_start(plat_search *s, const char *dir, size_t dir_len)
{
    wide_text plain = {};
    wide_set(&plain, dir, dir_len);
    s->path.len = 0;
    s->path_long = 0;
    DWORD need = win32_sys.full_path(plain.data, 0, nullptr, nullptr);
    wide_text full = {};
    wide_reserve(&full, need + 1);
    DWORD got = need ? win32_sys.full_path(plain.data, need + 1, full.data, nullptr) : 0;
    if (got > 0 && got <= need) {
        const wchar_t *f = full.data;
        if (wcsncmp(f, L"\\\\?\\", 4) == 0 || wcsncmp(f, L"\\\\.\\", 4) == 0) {
        } else if (f[0] == L'\\' && f[1] == L'\\') {
            wide_append_wide(&s->path, L"\\\\?\\UNC\\", 8); // \\server\share
            f += 2;
            got -= 2;
        } else {
            wide_append_wide(&s->path, L"\\\\?\\", 4);
        }
        wide_append_wide(&s->path, f, got);
        if (s->path.data[s->path.len - 1] != L'\\')
            wide_append_wide(&s->path, L"\\", 1);
        s->path_long = 1;
    } else {
        wide_append_wide(&s->path, plain.data, plain.len);
    }
    free(plain.data);
    free(full.data);
}

// The first len units of the position's path, with a "." after them when
// they name a folder as the walker wrote it ("C:\", "C:.\"); the long form
// takes no "." and names a folder with its '\'.
static const wchar_t *position_prefix(plat_search *s, size_t len, int folder)
{
    s->scratch.len = 0;
    wide_append_wide(&s->scratch, s->path.data, len);
    if (folder && !s->path_long)
        wide_append_wide(&s->scratch, L".", 1);
    return s->scratch.data;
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

// The start of a walk as the walker wrote it: its pattern, and the length
// of the directory's path in it (ending in '\', before the "*.*"). Below
// the start nothing of the pattern is read: there is no walk_start.
struct walk_start {
    const char *pattern;
    size_t dir_len;
};

// The attributes of the directory entry the walker is at: the entry itself,
// so without its '\'. The start directory (start not null) is named as the
// walker gave it, without its '\' unless it is a root.
static DWORD position_attributes(plat_search *s, const walk_start *start)
{
    if (!start)
        return win32_sys.file_attributes(position_prefix(s, s->levels[s->level_count - 1].len - 1, 0));
    size_t n = start->dir_len;
    if (n >= 2 && start->pattern[n - 1] == '\\' && start->pattern[n - 2] != ':')
        --n;
    return win32_sys.file_attributes(wide_set(&s->scratch, start->pattern, n));
}

static void search_fault_met(plat_search *s, unsigned long error);

// Whether the directory at the position, just entered, is a link to one of
// the levels above it. A link whose target is not there counts as one: it
// is not descended. Where the check itself fails (the entry's attributes,
// the target's identity or a level's), the directory is not descended
// either, for it may lead to a level, and the failure is a fault.
static int link_to_level(plat_search *s)
{
    DWORD attrs = position_attributes(s, nullptr);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        search_fault_met(s, GetLastError());
        return 1;
    }
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    DWORD serial, high, low;
    if (!directory_identity(position_prefix(s, s->levels[s->level_count - 1].len, 1), &serial, &high, &low)) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            search_fault_met(s, error);
        return 1;
    }
    for (size_t i = 0; i + 1 < s->level_count; ++i) {
        search_level *l = &s->levels[i];
        if (!l->known)
            l->known = directory_identity(position_prefix(s, l->len, 1), &l->serial, &l->index_high, &l->index_low);
        if (!l->known) {
            search_fault_met(s, GetLastError());
            return 1;
        }
        if (l->serial == serial && l->index_high == high && l->index_low == low)
            return 1;
    }
    return 0;
}

// --- the search --------------------------------------------------------------------------

// Notes a fault of a search, with the system's error: the first one tells
// why. ERROR_GEN_FAILURE is not taken as the device's: Wine gives it for
// any host error it has no name for (a host path too long among them).
static void search_fault_met(plat_search *s, unsigned long error)
{
    if (s->fault)
        return;
    switch (error) {
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_IO_DEVICE:
        s->fault = PLAT_FAULT_DEVICE;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        s->fault = PLAT_FAULT_MEMORY;
        break;
    case ERROR_TOO_MANY_OPEN_FILES:
        s->fault = PLAT_FAULT_FILES;
        break;
    default:
        s->fault = PLAT_FAULT_OTHER;
    }
}

int plat_search_faulted(void)
{
    return the_search.fault;
}

int plat_search_unreadable(void)
{
    return the_search.reason;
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
static int search_start_reason(plat_search *s, DWORD error, const walk_start *start)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: {
        DWORD attrs = position_attributes(s, start);
        if (attrs != INVALID_FILE_ATTRIBUTES) {
            if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
                return PLAT_UNREADABLE_NOT_DIRECTORY;
            if (error == ERROR_FILE_NOT_FOUND)
                return -1;
        } else if (!path_out_of_reach(GetLastError())) {
            search_fault_met(s, GetLastError());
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

// Reads the directory at the position into listing: the start (start not
// null) by its pattern as the walker gave it, every level below it by the
// position's path and "*". Returns 0 when it could not be read, its level then
// unreadable.
static int search_read(plat_search *s, const walk_start *start, search_level *top)
{
    const wchar_t *wide_pattern;
    if (start) {
        wide_pattern = wide_set(&s->scratch, start->pattern, start->dir_len + 3);
    } else {
        wide_append_wide(&s->path, L"*", 1);
        wide_pattern = s->path.data;
    }
    // The readers open its subdirectories through its path.
    win32_dir own = {top->len, s->path.data};
    ra_own_begin(reinterpret_cast<ra_handle>(&own));
    unsigned long error = 0;
    win32_read_result r = win32_dir_read(wide_pattern, &s->listing, SIZE_MAX, ra_own_records, &error);
    ra_own_end();
    s->path.len = top->len;
    s->path.data[top->len] = L'\0';
    switch (r) {
    case win32_read_whole:
        return 1;
    case win32_read_cut: // what was read is delivered, now and to the second search
        search_fault_met(s, error);
        return 1;
    case win32_read_too_big:
        plat_exit(PLAT_EXIT_MEMORY); // a listing is never cut short silently
    case win32_read_failed:
        break;
    }
    int reason = search_start_reason(s, error, start);
    if (reason < 0) {
        s->listing.len = 0; // a folder with no entries: a search that delivers none
        return 1;
    }
    if (reason == 0)
        search_fault_met(s, error);
    top->state = level_unreadable;
    top->reason = reason;
    s->reason = reason;
    return 0;
}

static plat_search *search_open(plat_search *s, const char *pattern, unsigned mask)
{
    s->reason = 0;
    // The pattern is the directory's path, ending in '\', and "*.*". Below
    // the start, the position says which directory this is, and the
    // pattern is not read.
    walk_start start = {pattern, 0};
    if (s->level_count <= 1) {
        size_t len = strlen(pattern);
        if (len < 3)
            return nullptr;
        start.dir_len = len - 3;
    }
    if (s->level_count == 0) { // the start directory
        level_push(s, 0);
        search_path_start(s, pattern, start.dir_len);
        s->levels[0].len = s->path.len;
        ra_walk_start();
    }
    const walk_start *first = s->level_count == 1 ? &start : nullptr;
    search_level *top = &s->levels[s->level_count - 1];
    s->mask = mask;
    s->at = 0;

    switch (top->state) {
    case level_refused:
        return nullptr;
    case level_unreadable:
        s->reason = top->reason;
        return nullptr;
    case level_searched:
        if (s->listing_level == top->id)
            return s; // the second search: what the first read
        break;
    case level_new:
        if (s->level_count > 1 && s->levels[s->level_count - 2].has_links && link_to_level(s)) {
            top->state = level_refused;
            return nullptr;
        }
        break;
    }

    s->listing_level = 0;
    if (ra_take(&s->listing)) {
        ra_os_release(s->listing.handle); // the position's own path serves the walker
        s->listing.handle = RA_NO_HANDLE;
    } else if (!search_read(s, first, top)) {
        return nullptr;
    }
    top->state = level_searched;
    s->listing_level = top->id;
    return s;
}

plat_search *plat_search_open(const char *pattern, unsigned mask)
{
    plat_search *s = search_open(&the_search, pattern, mask);
    search_check(&the_search);
    return s;
}

int plat_search_next(plat_search *s, unsigned *attrs, const char **name)
{
    unsigned a;
    const char *n;
    while (win32_record_next(s->listing.entries, s->listing.len, &s->at, &a, &n)) {
        if (!plat_attr_matches(a, s->mask))
            continue;
        if ((a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_REPARSE_POINT))
            s->levels[s->level_count - 1].has_links = 1; // the search's own level, the deepest
        *attrs = a;
        *name = n;
        return 1;
    }
    return 0;
}

void plat_search_close(plat_search *s)
{
    s->at = s->listing.len;
}

void plat_search_enter(const char *name)
{
    plat_search *s = &the_search;
    if (s->level_count == 0)
        return; // no walk yet
    size_t n = strlen(name);
    s->path.len = s->levels[s->level_count - 1].len;
    wide_append(&s->path, name, n);
    wide_append_wide(&s->path, L"\\", 1);
    level_push(s, s->path.len);
    ra_enter(name, n);
    search_check(s);
}

void plat_search_leave(void)
{
    plat_search *s = &the_search;
    if (s->level_count <= 1)
        return;
    --s->level_count;
    s->path.len = s->levels[s->level_count - 1].len;
    s->path.data[s->path.len] = L'\0';
    ra_leave();
    search_check(s);
}
