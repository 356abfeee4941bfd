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

// One line of a build's manifest.txt (nls/build.cmake): a catalog name in
// one tree, the source it is made from and its character set.
struct catalog_manifest_line {
    std::string tree;    // posix or win32
    std::string name;    // dirplot.<LANG>
    std::string source;  // nls/<source>.txt
    std::string charset; // UTF-8, ISO-8859-1, ISO-8859-15 or CP850
};

// The lines of a build's manifest.txt, in its order.
inline std::vector<catalog_manifest_line> catalog_manifest(const std::string &manifest)
{
    std::ifstream in(manifest);
    std::vector<catalog_manifest_line> lines;
    catalog_manifest_line l;
    while (in >> l.tree >> l.name >> l.source >> l.charset)
        lines.push_back(l);
    return lines;
}

// The catalog names of one tree (posix or win32) of a build's manifest.txt,
// in its order.
inline std::vector<std::string> catalog_manifest_names(const std::string &manifest, const std::string &tree)
{
    std::vector<std::string> names;
    for (const catalog_manifest_line &l : catalog_manifest(manifest))
        if (l.tree == tree)
            names.push_back(l.name);
    return names;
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
