// The Win32 platform layer: arguments, current directory, volumes,
// text-mode catalog files, environment, glyphs and standard output, all
// through the wide (UTF-16) API; the rest of the program gets every text
// from outside in WTF-8 (platform/win32_internal.h). The directory search
// is platform/win32_search.cpp, its read-ahead platform/win32_readahead.cpp.
// Win32 calls only; no POSIX names here.
#include "platform/platform.h"
#include "platform/win32_internal.h"
#include "platform/win32_syscall.h"

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static_assert(PLAT_PATH_MAX == MAX_PATH, "the start path's limit is MAX_PATH units");
static_assert(sizeof(wchar_t) == sizeof(WCHAR), "wide texts are UTF-16");

// The runtime's start-up code still splits the command line into main's
// ANSI arguments, which plat_init replaces; with this at zero it expands
// no wildcards there either.
extern "C" {
int _dowildcard = 0;
}

void *mem_grow(void *p, size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        plat_exit(PLAT_EXIT_MEMORY);
    size_t bytes = count * size;
    void *q = realloc(p, bytes > 0 ? bytes : 1);
    if (!q)
        plat_exit(PLAT_EXIT_MEMORY);
    return q;
}

// --- text conversion -----------------------------------------------------------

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
        unsigned char b = static_cast<unsigned char>(s[i]);
        unsigned long c = b;
        size_t need = 0;                   // continuation bytes the lead byte asks for
        unsigned char low = 0x80, high = 0xBF; // the range of the first of them
        int bad = 0;
        if (b < 0x80) {
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F;
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            need = 2;
            if (b == 0xE0)
                low = 0xA0; // no overlong forms; 0xED takes surrogates, as WTF-8 does
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07;
            need = 3;
            if (b == 0xF0)
                low = 0x90;
            if (b == 0xF4)
                high = 0x8F;
        } else {
            bad = 1; // a continuation byte, or one that begins nothing
        }
        size_t used = 1;
        while (!bad && used <= need) {
            if (i + used >= n) {
                bad = 1; // cut short
                break;
            }
            unsigned char t = static_cast<unsigned char>(s[i + used]);
            if (t < (used == 1 ? low : 0x80) || t > (used == 1 ? high : 0xBF)) {
                bad = 1;
                break;
            }
            c = c << 6 | (t & 0x3F);
            ++used;
        }
        if (bad)
            c = 0xFFFD; // the lead byte and the continuation bytes that were right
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
    if (w->cap < units) {
        w->data = static_cast<wchar_t *>(mem_grow(w->data, units, sizeof *w->data));
        w->cap = units;
    }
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

// The WTF-8 form of n units, in a new heap text.
static char *text_of_wide(const wchar_t *w, size_t n)
{
    size_t len = win32_wtf8_from_utf16(w, n, nullptr, 0);
    char *t = static_cast<char *>(mem_grow(nullptr, len + 1, 1));
    win32_wtf8_from_utf16(w, n, t, len);
    t[len] = '\0';
    return t;
}

// The WTF-8 form of n units into buf; 0, with buf untouched, when it and
// its terminator do not fit.
static int text_into(const wchar_t *w, size_t n, char *buf, size_t size)
{
    size_t len = win32_wtf8_from_utf16(w, n, nullptr, 0);
    if (len >= size)
        return 0;
    win32_wtf8_from_utf16(w, n, buf, len);
    buf[len] = '\0';
    return 1;
}

// --- standard output ---------------------------------------------------------

// Each standard stream goes one of two ways, as its handle is:
// - A console (GetConsoleMode succeeds) gets UTF-16 through WriteConsoleW,
//   so that it shows every character whatever its code pages: the
//   program's own bytes (glyphs, a message in a code page) read in the
//   console's output code page, as a console would show them written as
//   bytes, and texts from outside and UTF-8 messages (the shipped
//   catalogs) from their UTF-8 form. Sent at each line end.
// - Anything else (a file, a pipe) gets bytes through WriteFile: the
//   program's own as they are, and texts from outside and UTF-8 messages
//   in the OEM code page, which the glyphs use (the system's best fit, or
//   '?'), so a file holds one code page. Standard output is buffered,
//   standard error sent after every call.
// Both write each "\n" as CR LF, as the runtime's text mode writes it.
struct out_stream {
    HANDLE handle;
    int console;
    char *bytes; // for a file or a pipe
    size_t used, cap;
    wchar_t wide[1024]; // for a console: the line so far
    size_t wide_used;
    int lead; // for a console of a double-byte code page: a lead byte waiting for its trail, or -1
};

static char out_buffer[64 * 1024];
static char err_buffer[1024];
static out_stream out_std = {nullptr, 0, out_buffer, 0, sizeof out_buffer, {0}, 0, -1};
static out_stream out_err = {nullptr, 0, err_buffer, 0, sizeof err_buffer, {0}, 0, -1};
static int out_ready;
static int out_failing; // the run is ending for a failed write
static void (*out_failure_report)(void);

// How a console shows the program's bytes: its output code page, or the
// OEM code page where that is UTF-8 (the bytes are no UTF-8) or unusable.
static UINT console_cp;
static int console_double_byte;
static wchar_t console_chars[256]; // a single-byte code page's characters

static void console_setup(void)
{
    UINT cp = GetConsoleOutputCP();
    CPINFO info;
    if (cp == 0 || cp == CP_UTF8 || !GetCPInfo(cp, &info) || info.MaxCharSize > 2) {
        cp = GetOEMCP();
        if (!GetCPInfo(cp, &info))
            info.MaxCharSize = 1;
    }
    console_cp = cp;
    console_double_byte = info.MaxCharSize > 1;
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        wchar_t w;
        console_chars[b] = MultiByteToWideChar(cp, 0, &c, 1, &w, 1) == 1 ? w : L'?';
    }
}

static void out_setup(void)
{
    out_ready = 1;
    DWORD mode;
    out_std.handle = GetStdHandle(STD_OUTPUT_HANDLE);
    out_err.handle = GetStdHandle(STD_ERROR_HANDLE);
    out_std.console = win32_sys.console_mode(out_std.handle, &mode) != 0;
    out_err.console = win32_sys.console_mode(out_err.handle, &mode) != 0;
    if (out_std.console || out_err.console)
        console_setup();
}

// Writes all `units` units (bytes for a file or a pipe, UTF-16 units for a
// console) of data, continuing after short writes. Returns 0 when a write
// failed (GetLastError tells why).
static int stream_write_all(const out_stream *s, const void *data, size_t units)
{
    const size_t unit = s->console ? sizeof(wchar_t) : 1;
    for (size_t done = 0; done < units;) {
        const char *from = static_cast<const char *>(data) + done * unit;
        DWORD count = static_cast<DWORD>(units - done), wrote = 0;
        BOOL ok = s->console ? win32_sys.write_console(s->handle, from, count, &wrote, nullptr)
                             : win32_sys.write_file(s->handle, from, count, &wrote, nullptr);
        if (!ok)
            return 0;
        if (wrote == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return 0;
        }
        done += wrote;
    }
    return 1;
}

// Sends what the stream holds. Returns 0 when a write failed (GetLastError
// tells why); what it held is dropped either way.
static int stream_send(out_stream *s)
{
    int ok;
    if (s->console) {
        ok = stream_write_all(s, s->wide, s->wide_used);
        s->wide_used = 0;
    } else {
        ok = stream_write_all(s, s->bytes, s->used);
        s->used = 0;
    }
    return ok;
}

// Output that cannot be written must not end in success. A reader that
// went away (a broken pipe; Wine says the pipe is not connected) gets no word.
static void out_failed(void)
{
    DWORD error = GetLastError();
    if (!out_failing) {
        out_failing = 1;
        if (error != ERROR_BROKEN_PIPE && error != ERROR_NO_DATA && error != ERROR_PIPE_NOT_CONNECTED &&
            out_failure_report)
            out_failure_report();
    }
    ExitProcess(PLAT_EXIT_OUTPUT);
}

// Sends the stream; a failure of standard output ends the run, one of
// standard error is ignored.
static void stream_flush(out_stream *s)
{
    if (!stream_send(s) && s == &out_std)
        out_failed();
}

static void bytes_append(out_stream *s, const char *text, size_t n)
{
    while (n > 0) {
        if (s->used == s->cap)
            stream_flush(s);
        size_t k = s->cap - s->used < n ? s->cap - s->used : n;
        memcpy(s->bytes + s->used, text, k);
        s->used += k;
        text += k;
        n -= k;
    }
}

// Bytes for a file or a pipe, each "\n" as CR LF.
static void bytes_put(out_stream *s, const char *text, size_t n)
{
    while (n > 0) {
        const char *nl = static_cast<const char *>(memchr(text, '\n', n));
        size_t run = nl ? static_cast<size_t>(nl - text) : n;
        bytes_append(s, text, run);
        if (!nl)
            return;
        bytes_append(s, "\r\n", 2);
        text += run + 1;
        n -= run + 1;
    }
}

static void wide_put(out_stream *s, const wchar_t *w, size_t n)
{
    while (n > 0) {
        size_t room = sizeof s->wide / sizeof s->wide[0] - s->wide_used;
        if (room == 0) {
            stream_flush(s);
            continue;
        }
        size_t k = room < n ? room : n;
        memcpy(s->wide + s->wide_used, w, k * sizeof *w);
        s->wide_used += k;
        w += k;
        n -= k;
    }
}

static void console_line_end(out_stream *s)
{
    wide_put(s, L"\r\n", 2);
    stream_flush(s);
}

// A lead byte whose trail never came shows as '?'.
static void console_drop_lead(out_stream *s)
{
    if (s->lead >= 0) {
        s->lead = -1;
        wide_put(s, L"?", 1);
    }
}

// The program's own bytes on a console, read in its code page.
static void console_put_bytes(out_stream *s, const char *text, size_t n)
{
    for (size_t i = 0; i < n;) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            console_drop_lead(s);
            console_line_end(s);
            ++i;
            continue;
        }
        if (!console_double_byte) {
            wide_put(s, &console_chars[b], 1);
            ++i;
            continue;
        }
        char mb[2];
        int k;
        if (s->lead >= 0) {
            mb[0] = static_cast<char>(s->lead);
            mb[1] = static_cast<char>(b);
            k = 2;
            s->lead = -1;
            ++i;
        } else if (IsDBCSLeadByteEx(console_cp, b)) {
            if (i + 1 == n) {
                s->lead = b; // its trail comes with the next write
                return;
            }
            mb[0] = static_cast<char>(b);
            mb[1] = text[i + 1];
            k = 2;
            i += 2;
        } else {
            mb[0] = static_cast<char>(b);
            k = 1;
            ++i;
        }
        wchar_t w[2];
        int u = MultiByteToWideChar(console_cp, 0, mb, k, w, 2);
        if (u <= 0) {
            w[0] = L'?';
            u = 1;
        }
        wide_put(s, w, static_cast<size_t>(u));
    }
}

// The longest piece of text, at most max bytes, that does not end inside a
// UTF-8 sequence (when the text allows one).
static size_t piece_length(const char *text, size_t n, size_t max)
{
    if (n <= max)
        return n;
    size_t k = max;
    for (int back = 0; back < 3 && k > 1 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80; ++back)
        --k;
    return (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80 ? max : k;
}

// A control character: C0 (line feed and tab included), DEL or C1.
static int is_control(wchar_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A UTF-8 text on a console: its wide form. A text from outside (WTF-8:
// names, paths, the label, arguments) could move the cursor, recolour or
// break the drawing, so there each control character is written as '?'; a
// message's own text keeps them, its line feeds ending lines.
static void console_put_utf8(out_stream *s, const char *text, size_t n, int outside)
{
    console_drop_lead(s);
    while (n > 0) {
        if (*text == '\n' && !outside) {
            console_line_end(s);
            ++text;
            --n;
            continue;
        }
        const char *nl = outside ? nullptr : static_cast<const char *>(memchr(text, '\n', n));
        size_t run = nl ? static_cast<size_t>(nl - text) : n;
        size_t piece = piece_length(text, run, 256);
        wchar_t w[256];
        size_t u = win32_utf16_from_wtf8(text, piece, w, 256);
        for (size_t i = 0; outside && i < u; ++i)
            if (is_control(w[i]))
                w[i] = L'?';
        wide_put(s, w, u);
        text += piece;
        n -= piece;
    }
}

static void console_put_text(out_stream *s, const char *text, size_t n)
{
    console_put_utf8(s, text, n, 1);
}

static int all_ascii(const char *text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return 0;
    return 1;
}

// A character beyond the 16-bit range, which no OEM code page holds, as one
// '?' in place of its surrogate pair (the system would write one for each
// half). Returns the units left.
static size_t pairs_as_one(wchar_t *w, size_t n)
{
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        if (w[i] >= 0xD800 && w[i] <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            w[out++] = L'?';
            ++i;
        } else {
            w[out++] = w[i];
        }
    }
    return out;
}

// A text from outside (WTF-8) for a file or a pipe: in the OEM code page,
// in pieces that end between characters. ASCII is the same in every OEM
// code page.
static void bytes_put_text(out_stream *s, const char *text, size_t n)
{
    if (all_ascii(text, n)) {
        bytes_put(s, text, n);
        return;
    }
    while (n > 0) {
        size_t piece = piece_length(text, n, 256);
        wchar_t w[256];
        char oem[2 * 256]; // a double-byte OEM code page takes two bytes a unit at most
        size_t u = pairs_as_one(w, win32_utf16_from_wtf8(text, piece, w, 256));
        int o = WideCharToMultiByte(CP_OEMCP, 0, w, static_cast<int>(u), oem, sizeof oem, nullptr, nullptr);
        if (o > 0)
            bytes_put(s, oem, static_cast<size_t>(o));
        text += piece;
        n -= piece;
    }
}

// The well-formed UTF-8 sequences beyond ASCII: a lead byte in [lead_low,
// lead_high], then `more` bytes, the first in [low, high], the rest in
// [0x80, 0xBF]; nothing overlong, no surrogate, nothing past U+10FFFF.
static const struct {
    unsigned char lead_low, lead_high, more, low, high;
} utf8_forms[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
    {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
    {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

// Whether n bytes are UTF-8 that holds a character beyond ASCII.
static int utf8_beyond_ascii(const char *text, size_t n)
{
    int beyond = 0;
    for (size_t i = 0; i < n;) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        beyond = 1;
        size_t f = 0, forms = sizeof utf8_forms / sizeof utf8_forms[0];
        while (f < forms && (b < utf8_forms[f].lead_low || b > utf8_forms[f].lead_high))
            ++f;
        if (f == forms || n - i <= utf8_forms[f].more)
            return 0;
        for (size_t k = 1; k <= utf8_forms[f].more; ++k) {
            unsigned char t = static_cast<unsigned char>(text[i + k]);
            if (t < (k == 1 ? utf8_forms[f].low : 0x80) || t > (k == 1 ? utf8_forms[f].high : 0xBF))
                return 0;
        }
        i += utf8_forms[f].more + 1;
    }
    return beyond;
}

// What a stream is given: the program's own bytes (glyphs, line ends); a
// text from outside; a message, UTF-8 as names are when it holds more than
// ASCII (in the code page in use: on a console its wide form, its line ends
// and tabs kept; else the OEM code page), else the program's own bytes.
enum put_kind { put_bytes, put_text, put_message };

static void stream_put(out_stream *s, const char *text, size_t n, put_kind kind)
{
    if (!out_ready)
        out_setup();
    if (kind == put_message && !utf8_beyond_ascii(text, n))
        kind = put_bytes;
    if (kind == put_bytes)
        s->console ? console_put_bytes(s, text, n) : bytes_put(s, text, n);
    else if (kind == put_message && s->console)
        console_put_utf8(s, text, n, 0);
    else
        s->console && kind == put_text ? console_put_text(s, text, n) : bytes_put_text(s, text, n);
}

static void stream_put_bytes(out_stream *s, const char *text, size_t n)
{
    stream_put(s, text, n, put_bytes);
}

static void stream_put_text(out_stream *s, const char *text, size_t n)
{
    stream_put(s, text, n, put_text);
}

static void stream_put_message(out_stream *s, const char *text, size_t n)
{
    stream_put(s, text, n, put_message);
}

void plat_write(const char *text, size_t n)
{
    stream_put_bytes(&out_std, text, n);
}

void plat_write_message(const char *text, size_t n)
{
    stream_put_message(&out_std, text, n);
}

void plat_write_name(const char *text, size_t n)
{
    stream_put_text(&out_std, text, n);
}

// Standard output goes first, so that the diagnostic follows what was
// written there; a failure of standard error itself is ignored.
static void error_begin(void)
{
    if (!out_ready)
        out_setup();
    if (!out_failing)
        stream_flush(&out_std);
}

void plat_write_error(const char *text, size_t n)
{
    error_begin();
    stream_put_bytes(&out_err, text, n);
    stream_send(&out_err);
}

// A diagnostic stays one line: each control byte of the text (0x01 to
// 0x1F, 0x7F; no byte of a longer character is below 0x80) is written as
// '?', on a console or not.
void plat_write_error_name(const char *text, size_t n)
{
    error_begin();
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x01 && c <= 0x1F) || c == 0x7F) {
            stream_put_text(&out_err, text + start, i - start);
            stream_put_text(&out_err, "?", 1);
            start = i + 1;
        }
    }
    stream_put_text(&out_err, text + start, n - start);
    stream_send(&out_err);
}

void plat_write_error_message(const char *text, size_t n)
{
    error_begin();
    stream_put_message(&out_err, text, n);
    stream_send(&out_err);
}

void plat_on_output_failure(void (*report)(void))
{
    out_failure_report = report;
}

void plat_exit(int status)
{
    if (out_ready)
        stream_flush(&out_std);
    exit(status); // -1 reaches the parent as 0xFFFFFFFF
}

// --- start-up ------------------------------------------------------------------

// The runtime's wide start-up call: the command line split by its own rules
// (the same as main's ANSI arguments), and its wide environment.
struct wide_startup_info {
    int new_mode;
};
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env,
                                                            int expand_wildcards, wide_startup_info *info);

static wchar_t **startup_environment; // "NAME=value" each, then a null; null when not known

void plat_init(int *argc, char ***argv)
{
    // A drive without a medium fails the volume check instead of asking
    // the user to insert one.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    out_setup();

    int count = -1;
    wchar_t **wide_argv = nullptr;
    wchar_t **wide_env = nullptr;
    wide_startup_info info = {0};
    __wgetmainargs(&count, &wide_argv, &wide_env, 0, &info); // wildcards not expanded
    startup_environment = wide_env;
    if (count < 0 || !wide_argv)
        return; // the runtime's ANSI arguments stay
    char **args = static_cast<char **>(mem_grow(nullptr, static_cast<size_t>(count) + 1, sizeof *args));
    for (int i = 0; i < count; ++i)
        args[i] = text_of_wide(wide_argv[i], wcslen(wide_argv[i]));
    args[count] = nullptr;
    *argc = count;
    *argv = args;
}

// --- environment -------------------------------------------------------------

// Each value asked for, kept so that the pointer returned stays valid.
struct env_value {
    env_value *next;
    char *name;
    char *value; // null: not set
};
static env_value *env_values;

// Names are compared without regard to case, as the runtime compares them.
const char *plat_getenv(const char *name)
{
    for (env_value *e = env_values; e; e = e->next)
        if (strcmp(e->name, name) == 0)
            return e->value;
    wide_text wide_name = {};
    wide_set(&wide_name, name, strlen(name));
    const wchar_t *found = nullptr;
    if (startup_environment) {
        for (wchar_t **p = startup_environment; *p; ++p)
            if (_wcsnicmp(*p, wide_name.data, wide_name.len) == 0 && (*p)[wide_name.len] == L'=') {
                found = *p + wide_name.len + 1;
                break;
            }
    } else {
        found = _wgetenv(wide_name.data);
    }
    free(wide_name.data);
    env_value *e = static_cast<env_value *>(mem_grow(nullptr, 1, sizeof *e));
    size_t name_len = strlen(name);
    e->name = static_cast<char *>(mem_grow(nullptr, name_len + 1, 1));
    memcpy(e->name, name, name_len + 1);
    e->value = found ? text_of_wide(found, wcslen(found)) : nullptr;
    e->next = env_values;
    env_values = e;
    return e->value;
}

// Paths are held in WTF-8, where every byte of a character beyond ASCII is
// 0x80 or above: a '\' or '/' is always a character of its own, whatever
// the ANSI code page, so no byte is a lead byte.
int plat_is_lead_byte(unsigned char)
{
    return 0;
}

// GetUserDefaultLocaleName exists from Windows Vista on; it is looked up at
// run time, so that dirplot.exe still starts where it is missing (LANG then
// names the language alone).
typedef int(WINAPI *locale_name_fn)(LPWSTR name, int size);

static const char *default_language(void)
{
    static char language[LOCALE_NAME_MAX_LENGTH * 3];
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC found = kernel ? GetProcAddress(kernel, "GetUserDefaultLocaleName") : nullptr;
    if (!found)
        return nullptr;
    locale_name_fn locale_name;
    static_assert(sizeof locale_name == sizeof found, "function pointers of one size");
    memcpy(&locale_name, &found, sizeof locale_name);
    WCHAR wide[LOCALE_NAME_MAX_LENGTH];
    int n = locale_name(wide, LOCALE_NAME_MAX_LENGTH);
    if (n <= 1) // the terminator alone: no name
        return nullptr;
    return text_into(wide, static_cast<size_t>(n - 1), language, sizeof language) ? language : nullptr;
}

static int is_lower(char c) { return c >= 'a' && c <= 'z'; }
static int is_upper(char c) { return c >= 'A' && c <= 'Z'; }
static int is_digit(char c) { return c >= '0' && c <= '9'; }

// A LANG in the POSIX form ll_CC[.charset][@modifier] (two or three
// lower-case letters, a region of two upper-case letters or three digits)
// as the Windows locale name ll-CC; ll.charset or ll@modifier as ll.
// Returns lang itself for anything else.
static const char *language_of_lang(const char *lang)
{
    static char language[sizeof "lll-CCC"];
    size_t ll = 0;
    while (ll < 4 && is_lower(lang[ll]))
        ++ll;
    if (ll < 2 || ll > 3)
        return lang;
    size_t i = ll, region = 0;
    if (lang[i] == '_') {
        if (is_upper(lang[i + 1]) && is_upper(lang[i + 2]))
            region = 2;
        else if (is_digit(lang[i + 1]) && is_digit(lang[i + 2]) && is_digit(lang[i + 3]))
            region = 3;
        else
            return lang;
        i += 1 + region;
    }
    int posix = region > 0;
    if (lang[i] == '.') {
        size_t end = i + 1;
        while (lang[end] && lang[end] != '@')
            ++end;
        if (end == i + 1)
            return lang; // an empty character set
        i = end;
        posix = 1;
    }
    if (lang[i] == '@') {
        if (lang[i + 1] == '\0')
            return lang;
        i += strlen(lang + i);
        posix = 1;
    }
    if (lang[i] != '\0' || !posix)
        return lang;
    memcpy(language, lang, ll);
    size_t n = ll;
    if (region) {
        language[n++] = '-';
        memcpy(language + n, lang + ll + 1, region);
        n += region;
    }
    language[n] = '\0';
    return language;
}

const char *plat_language(void)
{
    const char *lang = plat_getenv("LANG");
    return lang ? language_of_lang(lang) : default_language();
}

const char *plat_language_alias(void)
{
    return nullptr; // plat_language gives the form the catalogs are named by
}

// The zip's layout: the catalogs in the folder nls beside dirplot.exe.
int plat_catalog_dir(char *buf, size_t size)
{
    wide_text exe = {};
    DWORD n;
    for (size_t cap = MAX_PATH;; cap *= 2) {
        wide_reserve(&exe, cap);
        n = GetModuleFileNameW(nullptr, exe.data, static_cast<DWORD>(cap));
        if (n == 0 || cap >= 32768) {
            free(exe.data);
            return 0;
        }
        if (n < cap) // the result was not cut at the buffer's size
            break;
    }
    size_t folder = 0;
    for (size_t i = 0; i < n; ++i)
        if (exe.data[i] == L'\\')
            folder = i + 1;
    int ok = 0;
    if (folder > 0) {
        exe.len = folder;
        wide_append_wide(&exe, L"nls", 3);
        DWORD attrs = GetFileAttributesW(exe.data);
        ok = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
             text_into(exe.data, exe.len, buf, size);
    }
    free(exe.data);
    return ok;
}

// --- glyphs ------------------------------------------------------------------

// Code page 437 box drawing: vertical, branch, last. A console shows them
// read in its code page; a file or a pipe gets them as they are.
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
    // Asked with too small a buffer, the call gives the size it needs,
    // terminator included; it may change between two calls.
    DWORD need = win32_sys.current_directory(0, nullptr);
    for (int tries = 0; need > 0 && tries < 4; ++tries) {
        wchar_t *dir = static_cast<wchar_t *>(mem_grow(nullptr, need, sizeof *dir));
        DWORD n = win32_sys.current_directory(need, dir);
        if (n > 0 && n < need) {
            int ok = text_into(dir, n, buf, size);
            free(dir);
            return ok;
        }
        free(dir);
        need = n;
    }
    return 0;
}

int plat_volume_label(const char *root, char *label, size_t size)
{
    if (size == 0)
        return 0;
    label[0] = '\0';
    wide_text wide_root = {};
    wide_set(&wide_root, root, strlen(root));
    WCHAR name[MAX_PATH + 1];
    // Only the volume name is asked for.
    BOOL ok = win32_sys.volume_information(wide_root.data, name, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0);
    free(wide_root.data);
    if (!ok)
        return 0;
    name[MAX_PATH] = L'\0';
    size_t n = wcslen(name);
    // A label too long for label keeps the characters that fit.
    while (n > 0 && win32_wtf8_from_utf16(name, n, nullptr, 0) >= size)
        --n;
    text_into(name, n, label, size);
    return 1;
}

// --- paths ---------------------------------------------------------------------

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
    unsigned char b = static_cast<unsigned char>(text[0]);
    size_t need = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
    size_t k = 1;
    while (k <= need && k < n && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80)
        ++k;
    return k;
}

// --- catalog files -------------------------------------------------------------------

struct plat_file {
    HANDLE handle;
    int failed; // a read failed
    int ended;  // the data ended (its end, a failed read, or 0x1A)
    DWORD used, next;
    unsigned char bytes[4096];
};

static int file_refused;

int plat_file_refused(void)
{
    return file_refused;
}

plat_file *plat_file_open(const char *path)
{
    wide_text wide_path = {};
    wide_set(&wide_path, path, strlen(path));
    // Shared as the runtime's fopen shares a file it reads.
    HANDLE h = win32_sys.catalog_open(wide_path.data, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file that is there but does not open (no access, held by another
    // program) is refused; a missing one or a folder is no catalog.
    DWORD attrs = h != INVALID_HANDLE_VALUE ? 0 : GetFileAttributesW(wide_path.data);
    file_refused = h == INVALID_HANDLE_VALUE && attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
    free(wide_path.data);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    // Only a disk file is a catalog: a pipe or a device could block the run.
    plat_file *file = nullptr;
    int disk = GetFileType(h) == FILE_TYPE_DISK;
    if (disk)
        file = static_cast<plat_file *>(malloc(sizeof *file));
    if (!file) {
        file_refused = disk; // a disk file, but no memory for it
        CloseHandle(h);
        return nullptr;
    }
    file->handle = h;
    file->failed = file->ended = 0;
    file->used = file->next = 0;
    return file;
}

int plat_file_getc(plat_file *file)
{
    for (;;) {
        if (file->ended)
            return -1;
        if (file->next == file->used) {
            DWORD got = 0;
            file->next = file->used = 0;
            if (!win32_sys.catalog_read(file->handle, file->bytes, sizeof file->bytes, &got, nullptr)) {
                file->failed = file->ended = 1;
                return -1;
            }
            if (got == 0) {
                file->ended = 1;
                return -1;
            }
            file->used = got;
        }
        int c = file->bytes[file->next++];
        // Read as a text-mode file: 0x1A ends the data. Catalogs drop every
        // carriage return, as on the other target.
        if (c == 0x1A) {
            file->ended = 1;
            return -1;
        }
        if (c == '\r')
            continue;
        return c;
    }
}

int plat_file_error(plat_file *file)
{
    return file->failed;
}

void plat_file_close(plat_file *file)
{
    CloseHandle(file->handle);
    free(file);
}

// --- drive table -------------------------------------------------------------------

// Windows has drives of its own: no table, nothing to say of one.
const char *plat_drive_entry_ignored(int)
{
    return nullptr;
}

const char *plat_drive_entry(char)
{
    return nullptr;
}

const char *plat_drive_form(const char *, int *missing)
{
    *missing = 0;
    return nullptr;
}

const char *plat_cwd_outside_drives(void)
{
    return nullptr;
}

const char *plat_file_path_shown(const char *path)
{
    return path;
}
