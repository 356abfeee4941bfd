// Support for the hostile-input tests (see hostile.h).
#include "tests/hostile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

// A command found through PATH, as the shell would find it.
static std::string find_command(const std::string &name)
{
    const char *path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    throw std::runtime_error("command not found: " + name);
}

run_result run_guarded(const std::string &program, const run_options &options, const guard_options &guard)
{
    run_options o = options;
    std::vector<std::string> args{"-s", "KILL", std::to_string(guard.seconds)};
    if (guard.max_files > 0) {
        std::string n = std::to_string(guard.max_files);
        args.insert(args.end(), {find_command("prlimit"), "--nofile=" + n + ":" + n});
    }
    if (guard.unprivileged)
        args.insert(args.end(), {find_command("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"});
    args.push_back(program);
    args.insert(args.end(), options.args.begin(), options.args.end());
    o.args = args;
    return run_program(find_command("timeout"), o);
}

std::string binary_copy(const temp_dir &dir, const std::string &binary)
{
    std::string copy = dir / "bin";
    mkdir(copy.c_str(), 0755);
    copy += "/" + std::filesystem::path(binary).filename().string();
    std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0755);
    chmod(dir.path().c_str(), 0755);
    return copy;
}

void make_chain(const std::string &parent, const std::string &name, int levels, const std::string &each)
{
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + parent);
    for (int i = 0; i < levels; ++i) {
        if (!each.empty() && mkdirat(fd, each.c_str(), 0755) != 0)
            throw std::runtime_error("mkdirat failed");
        if (mkdirat(fd, name.c_str(), 0755) != 0)
            throw std::runtime_error("mkdirat failed");
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        if (next < 0)
            throw std::runtime_error("openat failed");
        fd = next;
    }
    close(fd);
}

// Empties the directory open as fd, depth first, one descriptor per level.
static void remove_below(int fd)
{
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    for (const std::string &n : names) {
        struct stat st;
        if (fstatat(dirfd(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            fchmodat(dirfd(dir), n.c_str(), 0700, 0);
            int sub = openat(dirfd(dir), n.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (sub >= 0)
                remove_below(sub);
            unlinkat(dirfd(dir), n.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(dirfd(dir), n.c_str(), 0);
        }
    }
    closedir(dir);
}

void remove_deep(const std::string &dir)
{
    chmod(dir.c_str(), 0700);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0)
        remove_below(fd);
    rmdir(dir.c_str());
}

run_options listing_options(const std::string &root, const std::vector<std::string> &args)
{
    run_options o;
    o.args = args;
    o.env = {{"DIRPLOT_DRIVES", "T=" + root + "|LBL"}, {"PATH", "/usr/bin:/bin"}};
    return o;
}

std::string listing_body(const std::string &output)
{
    size_t first = output.find('\n');
    size_t second = first == std::string::npos ? first : output.find('\n', first + 1);
    return second == std::string::npos ? std::string() : output.substr(second + 1);
}

std::string parse_listing(const std::string &body, std::vector<std::string> &paths)
{
    // One entry per open level: the directory's path, and whether it was
    // drawn with "+--" (a later sibling is still to come).
    struct level {
        std::string path;
        bool more;
    };
    std::vector<level> open;
    paths.clear();
    size_t line_no = 0;
    auto fail = [&](const std::string &why) { return "line " + std::to_string(line_no) + ": " + why; };
    for (size_t start = 0; start < body.size();) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos)
            return fail("no line end");
        std::string line = body.substr(start, end - start);
        start = end + 1;
        ++line_no;
        size_t depth = 0;
        while (line.compare(3 * depth, 3, "|  ") == 0 || line.compare(3 * depth, 3, "   ") == 0)
            ++depth;
        std::string glyph = line.substr(3 * depth, 3);
        if (glyph != "+--" && glyph != "\\--")
            return fail("no branch glyph: " + line);
        if (line.size() == 3 * depth + 3)
            return fail("no name");
        if (depth > open.size())
            return fail("more than one level below the line before");
        // Levels deeper than this line are finished: none of them may still
        // expect a sibling. The one at this depth is the line's previous
        // sibling, which must have expected it.
        while (open.size() > depth + 1) {
            if (open.back().more)
                return fail("the sibling promised by \"+--\" never came");
            open.pop_back();
        }
        if (open.size() == depth + 1) {
            if (!open.back().more)
                return fail("a sibling after a directory drawn as the last one");
            open.pop_back();
        }
        for (size_t k = 0; k < depth; ++k) {
            bool bar = line.compare(3 * k, 3, "|  ") == 0;
            if (bar != open[k].more)
                return fail("column " + std::to_string(k) + " does not match its directory");
        }
        std::string name = line.substr(3 * depth + 3);
        std::string path = depth ? open.back().path + "/" + name : name;
        paths.push_back(path);
        open.push_back({path, glyph == "+--"});
    }
    for (const level &l : open)
        if (l.more)
            return fail("the sibling promised by \"+--\" never came");
    return "";
}
