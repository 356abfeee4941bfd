// Test support (see support.h).
#include "tests/support/support.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// The parameter is the caller's string by value, so it can be rewritten in place without touching
// the original: "a/b" comes back as "a\b".
std::string backslashed(std::string path)
{
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

temp_dir::temp_dir()
{
    // mkdtemp overwrites the six X's in the buffer it is given, so the pattern has to be a
    // writable string, and afterwards it holds the real path.
    std::string pattern = (fs::temp_directory_path() / "dirplot-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    // Filesystem failures land in ec instead of being thrown: an exception leaving a destructor
    // would end the whole test run.
    std::error_code ec;
    // Folders a test made unreadable must become removable again.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            chmod(it->path().c_str(), 0700);
    // The walk above visits only what lies below path_, so the folder itself needs its own chmod.
    chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ec);
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open also leaves the stream in a failed state, so this one test covers it too.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string find_command(const std::string &name)
{
    const char *path = getenv("PATH");
    std::string dirs = path && *path ? path : "";
    if (dirs.empty()) { // the system's default search path
        char buf[256];
        size_t n = confstr(_CS_PATH, buf, sizeof buf);
        // confstr counts the closing null, so a 13-character path gives n = 14 and 13 are kept. 0
        // means failure and more than the buffer means a cut value; both leave dirs empty.
        dirs.assign(buf, n > 0 && n <= sizeof buf ? n - 1 : 0);
    }
    std::istringstream in(dirs);
    // Folders are tried in order and the first match wins; empty entries are skipped.
    for (std::string dir; std::getline(in, dir, ':');)
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return "";
}

std::string need_command(const std::string &name)
{
    std::string path = find_command(name);
    if (path.empty())
        throw std::runtime_error("command not found: " + name);
    return path;
}

void make_tree(const std::string &root, const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        // Both marks are looked for in the whole line and the arrow is tested first, so "a->b=c"
        // makes a link a to "b=c", and a file's text cannot hold "->".
        size_t arrow = line.find("->");
        size_t eq = line.find('=');
        if (arrow != std::string::npos) {
            fs::path link = fs::path(root) / line.substr(0, arrow);
            fs::create_directories(link.parent_path());
            // The target is stored as written, not joined to root, so a relative one is resolved
            // from the link's own folder.
            if (symlink(line.substr(arrow + 2).c_str(), link.c_str()) != 0)
                throw std::runtime_error("symlink failed: " + line);
        } else if (!line.empty() && line.back() == '/') {
            fs::create_directories(fs::path(root) / line);
        } else {
            // Without '=' eq is npos and substr takes the whole line; with it the first '='
            // splits, so "f=x=y" puts "x=y" into f.
            fs::path file = fs::path(root) / line.substr(0, eq);
            fs::create_directories(file.parent_path());
            write_file(file.string(), eq == std::string::npos ? "" : line.substr(eq + 1));
        }
    }
}

// Reads both pipes to their ends, whichever has data, so neither can fill
// up, and closes each at its end; the reader of standard output leaves
// (closes its end) early as the options say.
static void read_both(int out_fd, int err_fd, const run_options &options, std::string &out, std::string &err)
{
    // poll skips an entry whose descriptor is negative, which is how a reader that never was (-1)
    // and an end already closed drop out of the loop.
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                sinks[i]->append(buf, static_cast<size_t>(n));
            bool leaves = false;
            if (i == 0 && options.first_line_only && out.find('\n') != std::string::npos) {
                // One read may bring many lines; "ab\ncd" is cut to "ab\n".
                out.erase(out.find('\n') + 1);
                leaves = true;
            }
            if (i == 0 && options.output_limit > 0 && out.size() >= options.output_limit) {
                out.erase(options.output_limit);
                leaves = true;
            }
            if (n <= 0 || leaves) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // Something is still open here only when poll itself failed and broke the loop.
    for (const struct pollfd &p : fds)
        if (p.fd >= 0)
            close(p.fd);
}

exec_arrays::exec_arrays(const std::string &program, const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &env)
{
    // The order is program, arguments, environment. With two arguments and one variable, indexes 0
    // to 2 go to argv and 3 to envp.
    strings_.push_back(program);
    strings_.insert(strings_.end(), args.begin(), args.end());
    for (const auto &kv : env)
        strings_.push_back(kv.first + "=" + kv.second);
    // The vector is complete: the pointers into its strings stay valid.
    for (size_t i = 0; i < strings_.size(); ++i)
        (i <= args.size() ? argv : envp).push_back(strings_[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
}

run_result run_program(const std::string &program, const run_options &options)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    if (options.no_reader) { // gone before the program starts
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    if (options.nonblocking_stdout) // the child shares the write end's mode
        fcntl(out_pipe[1], F_SETFL, fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK);
    // Built before the fork, so the child only hands over ready pointers and allocates nothing.
    exec_arrays exec(program, options.args, options.env);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // An ignored signal stays ignored across execve, so the default is set explicitly too,
        // whatever the test process had.
        signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        if (options.detached) {
            int null_fd = open("/dev/null", O_RDWR);
            for (int fd = 0; fd <= 2; ++fd)
                dup2(null_fd, fd);
            if (null_fd > 2)
                close(null_fd);
        } else {
            // Output is placed before errors, because errors_to_output copies descriptor 1 as it
            // stands by then, even when stdout_fd replaced the pipe.
            dup2(options.stdout_fd >= 0 ? options.stdout_fd : out_pipe[1], 1);
            dup2(options.errors_to_output ? 1 : options.stderr_fd >= 0 ? options.stderr_fd : err_pipe[1], 2);
        }
        // A read end kept by the child would count as a reader, and writes after the real reader
        // left would not fail.
        if (out_pipe[0] >= 0)
            close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (options.close_stdout)
            close(1);
        if (options.max_files > 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.max_files);
            // The setup steps that fail end the child with their own status: 125 for limits, 126
            // for the folder, 127 for the execve. _exit skips the exit handlers copied from the
            // test process.
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(125);
        }
        if (options.max_stack > 0) {
            struct rlimit limit;
            if (getrlimit(RLIMIT_STACK, &limit) != 0)
                _exit(125);
            // The hard limit stays as getrlimit gave it.
            limit.rlim_cur = static_cast<rlim_t>(options.max_stack);
            if (setrlimit(RLIMIT_STACK, &limit) != 0)
                _exit(125);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    // While the parent held these write ends, read_both would never see the end of either pipe.
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result r;
    if (options.nonblocking_stdout)
        usleep(300 * 1000);
    // Reading comes before waitpid: a child blocked on a full pipe would never exit.
    read_both(out_pipe[0], err_pipe[0], options, r.output, r.errors);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A program killed by SIGKILL (9) gives 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

run_result run_guarded(const std::string &program, const run_options &options)
{
    run_options o = options;
    // The final command reads timeout, its options, then setpriv with its options if needed, then
    // the program and its arguments.
    std::vector<std::string> args{"-s", "KILL", std::to_string(options.seconds)};
    // Only root can become another user; any other user is unprivileged already.
    if (options.unprivileged && geteuid() == 0)
        args.insert(args.end(), {need_command("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"});
    args.push_back(program);
    args.insert(args.end(), options.args.begin(), options.args.end());
    o.args = args;
    return run_program(need_command("timeout"), o);
}

std::string binary_copy(const temp_dir &dir, const std::string &binary)
{
    fs::path folder = fs::path(dir.path()) / "bin";
    fs::create_directories(folder);
    fs::path copy = folder / fs::path(binary).filename();
    fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
    chmod(folder.c_str(), 0755);
    chmod(copy.c_str(), 0755);
    // mkdtemp makes the folder for its owner only, so another user could not reach the copy
    // without this.
    chmod(dir.path().c_str(), 0755);
    return copy.string();
}

std::string tool_output(const std::string &name, const std::vector<std::string> &args)
{
    std::string tool = find_command(name);
    EXPECT_NE(tool, "") << name << " is not installed";
    // EXPECT_NE records the failure but goes on, so the return is needed.
    if (tool.empty())
        return "";
    run_options o;
    o.args = args;
    o.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
    run_result r = run_program(tool, o);
    EXPECT_EQ(r.status, 0) << name << ": " << r.errors;
    return r.output;
}

std::string dirplot_binary()
{
    return DIRPLOT_BINARY;
}

std::string dirplot_tiny_binary()
{
    return DIRPLOT_TINY_BINARY;
}

const std::vector<listing_binary> &listing_binaries()
{
    static const std::vector<listing_binary> all = {
        {"shipped", DIRPLOT_BINARY}, {"readahead_on", DIRPLOT_RA_ON_BINARY}, {"readahead_off", DIRPLOT_RA_OFF_BINARY}};
    return all;
}

run_options listing_options(const std::string &root, const std::vector<std::string> &args)
{
    run_options o;
    o.args = args;
    // This is the whole environment: for /tmp/x the program sees just DIRPLOT_DRIVES set to
    // "T=/tmp/x|LBL".
    o.env = {{"DIRPLOT_DRIVES", "T=" + root + "|LBL"}};
    return o;
}

std::string listing_body(const std::string &output)
{
    size_t first = output.find('\n');
    // A missing first line end is passed on as npos, since npos + 1 would wrap to 0 and search
    // from the start. Output with fewer than two line ends gives "".
    size_t second = first == std::string::npos ? first : output.find('\n', first + 1);
    return second == std::string::npos ? std::string() : output.substr(second + 1);
}
