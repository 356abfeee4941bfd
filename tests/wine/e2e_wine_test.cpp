// Runs the end-to-end rows (tests/e2e_cases.cpp) against dirplot.exe under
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
#include "tests/e2e_run.h"
#include "tests/wine/wine_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

class e2e_wine : public testing::TestWithParam<size_t> {};

TEST_P(e2e_wine, row)
{
    const e2e_case &c = e2e_cases()[GetParam()];
    wine_fixture fx;
    run_options o;
    for (const auto &kv : c.env)
        o.env[kv.first] = kv.second;
    o.cwd = fx.host(c.cwd);
    int fd;
    ASSERT_TRUE(e2e_arrange_stdout(c, o, &fd)) << "no /dev/full";
    std::string line = windows_command_line("dirplot", c.args);
    launch_result r = wine_launch("dirplot.exe", line, o);
    if (fd >= 0)
        close(fd);
    SCOPED_TRACE("command line: " + line);
    EXPECT_EQ(r.exit_code, static_cast<long long>(static_cast<unsigned>(c.status)));
    EXPECT_EQ(from_crlf(r.errors), c.errors);
    if (c.out == e2e_stdout::pipe) {
        EXPECT_EQ(e2e_check_output(c, e2e_target::win32, r.output), "");
    }
}

INSTANTIATE_TEST_SUITE_P(rows, e2e_wine, testing::Range(size_t(0), e2e_cases().size()),
                         [](const testing::TestParamInfo<size_t> &info) {
                             return std::string(e2e_cases()[info.param].name);
                         });

} // namespace
