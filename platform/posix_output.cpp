// The POSIX layer's standard output and standard error: the buffered
// writer and the unbuffered one, the rules by which a terminal, a file or a
// pipe gets a text from outside, the glyphs the locale allows, and the end
// of the run that flushes them. Nothing here reads the file system or the
// environment: whether the locale is UTF-8 comes of posix_language.cpp.
// POSIX calls only; no Windows names here.
#include "platform/platform.h"
#include "platform/layer.h"
#include "platform/posix_internal.h"
#include "platform/readahead.h"
#include "platform/posix_syscall.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Fully buffered when standard output is not a terminal; a terminal gets
// every line as it is drawn.
static char out_buffer[64 * 1024];
static size_t out_used;
static int out_is_terminal;
static int err_is_terminal;
static int out_closed; // descriptor 1 was not open at start
static int out_failing; // the run is ending for a failed write
static void (*out_failure_report)(void);

// Ends the run for output that cannot be written: it must not end in
// success. error is the write's errno; a reader that went away gets no word.
[[noreturn]] static void out_failed(int error)
{
    if (!out_failing) {
        out_failing = 1;
        if (error != EPIPE && out_failure_report)
            out_failure_report();
    }
    _exit(PLAT_EXIT_OUTPUT);
}

// Writes everything or ends the run. A broken pipe ends the process through
// SIGPIPE, quietly. Interrupted and short writes are continued; a
// descriptor left in non-blocking mode by another program is waited for.
static void out_write_all(const char *text, size_t n)
{
    while (n > 0) {
        ssize_t done;
        POSIX_RETRY(done, posix_sys.write(1, text, n));
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {1, POLLOUT, 0};
            int ready;
            POSIX_RETRY(ready, poll(&p, 1, -1));
            if (ready >= 0)
                continue;
        }
        if (done <= 0)
            out_failed(done < 0 ? errno : EIO); // a write that takes nothing has failed too
        text += done;
        n -= static_cast<size_t>(done);
    }
}

static void out_flush(void)
{
    out_write_all(out_buffer, out_used);
    out_used = 0;
}

void plat_write(const char *text, size_t n)
{
    if (out_closed)
        out_failed(EBADF);
    if (n > sizeof out_buffer - out_used) {
        out_flush();
        if (n >= sizeof out_buffer) { // large pieces go straight out
            out_write_all(text, n);
            return;
        }
    }
    memcpy(out_buffer + out_used, text, n);
    out_used += n;
    if (out_is_terminal && memchr(text, '\n', n))
        out_flush();
}

// How a text from outside the program is written: as it is stored; with
// each control byte (0x01 to 0x1F, 0x7F) as '?'; or, on a terminal, also
// with each C1 control as '?': in a UTF-8 locale each U+0080 to U+009F and
// each byte that is not part of valid UTF-8, as ls shows them (terminals
// of the xterm family take U+009B for the start of a control sequence), in
// any other locale each byte 0x80 to 0x9F, which an 8-bit terminal takes
// for one (and which leaves no C1 character in UTF-8 either).
enum outside_rule { outside_as_stored, outside_controls, outside_controls_utf8, outside_controls_8bit };

// The rule for a stream: files and pipes get standard output as it is
// stored; a terminal gets it filtered. Standard error is filtered always,
// so that a diagnostic stays one line.
static outside_rule outside_rule_for(int terminal, int error_stream)
{
    static int utf8 = -1; // the locale does not change during a run
    if (terminal && utf8 < 0)
        utf8 = posix_locale_is_utf8();
    if (terminal)
        return utf8 ? outside_controls_utf8 : outside_controls_8bit;
    return error_stream ? outside_controls : outside_as_stored;
}

// Whether the rule shows the text at bytes[0..n) as it is; *len gets the
// length of what one '?' stands for when it does not.
static int outside_shown(const unsigned char *bytes, size_t n, outside_rule rule, size_t *len)
{
    unsigned char c = bytes[0];
    *len = 1;
    if (rule == outside_as_stored)
        return 1;
    if ((c >= 0x01 && c <= 0x1F) || c == 0x7F)
        return 0;
    if (c < 0x80)
        return 1;
    if (rule == outside_controls_8bit)
        return c > 0x9F;
    if (rule != outside_controls_utf8)
        return 1;
    int whole;
    size_t k = layer_utf8_prefix(bytes, n, 0, &whole);
    if (!whole)
        return 0; // each byte that is no part of a character is one '?'
    *len = k;
    return !(k == 2 && c == 0xC2 && bytes[1] <= 0x9F);
}

static void write_outside(const char *text, size_t n, outside_rule rule, void (*write)(const char *, size_t))
{
    if (rule == outside_as_stored) {
        write(text, n);
        return;
    }
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    size_t start = 0;
    for (size_t i = 0; i < n;) {
        size_t len;
        if (!outside_shown(bytes + i, n - i, rule, &len)) {
            write(text + start, i - start);
            write("?", 1);
            start = i + len;
        }
        i += len;
    }
    write(text + start, n - start);
}

void plat_write_name(const char *text, size_t n)
{
    write_outside(text, n, outside_rule_for(out_is_terminal, 0), plat_write);
}

void plat_write_error(const char *text, size_t n)
{
    if (!out_failing)
        out_flush();
    while (n > 0) {
        ssize_t done;
        POSIX_RETRY(done, posix_sys.write_error(2, text, n));
        if (done <= 0)
            return;
        text += done;
        n -= static_cast<size_t>(done);
    }
}

void plat_write_error_name(const char *text, size_t n)
{
    write_outside(text, n, outside_rule_for(err_is_terminal, 1), plat_write_error);
}

int posix_error_shows(const char *text, size_t n)
{
    outside_rule rule = outside_rule_for(err_is_terminal, 1);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0, len; i < n; i += len)
        if (!outside_shown(bytes + i, n - i, rule, &len))
            return 0;
    return 1;
}

// A catalog of the locale's character set is written as it is.
void plat_write_message(const char *text, size_t n)
{
    plat_write(text, n);
}

void plat_write_error_message(const char *text, size_t n)
{
    plat_write_error(text, n);
}

void plat_on_output_failure(void (*report)(void))
{
    out_failure_report = report;
}

void plat_exit(int status)
{
    out_flush();
    ra_stop();
    _exit(status & 0xFF); // -1 reaches the shell as 255
}

void posix_output_start(int closed)
{
    out_closed = closed;
    out_is_terminal = isatty(1);
    err_is_terminal = isatty(2);
}

// --- glyphs ------------------------------------------------------------------------

const char *plat_extended_glyph(int index)
{
    // Vertical, branch, last: the box-drawing characters in UTF-8 (U+2502,
    // U+251C, U+2514, U+2500); none outside UTF-8, since no POSIX terminal
    // shows the code page 437 bytes.
    static const char *const utf8[] = {"\xE2\x94\x82  ", "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80",
                                       "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80"};
    static int utf8_chosen = -1;
    if (utf8_chosen < 0)
        utf8_chosen = posix_locale_is_utf8();
    if (index < 0 || index > 2)
        index = 0;
    return utf8_chosen ? utf8[index] : nullptr;
}
