// The start path at the working path's limit, as one table that every
// target's runner plays with its own limit (PLAT_PATH_MAX of that target).
//
// A start path is completed for the walker ("\" added unless it ends in one)
// and the walker appends "*.*"; it is listed when that completed pattern and
// its terminator fit the working path. Only the start path keeps that
// limit: a subdirectory reached from its parent is descended at any depth.
// The fixture is a real chain of folders below a drive's root,
// ending in three folders whose completed patterns need limit - 1, limit and
// limit + 1 bytes; each holds the subdirectory "sub", which the listing
// shows exactly when the start path fits.
#ifndef DIRPLOT_TEST_START_LIMIT_H
#define DIRPLOT_TEST_START_LIMIT_H

#include "tests/support/listing_check.h"
#include "tests/support/support.h"

#include <algorithm>
#include <string>
#include <vector>

struct start_limit_row {
    int over;      // bytes the completed pattern and terminator need beyond the limit
    bool trailing; // the start path typed with a trailing '\'
    const char *fault;
};

inline const start_limit_row start_limit_rows[] = {
    {-1, false, "a start path with a byte to spare not listed"},
    {-1, true, "the trailing '\\' counted as a second one"},
    {0, false, "a pattern that fills the working path exactly refused (room kept for \".\\\")"},
    {0, true, "a start path already ending in '\\' given room for another"},
    {1, false, "a pattern one byte too long listed (written past the working path)"},
    {1, true, "a pattern one byte too long listed, with the trailing '\\'"},
};

// The folders of the table below a drive's root: parent ('/'-separated,
// ending in '/') and, for each `over` from -1 to 1, the last folder last[over + 1].
struct start_limit_tree {
    std::string parent;
    std::string last[3];
};

// The completed pattern of "X:\" + parent + last needs its length + 5 bytes
// ("\", "*.*", terminator); parent takes 200-byte names until the last
// folder's name is short enough for any file system.
inline start_limit_tree start_limit_folders(size_t limit)
{
    size_t length = limit - 5 - 1; // of the start path for over = -1, without trailing '\'
    start_limit_tree t;
    while (length - 3 - t.parent.size() > 250)
        t.parent += std::string(200, 'p') + "/";
    size_t n = length - 3 - t.parent.size();
    t.last[0] = std::string(n, 'a');
    t.last[1] = std::string(n + 1, 'b');
    t.last[2] = std::string(n + 2, 'c');
    return t;
}

// The make_tree line of every folder of the fixture.
inline std::vector<std::string> start_limit_lines(const start_limit_tree &t)
{
    std::vector<std::string> lines;
    for (const std::string &last : t.last)
        lines.push_back(t.parent + last + "/sub/");
    return lines;
}

// The start path of a row on drive `drive`.
inline std::string start_limit_path(char drive, const start_limit_tree &t, const start_limit_row &r)
{
    std::string path = std::string(1, drive) + ":\\" + backslashed(t.parent + t.last[r.over + 1]);
    return r.trailing ? path + "\\" : path;
}

// What a row writes after its two header lines, with /A and "\n" line ends.
inline std::string start_limit_listing(const start_limit_row &r)
{
    return r.over <= 0 ? "\\--sub\n" : LISTING_NO_SUBDIRS;
}

// The output of a row whose first header line is head: whether it has
// that header and the start path, and what follows them.
inline bool start_limit_split(const std::string &output, const std::string &head, const std::string &start,
                              std::string *listing)
{
    std::string lines = head + start + "\n";
    *listing = output.substr(std::min(lines.size(), output.size()));
    return output.compare(0, lines.size(), lines) == 0;
}

// The start path of the parent folder, which holds the three last folders.
inline std::string start_limit_parent_path(char drive, const start_limit_tree &t)
{
    std::string parent = t.parent.substr(0, t.parent.size() - 1);
    return std::string(1, drive) + ":\\" + backslashed(parent);
}

// Checks the /A listing of the parent folder (after its two header lines):
// the walker, reaching the three folders from their parent, descends into
// every one of them, those too long to be start paths included. Returns ""
// or the problem.
inline std::string start_limit_check_parent(const start_limit_tree &t, const std::string &body)
{
    listing_dir root;
    std::string problem = listing_parse(body, listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &root);
    if (!problem.empty())
        return problem;
    if (root.subdirs.size() != 3)
        return "not three folders in the parent";
    for (const listing_dir &d : root.subdirs) {
        int over = -1;
        while (over <= 1 && d.name != t.last[over + 1])
            ++over;
        if (over > 1)
            return "an unknown folder " + d.name;
        if (d.subdirs.size() != 1 || d.subdirs[0].name != "sub")
            return "the folder " + std::to_string(over) + " byte(s) beyond the limit not descended";
    }
    return "";
}

#endif
