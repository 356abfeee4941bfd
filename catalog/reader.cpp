// The catalog file reader: one "set.number:text" entry per line.
#include "catalog/catalog.h"
#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

char *read_line(plat_file *file)
{
    size_t size = 10;
    size_t used = 0;
    char *line = static_cast<char *>(malloc(size));
    if (!line)
        return nullptr;
    for (;;) {
        int c = plat_file_getc(file);
        if (c < 0) { // end of data: an unterminated last line is dropped
            free(line);
            return nullptr;
        }
        // Keep one byte free for the terminator: the buffer doubles as soon as
        // a character arrives that would fill it.
        if (used + 1 >= size) {
            char *bigger = size <= static_cast<size_t>(-1) / 2
                               ? static_cast<char *>(realloc(line, size * 2))
                               : nullptr;
            if (!bigger) { // the line ends here; the character just read is lost
                line[used] = '\0';
                return line;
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
    while (char *line = read_line(file)) {
        if (line[0] != '#') {
            char *key = line;
            while (*key == ':')
                ++key;
            char *colon = strchr(key, ':');
            // A line without a ':' after its key has no text and is skipped;
            // "key:" stores an empty text.
            if (colon) {
                *colon = '\0';
                store_insert(key, colon + 1);
            }
        }
        free(line);
    }
    plat_file_close(file);
    return 1;
}
