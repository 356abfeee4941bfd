// The message formatter. Catalog texts are templates written by anyone, so
// they are parsed here and never handed to the C library's printf family.
#include "listing/format.h"

#include "platform/platform.h"

#include <string.h>

// One conversion: "%[-][width][.precision]type".
struct format_conversion {
    int left;       // '-' flag: pad on the right
    int width;      // -1 when absent
    int precision;  // -1 when absent
    char type;      // 's', 'c' or '%'
};

// Reads a decimal field; 0 when it exceeds FORMAT_FIELD_MAX.
static int format_number(const char **p, int *value)
{
    int v = 0;
    while (**p >= '0' && **p <= '9') {
        v = v * 10 + (**p - '0');
        if (v > FORMAT_FIELD_MAX)
            return 0;
        ++*p;
    }
    *value = v;
    return 1;
}

// Parses the conversion after a '%' at *p. Returns 1 and advances *p past
// it, or 0 for anything outside the supported syntax.
static int format_parse(const char **p, format_conversion *conv)
{
    conv->left = 0;
    conv->width = -1;
    conv->precision = -1;
    if (**p == '%') {
        ++*p;
        conv->type = '%';
        return 1;
    }
    while (**p == '-') {
        conv->left = 1;
        ++*p;
    }
    if (**p >= '1' && **p <= '9' && !format_number(p, &conv->width))
        return 0;
    if (**p == '.') {
        ++*p;
        if (!format_number(p, &conv->precision))
            return 0;
    }
    char type = **p;
    if (type != 's' && type != 'c')
        return 0; // other flags, '*', '$', length modifiers, %n, %d, ... and the end
    if (type == 'c' && conv->precision >= 0)
        return 0;
    conv->type = type;
    ++*p;
    return 1;
}

int format_check(const char *tmpl, const char *types)
{
    const char *p = tmpl;
    size_t next = 0;
    while ((p = strchr(p, '%')) != nullptr) {
        ++p;
        format_conversion conv;
        if (!format_parse(&p, &conv))
            return 0;
        if (conv.type == '%')
            continue;
        if (types[next] != conv.type)
            return 0; // a wrong type, or one conversion more than there are arguments
        ++next;
    }
    return 1; // arguments after the last conversion are not printed, as printf would not
}

static void format_pad(int count, format_sink sink)
{
    static const char blanks[] = "                                ";
    while (count > 0) {
        int n = count < 32 ? count : 32;
        sink(blanks, static_cast<size_t>(n));
        count -= n;
    }
}

// The bytes (*n) and characters (*chars) of text that a conversion writes:
// all of it, or its first `precision` characters when that is not -1.
// Characters are as the platform counts them (bytes on POSIX, UTF-8
// sequences on Win32), so that a precision never cuts one.
static void format_measure(const char *text, int precision, size_t *n, size_t *chars)
{
    size_t len = strlen(text), at = 0, count = 0;
    while (at < len && (precision < 0 || count < static_cast<size_t>(precision))) {
        at += plat_char_length(text + at, len - at);
        ++count;
    }
    *n = at;
    *chars = count;
}

void format_write(const char *tmpl, const message_arg *args, format_sink sink)
{
    format_write_split(tmpl, args, sink, sink);
}

void format_write_split(const char *tmpl, const message_arg *args, format_sink sink, format_sink text_sink)
{
    const char *p = tmpl;
    for (;;) {
        const char *pct = strchr(p, '%');
        size_t literal = pct ? static_cast<size_t>(pct - p) : strlen(p);
        if (literal > 0)
            sink(p, literal);
        if (!pct)
            return;
        p = pct + 1;
        format_conversion conv;
        if (!format_parse(&p, &conv))
            return; // not reached for a checked template
        if (conv.type == '%') {
            sink("%", 1);
            continue;
        }
        const message_arg *arg = args++;
        const char *text;
        size_t n, chars;
        if (conv.type == 'c') {
            text = &arg->character;
            n = 1;
            chars = 1;
        } else {
            text = arg->text;
            format_measure(text, conv.precision, &n, &chars);
        }
        size_t width = conv.width > 0 ? static_cast<size_t>(conv.width) : 0;
        int pad = width > chars ? static_cast<int>(width - chars) : 0;
        if (!conv.left)
            format_pad(pad, sink);
        if (conv.type == 's' && !arg->own)
            text_sink(text, n);
        else
            sink(text, n);
        if (conv.left)
            format_pad(pad, sink);
    }
}
