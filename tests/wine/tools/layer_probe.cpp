// Test tool: asks the Win32 platform layer itself what the listing cannot
// show directly. Its arguments come through plat_init (wide, as dirplot's
// do) and are commands, each with one operand; each writes one line:
//   lead XX        1 when plat_is_lead_byte says the byte XX (hex) begins a
//                  double-byte character, else 0
//   utf16 U,U,...  the UTF-16 units (hex) converted to WTF-8, in hex, then
//                  those bytes converted back, as units
//   wtf8 HEX       the bytes (hex) converted to UTF-16 units
//   name TEXT      TEXT as plat_write_name writes it, and a line end; a
//                  run of name commands only (the layer's output is sent
//                  at the end, after the others')
//   search PATTERN whether plat_search_open starts the search (1 or 0),
//                  then plat_search_unreadable and the entries it delivers;
//                  the last command of a run (the first search of a run is
//                  the start of its walk)
//   subdirs A:N,.. a directory's records, each entry its attributes (hex)
//                  and its name, as the search holds them: the names that
//                  the read-ahead offers its readers (ra_os_next_subdir),
//                  each after a space
// The probe's status is 0, or 1 for a command it does not know.
#include "platform/platform.h"
#include "platform/readahead.h"
#include "platform/win32_text.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

static std::vector<unsigned long> hex_list(const char *text)
{
    std::vector<unsigned long> out;
    for (const char *p = text; *p;) {
        char *end;
        out.push_back(strtoul(p, &end, 16));
        p = *end == ',' ? end + 1 : end + strlen(end);
    }
    return out;
}

static void print_units(const std::vector<wchar_t> &units)
{
    for (size_t i = 0; i < units.size(); ++i)
        printf("%s%04x", i ? "," : "", static_cast<unsigned>(units[i]));
}

static std::vector<wchar_t> units_of(const char *bytes, size_t n)
{
    std::vector<wchar_t> units(win32_utf16_from_wtf8(bytes, n, nullptr, 0));
    win32_utf16_from_wtf8(bytes, n, units.data(), units.size());
    return units;
}

int main(int argc, char **argv)
{
    plat_init(&argc, &argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *command = argv[i], *operand = argv[i + 1];
        if (strcmp(command, "lead") == 0) {
            unsigned long c = strtoul(operand, nullptr, 16);
            printf("%d\n", plat_is_lead_byte(static_cast<unsigned char>(c)) ? 1 : 0);
        } else if (strcmp(command, "utf16") == 0) {
            std::vector<wchar_t> units;
            for (unsigned long u : hex_list(operand))
                units.push_back(static_cast<wchar_t>(u));
            std::string bytes(win32_wtf8_from_utf16(units.data(), units.size(), nullptr, 0), '\0');
            win32_wtf8_from_utf16(units.data(), units.size(), &bytes[0], bytes.size());
            for (unsigned char b : bytes)
                printf("%02x", b);
            printf(" ");
            print_units(units_of(bytes.data(), bytes.size()));
            printf("\n");
        } else if (strcmp(command, "wtf8") == 0) {
            std::string bytes;
            for (size_t k = 0; operand[k] && operand[k + 1]; k += 2)
                bytes += static_cast<char>(strtoul(std::string(operand + k, 2).c_str(), nullptr, 16));
            print_units(units_of(bytes.data(), bytes.size()));
            printf("\n");
        } else if (strcmp(command, "subdirs") == 0) {
            std::string records;
            for (const char *p = operand; *p;) {
                char *end;
                uint32_t attrs = static_cast<uint32_t>(strtoul(p, &end, 16));
                const char *name = *end == ':' ? end + 1 : end;
                size_t n = strcspn(name, ",");
                records.append(reinterpret_cast<const char *>(&attrs), 4);
                records.append(name, n);
                records += '\0';
                p = name[n] ? name + n + 1 : name + n;
            }
            size_t pos = 0, n;
            const char *name;
            while (ra_os_next_subdir(records.data(), records.size(), &pos, &name, &n))
                printf(" %.*s", static_cast<int>(n), name);
            printf("\n");
        } else if (strcmp(command, "name") == 0) {
            plat_write_name(operand, strlen(operand));
            plat_write("\n", 1);
        } else if (strcmp(command, "search") == 0) {
            plat_search *s = plat_search_open(operand, 0x37);
            printf("%d %d", s ? 1 : 0, plat_search_unreadable());
            unsigned attrs;
            const char *name;
            while (s && plat_search_next(s, &attrs, &name))
                printf(" %s", name);
            if (s)
                plat_search_close(s);
            printf("\n");
        } else {
            return 1;
        }
    }
    fflush(stdout);
    plat_exit(0);
}
