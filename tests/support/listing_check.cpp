// Listing checker: parses a listing by its glyph columns and renders it back.
#include "tests/support/listing_check.h"

#include <algorithm>

// Turns the drawn tree of a listing into nested listing_dir values, checking that its glyph
// columns agree, and draws such values again. listing_canonical ties this together: it skips the
// header lines, parses the rest, sorts it and renders it, so two listings that differ only in
// sibling order give the same text. Parsing is recursive, with one parser holding the position and
// the line number for all levels. Errors are returned as "line N: ..." strings, and an empty
// string means success.
listing_glyphs listing_ascii_glyphs()
{
    return {"|  ", "+--", "\\--", "   "};
}

listing_glyphs listing_utf8_glyphs()
{
    return {"\xE2\x94\x82  ", "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80", "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80", "   "};
}

listing_glyphs listing_cp437_glyphs()
{
    return {"\xB3  ", "\xC3\xC4\xC4", "\xC0\xC4\xC4", "   "};
}

namespace {

bool starts_with(const std::string &text, size_t pos, const std::string &prefix)
{
    // compare shortens the range at the end of the text, so a prefix that runs past it is unequal.
    // pos must not exceed text.size().
    return text.compare(pos, prefix.size(), prefix) == 0;
}

// A cursor over the lines of the text.
struct parser {
    // The references must outlive the parser, which copies neither the text nor the glyphs.
    const std::string &text;
    const listing_glyphs &g;
    const std::string &no_subdirs;
    size_t pos = 0;
    size_t line = 1; // number of the line at pos
    std::string error = {};

    bool at_end() const { return pos >= text.size(); }

    // The line at pos without its "\n"; the caller checked at_end().
    std::string peek() const
    {
        size_t nl = text.find('\n', pos);
        return text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    }

    // Moves past the line feed, or to text.size() when there is none, and keeps line in step with
    // pos.
    void advance()
    {
        size_t nl = text.find('\n', pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        ++line;
    }

    // Keeps the first error only and returns false, so callers can write "return fail(...)" and
    // pass the result up through the recursion.
    bool fail(size_t at, const std::string &what)
    {
        if (error.empty())
            error = "line " + std::to_string(at) + ": " + what;
        return false;
    }

    // The line at pos as `cols` + one of the two glyphs + rest; which one in *which.
    bool split(const std::string &cols, const std::string &a, const std::string &b, int *which, std::string *rest)
    {
        if (at_end())
            return false;
        std::string l = peek();
        // Once this prefix matches, l has at least cols.size() characters, so the compare and
        // substr calls below start within it.
        if (l.compare(0, cols.size(), cols) != 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            const std::string &glyph = i == 0 ? a : b;
            if (l.compare(cols.size(), glyph.size(), glyph) == 0) {
                *which = i;
                *rest = l.substr(cols.size() + glyph.size());
                return true;
            }
        }
        return false;
    }

    // One directory: files, separator, [message], subdirectories. cols holds
    // the columns of the levels above it.
    bool dir(const std::string &cols, bool is_start, listing_dir *d)
    {
        // File lines, in the directory's own column (vertical or blank).
        int own = -1;
        // own is -1 before any file line, 0 for the vertical glyph and 1 for the blank one. This
        // line number is kept because a wrong column shows only after the subdirectories are read.
        size_t first_file_line = 0;
        int which;
        std::string rest;
        while (split(cols, g.vertical, g.blank, &which, &rest)) {
            if (own >= 0 && which != own)
                return fail(line, "file lines of one directory in different columns");
            // Columns and glyph with nothing after them are the separator that ends the file
            // lines.
            if (rest.empty()) {
                if (d->files.empty())
                    return fail(line, "separator line without file lines above it");
                advance();
                break;
            }
            if (own < 0) {
                own = which;
                first_file_line = line;
            }
            d->files.push_back(rest);
            advance();
            // A file line must be followed by another one or by the separator, so a block cut
            // short fails here.
            if (!split(cols, g.vertical, g.blank, &which, &rest))
                return fail(line, "file lines not closed by a separator line");
        }

        // Only the start directory may carry the message; a deeper directory without
        // subdirectories simply ends.
        if (is_start && !(split(cols, g.branch, g.last, &which, &rest))) {
            if (!no_subdirs.empty()) {
                if (!starts_with(text, pos, no_subdirs))
                    return fail(line, "start directory without subdirectories, but no such message");
                // The message may span several lines, and pos jumps over it without advance(), so
                // its line feeds are counted here.
                for (char c : no_subdirs)
                    if (c == '\n')
                        ++line;
                pos += no_subdirs.size();
            }
            if (own == 0)
                return fail(first_file_line, "file lines carry the continuing glyph, but no subdirectory follows");
            return true;
        }

        // Subdirectories: branch for all but the last, last for the last one.
        size_t branch_line = 0;
        // Stops at the first line that does not start with cols and a branch or last glyph. Such a
        // line is left for the level above to try with its shorter columns.
        while (split(cols, g.branch, g.last, &which, &rest)) {
            bool last = which == 1;
            if (rest.empty())
                return fail(line, "subdirectory line without a name");
            size_t this_line = line;
            advance();
            listing_dir child;
            child.name = rest;
            // With the ASCII glyphs, what lies below "+--a" must start with "|  ", and what lies
            // below "\--b" with three spaces, each after the columns in cols.
            if (!dir(cols + (last ? g.blank : g.vertical), false, &child))
                return false;
            d->subdirs.push_back(child);
            if (last) {
                if (split(cols, g.branch, g.last, &which, &rest))
                    return fail(line, "a sibling follows the last-sibling glyph of line " + std::to_string(this_line));
                break;
            }
            branch_line = this_line;
            // The branch glyph promises a sibling, so one must follow once the child has been
            // read. At the end of the text there is no current line to name, so the branch line is
            // reported.
            if (!split(cols, g.branch, g.last, &which, &rest))
                return fail(at_end() ? branch_line : line,
                            "no sibling follows the branch glyph of line " + std::to_string(branch_line));
        }
        // The column of the file lines foretells whether subdirectories follow: vertical needs at
        // least one, blank needs none. Without file lines own is -1 and neither check applies.
        if (own == 0 && d->subdirs.empty())
            return fail(first_file_line, "file lines carry the continuing glyph, but no subdirectory follows");
        if (own == 1 && !d->subdirs.empty())
            return fail(first_file_line, "file lines carry a blank column, but subdirectories follow");
        return true;
    }
};

void render(const listing_dir &d, const std::string &cols, bool is_start, const listing_glyphs &g,
            const std::string &no_subdirs, std::string *out)
{
    // The same rule as the parser checks: files get the vertical glyph only if subdirectories are
    // drawn below them.
    const std::string &own = d.subdirs.empty() ? g.blank : g.vertical;
    for (const std::string &f : d.files)
        *out += cols + own + f + "\n";
    if (!d.files.empty())
        *out += cols + own + "\n";
    // Written as given, so the message has to bring its own line feeds.
    if (is_start && d.subdirs.empty())
        *out += no_subdirs;
    for (size_t i = 0; i < d.subdirs.size(); ++i) {
        bool last = i + 1 == d.subdirs.size();
        *out += cols + (last ? g.last : g.branch) + d.subdirs[i].name + "\n";
        render(d.subdirs[i], cols + (last ? g.blank : g.vertical), false, g, no_subdirs, out);
    }
}

} // namespace

std::string listing_parse(const std::string &text, const listing_glyphs &glyphs, const std::string &no_subdirs,
                          listing_dir *root)
{
    *root = listing_dir();
    // An empty text passes this check and is then parsed as a start directory without entries,
    // which fails if a message is expected.
    if (!text.empty() && text.back() != '\n') {
        size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        return "line " + std::to_string(lines + 1) + ": not ended by a line feed";
    }
    parser p{text, glyphs, no_subdirs};
    if (!p.dir("", true, root))
        return p.error;
    // Lines that no level accepted are left over here, such as one indented deeper than its parent
    // allows.
    if (!p.at_end())
        return "line " + std::to_string(p.line) + ": does not fit the columns of the lines above it";
    return "";
}

// Sorts files and subdirectories by byte value at every level, so the order does not depend on a
// locale.
void listing_sort(listing_dir *dir)
{
    std::sort(dir->files.begin(), dir->files.end());
    for (listing_dir &s : dir->subdirs)
        listing_sort(&s);
    std::sort(dir->subdirs.begin(), dir->subdirs.end(),
              [](const listing_dir &a, const listing_dir &b) { return a.name < b.name; });
}

std::string listing_render(const listing_dir &root, const listing_glyphs &glyphs, const std::string &no_subdirs)
{
    std::string out;
    render(root, "", true, glyphs, no_subdirs, &out);
    return out;
}

// Copies the header unchanged in front of the sorted listing. *canonical is written only on
// success.
std::string listing_canonical(const std::string &output, size_t header_lines, const listing_glyphs &glyphs,
                              const std::string &no_subdirs, std::string *canonical)
{
    size_t pos = 0;
    for (size_t i = 0; i < header_lines; ++i) {
        size_t nl = output.find('\n', pos);
        if (nl == std::string::npos)
            return "line " + std::to_string(i + 1) + ": the header is cut short";
        pos = nl + 1;
    }
    listing_dir root;
    std::string error = listing_parse(output.substr(pos), glyphs, no_subdirs, &root);
    if (!error.empty()) {
        // Renumber from the output's first line.
        size_t n = std::stoul(error.substr(5));
        return "line " + std::to_string(n + header_lines) + error.substr(error.find(':'));
    }
    listing_sort(&root);
    *canonical = output.substr(0, pos) + listing_render(root, glyphs, no_subdirs);
    return "";
}

// Counts the directories at all levels below root, but not root itself.
size_t listing_dir_count(const listing_dir &root)
{
    size_t n = root.subdirs.size();
    for (const listing_dir &s : root.subdirs)
        n += listing_dir_count(s);
    return n;
}

size_t listing_file_count(const listing_dir &root)
{
    size_t n = root.files.size();
    for (const listing_dir &s : root.subdirs)
        n += listing_file_count(s);
    return n;
}

// A root without subdirectories has depth 0; a holding b below it gives 2.
size_t listing_depth(const listing_dir &root)
{
    size_t deepest = 0;
    for (const listing_dir &s : root.subdirs)
        deepest = std::max(deepest, 1 + listing_depth(s));
    return deepest;
}

// Adds each directory before those inside it, in stored order, with paths relative to the root: a,
// a/b, c.
static void collect_paths(const listing_dir &dir, const std::string &prefix, std::vector<std::string> &paths)
{
    for (const listing_dir &s : dir.subdirs) {
        paths.push_back(prefix + s.name);
        collect_paths(s, prefix + s.name + "/", paths);
    }
}

std::vector<std::string> listing_paths(const listing_dir &root)
{
    std::vector<std::string> paths;
    collect_paths(root, "", paths);
    return paths;
}
