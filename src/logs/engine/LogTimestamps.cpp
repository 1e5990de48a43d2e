#include "logs/engine/LogTimestamps.h"

#include "logs/engine/LenientDecoders.h"

#include "editor/engine/TextMatcher.h"
#include "logs/engine/LogDataReader.h"
#include "platform/Errors.h"

#include <QDate>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

namespace Velkaris::Demo::Logs::LogTimestamps {

namespace {

const QString TimestampPattern = QStringLiteral(
    R"((?<date>\d{4}-\d{2}-\d{2})[ T](?<time>\d{2}:\d{2}:\d{2}(?:\.\d+)?)|(?<clock>\d{2}:\d{2}:\d{2}(?:\.\d+)?))");

// The compiled pattern and its group numbers, made once per process and shared by threads.
struct TimestampExpression
{
    Editor::TextMatcher Matcher;
    int Date = -1;
    int Time = -1;
    int Clock = -1;

    static const TimestampExpression& Get()
    {
        static const TimestampExpression expression = [] {
            const Editor::Regex regex = Editor::Regex::Compile(TimestampPattern, false, false);
            const Editor::SearchOptions options{TimestampPattern, true, true, false};
            TimestampExpression made{Editor::TextMatcher(options, regex, false)};
            made.Date = regex.GroupNumber(u"date");
            made.Time = regex.GroupNumber(u"time");
            made.Clock = regex.GroupNumber(u"clock");
            return made;
        }();
        return expression;
    }
};

// A run of exactly `count` ASCII digits at `at`.
std::optional<int> TimestampDigits(QStringView text, qsizetype at, int count) noexcept
{
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + int(c - u'0');
    }
    return value;
}

bool TimestampSeparator(QStringView text, qsizetype at, char16_t expected) noexcept
{
    return at < text.size() && text[at].unicode() == expected;
}

bool IsLeapYear(int year) noexcept
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

std::optional<std::int64_t> DateTicks(int year, int month, int day) noexcept
{
    static constexpr int MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return std::nullopt;
    const int last = MonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day > last)
        return std::nullopt;
    const std::int64_t y = year - 1;
    std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m)
        days += MonthDays[m - 1] + (m == 2 && IsLeapYear(year) ? 1 : 0);
    days += day - 1;
    return days * TicksPerDay;
}

std::optional<std::int64_t> ParseTimeOfDay(QStringView text) noexcept
{
    const auto hours = TimestampDigits(text, 0, 2);
    const auto minutes = TimestampDigits(text, 3, 2);
    const auto seconds = TimestampDigits(text, 6, 2);
    if (!hours || !minutes || !seconds || !TimestampSeparator(text, 2, u':') || !TimestampSeparator(text, 5, u':'))
        return std::nullopt;
    if (*hours > 23 || *minutes > 59 || *seconds > 59)
        return std::nullopt;
    std::int64_t ticks = (std::int64_t(*hours) * 3600 + *minutes * 60 + *seconds) * TicksPerSecond;
    if (text.size() == 8)
        return ticks;
    if (!TimestampSeparator(text, 8, u'.'))
        return std::nullopt;
    const qsizetype digits = text.size() - 9;
    if (digits < 1 || digits > 7)
        return std::nullopt;
    const auto fraction = TimestampDigits(text, 9, int(digits));
    if (!fraction)
        return std::nullopt;
    std::int64_t scaled = *fraction;
    for (qsizetype i = digits; i < 7; ++i)
        scaled *= 10;
    return ticks + scaled;
}

std::optional<std::int64_t> ParseDateTime(QStringView text) noexcept
{
    const auto year = TimestampDigits(text, 0, 4);
    const auto month = TimestampDigits(text, 5, 2);
    const auto day = TimestampDigits(text, 8, 2);
    if (!year || !month || !day || !TimestampSeparator(text, 4, u'-') || !TimestampSeparator(text, 7, u'-')
        || !TimestampSeparator(text, 10, u' '))
        return std::nullopt;
    const auto date = DateTicks(*year, *month, *day);
    if (!date)
        return std::nullopt;
    const auto time = ParseTimeOfDay(text.sliced(11));
    if (!time)
        return std::nullopt;
    return *date + *time;
}

std::int64_t TodayTicks()
{
    const QDate today = QDate::currentDate();
    return DateTicks(today.year(), today.month(), today.day()).value_or(0);
}

namespace {

bool TimestampAsciiDigit(char16_t c) noexcept
{
    return c >= u'0' && c <= u'9';
}

// The scans below read a row as units of either kind: UTF-16 code units, or the bytes of an
// encoding whose bytes below 0x80 are ASCII.
template <typename Unit>
struct TimestampText
{
    const Unit* p;
    qsizetype size;
    char16_t operator[](qsizetype i) const noexcept { return char16_t(p[i]); }
};

// "dd:dd:dd" at `at`, ASCII digits.
template <typename Unit>
bool TimestampClockAt(TimestampText<Unit> text, qsizetype at) noexcept
{
    if (at < 0 || at + 8 > text.size)
        return false;
    const Unit* p = text.p + at;
    return TimestampAsciiDigit(p[0]) && TimestampAsciiDigit(p[1]) && p[2] == u':' && TimestampAsciiDigit(p[3])
        && TimestampAsciiDigit(p[4]) && p[5] == u':' && TimestampAsciiDigit(p[6]) && TimestampAsciiDigit(p[7]);
}

// The clock at `at` with its optional fraction: its length.
template <typename Unit>
qsizetype TimestampClockLength(TimestampText<Unit> text, qsizetype at) noexcept
{
    qsizetype end = at + 8;
    if (end + 1 < text.size && text[end] == u'.' && TimestampAsciiDigit(text[end + 1])) {
        end += 1;
        while (end < text.size && TimestampAsciiDigit(text[end]))
            ++end;
    }
    return end - at;
}

// "dddd-dd-dd" followed by a space or "T" and a clock at `at`.
template <typename Unit>
bool TimestampDateTimeAt(TimestampText<Unit> text, qsizetype at) noexcept
{
    if (at < 0 || at + 19 > text.size)
        return false;
    const Unit* p = text.p + at;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!TimestampAsciiDigit(p[i]))
            return false;
    return p[4] == u'-' && p[7] == u'-' && (p[10] == u' ' || p[10] == u'T') && TimestampClockAt(text, at + 11);
}

bool TimestampIsAscii(QStringView text) noexcept
{
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    char16_t any = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        any |= p[i];
    return any < 0x80;
}

// DateTicks of the last date asked on this thread: the rows of a log share their dates.
std::optional<std::int64_t> CachedDateTicks(int year, int month, int day) noexcept
{
    thread_local int lastYear = 0, lastMonth = 0, lastDay = 0;
    thread_local std::optional<std::int64_t> lastTicks;
    if (year != lastYear || month != lastMonth || day != lastDay) {
        lastTicks = DateTicks(year, month, day);
        lastYear = year;
        lastMonth = month;
        lastDay = day;
    }
    return lastTicks;
}

// The first match of the pattern in an ASCII text and where it ends.
struct AsciiTimestamp
{
    bool matched = false;
    // One past the last unit the scan read: units beyond it did not decide the answer.
    qsizetype reach = 0;
    // One past the match, fraction digits included.
    qsizetype end = 0;
    // The match's time; none when the match is no valid time.
    std::optional<std::int64_t> ticks;
};

// The pattern's first match in a row of ASCII text, found without the expression engine
// (where a digit can only be an ASCII digit, the two agree): every match holds a clock, at
// its start or 11 characters in, so none starts before the first clock less 11.
template <typename Unit>
AsciiTimestamp ReadAsciiTimestamp(TimestampText<Unit> text, std::int64_t today)
{
    qsizetype clock = -1;
    for (qsizetype colon = 2; colon < text.size; ++colon) {
        if (text[colon] == u':' && TimestampClockAt(text, colon - 2)) {
            clock = colon - 2;
            break;
        }
    }
    if (clock < 0)
        return AsciiTimestamp{false, text.size, 0, std::nullopt};
    // The match's shape is checked by now (ASCII digits and separators where they belong, one
    // to seven fraction digits): what is left of the exact parse is the ranges of its fields.
    const auto number = [&](qsizetype at, int count) {
        int value = 0;
        for (int i = 0; i < count; ++i)
            value = value * 10 + int(text[at + i] - u'0');
        return value;
    };
    const auto clockTicks = [&](qsizetype at, qsizetype length) -> std::optional<std::int64_t> {
        const int hours = number(at, 2), minutes = number(at + 3, 2), seconds = number(at + 6, 2);
        if (hours > 23 || minutes > 59 || seconds > 59)
            return std::nullopt;
        std::int64_t fraction = 0;
        for (qsizetype i = 9; i < 16; ++i)
            fraction = fraction * 10 + (i < length ? int(text[at + i] - u'0') : 0);
        return (std::int64_t(hours) * 3600 + minutes * 60 + seconds) * TicksPerSecond + fraction;
    };
    const auto parse = [&](qsizetype at, qsizetype length, bool withDate) -> std::optional<std::int64_t> {
        if (!withDate)
            return clockTicks(at, length);
        const auto date = CachedDateTicks(number(at, 4), number(at + 5, 2), number(at + 8, 2));
        const auto time = date ? clockTicks(at + 11, length - 11) : std::nullopt;
        if (!time)
            return std::nullopt;
        return *date + *time;
    };
    // The clock search read up to the clock's end, the date look-back up to 19 units past
    // the clock's start, the fraction up to two units past the match. The answer is built
    // once from plain values: a record assembled field by field and then copied is read
    // back through wider loads than it was written with, which stalls every row.
    const auto reached = [&](qsizetype end) { return std::min(text.size, std::max(clock + 19, end + 2)); };
    for (qsizetype at = std::max<qsizetype>(0, clock - 11); at <= clock; ++at) {
        if (TimestampDateTimeAt(text, at)) {
            const qsizetype timeLength = TimestampClockLength(text, at + 11);
            const qsizetype end = at + 11 + timeLength;
            return AsciiTimestamp{true, reached(end), end, timeLength <= MaxTimeLength ? parse(at, 11 + timeLength, true) : std::nullopt};
        }
        if (TimestampClockAt(text, at)) {
            const qsizetype length = TimestampClockLength(text, at);
            const qsizetype end = at + length;
            std::optional<std::int64_t> ticks;
            if (length <= MaxTimeLength)
                if (const auto time = parse(at, length, false))
                    ticks = today + *time;
            return AsciiTimestamp{true, reached(end), end, ticks};
        }
    }
    return AsciiTimestamp{false, text.size, 0, std::nullopt}; // not reached: a clock matches at `clock`
}

// Whether bytes below 0x80 decode to the same ASCII characters and every other byte to a
// character above ASCII (or U+FFFD) in this codec.
bool IsAsciiTransparent(TextCodec codec)
{
    if (codec == TextCodec::Utf8)
        return true;
    if (codec != TextCodec::Windows1251)
        return false;
    static const bool transparent = [] {
        for (int b = 0; b < 256; ++b) {
            const std::uint8_t byte = std::uint8_t(b);
            char16_t unit = 0;
            if (LenientDecoding::Decode(TextCodec::Windows1251, &byte, 1, &unit) != 1 || (b < 0x80 ? unit != b : unit < 0x80))
                return false;
        }
        return true;
    }();
    return transparent;
}

// The timestamp of a row given as bytes of an ASCII-transparent codec, when its ASCII
// beginning decides it. The scan runs over all the bytes, any above 0x7F taken for a
// character that is no digit and no separator; its answer stands when every byte it read
// is ASCII and it found a match. Then no character beyond could have joined the match (the
// fraction's "." and the digit after it were read), nor begun an earlier one (each holds a
// clock, and none lies before the first ASCII clock). Otherwise nothing is decided.
std::optional<std::optional<std::int64_t>> ReadTimestampFromAsciiStart(std::span<const std::byte> row, std::int64_t today)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(row.data());
    const AsciiTimestamp found = ReadAsciiTimestamp(TimestampText<unsigned char>{bytes, qsizetype(row.size())}, today);
    qsizetype i = 0;
    for (std::uint64_t word = 0; i + 8 <= found.reach; i += 8) {
        std::memcpy(&word, bytes + i, 8);
        if ((word & 0x8080808080808080ull) != 0)
            return std::nullopt;
    }
    for (; i < found.reach; ++i)
        if (bytes[i] >= 0x80)
            return std::nullopt;
    // Without a match the whole row was read: all ASCII, it has none.
    return found.ticks;
}

} // namespace

std::optional<std::int64_t> ReadTimestamp(QStringView text, std::int64_t today)
{
    if (TimestampIsAscii(text))
        return ReadAsciiTimestamp(TimestampText<char16_t>{reinterpret_cast<const char16_t*>(text.utf16()), text.size()}, today).ticks;
    return ReadTimestampWithExpression(text, today);
}

std::optional<std::int64_t> ReadRowTimestamp(std::span<const std::byte> row, TextCodec codec, std::int64_t today, QString& scratch)
{
    if (IsAsciiTransparent(codec))
        if (const auto decided = ReadTimestampFromAsciiStart(row, today))
            return *decided;
    const std::size_t room = LenientDecoding::MaxUnits(row.size());
    if (std::size_t(scratch.size()) < room)
        scratch.resize(qsizetype(std::max<std::size_t>(room, 4096)));
    const std::size_t units = LenientDecoding::Decode(codec, reinterpret_cast<const std::uint8_t*>(row.data()), row.size(),
                                                      reinterpret_cast<char16_t*>(scratch.data()));
    return ReadTimestamp(QStringView(scratch).first(qsizetype(units)), today);
}

std::optional<std::int64_t> ReadTimestampWithExpression(QStringView text, std::int64_t today)
{
    const TimestampExpression& expression = TimestampExpression::Get();
    const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
    Editor::TextMatcher::Matches matches = expression.Matcher.EnumerateMatches(units);
    matches.SetAttemptBudget(std::chrono::milliseconds(MatchBudgetMs));
    if (!matches.MoveNext())
        return std::nullopt;
    if (const auto date = matches.Group(expression.Date)) {
        const auto time = matches.Group(expression.Time);
        if (!time || time->Length > MaxTimeLength)
            return std::nullopt;
        const QString joined = text.sliced(date->Index, date->Length).toString() + QLatin1Char(' ')
            + text.sliced(time->Index, time->Length);
        return ParseDateTime(joined);
    }
    const auto clock = matches.Group(expression.Clock);
    if (!clock || clock->Length > MaxTimeLength)
        return std::nullopt;
    const auto time = ParseTimeOfDay(text.sliced(clock->Index, clock->Length));
    if (!time)
        return std::nullopt;
    return today + *time;
}

std::optional<std::int64_t> ParseRequestedTime(QStringView text, std::optional<QStringView> firstRowText,
                                               std::int64_t today)
{
    if (const auto both = ParseDateTime(text))
        return both;
    const auto time = ParseTimeOfDay(text);
    if (!time)
        return std::nullopt;
    std::int64_t date = today;
    if (firstRowText)
        if (const auto shown = ReadTimestamp(*firstRowText, today))
            date = *shown - *shown % TicksPerDay;
    return date + *time;
}

std::optional<double> ParsePercent(QStringView text)
{
    const QString trimmed = text.trimmed().toString();
    std::string ascii;
    ascii.reserve(std::size_t(trimmed.size()));
    for (const QChar c : trimmed) {
        if (c.unicode() >= 0x80)
            return std::nullopt;
        ascii.push_back(char(c.unicode()));
    }
    std::string_view digits(ascii);
    // from_chars takes a minus sign but not a plus sign; neither may be doubled.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || (digits.front() == '-' && digits.size() > 1 && digits[1] == '+'))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    if (std::isnan(value) || value < 0 || value > 100)
        return std::nullopt;
    return value;
}

std::optional<FileOffset> FindTimeOffset(const LogDataReader& reader, FileOffset from, FileOffset length,
                                         std::int64_t ticks, std::int64_t today, const std::stop_token& token)
{
    // Rows are decoded one at a time into one buffer as the page read hands them over, and
    // the first record at or after the time ends the page's work.
    struct TimeRows final : LogDataReader::RowVisitor
    {
        const LogDataReader* reader = nullptr;
        std::int64_t ticks = 0;
        std::int64_t today = 0;
        std::optional<FileOffset> found;
        std::size_t rows = 0;
        QString text;
        void Row(const LogDataReader::RowBytes& row) override
        {
            ++rows;
            // A piece of a long line is not a record, whatever it holds.
            if (found || row.StartsWithinLine)
                return;
            const auto time = ReadRowTimestamp(row.Content, reader->Codec(), today, text);
            if (time && *time >= ticks)
                found = row.StartOffset;
        }
    } rows;
    rows.reader = &reader;
    rows.ticks = ticks;
    rows.today = today;
    LogDataReader::SequentialScan scan = reader.BeginSequentialScan(ScanPageBytes, length);
    FileOffset offset = from;
    while (offset < length) {
        Platform::ThrowIfCancellationRequested(token);
        rows.rows = 0;
        const LogPage page = scan.VisitPage(offset, token, length, ScanPageBytes, rows);
        if (rows.rows == 0 || page.NextOffset <= offset)
            return std::nullopt;
        if (rows.found)
            return rows.found;
        offset = page.NextOffset;
    }
    return std::nullopt;
}

} // namespace Velkaris::Demo::Logs::LogTimestamps
