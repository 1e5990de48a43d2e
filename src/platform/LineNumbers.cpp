/*
 * Converts integers to text with full stops between groups of three digits and back, and writes
 * byte counts in binary units with Russian number format. With grouping allowed, Parse reads back
 * whatever Format writes, the smallest 64-bit value included.
 */
#include "platform/LineNumbers.h"

#include <QLocale>

#include <algorithm>
#include <iterator>
#include <limits>

namespace Velkaris::Demo {

QString LineNumbers::Format(std::int64_t value)
{
    // The magnitude as unsigned, so the smallest value has one too.
    std::uint64_t magnitude = value < 0 ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
    // Filled from the end backwards. The longest result has 19 digits, 6 full stops and a sign, 26
    // units in all.
    char16_t buffer[32];
    char16_t* const end = buffer + 32;
    char16_t* p = end;
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0)
            *--p = u'.';
        *--p = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (value < 0)
        *--p = u'-';
    return QString(reinterpret_cast<const QChar*>(p), end - p);
}

std::optional<std::int64_t> LineNumbers::Parse(const QString& text, bool fullStopGroups)
{
    const QString trimmed = text.trimmed();
    qsizetype at = 0;
    const bool negative = at < trimmed.size() && trimmed[at] == u'-';
    if (at < trimmed.size() && (trimmed[at] == u'+' || trimmed[at] == u'-'))
        ++at;
    // A digit must follow the optional sign, so "", "-" and ".5" are refused.
    if (at == trimmed.size() || trimmed[at] < u'0' || trimmed[at] > u'9')
        return std::nullopt;
    // The magnitude may reach 2^63 for the smallest negative value.
    const std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t value = 0;
    for (; at < trimmed.size(); ++at) {
        const QChar c = trimmed[at];
        // Group sizes are not checked: "1.2.3" reads as 123.
        if (fullStopGroups && c == u'.')
            continue;
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c.unicode() - u'0');
        // Tests for overflow before multiplying. With the positive limit and 922337203685477580
        // read so far, a final 7 passes and an 8 is refused.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (!negative)
        return std::int64_t(value);
    // A magnitude of 2^63 does not fit the signed type, so one less is negated and the one
    // subtracted afterwards.
    return value == 0 ? 0 : -std::int64_t(value - 1) - 1;
}

QString LineNumbers::FormatBinarySize(std::int64_t bytes, int unitCount)
{
    static const char16_t* const units[] = {u"Б", u"КиБ", u"МиБ", u"ГиБ", u"ТиБ", u"ПиБ"};
    // Raising the count to 1 first keeps a negative number from turning into a huge unsigned one.
    const std::size_t count = std::clamp<std::size_t>(std::size_t(std::max(unitCount, 1)), 1, std::size(units));
    double value = double(bytes);
    std::size_t unit = 0;
    // The last allowed unit takes whatever remains: 1048576 with two units gives "1024 КиБ".
    // Negative counts stay in bytes.
    while (value >= 1024 && unit + 1 < count) {
        value *= 1.0 / 1024;
        ++unit;
    }
    QLocale russian(QLocale::Russian, QLocale::Russia);
    russian.setNumberOptions(QLocale::OmitGroupSeparator);
    QString number = russian.toString(value, 'f', 1);
    // Drops a zero decimal, so 1536 gives "1,5 КиБ" but 2048 gives "2 КиБ".
    if (number.endsWith(QStringLiteral(",0")))
        number.chop(2);
    return number + u' ' + QString::fromUtf16(units[unit]);
}

} // namespace Velkaris::Demo
