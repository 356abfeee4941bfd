// A catalog file's bytes read as a text-mode file, the same on both
// targets: carriage returns are dropped and a byte 0x1A ends the data. The
// target opens the file and makes the reads (platform/catalog_file.h); no
// operating-system header here, nothing of the catalog's format.
#include "platform/catalog_file.h"

#include <stdlib.h>

struct plat_file {
    intptr_t handle;
    int ended;  // the data ended: its end, a failed read, or a byte 0x1A
    int failed; // by a failed read
    size_t pos, len, cap;
    unsigned char *buf; // cap bytes, in the same block after the struct
};

plat_file *catalog_file_new(intptr_t handle, size_t cap)
{
    plat_file *file = static_cast<plat_file *>(malloc(sizeof *file + cap));
    if (!file)
        return nullptr;
    file->handle = handle;
    file->ended = 0;
    file->failed = 0;
    file->pos = 0;
    file->len = 0;
    file->cap = cap;
    file->buf = reinterpret_cast<unsigned char *>(file + 1);
    return file;
}

int plat_file_getc(plat_file *file)
{
    for (;;) {
        if (file->ended)
            return -1;
        if (file->pos == file->len) {
            long n = catalog_file_os_read(file->handle, file->buf, file->cap);
            if (n <= 0) {
                file->ended = 1;
                file->failed = n < 0;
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

int plat_file_error(plat_file *file)
{
    return file->failed;
}

void plat_file_close(plat_file *file)
{
    catalog_file_os_close(file->handle);
    free(file);
}
