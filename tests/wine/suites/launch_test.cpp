// Raw command lines: dirplot.exe started by launch.exe through CreateProcessW
// with an exact text, so that the C runtime's own start-up code splits it.
#include "tests/wine/support/wine_support.h"

#include <gtest/gtest.h>

namespace {

// The help text as the POSIX build writes it; the Win32 one must be the same
// apart from its line ends.
std::string posix_help()
{
    run_options o;
    o.args = {"/?"};
    return run_program(dirplot_binary(), o).output;
}

const char *const tree_header = "Directory PATH listing for Volume FIXTURE\n";

struct launch_case {
    const char *line;     // the command line, program name included
    const char *cwd;      // below the drive's folder ("" is its root)
    const char *expected; // output with LF line ends; null: the help text
    long long exit_code;  // as GetExitCodeProcess reports it
};

// D: holds "a b" (with the subdirectory inner and the file f.txt) and the
// one-letter file x, which a wildcard expansion of "/?" would find.
const launch_case launch_cases[] = {
    // A blank inside quotes splitting the argument.
    {R"(dirplot "D:\a b" /A)", "", "D:\\a b\n\\--inner\n", 0},
    // \" is a literal quote, so the quotes stay open and " /F" joins the
    // path; a /F taken as a switch would list f.txt.
    {R"(dirplot "D:\a b\" /F)", "", "D:\\a b\" /F\n" LISTING_NO_SUBDIRS, 0},
    // "" alone is passed over: the start is the current directory. The
    // extended glyphs are the code page 437 bytes, unchanged.
    {R"(dirplot "")", "a b", "D:\\a b\n\xC0\xC4\xC4inner\n", 0},
    // "" before a path does not count as the first path parameter.
    {R"(dirplot "" D:\ /A)", "", "D:\\\n\\--a b\n   \\--inner\n", 0},
    {R"(dirplot "" "" "D:\a b" "" /A)", "", "D:\\a b\n\\--inner\n", 0},
    // No wildcard expansion: "/?" stays the help switch although D:\x
    // matches it, and "*" stays a path.
    {R"(dirplot /?)", "", nullptr, 0},
    {R"(dirplot * /A)", "", "D:*\n" LISTING_NO_SUBDIRS, 0},
    // Tabs and runs of blanks separate arguments, before, between and after.
    {"dirplot\t \t/A  \t\t \"D:\\a b\"\t  ", "", "D:\\a b\n\\--inner\n", 0},
    // (Wine keeps a drive's label in the hidden file .windows-label at its
    // root, which /F lists there.)
    {"dirplot   /a\t/f\tD:\\", "",
     "D:\\\n|  .windows-label\n|  x\n|  \n\\--a b\n   |  f.txt\n   |  \n   \\--inner\n", 0},
    // A quoted stretch joins the unquoted text around it; an unclosed quote
    // runs to the end of the line.
    {R"(dirplot D:\a" "b /A)", "", "D:\\a b\n\\--inner\n", 0},
    {R"(dirplot /A "D:\a b)", "", "D:\\a b\n\\--inner\n", 0},
    // A backslash before a quote outside quotes: the quote is literal.
    {R"(dirplot D:\a\"b)", "", "D:\\a\"b\n" LISTING_NO_SUBDIRS, 0},
    // The runtime's own rules beyond that: two backslashes before a quote
    // give one backslash and the quote closes; "" inside quotes is a quote.
    {R"(dirplot "D:\a b\\" /A)", "", "D:\\a b\\\n\\--inner\n", 0},
    {R"(dirplot "D:\a""b")", "", "D:\\a\"b\n" LISTING_NO_SUBDIRS, 0},
    // The three exit statuses; -1 arrives as all 32 bits set.
    {R"(dirplot D:\ /A)", "", "D:\\\n\\--a b\n   \\--inner\n", 0},
    {R"(dirplot /Z)", "", "Invalid switch - /Z\n", 0xFFFFFFFFLL},
    {R"(dirplot "" D:\ "" q:\x)", "", "Too many parameters - q:\\x\n", 0xFFFFFFFFLL},
    {R"(dirplot Q:\)", "", "Invalid drive specification\n", 1},
    // The drive test takes the second character, not the second byte: "é:"
    // (é is 0x82 in the OEM code page, two bytes in the layer's UTF-8) names
    // the drive é, which does not exist, not the path "é:" on drive D.
    {"dirplot \x82:", "", "Invalid drive specification\n", 1},
};

class launch : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = wine_use_drives({{'D', "FIXTURE"}, {'E', nullptr}})['D'];
        make_tree(root_, {"a b/inner/", "a b/f.txt", "x"});
    }
    std::string root_;
};

TEST_F(launch, command_lines_split_by_the_runtime)
{
    const std::string help = posix_help();
    ASSERT_NE(help.find("DIRPLOT [drive:][path] [/F] [/A]"), std::string::npos);
    for (const launch_case &c : launch_cases) {
        SCOPED_TRACE(c.line);
        launch_result r = wine_launch("dirplot.exe", c.line, root_ + "/" + c.cwd);
        EXPECT_EQ(r.exit_code, c.exit_code);
        std::string expected = c.expected ? c.expected : help;
        // Listings begin with the header; messages alone stand as they are.
        if (c.expected && c.exit_code == 0)
            expected = tree_header + expected;
        EXPECT_EQ(from_crlf(r.output), expected);
    }
}

// The same command lines reach a program whose wildcard expansion is on as
// several names: what dirplot.exe is spared by switching it off.
TEST_F(launch, wildcard_expansion_is_what_is_switched_off)
{
    launch_result on = wine_launch("args_glob.exe", "args /? *", root_);
    ASSERT_EQ(on.exit_code, 0);
    EXPECT_EQ(on.output.find("[/?]"), std::string::npos) << on.output;
    EXPECT_EQ(on.output.find("[*]"), std::string::npos) << on.output;
    EXPECT_NE(on.output.find("[x]"), std::string::npos) << on.output;
}

// Every line of the listing ends in CR LF: standard output is in text mode.
TEST_F(launch, line_ends_are_cr_lf)
{
    launch_result r = wine_launch("dirplot.exe", R"(dirplot D:\ /F /A)", root_);
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_FALSE(r.output.empty());
    size_t lines = 0;
    for (size_t i = 0; i < r.output.size(); ++i)
        if (r.output[i] == '\n') {
            ASSERT_TRUE(i > 0 && r.output[i - 1] == '\r') << "bare LF at byte " << i;
            ++lines;
        }
    EXPECT_EQ(lines, 9u);
}

} // namespace
