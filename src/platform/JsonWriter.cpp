/*
 * Converts between calendar date-times and 100 ns tick counts, and builds a JSON document by
 * appending bytes to one growing buffer. A value or name first passes through BeforeValue, which
 * decides from the depth, the per-level item flags and the pending-name flag whether a comma and
 * line break are due. Extend then reserves room and the bytes are copied in. Calls have to follow
 * the document's structure: a name before a member's value, and an End for each Begin. Take hands
 * the finished bytes over.
 */
#include "platform/JsonWriter.h"

#include "platform/Errors.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Velkaris::Demo::Platform {

namespace {

constexpr std::int64_t TicksPerSecond = 10'000'000;
constexpr std::int64_t TicksPerDay = 86'400 * TicksPerSecond;
constexpr std::int64_t DaysBeforeUnixEpoch = 719'162; // 0001-01-01 .. 1970-01-01
constexpr std::int64_t MaxTicks = 3'155'378'975'999'999'999; // 9999-12-31T23:59:59.9999999

// Proleptic Gregorian calendar <-> days since 1970-01-01.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March here, which puts the leap day last; January and February belong
    // to the year before.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years, so yoe stays within
    // 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // The month becomes 0 for March up to 11 for February, and (153 * month + 2) / 5 gives the
    // days before it: 0 for March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and doe is 135080, so
    // 584388 + 135080 - 719468 gives 0.
    return era * 146097 + std::int64_t(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: for doe 146096 it gives 145999 / 365 = 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of DaysFromCivil: day 31 gives (155 + 2) / 153 = 1, which is
    // April, and the next line makes it the 1st.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// The month has to be 1 to 12, because it indexes the table; ParseDateTimeTicks checks that before
// calling.
unsigned DaysInMonth(std::int64_t y, unsigned m)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

[[noreturn]] void ThrowJson(const QString& message)
{
    ThrowError(ErrorKind::Json, message);
}

constexpr char HexDigits[] = "0123456789ABCDEF";

// Characters that stay literal: printable ASCII except the ones the profile escapes.
constexpr std::array<bool, 128> MakeLiteralTable()
{
    std::array<bool, 128> table{};
    for (int c = 0x20; c < 0x7F; ++c)
        table[std::size_t(c)] = true;
    // The vector loop in String tests these same characters. Both lists must change together, or
    // the escaping would depend on where a character stands in the text.
    for (char c : {'"', '\\', '&', '\'', '+', '<', '>', '`'})
        table[std::size_t(c)] = false;
    return table;
}
constexpr std::array<bool, 128> Literal = MakeLiteralTable();

} // namespace

QByteArray FormatDateTimeTicks(std::int64_t ticks)
{
    // The range keeps the divisions below non-negative and the year at four digits, so the longest
    // text, 27 characters and the terminator, fits the buffer.
    if (ticks < 0 || ticks > MaxTicks)
        ThrowJson(QStringLiteral("Дата и время вне допустимого диапазона: %1.").arg(ticks));
    const std::int64_t days = ticks / TicksPerDay;
    std::int64_t rest = ticks % TicksPerDay;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days - DaysBeforeUnixEpoch, year, month, day);
    const int hour = int(rest / (3600 * TicksPerSecond));
    rest %= 3600 * TicksPerSecond;
    const int minute = int(rest / (60 * TicksPerSecond));
    rest %= 60 * TicksPerSecond;
    const int second = int(rest / TicksPerSecond);
    int fraction = int(rest % TicksPerSecond);

    char text[32];
    int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int(year), month, day, hour, minute, second);
    if (fraction != 0) {
        // Drops trailing zeros but keeps leading ones through the padded width: 50000 ticks shrink
        // to 5 with 3 digits left and print as ".005". The loop ends because the fraction is not
        // zero.
        int digits = 7;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        n += std::snprintf(text + n, sizeof text - std::size_t(n), ".%0*d", digits, fraction);
    }
    return QByteArray(text, n);
}

bool ParseDateTimeTicks(std::string_view text, std::int64_t& ticks)
{
    std::size_t pos = 0;
    // Reads exactly `count` digits. The position may have moved when it fails, which does no harm
    // because the callers then give up on the whole text.
    auto digits = [&](int count, int& value) {
        if (pos + std::size_t(count) > text.size())
            return false;
        value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text[pos++];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        return true;
    };
    auto expect = [&](char c) {
        if (pos >= text.size() || text[pos] != c)
            return false;
        ++pos;
        return true;
    };

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day))
        return false;
    // The order matters: the month is checked before DaysInMonth uses it as an index.
    if (year < 1 || month < 1 || month > 12 || day < 1 || unsigned(day) > DaysInMonth(year, unsigned(month)))
        return false;
    std::int64_t fraction = 0;
    std::int64_t offsetTicks = 0;
    // A date alone means midnight UTC. A zone is accepted only after a time.
    if (pos < text.size()) {
        if (!expect('T') || !digits(2, hour) || !expect(':') || !digits(2, minute))
            return false;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            if (!digits(2, second))
                return false;
            if (pos < text.size() && text[pos] == '.') {
                ++pos;
                int count = 0;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    // An eighth digit would be finer than one tick, so it is refused rather than
                    // rounded.
                    if (++count > 7)
                        return false;
                    fraction = fraction * 10 + (text[pos++] - '0');
                }
                if (count == 0)
                    return false;
                // Scales the fraction to ticks: ".25" reads as 25 with two digits, and five
                // multiplications make it 2500000.
                for (; count < 7; ++count)
                    fraction *= 10;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return false;
        // Without a zone the offset stays zero, so the time is taken as UTC.
        if (pos < text.size()) {
            const char zone = text[pos++];
            if (zone == 'Z') {
                // UTC
            } else if (zone == '+' || zone == '-') {
                int zoneHours = 0, zoneMinutes = 0;
                if (!digits(2, zoneHours) || !expect(':') || !digits(2, zoneMinutes) || zoneHours > 14 || zoneMinutes > 59)
                    return false;
                offsetTicks = (std::int64_t(zoneHours) * 60 + zoneMinutes) * 60 * TicksPerSecond;
                if (zone == '-')
                    offsetTicks = -offsetTicks;
            } else {
                return false;
            }
        }
        if (pos != text.size())
            return false;
    }
    const std::int64_t days = DaysFromCivil(year, unsigned(month), unsigned(day)) + DaysBeforeUnixEpoch;
    const std::int64_t local = days * TicksPerDay + ((std::int64_t(hour) * 60 + minute) * 60 + second) * TicksPerSecond + fraction;
    // A zone east of UTC is ahead of it: 02:00+03:00 becomes 23:00 of the previous day.
    const std::int64_t utc = local - offsetTicks;
    // The offset can push a valid local time out of range, as with 0001-01-01T00:00+01:00. The
    // output parameter is set only on success.
    if (utc < 0 || utc > MaxTicks)
        return false;
    ticks = utc;
    return true;
}

QByteArray JsonWriter::Take()
{
    // Cuts off the reserved but unwritten tail. Depth and the pending-name flag are not reset, so
    // another document may follow only when all containers of this one were closed.
    m_out.resize(m_size);
    m_size = 0;
    return std::move(m_out);
}

void JsonWriter::Grow(qsizetype count)
{
    // Doubling keeps the number of reallocations low, and the second operand guarantees the room
    // when the buffer is empty or the text is long. Growing may move the buffer, so pointers from
    // an earlier Extend must not be used afterwards.
    m_out.resize(std::max(m_out.size() * 2, m_size + count + 256));
}

void JsonWriter::Put(std::string_view text)
{
    std::memcpy(Extend(qsizetype(text.size())), text.data(), text.size());
}

// The depth is a parameter because Close indents its bracket one level less than the current
// depth.
void JsonWriter::NewLine(int depth)
{
    if (m_compact)
        return;
    char* at = Extend(2 + qsizetype(depth) * 2);
    at[0] = '\r';
    at[1] = '\n';
    std::memset(at + 2, ' ', std::size_t(depth) * 2);
}

void JsonWriter::BeforeValue()
{
    // The name already wrote the comma and line break, so its value follows on the same line.
    if (m_afterName) {
        m_afterName = false;
        return;
    }
    if (m_depth == 0)
        return;
    if (m_hasItems[std::size_t(m_depth)])
        Put(',');
    m_hasItems[std::size_t(m_depth)] = true;
    NewLine(m_depth);
}

void JsonWriter::Open(char bracket)
{
    // Checked before anything is written, so a refused container leaves no stray comma. The flag
    // array has MaxDepth + 1 entries, which makes the deepest level a valid index.
    if (m_depth >= MaxDepth)
        ThrowJson(QStringLiteral("Глубина вложенности JSON превышает %1.").arg(MaxDepth));
    // Has to run before the depth rises, because the comma and indentation belong to the enclosing
    // container.
    BeforeValue();
    Put(bracket);
    ++m_depth;
    // An earlier container at this depth may have left the flag set.
    m_hasItems[std::size_t(m_depth)] = false;
}

void JsonWriter::Close(char bracket)
{
    // An empty container gets no line break, which yields `{}` or `[]`.
    if (m_hasItems[std::size_t(m_depth)])
        NewLine(m_depth - 1);
    --m_depth;
    Put(bracket);
}

void JsonWriter::BeginObject() { Open('{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray() { Open('['); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Name(std::string_view asciiName)
{
    BeforeValue();
    // Two quotes and the colon make three bytes; the indented layout adds a blank.
    char* at = Extend(qsizetype(asciiName.size()) + (m_compact ? 3 : 4));
    *at++ = '"';
    std::memcpy(at, asciiName.data(), asciiName.size());
    at += asciiName.size();
    std::memcpy(at, "\": ", m_compact ? 2 : 3);
    m_afterName = true;
}

// A null view is replaced by an empty string, because String would otherwise write `null`, which
// is no valid member name.
void JsonWriter::Name(QStringView name)
{
    // Written as a string value would be, then turned into a name by the colon.
    String(name.isNull() ? QStringLiteral("") : name.toString());
    Put(m_compact ? std::string_view(":") : std::string_view(": "));
    m_afterName = true;
}

void JsonWriter::Null()
{
    BeforeValue();
    Put("null");
}

void JsonWriter::Bool(bool value)
{
    BeforeValue();
    Put(value ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::Int(std::int64_t value)
{
    BeforeValue();
    // The longest value, the smallest 64-bit integer, takes 20 characters. to_chars adds no
    // terminator, so the length comes from the returned pointer.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    Put(std::string_view(text, std::size_t(result.ptr - text)));
}

void JsonWriter::UInt(std::uint64_t value)
{
    BeforeValue();
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    Put(std::string_view(text, std::size_t(result.ptr - text)));
}

void JsonWriter::Double(double value)
{
    // Refused before BeforeValue runs, so the error leaves no separator behind.
    if (!std::isfinite(value))
        ThrowJson(QStringLiteral("Значения NaN и бесконечность нельзя записать в JSON."));
    BeforeValue();
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    Put(std::string_view(text, std::size_t(result.ptr - text)));
}

void JsonWriter::String(const QString& value)
{
    // Null calls BeforeValue itself, so this branch must come before the call below.
    if (value.isNull()) {
        Null();
        return;
    }
    BeforeValue();
    const char16_t* units = reinterpret_cast<const char16_t*>(value.constData());
    const qsizetype size = value.size();
    // Worst case six bytes per unit (\uXXXX), written in place and trimmed after.
    char* const start = Extend(size * 6 + 2);
    // Writes go straight into the reservation, so nothing may call Extend until the closing quote
    // is stored.
    char* out = start;
    auto escape = [&out](char16_t unit) {
        *out++ = '\\';
        *out++ = 'u';
        *out++ = HexDigits[(unit >> 12) & 0xF];
        *out++ = HexDigits[(unit >> 8) & 0xF];
        *out++ = HexDigits[(unit >> 4) & 0xF];
        *out++ = HexDigits[unit & 0xF];
    };
    *out++ = '"';
    for (qsizetype i = 0; i < size; ++i) {
#if defined(__SSE2__)
        // Runs of plain ASCII go eight units at a time. Eight bytes are stored even when
        // fewer are plain: at least eight units remain, so the room reserved for them
        // (six bytes each) holds the store, and later output overwrites the surplus.
        while (size - i >= 8) {
            const __m128i wide = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            // Units above 0xFF saturate to 0x00 or 0xFF, both of which need attention.
            const __m128i narrow = _mm_packus_epi16(wide, wide);
            __m128i special = _mm_or_si128(_mm_cmplt_epi8(narrow, _mm_set1_epi8(0x20)), // also 0x80 and up
                                           _mm_cmpeq_epi8(narrow, _mm_set1_epi8(0x7F)));
            for (const char c : {'"', '\\', '&', '\'', '+', '<', '>', '`'})
                special = _mm_or_si128(special, _mm_cmpeq_epi8(narrow, _mm_set1_epi8(c)));
            // Packing put the same eight bytes into both halves, so the low eight bits are enough.
            const unsigned mask = unsigned(_mm_movemask_epi8(special)) & 0xFFu;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), narrow);
            // The lowest set bit is the first character needing attention: "ab&cdefg" gives mask 4
            // and 2 plain characters. A zero mask is handled apart because __builtin_ctz is
            // undefined for it.
            const int plain = mask ? __builtin_ctz(mask) : 8;
            out += plain;
            i += plain;
            if (plain < 8)
                break;
        }
        // The vector loop may have consumed the whole text, and units[i] would then lie past its
        // end.
        if (i == size)
            break;
#endif
        const char16_t unit = units[i];
        if (unit < 128 && Literal[unit]) {
            *out++ = char(unit);
            continue;
        }
        switch (unit) {
        case u'\\': *out++ = '\\'; *out++ = '\\'; continue;
        case u'\b': *out++ = '\\'; *out++ = 'b'; continue;
        case u'\t': *out++ = '\\'; *out++ = 't'; continue;
        case u'\n': *out++ = '\\'; *out++ = 'n'; continue;
        case u'\f': *out++ = '\\'; *out++ = 'f'; continue;
        case u'\r': *out++ = '\\'; *out++ = 'r'; continue;
        default: break;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            escape(unit);
            escape(units[++i]);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            escape(0xFFFD); // an unpaired half has no UTF-8 form
        } else {
            escape(unit);
        }
    }
    *out++ = '"';
    // Gives back the unused room: "a&" reserves 14 bytes, writes 9, and the size drops by 5.
    m_size -= (size * 6 + 2) - (out - start);
}

void JsonWriter::Base64(const QByteArray& bytes)
{
    BeforeValue();
    const QByteArray text = bytes.toBase64();
    Put('"');
    Put(std::string_view(text.constData(), std::size_t(text.size())));
    Put('"');
}

void JsonWriter::DateTime(std::int64_t utcTicks)
{
    // Formatted first, so that a tick count out of range throws before a separator is written.
    const QByteArray text = FormatDateTimeTicks(utcTicks);
    BeforeValue();
    Put('"');
    Put(std::string_view(text.constData(), std::size_t(text.size())));
    Put("Z\"");
}

} // namespace Velkaris::Demo::Platform
