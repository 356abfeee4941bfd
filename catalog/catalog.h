// The message catalog: finds the catalog file of the user's language, keeps
// its texts in a small hash table and answers lookups by key with a default.
#ifndef DIRPLOT_CATALOG_H
#define DIRPLOT_CATALOG_H

// Version of the catalog component, shown by the help text.
#define CATALOG_VERSION "1.0"

#include <stddef.h>

// --- catalog interface (msg.cpp) ---------------------------------------------

// 0 while no catalog is loaded; 1 once a file was loaded.
extern int catalog_open_marker;

// Opens the catalog `name` (a file path when it holds a '\', else searched
// through LANG and NLSPATH). An unset LANG is replaced by the platform's
// default language and an unset NLSPATH by the installation's catalog
// folder, where the platform has them. Returns -1 when a catalog is already
// open or there is no language or no folder to search, 1 when a file was
// loaded, 0 when none opened. A file that opens but cannot be read to its
// end ends the search with -1 too: a catalog is used whole or not at all,
// so every lookup then gives its default. flag is accepted and not used.
int msg_open(const char *name, int flag);

// The stored text of key set.number when handle matches the open catalog and
// the key is stored; otherwise def. The caller may convert the result in place.
char *msg_get(int handle, int set, int number, char *def);

// Marks the catalog closed; the store keeps its entries.
void msg_close(int handle);

// --- escapes (unescape.cpp) ----------------------------------------------------

// Converts \n \r \t \\ \0 and \<other> in place; returns text.
char *unescape_message(char *text);

// --- catalog file reader (reader.cpp) --------------------------------------------

// Loads every entry line of the file into the store. Returns 1 when the file
// was opened and loaded, 0 when it could not be opened, -1 when it could not
// be loaded whole (a read error, or memory running out): what it stored
// then must not be used.
int read_catalog(const char *path);

struct plat_file;
// The next line without its line feed, newly allocated (the caller frees it),
// or null at the end of the data. Null with *fault set to 1 when the line
// cannot be read whole: a read error, or no memory for its buffer.
char *read_line(plat_file *file, int *fault);

// Every allocation of the catalog goes through this (realloc by default; a
// null block allocates), so that a test can make the Nth one fail. Blocks
// are released with free.
extern void *(*catalog_realloc)(void *block, size_t size);

// --- message store (store.cpp) ---------------------------------------------------

struct store_entry {
    store_entry *next; // next entry of the same bucket
    char *key;         // the entry's own copy of the key
    char *text;        // the entry's own copy of the text; null once lost
};

#define STORE_BUCKETS 101

// The entry of key, with its own copy of text; null when memory runs out.
store_entry *store_insert(const char *key, const char *text);
// The entry of key, or null.
store_entry *store_fetch(const char *key);
// The bucket of key, 0 to STORE_BUCKETS - 1.
unsigned store_hash(const char *key);

#endif
