// Listing checker: reads the walker's part of a dirplot listing back into a
// tree by its glyph columns, checking every glyph against the drawing rules,
// and renders a tree the way the walker draws it. Sorting the siblings and
// rendering again gives a text that does not depend on the file system's
// order, so two listings of one tree compare equal whatever their order.
//
// The drawing rules checked (column k of a line is its k-th glyph):
// - a subdirectory line is the parent's columns, then branch (more siblings
//   follow) or last (the last one), then the name;
// - below a subdirectory, its parent's column holds vertical while siblings
//   follow and blank below the last one;
// - a directory's file lines are its parent's columns, then its own column
//   (vertical when it has subdirectories, blank when not), then the name;
//   they come before its subdirectories and end with a separator line made of
//   the same columns and nothing else; no file lines, no separator;
// - the start directory (no parent columns) writes the no-subdirectories
//   message after its files when it has no subdirectory, and only then;
// - every line ends in "\n", and nothing follows the start directory's part.
// Names are taken as they stand after the columns; a name holding "\n" cannot
// be read back.
#ifndef DIRPLOT_LISTING_CHECK_H
#define DIRPLOT_LISTING_CHECK_H

#include <string>
#include <vector>

// The four glyphs of one set as the output holds them; each covers three columns.
struct listing_glyphs {
    std::string vertical, branch, last, blank;
};
listing_glyphs listing_ascii_glyphs(); // "|  ", "+--", "\--", "   "
listing_glyphs listing_utf8_glyphs();  // U+2502, U+251C, U+2514 (and U+2500) in UTF-8
listing_glyphs listing_cp437_glyphs(); // code page 437 bytes B3, C3, C0 (and C4)

// One directory of a listing: its name (empty for the start directory), its
// file lines and its subdirectories, in listing order.
struct listing_dir {
    std::string name;
    std::vector<std::string> files;
    std::vector<listing_dir> subdirs;
};

// Parses text, the walker's part of a listing (everything after the two
// header lines), into *root. no_subdirs is the no-subdirectories message as
// written (LISTING_NO_SUBDIRS of tests/support/support.h in English; "" when it writes
// nothing). Returns "" on success, else "line N: <what is wrong>" for the
// first line that breaks a rule (N counts from 1 within text).
std::string listing_parse(const std::string &text, const listing_glyphs &glyphs, const std::string &no_subdirs,
                          listing_dir *root);

// Sorts the files and subdirectories of dir and of everything below it by
// their bytes.
void listing_sort(listing_dir *dir);

// The walker's drawing of root, with the glyphs and message given.
std::string listing_render(const listing_dir &root, const listing_glyphs &glyphs, const std::string &no_subdirs);

// A whole output in canonical form: its first header_lines lines unchanged,
// then the rest parsed, sorted and rendered again. Returns "" and the text in
// *canonical, or the problem ("line N" counting from the output's first line).
std::string listing_canonical(const std::string &output, size_t header_lines, const listing_glyphs &glyphs,
                              const std::string &no_subdirs, std::string *canonical);

// Counts of a tree, for invariants over large listings.
size_t listing_dir_count(const listing_dir &root);  // subdirectories at every level, root not counted
size_t listing_file_count(const listing_dir &root); // file lines at every level
size_t listing_depth(const listing_dir &root);      // levels below root (0: no subdirectory)

// The paths of every directory below root ("a", "a/b", ...), in listing order.
std::vector<std::string> listing_paths(const listing_dir &root);

#endif
