/*
 * Checks the timestamp functions in layers: calendar dates turned into ticks, exact parsing of
 * typed text, the search for the first timestamp in a row, and the times and percentages a user
 * types. Many expected values are built by At, which itself relies on DateTicks, so the first test
 * pins DateTicks to fixed numbers. Two randomized tests send altered rows both to a direct reader
 * and to ReadTimestampWithExpression and demand equal answers. Their seeds are constants, so a
 * failing row comes up again on the next run.
 */
#include "LogTestFile.h"

#include "documents/TextDecoders.h"
#include "logs/engine/LenientDecoders.h"
#include "logs/engine/LogTimestamps.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace Velkaris::Testing {
namespace {

namespace Times = Demo::Logs::LogTimestamps;

// One tick is the seventh fraction digit of a second, so ".5" is 5,000,000 ticks and ".0000001" is
// 1.
constexpr std::int64_t Second = Times::TicksPerSecond;

// Builds an expected value from calendar parts; the fraction is in ticks, so a quarter of a second
// is 2'500'000. The date is dereferenced unchecked and must exist, and the clock parts are added
// as they come, without a range check.
std::int64_t At(int year, int month, int day, int h, int m, int s, std::int64_t fraction = 0)
{
    return *Times::DateTicks(year, month, day) + (std::int64_t(h) * 3600 + m * 60 + s) * Second + fraction;
}

TEST(LogTimestampsTest, DatesCountTicksFromTheFirstDayAndFollowTheCalendar)
{
    // Day one counts as zero, so the ticks of a date are the days passed since then times
    // TicksPerDay.
    EXPECT_EQ(Times::DateTicks(1, 1, 1), 0);
    EXPECT_EQ(Times::DateTicks(1, 1, 2), Times::TicksPerDay);
    // 1970-01-01 is 719,162 days after 0001-01-01.
    EXPECT_EQ(Times::DateTicks(1970, 1, 1), 719162 * Times::TicksPerDay);
    struct Case
    {
        int year, month, day;
        bool valid;
    };
    // The leap rule is tested on both sides of the century: 1900 divides by 100 but not by 400 and
    // has no 29 February, while 2000 divides by 400 and has one. Year 0, month 13 and day 0 lie
    // just outside their ranges.
    const std::vector<Case> cases = {
        {2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true}, {2024, 4, 31, false},
        {2024, 12, 31, true}, {2024, 13, 1, false}, {0, 1, 1, false},     {9999, 12, 31, true}, {2024, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << '-' << c.month << '-' << c.day);
        // Only acceptance is compared here; the values rest on the three fixed dates above.
        EXPECT_EQ(Times::DateTicks(c.year, c.month, c.day).has_value(), c.valid);
    }
}

TEST(LogTimestampsTest, ExactParsingTakesOnlyTheTwoFormsWithUpToSevenFractionDigits)
{
    struct Case
    {
        const char16_t* text;
        std::optional<std::int64_t> ticks;
    };
    // Fraction digits fill seven places from the left: ".5" is 5'000'000 ticks and ".1234567" is
    // 1'234'567. An eighth digit is refused, not cut off, and so are a bare point, outer spaces, a
    // one-digit month, hour 24 and second 60.
    const std::vector<Case> cases = {
        {u"2024-03-05 14:07:09", At(2024, 3, 5, 14, 7, 9)},
        {u"2024-03-05 14:07:09.5", At(2024, 3, 5, 14, 7, 9, 5'000'000)},
        {u"2024-03-05 14:07:09.1234567", At(2024, 3, 5, 14, 7, 9, 1'234'567)},
        {u"2024-03-05 14:07:09.12345678", std::nullopt},
        {u"2024-03-05 14:07:09.", std::nullopt},
        {u"2024-03-05T14:07:09", std::nullopt},
        {u" 2024-03-05 14:07:09", std::nullopt},
        {u"2024-03-05 14:07:09 ", std::nullopt},
        {u"2024-02-30 00:00:00", std::nullopt},
        {u"2024-03-05 24:00:00", std::nullopt},
        {u"2024-03-05 23:60:00", std::nullopt},
        {u"2024-03-05 23:59:60", std::nullopt},
        {u"2024-3-05 14:07:09", std::nullopt},
        // Digits of another script look like digits to a pattern, not to the parser.
        {u"٢٠٢٤-03-05 14:07:09", std::nullopt},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(Times::ParseDateTime(text), c.ticks);
    }
    EXPECT_EQ(Times::ParseTimeOfDay(u"00:00:00.0000001"), 1);
    // 23 × 3600 + 59 × 60 + 59 = 86,399, the last whole second of a day.
    EXPECT_EQ(Times::ParseTimeOfDay(u"23:59:59"), 86399 * Second);
    EXPECT_EQ(Times::ParseTimeOfDay(u"7:00:00"), std::nullopt);
}

TEST(LogTimestampsTest, TheFirstTimestampOfARowCountsAndAClockTimeTakesTheGivenDate)
{
    // A fixed date stands in for today, so rows with a clock alone give the same ticks whenever
    // the test runs.
    const std::int64_t today = *Times::DateTicks(2030, 6, 1);
    struct Case
    {
        const char* name;
        const char16_t* row;
        std::optional<std::int64_t> ticks;
    };
    // Where a full timestamp is refused, the search doesn't fall back on a part of it: neither the
    // first seven of eight fraction digits nor the valid clock behind 30 February is taken. A
    // clock that comes first gets the given date, even if a full date follows later in the row.
    const std::vector<Case> cases = {
        {"date and time", u"[2024-03-05 14:07:09.250] INFO started", At(2024, 3, 5, 14, 7, 9, 2'500'000)},
        {"T between date and time", u"2024-03-05T14:07:09Z ERROR", At(2024, 3, 5, 14, 7, 9)},
        {"clock alone", u"14:07:09 worker ready", today + (14 * 3600 + 7 * 60 + 9) * Second},
        {"the first one wins", u"at 01:00:00 then 2024-03-05 02:00:00", today + 3600 * Second},
        {"eight fraction digits make no timestamp", u"2024-03-05 14:07:09.12345678 x", std::nullopt},
        {"an impossible date is no timestamp", u"2024-02-30 14:07:09 x", std::nullopt},
        {"nothing like a time", u"plain words", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both readers answer the same table, so these rows also pin the expression that the
        // randomized tests use as their reference.
        EXPECT_EQ(Times::ReadTimestamp(QString::fromUtf16(c.row), today), c.ticks);
        EXPECT_EQ(Times::ReadTimestampWithExpression(QString::fromUtf16(c.row), today), c.ticks);
    }
    // A row with other characters goes through the expression, which takes other digits too.
    EXPECT_EQ(Times::ReadTimestamp(u"запрос 14:07:09", today), today + (14 * 3600 + 7 * 60 + 9) * Second);
    // The clock in other digits is found first but yields no time, and the search ends there: the
    // readable 14:07:09 behind it isn't used.
    EXPECT_EQ(Times::ReadTimestamp(u"٠١:٠٠:٠٠ then 14:07:09", today), std::nullopt);
}

// A seeded stream of small edits to a row: characters changed to ones of an alphabet, cut or
// doubled, so the direct readers meet near-timestamps of every kind.
class RowMutator
{
public:
    explicit RowMutator(std::uint64_t seed) : m_state(seed) {}

    // Gives a number from 0 to bound - 1; the bound must not be zero. The unsigned state wraps at
    // 64 bits by design, and the upper bits are used because the low bits of such a generator
    // repeat after short periods.
    qsizetype Next(std::uint64_t bound)
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return qsizetype((m_state >> 33) % bound);
    }

    void Mutate(QString& text, const QString& alphabet, int mostChanges)
    {
        // The count is drawn below mostChanges, so 4 means zero to three edits and some rows stay
        // as they were. Positions are drawn from the current size, so the text must stay longer
        // than the number of cuts.
        for (qsizetype change = Next(std::uint64_t(mostChanges)); change > 0; --change) {
            const qsizetype at = Next(std::uint64_t(text.size()));
            switch (Next(3)) {
            case 0:
                text[at] = alphabet[Next(std::uint64_t(alphabet.size()))];
                break;
            case 1:
                text.remove(at, 1);
                break;
            default:
                text.insert(at, text[at]);
                break;
            }
        }
    }

private:
    std::uint64_t m_state;
};

// The direct scan of ASCII rows finds what the expression finds, on timestamps with one
// to three characters changed, cut or doubled, among other text.
TEST(LogTimestampsTest, TheScanOfAsciiRowsAgreesWithTheExpression)
{
    const std::int64_t today = *Times::DateTicks(2030, 6, 1);
    const QString seeds[] = {QStringLiteral("at 2024-03-05 14:07:09.5 ok"), QStringLiteral("2024-03-05T14:07:09 x"),
                             QStringLiteral("x 14:07:09.1234567 then 01:02:03"), QStringLiteral("12:00:00:00 2024-01-01 00:00:00")};
    // Only ASCII characters here: one other character would send the row through the expression,
    // and the test would compare the expression with itself.
    const QString alphabet = QStringLiteral("0123456789-:. Tx");
    RowMutator rows(0x2026121414ull);
    int found = 0;
    for (int row = 0; row < 20000; ++row) {
        QString text = seeds[rows.Next(std::size(seeds))];
        rows.Mutate(text, alphabet, 4);
        const auto direct = Times::ReadTimestamp(text, today);
        found += direct.has_value() ? 1 : 0;
        ASSERT_EQ(direct, Times::ReadTimestampWithExpression(text, today)) << text.toStdString();
    }
    // Two empty answers also agree, so enough rows must still hold a timestamp for the comparison
    // to mean anything.
    EXPECT_GT(found, 1000);
}

// A row read from its bytes answers as the expression does on its decoded text, in UTF-8 and
// code page 1251: rows with other characters (other digits among them, right after a clock
// or inside a fraction) and invalid bytes, whose ASCII beginning may or may not decide.
TEST(LogTimestampsTest, RowsReadFromTheirBytesAgreeWithTheExpression)
{
    const std::int64_t today = *Times::DateTicks(2030, 6, 1);
    const QString seeds[] = {QStringLiteral("2024-03-05 14:07:09.5 [INFO] запрос"), QStringLiteral("at 2024-03-05T14:07:09 ж"),
                             QStringLiteral("x 14:07:09.12 then ٠١:٠٠:٠٠"), QStringLiteral("ж 12:00:00 2024-01-01 00:00:00")};
    // The alphabets are indexed by UTF-16 unit, and U+1D7D3 takes two, so an edit puts in one half
    // of it; it becomes a whole character only if both halves meet.
    const struct
    {
        Demo::TextCodec codec;
        QString alphabet;
    } cases[] = {
        {Demo::TextCodec::Utf8, QStringLiteral("0123456789-:. Txж٣５") + QString::fromUcs4(U"\U0001D7D3", 1) + QChar(0xFFFD)},
        {Demo::TextCodec::Windows1251, QStringLiteral("0123456789-:. Txжё")},
    };
    RowMutator rows(0x2026121420ull);
    for (const auto& [codec, alphabet] : cases) {
        int found = 0;
        // Shared by the rows of one codec, so an answer that depended on what the previous row
        // left in it would show up as a mismatch.
        QString scratch;
        for (int row = 0; row < 20000; ++row) {
            QString text = seeds[rows.Next(std::size(seeds))];
            // Code page 1251 has no Arabic-Indic digits. The zeros become ASCII ones, so
            // "٠١:٠٠:٠٠" turns into "0١:00:00" with a single character left that can't be encoded.
            if (codec == Demo::TextCodec::Windows1251)
                text.replace(QStringLiteral("٠"), QStringLiteral("0"));
            rows.Mutate(text, alphabet, 5);
            QByteArray bytes = Demo::EncodeText(codec, Demo::CodecErrors::Replace, text);
            // The byte 0xFF never occurs in valid UTF-8. About one row in eight gets it, at any
            // byte, so it may also split a character.
            if (codec == Demo::TextCodec::Utf8 && rows.Next(8) == 0)
                bytes.insert(rows.Next(std::uint64_t(bytes.size())), char(0xFF));
            const auto span = std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size())));
            // The reference is decoded from the final bytes, not taken from text, because encoding
            // may have replaced characters and the extra byte is only in the bytes.
            const QString decoded = Demo::Logs::LenientDecoding::Decode(codec, span);
            const auto direct = Times::ReadRowTimestamp(span, codec, today, scratch);
            found += direct.has_value() ? 1 : 0;
            ASSERT_EQ(direct, Times::ReadTimestampWithExpression(decoded, today)) << decoded.toStdString();
        }
        EXPECT_GT(found, 1000);
    }
}

TEST(LogTimestampsTest, ARequestedTimeOfDayTakesTheDateOfTheFirstShownRowOrToday)
{
    const std::int64_t today = *Times::DateTicks(2030, 6, 1);
    const QString dated = QStringLiteral("2024-03-05 08:00:00 INFO first");
    const QString undated = QStringLiteral("no time here");
    // A typed date wins over both the row's date and today.
    EXPECT_EQ(Times::ParseRequestedTime(u"2024-01-02 03:04:05", dated, today), At(2024, 1, 2, 3, 4, 5));
    // Only the date is taken from the row; its 08:00:00 plays no part.
    EXPECT_EQ(Times::ParseRequestedTime(u"12:30:00", dated, today), At(2024, 3, 5, 12, 30, 0));
    EXPECT_EQ(Times::ParseRequestedTime(u"12:30:00", undated, today), today + (12 * 3600 + 30 * 60) * Second);
    EXPECT_EQ(Times::ParseRequestedTime(u"12:30:00", std::nullopt, today), today + (12 * 3600 + 30 * 60) * Second);
    EXPECT_EQ(Times::ParseRequestedTime(u"12:30", dated, today), std::nullopt);
}

TEST(LogTimestampsTest, APercentageUsesOnlyAPointAndLiesFromZeroToAHundred)
{
    struct Case
    {
        const char16_t* text;
        std::optional<double> value;
    };
    // A comma is refused, not read as a point, and "1.000" is one, not a thousand. Spaces are
    // dropped at the ends but not inside. "nan" needs its own case because it fails every
    // comparison, so a test for "below 0 or above 100" alone would let it pass.
    const std::vector<Case> cases = {
        {u"50.5", 50.5}, {u" 100 ", 100.0}, {u"0", 0.0},       {u"+25", 25.0},          {u"5e1", 50.0},
        {u"50,5", std::nullopt}, {u"150", std::nullopt}, {u"-1", std::nullopt}, {u"nan", std::nullopt},
        {u"", std::nullopt},     {u"1.000", 1.0},        {u"1 000", std::nullopt}, {u"++5", std::nullopt},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(Times::ParsePercent(text), c.value);
    }
}

} // namespace
} // namespace Velkaris::Testing
