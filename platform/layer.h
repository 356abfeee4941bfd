// What the files of both targets' layers share: the heap's growth, the test
// for the "." and ".." entries, and the rule of a UTF-8 sequence. Included
// by platform/ files only, never by the core (listing/, catalog/), which
// has its own; no operating-system header and no per-target name here.
#ifndef DIRPLOT_LAYER_H
#define DIRPLOT_LAYER_H

#include "platform/platform.h"

#include <stddef.h>

// --- the heap (platform/layer.cpp) ----------------------------------------------

// Grows the heap block *items (null at first) to hold at least need items
// of item_size bytes: its capacity doubles from first items (need when
// first is 0), to at most limit items. Returns 1 when it holds them, 0 when
// they would pass limit or memory ran out (the block and *capacity then as
// they were).
int layer_grow(void **items, size_t *capacity, size_t need, size_t item_size, size_t first, size_t limit);

// As layer_grow without a limit, but running out of memory ends the run:
// a listing is never cut silently. Returns the block.
static inline void *layer_reserve(void *items, size_t *capacity, size_t need, size_t item_size, size_t first)
{
    if (!layer_grow(&items, capacity, need, item_size, first, static_cast<size_t>(-1)))
        plat_exit(PLAT_EXIT_MEMORY);
    return items;
}

// A new heap block of count items of item_size bytes (count >= 1); running
// out of memory ends the run.
static inline void *layer_alloc(size_t count, size_t item_size)
{
    size_t capacity = 0;
    return layer_reserve(nullptr, &capacity, count, item_size, 0);
}

// --- names ------------------------------------------------------------------------

// Whether a directory entry's name is "." or "..".
static inline int layer_is_dots(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// --- UTF-8 ------------------------------------------------------------------------

// The well-formed UTF-8 sequences by their lead byte (Unicode's table of
// them): the lead's range, how many continuation bytes follow it, and the
// range of the first of them; every later one is 0x80 to 0xBF.
struct layer_utf8_form {
    unsigned char lead_lo, lead_hi, more, second_lo, second_hi;
};

// The form of the sequence that lead begins; null for ASCII and for a
// byte that begins none (a continuation byte, 0xC0, 0xC1, 0xF5 to 0xFF).
static inline const layer_utf8_form *layer_utf8_lead(unsigned char lead)
{
    static const layer_utf8_form forms[] = {
        {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
        {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
        {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
    };
    for (const layer_utf8_form &f : forms)
        if (lead >= f.lead_lo && lead <= f.lead_hi)
            return &f;
    return nullptr;
}

// How far the sequence at text[0..n) (n >= 1) is well-formed: the bytes of
// it that are, at least 1. *whole tells whether they are all of it (an
// ASCII byte is a whole sequence; a stray continuation byte, an overlong
// form, a value past U+10FFFF and a sequence cut short are not). With
// wtf8 set, 0xED also takes 0xA0 to 0xBF: an unpaired surrogate encoded on
// its own, as WTF-8 holds it; without, a surrogate is no character.
static inline size_t layer_utf8_prefix(const unsigned char *text, size_t n, int wtf8, int *whole)
{
    *whole = text[0] < 0x80;
    const layer_utf8_form *f = *whole ? nullptr : layer_utf8_lead(text[0]);
    if (!f)
        return 1;
    size_t k = 1;
    for (; k <= f->more; ++k) {
        unsigned char lo = k == 1 ? f->second_lo : 0x80;
        unsigned char hi = k > 1 || (wtf8 && text[0] == 0xED) ? 0xBF : f->second_hi;
        if (k >= n || text[k] < lo || text[k] > hi)
            return k;
    }
    *whole = 1;
    return k;
}

#endif
