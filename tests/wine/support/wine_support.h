// Support of the Wine suite: the cross build's programs, the shared Wine
// prefix, its fixture drives and runs under Wine.
#ifndef DIRPLOT_WINE_SUPPORT_H
#define DIRPLOT_WINE_SUPPORT_H

#include "tests/support/support.h"

#include <map>
#include <string>
#include <vector>

// A program of the cross build (dirplot.exe, launch.exe, attrs.exe, ...).
std::string win32_program(const std::string &name);

// dirplot.exe, then the same with its read-ahead forced on and forced off
// (dirplot-ra-on.exe, dirplot-ra-off.exe: tests/variants/variants.cmake): the
// listing tests run each build, and each must print what dirplot.exe
// prints.
const std::vector<listing_binary> &win32_listing_programs();

// The suite's Wine prefix, made by tools/wine-prefix.sh (its CTest fixture).
std::string wine_prefix();

// The Windows path of an absolute POSIX path, through drive Z: (the root).
std::string windows_path(const std::string &posix_path);

// The drive letter that is never mapped: a missing drive.
const char wine_missing_drive = 'Q';

// A fixture drive: the letter, and its label (null: no .windows-label file,
// so the volume has none).
struct wine_drive {
    char letter;
    const char *label;
};

// Maps each drive to its own folder in the prefix's area and empties that
// folder (but for the label file); every other letter but C: and Z: is
// unmapped. Wine reads the drive table and the labels once per server
// start, so the server is restarted when they change. Returns the POSIX
// folder of each drive, by letter.
std::map<char, std::string> wine_use_drives(const std::vector<wine_drive> &drives);

// The environment every Wine run gets: the prefix, quiet Wine, PATH and HOME.
std::map<std::string, std::string> wine_environment();

// Runs a program of the cross build under Wine, with the arguments as Wine
// turns them into a command line. options.args are those arguments; its env
// is added to wine_environment(); cwd, stdout_fd and the rest are used as
// run_program uses them.
run_result wine_run(const std::string &program, const run_options &options);
run_result wine_run(const std::string &program, const std::vector<std::string> &args);

// What launch.exe saw: the program's output, and the exit code from
// GetExitCodeProcess (-1 when the launch itself failed).
struct launch_result {
    std::string output;
    long long exit_code;
    std::string errors; // standard error, launch.exe's own line taken out
};

// Starts program (of the cross build) with exactly this command-line text,
// through launch.exe and CreateProcessW (the text read in the OEM code
// page, as typed at a console); options as for wine_run (its args
// are not used; with errors_to_output, launch.exe's own line is taken out
// of output). With reader_gone the program's standard output is a
// CreatePipe pipe whose reader is gone before the start.
launch_result wine_launch(const std::string &program, const std::string &command_line,
                          const run_options &options, bool reader_gone = false);
launch_result wine_launch(const std::string &program, const std::string &command_line, const std::string &cwd);

// The command-line text that the runtime's start-up code splits back into
// exactly these arguments (after the program name).
std::string windows_command_line(const std::string &program_name, const std::vector<std::string> &args);

// A listing as the POSIX build writes it: CR LF line ends become LF (a CR
// anywhere else is kept, so a stray one still shows).
std::string from_crlf(const std::string &text);

// A UTF-8 text in code page 850, the OEM code page of Wine under
// de_DE.UTF-8, in which dirplot.exe writes the shipped catalogs (UTF-8)
// redirected there; every letter they hold exists in it, and German's
// ä ö ü ß have the same bytes in 437 as well. Throws for a text it cannot hold.
std::string cp850_of_utf8(const std::string &utf8);

// Sets the Win32 attribute word of a file (through attrs.exe) and returns
// the word Wine then reports; -1 when the call failed.
long wine_set_attributes(const std::string &windows_file, unsigned attrs);

#endif
