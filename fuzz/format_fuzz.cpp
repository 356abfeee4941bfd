// Fuzz target: the message formatter on arbitrary templates against the
// argument lists of the program's messages ("", "s", "cc", "cccc").
// format_write runs only on templates format_check accepted, and the sink
// refuses any write outside such a run. An accepted template uses nothing
// beyond what printf means by it, so its output must equal snprintf's.
//
// Input: one byte choosing the argument list, then the template, a zero
// byte, the text argument, a zero byte, the character arguments.
#include "fuzz/fuzz_check.h"
#include "listing/format.h"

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const lists[] = {"", "s", "cc", "cccc"};
    if (size == 0)
        return 0;
    const char *types = lists[data[0] % 4];
    std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    size_t z1 = rest.find('\0');
    std::string tmpl = rest.substr(0, z1);
    std::string text = z1 == std::string::npos ? "LABEL" : rest.substr(z1 + 1).c_str();
    size_t z2 = z1 == std::string::npos ? std::string::npos : rest.find('\0', z1 + 1);
    std::string chars = z2 == std::string::npos ? "" : rest.substr(z2 + 1);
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

    if (format_check(t, types)) {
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
