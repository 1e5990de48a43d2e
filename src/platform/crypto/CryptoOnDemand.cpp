// The program's OpenSSL entry points, defined here rather than taken from libcrypto at link
// time: libcrypto is one of the largest libraries the program uses (about 21,000 relocations
// to apply and its configuration to read on first use), yet a start needs none of it. Only
// the document digests, encrypted tab files and key derivation do. Each entry point loads
// libcrypto the first time any of them is called and forwards to the library's own function.
//
// Without libcrypto, the entry points fail the way OpenSSL itself reports failure: no object
// from the constructors and lookups, 0 from the others; OPENSSL_cleanse still wipes.

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <dlfcn.h>
#include <string.h>

namespace {

// The library's ABI name for OpenSSL 3.
constexpr const char* CryptoLibraryName = "libcrypto.so.3";

struct CryptoFunctions
{
    EVP_MD_CTX* (*MdCtxNew)();
    void (*MdCtxFree)(EVP_MD_CTX*);
    EVP_MD* (*MdFetch)(OSSL_LIB_CTX*, const char*, const char*);
    const EVP_MD* (*Sha256)();
    int (*DigestInit)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
    int (*DigestUpdate)(EVP_MD_CTX*, const void*, size_t);
    int (*DigestFinal)(EVP_MD_CTX*, unsigned char*, unsigned int*);
    EVP_CIPHER_CTX* (*CipherCtxNew)();
    void (*CipherCtxFree)(EVP_CIPHER_CTX*);
    int (*CipherCtxCtrl)(EVP_CIPHER_CTX*, int, int, void*);
    const EVP_CIPHER* (*Aes256Gcm)();
    int (*EncryptInit)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*, const unsigned char*);
    int (*EncryptUpdate)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
    int (*EncryptFinal)(EVP_CIPHER_CTX*, unsigned char*, int*);
    int (*DecryptInit)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*, const unsigned char*);
    int (*DecryptUpdate)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
    int (*DecryptFinal)(EVP_CIPHER_CTX*, unsigned char*, int*);
    int (*Pbkdf2)(const char*, int, const unsigned char*, int, int, const EVP_MD*, int, unsigned char*);
    void (*Cleanse)(void*, size_t);
    bool Loaded = false;
};

template <typename Function>
bool Resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

CryptoFunctions LoadCrypto()
{
    CryptoFunctions f {};
    void* library = ::dlopen(CryptoLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return f;
    // Kept loaded for the life of the process, like a library linked at start.
    f.Loaded = Resolve(library, "EVP_MD_CTX_new", f.MdCtxNew) && Resolve(library, "EVP_MD_CTX_free", f.MdCtxFree)
        && Resolve(library, "EVP_MD_fetch", f.MdFetch) && Resolve(library, "EVP_sha256", f.Sha256)
        && Resolve(library, "EVP_DigestInit_ex", f.DigestInit) && Resolve(library, "EVP_DigestUpdate", f.DigestUpdate)
        && Resolve(library, "EVP_DigestFinal_ex", f.DigestFinal)
        && Resolve(library, "EVP_CIPHER_CTX_new", f.CipherCtxNew)
        && Resolve(library, "EVP_CIPHER_CTX_free", f.CipherCtxFree)
        && Resolve(library, "EVP_CIPHER_CTX_ctrl", f.CipherCtxCtrl) && Resolve(library, "EVP_aes_256_gcm", f.Aes256Gcm)
        && Resolve(library, "EVP_EncryptInit_ex", f.EncryptInit) && Resolve(library, "EVP_EncryptUpdate", f.EncryptUpdate)
        && Resolve(library, "EVP_EncryptFinal_ex", f.EncryptFinal) && Resolve(library, "EVP_DecryptInit_ex", f.DecryptInit)
        && Resolve(library, "EVP_DecryptUpdate", f.DecryptUpdate) && Resolve(library, "EVP_DecryptFinal_ex", f.DecryptFinal)
        && Resolve(library, "PKCS5_PBKDF2_HMAC", f.Pbkdf2) && Resolve(library, "OPENSSL_cleanse", f.Cleanse);
    return f;
}

// Loaded once, by whichever thread calls first.
const CryptoFunctions& Crypto()
{
    static const CryptoFunctions functions = LoadCrypto();
    return functions;
}

} // namespace

extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new()
{
    return Crypto().Loaded ? Crypto().MdCtxNew() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* context)
{
    if (Crypto().Loaded)
        Crypto().MdCtxFree(context);
}

EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* libraryContext, const char* algorithm, const char* properties)
{
    return Crypto().Loaded ? Crypto().MdFetch(libraryContext, algorithm, properties) : nullptr;
}

const EVP_MD* EVP_sha256()
{
    return Crypto().Loaded ? Crypto().Sha256() : nullptr;
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine)
{
    return Crypto().Loaded ? Crypto().DigestInit(context, type, engine) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t count)
{
    return Crypto().Loaded ? Crypto().DigestUpdate(context, data, count) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* size)
{
    return Crypto().Loaded ? Crypto().DigestFinal(context, digest, size) : 0;
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new()
{
    return Crypto().Loaded ? Crypto().CipherCtxNew() : nullptr;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* context)
{
    if (Crypto().Loaded)
        Crypto().CipherCtxFree(context);
}

int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* context, int type, int argument, void* pointer)
{
    return Crypto().Loaded ? Crypto().CipherCtxCtrl(context, type, argument, pointer) : 0;
}

const EVP_CIPHER* EVP_aes_256_gcm()
{
    return Crypto().Loaded ? Crypto().Aes256Gcm() : nullptr;
}

int EVP_EncryptInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                       const unsigned char* iv)
{
    return Crypto().Loaded ? Crypto().EncryptInit(context, cipher, engine, key, iv) : 0;
}

int EVP_EncryptUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* outLength, const unsigned char* in, int inLength)
{
    return Crypto().Loaded ? Crypto().EncryptUpdate(context, out, outLength, in, inLength) : 0;
}

int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* outLength)
{
    return Crypto().Loaded ? Crypto().EncryptFinal(context, out, outLength) : 0;
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                       const unsigned char* iv)
{
    return Crypto().Loaded ? Crypto().DecryptInit(context, cipher, engine, key, iv) : 0;
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* outLength, const unsigned char* in, int inLength)
{
    return Crypto().Loaded ? Crypto().DecryptUpdate(context, out, outLength, in, inLength) : 0;
}

int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* outLength)
{
    return Crypto().Loaded ? Crypto().DecryptFinal(context, out, outLength) : 0;
}

int PKCS5_PBKDF2_HMAC(const char* password, int passwordLength, const unsigned char* salt, int saltLength,
                      int iterations, const EVP_MD* digest, int keyLength, unsigned char* out)
{
    return Crypto().Loaded
        ? Crypto().Pbkdf2(password, passwordLength, salt, saltLength, iterations, digest, keyLength, out)
        : 0;
}

void OPENSSL_cleanse(void* data, size_t size)
{
    if (Crypto().Loaded)
        Crypto().Cleanse(data, size);
    else
        ::explicit_bzero(data, size);
}

} // extern "C"
