// The Win32 layer's texts (platform/win32_text.cpp): the converters between
// the system's wide (UTF-16) texts and the 8-bit form the rest of the
// program holds them in, and the layer's growable wide texts. Shared by
// the layer's files and its test probe (tests/wine/tools); Win32 only, but
// no Windows header here.
#ifndef DIRPLOT_WIN32_TEXT_H
#define DIRPLOT_WIN32_TEXT_H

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

#endif
