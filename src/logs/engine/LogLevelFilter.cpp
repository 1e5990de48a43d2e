#include "logs/engine/LogLevelFilter.h"

#include "logs/engine/LenientDecoders.h"
#include "logs/engine/LogDataReader.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Velkaris::Demo::Logs {

namespace {

QString LineText(const std::optional<LineNumber>& line)
{
    return line ? QString::number(line->Value) : QStringLiteral("none");
}

std::optional<LineNumber> Shifted(const std::optional<LineNumber>& line, std::int64_t by)
{
    if (!line)
        return std::nullopt;
    return LineNumber(line->Value + by);
}

} // namespace

QString FilterCursor::ToString() const
{
    return QStringLiteral("FilterCursor { Offset = %1, ContinuedLevel = %2, SourceLine = %3, RelativeLine = %4 }")
        .arg(Offset.Value)
        .arg(Logs::ToString(ContinuedLevel), LineText(SourceLine))
        .arg(RelativeLine);
}

QString FilterRow::ToString() const
{
    return QStringLiteral("FilterRow { Text = %1, Level = %2, Continuation = %3, SourceLine = %4, RelativeLine = %5, "
                          "StartOffset = %6, EndOffset = %7 }")
        .arg(Text, Logs::ToString(Level), Continuation ? QStringLiteral("True") : QStringLiteral("False"), LineText(SourceLine))
        .arg(RelativeLine)
        .arg(StartOffset.Value)
        .arg(EndOffset.Value);
}

QString FilterPage::ToString() const
{
    return QStringLiteral("FilterPage { Rows = %1, Next = %2, Tail = %3 }")
        .arg(Rows.size())
        .arg(Next ? Next->ToString() : QStringLiteral("none"), Tail.ToString());
}

namespace LogLevelFilter {

namespace {

// The sequence FileRows makes. It has a name of its own so that Read can tell it apart from
// other sources and take the direct pass (ReadFile) over the same reader instead.
struct FileRowSequence
{
    struct State
    {
        const LogDataReader* reader;
        LogDataReader::SequentialScan scan;
        FileOffset offset;
        FileOffset end;
        std::stop_token token;
        LogPage page;
        std::size_t index = 0;
        bool loaded = false;
        bool done = false;
        bool started = false;
        // Where the next page is read from when this one's rows run out, and whether one is.
        std::optional<FileOffset> nextRead;
    };
    std::shared_ptr<State> state;

    std::optional<LogRow> operator()() const
    {
        State& s = *state;
        s.started = true;
        for (;;) {
            if (s.done)
                return std::nullopt;
            if (!s.loaded) {
                s.page = s.scan.ReadPage(s.offset, s.token, s.end, 32768);
                s.index = 0;
                s.loaded = true;
                s.nextRead.reset();
                if (s.page.HasMore && s.page.NextOffset > s.offset)
                    s.nextRead = s.page.NextOffset;
            }
            const auto& rows = s.page.RowList();
            if (s.index < rows.size()) {
                const LogRow& row = rows[s.index];
                if (row.StartOffset >= s.end) {
                    s.done = true;
                    s.scan.Dispose();
                    return std::nullopt;
                }
                // A line cut by the page's byte limit rather than the row limit is read
                // again from its start by the next page.
                if (s.page.HasMore && row.IsTruncated && !row.StartsWithinLine && row.Text.size() <= 1023
                    && row.StartOffset > s.page.StartOffset) {
                    s.nextRead = row.StartOffset;
                    s.index = rows.size();
                } else {
                    ++s.index;
                    return row;
                }
            }
            if (!s.nextRead || *s.nextRead <= s.offset) {
                s.done = true;
                s.scan.Dispose();
                return std::nullopt;
            }
            s.offset = *s.nextRead;
            s.loaded = false;
        }
    }
};

} // namespace

FilterPage Read(const LogRowSource& source, const FilterCursor& cursor, LogLevel mask, const std::stop_token& token,
                std::optional<std::vector<FilterRow>> rows, int maxRows, qsizetype maxChars)
{
    FilterPage page;
    page.Rows = rows ? std::move(*rows) : std::vector<FilterRow>();
    qsizetype chars = 0;
    for (const FilterRow& row : page.Rows)
        chars += row.Text.size();
    LogLevel level = cursor.ContinuedLevel;
    std::optional<LineNumber> sourceLine = cursor.SourceLine;
    std::int64_t relativeLine = cursor.RelativeLine;
    FileOffset lastStart = cursor.Offset;

    const LogRowSequence sequence = source(cursor.Offset, token);
    // The rows of a file, untouched and from the cursor on, under the same stop token: the
    // direct pass gives the same page without decoding every row.
    if (const auto* fileRows = sequence.target<FileRowSequence>(); fileRows != nullptr) {
        const FileRowSequence::State& state = *fileRows->state;
        if (!state.started && state.offset == cursor.Offset && state.token == token)
            return ReadFile(*state.reader, state.end, cursor, mask, token, std::move(page.Rows), maxRows, maxChars);
    }
    bool first = true;
    while (std::optional<LogRow> row = sequence()) {
        Platform::ThrowIfCancellationRequested(token);
        if (!row->StartsWithinLine) {
            if (!first) {
                ++relativeLine;
                sourceLine = Shifted(sourceLine, 1);
            }
            level = LogLevels::Classify(row->Text, false);
        }
        first = false;
        lastStart = row->StartOffset;
        if (!Shows(mask, level))
            continue;
        if (std::int64_t(page.Rows.size()) >= maxRows || chars >= maxChars) {
            page.Next = FilterCursor{row->StartOffset, level, sourceLine, relativeLine};
            return page;
        }
        chars += row->Text.size();
        page.Rows.push_back(FilterRow{std::move(row->Text), level, row->StartsWithinLine, sourceLine, relativeLine, row->StartOffset,
                                      row->EndOffset});
    }
    page.Tail = FilterCursor{lastStart, level, sourceLine, relativeLine};
    return page;
}

std::vector<FilterRow> ReadBefore(const LogDataReader& reader, FileOffset lowerBound, const FilterCursor& cursor, LogLevel mask,
                                  const std::stop_token& token)
{
    FileOffset end = cursor.Offset;
    std::optional<LineNumber> endSourceLine = cursor.SourceLine;
    std::int64_t endRelativeLine = cursor.RelativeLine;
    const auto previous = [&](FileOffset offset) {
        return std::max(reader.GetPreviousPageOffset(offset, token, true), lowerBound);
    };
    while (lowerBound < end) {
        Platform::ThrowIfCancellationRequested(token);
        FileOffset start = previous(end);
        if (start >= end)
            return {};
        // A step starts at a line start, so its first row's level is its own.
        while (start > lowerBound && start > reader.DataStart() && !reader.IsNewlineBefore(start)) {
            const FileOffset earlier = previous(start);
            if (earlier >= start)
                return {};
            start = earlier;
        }

        const FileOffset stepEnd = end;
        std::deque<FilterRow> queue;
        qsizetype queued = 0;
        FilterCursor next{start, LogLevel::Other, std::nullopt, 0};
        FilterPage page;
        for (;;) {
            page = ReadFile(reader, stepEnd, next, mask, token, std::nullopt, BeforeRows, BeforeChars);
            for (FilterRow& row : page.Rows) {
                while (!queue.empty()
                       && (std::ssize(queue) >= BeforeRows || queued + row.Text.size() > BeforeChars)) {
                    queued -= queue.front().Text.size();
                    queue.pop_front();
                }
                queued += row.Text.size();
                queue.push_back(std::move(row));
            }
            if (!page.Next)
                break;
            next = *page.Next;
        }

        const bool endStartsLine = end <= reader.DataStart() || reader.IsNewlineBefore(end);
        const std::int64_t lines = page.Tail.RelativeLine + (endStartsLine ? 1 : 0);
        if (!queue.empty()) {
            std::vector<FilterRow> result;
            result.reserve(queue.size());
            for (FilterRow& row : queue) {
                const std::int64_t relative = row.RelativeLine;
                row.RelativeLine = relative + (endRelativeLine - lines);
                row.SourceLine = endSourceLine ? std::optional(LineNumber(relative + (endSourceLine->Value - lines))) : std::nullopt;
                result.push_back(std::move(row));
            }
            return result;
        }
        end = start;
        endRelativeLine -= lines;
        endSourceLine = Shifted(endSourceLine, -lines);
    }
    return {};
}

LogRowSequence FileRows(const LogDataReader& reader, FileOffset offset, FileOffset end, const std::stop_token& token)
{
    return FileRowSequence{std::make_shared<FileRowSequence::State>(
        FileRowSequence::State{&reader, reader.BeginSequentialScan(32768, FileOffset::Unlimited()), offset, end, token})};
}

namespace {

// Every level word of a level begins with one of its stems (three letters), so a line
// holding none of the mask's stems classifies to a level the mask hides. Words in other
// scripts and the Unicode case folding of the expressions are left to the classifier: any
// byte above 0x7F says "may", as does a syslog priority's "<" at the start. The direct pass
// over UTF-8 passes those bytes over: the only characters above ASCII the expressions fold
// to ASCII letters (AsciiCaseFolds: the Kelvin sign to "k", the long s to "s") stand for no
// letter of any stem, so a word they help spell still shows its stem in ASCII. A test holds
// the expression engine's list to that.
struct LevelStem
{
    LogLevel level;
    char text[4];
};
constexpr LevelStem LevelStems[] = {
    {LogLevel::Trace, "trc"},   {LogLevel::Trace, "tra"},   {LogLevel::Trace, "vrb"},   {LogLevel::Trace, "ver"},
    {LogLevel::Debug, "dbg"},   {LogLevel::Debug, "dbu"},   {LogLevel::Debug, "deb"},   {LogLevel::Info, "inf"},
    {LogLevel::Info, "not"},    {LogLevel::Warning, "wrn"}, {LogLevel::Warning, "war"}, {LogLevel::Error, "err"},
    {LogLevel::Error, "fai"},   {LogLevel::Fatal, "ftl"},   {LogLevel::Fatal, "fat"},   {LogLevel::Fatal, "cri"},
    {LogLevel::Fatal, "pan"},
};

// The stems of a mask's levels.
struct StemSet
{
    std::array<std::array<char, 3>, std::size(LevelStems)> stems{};
    std::size_t count = 0;
    // Whether a byte above 0x7F counts as a place that may carry a level.
    bool highBytes = true;

    explicit StemSet(LogLevel mask, bool highBytesMayCarry = true) : highBytes(highBytesMayCarry)
    {
        for (const LevelStem& stem : LevelStems) {
            if (Shows(mask, stem.level))
                stems[count++] = {stem.text[0], stem.text[1], stem.text[2]};
        }
    }
    // At `at`, with two more bytes after it.
    bool StartsAt(const unsigned char* p) const noexcept
    {
        const char a = char(p[0] | 0x20), b = char(p[1] | 0x20), c = char(p[2] | 0x20);
        for (std::size_t i = 0; i < count; ++i) {
            if (stems[i][0] == a && stems[i][1] == b && stems[i][2] == c)
                return true;
        }
        return false;
    }
};

// The places in [0, n) where a stem begins or a byte above 0x7F stands, in order, appended
// to `hits`. Clearing bit 5 of an ASCII letter lower-cases it and turns no other byte into a
// lower-case letter, so the compare is exact.
void StemScalar(const unsigned char* p, std::size_t from, std::size_t n, const StemSet& set, std::vector<std::uint32_t>& hits)
{
    for (std::size_t i = from; i < n; ++i) {
        if ((p[i] >= 0x80 && set.highBytes) || (i + 2 < n && set.StartsAt(p + i)))
            hits.push_back(std::uint32_t(i));
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void StemAvx2(const unsigned char* p, std::size_t n, const StemSet& set,
                                              std::vector<std::uint32_t>& hits)
{
    const __m256i caseBit = _mm256_set1_epi8(0x20);
    // The stems' letters spread over a whole register each, once per call rather than once
    // per block.
    __m256i letters[std::size(LevelStems)][3];
    for (std::size_t k = 0; k < set.count; ++k) {
        for (std::size_t j = 0; j < 3; ++j)
            letters[k][j] = _mm256_set1_epi8(set.stems[k][j]);
    }
    const __m256i high = set.highBytes ? _mm256_set1_epi8(char(0x80)) : _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 34 <= n; i += 32) {
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i l0 = _mm256_or_si256(b0, caseBit);
        const __m256i l1 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1)), caseBit);
        const __m256i l2 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 2)), caseBit);
        __m256i any = _mm256_and_si256(b0, high); // the sign bit: above 0x7F
        for (std::size_t k = 0; k < set.count; ++k) {
            const auto& stem = letters[k];
            any = _mm256_or_si256(any, _mm256_and_si256(_mm256_cmpeq_epi8(l0, stem[0]),
                                                        _mm256_and_si256(_mm256_cmpeq_epi8(l1, stem[1]), _mm256_cmpeq_epi8(l2, stem[2]))));
        }
        std::uint32_t bits = std::uint32_t(_mm256_movemask_epi8(any));
        while (bits != 0) {
            hits.push_back(std::uint32_t(i + unsigned(__builtin_ctz(bits))));
            bits &= bits - 1;
        }
    }
    StemScalar(p, i, n, set, hits);
}
#endif

#if defined(__x86_64__)
// The same places for a set of at most eight stems, each with a bit of its own: for each of
// the three letters, the stems it may be are looked up by its low and by its high half
// (four bits each) in two small tables, and a place is a stem's start when all six lookups
// keep that stem's bit. With one letter per stem and place the halves name the letter
// exactly, so the answer is StemAvx2's, in about half its work.
__attribute__((target("avx2"))) void StemNibblesAvx2(const unsigned char* p, std::size_t n, const StemSet& set,
                                                     std::vector<std::uint32_t>& hits)
{
    alignas(32) std::uint8_t low[3][32] = {};
    alignas(32) std::uint8_t high[3][32] = {};
    for (std::size_t k = 0; k < set.count; ++k) {
        for (std::size_t j = 0; j < 3; ++j) {
            const auto letter = std::uint8_t(set.stems[k][j]);
            // Both 128-bit lanes hold the table: the lookup stays within its lane.
            low[j][letter & 0x0F] |= std::uint8_t(1u << k);
            low[j][16 + (letter & 0x0F)] |= std::uint8_t(1u << k);
            high[j][letter >> 4] |= std::uint8_t(1u << k);
            high[j][16 + (letter >> 4)] |= std::uint8_t(1u << k);
        }
    }
    __m256i lowTable[3];
    __m256i highTable[3];
    for (std::size_t j = 0; j < 3; ++j) {
        lowTable[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(low[j]));
        highTable[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(high[j]));
    }
    const __m256i caseBit = _mm256_set1_epi8(0x20);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i highBytes = set.highBytes ? _mm256_set1_epi8(char(0x80)) : zero;
    std::size_t i = 0;
    for (; i + 34 <= n; i += 32) {
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i stems = _mm256_set1_epi8(char(0xFF));
        for (std::size_t j = 0; j < 3; ++j) {
            const __m256i letters =
                _mm256_or_si256(j == 0 ? b0 : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + j)), caseBit);
            const __m256i byLow = _mm256_shuffle_epi8(lowTable[j], _mm256_and_si256(letters, nibble));
            const __m256i byHigh = _mm256_shuffle_epi8(highTable[j], _mm256_and_si256(_mm256_srli_epi16(letters, 4), nibble));
            stems = _mm256_and_si256(stems, _mm256_and_si256(byLow, byHigh));
        }
        std::uint32_t bits = ~std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(stems, zero)))
                             | std::uint32_t(_mm256_movemask_epi8(_mm256_and_si256(b0, highBytes)));
        while (bits != 0) {
            hits.push_back(std::uint32_t(i + unsigned(__builtin_ctz(bits))));
            bits &= bits - 1;
        }
    }
    StemScalar(p, i, n, set, hits);
}
#endif

void FindStems(const unsigned char* p, std::size_t n, const StemSet& set, std::vector<std::uint32_t>& hits)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        if (set.count <= 8)
            StemNibblesAvx2(p, n, set, hits);
        else
            StemAvx2(p, n, set, hits);
        return;
    }
#endif
    StemScalar(p, 0, n, set, hits);
}

} // namespace

bool MayCarryLevel(std::span<const std::byte> line, LogLevel mask)
{
    if (Shows(mask, LogLevel::Other))
        return true;
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    if (!line.empty() && p[0] == '<')
        return true;
    std::vector<std::uint32_t> hits;
    FindStems(p, line.size(), StemSet(mask), hits);
    return !hits.empty();
}

namespace {

// The read-ahead of the last direct pass that stopped at a full page, for the pass that goes
// on from its cursor: a page of 100 rows mostly ends within the 256 KiB its scan read ahead,
// and reading those bytes again cost about as much as filtering them. One slot for the
// process; a pass takes the scan out whole, so two passes never share it.
//
// The bytes are used again only while the file is provably unchanged: the same file (device
// and inode) with the same length and change time as when the pass that read them began,
// and that time was then well in the past. A write after that moment sets a later change
// time even where the file system's clock is coarse, and unlike the last-write time no
// program can set it back (a copy that keeps its timestamps still changes it); a file
// written just before the pass (a log being appended to, a file a test has just made) is
// never carried.
class ReadAheadCarry
{
public:
    struct Stamp
    {
        const LogDataReader* reader = nullptr;
        TextEncodingKind kind{};
        FileOffset end;
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t length = 0;
        std::int64_t changed = 0;
        bool settled = false; // last changed long enough before the stamp was taken

        bool SameFile(const Stamp& other) const
        {
            return reader == other.reader && kind == other.kind && end == other.end && device == other.device
                   && inode == other.inode && length == other.length && changed == other.changed;
        }
    };

    static Stamp Take(const LogDataReader& reader, FileOffset end)
    {
        const Platform::FileInfo info = Platform::StatFd(reader.File());
        // Two seconds covers any file system's timestamp granularity.
        constexpr std::int64_t SettledTicks = 2 * 10'000'000;
        return Stamp{&reader, reader.Kind(), end, info.device, info.inode, info.length, info.changeTicks,
                     Platform::UtcNowTicks() - info.changeTicks > SettledTicks};
    }

    // The kept scan when its bytes may serve this pass (restarted: it reads on as a new scan
    // would, from the bytes it holds), else a new one.
    static LogDataReader::SequentialScan Resume(const LogDataReader& reader, const Stamp& now)
    {
        std::optional<LogDataReader::SequentialScan> kept;
        if (now.settled) {
            Slot& slot = TheSlot();
            const std::lock_guard guard(slot.lock);
            if (slot.scan && slot.stamp.SameFile(now)) {
                kept.emplace(std::move(*slot.scan));
                slot.scan.reset();
            }
        }
        if (!kept) {
            LogDataReader::SequentialScan scan = reader.BeginSequentialScan(32768, FileOffset::Unlimited());
            scan.Restart(ByteCount(now.length));
            return scan;
        }
        kept->Restart(ByteCount(now.length));
        return std::move(*kept);
    }

    static void Keep(const Stamp& stamp, LogDataReader::SequentialScan&& scan)
    {
        if (!stamp.settled)
            return;
        std::optional<LogDataReader::SequentialScan> previous;
        Slot& slot = TheSlot();
        const std::lock_guard guard(slot.lock);
        if (slot.scan)
            previous.emplace(std::move(*slot.scan));
        slot.scan.reset();
        slot.scan.emplace(std::move(scan));
        slot.stamp = stamp;
    }

private:
    struct Slot
    {
        std::mutex lock;
        Stamp stamp;
        std::optional<LogDataReader::SequentialScan> scan;
    };
    // Never destroyed: a kept scan hands its buffer back to the engine's buffer pool, which
    // may be gone by then at exit.
    static Slot& TheSlot()
    {
        static Slot& slot = *new Slot;
        return slot;
    }
};

// The rows of one FileRows page as bytes, with the rest of the page skipped when a row asks
// for it (FileRows reads a line the page's byte limit cut again from its start).
struct FilterPageRows final : LogDataReader::RowVisitor
{
    std::vector<LogDataReader::RowBytes> rows;
    void Row(const LogDataReader::RowBytes& row) override { rows.push_back(row); }
};

} // namespace

FilterPage ReadFile(const LogDataReader& reader, FileOffset end, const FilterCursor& cursor, LogLevel mask,
                    const std::stop_token& token, std::optional<std::vector<FilterRow>> rows, int maxRows, qsizetype maxChars)
{
    FilterPage page;
    page.Rows = rows ? std::move(*rows) : std::vector<FilterRow>();
    qsizetype chars = 0;
    for (const FilterRow& row : page.Rows)
        chars += row.Text.size();
    LogLevel level = cursor.ContinuedLevel;
    std::optional<LineNumber> sourceLine = cursor.SourceLine;
    std::int64_t relativeLine = cursor.RelativeLine;
    FileOffset lastStart = cursor.Offset;
    // The level of the current line is not known when its first row was passed over by
    // MayCarryLevel (it is one the mask hides); the Tail classifies that row if it needs to.
    bool levelKnown = true;
    FileOffset unknownStart;
    std::int64_t unknownLength = 0;

    QString text; // one decoding buffer for the rows classified and not kept
    const auto decodeInto = [&](std::span<const std::byte> bytes) -> QStringView {
        const std::size_t room = LenientDecoding::MaxUnits(bytes.size());
        if (std::size_t(text.size()) < room)
            text.resize(qsizetype(std::max<std::size_t>(room, 4096)));
        const std::size_t units = LenientDecoding::Decode(reader.Codec(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                          bytes.size(), reinterpret_cast<char16_t*>(text.data()));
        return QStringView(text).first(qsizetype(units));
    };

    // In byte encodings, the places of the page that may carry a shown level (FindStems).
    const bool prefilter = reader.UnitSize() == 1 && !Shows(mask, LogLevel::Other);
    const StemSet stems(mask, reader.Codec() != TextCodec::Utf8);
    std::vector<std::uint32_t> stemHits;
    const ReadAheadCarry::Stamp stamp = ReadAheadCarry::Take(reader, end);
    LogDataReader::SequentialScan scan = ReadAheadCarry::Resume(reader, stamp);
    FilterPageRows pageRows;
    LogDataReader::SequentialScan::SkimmedPage skim;
    FileOffset offset = cursor.Offset;
    // The offset begins a line (a line read again from its start, or a cursor the bytes read
    // ahead show at one), which lets a page of whole lines be skimmed.
    bool startsLine = scan.HoldsLineStart(offset);
    bool first = true;
    const auto tail = [&]() {
        if (!levelKnown) {
            const QByteArray bytes = LogDataReader::ReadWindow(reader.File(), unknownStart, ByteCount(unknownLength), token);
            level = LogLevels::Classify(decodeInto(std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size())))), false);
        }
        page.Tail = FilterCursor{lastStart, level, sourceLine, relativeLine};
        return std::move(page);
    };
    // One row of the file: false when the page is full (page.Next is set).
    const auto take = [&](const LogDataReader::RowBytes& row, bool mayCarry) {
        if (!row.StartsWithinLine) {
            if (!first) {
                ++relativeLine;
                sourceLine = Shifted(sourceLine, 1);
            }
            if (!mayCarry) {
                levelKnown = false;
                unknownStart = row.StartOffset;
                unknownLength = std::int64_t(row.Content.size());
            } else {
                levelKnown = true;
                level = LogLevels::Classify(decodeInto(row.Content), false);
            }
        }
        first = false;
        lastStart = row.StartOffset;
        if (!levelKnown || !Shows(mask, level))
            return true;
        if (std::int64_t(page.Rows.size()) >= maxRows || chars >= maxChars) {
            page.Next = FilterCursor{row.StartOffset, level, sourceLine, relativeLine};
            ReadAheadCarry::Keep(stamp, std::move(scan));
            return false;
        }
        const QString rowText = LenientDecoding::Decode(reader.Codec(), row.Content);
        chars += rowText.size();
        page.Rows.push_back(FilterRow{rowText, level, row.StartsWithinLine, sourceLine, relativeLine, row.StartOffset, row.EndOffset});
        return true;
    };
    for (;;) {
        std::optional<FileOffset> nextRead;
        // A page of whole lines (most of a log): its lines are found without cutting rows, and
        // only those that may carry a shown level are looked at. A line the page's limit cut is
        // read again from its start, as below (at most 1,022 bytes decode to at most 1,023
        // units).
        if (prefilter && scan.SkimPage(offset, startsLine, token, end, 32768, 1022, skim)) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(skim.Lines.data());
            stemHits.clear();
            FindStems(bytes, skim.Lines.size(), stems, stemHits);
            const auto& ends = skim.Ends;
            const auto rowOf = [&](std::size_t i) {
                const std::uint32_t from = i == 0 ? 0 : ends[i - 1].Next;
                return LogDataReader::RowBytes{skim.Page.StartOffset + ByteCount(from), skim.Page.StartOffset + ByteCount(ends[i].Next),
                                               skim.Lines.subspan(from, ends[i].Content - from), false, false};
            };
            std::size_t nextHit = 0;
            for (std::size_t i = 0; i < ends.size();) {
                // The lines up to the next that may carry a shown level are passed over at once.
                std::size_t j = i;
                for (; j < ends.size(); ++j) {
                    const std::uint32_t from = j == 0 ? 0 : ends[j - 1].Next;
                    while (nextHit < stemHits.size() && stemHits[nextHit] < from)
                        ++nextHit;
                    if (bytes[from] == '<' || (nextHit < stemHits.size() && stemHits[nextHit] < ends[j].Content))
                        break;
                }
                if (j > i) {
                    const std::int64_t lines = std::int64_t(j - i) - (first ? 1 : 0);
                    relativeLine += lines;
                    sourceLine = Shifted(sourceLine, lines);
                    first = false;
                    const LogDataReader::RowBytes last = rowOf(j - 1);
                    levelKnown = false;
                    unknownStart = last.StartOffset;
                    unknownLength = std::int64_t(last.Content.size());
                    lastStart = last.StartOffset;
                }
                if (j < ends.size() && !take(rowOf(j), true))
                    return page;
                i = j + 1;
            }
            startsLine = skim.Cut.has_value();
            if (skim.Cut)
                nextRead = skim.Cut->StartOffset;
            else if (skim.Page.HasMore && skim.Page.NextOffset > offset)
                nextRead = skim.Page.NextOffset;
        } else {
            pageRows.rows.clear();
            const LogPage read = scan.VisitPage(offset, token, end, 32768, pageRows);
            if (read.HasMore && read.NextOffset > offset)
                nextRead = read.NextOffset;
            startsLine = false;
            // The page's rows lie one after the other in the read's buffer.
            const unsigned char* pageBytes = nullptr;
            stemHits.clear();
            if (prefilter && !pageRows.rows.empty()) {
                pageBytes = reinterpret_cast<const unsigned char*>(pageRows.rows.front().Content.data());
                const auto& last = pageRows.rows.back();
                FindStems(pageBytes,
                          std::size_t(reinterpret_cast<const unsigned char*>(last.Content.data()) + last.Content.size() - pageBytes),
                          stems, stemHits);
            }
            std::size_t nextHit = 0;
            const auto mayCarryLevel = [&](std::span<const std::byte> content) {
                if (!prefilter)
                    return true;
                const auto* head = reinterpret_cast<const unsigned char*>(content.data());
                if (!content.empty() && head[0] == '<')
                    return true;
                const auto from = std::uint32_t(head - pageBytes);
                while (nextHit < stemHits.size() && stemHits[nextHit] < from)
                    ++nextHit;
                return nextHit < stemHits.size() && stemHits[nextHit] < from + content.size();
            };
            for (const LogDataReader::RowBytes& row : pageRows.rows) {
                if (row.StartOffset >= end)
                    return tail();
                // FileRows reads a line the page's byte limit cut (a short first row) again
                // from its start with the next page. That start follows a line break.
                if (read.HasMore && row.IsTruncated && !row.StartsWithinLine && row.StartOffset > read.StartOffset
                    && decodeInto(row.Content).size() <= 1023) {
                    nextRead = row.StartOffset;
                    startsLine = true;
                    break;
                }
                Platform::ThrowIfCancellationRequested(token);
                if (!take(row, row.StartsWithinLine || mayCarryLevel(row.Content)))
                    return page;
            }
        }
        if (!nextRead || *nextRead <= offset)
            return tail();
        offset = *nextRead;
    }
}

LogRowSequence EditorRows(const QString& text, std::int64_t offset, const std::stop_token& token)
{
    if (offset < 0 || offset > std::numeric_limits<std::int32_t>::max())
        Platform::ThrowError(Platform::ErrorKind::Overflow, QStringLiteral("Смещение в тексте больше 32 бит."));
    auto position = std::make_shared<qsizetype>(qsizetype(offset));
    return [text, position, token]() -> std::optional<LogRow> {
        qsizetype& at = *position;
        if (at >= text.size())
            return std::nullopt;
        Platform::ThrowIfCancellationRequested(token);
        const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
        qsizetype lineEnd = at;
        while (lineEnd < text.size() && units[lineEnd] != u'\r' && units[lineEnd] != u'\n')
            ++lineEnd;
        qsizetype next = lineEnd;
        if (next < text.size() && units[next] == u'\r')
            ++next;
        if (next < text.size() && units[next] == u'\n')
            ++next;
        LogRow row;
        row.StartOffset = FileOffset(at);
        row.EndOffset = FileOffset(next);
        row.Text = text.sliced(at, lineEnd - at);
        at = next;
        return row;
    };
}

} // namespace LogLevelFilter

} // namespace Velkaris::Demo::Logs
