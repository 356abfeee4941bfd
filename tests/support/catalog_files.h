// Test support for the built catalogs: the names in the build's manifest,
// the program's messages by key, catalog texts rendered as dirplot writes
// them, and the German listing of an installed dirplot.
#ifndef DIRPLOT_TEST_CATALOG_FILES_H
#define DIRPLOT_TEST_CATALOG_FILES_H

#include "catalog/catalog_internal.h"
#include "listing/message.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

// The catalog names (dirplot.<LANG>) of one tree (posix or win32) of a
// build's manifest.txt, in its order.
inline std::vector<std::string> catalog_manifest_names(const std::string &manifest, const std::string &tree)
{
    std::ifstream in(manifest);
    std::vector<std::string> names;
    std::string t, name, source, charset;
    while (in >> t >> name >> source >> charset)
        if (t == tree)
            names.push_back(name);
    return names;
}

inline std::string catalog_rendered;
inline void catalog_render_sink(const char *text, size_t n) { catalog_rendered.append(text, n); }

// What dirplot writes for the catalog text `raw` of a message, with "\n"
// line ends; a note in its place when the text does not fit the arguments.
inline std::string catalog_render(const std::string &raw, const std::vector<message_arg> &args)
{
    std::vector<char> text(raw.begin(), raw.end());
    text.push_back('\0');
    unescape_message(text.data());
    std::string types;
    for (const message_arg &a : args)
        types += a.type;
    if (!format_check(text.data(), types.c_str()))
        return "(a template that does not fit '" + types + "': " + raw + ")";
    catalog_rendered.clear();
    format_write(text.data(), args.data(), catalog_render_sink);
    return catalog_rendered;
}

// What dirplot writes for a message in its built-in text, with "\n" line ends.
inline std::string builtin_render(message_id id, const std::vector<message_arg> &args)
{
    return catalog_render(message_table[id].text, args);
}

// A message's catalog key, "set.number".
inline std::string catalog_key(const message_def &m)
{
    return std::to_string(m.set) + "." + std::to_string(m.number);
}

// The program's message of a catalog key, or null.
inline const message_def *catalog_message(const std::string &key)
{
    for (const message_def &m : message_table)
        if (catalog_key(m) == key)
            return &m;
    return nullptr;
}

// What /? writes with the catalog texts `text` (key to raw text), with "\n"
// line ends: the help messages in order, the switches as their arguments.
inline std::string catalog_help(std::map<std::string, std::string> text)
{
    std::vector<message_arg> f_a = {message_char('/'), message_char('F'), message_char('/'), message_char('A')};
    std::vector<message_arg> just_f = {message_char('/'), message_char('F')};
    std::vector<message_arg> just_a = {message_char('/'), message_char('A')};
    return catalog_render(text["2.1"], {}) + catalog_render(text["2.2"], f_a) + catalog_render(text["2.3"], just_f) +
           catalog_render(text["2.4"], just_a) + catalog_render(text["4.20"], {}) + catalog_render(text["4.8"], {});
}

// The texts a listing is written in: as the POSIX build writes them in a
// UTF-8 locale ("\n" line ends), or as dirplot.exe writes them for a
// German Windows user (code page 850, "\r\n" line ends).
enum class catalog_text { utf8, cp850 };

// The listing an installed dirplot writes in German, with its catalogs
// found from its own installation: `dirplot <drive>:\srv`, where the drive
// is labelled DATA and srv holds the one folder a, drawn with the extended
// glyphs.
inline std::string catalog_german_listing(char drive, catalog_text text)
{
    const std::string d(1, drive);
    if (text == catalog_text::utf8) // ü, ä; └──
        return "Verzeichnisliste f\xc3\xbcr Datentr\xc3\xa4ger DATA\n" + d + ":\\srv\n"
               "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80" "a\n";
    return "Verzeichnisliste f\x81r Datentr\x84ger DATA\r\n" + d + ":\\srv\r\n"
           "\xc0\xc4\xc4" "a\r\n";
}

#endif
