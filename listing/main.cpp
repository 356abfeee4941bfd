// Start-up: the catalog, the start path, the volume check, the header.
#include "catalog/catalog.h"
#include "listing/format.h"
#include "listing/listing.h"

#include <string.h>

// Default texts of the messages written here, modifiable for the message path.
static char message_1_2[] = "Directory PATH listing\n";
static char message_1_3[] = "Directory PATH listing for Volume %s\n";
static char message_5_1[] = "Invalid drive specification\n";
// The diagnostics, written to standard error as the run ends with a fault.
static char message_6_1[] = "Some directories could not be read in full; the listing is incomplete\n";
static char message_6_2[] = "Standard output could not be written\n";

// Fetched at start: standard output can fail as late as the last flush,
// after the catalog is closed.
static const char *output_failure_text;

static void report_output_failure(void)
{
    format_write(output_failure_text, nullptr, plat_write_error);
}

int main(int argc, char **argv)
{
    plat_init();
    glyph_use_extended();
    catalog_handle = msg_open("dirplot", 0);
    output_failure_text = message_template(6, 2, message_6_2, "");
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
        message_write(5, 1, message_5_1, "", nullptr);
        msg_close(catalog_handle);
        plat_exit(1);
    }
    if (label[0]) {
        message_arg a = message_text(label);
        message_write(1, 3, message_1_3, "s", &a);
    } else {
        message_write(1, 2, message_1_2, "", nullptr);
    }
    plat_write_name(drive, 2);
    plat_write_name(rest, rest_len);
    plat_write("\n", 1);

    if (!fits) {
        message_write(1, 5, message_1_5, "", nullptr);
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
    depth = 0;
    name_top = 0;
    walk_directory();

    // A directory that could not be read in full leaves the listing
    // incomplete: that is said once, after the whole listing.
    status = 0;
    if (plat_search_faulted()) {
        message_report(6, 1, message_6_1, "", nullptr);
        status = PLAT_EXIT_READ;
    }
    msg_close(catalog_handle);
    plat_exit(status);
}
