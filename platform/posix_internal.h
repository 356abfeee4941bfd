// What the files of the POSIX layer share; nothing outside platform/ uses it.
#ifndef DIRPLOT_POSIX_INTERNAL_H
#define DIRPLOT_POSIX_INTERNAL_H

#include <stddef.h>
#include <string.h>

// Maps a drive-qualified or plain path to a POSIX path in out (every '\'
// becomes '/'). Returns 0 when the drive is not in the table or the result
// does not fit.
int posix_map_path(const char *path, char *out, size_t size);

// The byte offsets in a getdents64 record (struct linux_dirent64), the form
// in which both the search and the read-ahead keep a directory's entries:
// inode number, record length, type, then the name and its terminator.
enum { record_ino = 0, record_reclen = 16, record_type = 18, record_name = 19 };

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

// Before the walker opens and reads dir: when a reader has read it, its
// entries replace *entries (the old buffer is freed; *capacity and *len
// describe the new one, which the caller owns) and its open descriptor,
// which the caller then owns, is returned. Otherwise -1: the walker reads
// the directory itself (a reader that failed changes nothing).
int readahead_take(const char *dir, size_t dir_len, char **entries, size_t *capacity, size_t *len);

// After the walker has read dir itself, through fd, into entries[0..len);
// pattern_len is the length of its search pattern. The subdirectories it
// will descend become work for the readers (started here once the walker's
// reads are seen to wait for the device).
void readahead_read(const char *dir, size_t dir_len, size_t pattern_len, int fd, const char *entries, size_t len);

// The process ran out of descriptors: closes what the readers hold and
// keeps them to fewer from now on. Returns 1 when one was closed.
int readahead_give_back(void);

#endif
