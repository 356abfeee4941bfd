// The POSIX directory search: one directory at a time, depth first, each
// directory read whole with getdents64 (readdir elsewhere).
// POSIX calls only; no Windows names here.
#include "platform/platform.h"
#include "platform/layer.h"
#include "platform/posix_internal.h"
#include "platform/posix_syscall.h"
#include "platform/readahead.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// --- faults ------------------------------------------------------------------------

// Whether error, from opening or reading a directory or from the stat of an
// entry, says that it is not there to be read: missing, not a directory, no
// access, a link that is not followed (or loops), a path too long for the
// system. Such a directory is drawn with nothing below it. Every other
// error is a fault.
static int error_is_unreadable(int error)
{
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM || error == ELOOP ||
           error == ENAMETOOLONG;
}

static int search_fault; // the first fault's PLAT_FAULT_ reason; the listing lacks entries

// Notes a fault with its errno; the first one gives the reason.
static void search_fault_met(int error)
{
    if (search_fault)
        return;
    if (error == EIO)
        search_fault = PLAT_FAULT_DEVICE;
    else if (error == ENOMEM)
        search_fault = PLAT_FAULT_MEMORY;
    else if (error == EMFILE || error == ENFILE)
        search_fault = PLAT_FAULT_FILES;
    else
        search_fault = PLAT_FAULT_OTHER;
}

static void search_error(int error)
{
    if (!error_is_unreadable(error))
        search_fault_met(error);
}

int plat_search_faulted(void)
{
    return search_fault;
}

// --- directory search ------------------------------------------------------------

// The walker lists one directory at a time, depth first, and tells the
// layer where it is (plat_search_enter, plat_search_leave): its position
// is the start directory's POSIX path and the names it entered, each
// followed by '/', however long. Names are taken as they are ('\'
// included) and never read back out of the path. Every directory
// on the way down stays open, so that a subdirectory opens relative to its
// parent's descriptor; the levels are exactly the directories being listed
// at the moment (level i is position i), which also serves the guard
// against the loops that links cannot make (a bind mount of an ancestor).
// A level's inode number comes free with its listing (the "." entry); its
// full identity (fstat) is read only when a new directory has the same
// number, or before the level's descriptor is closed.
struct open_level {
    size_t len;    // length of its path in search_dir, ending in '/'
    int fd;        // -1 once closed to free a descriptor
    int served;    // fd came from a reader: handed back to be closed off this thread
    ino_t dot_ino; // the inode number its "." entry gives, 0 when none
    int known;     // dev and ino are read
    dev_t dev;
    ino_t ino;
};

// The POSIX path of the walker's position, ending in '/', and where each
// entered name begins in it (the path length of each position above).
static char *search_dir;
static size_t search_dir_len;
static size_t search_dir_capacity;
static size_t *positions;
static size_t position_count; // names entered; 0 at the start directory
static size_t position_capacity;

// What the searches at the position give: not searched yet; the entries
// read (a second search is served from them); nothing (the directory could
// not be read, or was refused).
enum position_state { position_new, position_read, position_empty };
static position_state position_now = position_new;

// Why the directory searched last could not be read (PLAT_UNREADABLE_*),
// or 0: it was read, refused by the walk, or met a fault.
static int search_reason;

// Whether the directory at the position, below the start, is a symbolic
// link, as its parent (the deepest level, when it is open) holds it.
static int position_is_link(void);

// A directory that could not be opened or read for error: a fault, or a
// reason. Below the start the last component is opened without following
// a link, which fails with ELOOP or, with O_DIRECTORY, ENOTDIR: a link
// there is refused, and has no reason. ELOOP at the start is a link loop.
static void search_dir_error(int error)
{
    search_error(error);
    if ((error == ELOOP || error == ENOTDIR) && position_count > 0 && position_is_link()) {
        search_reason = 0;
        return;
    }
    switch (error) {
    case ENOENT:
        search_reason = PLAT_UNREADABLE_MISSING;
        break;
    case ENOTDIR:
        search_reason = PLAT_UNREADABLE_NOT_DIRECTORY;
        break;
    case EACCES:
    case EPERM:
        search_reason = PLAT_UNREADABLE_DENIED;
        break;
    case ENAMETOOLONG:
        search_reason = PLAT_UNREADABLE_TOO_LONG;
        break;
    case ELOOP:
        search_reason = PLAT_UNREADABLE_OTHER;
        break;
    default:
        search_reason = 0; // a fault
    }
}

int plat_search_unreadable(void)
{
    return search_reason;
}

static void search_dir_reserve(size_t n)
{
    search_dir = static_cast<char *>(layer_reserve(search_dir, &search_dir_capacity, n, 1, 64));
}

// The open levels, level i the directory at position i; the first
// levels_closed of them have given their descriptors back (the shallowest
// go first), the rest are open. The levels of the positions the walker
// left are closed when it next enters or searches (levels_left), so the
// directories still open when the walk ends cost no close.
static open_level *levels;
static size_t level_count;
static size_t level_capacity;
static size_t levels_closed;

// How many levels have their "." inode number in each bucket, and how many
// have none: a new directory whose bucket is empty is none of the levels,
// which spares most directories any comparison.
static unsigned level_buckets[4096];
static size_t levels_without_dot;

static unsigned *level_bucket(ino_t ino)
{
    return &level_buckets[(static_cast<uint64_t>(ino) * 0x9E3779B97F4A7C15u) >> 52];
}

// The entries of the directory searched last, as getdents64 records
// (8-byte inode, 8-byte offset, 2-byte record length, type byte, name).
// A second search of the same directory straight after the first is served
// from here. The buffer is kept and reused for every directory.
// listing.handle is the top level's descriptor, which the entries belong to.
static ra_listing listing = {nullptr, 0, 0, -1, 0, {0, 0}};
static size_t entries_pos;
static unsigned search_mask;

static const int dir_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

static int dir_openat(int dirfd, const char *path, int flags)
{
    int fd;
    POSIX_RETRY(fd, posix_sys.openat(dirfd, path, flags));
    return fd;
}

struct plat_search {
    int unused;
};
static plat_search the_search;

// A directory's identity, when it has been read.
struct dir_identity {
    int known;
    dev_t dev;
    ino_t ino;
};

static void level_push(size_t len, int fd, ino_t dot_ino, const dir_identity *id)
{
    levels = static_cast<open_level *>(layer_reserve(levels, &level_capacity, level_count + 1, sizeof *levels, 64));
    open_level *l = &levels[level_count++];
    l->len = len;
    l->fd = fd;
    l->served = 0;
    l->dot_ino = dot_ino;
    l->known = id->known;
    l->dev = id->dev;
    l->ino = id->ino;
    if (dot_ino)
        ++*level_bucket(dot_ino);
    else
        ++levels_without_dot;
}

static void level_pop(void)
{
    open_level *l = &levels[--level_count];
    if (l->fd >= 0 && l->served)
        ra_hand_back(l->fd);
    else if (l->fd >= 0)
        close(l->fd);
    if (levels_closed > level_count)
        levels_closed = level_count;
    if (l->dot_ino)
        --*level_bucket(l->dot_ino);
    else
        --levels_without_dot;
}

// Reads the identity of a level while it is open; 0 when it is not known.
// One that cannot be read is a fault: the guard against bind mounts cannot
// tell whether the level is listed again below itself.
static int level_identify(open_level *l)
{
    struct stat st;
    if (!l->known && l->fd >= 0) {
        if (posix_sys.fstat(l->fd, &st) == 0) {
            l->known = 1;
            l->dev = st.st_dev;
            l->ino = st.st_ino;
        } else {
            search_fault_met(errno);
        }
    }
    return l->known;
}

// Closes the levels below the position.
static void levels_left(void)
{
    while (level_count > position_count + 1)
        level_pop();
}

static int position_is_link(void)
{
    if (level_count != position_count || levels[level_count - 1].fd < 0)
        return 1; // the parent is not at hand: taken for the refused link it most likely is
    size_t start = positions[position_count - 1];
    char *name = search_dir + start;
    search_dir[search_dir_len - 1] = '\0';
    struct stat st;
    int r;
    POSIX_RETRY(r, posix_sys.fstatat(levels[level_count - 1].fd, name, &st, AT_SYMLINK_NOFOLLOW));
    int error = errno;
    search_dir[search_dir_len - 1] = '/';
    if (r != 0) {
        search_error(error); // a fault unless it is gone
        return 1;            // taken for the refused link it most likely is
    }
    return S_ISLNK(st.st_mode);
}

// Frees a descriptor by closing the shallowest open level; 0 when none is
// open. The readers' descriptors are given back before any level's.
static int level_close_shallowest(void)
{
    if (ra_give_back())
        return 1;
    if (levels_closed == level_count)
        return 0;
    open_level *l = &levels[levels_closed++];
    level_identify(l); // it cannot be read once closed
    close(l->fd);
    l->fd = -1;
    return 1;
}

// Opens the directory rel below base_fd (the working directory when
// negative) in steps that each end at a '/' and fit PATH_MAX, for a path
// the system refuses whole; last_flags are added for the last step. Fails
// with the errno of the step that failed.
static int dir_open_stepwise(int base_fd, const char *rel, int last_flags)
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
            next = dir_openat(fd, step, dir_open_flags | (*rel ? 0 : last_flags));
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
// path when none is), with last_flags added for its last component.
// Running out of descriptors closes shallow levels and tries again, so deep
// trees never fail for it; a path longer than the system takes at once is
// opened in steps.
static int dir_open_levels(int last_flags)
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
        int fd = dir_openat(base_fd, rel, dir_open_flags | last_flags);
        if (fd < 0 && errno == ENAMETOOLONG)
            fd = dir_open_stepwise(base_fd, rel, last_flags);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !level_close_shallowest())
            return fd;
    }
}

// Opens search_dir. Only the start directory may be reached through a
// symbolic link: below it a link is never descended, so it can neither
// loop nor leave the tree (the open fails with ELOOP). The trailing '/'
// would make the system follow a final link, so it is cut meanwhile.
static int dir_open(void)
{
    if (position_count == 0)
        return dir_open_levels(0);
    search_dir[search_dir_len - 1] = '\0';
    int fd = dir_open_levels(O_NOFOLLOW);
    search_dir[search_dir_len - 1] = '/';
    return fd;
}

// Room for more bytes after the entries read; at first twice what a read
// asks for, so that small directories never grow it.
static void entries_reserve(size_t more)
{
    listing.entries = static_cast<char *>(
        layer_reserve(listing.entries, &listing.capacity, listing.len + more, 1, 64 * 1024));
}

// Whether the records in entries[0..len) name only "." and "..".
static int entries_only_dots(size_t len)
{
    size_t pos = 0;
    while (const char *rec = record_next(listing.entries, len, &pos))
        if (!layer_is_dots(rec + record_name))
            return 0;
    return 1;
}

// Reads every entry of the open directory fd into entries. A read that
// fails keeps what was read before it. Failing before any entry but "."
// and ".." is classified like a failed open: Linux gives the dots of a
// directory it then refuses to list (/proc/N/map_files without the
// capability). A directory removed while it is read (ENOENT: the /proc
// folders of a process that ends) is missing, with what was read; any
// other failure once an entry has been read is a fault.
static int read_failure_unreadable(int error)
{
    return error == ENOENT || entries_only_dots(listing.len);
}

// Reads the entries with getdents64 (Linux). The read-ahead is told of
// each read's records as they come; reads of 32 KiB at most, so that a
// large directory tells it of its subdirectories long before its end.
static void entries_read_getdents(int fd)
{
    const size_t read_size = 32 * 1024;
    ra_own_begin(fd);
    for (;;) {
        entries_reserve(read_size);
        long n;
        POSIX_RETRY(n, posix_sys.getdents(fd, listing.entries + listing.len, read_size));
        if (n < 0) {
            if (read_failure_unreadable(errno))
                search_dir_error(errno);
            else
                search_fault_met(errno);
        }
        if (n <= 0)
            break;
        ra_own_records(listing.entries + listing.len, static_cast<size_t>(n));
        listing.len += static_cast<size_t>(n);
    }
    ra_own_end();
}

// Reads the entries with readdir (elsewhere), through a copy of fd, each
// entry stored as a getdents64 record.
static void entries_read_readdir(int fd)
{
    int copy = posix_sys.dup(fd);
    DIR *dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        search_dir_error(errno);
        if (copy >= 0)
            close(copy);
        return;
    }
    for (;;) {
        errno = 0;
        struct dirent *e = posix_sys.readdir(dir);
        if (!e) {
            if (errno != 0 && !read_failure_unreadable(errno))
                search_fault_met(errno);
            else if (errno != 0)
                search_dir_error(errno);
            break; // the end, or a read error
        }
        size_t name_len = strlen(e->d_name);
        size_t reclen = (record_name + name_len + 1 + 7) & ~static_cast<size_t>(7);
        entries_reserve(reclen);
        char *rec = listing.entries + listing.len;
        memset(rec, 0, record_name);
        uint64_t ino = e->d_ino;
        memcpy(rec + record_ino, &ino, sizeof ino);
        unsigned short r = static_cast<unsigned short>(reclen);
        memcpy(rec + record_reclen, &r, sizeof r);
        rec[record_type] = static_cast<char>(e->d_type);
        memcpy(rec + record_name, e->d_name, name_len + 1);
        listing.len += reclen;
    }
    closedir(dir);
}

// Reads every entry of the open directory fd into entries, by the
// system's call for it (the table has getdents64 on Linux only).
static void entries_read(int fd)
{
    listing.len = 0;
    if (posix_sys.getdents)
        entries_read_getdents(fd);
    else
        entries_read_readdir(fd);
}

// The inode number of the "." entry of the entries read, 0 when none.
static ino_t entries_dot_ino(void)
{
    return static_cast<ino_t>(record_dot_ino(listing.entries, listing.len));
}

// Whether the open directory fd, whose "." entry gives dot_ino, is one of
// the levels. Only levels that the inode numbers do not tell apart cost an
// fstat, once each.
// The identity of the open directory fd into *id, unless it is known.
static int dir_identify(int fd, dir_identity *id)
{
    struct stat st;
    if (!id->known && posix_sys.fstat(fd, &st) == 0) {
        id->known = 1;
        id->dev = st.st_dev;
        id->ino = st.st_ino;
    }
    return id->known;
}

// Whether the "." entries of this file system give no inode numbers: a
// FUSE file system without them gives every entry the same one. Its
// directories are then told apart by their identities alone, read as each
// is opened, when the system still has them at hand.
static int dots_without_inodes;

static const ino_t fuse_unknown_ino = 0xffffffff;

static int level_is_listed(int fd, ino_t dot_ino, dir_identity *id)
{
    if (dot_ino == fuse_unknown_ino)
        dots_without_inodes = 1;
    if (dot_ino && *level_bucket(dot_ino) == 0 && levels_without_dot == 0)
        return 0;
    for (size_t i = 0; i < level_count; ++i) {
        open_level *l = &levels[i];
        if (l->dot_ino != dot_ino && l->dot_ino && dot_ino)
            continue;
        if (!dir_identify(fd, id)) {
            search_fault_met(errno); // not known to be new: not descended
            return 1;
        }
        if (level_identify(l) && l->dev == id->dev && l->ino == id->ino)
            return 1;
    }
    return 0;
}

// A directory that a reader has read already: its entries and descriptor
// come from there, and it becomes a level like one read here. Returns 0
// when the walker must read it itself, 1 when served, -1 when it is one of
// the levels (reached again through a bind mount).
static int search_served(size_t dir_len)
{
    if (!ra_take(&listing))
        return 0;
    int fd = static_cast<int>(listing.handle);
    ino_t dot_ino = entries_dot_ino();
    dir_identity id = {listing.identified, static_cast<dev_t>(listing.identity[0]),
                       static_cast<ino_t>(listing.identity[1])};
    if (level_is_listed(fd, dot_ino, &id)) {
        close(fd);
        listing.handle = -1;
        return -1;
    }
    level_push(dir_len, fd, dot_ino, &id);
    levels[level_count - 1].served = 1;
    position_now = position_read;
    entries_pos = 0;
    return 1;
}

// The start directory of a walk, from its pattern: the directory part of
// the mapped pattern (up to its last '/'; the "*.*" after it matches every
// name). The levels of an earlier walk are left unless it is the same
// directory, whose second search is served from its first. 0, with the
// reason, when the pattern names nothing (a drive not in the table) or
// its path is too long.
static int search_start(const char *pattern)
{
    static char path[2 * PATH_MAX + 8];
    if (!posix_map_path(pattern, path, sizeof path)) {
        int error = errno;
        while (level_count > 0)
            level_pop();
        search_dir_len = 0;
        position_now = position_new;
        search_reason = error == ENOENT ? PLAT_UNREADABLE_MISSING : PLAT_UNREADABLE_TOO_LONG;
        return 0;
    }
    char *slash = strrchr(path, '/');
    size_t dir_len = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    if (position_now != position_new && dir_len == search_dir_len && memcmp(path, search_dir, dir_len) == 0)
        return 1;
    while (level_count > 0)
        level_pop();
    search_dir_reserve(dir_len + 1);
    memcpy(search_dir, path, dir_len);
    search_dir[dir_len] = '\0';
    search_dir_len = dir_len;
    position_now = position_new;
    ra_walk_start();
    return 1;
}

plat_search *plat_search_open(const char *pattern, unsigned mask)
{
    search_mask = mask;
    // Below the start the position says which directory this is; the
    // pattern, the walker's path of it, is not read again.
    if (position_count == 0 && !search_start(pattern))
        return nullptr;
    if (position_now == position_read) {
        entries_pos = 0;
        return &the_search;
    }
    if (position_now == position_empty)
        return nullptr;

    search_reason = 0;
    position_now = position_empty;
    listing.handle = -1;
    levels_left();
    if (level_count > position_count)
        level_pop(); // searched before: read again
    if (int served = search_served(search_dir_len))
        return served > 0 ? &the_search : nullptr;

    int fd = dir_open();
    if (fd < 0) {
        search_dir_error(errno);
        return nullptr;
    }
    dir_identity id = {0, 0, 0};
    if (dots_without_inodes)
        dir_identify(fd, &id); // a failure is met again below
    entries_read(fd);
    // A directory already being listed (reached again through a bind
    // mount) is drawn by its parent but not descended.
    ino_t dot_ino = entries_dot_ino();
    if (level_is_listed(fd, dot_ino, &id)) {
        close(fd);
        search_reason = 0;
        return nullptr;
    }
    level_push(search_dir_len, fd, dot_ino, &id);
    listing.handle = fd;
    position_now = position_read;
    entries_pos = 0;
    return &the_search;
}

// Whether the entry `name` of the directory read last is a directory, links
// followed. An entry whose stat fails counts as a file: a dangling link, or,
// when the failure is a fault, an entry whose kind cannot be known.
static int entry_is_directory(const char *name)
{
    struct stat st;
    int r;
    POSIX_RETRY(r, posix_sys.fstatat(static_cast<int>(listing.handle), name, &st, 0));
    if (r != 0)
        search_error(errno);
    return r == 0 && S_ISDIR(st.st_mode);
}

int plat_search_next(plat_search *, unsigned *attrs, const char **name)
{
    // The records are the search's own: a type found by a stat is kept in them.
    while (char *rec = const_cast<char *>(record_next(listing.entries, listing.len, &entries_pos))) {
        unsigned char *type = reinterpret_cast<unsigned char *>(rec + record_type);
        const char *entry_name = rec + record_name;
        // Only links and unknown types cost a stat; a link to a directory
        // counts as a directory; "." and ".." are directories whatever a
        // stat says. The answer is kept for a second pass.
        if (*type == DT_LNK || *type == DT_UNKNOWN) {
            int dir = layer_is_dots(entry_name) || (listing.handle >= 0 && entry_is_directory(entry_name));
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

// The walker descends into the subdirectory `name` of its position.
void plat_search_enter(const char *name)
{
    levels_left();
    size_t n = strlen(name);
    positions = static_cast<size_t *>(layer_reserve(positions, &position_capacity, position_count + 1, sizeof *positions, 64));
    positions[position_count++] = search_dir_len;
    search_dir_reserve(search_dir_len + n + 2);
    memcpy(search_dir + search_dir_len, name, n);
    search_dir_len += n;
    search_dir[search_dir_len++] = '/';
    search_dir[search_dir_len] = '\0';
    position_now = position_new;
    ra_enter(name, n);
}

// The walker is back in the parent.
void plat_search_leave(void)
{
    if (position_count == 0)
        return;
    ra_leave();
    search_dir_len = positions[--position_count];
    search_dir[search_dir_len] = '\0';
    position_now = position_new;
}

void plat_search_close(plat_search *)
{
    // The directory stays open as a level for its subdirectories.
}
