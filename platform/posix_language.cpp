// The POSIX layer's language: the locale variables as POSIX programs read
// them, the language of messages and the name its catalog is derived under,
// and whether the locale's character set is UTF-8. The locale itself is
// never loaded. Catalog files and their folder (posix.cpp) and the output
// that the character set shapes (posix_output.cpp) stay out of it.
// POSIX calls only; no Windows names here.
#include "platform/platform.h"
#include "platform/posix_internal.h"

#include <stdlib.h>
#include <string.h>

// The locale a category takes, as POSIX programs choose it: the value of
// the first of LC_ALL, the category's variable and LANG that is set and
// not empty; null when none is.
static const char *locale_of(const char *category)
{
    const char *const names[] = {"LC_ALL", category, "LANG"};
    for (const char *name : names) {
        const char *v = getenv(name);
        if (v && *v)
            return v;
    }
    return nullptr;
}

// The language of messages: the locale of LC_MESSAGES; the C locale ("C",
// "POSIX", also with a character set such as "C.UTF-8") means the
// built-in texts.
const char *plat_language(void)
{
    const char *v = locale_of("LC_MESSAGES");
    if (!v)
        return nullptr;
    size_t base = strcspn(v, ".@");
    if ((base == 1 && v[0] == 'C') || (base == 5 && strncmp(v, "POSIX", 5) == 0))
        return nullptr;
    return v;
}

int posix_locale_is_utf8(void)
{
    const char *v = locale_of("LC_CTYPE");
    if (!v)
        return 0;
    for (const char *p = v; *p; ++p) {
        const char *q = p;
        const char *want = "utf";
        while (*want && ascii_lower(*q) == *want) {
            ++q;
            ++want;
        }
        if (*want)
            continue;
        if (*q == '-')
            ++q;
        if (*q == '8')
            return 1;
    }
    return 0;
}

// A locale's character set as glibc compares it: its letters and digits,
// lower case, and "iso" before one that is digits only. Returns 1 for
// UTF-8, 2 for ISO-8859-1, 3 for ISO-8859-15, 0 for any other.
static int charset_of(const char *name, size_t n)
{
    char norm[24];
    size_t k = 0, digits = 0, alnum = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        int digit = c >= '0' && c <= '9';
        int letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!digit && !letter)
            continue;
        ++alnum;
        digits += digit;
        if (k + 1 >= sizeof norm)
            return 0;
        norm[k++] = static_cast<char>(letter ? (c | 0x20) : c);
    }
    norm[k] = '\0';
    const char *cs = norm;
    char prefixed[sizeof norm + 3];
    if (alnum > 0 && digits == alnum) {
        memcpy(prefixed, "iso", 3);
        memcpy(prefixed + 3, norm, k + 1);
        cs = prefixed;
    }
    if (strcmp(cs, "utf8") == 0)
        return 1;
    if (strcmp(cs, "iso88591") == 0)
        return 2;
    if (strcmp(cs, "iso885915") == 0)
        return 3;
    return 0;
}

// The installed catalogs are named for the locale names of one spelling
// (nls/locales.cmake): ll_CC.UTF-8 (and ll_CC.utf8), ll_CC for ISO-8859-1,
// ll_CC@euro for ISO-8859-15, and, for the language alone, ll (UTF-8),
// ll.ISO-8859-1 and ll.ISO-8859-15. A locale name that spells its character
// set otherwise (ISO-8859-1, iso88591, ISO8859-1, utf-8, with @euro or
// without) is given the name of that spelling, derived here rather than
// installed as one more link for each.
const char *plat_language_alias(void)
{
    const char *lang = plat_language();
    if (!lang)
        return nullptr;
    size_t base = strcspn(lang, ".@");
    const char *codeset = lang[base] == '.' ? lang + base + 1 : nullptr;
    const char *at = strchr(lang + base, '@');
    size_t codeset_len = codeset ? static_cast<size_t>((at ? at : codeset + strlen(codeset)) - codeset) : 0;
    if (base == 0 || (at && strcmp(at, "@euro") != 0))
        return nullptr; // a modifier other than @euro names another locale
    int charset = codeset ? charset_of(codeset, codeset_len) : at ? 3 : 0;
    if (charset == 0)
        return nullptr;
    static const char *const territory_form[] = {"", ".UTF-8", "", "@euro"};
    static const char *const language_form[] = {"", "", ".ISO-8859-1", ".ISO-8859-15"};
    const char *suffix = memchr(lang, '_', base) ? territory_form[charset] : language_form[charset];
    static char alias[64];
    size_t suffix_len = strlen(suffix);
    if (base + suffix_len + 1 > sizeof alias)
        return nullptr;
    memcpy(alias, lang, base);
    memcpy(alias + base, suffix, suffix_len + 1);
    return strcmp(alias, lang) == 0 ? nullptr : alias;
}

// PREFIX/bin/dirplot finds PREFIX/share/dirplot/nls, so that any prefix
// works. The running executable is asked of the system, links resolved
// (Linux: /proc/self/exe); elsewhere it is not known and NLSPATH alone
