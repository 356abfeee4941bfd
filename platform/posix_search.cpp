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

// --- the search's state ----------------------------------------------------------

// The walker lists one directory at a time, depth first, and tells the
// layer where it is (plat_search_enter, plat_search_leave): its position
// is the start directory's POSIX path and the names it entered, each
// followed by '/', however long. Names are taken as they are ('\'
// included) and never read back out of the path. Every directory
// on the way down stays open as a level, so that a subdirectory opens
// relative to its parent's descriptor; the levels are exactly the
// directories being listed at the moment, which also serves the guard
// against the loops that links cannot make (a bind mount of an ancestor).
// A level's inode number comes free with its listing (the "." entry); its
// full identity (fstat) is read only when a new directory has the same
// number, or before the level's descriptor is closed.
struct open_level {
    size_t len;    // length of its path in the search's dir, ending in '/'
    int fd;        // -1 once closed to free a descriptor
    int served;    // fd came from a reader: handed back to be closed off this thread
    ino_t dot_ino; // the inode number its "." entry gives, 0 when none
    int known;     // dev and ino are read
    dev_t dev;
    ino_t ino;
};

// What the searches at the position give: not searched yet; the entries
// read (a second search is served from them); nothing (the directory could
// not be read, or was refused).
enum position_state { position_new, position_read, position_empty };

// The walk's search, whole: where the walker is, the levels open on the
// way there, the entries of the directory searched last, and what the walk
// met. There is one (the_search); plat_search_open hands it out.
//
// What always holds between two calls of the layer (search_check proves
// it after every step in the test builds):
// - The position is counted once, by depth. Every directory on the way
//   to it is a level (the walker enters only a name that a read of its
//   parent delivered): depth <= level_count, and levels[k], k <= depth, is
//   the directory of position k, its path the first levels[k].len bytes of
//   dir; those lengths grow with k, each ends in '/', and the one at the
//   position is dir_len. The levels past depth are the ones the walker
//   left, closed at its next enter or search (levels_left).
// - The position's own level is there once it is read: now is
//   position_read only when level_count == depth + 1, and listing.handle
//   is that level's descriptor.
// - levels_closed <= level_count; exactly the levels below levels_closed
//   have no descriptor (the shallowest are closed first).
// - levels_without_dot counts the levels whose "." gave no inode number;
//   every other level is counted in the bucket of its number.
struct plat_search {
    // The entries of the directory searched last, as getdents64 records
    // (8-byte inode, 8-byte offset, 2-byte record length, type byte,
    // name). A second search of the same directory straight after the
    // first is served from here. The buffer is kept and reused for every
    // directory. listing.handle is the deepest level's descriptor, which
    // the entries belong to.
    ra_listing listing = {nullptr, 0, 0, -1, 0, {0, 0}};
    size_t entries_pos; // the next record to deliver
    unsigned mask;      // the attribute mask of the search

    // The position: the POSIX path of the walker's directory, ending in
    // '/', and the names entered (0 at the start directory).
    char *dir;
    size_t dir_len;
    size_t dir_capacity;
    size_t depth;
    position_state now;

    // The open levels, levels[k] the directory of position k; the first
    // levels_closed of them have given their descriptors back.
    open_level *levels;
    size_t level_count;
    size_t level_capacity;
    size_t levels_closed;

    // How many levels have their "." inode number in each bucket, and how
    // many have none: a new directory whose bucket is empty is none of the
    // levels, which spares most directories any comparison.
    unsigned level_buckets[4096];
    size_t levels_without_dot;

    // Whether the "." entries of this file system give no inode numbers: a
    // FUSE file system without them gives every entry the same one. Its
    // directories are then told apart by their identities alone, read as
    // each is opened, when the system still has them at hand.
    int dots_without_inodes;

    int fault;  // the first fault's PLAT_FAULT_ reason; the listing lacks entries
    int reason; // why the directory searched last could not be read (PLAT_UNREADABLE_*),
                // or 0: it was read, refused by the walk, or met a fault
};
static plat_search the_search;

static unsigned *level_bucket(plat_search *s, ino_t ino)
{
    return &s->level_buckets[(static_cast<uint64_t>(ino) * 0x9E3779B97F4A7C15u) >> 52];
}

#ifdef DIRPLOT_SEARCH_CHECK
#include <stdio.h>

static void search_check_failed(const char *what)
{
    fprintf(stderr, "search invariant broken: %s\n", what);
    abort();
}

// Proves the invariants above the search's structure; the test builds call
// it after every step, the product never.
static void search_check(plat_search *s)
{
    if (s->depth > s->level_count)
        search_check_failed("a directory on the way to the position is no level");
    if (s->levels_closed > s->level_count)
        search_check_failed("more levels closed than open");
    size_t without_dot = 0;
    for (size_t k = 0; k < s->level_count; ++k) {
        const open_level *l = &s->levels[k];
        if ((l->fd < 0) != (k < s->levels_closed))
            search_check_failed("a level's descriptor disagrees with levels_closed");
        if (!l->dot_ino)
            ++without_dot;
        else if (*level_bucket(s, l->dot_ino) == 0)
            search_check_failed("a level missing from its bucket");
        if (k > s->depth)
            continue;
        if (l->len > s->dir_len || (l->len > 0 && s->dir[l->len - 1] != '/'))
            search_check_failed("a level's path is no prefix of the position's");
        if (k > 0 && l->len <= s->levels[k - 1].len)
            search_check_failed("a level's path no longer than its parent's");
        if (k == s->depth && l->len != s->dir_len)
            search_check_failed("the position's level is not at its path");
    }
    if (without_dot != s->levels_without_dot)
        search_check_failed("levels without a dot miscounted");
    if (s->now == position_read &&
        (s->level_count != s->depth + 1 || s->listing.handle != s->levels[s->depth].fd))
        search_check_failed("entries read with no level at the position");
}
#else
static inline void search_check(plat_search *) {}
#endif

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

// Notes a fault with its errno; the first one gives the reason.
static void search_fault_met(plat_search *s, int error)
{
    if (s->fault)
        return;
    if (error == EIO)
        s->fault = PLAT_FAULT_DEVICE;
    else if (error == ENOMEM)
        s->fault = PLAT_FAULT_MEMORY;
    else if (error == EMFILE || error == ENFILE)
        s->fault = PLAT_FAULT_FILES;
    else
        s->fault = PLAT_FAULT_OTHER;
}

static void search_error(plat_search *s, int error)
{
    if (!error_is_unreadable(error))
        search_fault_met(s, error);
}

int plat_search_faulted(void)
{
    return the_search.fault;
}

// Whether the directory at the position, below the start, is a symbolic
// link, as its parent (the deepest level, when it is open) holds it.
static int position_is_link(plat_search *s);

// A directory that could not be opened or read for error: a fault, or a
// reason. Below the start the last component is opened without following
// a link, which fails with ELOOP or, with O_DIRECTORY, ENOTDIR: a link
// there is refused, and has no reason. ELOOP at the start is a link loop.
static void search_dir_error(plat_search *s, int error)
{
    search_error(s, error);
    if ((error == ELOOP || error == ENOTDIR) && s->depth > 0 && position_is_link(s)) {
        s->reason = 0;
        return;
    }
    switch (error) {
    case ENOENT:
        s->reason = PLAT_UNREADABLE_MISSING;
        break;
    case ENOTDIR:
        s->reason = PLAT_UNREADABLE_NOT_DIRECTORY;
        break;
    case EACCES:
    case EPERM:
        s->reason = PLAT_UNREADABLE_DENIED;
        break;
    case ENAMETOOLONG:
        s->reason = PLAT_UNREADABLE_TOO_LONG;
        break;
    case ELOOP:
        s->reason = PLAT_UNREADABLE_OTHER;
        break;
    default:
        s->reason = 0; // a fault
    }
}

int plat_search_unreadable(void)
{
    return the_search.reason;
}

// --- levels ------------------------------------------------------------------------

static void search_dir_reserve(plat_search *s, size_t n)
{
    s->dir = static_cast<char *>(layer_reserve(s->dir, &s->dir_capacity, n, 1, 64));
}

static const int dir_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

static int dir_openat(int dirfd, const char *path, int flags)
{
    int fd;
    POSIX_RETRY(fd, posix_sys.openat(dirfd, path, flags));
    return fd;
}

// A directory's identity, when it has been read.
struct dir_identity {
    int known;
    dev_t dev;
    ino_t ino;
};

// The directory at the position, read, becomes the deepest level.
static void level_push(plat_search *s, int fd, ino_t dot_ino, const dir_identity *id)
{
    s->levels = static_cast<open_level *>(
        layer_reserve(s->levels, &s->level_capacity, s->level_count + 1, sizeof *s->levels, 64));
    open_level *l = &s->levels[s->level_count++];
    l->len = s->dir_len;
    l->fd = fd;
    l->served = 0;
    l->dot_ino = dot_ino;
    l->known = id->known;
    l->dev = id->dev;
    l->ino = id->ino;
    if (dot_ino)
        ++*level_bucket(s, dot_ino);
    else
        ++s->levels_without_dot;
}

static void level_pop(plat_search *s)
{
    open_level *l = &s->levels[--s->level_count];
    if (l->fd >= 0 && l->served)
        ra_hand_back(l->fd);
    else if (l->fd >= 0)
        close(l->fd);
    if (s->levels_closed > s->level_count)
        s->levels_closed = s->level_count;
    if (l->dot_ino)
        --*level_bucket(s, l->dot_ino);
    else
        --s->levels_without_dot;
}

// Reads the identity of a level while it is open; 0 when it is not known.
// One that cannot be read is a fault: the guard against bind mounts cannot
// tell whether the level is listed again below itself.
static int level_identify(plat_search *s, open_level *l)
{
    struct stat st;
    if (!l->known && l->fd >= 0) {
        if (posix_sys.fstat(l->fd, &st) == 0) {
            l->known = 1;
            l->dev = st.st_dev;
            l->ino = st.st_ino;
        } else {
            search_fault_met(s, errno);
        }
    }
    return l->known;
}

// Closes the levels below the position.
static void levels_left(plat_search *s)
{
    while (s->level_count > s->depth + 1)
        level_pop(s);
}

static int position_is_link(plat_search *s)
{
    if (s->level_count != s->depth || s->levels[s->level_count - 1].fd < 0)
        return 1; // the parent is not at hand: taken for the refused link it most likely is
    const open_level *parent = &s->levels[s->level_count - 1];
    char *name = s->dir + parent->len;
    s->dir[s->dir_len - 1] = '\0';
    struct stat st;
    int r;
    POSIX_RETRY(r, posix_sys.fstatat(parent->fd, name, &st, AT_SYMLINK_NOFOLLOW));
    int error = errno;
    s->dir[s->dir_len - 1] = '/';
    if (r != 0) {
        search_error(s, error); // a fault unless it is gone
        return 1;               // taken for the refused link it most likely is
    }
    return S_ISLNK(st.st_mode);
}

// Frees a descriptor by closing the shallowest open level; 0 when none is
// open. The readers' descriptors are given back before any level's.
static int level_close_shallowest(plat_search *s)
{
    if (ra_give_back())
        return 1;
    if (s->levels_closed == s->level_count)
        return 0;
    open_level *l = &s->levels[s->levels_closed++];
    level_identify(s, l); // it cannot be read once closed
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

// Opens the position's directory relative to the deepest level still open
// (by the whole path when none is), with last_flags added for its last
// component. Running out of descriptors closes shallow levels and tries
// again, so deep trees never fail for it; a path longer than the system
// takes at once is opened in steps.
static int dir_open_levels(plat_search *s, int last_flags)
{
    for (;;) {
        int base_fd = -1;
        size_t base_len = 0;
        for (size_t i = s->level_count; i-- > 0;)
            if (s->levels[i].fd >= 0) {
                base_fd = s->levels[i].fd;
                base_len = s->levels[i].len;
                break;
            }
        const char *rel = s->dir + base_len;
        if (*rel == '\0')
            rel = base_fd >= 0 ? "." : "./";
        int fd = dir_openat(base_fd, rel, dir_open_flags | last_flags);
        if (fd < 0 && errno == ENAMETOOLONG)
            fd = dir_open_stepwise(base_fd, rel, last_flags);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !level_close_shallowest(s))
            return fd;
    }
}

// Opens the position's directory. Only the start directory may be reached
// through a symbolic link: below it a link is never descended, so it can
// neither loop nor leave the tree (the open fails with ELOOP). The
// trailing '/' would make the system follow a final link, so it is cut
// meanwhile.
static int dir_open(plat_search *s)
{
    if (s->depth == 0)
        return dir_open_levels(s, 0);
    s->dir[s->dir_len - 1] = '\0';
    int fd = dir_open_levels(s, O_NOFOLLOW);
    s->dir[s->dir_len - 1] = '/';
    return fd;
}

// --- reading a directory ------------------------------------------------------------

// Room for more bytes after the entries read; at first twice what a read
// asks for, so that small directories never grow it.
static void entries_reserve(plat_search *s, size_t more)
{
    ra_listing *l = &s->listing;
    l->entries = static_cast<char *>(layer_reserve(l->entries, &l->capacity, l->len + more, 1, 64 * 1024));
}

// Whether the records in entries[0..len) name only "." and "..".
static int entries_only_dots(const plat_search *s, size_t len)
{
    size_t pos = 0;
    while (const char *rec = record_next(s->listing.entries, len, &pos))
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
static int read_failure_unreadable(const plat_search *s, int error)
{
    return error == ENOENT || entries_only_dots(s, s->listing.len);
}

// Reads the entries with getdents64 (Linux). The read-ahead is told of
// each read's records as they come; reads of 32 KiB at most, so that a
// large directory tells it of its subdirectories long before its end.
static void entries_read_getdents(plat_search *s, int fd)
{
    const size_t read_size = 32 * 1024;
    ra_listing *l = &s->listing;
    ra_own_begin(fd);
    for (;;) {
        entries_reserve(s, read_size);
        long n;
        POSIX_RETRY(n, posix_sys.getdents(fd, l->entries + l->len, read_size));
        if (n < 0) {
            if (read_failure_unreadable(s, errno))
                search_dir_error(s, errno);
            else
                search_fault_met(s, errno);
        }
        if (n <= 0)
            break;
        ra_own_records(l->entries + l->len, static_cast<size_t>(n));
        l->len += static_cast<size_t>(n);
    }
    ra_own_end();
}

// Reads the entries with readdir (elsewhere), through a copy of fd, each
// entry stored as a getdents64 record.
static void entries_read_readdir(plat_search *s, int fd)
{
    ra_listing *l = &s->listing;
    int copy = posix_sys.dup(fd);
    DIR *dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        search_dir_error(s, errno);
        if (copy >= 0)
            close(copy);
        return;
    }
    for (;;) {
        errno = 0;
        struct dirent *e = posix_sys.readdir(dir);
        if (!e) {
            if (errno != 0 && !read_failure_unreadable(s, errno))
                search_fault_met(s, errno);
            else if (errno != 0)
                search_dir_error(s, errno);
            break; // the end, or a read error
        }
        size_t name_len = strlen(e->d_name);
        size_t reclen = (record_name + name_len + 1 + 7) & ~static_cast<size_t>(7);
        entries_reserve(s, reclen);
        char *rec = l->entries + l->len;
        memset(rec, 0, record_name);
        uint64_t ino = e->d_ino;
        memcpy(rec + record_ino, &ino, sizeof ino);
        unsigned short r = static_cast<unsigned short>(reclen);
        memcpy(rec + record_reclen, &r, sizeof r);
        rec[record_type] = static_cast<char>(e->d_type);
        memcpy(rec + record_name, e->d_name, name_len + 1);
        l->len += reclen;
    }
    closedir(dir);
}

// Reads every entry of the open directory fd into entries, by the
// system's call for it (the table has getdents64 on Linux only).
static void entries_read(plat_search *s, int fd)
{
    s->listing.len = 0;
    if (posix_sys.getdents)
        entries_read_getdents(s, fd);
    else
        entries_read_readdir(s, fd);
}

// The inode number of the "." entry of the entries read, 0 when none.
static ino_t entries_dot_ino(const plat_search *s)
{
    return static_cast<ino_t>(record_dot_ino(s->listing.entries, s->listing.len));
}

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

static const ino_t fuse_unknown_ino = 0xffffffff;

// Whether the open directory fd, whose "." entry gives dot_ino, is one of
// the levels. Only levels that the inode numbers do not tell apart cost an
// fstat, once each.
static int level_is_listed(plat_search *s, int fd, ino_t dot_ino, dir_identity *id)
{
    if (dot_ino == fuse_unknown_ino)
        s->dots_without_inodes = 1;
    if (dot_ino && *level_bucket(s, dot_ino) == 0 && s->levels_without_dot == 0)
        return 0;
    for (size_t i = 0; i < s->level_count; ++i) {
        open_level *l = &s->levels[i];
        if (l->dot_ino != dot_ino && l->dot_ino && dot_ino)
            continue;
        if (!dir_identify(fd, id)) {
            search_fault_met(s, errno); // not known to be new: not descended
            return 1;
        }
        if (level_identify(s, l) && l->dev == id->dev && l->ino == id->ino)
            return 1;
    }
    return 0;
}

// A directory that a reader has read already: its entries and descriptor
// come from there, and it becomes a level like one read here. Returns 0
// when the walker must read it itself, 1 when served, -1 when it is one of
// the levels (reached again through a bind mount).
static int search_served(plat_search *s)
{
    if (!ra_take(&s->listing))
        return 0;
    int fd = static_cast<int>(s->listing.handle);
    ino_t dot_ino = entries_dot_ino(s);
    dir_identity id = {s->listing.identified, static_cast<dev_t>(s->listing.identity[0]),
                       static_cast<ino_t>(s->listing.identity[1])};
    if (level_is_listed(s, fd, dot_ino, &id)) {
        close(fd);
        s->listing.handle = -1;
        return -1;
    }
    level_push(s, fd, dot_ino, &id);
    s->levels[s->level_count - 1].served = 1;
    s->now = position_read;
    s->entries_pos = 0;
    return 1;
}

// --- the search --------------------------------------------------------------------

// The start directory of a walk, from its pattern: the pattern's directory
// part (all but its "*.*"), mapped. The levels of an earlier walk are left
// unless it is the same directory, whose second search is served from its
// first. 0, with the reason, when that names nothing (a drive not in the
// table) or its path is too long.
static int search_start(plat_search *s, const char *pattern)
{
    // A drive's folder and a path below it.
    static char path[2 * PATH_MAX + 5];
    size_t n = strlen(pattern);
    n = n >= 3 ? n - 3 : 0;
    if (!posix_map_path(pattern, n, path, sizeof path)) {
        int error = errno;
        while (s->level_count > 0)
            level_pop(s);
        s->dir_len = 0;
        s->now = position_new;
        s->reason = error == ENOENT ? PLAT_UNREADABLE_MISSING : PLAT_UNREADABLE_TOO_LONG;
        return 0;
    }
    // The path ends in '/' when the pattern's directory part does, as the
    // walker's always does.
    char *slash = strrchr(path, '/');
    size_t dir_len = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    if (s->now != position_new && dir_len == s->dir_len && memcmp(path, s->dir, dir_len) == 0)
        return 1;
    while (s->level_count > 0)
        level_pop(s);
    search_dir_reserve(s, dir_len + 1);
    memcpy(s->dir, path, dir_len);
    s->dir[dir_len] = '\0';
    s->dir_len = dir_len;
    s->now = position_new;
    ra_walk_start();
    return 1;
}

// Reads the directory at the position, or takes it from a reader: 1 when
// its entries are there to deliver, 0 when it could not be read or is
// refused.
static int search_read(plat_search *s)
{
    s->reason = 0;
    s->now = position_empty;
    s->listing.handle = -1;
    levels_left(s);
    if (s->level_count > s->depth)
        level_pop(s); // searched before: read again
    if (int served = search_served(s))
        return served > 0;

    int fd = dir_open(s);
    if (fd < 0) {
        search_dir_error(s, errno);
        return 0;
    }
    dir_identity id = {0, 0, 0};
    if (s->dots_without_inodes)
        dir_identify(fd, &id); // a failure is met again below
    entries_read(s, fd);
    // A directory already being listed (reached again through a bind
    // mount) is drawn by its parent but not descended.
    ino_t dot_ino = entries_dot_ino(s);
    if (level_is_listed(s, fd, dot_ino, &id)) {
        close(fd);
        s->reason = 0;
        return 0;
    }
    level_push(s, fd, dot_ino, &id);
    s->listing.handle = fd;
    s->now = position_read;
    s->entries_pos = 0;
    return 1;
}

// The search at the walker's position.
static plat_search *search_open(plat_search *s, const char *pattern, unsigned mask)
{
    s->mask = mask;
    // Below the start the position says which directory this is; the
    // pattern, the walker's path of it, is not read.
    if (s->depth == 0 && !search_start(s, pattern))
        return nullptr;
    if (s->now == position_read) {
        s->entries_pos = 0;
        return s;
    }
    if (s->now == position_empty)
        return nullptr;
    return search_read(s) ? s : nullptr;
}

plat_search *plat_search_open(const char *pattern, unsigned mask)
{
    plat_search *s = search_open(&the_search, pattern, mask);
    search_check(&the_search);
    return s;
}

// Whether the entry `name` of the directory read last is a directory, links
// followed. An entry whose stat fails counts as a file: a dangling link, or,
// when the failure is a fault, an entry whose kind cannot be known.
static int entry_is_directory(plat_search *s, const char *name)
{
    struct stat st;
    int r;
    POSIX_RETRY(r, posix_sys.fstatat(static_cast<int>(s->listing.handle), name, &st, 0));
    if (r != 0)
        search_error(s, errno);
    return r == 0 && S_ISDIR(st.st_mode);
}

int plat_search_next(plat_search *s, unsigned *attrs, const char **name)
{
    // The records are the search's own: a type found by a stat is kept in them.
    while (char *rec = const_cast<char *>(record_next(s->listing.entries, s->listing.len, &s->entries_pos))) {
        unsigned char *type = reinterpret_cast<unsigned char *>(rec + record_type);
        const char *entry_name = rec + record_name;
        // Only links and unknown types cost a stat; a link to a directory
        // counts as a directory; "." and ".." are directories whatever a
        // stat says. The answer is kept for a second pass.
        if (*type == DT_LNK || *type == DT_UNKNOWN) {
            int dir = layer_is_dots(entry_name) || (s->listing.handle >= 0 && entry_is_directory(s, entry_name));
            *type = dir ? DT_DIR : DT_REG;
        }
        unsigned a = *type == DT_DIR ? PLAT_ATTR_DIRECTORY : PLAT_ATTR_ARCHIVE;
        if (!plat_attr_matches(a, s->mask))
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
    plat_search *s = &the_search;
    levels_left(s);
    size_t n = strlen(name);
    search_dir_reserve(s, s->dir_len + n + 2);
    memcpy(s->dir + s->dir_len, name, n);
    s->dir_len += n;
    s->dir[s->dir_len++] = '/';
    s->dir[s->dir_len] = '\0';
    ++s->depth;
    s->now = position_new;
    ra_enter(name, n);
    search_check(s);
}

// The walker is back in the parent, whose level holds the length of its path.
void plat_search_leave(void)
{
    plat_search *s = &the_search;
    if (s->depth == 0)
        return;
    ra_leave();
    s->dir_len = s->levels[--s->depth].len;
    s->dir[s->dir_len] = '\0';
    s->now = position_new;
    search_check(s);
}

void plat_search_close(plat_search *)
{
    // The directory stays open as a level for its subdirectories.
}
