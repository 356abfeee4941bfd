// Standard output: what reaches a terminal, a file and a pipe, and what a
// run ends with when its output cannot be written (closed, full, not
// writable, a pipe whose reader goes away): never success, but status 2 and
// a line on standard error, or, when the reader went away, death by SIGPIPE
// as other commands die of it (status 2 and no word where SIGPIPE is
// ignored).
#include "platform/readahead.h"
#include "tests/support/listing_check.h"
#include "tests/support/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// The guard of the runs here that may hang on their output: killed after 30 seconds.
run_options thirty_seconds(run_options o)
{
    o.seconds = 30;
    return o;
}

// 1 when strace can trace a child here; the write-size tests need it.
bool strace_works()
{
    std::string strace = find_command("strace");
    if (strace.empty())
        return false;
    run_options o;
    o.args = {"-qq", "-o", "/dev/null", need_command("true")};
    return run_program(strace, o).status == 0;
}

// The sizes of dirplot's writes to standard output, traced by strace.
std::vector<long> traced_write_sizes(const run_options &options, int *status)
{
    temp_dir logs;
    run_options o = options;
    o.args = {"-qq", "-e", "trace=write", "-o", logs / "log", dirplot_binary()};
    o.args.insert(o.args.end(), options.args.begin(), options.args.end());
    *status = run_program(need_command("strace"), o).status;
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

// --- output that cannot be written -----------------------------------------------------

// Every kind of run ends with status 2 when standard output cannot be
// written at all: a listing, the help, a usage error, a bad drive; and
// says so on standard error.
TEST(output_fault, unwritable_output_gives_status_two)
{
    temp_dir d;
    make_tree(d.path(), {"a/b/", "c/"});
    const std::vector<std::string> runs[] = {{"T:\\"}, {"T:\\", "/F"}, {"/?"}, {"/X"}, {"Q:\\"}};
    const struct {
        const char *kind;
        const char *device; // null: descriptor 1 not open at all
        int flags;
    } kinds[] = {
        {"closed", nullptr, 0},
        {"full", "/dev/full", O_WRONLY},      // every write fails with ENOSPC
        {"read only", "/dev/null", O_RDONLY}, // open, but for reading only: EBADF
    };
    for (const listing_binary &b : listing_binaries()) {
        for (const auto &k : kinds) {
            for (const std::vector<std::string> &args : runs) {
                SCOPED_TRACE(std::string(b.label) + ", " + k.kind + ", " + args[0]);
                run_options o = listing_options(d.path(), args);
                int fd = -1;
                if (k.device) {
                    fd = open(k.device, k.flags);
                    ASSERT_GE(fd, 0);
                    o.stdout_fd = fd;
                } else {
                    o.close_stdout = true;
                }
                run_result r = run_guarded(b.path, thirty_seconds(o));
                if (fd >= 0)
                    close(fd);
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.errors, "Standard output could not be written\n");
            }
        }
    }
}

// A reader that leaves after the first line: SIGPIPE ends dirplot, or,
// where SIGPIPE is ignored, status 2. The output (a help text made long by
// its catalog) is far larger than the pipe and dirplot's own buffer, so
// writes are still to come when the reader leaves.
TEST(output_fault, reader_leaving_a_pipe)
{
    temp_dir d;
    make_tree(d.path(), {"tree/", "nls/"});
    std::string many_lines;
    for (int i = 0; i < 200000; ++i)
        many_lines += "more\\n";
    write_file(d / "nls/dirplot.xx", "2.1:First line\\n" + many_lines + "\n");
    run_options o = listing_options(d / "tree", {"/?"});
    o.env["LANG"] = "xx";
    o.env["NLSPATH"] = d / "nls";
    o.first_line_only = true;

    run_result r = run_guarded(dirplot_binary(), thirty_seconds(o));
    EXPECT_EQ(r.output, "First line\n");
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(r.errors, "");

    o.ignore_sigpipe = true;
    r = run_guarded(dirplot_binary(), thirty_seconds(o));
    EXPECT_EQ(r.output, "First line\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errors, "");

    // A listing long enough to outgrow the pipe, read the same way.
    std::string root = d / "wide";
    std::vector<std::string> lines{"wide/"};
    for (int i = 0; i < 20000; ++i)
        lines.push_back("wide/directory_" + std::to_string(i) + "/");
    make_tree(d.path(), lines);
    run_options listing = listing_options(root, {"T:\\", "/A"});
    listing.first_line_only = true;
    for (const listing_binary &b : listing_binaries()) {
        SCOPED_TRACE(b.label);
        r = run_guarded(b.path, thirty_seconds(listing));
        EXPECT_EQ(r.output, "Directory PATH listing for Volume LBL\n");
        EXPECT_EQ(r.status, 128 + SIGPIPE);
        EXPECT_EQ(r.errors, "");
    }
}

// A standard output in non-blocking mode (set by another program sharing
// it) that is full for a while: dirplot waits for room, and writes
// everything, instead of failing.
TEST(output_fault, nonblocking_output_is_waited_for)
{
    temp_dir d;
    std::vector<std::string> lines;
    for (int i = 0; i < 20000; ++i)
        lines.push_back("directory_" + std::to_string(i) + "/");
    make_tree(d.path(), lines);
    run_options o = listing_options(d.path(), {"T:\\", "/A"});
    run_result whole = run_guarded(dirplot_binary(), o);
    ASSERT_EQ(whole.status, 0);
    ASSERT_GT(whole.output.size(), 200000u); // more than the pipe and dirplot's buffer hold

    o.nonblocking_stdout = true;
    run_result r = run_guarded(dirplot_binary(), thirty_seconds(o));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output.size(), whole.output.size());
    EXPECT_TRUE(r.output == whole.output);
}

// --- a terminal and a file ---------------------------------------------------------------

TEST(output, a_terminal_gets_each_line_as_it_is_drawn)
{
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace here";
    temp_dir t;
    make_tree(t.path(), {"a/x", "a/b/y", "c/"});
    int master, slave;
    ASSERT_TRUE(open_pty(&master, &slave));
    run_options o = listing_options(t.path(), {"T:\\", "/F", "/A"});
    o.stdout_fd = slave;
    int status;
    std::vector<long> sizes = traced_write_sizes(o, &status);
    close(slave);
    close(master);
    EXPECT_EQ(status, 0);

    // The same listing into a pipe, to know its lines.
    run_result r = run_guarded(dirplot_binary(), listing_options(t.path(), {"T:\\", "/F", "/A"}));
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
    run_options o = listing_options(t.path(), {"T:\\", "/F"});
    o.stdout_fd = fd;
    int status;
    std::vector<long> sizes = traced_write_sizes(o, &status);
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

// What a run shows on a terminal: its standard output (or, with fd 2, its
// standard error) is a pseudo-terminal in raw mode (no "\r\n" for "\n":
// the bytes as dirplot wrote them); the other stream stays the runner's pipe.
static std::string shown_on_terminal(const std::string &binary, run_options o, int *status,
                                     run_result *piped = nullptr, int fd = 1)
{
    int master, slave;
    if (!open_pty(&master, &slave))
        throw std::runtime_error("no pseudo-terminal");
    struct termios raw;
    if (tcgetattr(slave, &raw) != 0)
        throw std::runtime_error("tcgetattr failed");
    cfmakeraw(&raw);
    if (tcsetattr(slave, TCSANOW, &raw) != 0)
        throw std::runtime_error("tcsetattr failed");
    (fd == 2 ? o.stderr_fd : o.stdout_fd) = slave;
    run_result r = run_guarded(binary, thirty_seconds(o));
    if (piped)
        *piped = r;
    close(slave);
    std::string shown;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        shown.append(buf, static_cast<size_t>(n));
    close(master);
    *status = r.status;
    return shown;
}

// Control bytes in names could drive a terminal (an escape sequence) or
// break the drawing (a line feed): on a terminal each is shown as '?', while
// a file or a pipe gets every name byte for byte.
TEST(output, control_bytes_in_names_are_shown_as_question_marks_on_a_terminal)
{
    temp_dir t;
    const std::string esc = "red\x1b[31m", nl = "two\nlines", del = "del\x7f", tab = "f\tile";
    const std::string low = "c\x01t\x1fl", low_file = "f\x01\x1f"; // the ends of the range 0x01 to 0x1F
    make_tree(t.path(), {esc + "/", nl + "/", del + "/" + tab, low + "/" + low_file});
    const std::string on_terminal = "+--c?t?l\n"
                                    "|     f??\n"
                                    "|     \n"
                                    "+--del?\n"
                                    "|     f?ile\n"
                                    "|     \n"
                                    "+--red?[31m\n"
                                    "\\--two?lines\n";

    int status;
    std::string shown = shown_on_terminal(dirplot_binary(), listing_options(t.path(), {"T:\\", "/F", "/A"}), &status);
    EXPECT_EQ(status, 0);
    std::string canonical;
    ASSERT_EQ(listing_canonical(shown, 2, listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &canonical), "")
        << shown;
    EXPECT_EQ(listing_body(canonical), on_terminal) << shown;
    EXPECT_EQ(shown.find_first_of(std::string("\x1b\x7f\t\x01\x1f", 5)), std::string::npos) << shown;

    // A pipe, and a file.
    temp_dir out;
    int fd = open((out / "listing").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    run_options to_file = listing_options(t.path(), {"T:\\", "/F", "/A"});
    to_file.stdout_fd = fd;
    run_result file_run = run_guarded(dirplot_binary(), to_file);
    close(fd);
    EXPECT_EQ(file_run.status, 0);
    run_result piped = run_guarded(dirplot_binary(), listing_options(t.path(), {"T:\\", "/F", "/A"}));
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(read_text(out / "listing"), piped.output);
    EXPECT_NE(piped.output.find("+--" + esc + "\n"), std::string::npos) << piped.output;
    EXPECT_NE(piped.output.find(nl + "\n"), std::string::npos) << piped.output;
    EXPECT_NE(piped.output.find("|     " + tab + "\n"), std::string::npos) << piped.output;
    EXPECT_NE(piped.output.find("+--" + low + "\n|     " + low_file + "\n"), std::string::npos) << piped.output;
}

// The other texts from outside the program take the same rule: the volume
// label (here from DIRPLOT_DRIVES), the start path, and the arguments that
// messages 3.1 and 3.3 echo. Each holds a sequence that clears the screen
// and the bytes 0x01 and 0x1F; `shown` is a row's output with `ctl` for them.
TEST(output, control_bytes_in_the_label_and_the_arguments_are_shown_as_question_marks_on_a_terminal)
{
    const std::string ctl = "\x1b[2J\x01\x1f", ctl_shown = "?[2J??";
    temp_dir t;
    make_tree(t.path(), {"sub/"});
    const struct {
        std::vector<std::string> args;
        int status;
        std::string (*shown)(const std::string &ctl);
    } rows[] = {
        {{"T:\\", "/A"}, 0,
         [](const std::string &c) { return "Directory PATH listing for Volume L" + c + "\nT:\\\n\\--sub\n"; }},
        {{"T:\\sub" + ctl}, 0,
         [](const std::string &c) {
             return "Directory PATH listing for Volume L" + c + "\nT:\\sub" + c + "\n" LISTING_NO_SUBDIRS;
         }},
        {{"/X" + ctl}, 255, [](const std::string &c) { return "Invalid switch - /X" + c + "\n"; }},
        {{"a", "b" + ctl}, 255, [](const std::string &c) { return "Too many parameters - b" + c + "\n"; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args.back()));
        run_options o = listing_options(t.path(), row.args);
        o.env["DIRPLOT_DRIVES"] = "T=" + t.path() + "|L" + ctl;
        int status;
        EXPECT_EQ(shown_on_terminal(dirplot_binary(), o, &status), row.shown(ctl_shown));
        EXPECT_EQ(status, row.status);
        run_result piped = run_guarded(dirplot_binary(), o);
        EXPECT_EQ(piped.output, row.shown(ctl));
        EXPECT_EQ(piped.status, row.status);
    }
}

// In a UTF-8 locale a terminal also gets each C1 control (U+009B starts a
// control sequence in the xterm family) and each byte that is not part of
// valid UTF-8 as '?', one for each such byte or character; valid characters
// pass, the ends of the C1 range included. In any other locale (the first
// of LC_ALL, LC_CTYPE, LANG that is set decides, none set is one too) it
// gets each byte 0x80 to 0x9F as '?': the byte 0x9B starts a control
// sequence on an 8-bit terminal, and U+009B loses its second byte. A pipe
// gets every byte as stored.
TEST(output, c1_controls_and_bytes_not_utf8_are_question_marks_on_a_terminal)
{
    temp_dir t;
    const std::vector<std::string> names = {
        "a\xc2\x9b" "2Jb",         // U+009B, the control sequence introducer
        "c\xc2\x80-\xc2\x9f",     // the first and the last C1 control
        "n\xc2\xa0\xc3\xa9\xe2\x94\x80\xf0\x9f\x99\x82", // U+00A0, é, a box line, an emoji: shown
        "x\xff\xfe",               // bytes no UTF-8 holds
        "t\xe2\x94",               // a sequence cut short
        "o\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80", // overlong, a surrogate, past U+10FFFF
        "r\x9b" "2J",             // the 8-bit control sequence introducer
        "e\x80\x9f\xa0\xff",       // the ends of the 8-bit C1 range and the bytes past it
    };
    const std::vector<std::string> utf8_shown = {
        "a?2Jb", "c?-?", names[2], "x??", "t??", "o?????????", "r?2J", "e????",
    };
    const std::vector<std::string> eight_bit_shown = {
        "a\xc2?2Jb", "c\xc2?-\xc2?", "n\xc2\xa0\xc3\xa9\xe2??\xf0???", "x\xff\xfe", "t\xe2?",
        "o\xc0\xaf\xed\xa0?\xf4???", "r?2J", "e??\xa0\xff",
    };
    std::vector<std::string> lines;
    for (const std::string &n : names)
        lines.push_back(n + "/");
    make_tree(t.path(), lines);
    auto body = [](std::vector<std::string> shown) {
        std::sort(shown.begin(), shown.end());
        std::string out;
        for (size_t i = 0; i < shown.size(); ++i)
            out += (i + 1 < shown.size() ? "+--" : "\\--") + shown[i] + "\n";
        return out;
    };
    const struct {
        std::map<std::string, std::string> env;
        bool terminal;
        std::string shown;
    } rows[] = {
        {{{"LANG", "C.UTF-8"}}, true, body(utf8_shown)},
        {{{"LANG", "de_DE.utf8"}}, true, body(utf8_shown)},
        {{{"LANG", "C"}, {"LC_CTYPE", "en_US.UTF-8"}}, true, body(utf8_shown)},
        {{{"LANG", "C"}}, true, body(eight_bit_shown)},
        {{{"LANG", "POSIX"}}, true, body(eight_bit_shown)},
        {{{"LANG", "de_DE.ISO-8859-1"}}, true, body(eight_bit_shown)},
        {{{"LANG", "C.UTF-8"}, {"LC_ALL", "C"}}, true, body(eight_bit_shown)},
        {{}, true, body(eight_bit_shown)},
        {{{"LANG", "C.UTF-8"}}, false, body(names)},
        {{{"LANG", "C"}}, false, body(names)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.env) + (row.terminal ? " on a terminal" : " piped"));
        run_options o = listing_options(t.path(), {"T:\\", "/A"});
        for (const auto &kv : row.env)
            o.env[kv.first] = kv.second;
        int status = -1;
        std::string shown = row.terminal ? shown_on_terminal(dirplot_binary(), o, &status)
                                         : [&] {
                                               run_result r = run_guarded(dirplot_binary(), o);
                                               status = r.status;
                                               return r.output;
                                           }();
        EXPECT_EQ(status, 0);
        std::string canonical;
        ASSERT_EQ(listing_canonical(shown, 2, listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &canonical), "") << shown;
        EXPECT_EQ(listing_body(canonical), row.shown);
    }
}

// Standard error's filter is keyed on standard error's own terminal: on a
// terminal it takes the rule of a terminal (controls, and the C1 controls
// of the locale: U+009B and the byte 0x9B in UTF-8, the byte 0x9B alone in
// C), on a pipe only the control bytes, whatever standard output is.
// Standard output, piped, keeps the start path as typed.
TEST(output, standard_error_takes_the_rule_of_its_own_terminal)
{
    temp_dir t;
    const std::string start = "T:\\x\x1b[2J\xc2\x9b" "1\x9b" "2";
    const std::string header = "Directory PATH listing for Volume LBL\n";
    const std::string why = ": no such directory\n";
    const struct {
        const char *lang, *shown;
    } rows[] = {
        {"C.UTF-8", "T:\\x?[2J?1?2"},
        {"C", "T:\\x?[2J\xc2?1?2"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.lang);
        run_options o = listing_options(t.path(), {start});
        o.env["LANG"] = row.lang;
        int status;
        run_result piped;
        // Standard error on the terminal, standard output piped.
        EXPECT_EQ(shown_on_terminal(dirplot_binary(), o, &status, &piped, 2), "Cannot list " + std::string(row.shown) + why);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(piped.output, header + start + "\n" LISTING_NO_SUBDIRS);
        // Standard output on the terminal, standard error piped.
        EXPECT_EQ(shown_on_terminal(dirplot_binary(), o, &status, &piped, 1),
                  header + row.shown + "\n" LISTING_NO_SUBDIRS);
        EXPECT_EQ(piped.errors, "Cannot list T:\\x?[2J\xc2\x9b" "1\x9b" "2" + why);
    }
}

// The drive form of a directory named as a switch is given only where
// standard error shows it byte for byte: on a terminal outside UTF-8 a
// name's byte 0x9B is a '?' there, so only the drive is named; a pipe
// takes the form as stored.
TEST(output, a_drive_form_standard_error_cannot_show_is_not_given)
{
    temp_dir t;
    const std::string name = "r\x9b" "2J";
    make_tree(t.path(), {name + "/"});
    const std::string arg = t / name;
    run_options o = listing_options(t.path(), {arg});
    o.env["LANG"] = "C";
    int status;
    run_result piped;
    EXPECT_EQ(shown_on_terminal(dirplot_binary(), o, &status, &piped, 2),
              t.path() + "/r?2J is a directory; to list it, write its path on drive T:\n");
    EXPECT_EQ(status, 255);
    EXPECT_EQ(piped.output, "Invalid switch - " + arg + "\n");
    run_result r = run_guarded(dirplot_binary(), o);
    EXPECT_EQ(r.errors, arg + " is a directory; to list it, write 'T:\\" + name + "'\n");
}

// The number of entries of a running process's folder /proc/PID/what (its
// threads, its descriptors), 0 when it is gone.
static int proc_count(pid_t pid, const char *what)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/" + what;
    DIR *d = opendir(tasks.c_str());
    if (!d)
        return 0;
    int n = 0;
    while (struct dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// The read-ahead's readers of a running process: its threads named so.
static int reader_count(pid_t pid)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(tasks.c_str());
    if (!d)
        return 0;
    int n = 0;
    while (struct dirent *e = readdir(d)) {
        std::ifstream comm(tasks + "/" + e->d_name + "/comm");
        std::string name;
        n += e->d_name[0] != '.' && std::getline(comm, name) && name == "dirplot-reader";
    }
    closedir(d);
    return n;
}

// The readers of the read-ahead end with the run. A listing held up by a
// pipe nobody reads has its readers running (read-ahead forced on: the
// default count of readers beside the walker, no more than 8 for each
// processor it may run on, holding no more descriptors than their bound of
// 24 and the walker's few); SIGINT then ends the
// process as it ends a sequential one, at once, and the pipe ends with it:
// no thread is left behind to write into it or to hold it open.
TEST(output_fault, sigint_ends_the_readers_with_the_run)
{
    temp_dir d;
    std::vector<std::string> lines;
    for (int i = 0; i < 80; ++i)
        for (int j = 0; j < 60; ++j)
            lines.push_back("t/directory_" + std::to_string(i) + "/sub_" + std::to_string(j) + "/a_file_of_a_longer_name");
    make_tree(d.path(), lines);
    run_options o = listing_options(d / "t", {"T:\\", "/F", "/A"});
    size_t whole = run_guarded(dirplot_binary(), o).output.size();
    ASSERT_GT(whole, 3 * 65536u); // more than the pipe and dirplot's buffer hold
    int fds_of[2] = {0, 0};       // the most descriptors seen without readers and with them
    int threads_of[2] = {0, 0};   // the readers then
    int threads_on_one = -1;      // the readers of the forced-on build kept to one processor
    struct held_case {
        const listing_binary *b;
        bool on_one_processor;
    };
    std::vector<held_case> cases;
    for (const listing_binary &b : listing_binaries()) {
        cases.push_back({&b, false});
        if (std::string(b.label) == "readahead_on")
            cases.push_back({&b, true});
    }
    for (const held_case &k : cases) {
        const listing_binary &b = *k.b;
        SCOPED_TRACE(std::string(b.label) + (k.on_one_processor ? ", on one processor" : ""));
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        exec_arrays exec(b.path, o.args, o.env);
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            cpu_set_t set;
            if (k.on_one_processor && sched_getaffinity(0, sizeof set, &set) == 0) {
                int first = 0;
                while (!CPU_ISSET(first, &set))
                    ++first;
                CPU_ZERO(&set);
                CPU_SET(first, &set);
                sched_setaffinity(0, sizeof set, &set);
            }
            execve(exec.argv[0], exec.argv.data(), exec.envp.data());
            _exit(127);
        }
        close(out[1]);
        // Until the pipe is full and, with read-ahead on, the readers run.
        int threads = 0, fds = 0;
        for (int i = 0; i < 100; ++i) {
            usleep(20 * 1000);
            threads = reader_count(pid);
            fds = std::max(fds, proc_count(pid, "fd"));
        }
        const bool readers = std::string(b.label) == "readahead_on";
        if (k.on_one_processor) {
            threads_on_one = threads;
        } else {
            threads_of[readers] = threads;
            fds_of[readers] = std::max(fds_of[readers], fds);
        }
        kill(pid, SIGINT);
        int wstatus = 0;
        time_t deadline = time(nullptr) + 10;
        pid_t done;
        while ((done = waitpid(pid, &wstatus, WNOHANG)) == 0 && time(nullptr) < deadline)
            usleep(10000);
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "SIGINT did not end the run";
        }
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGINT) << "status " << wstatus;
        // What was written before the end, then the end of the pipe at once.
        size_t total = 0;
        char chunk[65536];
        struct pollfd p = {out[0], POLLIN, 0};
        ssize_t n = 1;
        while (poll(&p, 1, 2000) == 1 && (n = read(out[0], chunk, sizeof chunk)) > 0)
            total += static_cast<size_t>(n);
        EXPECT_EQ(n, 0) << "the pipe did not end with the run";
        EXPECT_GT(total, 0u);
        EXPECT_LT(total, whole) << "the listing was not cut short";
        close(out[0]);
    }
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    // Started with no wait seen (the forced-on build starts them at once), as
    // for a tree in memory: no more readers than processors, nor than the
    // warm count.
    EXPECT_EQ(threads_of[1], std::min({RA_READERS_DEFAULT, RA_READERS_WARM, CPU_COUNT(&mine)}))
        << "not the count of readers";
    EXPECT_EQ(threads_on_one, 1) << "not the count of readers for one processor";
    EXPECT_EQ(threads_of[0], 0);
    // The readers hold no more than their bound beside what the walker holds.
    EXPECT_LE(fds_of[1], fds_of[0] + 24) << "descriptors held past the readers' bound";
    EXPECT_GT(fds_of[0], 0);
}
