// The listing command: program-wide state shared by start-up and the walker.
#ifndef DIRPLOT_LISTING_H
#define DIRPLOT_LISTING_H

#include "platform/platform.h"

// --- start-up state (scan.cpp) -------------------------------------------------

extern int catalog_handle;   // what msg_open returned; passed to every msg_get
extern const char *path_arg; // the path parameter, or null until one is given
extern bool show_files;      // /F: the files of each directory are listed too

// Scans the arguments after the program name. Returns 1 when the listing
// goes on, or 0 when the process must end with *status (help written, or a
// usage error reported).
int scan_arguments(int argc, char **argv, int *status);

// After the line that names it (a usage error, the listing): an argument
// that asks for help as other systems' commands do (--help, -h, -?) gets
// a line pointing to the help switch, on standard error.
void scan_report_help_habit(void);

// Switch and drive letters are upper-cased from a to z only; every other
// byte stays as it is.
char letter_upper(char c);

// --- walker (walker.cpp) -------------------------------------------------------

// The drive-qualified working path; it holds PLAT_PATH_MAX bytes at the
// start and grows as the walker descends.
extern char *path_buffer;

// Makes room in path_buffer for n more bytes after its first `used`.
void path_reserve(size_t used, size_t n);

// Lists the directory in path_buffer (ending in '\') and everything below it,
// however deep: the open levels are kept on the walker's own stacks, so the
// process stack the walk takes does not grow with the depth.
void walk_directory(void);

// Directories the walk could not read, each drawn with nothing below it,
// for the lines on standard error after the listing: the reason the start
// directory could not be read (a PLAT_UNREADABLE_ code, 0 when it was), and
// how many subdirectories could not be, the first one's reason and path
// (without its trailing '\'; null while there is none).
extern int walk_start_unreadable;
extern size_t walk_unreadable_count;
extern int walk_unreadable_reason;
extern char *walk_unreadable_first;

// The first directory whose search met a fault (plat_search_faulted turned
// non-zero while it was searched), for the line after the listing: 1 when
// it is the start directory, else its path as walk_unreadable_first has
// it (null while there is none).
extern int walk_fault_at_start;
extern char *walk_fault_first;

// --- glyph set (walker.cpp) -----------------------------------------------------

extern const char *glyph_vertical; // a column whose directory has more to come
extern const char *glyph_branch;   // in front of a subdirectory with siblings after it
extern const char *glyph_last;     // in front of the last subdirectory
extern const char glyph_blank[];   // nothing continues in this column

void glyph_use_extended(void);
void glyph_use_ascii(void);

#endif
