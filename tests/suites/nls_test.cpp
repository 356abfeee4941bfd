// The shipped catalogs: every message usable, the English one equal to the
// built-in texts, every installed LANG name found, listings well formed.
#include "tests/support/catalog_files.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One line of the build's manifest.txt: a catalog name in a tree.
struct catalog_file {
    std::string tree;    // posix or win32
    std::string name;    // dirplot.<LANG>
    std::string source;  // nls/<source>.txt
    std::string charset; // what iconv made of it
    std::string path() const { return std::string(DIRPLOT_NLS_DIR) + "/" + tree + "/" + name; }
    std::string dir() const { return std::string(DIRPLOT_NLS_DIR) + "/" + tree; }
    std::string lang() const { return name.substr(strlen("dirplot.")); }
};

std::vector<catalog_file> manifest()
{
    std::ifstream in(std::string(DIRPLOT_NLS_DIR) + "/manifest.txt");
    std::vector<catalog_file> files;
    catalog_file f;
    while (in >> f.tree >> f.name >> f.source >> f.charset)
        files.push_back(f);
    return files;
}

// The entry lines of a catalog as the file holds them: key, raw text.
std::vector<std::pair<std::string, std::string>> raw_entries(const std::string &bytes)
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        entries.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 1));
    }
    return entries;
}

} // namespace

// The loader's view of every shipped file: each message is there, and each
// uses every argument of its message, in order and type.
TEST(shipped_catalogs, every_message_is_present_and_usable)
{
    std::vector<catalog_file> files = manifest();
    ASSERT_GE(files.size(), 14u) << "no manifest in " DIRPLOT_NLS_DIR;
    std::set<std::string> trees, sources;
    for (const catalog_file &f : files) {
        trees.insert(f.tree);
        sources.insert(f.source);
    }
    EXPECT_EQ(trees, (std::set<std::string>{"posix", "win32"}));
    EXPECT_EQ(sources, (std::set<std::string>{"en", "de", "fr", "es", "it", "nl", "pt-BR"}));

    for (const catalog_file &f : files) {
        SCOPED_TRACE(f.tree + "/" + f.name);
        std::string bytes = read_text(f.path());
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), '\n') << "the last line would be ignored";
        EXPECT_EQ(bytes.find('\r'), std::string::npos);

        // Keys as written: each known, none twice (a later line would hide
        // the earlier one).
        std::set<std::string> seen;
        for (const auto &e : raw_entries(bytes)) {
            EXPECT_TRUE(catalog_message(e.first)) << "unknown key '" << e.first << "'";
            EXPECT_TRUE(seen.insert(e.first).second) << "key " << e.first << " twice";
        }

        // Keys as loaded: every message of the program has a usable text.
        store_clear();
        ASSERT_EQ(read_catalog(f.path().c_str()), 1);
        std::string problems;
        for (const message_def &m : message_table) {
            std::string key = catalog_key(m);
            store_entry *e = store_fetch(key.c_str());
            if (!e || !e->text) {
                problems += key + ": missing\n";
                continue;
            }
            std::string text = e->text;
            unescape_message(e->text);
            // Every argument used: the text fits its types and would not
            // fit one argument fewer (a catalog may leave the last ones
            // out, but a shipped translation must not).
            std::string fewer(m.types, strlen(m.types) ? strlen(m.types) - 1 : 0);
            if (!format_check(e->text, m.types) || (*m.types && format_check(e->text, fewer.c_str())))
                problems += key + ": conversions do not match '" + m.types + "': " + text + "\n";
            // The line structure of the built-in text.
            std::string t = e->text, builtin = m.text;
            auto line_feeds = std::count(builtin.begin(), builtin.end(), '\n');
            bool whole_lines = !builtin.empty() && builtin.back() == '\n'; // not a reason
            if (std::count(t.begin(), t.end(), '\n') != line_feeds || t.empty() || (t.back() == '\n') != whole_lines)
                problems += key + ": not " + std::to_string(line_feeds) + " line(s) ending in a line feed: " + text + "\n";
            if (builtin.rfind("   %c%c   ", 0) == 0 && t.rfind("   %c%c   ", 0) != 0)
                problems += key + ": the switch column is lost: " + text + "\n";
        }
        store_clear();
        EXPECT_EQ(problems, "");
    }
}

// The character set each tree promises, seen on one letter of each language.
TEST(shipped_catalogs, character_sets)
{
    struct row {
        const char *file;     // tree/name
        const char *key;
        const char *contains; // bytes the text must hold
    } rows[] = {
        {"posix/dirplot.de", "3.1", "Ung\xc3\xbcltiger"},               // not UTF-8
        {"posix/dirplot.de.ISO-8859-1", "3.1", "Ung\xfcltiger"},        // not Latin-1
        {"posix/dirplot.de.ISO-8859-15", "3.1", "Ung\xfcltiger"},       // not Latin-9
        // The Windows catalogs are UTF-8 too: the layer writes them in the
        // code page in use, which has no fixed character set.
        {"win32/dirplot.de", "3.1", "Ung\xc3\xbcltiger"},               // not UTF-8
        {"win32/dirplot.pt", "1.5", "N\xc3\xa3o existem"},              // ã, which 437 lacks
        {"posix/dirplot.pt", "1.5", "N\xc3\xa3o existem"},              // the Brazilian text as "pt"
        {"posix/dirplot.es.ISO-8859-1", "3.3", "par\xe1metros"},        // not Latin-1
        {"posix/dirplot.it.ISO-8859-15", "5.1", "Unit\xe0"},            // not Latin-9
        {"posix/dirplot.nl_BE.UTF-8", "1.5", "Er zijn geen submappen"}, // the Dutch text
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        bool found = false;
        for (const auto &e : raw_entries(read_text(std::string(DIRPLOT_NLS_DIR) + "/" + r.file)))
            if (e.first == r.key) {
                found = true;
                EXPECT_NE(e.second.find(r.contains), std::string::npos) << e.second;
            }
        EXPECT_TRUE(found);
    }
}

namespace {

// The runs that between them write every message.
struct scenario {
    const char *what;
    std::vector<std::string> args;
    const char *drives; // DIRPLOT_DRIVES, %s being the fixture folder
};

std::vector<scenario> scenarios()
{
    return {
        {"help", {"/?"}, "C=%s"},
        {"labelled header and listing", {"C:\\", "/F"}, "C=%s|DATA"},
        {"unlabelled header, ASCII", {"C:\\", "/A"}, "C=%s|"},
        {"no subdirectories", {"C:\\empty"}, "C=%s|DATA"},
        {"invalid switch", {"/X"}, "C=%s"},
        {"second path", {"C:\\a", "C:\\b"}, "C=%s"},
        {"bad drive", {"Q:\\"}, "C=%s"},
    };
}

void make_fixture(const std::string &root)
{
    make_tree(root, {"readme.txt", "a/b/", "a/notes.txt", "c/", "empty/"});
}

// A scenario's run; extra variables, another binary or another standard
// output when given.
run_result run_with(const scenario &s, const std::string &root, const std::string &lang, const std::string &nlspath,
                    const std::map<std::string, std::string> &extra = {}, const std::string &binary = dirplot_binary(),
                    int stdout_fd = -1)
{
    run_options o;
    o.env = extra;
    o.stdout_fd = stdout_fd;
    o.args = s.args;
    std::string drives = s.drives;
    drives.replace(drives.find("%s"), 2, root);
    o.env["DIRPLOT_DRIVES"] = drives;
    if (!lang.empty())
        o.env["LANG"] = lang;
    if (!nlspath.empty())
        o.env["NLSPATH"] = nlspath;
    o.cwd = root;
    return run_program(binary, o);
}

} // namespace

// Output with the English catalog and with no catalog at all is the same,
// byte for byte, for every message; the German catalog in the same place
// shows that the catalog really was read.
TEST(shipped_catalogs, english_equals_the_built_in_texts)
{
    temp_dir t;
    make_fixture(t.path());
    for (const char *tree : {"posix", "win32"}) {
        std::string dir = std::string(DIRPLOT_NLS_DIR) + "/" + tree;
        for (const scenario &s : scenarios()) {
            SCOPED_TRACE(std::string(tree) + ": " + s.what);
            run_result plain = run_with(s, t.path(), "", "");
            run_result en = run_with(s, t.path(), "en", dir);
            run_result de = run_with(s, t.path(), "de", dir);
            EXPECT_EQ(en.output, plain.output);
            EXPECT_EQ(en.status, plain.status);
            EXPECT_NE(de.output, plain.output);
            EXPECT_EQ(de.status, plain.status);
            EXPECT_EQ(en.errors + de.errors, "");
        }
    }
}

// Every LANG value the build ships reaches its own catalog, and the
// translated output is the English one with exactly the messages replaced.
TEST(shipped_catalogs, every_name_gives_a_well_formed_listing)
{
    temp_dir t;
    make_fixture(t.path());
    std::vector<catalog_file> files = manifest();
    ASSERT_FALSE(files.empty());
    for (const catalog_file &f : files) {
        SCOPED_TRACE(f.tree + "/" + f.name);
        std::map<std::string, std::string> text;
        for (const auto &e : raw_entries(read_text(f.path())))
            text[e.first] = e.second;
        std::vector<scenario> all = scenarios();

        // The listing: the header line is the catalog's, the drawing is the
        // English run's, with the same glyphs for the same LANG.
        run_result english = run_with(all[1], t.path(), f.lang(), "");
        run_result listing = run_with(all[1], t.path(), f.lang(), f.dir());
        std::string drawing = english.output.substr(english.output.find('\n') + 1);
        EXPECT_EQ(listing.output, catalog_render(text["1.3"], {message_text("DATA")}) + drawing);
        EXPECT_EQ(listing.status, 0);

        run_result unlabelled = run_with(all[2], t.path(), f.lang(), f.dir());
        EXPECT_EQ(unlabelled.output.substr(0, unlabelled.output.find('\n') + 1), catalog_render(text["1.2"], {}));

        run_result empty = run_with(all[3], t.path(), f.lang(), f.dir());
        EXPECT_EQ(empty.output, catalog_render(text["1.3"], {message_text("DATA")}) + "C:\\empty\n" + catalog_render(text["1.5"], {}));

        run_result help = run_with(all[0], t.path(), f.lang(), f.dir());
        EXPECT_EQ(help.output, catalog_help(text));
        EXPECT_EQ(help.status, 0);

        run_result bad_switch = run_with(all[4], t.path(), f.lang(), f.dir());
        EXPECT_EQ(bad_switch.output, catalog_render(text["3.1"], {message_text("/X")}));
        EXPECT_EQ(bad_switch.status, 255);
        run_result second = run_with(all[5], t.path(), f.lang(), f.dir());
        EXPECT_EQ(second.output, catalog_render(text["3.3"], {message_text("C:\\b")}));
        EXPECT_EQ(second.status, 255);
        run_result drive = run_with(all[6], t.path(), f.lang(), f.dir());
        EXPECT_EQ(drive.output, catalog_render(text["5.1"], {}));
        EXPECT_EQ(drive.status, 1);

        // The diagnostics on standard error: a directory that fails to be
        // read, and a standard output that refuses every write.
        run_result fault = run_with(all[1], t.path(), f.lang(), f.dir(), {{"DIRPLOT_FAULT", "getdents64:1:EIO"}},
                                    DIRPLOT_FAULTS_BINARY);
        std::string device = catalog_render(text["6.15"], {});
        EXPECT_EQ(fault.errors, catalog_render(text["6.1"], {message_text("C:\\"), message_text(device.c_str())}));
        EXPECT_EQ(fault.status, 4);
        int full_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full_fd, 0);
        run_result full = run_with(all[1], t.path(), f.lang(), f.dir(), {}, dirplot_binary(), full_fd);
        close(full_fd);
        EXPECT_EQ(full.errors, catalog_render(text["6.2"], {}));
        EXPECT_EQ(full.status, 2);
    }
}

// The LANG values users have, against the installed names: the whole
// value, or its language when the third character is '-'.
TEST(shipped_catalogs, found_under_the_values_users_have)
{
    temp_dir t;
    make_fixture(t.path());
    const std::string de_utf8 = "Verzeichnisliste f\xc3\xbcr Datentr\xc3\xa4ger DATA\n";
    const std::string de_latin1 = "Verzeichnisliste f\xfcr Datentr\xe4ger DATA\n";
    const std::string pt_utf8 = "Estrutura de diret\xc3\xb3rios do volume DATA\n";
    const std::string english = "Directory PATH listing for Volume DATA\n";
    struct row {
        const char *tree;
        const char *lang;
        std::string header; // the first line written
    } rows[] = {
        {"posix", "de_DE.UTF-8", de_utf8},     // Debian's default form
        {"posix", "de_DE.utf8", de_utf8},      // the form locale -a prints
        {"posix", "de_CH.UTF-8", de_utf8},     // another territory
        {"posix", "de", de_utf8},              // the language alone
        {"posix", "de-AT", de_utf8},           // the short-language candidate
        {"posix", "de_DE", de_latin1},         // an ISO-8859-1 locale gets Latin-1
        {"posix", "de_DE@euro", de_latin1},    // an ISO-8859-15 locale
        // The character set in any spelling glibc takes finds the catalog
        // of that character set (Latin-1 and Latin-9 spell German alike).
        {"posix", "de_DE.ISO-8859-1", de_latin1},
        {"posix", "de_DE.iso88591", de_latin1},   // the form locale -a prints
        {"posix", "de_DE.ISO8859-1", de_latin1},
        {"posix", "de_AT.8859-1", de_latin1},     // digits alone: ISO is understood
        {"posix", "de_DE.ISO-8859-15", de_latin1},
        {"posix", "de_DE.iso885915@euro", de_latin1},
        {"posix", "de_LU.utf-8", de_utf8},
        {"posix", "de_DE.UTF-8@euro", de_utf8},   // the character set decides, not @euro
        {"posix", "de.iso88591", de_latin1},      // the language alone
        {"posix", "de.utf8", de_utf8},
        {"posix", "de_DE.KOI8-R", english},       // a character set not shipped
        {"posix", "pt_PT.iso88591", english},     // nor a territory
        {"posix", "fr_CA.UTF-8", "Arborescence des r\xc3\xa9pertoires du volume DATA\n"},
        {"posix", "es_MX.UTF-8", "Listado de directorios del volumen DATA\n"},
        {"posix", "it_IT.UTF-8", "Struttura delle directory del volume DATA\n"},
        {"posix", "nl_BE.UTF-8", "Mappenstructuur van volume DATA\n"},
        {"posix", "pt-BR", pt_utf8},           // found as dirplot.pt
        {"posix", "pt_BR.UTF-8", pt_utf8},
        {"posix", "pt_BR", "Estrutura de diret\xf3rios do volume DATA\n"},
        {"posix", "pt_PT.UTF-8", english},     // European Portuguese is not shipped
        {"posix", "C.UTF-8", english},
        // The Windows tree, in UTF-8 as well, which dirplot.exe writes in
        // the code page in use and the POSIX build as it is.
        {"win32", "de", de_utf8},
        {"win32", "de-CH", de_utf8},
        {"win32", "pt-BR", pt_utf8},
    };
    scenario s = scenarios()[1];
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.tree) + " LANG=" + r.lang);
        run_result out = run_with(s, t.path(), r.lang, std::string(DIRPLOT_NLS_DIR) + "/" + r.tree);
        EXPECT_EQ(out.output.substr(0, out.output.find('\n') + 1), r.header);
    }
}
