// Test tool: writes each argument the runtime's start-up code hands over,
// one per line in brackets, with wildcard expansion switched ON. It shows
// that _dowildcard is what controls the expansion dirplot.exe turns off.
#include <stdio.h>

extern "C" {
int _dowildcard = -1;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        printf("[%s]\n", argv[i]);
    return 0;
}
