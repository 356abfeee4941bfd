// The platform layer: everything dirplot asks of the operating system.
// listing/ and catalog/ include this header and no operating-system header;
// the files platform/posix*.cpp and platform/win32*.cpp implement it, one
// job each (HACKING.md names them); CMake picks the target's.
#ifndef DIRPLOT_PLATFORM_H
#define DIRPLOT_PLATFORM_H

#include <stddef.h>

// The platform's own path limit, terminator included, as plat_path_length
// counts it: a start path and every file path the catalog builds must fit
// in it. Below the start path the walker's working path grows as it must.
#ifdef _WIN32
#define PLAT_PATH_MAX 260
#else
#define PLAT_PATH_MAX 4096
#endif

// Directory entry attribute bits, as the Win32 file attribute word has them.
#define PLAT_ATTR_READONLY 0x01
#define PLAT_ATTR_HIDDEN 0x02
#define PLAT_ATTR_SYSTEM 0x04
#define PLAT_ATTR_VOLUME 0x08
#define PLAT_ATTR_DIRECTORY 0x10
#define PLAT_ATTR_ARCHIVE 0x20

// The search mask rule: an entry with none of hidden, system and directory
// is always delivered; one with any of them only when the mask holds at
// least one of those it carries.
static inline int plat_attr_matches(unsigned attrs, unsigned mask)
{
    const unsigned special = PLAT_ATTR_HIDDEN | PLAT_ATTR_SYSTEM | PLAT_ATTR_DIRECTORY;
    return (attrs & special) == 0 || (attrs & special & mask) != 0;
}

// Texts that come from outside the program (names, paths, the label, the
// arguments, environment values) are 8-bit texts as the platform holds
// them: on POSIX the bytes as stored; on Win32 the system's wide (UTF-16)
// form written as UTF-8, each unpaired surrogate encoded on its own, so
// that every name the system gives converts back to the same name.

// --- start-up --------------------------------------------------------------

// Called first by main: prepares standard output, and gives the arguments
// in the form above (on Win32 read in wide form and split by the runtime's
// rules, with no wildcard expansion; on POSIX as they are).
void plat_init(int *argc, char ***argv);

// The length of n bytes of path as the platform's path limit counts it:
// bytes on POSIX, UTF-16 units on Win32.
size_t plat_path_length(const char *path, size_t n);

// The bytes of the character that begins text (n >= 1 bytes of it), as the
// drive test and the widths and precisions of messages count characters:
// 1 on POSIX; on Win32 the bytes of its UTF-8 sequence, where a byte that
// begins no sequence is a character of its own.
size_t plat_char_length(const char *text, size_t n);

// The bytes of the drive that begins path[0..n) ("X:": its first character
// and ':', the character as plat_char_length counts it), 0 when the path
// names no drive. Whether the letter names a drive is the layer's to say.
static inline size_t plat_drive_length(const char *path, size_t n)
{
    size_t first = n > 0 ? plat_char_length(path, n) : 0;
    return first > 0 && first < n && path[first] == ':' ? first + 1 : 0;
}

// --- current directory and volumes -----------------------------------------

// The current directory as a full, drive-qualified path ("C:\WORK") into buf.
// Returns 1, or 0 when it cannot be read or does not fit (buf untouched then).
int plat_current_dir(char *buf, size_t size);

// Volume check of the root path "X:\". Returns 1 and the label (empty when
// the volume has none) in label, or 0 when there is no readable volume.
int plat_volume_label(const char *root, char *label, size_t size);

// The drive table (POSIX; on Win32 there is none and each returns null).
// The i-th entry that was ignored as malformed, as written, or null past
// the last; the same for the entries that a later entry for the same
// letter replaced; the table's setting, as written, when it is set, not
// empty and names no drive; the table's entry for a drive letter, as written, or null when
// the table has none for it; the drive-qualified form of arg, quoted for
// the shell, when arg names an existing directory that a drive path names
// (no '\' in a name below the drive), as near to arg as typed as the table
// allows, or the drive alone ("X:", *drive_only set) where standard error
// cannot show that form byte for byte (a control byte in a name), or null
// when arg names no such directory; the working
// directory as the system names it when no drive holds it, or null. The
// entries and the working directory stay valid until the process ends, a
// drive form until the next call.
const char *plat_drive_entry_ignored(int i);
const char *plat_drive_entry_replaced(int i);
const char *plat_drive_table_empty(void);
const char *plat_drive_entry(char letter);
const char *plat_drive_form(const char *arg, int *drive_only);
const char *plat_cwd_outside_drives(void);

// The help switch as a user types it at the platform's shell: quoted on
// POSIX, where an unquoted /? is a file name pattern.
#ifdef _WIN32
#define PLAT_HELP_SWITCH "/?"
#else
#define PLAT_HELP_SWITCH "'/?'"
#endif

// --- directory search --------------------------------------------------------

// The walker's position, which the layer never works out from a path: the
// first plat_search_open of a walk is of the start directory, given whole
// in its pattern; plat_search_enter then tells that the walker descends
// into the subdirectory `name` of the directory it is in (as that
// directory's search delivered the name), and plat_search_leave that it is
// back in the parent. Below the start, the pattern of plat_search_open is
// the walker's working path of that position plus "*.*", of any length.
// What the layers read of a pattern (a directory's path ending in '\',
// then "*.*"): at the start of a walk, POSIX maps the path without the
// "*.*", and Win32 resolves that path to its full form and searches the
// pattern whole; below the start neither reads the pattern at all, and
// Win32 searches the position's own path followed by "*".
void plat_search_enter(const char *name);
void plat_search_leave(void);

// One directory search at a time. plat_search_open takes a pattern ending in
// "*.*" and the attribute mask; it returns null when the search cannot start
// (missing directory, no access, not a directory). plat_search_next delivers
// the entries in the file system's order: 1 with attrs and name (valid until
// the next call), or 0 at the end.
// A directory that is missing, not a directory, not accessible or (POSIX) a
// link below the start path is unreadable: it simply has no entries (one
// removed while it is read keeps those read before). Any
// other failure to open or read one (a device error, the system out of
// memory or descriptors, a read that fails after an entry) is a fault: the
// search delivers what was read before it, and the fault is remembered.
//
// What the walker relies on beyond that:
// - Refused directories. plat_search_open returns null, as for an
//   unreadable directory, for a directory the walk must not enter: on
//   POSIX a symbolic link below the start path (the start directory itself
//   may be reached through links) and a directory already being listed
//   (reached again through a bind mount); on Win32 a link (reparse point)
//   that leads to a directory being listed. The parent draws them all.
// - A second search of the directory searched last (the file pass after
//   the subdirectory pass) is served from the first read: the same entries
//   in the same order, and the directory is not read again.
// - plat_search_close ends the search only. The directories on the way to
//   the one searched last stay known to the layer (on POSIX open, so that a
//   subdirectory opens relative to its parent) until the walker leaves them.
// - Read-ahead: reader threads may read directories before the walker
//   asks, on both targets, by the promise of platform/readahead.h: a
//   search delivers exactly what it would without them.
// A plat_search is the layer's whole state of the walk's search (the
// position, the directories known on the way to it, the entries read);
// there is one, which every plat_search_open hands out.
struct plat_search;
plat_search *plat_search_open(const char *pattern, unsigned mask);
int plat_search_next(plat_search *search, unsigned *attrs, const char **name);
void plat_search_close(plat_search *search);

// Non-zero once a directory search has met a fault: the listing lacks
// entries that the directories hold. The value tells why the first fault
// happened, as far as the layer knows.
#define PLAT_FAULT_OTHER 1   // any other failure of the system
#define PLAT_FAULT_DEVICE 2  // an input/output error of the device
#define PLAT_FAULT_MEMORY 3  // the system ran out of memory
#define PLAT_FAULT_FILES 4   // the system ran out of open files
int plat_search_faulted(void);

// Why the directory searched last could not be read, when it could not:
// after a plat_search_open that returned null, or a search that found the
// directory unreadable while reading it. 0 when it was read, and for a
// directory the walk refuses (a link, one being listed) or a fault (which
// plat_search_faulted tells).
#define PLAT_UNREADABLE_MISSING 1       // it does not exist (or its drive names nothing)
#define PLAT_UNREADABLE_NOT_DIRECTORY 2 // it is a file, or a link to one
#define PLAT_UNREADABLE_DENIED 3        // it may not be read
#define PLAT_UNREADABLE_TOO_LONG 4      // its name or path is longer than the system takes
#define PLAT_UNREADABLE_OTHER 5         // any other reason it cannot be listed (a link loop)
int plat_search_unreadable(void);

// --- catalog files -------------------------------------------------------------

// A file opened for reading in text mode: carriage returns are dropped and a
// byte 0x1A ends the data. plat_file_open returns null when the file cannot be
// opened (only regular files can); plat_file_getc returns a byte (0 to 255)
// or -1 at the end of the data or on a read error, which plat_file_error
// then tells (non-zero) from the end.
struct plat_file;
plat_file *plat_file_open(const char *path);
// After a plat_file_open that returned null: non-zero when the file exists
// but could not be opened (no permission, a device error), 0 when there is
// no such file or it is no regular file.
int plat_file_refused(void);
// A catalog path as the system opened it, for a message: on POSIX the POSIX
// path it maps to ('/' separators), valid until the next call; on Win32
// the path itself.
const char *plat_file_path_shown(const char *path);
int plat_file_getc(plat_file *file);
int plat_file_error(plat_file *file);
void plat_file_close(plat_file *file);

// Non-zero when byte c is the lead byte of a double-byte character in the
// system's ANSI code page (never on POSIX).
int plat_is_lead_byte(unsigned char c);

// --- environment ---------------------------------------------------------------

// The value of an environment variable, or null when it is not set.
const char *plat_getenv(const char *name);

// The language whose catalog msg_open looks for, or null for the built-in
// texts. POSIX: the first of LC_ALL, LC_MESSAGES and LANG that is set and
// not empty, null for "C" and "POSIX". Win32: LANG when it is set (a value
// in the POSIX form ll_CC[.charset][@modifier] read as "ll-CC"), else the
// user's default locale name ("de-DE"), else null.
const char *plat_language(void);

// Another name for that language's catalog, tried after the names the
// language gives: on POSIX, for a locale name ll[_CC].charset[@euro] or
// ll[_CC]@euro whose character set is UTF-8, ISO-8859-1 or ISO-8859-15 in
// any spelling glibc accepts, the name the shipped catalogs have for that
// language, territory and character set (ll_CC.UTF-8, ll_CC, ll_CC@euro;
// ll, ll.ISO-8859-1, ll.ISO-8859-15). Null when there is none, when it is
// the language's own name, and on Win32.
const char *plat_language_alias(void);

// The catalog folder of the program's own installation, which stands in for
// an unset NLSPATH: on Win32 the folder "nls" beside dirplot.exe; on POSIX
// "share/dirplot/nls" of the installation prefix, the folder above the one
// holding the running executable. Returns 1 with the path in buf, or 0 when
// the executable's location is not known, the path does not fit, or no such
// folder exists (as for a program run from its build folder).
int plat_catalog_dir(char *buf, size_t size);

// --- glyphs --------------------------------------------------------------------

// The extended glyph set as the console shows it: index 0 vertical, 1 branch,
// 2 last. Each glyph covers three columns. Null when the console shows no
// box drawing: the walker then draws its ASCII set.
const char *plat_extended_glyph(int index);

// --- standard output and exit ----------------------------------------------------

// Writes n bytes to standard output ("\n" ends a line). Buffered; a failed
// write is remembered and reported by plat_exit.
void plat_write(const char *text, size_t n);

// Writes n bytes of a message (a catalog's text or a built-in one, and what
// the formatter pads it with) to standard output. POSIX: as plat_write. On
// Win32 a message is UTF-8 (the shipped catalogs are) and reaches the
// screen as names do, in the code page in use, its control characters
// (line ends, tabs) kept; one that is not valid UTF-8 (a catalog written in
// a code page) is written as the program's own bytes, as plat_write does.
void plat_write_message(const char *text, size_t n);
// The same to standard error, by the rule of plat_write_error.
void plat_write_error_message(const char *text, size_t n);

// Writes a text that comes from outside the program (a name, a path, the
// label, an argument) to standard output, in the form the console shows:
// on a Win32 console exactly, through its wide output, but each control
// character (C0, DEL, C1) as '?'; redirected, in the
// OEM code page (the system's best fit, or '?'); on POSIX byte for byte,
// except that on a terminal each control byte is written as '?', and in a
// UTF-8 locale also each C1 control and each byte that is not part of valid
// UTF-8.
void plat_write_name(const char *text, size_t n);

// Writes n bytes of a diagnostic to standard error, unbuffered. Standard
// output is flushed first, so that the diagnostic follows what was written
// there; a failure to write standard error itself is ignored.
void plat_write_error(const char *text, size_t n);
// The same for a text from outside the program, by the rule of
// plat_write_name, except that its control bytes are written as '?' also
// when standard error is no terminal: a diagnostic stays one line.
void plat_write_error_name(const char *text, size_t n);

// Names the function that reports a failed standard output (through
// plat_write_error) before the process ends with PLAT_EXIT_OUTPUT. It is
// not called when the reader of a pipe went away: that ends quietly, as
// SIGPIPE ends other commands.
void plat_on_output_failure(void (*report)(void));

// Flushes standard output and ends the process with status (-1 included).
// When standard output could not be written, the status is PLAT_EXIT_OUTPUT.
[[noreturn]] void plat_exit(int status);

// Exit statuses of our own, beyond the program's 0, -1 and 1. A failed
// standard output ends the run at once, and so does memory running out;
// a directory that could not be read in full ends it with PLAT_EXIT_READ
// after the whole listing.
#define PLAT_EXIT_OUTPUT 2
#define PLAT_EXIT_MEMORY 3
#define PLAT_EXIT_READ 4

#endif
