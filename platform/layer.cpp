// The heap's growth for both targets' layers (platform/layer.h). Calls the
// C library only: no system call and no per-target name here.
#include "platform/layer.h"

#include <stdint.h>
#include <stdlib.h>

int layer_grow(void **items, size_t *capacity, size_t need, size_t item_size, size_t first, size_t limit)
{
    if (need <= *capacity)
        return 1;
    if (limit > SIZE_MAX / item_size)
        limit = SIZE_MAX / item_size;
    if (need > limit)
        return 0;
    size_t count = *capacity ? *capacity : first ? first : need;
    while (count < need)
        count = count > limit / 2 ? limit : count * 2;
    if (count > limit)
        count = limit;
    void *bigger = realloc(*items, count * item_size);
    if (!bigger)
        return 0;
    *items = bigger;
    *capacity = count;
    return 1;
}
