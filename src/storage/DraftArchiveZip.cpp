#include "storage/DraftArchive.h"
#include "storage/DraftArchiveZip.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <zip.h>
#include <zlib.h>

#include <array>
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

constexpr std::size_t BufferSize = 65'536;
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

// Raw Deflate at the default level, its output collected in one buffer and written out
// whenever the buffer fills.
class DeflateWriter
{
public:
    explicit DeflateWriter(int fd) : m_fd(fd), m_out(BufferSize)
    {
        if (deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Не удалось начать сжатие черновика."));
    }
    ~DeflateWriter() { deflateEnd(&m_stream); }
    DeflateWriter(const DeflateWriter&) = delete;
    DeflateWriter& operator=(const DeflateWriter&) = delete;

    void Feed(std::span<const std::byte> bytes) { Run(bytes, Z_NO_FLUSH); }
    void Finish() { Run({}, Z_FINISH); }
    std::int64_t CompressedLength() const { return m_written; }

private:
    void Run(std::span<const std::byte> bytes, int flush)
    {
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(bytes.data()));
        m_stream.avail_in = uInt(bytes.size());
        for (;;) {
            m_stream.next_out = m_out.data() + m_pending;
            m_stream.avail_out = uInt(m_out.size() - m_pending);
            const int result = deflate(&m_stream, flush);
            if (result == Z_STREAM_ERROR)
                Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Сжатие черновика не удалось."));
            m_pending = m_out.size() - m_stream.avail_out;
            if (m_pending == m_out.size())
                Drain();
            if (flush == Z_FINISH ? result == Z_STREAM_END : (m_stream.avail_in == 0 && m_stream.avail_out != 0))
                break;
        }
        if (flush == Z_FINISH)
            Drain();
    }

    void Drain()
    {
        if (m_pending == 0)
            return;
        m_written += std::int64_t(m_pending);
        if (m_written > MaxZipField)
            ThrowTooLarge();
        Platform::WriteAll(m_fd, std::as_bytes(std::span(m_out.data(), m_pending)));
        m_pending = 0;
    }

    int m_fd;
    z_stream m_stream{};
    std::vector<unsigned char> m_out;
    std::size_t m_pending = 0;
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
    // libzip owns the descriptor it is given and closes it also when opening fails, so it
    // gets a duplicate and ours is closed here as usual. (Only when libzip cannot even
    // wrap the descriptor does it stay open; closing it then could hit a reused number.)
    const int duplicate = fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        Platform::ThrowErrno(errno, QStringLiteral("Чтение архива"), zipPath);
    int code = 0;
    m_zip = zip_fdopen(duplicate, ZIP_RDONLY, &code);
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

// ---- Writing ---------------------------------------------------------------------------

std::pair<std::int64_t, QString> DraftArchiveService::WriteArchiveAsync(const QString& source,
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
    DeflateWriter deflater(out.Get());
    std::vector<std::byte> buffer(BufferSize);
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

bool DraftArchiveService::VerifyArchiveFileAsync(const QString& zipPath, std::int64_t expectedLength,
                                                 const QString& expectedSha256, const std::stop_token& token)
{
    DraftZipReader reader(zipPath);
    if (!reader.OpenDraft())
        return false;
    Platform::Sha256 hash;
    std::int64_t total = 0;
    std::vector<std::byte> buffer(BufferSize);
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        const std::size_t got = reader.Read(buffer);
        if (got == 0)
            break;
        if (total + std::int64_t(got) > expectedLength)
            return false;
        hash.Update(std::span<const std::byte>(buffer.data(), got));
        total += std::int64_t(got);
    }
    return total == expectedLength && Platform::HexEqualsIgnoreCase(Platform::ToHex(hash.Final()), expectedSha256);
}

std::pair<std::int64_t, QString> DraftArchiveService::ExtractAndVerifyAsync(const QString& zipPath,
                                                                            const QString& target,
                                                                            std::int64_t maxLength,
                                                                            const std::stop_token& token)
{
    DraftZipReader reader(zipPath);
    if (!reader.OpenDraft())
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("В архиве отсутствует текст черновика."));
    Platform::UniqueFd out = Platform::CreateNew(target);
    Platform::Sha256 hash;
    std::int64_t total = 0;
    std::vector<std::byte> buffer(BufferSize);
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        const std::size_t got = reader.Read(buffer);
        if (got == 0)
            break;
        if (total + std::int64_t(got) > maxLength)
            Platform::ThrowError(ErrorKind::InvalidData,
                                 QStringLiteral("Распакованный архив превышает сохранённый размер."));
        const auto chunk = std::span<const std::byte>(buffer.data(), got);
        Platform::WriteAll(out.Get(), chunk);
        hash.Update(chunk);
        total += std::int64_t(got);
    }
    Platform::FlushToDisk(out.Get());
    const QString digest = Platform::ToHex(hash.Final());
    out.Close();
    return {total, digest};
}

} // namespace Velkaris::Demo
