// Start-up: the catalog, the start path, the volume check, the header.
#include "catalog/catalog.h"
#include "listing/listing.h"
#include "listing/message.h"

#include <string.h>

static void report_output_failure(void)
{
    message_report(message_output_fault, nullptr);
}

int main(int argc, char **argv)
{
    plat_init();
    glyph_use_extended();
    catalog_handle = msg_open("dirplot", 0);
    // Resolved now: standard output can fail as late as the last flush,
    // after the catalog is closed.
    message_template(message_output_fault);
    plat_on_output_failure(report_output_failure);

    int status;
    if (!scan_arguments(argc, argv, &status))
        plat_exit(status);

    // The current directory serves as the default path and gives the
    // current drive.
    char text[PLAT_PATH_MAX];
    size_t arg_len = path_arg ? strlen(path_arg) : 0;
    if (!path_arg || arg_len < 2 || path_arg[1] != ':') {
        text[0] = '\\';
        text[1] = '\0';
        plat_current_dir(text, sizeof text);
        if (!path_arg) {
            path_arg = text;
            arg_len = strlen(text);
        }
    }

    // The drive-qualified start path. One too long for the working path is
    // still checked and shown, then reported like a start directory that
    // cannot be searched.
    char drive[3] = {0, 0, 0};
    const char *rest = path_arg;
    if (arg_len >= 2 && path_arg[1] == ':') {
        drive[0] = path_arg[0];
        drive[1] = ':';
        rest = path_arg + 2;
    } else {
        drive[0] = letter_upper(text[0]);
        drive[1] = ':';
    }
    size_t rest_len = strlen(rest);
    // The completion below appends ".\" to a drive alone, "\" to a rest that
    // does not end in one, and nothing otherwise; the walker then appends the
    // "*.*" pattern. The start path is listed when all of it and the
    // terminator fit the working path, exactly as a subdirectory is.
    size_t completion = rest_len == 0 ? 2 : rest[rest_len - 1] == '\\' ? 0 : 1;
    int fits = 2 + rest_len + completion + 3 + 1 <= sizeof path_buffer;

    char root[4] = {drive[0], drive[1], '\\', '\0'};
    char label[PLAT_PATH_MAX];
    if (!plat_volume_label(root, label, sizeof label)) {
        message_write(message_invalid_drive, nullptr);
        msg_close(catalog_handle);
        plat_exit(1);
    }
    if (label[0]) {
        message_arg a = message_text(label);
        message_write(message_header_label, &a);
    } else {
        message_write(message_header, nullptr);
    }
    plat_write_name(drive, 2);
    plat_write_name(rest, rest_len);
    plat_write("\n", 1);

    if (!fits) {
        message_write(message_no_subdirs, nullptr);
        msg_close(catalog_handle);
        plat_exit(0);
    }
    memcpy(path_buffer, drive, 2);
    memcpy(path_buffer + 2, rest, rest_len + 1);
    if (rest_len == 0)
        memcpy(path_buffer + 2, ".\\", 3);
    size_t n = strlen(path_buffer);
    if (path_buffer[n - 1] != '\\') {
        path_buffer[n] = '\\';
        path_buffer[n + 1] = '\0';
    }
    walk_directory();

    // A directory that could not be read in full leaves the listing
    // incomplete: that is said once, after the whole listing.
    status = 0;
    if (plat_search_faulted()) {
        message_report(message_read_fault, nullptr);
        status = PLAT_EXIT_READ;
    }
    msg_close(catalog_handle);
    plat_exit(status);
}
