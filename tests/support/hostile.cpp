// Trees too deep for path names (see hostile.h).
#include "tests/support/hostile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

// Builds and removes directory trees one name at a time with mkdirat, openat and unlinkat, so the
// length of the whole path never reaches a system call. The two makers hand a descriptor down from
// each level to the next; removal recurses instead and keeps one open per level. The makers throw
// std::runtime_error on failure, while removal ignores errors and carries on with the next entry.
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
        // next no longer needs its parent, so closing here keeps the open descriptors from growing
        // with depth.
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
        // After the last name this is rel.size() + 1, which ends the loop. "a//b" gives an empty
        // name between the slashes, skipped below.
        at = end + 1;
        if (name.empty())
            continue;
        // EEXIST also covers a plain file of that name; the O_DIRECTORY open below then fails.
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
    // On success the stream owns fd, and closedir closes it.
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    // Names are gathered first because removing entries during a readdir scan may change what it
    // returns.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    for (const std::string &n : names) {
        struct stat st;
        // A link to a directory is not followed, so it is unlinked and its target stays.
        if (fstatat(dirfd(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            // Without owner permissions the folder could not be opened or emptied.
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
