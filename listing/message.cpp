// The message table and the message path: catalog lookup, escape
// conversion, checked rendering, to standard output or standard error.
#include "listing/message.h"

#include "catalog/catalog.h"
#include "listing/listing.h"

// Every message, in the order of message_id: row i is message i, no key
// appears twice, `types` lists the arguments every caller passes, and the
// built-in text uses each of them, in that order and type, with no escapes
// (it is a C literal and is never converted). A catalog text replaces the
// built-in one when its conversions match the first of `types`.
const message_def message_table[message_count] = {
    {message_header, 1, 2, "", "Directory PATH listing\n"},
    {message_header_label, 1, 3, "s", "Directory PATH listing for Volume %s\n"},
    {message_no_subdirs, 1, 5, "", "No subdirectories exist\n\n"},
    {message_help_purpose, 2, 1, "", "Graphically displays the directory structure of a drive or path.\n"},
    {message_help_usage, 2, 2, "cccc", "DIRPLOT [drive:][path] [%c%c] [%c%c]\n"},
    {message_help_files, 2, 3, "cc", "   %c%c   Display the names of the files in each directory.\n"},
    {message_help_ascii, 2, 4, "cc", "   %c%c   Use ASCII instead of extended characters.\n"},
    {message_help_licence, 4, 20, "", "dirplot, copyright the dirplot authors, is free software under the MIT licence.\n"},
    {message_help_catalog, 4, 8, "",
     "Messages come from the dirplot message catalog, version " CATALOG_VERSION ",\n"
     "a part of dirplot written by the dirplot authors.\n"},
    {message_invalid_switch, 3, 1, "s", "Invalid switch - %s\n"},
    {message_too_many, 3, 3, "s", "Too many parameters - %s\n"},
    {message_invalid_drive, 5, 1, "", "Invalid drive specification\n"},
    {message_read_fault, 6, 1, "ss",
     "Some directories could not be read in full; the listing is incomplete; the first is %s: %s\n"},
    {message_output_fault, 6, 2, "", "Standard output could not be written\n"},
    {message_start_unreadable, 6, 3, "ss", "Cannot list %s: %s\n"},
    {message_subdirs_unreadable, 6, 4, "sss",
     "Subdirectories drawn empty because they could not be read: %s; the first is %s: %s\n"},
    {message_drive_form, 6, 5, "ss", "%s is a directory; to list it, write %s\n"},
    {message_drive_of_directory, 6, 23, "ss", "%s is a directory; to list it, write its path on drive %s\n"},
    {message_drive_entry_ignored, 6, 6, "s", "DIRPLOT_DRIVES entry ignored, not X=DIR or X=DIR|LABEL: %s\n"},
    {message_drive_entry_unusable, 6, 7, "s", "DIRPLOT_DRIVES entry names no folder that can be entered: %s\n"},
    {message_cwd_unnamed, 6, 8, "", "The working directory cannot be named\n"},
    {message_catalog_unread, 6, 9, "s", "The message catalog %s could not be read\n"},
    {message_help_habit, 6, 18, "ss", "%s is no switch of dirplot; for its help, write dirplot %s\n"},
    {message_cwd_outside_drives, 6, 20, "s", "No drive holds the working directory %s\n"},
    {message_drive_table_empty, 6, 21, "s", "DIRPLOT_DRIVES names no drive, so no drive letter exists: %s\n"},
    {message_drive_entry_replaced, 6, 22, "s", "DIRPLOT_DRIVES entry replaced by a later one for the same letter: %s\n"},
    {message_reason_missing, 6, 10, "", "no such directory"},
    {message_reason_not_directory, 6, 11, "", "not a directory"},
    {message_reason_denied, 6, 12, "", "permission denied"},
    {message_reason_too_long, 6, 13, "", "path too long"},
    {message_reason_other, 6, 14, "", "cannot be read"},
    {message_fault_device, 6, 15, "", "input/output error"},
    {message_fault_memory, 6, 16, "", "out of memory"},
    {message_fault_files, 6, 17, "", "too many open files"},
};

// Each message's template once it is resolved; null before its first use.
static const char *message_resolved[message_count];

const char *message_template(message_id id)
{
    if (!message_resolved[id]) {
        const message_def *m = &message_table[id];
        const char *text = m->text;
        // The catalog's text is converted here, once, in its own storage.
        if (char *stored = msg_get(catalog_handle, m->set, m->number, nullptr))
            if (format_check(unescape_message(stored), m->types))
                text = stored; // one that does not fit its arguments is not used
        message_resolved[id] = text;
    }
    return message_resolved[id];
}

void message_write(message_id id, const message_arg *args)
{
    format_write_split(message_template(id), args, plat_write_message, plat_write_name);
}

void message_report(message_id id, const message_arg *args)
{
    format_write_split(message_template(id), args, plat_write_error_message, plat_write_error_name);
}

message_arg message_text(const char *text)
{
    message_arg a = {'s', text, 0, 0};
    return a;
}

message_arg message_own(message_id id)
{
    message_arg a = {'s', message_template(id), 0, 1};
    return a;
}

message_arg message_char(char c)
{
    message_arg a = {'c', nullptr, c, 0};
    return a;
}
