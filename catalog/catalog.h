// The message catalog: finds the catalog file of the user's language, keeps
// its texts in a small hash table and answers lookups by key with a default.
#ifndef DIRPLOT_CATALOG_H
#define DIRPLOT_CATALOG_H

// Version of the catalog component, shown by the help text.
#define CATALOG_VERSION "1.0"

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
// the key is stored; otherwise def (which may be null). The caller may
// convert the result in place with unescape_message, once (see below).
char *msg_get(int handle, int set, int number, char *def);

// Marks the catalog closed; the store keeps its entries, and a text already
// returned stays valid.
void msg_close(int handle);

// The path of the first catalog file that msg_open found but could not read
// whole: one it could not open (the search went on past it) or one that
// failed part way (every message then shows its built-in text); or null.
const char *msg_unread_path(void);

// --- escapes (unescape.cpp) ----------------------------------------------------

// Converts \n \r \t \\ \0 and \<other> in place; returns text.
//
// The store keeps each text as the file holds it; msg_get returns that text
// itself, not a copy. The caller converts it, once: a second conversion of
// the same text would turn a "\\n" written in the file into a line feed.
// The listing's message path converts each catalog text the first time its
// message is written and keeps the result for later writes; its built-in
// texts hold no escapes and are never converted.
char *unescape_message(char *text);

#endif
