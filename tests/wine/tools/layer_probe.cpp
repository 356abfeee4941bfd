// Test tool: asks the Win32 platform layer itself what the listing cannot
// show directly. For each argument, a byte in hex: "lead XX" writes 1 when
// plat_is_lead_byte says XX begins a double-byte character of the system's
// ANSI code page, else 0.
#include "platform/platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "lead") != 0)
            return 1;
        unsigned long c = strtoul(argv[i + 1], nullptr, 16);
        printf("%d\n", plat_is_lead_byte(static_cast<unsigned char>(c)) ? 1 : 0);
    }
    return 0;
}
