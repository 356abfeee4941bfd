// What the files of the POSIX layer share; outside platform/ only the
// fault-injecting test build uses it (the entry record layout).
#ifndef DIRPLOT_POSIX_INTERNAL_H
#define DIRPLOT_POSIX_INTERNAL_H

#include <stddef.h>
#include <errno.h>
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

// Makes the call again while a signal interrupts it (-1 with EINTR).
#define POSIX_RETRY(result, call)                                                                                      \
    do                                                                                                                 \
        (result) = (call);                                                                                             \
    while ((result) < 0 && errno == EINTR)

#endif
