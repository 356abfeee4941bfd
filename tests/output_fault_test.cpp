// Output faults: standard output closed, full, not writable, or a pipe
// whose reader goes away. Output that cannot be written never ends in
// success: status 2 and a line on standard error, or, when the reader went
// away, death by SIGPIPE as other commands die of it (status 2 and no word
// where SIGPIPE is ignored).
#include "tests/hostile.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

enum stdout_kind {
    stdout_closed,       // descriptor 1 not open at all
    stdout_full,         // /dev/full: every write fails with ENOSPC
    stdout_read_only,    // open, but for reading only: EBADF
    stdout_pipe_closed,  // a pipe whose reader leaves after the first line
    stdout_pipe_ignored, // the same, with SIGPIPE ignored by the run
    stdout_pipe_nonblocking, // a pipe in non-blocking mode whose reader starts late
};

struct fault_result {
    int status = -1; // exit status when it exited
    int signal = 0;  // the signal that ended it, if one did
    std::string first_line;
    std::string output; // everything read, for a reader that stays
    std::string errors;
};

// Runs a build of dirplot with standard output of the given kind; killed after 30 s.
static fault_result run_faulty(stdout_kind kind, const run_options &o, const std::string &binary = dirplot_binary())
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    exec_arrays exec(binary, o.args, o.env);

    if (kind == stdout_pipe_nonblocking)
        fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK); // shared with the child
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, kind == stdout_pipe_ignored ? SIG_IGN : SIG_DFL);
        dup2(err[1], 2);
        if (kind == stdout_closed) {
            close(1);
        } else if (kind == stdout_full || kind == stdout_read_only) {
            int fd = open(kind == stdout_full ? "/dev/full" : "/dev/null", kind == stdout_full ? O_WRONLY : O_RDONLY);
            dup2(fd, 1);
            close(fd);
        } else {
            dup2(out[1], 1);
        }
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);

    fault_result r;
    if (kind == stdout_pipe_nonblocking) {
        // The reader stays, but comes late: writes find the pipe full meanwhile.
        usleep(300 * 1000);
        char chunk[65536];
        for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
            r.output.append(chunk, static_cast<size_t>(n));
        r.first_line = r.output.substr(0, r.output.find('\n'));
    }
    time_t deadline = time(nullptr) + 30;
    // The reader takes the first line only, then goes away.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        r.first_line += c;
    close(out[0]);
    char buf[4096];
    struct pollfd p = {err[0], POLLIN, 0};
    while (time(nullptr) < deadline && poll(&p, 1, 1000) >= 0) {
        if (!p.revents)
            continue;
        ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0)
            break;
        r.errors.append(buf, static_cast<size_t>(n));
    }
    close(err[0]);
    int wstatus;
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (time(nullptr) >= deadline)
            kill(pid, SIGKILL);
        usleep(10000);
    }
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else
        r.signal = WTERMSIG(wstatus);
    return r;
}

// Every kind of run ends with status 2 when standard output cannot be
// written at all: a listing, the help, a usage error, a bad drive; and
// says so on standard error.
TEST(output_fault, unwritable_output_gives_status_two)
{
    temp_dir d;
    make_tree(d.path(), {"a/b/", "c/"});
    const std::vector<std::string> runs[] = {{"T:\\"}, {"T:\\", "/F"}, {"/?"}, {"/X"}, {"Q:\\"}};
    for (const listing_binary &b : listing_binaries())
        for (stdout_kind kind : {stdout_closed, stdout_full, stdout_read_only}) {
            for (const std::vector<std::string> &args : runs) {
                SCOPED_TRACE(std::string(b.label) + ", kind " + std::to_string(kind) + ", " + args[0]);
                fault_result r = run_faulty(kind, listing_options(d.path(), args), b.path);
                EXPECT_EQ(r.signal, 0);
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.errors, "Standard output could not be written\n");
            }
        }
}

// A reader that leaves after the first line: SIGPIPE ends dirplot, or,
// where SIGPIPE is ignored, status 2. The output (a help text made long by
// its catalog) is far larger than the pipe and dirplot's own buffer, so
// writes are still to come when the reader leaves.
TEST(output_fault, reader_leaving_a_pipe)
{
    temp_dir d;
    make_tree(d.path(), {"tree/", "nls/"});
    std::string many_lines;
    for (int i = 0; i < 200000; ++i)
        many_lines += "more\\n";
    write_file(d / "nls/dirplot.xx", "2.1:First line\\n" + many_lines + "\n");
    run_options o = listing_options(d / "tree", {"/?"});
    o.env["LANG"] = "xx";
    o.env["NLSPATH"] = d / "nls";

    fault_result r = run_faulty(stdout_pipe_closed, o);
    EXPECT_EQ(r.first_line, "First line");
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.errors, "");

    r = run_faulty(stdout_pipe_ignored, o);
    EXPECT_EQ(r.first_line, "First line");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errors, "");

    // A listing long enough to outgrow the pipe, read the same way.
    std::string root = d / "wide";
    std::vector<std::string> lines{"wide/"};
    for (int i = 0; i < 20000; ++i)
        lines.push_back("wide/directory_" + std::to_string(i) + "/");
    make_tree(d.path(), lines);
    for (const listing_binary &b : listing_binaries()) {
        SCOPED_TRACE(b.label);
        r = run_faulty(stdout_pipe_closed, listing_options(root, {"T:\\", "/A"}), b.path);
        EXPECT_EQ(r.first_line, "Directory PATH listing for Volume LBL");
        EXPECT_EQ(r.signal, SIGPIPE);
        EXPECT_EQ(r.errors, "");
    }
}

// A standard output in non-blocking mode (set by another program sharing
// it) that is full for a while: dirplot waits for room, and writes
// everything, instead of failing.
TEST(output_fault, nonblocking_output_is_waited_for)
{
    temp_dir d;
    std::vector<std::string> lines;
    for (int i = 0; i < 20000; ++i)
        lines.push_back("directory_" + std::to_string(i) + "/");
    make_tree(d.path(), lines);
    run_options o = listing_options(d.path(), {"T:\\", "/A"});
    run_result whole = run_guarded(dirplot_binary(), o);
    ASSERT_EQ(whole.status, 0);
    ASSERT_GT(whole.output.size(), 200000u); // more than the pipe and dirplot's buffer hold

    fault_result r = run_faulty(stdout_pipe_nonblocking, o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output.size(), whole.output.size());
    EXPECT_TRUE(r.output == whole.output);
}

// The number of threads of a running process, 0 when it is gone.
static int thread_count(pid_t pid)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(tasks.c_str());
    if (!d)
        return 0;
    int n = 0;
    while (struct dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// The readers of the read-ahead end with the run. A listing held up by a
// pipe nobody reads has its readers running (read-ahead forced on: more
// than one thread); SIGINT then ends the process as it ends a sequential
// one, at once, and the pipe ends with it: no thread is left behind to
// write into it or to hold it open.
TEST(output_fault, sigint_ends_the_readers_with_the_run)
{
    temp_dir d;
    std::vector<std::string> lines;
    for (int i = 0; i < 80; ++i)
        for (int j = 0; j < 60; ++j)
            lines.push_back("t/directory_" + std::to_string(i) + "/sub_" + std::to_string(j) + "/a_file_of_a_longer_name");
    make_tree(d.path(), lines);
    run_options o = listing_options(d / "t", {"T:\\", "/F", "/A"});
    size_t whole = run_guarded(dirplot_binary(), o).output.size();
    ASSERT_GT(whole, 3 * 65536u); // more than the pipe and dirplot's buffer hold
    for (const listing_binary &b : listing_binaries()) {
        SCOPED_TRACE(b.label);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        exec_arrays exec(b.path, o.args, o.env);
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execve(exec.argv[0], exec.argv.data(), exec.envp.data());
            _exit(127);
        }
        close(out[1]);
        // Until the pipe is full and, with read-ahead on, the readers run.
        int threads = 0;
        for (int i = 0; i < 100; ++i) {
            usleep(20 * 1000);
            threads = thread_count(pid);
        }
        if (std::string(b.label) == "readahead_on") {
            EXPECT_GT(threads, 1) << "no reader ran";
        }
        kill(pid, SIGINT);
        int wstatus = 0;
        time_t deadline = time(nullptr) + 10;
        pid_t done;
        while ((done = waitpid(pid, &wstatus, WNOHANG)) == 0 && time(nullptr) < deadline)
            usleep(10000);
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "SIGINT did not end the run";
        }
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGINT) << "status " << wstatus;
        // What was written before the end, then the end of the pipe at once.
        size_t total = 0;
        char chunk[65536];
        struct pollfd p = {out[0], POLLIN, 0};
        ssize_t n = 1;
        while (poll(&p, 1, 2000) == 1 && (n = read(out[0], chunk, sizeof chunk)) > 0)
            total += static_cast<size_t>(n);
        EXPECT_EQ(n, 0) << "the pipe did not end with the run";
        EXPECT_GT(total, 0u);
        EXPECT_LT(total, whole) << "the listing was not cut short";
        close(out[0]);
    }
}
