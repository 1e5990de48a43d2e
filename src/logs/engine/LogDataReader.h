#pragma once

#include "documents/TextDecoders.h"
#include "documents/TextFormat.h"
#include "logs/engine/LogBufferPool.h"
#include "logs/engine/LogPage.h"
#include "logs/engine/LogSearch.h"
#include "logs/engine/LogUnits.h"
#include "platform/FileSystem.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo::Editor {
struct SearchOptions;
}

namespace Velkaris::Demo::Logs {

// Byte-offset access to one log file of any size, without loading it: pages of rows from any
// offset, line starts, the page before an offset, one known line again, a digest of the
// head, minimap samples, line-break counting and a read-ahead for long passes.
//
// Every read is a positional read (pread) on the descriptor the creator opened with Open
// and keeps open: the reader uses no file position, takes no lock and maps nothing (a file
// cut short under a mapping would kill the process), so one reader serves the UI thread and
// several pool tasks at once. It holds no mutable state; every operation reads the file's
// length afresh, so growth is seen by the next call and a file that shrinks under a read
// gives a page marked WasTruncated. Bytes decode leniently: invalid sequences become U+FFFD
// and never fail a read. Buffers come from the shared log buffer pool.
//
// Line breaks are LF, CR, and CR LF (each one break), in 2-byte units for UTF-16 counted
// from the data start (just past the byte-order mark that fits the encoding).
class LogDataReader
{
public:
    // The result of cutting one row out of a buffer.
    struct Frame
    {
        std::int64_t ContentLength = 0;  // bytes of text
        std::int64_t ConsumedLength = 0; // content plus the line break taken with it
        bool EndsLine = false;           // a line break was consumed
        bool IsCut = false;              // the line goes on beyond the frame
        bool operator==(const Frame&) const = default;
    };

    // A line ending found in a span: where it starts and how many bytes it takes.
    struct LineEnding
    {
        std::int64_t Index = 0;
        std::int64_t Length = 0;
        bool operator==(const LineEnding&) const = default;
    };

    class SequentialScan;

    // One row of a page as its bytes: what a page read hands a RowVisitor instead of a
    // decoded row, for passes that decode only the rows they keep.
    struct RowBytes
    {
        FileOffset StartOffset;
        FileOffset EndOffset;
        // The row's content, without its line break; valid until the next read.
        std::span<const std::byte> Content;
        bool IsTruncated = false;
        bool StartsWithinLine = false;
    };
    class RowVisitor
    {
    public:
        virtual void Row(const RowBytes& row) = 0;

    protected:
        ~RowVisitor() = default;
    };

    // Rows a line of that many bytes (content and line break) takes in the look-back:
    // max(1, ceiling(count / RowBytesForLookBack)).
    static constexpr std::int64_t RowBytesForLookBack = 16381;
    static constexpr std::int64_t LookBackBytes = 131072;
    static constexpr int LookBackRows = 80;
    static constexpr std::int64_t ScanWindowBytes = 262144;
    static constexpr std::int64_t MaxTerminatedLineBytes = 1048576;
    static constexpr int MinimapSamples = 32;
    static constexpr std::int64_t MinimapSampleBytes = 131;
    static constexpr int MinimapWidthCap = 32;

    // --- Opening --------------------------------------------------------------------
    // Opens the existing file for reading (open with O_RDONLY | O_CLOEXEC | O_NONBLOCK, then
    // fstat) and refuses anything that is not a regular file before a byte is read (a FIFO
    // would block the caller for good, a device never ends). An empty or blank path is an
    // argument error naming "path"; opening failures propagate.
    static Platform::UniqueFd Open(const QString& path);
    // A requested kind is returned as it is; otherwise the byte-order mark decides (FF FE,
    // FE FF, EF BB BF), and anything else is Utf8. A missing descriptor is an argument
    // error naming "file".
    static TextEncodingKind DetectEncoding(int file, std::optional<TextEncodingKind> requested);
    // Positional reads at increasing offsets until the buffer is full or a read returns 0;
    // the token is tested before each read. Returns the bytes read.
    static ByteCount ReadWindowInto(int file, FileOffset offset, std::span<std::byte> buffer, const std::stop_token& token);
    static QByteArray ReadWindow(int file, FileOffset offset, ByteCount count, const std::stop_token& token);
    static std::int64_t TailFrameCount(ByteCount count) noexcept;

    // Whether the constructor warms the shared buffer pool (LogBufferPool::Warm) before it
    // returns. A view that shows its first page at once defers it: the first touch of the
    // pool's few mebibytes would otherwise stand between the start and that page.
    enum class BufferWarming { Now, ByCaller };

    // The descriptor stays the creator's, who closes it after the reader's last use.
    LogDataReader(int file, TextEncodingKind kind, BufferWarming warming = BufferWarming::Now);

    int File() const noexcept { return m_file; }
    TextEncodingKind Kind() const noexcept { return m_kind; }
    TextCodec Codec() const noexcept { return m_codec; }
    int UnitSize() const noexcept { return m_unit; }
    FileOffset DataStart() const noexcept { return m_dataStart; }
    // The file's length now.
    ByteCount Length() const;

    // --- Pages ----------------------------------------------------------------------
    // Up to pageSize rows (1..2,048) from the offset, each row at most rowByteLimit bytes of
    // content (4..65,536), the page at most maxPageBytes (rowByteLimit..1,048,576) and
    // never past the end limit.
    LogPage ReadPage(FileOffset offset, int pageSize, int rowByteLimit, int maxPageBytes, const std::stop_token& token,
                     FileOffset endLimit = FileOffset::Unlimited(), SequentialScan* scan = nullptr) const;
    // The same page as ReadPage, its rows handed to the visitor undecoded, in order; the
    // page's Rows stay empty.
    LogPage VisitPage(FileOffset offset, int pageSize, int rowByteLimit, int maxPageBytes, const std::stop_token& token,
                      RowVisitor& visitor, FileOffset endLimit = FileOffset::Unlimited(), SequentialScan* scan = nullptr) const;
    // The next line start at or after the offset (within 65,540 bytes; an offset inside a
    // longer line stays where it is); at the end, the start of the last page.
    FileOffset AlignToNextLine(FileOffset offset, FileOffset endLimit, const std::stop_token& token) const;
    FileOffset GetMidpointOffset(const std::stop_token& token) const;
    // Where the page that ends at the offset begins (80 rows back, within 131,072 bytes);
    // with toLineStart, the first line start in that look-back window.
    FileOffset GetPreviousPageOffset(FileOffset offset, const std::stop_token& token, bool toLineStart) const;
    // The content of the one line that exactly byteCount bytes at the offset hold (its break
    // ending at the last byte), or none when they are not such a line any more.
    std::optional<QString> ReadTerminatedLineText(FileOffset offset, ByteCount byteCount) const;
    // SHA-256 of the first min(size, 256) bytes followed by the same number of bytes ending
    // at witnessedSize.
    QByteArray ComputeBookmarkDigest(ByteCount witnessedSize) const;
    // Up to 32 line widths (characters, capped at 32) sampled evenly over [from, to).
    std::vector<int> ReadMinimapWidths(FileOffset from, FileOffset to, const std::stop_token& token) const;
    SequentialScan BeginSequentialScan(int maxPageBytes, FileOffset readAheadEnd) const;

    // --- Search ---------------------------------------------------------------------
    // Finds matches forward from the cursor within [cursor, min(length, endLimit)), reading
    // at most `budget` bytes and stopping after maxResults hits (at least 1); the page's
    // NextCursor resumes exactly there, inside a line or between two matches of one line.
    // Lines are matched whole, one at a time, with the editor's matcher; a line over
    // 1,048,576 bytes is passed over and named in Message. firstLine, when given, is the
    // number of the line holding the cursor's offset; the filter, when given, may pass over
    // a line before it is matched. Matcher errors (an empty pattern, a time-out) and read
    // errors reach the caller.
    LogSearchPage Search(const Editor::SearchOptions& options, const LogSearchCursor& cursor, FileOffset endLimit,
                         std::optional<LineNumber> firstLine, int maxResults, ByteCount budget, const std::stop_token& token,
                         const std::function<bool(QStringView)>& lineFilter = {}) const;
    // The prefilter of a search in this file: the required literal of an expression, or the
    // plain pattern, as UTF-8; only for UTF-8 files, and none when the literal is empty,
    // holds U+FFFD or an unpaired surrogate, or is not ASCII while case is ignored.
    SearchPrefilter CreateSearchPrefilter(const Editor::SearchOptions& options) const;

    // --- Line breaks ----------------------------------------------------------------
    // Counts the breaks in [start.Offset, end) in windows of 262,144 bytes and returns the
    // offset reached with start.Lines plus the breaks found; progress, when given, receives
    // a checkpoint after every window, on the calling thread.
    LogLineCheckpoint ScanLineBreaks(LogLineCheckpoint start, FileOffset end,
                                     const std::function<void(const LogLineCheckpoint&)>& progress,
                                     const std::stop_token& token) const;
    // The breaks in a buffer of a single-byte or UTF-8 text; previousWasCr tells whether the
    // byte before the buffer was CR (then a leading LF ends that break and is not counted).
    static LineCount CountByteLineBreaks(std::span<const std::byte> bytes, bool previousWasCr) noexcept;

    // --- Inner steps (over spans in the reader's units) --------------------------------
    bool IsLineFeed(std::span<const std::byte> span) const noexcept;
    bool IsCarriageReturn(std::span<const std::byte> span) const noexcept;
    std::optional<std::int64_t> TryGetLineEndingAt(std::span<const std::byte> span, std::int64_t index) const noexcept;
    std::optional<LineEnding> FindLineEnding(std::span<const std::byte> span) const noexcept;
    bool IsNewlineBefore(std::span<const std::byte> span, std::int64_t index) const noexcept;
    bool IsNewlineBefore(FileOffset offset) const;
    FileOffset AlignOffset(FileOffset offset, FileOffset end) const;
    std::int64_t CompleteUtf8PrefixLength(std::span<const std::byte> span) const noexcept;
    std::int64_t CompleteUtf16PrefixLength(std::span<const std::byte> span) const noexcept;
    static bool IsUtf8Continuation(std::byte b) noexcept { return (std::uint8_t(b) & 0xC0) == 0x80; }
    Frame ReadFrame(std::span<const std::byte> buffer, std::int64_t position, std::int64_t frameLimit,
                    std::int64_t bytesLeft) const noexcept;
    FileOffset FindPreviousPageStart(std::span<const std::byte> window, FileOffset windowStart,
                                     const std::stop_token& token) const;
    std::int64_t DetectBomLength() const;

private:
    bool IsUtf8Kind() const noexcept
    {
        return m_kind == TextEncodingKind::Utf8 || m_kind == TextEncodingKind::Utf8Bom;
    }
    char16_t UnitAt(const std::byte* p) const noexcept;
    // The index of the last CR or LF unit that starts before `end`, or -1.
    std::int64_t LastBreakUnitBefore(std::span<const std::byte> span, std::int64_t end) const noexcept;
    QString DecodeRow(std::span<const std::byte> bytes) const;

    int m_file = -1;
    TextEncodingKind m_kind = TextEncodingKind::Utf8;
    TextCodec m_codec = TextCodec::Utf8;
    int m_unit = 1;
    FileOffset m_dataStart;
};

// A read-ahead over one reader for a pass that reads many consecutive pages (a search, a
// filter pass, a time jump): one pooled 262,144-byte buffer whose unread tail moves forward
// instead of being read again. It belongs to the one task that made it; Dispose (or the
// destructor) gives its buffer back.
class LogDataReader::SequentialScan
{
public:
    static constexpr std::int64_t BufferBytes = 262144;

    SequentialScan(const LogDataReader& reader, int maxPageBytes, FileOffset readAheadEnd);
    SequentialScan(SequentialScan&&) noexcept = default;
    SequentialScan& operator=(SequentialScan&&) = delete;
    ~SequentialScan() = default;

    // A page of up to 80 rows of at most min(pageByteLimit, the scan's limit) bytes.
    LogPage ReadPage(FileOffset offset, const std::stop_token& token, FileOffset endLimit, int pageByteLimit);
    // The same page, its rows handed to the visitor undecoded (LogDataReader::VisitPage).
    LogPage VisitPage(FileOffset offset, const std::stop_token& token, FileOffset endLimit, int pageByteLimit, RowVisitor& visitor);

    // A page of a single-byte or UTF-8 text made only of whole lines, told by where they
    // end instead of row by row: the lines are the page's rows, and the scan goes on from it
    // as from the VisitPage it stands for. The last row may be a line the page's byte limit
    // cut after at most maxCutBytes of content (its first bytes, in Cut).
    struct SkimmedPage
    {
        LogPage Page;
        // The bytes of the whole lines, from Page.StartOffset; valid until the next read.
        std::span<const std::byte> Lines;
        // Each line's content end and its end with the break, from the start of Lines.
        struct LineEnd
        {
            std::uint32_t Content;
            std::uint32_t Next;
        };
        std::vector<LineEnd> Ends;
        std::optional<RowBytes> Cut;
    };
    // The page VisitPage would read at the offset when it is such a page, read into `into`
    // (its Ends reused); false otherwise, with the scan's position unchanged, so that the
    // caller reads the same page through VisitPage. The offset must continue this scan or
    // begin a line (follow LF, or CR not followed by LF); the page must lie whole before
    // the end, its rows begin no line and none be cut by the row limit.
    bool SkimPage(FileOffset offset, bool startsLine, const std::stop_token& token, FileOffset endLimit, int pageByteLimit,
                  std::int64_t maxCutBytes, SkimmedPage& into);
    // Forgets where the last page ended (the next page is read as by a new scan), keeping
    // the bytes read ahead, so another pass over the same reader may use them; the file's
    // length is taken as given (asked just before), or asked again.
    void Restart(std::optional<ByteCount> length) noexcept;
    // Whether the bytes the scan holds show that the offset begins a line (it follows LF,
    // or CR not followed by LF): what SkimPage's startsLine asks.
    bool HoldsLineStart(FileOffset offset) const noexcept;
    void Dispose() noexcept;

    // What the reader's page read asks of the scan.
    std::span<const std::byte> ReadWindow(FileOffset offset, std::int64_t length, FileOffset endLimit,
                                          const std::stop_token& token);
    // The file's length as the scan last asked it: asked again after every read from the
    // file, and whenever `reach` (how far a page may read) comes to the length it knew.
    ByteCount FileLength(FileOffset reach);
    bool HasNext() const noexcept { return m_hasNext; }
    FileOffset NextOffset() const noexcept { return m_nextOffset; }
    bool LastRowTruncated() const noexcept { return m_lastTruncated; }

private:
    const LogDataReader* m_reader;
    PooledBuffer m_buffer;
    FileOffset m_readAheadEnd;
    FileOffset m_bufferOffset;
    std::int64_t m_valid = 0;
    FileOffset m_lastEndLimit = FileOffset::Unlimited();
    int m_pageByteLimit = 0;
    FileOffset m_nextOffset;
    bool m_lastTruncated = false;
    bool m_hasNext = false;
    bool m_lastDense = false;
    bool m_disposed = false;
    std::optional<std::int64_t> m_length;

    void Settle(const LogPage& page, std::size_t rows, bool lastTruncated, int limit);
};

} // namespace Velkaris::Demo::Logs
