// Runs the end-to-end rows (tests/cases/e2e_cases.cpp) against dirplot.exe under
// Wine: the same table as the POSIX runner, played the Win32 way.
// - Drives: D: and E: are links in the prefix's dosdevices, D:'s label the
//   text of the file .windows-label in its folder; Q: has no link.
// - Command line: a row's arguments become the command-line text that the
//   runtime's start-up code splits back into them, and launch.exe starts
//   dirplot.exe with it, read in the OEM code page, through CreateProcessW
//   (Wine would convert a command line of its own from the host's character
//   set): an argument that dirplot.exe echoes comes back as the row's own
//   bytes, since redirected output is in that code page too. The status -1
//   is what GetExitCodeProcess reports, 0xFFFFFFFF.
// - Output: code page 437 glyphs and CR LF line ends, whatever the row's
//   locale variables; siblings come in Wine's order, which listing rows
//   compare sorted.
#include "tests/support/e2e_run.h"
#include "tests/wine/support/wine_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <tuple>

namespace {

// The fixture drives, made anew for every row.
struct wine_fixture {
    std::map<char, std::string> dirs;
    wine_fixture()
    {
        dirs = wine_use_drives({{'D', E2E_LABEL}, {'E', nullptr}});
        make_tree(dirs['D'], e2e_fixture_d());
        make_tree(dirs['E'], e2e_fixture_e());
    }
    // A drive path of D: or E: as a POSIX path.
    std::string host(const std::string &drive_path) { return e2e_host_path(drive_path, dirs['D'], dirs['E']); }
};

// Runs row c in fixture fx with program (of the cross build).
launch_result launch_row(const e2e_case &c, wine_fixture &fx, const std::string &program)
{
    run_options o;
    for (const auto &kv : c.env)
        o.env[kv.first] = kv.second;
    o.cwd = fx.host(c.cwd);
    int fd;
    EXPECT_TRUE(e2e_arrange_stdout(c, o, &fd)) << "no /dev/full";
    launch_result r = wine_launch(program, windows_command_line("dirplot", c.args), o);
    if (fd >= 0)
        close(fd);
    return r;
}

// What the row expects of a run.
void expect_row(const e2e_case &c, const launch_result &r)
{
    EXPECT_EQ(r.exit_code, static_cast<long long>(static_cast<unsigned>(c.status)));
    EXPECT_EQ(from_crlf(r.errors), c.errors);
    if (c.out == e2e_stdout::pipe) {
        EXPECT_EQ(e2e_check_output(c, e2e_target::win32, r.output), "");
    }
}

class e2e_wine : public testing::TestWithParam<size_t> {};

TEST_P(e2e_wine, row)
{
    const e2e_case &c = e2e_cases()[GetParam()];
    wine_fixture fx;
    SCOPED_TRACE("command line: " + windows_command_line("dirplot", c.args));
    expect_row(c, launch_row(c, fx, "dirplot.exe"));
}

// The read-ahead builds (win32_listing_programs) meet every row too, and
// print byte for byte what dirplot.exe prints of the same fixture, in
// Wine's order of the siblings.
class e2e_wine_readahead : public testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(e2e_wine_readahead, row)
{
    const e2e_case &c = e2e_cases()[std::get<0>(GetParam())];
    const listing_binary &b = win32_listing_programs()[std::get<1>(GetParam())];
    wine_fixture fx;
    SCOPED_TRACE("command line: " + windows_command_line("dirplot", c.args));
    launch_result shipped = launch_row(c, fx, "dirplot.exe");
    launch_result r = launch_row(c, fx, b.path);
    expect_row(c, r);
    EXPECT_EQ(r.exit_code, shipped.exit_code);
    EXPECT_EQ(r.errors, shipped.errors);
    EXPECT_EQ(r.output, shipped.output);
}

INSTANTIATE_TEST_SUITE_P(rows, e2e_wine_readahead,
                         testing::Combine(testing::Range(size_t(0), e2e_cases().size()),
                                          testing::Range(size_t(1), win32_listing_programs().size())),
                         [](const testing::TestParamInfo<e2e_wine_readahead::ParamType> &info) {
                             return std::string(e2e_cases()[std::get<0>(info.param)].name) + "_" +
                                    win32_listing_programs()[std::get<1>(info.param)].label;
                         });

INSTANTIATE_TEST_SUITE_P(rows, e2e_wine, testing::Range(size_t(0), e2e_cases().size()),
                         [](const testing::TestParamInfo<size_t> &info) {
                             return std::string(e2e_cases()[info.param].name);
                         });

} // namespace
