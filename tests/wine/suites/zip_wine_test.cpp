// The Windows zip as a user meets it: unpacked into C:\, dirplot.exe speaks
// the user's language.
#include "tests/support/catalog_files.h"
#include "tests/wine/support/wine_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

// The zip unpacked into C:\ finds its catalogs in C:\dirplot\nls, beside
// dirplot.exe, and takes the language from the user's locale, with nothing
// set inside Windows. A set LANG or NLSPATH, even an empty one, still
// decides alone. Wine takes the user's locale from the host's LC_ALL.
TEST(zip_package, unpacked_into_c_dirplot_exe_speaks_the_users_language_under_wine)
{
    std::string zip = std::string(DIRPLOT_PACKAGE_DIR) + "/dirplot-" DIRPLOT_VERSION "-win32.zip";
    ASSERT_TRUE(fs::exists(zip)) << zip;
    std::string drive_c = wine_prefix() + "/drive_c";
    fs::remove_all(drive_c + "/dirplot");

    run_options unzip;
    unzip.args = {"-q", zip, "-d", drive_c};
    unzip.env["PATH"] = "/usr/bin:/bin";
    run_result unpacked = run_program(need_command("unzip"), unzip);
    ASSERT_EQ(unpacked.status, 0) << unpacked.errors;

    std::string d = wine_use_drives({{'D', "DATA"}})['D'];
    make_tree(d, {"srv/a/"});
    const std::string german = catalog_german_listing('D', catalog_text::cp850);
    const std::string below_header = "D:\\srv\r\n\xc0\xc4\xc4" "a\r\n";
    const std::string english = "Directory PATH listing for Volume DATA\r\n" + below_header;
    const struct {
        const char *fault;
        std::vector<std::pair<std::string, std::string>> env; // besides Wine's own
        std::string expected;
    } rows[] = {
        {"the folder beside dirplot.exe or the user's locale not used", {{"LC_ALL", "de_DE.UTF-8"}}, german},
        {"the locale's xx- short form not tried", {{"LC_ALL", "pt_BR.UTF-8"}},
         "Estrutura de diret\xa2rios do volume DATA\r\n" + below_header},
        {"the locale taken before a set LANG", {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "fr"}},
         "Arborescence des r\x82pertoires du volume DATA\r\n" + below_header},
        {"an empty LANG taken as unset", {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", ""}}, english},
        {"an empty NLSPATH taken as unset", {{"LC_ALL", "de_DE.UTF-8"}, {"NLSPATH", ""}}, english},
        {"a set NLSPATH and LANG not used", {{"LC_ALL", "C.UTF-8"}, {"LANG", "de"}, {"NLSPATH", "C:\\dirplot\\nls"}},
         german},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.fault);
        run_options o;
        o.args = {"C:\\dirplot\\dirplot.exe", "D:\\srv"};
        o.env = wine_environment();
        for (const auto &kv : r.env)
            o.env[kv.first] = kv.second;
        run_result out = run_program(need_command("wine"), o);
        EXPECT_EQ(out.output, r.expected);
        EXPECT_EQ(out.status, 0);
    }
    fs::remove_all(drive_c + "/dirplot");
}
