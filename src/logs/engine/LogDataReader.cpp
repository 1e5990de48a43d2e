/*
 * Reads a log file at byte offsets and cuts it into rows at CR, LF or CR LF, or at a byte limit
 * where a line is too long. VisitPage does the central work: it aligns the offset to a character,
 * takes one window of bytes, has ReadFrame cut the rows and hands them to a visitor; ReadPage
 * decodes them on top of that. The offset finders search forward or back for a place to open a
 * page at. SequentialScan runs successive pages over one kept buffer, and Settle records how each
 * page ended for the next one to rely on.
 */
#include "logs/engine/LogDataReader.h"

#include "documents/DocumentFiles.h"
#include "logs/engine/LenientDecoders.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/Utf8.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Velkaris::Demo::Logs {

using Platform::ErrorKind;

namespace {

constexpr char16_t LineFeed = 0x0A;
constexpr char16_t CarriageReturn = 0x0D;
// The furthest AlignToNextLine looks for the end of the line it stands in.
constexpr std::int64_t AlignLookAhead = 65540;
// A page read takes this much beyond its byte limit, so that a row filling its limit can
// still take the line break (up to two UTF-16 units) that follows it.
constexpr std::int64_t PageSlack = 4;

// Uses pread, which leaves the descriptor's own position alone, so reads at different offsets do
// not disturb each other. May return fewer bytes than asked, and 0 at the end of the file.
std::int64_t PositionalRead(int file, std::byte* data, std::int64_t size, std::int64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(file, data, std::size_t(size), off_t(offset));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            Platform::ThrowErrno(errno, QStringLiteral("read"));
    }
}

// The first CR or LF byte at or after `from`, or -1.
std::int64_t FindCrOrLf(const std::uint8_t* p, std::int64_t size) noexcept
{
    std::int64_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8(0x0D);
    const __m128i lf = _mm_set1_epi8(0x0A);
    // Whole 16-byte blocks only, so that no load reaches past the end; the loop below takes the
    // rest.
    for (; size - i >= 16; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
        if (mask != 0)
            return i + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; i < size; ++i) {
        if (p[i] == 0x0A || p[i] == 0x0D)
            return i;
    }
    return -1;
}

// The CR and LF bytes among the `size` (at most 64) from p, one bit each.
std::uint64_t BreakBits(const std::uint8_t* p, std::int64_t size) noexcept
{
    std::uint64_t bits = 0;
    std::int64_t i = 0;
#if defined(__SSE2__)
    if (size == 64) {
        const __m128i cr = _mm_set1_epi8(0x0D);
        const __m128i lf = _mm_set1_epi8(0x0A);
        for (; i < 64; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // Each load's 16 bits go to their place in the block: a break at byte 18 is bit 2 of
            // the second load, shifted by 16.
            bits |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf))))) << i;
        }
        return bits;
    }
#endif
    for (; i < size; ++i) {
        if (p[i] == 0x0A || p[i] == 0x0D)
            bits |= std::uint64_t(1) << i;
    }
    return bits;
}

#if defined(__SSE2__)
// The CR and LF units among eight UTF-16 units, as a byte mask (two bits per unit).
int Utf16BreakMask(const std::uint8_t* p, bool bigEndian) noexcept
{
    __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The compare below works on little-endian lanes, so big-endian units have their bytes swapped
    // first.
    if (bigEndian)
        units = _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8));
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(0x0A)), _mm_cmpeq_epi16(units, _mm_set1_epi16(0x0D))));
}

int ByteBreakMask(const std::uint8_t* p) noexcept
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x0D)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x0A))));
}
#endif

const std::uint8_t* Bytes(std::span<const std::byte> span) noexcept
{
    return reinterpret_cast<const std::uint8_t*>(span.data());
}

} // namespace

// --- Opening ------------------------------------------------------------------------------

Platform::UniqueFd LogDataReader::Open(const QString& path)
{
    if (path.trimmed().isEmpty())
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("path"));
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    return Platform::OpenForRead(fullPath, DocumentFiles::NotRegularFileMessage(fullPath));
}

// A requested kind wins without a look at the file. Otherwise only a byte order mark decides, and
// a file without one, even an empty file, counts as plain UTF-8.
TextEncodingKind LogDataReader::DetectEncoding(int file, std::optional<TextEncodingKind> requested)
{
    if (file < 0)
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("file"));
    if (requested)
        return *requested;
    std::byte head[3] = {};
    const std::int64_t n = ReadWindowInto(file, FileOffset(0), head, {}).Value;
    const auto b = [&](int i) { return std::uint8_t(head[i]); };
    if (n >= 2 && b(0) == 0xFF && b(1) == 0xFE)
        return TextEncodingKind::Utf16LittleEndian;
    if (n >= 2 && b(0) == 0xFE && b(1) == 0xFF)
        return TextEncodingKind::Utf16BigEndian;
    if (n >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
        return TextEncodingKind::Utf8Bom;
    return TextEncodingKind::Utf8;
}

// Repeats partial reads until the buffer is full or the file ends, so a count below the buffer's
// size tells the caller that the end of the file was reached.
ByteCount LogDataReader::ReadWindowInto(int file, FileOffset offset, std::span<std::byte> buffer,
                                        const std::stop_token& token)
{
    std::int64_t total = 0;
    const auto size = std::int64_t(buffer.size());
    while (total < size) {
        Platform::ThrowIfCancellationRequested(token);
        const std::int64_t n = PositionalRead(file, buffer.data() + total, size - total, offset.Value + total);
        if (n == 0)
            break;
        total += n;
    }
    return ByteCount(total);
}

QByteArray LogDataReader::ReadWindow(int file, FileOffset offset, ByteCount count, const std::stop_token& token)
{
    QByteArray bytes(qsizetype(std::max<std::int64_t>(count.Value, 0)), Qt::Uninitialized);
    const ByteCount n = ReadWindowInto(file, offset, std::as_writable_bytes(std::span(bytes.data(), std::size_t(bytes.size()))),
                                       token);
    bytes.truncate(qsizetype(n.Value));
    return bytes;
}

// How many rows a line of this many bytes costs when paging back: rounded up, and at least one for
// an empty line. One byte more than RowBytesForLookBack makes two.
std::int64_t LogDataReader::TailFrameCount(ByteCount count) noexcept
{
    return std::max<std::int64_t>(1, (count.Value + RowBytesForLookBack - 1) / RowBytesForLookBack);
}

LogDataReader::LogDataReader(int file, TextEncodingKind kind, BufferWarming warming)
    : m_file(file), m_kind(kind)
{
    if (file < 0)
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("file"));
    m_codec = DocumentFiles::GetEncoding(kind, false).Codec();
    m_unit = m_codec == TextCodec::Utf16LittleEndian || m_codec == TextCodec::Utf16BigEndian ? 2 : 1;
    m_dataStart = FileOffset(DetectBomLength());
    if (warming == BufferWarming::Now)
        LogBufferPool::Warm();
}

ByteCount LogDataReader::Length() const
{
    return ByteCount(Platform::StatFd(m_file).length);
}

// The mark counts only when it fits the reader's kind: a file that starts with EF BB BF but is
// read as plain Utf8 gives 0, and those bytes then belong to the first row.
std::int64_t LogDataReader::DetectBomLength() const
{
    std::byte head[3] = {};
    const std::int64_t n = ReadWindowInto(m_file, FileOffset(0), head, {}).Value;
    const auto b = [&](int i) { return std::uint8_t(head[i]); };
    if (m_kind == TextEncodingKind::Utf8Bom && n >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
        return 3;
    if (m_kind == TextEncodingKind::Utf16LittleEndian && n >= 2 && b(0) == 0xFF && b(1) == 0xFE)
        return 2;
    if (m_kind == TextEncodingKind::Utf16BigEndian && n >= 2 && b(0) == 0xFE && b(1) == 0xFF)
        return 2;
    return 0;
}

// --- Line-ending primitives -----------------------------------------------------------------

char16_t LogDataReader::UnitAt(const std::byte* p) const noexcept
{
    const auto* q = reinterpret_cast<const std::uint8_t*>(p);
    if (m_unit == 1)
        return q[0];
    // Put together byte by byte, so p may be at an odd address and the machine's byte order does
    // not matter.
    return m_codec == TextCodec::Utf16BigEndian ? char16_t((q[0] << 8) | q[1]) : char16_t(q[0] | (q[1] << 8));
}

bool LogDataReader::IsLineFeed(std::span<const std::byte> span) const noexcept
{
    return std::int64_t(span.size()) >= m_unit && UnitAt(span.data()) == LineFeed;
}

bool LogDataReader::IsCarriageReturn(std::span<const std::byte> span) const noexcept
{
    return std::int64_t(span.size()) >= m_unit && UnitAt(span.data()) == CarriageReturn;
}

// The length in bytes of the break that starts at index, if one does: in UTF-16 a lone LF is 2 and
// CR LF is 4. A CR in the span's last unit counts as a whole break, since what follows cannot be
// seen here.
std::optional<std::int64_t> LogDataReader::TryGetLineEndingAt(std::span<const std::byte> span, std::int64_t index) const noexcept
{
    const auto size = std::int64_t(span.size());
    if (index < 0 || index + m_unit > size)
        return std::nullopt;
    const char16_t unit = UnitAt(span.data() + index);
    if (unit == LineFeed)
        return m_unit;
    if (unit != CarriageReturn)
        return std::nullopt;
    if (index + 2 * m_unit <= size && UnitAt(span.data() + index + m_unit) == LineFeed)
        return 2 * m_unit;
    return m_unit;
}

std::optional<LogDataReader::LineEnding> LogDataReader::FindLineEnding(std::span<const std::byte> span) const noexcept
{
    const auto size = std::int64_t(span.size());
    if (m_unit == 1) {
        const std::int64_t index = FindCrOrLf(Bytes(span), size);
        if (index < 0)
            return std::nullopt;
        const bool pair = span[std::size_t(index)] == std::byte{0x0D} && index + 1 < size
                          && span[std::size_t(index + 1)] == std::byte{0x0A};
        return LineEnding{index, pair ? 2 : 1};
    }
    std::int64_t index = 0;
#if defined(__SSE2__)
    for (; size - index >= 16; index += 16) {
        if (const int mask = Utf16BreakMask(Bytes(span) + index, m_codec == TextCodec::Utf16BigEndian)) {
            // A matching unit sets two mask bits: the fourth unit shows as bits 6 and 7 and gives
            // 6. The mask with ~1 keeps the index on a unit.
            index += __builtin_ctz(unsigned(mask)) & ~1;
            return LineEnding{index, *TryGetLineEndingAt(span, index)};
        }
    }
#endif
    for (; index + 2 <= size; index += 2) {
        if (const auto length = TryGetLineEndingAt(span, index))
            return LineEnding{index, *length};
    }
    return std::nullopt;
}

// The index of the last CR or LF unit that lies wholly before end, or -1. Of a CR LF it gives the
// LF, so the caller has to step over the CR. For UTF-16, end must be a whole number of units.
std::int64_t LogDataReader::LastBreakUnitBefore(std::span<const std::byte> span, std::int64_t end) const noexcept
{
    const std::uint8_t* p = Bytes(span);
    std::int64_t index = end;
#if defined(__SSE2__)
    for (; index >= 16; index -= 16) {
        const int mask = m_unit == 1 ? ByteBreakMask(p + index - 16) : Utf16BreakMask(p + index - 16, m_codec == TextCodec::Utf16BigEndian);
        // The highest set bit belongs to the last break. With two-byte units it stands for the
        // unit's second byte, and the mask brings it back to the first: 7 becomes 6.
        if (mask != 0)
            return index - 16 + ((31 - __builtin_clz(unsigned(mask))) & ~(m_unit - 1));
    }
#endif
    for (index -= m_unit; index >= 0; index -= m_unit) {
        const char16_t unit = UnitAt(span.data() + index);
        if (unit == LineFeed || unit == CarriageReturn)
            return index;
    }
    return -1;
}

// Whether a line starts at index, judged by the span alone. The place between CR and LF is not a
// line start, and index 0 gives false because the unit before it is not in the span.
bool LogDataReader::IsNewlineBefore(std::span<const std::byte> span, std::int64_t index) const noexcept
{
    const auto size = std::int64_t(span.size());
    if (index < m_unit || index > size)
        return false;
    const char16_t before = UnitAt(span.data() + index - m_unit);
    if (before == LineFeed)
        return true;
    if (before != CarriageReturn)
        return false;
    if (index + m_unit > size)
        return true;
    return UnitAt(span.data() + index) != LineFeed;
}

// The same question put to the file: one read for the unit before the offset, and a second for the
// unit at it only after a CR. The first offset of the data gives false, so callers compare with
// m_dataStart themselves.
bool LogDataReader::IsNewlineBefore(FileOffset offset) const
{
    if (offset.Value < m_unit)
        return false;
    std::byte unit[2] = {};
    const std::span<std::byte> one(unit, std::size_t(m_unit));
    if (ReadWindowInto(m_file, offset - ByteCount(m_unit), one, {}).Value < m_unit)
        return false;
    const char16_t before = UnitAt(unit);
    if (before == LineFeed)
        return true;
    if (before != CarriageReturn)
        return false;
    if (ReadWindowInto(m_file, offset, one, {}).Value < m_unit)
        return true;
    return UnitAt(unit) != LineFeed;
}

// --- Character alignment ------------------------------------------------------------------

FileOffset LogDataReader::AlignOffset(FileOffset offset, FileOffset end) const
{
    // UTF-16 rounds down to a whole unit counted from the start of the data: with data from 2,
    // offset 7 becomes 2 + (5 & ~1) = 6. UTF-8 below moves forward instead.
    if (m_unit == 2) {
        const FileOffset aligned = offset <= m_dataStart ? m_dataStart : m_dataStart + ByteCount((offset - m_dataStart).Value & ~std::int64_t(1));
        return std::min(aligned, end);
    }
    if (m_codec != TextCodec::Utf8 || offset <= m_dataStart || offset >= end)
        return offset;
    // A UTF-8 character has at most four bytes, so its lead lies at most three before an offset
    // inside it; seven bytes are enough to see the character whole.
    const std::int64_t windowStart = std::max<std::int64_t>(0, offset.Value - 3);
    const std::int64_t windowEnd = std::min(end.Value, offset.Value + 4);
    std::byte window[7] = {};
    const std::int64_t n = ReadWindowInto(m_file, FileOffset(windowStart), std::span(window, std::size_t(windowEnd - windowStart)), {}).Value;
    const std::int64_t index = offset.Value - windowStart;
    if (index >= n || !IsUtf8Continuation(window[index]))
        return offset;
    std::int64_t lead = index;
    while (lead > 0 && IsUtf8Continuation(window[lead]))
        --lead;
    if (IsUtf8Continuation(window[lead]))
        return offset;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(window);
    const std::int64_t length = Platform::Utf8::ValidSequenceLength(bytes + lead, bytes + n);
    // Moves only when a valid character covers the offset. For a four-byte character at 100 and
    // offset 102 the window starts at 99, lead is 1, and the result is 99 + 1 + 4 = 104.
    if (length > 0 && lead + length > index)
        return FileOffset(windowStart + lead + length);
    return offset;
}

// How long a prefix can be kept without splitting the last character. Only the continuation bytes
// at the end and the lead before them are looked at.
std::int64_t LogDataReader::CompleteUtf8PrefixLength(std::span<const std::byte> span) const noexcept
{
    const auto size = std::int64_t(span.size());
    std::int64_t continuation = 0;
    while (continuation < size && IsUtf8Continuation(span[std::size_t(size - 1 - continuation)]))
        ++continuation;
    // Nothing but continuation bytes has no boundary to cut at; taking them all keeps the page
    // moving forward.
    if (continuation == size)
        return size;
    const auto lead = std::uint8_t(span[std::size_t(size - 1 - continuation)]);
    const std::int64_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
    // Ten bytes ending in E2 82 have one continuation byte and a lead that wants three in all; 2 <
    // 3, so 8 are kept. A span that is only the start of one character gives 0.
    if (continuation + 1 < length)
        return size - 1 - continuation;
    return size;
}

std::int64_t LogDataReader::CompleteUtf16PrefixLength(std::span<const std::byte> span) const noexcept
{
    std::int64_t size = std::int64_t(span.size()) & ~std::int64_t(1);
    if (size >= 2) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(span.data()) + size - 2;
        const char16_t last = m_codec == TextCodec::Utf16BigEndian ? char16_t((p[0] << 8) | p[1]) : char16_t(p[0] | (p[1] << 8));
        // A high surrogate needs the unit after the cut, so it is left for the next row together
        // with its partner.
        if (last >= 0xD800 && last <= 0xDBFF)
            size -= 2;
    }
    return size;
}

// --- Pages ----------------------------------------------------------------------------------

LogDataReader::Frame LogDataReader::ReadFrame(std::span<const std::byte> buffer, std::int64_t position, std::int64_t frameLimit,
                                              std::int64_t bytesLeft) const noexcept
{
    std::int64_t limit = std::min<std::int64_t>(frameLimit, std::int64_t(buffer.size()) - position);
    // Both sides count from the start of the buffer. While data follows, the frame is cut to whole
    // units; at the end an odd last byte stays in and still gets into a row.
    if (position + limit < bytesLeft)
        limit -= limit % m_unit;
    if (limit <= 0)
        return {};
    const std::span<const std::byte> frame = buffer.subspan(std::size_t(position), std::size_t(limit));
    if (const auto ending = FindLineEnding(frame)) {
        Frame result{ending->Index, ending->Index + ending->Length, true, false};
        // A CR LF split by the frame's edge stays one break.
        if (ending->Length == m_unit && ending->Index + m_unit == limit && IsCarriageReturn(frame.subspan(std::size_t(ending->Index)))
            && IsLineFeed(buffer.subspan(std::size_t(position + limit))))
            result.ConsumedLength += m_unit;
        return result;
    }
    // The line fills the frame and its break lies just past it: with a limit of 4, abcd CR LF
    // gives content 4 and consumes 6. Otherwise the row would be marked as cut.
    if (const auto length = TryGetLineEndingAt(buffer, position + limit))
        return Frame{limit, limit + *length, true, false};
    if (position + limit < bytesLeft) {
        const std::int64_t content = m_unit == 2 ? CompleteUtf16PrefixLength(frame)
                                     : m_codec == TextCodec::Utf8 ? CompleteUtf8PrefixLength(frame)
                                                                  : limit;
        return Frame{content, content, false, true};
    }
    // The last row of the data: no break, and not cut either.
    return Frame{limit, limit, false, false};
}

QString LogDataReader::DecodeRow(std::span<const std::byte> bytes) const
{
    return LenientDecoding::Decode(m_codec, bytes);
}

LogPage LogDataReader::ReadPage(FileOffset offset, int pageSize, int rowByteLimit, int maxPageBytes,
                                const std::stop_token& token, FileOffset endLimit, SequentialScan* scan) const
{
    // The rows decoded as the page read hands them over.
    struct Decoding final : RowVisitor
    {
        const LogDataReader* reader;
        std::vector<LogRow> rows;
        void Row(const RowBytes& bytes) override
        {
            LogRow row;
            row.StartOffset = bytes.StartOffset;
            row.EndOffset = bytes.EndOffset;
            // Decoded at once, because Content points into a buffer that is only lent for the page
            // read.
            row.Text = reader->DecodeRow(bytes.Content);
            row.IsTruncated = bytes.IsTruncated;
            row.StartsWithinLine = bytes.StartsWithinLine;
            row.ContinuesLine = bytes.StartsWithinLine || bytes.IsTruncated;
            rows.push_back(std::move(row));
        }
    } decoding;
    decoding.reader = this;
    // VisitPage checks the page size only later, so it is clamped before it sizes the reserve.
    decoding.rows.reserve(std::size_t(std::clamp(pageSize, 1, 128)));
    LogPage page = VisitPage(offset, pageSize, rowByteLimit, maxPageBytes, token, decoding, endLimit, scan);
    page.Rows = std::move(decoding.rows);
    return page;
}

// Hands one page of rows to the visitor, one call for each. The page ends at pageSize rows, at
// maxPageBytes or at the end of the data, whichever comes first, and the result carries the offset
// at which to ask for the next one.
LogPage LogDataReader::VisitPage(FileOffset offset, int pageSize, int rowByteLimit, int maxPageBytes,
                                 const std::stop_token& token, RowVisitor& visitor, FileOffset endLimit,
                                 SequentialScan* scan) const
{
    // Limits.
    if (pageSize < 1 || pageSize > 2048)
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("pageSize"));
    // A page no smaller than a row lets the first row reach its full limit. With the slack a read
    // is at most 1048580 bytes, which the pool can still lend.
    if (rowByteLimit < 4 || rowByteLimit > 65536 || maxPageBytes < rowByteLimit || maxPageBytes > 1048576)
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("maxPageBytes"));
    Platform::ThrowIfCancellationRequested(token);

    // The end that bounds this read. A scan asks the file for its length only after it read
    // from the file and near the end it knew; its other pages come from bytes it holds.
    const auto fileEnd = [&](FileOffset reach) {
        return FileOffset::AtLength(scan != nullptr ? scan->FileLength(reach) : Length());
    };
    const FileOffset end = std::min(fileEnd(std::max(offset, FileOffset(0)) + ByteCount(maxPageBytes + PageSlack)), endLimit);
    // The inner max keeps the upper bound from falling below the lower one when endLimit is
    // negative, which std::clamp does not allow.
    const FileOffset start = std::clamp(offset, FileOffset(0), std::max(end, FileOffset(0)));

    // Character alignment and the one positional read.
    FileOffset aligned = start;
    const bool continuesScan = scan != nullptr && scan->HasNext() && scan->NextOffset() == start;
    std::span<const std::byte> buffer;
    PooledBuffer pooled;
    FileOffset readStart = start;
    if (start < end) {
        if (!continuesScan)
            aligned = AlignOffset(start, end);
        // UTF-16 alignment moves back and UTF-8 alignment forward. The read starts at the lower
        // offset, and position then skips the bytes before the aligned one.
        readStart = std::min(start, aligned);
        const std::int64_t count = std::min<std::int64_t>(maxPageBytes + PageSlack, (end - readStart).Value);
        if (scan != nullptr) {
            buffer = scan->ReadWindow(readStart, count, end, token);
        } else {
            pooled = LogBufferPool::Rent(std::size_t(count));
            const ByteCount read = ReadWindowInto(m_file, readStart, std::span(pooled.Data(), std::size_t(count)), token);
            buffer = std::span<const std::byte>(pooled.Data(), std::size_t(read.Value));
        }
    }
    const auto bytesRead = std::int64_t(buffer.size());

    // Where the first row begins, and whether it begins inside a line.
    std::int64_t position = std::clamp<std::int64_t>((std::max(m_dataStart, aligned) - readStart).Value, 0, bytesRead);
    bool pageStartsWithinLine = false;
    // The first offset of the data starts a line. Past it, a page that continues a scan goes by
    // the cut of the scan's last row; otherwise the file is asked.
    if (aligned > m_dataStart && start < end)
        pageStartsWithinLine = continuesScan ? scan->LastRowTruncated() : !IsNewlineBefore(aligned);

    // And 6. Rows.
    int rowCount = 0;
    // Rows begin and fill up only within maxPageBytes; the slack behind it is there for a break.
    const std::int64_t pageLimit = std::min<std::int64_t>(bytesRead, maxPageBytes);
    const std::int64_t bytesLeft = (end - readStart).Value;
    bool first = true;
    while (rowCount < pageSize && position < pageLimit) {
        Platform::ThrowIfCancellationRequested(token);
        const Frame frame = ReadFrame(buffer, position, std::min<std::int64_t>(rowByteLimit, pageLimit - position), bytesLeft);
        // This happens when the page limit leaves only part of a character, which then opens the
        // next page.
        if (frame.ConsumedLength == 0)
            break;
        const bool startsWithinLine = first ? pageStartsWithinLine : !IsNewlineBefore(buffer, position);
        first = false;
        // The rest of a line break whose line ended on the previous page adds no row.
        if (startsWithinLine && frame.EndsLine && frame.ContentLength == 0) {
            // A page asked for between CR and LF comes here: the LF is consumed without a row.
            position += frame.ConsumedLength;
            continue;
        }
        visitor.Row(RowBytes{readStart + ByteCount(position), readStart + ByteCount(position + frame.ConsumedLength),
                             buffer.subspan(std::size_t(position), std::size_t(frame.ContentLength)), frame.IsCut,
                             startsWithinLine});
        ++rowCount;
        position += frame.ConsumedLength;
    }

    // The page, against the length after the read.
    LogPage page;
    page.StartOffset = readStart;
    page.NextOffset = readStart + ByteCount(position);
    page.FileLength = ByteCount(std::max<std::int64_t>(end.Value, 0));
    // The end is taken again: a file that grew during the read has more to give, and one that
    // shrank marks the page as truncated. A scan may answer from the length it holds.
    const FileOffset endAfter = std::min(fileEnd(page.NextOffset), endLimit);
    page.HasMore = page.NextOffset < endAfter;
    page.WasTruncated = endAfter < end;
    return page;
}

// Gives the offset itself, moved to a character boundary, when a line starts there, and otherwise
// the start of the next line.
FileOffset LogDataReader::AlignToNextLine(FileOffset offset, FileOffset endLimit, const std::stop_token& token) const
{
    Platform::ThrowIfCancellationRequested(token);
    const FileOffset end = std::clamp(endLimit, FileOffset(0), FileOffset::AtLength(Length()));
    if (end == FileOffset(0))
        return FileOffset(0);
    const FileOffset aligned = AlignOffset(std::clamp(offset, FileOffset(0), end), end);
    if (aligned >= end)
        return end;
    if (aligned <= m_dataStart || IsNewlineBefore(aligned))
        return aligned;
    const std::int64_t count = std::min<std::int64_t>((end - aligned).Value, AlignLookAhead);
    PooledBuffer pooled = LogBufferPool::Rent(std::size_t(count));
    const ByteCount read = ReadWindowInto(m_file, aligned, std::span(pooled.Data(), std::size_t(count)), token);
    const auto ending = FindLineEnding(std::span<const std::byte>(pooled.Data(), std::size_t(read.Value)));
    // No break within reach: the page then opens in the middle of a very long line.
    if (!ending)
        return aligned;
    const FileOffset next = aligned + ByteCount(ending->Index + ending->Length);
    // The break found is the last thing before end, so nothing would follow it; the start of the
    // last page is given instead.
    if (next >= end)
        return GetPreviousPageOffset(end, token, false);
    return next;
}

FileOffset LogDataReader::GetMidpointOffset(const std::stop_token& token) const
{
    Platform::ThrowIfCancellationRequested(token);
    const ByteCount length = Length();
    if (length.Value == 0)
        return FileOffset(0);
    return AlignToNextLine(FileOffset(length.Value / 2), FileOffset::AtLength(length), token);
}

// Finds where a page before offset should start, from one look-back window that ends at offset.
// With toLineStart it takes the first line start in that window; otherwise it counts lines back
// until LookBackRows rows are full.
FileOffset LogDataReader::GetPreviousPageOffset(FileOffset offset, const std::stop_token& token, bool toLineStart) const
{
    Platform::ThrowIfCancellationRequested(token);
    offset = std::clamp(offset, FileOffset(0), FileOffset::AtLength(Length()));
    if (offset <= m_dataStart + ByteCount(1))
        return FileOffset(0);

    // The look-back window.
    const FileOffset windowStart = AlignOffset(std::max(m_dataStart, offset - ByteCount(LookBackBytes)), offset);
    // Rounding down to a whole UTF-16 unit can put windowStart one byte further back than
    // LookBackBytes, hence the min.
    const std::int64_t count = std::min<std::int64_t>((offset - windowStart).Value, LookBackBytes);
    if (count <= 0)
        return windowStart;
    PooledBuffer pooled = LogBufferPool::Rent(std::size_t(count));
    const ByteCount read = ReadWindowInto(m_file, windowStart, std::span(pooled.Data(), std::size_t(count)), token);
    const std::span<const std::byte> window(pooled.Data(), std::size_t(read.Value));

    // The first line start in the window.
    if (toLineStart) {
        if (windowStart > m_dataStart && !IsNewlineBefore(windowStart)) {
            const auto ending = FindLineEnding(window);
            // A break that ends exactly at offset would give back the offset the caller came from,
            // so the window's start is used then.
            if (ending && ending->Index + ending->Length < read.Value)
                return windowStart + ByteCount(ending->Index + ending->Length);
        }
        return windowStart;
    }
    return FindPreviousPageStart(window, windowStart, token);
}

// Walks from the end of the window back over its breaks and adds up what each line costs in rows.
// candidate is the start of the earliest line taken so far, and moves only once a line was found
// to fit.
FileOffset LogDataReader::FindPreviousPageStart(std::span<const std::byte> window, FileOffset windowStart,
                                                const std::stop_token& token) const
{
    const auto size = std::int64_t(window.size());
    const std::int64_t unit = m_unit;
    const auto unitIs = [&](std::int64_t index, char16_t value) { return UnitAt(window.data() + index) == value; };

    // The break that ends the line the offset follows is not a line of its own.
    std::int64_t searchEnd = size - size % unit;
    // In a window of a LF b LF the LF at 3 is left out of the search, so the first break found is
    // the one at 1 and line b starts at 2. Otherwise an empty line would be counted at the end.
    if (size % unit == 0 && size >= unit) {
        const std::int64_t last = size - unit;
        if (unitIs(last, LineFeed))
            searchEnd = last >= unit && unitIs(last - unit, CarriageReturn) ? last - unit : last;
        else if (unitIs(last, CarriageReturn))
            searchEnd = last;
    }

    // Back over whole lines while they fit in one page.
    std::int64_t candidate = size;
    std::int64_t rows = 0;
    bool foundBreak = false;
    for (std::int64_t index = LastBreakUnitBefore(window, searchEnd); index >= 0; index = LastBreakUnitBefore(window, index)) {
        std::int64_t breakStart = index;
        // CR LF is one break: the search goes on before the CR, which would otherwise count as an
        // empty line.
        if (unitIs(index, LineFeed) && index >= unit && unitIs(index - unit, CarriageReturn))
            breakStart = index - unit;
        Platform::ThrowIfCancellationRequested(token);
        foundBreak = true;
        const std::int64_t lineStart = index + unit;
        const std::int64_t lineRows = TailFrameCount(ByteCount(candidate - lineStart));
        if (rows + lineRows > LookBackRows)
            return windowStart + ByteCount(candidate);
        rows += lineRows;
        candidate = lineStart;
        if (rows == LookBackRows)
            return windowStart + ByteCount(candidate);
        index = breakStart; // the search goes on before the break
    }

    // The head of the window.
    if (!foundBreak)
        return windowStart;
    // What stands before the window's first break is a line too, or the tail of one, and costs
    // rows as well.
    if (rows + TailFrameCount(ByteCount(candidate)) > LookBackRows)
        return windowStart + ByteCount(candidate);
    // The head is taken in only when the window starts on a line; otherwise it is the tail of a
    // longer line, and the page starts after it.
    if (windowStart <= m_dataStart || IsNewlineBefore(windowStart))
        return windowStart;
    return windowStart + ByteCount(candidate);
}

// Gives the text only when the range holds exactly one line with its break: the read must be full
// and the first break must end at the range's last byte. The six bytes abcd CR LF pass, as 4 + 2 =
// 6; two short lines or a line without a break do not.
std::optional<QString> LogDataReader::ReadTerminatedLineText(FileOffset offset, ByteCount byteCount) const
{
    if (byteCount.Value < 0 || byteCount.Value > MaxTerminatedLineBytes)
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("byteCount"));
    if (byteCount.Value == 0 || offset.Value < 0)
        return std::nullopt;
    PooledBuffer pooled = LogBufferPool::Rent(std::size_t(byteCount.Value));
    const std::span<std::byte> bytes(pooled.Data(), std::size_t(byteCount.Value));
    if (ReadWindowInto(m_file, offset, bytes, {}) != byteCount)
        return std::nullopt;
    const auto ending = FindLineEnding(bytes);
    if (!ending || ending->Index + ending->Length != byteCount.Value)
        return std::nullopt;
    return DecodeRow(std::span<const std::byte>(bytes).first(std::size_t(ending->Index)));
}

// Hashes the first and the last 256 bytes of the file's first witnessedSize bytes. A log that was
// only appended to keeps its digest, because nothing past witnessedSize is read.
QByteArray LogDataReader::ComputeBookmarkDigest(ByteCount witnessedSize) const
{
    if (witnessedSize.Value < 0 || witnessedSize > Length())
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("witnessedSize"));
    // Below 256 both reads cover the same bytes: a size of 100 hashes those 100 twice.
    const std::int64_t n = std::min<std::int64_t>(witnessedSize.Value, 256);
    std::byte head[256];
    std::byte tail[256];
    const ByteCount headRead = ReadWindowInto(m_file, FileOffset(0), std::span(head, std::size_t(n)), {});
    const ByteCount tailRead = ReadWindowInto(m_file, FileOffset(witnessedSize.Value - n), std::span(tail, std::size_t(n)), {});
    if (headRead.Value < n || tailRead.Value < n)
        Platform::ThrowError(ErrorKind::EndOfStream, QStringLiteral("Файл изменился при проверке закладки лога."));
    // Our own SHA-256 (the same digest): a log opened at start takes its proof before its
    // first page, and a few hundred bytes are not worth loading the crypto library for.
    QByteArray hashed(reinterpret_cast<const char*>(head), qsizetype(n));
    hashed.append(reinterpret_cast<const char*>(tail), qsizetype(n));
    return Platform::OwnSha256::Hash(hashed);
}

// Measures at places spread evenly over the range how many UTF-16 units follow before the line or
// the sample ends, up to a cap.
std::vector<int> LogDataReader::ReadMinimapWidths(FileOffset from, FileOffset to, const std::stop_token& token) const
{
    from = std::max(from, m_dataStart);
    if (m_unit == 2 && (from - m_dataStart).Value % 2 != 0)
        from += ByteCount(1);
    std::vector<int> widths;
    if (to <= from)
        return widths;
    const std::int64_t units = (to - from).Value / m_unit;
    if (units <= 0)
        return widths;
    const std::int64_t samples = std::min<std::int64_t>(units, MinimapSamples);
    widths.reserve(std::size_t(samples));
    std::byte bytes[MinimapSampleBytes];
    char16_t text[LenientDecoding::MaxUnits(MinimapSampleBytes)];
    for (std::int64_t i = 0; i < samples; ++i) {
        Platform::ThrowIfCancellationRequested(token);
        // The first sample stands at the range's first unit and the last at its last: five samples
        // over 1000 units would take units 0, 249, 499, 749 and 999. The max keeps a single sample
        // from dividing by zero.
        const FileOffset position = from + ByteCount(m_unit * ((i * (units - 1)) / std::max<std::int64_t>(samples - 1, 1)));
        const std::int64_t count = std::min<std::int64_t>((to - position).Value, MinimapSampleBytes);
        std::int64_t n = ReadWindowInto(m_file, position, std::span(bytes, std::size_t(count)), token).Value;
        n -= n % m_unit;
        std::int64_t skip = 0;
        // A sample can land inside a character; the leftover continuation bytes are skipped and do
        // not add to the width.
        if (m_codec == TextCodec::Utf8 && position != m_dataStart) {
            while (skip < n && IsUtf8Continuation(bytes[skip]))
                ++skip;
        }
        std::span<const std::byte> sample(bytes + skip, std::size_t(n - skip));
        if (const auto ending = FindLineEnding(sample))
            sample = sample.first(std::size_t(ending->Index));
        const std::size_t decoded = LenientDecoding::Decode(m_codec, Bytes(sample), sample.size(), text);
        widths.push_back(int(std::min<std::size_t>(decoded, MinimapWidthCap)));
    }
    return widths;
}

// --- Sequential scan --------------------------------------------------------------------

LogDataReader::SequentialScan LogDataReader::BeginSequentialScan(int maxPageBytes, FileOffset readAheadEnd) const
{
    if (maxPageBytes < 16384 || maxPageBytes > 131072)
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("maxPageBytes"));
    return SequentialScan(*this, maxPageBytes, readAheadEnd);
}

// Keeps a pointer to the reader, which therefore has to outlive the scan. The buffer is rented
// only at the first read.
LogDataReader::SequentialScan::SequentialScan(const LogDataReader& reader, int maxPageBytes, FileOffset readAheadEnd)
    : m_reader(&reader), m_readAheadEnd(readAheadEnd), m_pageByteLimit(maxPageBytes)
{
}

LogPage LogDataReader::SequentialScan::ReadPage(FileOffset offset, const std::stop_token& token, FileOffset endLimit,
                                                int pageByteLimit)
{
    if (m_disposed)
        Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Последовательное чтение лога уже завершено."));
    const int limit = std::min(pageByteLimit, m_pageByteLimit);
    LogPage page = m_reader->ReadPage(offset, LookBackRows, std::min(limit, 16384), limit, token, endLimit, this);
    const auto& rows = page.RowList();
    // Reached only when the page came through: after an exception the scan still names the end of
    // the page before.
    Settle(page, rows.size(), !rows.empty() && rows.back().IsTruncated, limit);
    return page;
}

LogPage LogDataReader::SequentialScan::VisitPage(FileOffset offset, const std::stop_token& token, FileOffset endLimit,
                                                 int pageByteLimit, RowVisitor& visitor)
{
    if (m_disposed)
        Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Последовательное чтение лога уже завершено."));
    // Counts the rows and remembers the last one's cut on the way to the caller's visitor.
    struct Counting final : RowVisitor
    {
        RowVisitor* inner;
        std::size_t rows = 0;
        bool lastTruncated = false;
        void Row(const RowBytes& row) override
        {
            ++rows;
            lastTruncated = row.IsTruncated;
            inner->Row(row);
        }
    } counting;
    counting.inner = &visitor;
    const int limit = std::min(pageByteLimit, m_pageByteLimit);
    LogPage page = m_reader->VisitPage(offset, LookBackRows, std::min(limit, 16384), limit, token, counting, endLimit, this);
    Settle(page, counting.rows, counting.lastTruncated, limit);
    return page;
}

// A quicker way for ordinary pages: it notes where lines end and calls no visitor. False means
// that the page is not of that kind. Settle has not run then, so the scan's place is unchanged and
// VisitPage can read the same offset, though into may be partly filled.
bool LogDataReader::SequentialScan::SkimPage(FileOffset offset, bool startsLine, const std::stop_token& token, FileOffset endLimit,
                                             int pageByteLimit, std::int64_t maxCutBytes, SkimmedPage& into)
{
    if (m_disposed)
        Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Последовательное чтение лога уже завершено."));
    const LogDataReader& reader = *m_reader;
    if (reader.m_unit != 1 || offset < reader.m_dataStart)
        return false;
    Platform::ThrowIfCancellationRequested(token);
    // VisitPage's limits, end and first row: the read is whole (so no row is the data's
    // last) and the page begins a line, as VisitPage would find.
    const int limit = std::min(pageByteLimit, m_pageByteLimit);
    const std::int64_t rowLimit = std::min(limit, 16384);
    const std::int64_t count = limit + PageSlack;
    const FileOffset end = std::min(FileOffset::AtLength(FileLength(offset + ByteCount(count))), endLimit);
    // The whole count must lie before the end. The loop below can then look at the byte after a
    // frame and the one after a break unchecked, since neither index goes past limit + 1.
    if (end < offset + ByteCount(count))
        return false;
    const bool continues = m_hasNext && m_nextOffset == offset;
    // A page that follows the last one goes by that page's cut; for another offset the caller's
    // startsLine decides.
    if (continues ? m_lastTruncated : !startsLine)
        return false;
    const std::span<const std::byte> buffer = ReadWindow(offset, count, end, token);
    if (std::int64_t(buffer.size()) < count)
        return false;

    // The rows, as ReadFrame cuts them: a line whose content fits the frame (its break may
    // lie just past it) is a row with its break, CR LF taken whole.
    const std::uint8_t* bytes = Bytes(buffer);
    const std::int64_t pageLimit = limit;
    into.Ends.clear();
    into.Cut.reset();
    std::int64_t position = 0;
    int rows = 0;
    // The breaks of one 64-byte block of the buffer at a time.
    std::int64_t block = 0;
    std::uint64_t blockBits = BreakBits(bytes, std::min<std::int64_t>(64, count));
    // The first break in [from, to), relative to from, or -1.
    const auto findBreak = [&](std::int64_t from, std::int64_t to) -> std::int64_t {
        // Searches only move forward, so one block of bits serves the short lines in it; a from of
        // 130 loads the block at 128.
        if (from >= block + 64) {
            block = from & ~std::int64_t(63);
            blockBits = BreakBits(bytes + block, std::min<std::int64_t>(64, count - block));
        }
        // Clears the breaks before from, which lies within the block, so the shift stays below 64.
        std::uint64_t bits = blockBits & (~std::uint64_t(0) << (from - block));
        while (bits == 0) {
            if (block + 64 >= to)
                return -1;
            block += 64;
            blockBits = BreakBits(bytes + block, std::min<std::int64_t>(64, count - block));
            bits = blockBits;
        }
        // From 10 to 100 with a break at 70: the second block has bit 6 set, at is 64 + 6 = 70,
        // and 60 is returned. A break at or past to stays in the held bits for the next call.
        const std::int64_t at = block + __builtin_ctzll(bits);
        return at < to ? at - from : -1;
    };
    while (rows < LookBackRows && position < pageLimit) {
        const std::int64_t frame = std::min(rowLimit, pageLimit - position);
        std::int64_t content = findBreak(position, position + frame);
        if (content < 0) {
            const std::uint8_t after = bytes[position + frame];
            if (after == 0x0A || after == 0x0D) {
                content = frame;
            } else {
                // The frame cuts the line: at a character boundary, and no row when none is left.
                const std::int64_t cut = reader.m_codec == TextCodec::Utf8 ? reader.CompleteUtf8PrefixLength(buffer.subspan(std::size_t(position), std::size_t(frame)))
                                                                           : frame;
                if (cut == 0)
                    break;
                // A cut is accepted only where the page limit made it, for a piece within
                // maxCutBytes and after at least one whole line; a line cut by the row limit is
                // refused.
                if (frame != pageLimit - position || cut > maxCutBytes || rows == 0)
                    return false;
                into.Cut = RowBytes{offset + ByteCount(position), offset + ByteCount(position + cut),
                                    buffer.subspan(std::size_t(position), std::size_t(cut)), true, false};
                ++rows;
                break;
            }
        }
        const std::int64_t breakAt = position + content;
        position = breakAt + (bytes[breakAt] == 0x0D && bytes[breakAt + 1] == 0x0A ? 2 : 1);
        // Offsets within the page: a line starts at the Next of the one before it, the first at 0.
        // A page has at most 131072 bytes, so 32 bits hold them.
        into.Ends.push_back(SkimmedPage::LineEnd{std::uint32_t(breakAt), std::uint32_t(position)});
        ++rows;
    }
    const std::int64_t linesEnd = into.Ends.empty() ? 0 : into.Ends.back().Next;

    LogPage& page = into.Page;
    page = LogPage{};
    page.StartOffset = offset;
    page.NextOffset = into.Cut ? into.Cut->EndOffset : offset + ByteCount(linesEnd);
    page.FileLength = ByteCount(end.Value);
    const FileOffset endAfter = std::min(FileOffset::AtLength(FileLength(page.NextOffset)), endLimit);
    page.HasMore = page.NextOffset < endAfter;
    page.WasTruncated = endAfter < end;
    // A cut line is read again from its start, which needs a next page.
    if (into.Cut && !page.HasMore)
        return false;
    // Points into the scan's buffer, so it holds until a later ReadWindow or Dispose. It covers
    // the whole lines with their breaks, not the cut piece.
    into.Lines = buffer.first(std::size_t(linesEnd));
    // After a cut, a read from the cut line's start does not match m_nextOffset, so the next
    // SkimPage goes by its caller's startsLine.
    Settle(page, std::size_t(rows), into.Cut.has_value(), limit);
    return true;
}

// Forgets how the last page ended, so that VisitPage aligns the next one and looks for its line
// start anew. The bytes in the buffer stay and can still serve; a length handed in replaces the
// one known.
void LogDataReader::SequentialScan::Restart(std::optional<ByteCount> length) noexcept
{
    m_hasNext = false;
    m_lastTruncated = false;
    m_lastDense = false;
    m_length.reset();
    if (length)
        m_length = length->Value;
}

// Answers from the buffer without a read. False can also mean that it does not know: both the byte
// before the offset and the one at it must be held.
bool LogDataReader::SequentialScan::HoldsLineStart(FileOffset offset) const noexcept
{
    if (m_reader->m_unit != 1 || m_buffer.IsEmpty())
        return false;
    const std::int64_t at = (offset - m_bufferOffset).Value;
    if (at < 1 || at + 1 > m_valid)
        return false;
    const auto before = std::uint8_t(m_buffer.Data()[at - 1]);
    return before == 0x0A || (before == 0x0D && std::uint8_t(m_buffer.Data()[at]) != 0x0A);
}

void LogDataReader::SequentialScan::Settle(const LogPage& page, std::size_t rows, bool lastTruncated, int limit)
{
    m_nextOffset = page.NextOffset;
    m_lastTruncated = rows > 0 && lastTruncated;
    m_hasNext = true;
    // Many short lines: the page reached its row count with at most half its bytes used, such as
    // 32768 of 65536, so the bytes read beyond it are kept for the next page.
    m_lastDense = rows == std::size_t(LookBackRows) && (page.NextOffset - page.StartOffset).Value <= limit / 2;
    // The next page then reads afresh from its own offset. The bytes themselves are not touched,
    // so a span handed out for this page still holds.
    if (!m_lastDense)
        m_valid = 0;
}

// Asks the file only when no length is known or when reach touches the known one, which spares a
// stat for each page; a read in ReadWindow also forgets it.
ByteCount LogDataReader::SequentialScan::FileLength(FileOffset reach)
{
    if (!m_length || reach.Value >= *m_length)
        m_length = m_reader->Length().Value;
    return ByteCount(*m_length);
}

// Gives the buffer back to the pool; ReadPage, VisitPage and SkimPage throw after this.
void LogDataReader::SequentialScan::Dispose() noexcept
{
    m_disposed = true;
    m_valid = 0;
    m_buffer.Release();
}

// Serves the window from held bytes where it can and reads the file only for what is missing. The
// span points into m_buffer, which a later call may overwrite.
std::span<const std::byte> LogDataReader::SequentialScan::ReadWindow(FileOffset offset, std::int64_t length,
                                                                     FileOffset endLimit, const std::stop_token& token)
{
    if (m_buffer.IsEmpty())
        m_buffer = LogBufferPool::Rent(std::size_t(BufferBytes));
    // Reads ahead to m_readAheadEnd, but at least over the window asked for, and not past
    // endLimit.
    const FileOffset fillEnd = std::min(std::max(m_readAheadEnd, offset + ByteCount(length)), endLimit);
    const FileOffset validEnd = m_bufferOffset + ByteCount(m_valid);
    // Held bytes are dropped when offset lies before them, when at most four would be left from
    // it, or when the end has moved back.
    if (offset < m_bufferOffset || offset >= validEnd - ByteCount(4) || endLimit < m_lastEndLimit) {
        m_bufferOffset = offset;
        m_valid = 0;
    }
    m_lastEndLimit = endLimit;
    if (offset + ByteCount(length) > m_bufferOffset + ByteCount(m_valid)) {
        // The window would run past the buffer's end, so the bytes from offset on move to the
        // front. The check above keeps skip within m_valid; the two ranges can overlap, hence
        // memmove.
        if (offset + ByteCount(length) > m_bufferOffset + ByteCount(BufferBytes)) {
            const std::int64_t skip = (offset - m_bufferOffset).Value;
            std::memmove(m_buffer.Data(), m_buffer.Data() + skip, std::size_t(m_valid - skip));
            m_valid -= skip;
            m_bufferOffset = offset;
        }
        // Fills the free part of the buffer up to fillEnd, not only the window.
        const std::int64_t room = std::min((fillEnd - m_bufferOffset).Value, BufferBytes) - m_valid;
        if (room > 0) {
            // The file may have changed since its length was last asked.
            m_length.reset();
            const ByteCount read = ReadWindowInto(m_reader->File(), m_bufferOffset + ByteCount(m_valid),
                                                  std::span(m_buffer.Data() + m_valid, std::size_t(room)), token);
            m_valid += read.Value;
        }
    }
    const std::int64_t from = (offset - m_bufferOffset).Value;
    const std::int64_t available = std::clamp<std::int64_t>(m_valid - from, 0, length);
    return std::span<const std::byte>(m_buffer.Data() + from, std::size_t(available));
}

} // namespace Velkaris::Demo::Logs
