// dirplot.exe on a real tree, the prefix's own C: drive, against the POSIX
// build on the same folder: the same diagram, once line ends are made alike
// and siblings sorted (their order is each file system's).
#include "tests/cases/e2e_cases.h"
#include "tests/support/listing_check.h"
#include "tests/wine/support/wine_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {


TEST(real_tree, windows_folder_of_drive_c_as_the_posix_build_draws_it)
{
    const std::string drive_c = wine_prefix() + "/drive_c";
    const struct {
        std::vector<std::string> args;
        listing_glyphs glyphs, posix_glyphs;
        const char *posix_locale; // LC_ALL of the POSIX build
    } runs[] = {
        {{"C:\\windows", "/F", "/A"}, listing_ascii_glyphs(), listing_ascii_glyphs(), "POSIX"},
        // The POSIX build draws the extended set in UTF-8, Win32 in code page 437.
        {{"C:\\windows"}, listing_cp437_glyphs(), listing_utf8_glyphs(), "C.UTF-8"},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.args.size() == 1 ? "extended glyphs" : "/F /A");
        run_options wine;
        wine.args = run.args;
        wine.cwd = drive_c;
        run_result win32 = wine_run("dirplot.exe", wine);

        run_options native;
        native.args = run.args;
        native.env = {{"DIRPLOT_DRIVES", "C=" + drive_c + "|"}, {"LC_ALL", run.posix_locale}};
        run_result posix = run_program(dirplot_binary(), native);

        ASSERT_EQ(win32.status, 0);
        ASSERT_EQ(posix.status, 0);
        std::string a, b;
        ASSERT_EQ(listing_canonical(from_crlf(win32.output), 2, run.glyphs, LISTING_NO_SUBDIRS, &a), "");
        ASSERT_EQ(listing_canonical(posix.output, 2, run.posix_glyphs, LISTING_NO_SUBDIRS, &b), "");
        b = e2e_glyph_bytes(b, run.args.size() == 1 ? e2e_encoding::cp437 : e2e_encoding::ascii);
        const std::string header = "Directory PATH listing\nC:\\windows\n";
        EXPECT_EQ(a.compare(0, header.size(), header), 0) << a.substr(0, 80);
        EXPECT_GT(std::count(a.begin(), a.end(), '\n'), 50) << "a real tree, not an empty one";
        EXPECT_EQ(a, b);
    }
}

} // namespace
