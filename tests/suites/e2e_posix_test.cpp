// Runs the end-to-end rows (tests/cases/e2e_cases.cpp) against every built binary
// on POSIX: the fixture drives through DIRPLOT_DRIVES, glyphs as each row
// states its locale selects them. Also the POSIX-only cases at the end.
#include "platform/platform.h"
#include "tests/cases/start_limit.h"
#include "tests/support/catalog_files.h"
#include "tests/support/e2e_run.h"
#include "tests/support/hostile.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>

namespace {

// The shipped program, the one with tiny stacks, and the read-ahead builds.
const std::vector<listing_binary> binaries = [] {
    std::vector<listing_binary> all = {{"full", dirplot_binary()}, {"tiny", dirplot_tiny_binary()}};
    for (size_t i = 1; i < listing_binaries().size(); ++i)
        all.push_back(listing_binaries()[i]);
    return all;
}();

// The two fixture drives in a temporary folder.
struct drives {
    temp_dir tmp;
    std::string d = tmp / "d", e = tmp / "e";
    drives()
    {
        mkdir(d.c_str(), 0755);
        mkdir(e.c_str(), 0755);
        make_tree(d, e2e_fixture_d());
        make_tree(e, e2e_fixture_e());
    }
    // E: gets an empty label of its own: without one, the label of the file
    // system holding the temporary folder would show.
    std::string table() const { return "D=" + d + "|" E2E_LABEL ";E=" + e + "|"; }
    // A drive path of D: or E: as a POSIX path.
    std::string host(const std::string &drive_path) const { return e2e_host_path(drive_path, d, e); }
};

class e2e_posix : public testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(e2e_posix, row)
{
    const e2e_case &c = e2e_cases()[std::get<0>(GetParam())];
    const listing_binary &b = binaries[std::get<1>(GetParam())];
    drives fx;
    run_options o;
    o.args = c.args;
    for (const auto &kv : c.env)
        o.env[kv.first] = kv.second;
    o.env["DIRPLOT_DRIVES"] = fx.table();
    o.cwd = fx.host(c.cwd);
    int fd;
    ASSERT_TRUE(e2e_arrange_stdout(c, o, &fd)) << "no /dev/full";
    run_result r = run_program(b.path, o);
    if (fd >= 0)
        close(fd);
    EXPECT_EQ(r.status, c.status & 0xFF);
    EXPECT_EQ(r.errors, c.errors);
    if (c.out == e2e_stdout::pipe) {
        std::string problem = e2e_check_output(c, e2e_target::posix, r.output);
        EXPECT_TRUE(problem.empty()) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    rows, e2e_posix, testing::Combine(testing::Range(size_t(0), e2e_cases().size()), testing::Range(size_t(0), binaries.size())),
    [](const testing::TestParamInfo<e2e_posix::ParamType> &info) {
        return std::string(e2e_cases()[std::get<0>(info.param)].name) + "_" + binaries[std::get<1>(info.param)].label;
    });

// --- POSIX only ----------------------------------------------------------------------------

// A working directory on no drive of the table stands in like a network path:
// the drive check fails.
TEST(e2e_posix_only, working_directory_outside_every_drive)
{
    drives fx;
    // "dd" begins like the drive folder "d" but is not inside it.
    for (const char *name : {"outside", "dd"}) {
        std::string outside = fx.tmp / name;
        mkdir(outside.c_str(), 0755);
        for (const listing_binary &b : binaries) {
            run_options o;
            o.env["DIRPLOT_DRIVES"] = fx.table();
            o.cwd = outside;
            run_result r = run_program(b.path, o);
            EXPECT_EQ(r.status, 1) << b.label << " in " << name;
            EXPECT_EQ(r.output, "Invalid drive specification\n") << b.label << " in " << name;
        }
    }
}

// Drive folders are compared as the file system sees them: a folder given
// through a link, with "." or ".." steps or doubled slashes still holds a
// working directory inside it; of two letters naming one folder, the one
// that comes first in the table reports it.
TEST(e2e_posix_only, drive_folders_are_resolved_when_the_table_is_read)
{
    drives fx;
    std::string link = fx.tmp / "link_to_d";
    ASSERT_EQ(symlink(fx.d.c_str(), link.c_str()), 0);
    struct {
        std::string table;
        const char *header; // the start path line of a run without arguments
    } rows[] = {
        // A linked folder compared as text: the working directory lies on no drive.
        {"D=" + link + "|L", "D:\\proj"},
        {"D=" + fx.tmp.path() + "/./d/|L", "D:\\proj"},
        {"D=" + fx.tmp.path() + "//e/../d|L", "D:\\proj"},
        // The alphabet deciding between two letters of one folder.
        {"E=" + fx.d + "|L;D=" + fx.d + "|L", "E:\\proj"},
        {"D=" + link + "|L;E=" + fx.d + "|L", "D:\\proj"},
        // A folder that cannot be resolved keeps its text and names nothing.
        {"D=" + fx.d + "|L;M=" + fx.tmp.path() + "/missing|L", "D:\\proj"},
    };
    for (const auto &row : rows) {
        for (const listing_binary &b : binaries) {
            run_options o;
            o.env["DIRPLOT_DRIVES"] = row.table;
            o.cwd = fx.d + "/proj";
            run_result r = run_program(b.path, o);
            EXPECT_EQ(r.status, 0) << b.label << " " << row.table;
            EXPECT_EQ(r.output.substr(0, r.output.find('\n', r.output.find('\n') + 1) + 1),
                      "Directory PATH listing for Volume L\n" + std::string(row.header) + "\n")
                << b.label << " " << row.table;
        }
    }
}

// A start path beyond PATH_MAX is shown and reported like a directory that
// cannot be searched.
TEST(e2e_posix_only, start_path_beyond_the_limit)
{
    drives fx;
    std::string path = "D:\\" + std::string(5000, 'p');
    for (const listing_binary &b : binaries) {
        run_options o;
        o.args = {path};
        o.env["DIRPLOT_DRIVES"] = fx.table();
        run_result r = run_program(b.path, o);
        EXPECT_EQ(r.status, 0) << b.label;
        EXPECT_EQ(r.output, "Directory PATH listing for Volume " E2E_LABEL "\n" + path + "\n" LISTING_NO_SUBDIRS)
            << b.label;
        std::string too_long = builtin_render(message_reason_too_long, {});
        EXPECT_EQ(r.errors, builtin_render(message_start_unreadable,
                                           {message_text(path.c_str()), message_text(too_long.c_str())}))
            << b.label;
    }
}

// The start path at the working path's limit (tests/cases/start_limit.h), on a
// chain of folders whose POSIX path is longer than PATH_MAX.
TEST(e2e_posix_only, start_path_at_the_limit)
{
    temp_dir tmp;
    const start_limit_tree t = start_limit_folders(PLAT_PATH_MAX);
    for (const std::string &line : start_limit_lines(t))
        make_dirs_deep(tmp.path(), line);
    for (const listing_binary &b : binaries) {
        for (const start_limit_row &r : start_limit_rows) {
            SCOPED_TRACE(std::string(b.label) + ", " + std::to_string(r.over) + (r.trailing ? ", with '\\': " : ": ") +
                         r.fault);
            std::string start = start_limit_path('T', t, r);
            run_result out = run_guarded(b.path, listing_options(tmp.path(), {start, "/A"}));
            EXPECT_EQ(out.status, 0);
            // One too long is named on standard error.
            std::string too_long = builtin_render(message_reason_too_long, {});
            EXPECT_EQ(out.errors, r.over <= 0 ? "" : builtin_render(message_start_unreadable,
                                                                     {message_text(start.c_str()),
                                                                      message_text(too_long.c_str())}));
            std::string listing;
            EXPECT_TRUE(start_limit_split(out.output, "Directory PATH listing for Volume LBL\n",
                                          start_limit_path('T', t, r), &listing))
                << "the header lines differ";
            EXPECT_EQ(listing, start_limit_listing(r));
        }
        run_result parent = run_guarded(b.path, listing_options(tmp.path(), {start_limit_parent_path('T', t), "/A"}));
        EXPECT_EQ(parent.status, 0) << b.label;
        EXPECT_EQ(start_limit_check_parent(t, listing_body(parent.output)), "") << b.label << "\n" << parent.output;
    }
    remove_deep(tmp.path());
}

// A reader that went away ends the run through SIGPIPE, with nothing on standard error.
TEST(e2e_posix_only, broken_pipe_ends_quietly)
{
    drives fx;
    for (const listing_binary &b : binaries) {
        run_options o;
        o.args = {"D:\\proj", "/F"};
        o.env["DIRPLOT_DRIVES"] = fx.table();
        o.no_reader = true;
        run_result r = run_program(b.path, o);
        EXPECT_EQ(r.status, 128 + SIGPIPE) << b.label;
        EXPECT_EQ(r.errors, "") << b.label;
    }
}

} // namespace
