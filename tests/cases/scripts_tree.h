// A fixture tree for every target's runner: folders named in several
// scripts, each with files and a subfolder, and a chain of folders whose
// path runs past the platform's limit, each level with a file. A listing of
// it with /F must show every folder descended and every file listed.
#ifndef DIRPLOT_TEST_SCRIPTS_TREE_H
#define DIRPLOT_TEST_SCRIPTS_TREE_H

#include <string>
#include <vector>

// The folder names, UTF-8: CJK, Greek, Greek beside Latin, a character
// beyond the 16-bit range (a surrogate pair in UTF-16), accented Latin.
inline const std::vector<std::string> &scripts_tree_names()
{
    static const std::vector<std::string> names = {
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",     // 日本語
        "\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1", // Ελλάδα
        "\xce\xa9mega",                              // Ωmega
        "\xf0\x9f\x98\x80",                          // 😀
        "caf\xc3\xa9",                               // café
        "M\xc3\xbcller",                             // Müller
    };
    return names;
}

// The name of chain level i (from 0): name_length times one letter.
inline std::string scripts_tree_chain_name(int i, size_t name_length)
{
    return std::string(name_length, static_cast<char>('a' + i % 26));
}

// The make_tree lines (tests/support/support.h) of the tree below its root: each
// name a folder holding "NAME.txt", "plain.txt" and the subfolder "sub"
// with "inner.txt"; and "chain", levels folders deep, each level holding
// "level.txt". Five levels of 90 characters pass the 260 units of Win32;
// a chain past PATH_MAX needs the deep makers of tests/support/hostile.h.
inline std::vector<std::string> scripts_tree_lines(int chain_levels, size_t chain_name_length)
{
    std::vector<std::string> lines;
    for (const std::string &name : scripts_tree_names()) {
        lines.push_back(name + "/" + name + ".txt");
        lines.push_back(name + "/plain.txt");
        lines.push_back(name + "/sub/inner.txt");
    }
    std::string chain = "chain/";
    for (int i = 0; i < chain_levels; ++i) {
        chain += scripts_tree_chain_name(i, chain_name_length) + "/";
        lines.push_back(chain + "level.txt");
    }
    return lines;
}

#endif
