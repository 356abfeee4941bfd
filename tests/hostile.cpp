// Support for the hostile-input tests (see hostile.h).
#include "tests/hostile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

// Builds one command line around the program, such as `timeout -s KILL 60 setpriv --reuid=65534
// --regid=65534 --clear-groups program args`. KILL cannot be caught or ignored, so a hung program
// ends at the limit.
run_result run_guarded(const std::string &program, const run_options &options, const guard_options &guard)
{
    // Copied whole so that the other settings of the caller carry over; just the arguments are
    // replaced.
    run_options o = options;
    std::vector<std::string> args{"-s", "KILL", std::to_string(guard.seconds)};
    // Only root can become another user; any other user is unprivileged already.
    if (guard.unprivileged && geteuid() == 0)
        args.insert(args.end(), {need_command("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"});
    args.push_back(program);
    args.insert(args.end(), options.args.begin(), options.args.end());
    o.args = args;
    return run_program(need_command("timeout"), o);
}

std::string binary_copy(const temp_dir &dir, const std::string &binary)
{
    std::filesystem::path folder = std::filesystem::path(dir.path()) / "bin";
    std::filesystem::create_directories(folder);
    std::filesystem::path copy = folder / std::filesystem::path(binary).filename();
    std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::overwrite_existing);
    // Modes are set explicitly because the umask may have narrowed them: another user needs search
    // permission on both folders and execute permission on the file.
    chmod(folder.c_str(), 0755);
    chmod(copy.c_str(), 0755);
    chmod(dir.path().c_str(), 0755);
    return copy.string();
}

// With name "d", levels 2 and each "x" this makes x, d, d/x and d/d below parent: `each` sits
// beside the next link, so the deepest directory stays empty. A name that exists already makes it
// throw.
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
        // Closed only after openat has used it, so one descriptor stays open between steps however
        // long the chain is.
        close(fd);
        if (next < 0)
            throw std::runtime_error("openat failed");
        fd = next;
    }
    close(fd);
}

void make_dirs_deep(const std::string &parent, const std::string &rel)
{
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + parent);
    for (size_t at = 0; at < rel.size();) {
        size_t end = rel.find('/', at);
        if (end == std::string::npos)
            end = rel.size();
        std::string name = rel.substr(at, end - at);
        // May step past the end of rel, which ends the loop. Empty parts are skipped, so "a//b/"
        // makes a and a/b.
        at = end + 1;
        if (name.empty())
            continue;
        // An existing name is accepted here; if it is not a directory, the openat below fails and
        // throws.
        if (mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("mkdirat failed: " + name);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        if (next < 0)
            throw std::runtime_error("openat failed: " + name);
        fd = next;
    }
    close(fd);
}

// Empties the directory open as fd, depth first, one descriptor per level.
static void remove_below(int fd)
{
    // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    // Names are gathered before anything is removed, since readdir need not give a consistent view
    // of a directory that changes while it is read.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    for (const std::string &n : names) {
        struct stat st;
        // Links are not followed: a link to a directory is unlinked itself and its target is left
        // alone.
        if (fstatat(dirfd(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            // A directory without read or search permission could not be emptied by an ordinary
            // user.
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
    // Succeeds only if everything below is gone; failures on the way are not reported.
    rmdir(dir.c_str());
}

run_options listing_options(const std::string &root, const std::vector<std::string> &args)
{
    run_options o;
    o.args = args;
    // A root of /tmp/x gives "T=/tmp/x|LBL". Callers may add further variables to the result.
    o.env = {{"DIRPLOT_DRIVES", "T=" + root + "|LBL"}};
    return o;
}

std::string listing_body(const std::string &output)
{
    size_t first = output.find('\n');
    // Without this test, npos + 1 would wrap to 0 and search from the start again. Fewer than two
    // line feeds give an empty body.
    size_t second = first == std::string::npos ? first : output.find('\n', first + 1);
    return second == std::string::npos ? std::string() : output.substr(second + 1);
}

// Parents come before their children: a holding b, then c, gives "a", "a/b", "c".
static void collect_paths(const listing_dir &dir, const std::string &prefix, std::vector<std::string> &paths)
{
    for (const listing_dir &s : dir.subdirs) {
        paths.push_back(prefix + s.name);
        collect_paths(s, prefix + s.name + "/", paths);
    }
}

std::vector<std::string> listing_paths(const listing_dir &root)
{
    std::vector<std::string> paths;
    collect_paths(root, "", paths);
    return paths;
}

const std::vector<listing_binary> &listing_binaries()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<listing_binary> all = {
        {"shipped", DIRPLOT_BINARY}, {"readahead_on", DIRPLOT_RA_ON_BINARY}, {"readahead_off", DIRPLOT_RA_OFF_BINARY}};
    return all;
}
