// Shared by the fuzz targets: a check that fails the run with a message.
#ifndef DIRPLOT_FUZZ_CHECK_H
#define DIRPLOT_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

// libFuzzer reports an abort as a crash and saves the input that caused it.
#define FUZZ_CHECK(cond)                                                              \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                  \
        }                                                                             \
    } while (0)

#endif
