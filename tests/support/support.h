// Test support: temporary folders, fixture trees, runs of a built binary
// (plain or guarded), the builds every listing test runs, and the small
// helpers the suites share.
#ifndef DIRPLOT_TEST_SUPPORT_H
#define DIRPLOT_TEST_SUPPORT_H

#include <map>
#include <string>
#include <vector>

// What a listing without subdirectories ends with, in the built-in English.
#define LISTING_NO_SUBDIRS "No subdirectories exist\n\n"

// path with every '/' written as '\'.
std::string backslashed(std::string path);

// A temporary folder, removed with everything in it when it goes out of scope.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string &relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Builds a tree below root from lines: "dir/" makes a directory, "file"
// an empty file, "file=text" a file holding text, "link->target" a
// symbolic link. Parents are made as needed.
void make_tree(const std::string &root, const std::vector<std::string> &lines);

// Writes bytes to a file, replacing it.
void write_file(const std::string &path, const std::string &bytes);

// The whole content of a file ("" when it cannot be read).
std::string read_text(const std::string &path);

// The full path of a command found through PATH (the system's default
// search path when PATH is unset or empty), or "" when there is none.
std::string find_command(const std::string &name);
// The same, for a command the test cannot do without: throws when there is none.
std::string need_command(const std::string &name);

struct run_result {
    int status;         // exit status, or 128 + signal number
    std::string output; // everything written to standard output
    std::string errors; // everything written to standard error
};

struct run_options {
    std::vector<std::string> args = {};          // after the program name
    std::map<std::string, std::string> env = {}; // the whole environment
    std::string cwd = {};                        // empty: the test's own
    int stdout_fd = -1;                          // >= 0: standard output goes there instead
    int stderr_fd = -1;                          // >= 0: standard error goes there instead
    bool close_stdout = false;                   // true: the program starts with descriptor 1 closed
    int max_files = 0;                           // > 0: the program's descriptor limit (soft and hard)
    size_t max_stack = 0;                        // > 0: the program's stack limit in bytes (soft)
    bool ignore_sigpipe = false;                 // true: the program starts with SIGPIPE ignored
    bool errors_to_output = false;               // true: standard error joins standard output, so
                                                 // that output holds both in the order written
    // The reader of standard output (when it is the runner's pipe):
    bool nonblocking_stdout = false; // the pipe in non-blocking mode, and read only after 300 ms,
                                     // so that writes find it full meanwhile
    bool first_line_only = false;    // leaves after the first line: output holds that line
    bool no_reader = false;          // gone before the program starts: every write finds no reader
    size_t output_limit = 0;         // > 0: leaves once output holds this many bytes
    // Standard input, output and error on /dev/null, no pipes: a server the
    // program starts may hold them long after the program has ended.
    bool detached = false;
    // Read by run_guarded only:
    int seconds = 60;          // killed after this long (status 137)
    bool unprivileged = false; // when root: run as user and group 65534, no other groups
};

// The argv and envp of an execve that runs program with exactly these
// arguments (after the program name) and this environment; it holds the
// strings they point into.
struct exec_arrays {
    exec_arrays(const std::string &program, const std::vector<std::string> &args,
                const std::map<std::string, std::string> &env);
    exec_arrays(const exec_arrays &) = delete;
    exec_arrays &operator=(const exec_arrays &) = delete;
    std::vector<char *> argv; // argv[0] is the program; ends with a null
    std::vector<char *> envp; // "NAME=value" each; ends with a null

private:
    std::vector<std::string> strings_;
};

// Runs program with exactly the given arguments and environment and waits
// for it. A reader that leaves closes its end of the pipe and takes no more.
run_result run_program(const std::string &program, const run_options &options);

// run_program under the `timeout` and `setpriv` commands, as the options'
// seconds and unprivileged say.
run_result run_guarded(const std::string &program, const run_options &options);

// A copy of binary inside dir, so that an unprivileged user can run it
// wherever the build lives. Returns its path.
std::string binary_copy(const temp_dir &dir, const std::string &binary);

// The standard output of a system command found through PATH, run with
// PATH=/usr/bin:/bin and LC_ALL=C.UTF-8. A missing command or a run that
// fails fails the test that asked (and gives what was written, or "").
std::string tool_output(const std::string &name, const std::vector<std::string> &args);

// The built binaries, from the build (see tests/CMakeLists.txt).
std::string dirplot_binary();
std::string dirplot_tiny_binary();

// The builds whose every listing must be the same: the program as shipped,
// and with its read-ahead forced on and forced off.
struct listing_binary {
    const char *label;
    std::string path;
};
const std::vector<listing_binary> &listing_binaries();

// The options of a run that lists `root` as drive T: with label LBL.
run_options listing_options(const std::string &root, const std::vector<std::string> &args);

// The output after its first two lines.
std::string listing_body(const std::string &output);

#endif
