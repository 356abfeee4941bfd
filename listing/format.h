// The message formatter: printf-style templates with %s and %c conversions,
// checked against the argument types before anything is written.
#ifndef DIRPLOT_FORMAT_H
#define DIRPLOT_FORMAT_H

#include <stddef.h>

// One argument of a message: type 's' (text) or 'c' (character). A text
// comes from outside the program unless `own` is set (a message's own text,
// such as a reason another message gives).
struct message_arg {
    char type;
    const char *text;
    char character;
    int own;
};

// Largest width or precision a template may ask for.
#define FORMAT_FIELD_MAX 9999

// 1 when the conversions of tmpl, left to right, are the first of the types
// in `types` ('s' text, 'c' character), each with at most the '-' flag, a
// width and, for 's', a precision; "%%" is a literal percent sign. Fewer
// conversions than types are accepted (the arguments left over are not
// printed); more, another type or any other syntax give 0.
int format_check(const char *tmpl, const char *types);

// Where rendered text goes: plat_write, or a test's collector.
typedef void (*format_sink)(const char *text, size_t n);

// Renders a template that format_check accepted against the same types.
void format_write(const char *tmpl, const message_arg *args, format_sink sink);

// The same, with the texts of the 's' arguments that come from outside the
// program (a label, a path, an argument) given to text_sink, and the
// template's own bytes, its padding and the own texts to sink.
void format_write_split(const char *tmpl, const message_arg *args, format_sink sink, format_sink text_sink);

#endif
