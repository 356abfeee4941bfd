// Test support for the built catalogs: the build's manifest, a catalog text
// rendered as dirplot writes it, and the German listing of an installed
// dirplot.
#ifndef DIRPLOT_TEST_CATALOG_FILES_H
#define DIRPLOT_TEST_CATALOG_FILES_H

#include "catalog/catalog.h"
#include "listing/format.h"

#include <fstream>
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
