// What the Win32 layer's files share among themselves and with its test
// probe (tests/wine/tools): the converters between the system's wide
// (UTF-16) texts and the 8-bit form the rest of the program holds them in
// (platform/win32_text.cpp), the layer's growable wide texts, the output's
// start, and a directory read whole as records.
// Win32 only, but no Windows header here.
#ifndef DIRPLOT_WIN32_INTERNAL_H
#define DIRPLOT_WIN32_INTERNAL_H

#include "platform/readahead.h"

#include <stddef.h>

// The 8-bit form is WTF-8: UTF-8, with each unpaired surrogate encoded on
// its own as a three-byte sequence, so that every UTF-16 text (a file name
// may hold any 16-bit units) converts there and back unchanged.

// Converts n UTF-16 units of w. Returns the bytes the whole text takes;
// writes into out (cap bytes, no terminator) only the characters that fit
// whole, so out may be null with cap 0 to measure. At most 3 bytes a unit.
size_t win32_wtf8_from_utf16(const wchar_t *w, size_t n, char *out, size_t cap);

// Converts n bytes of WTF-8 text. Returns the UTF-16 units the whole text
// takes; writes into out (cap units, no terminator) only the characters
// that fit whole. Malformed input is taken as U+FFFD, one for each byte
// that begins no sequence and one for each sequence cut short (as a
// precision may cut a text). Never more units than bytes.
size_t win32_utf16_from_wtf8(const char *s, size_t n, wchar_t *out, size_t cap);

// The WTF-8 form of n units, in a new heap text.
char *text_of_wide(const wchar_t *w, size_t n);
// The WTF-8 form of n units into buf; 0, with buf untouched, when it and
// its terminator do not fit.
int text_into(const wchar_t *w, size_t n, char *buf, size_t size);

// A wide text of the layer's own, grown as needed, kept terminated.
struct wide_text {
    wchar_t *data;
    size_t cap; // units, terminator included
    size_t len;
};
void wide_reserve(wide_text *w, size_t units);
// Appends n bytes of WTF-8 text.
void wide_append(wide_text *w, const char *s, size_t n);
void wide_append_wide(wide_text *w, const wchar_t *s, size_t n);
// Sets w to n bytes of WTF-8 text; returns its units.
wchar_t *wide_set(wide_text *w, const char *s, size_t n);

// --- standard output (platform/win32_output.cpp) ----------------------------------

// Finds what each standard stream is (a console or not) and how a console
// shows the program's bytes; the first write makes it when start-up did not.
void win32_output_setup(void);

// --- a directory read whole (platform/win32_search.cpp) ----------------------------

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
