// The listing command: program-wide state shared by start-up and the walker.
#ifndef DIRPLOT_LISTING_H
#define DIRPLOT_LISTING_H

#include "platform/platform.h"

#include <stddef.h>

// --- start-up state (scan.cpp) -------------------------------------------------

extern int catalog_handle;   // what msg_open returned; passed to every msg_get
extern const char *path_arg; // the path parameter, or null until one is given
extern unsigned char show_files; // 0xFF when files are listed too

// Scans the arguments after the program name. Returns 1 when the listing
// goes on, or 0 when the process must end with *status (help written, or a
// usage error reported).
int scan_arguments(int argc, char **argv, int *status);

// Switch and drive letters are upper-cased from a to z only; every other
// byte stays as it is.
char letter_upper(char c);

// --- walker state (walker.cpp) -------------------------------------------------

// Longest name a slot of the name stack holds, terminator included.
#define NAME_SLOT 260

extern char path_buffer[PLAT_PATH_MAX]; // drive-qualified working path
extern char (*subdir_names)[NAME_SLOT]; // subdirectory names of every open level
extern size_t name_top;                 // slots of subdir_names in use
extern const char **prefix_stack;       // glyph of each column of the current line
extern size_t depth;                    // entries of prefix_stack in use

// Default of message 1.5, "No subdirectories exist" and an empty line.
extern char message_1_5[];

// Lists the directory in path_buffer (ending in '\') and everything below it.
void walk_directory(void);

// --- glyph set (walker.cpp) -----------------------------------------------------

extern const char *glyph_vertical; // a column whose directory has more to come
extern const char *glyph_branch;   // in front of a subdirectory with siblings after it
extern const char *glyph_last;     // in front of the last subdirectory
extern const char glyph_blank[];   // nothing continues in this column

void glyph_use_extended(void);
void glyph_use_ascii(void);

// --- message path (message.cpp) ---------------------------------------------------

// One argument of a message: type 's' (text) or 'c' (character).
struct message_arg {
    char type;
    const char *text;
    char character;
};

// Writes message set.number: the catalog's text or def, with escapes
// converted, rendered with args (whose types spell out `types`). A catalog
// text is used when its conversions match the first of the types (an empty
// text writes nothing); one that does not is replaced by def.
void message_write(int set, int number, char *def, const char *types, const message_arg *args);
// The same, written to standard error: the one-line diagnostics of a run
// that ends with a fault.
void message_report(int set, int number, char *def, const char *types, const message_arg *args);
// The template message_write renders: fetched and converted now, for a
// message that may have to be written after the catalog is closed.
char *message_template(int set, int number, char *def, const char *types);
message_arg message_text(const char *text);
message_arg message_char(char c);

#endif
