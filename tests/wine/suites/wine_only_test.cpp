// What only the Win32 target has, played under Wine: file attributes, the
// runtime's text mode for catalogs, case-blind environment names, the
// layer's text conversions, catalogs found by their wide names, outside
// texts in the OEM code page, links as reparse points, paths past MAX_PATH,
// why a search could not start, the start path at the 260-unit limit, and
// what a failed write ends with.
#include "tests/cases/scripts_tree.h"
#include "tests/cases/start_limit.h"
#include "tests/support/listing_check.h"
#include "tests/wine/support/wine_support.h"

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
    ASSERT_EQ(listing_canonical(from_crlf(r.output), 2, listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &canonical),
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
        // A text that is not UTF-8 (a catalog written in code page 850)
        // written as its bytes, not converted as UTF-8 would be.
        {"5.1:f\x81r\\n\n", "f\x81r\n"},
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

// The layer holds every outside text as WTF-8 (layer_probe.exe asks its
// converters): each UTF-16 text converts there and back unchanged, a lone
// surrogate included, and malformed bytes (a text cut by a precision, an
// overlong form, a stray continuation byte) become U+FFFD. In WTF-8 no byte of a character beyond ASCII is below
// 0x80, so the catalog's join rule sees no lead byte, even where the ANSI
// code page is a double-byte one (932 under ja_JP).
TEST_F(wine_only, texts_convert_there_and_back)
{
    const struct {
        const char *command, *operand, *expected;
    } rows[] = {
        // A character of each length, and a pair taken as one character.
        {"utf16", "41,e9,65e5,d83d,de00", "41c3a9e697a5f09f9880 0041,00e9,65e5,d83d,de00"},
        // The first character of each length: U+0080, U+0800, and U+10000
        // (the pair D800 DC00).
        {"utf16", "80,800,d800,dc00", "c280e0a080f0908080 0080,0800,d800,dc00"},
        // The last of each length: U+007F, U+07FF, U+FFFF and U+10FFFF (the
        // pair DBFF DFFF, the highest units of each half).
        {"utf16", "7f,7ff,ffff,dbff,dfff", "7fdfbfefbfbff48fbfbf 007f,07ff,ffff,dbff,dfff"},
        // Lone surrogates, and a pair's halves in the wrong order, kept unit for unit.
        {"utf16", "d800,61", "eda08061 d800,0061"},
        {"utf16", "dc00", "edb080 dc00"},
        {"utf16", "de00,d83d", "edb880eda0bd de00,d83d"},
        // A sequence cut short: one U+FFFD for what there is of it.
        {"wtf8", "e697", "fffd"},
        {"wtf8", "e697a5e6", "65e5,fffd"},
        {"wtf8", "f09f98", "fffd"},
        // Bytes that begin no sequence, overlong forms, beyond U+10FFFF.
        {"wtf8", "80bf41", "fffd,fffd,0041"},
        {"wtf8", "c0afe08080", "fffd,fffd,fffd,fffd,fffd"},
        {"wtf8", "f4908080", "fffd,fffd,fffd,fffd"},
        // Surrogates in their three-byte form, as WTF-8 writes them.
        {"wtf8", "eda080edb080", "d800,dc00"},
        // No lead bytes: 0x81 and 0xE0 lead double-byte characters in 932.
        {"lead", "81", "0"},
        {"lead", "e0", "0"},
    };
    run_options o;
    std::string expected;
    for (const auto &r : rows) {
        o.args.push_back(r.command);
        o.args.push_back(r.operand);
        expected += std::string(r.expected) + "\n";
    }
    o.env = {{"LC_ALL", "ja_JP.UTF-8"}};
    run_result out = wine_run("layer_probe.exe", o);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(from_crlf(out.output), expected);
}

// What the read-ahead offers its readers from a directory's records, in
// the search's form (layer_probe.exe builds them): its subdirectories, in
// their order, whatever else their attributes hold, and nothing else: never
// a link or a junction (a directory with a reparse point: a read outside
// the tree), "." or "..", or a file.
TEST_F(wine_only, readers_are_offered_plain_subdirectories_only)
{
    const struct {
        const char *records, *offered;
    } rows[] = {
        {"410:link,10:plain", " plain"},
        {"10:.,10:..,10:...,10:..x,12:.hidden", " ... ..x .hidden"},
        {"416:system_link,13:read_only,20:file,420:file_link,30:archived,80:normal", " read_only archived"},
        {"10:..,410:junction,400:reparse_file", ""},
    };
    run_options o;
    std::string expected;
    for (const auto &r : rows) {
        o.args.insert(o.args.end(), {"subdirs", r.records});
        expected += std::string(r.offered) + "\n";
    }
    run_result out = wine_run("layer_probe.exe", o);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(from_crlf(out.output), expected);
}

// Catalogs are found by their wide names: in a folder that the ANSI code
// page (1252) cannot name, through NLSPATH, and beside a dirplot.exe that
// lives in one, through the folder nls the layer finds from the program's
// own path.
TEST_F(wine_only, catalogs_found_by_their_wide_names)
{
    const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"; // 日本語
    make_tree(e_, {japanese + "/nls/dirplot.de=5.1:gefunden\\n\n"});
    // A folder of 160 units but 480 bytes: within the path limit, which
    // counts units, though not in bytes.
    std::string sun;
    for (int i = 0; i < 80; ++i)
        sun += "\xe6\x97\xa5"; // 日
    make_tree(e_, {sun + "/" + sun + "/nls/dirplot.de=5.1:gefunden\\n\n"});
    std::filesystem::copy_file(win32_program("dirplot.exe"), e_ + "/" + japanese + "/dirplot.exe");
    const struct {
        const char *fault;
        std::string program;
        std::map<std::string, std::string> env;
    } rows[] = {
        {"NLSPATH read or the catalog opened in the ANSI code page", win32_program("dirplot.exe"),
         {{"LANG", "de"}, {"NLSPATH", "E:\\" + japanese + "\\nls"}}},
        {"the program's own path read in the ANSI code page", e_ + "/" + japanese + "/dirplot.exe", {{"LANG", "de"}}},
        {"a catalog path counted in bytes against the limit of units", win32_program("dirplot.exe"),
         {{"LANG", "de"}, {"NLSPATH", "E:\\" + sun + "\\" + sun + "\\nls"}}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.fault);
        run_options o;
        o.env = wine_environment();
        o.env["LC_ALL"] = "C.UTF-8";
        for (const auto &kv : r.env)
            o.env[kv.first] = kv.second;
        o.args = {r.program, "Q:"};
        run_result out = run_program(need_command("wine"), o);
        EXPECT_EQ(out.status, 1);
        EXPECT_EQ(from_crlf(out.output), "gefunden\n");
    }
}

// Below the start path, a subdirectory is descended whatever the length of
// its path: five levels of 90 characters pass MAX_PATH (260 units), where
// the layer opens the search in its "\\?\" form, from the start path's full
// form (".." and a drive's current directory resolved) and the names as
// the searches gave them. A start path too long for the limit is shown and
// reported like one that cannot be searched. Every Win32 build prints the
// same (win32_listing_programs).
TEST_F(wine_only, subdirectories_are_descended_past_max_path)
{
    listing_dir expected;
    std::string line = "cap/";
    listing_dir *level = &expected;
    for (int i = 0; i < 5; ++i) {
        std::string name = scripts_tree_chain_name(i, 90);
        line += name + "/";
        make_tree(e_, {line + "level.txt"});
        level->subdirs.push_back({name, {"level.txt"}, {}});
        level = &level->subdirs.back();
    }
    const std::string listing = listing_render(expected, listing_ascii_glyphs(), LISTING_NO_SUBDIRS);
    const struct {
        const char *start, *cwd; // cwd below E:'s folder
    } rows[] = {
        {"E:\\cap", ""},
        {"E:\\cap\\..\\cap\\.", ""},
        {"E:.", "cap"},
    };
    for (const listing_binary &b : win32_listing_programs()) {
        SCOPED_TRACE(b.label);
        for (const auto &r : rows) {
            SCOPED_TRACE(r.start);
            run_options o;
            o.args = {r.start, "/F", "/A"};
            o.cwd = e_ + "/" + r.cwd;
            run_result out = wine_run(b.path, o);
            EXPECT_EQ(out.status, 0);
            EXPECT_EQ(from_crlf(out.output), std::string("Directory PATH listing\n") + r.start + "\n" + listing);
        }

        std::string long_start = "E:\\" + std::string(300, 'p');
        run_result r = wine_run(b.path, {long_start});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(from_crlf(r.output), "Directory PATH listing\n" + long_start + "\n" LISTING_NO_SUBDIRS);
    }
}

// Below the start path a name is taken as the search gave it, whatever
// the Win32 path rules would make of it: a trailing dot or blank, which a
// path outside the "\\?\" form loses (and then names another folder or
// none), and a device name. Every Win32 build descends each of them.
TEST_F(wine_only, names_below_the_start_are_taken_literally)
{
    make_tree(e_, {"lit/dot./in1.txt", "lit/dot./d1/", "lit/blank /in2.txt", "lit/blank /d2/", "lit/CON/in3.txt",
                   "lit/CON/d3/", "lit/dot/plain.txt"});
    for (const listing_binary &b : win32_listing_programs()) {
        SCOPED_TRACE(b.label);
        run_result r = wine_run(b.path, {"E:\\lit", "/F", "/A"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        std::string canonical;
        ASSERT_EQ(listing_canonical(from_crlf(r.output), 2, listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &canonical),
                  "")
            << r.output;
        EXPECT_EQ(canonical, "Directory PATH listing\n"
                             "E:\\lit\n"
                             "+--CON\n"
                             "|  |  in3.txt\n"
                             "|  |  \n"
                             "|  \\--d3\n"
                             "+--blank \n"
                             "|  |  in2.txt\n"
                             "|  |  \n"
                             "|  \\--d2\n"
                             "+--dot\n"
                             "|     plain.txt\n"
                             "|     \n"
                             "\\--dot.\n"
                             "   |  in1.txt\n"
                             "   |  \n"
                             "   \\--d1\n");
    }
}

// Why a search could not start (layer_probe.exe asks plat_search_unreadable
// after plat_search_open): what the path names decides, whatever error the
// system gives for it (Wine says a name is invalid where a file stands in
// a directory's place). A drive's root with no entry at all is read, empty.
TEST_F(wine_only, a_search_tells_why_it_could_not_start)
{
    std::string f = wine_use_drives({{'D', "FIXTURE"}, {'E', nullptr}, {'F', nullptr}})['F'];
    make_tree(e_, {"file.txt", "dir/inner/"});
    const struct {
        const char *pattern, *expected; // started, reason, entries
    } rows[] = {
        {"E:\\dir\\*.*", "1 0 . .. inner"},
        {"F:\\*.*", "1 0"},
        {"E:\\missing\\*.*", "0 1"},
        {"E:\\missing\\deeper\\*.*", "0 1"},
        {"Q:\\*.*", "0 1"},
        {"E:\\file.txt\\*.*", "0 2"},
        {"E:\\file.txt\\x\\*.*", "0 1"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.pattern);
        run_result out = wine_run("layer_probe.exe", {"search", r.pattern});
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(from_crlf(out.output), std::string(r.expected) + "\n");
    }
}

// Every text from outside, redirected, is written in the OEM code page, as
// the glyphs and the shipped catalogs are: 437 under C.UTF-8, 850 under
// de_DE.UTF-8 (the ANSI code page is 1252 in both). That is the names the
// search gives, the start path and the arguments messages 3.1 and 3.3 echo
// (from the wide command line), and the volume label, so one listing holds
// one code page. Wine reads the host's file names and the label file
// through the host's locale, so both are UTF-8 locales of the host
// (tools/deps.sh generates de_DE.UTF-8).
TEST_F(wine_only, outside_texts_are_written_in_the_oem_code_page)
{
    // ü é ñ ¥, in UTF-8 on the host; D:'s label is "Mü¥".
    const std::string mark = "M\xc3\xbc\xc2\xa5";
    auto dirs = wine_use_drives({{'D', mark.c_str()}, {'E', nullptr}});
    d_ = dirs['D'];
    e_ = dirs['E'];
    make_tree(e_, {"names/caf\xc3\xa9.txt", "names/M\xc3\xbcller/ni\xc3\xb1o/100\xc2\xa5"});
    make_tree(d_, {mark + "/" + mark + "/"});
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
        // The label, the start path and a name, and the arguments messages
        // 3.1 and 3.3 echo: the same bytes in each.
        const std::string oem = std::string("M\x81") + r.yen;
        const struct {
            std::vector<std::string> args;
            int status;
            std::string expected;
        } texts[] = {
            {{"D:\\" + mark, "/A"}, 0, "Directory PATH listing for Volume " + oem + "\nD:\\" + oem + "\n\\--" + oem + "\n"},
            {{"/" + mark}, 255, "Invalid switch - /" + oem + "\n"},
            {{"D:\\", "D:\\" + mark}, 255, "Too many parameters - D:\\" + oem + "\n"},
            // A character beyond the 16-bit range (U+1F600) is one '?', not
            // one for each half of its surrogate pair.
            {{"/x\xf0\x9f\x98\x80y"}, 255, "Invalid switch - /x?y\n"},
            // The same where the text is converted in two pieces and the
            // first would end inside the character: at byte 253 of 261,
            // its four bytes cross the end of the first 256.
            {{"D:\\", "D:" + std::string(251, 'a') + "\xf0\x9f\x98\x80" + "bbbb"}, 255,
             "Too many parameters - D:" + std::string(251, 'a') + "?bbbb\n"},
        };
        for (const auto &t : texts) {
            SCOPED_TRACE(t.args.back());
            o.args = t.args;
            run_result out = wine_run("dirplot.exe", o);
            EXPECT_EQ(out.status, t.status);
            EXPECT_EQ(from_crlf(out.output), t.expected);
        }
    }
}

// A catalog text's widths and precisions count characters, not the bytes
// of the layer's UTF-8: a precision never cuts a character in two, and a
// width pads to that many characters. Message 3.1 echoes the argument,
// redirected in the OEM code page (437 under C.UTF-8: ü is 0x81, and 日
// and 本, which it lacks, are '?').
TEST_F(wine_only, widths_and_precisions_count_characters)
{
    const std::string sun_book = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"; // 日本語
    const struct {
        std::string text, arg, expected;
    } rows[] = {
        {"3.1:X %.2s|\\n", "/\xc3\xbc", "X /\x81|\n"},
        {"3.1:X %4s|\\n", "/\xc3\xbc", "X   /\x81|\n"},
        {"3.1:X %-5.3s|\\n", "/" + sun_book, "X /??  |\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        std::filesystem::remove_all(e_ + "/nls");
        make_tree(e_, {"nls/"});
        write_file(e_ + "/nls/dirplot.xx", r.text + "\n");
        run_options o;
        o.args = {r.arg};
        o.env = {{"LANG", "xx"}, {"NLSPATH", "E:\\nls"}, {"LC_ALL", "C.UTF-8"}};
        run_result out = wine_run("dirplot.exe", o);
        EXPECT_EQ(out.status, 255);
        EXPECT_EQ(from_crlf(out.output), r.expected);
    }
}

// Wine shows a Unix link to a directory as a directory that is a reparse
// point (0x410). One that leads to a directory being listed is drawn and not
// descended; one that leads elsewhere is descended like a directory. Without
// the rule each run below never ends: self and up loop to the path limit,
// and the two links below two/deep double the walk at every turn. The self
// link of two/deep, a level deeper than 1, is told from its own level, not
// from one above or below it.
TEST_F(wine_only, links_to_listed_directories_are_not_descended)
{
    make_tree(e_, {"loops/self->.", "loops/sub/up->..", "loops/two/deep/one->../..", "loops/two/deep/other->../..",
                   "loops/two/deep/self->.", "loops/out->../elsewhere", "elsewhere/inner/back->../../loops"});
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
                      "      +--other\n"
                      "      \\--self\n"},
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
                           "         +--other\n"
                           "         \\--self\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.start);
        run_options o;
        o.env = wine_environment();
        o.args = {win32_program("dirplot.exe"), r.start, "/A"};
        o.seconds = 30;
        run_result out = run_guarded(need_command("wine"), o);
        ASSERT_EQ(out.status, 0) << "137: the walk did not end";
        std::string canonical;
        ASSERT_EQ(listing_canonical(from_crlf(out.output), 2, listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &canonical), "");
        EXPECT_EQ(canonical, std::string("Directory PATH listing\n") + r.start + "\n" + r.expected);
    }
}

// The start path at the working path's limit (tests/cases/start_limit.h), with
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

    // The limit counts UTF-16 units, not the bytes of the layer's UTF-8: 163
    // units of 日 (489 bytes) in two folders fit it.
    std::string sun81, sun82;
    for (int i = 0; i < 81; ++i)
        sun81 += "\xe6\x97\xa5";
    sun82 = sun81 + "\xe6\x97\xa5";
    make_tree(e_, {sun81 + "/" + sun82 + "/sub/"});
    run_options o;
    o.args = {"E:\\" + sun81 + "\\" + sun82, "/A"};
    o.env = {{"LC_ALL", "C.UTF-8"}};
    run_result units = wine_run("dirplot.exe", o);
    EXPECT_EQ(units.status, 0);
    EXPECT_EQ(listing_body(from_crlf(units.output)), "\\--sub\n") << units.output;
}

// Windows has no SIGPIPE: a reader that went away is a failed write, and
// the run ends with status 2, never 0, and quietly, as SIGPIPE ends other
// commands (Wine reports the pipe as not connected, Windows as broken or
// closing). The listing is larger than the output buffer and the pipe
// together, so a write meets the closed pipe whenever the reader leaves.
TEST_F(wine_only, broken_pipe_ends_quietly_with_the_output_status)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 20; ++j)
            lines.push_back("many/directory_with_a_long_name_" + std::to_string(i) + "/file_with_a_long_name_" +
                            std::to_string(j) + ".txt");
    make_tree(d_, lines);
    const struct {
        const char *reader;
        bool no_reader, first_line_only;
        size_t output_limit;
        bool windows_pipe = false; // a CreatePipe pipe, through launch.exe
    } rows[] = {
        {"gone before the start", true, false, 0},
        {"gone after the first line (| head -1)", false, true, 0},
        {"gone after 100 KiB", false, false, 100 * 1024},
        // A pipe of Windows' own whose reader is gone: Wine gives
        // ERROR_NO_DATA (232) there, as Windows does, where a host pipe
        // gives ERROR_PIPE_NOT_CONNECTED.
        {"a CreatePipe pipe, gone before the start", false, false, 0, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.reader);
        run_options o;
        o.args = {"D:\\many", "/F", "/A"};
        o.no_reader = r.no_reader;
        o.first_line_only = r.first_line_only;
        o.output_limit = r.output_limit;
        if (r.windows_pipe) {
            launch_result out = wine_launch("dirplot.exe", "dirplot D:\\many /F /A", o, true);
            EXPECT_EQ(out.exit_code, 2);
            EXPECT_EQ(out.errors, "");
            continue;
        }
        run_result out = wine_run("dirplot.exe", o);
        EXPECT_EQ(out.status, 2);
        EXPECT_EQ(out.errors, "");
    }
}

} // namespace
