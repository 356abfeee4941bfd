// End-to-end cases of the dirplot command: the fixture drives and the rows.
// Each row's comment names the fault it would catch.
#include "tests/cases/e2e_cases.h"

#include "tests/support/catalog_files.h"
#include "tests/support/listing_check.h"

#include <stdio.h>

const char e2e_example_ascii_files[] = "|  readme.txt\n"
                                       "|  \n"
                                       "+--docs\n"
                                       "|  |  guide.txt\n"
                                       "|  |  \n"
                                       "|  \\--img\n"
                                       "\\--src\n"
                                       "      notes.txt\n"
                                       "      \n";

const std::vector<std::string> &e2e_fixture_d()
{
    static const std::vector<std::string> tree = {
        // The walker's example.
        "proj/readme.txt",
        "proj/docs/guide.txt",
        "proj/docs/img/",
        "proj/src/notes.txt",
        // Start directories without subdirectories.
        "empty/",
        "flat/a.txt",
        "flat/b.txt",
        // Separator rules: only subdirectories, nothing at all, only files.
        "sep/empty/",
        "sep/files_only/f1",
        "sep/files_only/f2",
        "sep/only_dirs/inner/",
        // Names with '%' and blanks.
        "names/100% done/%s%n%d.txt",
        "names/two  blanks/ x.txt",
        "names/%d%%/",
        "names/%s.txt",
        "names/plain.txt",
        // Hidden (dot) entries.
        "hidden/.hidden/.cfg",
        "hidden/.dotfile",
        "hidden/visible/",
        // Paths that hold switch characters.
        "AF/sub/",
        "x/F/deep/",
        "x/F/file.txt",
        "opts/-F/hit/",
        // More levels than the test build's initial column stack.
        "deep/1/2/3/4/5/6/",
        // Catalogs: LANG=de finds nls\de\dirplot (CR LF line ends), LANG=xx
        // finds nls\dirplot.xx, whose texts do not fit their messages except
        // 1.5, and LANG=yy finds nls\dirplot.yy, whose texts have fewer
        // conversions than their messages have arguments, or are empty.
        "nls/de/dirplot="
        "# dirplot test catalog\r\n"
        "1.3:Verzeichnis von [%-9s]\\n\r\n"
        "1.2:Liste\\tohne Namen \\\\\\n\r\n"
        "1.5:Keine Unterverzeichnisse\\n\\n\r\n"
        "3.1:Falscher Schalter - %s\\n\r\n"
        "3.3:Zu viele Parameter - %.1s\\n\r\n"
        "2.2:DIRPLOT [Laufwerk:][Pfad] [%c%c] [%-3c%c]\\n\r\n"
        "5.1:Laufwerk ungueltig\\n\r\n"
        "6.2:Ausgabe fehlgeschlagen\\n\r\n",
        "nls/dirplot.xx="
        "1.3:Volume %d\\n\n"
        "1.5:Nichts da\\n\\n\n"
        "3.1:Schalter %s und %s\\n\n"
        "5.1:Laufwerk %s\\n\n",
        "nls/dirplot.yy="
        "1.3:\n"
        "2.1:\n"
        "2.2:DIRPLOT [%c%c]\\n\n"
        "2.3:%c\\n\n"
        "3.1:Ungueltiger Schalter\n"
        "3.3:\n"
        "5.1:\n",
    };
    return tree;
}

const std::vector<std::string> &e2e_fixture_e()
{
    static const std::vector<std::string> tree = {"e1/e2/", "top.txt"};
    return tree;
}

namespace {

const std::string head_d = "Directory PATH listing for Volume " E2E_LABEL "\n";
const std::string head_e = "Directory PATH listing\n";

const std::string example_ascii_files = e2e_example_ascii_files;
const std::string example_ascii = "+--docs\n"
                                  "|  \\--img\n"
                                  "\\--src\n";
const std::string example_extended_files = "│  readme.txt\n"
                                           "│  \n"
                                           "├──docs\n"
                                           "│  │  guide.txt\n"
                                           "│  │  \n"
                                           "│  └──img\n"
                                           "└──src\n"
                                           "      notes.txt\n"
                                           "      \n";
const std::string example_extended = "├──docs\n"
                                     "│  └──img\n"
                                     "└──src\n";
const std::string e_root = "\\--e1\n"
                           "   \\--e2\n";

// The built-in help around its usage line (which the catalog rows replace).
const std::string help_first = "Graphically displays the directory structure of a drive or path.\n";
const std::string help_rest = "   /F   Display the names of the files in each directory.\n"
                              "   /A   Use ASCII instead of extended characters.\n"
                              "dirplot, copyright the dirplot authors, is free software under the MIT licence.\n"
                              "Messages come from the dirplot message catalog, version 1.0,\n"
                              "a part of dirplot written by the dirplot authors.\n";
const std::string help = help_first + "DIRPLOT [drive:][path] [/F] [/A]\n" + help_rest;

const std::vector<std::pair<std::string, std::string>> catalog_de = {{"LANG", "de"}, {"NLSPATH", "D:\\nls"}};
const std::vector<std::pair<std::string, std::string>> catalog_xx = {{"LANG", "xx"}, {"NLSPATH", "D:\\nls"}};
const std::vector<std::pair<std::string, std::string>> catalog_yy = {{"LANG", "yy"}, {"NLSPATH", "D:\\nls"}};

// The line of a start directory that cannot be listed, built in.
std::string start_unreadable(const char *start, message_id reason)
{
    std::string why = builtin_render(reason, {});
    return builtin_render(message_start_unreadable, {message_text(start), message_text(why.c_str())});
}

// The diagnostic of a failed standard output, built in.
const std::string output_failed = "Standard output could not be written\n";

constexpr e2e_compare listing = e2e_compare::listing;
constexpr e2e_glyphs extended = e2e_glyphs::extended;

std::vector<e2e_case> make_cases()
{
    return {
        // --- listings: glyph sets, file option, separators --------------------------------
        // Files not above subdirectories, separators missing, wrong columns.
        {.name = "example_ascii_files", .args = {"D:\\proj", "/A", "/F"}, .compare = listing,
         .expected = head_d + "D:\\proj\n" + example_ascii_files},
        // File lines or separators written without /F.
        {.name = "example_ascii", .args = {"D:\\proj", "/A"}, .compare = listing,
         .expected = head_d + "D:\\proj\n" + example_ascii},
        // The extended set not drawn, or drawn as the wrong bytes for a UTF-8 locale.
        {.name = "example_extended_files", .env = {{"LC_ALL", "C.UTF-8"}}, .args = {"D:\\proj", "/F"},
         .compare = listing, .glyphs = extended, .posix_utf8 = true, .expected = head_d + "D:\\proj\n" + example_extended_files},
        // Code page 437 bytes (ASCII on POSIX) not written when no locale is named.
        {.name = "example_extended", .args = {"D:\\proj"}, .compare = listing, .glyphs = extended,
         .expected = head_d + "D:\\proj\n" + example_extended},
        // LANG consulted although LC_ALL is set (POSIX writes ASCII here).
        {.name = "locale_lc_all_first", .env = {{"LC_ALL", "POSIX"}, {"LANG", "en_US.UTF-8"}},
         .args = {"D:\\proj"}, .compare = listing, .glyphs = extended,
         .expected = head_d + "D:\\proj\n" + example_extended},
        // An empty LC_ALL taken as the deciding one, or "utf8" not recognised.
        {.name = "locale_empty_lc_all_passed_over", .env = {{"LC_ALL", ""}, {"LC_CTYPE", "en_US.utf8"}},
         .args = {"D:\\proj"}, .compare = listing, .glyphs = extended, .posix_utf8 = true,
         .expected = head_d + "D:\\proj\n" + example_extended},
        // Separator after subdirectory-only or empty folders, or none after a file group.
        {.name = "separator_rules", .args = {"D:\\sep", "/A", "/F"}, .compare = listing,
         .expected = head_d + "D:\\sep\n"
                              "+--empty\n"
                              "+--files_only\n"
                              "|     f1\n"
                              "|     f2\n"
                              "|     \n"
                              "\\--only_dirs\n"
                              "   \\--inner\n"},
        // Files of a start directory without subdirectories drawn wrongly, or no message.
        {.name = "start_files_no_subdirs", .cwd = "D:\\proj", .args = {"\\flat", "/F"}, .compare = listing,
         .expected = head_d + "D:\\flat\n   a.txt\n   b.txt\n   \n" LISTING_NO_SUBDIRS},
        // Files listed without /F, or the message missing for the start directory.
        {.name = "start_no_subdirs", .args = {"D:\\flat"}, .expected = head_d + "D:\\flat\n" LISTING_NO_SUBDIRS},
        // A separator or file line for a folder holding only "." and "..".
        {.name = "start_empty_files", .args = {"D:\\empty", "/F"},
         .expected = head_d + "D:\\empty\n" LISTING_NO_SUBDIRS},
        // A missing start directory treated as an error instead of an empty listing.
        {.name = "start_missing", .args = {"D:\\nothing", "/A"},
         .expected = head_d + "D:\\nothing\n" LISTING_NO_SUBDIRS,
         .errors = start_unreadable("D:\\nothing", message_reason_missing)},
        // A file as start directory listed or failing.
        {.name = "start_is_file", .args = {"D:\\flat\\a.txt", "/F"},
         .expected = head_d + "D:\\flat\\a.txt\n" LISTING_NO_SUBDIRS,
         .errors = start_unreadable("D:\\flat\\a.txt", message_reason_not_directory)},
        // Names used as formats, or blanks in names cut or trimmed.
        {.name = "names_percent_blanks", .args = {"D:\\names", "/A", "/F"}, .compare = listing,
         .expected = head_d + "D:\\names\n"
                              "|  %s.txt\n"
                              "|  plain.txt\n"
                              "|  \n"
                              "+--%d%%\n"
                              "+--100% done\n"
                              "|     %s%n%d.txt\n"
                              "|     \n"
                              "\\--two  blanks\n"
                              "       x.txt\n"
                              "      \n"},
        // Dot entries other than "." and ".." left out.
        {.name = "hidden_entries", .args = {"D:\\hidden", "/A", "/F"}, .compare = listing,
         .expected = head_d + "D:\\hidden\n"
                              "|  .dotfile\n"
                              "|  \n"
                              "+--.hidden\n"
                              "|     .cfg\n"
                              "|     \n"
                              "\\--visible\n"},
        // Levels beyond the column stack's first capacity lost or misdrawn.
        {.name = "deep_chain", .args = {"D:\\deep", "/A"},
         .expected = head_d + "D:\\deep\n"
                              "\\--1\n"
                              "   \\--2\n"
                              "      \\--3\n"
                              "         \\--4\n"
                              "            \\--5\n"
                              "               \\--6\n"},

        // --- header and start path --------------------------------------------------------
        // Message 1.3 with an empty label instead of 1.2; "\" doubled at a drive root.
        {.name = "header_without_label", .args = {"E:\\", "/A", "/F"}, .compare = listing,
         .expected = head_e + "E:\\\n|  top.txt\n|  \n" + e_root},
        // No argument: the current directory not listed, or shown in another form.
        {.name = "current_directory", .cwd = "D:\\proj", .args = {"/A"}, .compare = listing,
         .expected = head_d + "D:\\proj\n" + example_ascii},
        // A current directory at a drive root shown as "E:" or "E:\\".
        {.name = "current_directory_at_root", .cwd = "E:\\", .args = {"/A"},
         .expected = head_e + "E:\\\n" + e_root},
        // A drive alone not taken as that drive's current directory, or shown completed.
        {.name = "drive_only", .cwd = "D:\\proj", .args = {"D:", "/A"}, .compare = listing,
         .expected = head_d + "D:\n" + example_ascii},
        // Another drive alone taken at the current drive's directory instead of its own.
        {.name = "other_drive_only", .cwd = "D:\\proj", .args = {"E:", "/A"},
         .expected = head_e + "E:\n" + e_root},
        // A relative path not prefixed with the current drive, or not taken from the current directory.
        {.name = "relative_path", .cwd = "D:\\proj", .args = {"docs", "/A", "/F"},
         .expected = head_d + "D:docs\n|  guide.txt\n|  \n\\--img\n"},
        // A lower-case drive letter upper-cased; /a and /f not recognised.
        {.name = "lower_case_drive_and_switches", .args = {"d:\\proj", "/a", "/f"}, .compare = listing,
         .expected = head_d + "d:\\proj\n" + example_ascii_files},
        // A trailing backslash doubled.
        {.name = "trailing_backslash", .args = {"D:\\proj\\", "/A"}, .compare = listing,
         .expected = head_d + "D:\\proj\\\n" + example_ascii},
        // ".." climbing above the drive's folder, or the path not shown as typed.
        {.name = "dotdot_stays_in_the_drive", .args = {"E:\\..\\..", "/A"},
         .expected = head_e + "E:\\..\\..\n" + e_root},
        // "..", "." and runs of both separators not resolved as Windows resolves them.
        {.name = "dotdot_dot_and_doubled_separators", .args = {"D:\\x\\..\\..\\proj//docs\\.", "/A", "/F"},
         .expected = head_d + "D:\\x\\..\\..\\proj//docs\\.\n|  guide.txt\n|  \n\\--img\n"},
        // ".." of a relative drive path leaving the drive, or not starting at its current directory.
        {.name = "relative_dotdot_stays_in_the_drive", .cwd = "D:\\proj\\docs", .args = {"D:..\\..\\..\\proj\\src", "/A", "/F"},
         .expected = head_d + "D:..\\..\\..\\proj\\src\n   notes.txt\n   \n" LISTING_NO_SUBDIRS},
        // A quoted path with blanks split or trimmed.
        {.name = "path_with_blanks", .args = {"D:\\names\\two  blanks", "/A", "/F"},
         .expected = head_d + "D:\\names\\two  blanks\n    x.txt\n   \n" LISTING_NO_SUBDIRS},

        // --- the argument scan ---------------------------------------------------------------
        // Switches after the first in one argument not scanned.
        {.name = "switches_in_one_argument", .cwd = "D:\\proj", .args = {"/A/F"}, .compare = listing,
         .expected = head_d + "D:\\proj\n" + example_ascii_files},
        // /AF not the path, or /A in it not in effect.
        {.name = "switch_then_path_in_one_argument", .args = {"/AF"},
         .expected = head_d + "D:/AF\n\\--sub\n"},
        // A switch inside a path scanned as a switch.
        {.name = "switch_inside_path", .args = {"D:\\x/F", "/A"}, .expected = head_d + "D:\\x/F\n\\--deep\n"},
        // '-' taken as a switch character.
        {.name = "dash_is_path", .cwd = "D:\\opts", .args = {"-F", "/A"}, .expected = head_d + "D:-F\n\\--hit\n"},
        // An empty argument counted as the first path.
        {.name = "empty_arguments_before_path", .cwd = "D:\\proj", .args = {"", "D:\\proj\\docs", "", "/A"},
         .expected = head_d + "D:\\proj\\docs\n\\--img\n"},
        // An empty argument alone taken as a path (header "D:").
        {.name = "empty_argument_alone", .cwd = "D:\\proj", .args = {"", "/A"}, .compare = listing,
         .expected = head_d + "D:\\proj\n" + example_ascii},
        // Help text, order or arguments of its messages wrong.
        {.name = "help", .args = {"/?"}, .expected = help},
        // A later invalid switch looked at after the help.
        {.name = "help_before_invalid_switch", .args = {"/?", "/X"}, .expected = help},
        // A path before the help counted or listed.
        {.name = "help_after_path", .args = {"docs", "/?"}, .expected = help},
        // An unknown switch letter accepted.
        {.name = "invalid_switch", .args = {"/X"}, .status = -1, .expected = "Invalid switch - /X\n"},
        // The message naming the letter only, or the argument upper-cased.
        {.name = "invalid_switch_after_valid", .args = {"/a/x"}, .status = -1,
         .expected = "Invalid switch - /a/x\n"},
        // A lone '/' passed over.
        {.name = "lone_slash", .args = {"/"}, .status = -1, .expected = "Invalid switch - /\n"},
        // A second '/' taken as a switch start.
        {.name = "double_slash", .args = {"//"}, .status = -1, .expected = "Invalid switch - //\n"},
        // A byte above 0x7F accepted as a letter, or changed in the message.
        {.name = "high_byte_switch", .args = {"/\xE1"}, .status = -1, .expected = "Invalid switch - /\xE1\n"},
        // The help written before an earlier invalid switch is reported.
        {.name = "invalid_switch_before_help", .args = {"/X", "/?"}, .status = -1,
         .expected = "Invalid switch - /X\n"},
        // The first path named instead of the surplus one.
        {.name = "two_paths", .args = {"a", "b"}, .status = -1, .expected = "Too many parameters - b\n"},
        // /AF after a path scanned as switches.
        {.name = "switches_as_second_path", .args = {"D:\\proj", "/AF"}, .status = -1,
         .expected = "Too many parameters - /AF\n"},
        // The help written although a surplus path came first.
        {.name = "two_paths_before_help", .args = {"a", "b", "/?"}, .status = -1,
         .expected = "Too many parameters - b\n"},
        // The drive checked before the arguments are all scanned.
        {.name = "usage_error_before_drive_check", .args = {"Q:\\x", "/X"}, .status = -1,
         .expected = "Invalid switch - /X\n"},
        // A missing drive listed, or a header written before the message.
        {.name = "bad_drive", .args = {"Q:\\x"}, .status = 1, .expected = "Invalid drive specification\n"},

        // --- catalogs ------------------------------------------------------------------------
        // Catalog texts, escapes, widths or CR LF lines not used.
        {.name = "catalog_header_and_message", .env = catalog_de, .args = {"D:\\empty"},
         .no_subdirs = "Keine Unterverzeichnisse\n\n",
         .expected = "Verzeichnis von [FIXTURE  ]\nD:\\empty\nKeine Unterverzeichnisse\n\n"},
        // Escapes \t and \\ of a catalog text not converted.
        {.name = "catalog_header_without_label", .env = catalog_de, .args = {"E:\\e1\\e2"},
         .no_subdirs = "Keine Unterverzeichnisse\n\n",
         .expected = "Liste\tohne Namen \\\nE:\\e1\\e2\nKeine Unterverzeichnisse\n\n"},
        // A precision in a catalog text not applied.
        {.name = "catalog_usage_error", .env = catalog_de, .args = {"a", "bcd"}, .status = -1,
         .expected = "Zu viele Parameter - b\n"},
        // The catalog's help line not used, or its arguments not passed as characters.
        {.name = "catalog_help", .env = catalog_de, .args = {"/?"},
         .expected = help_first + "DIRPLOT [Laufwerk:][Pfad] [/F] [/  A]\n" + help_rest},
        // A text with the wrong conversion type rendered; the fitting 1.5 of the same catalog not used.
        {.name = "catalog_wrong_type_falls_back", .env = catalog_xx, .args = {"D:\\empty"},
         .no_subdirs = "Nichts da\n\n", .expected = head_d + "D:\\empty\nNichts da\n\n"},
        // A text with one conversion too many rendered.
        {.name = "catalog_extra_conversion_falls_back", .env = catalog_xx, .args = {"/X"}, .status = -1,
         .expected = "Invalid switch - /X\n"},
        // A conversion in a message without arguments rendered.
        {.name = "catalog_conversion_without_argument", .env = catalog_xx, .args = {"Q:"}, .status = 1,
         .expected = "Invalid drive specification\n"},
        // A text with fewer conversions than arguments refused: it is used,
        // and the arguments after its last conversion are not printed.
        {.name = "catalog_fewer_conversions", .env = catalog_yy, .args = {"/Q"}, .status = -1,
         .expected = "Ungueltiger Schalter"},
        // The help's texts with fewer conversions refused, or a later
        // argument taken for the first (2.3 gets '/'); an empty 2.1 written
        // as the built-in text.
        {.name = "catalog_fewer_conversions_help", .env = catalog_yy, .args = {"/?"},
         .expected = "DIRPLOT [/F]\n/\n" + help_rest.substr(help_rest.find("   /A"))},
        // An empty text replaced by the built-in one, for a message with an
        // argument (1.3, 3.3) or without (5.1).
        {.name = "catalog_empty_header", .env = catalog_yy, .args = {"D:\\empty"},
         .expected = "D:\\empty\n" LISTING_NO_SUBDIRS},
        {.name = "catalog_empty_usage_error", .env = catalog_yy, .args = {"a", "b"}, .status = -1, .expected = ""},
        {.name = "catalog_empty_bad_drive", .env = catalog_yy, .args = {"Q:"}, .status = 1, .expected = ""},

        // --- standard output that cannot be written ----------------------------------------
        // A listing that could not be written reported as success, or without a word.
        {.name = "listing_to_full_device", .args = {"D:\\proj", "/A", "/F"}, .out = e2e_stdout::full, .status = 2,
         .errors = output_failed},
        // The help to a closed descriptor reported as success.
        {.name = "help_to_closed_output", .args = {"/?"}, .out = e2e_stdout::closed, .status = 2,
         .errors = output_failed},
        // A usage error that could not be written reported with the usage status.
        {.name = "usage_error_to_full_device", .args = {"/X"}, .out = e2e_stdout::full, .status = 2,
         .errors = output_failed},
        // The diagnostic in the catalog's language, also when the last flush
        // fails after the catalog was closed.
        {.name = "catalog_diagnostic_of_a_failed_output", .env = catalog_de, .args = {"Q:"}, .out = e2e_stdout::full,
         .status = 2, .errors = "Ausgabe fehlgeschlagen\n"},
    };
}

// A text with its line ends shown as '$' (so that trailing blanks show) and
// control bytes as \xHH.
std::string visible(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "$\n";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string difference(const std::string &expected, const std::string &actual)
{
    return "expected:\n" + visible(expected) + "\nactual:\n" + visible(actual);
}

} // namespace

const std::vector<e2e_case> &e2e_cases()
{
    static const std::vector<e2e_case> cases = make_cases();
    return cases;
}

e2e_encoding e2e_row_encoding(const e2e_case &c, e2e_target target)
{
    if (target == e2e_target::win32)
        return e2e_encoding::cp437;
    return c.posix_utf8 ? e2e_encoding::utf8 : e2e_encoding::ascii;
}

std::string e2e_glyph_bytes(const std::string &text, e2e_encoding encoding)
{
    if (encoding == e2e_encoding::utf8)
        return text;
    static const struct {
        const char *utf8;
        const char *cp437;
        const char *ascii;
    } map[] = {{"│", "\xB3", "|"}, {"├", "\xC3", "+"}, {"└", "\xC0", "\\"}, {"─", "\xC4", "-"}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto &m : map) {
            std::string token = m.utf8;
            if (text.compare(i, token.size(), token) == 0) {
                out += encoding == e2e_encoding::cp437 ? m.cp437 : m.ascii;
                i += token.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

std::string e2e_check_output(const e2e_case &c, const e2e_target &target, const std::string &actual)
{
    std::string got = actual;
    if (target == e2e_target::win32) {
        std::string lf;
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] == '\n' && (i == 0 || got[i - 1] != '\r'))
                return "a line feed without carriage return at byte " + std::to_string(i) + "\n" +
                       difference(c.expected, actual);
            if (got[i] == '\r' && i + 1 < got.size() && got[i + 1] == '\n')
                continue;
            lf += got[i];
        }
        got = lf;
    }
    e2e_encoding encoding = e2e_row_encoding(c, target);
    std::string expected = e2e_glyph_bytes(c.expected, encoding);
    if (c.compare == e2e_compare::exact)
        return got == expected ? "" : difference(expected, got);

    listing_glyphs g = c.glyphs == e2e_glyphs::ascii || encoding == e2e_encoding::ascii ? listing_ascii_glyphs()
                       : encoding == e2e_encoding::utf8                                    ? listing_utf8_glyphs()
                                                                                           : listing_cp437_glyphs();
    std::string want, have;
    std::string error = listing_canonical(expected, 2, g, c.no_subdirs, &want);
    if (!error.empty())
        return "the row's own listing is broken, " + error;
    error = listing_canonical(got, 2, g, c.no_subdirs, &have);
    if (!error.empty())
        return "the listing breaks a drawing rule, " + error + "\n" + difference(expected, got);
    return want == have ? "" : "siblings sorted on both sides\n" + difference(want, have);
}
