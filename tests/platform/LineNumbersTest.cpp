/*
 * Checks LineNumbers::Format and LineNumbers::Parse against tables of literal texts and values.
 * Format has to group digits by three with full stops whatever the default QLocale is, and Parse
 * has to give back a value, or an empty optional when it refuses the text.
 */
#include "platform/LineNumbers.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <limits>
#include <optional>

using Velkaris::Demo::LineNumbers;

TEST(LineNumbers, GroupsOfThreeWithFullStops)
{
    const struct { std::int64_t value; const char* text; } cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1.000"},
        {-999, "-999"},
        {-1000, "-1.000"},
        {-1234, "-1.234"},
        {12345, "12.345"},
        {123456, "123.456"},
        {1234567, "1.234.567"},
        {std::numeric_limits<std::int64_t>::max(), "9.223.372.036.854.775.807"},
        {std::numeric_limits<std::int64_t>::min(), "-9.223.372.036.854.775.808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LineNumbers::Format(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(LineNumbers, SameUnderAnyRegionalSetting)
{
    // A default-constructed QLocale copies the process-wide default, so it is kept here and put
    // back after the loop for the tests that follow. EXPECT_EQ does not leave the function, so a
    // mismatch still reaches the restoring line.
    const QLocale previous;
    for (const char* name : {"ru_RU", "de_DE", "en_US", "hi_IN"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        EXPECT_EQ(LineNumbers::Format(-1234567), QStringLiteral("-1.234.567")) << name;
    }
    QLocale::setDefault(previous);
}

TEST(LineNumbers, ParsesWholeNumbersWithinTheirRange)
{
    constexpr auto none = std::optional<std::int64_t>();
    const struct
    {
        const char* text;
        // With grouping, "1.234" is 1234; without it, the full stop makes the same text invalid.
        bool grouped;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"  1.234 ", true, 1234},
        {"1.234", false, none},
        {"+42", false, 42},
        {"-0", false, 0},
        {"1.5", false, none},
        {"1 000", false, none},
        {"abc", false, none},
        {"", false, none},
        {"-", true, none},
        {".5", true, none},
        {"\u0661", false, none},
        {"9.223.372.036.854.775.807", true, std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", false, none},
        {"-9223372036854775808", false, std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", false, none},
        // Twenty digits whose product would wrap around 2^64 back into range.
        {"18446744073709551617", true, none},
    };
    // The last row is 2^64 + 1, which unchecked 64-bit arithmetic would turn into 1.
    for (const auto& c : cases)
        EXPECT_EQ(LineNumbers::Parse(QString::fromUtf8(c.text), c.grouped), c.value) << c.text;
}
