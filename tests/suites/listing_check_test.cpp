// The listing checker on hand-written listings: good ones parse and render
// back, broken ones are refused at the line that breaks a rule.
#include "tests/cases/e2e_cases.h"
#include "tests/support/listing_check.h"

#include <gtest/gtest.h>

namespace {
// Feeds small listings to the checker and looks at the tree or the error it returns. listing_parse
// fills a listing_dir and returns an empty string, or a message that begins with "line N:";
// listing_render turns the tree back into text. Both take the glyph set and the message for a
// start directory without subdirectories, here none, so the same tree can be written in another
// set or language. listing_canonical does the same for a whole output with header lines, with
// siblings sorted.
const std::string none = LISTING_NO_SUBDIRS;

// The walker's example: readme.txt, docs (guide.txt, img), src (notes.txt).
const std::string example_files = e2e_example_ascii_files;
} // namespace

TEST(listing_check, good_listings_parse_and_render_back)
{
    // The start directory itself is not counted, so a listing of nothing but the message gives 0,
    // 0, 0. In the row of glyph-like names the directories are "|  x", three blanks below it, and
    // "+--", which holds the file "|  \--.txt": 3 directories, 1 file, depth 2. Columns, not
    // characters, decide where a name begins.
    const struct {
        const char *shape;
        std::string text;
        size_t dirs, files, depth;
    } rows[] = {
        {"files and subdirectories at two levels", example_files, 3, 3, 2},
        {"no file option", "+--docs\n|  \\--img\n\\--src\n", 3, 0, 2},
        {"start directory with files only", "   a.txt\n   b.txt\n   \n" + none, 0, 2, 0},
        {"start directory with nothing", none, 0, 0, 0},
        {"names that look like glyphs", "+--|  x\n|  \\--   \n\\--+--\n      |  \\--.txt\n      \n", 3, 1, 2},
        {"a deep chain", "\\--1\n   \\--2\n      \\--3\n         \\--4\n", 4, 0, 4},
    };
    for (const auto &r : rows) {
        listing_dir root;
        ASSERT_EQ(listing_parse(r.text, listing_ascii_glyphs(), none, &root), "") << r.shape;
        EXPECT_EQ(listing_dir_count(root), r.dirs) << r.shape;
        EXPECT_EQ(listing_file_count(root), r.files) << r.shape;
        EXPECT_EQ(listing_depth(root), r.depth) << r.shape;
        // Equal text shows that the tree lost nothing; the counts above show that names and levels
        // were not mixed up on the way.
        EXPECT_EQ(listing_render(root, listing_ascii_glyphs(), none), r.text) << r.shape;
    }
}

TEST(listing_check, extended_sets_round_trip)
{
    listing_dir root;
    ASSERT_EQ(listing_parse(example_files, listing_ascii_glyphs(), none, &root), "");
    for (const listing_glyphs &g : {listing_utf8_glyphs(), listing_cp437_glyphs()}) {
        std::string text = listing_render(root, g, none);
        // This looks for single characters, so it works because no name in the example contains
        // one of them.
        EXPECT_EQ(text.find_first_of("|+\\-"), std::string::npos) << "no ASCII glyph left: " << text;
        listing_dir again;
        ASSERT_EQ(listing_parse(text, g, none, &again), "") << text;
        // Going back to ASCII compares the two trees through their text: a difference made by
        // either set would show here.
        EXPECT_EQ(listing_render(again, listing_ascii_glyphs(), none), example_files);
        // This comes last because it hands the parser the same tree object that the line above
        // still needs.
        EXPECT_NE(listing_parse(text, listing_ascii_glyphs(), none, &again), "") << "parsed with the wrong set";
    }
}

TEST(listing_check, broken_listings_refused_at_their_line)
{
    const struct {
        const char *fault;
        std::string text;
        size_t line; // where the checker must report it
    } rows[] = {
        {"branch glyph on the last sibling", "+--docs\n|  \\--img\n+--src\n", 3},
        {"last glyph on a sibling that is followed", "\\--docs\n   \\--img\n\\--src\n", 3},
        {"vertical continuing below the last sibling", "+--a\n\\--b\n|  \\--c\n", 3},
        {"blank where a sibling still follows", "+--a\n   \\--x\n\\--b\n", 2},
        {"file lines without separator", "|  f\n+--a\n", 2},
        {"separator without file lines", "|  \n+--a\n", 1},
        {"separator in another column than its files", "|  f\n   \n+--a\n", 2},
        {"blank own column although subdirectories follow", "   f\n   \n\\--a\n", 1},
        {"continuing own column without subdirectories", "|  f\n|  \n" + none, 1},
        {"no message for a start directory without subdirectories", "   f\n   \n", 3},
        {"no message at all", "", 1},
        {"message although subdirectories follow", none + "+--a\n", 3},
        {"message below the start directory", "\\--a\n" + none, 2},
        {"file lines after the subdirectories", "+--a\n|  f\n", 2},
        {"file lines of a deeper directory in the wrong column", "\\--a\n   |  f\n   |  \n", 2},
        {"subdirectory line without a name", "+--\n\\--b\n", 1},
        {"last line without line feed", "+--a\n\\--b", 2},
        {"a second group of file lines", "   f\n   \n   g\n   \n" + none, 3},
    };
    for (const auto &r : rows) {
        listing_dir root;
        std::string error = listing_parse(r.text, listing_ascii_glyphs(), none, &root);
        EXPECT_EQ(error.substr(0, error.find(':')), "line " + std::to_string(r.line)) << r.fault << ": " << error;
    }
}

TEST(listing_check, canonical_form_sorts_siblings)
{
    const std::string header = "Directory PATH listing\nD:\\proj\n";
    // Sorting the lines as text would not do. When src moves behind docs, its "+--" becomes "\--"
    // and the bar before notes.txt becomes blank, while docs changes the other way, so the tree
    // has to be sorted and drawn anew.
    const std::string unsorted = "|  z.txt\n"
                                 "|  readme.txt\n"
                                 "|  \n"
                                 "+--src\n"
                                 "|     notes.txt\n"
                                 "|     \n"
                                 "\\--docs\n"
                                 "   \\--img\n";
    const std::string sorted = "|  readme.txt\n"
                               "|  z.txt\n"
                               "|  \n"
                               "+--docs\n"
                               "|  \\--img\n"
                               "\\--src\n"
                               "      notes.txt\n"
                               "      \n";
    std::string canonical;
    ASSERT_EQ(listing_canonical(header + unsorted, 2, listing_ascii_glyphs(), none, &canonical), "");
    EXPECT_EQ(canonical, header + sorted);
    // Errors count lines from the output's start, header included.
    EXPECT_EQ(listing_canonical(header + "+--a\n+--b\n", 2, listing_ascii_glyphs(), none, &canonical).substr(0, 7),
              "line 4:");
    // One line cannot hold the two header lines asked for, which is an error and not an empty
    // listing.
    EXPECT_NE(listing_canonical("one line only\n", 2, listing_ascii_glyphs(), none, &canonical), "");
}

TEST(listing_check, changed_or_empty_message)
{
    listing_dir root;
    // The message is compared with the text passed in, so a translated one is accepted when the
    // caller names it.
    EXPECT_EQ(listing_parse("   f\n   \nKeine\n", listing_ascii_glyphs(), "Keine\n", &root), "");
    EXPECT_EQ(listing_parse("   f\n   \n", listing_ascii_glyphs(), "", &root), "");
    // The reverse case: if no message is expected, the usual one counts as surplus lines.
    EXPECT_NE(listing_parse("   f\n   \n" + none, listing_ascii_glyphs(), "", &root), "");
}
