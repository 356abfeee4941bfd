// The Win32 layer's growth of heap blocks (defined in platform/win32.cpp).
// Win32 only, but no Windows header here.
#ifndef DIRPLOT_WIN32_HEAP_H
#define DIRPLOT_WIN32_HEAP_H

#include <stddef.h>

// Grows a heap block (p may be null). Running out of memory ends the run
// with its own status.
void *mem_grow(void *p, size_t count, size_t size);

#endif
