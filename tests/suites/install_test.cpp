// What an installed dirplot consists of: the manual page, the licence and
// the layout cmake --install makes.
#include "tests/support/catalog_files.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Checks the manual page and licence in the source tree, then what an install makes of them.
// Tools, the built program and the installed one are all started through run_program, and the
// tests judge the captured status and output or compare file bytes. The last test depends on its
// order: it installs into a temporary prefix, compares the installed files with source and build,
// and then runs the program from that prefix to see which catalog it picks.
const std::string source_dir = DIRPLOT_SOURCE_DIR;

} // namespace

// Both formatters take the page without a single warning.
TEST(manual_page, renders_without_warnings)
{
    // With -z groff formats the page but prints none of it, and -ww turns on all its warnings;
    // mandoc's lint output likewise holds messages alone. So whatever either tool writes is a
    // complaint.
    struct row {
        const char *tool;
        std::vector<std::string> args;
    } rows[] = {
        {"groff", {"-man", "-ww", "-z"}},
        {"mandoc", {"-T", "lint"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.tool);
        std::string tool = find_command(r.tool);
        // A missing tool fails the test instead of skipping it, and ends it before the remaining
        // rows.
        ASSERT_NE(tool, "") << r.tool << " is not installed (tools/deps.sh test installs it)";
        run_options o;
        o.args = r.args;
        o.args.push_back(source_dir + "/man/dirplot.1");
        // groff starts its formatter and preprocessors as programs of their own and needs a PATH
        // to find them.
        o.env["PATH"] = "/usr/bin:/bin";
        o.env["LANG"] = "C.UTF-8";
        run_result out = run_program(tool, o);
        EXPECT_EQ(out.status, 0);
        // The two streams are joined because groff complains on standard error while mandoc's lint
        // mode reports on standard output.
        EXPECT_EQ(out.output + out.errors, "");
    }
}

// The page is of the version being built, and names what the user needs.
TEST(manual_page, matches_the_program)
{
    std::string page = read_text(source_dir + "/man/dirplot.1");
    EXPECT_NE(page.find("\n.TH DIRPLOT 1 "), std::string::npos);
    // The version macro is pasted into the literal at compile time. The closing quote belongs to
    // the search text, so 1.2 would not be satisfied by a page that says 1.20.
    EXPECT_NE(page.find("\"dirplot " DIRPLOT_VERSION "\""), std::string::npos) << "the .TH line names another version";
    // The line feed after the short status numbers matters: a bare ".B 2" would already be found
    // in ".B 255".
    for (const char *word : {".B /F", ".B /A", ".B dirplot \\(aq/?\\(aq", ".B NLSPATH", ".B DIRPLOT_DRIVES", ".B DIRPLOT_READERS",
                             ".SH \"EXIT STATUS\"", ".B 255", ".B 2\n", ".B 3\n", ".B 4\n", ".SH EXAMPLES", ".SH LIMITS",
                             ".SH \"CATALOG FILES\"", ".IR PREFIX /share/dirplot/nls/dirplot. L", ".SH DIAGNOSTICS", ".BR LC_ALL \", \" LC_MESSAGES \", \" LANG"})
        EXPECT_NE(page.find(word), std::string::npos) << word;
}

// The help's licence notice, in every language, says what LICENSE says.
TEST(licence, notice_agrees_with_the_licence_file)
{
    std::string licence = read_text(source_dir + "/LICENSE");
    // rfind with position 0 can match at the very start only, so this is a prefix test.
    EXPECT_EQ(licence.rfind("MIT License\n", 0), 0u);
    EXPECT_NE(licence.find("\nCopyright (c) the dirplot authors\n"), std::string::npos);

    run_options o;
    o.args = {"/?"};
    run_result help = run_program(dirplot_binary(), o);
    std::istringstream lines(help.output);
    std::string line, notice;
    // The last line that holds MIT wins. If there is none, notice stays empty and the check below
    // fails and prints the help.
    while (std::getline(lines, line))
        if (line.find("MIT") != std::string::npos)
            notice = line;
    EXPECT_NE(notice.find("the dirplot authors"), std::string::npos) << help.output;

    for (const char *lang : {"en", "de", "fr", "es", "it", "nl", "pt"}) {
        SCOPED_TRACE(lang);
        // Assigning the whole map drops the variables of the previous language, so each run sees
        // just these two settings.
        o.env = {{"LANG", lang}, {"NLSPATH", std::string(DIRPLOT_NLS_DIR) + "/posix"}};
        help = run_program(dirplot_binary(), o);
        // The wording differs by language, so the check is limited to names that a translation
        // keeps.
        EXPECT_NE(help.output.find("MIT"), std::string::npos) << help.output;
        EXPECT_NE(help.output.find("dirplot"), std::string::npos);
    }
}

// cmake --install puts everything where the README says, into any prefix,
// and the installed program finds its catalogs there without NLSPATH.
TEST(install_layout, installed_dirplot_speaks_german)
{
    temp_dir t;
    std::string prefix = t / "my prefix"; // not /usr, and with a blank
    run_options o;
    o.args = {"--install", DIRPLOT_BUILD_DIR, "--prefix", prefix};
    o.env["PATH"] = "/usr/bin:/bin";
    run_result inst = run_program(DIRPLOT_CMAKE, o);
    // Everything below reads the installed tree, so a failed install ends the test here with
    // cmake's own output.
    ASSERT_EQ(inst.status, 0) << inst.output << inst.errors;

    struct stat st;
    ASSERT_EQ(stat((prefix + "/bin/dirplot").c_str(), &st), 0);
    // The execute bit for others lets users run the program who neither own it nor share its
    // group.
    EXPECT_TRUE(st.st_mode & S_IXOTH);
    std::string page = prefix + "/share/man/man1/dirplot.1";
    if (fs::exists(page + ".gz")) { // DIRPLOT_MAN_GZIP, as for the .deb
        run_options z;
        z.args = {"-dc", page + ".gz"};
        // gzip -dc writes the unpacked page to standard output and leaves the installed file as it
        // is.
        EXPECT_EQ(run_program(need_command("gzip"), z).output, read_text(source_dir + "/man/dirplot.1"));
    } else {
        EXPECT_EQ(read_text(page), read_text(source_dir + "/man/dirplot.1"));
    }
    EXPECT_EQ(read_text(prefix + "/share/doc/dirplot/copyright"), read_text(source_dir + "/LICENSE"));
    // The user's README, not the developers' front page.
    EXPECT_EQ(read_text(prefix + "/share/doc/dirplot/README.md"), read_text(source_dir + "/cmake/README-posix.md"));
    std::string nls = prefix + "/share/dirplot/nls";
    EXPECT_TRUE(fs::is_regular_file(nls + "/dirplot.de"));
    EXPECT_TRUE(fs::is_symlink(nls + "/dirplot.de_DE.UTF-8"));
    // read_symlink returns the target as stored, without resolving it, so an absolute path to the
    // same file would fail here.
    EXPECT_EQ(fs::read_symlink(nls + "/dirplot.de_DE.UTF-8"), "dirplot.de") << "a link must stay inside the folder";

    // The installed names are those of the POSIX tree in the build's
    // manifest, and each is installed as built: a catalog file with the same
    // bytes, or a link to the same name in the same folder.
    std::set<std::string> installed, listed;
    for (const auto &e : fs::directory_iterator(nls))
        installed.insert(e.path().filename().string());
    for (const std::string &name : catalog_manifest_names(std::string(DIRPLOT_NLS_DIR) + "/manifest.txt", "posix"))
        listed.insert(name);
    ASSERT_FALSE(listed.empty()) << "no manifest in " DIRPLOT_NLS_DIR;
    // Comparing sets in both directions catches a catalog that was not installed as well as a
    // stray file. The order in which the directory is read does not matter.
    EXPECT_EQ(installed, listed);
    for (const std::string &name : listed) {
        SCOPED_TRACE(name);
        const std::string built = std::string(DIRPLOT_NLS_DIR) + "/posix/" + name, path = nls + "/" + name;
        if (fs::is_symlink(built)) {
            ASSERT_TRUE(fs::is_symlink(path));
            EXPECT_EQ(fs::read_symlink(path), fs::read_symlink(built));
            // "dirplot.de" has no parent path, while "../nls/dirplot.de" or an absolute target has
            // one.
            EXPECT_FALSE(fs::read_symlink(path).has_parent_path()) << "a link must stay inside the folder";
        } else {
            // symlink_status does not follow links. Without it, a link to a regular file would
            // pass for the file itself.
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_EQ(read_text(path), read_text(built));
        }
    }

    // The user's own catalog replaces the header, message 1.3. In the file the text ends in a
    // backslash and an n, the escape for the line break to print; the real line feed after it ends
    // the catalog line.
    make_tree(t.path(), {"srv/a/", "own/dirplot.de_DE.UTF-8=1.3:eigener Katalog %s\\n\n"});
    fs::create_directories(t / "elsewhere");
    fs::create_symlink(prefix + "/bin/dirplot", t / "elsewhere/dirplot");
    // These are the UTF-8 bytes of the corner and two horizontal strokes. The name is joined on
    // from a separate literal, since an "a" straight after \x80 would be read as another hex
    // digit.
    const std::string branch = "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80";
    const std::string german = catalog_german_listing('C', catalog_text::utf8);
    const std::string english = "Directory PATH listing for Volume DATA\nC:\\srv\n" + branch + "a\n";
    const std::string own = t / "own";
    const char *unset = nullptr;
    // Each row names the fault that a wrong output would mean. The link in elsewhere has no
    // catalogs beside it, so German there shows that the program looks from its real location.
    const struct {
        const char *fault;
        std::string program;
        const char *nlspath; // null: not set
        std::string expected;
    } rows[] = {
        {"the installation's catalogs not found without NLSPATH", prefix + "/bin/dirplot", unset, german},
        {"a set NLSPATH not used", prefix + "/bin/dirplot", nls.c_str(), german},
        {"the prefix taken from the path the program was started by", t / "elsewhere/dirplot", unset, german},
        {"an empty NLSPATH taken as unset", prefix + "/bin/dirplot", "", english},
        {"the installation's catalogs searched besides a set NLSPATH", prefix + "/bin/dirplot",
         own.c_str(), "eigener Katalog DATA\nC:\\srv\n" + branch + "a\n"},
        {"catalogs found from the build folder", dirplot_binary(), unset, english},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fault);
        run_options r;
        r.args = {"C:\\srv"};
        // Drive C is the temporary folder with the label DATA, so C:\srv is its srv folder. LANG
        // is German in every row; English output therefore means that no catalog was found.
        r.env = {{"LANG", "de_DE.UTF-8"}, {"DIRPLOT_DRIVES", "C=" + t.path() + "|DATA"}};
        // Null leaves the variable out, while "" passes it with an empty value. The rows expect
        // German for the first and English for the second.
        if (row.nlspath)
            r.env["NLSPATH"] = row.nlspath;
        run_result out = run_program(row.program, r);
        EXPECT_EQ(out.output, row.expected);
        EXPECT_EQ(out.status, 0);
    }
}
