// The cross build's product: one PE32 (i386) console program that needs only
// DLLs Windows ships.
#include "tests/wine/support/wine_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace {

TEST(win32_build, dirplot_exe_is_a_pe32_i386_console_program)
{
    std::string kind = tool_output("file", {"-b", win32_program("dirplot.exe")});
    EXPECT_EQ(kind.find("PE32 executable (console) Intel 80386"), 0u) << kind;
}

TEST(win32_build, dirplot_exe_imports_only_system_dlls)
{
    std::string dump = tool_output("i686-w64-mingw32-objdump", {"-p", win32_program("dirplot.exe")});
    std::set<std::string> dlls;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("DLL Name: ");
        if (at == std::string::npos)
            continue;
        std::string name = line.substr(at + 10);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return tolower(c); });
        dlls.insert(name);
    }
    // The C++ runtime and libgcc are linked in: no libstdc++-6.dll,
    // libgcc_s_*.dll or libwinpthread-1.dll may be needed.
    EXPECT_EQ(dlls, (std::set<std::string>{"kernel32.dll", "msvcrt.dll"})) << dump;
}

} // namespace
