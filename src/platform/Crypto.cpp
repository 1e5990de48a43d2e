/*
 * Wraps OpenSSL's SHA-256, zlib's CRC-32 and the kernel's random source, with failures of hashing
 * and of the random source thrown as Cryptographic errors. Hashing has two forms: an object fed by
 * Update and closed by Final, which file hashing and copying drive chunk by chunk, and a one-shot
 * Hash over a context kept per thread. Both start through StartSha256, which uses one method
 * looked up per process. New ids are random bytes with fixed marker bits, turned into text by
 * ToHex.
 */
#include "platform/Crypto.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <climits>
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <memory>
#include <vector>

namespace Velkaris::Demo::Platform {

namespace {

// The digest's implementation, looked up once per process: naming it anew at every start
// costs more than hashing a short line.
const EVP_MD* Sha256Method()
{
    // A local static is initialised once even when several threads arrive together. The result is
    // kept until the process ends, with EVP_sha256 as the fallback when the fetch gives null.
    static const EVP_MD* const method = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched != nullptr ? fetched : EVP_sha256();
    }();
    return method;
}

// Takes the null that EVP_MD_CTX_new returns on a failed allocation, so callers pass its result on
// unchecked.
void StartSha256(EVP_MD_CTX* context)
{
    if (context == nullptr || EVP_DigestInit_ex(context, Sha256Method(), nullptr) != 1)
        ThrowError(ErrorKind::Cryptographic, QStringLiteral("SHA-256 is not available."));
}

} // namespace

struct Sha256::State
{
    EVP_MD_CTX* context = nullptr;
    // Freeing null does nothing, so this also holds when the allocation failed and the constructor
    // threw.
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256()
    : m_state(std::make_unique<State>())
{
    m_state->context = EVP_MD_CTX_new();
    StartSha256(m_state->context);
}

// Defaulted here because State must be complete where it is destroyed. A moved-from hash has no
// state left, so it must be assigned to before it is used again.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::span<const std::byte> bytes)
{
    // Empty input leaves the digest as it is and never reaches OpenSSL, so a span with null data
    // is fine.
    if (!bytes.empty() && EVP_DigestUpdate(m_state->context, bytes.data(), bytes.size()) != 1)
        ThrowError(ErrorKind::Cryptographic, QStringLiteral("SHA-256 update failed."));
}

// Finishes the context, which is not started again, so an object gives one digest and takes no
// Update afterwards.
QByteArray Sha256::Final()
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 || length != 32)
        ThrowError(ErrorKind::Cryptographic, QStringLiteral("SHA-256 final failed."));
    return digest;
}

QByteArray Sha256::Hash(std::span<const std::byte> bytes)
{
    // One context per thread, started afresh for every text.
    struct Context
    {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(context); }
    };
    thread_local const Context reused;
    // Initialising again drops whatever an earlier call left in the context, even one that threw
    // halfway.
    StartSha256(reused.context);
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if ((!bytes.empty() && EVP_DigestUpdate(reused.context, bytes.data(), bytes.size()) != 1)
        || EVP_DigestFinal_ex(reused.context, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 || length != 32)
        ThrowError(ErrorKind::Cryptographic, QStringLiteral("SHA-256 failed."));
    return digest;
}

QByteArray Sha256::Hash(const QByteArray& bytes)
{
    return Hash(std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size()))));
}

QByteArray Sha256::HashFile(int fd, const std::stop_token& token)
{
    constexpr std::size_t BufferSize = 65'536;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    const auto buffer = std::make_unique<std::byte[]>(BufferSize);
    for (;;) {
        ThrowIfCancellationRequested(token);
        // A short read is simply hashed as it is; only a read of zero bytes ends the loop.
        const std::size_t read = ReadSome(fd, std::span(buffer.get(), BufferSize));
        if (read == 0)
            break;
        hash.Update(std::span<const std::byte>(buffer.get(), read));
    }
    return hash.Final();
}

// Each chunk is hashed and written from the same buffer, so the digest covers exactly the bytes
// handed to the target, without a second read of the source.
QByteArray Sha256::CopyFile(int fromFd, int toFd, const std::stop_token& token)
{
    constexpr std::size_t BufferSize = 65'536;
    ::posix_fadvise(fromFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    thread_local std::vector<std::byte> buffer(BufferSize);
    for (;;) {
        ThrowIfCancellationRequested(token);
        const std::size_t read = ReadFull(fromFd, buffer);
        if (read == 0)
            break;
        const std::span<const std::byte> chunk(buffer.data(), read);
        hash.Update(chunk);
        WriteAll(toFd, chunk);
    }
    return hash.Final();
}

QByteArray Sha256::HashFile(const QString& path, const std::stop_token& token)
{
    UniqueFd fd = OpenForRead(path);
    return HashFile(fd.Get(), token);
}

QString ToHex(const QByteArray& bytes, bool upperCase)
{
    QString hex = QString::fromLatin1(bytes.toHex());
    return upperCase ? hex.toUpper() : hex;
}

// The length counts hex digits, not bytes: a SHA-256 digest takes 64. Both cases are accepted,
// even mixed.
bool IsHexText(const QString& text, qsizetype length)
{
    if (text.size() != length)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return false;
    }
    return true;
}

QString Sha256Hex(const QByteArray& bytes, bool upperCase)
{
    return ToHex(Sha256::Hash(bytes), upperCase);
}

bool HexEqualsIgnoreCase(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Passing an earlier result as `previous` continues that checksum over the next bytes, and 0
// starts a new one. Empty input returns `previous` unchanged.
std::uint32_t Crc32(std::span<const std::byte> bytes, std::uint32_t previous)
{
    uLong crc = previous;
    const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        // zlib takes the length as an unsigned int, so longer input goes in pieces: 5 GiB becomes
        // one of 4,294,967,295 bytes and one of 1,073,741,825.
        const uInt chunk = left > UINT_MAX ? UINT_MAX : uInt(left);
        crc = ::crc32(crc, data, chunk);
        data += chunk;
        left -= chunk;
    }
    return std::uint32_t(crc);
}

void SecureRandom(std::span<std::byte> out)
{
    // The kernel's random source: the same one OpenSSL seeds from, without loading OpenSSL.
    std::size_t filled = 0;
    while (filled < out.size()) {
        // The kernel may give fewer bytes than asked, so each call fills only what remains; a call
        // interrupted by a signal is repeated.
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got > 0)
            filled += std::size_t(got);
        else if (got < 0 && errno != EINTR)
            ThrowError(ErrorKind::Cryptographic, QStringLiteral("The secure random source failed."));
    }
}

QByteArray SecureRandomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    SecureRandom(std::as_writable_bytes(std::span(bytes.data(), std::size_t(bytes.size()))));
    return bytes;
}

QString NewId32()
{
    QByteArray bytes = SecureRandomBytes(16);
    // Version 4, variant 1, as a random GUID has.
    bytes[6] = char((bytes[6] & 0x0F) | 0x40);
    // The masks keep the random low bits: 0xFF becomes 0x4F in byte 6 and 0xBF here. So the 13th
    // hex digit is always 4, the 17th is 8, 9, a or b, and 122 bits stay random.
    bytes[8] = char((bytes[8] & 0x3F) | 0x80);
    return ToHex(bytes, false);
}

// Checks length and hex digits only: upper case passes although NewId32 gives lower case, and the
// version and variant digits are not looked at.
bool IsId32(QStringView text)
{
    if (text.size() != 32)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

void SecureZero(void* data, std::size_t size) noexcept
{
    // OPENSSL_cleanse is used because the compiler may drop a plain memset of memory that is not
    // read again.
    if (data && size)
        OPENSSL_cleanse(data, size);
}

void SecureZero(QByteArray& bytes) noexcept
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
}

bool ConstantTimeEquals(std::span<const std::byte> a, std::span<const std::byte> b) noexcept
{
    if (a.size() != b.size())
        return false;
    // Every byte is read whatever the earlier ones were; the volatile sum keeps the compiler
    // from stopping at the first difference.
    volatile unsigned char difference = 0;
    // A difference leaves a bit that later bytes cannot clear: 0x41 against 0x43 gives 0x02, and
    // the OR keeps it to the end.
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = static_cast<unsigned char>(difference | (std::to_integer<unsigned char>(a[i]) ^ std::to_integer<unsigned char>(b[i])));
    return difference == 0;
}

} // namespace Velkaris::Demo::Platform
