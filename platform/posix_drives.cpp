// The POSIX layer's drives: the drive table (DIRPLOT_DRIVES) and what it
// names, the drive form of a POSIX path, the working directory as a drive
// path, the mapping of drive paths to POSIX paths, and the volume check.
// The language (posix_language.cpp), start-up and catalog files
// (posix.cpp), output (posix_output.cpp) and the directory search
// (posix_search.cpp) stay out of it. POSIX calls only; no Windows names here.
#include "platform/platform.h"
#include "platform/layer.h"
#include "platform/posix_internal.h"
#include "platform/posix_syscall.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// --- drive table -------------------------------------------------------------------

// One slot per letter A to Z. dir is the POSIX directory without a trailing
// '/' (the root is the empty text); label is null when the table gives none;
// order is the entry's place in the table.
struct drive_entry {
    const char *dir;
    size_t dir_len;
    const char *label;
    int order;
    const char *text; // the entry as written, null for the default table
    char *resolved;   // dir when the system resolved it (its own block), else null
};

static drive_entry drives[26];
static int drives_loaded;

// The entries of DIRPLOT_DRIVES that were ignored, as written: malformed
// ones, and ones that a later entry for the same letter replaced.
struct drive_notes {
    const char **items;
    int count;
    size_t capacity;
};

static drive_notes drives_malformed, drives_replaced;

// A set DIRPLOT_DRIVES that is not empty and names no drive at all, as
// written; null otherwise.
static const char *drives_none;

// Adds the entry (a heap block the notes take over) to the notes.
static void drives_note(drive_notes *notes, const char *entry)
{
    void *items = notes->items;
    size_t need = static_cast<size_t>(notes->count) + 1;
    if (!entry || !layer_grow(&items, &notes->capacity, need, sizeof *notes->items, 4, SIZE_MAX)) {
        free(const_cast<char *>(entry));
        return; // the entry is ignored all the same, only not named
    }
    notes->items = static_cast<const char **>(items);
    notes->items[notes->count++] = entry;
}

static int letter_index(char c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    return -1;
}

// The slot of the drive that begins path ("X:"), -1 when it begins with
// none or with no letter.
static int drive_index(const char *path, size_t n)
{
    return plat_drive_length(path, n) ? letter_index(path[0]) : -1;
}

// DIR as the file system sees it (links, ".", ".." and doubled slashes
// resolved), so that it compares with the working directory; a folder that
// cannot be resolved keeps its text.
static char *drive_resolve(char *dir)
{
    char *real = realpath(dir, nullptr);
    return real ? real : dir;
}

// One entry of the table, entry[0..n): its slot holds a block of its own
// with the entry as written, then the folder and the label, which point
// into it unless the folder was resolved. An entry that replaces another
// for the same letter passes the other's text on to the notes. Returns 1
// for a drive, 0 for a malformed entry (noted).
static int drives_add(const char *entry, size_t n, int order)
{
    int index = n >= 3 ? letter_index(entry[0]) : -1;
    if (index < 0 || entry[1] != '=' || entry[2] != '/') {
        drives_note(&drives_malformed, strndup(entry, n));
        return 0;
    }
    char *block = static_cast<char *>(malloc(2 * n + 2));
    if (!block)
        plat_exit(PLAT_EXIT_MEMORY); // a table cut short would list other folders
    memcpy(block, entry, n);
    block[n] = '\0';
    char *fields = block + n + 1;
    memcpy(fields, entry, n + 1);
    fields[n] = '\0';
    char *bar = strchr(fields + 2, '|');
    if (bar)
        *bar = '\0';
    char *dir = drive_resolve(fields + 2);
    size_t len = strlen(dir);
    while (len > 0 && dir[len - 1] == '/')
        dir[--len] = '\0';
    drive_entry *d = &drives[index];
    if (d->text)
        drives_note(&drives_replaced, d->text);
    free(d->resolved);
    d->dir = dir;
    d->dir_len = len;
    d->label = bar ? bar + 1 : nullptr;
    d->order = order;
    d->text = block;
    d->resolved = dir != fields + 2 ? dir : nullptr;
    return 1;
}

// DIRPLOT_DRIVES: "X=DIR" or "X=DIR|LABEL" entries separated by ';'; DIR
// must be absolute; malformed entries are ignored, a later entry for the
// same letter replaces an earlier one (so that an entry appended to a table
// overrides it); both are noted, as is a table that names no drive. An
// empty entry (";;", a trailing ';') is no mistake. Unset or empty: C: is
// "/".
static void drives_load(void)
{
    if (drives_loaded)
        return;
    drives_loaded = 1;
    const char *value = getenv("DIRPLOT_DRIVES");
    if (!value || !*value) {
        drives[2].dir = "";
        return;
    }
    int order = 0;
    for (const char *entry = value;; ++entry) {
        size_t n = strcspn(entry, ";");
        if (n > 0 && drives_add(entry, n, order))
            ++order;
        entry += n;
        if (!*entry)
            break;
    }
    if (order == 0)
        drives_none = strdup(value);
}

const char *plat_drive_entry_ignored(int i)
{
    drives_load();
    return i >= 0 && i < drives_malformed.count ? drives_malformed.items[i] : nullptr;
}

const char *plat_drive_entry_replaced(int i)
{
    drives_load();
    return i >= 0 && i < drives_replaced.count ? drives_replaced.items[i] : nullptr;
}

const char *plat_drive_table_empty(void)
{
    drives_load();
    return drives_none;
}

const char *plat_drive_entry(char letter)
{
    drives_load();
    int index = letter_index(letter);
    return index >= 0 ? drives[index].text : nullptr;
}

// The drive whose directory holds the absolute path: the entry whose
// directory is the longest whole-component prefix of it (of two with the
// same directory, the one that comes first in the table); -1 when none
// does. *rest is where the part below the drive's directory begins.
static int drive_holding(const char *path, size_t *rest)
{
    int found = -1;
    size_t best = 0;
    for (int i = 0; i < 26; ++i) {
        const drive_entry *d = &drives[i];
        if (!d->dir || (found >= 0 && (d->dir_len < best || (d->dir_len == best && d->order > drives[found].order))))
            continue;
        if (strncmp(path, d->dir, d->dir_len) != 0)
            continue;
        char next = path[d->dir_len];
        if (next != '/' && next != '\0')
            continue;
        found = i;
        best = d->dir_len;
    }
    // At the folder itself the rest is empty, also where the folder is "/"
    // (kept as "", so that its rest would be "/").
    if (found >= 0 && path[best] == '/' && path[best + 1] == '\0')
        ++best;
    *rest = best;
    return found;
}

// The drive path ("X:\REST", unquoted) of candidate, an absolute POSIX path
// with no "." or ".." in it; null when no drive holds it, or when a name
// below the drive's folder holds a '\', which a drive path reads as a
// separator: no drive path names that folder.
static char *drive_path_of(const char *candidate)
{
    size_t rest;
    int drive = drive_holding(candidate, &rest);
    const char *below = candidate + rest;
    if (drive < 0 || strchr(below, '\\'))
        return nullptr;
    size_t n = strlen(below);
    char *path = static_cast<char *>(malloc(n + 4));
    if (!path)
        return nullptr;
    size_t k = 0;
    path[k++] = static_cast<char>('A' + drive);
    path[k++] = ':';
    if (n == 0)
        path[k++] = '\\';
    for (size_t i = 0; i < n; ++i)
        path[k++] = below[i] == '/' ? '\\' : below[i];
    path[k] = '\0';
    return path;
}

// Whether dirplot, given the drive path, lists the directory *want.
static int drive_path_names(const char *drive_path, const struct stat *want)
{
    char mapped[PATH_MAX];
    struct stat st;
    int r = -1;
    if (posix_map_path(drive_path, strlen(drive_path), mapped, sizeof mapped))
        POSIX_RETRY(r, posix_sys.stat(mapped, &st));
    return r == 0 && st.st_dev == want->st_dev && st.st_ino == want->st_ino;
}

// The drive path of the directory that arg, an absolute POSIX path, names,
// kept as near to arg as typed as the drive table allows: arg's names with
// "." and ".." resolved by the text, the fewest of the first ones resolved
// by the file system (where a link leads to the drive's folder), else the
// directory's own path; each only when dirplot, given it, lists that
// directory ("X:\link\..", which steps back over the link's name, names
// another one). Null when none does.
static char *drive_path_of_arg(const char *arg, const struct stat *want)
{
    size_t n = strlen(arg), len = 0;
    char *typed = static_cast<char *>(malloc(n + 2));
    if (!typed)
        return nullptr;
    for (size_t i = 0; i < n;) {
        while (i < n && arg[i] == '/')
            ++i;
        size_t j = i;
        while (j < n && arg[j] != '/')
            ++j;
        if (j - i == 2 && arg[i] == '.' && arg[i + 1] == '.') {
            while (len > 0 && typed[--len] != '/') {
            }
        } else if (j > i && !(j - i == 1 && arg[i] == '.')) {
            typed[len++] = '/';
            memcpy(typed + len, arg + i, j - i);
            len += j - i;
        }
        i = j;
    }
    typed[len] = '\0';
    char *path = nullptr;
    // cut 0: the names as typed; 0 < cut <= len: typed[0..cut), up to the
    // end of a name, as the file system resolves it; len + 1: arg itself.
    for (size_t cut = 0; !path && cut <= len + 1; ++cut) {
        if (cut > 0 && cut < len && typed[cut] != '/')
            continue;
        char *real = nullptr;
        if (cut > 0) {
            if (cut <= len) {
                char saved = typed[cut];
                typed[cut] = '\0';
                real = realpath(typed, nullptr);
                typed[cut] = saved;
            } else {
                real = realpath(arg, nullptr);
            }
            if (!real)
                continue;
            if (strcmp(real, "/") == 0)
                real[0] = '\0'; // the root: the tail's own '/' follows
        }
        const char *tail = cut <= len ? typed + cut : "";
        size_t real_len = real ? strlen(real) : 0, tail_len = strlen(tail);
        char *candidate = static_cast<char *>(malloc(real_len + tail_len + 2));
        if (candidate) {
            memcpy(candidate, real ? real : "", real_len);
            memcpy(candidate + real_len, tail, tail_len + 1);
            if (!candidate[0])
                memcpy(candidate, "/", 2); // the root, as typed
            path = drive_path_of(candidate);
            if (path && !drive_path_names(path, want)) {
                free(path);
                path = nullptr;
            }
        }
        free(candidate);
        free(real);
    }
    free(typed);
    return path;
}

// The drive path of a directory, for a POSIX path typed where dirplot reads
// a switch: "X:\REST" in single quotes, each quote in it written '\'' as
// the shell wants; or, where standard error cannot show it byte for byte (a
// control byte in a name would be copied as the '?' shown for it), the
// drive alone, "X:", with *drive_only set. Null when arg names no
// directory, or none that a drive path names.
const char *plat_drive_form(const char *arg, int *drive_only)
{
    // One form at a time: the last one is given back on the next call.
    static char *form_given;
    free(form_given);
    form_given = nullptr;
    *drive_only = 0;
    struct stat st;
    int r;
    POSIX_RETRY(r, posix_sys.stat(arg, &st));
    if (r != 0 || !S_ISDIR(st.st_mode) || arg[0] != '/')
        return nullptr;
    drives_load();
    char *path = drive_path_of_arg(arg, &st);
    if (!path)
        return nullptr;
    size_t n = strlen(path);
    if (!posix_error_shows(path, n)) {
        path[2] = '\0';
        *drive_only = 1;
        form_given = path;
        return path;
    }
    // Each byte takes four at most ('\'' for a quote), with the quotes and
    // the terminator around them.
    char *form = static_cast<char *>(malloc(4 * n + 3));
    if (form) {
        size_t k = 0;
        form[k++] = '\'';
        for (size_t i = 0; i < n; ++i) {
            if (path[i] == '\'') {
                memcpy(form + k, "'\\''", 4);
                k += 4;
            } else {
                form[k++] = path[i];
            }
        }
        form[k++] = '\'';
        form[k] = '\0';
    }
    free(path);
    form_given = form;
    return form;
}

// The process's working directory and the drive that holds it (-1: none).
static char cwd_path[PATH_MAX];
static int cwd_drive = -2; // -2: not read yet
static size_t cwd_rest;    // where the part below the drive's directory begins

static void cwd_load(void)
{
    if (cwd_drive != -2)
        return;
    drives_load();
    cwd_drive = -1;
    if (!getcwd(cwd_path, sizeof cwd_path)) {
        cwd_path[0] = '\0';
        return;
    }
    cwd_drive = drive_holding(cwd_path, &cwd_rest);
}

const char *plat_cwd_outside_drives(void)
{
    cwd_load();
    return cwd_path[0] && cwd_drive < 0 ? cwd_path : nullptr;
}

int plat_current_dir(char *buf, size_t size)
{
    cwd_load();
    if (!cwd_path[0])
        return 0;
    char out[PATH_MAX + 4];
    size_t n = 0;
    const char *rest = cwd_path;
    if (cwd_drive >= 0) {
        out[n++] = static_cast<char>('A' + cwd_drive);
        out[n++] = ':';
        rest = cwd_path + cwd_rest;
        if (*rest == '\0')
            out[n++] = '\\';
    }
    for (const char *p = rest; *p; ++p)
        out[n++] = *p == '/' ? '\\' : *p;
    out[n] = '\0';
    if (n + 1 > size)
        return 0;
    memcpy(buf, out, n + 1);
    return 1;
}

static int is_separator(char c)
{
    return c == '\\' || c == '/';
}

// The lexical resolution of a drive path's rest, right to left: the
// components of rest[0..n) that stay (not empty, not ".", not "..", and not
// taken away by a ".." after them). Returns their length as "/NAME" each;
// when end is not null they are also written, in order, to the bytes
// before end. *up gets the ".." left over for what comes before rest.
static size_t rest_resolve(const char *rest, size_t n, char *end, size_t *up)
{
    size_t kept = 0, skip = 0;
    for (size_t j = n;;) {
        size_t i = j;
        while (i > 0 && !is_separator(rest[i - 1]))
            --i;
        const char *c = rest + i;
        size_t len = j - i;
        if (len == 2 && c[0] == '.' && c[1] == '.') {
            ++skip;
        } else if (len == 0 || (len == 1 && c[0] == '.')) {
            // a doubled separator, or "."
        } else if (skip > 0) {
            --skip;
        } else {
            kept += len + 1;
            if (end) {
                end -= len;
                memcpy(end, c, len);
                *--end = '/';
            }
        }
        if (i == 0)
            break;
        j = i - 1;
    }
    *up = skip;
    return kept;
}

// The length of the beginning of rest (rest_len bytes of an absolute rest
// on drive index) that is the working directory's text as plat_current_dir
// gave it, up to a separator or the end of rest; 0 when rest does not begin
// so, and when no name on the way to the working directory holds a '\' (the
// text then names the folder by itself). A text that ends in a '\' (the
// folder's own name does) ends in a separator already: what follows it is
// a name below the folder, as a path built on the text puts it.
static size_t cwd_text_length(int index, const char *rest, size_t rest_len)
{
    cwd_load();
    if (cwd_drive != index)
        return 0;
    const char *below = cwd_path + cwd_rest; // "/home/ana/back\slash", or "" at the drive's folder
    if (!strchr(below, '\\'))
        return 0;
    size_t n = strlen(below);
    if (n > rest_len)
        return 0;
    for (size_t i = 0; i < n; ++i)
        if (below[i] == '/' || below[i] == '\\' ? !is_separator(rest[i]) : rest[i] != below[i])
            return 0;
    return n == rest_len || is_separator(rest[n]) || below[n - 1] == '\\' ? n : 0;
}

// A drive path names what it names on Windows: "." and ".." are resolved
// by the text alone, and ".." never leaves the drive's folder ("X:\..\.."
// is "X:\"); runs of '\' and '/' are one separator. A rest that does not
// begin with one starts at the drive's current directory. The result ends
// in '/' when the path does, or when it is the drive's folder itself.
int posix_map_path(const char *path, size_t n, char *out, size_t size)
{
    int index = drive_index(path, n);
    if (index < 0) {
        // No drive: a POSIX path as it is typed, '\' turned into '/'.
        if (n + 1 > size) {
            errno = ENAMETOOLONG;
            return 0;
        }
        for (size_t i = 0; i < n; ++i)
            out[i] = path[i] == '\\' ? '/' : path[i];
        out[n] = '\0';
        return 1;
    }
    drives_load();
    const drive_entry *d = &drives[index];
    if (!d->dir) {
        errno = ENOENT; // the letter names nothing
        return 0;
    }
    const char *rest = path + 2;
    size_t rest_len = n - 2;
    // A rest that begins with the working directory's text, as
    // plat_current_dir gave it, starts at that folder, as a rest that does
    // not begin with a separator does: the text cannot tell a '\' in a
    // name from a separator, the folder can.
    size_t cwd_text = rest_len > 0 && is_separator(rest[0]) ? cwd_text_length(index, rest, rest_len) : 0;
    const char *whole = rest;
    size_t whole_len = rest_len;
    rest += cwd_text;
    rest_len -= cwd_text;
    // The drive's current directory below its folder ("/home/ana", or ""),
    // for a rest that does not start at the folder.
    const char *cwd = "";
    size_t cwd_len = 0;
    if (cwd_text || rest_len == 0 || !is_separator(rest[0])) {
        cwd_load();
        if (cwd_drive == index) {
            cwd = cwd_path + cwd_rest;
            cwd_len = strlen(cwd);
        }
    }
    size_t up;
    size_t kept = rest_resolve(rest, rest_len, nullptr, &up);
    for (; up > 0 && cwd_len > 0; --up)
        while (cwd_len > 0 && cwd[--cwd_len] != '/') {
        }
    int trailing = cwd_len + kept == 0 || (whole_len > 0 && is_separator(whole[whole_len - 1]));
    size_t total = d->dir_len + cwd_len + kept + (trailing ? 1 : 0);
    if (total + 1 > size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    memcpy(out, d->dir, d->dir_len);
    memcpy(out + d->dir_len, cwd, cwd_len);
    rest_resolve(rest, rest_len, out + d->dir_len + cwd_len + kept, &up);
    if (trailing)
        out[total - 1] = '/';
    out[total] = '\0';
    return 1;
}

// --- volumes -------------------------------------------------------------------------

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(ascii_lower(c));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Decodes the \xHH escapes of a /dev/disk/by-label name.
static void label_decode(const char *name, char *label, size_t size)
{
    size_t n = 0;
    for (const char *p = name; *p && n + 1 < size; ++n) {
        int hi, lo;
        if (p[0] == '\\' && p[1] == 'x' && (hi = hex_digit(p[2])) >= 0 && (lo = hex_digit(p[3])) >= 0) {
            label[n] = static_cast<char>(hi * 16 + lo);
            p += 4;
        } else {
            label[n] = *p++;
        }
    }
    label[n] = '\0';
}

int plat_volume_label(const char *root, char *label, size_t size)
{
    int index = drive_index(root, strlen(root));
    if (index < 0 || size == 0)
        return 0;
    drives_load();
    const drive_entry *d = &drives[index];
    if (!d->dir)
        return 0;
    // The drive's folder must be a directory that the user may enter now
    // (reading it is not needed: a folder of mode 711 holds folders that
    // can be listed). A file, a link to one, a fifo or a folder gone since
    // the table was written is no volume; stat opens nothing, so a fifo
    // never holds the check up.
    const char *dir = d->dir_len ? d->dir : "/";
    struct stat st;
    int r;
    POSIX_RETRY(r, posix_sys.stat(dir, &st));
    if (r != 0 || !S_ISDIR(st.st_mode))
        return 0;
    POSIX_RETRY(r, posix_sys.faccessat(dir, X_OK));
    if (r != 0)
        return 0;
    label[0] = '\0';
    if (d->label) {
        size_t n = strlen(d->label);
        if (n >= size)
            n = size - 1;
        memcpy(label, d->label, n);
        label[n] = '\0';
        return 1;
    }
    // The label of the file system mounted there, where the system tells it.
    DIR *by_label = posix_sys.opendir("/dev/disk/by-label");
    if (!by_label)
        return 1;
    while (struct dirent *e = posix_sys.readdir(by_label)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat dev;
        POSIX_RETRY(r, posix_sys.fstatat(dirfd(by_label), e->d_name, &dev, 0));
        if (r == 0 && S_ISBLK(dev.st_mode) && dev.st_rdev == st.st_dev) {
            label_decode(e->d_name, label, size);
            break;
        }
    }
    closedir(by_label);
    return 1;
}
