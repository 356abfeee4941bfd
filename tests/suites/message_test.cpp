// The message table and the message path: every message well formed, and a
// catalog text fetched, converted and checked once.
#include "catalog/catalog_internal.h"
#include "listing/listing.h"
#include "listing/message.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Each row is its own message, with a key of its own, and its built-in text
// uses every argument its callers pass, in order: a text that left one out
// would print less than the message says, one with an escape would show a
// backslash.
TEST(message_table, rows_are_well_formed)
{
    std::set<std::pair<int, int>> keys;
    for (size_t i = 0; i < message_count; ++i) {
        const message_def &m = message_table[i];
        SCOPED_TRACE(std::to_string(m.set) + "." + std::to_string(m.number));
        EXPECT_EQ(static_cast<size_t>(m.id), i) << "a row out of the order of message_id";
        EXPECT_TRUE(keys.insert({m.set, m.number}).second) << "a key twice";
        EXPECT_TRUE(format_check(m.text, m.types)) << m.text;
        std::string types = m.types;
        if (!types.empty()) {
            types.pop_back();
            EXPECT_FALSE(format_check(m.text, types.c_str())) << "an argument left out: " << m.text;
        }
        EXPECT_EQ(std::string(m.text).find('\\'), std::string::npos) << "an escape in a built-in text";
        // A message is whole lines, but for the reasons, which are parts of one.
        if (m.id >= message_reason_missing)
            EXPECT_EQ(std::string(m.text).find('\n'), std::string::npos) << "a reason ends a line";
        else
            EXPECT_EQ(std::string(m.text).back(), '\n');
    }
}

// One process, so that each message is resolved here for the first time.
TEST(message_path, catalog_texts_converted_once_and_checked)
{
    temp_dir tmp;
    // 1.5 holds an escaped backslash: converted once it is "a\nb" with a
    // backslash, converted twice a line break. 3.1 does not fit its
    // argument; 1.2 is not in the catalog.
    std::string path = tmp / "cat";
    write_file(path, "1.5:a\\\\nb\n3.1:bad %d\n");
    catalog_handle = msg_open(backslashed(path).c_str(), 0);
    ASSERT_EQ(catalog_handle, 1);

    EXPECT_STREQ(message_template(message_no_subdirs), "a\\nb");
    EXPECT_STREQ(message_template(message_no_subdirs), "a\\nb") << "converted again on a second use";
    EXPECT_EQ(message_template(message_invalid_switch), message_table[message_invalid_switch].text);
    EXPECT_EQ(message_template(message_header), message_table[message_header].text);

    // Kept once resolved: closing the catalog changes no resolved message.
    msg_close(catalog_handle);
    EXPECT_STREQ(message_template(message_no_subdirs), "a\\nb");
}

// The manual's DIAGNOSTICS gives each line of standard error with its key
// and its English text, so that a user finds the line they saw: every key
// of set 6 is there, and every literal piece of its text, the roff markup
// taken away.
TEST(message_table, the_manual_gives_every_diagnostic_text)
{
    std::string man = read_text(std::string(DIRPLOT_SOURCE_DIR) + "/man/dirplot.1");
    size_t from = man.find("\n.SH DIAGNOSTICS");
    ASSERT_NE(from, std::string::npos);
    size_t to = man.find("\n.SH ", from + 1);
    std::string roff = man.substr(from, to == std::string::npos ? std::string::npos : to - from);
    // The text as a reader sees it: no macro names, quotes or escapes, one
    // blank between words.
    std::string seen;
    size_t pos = 0;
    while (pos < roff.size()) {
        size_t end = roff.find('\n', pos);
        if (end == std::string::npos)
            end = roff.size();
        std::string line = roff.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line[0] == '.') {
            size_t blank = line.find(' ');
            line = blank == std::string::npos ? "" : line.substr(blank + 1);
        }
        for (size_t i = 0; i < line.size(); ++i) {
            if (line.compare(i, 4, "\\(aq") == 0) {
                seen += '\'';
                i += 3;
            } else if (line[i] == '\\' && i + 1 < line.size()) {
                seen += line[++i];
            } else if (line[i] != '"') {
                seen += line[i];
            }
        }
        seen += ' ';
    }
    std::string words;
    for (char c : seen)
        if (c != ' ' || (!words.empty() && words.back() != ' '))
            words += c;
    for (size_t i = 0; i < message_count; ++i) {
        const message_def &m = message_table[i];
        if (m.set != 6)
            continue;
        std::string key = "[6." + std::to_string(m.number) + "]";
        EXPECT_NE(words.find(key), std::string::npos) << "no " << key;
        // The pieces between the conversions, each trimmed of its blanks.
        std::string text = m.text;
        size_t at = 0;
        while (at <= text.size()) {
            size_t conv = text.find('%', at);
            std::string piece = text.substr(at, conv == std::string::npos ? std::string::npos : conv - at);
            size_t first = piece.find_first_not_of(" \n"), last = piece.find_last_not_of(" \n");
            if (first != std::string::npos) {
                piece = piece.substr(first, last - first + 1);
                EXPECT_NE(words.find(piece), std::string::npos) << key << " \"" << piece << "\"";
            }
            if (conv == std::string::npos)
                break;
            at = conv + 2;
        }
    }
}
