// The argument scan: switches, the path parameter, help and usage errors.
#include "catalog/catalog.h"
#include "listing/listing.h"
#include "listing/message.h"

#include <string.h>

int catalog_handle;
const char *path_arg = nullptr;
bool show_files = false;

// Switch and drive letters are upper-cased from a to z only; every other
// byte stays as it is.
char letter_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

static void write_help(void)
{
    message_arg f[] = {message_char('/'), message_char('F'), message_char('/'), message_char('A')};
    message_arg a[] = {message_char('/'), message_char('A')};
    message_write(message_help_purpose, nullptr);
    message_write(message_help_usage, f);
    message_write(message_help_files, f);
    message_write(message_help_ascii, a);
    message_write(message_help_licence, nullptr);
    message_write(message_help_catalog, nullptr);
}

// The arguments, for a usage error that looks at all of them.
static int scan_argc;
static char **scan_argv;

// The first argument that asks for help the way other systems' commands
// do; null when there is none.
static const char *help_habit;

static int is_help_habit(const char *arg)
{
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "-?") == 0;
}

void scan_report_help_habit(void)
{
    if (help_habit) {
        message_arg a[] = {message_text(help_habit), message_text(PLAT_HELP_SWITCH)};
        message_report(message_help_habit, a);
    }
}

// A usage error: the message naming the whole argument, status -1.
static int usage_error(message_id id, const char *arg, int *status)
{
    message_arg a = message_text(arg);
    message_write(id, &a);
    // A POSIX path typed where a drive path belongs reads as a switch; only
    // one that names a directory gets a drive to write instead.
    int drive_only;
    if (id == message_invalid_switch)
        if (const char *form = plat_drive_form(arg, &drive_only)) {
            message_arg b[] = {message_text(arg), message_text(form)};
            message_report(drive_only ? message_drive_of_directory : message_drive_form, b);
        }
    for (int i = 1; !help_habit && i < scan_argc; ++i)
        if (is_help_habit(scan_argv[i]))
            help_habit = scan_argv[i];
    scan_report_help_habit();
    msg_close(catalog_handle);
    *status = -1;
    return 0;
}

int scan_arguments(int argc, char **argv, int *status)
{
    scan_argc = argc;
    scan_argv = argv;
    help_habit = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!help_habit && is_help_habit(arg))
            help_habit = arg;
        for (const char *p = arg; *p;) {
            if (*p != '/') {
                if (path_arg)
                    return usage_error(message_too_many, arg, status);
                path_arg = arg; // the whole argument, switches before included
                break;
            }
            char letter = letter_upper(p[1]);
            if (letter == '?') {
                write_help();
                *status = 0;
                return 0;
            }
            if (letter == 'A')
                glyph_use_ascii();
            else if (letter == 'F')
                show_files = true;
            else
                return usage_error(message_invalid_switch, arg, status);
            p += 2;
        }
    }
    return 1;
}

