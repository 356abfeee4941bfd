// Fuzz target: the catalog reader on arbitrary file bytes. Each input is
// written to a file (in memory where the system allows) and loaded by
// read_catalog through the POSIX layer's text-mode reader; the store must
// then hold exactly what a model of the file format gives, and lookups
// must answer from it. Every input starts from an empty store.
#include "catalog/catalog_internal.h"
#include "fuzz/fuzz_check.h"

#include <stdint.h>
#include <string.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include <map>
#include <string>

static char file_path[64];
static int file_fd = -1;

static void remove_file(void)
{
    unlink(file_path);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
#ifdef __linux__
    // A file in memory, opened again by name through /proc like any other.
    file_fd = memfd_create("dirplot-fuzz", 0);
    if (file_fd >= 0) {
        snprintf(file_path, sizeof file_path, "/proc/self/fd/%d", file_fd);
        return 0;
    }
#endif
    const char *tmp = getenv("TMPDIR");
    snprintf(file_path, sizeof file_path, "%s/dirplot-fuzz-XXXXXX", tmp && strlen(tmp) < 40 ? tmp : P_tmpdir);
    file_fd = mkstemp(file_path);
    FUZZ_CHECK(file_fd >= 0);
    atexit(remove_file);
    return 0;
}

// The file format: carriage returns dropped, 0x1A ends the data, a UTF-8
// byte order mark at the start skipped, a last line without a line feed
// ignored; a line is a C text (a zero byte ends it); '#' starts a comment;
// leading ':' are skipped; the key runs to the next ':'; the later line of
// a key wins.
static std::map<std::string, std::string> model_catalog(const uint8_t *data, size_t size)
{
    std::string text;
    for (size_t i = 0; i < size && data[i] != 0x1A; ++i)
        if (data[i] != '\r')
            text += static_cast<char>(data[i]);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    std::map<std::string, std::string> entries;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = text.substr(start, nl - start).c_str();
        if (!line.empty() && line[0] == '#')
            continue;
        size_t key = line.find_first_not_of(':');
        if (key == std::string::npos)
            continue;
        size_t colon = line.find(':', key);
        if (colon == std::string::npos)
            continue;
        entries[line.substr(key, colon - key)] = line.substr(colon + 1);
    }
    return entries;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_CHECK(ftruncate(file_fd, 0) == 0);
    FUZZ_CHECK(pwrite(file_fd, data, size, 0) == static_cast<ssize_t>(size));

    FUZZ_CHECK(read_catalog(file_path) == 1);

    std::map<std::string, std::string> want = model_catalog(data, size);
    size_t stored = 0;
    for (unsigned b = 0; b < STORE_BUCKETS; ++b)
        for (store_entry *e = store_bucket(b); e; e = e->next) {
            FUZZ_CHECK(store_hash(e->key) == b);
            FUZZ_CHECK(e->text != nullptr);
            auto it = want.find(e->key);
            FUZZ_CHECK(it != want.end());
            FUZZ_CHECK(it->second == e->text);
            ++stored;
        }
    FUZZ_CHECK(stored == want.size());
    for (const auto &kv : want) {
        store_entry *e = store_fetch(kv.first.c_str());
        FUZZ_CHECK(e != nullptr && e->text && kv.second == e->text);
    }

    // Lookups of the keys the program uses answer from the store.
    catalog_open_marker = 1;
    char def[] = "default";
    static const int keys[][2] = {{1, 2}, {1, 3}, {1, 5}, {2, 1}, {2, 2}, {3, 1}, {4, 20}, {5, 1}};
    for (const auto &k : keys) {
        auto it = want.find(std::to_string(k[0]) + "." + std::to_string(k[1]));
        const char *got = msg_get(1, k[0], k[1], def);
        FUZZ_CHECK(it == want.end() ? got == def : it->second == got);
        FUZZ_CHECK(msg_get(0, k[0], k[1], def) == def); // a handle that does not match
    }
    catalog_open_marker = 0;
    store_clear();
    return 0;
}
