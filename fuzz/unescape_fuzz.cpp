// Fuzz target: unescape_message on arbitrary text, against a model of the
// escape table. The text sits in a heap block of exactly its size, so any
// read or write past its terminator is reported.
#include "catalog/catalog.h"
#include "fuzz/fuzz_check.h"

#include <stdint.h>
#include <string.h>

#include <string>

static std::string model_unescape(const char *text)
{
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (*p != '\\' || p[1] == '\0') {
            out += *p;
            continue;
        }
        char c = *++p;
        if (c == '0')
            break;
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    std::string want = model_unescape(text);
    size_t before = strlen(text);

    char *got = unescape_message(text);
    FUZZ_CHECK(got == text);
    FUZZ_CHECK(strlen(got) <= before);
    FUZZ_CHECK(want == got);
    // A second conversion of converted text stays within it as well.
    unescape_message(text);
    free(text);
    return 0;
}
