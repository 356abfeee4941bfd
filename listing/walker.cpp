// The directory walker: one line per subdirectory, depth first, behind the
// glyphs of the branches that lead to it; with files above subdirectories.
#include "listing/listing.h"
#include "listing/message.h"

#include <stdlib.h>
#include <string.h>

// Initial capacities; a test build starts them tiny so that every run grows them.
#ifndef NAME_SLOTS_INITIAL
#define NAME_SLOTS_INITIAL 500
#endif
#ifndef COLUMNS_INITIAL
#define COLUMNS_INITIAL 50
#endif

// Each glyph covers three columns. The extended set comes from the platform
// (how its console shows box drawing); the ASCII set, the same everywhere,
// is only here, and serves also a console that shows no box drawing.
static const char glyph_ascii_vertical[] = "|  ";
static const char glyph_ascii_branch[] = "+--";
static const char glyph_ascii_last[] = "\\--";
const char glyph_blank[] = "   ";
const char *glyph_vertical;
const char *glyph_branch;
const char *glyph_last;

// The working path starts in static storage and moves to the heap when a
// deep tree needs more: a subdirectory is descended at any depth.
static char initial_path[PLAT_PATH_MAX];
char *path_buffer = initial_path;
static size_t path_capacity = sizeof initial_path;

// The subdirectory names of every open level, each with its terminator, one
// after the other in one text; name_start holds where each begins. Both
// start in static storage and move to the heap when they must grow; no
// directory is ever left out for want of room, whatever its name's length.
static char initial_names[NAME_SLOTS_INITIAL * 16];
static char *subdir_names = initial_names;
static size_t names_capacity = sizeof initial_names;
static size_t names_used = 0;
static size_t initial_starts[NAME_SLOTS_INITIAL];
static size_t *name_start = initial_starts;
static size_t name_capacity = NAME_SLOTS_INITIAL;
static size_t name_top = 0; // names in use

// The glyph of each column of the current line; depth columns are in use,
// one for each open level, so depth is 1 while the start directory is listed.
static const char *initial_columns[COLUMNS_INITIAL];
static const char **prefix_stack = initial_columns;
static size_t column_capacity = COLUMNS_INITIAL;
static size_t depth = 0;

// The glyphs of prefix_stack[0] to prefix_stack[depth-1] as one text, kept
// in step with the stack, so that a line's prefix is a single write.
static char initial_prefix_text[COLUMNS_INITIAL * 3];
static char *prefix_text = initial_prefix_text;
static size_t prefix_capacity = sizeof initial_prefix_text;
static size_t prefix_len = 0;

// Each open level, the start directory first: where its subdirectory names
// begin (on the name stack and in their text), the next of them to descend,
// and the length of its path with its trailing '\'. The walk keeps its
// levels here, not in calls nested as deep as the tree, so that the
// process's stack it takes is the same at any depth; level_stack holds
// depth of them, and grows as prefix_stack does.
struct walk_level {
    size_t saved_top, saved_used, next, base;
};
static walk_level initial_levels[COLUMNS_INITIAL];
static walk_level *level_stack = initial_levels;
static size_t level_capacity = COLUMNS_INITIAL;

void glyph_use_extended(void)
{
    if (!plat_extended_glyph(0)) {
        glyph_use_ascii();
        return;
    }
    glyph_vertical = plat_extended_glyph(0);
    glyph_branch = plat_extended_glyph(1);
    glyph_last = plat_extended_glyph(2);
}

void glyph_use_ascii(void)
{
    glyph_vertical = glyph_ascii_vertical;
    glyph_branch = glyph_ascii_branch;
    glyph_last = glyph_ascii_last;
}

// Doubles a stack held in initial (static) or heap storage. Running out of
// memory ends the run with its own status: a listing is never cut silently.
static void *stack_grow(void *items, const void *initial, size_t *capacity, size_t item_size)
{
    size_t count = *capacity;
    if (count > static_cast<size_t>(-1) / 2 / item_size)
        plat_exit(PLAT_EXIT_MEMORY);
    void *bigger = items == initial ? malloc(count * 2 * item_size) : realloc(items, count * 2 * item_size);
    if (!bigger)
        plat_exit(PLAT_EXIT_MEMORY);
    if (items == initial)
        memcpy(bigger, items, count * item_size);
    *capacity = count * 2;
    return bigger;
}

static void name_push(const char *name)
{
    if (name_top == name_capacity)
        name_start = static_cast<size_t *>(stack_grow(name_start, initial_starts, &name_capacity, sizeof *name_start));
    size_t n = strlen(name) + 1;
    while (names_capacity - names_used < n)
        subdir_names = static_cast<char *>(stack_grow(subdir_names, initial_names, &names_capacity, 1));
    memcpy(subdir_names + names_used, name, n);
    name_start[name_top++] = names_used;
    names_used += n;
}

void path_reserve(size_t used, size_t n)
{
    while (path_capacity - used < n)
        path_buffer = static_cast<char *>(stack_grow(path_buffer, initial_path, &path_capacity, 1));
}

static void prefix_append(const char *glyph)
{
    size_t n = strlen(glyph);
    while (prefix_capacity - prefix_len < n)
        prefix_text = static_cast<char *>(stack_grow(prefix_text, initial_prefix_text, &prefix_capacity, 1));
    memcpy(prefix_text + prefix_len, glyph, n);
    prefix_len += n;
}

static void column_push(const char *glyph)
{
    if (depth == column_capacity)
        prefix_stack = static_cast<const char **>(
            stack_grow(prefix_stack, initial_columns, &column_capacity, sizeof *prefix_stack));
    prefix_stack[depth++] = glyph;
    prefix_append(glyph);
}

// Opens the level the next column belongs to, before that column is pushed.
static void level_push(size_t saved_top, size_t saved_used, size_t base)
{
    if (depth == level_capacity)
        level_stack = static_cast<walk_level *>(
            stack_grow(level_stack, initial_levels, &level_capacity, sizeof *level_stack));
    level_stack[depth] = {saved_top, saved_used, saved_top, base};
}

// Gives the deepest column another glyph.
static void column_set(const char *glyph)
{
    prefix_len -= strlen(prefix_stack[depth - 1]);
    prefix_stack[depth - 1] = glyph;
    prefix_append(glyph);
}

static void column_pop(void)
{
    prefix_len -= strlen(prefix_stack[--depth]);
}

static void write_prefix(void)
{
    plat_write(prefix_text, prefix_len);
}

static void write_name(const char *name, size_t n)
{
    plat_write_name(name, n);
    plat_write("\n", 1);
}

// A copy of the directory's path in path_buffer, whose length with its
// trailing '\' is base, without that '\'.
static char *path_copy(size_t base)
{
    char *copy = static_cast<char *>(malloc(base));
    if (!copy)
        plat_exit(PLAT_EXIT_MEMORY);
    memcpy(copy, path_buffer, base - 1);
    copy[base - 1] = '\0';
    return copy;
}

int walk_start_unreadable;
size_t walk_unreadable_count;
int walk_unreadable_reason;
char *walk_unreadable_first;

// Notes a directory that could not be read; base is the length of its
// path in path_buffer, trailing '\' included.
static void walk_note_unreadable(int reason, size_t base)
{
    if (depth == 0) {
        walk_start_unreadable = reason;
        return;
    }
    if (walk_unreadable_count++ > 0)
        return;
    walk_unreadable_reason = reason;
    walk_unreadable_first = path_copy(base);
}

int walk_fault_at_start;
char *walk_fault_first;

// Notes the directory being searched when the layer first tells of a
// fault; at_start: it is the start directory.
static void walk_note_fault(int at_start, size_t base)
{
    if (walk_fault_at_start || walk_fault_first || !plat_search_faulted())
        return;
    if (at_start) {
        walk_fault_at_start = 1;
        return;
    }
    walk_fault_first = path_copy(base);
}

static int is_dot_entry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Lists the directory in path_buffer, whose path is base bytes long with its
// trailing '\', and puts its subdirectories on the name stack: it becomes
// the deepest open level, with its first subdirectory the next to descend.
static void level_open(size_t base)
{
    size_t saved_top = name_top;
    size_t saved_used = names_used;
    memcpy(path_buffer + base, "*.*", 4); // the caller made room for it
    const int at_start = depth == 0;

    const unsigned mask = PLAT_ATTR_READONLY | PLAT_ATTR_HIDDEN | PLAT_ATTR_SYSTEM |
                          PLAT_ATTR_DIRECTORY | PLAT_ATTR_ARCHIVE;
    unsigned attrs;
    const char *name;

    // First pass: collect the subdirectories, so that each line knows
    // whether a sibling follows it.
    if (plat_search *s = plat_search_open(path_buffer, mask)) {
        while (plat_search_next(s, &attrs, &name))
            if ((attrs & PLAT_ATTR_DIRECTORY) && !is_dot_entry(name))
                name_push(name);
        plat_search_close(s);
    }
    walk_note_fault(at_start, base);
    if (int reason = plat_search_unreadable())
        walk_note_unreadable(reason, base);
    int has_subdirs = name_top != saved_top;
    level_push(saved_top, saved_used, base);
    column_push(has_subdirs ? glyph_vertical : glyph_blank);

    // Second pass: the files, closed by a separator line that keeps the glyphs.
    if (show_files) {
        int any = 0;
        if (plat_search *s = plat_search_open(path_buffer, mask)) {
            while (plat_search_next(s, &attrs, &name)) {
                if (attrs & (PLAT_ATTR_DIRECTORY | PLAT_ATTR_VOLUME))
                    continue;
                write_prefix();
                write_name(name, strlen(name));
                any = 1;
            }
            plat_search_close(s);
        }
        walk_note_fault(at_start, base);
        if (any) {
            write_prefix();
            plat_write("\n", 1);
        }
    }

    if (!has_subdirs && depth == 1)
        message_write(message_no_subdirs, nullptr);
}

// Depth first, without a call a level: each round either descends the
// deepest level's next subdirectory or, when it has none left, closes it.
void walk_directory(void)
{
    const size_t outer = depth; // the caller's levels, left as they are
    level_open(strlen(path_buffer));
    while (depth > outer) {
        walk_level *level = &level_stack[depth - 1];
        if (level->next == name_top) {
            // Every subdirectory descended: the level gives back what it
            // took, and the walk is back in its parent.
            path_buffer[level->base] = '\0';
            name_top = level->saved_top;
            names_used = level->saved_used;
            column_pop();
            if (depth > outer)
                plat_search_leave();
            continue;
        }
        size_t i = level->next++, base = level->base;
        int last = i + 1 == name_top;
        // A name ends where the next begins (the last where this level's
        // names end: the levels below have given back what they took).
        const char *subdir = subdir_names + name_start[i];
        size_t n = (last ? names_used : name_start[i + 1]) - name_start[i] - 1;
        column_set(last ? glyph_last : glyph_branch);
        write_prefix();
        column_set(last ? glyph_blank : glyph_vertical);
        write_name(subdir, n);
        // Every subdirectory is descended, whatever its name holds: the
        // layer is told which one, so no path is ever parsed back. Room
        // for its name, a '\' and the "*.*" pattern with its terminator.
        path_reserve(base, n + 1 + 4);
        memcpy(path_buffer + base, subdir, n);
        path_buffer[base + n] = '\\';
        path_buffer[base + n + 1] = '\0';
        plat_search_enter(subdir);
        level_open(base + n + 1);
    }
}
