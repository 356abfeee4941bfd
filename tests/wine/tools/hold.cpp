// hold FILE RELEASE: opens FILE for reading with no sharing, so that any
// other open of it fails with a sharing violation, writes FILE.held once it
// holds it, and keeps it until the file RELEASE exists (a minute at most).
// Status 0, or 1 when FILE cannot be opened.
#include <windows.h>

#include <string>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    HANDLE held = CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return 1;
    std::string marker = std::string(argv[1]) + ".held";
    HANDLE m = CreateFileA(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m != INVALID_HANDLE_VALUE)
        CloseHandle(m);
    for (int waited = 0; waited < 60000 && GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES; waited += 50)
        Sleep(50);
    CloseHandle(held);
    return 0;
}
