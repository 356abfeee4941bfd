// The Win32 fault sweep: dirplot-faults.exe
// (tests/variants/fault_inject_win32.cpp) under Wine, with the Nth call of
// one row of the Win32 layer's table failing, over every position of that
// call in a run. Readers are off (DIRPLOT_READERS=0),
// so that each position is the same call from run to run. Every fault ends
// in one of the outcomes below, and none in silence: a run that says
// nothing on standard error prints the clean listing.
// With readers forced on (dirplot-faults-ra.exe), the same build counts
// the searches that readers and walker make.
#include "tests/cases/diagnostic_cases.h"
#include "tests/support/catalog_files.h"
#include "tests/wine/support/wine_support.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// How a fault must end.
enum class outcome {
    absorbed,     // status 0, nothing on standard error, the clean output
    told,         // status 0, a line on standard error
    invalid,      // status 1, nothing on standard error, what a missing drive prints
    refused,      // status 1, a line on standard error: the run cannot start
    fault,        // status 4, a line on standard error
    output,       // status 2, a line on standard error: standard output failed
    output_quiet, // status 2, nothing on standard error: the reader went away
};

const char *outcome_name(outcome o)
{
    switch (o) {
    case outcome::absorbed: return "absorbed";
    case outcome::told: return "told";
    case outcome::invalid: return "status 1, invalid drive";
    case outcome::refused: return "status 1";
    case outcome::fault: return "status 4";
    case outcome::output: return "status 2";
    case outcome::output_quiet: return "status 2, no word";
    }
    return "?";
}

// What a run is asked to do.
enum class run_kind {
    listing,     // D:\ (directories only)
    listing_f,   // D:\ /F
    current_dir, // no path: the current directory, D:\a
    catalog,     // D:\ /F with the German catalog
    installed,   // D:\ /F in German, no NLSPATH: the catalogs' folder beside the program, which has none
    links,       // F:\loop (directories only): a link to itself beside a folder, so links are checked
    empty_root,  // E:\, a drive's empty root: a search that finds nothing, its path read for why
    missing,     // Q:\, a missing drive (no fault: what such a drive prints)
};

struct sweep_row {
    const char *call;  // the row's name in the table
    unsigned first;    // the first position
    unsigned last;     // the last position; 0: every position while the call fires
    const char *error; // the Windows error
    run_kind run;
    outcome expected;
    // The line names the failed search's directory (walk_order) as one
    // that may not be read.
    bool denied = false;
};

// The directories of the fixture in the order the walk searches them, one
// search each: the Nth search fails at the Nth position.
const char *const walk_order[] = {"D:\\", "D:\\a", "D:\\a\\b", "D:\\a\\b\\c", "D:\\c", "D:\\empty"};

// The fixture: a file and a folder at the top, one below, an empty folder
// and a deeper one, so that every search has entries after its first.
const sweep_row sweep_rows[] = {
    // A search cut part way keeps what it read and ends the run with status 4.
    {"FindNextFileW", 1, 0, "ERROR_GEN_FAILURE", run_kind::listing, outcome::fault},
    {"FindNextFileW", 1, 0, "ERROR_GEN_FAILURE", run_kind::listing_f, outcome::fault},
    // The start directory unreadable: told. A subdirectory unreadable: told.
    {"FindFirstFileExW", 1, 0, "ERROR_ACCESS_DENIED", run_kind::listing, outcome::told, true},
    {"FindFirstFileExW", 1, 0, "ERROR_ACCESS_DENIED", run_kind::listing_f, outcome::told, true},
    {"FindFirstFileExW", 1, 0, "ERROR_GEN_FAILURE", run_kind::listing, outcome::fault},
    {"FindFirstFileExW", 1, 0, "ERROR_GEN_FAILURE", run_kind::listing_f, outcome::fault},
    // Closing a search that read everything changes nothing.
    {"FindClose", 1, 0, "ERROR_INVALID_HANDLE", run_kind::listing_f, outcome::absorbed},
    // A drive whose volume cannot be asked is taken as no drive: it prints
    // what a missing drive prints, with status 1.
    {"GetVolumeInformationW", 1, 0, "ERROR_NOT_READY", run_kind::listing, outcome::invalid},
    {"GetVolumeInformationW", 1, 0, "ERROR_ACCESS_DENIED", run_kind::listing_f, outcome::invalid},
    // A current directory that cannot be named: a line, status 1.
    {"GetCurrentDirectoryW", 1, 0, "ERROR_ACCESS_DENIED", run_kind::current_dir, outcome::refused},
    // A catalog that does not open or read: the built-in texts, and a word.
    // The first open looks for a catalog name that is not there; failed,
    // it is one more missing name.
    {"CreateFileW", 1, 1, "ERROR_ACCESS_DENIED", run_kind::catalog, outcome::absorbed},
    {"CreateFileW", 2, 0, "ERROR_ACCESS_DENIED", run_kind::catalog, outcome::told},
    {"CreateFileW", 1, 1, "ERROR_SHARING_VIOLATION", run_kind::catalog, outcome::absorbed},
    {"CreateFileW", 2, 0, "ERROR_SHARING_VIOLATION", run_kind::catalog, outcome::told},
    {"ReadFile", 1, 0, "ERROR_GEN_FAILURE", run_kind::catalog, outcome::told},
    // Standard output that cannot be written; a closed pipe gets no word.
    {"WriteFile", 1, 0, "ERROR_GEN_FAILURE", run_kind::listing_f, outcome::output},
    {"WriteFile", 1, 0, "ERROR_DISK_FULL", run_kind::listing_f, outcome::output},
    {"WriteFile", 1, 0, "ERROR_NO_DATA", run_kind::listing_f, outcome::output_quiet},
    {"WriteFile", 1, 0, "ERROR_BROKEN_PIPE", run_kind::listing_f, outcome::output_quiet},
    // A stream whose mode cannot be read is taken as redirected (it is).
    {"GetConsoleMode", 1, 0, "ERROR_INVALID_HANDLE", run_kind::listing_f, outcome::absorbed},
    // The start's full path not had: the start as given stands in (caught:
    // a failed call's empty result taken for the path, which searches
    // nothing).
    {"GetFullPathNameW", 1, 0, "ERROR_GEN_FAILURE", run_kind::listing, outcome::absorbed},
    // A catalog whose kind cannot be asked is refused with a word (caught:
    // the failure taken for "no disk file", the built-in texts silently).
    {"GetFileType", 1, 0, "ERROR_INVALID_HANDLE", run_kind::catalog, outcome::told},
    // A close that fails changes nothing (caught: a failure taken for a
    // read error of the catalog, or for a fault of the walk).
    {"CloseHandle", 1, 0, "ERROR_INVALID_HANDLE", run_kind::catalog, outcome::absorbed},
    {"CloseHandle", 1, 0, "ERROR_INVALID_HANDLE", run_kind::links, outcome::absorbed},
    // The missing catalog's attributes read, and the folder's: no folder
    // or no file is no catalog (caught: a failed read taken for a file
    // that is there, refused with a word).
    {"GetFileAttributesW", 1, 0, "ERROR_ACCESS_DENIED", run_kind::catalog, outcome::absorbed},
    {"GetFileAttributesW", 1, 0, "ERROR_GEN_FAILURE", run_kind::installed, outcome::absorbed},
    // The program's own path not had: no catalogs' folder (caught: a
    // failed call's buffer read as a path).
    {"GetModuleFileNameW", 1, 0, "ERROR_GEN_FAILURE", run_kind::installed, outcome::absorbed},
    // A link check that fails: the entry is not descended, for it may
    // lead back to a level, and the run ends with status 4 (caught: the
    // failure ignored, so the link to its own folder is descended once, or
    // the check passed over in silence).
    {"GetFileAttributesW", 1, 0, "ERROR_GEN_FAILURE", run_kind::links, outcome::fault},
    {"CreateFileW", 1, 0, "ERROR_GEN_FAILURE", run_kind::links, outcome::fault},
    {"GetFileInformationByHandle", 1, 0, "ERROR_GEN_FAILURE", run_kind::links, outcome::fault},
    // A link whose target is not there is not descended and gets no word;
    // a level of the walk that is not there is a fault (caught: the level
    // passed over, its link descended in silence).
    {"CreateFileW", 1, 1, "ERROR_FILE_NOT_FOUND", run_kind::links, outcome::absorbed},
    {"CreateFileW", 2, 0, "ERROR_FILE_NOT_FOUND", run_kind::links, outcome::fault},
    // An empty root whose attributes cannot be read cannot be told from a
    // missing folder: a fault, status 4 (caught: the failed read's value,
    // every bit set, taken for a directory's attributes; or the failure
    // taken for the folder's absence).
    {"GetFileAttributesW", 1, 0, "ERROR_GEN_FAILURE", run_kind::empty_root, outcome::fault},
};

class wine_faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::map<char, std::string> drives = wine_use_drives({{'D', "DATA"}, {'E', nullptr}, {'F', nullptr}});
        d_ = drives['D'];
        make_tree(d_, {"readme.txt", "a/b/c/", "a/notes.txt", "a/b/deep.txt", "c/", "empty/", "z.txt"});
        make_tree(drives['F'], {"loop/self->.", "loop/sub/"});
    }
    // A run of kind, with fault ("" for none); fired tells whether the
    // fault was made.
    run_result run(run_kind kind, const std::string &fault, bool *fired = nullptr)
    {
        run_options o;
        o.env["DIRPLOT_READERS"] = "0";
        o.args = {kind == run_kind::missing      ? "Q:\\"
                  : kind == run_kind::links      ? "F:\\loop"
                  : kind == run_kind::empty_root ? "E:\\"
                                                 : "D:\\"};
        if (kind == run_kind::listing_f || kind == run_kind::catalog || kind == run_kind::installed)
            o.args.push_back("/F");
        if (kind == run_kind::current_dir) {
            o.args.clear();
            o.cwd = d_ + "/a";
        }
        if (kind == run_kind::catalog) {
            o.env["LANG"] = "de";
            o.env["NLSPATH"] = windows_path(std::string(DIRPLOT_WIN32_DIR) + "/nls/win32");
        }
        if (kind == run_kind::installed)
            o.env["LANG"] = "de";
        if (kind == run_kind::links || kind == run_kind::empty_root)
            o.env["NLSPATH"] = ""; // no catalog looked for: every position is the walk's
        const std::string log = log_dir_ / "fired";
        unlink(log.c_str());
        if (!fault.empty()) {
            o.env["DIRPLOT_FAULT"] = fault;
            o.env["DIRPLOT_FAULT_LOG"] = windows_path(log);
        }
        run_result r = wine_run("dirplot-faults.exe", o);
        if (fired)
            *fired = read_text(log).find("fired") != std::string::npos;
        return r;
    }
    std::string d_;
    temp_dir log_dir_;
};

// The outcome a run shows, given the clean run's output and a missing
// drive's.
std::string outcome_seen(const run_result &r, const run_result &clean, const run_result &missing)
{
    bool said = !r.errors.empty();
    if (said && r.errors.back() != '\n')
        return "standard error without its line end: " + r.errors;
    if (r.status == 0 && !said)
        return r.output == clean.output ? outcome_name(outcome::absorbed) : "silent: status 0, no word, output\n" + r.output;
    if (r.status == 0)
        return outcome_name(outcome::told);
    if (r.status == 1 && said)
        return outcome_name(outcome::refused);
    if (r.status == 1 && r.output == missing.output)
        return outcome_name(outcome::invalid);
    if (r.status == 4 && said)
        return outcome_name(outcome::fault);
    if (r.status == 2)
        return outcome_name(said ? outcome::output : outcome::output_quiet);
    return "status " + std::to_string(r.status) + (said ? ", said " + r.errors : ", no word");
}

TEST_F(wine_faults, malformed_setting_ends_with_125)
{
    for (const char *bad : {"FindNextFileW", "FindNextFileW:0:ERROR_GEN_FAILURE", "FindNextFileW:1:EIO",
                            "NoSuchCall:1:ERROR_GEN_FAILURE", "FindNextFileW:x:ERROR_GEN_FAILURE"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(run_kind::listing, bad).status, 125);
    }
}

// Every row, over every position: the outcome the row expects, never a
// silent one.
TEST_F(wine_faults, sweep)
{
    std::map<run_kind, run_result> clean;
    for (run_kind k : {run_kind::listing, run_kind::listing_f, run_kind::current_dir, run_kind::catalog,
                       run_kind::installed, run_kind::links, run_kind::empty_root}) {
        clean[k] = run(k, "");
        ASSERT_EQ(clean[k].status, 0);
        ASSERT_EQ(clean[k].errors, "");
    }
    clean[run_kind::missing] = run(run_kind::missing, "");
    ASSERT_EQ(clean[run_kind::missing].status, 1);
    for (const sweep_row &row : sweep_rows) {
        unsigned fired_count = 0;
        for (unsigned n = row.first; row.last == 0 || n <= row.last; ++n) {
            std::string fault = std::string(row.call) + ":" + std::to_string(n) + ":" + row.error;
            SCOPED_TRACE(fault + " in run " + std::to_string(static_cast<int>(row.run)));
            bool fired = false;
            run_result r = run(row.run, fault, &fired);
            if (!fired) {
                EXPECT_EQ(r.output, clean[row.run].output) << "a fault that did not fire changed the run";
                EXPECT_EQ(row.last, 0u) << "the call was made fewer than " << n << " times";
                break;
            }
            ++fired_count;
            printf("%s %u %s: %s\n", row.call, n, row.error, outcome_seen(r, clean[row.run], clean[run_kind::missing]).c_str());
            // A listing cut by a fault still starts as the clean one: the
            // title and the start directory.
            if (row.run == run_kind::listing || row.run == run_kind::listing_f || row.run == run_kind::links) {
                const std::string &c = clean[row.run].output;
                std::string head = c.substr(0, c.find('\n', c.find('\n') + 1) + 1);
                if (row.expected == outcome::fault || row.expected == outcome::told) {
                    EXPECT_EQ(r.output.substr(0, head.size()), head);
                }
            }
            EXPECT_EQ(outcome_seen(r, clean[row.run], clean[run_kind::missing]), outcome_name(row.expected)) << "standard error: " << r.errors;
            if (row.denied) {
                ASSERT_LE(n, std::size(walk_order)) << "more searches than the fixture's directories";
                const diag_language en = diag_builtin();
                const std::string why = en.reason(message_reason_denied);
                EXPECT_EQ(from_crlf(r.errors), n == 1 ? en.msg(message_start_unreadable, {walk_order[0], why})
                                                      : en.msg(message_subdirs_unreadable, {"1", walk_order[n - 1], why}));
            }
            ASSERT_LT(n, 500u) << "the call never stops firing";
        }
        EXPECT_GT(fired_count, 0u) << row.call << " " << row.error << ": the fault never fired";
    }
}

// Of two candidates, the first one fails. One that opened but could not be
// read whole ends the search: the built-in texts, not the second catalog's.
// One that could not be opened is passed over for the second. Either way
// the first is named.
TEST_F(wine_faults, catalog_read_part_way_ends_the_search)
{
    temp_dir nls;
    make_tree(nls.path(), {"xx/dirplot=1.3:First %s\\n\n", "dirplot.xx=1.3:Second %s\\n\n"});
    const std::string first = windows_path(nls.path()) + "\\xx\\dirplot";
    const std::string log = log_dir_ / "fired";
    const struct {
        const char *fault;
        const char *header;
    } rows[] = {
        {"ReadFile:1:ERROR_GEN_FAILURE", "Directory PATH listing for Volume DATA\n"},
        {"ReadFile:2:ERROR_GEN_FAILURE", "Directory PATH listing for Volume DATA\n"}, // the read that finds the end
        {"CreateFileW:1:ERROR_ACCESS_DENIED", "Second DATA\n"},
        {"CreateFileW:1:ERROR_SHARING_VIOLATION", "Second DATA\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fault);
        run_options o;
        o.args = {"D:\\empty"};
        o.env["LANG"] = "xx";
        o.env["NLSPATH"] = windows_path(nls.path());
        o.env["DIRPLOT_FAULT"] = row.fault;
        o.env["DIRPLOT_FAULT_LOG"] = windows_path(log);
        unlink(log.c_str());
        run_result r = wine_run("dirplot-faults.exe", o);
        ASSERT_NE(read_text(log).find("fired"), std::string::npos) << "the fault never fired";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(from_crlf(r.output), std::string(row.header) + "D:\\empty\n" LISTING_NO_SUBDIRS);
        EXPECT_EQ(from_crlf(r.errors), builtin_render(message_catalog_unread, {message_text(first.c_str())}));
    }
}

// The status-4 line names the first directory that met a fault and why,
// from the system's error: a device error, memory or open files running
// out, and "cannot be read" for anything else, ERROR_GEN_FAILURE included
// (Wine's error for a host error it has no name for). The second search is the
// first directory below the start (D:\a); its first FindNextFileW cuts the
// start directory's listing.
TEST_F(wine_faults, the_fault_line_says_why)
{
    const struct {
        const char *fault, *dir, *why;
    } rows[] = {
        {"FindNextFileW:1:ERROR_GEN_FAILURE", "D:\\", "cannot be read"},
        {"FindNextFileW:1:ERROR_CRC", "D:\\", "input/output error"},
        {"FindNextFileW:1:ERROR_NOT_ENOUGH_MEMORY", "D:\\", "out of memory"},
        {"FindNextFileW:1:ERROR_TOO_MANY_OPEN_FILES", "D:\\", "too many open files"},
        {"FindNextFileW:1:ERROR_INVALID_FUNCTION", "D:\\", "cannot be read"},
        {"FindFirstFileExW:2:ERROR_NOT_READY", "D:\\a", "input/output error"},
        {"FindFirstFileExW:2:ERROR_INVALID_FUNCTION", "D:\\a", "cannot be read"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fault);
        run_result r = run(run_kind::listing_f, row.fault);
        EXPECT_EQ(r.status, 4);
        EXPECT_NE(from_crlf(r.errors).find(std::string("the first is ") + row.dir + ": " + row.why + "\n"), std::string::npos)
            << r.errors;
    }
}

// The console rows: dirplot-faults.exe on a terminal (script's pty, which
// Wine's console writes to), where standard output and standard error go
// through WriteConsoleW and the stream's mode is read. Both streams reach
// the same pty, so a word shows as its text there.
run_result console_run(const std::string &start, const std::string &fault, const std::string &log)
{
    run_options o;
    o.env = wine_environment();
    o.env["LC_ALL"] = "C.UTF-8";
    o.env["DIRPLOT_READERS"] = "0";
    o.env["TTY_START"] = start;
    if (!fault.empty()) {
        o.env["DIRPLOT_FAULT"] = fault;
        o.env["DIRPLOT_FAULT_LOG"] = windows_path(log);
    }
    o.env["TTY_COMMAND"] = "stty cols 400 rows 100; exec wine '" + win32_program("dirplot-faults.exe") + "' \"$TTY_START\" /F";
    o.args = {"-c", "exec " + need_command("script") + " -q -e -c \"$TTY_COMMAND\" /dev/null < /dev/null"};
    return run_program(need_command("sh"), o);
}

// A console that cannot be written ends the run with status 2 and says so
// (the word is a later write, which succeeds); one whose mode cannot be
// read is taken as redirected and gets the listing all the same.
TEST_F(wine_faults, console_sweep)
{
    const std::string log = log_dir_ / "fired";
    run_result clean = console_run("D:\\", "", log);
    ASSERT_EQ(clean.status, 0) << clean.output;
    ASSERT_NE(clean.output.find("notes.txt"), std::string::npos) << clean.output;
    const struct {
        const char *call, *error;
        int status;
        const char *shows; // what the terminal shows
    } rows[] = {
        {"WriteConsoleW", "ERROR_GEN_FAILURE", 2, "Standard output could not be written"},
        {"GetConsoleMode", "ERROR_INVALID_HANDLE", 0, "notes.txt"},
    };
    for (const auto &row : rows) {
        unsigned fired_count = 0;
        for (unsigned n = 1;; ++n) {
            std::string fault = std::string(row.call) + ":" + std::to_string(n) + ":" + row.error;
            SCOPED_TRACE(fault);
            unlink(log.c_str());
            run_result r = console_run("D:\\", fault, log);
            if (read_text(log).find("fired") == std::string::npos) {
                EXPECT_EQ(r.status, 0);
                break;
            }
            ++fired_count;
            printf("console %s %u %s: status %d\n", row.call, n, row.error, r.status);
            EXPECT_EQ(r.status, row.status) << r.output;
            EXPECT_NE(r.output.find(row.shows), std::string::npos) << r.output;
            ASSERT_LT(n, 100u) << "the call never stops firing";
        }
        EXPECT_GT(fired_count, 0u) << row.call << ": the fault never fired";
    }
}

// Each directory is searched once: by a reader, or by the walker where no
// reader read it. dirplot-faults-ra.exe, with its read-ahead forced on,
// counts the searches of a tree of 31 directories (the start, 6 below it
// and 4 below each of those): as many as the directories, most of them
// the readers', and the listing as without readers.
TEST_F(wine_faults, readers_search_each_directory_once)
{
    std::vector<std::string> lines;
    for (const char *top : {"a", "b", "c", "d", "e", "f"})
        for (const char *below : {"w", "x", "y", "z"})
            lines.push_back(std::string("wide/") + top + "/" + below + "/");
    make_tree(d_, lines);
    run_options o;
    o.args = {"D:\\wide", "/A"};
    run_result clean = wine_run("dirplot.exe", o);
    ASSERT_EQ(clean.status, 0);
    const std::string counts = log_dir_ / "counts";
    o.env["DIRPLOT_FAULT_COUNTS"] = windows_path(counts);
    run_result r = wine_run("dirplot-faults-ra.exe", o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, clean.output);
    std::istringstream lines_read(read_text(counts));
    long searches = -1, by_readers = -1;
    for (std::string name; lines_read >> name;) {
        long calls, readers;
        lines_read >> calls >> readers;
        if (name == "FindFirstFileExW") {
            searches = calls;
            by_readers = readers;
        }
    }
    EXPECT_EQ(searches, 31) << "searches of 31 directories";
    EXPECT_GE(by_readers, 16) << "the readers made few of them";
}

} // namespace
