#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>

namespace Velkaris::Demo::Platform {

// Incremental SHA-256 over OpenSSL.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void Update(std::span<const std::byte> bytes);
    void Update(const QByteArray& bytes)
    {
        Update(std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size()))));
    }
    // The 32-byte digest; the object must not be updated afterwards.
    QByteArray Final();

    static QByteArray Hash(std::span<const std::byte> bytes);
    static QByteArray Hash(const QByteArray& bytes);
    // The digest of everything from the descriptor's position to the end of the file,
    // streamed in 64 KiB blocks (never the whole file in memory), cancellable per block.
    static QByteArray HashFile(int fd, const std::stop_token& token);
    static QByteArray HashFile(const QString& path, const std::stop_token& token);
    // Copies everything from `fromFd`'s position to its end into `toFd` and returns the
    // digest of exactly the bytes copied: files are verified in the pass that copies them.
    static QByteArray CopyFile(int fromFd, int toFd, const std::stop_token& token);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// SHA-256 of our own, with the standard digests. It needs nothing loaded or initialised,
// whereas OpenSSL's first digest reads its configuration and sets up its providers, and a
// digest costs no set-up of its own, whereas each of OpenSSL's starts a context through its
// providers. It uses the processor's SHA instructions where there are some (OwnSha256.cpp).
// For the start-up's digests before the first window (the launch pipe's name, the carried
// libraries' check) and for many short texts (a log search's line digests); Sha256 serves
// streams, files and everything else.
namespace OwnSha256 {
QByteArray Hash(const QByteArray& bytes);
// The digest of one text written into `digest`, with nothing allocated.
void HashInto(std::span<const std::byte> bytes, std::span<std::byte, 32> digest) noexcept;
// The digests of several texts, each into the 32 bytes of the same place in `digests` (as
// many), as HashInto gives them. With the processor's SHA instructions up to four texts are
// compressed side by side, which takes about half the time for short texts.
void HashEach(std::span<const std::span<const std::byte>> texts, std::span<std::array<std::byte, 32>> digests) noexcept;
// The digest of a whole file, read in 64 KiB blocks.
QByteArray HashFile(const QString& path);
// The same digest through the portable code alone, whatever the processor offers.
QByteArray HashPortably(const QByteArray& bytes);
} // namespace OwnSha256

// Hexadecimal text of bytes; the program's digests are upper case unless a format says otherwise.
QString ToHex(const QByteArray& bytes, bool upperCase = true);
QString Sha256Hex(const QByteArray& bytes, bool upperCase = true);
// Whether `text` is exactly `length` hexadecimal digits, of either case.
bool IsHexText(const QString& text, qsizetype length);
// Case-insensitive comparison of two hexadecimal digests.
bool HexEqualsIgnoreCase(const QString& a, const QString& b);

// CRC-32 (IEEE, as zlib computes it). Pass the previous value to continue a running sum.
std::uint32_t Crc32(std::span<const std::byte> bytes, std::uint32_t previous = 0);

// Cryptographically secure random bytes.
void SecureRandom(std::span<std::byte> out);
QByteArray SecureRandomBytes(int count);
// A new random identifier as 32 lower-case hexadecimal digits (a GUID without dashes).
QString NewId32();
// Is the text 32 hexadecimal digits (any case)?
bool IsId32(QStringView text);

// Wipes memory that held a secret, in a way the compiler cannot drop.
void SecureZero(void* data, std::size_t size) noexcept;
void SecureZero(QByteArray& bytes) noexcept;

// Constant-time comparison of equal-length byte strings.
bool ConstantTimeEquals(std::span<const std::byte> a, std::span<const std::byte> b) noexcept;

} // namespace Velkaris::Demo::Platform
