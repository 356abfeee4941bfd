// Hostile catalogs and environment: catalog files and LANG / NLSPATH values
// written to break the reader, the search or the formatter. None may crash
// or hang dirplot; a text that cannot be used yields the built-in text.
#include "tests/support/catalog_files.h"
#include "tests/support/support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

static const std::string listing_default =
    "Directory PATH listing for Volume LBL\nT:\\\n" LISTING_NO_SUBDIRS;

// A fixture with an empty tree as drive T: and catalog folders nls1 and nls2.
struct catalog_fixture {
    temp_dir d;
    catalog_fixture() { make_tree(d.path(), {"tree/", "nls1/", "nls2/"}); }
    run_options options(const std::vector<std::string> &args, const std::string &lang,
                        const std::string &nlspath) const
    {
        run_options o = listing_options(d / "tree", args);
        o.env["LANG"] = lang;
        o.env["NLSPATH"] = nlspath;
        return o;
    }
    // Runs dirplot with LANG=xx and NLSPATH=nls1;nls2.
    run_result run(const std::vector<std::string> &args) const
    {
        return run_guarded(dirplot_binary(), options(args, "xx", d / "nls1" + ";" + d / "nls2"));
    }
};

// Texts of message 1.3 (one text argument). Refused ones must yield the
// built-in text; accepted ones, the label used or left out, are rendered as
// printf would.
TEST(hostile_catalog, templates_that_do_not_fit_their_arguments)
{
    const char *refused[] = {
        "%d", "%i", "%u", "%o", "%x", "%X", "%f", "%F", "%e", "%E", "%g", "%G", "%a", "%A", "%p", // other types
        "%n", "%hn", "%lln", "%1$n",                                                              // writes
        "%*d", "%*s", "%.*s", "%-*s",                                                             // widths from arguments
        "%1$s", "%2$s",                                                                           // positions
        "%ls", "%S", "%C", "%lc", "%hhs", "%zs", "%Ls", "%js", "%ts",                             // length modifiers
        "%'s", "%+s", "% s", "%#s", "%0s", "%05s",                                                // other flags
        "%", "Volume %", "%-", "%5", "%.", "%5.",                                                 // cut short
        "%10000s", "%.10000s", "%99999999999999999999s",                                          // fields too wide
        "%s%s", "%s %c", "%c", "%s%", "%s%n",                                                     // too many, wrong type, a fault after %s
        "%m", "%w", "%b", "%I64d", "%\\n",                                                        // no such conversion
    };
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        catalog_fixture f;
        write_file(f.d / "nls1/dirplot.xx", std::string("1.3:") + text + "\n");
        run_result r = f.run({"T:\\"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.output, listing_default);
    }

    struct row {
        const char *text;
        const char *header;
    } accepted[] = {
        {"[%s]\\n", "[LBL]\n"},
        {"[%-6s]\\n", "[LBL   ]\n"},
        {"[%6.2s]\\n", "[    LB]\n"},
        {"[%.0s]\\n", "[]\n"},
        {"100%% %s\\n", "100% LBL\n"},
        // Fewer conversions than arguments: the label is not printed.
        {"no conversion\\n", "no conversion\n"},
        {"%%s\\n", "%s\n"},
        {"", ""}, // an empty text writes nothing
        {"%9999s", nullptr}, // the widest field: 9,996 blanks, then the label
    };
    for (const row &a : accepted) {
        SCOPED_TRACE(a.text);
        catalog_fixture f;
        write_file(f.d / "nls1/dirplot.xx", std::string("1.3:") + a.text + "\n");
        run_result r = f.run({"T:\\"});
        EXPECT_EQ(r.status, 0);
        std::string header = a.header ? a.header : std::string(9996, ' ') + "LBL";
        EXPECT_EQ(r.output, header + "T:\\\n" LISTING_NO_SUBDIRS);
    }

    // The help texts take characters: "%s" there is refused, "%c" used.
    catalog_fixture f;
    write_file(f.d / "nls1/dirplot.xx", "2.2:%s%s%s%s\\n\n2.3:<%c%c>\\n\n2.4:%c%c%c\\n\n");
    run_result r = f.run({"/?"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("DIRPLOT [drive:][path] [/F] [/A]\n</F>\n   /A   Use ASCII"), std::string::npos)
        << r.output;
}

// Catalog files that are not what a catalog should be.
TEST(hostile_catalog, files_that_are_no_catalogs)
{
    std::string random(64 * 1024, '\0');
    unsigned x = 12345;
    for (char &c : random) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    struct row {
        const char *what;
        std::string bytes;
        std::string header; // the first line written
    } rows[] = {
        {"binary bytes", random, "Directory PATH listing for Volume LBL\n"},
        {"zero bytes inside lines: the line ends there for the reader",
         [] {
             const char bytes[] = "1.\0" "3:hidden %s\\n\n1.3:Vol %s\\n\0 junk %d\n";
             return std::string(bytes, sizeof bytes - 1);
         }(), "Vol LBL\n"},
        {"only ':' lines", ":\n::\n:::::\n", "Directory PATH listing for Volume LBL\n"},
        {"':' before the key", "::1.3:Colons %s\\n\n", "Colons LBL\n"},
        {"a byte order mark before the first key", "\xef\xbb\xbf" "1.3:Marked %s\\n\n", "Marked LBL\n"},
        {"keys of 100 characters beside a real one",
         std::string(98, '1') + ".3:long key %s\\n\n1.3" + std::string(97, 'x') + ":long key %s\\n\n1.3:Real %s\\n\n",
         "Real LBL\n"},
        {"lines without a line feed at the end", "1.3:Whole %s\\n\n1.3:cut %s\\n", "Whole LBL\n"},
        {"carriage returns and the 0x1A end mark", "1.3:CR %s\\n\r\n\x1a" "1.3:after the mark %s\\n\n", "CR LBL\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        catalog_fixture f;
        write_file(f.d / "nls1/dirplot.xx", r.bytes);
        run_result out = f.run({"T:\\"});
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.errors, "");
        EXPECT_EQ(out.output, r.header + "T:\\\n" LISTING_NO_SUBDIRS);
    }
}

// A line of 50 MB: read whole, written whole, and the lines after it still load.
TEST(hostile_catalog, line_of_fifty_megabytes)
{
    catalog_fixture f;
    const size_t big = 50u * 1024 * 1024;
    write_file(f.d / "nls1/dirplot.xx", "4.20:" + std::string(big, '~') + "\n2.1:Help\\n\n");
    run_result r = f.run({"/?"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output.compare(0, 5, "Help\n"), 0);
    size_t at = r.output.find('~');
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(r.output.find_first_not_of('~', at), at + big);
}

// Candidates that are no regular files, or cannot be read, are passed over:
// the catalog in nls2 is the one used. Each row spoils nls1.
TEST(hostile_catalog, candidates_that_cannot_be_used_are_passed_over)
{
    struct row {
        const char *what;
        void (*spoil)(const std::string &nls1);
        bool unprivileged;
    } rows[] = {
        {"a directory where the catalog should be",
         [](const std::string &n) { make_tree(n, {"xx/dirplot/", "dirplot.xx/"}); }, false},
        {"a fifo as the catalog (would block an open or a read)",
         [](const std::string &n) {
             mkdir((n + "/xx").c_str(), 0755);
             mkfifo((n + "/xx/dirplot").c_str(), 0644);
             mkfifo((n + "/dirplot.xx").c_str(), 0644);
         },
         false},
        {"a link to a device that never ends",
         [](const std::string &n) { symlink("/dev/zero", (n + "/dirplot.xx").c_str()); }, false},
        {"a catalog the user may not read",
         [](const std::string &n) {
             write_file(n + "/dirplot.xx", "1.3:Unreadable %s\\n\n");
             chmod((n + "/dirplot.xx").c_str(), 0200);
         },
         true},
        {"an element that is a file",
         [](const std::string &n) {
             rmdir(n.c_str());
             write_file(n, "1.3:A file %s\\n\n");
         },
         false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        catalog_fixture f;
        std::string dirplot = binary_copy(f.d, dirplot_binary());
        r.spoil(f.d / "nls1");
        write_file(f.d / "nls2/dirplot.xx", "1.3:Second %s\\n\n");
        run_options o = f.options({"T:\\"}, "xx", f.d / "nls1" + ";" + f.d / "nls2");
        o.seconds = 10;
        o.unprivileged = r.unprivileged;
        run_result out = run_guarded(dirplot, o);
        EXPECT_EQ(out.status, 0);
        // A catalog that is there but may not be read is named; the others are no catalogs.
        std::string unread = f.d / "nls1/dirplot.xx"; // as opened
        EXPECT_EQ(out.errors, r.unprivileged ? builtin_render(message_catalog_unread, {message_text(unread.c_str())}) : "");
        EXPECT_EQ(out.output, "Second LBL\nT:\\\n" LISTING_NO_SUBDIRS);
    }
}

// Environment values of 100,000 characters.
TEST(hostile_catalog, environment_of_a_hundred_thousand_characters)
{
    catalog_fixture f;
    write_file(f.d / "nls2/dirplot.xx", "1.3:Found %s\\n\n");
    std::string huge(100000, 'x');
    std::string many_elements;
    while (many_elements.size() < 100000)
        many_elements += "x;";
    struct row {
        const char *what;
        std::string lang, nlspath;
        std::string header;
    } rows[] = {
        {"LANG too long for any candidate path", huge, f.d / "nls2", "Directory PATH listing for Volume LBL\n"},
        {"one NLSPATH element too long for any path", "xx", huge, "Directory PATH listing for Volume LBL\n"},
        {"50,000 elements before the right one", "xx", many_elements + f.d / "nls2", "Found LBL\n"},
        {"an element too long, then the right one", "xx", huge + ";" + f.d / "nls2", "Found LBL\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        run_result out = run_guarded(dirplot_binary(), f.options({"T:\\"}, r.lang, r.nlspath));
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.errors, "");
        EXPECT_EQ(out.output, r.header + "T:\\\n" LISTING_NO_SUBDIRS);
    }

    // A drive table and a path argument of 100,000 characters.
    run_options o = f.options({"T:\\"}, "", "");
    o.env.erase("LANG");
    std::string half(50000, 'x');
    o.env["DIRPLOT_DRIVES"] = half + ";T=" + f.d / "tree" + "|LBL;" + half;
    run_result out = run_guarded(dirplot_binary(), o);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output, listing_default);

    o.args = {"T:\\" + huge};
    out = run_guarded(dirplot_binary(), o);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output, "Directory PATH listing for Volume LBL\nT:\\" + huge + "\n" LISTING_NO_SUBDIRS);
}
