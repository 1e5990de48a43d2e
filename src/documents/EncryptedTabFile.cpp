/*
 * Turns text into a password-protected byte image and back, and moves such images to and from
 * disk. The layout is magic, hint length, salt, nonce, hint in plain UTF-8, AES-256-GCM cipher
 * text, tag. Encrypt builds the whole image in memory for WriteNew to store; Read loads one, and
 * ReadHint or Decrypt takes it from there. Reading goes through ReadCipherOffset, which checks the
 * header and sizes before anything is computed from them. The key is derived anew from password
 * and salt on each call, and no state is kept between calls.
 */
#include "documents/EncryptedTabFile.h"

#include "documents/TextDecoders.h"
#include "platform/FileExtensions.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"

#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace Velkaris::Demo {

using Platform::Error;
using Platform::ErrorKind;

namespace {

constexpr char Magic[8] = {'T', 'A', 'R', 'N', 'E', 'N', 'C', '1'};
// The fields are adjacent: 8 magic bytes and a 4-byte hint length end at 12, the salt at 12 + 16 =
// 28, the nonce at 28 + 12 = 40. Moving one makes existing files unreadable.
constexpr std::int64_t SaltOffset = 12;
constexpr std::int64_t SaltLength = 16;
constexpr std::int64_t NonceOffset = 28;
constexpr std::int64_t NonceLength = 12;
constexpr int KeyLength = 32;

const QString& InvalidFileMessage()
{
    static const QString message = QStringLiteral("Это не зашифрованный файл Velkaris версии 1 либо он повреждён.");
    return message;
}

// The non-const data() detaches a shared array first, so writes through this pointer never reach
// another copy. Resizing the array invalidates it.
unsigned char* Bytes(QByteArray& bytes)
{
    return reinterpret_cast<unsigned char*>(bytes.data());
}

const unsigned char* Bytes(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

// Wipes a buffer that held a password, a key or plain text when it leaves scope.
class Wiped
{
public:
    // Keeps only the raw address and size, so the buffer must not be resized or reallocated while
    // this object lives. Declare it after the buffer: destruction runs in reverse, and the wipe
    // then comes before the memory is freed.
    Wiped(void* data, std::size_t size) : m_data(data), m_size(size) {}
    explicit Wiped(QByteArray& bytes) : Wiped(bytes.data(), std::size_t(bytes.size())) {}
    // A plain memset just before the memory is freed could be optimised away; OPENSSL_cleanse is
    // not.
    ~Wiped() { OPENSSL_cleanse(m_data, m_size); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    void* m_data;
    std::size_t m_size;
};

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

[[noreturn]] void ThrowCrypto(const char* what)
{
    Platform::ThrowError(ErrorKind::Cryptographic, QStringLiteral("Ошибка шифрования: ") + QLatin1StringView(what));
}

// The number of UTF-8 bytes of the text, counted before anything is allocated. A lone
// surrogate is counted as its replacement would be; the strict encoder refuses it later.
std::int64_t Utf8Length(QStringView text)
{
    // Counts by UTF-16 unit: "aй" followed by an emoji is 1 + 2 + 4 = 7 bytes, the emoji being a
    // surrogate pair taken in one step. For valid text the result must equal the size StrictUtf8
    // produces, since Encrypt lays out the file by it.
    std::int64_t length = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            length += 1;
        } else if (unit < 0x800) {
            length += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            length += 4;
            ++i;
        } else {
            length += 3;
        }
    }
    return length;
}

// Strict UTF-8 without a byte-order mark: a lone surrogate fails with the encoder's error.
QByteArray StrictUtf8(QStringView text)
{
    return EncodeText(TextCodec::Utf8, CodecErrors::Raise, text);
}

// Strict UTF-8 decoding: invalid bytes fail with the format error, a leading U+FEFF stays
// part of the text.
QString DecodeStrictUtf8(const char* data, qsizetype size)
{
    try {
        return DecodeBytes(TextCodec::Utf8, CodecErrors::Raise, std::as_bytes(std::span(data, std::size_t(size))));
    } catch (const Error& error) {
        // Only the Argument kind is treated as bad bytes and turned into the format error, with
        // the original kept inside; other errors pass through unchanged.
        if (error.Kind() != ErrorKind::Argument)
            throw;
        throw EncryptedTabFile::InvalidFile(std::current_exception());
    }
}

// PBKDF2-HMAC-SHA-256 of the password over the salt into key (32 bytes).
void DeriveKey(const QString& password, const unsigned char* salt, unsigned char* key)
{
    QByteArray passwordBytes = StrictUtf8(password);
    Wiped wipePassword(passwordBytes);
    // Iteration count, hash and salt length are not stored in the file, so changing one of them
    // changes the key and existing files no longer decrypt.
    if (PKCS5_PBKDF2_HMAC(passwordBytes.constData(), int(passwordBytes.size()), salt, int(SaltLength),
                          EncryptedTabFile::KeyIterations, EVP_sha256(), KeyLength, key) != 1)
        ThrowCrypto("PBKDF2");
}

void CheckCancelled(const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
}


} // namespace

Error EncryptedTabFile::InvalidFile(std::exception_ptr inner)
{
    return Error(ErrorKind::InvalidData, InvalidFileMessage(), std::move(inner));
}

std::int64_t EncryptedTabFile::ReadCipherOffset(std::span<const std::byte> header, std::int64_t totalLength)
{
    // One unsigned comparison rejects both ends: a file one byte shorter than Overhead gives -1,
    // which wraps to the largest 64-bit value and exceeds the limit.
    if (std::uint64_t(totalLength - Overhead) > std::uint64_t(MaxFileLength - Overhead))
        throw InvalidFile();
    if (header.size() < std::size_t(HeaderLength) || std::memcmp(header.data(), Magic, sizeof Magic) != 0)
        throw InvalidFile();
    const auto* h = reinterpret_cast<const unsigned char*>(header.data()) + 8;
    // Little-endian, independent of the host's byte order: bytes 05 01 00 00 give 5 + 256 = 261,
    // so the cipher text starts 261 bytes after the header.
    const std::uint32_t hintLength = std::uint32_t(h[0]) | std::uint32_t(h[1]) << 8 | std::uint32_t(h[2]) << 16
        | std::uint32_t(h[3]) << 24;
    // What remains after header and tag is shared by hint and text. Requiring the hint to fit
    // keeps the text length that Decrypt computes from going negative.
    const std::int64_t room = totalLength - Overhead;
    if (hintLength > MaxHintBytes || std::int64_t(hintLength) > room || room - std::int64_t(hintLength) > MaxTextBytes)
        throw InvalidFile();
    return HeaderLength + std::int64_t(hintLength);
}

QByteArray EncryptedTabFile::Encrypt(const QString& text, const QString& password, const QString& hint)
{
    if (password.isEmpty())
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("password"), QStringLiteral("Введите пароль для шифрования."));
    // Both sizes are checked before the file buffer is allocated or the costly key derivation
    // runs.
    const std::int64_t textLength = Utf8Length(text);
    const std::int64_t hintLength = Utf8Length(hint);
    if (textLength > MaxTextBytes || hintLength > MaxHintBytes)
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("text"),
                                QStringLiteral("Максимальный размер текста — 32 МиБ, подсказки — 1024 байта в UTF-8."));

    QByteArray file(qsizetype(textLength + hintLength + Overhead), '\0');
    unsigned char* out = Bytes(file);
    std::memcpy(out, Magic, sizeof Magic);
    const auto h = std::uint32_t(hintLength);
    out[8] = static_cast<unsigned char>(h);
    out[9] = static_cast<unsigned char>(h >> 8);
    out[10] = static_cast<unsigned char>(h >> 16);
    out[11] = static_cast<unsigned char>(h >> 24);
    // Salt and nonce lie side by side, so one call fills both. Fresh values per file matter: GCM
    // must not see the same key and nonce twice.
    Platform::SecureRandom(std::as_writable_bytes(std::span(out + SaltOffset, std::size_t(SaltLength + NonceLength))));
    const QByteArray hintBytes = StrictUtf8(hint);
    std::memcpy(out + HeaderLength, hintBytes.constData(), std::size_t(hintLength));

    QByteArray plain = StrictUtf8(text);
    Wiped wipePlain(plain);
    unsigned char key[KeyLength];
    Wiped wipeKey(key, sizeof key);
    DeriveKey(password, out + SaltOffset, key);

    // Header and hint are authenticated but not encrypted: an update with a null output feeds them
    // to the tag only. Altering a byte of the hint later makes Decrypt fail.
    const std::int64_t associatedLength = HeaderLength + hintLength;
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    // The order is fixed: cipher first, then nonce length, then key and nonce, then associated
    // data before any text.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(NonceLength), nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, out + NonceOffset) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &written, out, int(associatedLength)) != 1)
        ThrowCrypto("AES-GCM init");
    // An empty text skips this step and still gets a tag, which then covers the header and hint
    // alone.
    if (textLength > 0
        && (EVP_EncryptUpdate(context.get(), out + associatedLength, &written, Bytes(plain), int(textLength)) != 1
            || written != int(textLength)))
        ThrowCrypto("AES-GCM update");
    // GCM has no padding, so the final step must add no bytes. The tag can be fetched only after
    // it.
    int finalWritten = 0;
    if (EVP_EncryptFinal_ex(context.get(), out + associatedLength + textLength, &finalWritten) != 1 || finalWritten != 0
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(TagLength), out + associatedLength + textLength) != 1)
        ThrowCrypto("AES-GCM final");
    return file;
}

// Needs no password and does not check the tag, so the hint is authenticated only once Decrypt
// succeeds on the same bytes.
QString EncryptedTabFile::ReadHint(const QByteArray& file)
{
    const std::int64_t offset = ReadCipherOffset(file);
    return DecodeStrictUtf8(file.constData() + HeaderLength, qsizetype(offset - HeaderLength));
}

QString EncryptedTabFile::Decrypt(const QByteArray& file, const QString& password)
{
    const std::int64_t cipherOffset = ReadCipherOffset(file);
    if (password.isEmpty())
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("password"), QStringLiteral("Введите пароль для расшифровки."));

    // Not negative, because ReadCipherOffset has already proven that header, hint and tag fit into
    // the file.
    const std::int64_t textLength = file.size() - TagLength - cipherOffset;
    QByteArray plain(qsizetype(textLength), '\0');
    Wiped wipePlain(plain);
    unsigned char key[KeyLength];
    Wiped wipeKey(key, sizeof key);
    const unsigned char* in = Bytes(file);
    DeriveKey(password, in + SaltOffset, key);

    // Mirrors the setup in Encrypt; the associated data must be the same bytes, from the magic to
    // the end of the hint, or the tag will not match.
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(NonceLength), nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key, in + NonceOffset) != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &written, in, int(cipherOffset)) != 1)
        ThrowCrypto("AES-GCM init");
    // The output is unverified until the final step below accepts the tag, so nothing may use it
    // before then.
    if (textLength > 0
        && (EVP_DecryptUpdate(context.get(), Bytes(plain), &written, in + cipherOffset, int(textLength)) != 1
            || written != int(textLength)))
        ThrowCrypto("AES-GCM update");
    // OpenSSL only reads the expected tag, but takes it through a non-const pointer.
    unsigned char tag[TagLength];
    std::memcpy(tag, in + cipherOffset + textLength, sizeof tag);
    int finalWritten = 0;
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(TagLength), tag) != 1)
        ThrowCrypto("AES-GCM tag");
    // A wrong password and a damaged file both end here as a tag mismatch and cannot be told
    // apart, hence the one message for both.
    if (EVP_DecryptFinal_ex(context.get(), Bytes(plain) + textLength, &finalWritten) != 1) {
        OPENSSL_cleanse(plain.data(), std::size_t(plain.size()));
        throw Error(ErrorKind::InvalidData, QStringLiteral("Неверный пароль или зашифрованный файл повреждён."),
                    std::make_exception_ptr(Error(ErrorKind::Cryptographic,
                                                  QStringLiteral("The computed authentication tag did not match the input authentication tag."))));
    }
    return DecodeStrictUtf8(plain.constData(), plain.size());
}

QByteArray EncryptedTabFile::Read(const QString& path, const std::stop_token& token)
{
    CheckCancelled(token);
    Platform::UniqueFd fd = Platform::OpenForRead(path, InvalidFileMessage());
    const std::int64_t length = Platform::StatFd(fd.Get()).length;
    // Checked ahead of the header read, so that a file too short to be valid reports the format
    // error and not an unexpected end of stream.
    if (std::uint64_t(length - Overhead) > std::uint64_t(MaxFileLength - Overhead))
        throw InvalidFile();

    std::byte header[HeaderLength];
    if (Platform::ReadFull(fd.Get(), header) != sizeof header)
        Platform::ThrowEndOfStream();
    // Validates the header against the real length before memory for the whole file is allocated;
    // the returned offset is not needed here.
    ReadCipherOffset(header, length);

    CheckCancelled(token);
    // May stay uninitialised because the header copy and the read of the rest together overwrite
    // every byte; a short read throws before the array is returned.
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    std::memcpy(bytes.data(), header, sizeof header);
    const auto rest = std::as_writable_bytes(std::span(bytes.data() + HeaderLength, std::size_t(length - HeaderLength)));
    if (Platform::ReadFull(fd.Get(), rest) != rest.size())
        Platform::ThrowEndOfStream();
    fd.Close();
    return bytes;
}

void EncryptedTabFile::WriteNew(const QString& path, const QByteArray& bytes, const std::stop_token& token)
{
    const QFileInfo info(path);
    const QString target = info.absoluteFilePath();
    const QString folder = info.absolutePath();
    // In the target's own folder, so the final move is a rename within one directory and the
    // target name never shows a partly written file.
    const QString temporary = folder + QStringLiteral("/.velkaris-encrypted-") + Platform::NewId32() + QStringLiteral(".tmp");

    CheckCancelled(token);
    // The two flags tell the handler whether the temporary name belongs to this call: not before
    // creation succeeds, and no longer after the move.
    bool created = false;
    bool moved = false;
    try {
        // Created like any new document: the user's umask decides who may read it.
        Platform::UniqueFd fd = Platform::CreateNew(temporary, 0666);
        created = true;
        Platform::WriteAll(fd.Get(), bytes);
        // Flushed before the move, so the final name does not appear ahead of the content it
        // stands for.
        Platform::FlushToDisk(fd.Get());
        fd.Close();
        CheckCancelled(token);
        // Fails if the target already exists, so an existing file is not overwritten. Cancellation
        // is not checked after this point.
        Platform::MoveNoReplace(temporary, target);
        moved = true;
        // If this fails the error is still thrown, but the finished file stays at the target.
        Platform::SyncFolder(folder);
    } catch (...) {
        if (created && !moved)
            Platform::TryRemoveFile(temporary);
        throw;
    }
}

bool EncryptedTabFile::HasExtension(const QString& path)
{
    return Platform::HasExtension(path, u".vke");
}

// Guard for plain-text writes: throws when the path has the encrypted extension and does nothing
// otherwise. It looks at the name only, not at the file.
void EncryptedTabFile::EnsurePlaintextTarget(const QString& path)
{
    if (HasExtension(path))
        Platform::ThrowError(ErrorKind::InputOutput,
                             QStringLiteral("Расширение .vke предназначено для шифрования. Выберите другое имя или используйте «Инструменты → Шифрование»."));
}

} // namespace Velkaris::Demo
