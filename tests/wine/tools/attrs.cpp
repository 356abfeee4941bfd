// Test tool: sets and reads file attributes the Win32 way.
//   attrs.exe PATH [HEX]
// With HEX, SetFileAttributesA(PATH, HEX) first. Then writes the attribute
// word GetFileAttributesA reports, in hex. Status 0, or 1 when a call failed.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: attrs PATH [HEX]\n");
        return 1;
    }
    if (argc == 3 && !SetFileAttributesA(argv[1], strtoul(argv[2], nullptr, 16))) {
        fprintf(stderr, "attrs: SetFileAttributesA failed, error %lu\n", GetLastError());
        return 1;
    }
    DWORD a = GetFileAttributesA(argv[1]);
    if (a == INVALID_FILE_ATTRIBUTES) {
        fprintf(stderr, "attrs: GetFileAttributesA failed, error %lu\n", GetLastError());
        return 1;
    }
    printf("%lx\n", static_cast<unsigned long>(a));
    return 0;
}
