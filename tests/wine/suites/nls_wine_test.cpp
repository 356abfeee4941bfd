// The Windows catalogs (UTF-8) with dirplot.exe under Wine: the English one
// equal to the built-in texts, every other one used for every message, in a
// well-formed listing, written in the code page in use, and found under the
// LANG values users set, or the user's locale when LANG is unset.
// Redirected, dirplot.exe writes them in the OEM code page: 437 when the
// host's locale is C or C.UTF-8, 850 under de_DE.UTF-8.
#include "tests/support/catalog_files.h"
#include "tests/wine/support/wine_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

const std::string nls_dir = std::string(DIRPLOT_WIN32_DIR) + "/nls/win32";

// The catalog names of the Windows tree, from the cross build's manifest.
std::vector<std::string> win32_catalogs()
{
    return catalog_manifest_names(std::string(DIRPLOT_WIN32_DIR) + "/nls/manifest.txt", "win32");
}

std::map<std::string, std::string> catalog_texts(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::map<std::string, std::string> texts;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#' && line.find(':') != std::string::npos)
            texts[line.substr(0, line.find(':'))] = line.substr(line.find(':') + 1);
    return texts;
}

class wine_catalogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        d_ = wine_use_drives({{'D', "DATA"}, {'E', nullptr}})['D'];
        make_tree(d_, {"readme.txt", "a/b/", "a/notes.txt", "c/", "empty/"});
    }
    run_result run(const std::vector<std::string> &args, const std::string &lang, bool with_catalogs,
                   const std::string &locale = "")
    {
        run_options o;
        o.args = args;
        if (!locale.empty())
            o.env["LC_ALL"] = locale;
        if (!lang.empty())
            o.env["LANG"] = lang;
        if (with_catalogs)
            o.env["NLSPATH"] = windows_path(nls_dir);
        return wine_run("dirplot.exe", o);
    }
    std::string d_;
};

} // namespace

// Byte for byte, CR LF included: the English catalog changes nothing.
TEST_F(wine_catalogs, english_equals_the_built_in_texts)
{
    const std::vector<std::vector<std::string>> runs = {
        {"/?"}, {"D:\\", "/F"}, {"E:\\"}, {"D:\\empty"}, {"/X"}, {"D:\\a", "D:\\c"}, {"Q:\\"},
    };
    for (const auto &args : runs) {
        SCOPED_TRACE(args[0]);
        run_result plain = run(args, "", false);
        run_result en = run(args, "en", true);
        run_result de = run(args, "de", true);
        EXPECT_EQ(en.output, plain.output);
        EXPECT_EQ(en.status, plain.status);
        EXPECT_NE(de.output, plain.output) << "the catalogs were not reached";
    }
}

// Every shipped Windows catalog gives each message its own text, in code
// page 850 under de_DE.UTF-8.
TEST_F(wine_catalogs, every_catalog_gives_a_well_formed_listing)
{
    std::vector<std::string> names = win32_catalogs();
    ASSERT_EQ(names.size(), 7u);
    const std::string oem = "de_DE.UTF-8";
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string lang = name.substr(strlen("dirplot."));
        std::map<std::string, std::string> text = catalog_texts(nls_dir + "/" + name);
        for (auto &kv : text)
            kv.second = cp850_of_utf8(kv.second);
        auto run = [&](const std::vector<std::string> &args, const std::string &l, bool with_catalogs) {
            return this->run(args, l, with_catalogs, oem);
        };

        std::string english = from_crlf(run({"D:\\", "/F"}, lang, false).output);
        run_result listing = run({"D:\\", "/F"}, lang, true);
        EXPECT_EQ(from_crlf(listing.output),
                  catalog_render(text["1.3"], {message_text("DATA")}) + english.substr(english.find('\n') + 1));
        EXPECT_EQ(listing.status, 0);

        run_result unlabelled = run({"E:\\"}, lang, true);
        EXPECT_EQ(from_crlf(unlabelled.output), catalog_render(text["1.2"], {}) + "E:\\\n" + catalog_render(text["1.5"], {}));

        run_result help = run({"/?"}, lang, true);
        EXPECT_EQ(from_crlf(help.output), catalog_help(text));

        run_result bad_switch = run({"/X"}, lang, true);
        EXPECT_EQ(from_crlf(bad_switch.output), catalog_render(text["3.1"], {message_text("/X")}));
        run_result second = run({"D:\\a", "D:\\c"}, lang, true);
        EXPECT_EQ(from_crlf(second.output), catalog_render(text["3.3"], {message_text("D:\\c")}));
        run_result drive = run({"Q:\\"}, lang, true);
        EXPECT_EQ(from_crlf(drive.output), catalog_render(text["5.1"], {}));
        EXPECT_EQ(drive.status, 1);
    }
}

// A catalog reaches a file or a pipe in the OEM code page of the system,
// whatever it is, on standard output and standard error alike: the
// Portuguese "ã", which 850 holds (0xC6) and 437 lacks (its closest is
// "a"), and "é", "í" and "ó", which both hold at the same bytes.
TEST_F(wine_catalogs, written_in_the_oem_code_page_in_use)
{
    const struct {
        const char *locale;
        const char *a_tilde;
    } rows[] = {
        {"C.UTF-8", "a"},
        {"de_DE.UTF-8", "\xc6"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.locale);
        run_result out = run({"E:\\"}, "pt-BR", true, r.locale);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.output, std::string("Estrutura de diret\xa2rios\r\nE:\\\r\nN") + r.a_tilde +
                                  "o existem subdiret\xa2rios\r\n\r\n");
        run_result missing = run({"E:\\missing"}, "pt-BR", true, r.locale);
        EXPECT_EQ(missing.status, 0);
        EXPECT_EQ(missing.errors, std::string("N") + r.a_tilde +
                                      "o \x82 poss\xa1vel listar E:\\missing: diret\xa2rio inexistente\r\n");
    }
}

// A catalog saved as Windows editors save UTF-8, with a byte order mark
// and CR LF line ends: its first line is read without the mark.
TEST_F(wine_catalogs, byte_order_mark_before_the_first_line)
{
    temp_dir nls;
    write_file(nls / "dirplot.xx", "\xef\xbb\xbf" "1.3:Marked %s\\n\r\n1.5:Nothing below\\n\r\n");
    run_options o;
    o.args = {"D:\\c"};
    o.env["LANG"] = "xx";
    o.env["NLSPATH"] = windows_path(nls.path());
    run_result out = wine_run("dirplot.exe", o);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.errors, "");
    EXPECT_EQ(from_crlf(out.output), "Marked DATA\nD:\\c\nNothing below\n");
}

// The values a Windows user sets: the language, or language and region.
TEST_F(wine_catalogs, found_under_the_values_users_set)
{
    const struct {
        const char *lang;
        const char *header;
    } rows[] = {
        {"de", "Verzeichnisliste f\x81r Datentr\x84ger DATA\r\n"},  // code page 437 (850 alike)
        {"de-AT", "Verzeichnisliste f\x81r Datentr\x84ger DATA\r\n"}, // short-language candidate
        {"fr-CA", "Arborescence des r\x82pertoires du volume DATA\r\n"},
        {"pt-BR", "Estrutura de diret\xa2rios do volume DATA\r\n"},
        {"es", "Listado de directorios del volumen DATA\r\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.lang);
        run_result out = run({"D:\\"}, r.lang, true);
        EXPECT_EQ(out.output.substr(0, out.output.find('\n') + 1), r.header);
    }
}

// The LANG that Unix-style shells on Windows set, and that Wine passes on
// from the host, is in the POSIX form ll_CC[.charset][@modifier]: it is
// read as the Windows locale name ll-CC (so dirplot.ll-CC, then
// dirplot.ll), and ll.charset as ll; any other value is used as it is,
// and an empty one counts as set. An unset LANG stands for the user's
// locale, which Wine takes from the host's locale variables.
TEST_F(wine_catalogs, lang_in_the_posix_form_and_the_users_locale)
{
    const std::string german = "Verzeichnisliste f\x81r Datentr\x84ger DATA\r\n";
    const std::string french = "Arborescence des r\x82pertoires du volume DATA\r\n";
    const std::string brazilian = "Estrutura de diret\xa2rios do volume DATA\r\n";
    const std::string spanish = "Listado de directorios del volumen DATA\r\n";
    const std::string english = "Directory PATH listing for Volume DATA\r\n";
    const struct {
        std::map<std::string, std::string> env; // besides NLSPATH
        const std::string &header;
    } rows[] = {
        {{{"LANG", "de_DE.UTF-8"}}, german},
        {{{"LANG", "fr_FR"}}, french},
        // dirplot.pt-BR, which a language alone ("pt") would not find.
        {{{"LANG", "pt_BR.UTF-8"}}, brazilian},
        {{{"LANG", "es_ES.ISO-8859-15@euro"}}, spanish},
        // A language with a modifier alone.
        {{{"LANG", "de@euro"}}, german},
        {{{"LANG", "fr.UTF-8"}}, french},
        // Forms of Windows and others, used as they are.
        {{{"LANG", "de-DE"}}, german},
        {{{"LANG", "de_de.UTF-8"}}, english},
        {{{"LANG", "de_DE."}}, english},
        // The user's locale when LANG is unset, and only then.
        {{{"LC_ALL", "de_DE.UTF-8"}}, german},
        {{{"LC_ALL", "pt_BR.UTF-8"}}, brazilian},
        {{{"LC_ALL", "de_DE.UTF-8"}, {"LANG", ""}}, english},
        {{{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, french},
    };
    for (const auto &r : rows) {
        std::string trace;
        for (const auto &kv : r.env)
            trace += kv.first + "=" + kv.second + " ";
        SCOPED_TRACE(trace);
        run_options o;
        o.args = {"D:\\"};
        o.env = r.env;
        o.env["NLSPATH"] = windows_path(nls_dir);
        run_result out = wine_run("dirplot.exe", o);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.output.substr(0, out.output.find('\n') + 1), r.header);
    }
}
