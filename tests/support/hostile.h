// Trees too deep for path names: made and removed one level at a time,
// relative to the parent's descriptor.
#ifndef DIRPLOT_TEST_HOSTILE_H
#define DIRPLOT_TEST_HOSTILE_H

#include <string>

// Makes a chain of `levels` directories named `name`, one inside the other,
// below parent (which must exist); each is made relative to its parent's
// descriptor, so the chain may run past the system's path limit. `each`,
// when not empty, is made inside every level as well.
void make_chain(const std::string &parent, const std::string &name, int levels, const std::string &each = "");

// Makes every folder of rel ('/'-separated) below parent (which must exist),
// each relative to its parent's descriptor, so that the path may run past
// the system's path limit. Folders that exist already are kept.
void make_dirs_deep(const std::string &parent, const std::string &rel);

// Removes everything below dir and dir itself, however deep.
void remove_deep(const std::string &dir);

#endif
