// The program's libzip entry points, defined here rather than taken from libzip at link time:
// libzip brings libcrypto and libbz2 with it, and a start reads no archive. Only the draft
// archive and the update staging do. Each entry point loads libzip the first time any of them
// is called and forwards to the library's own function.
//
// Without libzip no archive opens: zip_fdopen fails with ZIP_ER_INTERNAL, the error functions
// still describe that failure, and the functions that need an open archive or file (which
// cannot exist then) report errors.

#include <zip.h>

#include <dlfcn.h>
#include <string.h>

namespace {

// The library's ABI name: its major version has been 4 since libzip 1.0.
constexpr const char* ZipLibraryName = "libzip.so.4";

struct ZipFunctions
{
    zip_t* (*Fdopen)(int, int, int*);
    void (*Discard)(zip_t*);
    zip_error_t* (*GetError)(zip_t*);
    const char* (*Strerror)(zip_t*);
    void (*ErrorInitWithCode)(zip_error_t*, int);
    const char* (*ErrorStrerror)(zip_error_t*);
    void (*ErrorFini)(zip_error_t*);
    zip_int64_t (*GetNumEntries)(zip_t*, zip_flags_t);
    zip_int64_t (*NameLocate)(zip_t*, const char*, zip_flags_t);
    void (*StatInit)(zip_stat_t*);
    int (*StatIndex)(zip_t*, zip_uint64_t, zip_flags_t, zip_stat_t*);
    int (*FileGetExternalAttributes)(zip_t*, zip_uint64_t, zip_flags_t, zip_uint8_t*, zip_uint32_t*);
    zip_file_t* (*FopenIndex)(zip_t*, zip_uint64_t, zip_flags_t);
    zip_int64_t (*Fread)(zip_file_t*, void*, zip_uint64_t);
    int (*Fclose)(zip_file_t*);
    zip_error_t* (*FileGetError)(zip_file_t*);
    const char* (*FileStrerror)(zip_file_t*);
    bool Loaded = false;
};

template <typename Function>
bool Resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

ZipFunctions LoadZip()
{
    ZipFunctions f {};
    void* library = ::dlopen(ZipLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return f;
    // Kept loaded for the life of the process, like a library linked at start.
    f.Loaded = Resolve(library, "zip_fdopen", f.Fdopen) && Resolve(library, "zip_discard", f.Discard)
        && Resolve(library, "zip_get_error", f.GetError) && Resolve(library, "zip_strerror", f.Strerror)
        && Resolve(library, "zip_error_init_with_code", f.ErrorInitWithCode)
        && Resolve(library, "zip_error_strerror", f.ErrorStrerror) && Resolve(library, "zip_error_fini", f.ErrorFini)
        && Resolve(library, "zip_get_num_entries", f.GetNumEntries) && Resolve(library, "zip_name_locate", f.NameLocate)
        && Resolve(library, "zip_stat_init", f.StatInit) && Resolve(library, "zip_stat_index", f.StatIndex)
        && Resolve(library, "zip_file_get_external_attributes", f.FileGetExternalAttributes)
        && Resolve(library, "zip_fopen_index", f.FopenIndex) && Resolve(library, "zip_fread", f.Fread)
        && Resolve(library, "zip_fclose", f.Fclose) && Resolve(library, "zip_file_get_error", f.FileGetError)
        && Resolve(library, "zip_file_strerror", f.FileStrerror);
    return f;
}

// Loaded once, by whichever thread calls first.
const ZipFunctions& Zip()
{
    static const ZipFunctions functions = LoadZip();
    return functions;
}

const char* const Unavailable = "libzip is not available";

} // namespace

extern "C" {

zip_t* zip_fdopen(int fd, int flags, int* error)
{
    if (Zip().Loaded)
        return Zip().Fdopen(fd, flags, error);
    if (error)
        *error = ZIP_ER_INTERNAL;
    return nullptr;
}

void zip_discard(zip_t* archive)
{
    if (Zip().Loaded)
        Zip().Discard(archive);
}

zip_error_t* zip_get_error(zip_t* archive)
{
    return Zip().Loaded ? Zip().GetError(archive) : nullptr;
}

const char* zip_strerror(zip_t* archive)
{
    return Zip().Loaded ? Zip().Strerror(archive) : Unavailable;
}

void zip_error_init_with_code(zip_error_t* error, int code)
{
    if (Zip().Loaded) {
        Zip().ErrorInitWithCode(error, code);
        return;
    }
    error->zip_err = code;
    error->sys_err = 0;
    error->str = nullptr;
}

const char* zip_error_strerror(zip_error_t* error)
{
    return Zip().Loaded ? Zip().ErrorStrerror(error) : Unavailable;
}

void zip_error_fini(zip_error_t* error)
{
    if (Zip().Loaded)
        Zip().ErrorFini(error);
}

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags)
{
    return Zip().Loaded ? Zip().GetNumEntries(archive, flags) : -1;
}

zip_int64_t zip_name_locate(zip_t* archive, const char* name, zip_flags_t flags)
{
    return Zip().Loaded ? Zip().NameLocate(archive, name, flags) : -1;
}

void zip_stat_init(zip_stat_t* stat)
{
    if (Zip().Loaded)
        Zip().StatInit(stat);
    else
        ::memset(stat, 0, sizeof *stat);
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat)
{
    return Zip().Loaded ? Zip().StatIndex(archive, index, flags, stat) : -1;
}

int zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* system,
                                     zip_uint32_t* attributes)
{
    return Zip().Loaded ? Zip().FileGetExternalAttributes(archive, index, flags, system, attributes) : -1;
}

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags)
{
    return Zip().Loaded ? Zip().FopenIndex(archive, index, flags) : nullptr;
}

zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t size)
{
    return Zip().Loaded ? Zip().Fread(file, buffer, size) : -1;
}

int zip_fclose(zip_file_t* file)
{
    return Zip().Loaded ? Zip().Fclose(file) : ZIP_ER_INTERNAL;
}

zip_error_t* zip_file_get_error(zip_file_t* file)
{
    return Zip().Loaded ? Zip().FileGetError(file) : nullptr;
}

const char* zip_file_strerror(zip_file_t* file)
{
    return Zip().Loaded ? Zip().FileStrerror(file) : Unavailable;
}

} // extern "C"
