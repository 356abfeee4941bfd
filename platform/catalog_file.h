// What both targets' catalog files share (platform/catalog_file.cpp): the
// file as the rest of the program holds it, read as a text-mode file. Each
// target opens the file and gives the read and the close of its handle.
// No operating-system header here.
#ifndef DIRPLOT_CATALOG_FILE_H
#define DIRPLOT_CATALOG_FILE_H

#include "platform/platform.h"

#include <stddef.h>
#include <stdint.h>

// A file of an open handle (a descriptor, a HANDLE), read cap bytes at a
// time; null, the handle left open, when there is no memory for it.
plat_file *catalog_file_new(intptr_t handle, size_t cap);

// The target's: reads at most cap bytes of the handle into buf. Returns the
// bytes read, 0 at the end of the file, -1 when the read failed.
long catalog_file_os_read(intptr_t handle, unsigned char *buf, size_t cap);

// The target's: closes the handle.
void catalog_file_os_close(intptr_t handle);

#endif
