// Backslash escapes of catalog texts, converted in place.
#include "catalog/catalog.h"

char *unescape_message(char *text)
{
    char *in = text;
    char *out = text;
    while (*in) {
        if (*in != '\\' || in[1] == '\0') { // a final backslash stays
            *out++ = *in++;
            continue;
        }
        char c = in[1];
        in += 2;
        switch (c) {
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 't': *out++ = '\t'; break;
        case '0': *out = '\0'; return text; // ends the text for every later use
        default: *out++ = c; break;         // \\ and \<other> give the character
        }
    }
    *out = '\0';
    return text;
}
