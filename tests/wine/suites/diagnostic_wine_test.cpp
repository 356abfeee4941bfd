// Plays the rows of the table of what the listing cannot say
// (tests/cases/diagnostic_cases.h) that exist on Windows, against dirplot.exe
// under Wine, in English and in German (the shipped Windows catalogs, in
// UTF-8, which redirected output writes in the OEM code page: 850 here).
#include "tests/cases/diagnostic_cases.h"
#include "tests/cases/e2e_cases.h"
#include "tests/support/catalog_files.h"
#include "tests/wine/support/wine_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

const std::string nls_dir = std::string(DIRPLOT_WIN32_DIR) + "/nls/win32";
const char *const languages[] = {"en", "de"};

// The rows that exist on both targets, by index into diag_cases().
const std::vector<size_t> &wine_rows()
{
    static const std::vector<size_t> rows = [] {
        std::vector<size_t> r;
        for (size_t i = 0; i < diag_cases().size(); ++i)
            if (!diag_cases()[i].posix_only)
                r.push_back(i);
        return r;
    }();
    return rows;
}

// Plays row c in language lang; joined: standard error goes where standard
// output goes, so that the output holds both in the order written.
void play(const diag_case &c, const std::string &lang, bool joined)
{
    // The English catalog holds the built-in texts.
    diag_language l = lang == "de" ? diag_catalog(nls_dir + "/dirplot.de") : diag_builtin();
    ASSERT_TRUE(lang == "en" || l.texts.count("6.3")) << "no German catalog in " << nls_dir;
    for (auto &kv : l.texts)
        kv.second = cp850_of_utf8(kv.second);
    l.win32 = true;

    std::map<char, std::string> dirs = wine_use_drives({{'D', E2E_LABEL}, {'E', nullptr}});
    make_tree(dirs['D'], e2e_fixture_d());
    make_tree(dirs['E'], e2e_fixture_e());
    run_options o;
    o.env["LC_ALL"] = "de_DE.UTF-8"; // OEM code page 850
    o.env["LANG"] = lang;
    o.env["NLSPATH"] = windows_path(nls_dir);
    for (const auto &kv : c.env)
        o.env[kv.first] = kv.second;
    o.cwd = dirs['D'];
    o.errors_to_output = joined;
    std::string line = windows_command_line("dirplot", c.args);
    launch_result r = wine_launch("dirplot.exe", line, o);
    SCOPED_TRACE("command line: " + line);
    EXPECT_EQ(r.exit_code, static_cast<long long>(static_cast<unsigned>(c.status)));
    if (joined) {
        EXPECT_EQ(from_crlf(r.output), c.output(l) + c.errors(l));
    } else {
        EXPECT_EQ(from_crlf(r.output), c.output(l));
        EXPECT_EQ(from_crlf(r.errors), c.errors(l));
    }
}

class diag_wine : public testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(diag_wine, row)
{
    play(diag_cases()[wine_rows()[std::get<0>(GetParam())]], languages[std::get<1>(GetParam())], false);
}

// Standard output is sent before a diagnostic is written: with both streams
// on one pipe, the listing comes first and the 6.3 line last, although the
// listing is still in the layer's buffer when the line is written.
TEST(diag_wine_only, standard_output_goes_before_a_diagnostic)
{
    for (const diag_case &c : diag_cases())
        if (std::string(c.name) == "start_missing")
            return play(c, "en", true);
    FAIL() << "no row start_missing";
}

INSTANTIATE_TEST_SUITE_P(rows, diag_wine,
                         testing::Combine(testing::Range(size_t(0), wine_rows().size()), testing::Range(size_t(0), size_t(2))),
                         [](const testing::TestParamInfo<diag_wine::ParamType> &info) {
                             return std::string(diag_cases()[wine_rows()[std::get<0>(info.param)]].name) + "_" +
                                    languages[std::get<1>(info.param)];
                         });

} // namespace

// A DEL in the start path is written as '?' on standard error, as every
// other control byte is, so that the diagnostic holds no control byte;
// standard output keeps the path as typed.
TEST(diag_wine_only, a_del_in_a_diagnostic_is_a_question_mark)
{
    diag_case c;
    c.name = "start_with_a_del";
    c.args = {"D:\\nope\x7f" "del"};
    c.output = [](const diag_language &l) {
        return l.msg(message_header_label, {E2E_LABEL}) + "D:\\nope\x7f" "del\n" + l.msg(message_no_subdirs);
    };
    c.errors = [](const diag_language &l) {
        return l.msg(message_start_unreadable, {"D:\\nope?del", l.reason(message_reason_missing)});
    };
    for (const char *lang : languages) {
        SCOPED_TRACE(lang);
        play(c, lang, false);
    }
}

// A catalog that another program holds open without sharing is there but
// cannot be opened: it is named, and the search goes on to the next folder.
TEST(diag_wine_only, catalog_held_by_another_program)
{
    std::map<char, std::string> dirs = wine_use_drives({{'D', E2E_LABEL}, {'E', nullptr}});
    make_tree(dirs['D'], {"only/inner/", "nls1/dirplot.xx=1.2:First\\n\n", "nls2/dirplot.xx=1.3:Second %s\\n\n"});
    std::string catalog = dirs['D'] + "/nls1/dirplot.xx", release = dirs['D'] + "/release";
    run_result held;
    std::thread holder([&] { held = wine_run("hold.exe", {windows_path(catalog), windows_path(release)}); });
    for (int i = 0; i < 600 && access((catalog + ".held").c_str(), F_OK) != 0; ++i)
        usleep(100 * 1000);
    bool holding = access((catalog + ".held").c_str(), F_OK) == 0;
    run_result r;
    if (holding) {
        run_options o;
        o.args = {"D:\\only", "/A"};
        o.env["LANG"] = "xx";
        o.env["NLSPATH"] = windows_path(dirs['D'] + "/nls1") + ";" + windows_path(dirs['D'] + "/nls2");
        r = wine_run("dirplot.exe", o);
    }
    write_file(release, "");
    holder.join();
    ASSERT_TRUE(holding) << "hold.exe did not take the file: " << held.status;
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(from_crlf(r.output), "Second " E2E_LABEL "\nD:\\only\n\\--inner\n");
    std::string path = windows_path(dirs['D'] + "/nls1") + "\\dirplot.xx";
    EXPECT_EQ(from_crlf(r.errors), builtin_render(message_catalog_unread, {message_text(path.c_str())}));
}
