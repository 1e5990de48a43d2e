#include "logs/engine/LogLevelFilter.h"

#include "logs/engine/LenientDecoders.h"
#include "logs/engine/LogDataReader.h"
#include "platform/Errors.h"

#include <deque>
#include <limits>
#include <memory>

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
    struct State
    {
        LogDataReader::SequentialScan scan;
        FileOffset offset;
        FileOffset end;
        std::stop_token token;
        LogPage page;
        std::size_t index = 0;
        bool loaded = false;
        bool done = false;
        // Where the next page is read from when this one's rows run out, and whether one is.
        std::optional<FileOffset> nextRead;
    };
    auto state = std::make_shared<State>(State{reader.BeginSequentialScan(32768, FileOffset::Unlimited()), offset, end, token});
    return [state]() -> std::optional<LogRow> {
        State& s = *state;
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
    };
}

bool MayCarryLevel(std::span<const std::byte> line, LogLevel mask) noexcept
{
    if (Shows(mask, LogLevel::Other))
        return true;
    // Every level word of a level begins with one of its stems, so a line holding none of
    // the mask's stems classifies to a level the mask hides. Words in other scripts and the
    // Unicode case-folding of the expressions are left to the classifier: any byte above
    // 0x7F says "may", as does a syslog priority's "<".
    struct Stem
    {
        LogLevel level;
        char text[4];
    };
    static constexpr Stem Stems[] = {
        {LogLevel::Trace, "trc"},   {LogLevel::Trace, "tra"},   {LogLevel::Trace, "vrb"},   {LogLevel::Trace, "ver"},
        {LogLevel::Debug, "dbg"},   {LogLevel::Debug, "dbu"},   {LogLevel::Debug, "deb"},   {LogLevel::Info, "inf"},
        {LogLevel::Info, "not"},    {LogLevel::Warning, "wrn"}, {LogLevel::Warning, "war"}, {LogLevel::Error, "err"},
        {LogLevel::Error, "fai"},   {LogLevel::Fatal, "ftl"},   {LogLevel::Fatal, "fat"},   {LogLevel::Fatal, "cri"},
        {LogLevel::Fatal, "pan"},
    };
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size();
    if (n > 0 && p[0] == '<')
        return true;
    // The stems' first letters, as a mask over the lower-case letters.
    std::uint32_t firsts = 0;
    for (const Stem& stem : Stems) {
        if (Shows(mask, stem.level))
            firsts |= 1u << unsigned(stem.text[0] - 'a');
    }
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c >= 0x80)
            return true;
        const unsigned char lower = c | 0x20;
        if (lower < 'a' || lower > 'z' || ((firsts >> unsigned(lower - 'a')) & 1u) == 0 || i + 2 >= n)
            continue;
        const unsigned char second = p[i + 1] | 0x20;
        const unsigned char third = p[i + 2] | 0x20;
        for (const Stem& stem : Stems) {
            if (stem.text[0] == char(lower) && stem.text[1] == char(second) && stem.text[2] == char(third) && Shows(mask, stem.level))
                return true;
        }
    }
    return false;
}

namespace {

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

    const bool byteText = reader.UnitSize() == 1;
    QString text; // one decoding buffer for the rows classified and not kept
    const auto decodeInto = [&](std::span<const std::byte> bytes) -> QStringView {
        const std::size_t room = LenientDecoding::MaxUnits(bytes.size());
        if (std::size_t(text.size()) < room)
            text.resize(qsizetype(std::max<std::size_t>(room, 4096)));
        const std::size_t units = LenientDecoding::Decode(reader.Codec(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                          bytes.size(), reinterpret_cast<char16_t*>(text.data()));
        return QStringView(text).first(qsizetype(units));
    };

    LogDataReader::SequentialScan scan = reader.BeginSequentialScan(32768, FileOffset::Unlimited());
    FilterPageRows pageRows;
    FileOffset offset = cursor.Offset;
    bool first = true;
    const auto tail = [&]() {
        if (!levelKnown) {
            const QByteArray bytes = LogDataReader::ReadWindow(reader.File(), unknownStart, ByteCount(unknownLength), token);
            level = LogLevels::Classify(decodeInto(std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size())))), false);
        }
        page.Tail = FilterCursor{lastStart, level, sourceLine, relativeLine};
        return std::move(page);
    };
    for (;;) {
        pageRows.rows.clear();
        const LogPage read = scan.VisitPage(offset, token, end, 32768, pageRows);
        std::optional<FileOffset> nextRead;
        if (read.HasMore && read.NextOffset > offset)
            nextRead = read.NextOffset;
        for (const LogDataReader::RowBytes& row : pageRows.rows) {
            if (row.StartOffset >= end)
                return tail();
            // FileRows reads a line the page's byte limit cut (a short first row) again from
            // its start with the next page.
            if (read.HasMore && row.IsTruncated && !row.StartsWithinLine && row.StartOffset > read.StartOffset
                && decodeInto(row.Content).size() <= 1023) {
                nextRead = row.StartOffset;
                break;
            }
            Platform::ThrowIfCancellationRequested(token);
            if (!row.StartsWithinLine) {
                if (!first) {
                    ++relativeLine;
                    sourceLine = Shifted(sourceLine, 1);
                }
                if (byteText && !MayCarryLevel(row.Content, mask)) {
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
                continue;
            if (std::int64_t(page.Rows.size()) >= maxRows || chars >= maxChars) {
                page.Next = FilterCursor{row.StartOffset, level, sourceLine, relativeLine};
                return page;
            }
            const QString rowText = LenientDecoding::Decode(reader.Codec(), row.Content);
            chars += rowText.size();
            page.Rows.push_back(FilterRow{rowText, level, row.StartsWithinLine, sourceLine, relativeLine, row.StartOffset, row.EndOffset});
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
