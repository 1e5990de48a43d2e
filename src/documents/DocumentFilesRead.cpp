// Reading a document: the whole file is read and stamped, then compared byte for byte with
// the file once more, so a document is only ever decoded from bytes that were the file's
// complete content at one moment.
#include "documents/DocumentFiles.h"

#include "documents/FollowerThread.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace Velkaris::Demo {

using Platform::ErrorKind;

namespace {

constexpr std::size_t ReadChunk = 1024 * 1024;
constexpr std::size_t CompareChunk = 128 * 1024;
// From this size on the hash runs on a helper thread that follows the read chunk by chunk
// and finishes while the re-comparison and the caller's own work on the bytes run, so a large
// read costs about one pass. (Opened texts are decoded in blocks from 4 MiB on.)
constexpr std::int64_t HashWhileReadingFrom = 4 * 1024 * 1024;

[[noreturn]] void ThrowChangedDuringRead()
{
    Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Файл изменился во время чтения."));
}


// The last-write time of the path, or nothing once the path names no file.
std::optional<std::int64_t> PathLastWrite(const QString& path)
{
    const Platform::FileInfo info = Platform::StatPath(path);
    if (!info.Exists())
        return std::nullopt;
    return info.lastWriteTicks;
}

// The comparison buffer of this thread, reused between reads and wiped after each one:
// it held document content.
class CompareBuffer
{
public:
    explicit CompareBuffer(std::size_t size)
        : m_buffer(Storage())
    {
        if (m_buffer.size() < size)
            m_buffer.resize(size);
        m_used = size;
    }
    ~CompareBuffer() { std::memset(m_buffer.data(), 0, m_used); }
    CompareBuffer(const CompareBuffer&) = delete;
    CompareBuffer& operator=(const CompareBuffer&) = delete;

    std::byte* Data() { return m_buffer.data(); }
    std::size_t Size() const { return m_used; }

private:
    static std::vector<std::byte>& Storage()
    {
        thread_local std::vector<std::byte> buffer;
        return buffer;
    }

    std::vector<std::byte>& m_buffer;
    std::size_t m_used = 0;
};

// Hashes the bytes of a buffer as a reader fills it, on its own thread.
class HashFollower
{
public:
    HashFollower(const std::byte* data, std::int64_t length)
        : m_data(data)
        , m_length(length)
    {
        m_thread.Start([this] { Run(); });
    }

    // The first `ready` bytes of the buffer are filled.
    void Advance(std::int64_t ready)
    {
        m_thread.Update([&] { m_ready = ready; });
    }

    // The digest, once all bytes were announced; rethrows what the hash raised.
    QByteArray Digest()
    {
        m_thread.Finish();
        return m_digest;
    }

private:
    void Run()
    {
        Platform::Sha256 hash;
        for (std::int64_t hashed = 0; hashed < m_length;) {
            const std::optional<std::int64_t> ready = m_thread.Await([&] { return m_ready > hashed; }, [&] { return m_ready; });
            if (!ready)
                return;
            // A chunk at a time, however far the read is ahead: a read that ends early (a
            // failed decode, a cancel) waits for one chunk at most.
            const std::int64_t end = std::min(*ready, hashed + std::int64_t(ReadChunk));
            hash.Update(std::span(m_data + hashed, std::size_t(end - hashed)));
            hashed = end;
        }
        m_digest = hash.Final();
    }

    const std::byte* const m_data;
    const std::int64_t m_length;
    std::int64_t m_ready = 0; // shared with the thread, under its lock
    QByteArray m_digest;      // the thread's own until it ends
    FollowerThread m_thread;  // last: it goes first, while the members above still exist
};

QString LineEndingMapText(const LineEndingMap& map)
{
    QString text = QStringLiteral("[");
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (i > 0)
            text += QStringLiteral(", ");
        text += QString::number(int(map[i]));
    }
    return text + u']';
}

} // namespace

QString LoadedDocument::ToString() const
{
    return QStringLiteral("LoadedDocument { Text = %1, Encoding = %2, LineEnding = %3, OriginalLineEndings = %4, Stamp = %5 }")
        .arg(Text, Velkaris::Demo::ToString(Encoding), Velkaris::Demo::ToString(LineEnding), LineEndingMapText(OriginalLineEndings),
             Stamp.ToString());
}

QString DocumentFiles::NotRegularFileMessage(const QString& path)
{
    return QStringLiteral("Это не обычный файл: ") + path;
}

std::optional<VerifiedBytes> DocumentFiles::ReadVerifiedBytes(const QString& path, const std::stop_token& token,
                                                              const std::optional<FileStamp>& knownStamp,
                                                              const std::function<void(QByteArrayView)>& whileHashing)
{
    if (path.trimmed().isEmpty())
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("path"));
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    Platform::UniqueFd fd = Platform::OpenForRead(fullPath, NotRegularFileMessage(fullPath));

    const std::int64_t length = Platform::StatFd(fd.Get()).length;
    if (length > MaxDocumentLength)
        Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Файл больше лимита редактора (50 МиБ)."));
    const std::int64_t lastWrite = Platform::LastWriteTicks(fullPath);

    // The quick check: same length and time as the known stamp, then the content decides,
    // twice, so that a file being rewritten right now is not taken as unchanged.
    if (knownStamp && knownStamp->Length == length && knownStamp->LastWriteUtc == lastWrite) {
        const FileStamp first = FileStamp::Capture(fd.Get(), fullPath, token);
        if (first == *knownStamp) {
            const FileStamp second = FileStamp::Capture(fd.Get(), fullPath, token);
            if (!(second == *knownStamp) || Platform::StatFd(fd.Get()).length != length
                || PathLastWrite(fullPath) != lastWrite)
                ThrowChangedDuringRead();
            Platform::ThrowIfCancellationRequested(token);
            return std::nullopt;
        }
    }

    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    auto* const data = reinterpret_cast<std::byte*>(bytes.data());
    // Fewer, larger pages make the first touch of a big array several times cheaper.
    if (length >= HashWhileReadingFrom)
        ::madvise(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(data) & ~std::uintptr_t(4095)),
                  std::size_t(length), MADV_HUGEPAGE);

    std::optional<HashFollower> follower;
    std::optional<Platform::Sha256> hash;
    if (length >= HashWhileReadingFrom)
        follower.emplace(data, length);
    else
        hash.emplace();
    for (std::int64_t done = 0; done < length;) {
        Platform::ThrowIfCancellationRequested(token);
        const std::size_t want = std::size_t(std::min<std::int64_t>(length - done, std::int64_t(ReadChunk)));
        const std::size_t got = Platform::ReadSomeAt(fd.Get(), std::span(data + done, want), done);
        if (got == 0)
            Platform::ThrowEndOfStream();
        if (hash)
            hash->Update(std::span<const std::byte>(data + done, got)); // while it is still in the cache
        done += std::int64_t(got);
        if (follower)
            follower->Advance(done);
    }
    Platform::ThrowIfCancellationRequested(token);

    if (!MatchesSnapshot(fd.Get(), fullPath, bytes, lastWrite, token))
        ThrowChangedDuringRead();
    // The bytes are the file's whole content at one moment: what needs only them goes on
    // while the digest of a large file is still being computed.
    if (whileHashing)
        whileHashing(QByteArrayView(bytes));
    VerifiedBytes result;
    result.Stamp.Length = length;
    result.Stamp.LastWriteUtc = lastWrite;
    result.Stamp.Sha256 = Platform::ToHex(follower ? follower->Digest() : hash->Final(), true);
    fd.Close();
    result.Bytes = std::move(bytes);
    return result;
}

bool DocumentFiles::MatchesSnapshot(int fd, const QString& path, QByteArrayView expected,
                                    std::int64_t expectedLastWriteUtc, const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
    const std::int64_t length = expected.size();
    const auto unchanged = [&] {
        return Platform::StatFd(fd).length == length && PathLastWrite(path) == expectedLastWriteUtc;
    };
    if (!unchanged())
        return false;

    CompareBuffer buffer(std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(length), CompareChunk)));
    for (std::int64_t done = 0; done < length;) {
        Platform::ThrowIfCancellationRequested(token);
        const std::size_t want = std::min<std::size_t>(buffer.Size(), std::size_t(length - done));
        const std::size_t got = Platform::ReadSomeAt(fd, std::span(buffer.Data(), want), done);
        if (got == 0 || std::memcmp(buffer.Data(), expected.data() + done, got) != 0)
            return false;
        done += std::int64_t(got);
    }
    Platform::ThrowIfCancellationRequested(token);
    return unchanged();
}

LoadedDocument DocumentFiles::DecodeLoadedDocument(QByteArray bytes, const FileStamp& stamp,
                                                   std::optional<TextEncodingKind> kind, const std::stop_token& token)
{
    const TextEncodingKind used = kind ? *kind : EncodingFromPreamble(bytes);
    NormalizedText normalized;
    if (used == TextEncodingKind::Utf8 || used == TextEncodingKind::Utf8Bom)
        normalized = DecodeUtf8File(bytes, used);
    else
        normalized = NormalizeNewlines(Decode(bytes, used).Text);
    Platform::ThrowIfCancellationRequested(token);
    return LoadedDocument{std::move(normalized.Text), used, normalized.LineEnding, std::move(normalized.LineEndings), stamp};
}

LoadedDocument DocumentFiles::Read(const QString& path, std::optional<TextEncodingKind> kind, const std::stop_token& token)
{
    return *ReadSnapshot(path, kind, std::nullopt, token);
}

std::optional<LoadedDocument> DocumentFiles::ReadSnapshot(const QString& path, std::optional<TextEncodingKind> kind,
                                                          const std::optional<FileStamp>& knownStamp,
                                                          const std::stop_token& token)
{
    std::optional<VerifiedBytes> verified = ReadVerifiedBytes(path, token, knownStamp);
    if (!verified)
        return std::nullopt;
    return DecodeLoadedDocument(std::move(verified->Bytes), verified->Stamp, kind, token);
}

QString DocumentFiles::ReadPreview(int fd, std::optional<TextEncodingKind> kind, const std::stop_token& token, bool strict)
{
    Platform::ThrowIfCancellationRequested(token);
    char buffer[PreviewBytes + 1];
    const std::size_t got = Platform::ReadFull(fd, std::as_writable_bytes(std::span(buffer)));
    Platform::ThrowIfCancellationRequested(token);
    return DecodePreview(QByteArrayView(buffer, qsizetype(got)), kind, strict);
}

QString DocumentFiles::DecodePreview(QByteArrayView bytes, std::optional<TextEncodingKind> kind, bool strict)
{
    const bool truncated = bytes.size() > PreviewBytes;
    const QByteArrayView kept = bytes.first(std::min<qsizetype>(bytes.size(), PreviewBytes));
    const TextEncodingKind used = kind ? *kind : EncodingFromPreamble(kept);
    const QByteArrayView body = kept.sliced(PreambleLength(kept, used));

    TextDecoder decoder = GetEncoding(used, strict).NewDecoder();
    QString text;
    text.reserve(PreviewBytes + 1);
    decoder.Feed(std::as_bytes(std::span(body.data(), std::size_t(body.size()))), text);
    // A character cut in half by the preview's end is dropped rather than reported.
    if (!truncated)
        decoder.Finish(text);

    if (ContainsNulCharacter(text)) {
        if (strict)
            Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Файл содержит нулевые символы."));
        text.replace(QChar(u'\0'), QChar::ReplacementCharacter);
    }
    if (truncated)
        text += u'…';
    return text;
}

} // namespace Velkaris::Demo
