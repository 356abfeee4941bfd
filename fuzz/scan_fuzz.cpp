// Fuzz target: the argument scan on arbitrary argument vectors (the input,
// split at zero bytes). The scan must leave the program-wide state
// consistent, report usage errors and help through its status only, and
// never end the process itself: _exit is wrapped at link time and traps
// while a scan runs.
#include "catalog/catalog.h"
#include "fuzz/fuzz_check.h"
#include "listing/listing.h"

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

static int in_scan;

extern "C" [[noreturn]] void __real__exit(int status);
extern "C" [[noreturn]] void __wrap__exit(int status)
{
    FUZZ_CHECK(!in_scan);
    __real__exit(status);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The help text and the usage errors go to standard output.
    int null_fd = open("/dev/null", O_WRONLY);
    FUZZ_CHECK(null_fd >= 0 && dup2(null_fd, 1) == 1);
    close(null_fd);
    plat_init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Each argument in its own heap block of its exact size.
    std::vector<char *> argv{strdup("dirplot")};
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    while (p < end) {
        const char *z = static_cast<const char *>(memchr(p, 0, static_cast<size_t>(end - p)));
        size_t n = z ? static_cast<size_t>(z - p) : static_cast<size_t>(end - p);
        char *arg = static_cast<char *>(malloc(n + 1));
        memcpy(arg, p, n);
        arg[n] = '\0';
        argv.push_back(arg);
        p += n + 1;
    }
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    // The program-wide state as start-up leaves it before the scan.
    path_arg = nullptr;
    show_files = false;
    glyph_use_extended();
    catalog_handle = -1;
    const char *extended = glyph_vertical;

    int status = 12345;
    in_scan = 1;
    int go_on = scan_arguments(argc, argv.data(), &status);
    in_scan = 0;

    // Where the console shows no box drawing, the ASCII set is the extended one.
    int has_extended = plat_extended_glyph(0) != nullptr;
    int ascii = glyph_vertical != extended || !has_extended;
    if (ascii)
        FUZZ_CHECK(!strcmp(glyph_vertical, "|  ") && !strcmp(glyph_branch, "+--") && !strcmp(glyph_last, "\\--"));
    else
        FUZZ_CHECK(glyph_branch == plat_extended_glyph(1) && glyph_last == plat_extended_glyph(2));

    if (go_on) {
        // Every argument is made of "/A" and "/F" switches alone (in either
        // case), except the path parameter, which may only begin with them;
        // the options are exactly the switches that were given.
        FUZZ_CHECK(go_on == 1 && status == 12345);
        int want_ascii = 0, want_files = 0, path_seen = 0;
        for (int i = 1; i < argc; ++i) {
            const char *q = argv[i];
            for (; q[0] == '/' && q[1]; q += 2) {
                char letter = letter_upper(q[1]);
                FUZZ_CHECK(letter == 'A' || letter == 'F');
                want_ascii |= letter == 'A';
                want_files |= letter == 'F';
            }
            if (*q) {
                FUZZ_CHECK(argv[i] == path_arg && *q != '/');
                path_seen = 1;
            }
        }
        FUZZ_CHECK(path_seen == (path_arg != nullptr));
        FUZZ_CHECK((ascii == want_ascii || !has_extended) && show_files == want_files);
    } else {
        FUZZ_CHECK(status == 0 || status == -1);
    }
    for (char *a : argv)
        free(a);
    return 0;
}
