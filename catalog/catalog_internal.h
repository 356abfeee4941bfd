// The catalog's own parts, shared by its files and by the tests and fuzz
// targets that drive them directly: the file reader and the message store.
#ifndef DIRPLOT_CATALOG_INTERNAL_H
#define DIRPLOT_CATALOG_INTERNAL_H

#include "catalog/catalog.h"

#include <stddef.h>

// --- catalog file reader (reader.cpp) --------------------------------------------

// Loads every entry line of the file into the store. Returns 1 when the file
// was opened and loaded, 0 when it could not be opened, -1 when it could not
// be loaded whole (a read error, or memory running out): the store is then
// emptied, so that no part of that file is ever looked up.
int read_catalog(const char *path);

// Every allocation of the catalog goes through this (realloc by default; a
// null block allocates), so that a test can make the Nth one fail. Blocks
// are released with free.
extern void *(*catalog_realloc)(void *block, size_t size);

// --- message store (store.cpp) ---------------------------------------------------

// A stored text, as the file holds it: escapes are not converted here.
struct store_entry {
    store_entry *next; // next entry of the same bucket
    char *key;         // the entry's own copy of the key, in the entry's block
    char *text;        // the entry's own copy of the text; null once lost
};

#define STORE_BUCKETS 101

// The entry of key, with its own copy of text; null when memory runs out.
// A key stored already keeps its entry and gets the new text. Neither this
// nor store_fetch walks a chain: an index over every entry finds it.
store_entry *store_insert(const char *key, const char *text);
// The entry of key, or null.
store_entry *store_fetch(const char *key);
// The bucket of key, 0 to STORE_BUCKETS - 1.
unsigned store_hash(const char *key);
// The first entry of bucket b (0 to STORE_BUCKETS - 1), or null.
store_entry *store_bucket(unsigned b);
// Frees every entry: the store is as at start.
void store_clear(void);

#endif
