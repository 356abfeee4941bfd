// The POSIX platform layer: drive table, path mapping, directory search,
// text-mode catalog files, glyphs and buffered standard output.
// POSIX calls only; no Windows names here.
#include "platform/platform.h"
#include "platform/posix_hooks.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

static_assert(PLAT_PATH_MAX >= PATH_MAX, "the working path must hold any POSIX path");

// --- replaceable system calls ------------------------------------------------

static int real_openat(int dirfd, const char *path, int flags)
{
    return dirfd < 0 ? open(path, flags) : openat(dirfd, path, flags);
}

// Directory opens and reads go through these so that a test can make them fail.
posix_openat_fn posix_openat = real_openat;

#ifdef __linux__
static long real_getdents(int fd, char *buf, size_t size)
{
    return syscall(SYS_getdents64, fd, buf, size);
}
posix_getdents_fn posix_getdents = real_getdents;
#endif

// --- standard output -----------------------------------------------------------

// Fully buffered when standard output is not a terminal; a terminal gets
// every line as it is drawn.
static char out_buffer[64 * 1024];
static size_t out_used;
static int out_is_terminal;
static int out_closed; // descriptor 1 was not open at start

// Writes everything or ends the run: output that cannot be written must not
// end in success. A broken pipe ends the process through SIGPIPE, quietly.
// A descriptor left in non-blocking mode by another program is waited for.
static void out_write_all(const char *text, size_t n)
{
    while (n > 0) {
        ssize_t done = write(1, text, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {1, POLLOUT, 0};
            if (poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (done <= 0)
            _exit(PLAT_EXIT_OUTPUT);
        text += done;
        n -= static_cast<size_t>(done);
    }
}

static void out_flush(void)
{
    out_write_all(out_buffer, out_used);
    out_used = 0;
}

void plat_write(const char *text, size_t n)
{
    if (out_closed)
        _exit(PLAT_EXIT_OUTPUT);
    if (n > sizeof out_buffer - out_used) {
        out_flush();
        if (n >= sizeof out_buffer) { // large pieces go straight out
            out_write_all(text, n);
            return;
        }
    }
    memcpy(out_buffer + out_used, text, n);
    out_used += n;
    if (out_is_terminal && memchr(text, '\n', n))
        out_flush();
}

void plat_write_name(const char *text, size_t n)
{
    plat_write(text, n);
}

void plat_exit(int status)
{
    out_flush();
    _exit(status & 0xFF); // -1 reaches the shell as 255
}

void plat_init(void)
{
    // Descriptors 0 to 2 that are not open are filled with /dev/null, so that
    // no file this run opens can take their place; a closed standard output
    // is remembered and fails the first write.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        if (fd == 1)
            out_closed = 1;
        int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
    out_is_terminal = isatty(1);
}

// --- environment -----------------------------------------------------------------

const char *plat_getenv(const char *name)
{
    return getenv(name);
}

int plat_is_lead_byte(unsigned char)
{
    return 0;
}

// --- glyphs ------------------------------------------------------------------------

static int ascii_lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Whether the locale named by LC_ALL, LC_CTYPE or LANG (the first that is set
// and not empty) uses UTF-8. The locale itself is never loaded.
static int locale_is_utf8(void)
{
    static const char *const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char *name : names) {
        const char *v = getenv(name);
        if (!v || !*v)
            continue;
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
    return 0;
}

const char *plat_extended_glyph(int index)
{
    // Vertical, branch, last: code page 437 bytes, or the same box-drawing
    // characters in UTF-8 (U+2502, U+251C, U+2514, U+2500).
    static const char *const cp437[] = {"\xB3  ", "\xC3\xC4\xC4", "\xC0\xC4\xC4"};
    static const char *const utf8[] = {"\xE2\x94\x82  ", "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80",
                                       "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80"};
    static int utf8_chosen = -1;
    if (utf8_chosen < 0)
        utf8_chosen = locale_is_utf8();
    if (index < 0 || index > 2)
        index = 0;
    return utf8_chosen ? utf8[index] : cp437[index];
}

// --- drive table -------------------------------------------------------------------

// One slot per letter A to Z. dir is the POSIX directory without a trailing
// '/' (the root is the empty text); label is null when the table gives none.
struct drive_entry {
    const char *dir;
    size_t dir_len;
    const char *label;
};

static drive_entry drives[26];
static int drives_loaded;

static int letter_index(char c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    return -1;
}

// DIRPLOT_DRIVES: "X=DIR" or "X=DIR|LABEL" entries separated by ';'; DIR
// must be absolute; malformed entries are ignored, a later entry for the
// same letter replaces an earlier one. Unset or empty: C: is "/".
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
    char *table = strdup(value);
    if (!table)
        return;
    for (char *entry = table; entry;) {
        char *end = strchr(entry, ';');
        if (end)
            *end++ = '\0';
        int index = letter_index(entry[0]);
        if (index >= 0 && entry[1] == '=' && entry[2] == '/') {
            char *dir = entry + 2;
            char *bar = strchr(dir, '|');
            if (bar)
                *bar = '\0';
            size_t len = strlen(dir);
            while (len > 0 && dir[len - 1] == '/')
                dir[--len] = '\0';
            drives[index].dir = dir;
            drives[index].dir_len = len;
            drives[index].label = bar ? bar + 1 : nullptr;
        }
        entry = end;
    }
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
    // The entry whose directory is the longest whole-component prefix.
    size_t best = 0;
    for (int i = 0; i < 26; ++i) {
        const drive_entry *d = &drives[i];
        if (!d->dir || (cwd_drive >= 0 && d->dir_len <= best))
            continue;
        if (strncmp(cwd_path, d->dir, d->dir_len) != 0)
            continue;
        char next = cwd_path[d->dir_len];
        if (next != '/' && next != '\0')
            continue;
        cwd_drive = i;
        best = d->dir_len;
    }
    if (cwd_drive >= 0)
        cwd_rest = best;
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

// Maps a drive-qualified or plain path to a POSIX path in out (every '\'
// becomes '/'). Returns 0 when the drive is not in the table or the result
// does not fit.
static int map_path(const char *path, char *out, size_t size)
{
    const char *head = "";
    size_t head_len = 0;
    const char *rest = path;
    if (letter_index(path[0]) >= 0 && path[1] == ':') {
        drives_load();
        const drive_entry *d = &drives[letter_index(path[0])];
        if (!d->dir)
            return 0;
        rest = path + 2;
        if (rest[0] == '\\' || rest[0] == '/') {
            head = d->dir;
            head_len = d->dir_len;
        } else {
            cwd_load();
            if (cwd_drive == letter_index(path[0])) {
                head = cwd_path;
                head_len = strlen(cwd_path);
            } else {
                head = d->dir;
                head_len = d->dir_len;
            }
            // current directory + '/' + rest; the root's "" gives "/rest".
            if (head_len == 1 && head[0] == '/')
                head_len = 0;
            if (head_len + 1 >= size)
                return 0;
            memcpy(out, head, head_len);
            out[head_len] = '/';
            head = nullptr;
            ++head_len;
        }
    }
    size_t rest_len = strlen(rest);
    if (head_len + rest_len + 1 > size)
        return 0;
    if (head)
        memcpy(out, head, head_len);
    for (size_t i = 0; i <= rest_len; ++i)
        out[head_len + i] = rest[i] == '\\' ? '/' : rest[i];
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
    int index = letter_index(root[0]);
    if (index < 0 || root[1] != ':' || size == 0)
        return 0;
    drives_load();
    const drive_entry *d = &drives[index];
    if (!d->dir)
        return 0;
    // The drive's folder must be a directory that can be read now: a file,
    // a link to one, a fifo or a folder gone since the table was written is
    // no volume. O_DIRECTORY refuses what is not a directory before it is
    // opened, and O_NONBLOCK keeps a fifo from ever holding the check up.
    const char *dir = d->dir_len ? d->dir : "/";
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return 0;
    struct stat st;
    int ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    if (!ok)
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
    DIR *by_label = opendir("/dev/disk/by-label");
    if (!by_label)
        return 1;
    while (struct dirent *e = readdir(by_label)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat dev;
        if (fstatat(dirfd(by_label), e->d_name, &dev, 0) == 0 && S_ISBLK(dev.st_mode) &&
            dev.st_rdev == st.st_dev) {
            label_decode(e->d_name, label, size);
            break;
        }
    }
    closedir(by_label);
    return 1;
}

// --- directory search ------------------------------------------------------------

// The walker lists one directory at a time, depth first. Every directory
// on the way down stays open, so that a subdirectory opens relative to its
// parent's descriptor; the levels are exactly the directories being listed
// at the moment, which also serves the guard against link cycles.
// A level's inode number comes free with its listing (the "." entry); its
// full identity (fstat) is read only when a new directory has the same
// number, or before the level's descriptor is closed.
struct open_level {
    size_t len;    // length of its path in search_dir, ending in '/'
    int fd;        // -1 once closed to free a descriptor
    ino_t dot_ino; // the inode number its "." entry gives, 0 when none
    int known;     // dev and ino are read
    dev_t dev;
    ino_t ino;
};

// The POSIX path of the directory searched last, ending in '/'.
static char search_dir[2 * PATH_MAX + 8];
static size_t search_dir_len;

// Each level ends at a distinct '/' of search_dir, so this many always suffice.
static open_level levels[sizeof search_dir];
static size_t level_count;

// How many levels have their "." inode number in each bucket, and how many
// have none: a new directory whose bucket is empty is none of the levels,
// which spares most directories any comparison.
static unsigned short level_buckets[4096];
static size_t levels_without_dot;

static unsigned short *level_bucket(ino_t ino)
{
    return &level_buckets[(static_cast<uint64_t>(ino) * 0x9E3779B97F4A7C15u) >> 52];
}

// The entries of the directory searched last, as getdents64 records
// (8-byte inode, 8-byte offset, 2-byte record length, type byte, name).
// A second search of the same directory straight after the first is served
// from here. The buffer is kept and reused for every directory.
static char *entries;
static size_t entries_capacity;
static size_t entries_len;
static size_t entries_pos;
static int entries_valid;
static int entries_fd = -1; // the top level's descriptor, which the entries belong to
static unsigned search_mask;

enum { record_ino = 0, record_reclen = 16, record_type = 18, record_name = 19 };

struct plat_search {
    int unused;
};
static plat_search the_search;

static void level_push(size_t len, int fd, ino_t dot_ino)
{
    open_level *l = &levels[level_count++];
    l->len = len;
    l->fd = fd;
    l->dot_ino = dot_ino;
    l->known = 0;
    if (dot_ino)
        ++*level_bucket(dot_ino);
    else
        ++levels_without_dot;
}

static void level_pop(void)
{
    open_level *l = &levels[--level_count];
    if (l->fd >= 0)
        close(l->fd);
    if (l->dot_ino)
        --*level_bucket(l->dot_ino);
    else
        --levels_without_dot;
}

// Reads the identity of a level while it is open; 0 when it is not known.
static int level_identify(open_level *l)
{
    struct stat st;
    if (!l->known && l->fd >= 0 && fstat(l->fd, &st) == 0) {
        l->known = 1;
        l->dev = st.st_dev;
        l->ino = st.st_ino;
    }
    return l->known;
}

// Frees a descriptor by closing the shallowest open level; 0 when none is open.
static int level_close_shallowest(void)
{
    for (size_t i = 0; i < level_count; ++i)
        if (levels[i].fd >= 0) {
            level_identify(&levels[i]); // it cannot be read once closed
            close(levels[i].fd);
            levels[i].fd = -1;
            return 1;
        }
    return 0;
}

// Opens the directory rel below base_fd (the working directory when
// negative) in steps that each end at a '/' and fit PATH_MAX, for a path
// the system refuses whole. Fails with the errno of the step that failed.
static int dir_open_stepwise(int base_fd, const char *rel)
{
    int fd = base_fd;
    char step[PATH_MAX];
    while (*rel) {
        size_t n = strlen(rel);
        if (n >= sizeof step) {
            n = sizeof step - 1;
            while (n > 0 && rel[n - 1] != '/')
                --n;
        }
        int next = -1;
        if (n == 0) {
            errno = ENAMETOOLONG; // one component longer than PATH_MAX
        } else {
            memcpy(step, rel, n);
            step[n] = '\0';
            rel += n;
            next = posix_openat(fd, step, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        }
        int saved = errno;
        if (fd != base_fd)
            close(fd);
        errno = saved;
        if (next < 0)
            return -1;
        fd = next;
    }
    return fd; // rel is never empty, so this is a new descriptor
}

// Opens search_dir relative to the deepest level still open (by the whole
// path when none is). Running out of descriptors closes shallow levels
// and tries again, so deep trees never fail for it; a path longer than
// the system takes at once is opened in steps.
static int dir_open(void)
{
    for (;;) {
        int base_fd = -1;
        size_t base_len = 0;
        for (size_t i = level_count; i-- > 0;)
            if (levels[i].fd >= 0) {
                base_fd = levels[i].fd;
                base_len = levels[i].len;
                break;
            }
        const char *rel = search_dir + base_len;
        if (*rel == '\0')
            rel = base_fd >= 0 ? "." : "./";
        int fd = posix_openat(base_fd, rel, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno == ENAMETOOLONG)
            fd = dir_open_stepwise(base_fd, rel);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !level_close_shallowest())
            return fd;
    }
}

static void entries_reserve(size_t more)
{
    if (entries_capacity - entries_len >= more)
        return;
    // Twice what a read asks for, so that small directories never grow it.
    size_t capacity = entries_capacity ? entries_capacity : 64 * 1024;
    while (capacity - entries_len < more)
        capacity *= 2;
    char *bigger = static_cast<char *>(realloc(entries, capacity));
    if (!bigger)
        plat_exit(PLAT_EXIT_MEMORY); // a listing is never cut short silently
    entries = bigger;
    entries_capacity = capacity;
}

// Reads every entry of the open directory fd into entries.
static void entries_read(int fd)
{
    entries_len = 0;
#ifdef __linux__
    for (;;) {
        entries_reserve(32 * 1024);
        long n = posix_getdents(fd, entries + entries_len, entries_capacity - entries_len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the end, or a read error: what was read is delivered
        entries_len += static_cast<size_t>(n);
    }
#else
    int copy = dup(fd);
    DIR *dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            close(copy);
        return;
    }
    while (struct dirent *e = readdir(dir)) {
        size_t name_len = strlen(e->d_name);
        size_t reclen = (record_name + name_len + 1 + 7) & ~static_cast<size_t>(7);
        entries_reserve(reclen);
        char *rec = entries + entries_len;
        memset(rec, 0, record_name);
        uint64_t ino = e->d_ino;
        memcpy(rec + record_ino, &ino, sizeof ino);
        unsigned short r = static_cast<unsigned short>(reclen);
        memcpy(rec + record_reclen, &r, sizeof r);
        rec[record_type] = static_cast<char>(e->d_type);
        memcpy(rec + record_name, e->d_name, name_len + 1);
        entries_len += reclen;
    }
    closedir(dir);
#endif
}

// The inode number of the "." entry of the entries read, 0 when none.
static ino_t entries_dot_ino(void)
{
    for (size_t pos = 0; pos < entries_len;) {
        const char *rec = entries + pos;
        unsigned short reclen;
        memcpy(&reclen, rec + record_reclen, sizeof reclen);
        if (reclen == 0)
            break;
        if (rec[record_name] == '.' && rec[record_name + 1] == '\0') {
            uint64_t ino;
            memcpy(&ino, rec + record_ino, sizeof ino);
            return static_cast<ino_t>(ino);
        }
        pos += reclen;
    }
    return 0;
}

// Whether the open directory fd, whose "." entry gives dot_ino, is one of
// the levels. Only levels that the inode numbers do not tell apart cost an
// fstat, once each.
static int level_is_listed(int fd, ino_t dot_ino)
{
    if (dot_ino && *level_bucket(dot_ino) == 0 && levels_without_dot == 0)
        return 0;
    struct stat st;
    int have_st = 0;
    for (size_t i = 0; i < level_count; ++i) {
        open_level *l = &levels[i];
        if (l->dot_ino != dot_ino && l->dot_ino && dot_ino)
            continue;
        if (!have_st) {
            if (fstat(fd, &st) != 0)
                return 1; // not known to be new: not descended
            have_st = 1;
        }
        if (level_identify(l) && l->dev == st.st_dev && l->ino == st.st_ino)
            return 1;
    }
    return 0;
}

plat_search *plat_search_open(const char *pattern, unsigned mask)
{
    static char path[sizeof search_dir];
    if (!map_path(pattern, path, sizeof path))
        return nullptr;
    // The directory part, up to and including the last '/'; the final
    // component is the "*.*" pattern, which matches every name.
    char *slash = strrchr(path, '/');
    size_t dir_len = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    path[dir_len] = '\0';
    search_mask = mask;

    if (entries_valid && dir_len == search_dir_len && memcmp(path, search_dir, dir_len) == 0) {
        entries_pos = 0;
        return &the_search;
    }

    // Leave the levels that are not on the way to this directory: those
    // whose path is not a proper prefix of its path.
    while (level_count > 0) {
        const open_level *l = &levels[level_count - 1];
        if (l->len < dir_len && memcmp(search_dir, path, l->len) == 0)
            break;
        level_pop();
    }
    memcpy(search_dir, path, dir_len + 1);
    search_dir_len = dir_len;
    entries_valid = 0;
    entries_fd = -1;

    int fd = dir_open();
    if (fd < 0)
        return nullptr;
    entries_read(fd);
    // A directory already being listed (reached again through a link) is
    // drawn by its parent but not descended.
    ino_t dot_ino = entries_dot_ino();
    if (level_is_listed(fd, dot_ino)) {
        close(fd);
        return nullptr;
    }
    level_push(dir_len, fd, dot_ino);
    entries_fd = fd;
    entries_valid = 1;
    entries_pos = 0;
    return &the_search;
}

int plat_search_next(plat_search *, unsigned *attrs, const char **name)
{
    while (entries_pos < entries_len) {
        char *rec = entries + entries_pos;
        unsigned short reclen;
        memcpy(&reclen, rec + record_reclen, sizeof reclen);
        if (reclen == 0)
            break;
        entries_pos += reclen;
        unsigned char *type = reinterpret_cast<unsigned char *>(rec + record_type);
        const char *entry_name = rec + record_name;
        // Only links and unknown types cost a stat; a link to a directory
        // counts as a directory. The answer is kept for a second pass.
        if (*type == DT_LNK || *type == DT_UNKNOWN) {
            struct stat st;
            int dir = entries_fd >= 0 && fstatat(entries_fd, entry_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            *type = dir ? DT_DIR : DT_REG;
        }
        unsigned a = *type == DT_DIR ? PLAT_ATTR_DIRECTORY : PLAT_ATTR_ARCHIVE;
        if (!plat_attr_matches(a, search_mask))
            continue;
        *attrs = a;
        *name = entry_name;
        return 1;
    }
    return 0;
}

void plat_search_close(plat_search *)
{
    // The directory stays open as a level for its subdirectories.
}

// --- catalog files ---------------------------------------------------------------------

struct plat_file {
    int fd;
    int ended; // a 0x1A byte or the end of the file was reached
    size_t pos;
    size_t len;
    unsigned char buf[64 * 1024];
};

plat_file *plat_file_open(const char *path)
{
    char posix_path[PATH_MAX];
    if (!map_path(path, posix_path, sizeof posix_path))
        return nullptr;
    // Non-blocking, so that a fifo cannot hold the open; only a regular
    // file is a catalog.
    int fd = open(posix_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    plat_file *file = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        file = static_cast<plat_file *>(malloc(sizeof *file));
    if (!file) {
        close(fd);
        return nullptr;
    }
    file->fd = fd;
    file->ended = 0;
    file->pos = 0;
    file->len = 0;
    return file;
}

int plat_file_getc(plat_file *file)
{
    for (;;) {
        if (file->ended)
            return -1;
        if (file->pos == file->len) {
            ssize_t n = read(file->fd, file->buf, sizeof file->buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                file->ended = 1;
                return -1;
            }
            file->pos = 0;
            file->len = static_cast<size_t>(n);
        }
        unsigned char c = file->buf[file->pos++];
        if (c == '\r')
            continue; // text mode: carriage returns are dropped
        if (c == 0x1A) {
            file->ended = 1; // and 0x1A ends the data
            return -1;
        }
        return c;
    }
}

void plat_file_close(plat_file *file)
{
    close(file->fd);
    free(file);
}
