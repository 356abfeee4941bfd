// The Windows zip as a user meets it: unpacked into C:\, set up as the
// README says, dirplot.exe speaks German.
#include "tests/wine/wine_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Returns the first executable match in PATH order, or an empty string when there is none; an
// unset PATH falls back to /usr/bin:/bin.
std::string tool_path(const std::string &name)
{
    const char *path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return "";
}

} // namespace

TEST(zip_package, unpacked_into_c_dirplot_exe_speaks_german_under_wine)
{
    std::string zip = std::string(DIRPLOT_PACKAGE_DIR) + "/dirplot-" DIRPLOT_VERSION "-win32.zip";
    ASSERT_TRUE(fs::exists(zip)) << zip;
    std::string drive_c = wine_prefix() + "/drive_c";
    // A run that stopped at an ASSERT may have left this tree, and unzip would then ask before
    // overwriting its files.
    fs::remove_all(drive_c + "/dirplot");

    run_options unzip;
    unzip.args = {"-q", zip, "-d", drive_c};
    unzip.env["PATH"] = "/usr/bin:/bin";
    run_result unpacked = run_program(tool_path("unzip"), unzip);
    ASSERT_EQ(unpacked.status, 0) << unpacked.errors;

    std::string d = wine_use_drives({{'D', "DATA"}})['D'];
    make_tree(d, {"a/"});
    run_options o;
    o.args = {"C:\\dirplot\\dirplot.exe", "D:\\"};
    o.env = wine_environment();
    o.env["NLSPATH"] = "C:\\dirplot\\nls"; // the README's setting
    o.env["LANG"] = "de";
    run_result r = run_program(tool_path("wine"), o);
    // Removed ahead of the EXPECTs; the result is already held in r.
    fs::remove_all(drive_c + "/dirplot");
    // The bytes are OEM code page characters: \x81 is ü, \x84 is ä, \xc0 and \xc4 draw the branch.
    // The literal is split before "a" because a is a hex digit and would join the \xc4 escape.
    EXPECT_EQ(r.output, "Verzeichnisliste f\x81r Datentr\x84ger DATA\r\nD:\\\r\n\xc0\xc4\xc4" "a\r\n");
    EXPECT_EQ(r.status, 0);
}
