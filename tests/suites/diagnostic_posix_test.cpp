// Plays the table of what the listing cannot say (tests/cases/diagnostic_cases.h)
// on POSIX, in English and in German (the shipped catalog), against the
// program as shipped and with its read-ahead forced on and off.
#include "tests/cases/diagnostic_cases.h"
#include "tests/cases/e2e_cases.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <tuple>

namespace {

// Every '@' of text as the fixture's folder.
std::string expand(const std::string &text, const std::string &fixture)
{
    std::string out;
    // Replaced text is not scanned again, so an '@' inside the fixture path itself stays as it is.
    for (char c : text)
        out += c == '@' ? fixture : std::string(1, c);
    return out;
}

// Indexed by the second test parameter: 1 is German, and the test body relies on that position.
const char *const languages[] = {"en", "de"};

class diag_posix : public testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(diag_posix, row)
{
    const diag_case &c = diag_cases()[std::get<0>(GetParam())];
    bool german = std::get<1>(GetParam()) == 1;
    const std::string nls = DIRPLOT_NLS_DIR "/posix";
    diag_language l = german ? diag_catalog(nls + "/dirplot.de") : diag_builtin();
    // Stops a German row at once when the catalog gave no text for 6.3, instead of failing later
    // on every compared message.
    ASSERT_TRUE(!german || l.texts.count("6.3")) << "no German catalog in " << nls;

    // Each binary gets a fresh fixture, so modes and files left by one run cannot affect the next.
    for (const listing_binary &b : listing_binaries()) {
        SCOPED_TRACE(b.label);
        temp_dir tmp;
        const std::string &fx = tmp.path();
        std::string d = tmp / "d", e = tmp / "e";
        mkdir(d.c_str(), 0755);
        mkdir(e.c_str(), 0755);
        make_tree(d, e2e_fixture_d());
        make_tree(e, e2e_fixture_e());
        // The row's own tree comes after both drives, so it can add to them, and before the chmod
        // calls, which could otherwise block creating files.
        make_tree(fx, c.tree);
        std::string binary = c.unprivileged ? binary_copy(tmp, b.path) : b.path;
        for (const auto &m : c.modes)
            ASSERT_EQ(chmod((tmp / m.first).c_str(), static_cast<mode_t>(m.second)), 0) << m.first;

        run_options o;
        // The row's extra drives follow E:'s empty label directly: ";M=@/m" gives
        // "E=<e>|;M=<fixture>/m", while text without the leading ';' would become E:'s label.
        o.env["DIRPLOT_DRIVES"] = "D=" + d + "|" E2E_LABEL ";E=" + e + "|" + expand(c.more_drives, fx);
        if (german) {
            o.env["LANG"] = "de";
            o.env["NLSPATH"] = nls;
        }
        // Set last, so a row can override the drive table, LANG or NLSPATH.
        for (const auto &kv : c.env)
            o.env[kv.first] = expand(kv.second, fx);
        o.cwd = c.cwd.empty() ? d : expand(c.cwd, fx);
        for (const std::string &a : c.args)
            o.args.push_back(expand(a, fx));
        std::string program = binary;
        if (c.cwd_removed) {
            // The shell leaves the run in a folder it has just removed.
            std::string gone = tmp / "gone";
            // After "-c" and the script, sh takes the binary as $0 and the row's arguments as
            // "$@"; exec then makes the program's exit status the shell's own.
            o.args.insert(o.args.begin(), {"-c", "mkdir '" + gone + "' && cd '" + gone + "' && rmdir '" + gone +
                                                     "' && exec \"$0\" \"$@\"",
                                           binary});
            program = need_command("sh");
        }
        o.unprivileged = c.unprivileged;
        run_result r = run_guarded(program, o);
        // An exit status keeps only its low 8 bits, so an expected -1 is compared as 255.
        EXPECT_EQ(r.status, c.status & 0xFF);
        EXPECT_EQ(r.output, expand(c.output(l), fx));
        EXPECT_EQ(r.errors, expand(c.errors(l), fx));
    }
}

INSTANTIATE_TEST_SUITE_P(rows, diag_posix,
                         testing::Combine(testing::Range(size_t(0), diag_cases().size()), testing::Range(size_t(0), size_t(2))),
                         [](const testing::TestParamInfo<diag_posix::ParamType> &info) {
                             return std::string(diag_cases()[std::get<0>(info.param)].name) + "_" +
                                    languages[std::get<1>(info.param)];
                         });

} // namespace
