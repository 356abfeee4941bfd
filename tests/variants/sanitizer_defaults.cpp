// Linked into every binary of the sanitizer builds: a sanitizer report ends
// the process with status 86, which no run of dirplot gives, so that a test
// expecting any other status fails on it, whatever environment it passes.
extern "C" const char *__asan_default_options(void)
{
    return "exitcode=86:detect_leaks=1:check_initialization_order=1:strict_string_checks=1";
}

extern "C" const char *__ubsan_default_options(void)
{
    return "exitcode=86:print_stacktrace=1:halt_on_error=1";
}

extern "C" const char *__tsan_default_options(void)
{
    return "exitcode=86:halt_on_error=1:second_deadlock_stack=1";
}
