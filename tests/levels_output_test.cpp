// The POSIX layer's open levels (link guard, descriptor limits) and how
// standard output reaches a terminal and a file.
#include "tests/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <set>
#include <sstream>
#include <utility>

namespace {

// The (column count, name) of every line of an ASCII listing that names an
// entry: the header and the glyph-only separator lines are left out.
std::multiset<std::pair<int, std::string>> listing_entries(const std::string &output)
{
    std::multiset<std::pair<int, std::string>> entries;
    std::istringstream in(output);
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
        if (n < 2)
            continue;
        int columns = 0;
        size_t at = 0;
        while (at + 3 <= line.size()) {
            std::string g = line.substr(at, 3);
            if (g != "|  " && g != "   " && g != "+--" && g != "\\--")
                break;
            ++columns;
            at += 3;
        }
        if (at < line.size())
            entries.insert({columns, line.substr(at)});
    }
    return entries;
}

// dirplot on tree as drive B:, under the shell's `limits` (ulimit commands).
// Standard output goes to a file of at most 2 MiB, so that a listing that
// never ends (a link loop descended) ends with SIGXFSZ instead.
run_result run_dirplot(const std::string &tree, const std::vector<std::string> &args,
                       const std::string &limits = "true")
{
    temp_dir out;
    int fd = open((out / "listing").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create the listing file");
    run_options o;
    o.args = {"-c", limits + " && ulimit -f 4096 && exec \"$0\" \"$@\"", dirplot_binary()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"DIRPLOT_DRIVES", "B=" + tree}};
    o.stdout_fd = fd;
    run_result r = run_program("/bin/sh", o);
    close(fd);
    std::ifstream in(out / "listing", std::ios::binary);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

// 1 when strace can trace a child here; the output tests need it.
bool strace_works()
{
    if (access("/usr/bin/strace", X_OK) != 0)
        return false;
    run_options o;
    o.args = {"-qq", "-o", "/dev/null", "/bin/true"};
    return run_program("/usr/bin/strace", o).status == 0;
}

// The sizes of dirplot's writes to standard output, traced by strace.
std::vector<long> traced_write_sizes(const std::string &tree, const std::vector<std::string> &args,
                                     int stdout_fd, int *status)
{
    temp_dir logs;
    run_options o;
    o.args = {"-qq", "-e", "trace=write", "-o", logs / "log", dirplot_binary()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"DIRPLOT_DRIVES", "B=" + tree}};
    o.stdout_fd = stdout_fd;
    *status = run_program("/usr/bin/strace", o).status;
    std::vector<long> sizes;
    std::ifstream log(logs / "log");
    std::string line;
    while (std::getline(log, line)) {
        EXPECT_EQ(line.rfind("write(1,", 0), 0u) << line; // nothing else is written
        size_t eq = line.rfind("= ");
        if (eq != std::string::npos)
            sizes.push_back(atol(line.c_str() + eq + 2));
    }
    return sizes;
}

// A pseudo-terminal: dirplot writes to *slave, the test reads *master.
bool open_pty(int *master, int *slave)
{
    *master = posix_openpt(O_RDWR | O_NOCTTY);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0)
        return false;
    *slave = open(ptsname(*master), O_RDWR | O_NOCTTY);
    return *slave >= 0;
}

} // namespace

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
    struct {
        const char *start;
        std::multiset<std::pair<int, std::string>> expected;
    } cases[] = {
        // Links descended would add fc under side, fo under out, and loop through up.
        {"B:\\", {{1, "a"}, {1, "c"}, {2, "fc"}, {2, "fa"}, {2, "file_link"}, {2, "dangling"}, {2, "b"},
                   {2, "side"}, {2, "out"}, {3, "fb"}, {3, "up"}, {3, "top"}, {3, "chain"}}},
        // The start reached through a link is listed; its own links are not descended.
        {"B:\\a\\b\\up", {{1, "fa"}, {1, "file_link"}, {1, "dangling"}, {1, "b"}, {2, "fb"}, {2, "up"},
                          {2, "top"}, {2, "chain"}, {1, "side"}, {1, "out"}}},
        // A start through a link to a link, and one leading out of the tree.
        {"B:\\a\\b\\chain\\side", {{1, "fc"}, {0, "No subdirectories exist"}}},
        {"B:\\a\\out", {{1, "fo"}, {0, "No subdirectories exist"}}},
    };
    for (const auto &c : cases) {
        run_result r = run_dirplot(t.path(), {c.start, "/F", "/A"});
        EXPECT_EQ(r.status, 0) << c.start;
        EXPECT_EQ(listing_entries(r.output), c.expected) << c.start << "\n" << r.output;
    }
}

TEST(descriptor_limit, a_deep_tree_lists_the_same_with_few_descriptors)
{
    // 40 nested directories with a file each; in the deepest, a link back to
    // the second level, whose descriptor is closed by then under the limit:
    // the link is drawn and never descended, with or without descriptors.
    temp_dir t;
    std::string dir;
    std::vector<std::string> lines;
    for (int level = 1; level <= 40; ++level) {
        dir += std::string("d") + std::to_string(level);
        dir += "/";
        lines.push_back(dir + "f");
    }
    lines.push_back(dir + "loop->" + t.path() + "/d1/d2");
    make_tree(t.path(), lines);

    for (const char *files : {"/F", "/A"}) {
        SCOPED_TRACE(files);
        run_result full = run_dirplot(t.path(), {"B:\\", files, "/A"});
        ASSERT_EQ(full.status, 0);
        EXPECT_EQ(listing_entries(full.output).count({41, "loop"}), 1u) << full.output;
        for (const auto &entry : listing_entries(full.output))
            EXPECT_LE(entry.first, 41) << "the loop was descended: " << entry.second;
        for (int limit : {16, 8}) {
            run_result few = run_dirplot(t.path(), {"B:\\", files, "/A"}, "ulimit -n " + std::to_string(limit));
            EXPECT_EQ(few.status, 0) << "limit " << limit;
            EXPECT_EQ(few.output, full.output) << "limit " << limit;
        }
    }
}

TEST(output, a_terminal_gets_each_line_as_it_is_drawn)
{
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace here";
    temp_dir t;
    make_tree(t.path(), {"a/x", "a/b/y", "c/"});
    int master, slave;
    ASSERT_TRUE(open_pty(&master, &slave));
    int status;
    std::vector<long> sizes = traced_write_sizes(t.path(), {"B:\\", "/F", "/A"}, slave, &status);
    close(slave);
    close(master);
    EXPECT_EQ(status, 0);

    // The same listing into a pipe, to know its lines.
    run_result r = run_dirplot(t.path(), {"B:\\", "/F", "/A"});
    std::vector<long> line_sizes;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        line_sizes.push_back(static_cast<long>(line.size()) + 1);
    EXPECT_EQ(sizes, line_sizes) << "one write per line";
}

TEST(output, a_file_gets_writes_of_a_full_buffer)
{
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace here";
    // 8000 files of 24-byte names: about 220 KiB of listing.
    temp_dir t;
    std::vector<std::string> lines;
    for (int i = 0; i < 8000; ++i)
        lines.push_back("dir/file-with-a-long-name-" + std::to_string(10000 + i));
    make_tree(t.path(), lines);
    temp_dir out;
    int fd = open((out / "listing").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    int status;
    std::vector<long> sizes = traced_write_sizes(t.path(), {"B:\\", "/F"}, fd, &status);
    off_t total = lseek(fd, 0, SEEK_END);
    close(fd);
    EXPECT_EQ(status, 0);
    ASSERT_GE(sizes.size(), 4u);
    long sum = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        sum += sizes[i];
        if (i + 1 < sizes.size()) {
            EXPECT_GE(sizes[i], 64 * 1024 - 100) << "write " << i << " of a partly filled buffer";
        }
    }
    EXPECT_EQ(sum, total);
}

// Control bytes in names could drive a terminal (an escape sequence) or
// break the drawing (a line feed): on a terminal each is shown as '?', while
// a file or a pipe gets every name byte for byte.
TEST(output, control_bytes_in_names_are_shown_as_question_marks_on_a_terminal)
{
    temp_dir t;
    const std::string esc = "red\x1b[31m", nl = "two\nlines", del = "del\x7f", tab = "f\tile";
    ASSERT_EQ(mkdir((t / esc).c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t / nl).c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t / del).c_str(), 0755), 0);
    write_file(t / (del + "/" + tab), "");
    const std::multiset<std::pair<int, std::string>> on_terminal = {
        {1, "red?[31m"}, {1, "two?lines"}, {1, "del?"}, {2, "f?ile"}};

    int master, slave;
    ASSERT_TRUE(open_pty(&master, &slave));
    struct termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw); // no "\r\n" for "\n": the bytes as dirplot wrote them
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    run_options o;
    o.args = {"B:\\", "/F", "/A"};
    o.env = {{"DIRPLOT_DRIVES", "B=" + t.path()}};
    o.stdout_fd = slave;
    run_result r = run_program(dirplot_binary(), o);
    close(slave);
    std::string shown;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        shown.append(buf, static_cast<size_t>(n));
    close(master);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listing_entries(shown), on_terminal) << shown;
    EXPECT_EQ(shown.find_first_of("\x1b\x7f\t"), std::string::npos) << shown;

    run_result piped = run_dirplot(t.path(), {"B:\\", "/F", "/A"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_NE(piped.output.find("+--" + esc + "\n"), std::string::npos) << piped.output;
    EXPECT_NE(piped.output.find(nl + "\n"), std::string::npos) << piped.output;
    EXPECT_NE(piped.output.find("|     " + tab + "\n"), std::string::npos) << piped.output;
}
