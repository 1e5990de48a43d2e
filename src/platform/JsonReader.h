#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Velkaris::Demo::Platform {

struct JsonMember;

// One parsed JSON value: a small tree owned by its root. Strings and member names hold
// the decoded text as UTF-8; numbers keep the form they were written in, so a reader can
// tell an integer from a fraction and refuse the wrong one.
class JsonValue
{
public:
    enum class Kind : std::uint8_t { Null, False, True, Integer, Unsigned, Float, String, Array, Object };

    // Provided rather than implicit, so the values a parse appends are not zero-filled
    // before their member initialisers run.
    JsonValue() noexcept {}

    Kind kind = Kind::Null;
    std::int64_t integer = 0;   // Kind::Integer (negative numbers)
    std::uint64_t unsignedValue = 0; // Kind::Unsigned (non-negative integers)
    double floating = 0;        // Kind::Float (fractions, exponents, integers beyond 64 bits)
    std::string text;           // Kind::String
    std::vector<JsonValue> items;    // Kind::Array
    std::vector<JsonMember> members; // Kind::Object, in document order

    bool IsNull() const { return kind == Kind::Null; }
    bool IsNumber() const { return kind == Kind::Integer || kind == Kind::Unsigned || kind == Kind::Float; }
    QString ToQString() const { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
    // The first member of that exact name, or nullptr.
    const JsonValue* Find(std::string_view name) const;
};

struct JsonMember
{
    JsonMember() noexcept {}

    std::string name;
    JsonValue value;
};

// Parses one whole JSON document (RFC 8259, strict): an optional UTF-8 byte-order mark is
// skipped; comments, trailing commas, invalid UTF-8, unpaired surrogate escapes and
// anything but white space after the root value are refused; at most `maxDepth` nested
// objects and arrays. An empty document is an error. Errors are Platform::Error of kind
// Json naming the line and byte position.
JsonValue ParseJson(QByteArrayView utf8, int maxDepth = 64);

} // namespace Velkaris::Demo::Platform
