// What the end-to-end runners of every target share: a row's drive paths
// on the host, and its standard output arranged for run_program.
#ifndef DIRPLOT_E2E_RUN_H
#define DIRPLOT_E2E_RUN_H

#include "tests/cases/e2e_cases.h"
#include "tests/support/support.h"

#include <fcntl.h>

#include <string>

// A drive path of D: or E: ("E:\e1") as a path below that drive's folder.
inline std::string e2e_host_path(const std::string &drive_path, const std::string &d_dir, const std::string &e_dir)
{
    std::string out = (drive_path[0] == 'E' || drive_path[0] == 'e') ? e_dir : d_dir;
    for (size_t i = 2; i < drive_path.size(); ++i)
        out += drive_path[i] == '\\' ? '/' : drive_path[i];
    return out;
}

// Points the run's standard output where the row wants it. *fd is then the
// descriptor the caller closes after the run, or -1. False when /dev/full
// cannot be opened.
inline bool e2e_arrange_stdout(const e2e_case &c, run_options &o, int *fd)
{
    *fd = -1;
    if (c.out == e2e_stdout::full) {
        *fd = open("/dev/full", O_WRONLY);
        if (*fd < 0)
            return false;
        o.stdout_fd = *fd;
    } else if (c.out == e2e_stdout::closed) {
        o.close_stdout = true;
    }
    return true;
}

#endif
