// What the files of the POSIX layer share; outside platform/ only the
// fault-injecting test build uses it (the entry record layout).
#ifndef DIRPLOT_POSIX_INTERNAL_H
#define DIRPLOT_POSIX_INTERNAL_H

#include <stddef.h>
#include <string.h>

// Maps a drive-qualified path to a POSIX path in out: the drive's folder,
// then the rest with '\' and '/' as separators and "." and ".." resolved
// by the text within the drive (never above its folder), as Windows
// resolves them; a rest that begins with the working directory's text as
// plat_current_dir gave it starts at that folder (a '\' in a name on the
// way is no separator there). A path without a drive is a POSIX path, every
// '\' turned into '/'. Returns 0 with errno ENOENT when the drive is not in
// the table, ENAMETOOLONG when the result does not fit.
int posix_map_path(const char *path, char *out, size_t size);

// The byte offsets in a getdents64 record (struct linux_dirent64), the form
// in which both the search and the read-ahead keep a directory's entries:
// inode number, the position of the next record, record length, type,
// then the name and its terminator.
enum { record_ino = 0, record_off = 8, record_reclen = 16, record_type = 18, record_name = 19 };

// The length of the record at rec; 0, which no system gives, ends a walk
// of the records.
static inline unsigned short record_length(const char *rec)
{
    unsigned short n;
    memcpy(&n, rec + record_reclen, sizeof n);
    return n;
}

// Whether an entry's name is "." or "..".
static inline int record_is_dots(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// --- read-ahead (platform/posix_readahead.cpp) ---------------------------------
// Reader threads read the directories the walker descends next, in its
// order, while it lists the ones before them. Directory paths here are the
// POSIX paths of plat_search_open, ending in '/'; entries are getdents64
// records. Called from the walker's thread only.

// A directory's listing as it passes from the read-ahead to the search:
// its records entries[0..len) in a heap buffer of capacity bytes, and the
// directory's open descriptor. The receiver owns both.
struct posix_listing {
    char *entries;
    size_t len;
    size_t capacity;
    int fd;
};

// Before the walker opens and reads dir: 1 when a reader has read it, and
// *listing is then that directory's (the buffer it held is freed first).
// 0, listing untouched: the walker reads the directory itself (a reader
// that failed changes nothing).
int readahead_take(const char *dir, size_t dir_len, posix_listing *listing);

// The walker reads dir itself, through fd, which stays open until its read
// ends; readahead_batch follows each read that gave records. The
// subdirectories the records name become work for the readers as they
// come, but for the first (the walker goes there next); the readers start
// here once the walker's reads are seen to wait for the device. A dir whose
// path does not fit PATH_MAX is left to the walker, and so is everything
// below it.
void readahead_reading(const char *dir, size_t dir_len, int fd);
void readahead_batch(const char *records, size_t len);

// The process ran out of descriptors: closes what the readers hold and
// keeps them to fewer from now on. Returns 1 when one was closed.
int readahead_give_back(void);

#endif
