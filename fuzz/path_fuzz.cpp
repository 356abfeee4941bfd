// Fuzz target: the POSIX layer's mapping of a path to a POSIX path, on any
// drive-qualified path ("..", ".", runs of '\' and '/', long names) and any
// buffer size. The drive table holds the working directory's parent, the
// root "/" and a folder that does not exist; a fourth letter names nothing. The mapped path must stay inside its drive's folder, name
// what a model of Windows' resolution gives, fail only when it does not
// fit, and never write outside the buffer (which is allocated to its size).
//
// Input: byte 0 picks the drive letter (or no drive), byte 1 the buffer
// size, the rest up to a zero byte is the path after "X:".
#include "fuzz/fuzz_check.h"
#include "platform/posix_internal.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct fuzz_drive {
    char letter;
    std::string dir;                 // as the table resolves it; "" is the root
    std::vector<std::string> cwd;    // its current directory below dir
};

std::vector<fuzz_drive> drives;

// Windows' resolution of "X:" + rest on drive d: a rest that begins with a
// separator starts at the drive's folder, any other at its current
// directory; '\' and '/' separate, empty components and "." are dropped,
// ".." drops the component before it and nothing at the folder; the result
// ends in a separator when the path does, or when it is the folder.
std::string model_drive_path(const fuzz_drive &d, const std::string &rest)
{
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    std::vector<std::string> names;
    if (rest.empty() || !separator(rest[0]))
        names = d.cwd;
    std::string name;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !separator(rest[i])) {
            name += rest[i];
            continue;
        }
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        name.clear();
    }
    std::string out = d.dir;
    for (const std::string &n : names)
        out += "/" + n;
    if (names.empty() || (!rest.empty() && separator(rest.back())))
        out += "/";
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // D: is the working directory's parent, so that D's current directory
    // is one folder below its folder (the run's paths stay relative to the
    // working directory, which is not changed).
    char *real = realpath(".", nullptr);
    FUZZ_CHECK(real != nullptr);
    std::string cwd = real;
    free(real);
    size_t slash = cwd.rfind('/');
    FUZZ_CHECK(slash != std::string::npos && slash + 1 < cwd.size());
    drives = {{'D', cwd.substr(0, slash), {cwd.substr(slash + 1)}}, {'R', "", {}}, {'A', "/fuzz/a", {}}};
    std::string table = "D=" + (slash ? cwd.substr(0, slash) : "/") + ";R=/;A=/fuzz/a/|L";
    FUZZ_CHECK(setenv("DIRPLOT_DRIVES", table.c_str(), 1) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const char letters[] = "DdRrAaQ";
    int pick = data[0] % 8; // 7: no drive
    size_t buffer = data[1] & 0x80 ? 2 * PATH_MAX + 8 : (data[1] & 0x7F) * 4;
    std::string rest(reinterpret_cast<const char *>(data + 2), strnlen(reinterpret_cast<const char *>(data + 2), size - 2));
    std::string path = pick < 7 ? std::string(1, letters[pick]) + ":" + rest : rest;
    if (pick == 7 && path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z'))
        return 0; // a drive after all

    // The path's bytes alone, with no terminator after them: the mapping
    // reads only the length it is given.
    std::unique_ptr<char[]> bytes(new char[path.size() ? path.size() : 1]);
    memcpy(bytes.get(), path.data(), path.size());
    std::unique_ptr<char[]> out(new char[buffer ? buffer : 1]);
    errno = 0;
    int ok = posix_map_path(bytes.get(), path.size(), out.get(), buffer);

    std::string want;
    const fuzz_drive *d = nullptr;
    if (pick == 7) {
        want = path;
        for (char &c : want)
            c = c == '\\' ? '/' : c;
    } else if (letters[pick] == 'Q' || letters[pick] == 'q') {
        FUZZ_CHECK(!ok && errno == ENOENT); // a letter that names nothing
        return 0;
    } else {
        for (const fuzz_drive &e : drives)
            if (e.letter == (letters[pick] & ~0x20))
                d = &e;
        want = model_drive_path(*d, rest);
    }
    if (want.size() + 1 > buffer) {
        FUZZ_CHECK(!ok && errno == ENAMETOOLONG);
        return 0;
    }
    FUZZ_CHECK(ok);
    std::string got(out.get());
    FUZZ_CHECK(got == want);
    if (d) {
        // Inside the drive's folder, and nothing in it that could climb out.
        FUZZ_CHECK(got.compare(0, d->dir.size() + 1, d->dir + "/") == 0);
        for (size_t at = d->dir.size() + 1; at < got.size();) {
            size_t end = got.find('/', at);
            std::string name = got.substr(at, end == std::string::npos ? std::string::npos : end - at);
            FUZZ_CHECK(!name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos);
            at = end == std::string::npos ? got.size() : end + 1;
        }
    }
    return 0;
}
