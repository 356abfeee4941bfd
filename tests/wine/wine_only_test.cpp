// What only the Win32 target has, played under Wine: file attributes, the
// runtime's text mode for catalogs, case-blind environment names, the ANSI
// code page's lead bytes, names in the OEM code page, links as reparse
// points, the start path at the 260-byte limit, and what a failed write
// ends with.
#include "tests/hostile.h"
#include "tests/listing_check.h"
#include "tests/start_limit.h"
#include "tests/wine/wine_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

const unsigned attr_readonly = 0x01, attr_hidden = 0x02, attr_system = 0x04;

class wine_only : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto dirs = wine_use_drives({{'D', "FIXTURE"}, {'E', nullptr}});
        d_ = dirs['D'];
        e_ = dirs['E'];
    }
    std::string d_, e_;
};

// Hidden and system entries, files and directories, are listed like any
// other: the layer's mask holds hidden, system and directory.
TEST_F(wine_only, hidden_and_system_entries_are_listed)
{
    make_tree(e_, {"attr/plain.txt", "attr/hidden.txt", "attr/system.txt", "attr/both.txt", "attr/readonly.txt",
                   "attr/.dotfile", "attr/hdir/", "attr/sdir/", "attr/hsdir/inner/"});
    const struct {
        const char *name;
        unsigned attrs;
    } set[] = {{"hidden.txt", attr_hidden},
               {"system.txt", attr_system},
               {"both.txt", attr_hidden | attr_system},
               {"readonly.txt", attr_readonly},
               {"hdir", 0x10 | attr_hidden},
               {"sdir", 0x10 | attr_system},
               {"hsdir", 0x10 | attr_hidden | attr_system}};
    for (const auto &s : set) {
        long got = wine_set_attributes(std::string("E:\\attr\\") + s.name, s.attrs);
        // Wine keeps the attributes in an extended attribute of the file:
        // a file system without them cannot hold this fixture.
        if (got < 0 || (static_cast<unsigned long>(got) & s.attrs) != s.attrs)
            GTEST_SKIP() << "the file system keeps no DOS attributes for " << s.name << " (got " << got << ")";
    }
    // Wine shows a dot file as hidden.
    EXPECT_EQ(wine_set_attributes("E:\\attr\\.dotfile", 0x20) & attr_hidden, static_cast<long>(attr_hidden));

    run_result r = wine_run("dirplot.exe", {"E:\\attr", "/F", "/A"});
    EXPECT_EQ(r.status, 0);
    std::string canonical;
    ASSERT_EQ(listing_canonical(from_crlf(r.output), 2, listing_ascii_glyphs(), "No subdirectories exist\n\n", &canonical),
              "")
        << r.output;
    EXPECT_EQ(canonical, "Directory PATH listing\n"
                         "E:\\attr\n"
                         "|  .dotfile\n"
                         "|  both.txt\n"
                         "|  hidden.txt\n"
                         "|  plain.txt\n"
                         "|  readonly.txt\n"
                         "|  system.txt\n"
                         "|  \n"
                         "+--hdir\n"
                         "+--hsdir\n"
                         "|  \\--inner\n" // a hidden system directory is descended
                         "\\--sdir\n");
}

// How dirplot.exe reads catalogs and finds them. Catalogs are read in the
// runtime's text mode: CR LF ends a line and 0x1A ends the data; the runtime
// keeps a carriage return that no line feed follows, and the layer drops it
// too, so that a catalog reads as on POSIX. Each row makes E:\nls afresh:
// the catalog dirplot.de holding `bytes` and the folders of `dirs`, and runs
// "dirplot Q:" (message 5.1) with LANG=de and NLSPATH=E:\nls, or `env`.
TEST_F(wine_only, catalogs_read_in_text_mode_and_found)
{
    const std::map<std::string, std::string> standard = {{"LANG", "de"}, {"NLSPATH", "E:\\nls"}};
    const struct {
        const char *bytes;
        const char *output;
        std::vector<std::string> dirs = {};
        std::map<std::string, std::string> env = {};
    } rows[] = {
        // CR LF line ends not taken as line ends.
        {"5.1:crlf\\n\r\n", "crlf\n"},
        // A lone carriage return kept in the text.
        {"5.1:lone\rcr\\n\n", "lonecr\n"},
        {"5.1:two\\n\r\r\n", "two\n"},
        // Data after 0x1A read.
        {"5.1:first\\n\n\x1a"
         "5.1:after\\n\n",
         "first\n"},
        // A line cut by 0x1A before its line feed loaded.
        {"5.1:cut\\n\x1a\n", "Invalid drive specification\n"},
        // Lines ended by carriage returns alone taken as lines.
        {"5.1:mac\\n\r5.0:x\r", "Invalid drive specification\n"},
        // Environment names compared exactly, as on POSIX: Windows compares
        // them without regard to case.
        {"5.1:gefunden\\n\n", "gefunden\n", {}, {{"lang", "de"}, {"NlsPath", "E:\\nls"}}},
        // A folder in a candidate's place not passed over (fopen refuses a
        // directory): nls\de\dirplot comes before nls\dirplot.de.
        {"5.1:zweiter Kandidat\\n\n", "zweiter Kandidat\n", {"nls/de/dirplot/"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bytes);
        std::filesystem::remove_all(e_ + "/nls");
        make_tree(e_, {"nls/"});
        make_tree(e_, row.dirs);
        write_file(e_ + "/nls/dirplot.de", row.bytes);
        run_options o;
        o.args = {"Q:"};
        o.env = row.env.empty() ? standard : row.env;
        run_result r = wine_run("dirplot.exe", o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(from_crlf(r.output), row.output);
    }
}

// The catalog's join rule asks IsDBCSLeadByte, which follows the ANSI code
// page of the system (Wine takes it from the locale).
TEST_F(wine_only, lead_bytes_follow_the_ansi_code_page)
{
    run_options o;
    o.args = {"lead", "81", "lead", "41", "lead", "5c"};
    o.env = {{"LC_ALL", "ja_JP.UTF-8"}};
    run_result japanese = wine_run("layer_probe.exe", o);
    EXPECT_EQ(japanese.status, 0);
    EXPECT_EQ(from_crlf(japanese.output), "1\n0\n0\n");
    o.env = {{"LC_ALL", "en_US.UTF-8"}};
    run_result western = wine_run("layer_probe.exe", o);
    EXPECT_EQ(western.status, 0);
    EXPECT_EQ(from_crlf(western.output), "0\n0\n0\n");
}

// The working path holds MAX_PATH (260) bytes with the "*.*" pattern: the
// subdirectory whose path would not fit is drawn and not descended, and a
// start path too long for it is shown and reported like one that cannot be
// searched.
TEST_F(wine_only, working_path_is_max_path)
{
    const std::string name(28, 'n');
    std::string tree = "cap/";
    for (int i = 0; i < 12; ++i)
        tree += std::to_string(i % 10) + name + "/";
    make_tree(e_, {tree});

    std::string expected = "Directory PATH listing\nE:\\cap\n";
    std::string path = "E:\\cap\\";
    std::string indent;
    for (int i = 0; i < 12; ++i) {
        std::string dir = std::to_string(i % 10) + name;
        expected += indent + "\\--" + dir + "\n";
        if (path.size() + dir.size() + 1 + 3 >= 260)
            break; // drawn, not descended
        path += dir + "\\";
        indent += "   ";
    }
    ASSERT_LT(indent.size() / 3, 11u) << "the fixture must reach the limit";
    run_result r = wine_run("dirplot.exe", {"E:\\cap", "/A"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(from_crlf(r.output), expected);

    std::string long_start = "E:\\" + std::string(300, 'p');
    r = wine_run("dirplot.exe", {long_start});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(from_crlf(r.output), "Directory PATH listing\n" + long_start + "\nNo subdirectories exist\n\n");
}

// Names come from FindFirstFileA and the command line in the ANSI code page
// (1252 in both locales here) and are written in the OEM code page, as the
// glyphs and the shipped catalogs are: 437 under C.UTF-8, 850 under
// de_DE.UTF-8. Wine reads the host's file names through its locale, so both
// are UTF-8 locales of the host (tools/deps.sh generates de_DE.UTF-8).
TEST_F(wine_only, names_are_written_in_the_oem_code_page)
{
    // ü é ñ ¥, in UTF-8 on the host.
    make_tree(e_, {"names/caf\xc3\xa9.txt", "names/M\xc3\xbcller/ni\xc3\xb1o/100\xc2\xa5"});
    // The host's locales as "locale -a" names them ("de_DE.utf8"), in lower case.
    run_options probe;
    probe.args = {"-a"};
    probe.env["PATH"] = "/usr/bin:/bin";
    auto folded = [](std::string name) {
        std::string out;
        for (char c : name)
            if (c != '-')
                out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return out;
    };
    std::string locales = "\n" + folded(run_program(need_command("locale"), probe).output);
    const struct {
        const char *locale;
        const char *yen; // the only one of the four whose byte differs between 437 and 850
    } rows[] = {
        // Names written in the ANSI code page (é 0xE9, ü 0xFC, ñ 0xF1, ¥ 0xA5).
        {"C.UTF-8", "\x9d"},
        // Names converted to a fixed code page instead of the system's OEM one.
        {"de_DE.UTF-8", "\xbe"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.locale);
        ASSERT_NE(locales.find("\n" + folded(r.locale) + "\n"), std::string::npos)
            << "the host has no locale " << r.locale << " (tools/deps.sh test generates it)";
        run_options o;
        o.env = {{"LC_ALL", r.locale}};
        o.args = {"E:\\names", "/F", "/A"};
        run_result listing = wine_run("dirplot.exe", o);
        EXPECT_EQ(listing.status, 0);
        EXPECT_EQ(from_crlf(listing.output), std::string("Directory PATH listing\nE:\\names\n"
                                                         "|  caf\x82.txt\n"
                                                         "|  \n"
                                                         "\\--M\x81ller\n"
                                                         "   \\--ni\xa4o\n"
                                                         "         100") +
                                                 r.yen + "\n         \n");
        // The start path of the header comes from the command line.
        o.args = {"E:\\names\\M\xc3\xbcller", "/A"};
        run_result start = wine_run("dirplot.exe", o);
        EXPECT_EQ(start.status, 0);
        EXPECT_EQ(from_crlf(start.output), "Directory PATH listing\nE:\\names\\M\x81ller\n\\--ni\xa4o\n");
    }
}

// Wine shows a Unix link to a directory as a directory that is a reparse
// point (0x410). One that leads to a directory being listed is drawn and not
// descended; one that leads elsewhere is descended like a directory. Without
// the rule each run below never ends: self and up loop to the path limit,
// and the two links below two/deep double the walk at every turn.
TEST_F(wine_only, links_to_listed_directories_are_not_descended)
{
    make_tree(e_, {"loops/self->.", "loops/sub/up->..", "loops/two/deep/one->../..", "loops/two/deep/other->../..",
                   "loops/out->../elsewhere", "elsewhere/inner/back->../../loops"});
    run_result attrs = wine_run("attrs.exe", {"E:\\loops\\self"});
    EXPECT_EQ(from_crlf(attrs.output), "410\n") << "Wine no longer shows a link as a reparse point";
    const struct {
        const char *start;
        const char *expected; // below the header, siblings sorted
    } rows[] = {
        // Links to the directory itself, to the parent, twice to one ancestor,
        // and back to the start through a link that is followed.
        {"E:\\loops", "+--out\n"
                      "|  \\--inner\n"
                      "|     \\--back\n"
                      "+--self\n"
                      "+--sub\n"
                      "|  \\--up\n"
                      "\\--two\n"
                      "   \\--deep\n"
                      "      +--one\n"
                      "      \\--other\n"},
        // A link to the start's parent, which is not being listed, is
        // followed; below it every link to that folder is drawn only.
        {"E:\\loops\\sub", "\\--up\n"
                           "   +--out\n"
                           "   |  \\--inner\n"
                           "   |     \\--back\n"
                           "   +--self\n"
                           "   +--sub\n"
                           "   |  \\--up\n"
                           "   \\--two\n"
                           "      \\--deep\n"
                           "         +--one\n"
                           "         \\--other\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.start);
        run_options o;
        o.env = wine_environment();
        o.args = {win32_program("dirplot.exe"), r.start, "/A"};
        guard_options guard;
        guard.seconds = 30;
        run_result out = run_guarded(need_command("wine"), o, guard);
        ASSERT_EQ(out.status, 0) << "137: the walk did not end";
        std::string canonical;
        ASSERT_EQ(listing_canonical(from_crlf(out.output), 2, listing_ascii_glyphs(), "No subdirectories exist\n\n", &canonical), "");
        EXPECT_EQ(canonical, std::string("Directory PATH listing\n") + r.start + "\n" + r.expected);
    }
}

// The start path at the working path's limit (tests/start_limit.h), with
// the Win32 target's 260 bytes.
TEST_F(wine_only, start_path_at_the_limit)
{
    const size_t win32_path_max = 260; // PLAT_PATH_MAX of the Win32 build (MAX_PATH)
    const start_limit_tree t = start_limit_folders(win32_path_max);
    make_tree(e_, start_limit_lines(t));
    for (const start_limit_row &r : start_limit_rows) {
        SCOPED_TRACE(std::to_string(r.over) + (r.trailing ? ", with '\\': " : ": ") + r.fault);
        run_result out = wine_run("dirplot.exe", {start_limit_path('E', t, r), "/A"});
        EXPECT_EQ(out.status, 0);
        std::string listing;
        EXPECT_TRUE(start_limit_split(from_crlf(out.output), "Directory PATH listing\n", start_limit_path('E', t, r),
                                      &listing))
            << "the header lines differ: " << out.output;
        EXPECT_EQ(listing, start_limit_listing(r));
    }
    run_result parent = wine_run("dirplot.exe", {start_limit_parent_path('E', t), "/A"});
    EXPECT_EQ(parent.status, 0);
    EXPECT_EQ(start_limit_check_parent(t, listing_body(from_crlf(parent.output))), "") << parent.output;
}

// Windows has no SIGPIPE: a reader that went away is a failed write, and
// the run ends with status 2, never 0.
TEST_F(wine_only, broken_pipe_ends_with_the_output_status)
{
    make_tree(d_, {"many/"});
    for (int i = 0; i < 300; ++i)
        make_tree(d_, {"many/directory_with_a_long_name_" + std::to_string(i) + "/"});
    run_options o;
    o.args = {"D:\\many", "/A"};
    o.no_reader = true;
    run_result r = wine_run("dirplot.exe", o);
    EXPECT_EQ(r.status, 2);
}

} // namespace
