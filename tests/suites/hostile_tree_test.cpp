// Hostile trees: shapes and names that break listings that trust their
// input, and the walk's stack of open directories (links, descriptor
// shortage, paths past the limit). Each is listed by the built dirplot and
// checked against its exact output or against the tree it must show.
#include "platform/platform.h"
#include "tests/support/catalog_files.h"
#include "tests/support/hostile.h"
#include "tests/support/listing_check.h"
#include "tests/support/support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fstream>

#include <gtest/gtest.h>

static const std::string header = "Directory PATH listing for Volume LBL\nT:\\\n";

// Compares long outputs without printing them whole.
static void expect_same(const std::string &got, const std::string &want)
{
    if (got == want)
        return;
    size_t at = std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin()).first -
                got.begin();
    ADD_FAILURE() << "outputs differ at byte " << at << " (sizes " << got.size() << " and " << want.size()
                  << ")\n got: " << testing::PrintToString(got.substr(at > 40 ? at - 40 : 0, 120))
                  << "\nwant: " << testing::PrintToString(want.substr(at > 40 ? at - 40 : 0, 120));
}

// Lists root as T:\ with /A, run with the seconds, the user and the
// descriptor limit (max_files, when > 0) of guard, and checks that the
// listing is well formed and shows exactly the directories in want, each once.
// Directories that a listing draws empty because they cannot be read: the
// line on standard error names how many, the first of them in listing
// order, and why.
struct unreadable_dirs {
    std::vector<std::string> paths; // below the root, '/'-separated
    message_id reason;
};

static void expect_tree(const std::string &binary, const std::string &root, std::vector<std::string> want,
                        const run_options &guard = run_options(), const unreadable_dirs &unreadable = unreadable_dirs())
{
    run_options o = listing_options(root, {"T:\\", "/A"});
    o.seconds = guard.seconds;
    o.unprivileged = guard.unprivileged;
    o.max_files = guard.max_files;
    run_result r = run_guarded(binary, o);
    ASSERT_EQ(r.status, 0) << r.errors;
    ASSERT_EQ(r.output.compare(0, header.size(), header), 0) << r.output.substr(0, 200);
    listing_dir tree;
    ASSERT_EQ(listing_parse(listing_body(r.output), listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &tree), "");
    std::vector<std::string> got = listing_paths(tree);
    std::string errors;
    for (const std::string &p : got)
        if (std::find(unreadable.paths.begin(), unreadable.paths.end(), p) != unreadable.paths.end()) {
            std::string first = "T:\\" + backslashed(p), count = std::to_string(unreadable.paths.size());
            std::string why = builtin_render(unreadable.reason, {});
            errors = builtin_render(message_subdirs_unreadable, {message_text(count.c_str()), message_text(first.c_str()),
                                                                  message_text(why.c_str())});
            break;
        }
    EXPECT_EQ(r.errors, errors);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    if (got != want) {
        std::vector<std::string> missing, extra;
        std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
        std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
        ADD_FAILURE() << missing.size() << " missing (first: " << (missing.empty() ? "" : missing[0]) << "), "
                      << extra.size() << " extra or repeated (first: " << (extra.empty() ? "" : extra[0]) << ")";
    }
}

// A chain of "a" directories 2,100 levels deep, far past the path limit:
// every level is listed, however long its path, with the descriptors to
// keep every level open and with far fewer.
// Every listing here is made by each build of listing_binaries().
TEST(hostile_tree, chain_past_the_path_limit)
{
    temp_dir d;
    make_chain(d.path(), "a", 2100);
    std::string want = header;
    for (int level = 1; level <= 2100; ++level)
        want += std::string(3 * (level - 1), ' ') + "\\--a\n";
    // With the descriptors to keep every level open, and with far fewer.
    for (const listing_binary &b : listing_binaries())
        for (int files : {0, 64, 16}) {
            SCOPED_TRACE(std::string(b.label) + ", descriptor limit " + std::to_string(files));
            run_options o = listing_options(d.path(), {"T:\\", "/A"});
            o.max_files = files;
            run_result r = run_guarded(b.path, o);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.errors, "");
            expect_same(r.output, want);
        }
    remove_deep(d.path());
}

// A chain of 4,000 levels with a stack of 256 KiB, which a walk holding a
// call for each open level runs out of some 1,600 levels down: every build
// (the tiny one, whose stacks grow all the way, among them) lists the chain
// to its bottom, the stack it takes the same at any depth.
TEST(hostile_tree, a_chain_deeper_than_the_stack_could_hold_a_call_a_level)
{
    const int levels = 4000;
    temp_dir d;
    make_chain(d.path(), "a", levels);
    std::string want = header;
    for (int level = 1; level <= levels; ++level)
        want += std::string(3 * (level - 1), ' ') + "\\--a\n";
    std::vector<listing_binary> builds = listing_binaries();
    builds.push_back({"tiny", dirplot_tiny_binary()});
    for (const listing_binary &b : builds) {
        SCOPED_TRACE(b.label);
        run_options o = listing_options(d.path(), {"T:\\", "/A"});
        o.max_stack = 256 * 1024;
        run_result r = run_guarded(b.path, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        expect_same(r.output, want);
    }
    remove_deep(d.path());
}

// 100,000 subdirectories of one directory: every one listed, once.
TEST(hostile_tree, hundred_thousand_subdirectories)
{
    temp_dir d;
    int fd = open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::vector<std::string> want;
    for (int i = 0; i < 100000; ++i) {
        char name[16];
        snprintf(name, sizeof name, "d%06d", i);
        ASSERT_EQ(mkdirat(fd, name, 0755), 0);
        want.push_back(name);
    }
    close(fd);
    for (const listing_binary &b : listing_binaries()) {
        SCOPED_TRACE(b.label);
        expect_tree(b.path, d.path(), want);
    }
}

// More than 500 names on the open levels at once (300 + 300 + 10), and
// more than 50 levels with a branch at each: the name and column stacks
// must grow, in the program's own capacities and in the tiny test ones.
TEST(hostile_tree, stacks_beyond_their_initial_capacity)
{
    temp_dir wide;
    std::vector<std::string> want;
    for (int i = 0; i < 300; ++i) {
        char p[16], c[32];
        snprintf(p, sizeof p, "p%03d", i);
        want.push_back(p);
        mkdir((wide / p).c_str(), 0755);
        for (int j = 0; i == 150 && j < 300; ++j) {
            snprintf(c, sizeof c, "p150/c%03d", j);
            want.push_back(c);
            mkdir((wide / c).c_str(), 0755);
            for (int k = 0; j == 150 && k < 10; ++k) {
                std::string g = std::string(c) + "/g" + std::to_string(k);
                want.push_back(g);
                mkdir((wide / g).c_str(), 0755);
            }
        }
    }

    temp_dir deep;
    make_chain(deep.path(), "n", 80, "x");
    std::vector<std::string> deep_want;
    std::string path;
    for (int i = 0; i < 80; ++i) {
        deep_want.push_back(path + "x");
        path += "n";
        deep_want.push_back(path);
        path += "/";
    }

    std::vector<std::string> builds = {dirplot_tiny_binary()};
    for (const listing_binary &b : listing_binaries())
        builds.push_back(b.path);
    for (const std::string &binary : builds) {
        SCOPED_TRACE(binary);
        expect_tree(binary, wide.path(), want);
        expect_tree(binary, deep.path(), deep_want);
    }
}

// Names are written as they are, and never read as a template: one
// directory per name, holding a file of the same name, listed with /F.
TEST(hostile_tree, names_written_as_they_are)
{
    const std::string names[] = {
        std::string(255, 'n'),                     // the longest name a file system holds
        [] { std::string s; for (int i = 0; i < 85; ++i) s += "\xe2\x82\xac"; return s; }(), // 255 bytes of UTF-8
        "100%",                                    // a conversion sign alone
        "%s%n%d%*s%1$s%",                          // conversions, if names were templates
        "a b", " lead", "trail ",                  // blanks anywhere
        "tab\there", "new\nline", "cr\rname",      // control characters
        "\x1b[31mred\x1b[0m",                      // a terminal escape sequence
        "\xff\xfe\xfd", "\xc3(", "\x80",           // invalid UTF-8
        "\xe2\x94\x82  ", "+--fake",               // text that looks like glyphs
        "...", ". ", "*.*", "?", "-F", "\x7f",    // not dot entries, not patterns, not switches
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        temp_dir d;
        ASSERT_EQ(mkdir((d / name).c_str(), 0755), 0);
        write_file(d / (name + "/" + name), "");
        for (const listing_binary &b : listing_binaries()) {
            run_result r = run_guarded(b.path, listing_options(d.path(), {"T:\\", "/F", "/A"}));
            EXPECT_EQ(r.status, 0) << b.label;
            EXPECT_EQ(r.errors, "") << b.label;
            EXPECT_EQ(r.output, header + "\\--" + name + "\n      " + name + "\n      \n") << b.label;
        }
    }
}

// The tree of make_tree lines ("dir/" a directory, else a file), as a
// listing shows it.
static listing_dir tree_of_lines(const std::vector<std::string> &lines)
{
    listing_dir root;
    for (const std::string &line : lines) {
        listing_dir *dir = &root;
        size_t at = 0;
        for (size_t slash; (slash = line.find('/', at)) != std::string::npos; at = slash + 1) {
            std::string name = line.substr(at, slash - at);
            auto it = std::find_if(dir->subdirs.begin(), dir->subdirs.end(),
                                   [&](const listing_dir &s) { return s.name == name; });
            if (it == dir->subdirs.end()) {
                dir->subdirs.push_back(listing_dir{name, {}, {}});
                it = dir->subdirs.end() - 1;
            }
            dir = &*it;
        }
        if (at < line.size())
            dir->files.push_back(line.substr(at));
    }
    return root;
}

// Every directory is listed, whatever its name or depth: names in several
// scripts, a name holding '\' with a subfolder and files (read as a path
// it would lead into "back/slash"), and a chain of 25 names of 200 bytes,
// whose path passes PATH_MAX at level 21; with /F, by every build.
TEST(hostile_tree, every_directory_whatever_its_name_or_depth)
{
    std::vector<std::string> lines = {
        "日本語/ファイル.txt", "Ελλάδα/αρχείο.txt", "😀/🎉.txt", "café/menu.txt", "café/crème/brûlée.txt",
        "back\\slash/plain.txt", "back\\slash/a\\b.txt", "back\\slash/in\\side/deep.txt", "back/slash/elsewhere/",
    };
    temp_dir d;
    make_tree(d.path(), lines);
    std::string chain = "chain/";
    for (int i = 0; i < 25; ++i)
        chain += std::string(200, static_cast<char>('a' + i)) + "/";
    make_dirs_deep(d.path(), chain + "end/");
    ASSERT_GT(d.path().size() + chain.size(), static_cast<size_t>(PLAT_PATH_MAX));
    lines.push_back(chain + "end/");
    listing_dir want = tree_of_lines(lines);
    listing_sort(&want);
    const std::string want_text = listing_render(want, listing_ascii_glyphs(), LISTING_NO_SUBDIRS);

    std::vector<std::string> builds = {dirplot_tiny_binary()};
    for (const listing_binary &b : listing_binaries())
        builds.push_back(b.path);
    for (const std::string &binary : builds) {
        SCOPED_TRACE(binary);
        run_result r = run_guarded(binary, listing_options(d.path(), {"T:\\", "/F", "/A"}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        std::string canonical;
        ASSERT_EQ(listing_canonical(r.output, 2, listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &canonical), "");
        EXPECT_EQ(canonical, header + want_text);
    }
    remove_deep(d.path());
}

// Link cycles: a link to ".", links to ancestors, two folders linking to
// each other. Every link is drawn and none is descended.
TEST(hostile_tree, link_cycles_end)
{
    temp_dir d;
    make_tree(d.path(), {"self->.", "a/up->..", "a/b/top->../..", "a/b/c/", "p/q_link->../q", "q/p_link->../p"});
    for (const listing_binary &b : listing_binaries()) {
        SCOPED_TRACE(b.label);
        expect_tree(b.path, d.path(), {"self", "a", "a/up", "a/b", "a/b/top", "a/b/c", "p", "p/q_link", "q", "q/p_link"},
                    {.seconds = 20});
    }
}

// A tree whose a/ each run mounts onto a/b/c, in a mount namespace of its
// own: unshare runs mount, then the listing. Where that cannot be made, the
// tests are skipped.
struct bind_mount_tree {
    std::string unshare = find_command("unshare"), mount = find_command("mount");
    temp_dir d;
    bind_mount_tree() { make_tree(d.path(), {"a/b/c/", "a/f", "a/b/g"}); }
    bool possible() const { return !unshare.empty() && !mount.empty(); }
    // The run of binary, listing T:\ /F /A, for run_guarded(unshare, ...).
    run_options options(const std::string &binary) const
    {
        run_options o = listing_options(d.path(), {"-m", need_command("sh"), "-c",
                                                  "\"$0\" --bind \"$1\" \"$1/b/c\" && shift && exec \"$@\"", mount,
                                                  d / "a", binary, "T:\\", "/F", "/A"});
        o.output_limit = 2 << 20; // a listing that loops through the mount ends here
        o.seconds = 20;
        return o;
    }
};

// A bind mount of an ancestor inside the tree is a loop no link makes: the
// mounted folder is drawn and not descended (a directory being listed is
// not listed again below itself).
TEST(hostile_tree, a_bind_mount_of_an_ancestor_is_not_descended)
{
    bind_mount_tree t;
    if (!t.possible())
        GTEST_SKIP() << "no unshare or mount";
    for (const listing_binary &b : listing_binaries()) {
        SCOPED_TRACE(b.label);
        run_result r = run_guarded(t.unshare, t.options(b.path));
        if (r.status != 0 && r.output.empty())
            GTEST_SKIP() << "no bind mount here: " << r.errors;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.output, header + "\\--a\n   |  f\n   |  \n   \\--b\n      |  g\n      |  \n      \\--c\n");
    }
}

// The same mount, with the identity of a directory unreadable: the Nth fstat
// fails, for each N in turn. The guard cannot tell whether the directory is
// listed again below itself, so the run ends, with the fault's status and a
// line on standard error, and without readers as with them. A reader's
// stat that fails (it reads a directory's identity as it opens it) changes
// nothing: the walker reads the identity itself. Which stats the readers
// make depends on their timing, so only the run without readers must
// meet a stat of the walker's own.
TEST(hostile_tree, a_bind_mount_whose_identity_cannot_be_read_is_a_fault)
{
    bind_mount_tree t;
    if (!t.possible())
        GTEST_SKIP() << "no unshare or mount";
    std::string log = t.d / "fired";
    for (const char *binary : {DIRPLOT_FAULTS_BINARY, DIRPLOT_FAULTS_RA_BINARY}) {
        SCOPED_TRACE(binary);
        std::string clean;
        int walker_faults = 0;
        for (unsigned n = 0;; ++n) {
            ASSERT_LT(n, 50u) << "the stats do not stop";
            run_options o = t.options(binary);
            if (n > 0) {
                o.env["DIRPLOT_FAULT"] = "fstat:" + std::to_string(n) + ":EIO";
                o.env["DIRPLOT_FAULT_LOG"] = log;
            }
            unlink(log.c_str());
            run_result r = run_guarded(t.unshare, o);
            if (n == 0) {
                if (r.status != 0 && r.output.empty())
                    GTEST_SKIP() << "no bind mount here: " << r.errors;
                ASSERT_EQ(r.status, 0) << r.errors;
                clean = r.output;
                continue;
            }
            std::ifstream fired(log);
            std::string by;
            if (!std::getline(fired, by)) {
                EXPECT_GT(n, 1u) << "the mount costs no stat";
                break;
            }
            if (by == "fired in a reader") {
                EXPECT_EQ(r.status, 0) << "fstat " << n << " in a reader";
                EXPECT_EQ(r.output, clean) << "fstat " << n << " in a reader";
                continue;
            }
            ++walker_faults;
            EXPECT_EQ(r.status, 4) << "fstat " << n;
            EXPECT_NE(r.errors, "") << "fstat " << n;
        }
        if (std::string(binary) == DIRPLOT_FAULTS_BINARY) {
            EXPECT_GT(walker_faults, 0) << "the walker's own stats never failed";
        }
    }
}

// Entries that are neither files nor directories are listed as files and
// never opened: opening the fifo or the device would hang or never end.
// Each row makes its entry at `path`; `outside` is a folder that is not listed.
TEST(hostile_tree, special_files_are_listed_never_opened)
{
    struct row {
        const char *name;
        void (*make)(const std::string &path, const std::string &outside);
    } rows[] = {
        {"fifo", [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"socket",
         [](const std::string &p, const std::string &) {
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             struct sockaddr_un a = {};
             a.sun_family = AF_UNIX;
             ASSERT_LT(p.size(), sizeof a.sun_path);
             memcpy(a.sun_path, p.c_str(), p.size() + 1);
             ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
             close(s);
         }},
        {"dangling link",
         [](const std::string &p, const std::string &) { ASSERT_EQ(symlink("missing/target", p.c_str()), 0); }},
        {"link to itself", [](const std::string &p, const std::string &) { ASSERT_EQ(symlink("entry", p.c_str()), 0); }},
        {"link to a device",
         [](const std::string &p, const std::string &) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
        {"link to a fifo",
         [](const std::string &p, const std::string &outside) {
             ASSERT_EQ(mkfifo((outside + "/fifo").c_str(), 0644), 0);
             ASSERT_EQ(symlink((outside + "/fifo").c_str(), p.c_str()), 0);
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir d;
        make_tree(d.path(), {"tree/in/", "outside/"});
        r.make(d / "tree/in/entry", d / "outside");
        if (testing::Test::HasFatalFailure())
            return;
        run_options o = listing_options(d / "tree", {"T:\\", "/F", "/A"});
        o.seconds = 10;
        for (const listing_binary &b : listing_binaries()) {
            run_result out = run_guarded(b.path, o);
            EXPECT_EQ(out.status, 0) << b.label;
            EXPECT_EQ(out.errors, "") << b.label;
            EXPECT_EQ(out.output, header + "\\--in\n      entry\n      \n") << b.label;
        }
    }
}

// A drive whose folder is no directory has no readable volume: only the
// drive message, status 1, no header, and never a wait (opening a fifo to
// read blocks until a writer comes). Each row makes the drive's folder at
// `path` after the table naming it is written; the last row is a real
// folder, to show that the table itself is good.
TEST(hostile_tree, drive_folders_that_are_no_directories)
{
    const std::string invalid = "Invalid drive specification\n";
    struct row {
        const char *name;
        void (*make)(const std::string &path);
        const char *output; // null: the invalid drive message
    } rows[] = {
        {"a regular file", [](const std::string &p) { write_file(p, "x"); }, nullptr},
        {"a link to a file",
         [](const std::string &p) {
             write_file(p + ".file", "x");
             ASSERT_EQ(symlink((p + ".file").c_str(), p.c_str()), 0);
         },
         nullptr},
        {"a fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, nullptr},
        {"a link to a fifo",
         [](const std::string &p) {
             ASSERT_EQ(mkfifo((p + ".fifo").c_str(), 0644), 0);
             ASSERT_EQ(symlink((p + ".fifo").c_str(), p.c_str()), 0);
         },
         nullptr},
        {"a folder removed after the table was written",
         [](const std::string &p) {
             ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
             ASSERT_EQ(rmdir(p.c_str()), 0);
         },
         nullptr},
        {"a folder", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
         "Directory PATH listing for Volume LBL\nT:\\\n" LISTING_NO_SUBDIRS},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir d;
        run_options o = listing_options(d / "drive", {"T:\\"});
        r.make(d / "drive");
        if (testing::Test::HasFatalFailure())
            return;
        o.seconds = 10;
        run_result out = run_guarded(dirplot_binary(), o);
        ASSERT_NE(out.status, 128 + SIGKILL) << "the volume check hung";
        EXPECT_EQ(out.status, r.output ? 0 : 1);
        // A drive that fails the check names its table entry.
        std::string entry = "T=" + (d / "drive") + "|LBL";
        EXPECT_EQ(out.errors, r.output ? "" : builtin_render(message_drive_entry_unusable, {message_text(entry.c_str())}));
        EXPECT_EQ(out.output, r.output ? r.output : invalid);
    }
}

// A POSIX name holding '\' is one name, listed and descended like any
// other; read as path components it would lead elsewhere ("..\..\.." three
// steps up, out of the tree; "x\y" into x/y). Below each such directory
// appear its own subdirectories, and nothing of another directory.
TEST(hostile_tree, names_holding_a_backslash_are_descended)
{
    temp_dir d;
    make_tree(d.path(), {"tree/..\\..\\../in_dots/", "tree/x\\y/in_xy/", "tree/x/y/only_below_x/", "tree/\\/in_bs/c/",
                         "tree/..\\/in_up/"});
    for (const listing_binary &b : listing_binaries()) {
        SCOPED_TRACE(b.label);
        expect_tree(b.path, d / "tree",
                    {"..\\..\\..", "..\\..\\../in_dots", "x\\y", "x\\y/in_xy", "x", "x/y", "x/y/only_below_x", "\\",
                     "\\/in_bs", "\\/in_bs/c", "..\\", "..\\/in_up"},
                    {.seconds = 20});
    }
}

// Names that begin like "." and ".." are what they are: a directory "..x"
// is listed and descended, a link "..." to a file is no directory (taken
// for a dot entry it would be drawn as one), by every build.
TEST(hostile_tree, names_that_begin_with_dots_are_what_they_are)
{
    temp_dir d;
    make_tree(d.path(), {"tree/..x/kid/", "tree/target", "tree/...->target"});
    for (const listing_binary &b : listing_binaries()) {
        SCOPED_TRACE(b.label);
        expect_tree(b.path, d / "tree", {"..x", "..x/kid"});
    }
}

// A drive folder whose own path nearly fills the path limit, a chain below
// it, and too few descriptors to keep every level open: directories whose
// whole path is longer than the limit must still be listed, however they
// are reached. Each level holds six leaves, so that whatever order the file
// system gives, some are listed after the chain below them.
TEST(hostile_tree, deep_paths_with_few_descriptors)
{
    temp_dir d;
    std::string base = d.path();
    while (base.size() + 201 < PLAT_PATH_MAX - 100)
        base.append("/").append(200, 'x');
    base += '/';
    base.append(PLAT_PATH_MAX - 100 - base.size(), 'y');
    ASSERT_EQ(base.size(), static_cast<size_t>(PLAT_PATH_MAX - 100));
    std::filesystem::create_directories(base);

    std::vector<std::string> want;
    std::string path;
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 100; ++level) {
        for (const char *leaf : {"b", "c", "d", "e", "f", "g"}) {
            ASSERT_EQ(mkdirat(fd, leaf, 0755), 0);
            ASSERT_EQ(mkdirat(fd, (std::string(leaf) + "/c").c_str(), 0755), 0);
            want.push_back(path + leaf);
            want.push_back(path + leaf + "/c");
        }
        ASSERT_EQ(mkdirat(fd, "a", 0755), 0);
        int next = openat(fd, "a", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        want.push_back(path + "a");
        path += "a/";
    }
    close(fd);
    for (const listing_binary &b : listing_binaries())
        for (int files : {0, 8}) {
            SCOPED_TRACE(std::string(b.label) + ", descriptor limit " + std::to_string(files));
            expect_tree(b.path, base, want, {.max_files = files});
        }
    remove_deep(d.path());
}

// Directories the user may not read or not search, listed by an
// unprivileged user: each is drawn by its parent; one that cannot be read
// shows nothing below it, one that can be read but not searched shows its
// subdirectories, which show nothing below them.
static void list_without_permission(const listing_binary &b)
{
    SCOPED_TRACE(b.label);
    temp_dir d;
    std::string dirplot = binary_copy(d, b.path);
    make_tree(d.path(), {"tree/noread/c1/", "tree/noread/f1", "tree/noexec/c2/g/", "tree/noexec/f2",
                         "tree/none/c3/", "tree/open/c4/", "enter_only/open/c5/", "enter_only/open/f5"});
    chmod((d / "enter_only").c_str(), 0711);
    chmod((d / "tree/noread").c_str(), 0333);
    chmod((d / "tree/noexec").c_str(), 0666);
    chmod((d / "tree/none").c_str(), 0000);
    expect_tree(dirplot, d / "tree", {"noread", "noexec", "noexec/c2", "none", "open", "open/c4"},
                {.unprivileged = true}, {{"noread", "noexec/c2", "none"}, message_reason_denied});

    const std::string denied = builtin_render(message_reason_denied, {});
    struct row {
        std::string drive;            // the drive folder, below the fixture
        std::vector<std::string> args;
        int status;
        std::string output;
        std::string errors = "";      // for status 0
    } rows[] = {
        // A start directory that cannot be read is one with nothing in it.
        {"tree", {"T:\\none"}, 0, "Directory PATH listing for Volume LBL\nT:\\none\n" LISTING_NO_SUBDIRS,
         builtin_render(message_start_unreadable, {message_text("T:\\none"), message_text(denied.c_str())})},
        // With /F, a folder that can be read but not searched lists its files.
        {"tree", {"T:\\noexec", "/F", "/A"}, 0,
         "Directory PATH listing for Volume LBL\nT:\\noexec\n|  f2\n|  \n\\--c2\n",
         builtin_render(message_subdirs_unreadable,
                        {message_text("1"), message_text("T:\\noexec\\c2"), message_text(denied.c_str())})},
        // A drive whose folder cannot be entered has no readable volume,
        // even when the folder may be read.
        {"tree/none", {"T:\\"}, 1, "Invalid drive specification\n"},
        {"tree/noexec", {"T:\\"}, 1, "Invalid drive specification\n"},
        // One that may be entered but not read is a volume: its readable
        // folders are listed, and its own listing is empty.
        {"enter_only", {"T:\\open", "/F", "/A"}, 0,
         "Directory PATH listing for Volume LBL\nT:\\open\n|  f5\n|  \n\\--c5\n"},
        {"enter_only", {"T:\\"}, 0, "Directory PATH listing for Volume LBL\nT:\\\n" LISTING_NO_SUBDIRS,
         builtin_render(message_start_unreadable, {message_text("T:\\"), message_text(denied.c_str())})},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.drive + " " + r.args[0]);
        run_options o = listing_options(d / r.drive, r.args);
        o.unprivileged = true;
        run_result out = run_guarded(dirplot, o);
        EXPECT_EQ(out.status, r.status);
        std::string entry = "T=" + (d / r.drive) + "|LBL";
        EXPECT_EQ(out.errors,
                  r.status == 1 ? builtin_render(message_drive_entry_unusable, {message_text(entry.c_str())}) : r.errors);
        EXPECT_EQ(out.output, r.output);
    }
}

TEST(hostile_tree, directories_without_permission)
{
    for (const listing_binary &b : listing_binaries())
        list_without_permission(b);
}

// A symbolic link to a directory is drawn among the subdirectories and
// never descended; only the start directory may be reached through links.
TEST(links, a_link_to_a_directory_is_drawn_and_not_descended)
{
    temp_dir outside;
    make_tree(outside.path(), {"fo"});
    temp_dir t;
    make_tree(t.path(), {"a/fa", "a/b/fb", "c/fc",
                         "a/b/up->..",                // the parent
                         "a/b/top->../..",            // the tree's root
                         "a/b/chain->up",             // a link to a link to the parent
                         "a/side->../c",              // a sibling
                         "a/out->" + outside.path(),  // outside the tree
                         "a/file_link->fa",           // a link to a file: a file
                         "a/dangling->missing"});     // a link to nothing: a file
    const std::string a_below = "|  dangling\n"
                                "|  fa\n"
                                "|  file_link\n"
                                "|  \n"
                                "+--b\n"
                                "|  |  fb\n"
                                "|  |  \n"
                                "|  +--chain\n"
                                "|  +--top\n"
                                "|  \\--up\n"
                                "+--out\n"
                                "\\--side\n";
    const struct {
        const char *start;
        std::string expected; // below the header, siblings sorted
    } cases[] = {
        // Links descended would add fc under side, fo under out, and loop through up.
        {"T:\\", "+--a\n"
                 "|  |  dangling\n"
                 "|  |  fa\n"
                 "|  |  file_link\n"
                 "|  |  \n"
                 "|  +--b\n"
                 "|  |  |  fb\n"
                 "|  |  |  \n"
                 "|  |  +--chain\n"
                 "|  |  +--top\n"
                 "|  |  \\--up\n"
                 "|  +--out\n"
                 "|  \\--side\n"
                 "\\--c\n"
                 "      fc\n"
                 "      \n"},
        // The start reached through a link is listed; its own links are not descended.
        {"T:\\a\\b\\up", a_below},
        // A start through a link to a link, and one leading out of the tree.
        {"T:\\a\\b\\chain\\side", "   fc\n   \n" LISTING_NO_SUBDIRS},
        {"T:\\a\\out", "   fo\n   \n" LISTING_NO_SUBDIRS},
    };
    for (const listing_binary &b : listing_binaries()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(b.label) + " " + c.start);
            run_options o = listing_options(t.path(), {c.start, "/F", "/A"});
            o.output_limit = 2 << 20; // a listing that loops through a link ends here
            run_result r = run_guarded(b.path, o);
            EXPECT_EQ(r.status, 0);
            std::string canonical;
            ASSERT_EQ(listing_canonical(r.output, 2, listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &canonical), "")
                << r.output.substr(0, 2000);
            EXPECT_EQ(canonical, "Directory PATH listing for Volume LBL\n" + std::string(c.start) + "\n" + c.expected);
        }
    }
}

// Deep trees under few descriptors. 40 nested directories with a file
// each; in the deepest, a link back to the second level, whose descriptor
// is closed by then under the limit: the link is drawn and never descended,
// with or without descriptors. And two sibling chains of 40, the second
// entered once the first has given its shallow levels' descriptors back:
// its levels must open from what is still open, every line listed.
TEST(descriptor_limit, a_deep_tree_lists_the_same_with_few_descriptors)
{
    struct tree {
        const char *name;
        std::vector<std::string> lines, want;
        size_t files;
    };
    temp_dir t;
    std::vector<tree> trees(2);
    {
        tree &c = trees[0];
        c.name = "a chain with a link back";
        std::string dir = "chain/";
        for (int level = 1; level <= 40; ++level) {
            dir += std::string("d") + std::to_string(level);
            c.want.push_back(dir.substr(6));
            dir += "/";
            c.lines.push_back(dir + "f");
        }
        c.lines.push_back(dir + "loop->" + t.path() + "/chain/d1/d2");
        c.want.push_back(dir.substr(6) + "loop");
        c.files = 40;
    }
    {
        tree &c = trees[1];
        c.name = "two sibling chains";
        for (const char *side : {"a", "b"}) {
            std::string dir = "siblings/";
            for (int level = 1; level <= 40; ++level) {
                dir += side + std::to_string(level);
                c.want.push_back(dir.substr(9));
                dir += "/";
            }
            c.lines.push_back(dir);
        }
        c.files = 0;
    }
    for (const tree &c : trees)
        make_tree(t.path(), c.lines);

    for (size_t k = 0; k < trees.size(); ++k) {
        const tree &c = trees[k];
        std::string root = t / (k == 0 ? "chain" : "siblings");
        for (const listing_binary &b : listing_binaries()) {
            for (const char *files : {"/F", "/A"}) {
                SCOPED_TRACE(std::string(c.name) + ", " + b.label + " " + files);
                run_options o = listing_options(root, {"T:\\", files, "/A"});
                o.output_limit = 2 << 20; // a listing that loops through the link ends here
                run_result full = run_guarded(b.path, o);
                ASSERT_EQ(full.status, 0);
                listing_dir tree;
                ASSERT_EQ(listing_parse(listing_body(full.output), listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &tree),
                          "");
                std::vector<std::string> paths = listing_paths(tree), want = c.want;
                std::sort(paths.begin(), paths.end());
                std::sort(want.begin(), want.end());
                EXPECT_EQ(paths, want) << "the loop was descended, or a level is missing";
                EXPECT_EQ(listing_file_count(tree), files == std::string("/F") ? c.files : 0u);
                for (int limit : {16, 8}) {
                    run_options limited = o;
                    limited.max_files = limit;
                    run_result few = run_guarded(b.path, limited);
                    EXPECT_EQ(few.status, 0) << "limit " << limit;
                    EXPECT_EQ(few.output, full.output) << "limit " << limit;
                    EXPECT_EQ(few.errors, "") << "limit " << limit;
                }
            }
        }
    }
}
