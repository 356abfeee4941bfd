// What the files of the POSIX layer share; outside platform/ only the
// fault-injecting test build uses it (the entry record layout).
#ifndef DIRPLOT_POSIX_INTERNAL_H
#define DIRPLOT_POSIX_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <errno.h>
#include <string.h>

// Maps the first n bytes of a drive-qualified path (no byte past them is
// read) to a POSIX path in out: the drive's folder, then the rest with '\'
// and '/' as separators and "." and ".." resolved by the text within the
// drive (never above its folder), as Windows resolves them; a rest that
// begins with the working directory's text as plat_current_dir gave it
// starts at that folder (a '\' in a name on the way is no separator there).
// A path without a drive is a POSIX path, every '\' turned into '/'.
// Returns 0 with errno ENOENT when the drive is not in the table,
// ENAMETOOLONG when the result does not fit (platform/posix_drives.cpp).
int posix_map_path(const char *path, size_t n, char *out, size_t size);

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

// The walk over the records in records[0..len): the record at *pos, *pos
// then past it; null, *pos then len, at the end or at a record of length 0.
static inline const char *record_next(const char *records, size_t len, size_t *pos)
{
    unsigned short n = *pos < len ? record_length(records + *pos) : 0;
    if (n == 0) {
        *pos = len;
        return nullptr;
    }
    *pos += n;
    return records + *pos - n;
}

// The inode number of the "." entry among records[0..len), 0 when none.
static inline uint64_t record_dot_ino(const char *records, size_t len)
{
    size_t pos = 0;
    while (const char *rec = record_next(records, len, &pos))
        if (rec[record_name] == '.' && rec[record_name + 1] == '\0') {
            uint64_t ino;
            memcpy(&ino, rec + record_ino, sizeof ino);
            return ino;
        }
    return 0;
}

// Finds whether standard output and standard error are terminals; closed
// tells that descriptor 1 was not open at start, so that the first write
// fails (platform/posix_output.cpp).
void posix_output_start(int closed);

// Whether standard error shows text[0..n), an outside text, byte for byte:
// no byte of it is written as '?' there.
int posix_error_shows(const char *text, size_t n);

// Whether the locale of LC_CTYPE (the first of LC_ALL, LC_CTYPE and LANG
// that is set and not empty) uses UTF-8, by its name: the locale itself is
// never loaded (platform/posix_language.cpp).
int posix_locale_is_utf8(void);

// A letter in lower case (ASCII only: the locale is never loaded).
static inline int ascii_lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Makes the call again while a signal interrupts it (-1 with EINTR): every
// call of the layer that can be interrupted is made through it.
#define POSIX_RETRY(result, call)                                                                                      \
    do                                                                                                                 \
        (result) = (call);                                                                                             \
    while ((result) < 0 && errno == EINTR)

#endif
