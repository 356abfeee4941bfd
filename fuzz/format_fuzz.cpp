// Fuzz target: the message formatter on arbitrary templates against the
// argument lists of the program's messages ("", "s", "cc", "cccc").
// format_write runs only on templates format_check accepted, and the sink
// refuses any write outside such a run. An accepted template uses nothing
// beyond what printf means by it, so its output must equal snprintf's, which
// gets every argument of the list (those after the template's last
// conversion are not printed).
//
// Input: one byte choosing the argument list (bits 0-1) and the mode (bit 4).
// Raw mode: the template, a zero byte, the text argument, a zero byte, the
// character arguments. Generated mode: bits 5-7 choose how many of the
// list's conversions the template holds (at most all of them, so mostly
// fewer); then, for each, a length byte and that many bytes of literal text
// ('%' written as "%%"), and three bytes giving its flag, width and
// precision; then the literal text after the last one; the bytes left are
// the text argument. A generated template must be accepted.
#include "fuzz/fuzz_check.h"
#include "listing/format.h"
#include "listing/message.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

static int sink_open;     // 1 while format_write renders an accepted template
static std::string sunk;  // what the sink received

static void sink(const char *text, size_t n)
{
    FUZZ_CHECK(sink_open);
    sunk.append(text, n);
}

#pragma clang diagnostic ignored "-Wformat-nonliteral"
#pragma clang diagnostic ignored "-Wformat-security"

// Reads the next input byte, 0 past the end.
static uint8_t next_byte(const uint8_t *data, size_t size, size_t *at)
{
    return *at < size ? data[(*at)++] : 0;
}

// Appends a stretch of literal text of the generated template: a length
// byte, then that many bytes; '%' doubled, a zero byte (which would end the
// template) written as 'z'.
static void generate_literal(const uint8_t *data, size_t size, size_t *at, std::string *tmpl)
{
    for (int n = next_byte(data, size, at) % 8; n > 0 && *at < size; --n) {
        char c = static_cast<char>(data[(*at)++]);
        *tmpl += c == '%' ? "%%" : c == '\0' ? "z" : std::string(1, c);
    }
}

// A template whose conversions are the first `count` of types, each with
// the flag, width and precision that format_check accepts.
static std::string generate_template(const char *types, size_t count, const uint8_t *data, size_t size,
                                     size_t *at)
{
    std::string tmpl;
    for (size_t i = 0; i < count; ++i) {
        generate_literal(data, size, at, &tmpl);
        uint8_t flags = next_byte(data, size, at);
        unsigned width = next_byte(data, size, at) | (flags >> 4) << 8; // up to 4095
        uint8_t precision = next_byte(data, size, at);
        tmpl += '%';
        if (flags & 1)
            tmpl += '-';
        if ((flags & 2) && width > 0)
            tmpl += std::to_string(width);
        if ((flags & 4) && types[i] == 's')
            tmpl += (flags & 8) ? "." : "." + std::to_string(precision % 16);
        tmpl += types[i];
    }
    generate_literal(data, size, at, &tmpl);
    return tmpl;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const lists[] = {"", "s", "cc", "cccc"};
    if (size == 0)
        return 0;
    const char *types = lists[data[0] % 4];
    int generated = data[0] & 0x10;
    std::string tmpl, text, chars;
    if (generated) {
        size_t at = 1;
        tmpl = generate_template(types, (data[0] >> 5) % (strlen(types) + 1), data, size, &at);
        text = std::string(reinterpret_cast<const char *>(data) + at, size - at).c_str();
    } else {
        std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
        size_t z1 = rest.find('\0');
        tmpl = rest.substr(0, z1);
        text = z1 == std::string::npos ? "LABEL" : rest.substr(z1 + 1).c_str();
        size_t z2 = z1 == std::string::npos ? std::string::npos : rest.find('\0', z1 + 1);
        chars = z2 == std::string::npos ? "" : rest.substr(z2 + 1);
    }
    chars += "/F/A";

    // The template and the text each in a heap block of their exact size,
    // the arguments in an array of exactly as many entries as the types
    // (none: a null pointer, as the program passes).
    char *t = strdup(tmpl.c_str());
    char *arg_text = strdup(text.c_str());
    size_t count = strlen(types);
    message_arg *args = count ? new message_arg[count] : nullptr;
    for (size_t i = 0; i < count; ++i)
        args[i] = types[i] == 's' ? message_text(arg_text) : message_char(chars[i]);

    int accepted = format_check(t, types);
    FUZZ_CHECK(accepted || !generated);
    if (accepted) {
        sunk.clear();
        sink_open = 1;
        format_write(t, args, sink);
        sink_open = 0;

        // Widths are at most FORMAT_FIELD_MAX, and there are at most four
        // conversions besides "%%".
        std::vector<char> buf(tmpl.size() + 4 * (FORMAT_FIELD_MAX + text.size()) + 1);
        int n;
        switch (count) {
        case 0: n = snprintf(buf.data(), buf.size(), t); break;
        case 1: n = snprintf(buf.data(), buf.size(), t, arg_text); break;
        case 2: n = snprintf(buf.data(), buf.size(), t, args[0].character, args[1].character); break;
        default:
            n = snprintf(buf.data(), buf.size(), t, args[0].character, args[1].character, args[2].character,
                         args[3].character);
            break;
        }
        FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) < buf.size());
        FUZZ_CHECK(sunk == std::string(buf.data(), static_cast<size_t>(n)));
    }
    delete[] args;
    free(arg_text);
    free(t);
    return 0;
}
