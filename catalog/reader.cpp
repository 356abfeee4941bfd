// The catalog file reader: one "set.number:text" entry per line.
#include "catalog/catalog_internal.h"
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

static void *real_realloc(void *block, size_t size)
{
    return realloc(block, size);
}
void *(*catalog_realloc)(void *block, size_t size) = real_realloc;

// The next line without its line feed, newly allocated (the caller frees it),
// or null at the end of the data. Null with *fault set to 1 when the line
// cannot be read whole: a read error, or no memory for its buffer.
static char *read_line(plat_file *file, int *fault)
{
    size_t size = 10;
    size_t used = 0;
    char *line = static_cast<char *>(catalog_realloc(nullptr, size));
    if (!line) {
        *fault = 1;
        return nullptr;
    }
    for (;;) {
        int c = plat_file_getc(file);
        if (c < 0) { // end of data: an unterminated last line is dropped
            if (plat_file_error(file))
                *fault = 1;
            free(line);
            return nullptr;
        }
        // Keep one byte free for the terminator: the buffer doubles as soon as
        // a character arrives that would fill it. A line that cannot grow is
        // not cut: the rest of it would read as a line of its own.
        if (used + 1 >= size) {
            char *bigger = size <= static_cast<size_t>(-1) / 2
                               ? static_cast<char *>(catalog_realloc(line, size * 2))
                               : nullptr;
            if (!bigger) {
                *fault = 1;
                free(line);
                return nullptr;
            }
            line = bigger;
            size *= 2;
        }
        if (c == '\n') {
            line[used] = '\0';
            return line;
        }
        line[used++] = static_cast<char>(c);
    }
}

int read_catalog(const char *path)
{
    plat_file *file = plat_file_open(path);
    if (!file)
        return 0;
    int fault = 0;
    for (int first = 1; char *line = read_line(file, &fault); first = 0) {
        // A byte order mark before the first line (as Windows editors
        // write UTF-8) is no part of its key.
        char *start = line;
        if (first && strncmp(start, "\xEF\xBB\xBF", 3) == 0)
            start += 3;
        if (start[0] != '#') {
            char *key = start;
            while (*key == ':')
                ++key;
            char *colon = strchr(key, ':');
            // A line without a ':' after its key has no text and is skipped;
            // "key:" stores an empty text.
            if (colon) {
                *colon = '\0';
                if (!store_insert(key, colon + 1))
                    fault = 1;
            }
        }
        free(line);
        if (fault)
            break;
    }
    plat_file_close(file);
    if (fault)
        store_clear(); // a catalog is used whole or not at all
    return fault ? -1 : 1;
}
