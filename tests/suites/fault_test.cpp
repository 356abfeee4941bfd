// Device faults, injected one at a time at every step of a run: each call
// of the walk's path (directory opens and reads, entry stats, the volume
// check, standard output, the catalog's reads and allocations) is made to fail at every
// position it takes on a small tree, through dirplot-faults
// (tests/variants/fault_inject_posix.cpp). A run either writes exactly the clean listing
// (the fault was absorbed), or ends as the fault's kind says: with every
// directory whole but the one that failed.
// The sweep runs again with read-ahead forced on (dirplot-faults-ra), where
// the readers make most directory opens and reads: a fault that a reader
// meets must change nothing (the walker reads that directory itself), and
// one the walker meets must end as it does without readers.
#include "tests/support/catalog_files.h"
#include "tests/support/listing_check.h"
#include "tests/support/support.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

namespace {

// What a run with the fault must show.
enum class outcome {
    absorbed,     // exactly the clean output, status 0, nothing on standard error
    unreadable,   // status 0, nothing on standard error; one directory may show less
    fault,        // status 4 and the catalog's read-fault line; one directory may show less
    output,       // status 2 and the catalog's output line; what was written begins the clean output
    output_quiet, // status 2, nothing on standard error: the reader went away
    dropped,      // the catalog unused whole: exactly the output without a catalog, status 0,
                  // and the catalog named on standard error
    passed_over,  // a catalog candidate that could not be opened: named on standard error,
                  // status 0, and the output of the catalog, or without it when it was the one
};

// One row: the Nth call of `call`, for N from first to last (0: every
// position the run reaches), fails with `error`.
struct fault_row {
    const char *call;
    unsigned first, last;
    const char *error;
    bool unknown_types; // every entry read without its type
    outcome expect;
};

const fault_row rows[] = {
    // --- directory opens -------------------------------------------------------------
    // A device error on opening a directory passed off as an empty directory.
    {"openat", 1, 0, "EIO", false, outcome::fault},
    // The kernel out of memory taken for a missing directory.
    {"openat", 1, 0, "ENOMEM", false, outcome::fault},
    // An error outside both lists taken for an unreadable directory.
    {"openat", 1, 0, "ESTALE", false, outcome::fault},
    // An interrupted open not tried again.
    {"openat", 1, 0, "EINTR", false, outcome::absorbed},
    // Missing, not a directory, refused, a link below the start: reported
    // as faults, or drawing more than nothing below.
    {"openat", 1, 0, "ENOENT", false, outcome::unreadable},
    {"openat", 1, 0, "ENOTDIR", false, outcome::unreadable},
    {"openat", 1, 0, "EACCES", false, outcome::unreadable},
    {"openat", 1, 0, "EPERM", false, outcome::unreadable},
    {"openat", 1, 0, "ELOOP", false, outcome::unreadable},
    // Descriptors run out at the start directory, with no level to give
    // back: passed off as success.
    {"openat", 1, 1, "EMFILE", false, outcome::fault},
    {"openat", 1, 1, "ENFILE", false, outcome::fault},
    // Below it: a level not given back and the open not tried again.
    {"openat", 2, 0, "EMFILE", false, outcome::absorbed},
    {"openat", 2, 0, "ENFILE", false, outcome::absorbed},

    // --- directory reads (several per directory) ---------------------------------------
    // The entries read before the error dropped, or the error taken for the end.
    {"getdents64", 1, 0, "EIO", false, outcome::fault},
    {"getdents64", 1, 0, "ENOMEM", false, outcome::fault},
    // An interrupted read taken for the end of the directory.
    {"getdents64", 1, 0, "EINTR", false, outcome::absorbed},
    // Refused at the start directory's first read: not like a refused open.
    {"getdents64", 1, 1, "EACCES", false, outcome::unreadable},
    // Removed after it was opened, or while it was read (a process's
    // folder in /proc as the process ends): taken for a fault.
    {"getdents64", 1, 0, "ENOENT", false, outcome::unreadable},
    // Refused part way, after an entry (two records a read, so at most the
    // dots come before the third): the entries before it passed off as the
    // whole directory.
    {"getdents64", 3, 3, "EACCES", false, outcome::fault},
    // Refused after giving only "." and "..", as Linux does for a directory
    // it will not list: taken for a fault, so that every listing of a whole
    // Linux system ends with status 4.
    {"getdents64", 1, 1, "refused", false, outcome::unreadable},

    // --- entry stats: the links, or every entry when the read gives no types -----------
    // A link whose stat failed passed off as a dangling link.
    {"fstatat", 1, 0, "EIO", false, outcome::fault},
    // A directory of unknown type whose stat failed passed off as a file.
    {"fstatat", 1, 0, "EIO", true, outcome::fault},
    // An interrupted stat taking a directory for a file.
    {"fstatat", 1, 0, "EINTR", false, outcome::absorbed},
    {"fstatat", 1, 0, "EINTR", true, outcome::absorbed},
    // An entry gone before its stat reported as a fault.
    {"fstatat", 1, 0, "ENOENT", true, outcome::unreadable},

    // --- descriptor copies: the read-ahead's alone, which the walker never needs ---------
    // A copy that failed taken for a failed directory.
    {"dupfd", 1, 0, "EMFILE", false, outcome::absorbed},

    // --- the volume check: the drive's folder, and whether it may be entered -------------
    // An interrupted check taken for a drive that is not there.
    {"stat", 1, 0, "EINTR", false, outcome::absorbed},
    {"faccessat", 1, 0, "EINTR", false, outcome::absorbed},

    // --- standard output ---------------------------------------------------------------
    // A failed write ending in success, or without a word.
    {"write", 1, 0, "EIO", false, outcome::output},
    {"write", 1, 0, "ENOSPC", false, outcome::output},
    // An interrupted or short write taken for a failure, its rest lost or written twice.
    {"write", 1, 0, "EINTR", false, outcome::absorbed},
    {"write", 1, 0, "short", false, outcome::absorbed},
    // A full non-blocking descriptor taken for a failure.
    {"write", 1, 0, "EAGAIN", false, outcome::absorbed},
    // A reader that went away given a diagnostic, or success.
    {"write", 1, 0, "EPIPE", false, outcome::output_quiet},

    // --- the catalog -------------------------------------------------------------------
    // The lines before a read error used with the rest in English: half a catalog.
    {"read", 1, 0, "EIO", false, outcome::dropped},
    // An interrupted read taken for the end of the catalog.
    {"read", 1, 0, "EINTR", false, outcome::absorbed},
    // A catalog that is there but cannot be opened, or whose kind cannot be
    // read, passed off as no catalog, or used; an interrupted open not tried again.
    {"open", 1, 0, "EIO", false, outcome::passed_over},
    {"open", 1, 0, "EACCES", false, outcome::passed_over},
    {"open", 1, 0, "EINTR", false, outcome::absorbed},
    {"fstat", 1, 0, "EIO", false, outcome::dropped},
    // A line cut where its buffer could not grow (its rest read as a line
    // of its own), or a catalog half stored when memory ran out.
    {"realloc", 1, 0, "ENOMEM", false, outcome::dropped},
};

// The catalog of the runs: translated texts of every message the listing
// writes, and a line long enough to double its buffer many times.
const std::string catalog = "1.3:Volume %s, in xx\\n\n"
                            "1.5:Nothing below\\n\\n\n"
                            "6.1:xx: read fault\\n\n"
                            "6.2:xx: output fault\\n\n"
                            "4.20:" +
                            std::string(3000, 'x') + "\\n\n";
const std::string catalog_no_subdirs = "Nothing below\n\n";
const std::string catalog_read_fault = "xx: read fault\n";
const std::string catalog_output_fault = "xx: output fault\n";

// A tree with every kind of entry the walk meets, and the catalog.
struct fault_fixture {
    temp_dir d;
    std::string log = d / "fired";
    fault_fixture()
    {
        make_tree(d.path(), {"tree/a/b/deep.txt", "tree/a/f.txt", "tree/c/", "tree/file.txt", "tree/dirlink->a",
                             "tree/filelink->file.txt", "tree/dangling->missing", "nls/"});
        write_file(d / "nls/dirplot.xx", catalog);
    }

    // The catalog as the search names it, as it is opened.
    std::string catalog_path() const
    {
        return d / "nls/dirplot.xx";
    }

    // Runs write standard error into their output, in the order written.
    bool join_errors = false;

    // A run of dirplot-faults (or of binary) listing the tree as T:.
    run_result run(const std::vector<std::string> &args, const std::string &fault, bool unknown_types,
                   bool with_catalog = true, const std::string &binary = DIRPLOT_FAULTS_BINARY) const
    {
        run_options o = listing_options(d / "tree", args);
        if (with_catalog) {
            o.env["LANG"] = "xx";
            o.env["NLSPATH"] = d / "nls";
        }
        if (!fault.empty())
            o.env["DIRPLOT_FAULT"] = fault;
        if (unknown_types)
            o.env["DIRPLOT_FAULT_UNKNOWN_TYPES"] = "1";
        o.env["DIRPLOT_FAULT_LOG"] = log;
        o.errors_to_output = join_errors;
        unlink(log.c_str());
        o.seconds = 30;
        return run_guarded(binary, o);
    }
    bool fired() const { return access(log.c_str(), F_OK) == 0; }
    // Whether a read-ahead reader, not the walker, met the fault. A log
    // made but left empty is a reader's too: the walker writes its line
    // before its call returns, and the run can end while a reader (fetching
    // ahead what nobody waits for) is between the two.
    bool fired_in_reader() const
    {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str() == "fired in a reader\n" || text.str().empty();
    }
};

std::vector<std::string> subdir_names(const listing_dir &dir)
{
    std::vector<std::string> names;
    for (const listing_dir &s : dir.subdirs)
        names.push_back(s.name);
    return names;
}

bool same_tree(const listing_dir &a, const listing_dir &b)
{
    if (a.name != b.name || a.files != b.files || a.subdirs.size() != b.subdirs.size())
        return false;
    for (size_t i = 0; i < a.subdirs.size(); ++i)
        if (!same_tree(a.subdirs[i], b.subdirs[i]))
            return false;
    return true;
}

template <class T> bool is_prefix(const std::vector<T> &part, const std::vector<T> &whole)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// How the failed directory's entries may differ from the clean ones, by the
// call that failed: a failed open loses a whole search (its subdirectories,
// or with /F its files); a failed read keeps what came before it; a failed
// stat turns an entry into a file.
enum class cut { whole_search, prefix, retyped };

cut cut_of(const std::string &call)
{
    return call == "openat" ? cut::whole_search : call == "getdents64" ? cut::prefix : cut::retyped;
}

// "" when got is clean but for at most one directory, whose entries differ
// as `kind` allows, with each subdirectory it kept whole; else what differs.
std::string cut_check(const listing_dir &clean, const listing_dir &got, cut kind, const std::string &path,
                      int *cuts)
{
    std::vector<std::string> clean_dirs = subdir_names(clean), got_dirs = subdir_names(got);
    if (clean_dirs == got_dirs && clean.files == got.files) {
        for (size_t i = 0; i < clean.subdirs.size(); ++i) {
            std::string problem = cut_check(clean.subdirs[i], got.subdirs[i], kind, path + "\\" + got_dirs[i], cuts);
            if (!problem.empty())
                return problem;
        }
        return "";
    }
    if (++*cuts > 1)
        return "a second directory differs: " + path;
    bool fits = false;
    switch (kind) {
    case cut::whole_search:
        fits = (got_dirs.empty() || got_dirs == clean_dirs) && (got.files.empty() || got.files == clean.files);
        break;
    case cut::prefix:
        fits = is_prefix(got_dirs, clean_dirs) && is_prefix(got.files, clean.files);
        break;
    case cut::retyped: {
        // The kept subdirectories in order; the files are the clean ones
        // plus subdirectories taken for files.
        size_t next = 0;
        for (const std::string &name : got_dirs) {
            while (next < clean_dirs.size() && clean_dirs[next] != name)
                ++next;
            if (next == clean_dirs.size())
                return path + ": subdirectory " + name + " out of place";
            ++next;
        }
        fits = true;
        for (const std::string &f : clean.files)
            fits = fits && std::find(got.files.begin(), got.files.end(), f) != got.files.end();
        for (const std::string &f : got.files)
            fits = fits && (std::find(clean.files.begin(), clean.files.end(), f) != clean.files.end() ||
                            std::find(clean_dirs.begin(), clean_dirs.end(), f) != clean_dirs.end());
        break;
    }
    }
    if (!fits)
        return path + ": entries differ more than the failed call allows";
    for (const listing_dir &kept : got.subdirs)
        for (const listing_dir &c : clean.subdirs)
            if (c.name == kept.name && !same_tree(c, kept))
                return path + "\\" + kept.name + ": kept, but not whole";
    return "";
}

// The reason a directory that fails with the row's error is given.
message_id row_reason(const fault_row &row)
{
    std::string e = row.error;
    if (e == "ENOENT")
        return message_reason_missing;
    if (e == "ENOTDIR")
        return message_reason_not_directory;
    if (e == "ELOOP")
        return message_reason_other;
    return message_reason_denied; // EACCES, EPERM, and the dots then EACCES of "refused"
}

// Whether text is the built-in rendering of message id with its arguments,
// where "\x01" stands for any path of drive T:.
bool matches_with_path(const std::string &text, message_id id, const std::vector<std::string> &args)
{
    std::vector<message_arg> a;
    for (const std::string &arg : args)
        a.push_back(message_text(arg.c_str()));
    std::string want = builtin_render(id, a);
    size_t hole = want.find('\x01');
    if (hole == std::string::npos)
        return text == want;
    std::string before = want.substr(0, hole), after = want.substr(hole + 1);
    if (text.size() < before.size() + after.size() || text.compare(0, before.size(), before) != 0 ||
        text.compare(text.size() - after.size(), after.size(), after) != 0)
        return false;
    std::string path = text.substr(before.size(), text.size() - before.size() - after.size());
    return path.rfind("T:\\", 0) == 0 && path.find('\n') == std::string::npos;
}

// A directory the row's open or read refused is named on standard error,
// with its reason: the start directory (as typed, T:\) in the start line,
// any other in the one line of unreadable subdirectories (one of them: a
// single call fails). A failed stat reads no directory and says nothing.
// Returns "" or the problem.
std::string unreadable_line_problem(const fault_row &row, const std::string &errors)
{
    if (std::string(row.call) == "fstatat")
        return errors.empty() ? "" : "standard error " + testing::PrintToString(errors) + ", not empty";
    // The open of a link below the start fails this way anyway: refused, no line.
    std::string error = row.error;
    if (errors.empty() && (error == "ENOTDIR" || error == "ELOOP"))
        return "";
    std::string reason = builtin_render(row_reason(row), {});
    if (matches_with_path(errors, message_start_unreadable, {"T:\\", reason}) ||
        matches_with_path(errors, message_subdirs_unreadable, {"1", "\x01", reason}))
        return "";
    return "standard error " + testing::PrintToString(errors) + ", not the line of one unreadable directory (" +
           reason + ")";
}

// Checks one run against the row's outcome; "" when it fits.
std::string check_run(const fault_row &row, const run_result &clean, const run_result &plain, const run_result &r,
                      const std::string &catalog_path)
{
    auto expect = [&r](int status, const std::string &errors) -> std::string {
        if (r.status != status)
            return "status " + std::to_string(r.status) + ", not " + std::to_string(status);
        if (r.errors != errors)
            return "standard error " + testing::PrintToString(r.errors) + ", not " + testing::PrintToString(errors);
        return "";
    };
    std::string problem;
    switch (row.expect) {
    case outcome::absorbed:
        problem = expect(0, "");
        if (problem.empty() && r.output != clean.output)
            problem = "not the clean output: " + testing::PrintToString(r.output);
        return problem;
    case outcome::dropped:
        problem = expect(0, builtin_render(message_catalog_unread, {message_text(catalog_path.c_str())}));
        if (problem.empty() && r.output != plain.output)
            problem = "not the output without a catalog: " + testing::PrintToString(r.output);
        return problem;
    case outcome::passed_over: {
        // The candidate whose open failed is named, one of the catalog
        // folder's; the search goes on past it, to the catalog unless it
        // was the catalog. EACCES of a candidate that is not there (a
        // folder on the way that may not be searched) names nothing: then
        // the catalog after it is used.
        if (std::string(row.error) == "EACCES" && r.errors.empty()) {
            problem = expect(0, "");
            if (problem.empty() && r.output != clean.output)
                problem = "nothing named, but not the output with the catalog: " + testing::PrintToString(r.output);
            return problem;
        }
        std::string folder = catalog_path.substr(0, catalog_path.rfind('/') + 1);
        std::string want = builtin_render(message_catalog_unread, {message_text("\x01")});
        size_t hole = want.find('\x01');
        std::string named = catalog_path;
        if (r.errors.size() > want.size() && r.errors.compare(0, hole, want, 0, hole) == 0 &&
            r.errors.compare(hole, folder.size(), folder) == 0)
            named = r.errors.substr(hole, r.errors.size() - (want.size() - 1));
        problem = expect(0, builtin_render(message_catalog_unread, {message_text(named.c_str())}));
        const run_result &used = named == catalog_path ? plain : clean;
        if (problem.empty() && r.output != used.output)
            problem = "not the output " + std::string(named == catalog_path ? "without" : "with") +
                      " the catalog: " + testing::PrintToString(r.output);
        return problem;
    }
    case outcome::output:
    case outcome::output_quiet:
        problem = expect(2, row.expect == outcome::output ? catalog_output_fault : "");
        if (problem.empty() && clean.output.compare(0, r.output.size(), r.output) != 0)
            problem = "what was written does not begin the clean output: " + testing::PrintToString(r.output);
        return problem;
    case outcome::unreadable:
    case outcome::fault:
        if (row.expect == outcome::fault)
            problem = expect(4, catalog_read_fault);
        else if (r.status != 0)
            problem = "status " + std::to_string(r.status) + ", not 0";
        else
            problem = unreadable_line_problem(row, r.errors);
        if (!problem.empty())
            return problem;
        std::string header = clean.output.substr(0, clean.output.size() - listing_body(clean.output).size());
        if (r.output.compare(0, header.size(), header) != 0)
            return "the header differs: " + testing::PrintToString(r.output);
        listing_dir want, got;
        problem = listing_parse(listing_body(clean.output), listing_ascii_glyphs(), catalog_no_subdirs, &want);
        if (!problem.empty())
            return "clean listing: " + problem;
        problem = listing_parse(listing_body(r.output), listing_ascii_glyphs(), catalog_no_subdirs, &got);
        if (!problem.empty())
            return "not well formed: " + problem + ": " + testing::PrintToString(r.output);
        int cuts = 0;
        problem = cut_check(want, got, cut_of(row.call), "T:", &cuts);
        return problem.empty() ? "" : problem + ": " + testing::PrintToString(r.output);
    }
    return "unknown outcome";
}

const std::vector<std::string> arg_sets[] = {{"T:\\", "/A"}, {"T:\\", "/A", "/F"}};

// The fault builds: sequential, and with read-ahead forced on.
struct fault_build {
    const char *label;
    const char *path;
};
const fault_build builds[] = {{"", DIRPLOT_FAULTS_BINARY}, {"_readahead", DIRPLOT_FAULTS_RA_BINARY}};

class fault_sweep : public testing::TestWithParam<std::tuple<size_t, size_t>> {};

// Every position of the row's call, without and with /F. A row must reach
// its first position; every run ends within the time limit. With readers,
// the directory opens and reads of a sweep must reach them too.
TEST_P(fault_sweep, every_position)
{
    const fault_row &row = rows[std::get<0>(GetParam())];
    const fault_build &build = builds[std::get<1>(GetParam())];
    const fault_row absorbed = {row.call, row.first, row.last, row.error, row.unknown_types, outcome::absorbed};
    fault_fixture f;
    int in_readers = 0;
    const std::string call = row.call;
    const bool readers = build.path == std::string(DIRPLOT_FAULTS_RA_BINARY);
    // Only the read-ahead copies descriptors: without readers the call never comes.
    bool with_readers = call != "dupfd" || readers;
    for (const std::vector<std::string> &args : arg_sets) {
        run_result clean = f.run(args, "", row.unknown_types, true, build.path);
        run_result plain = f.run(args, "", row.unknown_types, false, build.path);
        ASSERT_EQ(clean.status, 0) << clean.errors;
        ASSERT_EQ(clean.output, f.run(args, "", false, true, dirplot_binary()).output)
            << "the seams alone change the listing";
        ASSERT_NE(clean.output, plain.output) << "the catalog is not used";
        unsigned n = row.first;
        for (; row.last == 0 || n <= row.last; ++n) {
            ASSERT_LT(n, 1000u) << "the call does not stop";
            std::string fault = std::string(row.call) + ":" + std::to_string(n) + ":" + row.error;
            run_result r = f.run(args, fault, row.unknown_types, true, build.path);
            // Readers open and read ahead more or less from run to run, and
            // one can be cut off by the run's end before it logs its fault:
            // a position is past the last call only when three runs say so.
            for (int tries = 1; tries < 3 && readers && !f.fired(); ++tries)
                r = f.run(args, fault, row.unknown_types, true, build.path);
            if (!f.fired()) {
                ASSERT_TRUE((row.last == 0 && n > row.first) || !with_readers)
                    << fault << " never reached (" << args.back() << ")";
                break;
            }
            ASSERT_TRUE(with_readers) << fault << ": the walk without readers makes the read-ahead's call";
            bool reader = f.fired_in_reader();
            in_readers += reader;
            std::string problem = check_run(reader ? absorbed : row, clean, plain, r, f.catalog_path());
            ASSERT_EQ(problem, "") << fault << " " << args.back() << (reader ? ", met by a reader" : "");
        }
    }
    if (readers && row.last == 0 && (call == "openat" || call == "getdents64")) {
        EXPECT_GT(in_readers, 0) << "no reader met the fault";
    }
}

INSTANTIATE_TEST_SUITE_P(rows, fault_sweep,
                         testing::Combine(testing::Range(size_t(0), sizeof rows / sizeof rows[0]),
                                          testing::Range(size_t(0), sizeof builds / sizeof builds[0])),
                         [](const testing::TestParamInfo<fault_sweep::ParamType> &info) {
                             const fault_row &r = rows[std::get<0>(info.param)];
                             std::string name = std::string(r.call) + "_" + r.error + "_" + std::to_string(r.first);
                             name += r.last == 0 ? "_on" : "";
                             name += r.unknown_types ? "_unknown_types" : "";
                             return name + builds[std::get<1>(info.param)].label;
                         });

// Entries whose type the read does not give are looked up one by one: the
// listing is the same as with the types, with and without /F. The seam
// really blanks them: more entries then cost a stat than the three links.
TEST(fault_inject, unknown_entry_types_give_the_same_listing)
{
    fault_fixture f;
    for (const std::vector<std::string> &args : arg_sets) {
        SCOPED_TRACE(args.back());
        run_result typed = f.run(args, "", false, true, dirplot_binary());
        run_result unknown = f.run(args, "", true);
        EXPECT_EQ(typed.status, 0);
        EXPECT_EQ(unknown.status, 0);
        EXPECT_EQ(unknown.errors, "");
        EXPECT_EQ(unknown.output, typed.output);
        listing_dir tree;
        ASSERT_EQ(listing_parse(listing_body(unknown.output), listing_ascii_glyphs(), catalog_no_subdirs, &tree), "");
        std::vector<std::string> dirs = subdir_names(tree);
        EXPECT_NE(std::find(dirs.begin(), dirs.end(), "dirlink"), dirs.end()) << "drawn as a subdirectory";

        // The three links cost a stat each, and the link to a directory one
        // more: its open is refused (never followed), and a stat tells why.
        f.run(args, "fstatat:5:EINTR", false);
        EXPECT_FALSE(f.fired()) << "more than the links cost a stat";
        f.run(args, "fstatat:5:EINTR", true);
        EXPECT_TRUE(f.fired()) << "the types were not blanked";
    }
}

// The faults as a user sees them: an unreadable start directory reads as
// "nothing below" with status 0, and standard error says why; one that
// fails says so, after the listing, and ends with status 4.
TEST(fault_inject, start_directory_failing_or_unreadable)
{
    fault_fixture f;
    const std::string want = "Volume LBL, in xx\nT:\\\nNothing below\n\n";
    run_result r = f.run({"T:\\"}, "getdents64:1:EIO", false);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, want);
    EXPECT_EQ(r.errors, catalog_read_fault);

    r = f.run({"T:\\"}, "openat:1:EACCES", false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, want);
    std::string denied = builtin_render(message_reason_denied, {});
    EXPECT_EQ(r.errors, builtin_render(message_start_unreadable, {message_text("T:\\"), message_text(denied.c_str())}));

    // Without a catalog, the built-in diagnostic.
    r = f.run({"T:\\"}, "openat:1:EIO", false, false);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, "Directory PATH listing for Volume LBL\nT:\\\n" LISTING_NO_SUBDIRS);
    std::string device = builtin_render(message_fault_device, {});
    EXPECT_EQ(r.errors, builtin_render(message_read_fault, {message_text("T:\\"), message_text(device.c_str())}));
}

// Of two candidates, the first one fails. One that opened but could not be
// read whole (a read error, memory running out at any of its allocations)
// ends the search: the built-in texts, not the second catalog's. One that
// could not be opened, or whose kind could not be read, is passed over for
// the second. Either way the first is named.
TEST(fault_inject, catalog_read_part_way_ends_the_search)
{
    temp_dir d;
    make_tree(d.path(), {"tree/", "nls/xx/dirplot=1.3:First %s\\n\n", "nls/dirplot.xx=1.3:Second %s\\n\n"});
    const std::string log = d / "fired";
    const std::string first = d / "nls/xx/dirplot";
    const std::string english = "Directory PATH listing for Volume LBL\nT:\\\n" LISTING_NO_SUBDIRS;
    const std::string second = "Second LBL\nT:\\\n" LISTING_NO_SUBDIRS;
    const struct {
        const char *call, *error;
        unsigned last; // the last position tried; 0: every position the run reaches
        const std::string &output;
    } rows[] = {
        {"read", "EIO", 2, english},      // the first read, and the one that finds the end
        {"realloc", "ENOMEM", 0, english}, // its line buffers, its entry, its text
        {"open", "EACCES", 1, second},
        {"fstat", "EIO", 1, second},
    };
    for (const auto &row : rows) {
        unsigned n = 1;
        for (; row.last == 0 || n <= row.last; ++n) {
            std::string fault = std::string(row.call) + ":" + std::to_string(n) + ":" + row.error;
            SCOPED_TRACE(fault);
            run_options o = listing_options(d / "tree", {"T:\\"});
            o.env["LANG"] = "xx";
            o.env["NLSPATH"] = d / "nls";
            o.env["DIRPLOT_FAULT"] = fault;
            o.env["DIRPLOT_FAULT_LOG"] = log;
            unlink(log.c_str());
            run_result r = run_guarded(DIRPLOT_FAULTS_BINARY, o);
            if (access(log.c_str(), F_OK) != 0) {
                ASSERT_EQ(row.last, 0u) << "the call was made fewer times";
                break;
            }
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.output, row.output);
            EXPECT_EQ(r.errors, builtin_render(message_catalog_unread, {message_text(first.c_str())}));
            ASSERT_LT(n, 100u) << "the call never stops";
        }
        EXPECT_GT(n, 1u) << row.call << " never reached";
    }
}

// The fault line names the first directory that could not be read in full,
// as the start path was typed or as the walker reached it, and why: the
// directory being searched when the fault was met, not its parent, a later
// one or the start.
TEST(fault_inject, fault_line_names_the_first_directory_and_why)
{
    temp_dir d;
    make_tree(d.path(), {"t/a/b/c/", "t/a/l->b", "t/a/b/c/x.txt"});
    const struct {
        const char *start, *fault;
        std::string first;
        message_id why;
    } rows[] = {
        {"T:\\", "openat:1:EIO", "T:\\", message_fault_device},
        {"T:", "openat:1:EMFILE", "T:", message_fault_files},              // the start as typed
        {"T:\\a\\.", "getdents64:1:ENOMEM", "T:\\a\\.", message_fault_memory},
        {"T:\\", "openat:3:ENOMEM", "T:\\a\\b", message_fault_memory},   // the third level
        {"T:\\", "openat:2:ESTALE", "T:\\a", message_reason_other},      // any other error
        {"T:\\", "fstatat:1:EIO", "T:\\a", message_fault_device},        // the stat of a's link
        {"T:\\", "getdents64:1:EIO", "T:\\", message_fault_device},       // the start's first read
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.start) + " " + row.fault);
        run_options o = listing_options(d / "t", {row.start, "/A", "/F"});
        o.env["DIRPLOT_FAULT"] = row.fault;
        run_result r = run_guarded(DIRPLOT_FAULTS_BINARY, o);
        EXPECT_EQ(r.status, 4);
        std::string why = builtin_render(row.why, {});
        EXPECT_EQ(r.errors,
                  builtin_render(message_read_fault, {message_text(row.first.c_str()), message_text(why.c_str())}));
    }
}

// The line of a fault comes after the whole listing, not where the fault
// was met: with both streams in one pipe it is the output's last line.
TEST(fault_inject, fault_line_follows_the_listing)
{
    fault_fixture f;
    for (const char *fault : {"openat:2:EIO", "getdents64:2:EIO"}) {
        f.join_errors = false;
        run_result apart = f.run({"T:\\", "/A"}, fault, false);
        f.join_errors = true;
        run_result joined = f.run({"T:\\", "/A"}, fault, false);
        EXPECT_EQ(apart.status, 4) << fault;
        EXPECT_EQ(apart.errors, catalog_read_fault) << fault;
        EXPECT_EQ(joined.output, apart.output + apart.errors) << fault << ": the line not after the listing";
    }
}

// A read that fails part way keeps every entry read before it: with 64
// bytes a read and two 24-byte records in each, four reads deliver eight
// records, "." and ".." perhaps among them.
TEST(fault_inject, entries_before_a_failed_read_are_kept)
{
    fault_fixture f;
    std::vector<std::string> lines{"wide/"};
    for (int i = 10; i < 30; ++i)
        lines.push_back("wide/f" + std::to_string(i));
    make_tree(f.d.path(), lines);
    run_options o = listing_options(f.d / "wide", {"T:\\", "/A", "/F"});
    run_result clean = run_guarded(dirplot_binary(), o);
    listing_dir want;
    ASSERT_EQ(listing_parse(listing_body(clean.output), listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &want), "");
    ASSERT_EQ(want.files.size(), 20u);
    // A device error is a fault; a directory removed while it is read
    // (ENOENT) is missing, with what was read of it.
    const struct {
        const char *error;
        int status;
    } rows[] = {{"EIO", 4}, {"ENOENT", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.error);
        o.env["DIRPLOT_FAULT"] = std::string("getdents64:5:") + row.error;
        run_result r = run_guarded(DIRPLOT_FAULTS_BINARY, o);
        EXPECT_EQ(r.status, row.status);
        listing_dir got;
        ASSERT_EQ(listing_parse(listing_body(r.output), listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &got), "");
        EXPECT_GE(got.files.size(), 6u) << "entries read before the failure thrown away";
        EXPECT_LE(got.files.size(), 8u);
        EXPECT_TRUE(is_prefix(got.files, want.files)) << r.output;
    }
}

// A write to standard error that is interrupted or short, at any piece of
// the line, still writes the whole line once; one that fails changes
// neither the status nor standard output. The start directory is missing,
// so that a line is written.
TEST(fault_inject, standard_error_writes)
{
    temp_dir d;
    make_tree(d.path(), {"tree/"});
    run_options o = listing_options(d / "tree", {"T:\\missing", "/A"});
    const std::string log = d / "fired";
    o.env["DIRPLOT_FAULT_LOG"] = log;
    run_result clean = run_guarded(DIRPLOT_FAULTS_BINARY, o);
    ASSERT_EQ(clean.status, 0);
    ASSERT_NE(clean.errors, "") << "no line to write";
    const struct {
        const char *error;
        bool line_kept;
    } rows[] = {{"EINTR", true}, {"short", true}, {"EIO", false}, {"EPIPE", false}};
    for (const auto &row : rows) {
        unsigned n = 1;
        for (;; ++n) {
            ASSERT_LT(n, 100u) << "the call does not stop";
            std::string fault = "write_error:" + std::to_string(n) + ":" + row.error;
            SCOPED_TRACE(fault);
            o.env["DIRPLOT_FAULT"] = fault;
            unlink(log.c_str());
            run_result r = run_guarded(DIRPLOT_FAULTS_BINARY, o);
            if (access(log.c_str(), F_OK) != 0)
                break;
            EXPECT_EQ(r.status, clean.status);
            EXPECT_EQ(r.output, clean.output);
            if (row.line_kept)
                EXPECT_EQ(r.errors, clean.errors);
            else
                EXPECT_NE(r.errors, clean.errors) << "the failed write not made";
        }
        EXPECT_GT(n, 1u) << row.error << ": the write to standard error never made";
    }
}

// The read-ahead's descriptors, counted by the fault build at every call
// (tests/variants/fault_inject_posix.cpp), stay within the readers' bound, and fall to
// what two readers have in hand once the walker runs out of descriptors.
// With 24 of them, a chain of 20 levels, each with three more
// subdirectories of two each for the readers to read ahead, makes the
// walker run out while the readers hold theirs.
TEST(fault_inject, readers_keep_to_their_descriptor_bound)
{
    temp_dir d;
    std::vector<std::string> lines;
    std::string level = "tree";
    for (int i = 0; i < 20; ++i) {
        for (const char *side : {"a", "b", "c"})
            for (const char *leaf : {"x", "y"})
                lines.push_back(level + "/" + side + "/" + leaf + "/");
        level += "/d";
    }
    lines.push_back(level + "/end.txt");
    make_tree(d.path(), lines);
    run_options o = listing_options(d / "tree", {"T:\\", "/A"});
    run_result clean = run_guarded(dirplot_binary(), o);
    ASSERT_EQ(clean.status, 0);
    o.max_files = 24;
    o.env["DIRPLOT_READERS"] = "2";
    run_result r = run_guarded(DIRPLOT_FAULTS_RA_BINARY, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, clean.output);
}

// A reader whose directory read fails lets the directory's descriptor go:
// with every read of a reader's failing, over a hundred directories, the
// walker reads each itself and lists them as without readers, and the fault
// build ends a run whose reader makes its next call still holding the
// descriptor of a read that failed (status 124). Two readers, so that each
// meets the failure many times.
TEST(fault_inject, readers_let_go_of_the_directories_they_fail_to_read)
{
    temp_dir d;
    std::vector<std::string> lines;
    for (int i = 10; i < 20; ++i)
        for (int j = 10; j < 20; ++j)
            lines.push_back("tree/d" + std::to_string(i) + "/e" + std::to_string(j) + "/");
    make_tree(d.path(), lines);
    run_options o = listing_options(d / "tree", {"T:\\", "/A"});
    run_result clean = run_guarded(dirplot_binary(), o);
    ASSERT_EQ(clean.status, 0);
    const std::string log = d / "fired";
    o.env["DIRPLOT_READERS"] = "2";
    o.env["DIRPLOT_FAULT"] = "getdents64:readers:EIO";
    o.env["DIRPLOT_FAULT_LOG"] = log;
    run_result r = run_guarded(DIRPLOT_FAULTS_RA_BINARY, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, clean.output);
    std::istringstream fired(read_text(log));
    int in_readers = 0;
    for (std::string line; std::getline(fired, line);) {
        ASSERT_EQ(line, "fired in a reader") << "a read of the walker's failed";
        ++in_readers;
    }
    EXPECT_GE(in_readers, 20) << "the readers hardly read";
}

// The readers hold at most half of the descriptors that the limit leaves
// beyond 16 for the walker: with a limit of 40, 12, though the test
// tuning allows them 24. Forty subdirectories of the start make them fill
// their bound; without the limit they hold more than 12 (the fault build
// tells the most they held at once: DIRPLOT_FAULT_HELD).
TEST(fault_inject, readers_hold_half_of_what_the_descriptor_limit_leaves)
{
    temp_dir d;
    std::vector<std::string> lines;
    for (int i = 10; i < 50; ++i)
        lines.push_back("tree/d" + std::to_string(i) + "/");
    make_tree(d.path(), lines);
    run_options o = listing_options(d / "tree", {"T:\\", "/A"});
    run_result clean = run_guarded(dirplot_binary(), o);
    ASSERT_EQ(clean.status, 0);
    const std::string held = d / "held";
    o.env["DIRPLOT_FAULT_HELD"] = held;
    const struct {
        int max_files;
        long most, least; // what the readers hold at most: within [least, most]
    } rows[] = {{40, (40 - 16) / 2, 1}, {0, 24, (40 - 16) / 2 + 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE("descriptor limit " + std::to_string(row.max_files));
        unlink(held.c_str());
        o.max_files = row.max_files;
        run_result r = run_guarded(DIRPLOT_FAULTS_RA_BINARY, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.output, clean.output);
        ASSERT_EQ(access(held.c_str(), F_OK), 0) << "the readers held nothing";
        long most = std::stol(read_text(held));
        EXPECT_LE(most, row.most);
        EXPECT_GE(most, row.least);
    }
}

} // namespace
