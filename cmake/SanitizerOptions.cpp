// Defaults of the sanitizer runtimes for every executable of a VELKARIS_SANITIZE build: the
// test programs and the programs they start (ASAN_OPTIONS and UBSAN_OPTIONS still override
// them). Leak checking is off until the widget suites have been sifted for what Qt's and the
// font configuration's process-lifetime caches leave; run a suite with
// ASAN_OPTIONS=detect_leaks=1 to check one by hand.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
