// The message path: catalog lookup, escape conversion, checked rendering.
#include "catalog/catalog.h"
#include "listing/format.h"
#include "listing/listing.h"

void message_write(int set, int number, char *def, const char *types, const message_arg *args)
{
    char *text = unescape_message(msg_get(catalog_handle, set, number, def));
    if (text != def && !format_check(text, types))
        text = unescape_message(def); // a template that does not fit its arguments is not used
    format_write(text, args, plat_write);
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
