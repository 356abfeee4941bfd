// Names in every script and paths past MAX_PATH (tests/cases/scripts_tree.h),
// with dirplot.exe under Wine in a UTF-8 host locale, as redirected output,
// on a terminal (Wine's console there reaches the pty as UTF-8), and beside
// the POSIX build's listing of the same folder.
#include "tests/cases/diagnostic_cases.h"
#include "tests/cases/scripts_tree.h"
#include "tests/support/listing_check.h"
#include "tests/wine/support/wine_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace {


class scripts : public ::testing::Test {
protected:
    void SetUp() override { d_ = wine_use_drives({{'D', "FIXTURE"}})['D']; }
    // The fixture below D:\tree.
    void make(int chain_levels)
    {
        std::vector<std::string> lines;
        for (const std::string &l : scripts_tree_lines(chain_levels, 90))
            lines.push_back("tree/" + l);
        make_tree(d_, lines);
    }
    std::string d_;
};

// Every name of the tree, directories and files.
void collect_names(const listing_dir &dir, std::vector<std::string> *names)
{
    for (const std::string &f : dir.files)
        names->push_back(f);
    for (const listing_dir &s : dir.subdirs) {
        names->push_back(s.name);
        collect_names(s, names);
    }
}

void rename_all(listing_dir *dir, const std::map<std::string, std::string> &to)
{
    for (std::string &f : dir->files)
        f = to.at(f);
    for (listing_dir &s : dir->subdirs) {
        s.name = to.at(s.name);
        rename_all(&s, to);
    }
}

// How the Win32 layer writes each name to a file or a pipe (layer_probe.exe).
std::map<std::string, std::string> redirected_forms(const std::vector<std::string> &names, const std::string &locale)
{
    run_options o;
    for (const std::string &n : names) {
        o.args.push_back("name");
        o.args.push_back(n);
    }
    o.env = {{"LC_ALL", locale}};
    run_result r = wine_run("layer_probe.exe", o);
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> forms;
    std::istringstream lines(from_crlf(r.output));
    std::string line;
    for (const std::string &n : names) {
        std::getline(lines, line);
        forms[n] = line;
    }
    return forms;
}

// The Win32 listing of the host tree, redirected, draws what the POSIX
// build draws of the same folder: every folder descended (the chain runs
// past MAX_PATH), every file listed, each name as the layer writes it (the
// OEM code page), line for line once siblings are sorted.
TEST_F(scripts, the_win32_listing_is_the_posix_listing)
{
    make(5);
    const struct {
        std::vector<std::string> args;
        listing_glyphs win32_glyphs, posix_glyphs;
    } runs[] = {
        {{"D:\\tree", "/F", "/A"}, listing_ascii_glyphs(), listing_ascii_glyphs()},
        {{"D:\\tree", "/F"}, listing_cp437_glyphs(), listing_utf8_glyphs()},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.args.size() == 3 ? "/F /A" : "/F");
        run_options wine;
        wine.args = run.args;
        wine.env = {{"LC_ALL", "C.UTF-8"}};
        run_result win32 = wine_run("dirplot.exe", wine);
        // The read-ahead builds print the very same bytes.
        for (size_t i = 1; i < win32_listing_programs().size(); ++i) {
            const listing_binary &b = win32_listing_programs()[i];
            run_result other = wine_run(b.path, wine);
            EXPECT_EQ(other.status, win32.status) << b.label;
            EXPECT_EQ(other.output, win32.output) << b.label;
        }
        run_options native;
        native.args = run.args;
        native.env = {{"DIRPLOT_DRIVES", "D=" + d_ + "|FIXTURE"}, {"LC_ALL", "C.UTF-8"}};
        run_result posix = run_program(dirplot_binary(), native);
        ASSERT_EQ(win32.status, 0);
        ASSERT_EQ(posix.status, 0);

        listing_dir a, b;
        ASSERT_EQ(listing_parse(listing_body(from_crlf(win32.output)), run.win32_glyphs, LISTING_NO_SUBDIRS, &a), "")
            << win32.output;
        ASSERT_EQ(listing_parse(listing_body(posix.output), run.posix_glyphs, LISTING_NO_SUBDIRS, &b), "") << posix.output;
        // 6 folders with their "sub", the chain; a file in each but the folders.
        EXPECT_EQ(listing_dir_count(b), 2 * scripts_tree_names().size() + 1 + 5);
        EXPECT_EQ(listing_file_count(b), 3 * scripts_tree_names().size() + 5);
        std::vector<std::string> names;
        collect_names(b, &names);
        rename_all(&b, redirected_forms(names, "C.UTF-8"));
        listing_sort(&a);
        listing_sort(&b);
        EXPECT_EQ(listing_render(a, listing_ascii_glyphs(), LISTING_NO_SUBDIRS), listing_render(b, listing_ascii_glyphs(), LISTING_NO_SUBDIRS));
    }
}

// What a terminal shows: the pty's bytes with the console's control
// sequences taken out (a cursor move to the right is that many blanks),
// lines without their CR and trailing blanks, empty lines at the end dropped.
std::string terminal_text(const std::string &raw)
{
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            size_t j = i + 2;
            while (j < raw.size() && !(raw[j] >= '@' && raw[j] <= '~'))
                ++j;
            if (j < raw.size() && raw[j] == 'C')
                text.append(static_cast<size_t>(std::max(1, atoi(raw.substr(i + 2, j - i - 2).c_str()))), ' ');
            i = j;
        } else if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == ']') {
            size_t j = i + 2; // a title: up to BEL or ESC backslash
            while (j < raw.size() && raw[j] != '\a' && !(raw[j] == '\x1b' && j + 1 < raw.size() && raw[j + 1] == '\\'))
                ++j;
            i = j < raw.size() && raw[j] == '\x1b' ? j + 1 : j;
        } else if (raw[i] != '\r') {
            text += raw[i];
        }
    }
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0)
        out.pop_back();
    return out;
}

// dirplot.exe run on a terminal (script reads its input from /dev/null,
// whatever the test's is), in the host locale C.UTF-8 (OEM code page 437)
// and with `env`: the pty's raw bytes. A redirection (`2>"$FILE"`, FILE
// one of env) sends one stream elsewhere.
run_result terminal_run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {},
                        const std::string &redirect = "")
{
    std::string command = "stty cols 400 rows 100; exec wine '" + win32_program("dirplot.exe") + "'";
    run_options o;
    o.env = wine_environment();
    o.env["LC_ALL"] = "C.UTF-8";
    for (const auto &kv : env)
        o.env[kv.first] = kv.second;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = "TTY_ARG" + std::to_string(i);
        o.env[name] = args[i];
        command += " \"$" + name + "\"";
    }
    o.env["TTY_COMMAND"] = command + " " + redirect;
    o.args = {"-c", "exec " + need_command("script") + " -q -e -c \"$TTY_COMMAND\" /dev/null < /dev/null"};
    return run_program(need_command("sh"), o);
}

// dirplot.exe on a terminal: Wine's console, whose wide output reaches the
// pty as UTF-8. The label, the start path, the glyphs and the names show
// exactly, whatever the ANSI and OEM code pages hold. (Wine's console shows
// each half of a surrogate pair as U+FFFD, so the character beyond the
// 16-bit range comes out as two of them there.)
TEST_F(scripts, names_and_glyphs_reach_a_terminal_exactly)
{
    d_ = wine_use_drives({{'D', "M\xc3\xbcller"}})['D'];
    make(0);
    const std::string emoji = scripts_tree_names()[3];
    const std::string wine_emoji = "\xef\xbf\xbd\xef\xbf\xbd";
    const std::string japanese = scripts_tree_names()[0];
    const struct {
        std::string start, expected_start;
        listing_dir expected;
    } rows[] = {
        {"D:\\tree", "D:\\tree", [&] {
             listing_dir root;
             for (const std::string &name : scripts_tree_names())
                 root.subdirs.push_back({name == emoji ? wine_emoji : name, {}, {{"sub", {}, {}}}});
             return root;
         }()},
        {"D:\\tree\\" + japanese, "D:\\tree\\" + japanese, listing_dir{"", {}, {{"sub", {}, {}}}}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.start);
        run_result out = terminal_run({r.start});
        ASSERT_EQ(out.status, 0) << out.errors;
        std::string text = terminal_text(out.output);
        const std::string header = "Directory PATH listing for Volume M\xc3\xbcller\n" + r.expected_start + "\n";
        ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
        listing_dir got;
        ASSERT_EQ(listing_parse(text.substr(header.size()), listing_utf8_glyphs(), "", &got), "") << text;
        listing_dir want = r.expected;
        listing_sort(&got);
        listing_sort(&want);
        EXPECT_EQ(listing_render(got, listing_utf8_glyphs(), ""), listing_render(want, listing_utf8_glyphs(), ""))
            << text;
    }
}

// On a terminal, each control character of a text from outside (an echoed
// argument, a name) is written as '?': C0 (ESC, tab, line feed), DEL and C1
// (U+009B, which xterm takes as ESC [). The raw bytes must hold none of
// them; terminal_text would drop the sequences they begin. (Wine lists
// such names but cannot search a folder that holds one: they are files.)
TEST_F(scripts, controls_in_outside_texts_reach_a_terminal_as_question_marks)
{
    make_tree(d_, {"ctl/a\x1b[2Jb", "ctl/t\tab", "ctl/c\xc2\x9b" "2Jd", "ctl/e\x7f" "f"});
    const struct {
        std::vector<std::string> args;
        std::string expected; // terminal_text of the run
        std::string raw_absent;
    } rows[] = {
        {{"/X\x1b[31mRED"}, "Invalid switch - /X?[31mRED\n", "\x1b[31m"},
        {{"D:\\", "/X\nY"}, "Invalid switch - /X?Y\n", "/X\r"},
        {{"D:\\", "D:\\ctl\\a\x1b[2Jb"}, "Too many parameters - D:\\ctl\\a?[2Jb\n", "\x1b[2J"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args.back());
        run_result out = terminal_run(r.args);
        EXPECT_EQ(out.status, 255) << out.errors;
        EXPECT_EQ(terminal_text(out.output), r.expected);
        EXPECT_EQ(out.output.find(r.raw_absent), std::string::npos);
    }
    // The names the search gives, in Wine's order (sorted by name).
    run_result listing = terminal_run({"D:\\ctl", "/F", "/A"});
    EXPECT_EQ(listing.status, 0) << listing.errors;
    EXPECT_EQ(terminal_text(listing.output), "Directory PATH listing for Volume FIXTURE\nD:\\ctl\n"
                                             "   a?[2Jb\n   c?2Jd\n   e?f\n   t?ab\n\nNo subdirectories exist\n");
    for (const char *control : {"\x1b[2J", "\t", "\xc2\x9b", "\x7f"})
        EXPECT_EQ(listing.output.find(control), std::string::npos) << listing.output;
}

// Each standard stream is a console or not by its own handle. With one on
// the terminal and the other in a file, the terminal shows its stream's
// text whole (the name that code page 437 lacks included), and the file
// holds the other's, in the OEM code page: a stream taken for a console
// writes nothing to a file, one taken for a file shows the name as '?'.
TEST_F(scripts, each_stream_is_a_console_or_not_by_its_own_handle)
{
    const std::string japanese = scripts_tree_names()[0];
    const diag_language en = diag_builtin();
    auto header = [&](const std::string &start) {
        return en.msg(message_header_label, {"FIXTURE"}) + start + "\n" + en.msg(message_no_subdirs);
    };
    auto missing = [&](const std::string &start) {
        return en.msg(message_start_unreadable, {start, en.reason(message_reason_missing)});
    };
    const struct {
        const char *redirect;
        std::string terminal, file; // the file with "\n" line ends
    } rows[] = {
        {"2>\"$TTY_FILE\"", header("D:\\" + japanese), missing("D:\\???")},
        {">\"$TTY_FILE\"", missing("D:\\" + japanese), header("D:\\???")},
    };
    temp_dir files;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.redirect);
        const std::string file = files / "stream";
        write_file(file, "");
        run_result out = terminal_run({"D:\\" + japanese}, {{"TTY_FILE", file}}, r.redirect);
        EXPECT_EQ(out.status, 0) << out.errors;
        EXPECT_EQ(terminal_text(out.output), terminal_text(r.terminal));
        EXPECT_EQ(from_crlf(read_text(file)), r.file);
    }
}

// A shipped catalog (UTF-8) on a console whose code page is 437 shows
// exactly, as names do: the Portuguese "ã", which 437 lacks, included, on
// standard output and standard error.
TEST_F(scripts, a_catalog_reaches_a_437_console_exactly)
{
    make_tree(d_, {"empty/"});
    const std::map<std::string, std::string> env = {{"LANG", "pt-BR"},
                                                    {"NLSPATH", windows_path(win32_program("nls/win32"))}};
    run_result out = terminal_run({"D:\\empty"}, env);
    EXPECT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(terminal_text(out.output), "Estrutura de diret\xc3\xb3rios do volume FIXTURE\nD:\\empty\n"
                                         "N\xc3\xa3o existem subdiret\xc3\xb3rios\n");
    run_result missing = terminal_run({"D:\\missing"}, env);
    EXPECT_EQ(missing.status, 0) << missing.errors;
    EXPECT_EQ(terminal_text(missing.output), "Estrutura de diret\xc3\xb3rios do volume FIXTURE\nD:\\missing\n"
                                             "N\xc3\xa3o existem subdiret\xc3\xb3rios\n\n"
                                             "N\xc3\xa3o \xc3\xa9 poss\xc3\xadvel listar D:\\missing: "
                                             "diret\xc3\xb3rio inexistente\n");
}

// A start path that the ANSI code page cannot name (1252 here) is listed
// like any other; its name in the header is in the OEM code page (437),
// which lacks it too.
TEST_F(scripts, a_start_path_in_another_script_is_listed)
{
    make(0);
    run_options o;
    o.env = {{"LC_ALL", "C.UTF-8"}};
    o.args = {"D:\\tree\\" + scripts_tree_names()[0], "/F", "/A"};
    run_result r = wine_run("dirplot.exe", o);
    EXPECT_EQ(r.status, 0);
    std::string canonical;
    ASSERT_EQ(listing_canonical(from_crlf(r.output), 2, listing_ascii_glyphs(), LISTING_NO_SUBDIRS, &canonical), "") << r.output;
    EXPECT_EQ(canonical, "Directory PATH listing for Volume FIXTURE\n"
                         "D:\\tree\\???\n"
                         "|  ???.txt\n"
                         "|  plain.txt\n"
                         "|  \n"
                         "\\--sub\n"
                         "      inner.txt\n"
                         "      \n");
}

} // namespace
