/*
 * Holds the non-template helpers that the JSON codecs share for raising errors, hashing, printing
 * and strict parsing, plus the Base64 and date-time reads. A codec that meets a bad value throws
 * JsonReadError, and the enclosing array, map and record readers prepend their path segments as it
 * unwinds. ReadJsonElement then passes it to ThrowJsonError, which turns it into the Platform
 * error callers see.
 */
#include "platform/JsonRecord.h"

#include "platform/Errors.h"

#include <charconv>

namespace Velkaris::Demo::Platform {

void ThrowJsonRead(const QString& message)
{
    throw JsonReadError(message);
}

void ThrowJsonKind(const JsonValue& value, const char* expected)
{
    if (value.IsNull())
        ThrowJsonRead(QStringLiteral("значение null недопустимо, ожидалось: %1.").arg(QString::fromUtf8(expected)));
    ThrowJsonRead(QStringLiteral("неверный тип значения, ожидалось: %1.").arg(QString::fromUtf8(expected)));
}

void ThrowJsonError(const JsonReadError& error)
{
    // Segments ".tabs" and "[1]" give "$.tabs[1]"; a failure at the root leaves just "$".
    const QString path = QStringLiteral("$") + error.Path();
    ThrowError(ErrorKind::Json, QStringLiteral("Некорректный JSON (%1): %2").arg(path, error.Message()));
}

// The result depends on the order of the calls, so swapping two fields or list items normally
// changes the hash.
std::size_t HashCombine(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t HashDouble(double value)
{
    // JsonCodec<double>::Equal treats all NaNs as equal, so they must share one hash whatever
    // their bits.
    if (std::isnan(value))
        return 0x7ff8;
    if (value == 0)
        return 0; // +0 and -0 are equal
    return std::hash<double>()(value);
}

void PrintDouble(QString& out, double value)
{
    if (!std::isfinite(value)) {
        out += QString::number(value);
        return;
    }
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminator, so the length comes from result.ptr.
    out += QLatin1String(text, result.ptr - text);
}

bool ParseDecimalKey(std::string_view text, std::int64_t& value)
{
    if (text.empty() || text.front() == '+')
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the whole text to be consumed refuses "12x"; overflow fails through ec. Leading
    // zeros pass, so "007" and "7" are the same key.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

QByteArray JsonCodec<QByteArray>::Read(const JsonValue& v)
{
    if (v.kind != JsonValue::Kind::String)
        ThrowJsonKind(v, "строка Base64");
    const std::string& text = v.text;
    // Checked up front because fromBase64 by default skips invalid characters instead of failing.
    // "TQ==" passes, "TQ=A" does not, and an empty string gives an empty array.
    bool valid = text.size() % 4 == 0;
    for (std::size_t i = 0; valid && i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (alphabet)
            continue;
        // Padding: only the last one or two characters.
        valid = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    }
    if (!valid)
        ThrowJsonRead(QStringLiteral("некорректная строка Base64."));
    return QByteArray::fromBase64(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
}

std::int64_t DateTimeCodec::Read(const JsonValue& v)
{
    if (v.kind != JsonValue::Kind::String)
        ThrowJsonKind(v, "дата и время");
    std::int64_t ticks = 0;
    if (!ParseDateTimeTicks(v.text, ticks))
        ThrowJsonRead(QStringLiteral("некорректная дата и время «%1».").arg(v.ToQString()));
    return ticks;
}

void DateTimeCodec::Print(QString& out, std::int64_t v)
{
    // Out-of-range ticks print as a plain number, so -1 gives "-1" and never reaches the
    // formatter.
    if (v < 0 || v > 3'155'378'975'999'999'999) {
        out += QString::number(v);
        return;
    }
    out += QLatin1String(FormatDateTimeTicks(v));
    out += u'Z';
}

} // namespace Velkaris::Demo::Platform
