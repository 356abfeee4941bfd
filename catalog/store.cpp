// The message store: 101 buckets of singly linked entries.
#include "catalog/catalog_internal.h"

#include <stdlib.h>
#include <string.h>

// Bucket heads; an entry lives until the store is cleared.
static store_entry *message_store[STORE_BUCKETS];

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

store_entry *store_fetch(const char *key)
{
    for (store_entry *e = message_store[store_hash(key)]; e; e = e->next)
        if (strcmp(e->key, key) == 0)
            return e;
    return nullptr;
}

store_entry *store_insert(const char *key, const char *text)
{
    store_entry *e = store_fetch(key);
    if (e) {
        // The old text goes first: if the copy below fails, the key has none.
        free(e->text);
        e->text = nullptr;
    } else {
        e = static_cast<store_entry *>(catalog_realloc(nullptr, sizeof *e));
        if (!e)
            return nullptr;
        e->key = store_copy(key);
        if (!e->key) {
            free(e);
            return nullptr;
        }
        e->text = nullptr;
        unsigned b = store_hash(key);
        e->next = message_store[b];
        message_store[b] = e;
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
            free(e->key);
            free(e->text);
            free(e);
        }
    }
}
