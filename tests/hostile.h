// Support for the hostile-input tests: guarded runs (time limit, an
// unprivileged user), trees too deep for path names,
// and the directories of a parsed listing as paths.
#ifndef DIRPLOT_TEST_HOSTILE_H
#define DIRPLOT_TEST_HOSTILE_H

#include "tests/listing_check.h"
#include "tests/support.h"

#include <string>
#include <vector>

// The builds whose every listing must be the same: the program as shipped,
// and with its read-ahead forced on and forced off.
struct listing_binary {
    const char *label;
    std::string path;
};
const std::vector<listing_binary> &listing_binaries();

struct guard_options {
    int seconds = 60;        // killed after this long (status 137)
    bool unprivileged = false; // when root: run as user and group 65534, no other groups
};

// run_program under the `timeout` and `setpriv` commands.
run_result run_guarded(const std::string &program, const run_options &options,
                       const guard_options &guard = guard_options());

// A copy of binary inside dir, so that an unprivileged user can run it
// wherever the build lives. Returns its path.
std::string binary_copy(const temp_dir &dir, const std::string &binary);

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

// The environment of a run that lists `root` as drive T: with label LBL
// (plus extra variables).
run_options listing_options(const std::string &root, const std::vector<std::string> &args);

// The paths of every directory below root ("a", "a/b", ...), in listing order.
std::vector<std::string> listing_paths(const listing_dir &root);

// The output after its first two lines.
std::string listing_body(const std::string &output);

#endif
