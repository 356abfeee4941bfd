// The Win32 layer's text conversions: the system's wide (UTF-16) texts to
// and from the WTF-8 the rest of the program holds them in, the layer's
// growable wide texts, and the lengths of a WTF-8 path and character.
// Pure computation: no system call, no Windows header here.
#include "platform/platform.h"
#include "platform/layer.h"
#include "platform/win32_text.h"

#include <string.h>

size_t win32_wtf8_from_utf16(const wchar_t *w, size_t n, char *out, size_t cap)
{
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned long c = w[i];
        // A pair is one character; a surrogate without its partner stays a unit of its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned long>(w[i + 1]) - 0xDC00);
            ++i;
        }
        unsigned char b[4];
        size_t k;
        if (c < 0x80) {
            b[0] = static_cast<unsigned char>(c);
            k = 1;
        } else if (c < 0x800) {
            b[0] = static_cast<unsigned char>(0xC0 | c >> 6);
            b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            k = 2;
        } else if (c < 0x10000) {
            b[0] = static_cast<unsigned char>(0xE0 | c >> 12);
            b[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            k = 3;
        } else {
            b[0] = static_cast<unsigned char>(0xF0 | c >> 18);
            b[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
            b[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            k = 4;
        }
        if (out && len + k <= cap) // once one does not fit, none after it does
            memcpy(out + len, b, k);
        len += k;
    }
    return len;
}

size_t win32_utf16_from_wtf8(const char *s, size_t n, wchar_t *out, size_t cap)
{
    size_t units = 0;
    for (size_t i = 0; i < n;) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(s + i);
        unsigned long c = b[0];
        size_t used = 1;
        if (c >= 0x80) {
            // No overlong forms; 0xED takes surrogates, as WTF-8 does.
            int whole;
            used = layer_utf8_prefix(b, n - i, 1, &whole);
            if (whole) {
                c &= 0x7Fu >> used; // the lead byte's bits of the value
                for (size_t k = 1; k < used; ++k)
                    c = c << 6 | (b[k] & 0x3F);
            } else {
                c = 0xFFFD; // the lead byte and the continuation bytes that were right
            }
        }
        size_t k = c >= 0x10000 ? 2 : 1;
        if (out && units + k <= cap) {
            if (k == 1) {
                out[units] = static_cast<wchar_t>(c);
            } else {
                out[units] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
                out[units + 1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        }
        units += k;
        i += used;
    }
    return units;
}

void wide_reserve(wide_text *w, size_t units)
{
    w->data = static_cast<wchar_t *>(layer_reserve(w->data, &w->cap, units, sizeof *w->data, units));
}

void wide_append(wide_text *w, const char *s, size_t n)
{
    wide_reserve(w, w->len + n + 1); // never more units than bytes
    w->len += win32_utf16_from_wtf8(s, n, w->data + w->len, n);
    w->data[w->len] = L'\0';
}

void wide_append_wide(wide_text *w, const wchar_t *s, size_t n)
{
    wide_reserve(w, w->len + n + 1);
    memcpy(w->data + w->len, s, n * sizeof *s);
    w->len += n;
    w->data[w->len] = L'\0';
}

wchar_t *wide_set(wide_text *w, const char *s, size_t n)
{
    w->len = 0;
    wide_append(w, s, n);
    return w->data;
}

char *text_of_wide(const wchar_t *w, size_t n)
{
    size_t len = win32_wtf8_from_utf16(w, n, nullptr, 0);
    char *t = static_cast<char *>(layer_alloc(len + 1, 1));
    win32_wtf8_from_utf16(w, n, t, len);
    t[len] = '\0';
    return t;
}

int text_into(const wchar_t *w, size_t n, char *buf, size_t size)
{
    size_t len = win32_wtf8_from_utf16(w, n, nullptr, 0);
    if (len >= size)
        return 0;
    win32_wtf8_from_utf16(w, n, buf, len);
    buf[len] = '\0';
    return 1;
}

// --- lengths of a WTF-8 text ------------------------------------------------------

size_t plat_path_length(const char *path, size_t n)
{
    return win32_utf16_from_wtf8(path, n, nullptr, 0);
}

// A lead byte and the continuation bytes that follow it, as many as it asks
// for; a text cut short, or malformed, still advances by at least one byte.
size_t plat_char_length(const char *text, size_t n)
{
    if (n == 0)
        return 0;
    const layer_utf8_form *lead = layer_utf8_lead(static_cast<unsigned char>(text[0]));
    size_t need = lead ? lead->more : 0;
    size_t k = 1;
    while (k <= need && k < n && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80)
        ++k;
    return k;
}
