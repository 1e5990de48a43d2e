// The program's libcurl entry points, defined here rather than taken from libcurl at link
// time: libcurl and the two dozen libraries it depends on (TLS, Kerberos, LDAP, SSH, IDN…)
// would otherwise all be mapped and relocated before main on every start, although only an
// update check or a proxy check ever uses them. Each entry point loads libcurl the first
// time any of them is called and forwards to the library's own function.
//
// Without libcurl, the entry points fail the way libcurl itself reports failure: no handle
// from the init functions, an error code or nothing from the others.

// The definitions below must not be rewritten by the type-checking macros of curl.h.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>
#include <dlfcn.h>

namespace {

// The library's ABI name: its major version has been 4 since 2006.
constexpr const char* CurlLibraryName = "libcurl.so.4";

struct CurlFunctions
{
    CURLcode (*GlobalInit)(long);
    CURL* (*EasyInit)();
    void (*EasyCleanup)(CURL*);
    CURLcode (*EasySetopt)(CURL*, CURLoption, ...);
    CURLcode (*EasyGetinfo)(CURL*, CURLINFO, ...);
    CURLcode (*EasyPerform)(CURL*);
    const char* (*EasyStrerror)(CURLcode);
    curl_slist* (*SlistAppend)(curl_slist*, const char*);
    void (*SlistFreeAll)(curl_slist*);
    CURLM* (*MultiInit)();
    CURLMcode (*MultiCleanup)(CURLM*);
    CURLMcode (*MultiAddHandle)(CURLM*, CURL*);
    CURLMcode (*MultiRemoveHandle)(CURLM*, CURL*);
    CURLMcode (*MultiPerform)(CURLM*, int*);
    CURLMcode (*MultiPoll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    CURLMcode (*MultiWakeup)(CURLM*);
    CURLMsg* (*MultiInfoRead)(CURLM*, int*);
    bool Loaded = false;
};

template <typename Function>
bool Resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

CurlFunctions LoadCurl()
{
    CurlFunctions f {};
    void* library = ::dlopen(CurlLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return f;
    // Kept loaded for the life of the process, like a library linked at start.
    f.Loaded = Resolve(library, "curl_global_init", f.GlobalInit) && Resolve(library, "curl_easy_init", f.EasyInit)
        && Resolve(library, "curl_easy_cleanup", f.EasyCleanup) && Resolve(library, "curl_easy_setopt", f.EasySetopt)
        && Resolve(library, "curl_easy_getinfo", f.EasyGetinfo) && Resolve(library, "curl_easy_perform", f.EasyPerform)
        && Resolve(library, "curl_easy_strerror", f.EasyStrerror)
        && Resolve(library, "curl_slist_append", f.SlistAppend) && Resolve(library, "curl_slist_free_all", f.SlistFreeAll)
        && Resolve(library, "curl_multi_init", f.MultiInit) && Resolve(library, "curl_multi_cleanup", f.MultiCleanup)
        && Resolve(library, "curl_multi_add_handle", f.MultiAddHandle)
        && Resolve(library, "curl_multi_remove_handle", f.MultiRemoveHandle)
        && Resolve(library, "curl_multi_perform", f.MultiPerform) && Resolve(library, "curl_multi_poll", f.MultiPoll)
        && Resolve(library, "curl_multi_wakeup", f.MultiWakeup)
        && Resolve(library, "curl_multi_info_read", f.MultiInfoRead);
    return f;
}

// Loaded once, by whichever thread calls first.
const CurlFunctions& Curl()
{
    static const CurlFunctions functions = LoadCurl();
    return functions;
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    return Curl().Loaded ? Curl().GlobalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init()
{
    return Curl().Loaded ? Curl().EasyInit() : nullptr;
}

void curl_easy_cleanup(CURL* handle)
{
    if (Curl().Loaded)
        Curl().EasyCleanup(handle);
}

// The value's type follows from the option's number range (CURLOPTTYPE_*), as in libcurl.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    if (!Curl().Loaded)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result = CURLE_BAD_FUNCTION_ARGUMENT;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = Curl().EasySetopt(handle, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = Curl().EasySetopt(handle, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = Curl().EasySetopt(handle, option, va_arg(arguments, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = Curl().EasySetopt(handle, option, va_arg(arguments, curl_off_t));
    else
        result = Curl().EasySetopt(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

// Every kind of information is written through one pointer argument.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    if (!Curl().Loaded)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    return Curl().EasyGetinfo(handle, info, target);
}

CURLcode curl_easy_perform(CURL* handle)
{
    return Curl().Loaded ? Curl().EasyPerform(handle) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code)
{
    return Curl().Loaded ? Curl().EasyStrerror(code) : "libcurl is not available";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    return Curl().Loaded ? Curl().SlistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (Curl().Loaded)
        Curl().SlistFreeAll(list);
}

CURLM* curl_multi_init()
{
    return Curl().Loaded ? Curl().MultiInit() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    return Curl().Loaded ? Curl().MultiCleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle)
{
    return Curl().Loaded ? Curl().MultiAddHandle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle)
{
    return Curl().Loaded ? Curl().MultiRemoveHandle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    return Curl().Loaded ? Curl().MultiPerform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeoutMs, int* ready)
{
    return Curl().Loaded ? Curl().MultiPoll(multi, extra, count, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi)
{
    return Curl().Loaded ? Curl().MultiWakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued)
{
    return Curl().Loaded ? Curl().MultiInfoRead(multi, queued) : nullptr;
}

} // extern "C"
