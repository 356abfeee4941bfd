// What the files of the POSIX layer share; nothing outside platform/ uses it.
#ifndef DIRPLOT_POSIX_INTERNAL_H
#define DIRPLOT_POSIX_INTERNAL_H

#include <stddef.h>

// Maps a drive-qualified or plain path to a POSIX path in out (every '\'
// becomes '/'). Returns 0 when the drive is not in the table or the result
// does not fit.
int posix_map_path(const char *path, char *out, size_t size);

#endif
