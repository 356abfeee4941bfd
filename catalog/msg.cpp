// The catalog interface: opening by name through LANG and NLSPATH (or the
// platform's default language and installed catalog folder), lookups.
#include "catalog/catalog_internal.h"
#include "platform/platform.h"

#include <stdio.h>
#include <string.h>

int catalog_open_marker = 0;

// Room for a path of PLAT_PATH_MAX units as the platform counts them, in
// the form outside texts take (on Win32 UTF-8: at most three bytes a unit).
#define CANDIDATE_BYTES (3 * PLAT_PATH_MAX)

// A candidate path under construction; it never exceeds the platform's path
// limit: a candidate that would is marked too long and is not tried.
struct candidate {
    char path[CANDIDATE_BYTES];
    size_t len;
    int too_long;
};

static void candidate_add(candidate *c, const char *text, size_t n)
{
    if (c->too_long || n >= sizeof c->path - c->len) {
        c->too_long = 1;
        return;
    }
    memcpy(c->path + c->len, text, n);
    c->len += n;
    c->path[c->len] = '\0';
}

// Whether the path so far ends in '\' or '/' as a character of its own, not
// as the second byte of a double-byte character.
static int candidate_ends_in_separator(const candidate *c)
{
    size_t last = 0;
    for (size_t i = 0; i < c->len; last = i, i += (plat_is_lead_byte(c->path[i]) && i + 1 < c->len) ? 2 : 1) {
    }
    if (c->len == 0 || last != c->len - 1)
        return 0;
    return c->path[last] == '\\' || c->path[last] == '/';
}

// directory + file name + extension, joined the catalog's way.
static void candidate_build(candidate *c, const char *dir, size_t dir_len, const char *sub,
                            const char *name, const char *ext, size_t ext_len)
{
    c->len = 0;
    c->too_long = 0;
    c->path[0] = '\0';
    candidate_add(c, dir, dir_len);
    if (sub) {
        candidate_add(c, "\\", 1);
        candidate_add(c, sub, strlen(sub));
    }
    if (c->len > 0 && !candidate_ends_in_separator(c))
        candidate_add(c, "\\", 1);
    candidate_add(c, name, strlen(name));
    if (ext_len > 0) {
        if (ext[0] != '.')
            candidate_add(c, ".", 1);
        candidate_add(c, ext, ext_len);
    }
}

// What read_catalog gives for the candidate (1, 0, or -1 for a file that
// could not be loaded whole, whose entries are then never looked up).
// The first candidate that was there but could not be read whole: one that
// could not be opened (the search goes on past it), or one that opened and
// failed part way (the search ends with it).
static char unread_path[CANDIDATE_BYTES];
static int unread;

static int candidate_load(const candidate *c)
{
    if (c->too_long || plat_path_length(c->path, c->len) + 1 > PLAT_PATH_MAX)
        return 0;
    int loaded = read_catalog(c->path);
    catalog_open_marker = loaded > 0 ? 1 : 0;
    if (!unread && (loaded < 0 || (loaded == 0 && plat_file_refused()))) {
        memcpy(unread_path, c->path, c->len + 1);
        unread = 1;
    }
    return loaded;
}

const char *msg_unread_path(void)
{
    return unread ? unread_path : nullptr;
}

// Tries the candidates of one search folder E (its first e_len bytes), in
// order: E\LANG\name, E\name.LANG, when LANG looks like "pt-BR" E\name.pt,
// and E\name.ALIAS when the platform names the language otherwise too
// (a POSIX locale name with its character set spelled another way).
// Returns what the first candidate that opened gave (1 loaded, -1 a file
// that could not be read to its end), or 0 when none opened.
static int search_element(candidate *c, const char *e, size_t e_len, const char *name, const char *lang)
{
    size_t lang_len = strlen(lang);
    candidate_build(c, e, e_len, lang, name, "", 0);
    if (int loaded = candidate_load(c))
        return loaded;
    candidate_build(c, e, e_len, nullptr, name, lang, lang_len);
    if (int loaded = candidate_load(c))
        return loaded;
    if (lang_len >= 3 && lang[2] == '-') {
        candidate_build(c, e, e_len, nullptr, name, lang, 2);
        if (int loaded = candidate_load(c))
            return loaded;
    }
    if (const char *alias = plat_language_alias()) {
        candidate_build(c, e, e_len, nullptr, name, alias, strlen(alias));
        if (int loaded = candidate_load(c))
            return loaded;
    }
    return 0;
}

int msg_open(const char *name, int flag)
{
    (void)flag;
    if (catalog_open_marker != 0)
        return -1;

    static candidate c; // one path buffer, reused for every candidate
    if (strchr(name, '\\')) {
        candidate_build(&c, "", 0, nullptr, name, "", 0);
        return candidate_load(&c);
    }

    // The platform names the language (LANG, or what stands in for it).
    const char *lang = plat_language();
    if (!lang)
        return -1;

    // A set NLSPATH decides alone, even an empty one. Unset, the catalog
    // folder of the program's installation is the only element, taken
    // whole: a ';' in it does not split it.
    const char *nlspath = plat_getenv("NLSPATH");
    if (!nlspath) {
        static char install_dir[CANDIDATE_BYTES];
        if (!plat_catalog_dir(install_dir, sizeof install_dir))
            return -1;
        return search_element(&c, install_dir, strlen(install_dir), name, lang);
    }

    // Elements are the stretches between ';' separators; empty ones do not count.
    for (const char *e = nlspath; *e;) {
        if (*e == ';') {
            ++e;
            continue;
        }
        size_t e_len = strcspn(e, ";");
        if (int loaded = search_element(&c, e, e_len, name, lang))
            return loaded;
        e += e_len;
    }
    return 0;
}

char *msg_get(int handle, int set, int number, char *def)
{
    if (handle != catalog_open_marker)
        return def;
    char key[12];
    int n = snprintf(key, sizeof key, "%d.%d", set, number);
    if (n < 0 || static_cast<size_t>(n) >= sizeof key) // no stored key can be that long
        return def;
    store_entry *e = store_fetch(key);
    return e && e->text ? e->text : def;
}

void msg_close(int handle)
{
    (void)handle;
    catalog_open_marker = 0;
}
