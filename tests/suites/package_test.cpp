// The release packages that tools/package.sh made: their metadata, their
// contents, and a dirplot from each that speaks German.
#include "tests/support/catalog_files.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

const std::string source_dir = DIRPLOT_SOURCE_DIR;
const std::string package_dir = DIRPLOT_PACKAGE_DIR;

// The one file in the package folder whose name starts and ends so.
std::string package_file(const std::string &prefix, const std::string &suffix)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(package_dir, ec)) {
        std::string n = e.path().filename().string();
        if (n.size() >= prefix.size() + suffix.size() && n.rfind(prefix, 0) == 0 &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(e.path().string());
    }
    EXPECT_EQ(found.size(), 1u) << prefix << "*" << suffix << " in " << package_dir;
    return found.size() == 1 ? found[0] : "";
}

// The names of one tree of the build's catalog manifest.
std::vector<std::string> catalog_names(const std::string &tree)
{
    return catalog_manifest_names(std::string(DIRPLOT_NLS_DIR) + "/manifest.txt", tree);
}

} // namespace

TEST(deb_package, control_fields)
{
    std::string deb = package_file("dirplot_" DIRPLOT_VERSION "_", ".deb");
    ASSERT_NE(deb, "");
    std::string arch = tool_output("dpkg", {"--print-architecture"});
    arch = arch.substr(0, arch.find('\n'));
    std::map<std::string, std::string> fields;
    std::string description;
    for (const std::string &line : lines_of(tool_output("dpkg-deb", {"-f", deb}))) {
        if (!line.empty() && line[0] == ' ') {
            description += line + "\n";
            continue;
        }
        size_t colon = line.find(": ");
        if (colon != std::string::npos)
            fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    EXPECT_EQ(fields["Package"], "dirplot");
    EXPECT_EQ(fields["Version"], DIRPLOT_VERSION);
    EXPECT_EQ(fields["Architecture"], arch);
    EXPECT_EQ(fields["Maintainer"], "the dirplot authors");
    EXPECT_EQ(fields["Section"], "utils");
    EXPECT_EQ(fields["Priority"], "optional");
    EXPECT_EQ(fields["Depends"].rfind("libc6 (>= ", 0), 0u) << fields["Depends"];
    EXPECT_EQ(fields["Description"], "draw the directory structure of a drive or path");
    EXPECT_NE(description.find(" Brazilian Portuguese"), std::string::npos) << description;
}

// Every entry, with its owner, mode and link target: nothing missing,
// nothing more, nothing outside /usr.
TEST(deb_package, contents)
{
    std::string deb = package_file("dirplot_" DIRPLOT_VERSION "_", ".deb");
    ASSERT_NE(deb, "");
    std::map<std::string, std::string> files; // path -> mode, or "l -> target"
    for (const std::string &line : lines_of(tool_output("dpkg-deb", {"-c", deb}))) {
        std::istringstream in(line);
        std::string mode, owner, size, date, time, path, arrow, target;
        in >> mode >> owner >> size >> date >> time >> path >> arrow >> target;
        SCOPED_TRACE(line);
        EXPECT_EQ(owner, "root/root");
        EXPECT_EQ(path.rfind("./usr/", 0), 0u);
        if (mode[0] == 'd')
            EXPECT_EQ(mode, "drwxr-xr-x");
        else if (mode[0] == 'l')
            files[path] = "l -> " + target;
        else
            files[path] = mode;
    }
    std::map<std::string, std::string> expected = {
        {"./usr/bin/dirplot", "-rwxr-xr-x"},
        {"./usr/share/man/man1/dirplot.1.gz", "-rw-r--r--"},
        {"./usr/share/doc/dirplot/copyright", "-rw-r--r--"},
        {"./usr/share/doc/dirplot/README.md", "-rw-r--r--"},
    };
    std::string nls = std::string(DIRPLOT_NLS_DIR) + "/posix/";
    for (const std::string &name : catalog_names("posix"))
        expected["./usr/share/dirplot/nls/" + name] =
            fs::is_symlink(nls + name) ? "l -> " + fs::read_symlink(nls + name).string() : "-rw-r--r--";
    EXPECT_EQ(files, expected);
}

// The package installs nothing but its files: no maintainer script runs
// on dpkg -i, so the unpacked tree below is what an installation holds.
// Its Depends are met by the packages installed here.
TEST(deb_package, installs_its_files_only_and_its_depends_are_met)
{
    std::string deb = package_file("dirplot_" DIRPLOT_VERSION "_", ".deb");
    ASSERT_NE(deb, "");
    temp_dir t;
    tool_output("dpkg-deb", {"-e", deb, t / "control"});
    std::set<std::string> members;
    for (const auto &e : fs::directory_iterator(t / "control"))
        members.insert(e.path().filename().string());
    EXPECT_EQ(members, (std::set<std::string>{"control", "md5sums"}));

    // "libc6 (>= 2.34), ...": each clause against dpkg's record of the package.
    std::string depends = tool_output("dpkg-deb", {"-f", deb, "Depends"});
    depends = depends.substr(0, depends.find('\n'));
    ASSERT_NE(depends, "");
    std::istringstream clauses(depends);
    for (std::string clause; std::getline(clauses, clause, ',');) {
        SCOPED_TRACE(clause);
        std::istringstream in(clause);
        std::string name, op, version;
        in >> name >> op >> version;
        ASSERT_EQ(clause.find('|'), std::string::npos) << "alternatives are not expected";
        // One line per installed architecture of the package.
        std::vector<std::string> installed = lines_of(tool_output("dpkg-query", {"-W", "-f=${Version}\n", name}));
        ASSERT_FALSE(installed.empty()) << name << " is not installed";
        if (op.empty())
            continue;
        const std::map<std::string, std::string> ops = {{"(>=", "ge"}, {"(<=", "le"}, {"(>>", "gt"},
                                                        {"(<<", "lt"}, {"(=", "eq"}};
        ASSERT_TRUE(ops.count(op)) << op;
        ASSERT_EQ(version.back(), ')');
        version.pop_back();
        bool met = false;
        for (const std::string &v : installed) {
            run_options o;
            o.args = {"--compare-versions", v, ops.at(op), version};
            met = met || run_program(need_command("dpkg"), o).status == 0;
        }
        EXPECT_TRUE(met) << name << " " << installed[0] << " is older or newer than asked";
    }
}

// The unpacked package: licence, manual page, and German under Debian's
// LANG, from the catalogs of its own prefix or through NLSPATH, with
// nothing else in the environment.
TEST(deb_package, unpacked_dirplot_speaks_german)
{
    std::string deb = package_file("dirplot_" DIRPLOT_VERSION "_", ".deb");
    ASSERT_NE(deb, "");
    temp_dir t;
    tool_output("dpkg-deb", {"-x", deb, t.path()});
    EXPECT_EQ(read_text(t / "usr/share/doc/dirplot/copyright"), read_text(source_dir + "/LICENSE"));
    EXPECT_EQ(read_text(t / "usr/share/doc/dirplot/README.md"), read_text(source_dir + "/cmake/README-posix.md"));
    EXPECT_EQ(tool_output("gzip", {"-dc", t / "usr/share/man/man1/dirplot.1.gz"}),
              read_text(source_dir + "/man/dirplot.1"));

    make_tree(t.path(), {"srv/a/"});
    for (bool with_nlspath : {false, true}) {
        SCOPED_TRACE(with_nlspath ? "NLSPATH set" : "NLSPATH not set");
        run_options o;
        o.args = {"C:\\srv"};
        o.env = {{"LANG", "de_DE.UTF-8"}, {"DIRPLOT_DRIVES", "C=" + t.path() + "|DATA"}};
        if (with_nlspath)
            o.env["NLSPATH"] = t / "usr/share/dirplot/nls";
        run_result out = run_program(t / "usr/bin/dirplot", o);
        EXPECT_EQ(out.output, catalog_german_listing('C', catalog_text::utf8));
        EXPECT_EQ(out.status, 0);
    }
    run_options help;
    help.args = {"/?"};
    help.env = {{"LANG", "de_DE.UTF-8"}};
    run_result out = run_program(t / "usr/bin/dirplot", help);
    EXPECT_EQ(out.output.substr(0, out.output.find('\n')),
              "Stellt die Verzeichnisstruktur eines Laufwerks oder Pfads grafisch dar.");
    EXPECT_EQ(out.status, 0);
}

// The zip: one folder with the program, its catalogs in UTF-8
// where the README's NLSPATH example looks, the README and the licence.
TEST(zip_package, contents)
{
    std::string zip = package_file("dirplot-" DIRPLOT_VERSION "-win32", ".zip");
    ASSERT_NE(zip, "");
    std::set<std::string> names;
    for (const std::string &line : lines_of(tool_output("unzip", {"-Z1", zip})))
        if (line.back() != '/')
            names.insert(line);
    std::set<std::string> expected = {"dirplot/dirplot.exe", "dirplot/README.txt", "dirplot/LICENSE.txt"};
    for (const std::string &name : catalog_names("win32"))
        expected.insert("dirplot/nls/" + name);
    EXPECT_EQ(names, expected);

    for (const std::string &name : catalog_names("win32")) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tool_output("unzip", {"-p", zip, "dirplot/nls/" + name}),
                  read_text(std::string(DIRPLOT_NLS_DIR) + "/win32/" + name));
    }
    EXPECT_EQ(tool_output("unzip", {"-p", zip, "dirplot/LICENSE.txt"}), read_text(source_dir + "/LICENSE"));
    // The Windows guide: its source with CR LF line ends, in ASCII, which
    // "type" shows the same in every console code page.
    std::string readme = tool_output("unzip", {"-p", zip, "dirplot/README.txt"});
    std::string guide;
    for (char c : read_text(source_dir + "/cmake/README-windows.txt"))
        guide += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(readme, guide);
    size_t other = 0;
    while (other < readme.size() && (readme[other] == '\r' || readme[other] == '\n' ||
                                     (readme[other] >= 0x20 && readme[other] < 0x7F)))
        ++other;
    EXPECT_EQ(other, readme.size()) << "not printable ASCII at byte " << other;
    EXPECT_NE(readme.find("set NLSPATH=C:\\dirplot\\nls"), std::string::npos) << "the README names another folder";

    // A 32-bit x86 Windows program: "MZ", then the PE header with machine 0x14c.
    std::string exe = tool_output("unzip", {"-p", zip, "dirplot/dirplot.exe"});
    ASSERT_GT(exe.size(), 0x40u);
    EXPECT_EQ(exe.substr(0, 2), "MZ");
    size_t pe = static_cast<unsigned char>(exe[0x3c]) | static_cast<unsigned char>(exe[0x3d]) << 8;
    ASSERT_LT(pe + 6, exe.size());
    EXPECT_EQ(exe.substr(pe, 4), std::string("PE\0\0", 4));
    EXPECT_EQ(exe.substr(pe + 4, 2), std::string("\x4c\x01", 2));
}
