// What the listing cannot say, as one table that every target's runner
// plays: each row gives the exact standard output, the line on standard
// error and the status of one situation, in any language, since its texts
// are rendered from the program's messages in that language (the built-in
// texts, or a shipped catalog's) and never written out here.
//
// Rows speak in the drives of the end-to-end fixture (tests/cases/e2e_cases.h):
// D: labelled E2E_LABEL holding e2e_fixture_d(), E: and the missing Q:.
// Rows marked posix_only need what only the POSIX layer has (a drive table,
// POSIX paths as arguments, file modes); their texts may hold '@', which
// stands for the fixture's folder on the host (D: is @/d).
#ifndef DIRPLOT_DIAGNOSTIC_CASES_H
#define DIRPLOT_DIAGNOSTIC_CASES_H

#include "listing/message.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The texts of one language: a catalog's raw texts by key ("6.3"), or none
// for the built-in texts. A text that does not fit its message is not used,
// as the program does.
struct diag_language {
    std::map<std::string, std::string> texts;
    // The rows are played on Win32 (a row that differs there says how).
    bool win32 = false;

    // The message as the program writes it, "\n" line ends.
    std::string msg(message_id id, const std::vector<std::string> &args = {}) const;
    // A reason (6.10 to 6.14), as the last argument of 6.3 and 6.4.
    std::string reason(message_id id) const { return msg(id); }
};

// The built-in texts, and the texts of a catalog file (as built).
diag_language diag_builtin();
diag_language diag_catalog(const std::string &path);

struct diag_case {
    // Test name: letters, digits and '_'.
    const char *name = "";
    std::vector<std::string> args = {};
    // Variables beyond the fixture's and the language's; a row that names
    // a catalog of its own sets LANG and NLSPATH here and is written in the
    // built-in texts.
    std::vector<std::pair<std::string, std::string>> env = {};
    bool posix_only = false;
    // POSIX: entries added to the fixture's drive table.
    std::string more_drives = {};
    // POSIX: the run starts in a folder that was removed.
    bool cwd_removed = false;
    // POSIX: the run's working folder ('@' stands for the fixture's), when
    // not D:'s folder.
    std::string cwd = {};
    // POSIX: run as an unprivileged user, and these fixture paths ('/'-
    // separated, below @) get these modes first.
    bool unprivileged = false;
    std::vector<std::pair<std::string, int>> modes = {};
    // More of the fixture, make_tree lines below @.
    std::vector<std::string> tree = {};
    // The program's own status (-1 as its host reports it).
    int status = 0;
    // Standard output and standard error in language l, "\n" line ends.
    std::function<std::string(const diag_language &l)> output;
    std::function<std::string(const diag_language &l)> errors;
};

const std::vector<diag_case> &diag_cases();

#endif
