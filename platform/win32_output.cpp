// The Win32 layer's standard output and standard error: the console
// writer (WriteConsoleW) and the redirected one (WriteFile), the code-page
// rules of each, the glyphs they are given, and the end of the run that
// flushes them. Nothing here reads the file system or the environment.
#include "platform/platform.h"
#include "platform/layer.h"
#include "platform/readahead.h"
#include "platform/win32_output.h"
#include "platform/win32_text.h"
#include "platform/win32_syscall.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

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

void win32_output_setup(void)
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
    ra_stop();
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

// Whether n bytes are UTF-8 that holds a character beyond ASCII: nothing
// overlong, no surrogate, nothing past U+10FFFF.
static int utf8_beyond_ascii(const char *text, size_t n)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    int beyond = 0;
    for (size_t i = 0; i < n;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        beyond = 1;
        int whole;
        i += layer_utf8_prefix(bytes + i, n - i, 0, &whole);
        if (!whole)
            return 0;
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
        win32_output_setup();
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
        win32_output_setup();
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
    ra_stop(); // Wine reports a thread still starting as the process goes
    exit(status); // -1 reaches the parent as 0xFFFFFFFF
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
