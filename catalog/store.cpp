// The message store: 101 buckets of singly linked entries, and an index
// over every entry, so that neither an insert nor a lookup walks a chain:
// a catalog loads in time that grows with its size, however many keys it
// holds and however they fall into the buckets.
#include "catalog/catalog_internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Bucket heads; an entry lives until the store is cleared.
static store_entry *message_store[STORE_BUCKETS];

// The index: open addressing with linear probing over index_size slots (0,
// or a power of two), of which at most three quarters are used. Each slot
// keeps its entry's full hash, so that a probe compares a key only where
// the hashes agree. The chains own the entries; the index only finds them.
struct index_slot {
    size_t hash;
    store_entry *entry; // null: a free slot (entries are never removed one by one)
};
static index_slot *index_table;
static size_t index_size;
static size_t index_used;

#define INDEX_FIRST_SIZE 64

static char *store_copy(const char *text)
{
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(catalog_realloc(nullptr, n));
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

unsigned store_hash(const char *key)
{
    unsigned h = 0; // unsigned arithmetic wraps exactly like the 32-bit signed sum
    for (const char *p = key; *p; ++p)
        h = h * 31u + static_cast<unsigned>(static_cast<int>(static_cast<signed char>(*p)));
    return h % STORE_BUCKETS;
}

// The index's hash of key: FNV-1a over its bytes, its bits then mixed so
// that keys differing only in their last bytes (1.1, 1.2, ...) spread over
// the low bits the slot is taken from.
static size_t index_hash(const char *key)
{
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p)
        h = (h ^ *p) * 1099511628211ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
}

// The slot of key (hash h): the one holding its entry, or the free one
// where it would go.
static index_slot *index_find(const char *key, size_t h)
{
    size_t mask = index_size - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        index_slot *s = &index_table[i];
        if (!s->entry || (s->hash == h && strcmp(s->entry->key, key) == 0))
            return s;
    }
}

// Makes room for one more entry. Returns 0 when memory runs out (or the
// size cannot be counted); the index is then as it was.
static int index_reserve(void)
{
    if (index_size != 0 && index_used + 1 <= index_size / 4 * 3)
        return 1;
    size_t size = index_size == 0 ? INDEX_FIRST_SIZE : index_size * 2;
    if (size < index_size || size > static_cast<size_t>(-1) / sizeof(index_slot))
        return 0;
    index_slot *table = static_cast<index_slot *>(catalog_realloc(nullptr, size * sizeof(index_slot)));
    if (!table)
        return 0;
    memset(table, 0, size * sizeof(index_slot));
    index_slot *old = index_table;
    size_t old_size = index_size;
    index_table = table;
    index_size = size;
    for (size_t i = 0; i < old_size; ++i)
        if (old[i].entry)
            *index_find(old[i].entry->key, old[i].hash) = old[i];
    free(old);
    return 1;
}

store_entry *store_fetch(const char *key)
{
    if (index_size == 0)
        return nullptr;
    return index_find(key, index_hash(key))->entry;
}

store_entry *store_insert(const char *key, const char *text)
{
    size_t h = index_hash(key);
    store_entry *e = index_size != 0 ? index_find(key, h)->entry : nullptr;
    if (e) {
        // The old text goes first: if the copy below fails, the key has none.
        free(e->text);
        e->text = nullptr;
    } else {
        // Room in the index first: a new entry is in a chain only once
        // the index holds it too.
        if (!index_reserve())
            return nullptr;
        // The entry's copy of its key lives in the entry's own block, right
        // after it: one allocation less for every key.
        size_t key_size = strlen(key) + 1;
        if (key_size > static_cast<size_t>(-1) - sizeof *e)
            return nullptr;
        e = static_cast<store_entry *>(catalog_realloc(nullptr, sizeof *e + key_size));
        if (!e)
            return nullptr;
        e->key = reinterpret_cast<char *>(e + 1);
        memcpy(e->key, key, key_size);
        e->text = nullptr;
        unsigned b = store_hash(key);
        e->next = message_store[b];
        message_store[b] = e;
        index_slot *s = index_find(key, h);
        s->hash = h;
        s->entry = e;
        ++index_used;
    }
    e->text = store_copy(text);
    return e->text ? e : nullptr;
}

store_entry *store_bucket(unsigned b)
{
    return b < STORE_BUCKETS ? message_store[b] : nullptr;
}

void store_clear(void)
{
    for (store_entry *&head : message_store) {
        while (store_entry *e = head) {
            head = e->next;
            free(e->text); // the key goes with the entry's block
            free(e);
        }
    }
    free(index_table);
    index_table = nullptr;
    index_size = 0;
    index_used = 0;
}
