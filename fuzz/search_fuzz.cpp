// Fuzz target: the catalog search of msg_open on arbitrary LANG and NLSPATH
// values (and a code page with or without double-byte characters, a
// platform with or without a default language and an installed catalog
// folder). The platform's file and environment calls are replaced here:
// every candidate path the search tries is recorded and compared with a
// model of the search order and the path join rules, and one chosen
// candidate "opens".
//
// Input: a flags byte, then LANG, a zero byte, NLSPATH; a missing part is
// an unset variable. Flags: bit 0 a double-byte code page, bit 1 an
// installed catalog folder, bit 2 a default language, bits 3 to 7 the
// candidate that opens.
#include "catalog/catalog.h"
#include "fuzz/fuzz_check.h"
#include "platform/platform.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

static int have_lang, have_nlspath, dbcs, have_install_dir, have_default_language;
static std::string lang, nlspath;

// The stand-ins for an unset LANG and NLSPATH. The folder holds a ';',
// which must not split it.
static const char default_language[] = "pt-BR";
static const char install_dir[] = "C:\\Program Files\\a;b\\nls";
static std::vector<std::string> tried;
static size_t opens_at; // index of the candidate that opens (none: past the end)

const char *plat_getenv(const char *name)
{
    if (!strcmp(name, "LANG"))
        return have_lang ? lang.c_str() : nullptr;
    if (!strcmp(name, "NLSPATH"))
        return have_nlspath ? nlspath.c_str() : nullptr;
    return nullptr;
}

// Shift-JIS lead bytes, when the input asks for a double-byte code page.
int plat_is_lead_byte(unsigned char c)
{
    return dbcs && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}

// LANG, or the default language when it is unset.
const char *plat_language(void)
{
    if (have_lang)
        return lang.c_str();
    return have_default_language ? default_language : nullptr;
}

// No other name for the language (the model knows none).
const char *plat_language_alias(void)
{
    return nullptr;
}

int plat_catalog_dir(char *buf, size_t size)
{
    if (!have_install_dir || sizeof install_dir > size)
        return 0;
    memcpy(buf, install_dir, sizeof install_dir);
    return 1;
}

struct plat_file {
    int lines_left;
};
static plat_file the_file;

plat_file *plat_file_open(const char *path)
{
    FUZZ_CHECK(strlen(path) < PLAT_PATH_MAX);
    tried.push_back(path);
    if (tried.size() - 1 != opens_at)
        return nullptr;
    the_file.lines_left = 1;
    return &the_file;
}

// Paths are counted in bytes, as on POSIX.
size_t plat_path_length(const char *, size_t n)
{
    return n;
}

// Candidates that do not open are missing files.
int plat_file_refused(void)
{
    return 0;
}

int plat_file_getc(plat_file *file)
{
    FUZZ_CHECK(file == &the_file);
    return file->lines_left-- > 0 ? '\n' : -1;
}

int plat_file_error(plat_file *file)
{
    FUZZ_CHECK(file == &the_file);
    return 0;
}

void plat_file_close(plat_file *file)
{
    FUZZ_CHECK(file == &the_file);
}

// The characters of a path in the code page: a lead byte and the byte
// after it are one character; every other byte is a character of its own.
static std::vector<std::string> model_characters(const std::string &path)
{
    std::vector<std::string> chars;
    for (size_t i = 0; i < path.size(); ++i) {
        bool pair = plat_is_lead_byte(static_cast<unsigned char>(path[i])) && i + 1 < path.size();
        chars.push_back(path.substr(i, pair ? 2 : 1));
        i += pair ? 1 : 0;
    }
    return chars;
}

// The join rule: a '\' between directory and name unless the directory's
// last character is '\' or '/'; a '.' before an extension that does not
// begin with one; empty parts add nothing.
static std::string model_join(const std::string &dir, const std::string &name, const std::string &ext)
{
    std::string path = dir;
    if (!dir.empty()) {
        std::string last = model_characters(dir).back();
        if (last != "\\" && last != "/")
            path += '\\';
    }
    path += name;
    if (!ext.empty())
        path += (ext[0] == '.' ? "" : ".") + ext;
    return path;
}

// The rule's cases, each a path written out by hand; the model must give
// every one before the search is compared with it.
static void model_check_join_cases(void)
{
    const struct {
        int double_byte;
        const char *dir, *ext, *path;
    } cases[] = {
        {0, "nls", "de", "nls\\dirplot.de"},                 // a separator added
        {0, "nls\\", "de", "nls\\dirplot.de"},               // a '\' ending the folder kept, none added
        {0, "nls/", "de", "nls/dirplot.de"},                 // a '/' as well
        {0, "", "de", "dirplot.de"},                         // no folder: nothing before the name
        {0, "nls", "", "nls\\dirplot"},                      // no extension: no '.'
        {0, "nls", ".de", "nls\\dirplot.de"},                // an extension's own '.' not doubled
        {0, "nls\\\\", "de", "nls\\\\dirplot.de"},           // two separators left as they are
        {0, "\x81\\", "de", "\x81\\dirplot.de"},             // single-byte: the '\' is its own character
        {1, "\x81\\", "de", "\x81\\\\dirplot.de"},           // double-byte: the '\' ends the character \x81\ ...
        {1, "\x81\\\\", "de", "\x81\\\\dirplot.de"},         // ... and a '\' after it is a separator
        {1, "\x81/", "de", "\x81/\\dirplot.de"},             // the same for '/'
        {1, "a\x81", "de", "a\x81\\dirplot.de"},             // a lead byte at the end stands alone
        {1, "\x81\x81\\", "de", "\x81\x81\\dirplot.de"},     // \x81\x81 one character, then a separator
    };
    int saved = dbcs;
    for (const auto &c : cases) {
        dbcs = c.double_byte;
        FUZZ_CHECK(model_join(c.dir, "dirplot", c.ext) == c.path);
    }
    dbcs = saved;
}

static void model_element(std::vector<std::string> &all, const std::string &e, const std::string &language)
{
    all.push_back(model_join(e + "\\" + language, "dirplot", ""));
    all.push_back(model_join(e, "dirplot", language));
    if (language.size() >= 3 && language[2] == '-')
        all.push_back(model_join(e, "dirplot", language.substr(0, 2)));
}

// The language the search uses, and whether there is one.
static int model_language(std::string *value)
{
    if (have_lang)
        *value = lang;
    else if (have_default_language)
        *value = default_language;
    return have_lang || have_default_language;
}

static std::vector<std::string> model_candidates(void)
{
    std::vector<std::string> all;
    std::string language;
    model_language(&language);
    if (!have_nlspath) {
        model_element(all, install_dir, language);
        return all;
    }
    size_t start = 0;
    while (start <= nlspath.size()) {
        size_t end = nlspath.find(';', start);
        if (end == std::string::npos)
            end = nlspath.size();
        std::string e = nlspath.substr(start, end - start);
        if (!e.empty())
            model_element(all, e, language);
        start = end + 1;
    }
    return all;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int join_cases_checked = (model_check_join_cases(), 1);
    (void)join_cases_checked;
    if (size == 0)
        return 0;
    dbcs = data[0] & 1;
    have_install_dir = (data[0] >> 1) & 1;
    have_default_language = (data[0] >> 2) & 1;
    std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    size_t z = rest.find('\0');
    have_lang = !rest.empty();
    lang = rest.substr(0, z);
    have_nlspath = z != std::string::npos;
    nlspath = have_nlspath ? rest.substr(z + 1).c_str() : "";
    tried.clear();

    // Which candidate opens: none, or one chosen by the flags byte, counted
    // among those that fit the path limit.
    std::vector<std::string> want;
    for (const std::string &c : model_candidates())
        if (c.size() < PLAT_PATH_MAX)
            want.push_back(c);
    opens_at = (data[0] >> 3) < want.size() ? (data[0] >> 3) : static_cast<size_t>(-1);

    catalog_open_marker = 0;
    int got = msg_open("dirplot", 0);
    std::string unused;
    if (!model_language(&unused) || (!have_nlspath && !have_install_dir)) {
        FUZZ_CHECK(got == -1 && tried.empty());
    } else if (opens_at < want.size()) {
        FUZZ_CHECK(got == 1 && catalog_open_marker == 1);
        want.resize(opens_at + 1); // the search ends at the first file that opens
        FUZZ_CHECK(tried == want);
    } else {
        FUZZ_CHECK(got == 0 && catalog_open_marker == 0);
        FUZZ_CHECK(tried == want);
    }
    // A second open while one is loaded is refused and changes nothing.
    if (got == 1) {
        size_t before = tried.size();
        FUZZ_CHECK(msg_open("dirplot", 0) == -1 && tried.size() == before && catalog_open_marker == 1);
    }
    msg_close(got);
    return 0;
}
