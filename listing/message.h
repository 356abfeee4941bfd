// The messages of the listing command and the one road each of them takes:
// the catalog's text or the built-in one, escapes converted, checked against
// the message's arguments, rendered.
#ifndef DIRPLOT_MESSAGE_H
#define DIRPLOT_MESSAGE_H

#include "listing/format.h"

// Every message the command writes. Each names one row of message_table.
enum message_id {
    message_header,           // 1.2 the header of a volume without a label
    message_header_label,     // 1.3 the header naming the volume label
    message_no_subdirs,       // 1.5 the start directory has no subdirectory
    message_help_purpose,     // 2.1
    message_help_usage,       // 2.2
    message_help_files,       // 2.3
    message_help_ascii,       // 2.4
    message_help_licence,     // 4.20
    message_help_catalog,     // 4.8
    message_invalid_switch,   // 3.1
    message_too_many,         // 3.3
    message_invalid_drive,    // 5.1
    message_read_fault,       // 6.1 standard error: a directory could not be read in full: the first, why
    message_output_fault,     // 6.2 standard error: standard output could not be written
    // Standard error: what the listing cannot say.
    message_start_unreadable, // 6.3 the start directory could not be listed: its path, why
    message_subdirs_unreadable, // 6.4 subdirectories drawn empty: how many, the first one's path, why
    message_drive_form,       // 6.5 POSIX: an argument read as a switch names a directory: the drive form
    message_drive_of_directory, // 6.23 POSIX: as 6.5 where the drive form cannot be shown: the drive
    message_drive_entry_ignored, // 6.6 POSIX: a malformed drive table entry
    message_drive_entry_unusable, // 6.7 POSIX: the drive's table entry names no folder to enter
    message_cwd_unnamed,      // 6.8 the working directory cannot be named
    message_catalog_unread,   // 6.9 a catalog that opened could not be read whole: its path
    // Standard error: help for habits of other systems.
    message_help_habit,       // 6.18 --help, -h or -? given: the argument, the help switch to write
    message_cwd_outside_drives, // 6.20 no drive holds the working directory: its path
    message_drive_table_empty, // 6.21 POSIX: the drive table names no drive: the setting
    message_drive_entry_replaced, // 6.22 POSIX: an entry replaced by a later one for its letter
    // Why a directory could not be read: the last argument of 6.3 and 6.4,
    // parts of a line rather than lines.
    message_reason_missing,   // 6.10
    message_reason_not_directory, // 6.11
    message_reason_denied,    // 6.12
    message_reason_too_long,  // 6.13
    message_reason_other,     // 6.14
    // Why a directory could not be read in full: the last argument of 6.1
    // (or 6.14 for any other failure). The reasons come last.
    message_fault_device,     // 6.15
    message_fault_memory,     // 6.16
    message_fault_files,      // 6.17
    message_count
};

struct message_def {
    message_id id;     // its own index in message_table
    int set, number;   // its catalog key, set.number
    const char *types; // its arguments, in order: 's' a text, 'c' a character
    const char *text;  // the built-in text; it holds no escapes
};

extern const message_def message_table[message_count];

// Writes the message to standard output: the catalog's text, or the
// built-in one when there is none or it does not fit `args` (whose types
// are the message's `types`), rendered with args.
void message_write(message_id id, const message_arg *args);
// The same, to standard error: the one-line diagnostics of a run that ends
// with a fault.
void message_report(message_id id, const message_arg *args);
// The template message_write renders, fetched and converted on first use
// and kept: a message can be written after the catalog is closed.
const char *message_template(message_id id);

// A text from outside the program (a path, a label, an argument).
message_arg message_text(const char *text);
// The text of another message, such as a reason, as an argument.
message_arg message_own(message_id id);
message_arg message_char(char c);

#endif
