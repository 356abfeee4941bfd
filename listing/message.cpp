// The message path: catalog lookup, escape conversion, checked rendering,
// to standard output or, for diagnostics, to standard error.
#include "catalog/catalog.h"
#include "listing/format.h"
#include "listing/listing.h"

char *message_template(int set, int number, char *def, const char *types)
{
    char *text = unescape_message(msg_get(catalog_handle, set, number, def));
    if (text != def && !format_check(text, types))
        text = unescape_message(def); // a template that does not fit its arguments is not used
    return text;
}

void message_write(int set, int number, char *def, const char *types, const message_arg *args)
{
    format_write(message_template(set, number, def, types), args, plat_write);
}

void message_report(int set, int number, char *def, const char *types, const message_arg *args)
{
    format_write(message_template(set, number, def, types), args, plat_write_error);
}

message_arg message_text(const char *text)
{
    message_arg a = {'s', text, 0};
    return a;
}

message_arg message_char(char c)
{
    message_arg a = {'c', nullptr, c};
    return a;
}
