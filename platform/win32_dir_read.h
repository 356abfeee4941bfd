// A directory read whole as records (platform/win32_search.cpp), which the
// Win32 search and the read-ahead's readers (platform/win32_readahead.cpp)
// share, and the readers' handle of a directory. Win32 only, but no
// Windows header here.
#ifndef DIRPLOT_WIN32_DIR_READ_H
#define DIRPLOT_WIN32_DIR_READ_H

#include "platform/readahead.h"

#include <stddef.h>

// A directory's entries as the search and the readers hold them: one
// record per entry, the attribute word (4 bytes, as the system gives it)
// and the name in WTF-8 with its terminator, one after the other.
// win32_record_next gives the record at *pos and moves *pos past it; 0 at
// the end.
int win32_record_next(const char *records, size_t len, size_t *pos, unsigned *attrs, const char **name);

enum win32_read_result {
    win32_read_whole,   // every entry
    win32_read_failed,  // the search did not start: *error tells why
    win32_read_cut,     // a later read failed (*error): the entries before it
    win32_read_too_big, // more than limit bytes, or no memory for them
};

// Reads the directory of the search pattern (its path and "*") whole with
// FindFirstFileExW (basic information, large fetch) and FindNextFileW into
// listing's entries, grown to at most limit bytes; listing->len is what
// they hold. When batch is given, it gets the records read so far every
// few hundred entries and the rest at the end.
win32_read_result win32_dir_read(const wchar_t *pattern, ra_listing *listing, size_t limit,
                                 void (*batch)(const char *records, size_t len), unsigned long *error);

// The read-ahead's handle of a directory (an ra_handle points to one): its
// full path, ending in '\', in the form the search opens it by (the long
// form "\\?\" from the start directory on, so names are taken literally
// at any length); path has room for a "*" and a terminator past len.
struct win32_dir {
    size_t len;
    wchar_t *path;
};

#endif
