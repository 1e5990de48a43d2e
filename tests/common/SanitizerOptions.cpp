// Defaults of the sanitizer runtimes for test binaries of a VELKARIS_SANITIZE build
// (ASAN_OPTIONS and UBSAN_OPTIONS still override them). Leaks are not reported: Qt, fontconfig
// and the pool threads keep process-lifetime allocations that would bury real reports.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
