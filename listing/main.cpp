// Start-up: the catalog, the start path, the volume check, the header; the
// lines on standard error for what the listing cannot say.
#include "catalog/catalog.h"
#include "listing/listing.h"
#include "listing/message.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void report_output_failure(void)
{
    message_report(message_output_fault, nullptr);
}

static message_id reason_message(int reason)
{
    switch (reason) {
    case PLAT_UNREADABLE_MISSING:
        return message_reason_missing;
    case PLAT_UNREADABLE_NOT_DIRECTORY:
        return message_reason_not_directory;
    case PLAT_UNREADABLE_DENIED:
        return message_reason_denied;
    case PLAT_UNREADABLE_TOO_LONG:
        return message_reason_too_long;
    default:
        return message_reason_other;
    }
}

// After the listing: the start directory that could not be read, with the
// path as typed, and the subdirectories that could not be, in one line.
static void report_unreadable(const char *drive, const char *rest)
{
    if (walk_start_unreadable) {
        size_t drive_len = strlen(drive), rest_len = strlen(rest);
        char *start = static_cast<char *>(malloc(drive_len + rest_len + 1));
        if (!start)
            plat_exit(PLAT_EXIT_MEMORY);
        memcpy(start, drive, drive_len);
        memcpy(start + drive_len, rest, rest_len + 1);
        message_arg a[] = {message_text(start), message_own(reason_message(walk_start_unreadable))};
        message_report(message_start_unreadable, a);
        free(start);
    }
    if (walk_unreadable_count > 0) {
        char count[24];
        snprintf(count, sizeof count, "%zu", walk_unreadable_count);
        message_arg a[] = {message_text(count), message_text(walk_unreadable_first),
                           message_own(reason_message(walk_unreadable_reason))};
        message_report(message_subdirs_unreadable, a);
    }
}

// After the listing: a directory that could not be read in full, the
// first one (the start directory with the path as typed) and why.
static void report_fault(int fault, const char *drive, const char *rest)
{
    message_id why = fault == PLAT_FAULT_DEVICE   ? message_fault_device
                     : fault == PLAT_FAULT_MEMORY ? message_fault_memory
                     : fault == PLAT_FAULT_FILES  ? message_fault_files
                                                  : message_reason_other;
    char *start = nullptr;
    const char *path = walk_fault_first;
    if (!path) { // the start directory, or one the walker could not tell
        size_t rest_len = strlen(rest);
        start = static_cast<char *>(malloc(2 + rest_len + 1));
        if (!start)
            plat_exit(PLAT_EXIT_MEMORY);
        memcpy(start, drive, 2);
        memcpy(start + 2, rest, rest_len + 1);
        path = start;
    }
    message_arg a[] = {message_text(path), message_own(why)};
    message_report(message_read_fault, a);
    free(start);
}

// Completes the start path for the walker into path_buffer: ".\" after a
// drive alone, "\" after a rest that does not end in one, nothing
// otherwise; the walker then appends the "*.*" pattern. Returns 0, with
// path_buffer untouched, when all of that and the terminator do not fit the
// platform's path limit: such a start path is shown, then reported like a
// start directory that cannot be searched.
static int start_path_complete(const char *drive, const char *rest, size_t rest_len)
{
    const char *completion = rest_len == 0 ? ".\\" : rest[rest_len - 1] == '\\' ? "" : "\\";
    size_t completion_len = strlen(completion), drive_len = strlen(drive);
    if (plat_path_length(drive, drive_len) + plat_path_length(rest, rest_len) + completion_len + 3 + 1 > PLAT_PATH_MAX)
        return 0;
    path_reserve(0, drive_len + rest_len + completion_len + 3 + 1); // and the walker's "*.*"
    memcpy(path_buffer, drive, drive_len);
    memcpy(path_buffer + drive_len, rest, rest_len);
    memcpy(path_buffer + drive_len + rest_len, completion, completion_len + 1);
    return 1;
}

int main(int argc, char **argv)
{
    plat_init(&argc, &argv);
    glyph_use_extended();
    catalog_handle = msg_open("dirplot", 0);
    if (const char *unread = msg_unread_path()) {
        message_arg a = message_text(plat_file_path_shown(unread));
        message_report(message_catalog_unread, &a);
    }
    // Resolved now: standard output can fail as late as the last flush,
    // after the catalog is closed.
    message_template(message_output_fault);
    plat_on_output_failure(report_output_failure);

    // Malformed and replaced drive table entries, and a table that names
    // no drive, are named whatever the command line asks: a refused one
    // may be refused for want of them.
    for (int i = 0; const char *entry = plat_drive_entry_ignored(i); ++i) {
        message_arg a = message_text(entry);
        message_report(message_drive_entry_ignored, &a);
    }
    for (int i = 0; const char *entry = plat_drive_entry_replaced(i); ++i) {
        message_arg a = message_text(entry);
        message_report(message_drive_entry_replaced, &a);
    }
    if (const char *table = plat_drive_table_empty()) {
        message_arg a = message_text(table);
        message_report(message_drive_table_empty, &a);
    }
    int status;
    if (!scan_arguments(argc, argv, &status))
        plat_exit(status);

    // The current directory serves as the default path and gives the
    // current drive.
    // Room for PLAT_PATH_MAX units of the platform's path limit in the
    // form outside texts take (UTF-8 on Win32: up to three bytes a unit).
    char text[3 * PLAT_PATH_MAX];
    int cwd_named = 1;
    int drive_from_cwd = 0; // the drive is the working directory's
    size_t arg_len = path_arg ? strlen(path_arg) : 0;
    // The path names a drive when it begins with one ("X:").
    size_t typed_drive = plat_drive_length(path_arg, arg_len);
    if (!typed_drive) {
        drive_from_cwd = 1;
        text[0] = '\\';
        text[1] = '\0';
        cwd_named = plat_current_dir(text, sizeof text);
        if (!path_arg) {
            path_arg = text;
            arg_len = strlen(text);
            typed_drive = plat_drive_length(path_arg, arg_len);
        }
    }

    // The drive-qualified start path: its drive is the first character and
    // ':', and its root that and '\\'.
    char drive[8] = {0};
    const char *rest = path_arg;
    if (typed_drive) {
        memcpy(drive, path_arg, typed_drive);
        rest = path_arg + typed_drive;
    } else {
        drive[0] = letter_upper(text[0]);
        drive[1] = ':';
    }
    size_t drive_len = strlen(drive), rest_len = strlen(rest);
    char root[sizeof drive + 1];
    memcpy(root, drive, drive_len);
    memcpy(root + drive_len, "\\", 2);
    char label[3 * PLAT_PATH_MAX];
    if (!plat_volume_label(root, label, sizeof label)) {
        message_write(message_invalid_drive, nullptr);
        if (!cwd_named) {
            message_report(message_cwd_unnamed, nullptr);
        } else if (drive_from_cwd && text[0] == '\\') {
            // A working directory on no drive is reported with '\' in the
            // drive's place.
            const char *cwd = plat_cwd_outside_drives();
            message_arg a = message_text(cwd ? cwd : text);
            message_report(message_cwd_outside_drives, &a);
        } else if (const char *entry = plat_drive_entry(drive[0])) {
            message_arg a = message_text(entry);
            message_report(message_drive_entry_unusable, &a);
        }
        scan_report_help_habit();
        msg_close(catalog_handle);
        plat_exit(1);
    }
    if (label[0]) {
        message_arg a = message_text(label);
        message_write(message_header_label, &a);
    } else {
        message_write(message_header, nullptr);
    }
    plat_write_name(drive, drive_len);
    plat_write_name(rest, rest_len);
    plat_write("\n", 1);

    if (!start_path_complete(drive, rest, rest_len)) {
        message_write(message_no_subdirs, nullptr);
        walk_start_unreadable = PLAT_UNREADABLE_TOO_LONG;
        report_unreadable(drive, rest);
        scan_report_help_habit();
        msg_close(catalog_handle);
        plat_exit(0);
    }
    walk_directory();
    report_unreadable(drive, rest);
    scan_report_help_habit();

    // A directory that could not be read in full leaves the listing
    // incomplete: that is said once, after the whole listing.
    status = 0;
    if (int fault = plat_search_faulted()) {
        report_fault(fault, drive, rest);
        status = PLAT_EXIT_READ;
    }
    msg_close(catalog_handle);
    plat_exit(status);
}
