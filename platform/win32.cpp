// The Win32 layer's start-up and the rest it asks of the system: the
// arguments, the environment and language, the catalogs' folder, the
// current directory and volume labels, the opening and reads of catalog
// files, and the empty drive table, all through the wide (UTF-16) API.
// Standard output (win32_output.cpp), the text conversions (win32_text.cpp),
// the text-mode reading of catalogs (catalog_file.cpp) and the directory
// search (win32_search.cpp) stay out of it; no POSIX names here.
#include "platform/platform.h"
#include "platform/catalog_file.h"
#include "platform/layer.h"
#include "platform/win32_output.h"
#include "platform/win32_text.h"
#include "platform/win32_syscall.h"

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static_assert(PLAT_PATH_MAX == MAX_PATH, "the start path's limit is MAX_PATH units");
static_assert(sizeof(wchar_t) == sizeof(WCHAR), "wide texts are UTF-16");

// The runtime's start-up code still splits the command line into main's
// ANSI arguments, which plat_init replaces; with this at zero it expands
// no wildcards there either.
extern "C" {
int _dowildcard = 0;
}

// --- start-up ------------------------------------------------------------------

// The runtime's wide start-up call: the command line split by its own rules
// (the same as main's ANSI arguments), and its wide environment.
struct wide_startup_info {
    int new_mode;
};
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env,
                                                            int expand_wildcards, wide_startup_info *info);

static wchar_t **startup_environment; // "NAME=value" each, then a null; null when not known

void plat_init(int *argc, char ***argv)
{
    // A drive without a medium fails the volume check instead of asking
    // the user to insert one.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    win32_output_setup();

    int count = -1;
    wchar_t **wide_argv = nullptr;
    wchar_t **wide_env = nullptr;
    wide_startup_info info = {0};
    __wgetmainargs(&count, &wide_argv, &wide_env, 0, &info); // wildcards not expanded
    startup_environment = wide_env;
    if (count < 0 || !wide_argv)
        return; // the runtime's ANSI arguments stay
    char **args = static_cast<char **>(layer_alloc(static_cast<size_t>(count) + 1, sizeof *args));
    for (int i = 0; i < count; ++i)
        args[i] = text_of_wide(wide_argv[i], wcslen(wide_argv[i]));
    args[count] = nullptr;
    *argc = count;
    *argv = args;
}

// --- environment -------------------------------------------------------------

// Each value asked for, kept so that the pointer returned stays valid.
struct env_value {
    env_value *next;
    char *name;
    char *value; // null: not set
};
static env_value *env_values;

// Names are compared without regard to case, as the runtime compares them.
const char *plat_getenv(const char *name)
{
    for (env_value *e = env_values; e; e = e->next)
        if (strcmp(e->name, name) == 0)
            return e->value;
    wide_text wide_name = {};
    wide_set(&wide_name, name, strlen(name));
    const wchar_t *found = nullptr;
    if (startup_environment) {
        for (wchar_t **p = startup_environment; *p; ++p)
            if (_wcsnicmp(*p, wide_name.data, wide_name.len) == 0 && (*p)[wide_name.len] == L'=') {
                found = *p + wide_name.len + 1;
                break;
            }
    } else {
        found = _wgetenv(wide_name.data);
    }
    free(wide_name.data);
    env_value *e = static_cast<env_value *>(layer_alloc(1, sizeof *e));
    size_t name_len = strlen(name);
    e->name = static_cast<char *>(layer_alloc(name_len + 1, 1));
    memcpy(e->name, name, name_len + 1);
    e->value = found ? text_of_wide(found, wcslen(found)) : nullptr;
    e->next = env_values;
    env_values = e;
    return e->value;
}

// Paths are held in WTF-8, where every byte of a character beyond ASCII is
// 0x80 or above: a '\' or '/' is always a character of its own, whatever
// the ANSI code page, so no byte is a lead byte.
int plat_is_lead_byte(unsigned char)
{
    return 0;
}

// GetUserDefaultLocaleName exists from Windows Vista on; it is looked up at
// run time, so that dirplot.exe still starts where it is missing (LANG then
// names the language alone).
typedef int(WINAPI *locale_name_fn)(LPWSTR name, int size);

static const char *default_language(void)
{
    static char language[LOCALE_NAME_MAX_LENGTH * 3];
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC found = kernel ? GetProcAddress(kernel, "GetUserDefaultLocaleName") : nullptr;
    if (!found)
        return nullptr;
    locale_name_fn locale_name;
    static_assert(sizeof locale_name == sizeof found, "function pointers of one size");
    memcpy(&locale_name, &found, sizeof locale_name);
    WCHAR wide[LOCALE_NAME_MAX_LENGTH];
    int n = locale_name(wide, LOCALE_NAME_MAX_LENGTH);
    if (n <= 1) // the terminator alone: no name
        return nullptr;
    return text_into(wide, static_cast<size_t>(n - 1), language, sizeof language) ? language : nullptr;
}

static int is_lower(char c) { return c >= 'a' && c <= 'z'; }
static int is_upper(char c) { return c >= 'A' && c <= 'Z'; }
static int is_digit(char c) { return c >= '0' && c <= '9'; }

// A LANG in the POSIX form ll_CC[.charset][@modifier] (two or three
// lower-case letters, a region of two upper-case letters or three digits)
// as the Windows locale name ll-CC; ll.charset or ll@modifier as ll.
// Returns lang itself for anything else.
static const char *language_of_lang(const char *lang)
{
    static char language[sizeof "lll-CCC"];
    size_t ll = 0;
    while (ll < 4 && is_lower(lang[ll]))
        ++ll;
    if (ll < 2 || ll > 3)
        return lang;
    size_t i = ll, region = 0;
    if (lang[i] == '_') {
        if (is_upper(lang[i + 1]) && is_upper(lang[i + 2]))
            region = 2;
        else if (is_digit(lang[i + 1]) && is_digit(lang[i + 2]) && is_digit(lang[i + 3]))
            region = 3;
        else
            return lang;
        i += 1 + region;
    }
    int posix = region > 0;
    if (lang[i] == '.') {
        size_t end = i + 1;
        while (lang[end] && lang[end] != '@')
            ++end;
        if (end == i + 1)
            return lang; // an empty character set
        i = end;
        posix = 1;
    }
    if (lang[i] == '@') {
        if (lang[i + 1] == '\0')
            return lang;
        i += strlen(lang + i);
        posix = 1;
    }
    if (lang[i] != '\0' || !posix)
        return lang;
    memcpy(language, lang, ll);
    size_t n = ll;
    if (region) {
        language[n++] = '-';
        memcpy(language + n, lang + ll + 1, region);
        n += region;
    }
    language[n] = '\0';
    return language;
}

const char *plat_language(void)
{
    const char *lang = plat_getenv("LANG");
    return lang ? language_of_lang(lang) : default_language();
}

const char *plat_language_alias(void)
{
    return nullptr; // plat_language gives the form the catalogs are named by
}

// The zip's layout: the catalogs in the folder nls beside dirplot.exe.
int plat_catalog_dir(char *buf, size_t size)
{
    wide_text exe = {};
    DWORD n;
    for (size_t cap = MAX_PATH;; cap *= 2) {
        wide_reserve(&exe, cap);
        n = win32_sys.module_file_name(nullptr, exe.data, static_cast<DWORD>(cap));
        if (n == 0 || cap >= 32768) {
            free(exe.data);
            return 0;
        }
        if (n < cap) // the result was not cut at the buffer's size
            break;
    }
    size_t folder = 0;
    for (size_t i = 0; i < n; ++i)
        if (exe.data[i] == L'\\')
            folder = i + 1;
    int ok = 0;
    if (folder > 0) {
        exe.len = folder;
        wide_append_wide(&exe, L"nls", 3);
        DWORD attrs = win32_sys.file_attributes(exe.data);
        ok = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
             text_into(exe.data, exe.len, buf, size);
    }
    free(exe.data);
    return ok;
}

// --- current directory and volumes ---------------------------------------------

int plat_current_dir(char *buf, size_t size)
{
    // Asked with too small a buffer, the call gives the size it needs,
    // terminator included; it may change between two calls.
    DWORD need = win32_sys.current_directory(0, nullptr);
    for (int tries = 0; need > 0 && tries < 4; ++tries) {
        wchar_t *dir = static_cast<wchar_t *>(layer_alloc(need, sizeof *dir));
        DWORD n = win32_sys.current_directory(need, dir);
        if (n > 0 && n < need) {
            int ok = text_into(dir, n, buf, size);
            free(dir);
            return ok;
        }
        free(dir);
        need = n;
    }
    return 0;
}

int plat_volume_label(const char *root, char *label, size_t size)
{
    if (size == 0)
        return 0;
    label[0] = '\0';
    wide_text wide_root = {};
    wide_set(&wide_root, root, strlen(root));
    WCHAR name[MAX_PATH + 1];
    // Only the volume name is asked for.
    BOOL ok = win32_sys.volume_information(wide_root.data, name, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0);
    free(wide_root.data);
    if (!ok)
        return 0;
    name[MAX_PATH] = L'\0';
    size_t n = wcslen(name);
    // A label too long for label keeps the characters that fit.
    while (n > 0 && win32_wtf8_from_utf16(name, n, nullptr, 0) >= size)
        --n;
    text_into(name, n, label, size);
    return 1;
}

// --- catalog files -------------------------------------------------------------------

static int file_refused;

int plat_file_refused(void)
{
    return file_refused;
}

plat_file *plat_file_open(const char *path)
{
    wide_text wide_path = {};
    wide_set(&wide_path, path, strlen(path));
    // Shared as the runtime's fopen shares a file it reads.
    HANDLE h = win32_sys.open_file(wide_path.data, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file that is there but does not open (no access, held by another
    // program) is refused; a missing one or a folder is no catalog.
    DWORD attrs = h != INVALID_HANDLE_VALUE ? 0 : win32_sys.file_attributes(wide_path.data);
    file_refused = h == INVALID_HANDLE_VALUE && attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
    free(wide_path.data);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    // Only a disk file is a catalog: a pipe or a device could block the run.
    // A file whose kind cannot be asked is refused, as one that does not
    // open: it is there.
    plat_file *file = nullptr;
    SetLastError(NO_ERROR);
    DWORD type = win32_sys.file_type(h);
    int disk = type == FILE_TYPE_DISK;
    int unknown = type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
    if (disk)
        file = catalog_file_new(reinterpret_cast<intptr_t>(h), 4096);
    if (!file) {
        file_refused = disk || unknown; // a disk file but no memory for it, or a kind not known
        win32_sys.close_handle(h);
        return nullptr;
    }
    return file;
}

long catalog_file_os_read(intptr_t handle, unsigned char *buf, size_t cap)
{
    DWORD got = 0;
    if (!win32_sys.catalog_read(reinterpret_cast<HANDLE>(handle), buf, static_cast<DWORD>(cap), &got, nullptr))
        return -1;
    return static_cast<long>(got);
}

void catalog_file_os_close(intptr_t handle)
{
    win32_sys.close_handle(reinterpret_cast<HANDLE>(handle));
}

// --- drive table -------------------------------------------------------------------

// Windows has drives of its own: no table, nothing to say of one.
const char *plat_drive_entry_ignored(int)
{
    return nullptr;
}

const char *plat_drive_entry_replaced(int)
{
    return nullptr;
}

const char *plat_drive_table_empty(void)
{
    return nullptr;
}

const char *plat_drive_entry(char)
{
    return nullptr;
}

const char *plat_drive_form(const char *, int *drive_only)
{
    *drive_only = 0;
    return nullptr;
}

const char *plat_cwd_outside_drives(void)
{
    return nullptr;
}

const char *plat_file_path_shown(const char *path)
{
    return path;
}
