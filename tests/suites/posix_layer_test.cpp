// The POSIX layer called directly, in this process: the mapping of drive
// paths, what the directory search tells of a directory it could not read,
// which entries of a directory's records the read-ahead offers its
// readers, and the growth and UTF-8 rules both layers share. The drive table and the current directory are read once per
// process, so one fixture serves every test here: drive T: is its folder,
// and the working directory its folder "cwd/sub" when the table is read.
#include "platform/platform.h"
#include "platform/layer.h"
#include "platform/posix_syscall.h"
#include "platform/posix_internal.h"
#include "platform/readahead.h"
#include "tests/support/support.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const unsigned all_entries = PLAT_ATTR_READONLY | PLAT_ATTR_HIDDEN | PLAT_ATTR_SYSTEM | PLAT_ATTR_DIRECTORY |
                             PLAT_ATTR_ARCHIVE;

// The fixture drive, made before the layer first reads the table.
struct layer_drive {
    temp_dir tmp;
    std::string dir;
    layer_drive()
    {
        make_tree(tmp.path(), {"cwd/sub/", "dir/file", "dir/x\\y/only_here", "dir/x/y/only_below_x", "file",
                               "loop->loop", "dir/link->../cwd"});
        char *real = realpath(tmp.path().c_str(), nullptr);
        dir = real;
        free(real);
        setenv("DIRPLOT_DRIVES", ("T=" + dir + "|L").c_str(), 1);
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here) || chdir((dir + "/cwd/sub").c_str()) != 0)
            throw std::runtime_error("cannot enter the fixture");
        char cwd[64];
        plat_current_dir(cwd, sizeof cwd); // the layer reads the table and the working directory now
        if (chdir(here) != 0)
            throw std::runtime_error("cannot go back");
        char label[8];
        if (!plat_volume_label("T:\\", label, sizeof label) || strcmp(label, "L") != 0)
            throw std::runtime_error("the layer read its drive table before this fixture was made");
    }
};

const layer_drive &drive()
{
    static const layer_drive d;
    return d;
}

// The names a search delivers, "." and ".." left out, sorted; "-" when it
// could not start.
std::string search_names(const std::string &pattern)
{
    plat_search *s = plat_search_open(pattern.c_str(), all_entries);
    if (!s)
        return "-";
    std::vector<std::string> names;
    unsigned attrs;
    const char *name;
    while (plat_search_next(s, &attrs, &name))
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
            names.push_back(name + std::string(attrs & PLAT_ATTR_DIRECTORY ? "/" : ""));
    plat_search_close(s);
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string &n : names)
        text += n + " ";
    return text;
}

} // namespace

// Drive paths name what they name on Windows, within the drive's folder.
TEST(posix_layer, drive_paths_resolve_dots_within_the_drive)
{
    const std::string &t = drive().dir;
    const std::string long_name(3 * PATH_MAX, 'a');
    const struct {
        std::string path;
        std::string want; // "" when the mapping fails
        int error = 0;    // and then its errno
    } rows[] = {
        // ".." climbing out of the drive's folder.
        {"T:\\..\\..", t + "/"},
        {"T:\\..\\..\\dir", t + "/dir"},
        {"T:\\a\\..\\..\\..\\b\\", t + "/b/"},
        // ".." or "." kept as names, or "..." taken for one of them.
        {"t:\\a\\..\\b", t + "/b"},
        {"T:\\a\\.\\b\\.", t + "/a/b"},
        {"T:\\...\\.a\\a.", t + "/.../.a/a."},
        // Doubled separators or '/' not taken as one separator.
        {"T:/a//b\\\\\\c/", t + "/a/b/c/"},
        // A relative drive path not starting at the drive's current directory,
        // or climbing out of the drive from there.
        {"T:", t + "/cwd/sub"},
        {"T:x\\y", t + "/cwd/sub/x/y"},
        {"T:..", t + "/cwd"},
        {"T:..\\..\\..\\..\\x", t + "/x"},
        // A letter not in the table naming something.
        {"Q:\\x", "", ENOENT},
        // A result too long written past the buffer; one that fits once
        // resolved refused for the way to it.
        {"T:\\" + long_name, "", ENAMETOOLONG},
        {"T:\\" + long_name + "\\..\\z", t + "/z"},
        // A path without a drive resolved or changed beyond its separators.
        {"\\usr\\..\\share", "/usr/../share"},
        {"a\\b/./c", "a/b/./c"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path.substr(0, 60));
        char out[2 * PATH_MAX + 8];
        errno = 0;
        int ok = posix_map_path(r.path.c_str(), r.path.size(), out, sizeof out);
        if (r.want.empty()) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(errno, r.error);
        } else {
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(std::string(out), r.want);
        }
    }
    // Only the bytes given are mapped: the search's pattern after a
    // directory, or a name after a "..", would be taken for part of it.
    const struct {
        const char *text;
        size_t n;
        std::string want;
    } prefixes[] = {
        {"T:\\dir\\*.*", 7, t + "/dir/"},
        {"T:\\a\\..x", 7, t + "/"},
        {"a\\b\\*.*", 4, "a/b/"},
    };
    for (const auto &p : prefixes) {
        SCOPED_TRACE(p.text);
        char out[2 * PATH_MAX + 8];
        ASSERT_EQ(posix_map_path(p.text, p.n, out, sizeof out), 1);
        EXPECT_EQ(std::string(out), p.want);
    }
    // The result and its terminator fit exactly, or by one byte too few.
    std::string want = t + "/ab/";
    std::vector<char> out(want.size() + 1);
    EXPECT_EQ(posix_map_path("T:\\ab\\", 6, out.data(), out.size()), 1);
    EXPECT_EQ(std::string(out.data()), want);
    EXPECT_EQ(posix_map_path("T:\\ab\\", 6, out.data(), out.size() - 1), 0);
}

// The walker's position is the start and the names it entered, taken as
// they are: a name holding '\' is that directory, not a path below it.
TEST(posix_layer, the_position_follows_enter_and_leave)
{
    drive();
    EXPECT_EQ(search_names("T:\\dir\\*.*"), "file link/ x/ x\\y/ ");
    plat_search_enter("x\\y");
    EXPECT_EQ(search_names("T:\\dir\\x\\y\\*.*"), "only_here ");
    plat_search_leave();
    plat_search_enter("x");
    EXPECT_EQ(search_names("T:\\dir\\x\\*.*"), "y/ ");
    plat_search_enter("y");
    // The walker's pattern below the start is not read again.
    EXPECT_EQ(search_names("anything"), "only_below_x ");
    plat_search_leave();
    plat_search_leave();
    // A link below the start is refused: no entries, and no reason; a
    // directory become a file since its parent was read is no directory.
    plat_search_enter("link");
    EXPECT_EQ(search_names("T:\\dir\\link\\*.*"), "-");
    EXPECT_EQ(plat_search_unreadable(), 0);
    plat_search_leave();
    plat_search_enter("file");
    EXPECT_EQ(search_names("T:\\dir\\file\\*.*"), "-");
    EXPECT_EQ(plat_search_unreadable(), PLAT_UNREADABLE_NOT_DIRECTORY);
    plat_search_leave();
}

namespace {

// The layer's mappings from a working folder of the given name below
// "R/" on drive T: (beside a folder "R/tail", where a name ending in '\'
// read as a separator would lead), made and entered before the layer first
// reads the table: the text plat_current_dir gives, and the text with what
// a path built on it adds, map to that folder. The mismatches, one a line.
std::string mappings_from_a_folder_named(const std::string &name)
{
    temp_dir tmp;
    make_tree(tmp.path(), {"R/" + name + "/kid/", "R/tail/decoy/"});
    char *real = realpath(tmp.path().c_str(), nullptr);
    std::string t = real;
    free(real);
    std::string here_folder = t + "/R/" + name;
    // T: given twice, the later entry with no label: nothing of the table
    // may be lost when the process ends (the sanitizer builds check it).
    setenv("DIRPLOT_DRIVES", ("T=/;T=" + t).c_str(), 1);
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here) || chdir(here_folder.c_str()) != 0)
        return "cannot enter the folder\n";
    char text[PATH_MAX];
    int named = plat_current_dir(text, sizeof text);
    if (chdir(here) != 0)
        return "cannot go back\n";
    std::string failures;
    const char *replaced = plat_drive_entry_replaced(0);
    if (!replaced || strcmp(replaced, "T=/") != 0 || plat_drive_entry_replaced(1))
        failures += "T=/ is not the one entry replaced\n";
    const std::string want_text = "T:\\R\\" + name;
    if (!named || text != want_text)
        return "the working folder is given as " + std::string(named ? text : "nothing") + "\n";
    const struct {
        std::string path, want;
    } rows[] = {
        {want_text, here_folder + "/"},                   // the text itself (the header's)
        {want_text + "*.*", here_folder + "/*.*"},        // the walker's pattern of it
        {want_text + "\\kid", here_folder + "/kid"},      // a separator after it
        {want_text + "kid\\", here_folder + "/kid/"},     // a name right after it
        {want_text + "..", t + "/R"},                     // its parent
        {"T:", here_folder},                              // the drive alone
        {"T:\\R\\tail", t + "/R/tail"},                    // not the text: the folder it names
    };
    for (const auto &r : rows) {
        char out[2 * PATH_MAX + 8];
        if (!posix_map_path(r.path.c_str(), r.path.size(), out, sizeof out))
            failures += r.path + " maps to nothing\n";
        else if (out != r.want)
            failures += r.path + " maps to " + out + ", not " + r.want + "\n";
    }
    return failures;
}

} // namespace

// A working folder whose name ends in '\' (or is one) is the folder it is:
// the layer reads the working directory once per process, so each folder
// is entered in a child of its own, which runs this test afresh and ends
// as a program does, so that a leak sanitizer sees what it left.
TEST(posix_layer, a_working_folder_whose_name_ends_in_a_backslash)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char *name : {"tail\\", "\\", ".\\", "..\\"}) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(
            {
                std::string failures = mappings_from_a_folder_named(name);
                fputs(failures.c_str(), stderr);
                fflush(stderr);
                exit(failures.empty() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "^$");
    }
}

namespace {

int open_error; // the error the seam's opens fail with
int open_calls;
int (*real_openat)(int, const char *, int);

int failing_openat(int, const char *, int)
{
    ++open_calls;
    errno = open_error;
    return -1;
}

} // namespace

// Why a directory could not be read, for each kind of failure: from real
// directories, and from opens that fail through the seam.
TEST(posix_layer, an_unreadable_directory_tells_why)
{
    drive();
    const struct {
        std::string pattern;
        int open_error; // 0: the real open
        int reason;
    } rows[] = {
        {"T:\\dir\\*.*", 0, 0},
        {"T:\\missing\\*.*", 0, PLAT_UNREADABLE_MISSING},
        {"Q:\\dir\\*.*", 0, PLAT_UNREADABLE_MISSING}, // a letter that names nothing
        {"T:\\file\\*.*", 0, PLAT_UNREADABLE_NOT_DIRECTORY},
        {"T:\\loop\\*.*", 0, PLAT_UNREADABLE_OTHER}, // a start through a link loop
        {"T:\\" + std::string(3 * PATH_MAX, 'a') + "\\*.*", 0, PLAT_UNREADABLE_TOO_LONG},
        {"T:\\dir\\*.*", EACCES, PLAT_UNREADABLE_DENIED},
        {"T:\\cwd\\*.*", EPERM, PLAT_UNREADABLE_DENIED},
        {"T:\\dir\\*.*", ENAMETOOLONG, PLAT_UNREADABLE_TOO_LONG},
        {"T:\\cwd\\*.*", ENOENT, PLAT_UNREADABLE_MISSING},
        {"T:\\dir\\*.*", ENOTDIR, PLAT_UNREADABLE_NOT_DIRECTORY},
    };
    const int faulted = plat_search_faulted(); // 0 unless this process met a fault before
    real_openat = posix_sys.openat;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.pattern.substr(0, 40) + " " + std::to_string(r.open_error));
        open_error = r.open_error;
        open_calls = 0;
        posix_sys.openat = r.open_error ? failing_openat : real_openat;
        plat_search *s = plat_search_open(r.pattern.c_str(), all_entries);
        EXPECT_EQ(s != nullptr, r.reason == 0);
        EXPECT_EQ(plat_search_unreadable(), r.reason);
        if (s)
            plat_search_close(s);
        // The second search (the file pass) gives the same, and does not
        // try the directory again.
        int calls = open_calls;
        EXPECT_EQ(plat_search_open(r.pattern.c_str(), all_entries) != nullptr, r.reason == 0);
        EXPECT_EQ(plat_search_unreadable(), r.reason);
        EXPECT_EQ(open_calls, calls);
    }
    // Below the start: a directory removed since its parent was listed.
    posix_sys.openat = real_openat;
    ASSERT_NE(search_names("T:\\*.*"), "-");
    plat_search_enter("gone");
    EXPECT_EQ(search_names("T:\\gone\\*.*"), "-");
    EXPECT_EQ(plat_search_unreadable(), PLAT_UNREADABLE_MISSING);
    plat_search_leave();
    EXPECT_EQ(plat_search_faulted(), faulted) << "an unreadable directory taken for a fault";

    // A fault is no reason; it is told apart by plat_search_faulted.
    open_error = EIO;
    posix_sys.openat = failing_openat;
    EXPECT_EQ(plat_search_open("T:\\cwd\\*.*", all_entries), nullptr);
    EXPECT_EQ(plat_search_unreadable(), 0);
    EXPECT_EQ(plat_search_faulted(), faulted ? faulted : PLAT_FAULT_DEVICE);
    posix_sys.openat = real_openat;
}

#ifdef __linux__
namespace {

long (*real_getdents)(int, char *, size_t);
int dots_given;

// Gives "." and ".." on the first read, then refuses, as Linux does for a
// directory it will not list.
long dots_then_refused(int fd, char *buf, size_t size)
{
    if (dots_given) {
        errno = EACCES;
        return -1;
    }
    dots_given = 1;
    long n = 0;
    for (const char *name : {".", ".."}) {
        char *rec = buf + n;
        memset(rec, 0, 24);
        uint64_t ino = 1;
        memcpy(rec + record_ino, &ino, sizeof ino);
        unsigned short reclen = 24;
        memcpy(rec + record_reclen, &reclen, sizeof reclen);
        rec[record_type] = DT_DIR;
        memcpy(rec + record_name, name, strlen(name) + 1);
        n += 24;
    }
    (void)fd;
    (void)size;
    return n;
}

} // namespace

// A directory that gives its dots and then refuses to be read is searched
// (it has no entries) and tells why.
TEST(posix_layer, a_directory_refused_after_its_dots_tells_why)
{
    drive();
    real_getdents = posix_sys.getdents;
    dots_given = 0;
    posix_sys.getdents = dots_then_refused;
    plat_search *s = plat_search_open("T:\\cwd\\sub\\*.*", all_entries);
    posix_sys.getdents = real_getdents;
    ASSERT_NE(s, nullptr);
    unsigned attrs;
    const char *name;
    int count = 0;
    while (plat_search_next(s, &attrs, &name))
        ++count;
    plat_search_close(s);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(plat_search_unreadable(), PLAT_UNREADABLE_DENIED);
}

namespace {

// A directory's getdents64 records, one for each entry of the given type
// and name, each padded to 8 bytes as the kernel pads them.
std::string records_of(const std::vector<std::pair<unsigned char, std::string>> &entries)
{
    std::string records;
    for (const auto &[type, name] : entries) {
        std::string rec((record_name + name.size() + 1 + 7) / 8 * 8, '\0');
        uint64_t ino = 1000 + records.size();
        memcpy(&rec[record_ino], &ino, sizeof ino);
        unsigned short reclen = static_cast<unsigned short>(rec.size());
        memcpy(&rec[record_reclen], &reclen, sizeof reclen);
        rec[record_type] = static_cast<char>(type);
        memcpy(&rec[record_name], name.c_str(), name.size());
        records += rec;
    }
    return records;
}

} // namespace

// What the read-ahead offers its readers from a directory's records
// (ra_os_next_subdir): its subdirectories, in their order, and nothing
// else: never "." or ".." (a read outside the tree, or of the directory
// again), a link, a file, or an entry of unknown type (the walker's to
// look up). Names that only begin with dots are subdirectories too.
TEST(posix_layer, readers_are_offered_subdirectories_only)
{
    const struct {
        std::vector<std::pair<unsigned char, std::string>> entries;
        std::vector<std::string> offered;
    } rows[] = {
        {{{DT_DIR, "."}, {DT_DIR, ".."}, {DT_DIR, "sub"}, {DT_REG, "file"}, {DT_LNK, "link"},
          {DT_UNKNOWN, "unknown"}, {DT_DIR, "..x"}, {DT_DIR, "..."}, {DT_DIR, ".hidden"}, {DT_DIR, "last"}},
         {"sub", "..x", "...", ".hidden", "last"}},
        // The dots after the others, as some file systems give them.
        {{{DT_DIR, "a"}, {DT_DIR, ".."}, {DT_DIR, "."}}, {"a"}},
        {{{DT_DIR, "."}, {DT_DIR, ".."}}, {}},
        {{{DT_REG, "."}, {DT_LNK, ".."}, {DT_FIFO, "p"}, {DT_SOCK, "s"}, {DT_CHR, "c"}, {DT_BLK, "b"}}, {}},
        {{}, {}},
    };
    for (const auto &row : rows) {
        std::string records = records_of(row.entries);
        SCOPED_TRACE(testing::PrintToString(row.offered));
        std::vector<std::string> offered;
        size_t pos = 0, n = 0;
        const char *name = nullptr;
        while (ra_os_next_subdir(records.data(), records.size(), &pos, &name, &n)) {
            ASSERT_LE(pos, records.size());
            ASSERT_TRUE(name > records.data() && name + n < records.data() + pos) << "a name outside its record";
            ASSERT_EQ(n, strlen(name));
            offered.emplace_back(name, n);
            ASSERT_LE(offered.size(), row.entries.size()) << "the walk does not end";
        }
        EXPECT_EQ(pos, records.size());
        EXPECT_EQ(offered, row.offered);
    }
}
#endif

// The growth both layers use: doubling from the first capacity, held to
// the limit, and a block that cannot grow left as it was.
TEST(posix_layer, growth_doubles_to_the_limit)
{
    struct row {
        size_t capacity, need, first, limit;
        int grown;
        size_t after;
    } rows[] = {
        {0, 1, 64, SIZE_MAX, 1, 64},   // the first capacity
        {0, 100, 0, SIZE_MAX, 1, 100}, // no first: the need itself
        {64, 65, 64, SIZE_MAX, 1, 128}, {64, 300, 64, SIZE_MAX, 1, 512},
        {64, 64, 64, SIZE_MAX, 1, 64},  // room already
        {4096, 4097, 4096, 6000, 1, 6000}, // doubling would pass the limit: the limit
        {4096, 6001, 4096, 6000, 0, 4096}, // the need passes it
        {0, 10, 16, 8, 0, 0},              // the first capacity passes it
        {0, 7, 16, 8, 1, 8},
        {0, SIZE_MAX / 2, 1, SIZE_MAX, 0, 0}, // more bytes than memory holds
    };
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message() << r.capacity << " need " << r.need << " limit " << r.limit);
        size_t capacity = r.capacity;
        void *block = capacity ? malloc(capacity * 4) : nullptr;
        void *before = block;
        int grown = layer_grow(&block, &capacity, r.need, 4, r.first, r.limit);
        EXPECT_EQ(grown, r.grown);
        EXPECT_EQ(capacity, r.after);
        if (!grown) {
            EXPECT_EQ(block, before);
        } else if (capacity) {
            memset(block, 0, capacity * 4); // the whole capacity is the block's
        }
        free(block);
    }
}

// The UTF-8 sequence rule both layers share: how much of a sequence is
// well-formed, strict or as WTF-8 holds an unpaired surrogate.
TEST(posix_layer, utf8_sequences_are_measured_by_their_lead)
{
    struct row {
        const char *text;
        int wtf8;
        size_t prefix;
        int whole;
    } rows[] = {
        {"a", 0, 1, 1},
        {"\xC3\xA9", 0, 2, 1},
        {"\xE2\x94\x82", 0, 3, 1},
        {"\xF0\x9F\x98\x80", 0, 4, 1},
        {"\xF4\x8F\xBF\xBF", 0, 4, 1}, // U+10FFFF
        {"\xF4\x90\x80\x80", 0, 1, 0}, // past it
        {"\xC0\x80", 0, 1, 0},           // overlong
        {"\xE0\x80\x80", 0, 1, 0},
        {"\xF0\x8F\xBF\xBF", 0, 1, 0},
        {"\x80", 0, 1, 0},                // a continuation byte alone
        {"\xFF", 0, 1, 0},
        {"\xE2\x94", 0, 2, 0},           // cut short
        {"\xE2\x94" "a", 0, 2, 0},
        {"\xED\xA0\x80", 0, 1, 0},      // a surrogate: no character
        {"\xED\xA0\x80", 1, 3, 1},      // but WTF-8 holds one
        {"\xED\x9F\xBF", 0, 3, 1},
        {"\xF0\x9F\x98" "a", 1, 3, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(r.text);
        int whole = -1;
        EXPECT_EQ(layer_utf8_prefix(bytes, strlen(r.text), r.wtf8, &whole), r.prefix);
        EXPECT_EQ(whole, r.whole);
    }
}
