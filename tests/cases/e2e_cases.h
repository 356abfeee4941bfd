// End-to-end cases of the dirplot command, as data that any target's runner
// can play: the fixture drives, one row per case, and the comparison of an
// output with what a row expects on a given target.
//
// Cases speak in drive letters only:
//   D:  the fixture drive, labelled E2E_LABEL ("FIXTURE"), holding e2e_fixture_d();
//   E:  a second drive without label, holding e2e_fixture_e();
//   Q:  a drive that does not exist.
// A runner creates the two fixtures in folders of its own (make_tree lines,
// see tests/support/support.h), maps the letters to them (POSIX: DIRPLOT_DRIVES;
// Win32 under Wine: dosdevices links and a .windows-label file), starts the
// program in the row's current directory with exactly the row's environment
// (plus what the mapping itself needs), and checks status and output:
// the status (-1 as its host reports it), standard error (the row's
// `errors`, with the target's line ends), and, for rows whose output is
// captured, e2e_check_output with the target's glyph bytes and line ends. The locale variables of a row only choose the
// glyph bytes on POSIX (UTF-8 when the first of LC_ALL, LC_CTYPE, LANG that
// is set and not empty names UTF-8, as each row's posix_utf8 states; ASCII
// otherwise); Win32 always writes code page 437.
// Under Wine they also choose the Windows user's locale, whose name stands
// in for an unset LANG there (POSIX has no such stand-in): rows that search
// a catalog set LANG, so none depends on it.
// A runner that cannot arrange a row's standard output (e2e_stdout::full
// or closed) skips that row and says so.
#ifndef DIRPLOT_E2E_CASES_H
#define DIRPLOT_E2E_CASES_H

#include "tests/support/support.h"

#include <string>
#include <utility>
#include <vector>

#define E2E_LABEL "FIXTURE"

// Where the program's standard output goes.
enum class e2e_stdout {
    pipe,   // captured and compared
    full,   // a device that refuses every write (/dev/full): only the status counts
    closed, // descriptor 1 closed at start: only the status counts
};

// How the captured output is compared with `expected`.
enum class e2e_compare {
    exact,   // byte for byte (after the target conversion below)
    listing, // two header lines exactly, then the listing checked by its glyph
             // columns and compared with siblings sorted (tests/support/listing_check.h)
};

// Which glyph set a listing row is drawn with (for e2e_compare::listing).
enum class e2e_glyphs { ascii, extended };

// One case. `expected` is written with "\n" line ends; in it, the UTF-8
// box-drawing characters U+2502, U+251C, U+2514 and U+2500 (│ ├ └ ─) stand
// for the extended glyph bytes, whatever the target writes for them.
// Listing rows are written with siblings in byte order.
struct e2e_case {
    // Test name: letters, digits and '_'.
    const char *name = "";
    // The program's whole environment (LANG, NLSPATH, LC_ALL, ...); NLSPATH
    // elements are drive paths such as D:\nls.
    std::vector<std::pair<std::string, std::string>> env = {};
    // Current directory at start, a drive path on D: or E:.
    std::string cwd = "D:\\";
    // argv after the program name, as the program receives it ("" is an
    // empty argument).
    std::vector<std::string> args = {};
    e2e_stdout out = e2e_stdout::pipe;
    // The program's own status: 0, -1 (usage error), 1 (bad drive), 2 (output
    // failed), 4 (a directory not read in full); a runner maps -1 to what its
    // host reports (255 on POSIX).
    int status = 0;
    e2e_compare compare = e2e_compare::exact;
    e2e_glyphs glyphs = e2e_glyphs::ascii;
    // POSIX: the row's locale names UTF-8, so the extended set is written in
    // UTF-8; otherwise POSIX writes the ASCII set for it. Win32 always writes
    // code page 437.
    bool posix_utf8 = false;
    // Message 1.5 as this row's catalog writes it, for e2e_compare::listing.
    std::string no_subdirs = LISTING_NO_SUBDIRS;
    // The whole standard output, when out is e2e_stdout::pipe.
    std::string expected = {};
    // Standard error, "\n" line ends: the diagnostic of a run that ends
    // with a fault, else nothing.
    std::string errors = {};
};

// The rows, in a fixed order.
const std::vector<e2e_case> &e2e_cases();

// The fixture trees of D: and E: as make_tree lines (paths with '/').
const std::vector<std::string> &e2e_fixture_d();
const std::vector<std::string> &e2e_fixture_e();

// The /A /F listing of D:\proj below its two header lines: the walker's
// example (readme.txt; docs with guide.txt and img; src with notes.txt).
extern const char e2e_example_ascii_files[];

// The targets, as they write text.
enum class e2e_target {
    posix, // the extended set as the row's posix_utf8 says; "\n" line ends
    win32, // the extended set as code page 437 bytes; "\r\n" line ends
};

// How the extended glyph set is written.
enum class e2e_encoding { utf8, cp437, ascii };

// The encoding of the row's extended glyphs on the target.
e2e_encoding e2e_row_encoding(const e2e_case &c, e2e_target target);

// text with the glyph characters turned into the encoding's bytes.
std::string e2e_glyph_bytes(const std::string &text, e2e_encoding encoding);

// Compares a row's captured standard output with what it expects on the
// target. Returns "" when they agree, else a readable account of the difference.
std::string e2e_check_output(const e2e_case &c, const e2e_target &target, const std::string &actual);

#endif
