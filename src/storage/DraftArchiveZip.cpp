#include "storage/DraftArchive.h"
#include "storage/DraftArchiveZip.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <thread>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// The archive writes its one-entry zips itself with zlib rather than through libzip:
// libzip writes through a temporary file of its own and renames it, which would break the
// archive's rules that a new zip is created new under the caller's name, written through,
// flushed to disk before it is moved, and hashed in the same pass that reads the draft.
// Reading goes through libzip.

namespace Velkaris::Demo {

using Platform::ErrorKind;

namespace {

constexpr std::size_t ZipBufferSize = 65'536;
constexpr char EntryName[] = "draft.txt";
constexpr std::uint32_t EntryNameLength = sizeof(EntryName) - 1;
// Sizes and offsets of a zip without the 64-bit extension; a larger draft is refused.
constexpr std::int64_t MaxZipField = 0xFFFF'FFFELL;

void Put16(std::vector<unsigned char>& out, std::uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void Put32(std::vector<unsigned char>& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void PutName(std::vector<unsigned char>& out)
{
    out.insert(out.end(), EntryName, EntryName + EntryNameLength);
}

// The MS-DOS date and time of the entry: the local time of writing.
std::pair<std::uint32_t, std::uint32_t> DosDateTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int year = local.tm_year + 1900 < 1980 ? 1980 : local.tm_year + 1900;
    const std::uint32_t time = std::uint32_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    const std::uint32_t date = std::uint32_t((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    return {time, date};
}

void WriteBytes(int fd, const std::vector<unsigned char>& bytes)
{
    Platform::WriteAll(fd, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

[[noreturn]] void ThrowTooLarge()
{
    Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Черновик слишком велик для архива."));
}

// One block of raw Deflate at the default level, primed with the bytes before it and
// ended by a sync flush, so that it ends on a byte boundary and does not end the stream.
std::vector<unsigned char> DeflateBlock(const std::vector<std::byte>& block, const std::vector<std::byte>& dictionary)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Не удалось начать сжатие черновика."));
    struct End
    {
        z_stream* stream;
        ~End() { deflateEnd(stream); }
    } end{&stream};
    if (!dictionary.empty())
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()), uInt(dictionary.size()));
    std::vector<unsigned char> out(deflateBound(&stream, uLong(block.size())) + 64);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(block.data()));
    stream.avail_in = uInt(block.size());
    std::size_t produced = 0;
    for (;;) {
        stream.next_out = out.data() + produced;
        stream.avail_out = uInt(out.size() - produced);
        if (deflate(&stream, Z_SYNC_FLUSH) == Z_STREAM_ERROR)
            Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Сжатие черновика не удалось."));
        produced = out.size() - stream.avail_out;
        if (stream.avail_in == 0 && stream.avail_out != 0)
            break;
        out.resize(out.size() * 2);
    }
    out.erase(out.begin() + std::ptrdiff_t(produced), out.end()); // only ever shrinks
    return out;
}

// Raw Deflate at the default level, compressed in blocks of 256 KiB on a few threads at
// once: each block is primed with the 32 KiB before it (as one stream would see them) and
// ends on a byte boundary, so the blocks in order, closed by an empty final block, are one
// standard Deflate stream. Only the blocks in flight are held in memory; their output is
// written in order as they finish.
class BlockDeflater
{
public:
    explicit BlockDeflater(int fd)
        : m_fd(fd), m_window(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4))
    {
        m_block.reserve(BlockSize);
    }
    ~BlockDeflater() = default; // pending blocks are waited for by their futures
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    void Feed(std::span<const std::byte> bytes)
    {
        while (!bytes.empty()) {
            const std::size_t take = std::min(bytes.size(), BlockSize - m_block.size());
            m_block.insert(m_block.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(take));
            bytes = bytes.subspan(take);
            if (m_block.size() == BlockSize)
                Launch();
        }
    }

    void Finish()
    {
        if (m_pending.empty()) {
            // A draft of one block is compressed here; no thread is worth starting.
            if (!m_block.empty())
                Write(DeflateBlock(m_block, m_dictionary));
        } else {
            if (!m_block.empty())
                Launch();
            while (!m_pending.empty())
                WriteNext();
        }
        Write({0x03, 0x00}); // an empty final block: the end of the stream
    }

    std::int64_t CompressedLength() const { return m_written; }

private:
    static constexpr std::size_t BlockSize = 256 * 1024;
    static constexpr std::size_t DictionarySize = 32 * 1024;

    void Launch()
    {
        if (m_pending.size() >= m_window)
            WriteNext();
        std::vector<std::byte> nextDictionary(m_block.end() - std::ptrdiff_t(std::min(m_block.size(), DictionarySize)),
                                              m_block.end());
        // Where no thread can be started the block is compressed when its turn comes.
        m_pending.push_back(std::async(std::launch::async | std::launch::deferred, [block = std::move(m_block), dictionary = std::move(m_dictionary)] {
            return DeflateBlock(block, dictionary);
        }));
        m_dictionary = std::move(nextDictionary);
        m_block = {};
        m_block.reserve(BlockSize);
    }

    void WriteNext()
    {
        std::vector<unsigned char> out = m_pending.front().get();
        m_pending.pop_front();
        Write(out);
    }

    void Write(const std::vector<unsigned char>& out)
    {
        m_written += std::int64_t(out.size());
        if (m_written > MaxZipField)
            ThrowTooLarge();
        WriteBytes(m_fd, out);
    }

    int m_fd;
    std::size_t m_window;
    std::vector<std::byte> m_block;
    std::vector<std::byte> m_dictionary;
    std::deque<std::future<std::vector<unsigned char>>> m_pending;
    std::int64_t m_written = 0;
};

QString ZipErrorText(zip_error_t* error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

[[noreturn]] void ThrowZipError(const QString& path, const QString& detail)
{
    Platform::ThrowError(ErrorKind::InvalidData,
                         QStringLiteral("Файл «%1» не является читаемым zip-архивом: %2").arg(path, detail));
}

} // namespace

// ---- Reading ---------------------------------------------------------------------------

DraftZipReader::DraftZipReader(const QString& zipPath) : m_path(zipPath)
{
    Platform::UniqueFd fd = Platform::OpenForRead(zipPath);
    posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // libzip takes over the descriptor it is given only when the zip opens: it reads
    // through a copy of its own and closes ours on success, and leaves ours open when
    // opening fails. So it gets a duplicate, closed here unless libzip took it.
    Platform::UniqueFd duplicate(fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
    if (duplicate.Get() < 0)
        Platform::ThrowErrno(errno, QStringLiteral("read"), zipPath);
    int code = 0;
    m_zip = zip_fdopen(duplicate.Get(), ZIP_RDONLY, &code);
    if (m_zip)
        duplicate.Release();
    if (!m_zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = ZipErrorText(&error);
        zip_error_fini(&error);
        ThrowZipError(zipPath, text);
    }
}

DraftZipReader::~DraftZipReader()
{
    if (m_file)
        zip_fclose(m_file);
    if (m_zip)
        zip_discard(m_zip);
}

bool DraftZipReader::OpenDraft()
{
    const zip_int64_t index = zip_name_locate(m_zip, EntryName, ZIP_FL_ENC_RAW);
    if (index < 0)
        return false;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &stat) != 0)
        ThrowZipError(m_path, ZipErrorText(zip_get_error(m_zip)));
    m_length = (stat.valid & ZIP_STAT_SIZE) && stat.size <= zip_uint64_t(INT64_MAX) ? std::int64_t(stat.size) : -1;
    m_file = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
    if (!m_file)
        ThrowZipError(m_path, ZipErrorText(zip_get_error(m_zip)));
    return true;
}

std::size_t DraftZipReader::Read(std::span<std::byte> buffer)
{
    const zip_int64_t got = zip_fread(m_file, buffer.data(), buffer.size());
    if (got < 0)
        ThrowZipError(m_path, ZipErrorText(zip_file_get_error(m_file)));
    return std::size_t(got);
}

std::optional<std::pair<std::int64_t, QByteArray>>
DraftZipReader::StreamDraft(std::int64_t maxLength, const std::stop_token& token,
                            const std::function<void(std::span<const std::byte>)>& take)
{
    Platform::Sha256 hash;
    std::int64_t total = 0;
    std::vector<std::byte> buffer(ZipBufferSize);
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        const std::size_t got = Read(buffer);
        if (got == 0)
            break;
        if (total + std::int64_t(got) > maxLength)
            return std::nullopt;
        const auto chunk = std::span<const std::byte>(buffer.data(), got);
        if (take)
            take(chunk);
        hash.Update(chunk);
        total += std::int64_t(got);
    }
    return std::pair(total, hash.Final());
}

// ---- Writing ---------------------------------------------------------------------------

std::pair<std::int64_t, QString> DraftArchiveService::WriteArchive(const QString& source,
                                                                   const QString& destination,
                                                                   const std::stop_token& token)
{
    Platform::UniqueFd in = Platform::OpenForRead(source);
    posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Platform::UniqueFd out = Platform::CreateNew(destination);

    const auto [dosTime, dosDate] = DosDateTime();
    constexpr std::uint32_t Flags = 0x0008; // sizes and CRC follow the data
    constexpr std::uint32_t Version = 20;
    constexpr std::uint32_t Deflate = 8;

    std::vector<unsigned char> header;
    Put32(header, 0x04034b50);
    Put16(header, Version);
    Put16(header, Flags);
    Put16(header, Deflate);
    Put16(header, dosTime);
    Put16(header, dosDate);
    Put32(header, 0); // CRC-32, in the data descriptor
    Put32(header, 0); // compressed size
    Put32(header, 0); // uncompressed size
    Put16(header, EntryNameLength);
    Put16(header, 0);
    PutName(header);
    WriteBytes(out.Get(), header);
    const std::int64_t dataOffset = std::int64_t(header.size());

    Platform::Sha256 hash;
    std::uint32_t crc = 0;
    std::int64_t total = 0;
    BlockDeflater deflater(out.Get());
    std::vector<std::byte> buffer(ZipBufferSize);
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        const std::size_t got = Platform::ReadSome(in.Get(), buffer);
        if (got == 0)
            break;
        const auto chunk = std::span<const std::byte>(buffer.data(), got);
        total += std::int64_t(got);
        if (total > MaxZipField)
            ThrowTooLarge();
        deflater.Feed(chunk);
        hash.Update(chunk);
        crc = Platform::Crc32(chunk, crc);
    }
    deflater.Finish();
    const QString digest = Platform::ToHex(hash.Final());
    const std::int64_t compressed = deflater.CompressedLength();
    const std::int64_t directoryOffset = dataOffset + compressed + 16;
    if (directoryOffset > MaxZipField)
        ThrowTooLarge();

    std::vector<unsigned char> tail;
    Put32(tail, 0x08074b50); // data descriptor
    Put32(tail, crc);
    Put32(tail, std::uint32_t(compressed));
    Put32(tail, std::uint32_t(total));
    const std::size_t directoryStart = tail.size();
    Put32(tail, 0x02014b50); // central directory entry
    Put16(tail, 3u << 8 | Version); // made on Unix
    Put16(tail, Version);
    Put16(tail, Flags);
    Put16(tail, Deflate);
    Put16(tail, dosTime);
    Put16(tail, dosDate);
    Put32(tail, crc);
    Put32(tail, std::uint32_t(compressed));
    Put32(tail, std::uint32_t(total));
    Put16(tail, EntryNameLength);
    Put16(tail, 0); // extra field
    Put16(tail, 0); // comment
    Put16(tail, 0); // disk
    Put16(tail, 0); // internal attributes
    Put32(tail, 0100644u << 16); // external attributes: a regular file, rw-r--r--
    Put32(tail, 0); // offset of the local header
    PutName(tail);
    const std::uint32_t directoryLength = std::uint32_t(tail.size() - directoryStart);
    Put32(tail, 0x06054b50); // end of central directory
    Put16(tail, 0);
    Put16(tail, 0);
    Put16(tail, 1);
    Put16(tail, 1);
    Put32(tail, directoryLength);
    Put32(tail, std::uint32_t(directoryOffset));
    Put16(tail, 0);
    WriteBytes(out.Get(), tail);

    Platform::FlushToDisk(out.Get());
    out.Close();
    return {total, digest};
}

// ---- Verifying and extracting -----------------------------------------------------------

bool DraftArchiveService::VerifyArchiveFile(const QString& zipPath, std::int64_t expectedLength,
                                            const QString& expectedSha256, const std::stop_token& token)
{
    DraftZipReader reader(zipPath);
    if (!reader.OpenDraft())
        return false;
    const auto streamed = reader.StreamDraft(expectedLength, token);
    return streamed && streamed->first == expectedLength
        && Platform::HexEqualsIgnoreCase(Platform::ToHex(streamed->second), expectedSha256);
}

std::pair<std::int64_t, QString> DraftArchiveService::ExtractAndVerify(const QString& zipPath,
                                                                       const QString& target,
                                                                       std::int64_t maxLength,
                                                                       const std::stop_token& token)
{
    DraftZipReader reader(zipPath);
    if (!reader.OpenDraft())
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("В архиве отсутствует текст черновика."));
    Platform::UniqueFd out = Platform::CreateNew(target);
    const auto streamed =
        reader.StreamDraft(maxLength, token, [&](std::span<const std::byte> chunk) { Platform::WriteAll(out.Get(), chunk); });
    if (!streamed)
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Распакованный архив превышает сохранённый размер."));
    Platform::FlushToDisk(out.Get());
    out.Close();
    return {streamed->first, Platform::ToHex(streamed->second)};
}

} // namespace Velkaris::Demo
