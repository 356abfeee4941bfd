// The argument scan: switches, the path parameter, help and usage errors.
#include "catalog/catalog.h"
#include "listing/listing.h"

int catalog_handle;
const char *path_arg = nullptr;
unsigned char show_files = 0;

// Default texts of the messages written here. They are modifiable because
// the message path converts escapes in place.
static char message_2_1[] = "Graphically displays the directory structure of a drive or path.\n";
static char message_2_2[] = "DIRPLOT [drive:][path] [%c%c] [%c%c]\n";
static char message_2_3[] = "   %c%c   Display the names of the files in each directory.\n";
static char message_2_4[] = "   %c%c   Use ASCII instead of extended characters.\n";
static char message_4_20[] = "dirplot, copyright the dirplot authors, is free software under the MIT licence.\n";
static char message_4_8[] = "Messages come from the dirplot message catalog, version " CATALOG_VERSION ",\n"
                            "a part of dirplot written by the dirplot authors.\n";
static char message_3_1[] = "Invalid switch - %s\n";
static char message_3_3[] = "Too many parameters - %s\n";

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
    message_write(2, 1, message_2_1, "", nullptr);
    message_write(2, 2, message_2_2, "cccc", f);
    message_write(2, 3, message_2_3, "cc", f);
    message_write(2, 4, message_2_4, "cc", a);
    message_write(4, 20, message_4_20, "", nullptr);
    message_write(4, 8, message_4_8, "", nullptr);
}

// A usage error: message set.number naming the whole argument, status -1.
static int usage_error(int set, int number, char *def, const char *arg, int *status)
{
    message_arg a = message_text(arg);
    message_write(set, number, def, "s", &a);
    msg_close(catalog_handle);
    *status = -1;
    return 0;
}

int scan_arguments(int argc, char **argv, int *status)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        for (const char *p = arg; *p;) {
            if (*p != '/') {
                if (path_arg)
                    return usage_error(3, 3, message_3_3, arg, status);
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
                show_files = 0xFF;
            else
                return usage_error(3, 1, message_3_1, arg, status);
            p += 2;
        }
    }
    return 1;
}

