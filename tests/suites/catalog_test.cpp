// The message catalog: bucket numbers, the reader's line rules, the search
// over LANG and NLSPATH, escapes and lookups. The stand-ins for an unset
// LANG or NLSPATH are tested through installed programs (install_test.cpp,
// tests/wine/suites/zip_wine_test.cpp) and the search fuzzer.
//
// The catalog state is program-wide: every test closes the catalog and
// empties the store first.
#include "catalog/catalog_internal.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The text of key, or null when the store has no text for it.
const char *stored(const std::string &key)
{
    store_entry *e = store_fetch(key.c_str());
    return e ? e->text : nullptr;
}

// A string literal with its zero bytes.
template <size_t n> std::string bytes(const char (&text)[n])
{
    return std::string(text, n - 1);
}

// Closes the catalog around each test and restores LANG and NLSPATH.
class catalog_env : public testing::Test {
protected:
    void SetUp() override
    {
        msg_close(0);
        store_clear();
        // LANG decides unless LC_ALL or LC_MESSAGES is set: those are unset.
        for (const char *name : {"LANG", "NLSPATH", "LC_ALL", "LC_MESSAGES"}) {
            const char *v = getenv(name);
            saved_.push_back({name, v ? std::string(v) : std::string("\x01unset")});
        }
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
    }
    void TearDown() override
    {
        msg_close(0);
        for (const auto &s : saved_) {
            if (s.second == "\x01unset")
                unsetenv(s.first.c_str());
            else
                setenv(s.first.c_str(), s.second.c_str(), 1);
        }
    }
    // Sets LANG and NLSPATH; null unsets.
    static void set_search(const char *lang, const char *nlspath)
    {
        lang ? setenv("LANG", lang, 1) : unsetenv("LANG");
        nlspath ? setenv("NLSPATH", nlspath, 1) : unsetenv("NLSPATH");
    }
    // Opens "dirplot" through the search, with the catalog closed first.
    static int reopen()
    {
        msg_close(0);
        return msg_open("dirplot", 0);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

} // namespace

// --- store_hash ------------------------------------------------------------------

TEST(store_hash, bucket_numbers)
{
    // Worked out by hand from h = h * 31 + signed byte, 32-bit wrap, mod 101.
    const struct {
        const char *key;
        unsigned bucket;
    } rows[] = {
        {"1.5", 88},          // 48568 mod 101: the plain sum
        {"", 0},              // no bytes: h stays 0
        {"4.20", 45},         // the longest key the program uses
        {"12345.67890", 6},   // wraps past 2^32 (unbounded arithmetic gives 26)
        {"\xff", 67},         // -1 as unsigned 32-bit (unsigned byte gives 53, 64-bit 78)
        {"\x80", 41},         // -128 (unsigned byte gives 27)
        {"\xe9\xe9\xe9\xe9\xe9\xe9\xe9", 11}, // negative bytes and a wrap together
    };
    for (const auto &r : rows)
        EXPECT_EQ(store_hash(r.key), r.bucket) << "key \"" << r.key << "\"";
}

// Clearing the store empties every bucket, the last one included: a dropped
// catalog leaves no text behind.
TEST(store_clear, empties_every_bucket)
{
    store_clear();
    std::vector<bool> filled(STORE_BUCKETS);
    size_t count = 0;
    for (int n = 0; count < STORE_BUCKETS; ++n) {
        std::string key = "9." + std::to_string(n);
        unsigned b = store_hash(key.c_str());
        if (!filled[b]) {
            filled[b] = true;
            ++count;
        }
        ASSERT_NE(store_insert(key.c_str(), "x"), nullptr);
        ASSERT_LT(n, 100000) << "keys never reach every bucket";
    }
    store_clear();
    for (unsigned b = 0; b < STORE_BUCKETS; ++b)
        EXPECT_EQ(store_bucket(b), nullptr) << "bucket " << b;
}

// --- read_catalog: the line rules ----------------------------------------------------

namespace {
struct reader_row {
    const char *fault;   // what a reader with the fault gets wrong
    std::string bytes;   // the whole file
    std::vector<std::pair<std::string, const char *>> expect; // key and text; null: not stored
};

std::string line_of(const std::string &key, size_t total)
{
    std::string line = key + ":";
    while (line.size() < total)
        line += static_cast<char>('a' + line.size() % 26);
    return line;
}

std::string text_of(const std::string &line)
{
    return line.substr(line.find(':') + 1);
}
} // namespace

TEST(read_catalog, line_rules)
{
    // Lines of 9 to 41 characters cross the line buffer's sizes 10, 20 and 40.
    std::vector<std::string> long_lines;
    const size_t lengths[] = {9, 10, 11, 19, 20, 21, 39, 40, 41, 1000};
    std::string long_file;
    for (size_t i = 0; i < sizeof lengths / sizeof *lengths; ++i) {
        long_lines.push_back(line_of("21." + std::to_string(40 + i), lengths[i]));
        long_file += long_lines.back() + "\n";
    }
    reader_row long_row{"a line buffer that loses or garbles characters as it grows", long_file, {}};
    std::vector<std::string> long_texts;
    for (const std::string &l : long_lines)
        long_texts.push_back(text_of(l));
    for (size_t i = 0; i < long_lines.size(); ++i)
        long_row.expect.push_back({long_lines[i].substr(0, long_lines[i].find(':')), long_texts[i].c_str()});

    const std::vector<reader_row> rows = {
        {"a '#' line taken as an entry", "#21.1:x\n21.2:y\n", {{"#21.1", nullptr}, {"21.2", "y"}}},
        {"'#' after the first character taken as a comment", " #21.3:x\n", {{" #21.3", "x"}}},
        {"leading ':' characters kept in the key", "::21.4:x\n", {{"21.4", "x"}, {":21.4", nullptr}}},
        {"the text cut at a second ':'", "21.5::x\n21.6:a:b: c\n", {{"21.5", ":x"}, {"21.6", "a:b: c"}}},
        {"keys or texts trimmed", " 21.7 : t \n", {{" 21.7 ", " t "}, {"21.7", nullptr}}},
        {"the first of two lines with one key kept", "21.8:first\n21.8:second\n", {{"21.8", "second"}}},
        {"a last line without line feed loaded", "21.9:kept\n21.10:lost", {{"21.9", "kept"}, {"21.10", nullptr}}},
        {"carriage returns kept in texts", "21.11:crlf\r\n21.12:a\rb\n", {{"21.11", "crlf"}, {"21.12", "ab"}}},
        {"data after 0x1A read", "21.13:x\n\x1a" "21.14:y\n", {{"21.13", "x"}, {"21.14", nullptr}}},
        {"a last line ended by 0x1A loaded", "21.15:x\x1a\n21.16:y\n", {{"21.15", nullptr}, {"21.16", nullptr}}},
        {"carriage returns taken as line ends", "21.17:a\r21.18:b\r",
         {{"21.17", nullptr}, {"21.18", nullptr}, {"21.17:a21.18:b", nullptr}}},
        {"empty or ':'-only lines stored or ending the file", "\n:::\n21.19:x\n", {{"", nullptr}, {"21.19", "x"}}},
        {"keys compared as numbers", "01.20:x\n", {{"01.20", "x"}, {"1.20", nullptr}}},
        {"a zero byte ending the file or the line", bytes("21.21:a\0b\n21.22:z\n"),
         {{"21.21", "a"}, {"21.22", "z"}}},
        {"a key without ':' disturbing the next line", "21.23\n21.24:after\n", {{"21.24", "after"}}},
        // A UTF-8 byte order mark opens the file, not its first key; anywhere
        // else, or cut short, its bytes are the line's.
        {"a byte order mark kept in the first key", "\xef\xbb\xbf" "21.25:x\n21.26:y\n",
         {{"21.25", "x"}, {"\xef\xbb\xbf" "21.25", nullptr}, {"21.26", "y"}}},
        {"a comment after a byte order mark taken as an entry", "\xef\xbb\xbf#21.27:x\n", {{"#21.27", nullptr}, {"\xef\xbb\xbf#21.27", nullptr}}},
        {"a byte order mark skipped after the first line", "21.28:x\n\xef\xbb\xbf" "21.29:y\n",
         {{"21.29", nullptr}, {"\xef\xbb\xbf" "21.29", "y"}}},
        {"two bytes of a byte order mark skipped", "\xef\xbb" "21.30:x\n", {{"21.30", nullptr}, {"\xef\xbb" "21.30", "x"}}},
        {"a byte order mark skipped twice", "\xef\xbb\xbf\xef\xbb\xbf" "21.31:x\n",
         {{"21.31", nullptr}, {"\xef\xbb\xbf" "21.31", "x"}}},
        long_row,
    };
    temp_dir tmp;
    for (size_t i = 0; i < rows.size(); ++i) {
        const reader_row &r = rows[i];
        std::string path = tmp / ("cat" + std::to_string(i));
        write_file(path, r.bytes);
        store_clear();
        ASSERT_EQ(read_catalog(path.c_str()), 1) << r.fault;
        for (const auto &e : r.expect) {
            const char *got = stored(e.first);
            if (!e.second)
                EXPECT_EQ(got, nullptr) << r.fault << ": key \"" << e.first << "\" is stored as \"" << got << "\"";
            else if (!got)
                ADD_FAILURE() << r.fault << ": key \"" << e.first << "\" is not stored";
            else
                EXPECT_STREQ(got, e.second) << r.fault << ": key \"" << e.first << "\"";
        }
    }
}

// A catalog of 200,000 keys, every third one given again further down:
// each key found with its later text, stored once, in its own bucket; keys
// of no line not found, and nothing once the store is cleared.
TEST(read_catalog, many_keys)
{
    const int keys = 200000;
    std::string file;
    for (int i = 0; i < keys; ++i)
        file += std::to_string(i) + ":first " + std::to_string(i) + "\n";
    for (int i = 0; i < keys; i += 3)
        file += std::to_string(i) + ":later " + std::to_string(i) + "\n";
    temp_dir tmp;
    write_file(tmp / "big", file);
    store_clear();
    ASSERT_EQ(read_catalog((tmp / "big").c_str()), 1);
    for (int i = 0; i < keys; ++i) {
        std::string key = std::to_string(i);
        std::string want = (i % 3 == 0 ? "later " : "first ") + key;
        const char *got = stored(key);
        ASSERT_NE(got, nullptr) << "key " << key << " is not stored";
        ASSERT_STREQ(got, want.c_str()) << "key " << key;
    }
    for (const char *absent : {"200000", "-1", "01", "1 ", "", "first 1"})
        EXPECT_EQ(stored(absent), nullptr) << "key \"" << absent << "\"";
    size_t entries = 0;
    for (unsigned b = 0; b < STORE_BUCKETS; ++b)
        for (store_entry *e = store_bucket(b); e; e = e->next) {
            ASSERT_EQ(store_hash(e->key), b) << "key " << e->key << " in another bucket";
            ++entries;
        }
    EXPECT_EQ(entries, static_cast<size_t>(keys)) << "a key stored twice, or lost";
    store_clear();
    EXPECT_EQ(stored("0"), nullptr) << "a cleared store still answers";
    EXPECT_EQ(stored("199999"), nullptr) << "a cleared store still answers";
}

namespace {
// The allocation that fails (counted from 1; 0: none), and the count so far.
unsigned fail_at, allocations;
void *(*saved_realloc)(void *, size_t);
void *failing_realloc(void *block, size_t size)
{
    return ++allocations == fail_at ? nullptr : saved_realloc(block, size);
}
} // namespace

// Memory running out at each allocation in turn, over 200 new keys and 20
// given again: a key whose insert failed is not found (one given again has
// no text), every other one is found with its text, and the chains hold
// each key once, in its bucket.
TEST(store_insert, memory_running_out_at_every_allocation)
{
    auto key_of = [](int i) { return "7." + std::to_string(i); };
    auto text_of = [](int i, int round) {
        std::string text = std::to_string(i);
        return text.append(round ? " again" : " first");
    };
    bool failed_any = true;
    for (fail_at = 1; failed_any; ++fail_at) {
        SCOPED_TRACE("allocation " + std::to_string(fail_at) + " failing");
        store_clear();
        std::vector<int> ok(200);
        allocations = 0;
        saved_realloc = catalog_realloc;
        catalog_realloc = failing_realloc;
        for (int i = 0; i < 200; ++i)
            ok[i] = store_insert(key_of(i).c_str(), text_of(i, 0).c_str()) != nullptr;
        std::vector<int> again(20);
        for (int i = 0; i < 20; ++i)
            again[i] = store_insert(key_of(i * 7).c_str(), text_of(i * 7, 1).c_str()) != nullptr;
        catalog_realloc = saved_realloc;
        failed_any = allocations >= fail_at;
        ASSERT_LT(fail_at, 10000u) << "the inserts never stop allocating";

        std::vector<std::string> want(200);
        for (int i = 0; i < 200; ++i)
            want[i] = ok[i] ? text_of(i, 0) : "";
        for (int i = 0; i < 20; ++i) // a failed insert of a stored key leaves it without a text
            want[i * 7] = again[i] ? text_of(i * 7, 1) : "";
        size_t entries = 0;
        for (unsigned b = 0; b < STORE_BUCKETS; ++b)
            for (store_entry *e = store_bucket(b); e; e = e->next) {
                ASSERT_EQ(store_hash(e->key), b) << "key " << e->key << " in another bucket";
                ++entries;
            }
        size_t kept = 0;
        for (int i = 0; i < 200; ++i) {
            store_entry *e = store_fetch(key_of(i).c_str());
            kept += e != nullptr;
            if (want[i].empty())
                EXPECT_TRUE(!e || !e->text) << "key " << key_of(i) << " has a text after its insert failed";
            else if (!e || !e->text)
                ADD_FAILURE() << "key " << key_of(i) << " is lost";
            else
                EXPECT_STREQ(e->text, want[i].c_str()) << "key " << key_of(i);
        }
        EXPECT_EQ(entries, kept) << "the chains and the lookups disagree";
    }
    store_clear();
}

TEST(read_catalog, opened_or_not)
{
    temp_dir tmp;
    make_tree(tmp.path(), {"empty", "comments=# only\n# comments\n", "folder/"});
    EXPECT_EQ(read_catalog((tmp / "empty").c_str()), 1);    // opened, nothing in it
    EXPECT_EQ(read_catalog((tmp / "comments").c_str()), 1); // opened, only comments
    EXPECT_EQ(read_catalog((tmp / "missing").c_str()), 0);
    EXPECT_EQ(read_catalog((tmp / "folder").c_str()), 0);   // only a regular file is a catalog
}

// --- msg_open: the search over LANG and NLSPATH ------------------------------------------

TEST_F(catalog_env, candidates_in_order)
{
    // Per row: the candidates that must answer, in order, over the NLSPATH
    // ";;a;;;b;" (empty elements are skipped), and files that must never
    // answer. Every file holds 22.1 with its own text.
    const struct {
        const char *lang;
        std::vector<std::string> answer; // below the fixture, "a/..." and "b/..."
        std::vector<std::string> never;
        const char *fault;
    } rows[] = {
        {"pt-BR",
         {"a/pt-BR/dirplot", "a/dirplot.pt-BR", "a/dirplot.pt", "b/pt-BR/dirplot", "b/dirplot.pt-BR", "b/dirplot.pt"},
         {"a/dirplot", "a/pt/dirplot"},
         "the order of the three candidates, or the elements"},
        {"xx-", {"a/xx-/dirplot", "a/dirplot.xx-", "a/dirplot.xx", "b/dirplot.xx"}, {},
         "the short language missed for a '-' that ends the value"},
        {"xx_", {"a/xx_/dirplot", "a/dirplot.xx_", "b/dirplot.xx_"}, {"a/dirplot.xx", "b/dirplot.xx"},
         "the short language tried after a third character other than '-'"},
        {"xxy", {"a/xxy/dirplot", "a/dirplot.xxy"}, {"a/dirplot.xx", "b/dirplot.xx"},
         "the short language tried for any three-character value"},
    };
    for (size_t r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
        SCOPED_TRACE(std::string("LANG=") + rows[r].lang + ": " + rows[r].fault);
        temp_dir tmp;
        std::vector<std::string> files = rows[r].answer;
        files.insert(files.end(), rows[r].never.begin(), rows[r].never.end());
        for (const std::string &f : files)
            make_tree(tmp.path(), {f + "=22.1:" + f + "\n"});
        std::string nlspath = ";;" + tmp / "a" + ";;;" + tmp / "b" + ";";
        set_search(rows[r].lang, nlspath.c_str());
        // Each round removes the candidate that answered; the next one in order must answer.
        for (const std::string &f : rows[r].answer) {
            ASSERT_EQ(reopen(), 1) << "expected " << f;
            EXPECT_STREQ(msg_get(1, 22, 1, const_cast<char *>("none")), f.c_str());
            ASSERT_EQ(unlink((tmp / f).c_str()), 0);
        }
        EXPECT_EQ(reopen(), 0) << "a file that is no candidate answered: "
                               << (catalog_open_marker ? msg_get(1, 22, 1, const_cast<char *>("none")) : "");
        EXPECT_EQ(catalog_open_marker, 0);
    }
}

TEST_F(catalog_env, short_language_only_after_dash)
{
    temp_dir tmp;
    make_tree(tmp.path(), {"dirplot.de=23.1:short\n"});
    // de_DE: the third character is not '-', so dirplot.de is never tried.
    set_search("de_DE", tmp.path().c_str());
    EXPECT_EQ(reopen(), 0);
    // de: two characters, no third candidate either; dirplot.de is its second.
    set_search("de", tmp.path().c_str());
    EXPECT_EQ(reopen(), 1);
    EXPECT_STREQ(msg_get(1, 23, 1, const_cast<char *>("none")), "short");
    // de-AT: the third candidate is dirplot.de.
    set_search("de-AT", tmp.path().c_str());
    EXPECT_EQ(reopen(), 1);
}

// A locale name that spells its character set otherwise finds the catalog
// installed under the name of one spelling: for the language alone
// ll.ISO-8859-1 and ll.ISO-8859-15, with a territory ll_CC, ll_CC@euro and
// ll_CC.UTF-8. Each catalog holds 25.1 with a text of its own.
TEST_F(catalog_env, character_set_spelled_otherwise)
{
    temp_dir tmp;
    const char *const files[] = {"dirplot.de", "dirplot.de.ISO-8859-1", "dirplot.de.ISO-8859-15", "dirplot.de_DE",
                                 "dirplot.de_DE@euro", "dirplot.de_DE.UTF-8"};
    for (const char *f : files)
        make_tree(tmp.path(), {std::string(f) + "=25.1:" + f + "\n"});
    const struct {
        const char *lang;
        const char *opens; // null: no catalog
    } rows[] = {
        {"de.iso88591", "dirplot.de.ISO-8859-1"},
        {"de.ISO8859-1", "dirplot.de.ISO-8859-1"},
        {"de.8859-1", "dirplot.de.ISO-8859-1"},
        {"de.iso885915", "dirplot.de.ISO-8859-15"},
        {"de.iso885915@euro", "dirplot.de.ISO-8859-15"},
        {"de@euro", "dirplot.de.ISO-8859-15"},
        {"de.utf8", "dirplot.de"},
        {"de_DE.iso88591", "dirplot.de_DE"},
        {"de_DE.ISO-8859-15", "dirplot.de_DE@euro"},
        {"de_DE.utf-8", "dirplot.de_DE.UTF-8"},
        {"de.KOI8-R", nullptr},        // a character set no catalog is built for
        {"de.iso88591@other", nullptr}, // another modifier names another locale
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string("LANG=") + r.lang);
        set_search(r.lang, tmp.path().c_str());
        if (!r.opens) {
            EXPECT_EQ(reopen(), 0);
            continue;
        }
        ASSERT_EQ(reopen(), 1);
        EXPECT_STREQ(msg_get(1, 25, 1, const_cast<char *>("none")), r.opens);
    }
}

TEST_F(catalog_env, nlspath_without_elements)
{
    // Files that an empty element would find, relative to the working directory.
    temp_dir tmp;
    make_tree(tmp.path(), {"dirplot.de=24.1:x\n", "dirplot=24.1:x\n"});
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    for (const char *nlspath : {"", ";", ";;;"}) {
        set_search("de", nlspath);
        EXPECT_EQ(reopen(), 0) << "NLSPATH=\"" << nlspath << "\"";
        EXPECT_EQ(catalog_open_marker, 0);
    }
    // An empty LANG names no language on POSIX: no candidate at all.
    set_search("", ";");
    EXPECT_EQ(reopen(), -1) << "empty LANG, NLSPATH=\";\"";
    ASSERT_EQ(chdir(old_cwd), 0);
}

TEST_F(catalog_env, first_candidate_that_opens_ends_the_search)
{
    // The first candidate opens but holds no entry; the second holds the key.
    const struct {
        const char *fault;
        std::string first; // make_tree line for <e>/de/dirplot
    } rows[] = {
        {"an empty file passed over", "de/dirplot"},
        {"a comments-only file passed over", "de/dirplot=# nothing\n"},
        {"a file that is no catalog passed over", bytes("de/dirplot=\x7f" "ELF\x02\x01\x00junk\n")},
    };
    int n = 1;
    for (const auto &r : rows) {
        temp_dir tmp;
        std::string key_line = "dirplot.de=25." + std::to_string(n) + ":second\n";
        make_tree(tmp.path(), {r.first, key_line});
        set_search("de", tmp.path().c_str());
        EXPECT_EQ(reopen(), 1) << r.fault;
        EXPECT_STREQ(msg_get(1, 25, n, const_cast<char *>("default")), "default") << r.fault;
        ++n;
    }
}

TEST_F(catalog_env, elements_used_unchanged)
{
    const struct {
        const char *fault;
        const char *lang;
        std::vector<std::string> tree;
        const char *element; // below the temporary folder
        const char *text;    // of key 26.n, expected
    } rows[] = {
        {"'%' in an element expanded", "de", {"%L%N/de/dirplot=26.1:percent\n"}, "%L%N", "percent"},
        {"a candidate folder taken as a catalog", "de", {"de/dirplot/", "dirplot.de=26.2:behind\n"}, "", "behind"},
        {"the language folder not tried first", "fr", {"fr/dirplot=26.3:folder\n", "dirplot.fr=26.3:ext\n"}, "", "folder"},
    };
    int n = 1;
    for (const auto &r : rows) {
        temp_dir tmp;
        make_tree(tmp.path(), r.tree);
        std::string element = *r.element ? tmp / r.element : tmp.path();
        set_search(r.lang, element.c_str());
        EXPECT_EQ(reopen(), 1) << r.fault;
        EXPECT_STREQ(msg_get(1, 26, n, const_cast<char *>("none")), r.text) << r.fault;
        ++n;
    }
}

// The language as POSIX programs choose it: the first of LC_ALL, LC_MESSAGES
// and LANG that is set and not empty; the C locale means the built-in texts.
TEST_F(catalog_env, posix_language_order)
{
    const struct {
        const char *fault;
        const char *lc_all, *lc_messages, *lang; // null: unset
        const char *text; // of key 27.1, null for the built-in texts (msg_open -1)
    } rows[] = {
        {"LANG alone not used", nullptr, nullptr, "de", "de"},
        {"LC_ALL not first", "fr", "it", "de", "fr"},
        {"LC_MESSAGES not before LANG", nullptr, "it", "de", "it"},
        {"an empty LC_ALL taken as set", "", "it", "de", "it"},
        {"an empty LANG taken as a language", nullptr, nullptr, "", nullptr},
        {"LC_ALL=C not the built-in texts", "C", nullptr, "de", nullptr},
        {"C.UTF-8 taken as a language", nullptr, "C.UTF-8", "de", nullptr},
        {"POSIX taken as a language", nullptr, nullptr, "POSIX", nullptr},
        {"a name only beginning with C taken as C", nullptr, nullptr, "Ca", "Ca"},
    };
    temp_dir tmp;
    make_tree(tmp.path(), {"dirplot.de=27.1:de\n", "dirplot.fr=27.1:fr\n", "dirplot.it=27.1:it\n",
                           "dirplot.Ca=27.1:Ca\n", "dirplot=27.1:empty\n", "dirplot.C=27.1:C\n",
                           "dirplot.POSIX=27.1:POSIX\n", "dirplot.C.UTF-8=27.1:C.UTF-8\n"});
    for (const auto &r : rows) {
        set_search(r.lang, tmp.path().c_str());
        r.lc_all ? setenv("LC_ALL", r.lc_all, 1) : unsetenv("LC_ALL");
        r.lc_messages ? setenv("LC_MESSAGES", r.lc_messages, 1) : unsetenv("LC_MESSAGES");
        int handle = reopen();
        if (!r.text) {
            EXPECT_EQ(handle, -1) << r.fault;
            continue;
        }
        EXPECT_EQ(handle, 1) << r.fault;
        EXPECT_STREQ(msg_get(1, 27, 1, const_cast<char *>("none")), r.text) << r.fault;
    }
}

TEST_F(catalog_env, long_values_used_whole)
{
    // An element and a language far beyond the 128 bytes of the classic
    // buffers are used whole; an element beyond the platform's path limit is
    // passed over and the search goes on.
    temp_dir tmp;
    std::string deep;
    for (int i = 0; i < 6; ++i)
        deep += (i ? "/" : "") + std::string(60, static_cast<char>('a' + i));
    std::string lang(200, 'l');
    make_tree(tmp.path(), {deep + "/" + lang + "/dirplot=35.1:long\n"});
    std::string nlspath = std::string("/").append(5000, 'x') + ";" + (tmp / deep);
    set_search(lang.c_str(), nlspath.c_str());
    EXPECT_EQ(reopen(), 1);
    EXPECT_STREQ(msg_get(1, 35, 1, const_cast<char *>("none")), "long");
}

// POSIX has no default language, and this test program's prefix (the folder
// above its own) holds no share/dirplot/nls, as for any program run from
// its build folder: nothing stands in for LANG or NLSPATH here.
TEST_F(catalog_env, refused_without_lang_or_nlspath)
{
    temp_dir tmp;
    make_tree(tmp.path(), {"de/dirplot=27.1:x\n", "cat=27.2:x\n"});
    set_search(nullptr, tmp.path().c_str());
    EXPECT_EQ(reopen(), -1);
    EXPECT_EQ(catalog_open_marker, 0);
    set_search("de", nullptr);
    EXPECT_EQ(reopen(), -1);
    EXPECT_EQ(catalog_open_marker, 0);
    EXPECT_EQ(stored("27.1"), nullptr) << "a refused open must not load anything";
    // A name holding '/' but no '\' is a plain name: searched, and refused here.
    EXPECT_EQ(msg_open((tmp / "cat").c_str(), 0), -1);
    EXPECT_EQ(stored("27.2"), nullptr);
}

TEST_F(catalog_env, direct_path_when_name_holds_backslash)
{
    temp_dir tmp;
    make_tree(tmp.path(), {"cat=28.1:direct\n"});
    set_search(nullptr, nullptr); // the direct path does not look at them
    EXPECT_EQ(msg_open(backslashed(tmp / "cat").c_str(), 0), 1);
    EXPECT_EQ(catalog_open_marker, 1);
    EXPECT_STREQ(msg_get(1, 28, 1, const_cast<char *>("none")), "direct");
    msg_close(1);
    EXPECT_EQ(msg_open(backslashed(tmp / "missing").c_str(), 0), 0);
    EXPECT_EQ(catalog_open_marker, 0);
}

TEST_F(catalog_env, second_open_refused_while_open)
{
    temp_dir tmp;
    make_tree(tmp.path(), {"one=29.1:one\n", "two=29.2:two\n"});
    ASSERT_EQ(msg_open(backslashed(tmp / "one").c_str(), 0), 1);
    EXPECT_EQ(msg_open(backslashed(tmp / "two").c_str(), 0), -1);
    EXPECT_EQ(catalog_open_marker, 1) << "the refused open must leave the marker";
    EXPECT_STREQ(msg_get(1, 29, 1, const_cast<char *>("none")), "one");
    EXPECT_EQ(stored("29.2"), nullptr) << "the refused open must not load its file";
}

// --- msg_get and msg_close ------------------------------------------------------------------

TEST_F(catalog_env, lookups_by_handle_and_key)
{
    temp_dir tmp;
    make_tree(tmp.path(), {"cat=30.1:x\n99999.99999:fits\n123456.123456:long\n"});
    char def[] = "default";
    ASSERT_EQ(msg_open(backslashed(tmp / "cat").c_str(), 0), 1);
    EXPECT_STREQ(msg_get(1, 30, 1, def), "x");
    EXPECT_EQ(msg_get(1, 30, 2, def), def) << "an unknown key gives the caller's default";
    EXPECT_EQ(msg_get(-1, 30, 1, def), def) << "a handle that differs from the marker gives the default";
    EXPECT_STREQ(msg_get(1, 99999, 99999, def), "fits") << "an 11-character key fits the key buffer";
    EXPECT_EQ(msg_get(1, 123456, 123456, def), def) << "a key too long for the key buffer";
    msg_close(1);
    EXPECT_EQ(msg_get(1, 30, 1, def), def) << "after msg_close the handle of a loaded catalog no longer matches";
}

// --- unescape_message ---------------------------------------------------------------------------

TEST(unescape_message, table)
{
    const struct {
        const char *in, *out;
    } rows[] = {
        {"a\\nb", "a\nb"},
        {"\\r\\t", "\r\t"},
        {"a\\\\nb", "a\\nb"},  // an escaped backslash does not start a second escape
        {"ab\\0cd", "ab"},     // \0 ends the text
        {"\\q\\%", "q%"},      // any other escape gives the character
        {"end\\", "end\\"},    // a final backslash stays
        {"\\\\\\", "\\\\"},    // an escaped backslash, then a final one
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto &r : rows) {
        std::string buffer = r.in;
        char *text = buffer.data();
        EXPECT_EQ(unescape_message(text), text) << "converted in place";
        EXPECT_STREQ(text, r.out) << "in: " << r.in;
    }
}
