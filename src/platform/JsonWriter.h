#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

namespace Velkaris::Demo::Platform {

// The one JSON writer of the program. It produces the profile's exact bytes:
// - indented two spaces per level, CR LF line breaks, one member or element per line,
//   "name": value with one blank after the colon, `{}` and `[]` for empty containers;
// - UTF-8 without a byte-order mark and no line break after the root value;
// - strings escaped so that only printable ASCII stays literal: `\\ \b \t \n \f \r` as
//   short escapes, the double quote, & ' + < > ` and every other control or non-ASCII
//   character as \uXXXX with upper-case hex (a character beyond U+FFFF as two escaped
//   surrogates; an unpaired surrogate, which UTF-8 cannot carry, as \uFFFD);
// - integers in decimal, doubles in the shortest form that reads back to the same value;
//   NaN and the infinities are refused;
// - at most MaxDepth nested objects and arrays.
// Errors are Platform::Error of kind Json; after one the writer's output is incomplete.
//
// Property names are passed as plain ASCII (the snake-case names of the record tables),
// which need no escaping.
//
// The compact layout (messages between processes) writes the same values and escapes
// without any line break, indentation or blank: {"name":value,...}.
class JsonWriter
{
public:
    static constexpr int MaxDepth = 64;

    enum class Layout : std::uint8_t { Indented, Compact };

    JsonWriter() = default;
    // `reserve`: the expected size of the document, to spare reallocations.
    explicit JsonWriter(qsizetype reserve, Layout layout = Layout::Indented) : m_compact(layout == Layout::Compact)
    {
        m_out.resize(reserve);
    }

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the current object.
    void Name(std::string_view asciiName);
    // A member name taken from data (a map key): escaped exactly as String escapes text.
    void Name(QStringView name);

    void Null();
    void Bool(bool value);
    void Int(std::int64_t value);
    void UInt(std::uint64_t value);
    void Double(double value);
    // A null QString is written as `null`.
    void String(const QString& value);
    // Standard Base64 with `=` padding.
    void Base64(const QByteArray& bytes);
    // A UTC date-time in ticks (100 ns since 0001-01-01): "yyyy-MM-ddTHH:mm:ss[.fffffff]Z",
    // trailing zeros of the fraction dropped, no fraction when it is zero.
    void DateTime(std::int64_t utcTicks);

    // The document so far.
    QByteArray Bytes() const { return m_out.left(m_size); }
    // The document; the writer is empty afterwards.
    QByteArray Take();

private:
    void BeforeValue();
    void Open(char bracket);
    void Close(char bracket);
    void NewLine(int depth);
    // Room for `count` more bytes, counted as written; returns where they go.
    char* Extend(qsizetype count)
    {
        if (m_size + count > m_out.size())
            Grow(count);
        char* at = m_out.data() + m_size;
        m_size += count;
        return at;
    }
    void Grow(qsizetype count);
    void Put(char c) { *Extend(1) = c; }
    void Put(std::string_view text);

    // m_out is used as a buffer: its first m_size bytes are the document.
    QByteArray m_out;
    qsizetype m_size = 0;
    int m_depth = 0;
    bool m_compact = false;
    bool m_afterName = false;
    // Per open container: whether it holds an element yet.
    std::array<bool, MaxDepth + 1> m_hasItems{};
};

// Formats ticks (100 ns since 0001-01-01) as the writer does, without quotes and "Z".
QByteArray FormatDateTimeTicks(std::int64_t ticks);
// Parses "yyyy-MM-dd", optionally "THH:mm", ":ss", ".f" (1 to 7 digits) and a zone ("Z" or
// "+hh:mm"/"-hh:mm", converted to UTC). Returns false for anything malformed.
bool ParseDateTimeTicks(std::string_view text, std::int64_t& ticks);

} // namespace Velkaris::Demo::Platform
