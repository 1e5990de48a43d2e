#pragma once

#include "platform/Errors.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <stop_token>

namespace Velkaris::Demo {

// A tab's text kept on disk encrypted with a password (".vke"):
//
//   0   8  "TARNENC1"
//   8   4  hint length H, signed 32-bit little-endian, 0..1024
//   12  16 salt          (random per file)
//   28  12 nonce         (random per file)
//   40  H  hint, UTF-8, readable without the password
//   40+H T ciphertext of the text's UTF-8 bytes, T <= 32 MiB
//   ... 16 AES-GCM tag
//
// The key is PBKDF2-HMAC-SHA-256 of the password's UTF-8 bytes over the salt; the first
// 40 + H bytes are the associated data, so the header and the hint cannot be altered
// unnoticed. Nothing secret is stored, and passwords, keys and plain text are wiped from
// memory before an operation returns.
class EncryptedTabFile
{
public:
    static constexpr std::int64_t HeaderLength = 40;
    static constexpr std::int64_t TagLength = 16;
    static constexpr std::int64_t Overhead = HeaderLength + TagLength; // 56
    static constexpr std::int64_t MaxHintBytes = 1024;
    static constexpr std::int64_t MaxTextBytes = 32LL * 1024 * 1024;
    static constexpr std::int64_t MaxFileLength = MaxTextBytes + MaxHintBytes + Overhead;
    static constexpr int KeyIterations = 600'000;

    // The complete file for the text; fails with an argument error on an empty password,
    // a text over 32 MiB or a hint over 1,024 bytes (both in UTF-8).
    static QByteArray Encrypt(const QString& text, const QString& password, const QString& hint);
    // The hint, without the password.
    static QString ReadHint(const QByteArray& file);
    // The text; a wrong password or any changed byte fails with one invalid-data error.
    static QString Decrypt(const QByteArray& file, const QString& password);

    // Validates the header (the first 40 bytes of a file of totalLength bytes) and returns
    // the offset of the ciphertext, 40 + H.
    static std::int64_t ReadCipherOffset(std::span<const std::byte> header, std::int64_t totalLength);
    static std::int64_t ReadCipherOffset(const QByteArray& file)
    {
        return ReadCipherOffset(std::as_bytes(std::span(file.constData(), std::size_t(file.size()))), file.size());
    }
    // The invalid-data error of a file that is not one of ours or is damaged.
    static Platform::Error InvalidFile(std::exception_ptr inner = {});

    // The file's bytes after checking its size and header.
    static QByteArray Read(const QString& path, const std::stop_token& token);
    // Writes a new file through a temporary file beside it; an existing target is never
    // overwritten and no temporary file is left behind.
    static void WriteNew(const QString& path, const QByteArray& bytes, const std::stop_token& token);

    // Is the extension ".vke" (any letter case)?
    static bool HasExtension(const QString& path);
    // Refuses a plain save to a ".vke" path.
    static void EnsurePlaintextTarget(const QString& path);
};

} // namespace Velkaris::Demo
