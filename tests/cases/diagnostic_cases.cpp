// What the listing cannot say: the rows. Each row's comment names the fault
// it would catch.
#include "tests/cases/diagnostic_cases.h"

#include "catalog/catalog.h"
#include "tests/cases/e2e_cases.h"
#include "tests/support/catalog_files.h"

#include <fstream>
#include <sstream>

std::string diag_language::msg(message_id id, const std::vector<std::string> &args) const
{
    const message_def &m = message_table[id];
    std::vector<message_arg> a;
    for (const std::string &text : args)
        a.push_back(message_text(text.c_str()));
    auto found = texts.find(catalog_key(m));
    if (found != texts.end()) {
        std::string rendered = catalog_render(found->second, a);
        if (rendered.rfind("(a template that does not fit", 0) != 0)
            return rendered;
    }
    return builtin_render(id, a);
}

diag_language diag_builtin()
{
    return diag_language();
}

diag_language diag_catalog(const std::string &path)
{
    diag_language l;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (line.empty() || line[0] == '#' || colon == std::string::npos)
            continue;
        l.texts[line.substr(0, colon)] = line.substr(colon + 1);
    }
    return l;
}

namespace {

std::string header(const diag_language &l, const std::string &start)
{
    return l.msg(message_header_label, {E2E_LABEL}) + start + "\n";
}

// A start directory that cannot be listed: the listing as specified, its
// path and reason on standard error.
diag_case start_unreadable(const char *name, const std::string &start, message_id reason)
{
    diag_case c;
    c.name = name;
    c.args = {start};
    c.output = [start](const diag_language &l) { return header(l, start) + l.msg(message_no_subdirs); };
    c.errors = [start, reason](const diag_language &l) {
        return l.msg(message_start_unreadable, {start, l.reason(reason)});
    };
    return c;
}

// A POSIX run that ends in "Invalid drive specification" and says why.
diag_case invalid_drive(const char *name, message_id why, const std::vector<std::string> &args)
{
    diag_case c;
    c.name = name;
    c.posix_only = true;
    c.status = 1;
    c.output = [](const diag_language &l) { return l.msg(message_invalid_drive); };
    c.errors = [why, args](const diag_language &l) { return l.msg(why, args); };
    return c;
}

// Row c, run on POSIX by the unprivileged user over the fixture tree, in
// which the path shut ('/'-separated, below @) has mode 0.
diag_case denied(diag_case c, const std::vector<std::string> &tree, const std::string &shut)
{
    c.posix_only = true;
    c.unprivileged = true;
    c.tree = tree;
    c.modes = {{shut, 0}};
    return c;
}

std::vector<diag_case> make_rows()
{
    std::vector<diag_case> rows;
    // --- both targets ---------------------------------------------------------------
    // A missing start path listed silently as an empty one.
    rows.push_back(start_unreadable("start_missing", "D:\\nonexist", message_reason_missing));
    // A folder missing further up the path given another reason.
    rows.push_back(start_unreadable("start_below_missing", "D:\\proj\\nope\\deeper", message_reason_missing));
    // A file as the start path taken for an empty directory.
    rows.push_back(start_unreadable("start_is_a_file", "D:\\flat\\a.txt", message_reason_not_directory));
    // A start path too long for the system (a name past the file system's
    // limit on POSIX, a path past 260 on Win32) said nothing of.
    rows.push_back(start_unreadable("start_too_long", "D:\\" + std::string(300, 'x'), message_reason_too_long));
    {
        // A line feed in the start path splits the line on standard error
        // (standard output keeps it as typed). Win32 takes no control
        // character in a name: such a path is invalid there, not missing.
        diag_case c = start_unreadable("start_with_a_line_feed", "D:\\nope\nline", message_reason_missing);
        c.errors = [](const diag_language &l) {
            message_id why = l.win32 ? message_reason_other : message_reason_missing;
            return l.msg(message_start_unreadable, {"D:\\nope?line", l.reason(why)});
        };
        rows.push_back(c);
    }
    {
        // A bad drive given a line of its own beside "Invalid drive specification".
        diag_case c;
        c.name = "drive_missing";
        c.args = {"Q:\\"};
        c.status = 1;
        c.output = [](const diag_language &l) { return l.msg(message_invalid_drive); };
        c.errors = [](const diag_language &) { return std::string(); };
        rows.push_back(c);
    }
    {
        // A listing that can say everything given a line anyway.
        diag_case c;
        c.name = "nothing_to_say";
        c.args = {"D:\\sep\\only_dirs", "/A"};
        c.output = [](const diag_language &l) { return header(l, "D:\\sep\\only_dirs") + "\\--inner\n"; };
        c.errors = [](const diag_language &) { return std::string(); };
        rows.push_back(c);
    }

    // An argument that asks for help as other systems' commands do listed
    // as a path (or refused as a second one) without a pointer to the help
    // switch, which the shell of each target takes in its own way. Win32
    // takes no '?' in a name: "D:-?" is invalid there, not missing.
    for (const char *habit : {"--help", "-h", "-?"}) {
        diag_case c;
        c.name = habit[1] == '-' ? "help_habit_long" : habit[1] == 'h' ? "help_habit_h" : "help_habit_question";
        std::string arg = habit, start = std::string("D:") + habit;
        c.args = {arg};
        c.output = [start](const diag_language &l) { return header(l, start) + l.msg(message_no_subdirs); };
        c.errors = [arg, start](const diag_language &l) {
            message_id why = l.win32 && arg == "-?" ? message_reason_other : message_reason_missing;
            return l.msg(message_start_unreadable, {start, l.reason(why)}) +
                   l.msg(message_help_habit, {arg, l.win32 ? "/?" : "'/?'"});
        };
        rows.push_back(c);
    }
    {
        diag_case c;
        c.name = "help_habit_second";
        c.args = {"D:\\sep", "--help"};
        c.status = -1;
        c.output = [](const diag_language &l) { return l.msg(message_too_many, {"--help"}); };
        c.errors = [](const diag_language &l) { return l.msg(message_help_habit, {"--help", l.win32 ? "/?" : "'/?'"}); };
        rows.push_back(c);
    }

    // A word typed as a switch advised as a path on a drive (on POSIX,
    // where "/x" would be the missing "C:\x"): "Invalid switch" alone. None
    // of the words names a folder at the host's root.
    const struct {
        const char *name, *word;
    } mistyped[] = {
        {"switch_mistyped_x", "/x"}, {"switch_mistyped_s", "/S"},    {"switch_mistyped_b", "/B"},
        {"switch_mistyped_q", "/Q"}, {"switch_mistyped_dash", "/-"},
    };
    for (const auto &m : mistyped) {
        diag_case c;
        std::string arg = m.word;
        c.name = m.name;
        c.args = {arg};
        c.more_drives = ";C=/";
        c.status = -1;
        c.output = [arg](const diag_language &l) { return l.msg(message_invalid_switch, {arg}); };
        c.errors = [](const diag_language &) { return std::string(); };
        rows.push_back(c);
    }

    // --- POSIX ------------------------------------------------------------------------
    {
        // A POSIX path typed where a drive path belongs: no hint, one the
        // shell would not pass on as typed, or one that names another
        // folder than the path as typed (a link's target, or a ".." read
        // by the text where the link's target holds the folder).
        struct {
            const char *name, *arg, *form;
            std::vector<std::string> tree;
        } forms[] = {
            {"switch_names_a_directory", "@/d/proj", "'D:\\proj'", {}},
            {"switch_names_a_drive_folder", "@/d", "'D:\\'", {}},
            {"switch_names_a_directory_with_a_quote", "@/d/it's", "'D:\\it'\\''s'", {"d/it's/"}},
            {"switch_names_a_directory_with_dots", "@/d/flat/..//proj/./docs/", "'D:\\proj\\docs'", {}},
            {"switch_names_a_directory_under_a_link", "@/d/ln/docs", "'D:\\ln\\docs'", {"d/ln->proj"}},
            {"switch_names_a_directory_through_a_link_and_dotdot", "@/d/up/../src", "'D:\\proj\\src'",
             {"d/up->proj/docs"}},
            {"switch_names_a_directory_through_a_link_to_the_drive_folder", "@/dl/ln/docs", "'D:\\ln\\docs'",
             {"dl->d", "d/ln->proj"}},
        };
        for (const auto &f : forms) {
            diag_case c;
            c.name = f.name;
            c.posix_only = true;
            c.args = {f.arg};
            c.tree = f.tree;
            c.status = -1;
            std::string arg = f.arg, form = f.form;
            c.output = [arg](const diag_language &l) { return l.msg(message_invalid_switch, {arg}); };
            c.errors = [arg, form](const diag_language &l) { return l.msg(message_drive_form, {arg, form}); };
            rows.push_back(c);
        }
        // A directory whose name holds a control byte: its drive form would
        // be copied with the '?' shown for the byte, and name nothing; the
        // drive alone is given.
        const struct {
            const char *name;
            std::string dir, shown;
        } unshown[] = {
            {"switch_names_a_directory_with_an_escape", "a\x1b[2Jb", "a?[2Jb"},
            {"switch_names_a_directory_with_a_delete", "del\x7f", "del?"},
        };
        for (const auto &u : unshown) {
            diag_case c;
            c.name = u.name;
            c.posix_only = true;
            std::string arg = "@/d/" + u.dir + "/x", shown = "@/d/" + u.shown + "/x";
            c.args = {arg};
            c.tree = {"d/" + u.dir + "/x/"};
            c.status = -1;
            c.output = [arg](const diag_language &l) { return l.msg(message_invalid_switch, {arg}); };
            c.errors = [shown](const diag_language &l) { return l.msg(message_drive_of_directory, {shown, "D:"}); };
            rows.push_back(c);
        }
    }
    {
        // A hint for a switch that names no directory: a file, a missing
        // name in an existing folder (on the root drive too), a path whose
        // folder above is missing too, a folder whose name holds a '\'
        // (which no drive path can name), or a missing name beside it.
        const struct {
            const char *name, *arg, *drives;
        } nothing[] = {
            {"switch_names_nothing", "@/d/flat/a.txt", ""},
            {"switch_names_a_missing_directory", "@/d/proj/nonexist/", ""},
            {"switch_names_a_missing_directory_in_a_drive_folder", "@/d/nonexist", ""},
            {"switch_names_a_missing_directory_in_the_root", "/dirplot-test-nonexist", ";C=/"},
            {"switch_names_nothing_below_a_missing_folder", "@/d/nope/deeper", ""},
            {"switch_names_a_backslashed_directory", "@/d/back\\slash", ""},
            {"switch_names_a_missing_backslashed_directory", "@/d/proj/a\\b", ""},
        };
        for (const auto &n : nothing) {
            diag_case c;
            c.name = n.name;
            c.posix_only = true;
            c.args = {n.arg};
            c.more_drives = n.drives;
            c.tree = {"d/back\\slash/kid/"};
            c.status = -1;
            std::string arg = n.arg;
            c.output = [arg](const diag_language &l) { return l.msg(message_invalid_switch, {arg}); };
            c.errors = [](const diag_language &) { return std::string(); };
            rows.push_back(c);
        }
    }
    {
        // Malformed drive table entries ignored without a word, or an
        // empty entry taken for one.
        diag_case c;
        c.name = "drive_entries_malformed";
        c.posix_only = true;
        c.more_drives = ";Z:/tmp;;y=relative;";
        c.args = {"D:\\sep\\only_dirs", "/A"};
        c.output = [](const diag_language &l) { return header(l, "D:\\sep\\only_dirs") + "\\--inner\n"; };
        c.errors = [](const diag_language &l) {
            return l.msg(message_drive_entry_ignored, {"Z:/tmp"}) + l.msg(message_drive_entry_ignored, {"y=relative"});
        };
        rows.push_back(c);
    }
    {
        // A line feed in a malformed entry splits its line.
        diag_case c;
        c.name = "drive_entry_with_a_line_feed";
        c.posix_only = true;
        c.more_drives = ";bad\nentry";
        c.args = {"D:\\sep\\only_dirs", "/A"};
        c.output = [](const diag_language &l) { return header(l, "D:\\sep\\only_dirs") + "\\--inner\n"; };
        c.errors = [](const diag_language &l) { return l.msg(message_drive_entry_ignored, {"bad?entry"}); };
        rows.push_back(c);
    }
    {
        // Malformed entries named only once the command line is accepted.
        diag_case c;
        c.name = "drive_entry_malformed_and_a_refused_command_line";
        c.posix_only = true;
        c.more_drives = ";C:/";
        c.args = {"/usr/share"};
        c.status = -1;
        c.output = [](const diag_language &l) { return l.msg(message_invalid_switch, {"/usr/share"}); };
        c.errors = [](const diag_language &l) { return l.msg(message_drive_entry_ignored, {"C:/"}); };
        rows.push_back(c);
    }
    {
        // A table that names no drive (no entry at all, or only malformed
        // ones) reported as an invalid drive only, or taken for the default.
        const struct {
            const char *name, *table;
            std::vector<std::string> malformed;
        } empty[] = {
            {"drive_table_names_no_drive", ";;", {}},
            {"drive_table_names_no_drive_only_malformed", "Z:/tmp;;y=relative", {"Z:/tmp", "y=relative"}},
        };
        for (const auto &e : empty) {
            diag_case c = invalid_drive(e.name, message_drive_table_empty, {e.table});
            c.env = {{"DIRPLOT_DRIVES", e.table}};
            c.args = {"C:\\", "/A"};
            std::string table = e.table;
            std::vector<std::string> malformed = e.malformed;
            c.errors = [table, malformed](const diag_language &l) {
                std::string lines;
                for (const std::string &m : malformed)
                    lines += l.msg(message_drive_entry_ignored, {m});
                return lines + l.msg(message_drive_table_empty, {table});
            };
            rows.push_back(c);
        }
    }
    {
        // A letter given again taken silently, or the earlier entry kept:
        // the last entry for a letter counts, each earlier one is named, in
        // the table's order, whatever the command line.
        const std::string later = ";d=@/e;D=@/d/sep/only_dirs|SECOND";
        const auto replaced = [](const diag_language &l) {
            return l.msg(message_drive_entry_replaced, {"D=@/d|" E2E_LABEL}) + l.msg(message_drive_entry_replaced, {"d=@/e"});
        };
        diag_case c;
        c.name = "drive_letter_given_again";
        c.posix_only = true;
        c.more_drives = later;
        c.args = {"D:\\", "/A"};
        c.output = [](const diag_language &l) {
            return l.msg(message_header_label, {"SECOND"}) + "D:\\\n\\--inner\n";
        };
        c.errors = replaced;
        rows.push_back(c);
        c.name = "drive_letter_given_again_and_a_refused_command_line";
        c.args = {"/usr/share"};
        c.status = -1;
        c.output = [](const diag_language &l) { return l.msg(message_invalid_switch, {"/usr/share"}); };
        rows.push_back(c);
    }
    {
        // A working directory that no drive holds reported as an invalid drive only.
        diag_case c = invalid_drive("working_directory_on_no_drive", message_cwd_outside_drives, {"@"});
        c.cwd = "@";
        rows.push_back(c);
    }
    {
        // A working directory whose path holds a '\\' in a name: listed
        // through the text of the working directory read back as more
        // folders (here the "..\\..\\.." of a name, which would climb to
        // D:\\x), or as no folder at all; the drive alone, and ".." after
        // the text, start at the folder too.
        const std::string tricky = "D:\\bs\\q\\..\\..\\..\\x", slashed = "D:\\bs\\back\\slash";
        const std::vector<std::string> dots = {"d/bs/q\\..\\..\\..\\x/only-here/", "d/x/elsewhere/"};
        const std::vector<std::string> slash = {"d/bs/back\\slash/kid/"};
        const std::vector<std::string> trail = {"d/bs/trail\\/in/", "d/bs/trail/decoy/"};
        const struct {
            const char *name, *cwd;
            std::vector<std::string> tree, args;
            std::string start, body;
        } rows_cwd[] = {
            {"cwd_name_with_backslashed_dots", "@/d/bs/q\\..\\..\\..\\x", dots, {"/A"}, tricky,
             "\\--only-here\n"},
            {"cwd_name_with_backslashed_dots_drive_alone", "@/d/bs/q\\..\\..\\..\\x", dots, {"D:", "/A"}, "D:",
             "\\--only-here\n"},
            {"cwd_name_with_a_backslash", "@/d/bs/back\\slash", slash, {"/A"}, slashed, "\\--kid\n"},
            {"cwd_name_with_a_backslash_and_dotdot", "@/d/bs/back\\slash", slash, {slashed + "\\..", "/A"},
             slashed + "\\..", "\\--back\\slash\n   \\--kid\n"},
            // A name that ends in '\\' (beside the folder its text without the
            // '\\' names), that is one, or that is ".\\" (read as a path the
            // folder above): by itself, typed as the header shows it, and
            // the drive alone.
            {"cwd_name_ending_in_a_backslash", "@/d/bs/trail\\", trail, {"/A"}, "D:\\bs\\trail\\", "\\--in\n"},
            {"cwd_name_ending_in_a_backslash_typed", "@/d/bs/trail\\", trail, {"D:\\bs\\trail\\", "/A"},
             "D:\\bs\\trail\\", "\\--in\n"},
            {"cwd_name_ending_in_a_backslash_drive_alone", "@/d/bs/trail\\", trail, {"D:", "/A"}, "D:", "\\--in\n"},
            {"cwd_named_a_backslash", "@/d/bs/\\", {"d/bs/\\/in/"}, {"/A"}, "D:\\bs\\\\", "\\--in\n"},
            {"cwd_named_a_backslash_typed", "@/d/bs/\\", {"d/bs/\\/in/"}, {"D:\\bs\\\\", "/A"}, "D:\\bs\\\\",
             "\\--in\n"},
            {"cwd_named_dot_backslash", "@/d/bs/.\\", {"d/bs/.\\/in/"}, {"/A"}, "D:\\bs\\.\\", "\\--in\n"},
        };
        for (const auto &r : rows_cwd) {
            diag_case c;
            c.name = r.name;
            c.posix_only = true;
            c.cwd = r.cwd;
            c.tree = r.tree;
            c.args = r.args;
            std::string start = r.start, body = r.body;
            c.output = [start, body](const diag_language &l) { return header(l, start) + body; };
            c.errors = [](const diag_language &) { return std::string(); };
            rows.push_back(c);
        }
    }
    {
        // A drive whose folder is missing reported as an invalid drive only.
        diag_case c = invalid_drive("drive_entry_unusable", message_drive_entry_unusable, {"M=@/missing|L"});
        c.more_drives = ";M=@/missing|L";
        c.args = {"M:\\"};
        rows.push_back(c);
    }
    {
        // A working directory that cannot be named reported as an invalid drive only.
        diag_case c = invalid_drive("working_directory_removed", message_cwd_unnamed, {});
        c.cwd_removed = true;
        rows.push_back(c);
    }
    {
        // A start directory that may not be read said nothing of.
        rows.push_back(denied(start_unreadable("start_denied", "D:\\locked", message_reason_denied),
                              {"d/locked/inner/"}, "d/locked"));
    }
    {
        // A subdirectory drawn empty without a word, or counted wrong.
        diag_case c;
        c.name = "subdirectory_denied";
        c.args = {"D:\\shut", "/A"};
        c.output = [](const diag_language &l) { return header(l, "D:\\shut") + "\\--a\n"; };
        c.errors = [](const diag_language &l) {
            return l.msg(message_subdirs_unreadable, {"1", "D:\\shut\\a", l.reason(message_reason_denied)});
        };
        rows.push_back(denied(c, {"d/shut/a/inner/"}, "d/shut/a"));
    }
    {
        // A line feed in the first unreadable subdirectory's path splits its line.
        diag_case c;
        c.name = "subdirectory_denied_with_a_line_feed";
        c.args = {"D:\\nl", "/A"};
        c.output = [](const diag_language &l) { return header(l, "D:\\nl") + "\\--bad\nname\n"; };
        c.errors = [](const diag_language &l) {
            return l.msg(message_subdirs_unreadable, {"1", "D:\\nl\\bad?name", l.reason(message_reason_denied)});
        };
        rows.push_back(denied(c, {"d/nl/bad\nname/x/"}, "d/nl/bad\nname"));
    }
    {
        // A catalog that is there but may not be read passed over without a word.
        diag_case c;
        c.name = "catalog_denied";
        c.env = {{"LANG", "xx"}, {"NLSPATH", "@/nls"}};
        c.args = {"D:\\sep\\only_dirs", "/A"};
        c.output = [](const diag_language &) { return header(diag_builtin(), "D:\\sep\\only_dirs") + "\\--inner\n"; };
        c.errors = [](const diag_language &) {
            return diag_builtin().msg(message_catalog_unread, {"@/nls/dirplot.xx"}); // as opened
        };
        rows.push_back(denied(c, {"nls/dirplot.xx=1.2:X\\n\n"}, "nls/dirplot.xx"));
    }
    {
        // Of two refused candidates, the later one named.
        diag_case c;
        c.name = "catalog_denied_first_of_two";
        c.env = {{"LANG", "xx-YY"}, {"NLSPATH", "@/nls"}};
        c.args = {"D:\\sep\\only_dirs", "/A"};
        c.output = [](const diag_language &) { return header(diag_builtin(), "D:\\sep\\only_dirs") + "\\--inner\n"; };
        c.errors = [](const diag_language &) {
            return diag_builtin().msg(message_catalog_unread, {"@/nls/dirplot.xx-YY"});
        };
        c = denied(c, {"nls/dirplot.xx-YY=1.2:X\\n\n", "nls/dirplot.xx=1.2:Y\\n\n"}, "nls/dirplot.xx-YY");
        c.modes.push_back({"nls/dirplot.xx", 0});
        rows.push_back(c);
    }
    {
        // A folder on the way that may not be searched taken for a catalog
        // that is there but refused.
        diag_case c;
        c.name = "catalog_folder_denied";
        c.env = {{"LANG", "xx"}, {"NLSPATH", "@/nls"}};
        c.args = {"D:\\sep\\only_dirs", "/A"};
        c.output = [](const diag_language &) { return header(diag_builtin(), "D:\\sep\\only_dirs") + "\\--inner\n"; };
        c.errors = [](const diag_language &) { return std::string(); };
        rows.push_back(denied(c, {"nls/dirplot.xx=1.2:X\\n\n"}, "nls"));
    }
    return rows;
}

} // namespace

const std::vector<diag_case> &diag_cases()
{
    static const std::vector<diag_case> rows = make_rows();
    return rows;
}
