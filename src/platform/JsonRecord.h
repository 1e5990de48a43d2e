#pragma once

// Records described by explicit member tables, and their JSON form.
//
// Every persisted record type has exactly one table (`JsonTypeInfo<R>`) listing its
// properties in declared order: the JSON name, the printable name, how the value is
// converted and when it is left out. That table is the only description of the record:
// it drives writing, reading, value equality, hashing and the printable form
// ("Type { A = 1, B = x }").
//
// Adding a record:
//   - header: a plain struct whose default member initialisers are the values a property
//     takes when a document lacks it, then VELKARIS_DECLARE_RECORD(MyRecord) in the same
//     namespace (platform/Record.h; it declares JsonTypeInfoFor, ==, qHash, ToString);
//   - .cpp: define `JsonTypeInfoFor(std::type_identity<MyRecord>)` returning a
//     function-local static JsonTypeInfo built from `Property<&MyRecord::Field>("json_name",
//     "Field")` entries in declared order (JsonOmit::WhenEmpty for a member left out when
//     none/false), then VELKARIS_DEFINE_RECORD_OPERATIONS(MyRecord). See
//     storage/SessionRecords.cpp and logs/engine/LogTabState.cpp.
// Writing: SerializeJson(value, info) gives the whole document (JsonWriter's layout).
// Reading: DeserializeJson(bytes, info) or ReadJsonElement(element, info); no value for a
// root `null`; unknown members are skipped, names match exactly, a conversion error is a
// Platform::Error of kind Json naming the JSON path ("$.tabs[1].log.offset").
//
// Conversions (`JsonCodec<T>`): bool, integers (range-checked against the C++ type),
// double (finite only), QString (a null QString is `null`), enumerations (integers in the
// range of their underlying type, unnamed values accepted), std::optional<T> (`null` for
// none), Shared<T> (`null` for none), std::vector<T> (array; a `null` element of a list of
// records is dropped on reading), QByteArray (Base64),
// records with a table (object), std::shared_ptr<const R> for recursive records, and
// std::vector<std::pair<integer, V>> as an object keyed by the integer's decimal text.
// Date-times are int64 UTC ticks with the explicit DateTimeCodec / OptionalDateTimeCodec.

#include "platform/JsonReader.h"
#include "platform/Record.h"
#include "platform/JsonWriter.h"

#include <QHash>

#include <cmath>
#include <concepts>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Velkaris::Demo::Platform {

// Raised by conversions while reading; the reader adds the JSON path on its way out and
// turns it into a Platform::Error of kind Json.
class JsonReadError
{
public:
    explicit JsonReadError(QString message) : m_message(std::move(message)) {}
    void Prepend(const QString& segment) { m_path.prepend(segment); }
    const QString& Message() const { return m_message; }
    const QString& Path() const { return m_path; }

private:
    QString m_message;
    QString m_path;
};

[[noreturn]] void ThrowJsonRead(const QString& message);
[[noreturn]] void ThrowJsonKind(const JsonValue& value, const char* expected);
[[noreturn]] void ThrowJsonError(const JsonReadError& error);
std::size_t HashCombine(std::size_t seed, std::size_t value);
std::size_t HashDouble(double value);
void PrintDouble(QString& out, double value);
bool ParseDecimalKey(std::string_view text, std::int64_t& value);

template <class T, class Enable = void>
struct JsonCodec;

template <class R>
concept JsonRecord = requires { { JsonTypeInfoFor(std::type_identity<R>{}) } -> std::same_as<const JsonTypeInfo<R>&>; };

// --- Scalars ---------------------------------------------------------------------------

template <>
struct JsonCodec<bool>
{
    static void Write(JsonWriter& w, bool v) { w.Bool(v); }
    static bool Read(const JsonValue& v)
    {
        if (v.kind == JsonValue::Kind::True)
            return true;
        if (v.kind == JsonValue::Kind::False)
            return false;
        ThrowJsonKind(v, "логическое значение");
    }
    static bool Equal(bool a, bool b) { return a == b; }
    static std::size_t Hash(bool v) { return v ? 1 : 0; }
    static void Print(QString& out, bool v) { out += v ? QLatin1String("True") : QLatin1String("False"); }
};

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
{
    static void Write(JsonWriter& w, T v)
    {
        if constexpr (std::is_signed_v<T>)
            w.Int(std::int64_t(v));
        else
            w.UInt(std::uint64_t(v));
    }
    static T Read(const JsonValue& v)
    {
        using Limits = std::numeric_limits<T>;
        if (v.kind == JsonValue::Kind::Unsigned) {
            if (v.unsignedValue > std::uint64_t(Limits::max()))
                ThrowJsonRead(QStringLiteral("число %1 вне допустимого диапазона.").arg(v.unsignedValue));
            return T(v.unsignedValue);
        }
        if (v.kind == JsonValue::Kind::Integer) {
            if constexpr (std::is_unsigned_v<T>) {
                ThrowJsonRead(QStringLiteral("число %1 вне допустимого диапазона.").arg(v.integer));
            } else {
                if (v.integer < std::int64_t(Limits::min()))
                    ThrowJsonRead(QStringLiteral("число %1 вне допустимого диапазона.").arg(v.integer));
                return T(v.integer);
            }
        }
        if (v.kind == JsonValue::Kind::Float)
            ThrowJsonRead(QStringLiteral("ожидалось целое число."));
        ThrowJsonKind(v, "целое число");
    }
    static bool Equal(T a, T b) { return a == b; }
    static std::size_t Hash(T v) { return std::size_t(v); }
    static void Print(QString& out, T v) { out += QString::number(v); }
};

template <>
struct JsonCodec<double>
{
    static void Write(JsonWriter& w, double v) { w.Double(v); }
    static double Read(const JsonValue& v)
    {
        switch (v.kind) {
        case JsonValue::Kind::Unsigned: return double(v.unsignedValue);
        case JsonValue::Kind::Integer: return double(v.integer);
        case JsonValue::Kind::Float:
            if (!std::isfinite(v.floating))
                ThrowJsonRead(QStringLiteral("число вне допустимого диапазона."));
            return v.floating;
        default: ThrowJsonKind(v, "число");
        }
    }
    // By value, with NaN equal to NaN.
    static bool Equal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
    static std::size_t Hash(double v) { return HashDouble(v); }
    static void Print(QString& out, double v) { PrintDouble(out, v); }
};

template <>
struct JsonCodec<QString>
{
    static void Write(JsonWriter& w, const QString& v) { w.String(v); }
    // `null` gives a null QString ("no value").
    static QString Read(const JsonValue& v)
    {
        if (v.kind == JsonValue::Kind::Null)
            return {};
        if (v.kind != JsonValue::Kind::String)
            ThrowJsonKind(v, "строка");
        return v.ToQString();
    }
    static bool Equal(const QString& a, const QString& b) { return a.isNull() == b.isNull() && a == b; }
    static std::size_t Hash(const QString& v) { return qHash(v); }
    static void Print(QString& out, const QString& v) { out += v; }
};

template <class E>
struct JsonCodec<E, std::enable_if_t<std::is_enum_v<E>>>
{
    using Underlying = std::underlying_type_t<E>;
    static void Write(JsonWriter& w, E v) { JsonCodec<Underlying>::Write(w, Underlying(v)); }
    static E Read(const JsonValue& v) { return E(JsonCodec<Underlying>::Read(v)); }
    static bool Equal(E a, E b) { return a == b; }
    static std::size_t Hash(E v) { return std::size_t(v); }
    static void Print(QString& out, E v) { out += QString::number(Underlying(v)); }
};

// Standard Base64 with padding.
template <>
struct JsonCodec<QByteArray>
{
    static void Write(JsonWriter& w, const QByteArray& v) { w.Base64(v); }
    static QByteArray Read(const JsonValue& v);
    static bool Equal(const QByteArray& a, const QByteArray& b) { return a == b; }
    static std::size_t Hash(const QByteArray& v) { return qHash(v); }
    static void Print(QString& out, const QByteArray& v) { out += QLatin1String(v.toBase64()); }
};

// --- Wrappers --------------------------------------------------------------------------

template <class T>
struct JsonCodec<std::optional<T>>
{
    using Inner = JsonCodec<T>;
    static void Write(JsonWriter& w, const std::optional<T>& v)
    {
        if (v)
            Inner::Write(w, *v);
        else
            w.Null();
    }
    static std::optional<T> Read(const JsonValue& v)
    {
        if (v.IsNull())
            return std::nullopt;
        return Inner::Read(v);
    }
    static bool Equal(const std::optional<T>& a, const std::optional<T>& b)
    {
        return a.has_value() == b.has_value() && (!a || Inner::Equal(*a, *b));
    }
    static std::size_t Hash(const std::optional<T>& v) { return v ? HashCombine(1, Inner::Hash(*v)) : 0; }
    static void Print(QString& out, const std::optional<T>& v)
    {
        if (v)
            Inner::Print(out, *v);
    }
};

template <class T>
struct JsonCodec<Shared<T>>
{
    using Inner = JsonCodec<T>;
    static void Write(JsonWriter& w, const Shared<T>& v)
    {
        if (v)
            Inner::Write(w, *v);
        else
            w.Null();
    }
    static Shared<T> Read(const JsonValue& v)
    {
        if (v.IsNull())
            return {};
        return Shared<T>(Inner::Read(v));
    }
    static bool Equal(const Shared<T>& a, const Shared<T>& b) { return a == b; }
    static std::size_t Hash(const Shared<T>& v) { return std::hash<const void*>()(v.Get()); }
    static void Print(QString& out, const Shared<T>& v)
    {
        if (v)
            Inner::Print(out, *v);
    }
};

namespace Detail {
template <class T>
inline constexpr bool IsIntegerKeyedEntry = false;
template <class K, class V>
inline constexpr bool IsIntegerKeyedEntry<std::pair<K, V>> = std::is_integral_v<K>;
} // namespace Detail

template <class T>
    requires(!Detail::IsIntegerKeyedEntry<T>)
struct JsonCodec<std::vector<T>>
{
    using Inner = JsonCodec<T>;
    static void Write(JsonWriter& w, const std::vector<T>& v)
    {
        w.BeginArray();
        for (const T& item : v)
            Inner::Write(w, item);
        w.EndArray();
    }
    static std::vector<T> Read(const JsonValue& v)
    {
        if (v.kind != JsonValue::Kind::Array)
            ThrowJsonKind(v, "массив");
        std::vector<T> result;
        result.reserve(v.items.size());
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            // A `null` in a list of records carries nothing to keep; it is dropped
            // rather than failing the whole document.
            if constexpr (JsonRecord<T>) {
                if (v.items[i].IsNull())
                    continue;
            }
            try {
                result.push_back(Inner::Read(v.items[i]));
            } catch (JsonReadError& error) {
                error.Prepend(QStringLiteral("[%1]").arg(i));
                throw;
            }
        }
        return result;
    }
    static bool Equal(const std::vector<T>& a, const std::vector<T>& b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!Inner::Equal(a[i], b[i]))
                return false;
        }
        return true;
    }
    static std::size_t Hash(const std::vector<T>& v)
    {
        std::size_t h = v.size();
        for (const T& item : v)
            h = HashCombine(h, Inner::Hash(item));
        return h;
    }
    static void Print(QString& out, const std::vector<T>& v)
    {
        out += u'[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i)
                out += QLatin1String(", ");
            Inner::Print(out, v[i]);
        }
        out += u']';
    }
};

// A map from an integer key, in insertion order, as an object keyed by decimal text.
// A key read twice keeps its first place and its last value.
template <class K, class V>
struct JsonCodec<std::vector<std::pair<K, V>>, std::enable_if_t<std::is_integral_v<K>>>
{
    using Map = std::vector<std::pair<K, V>>;
    using Inner = JsonCodec<V>;
    static void Write(JsonWriter& w, const Map& map)
    {
        w.BeginObject();
        for (const auto& [key, value] : map) {
            const std::string name = std::to_string(key);
            w.Name(name);
            Inner::Write(w, value);
        }
        w.EndObject();
    }
    static Map Read(const JsonValue& v)
    {
        if (v.kind != JsonValue::Kind::Object)
            ThrowJsonKind(v, "объект");
        Map map;
        for (const JsonMember& member : v.members) {
            std::int64_t parsed = 0;
            if (!ParseDecimalKey(member.name, parsed) || parsed < std::int64_t(std::numeric_limits<K>::min())
                || (parsed > 0 && std::uint64_t(parsed) > std::uint64_t(std::numeric_limits<K>::max())))
                ThrowJsonRead(QStringLiteral("ключ «%1» не является числом.").arg(QString::fromStdString(member.name)));
            V value;
            try {
                value = Inner::Read(member.value);
            } catch (JsonReadError& error) {
                error.Prepend(QStringLiteral(".%1").arg(QString::fromStdString(member.name)));
                throw;
            }
            const K key = K(parsed);
            auto existing = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == key; });
            if (existing != map.end())
                existing->second = std::move(value);
            else
                map.emplace_back(key, std::move(value));
        }
        return map;
    }
    static bool Equal(const Map& a, const Map& b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].first != b[i].first || !Inner::Equal(a[i].second, b[i].second))
                return false;
        }
        return true;
    }
    static std::size_t Hash(const Map& map)
    {
        std::size_t h = map.size();
        for (const auto& [key, value] : map)
            h = HashCombine(HashCombine(h, std::size_t(key)), Inner::Hash(value));
        return h;
    }
    static void Print(QString& out, const Map& map)
    {
        out += u'{';
        for (std::size_t i = 0; i < map.size(); ++i) {
            out += i ? QLatin1String(", ") : QLatin1String(" ");
            out += QString::number(map[i].first);
            out += QLatin1String(" = ");
            Inner::Print(out, map[i].second);
        }
        out += map.empty() ? QLatin1String("}") : QLatin1String(" }");
    }
};

// --- Date-times (int64 UTC ticks) ------------------------------------------------------

struct DateTimeCodec
{
    static void Write(JsonWriter& w, std::int64_t ticks) { w.DateTime(ticks); }
    static std::int64_t Read(const JsonValue& v);
    static bool Equal(std::int64_t a, std::int64_t b) { return a == b; }
    static std::size_t Hash(std::int64_t v) { return std::size_t(v); }
    static void Print(QString& out, std::int64_t v);
};

struct OptionalDateTimeCodec
{
    static void Write(JsonWriter& w, const std::optional<std::int64_t>& v)
    {
        if (v)
            w.DateTime(*v);
        else
            w.Null();
    }
    static std::optional<std::int64_t> Read(const JsonValue& v)
    {
        if (v.IsNull())
            return std::nullopt;
        return DateTimeCodec::Read(v);
    }
    static bool Equal(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) { return a == b; }
    static std::size_t Hash(const std::optional<std::int64_t>& v) { return v ? HashCombine(1, std::size_t(*v)) : 0; }
    static void Print(QString& out, const std::optional<std::int64_t>& v)
    {
        if (v)
            DateTimeCodec::Print(out, *v);
    }
};

// --- Records ---------------------------------------------------------------------------

template <class R>
struct JsonProperty
{
    std::string_view jsonName;
    std::string_view name;
    void (*write)(JsonWriter&, const R&);
    void (*read)(R&, const JsonValue&);
    bool (*omit)(const R&); // nullptr: always written
    bool (*equal)(const R&, const R&);
    std::size_t (*hash)(const R&);
    void (*print)(QString&, const R&);
};

enum class JsonOmit {
    Never,
    // Left out of the JSON when it holds its type's empty value (none, false, 0).
    WhenEmpty,
};

namespace Detail {
template <class>
struct MemberPointer;
template <class R, class F>
struct MemberPointer<F R::*>
{
    using Record = R;
    using Field = F;
};
} // namespace Detail

// One entry of a record's table: the field, its JSON name, its printable name, and
// optionally the omission rule and a codec other than the field type's own.
template <auto Field, class Codec = JsonCodec<typename Detail::MemberPointer<decltype(Field)>::Field>>
JsonProperty<typename Detail::MemberPointer<decltype(Field)>::Record>
Property(std::string_view jsonName, std::string_view name, JsonOmit omit = JsonOmit::Never)
{
    using R = typename Detail::MemberPointer<decltype(Field)>::Record;
    using F = typename Detail::MemberPointer<decltype(Field)>::Field;
    JsonProperty<R> p{};
    p.jsonName = jsonName;
    p.name = name;
    p.write = [](JsonWriter& w, const R& r) { Codec::Write(w, r.*Field); };
    p.read = [](R& r, const JsonValue& v) { r.*Field = Codec::Read(v); };
    if (omit == JsonOmit::WhenEmpty)
        p.omit = [](const R& r) { return Codec::Equal(r.*Field, F{}); };
    p.equal = [](const R& a, const R& b) { return Codec::Equal(a.*Field, b.*Field); };
    p.hash = [](const R& r) { return Codec::Hash(r.*Field); };
    p.print = [](QString& out, const R& r) { Codec::Print(out, r.*Field); };
    return p;
}

// The description of one record type. Built once (a function-local static of the
// record's JsonTypeInfoFor) and immutable afterwards, so it may be used from any thread.
template <class R>
class JsonTypeInfo
{
public:
    JsonTypeInfo(std::string_view typeName, std::initializer_list<JsonProperty<R>> properties)
        : m_typeName(typeName), m_properties(properties)
    {
    }

    void Write(JsonWriter& w, const R& record) const
    {
        w.BeginObject();
        for (const JsonProperty<R>& p : m_properties) {
            if (p.omit && p.omit(record))
                continue;
            w.Name(p.jsonName);
            p.write(w, record);
        }
        w.EndObject();
    }

    // Reads an object: members found by exact name, unknown members skipped, missing
    // ones keep the record's defaults. `null` is the caller's business.
    R Read(const JsonValue& v) const
    {
        if (v.kind != JsonValue::Kind::Object)
            ThrowJsonKind(v, "объект");
        R record{};
        std::size_t next = 0; // documents usually list members in declared order
        for (const JsonMember& member : v.members) {
            const JsonProperty<R>* property = nullptr;
            if (next < m_properties.size() && m_properties[next].jsonName == member.name) {
                property = &m_properties[next];
            } else {
                for (const JsonProperty<R>& p : m_properties) {
                    if (p.jsonName == member.name) {
                        property = &p;
                        break;
                    }
                }
            }
            if (!property)
                continue;
            next = std::size_t(property - m_properties.data()) + 1;
            try {
                property->read(record, member.value);
            } catch (JsonReadError& error) {
                error.Prepend(QStringLiteral(".%1").arg(QLatin1String(property->jsonName.data(), qsizetype(property->jsonName.size()))));
                throw;
            }
        }
        return record;
    }

    bool Equal(const R& a, const R& b) const
    {
        for (const JsonProperty<R>& p : m_properties) {
            if (!p.equal(a, b))
                return false;
        }
        return true;
    }

    std::size_t Hash(const R& record) const
    {
        std::size_t h = 0;
        for (const JsonProperty<R>& p : m_properties)
            h = HashCombine(h, p.hash(record));
        return h;
    }

    // "Type { A = 1, B = x }"
    void Print(QString& out, const R& record) const
    {
        out += QLatin1String(m_typeName.data(), qsizetype(m_typeName.size()));
        out += QLatin1String(" { ");
        bool first = true;
        for (const JsonProperty<R>& p : m_properties) {
            if (!first)
                out += QLatin1String(", ");
            first = false;
            out += QLatin1String(p.name.data(), qsizetype(p.name.size()));
            out += QLatin1String(" = ");
            p.print(out, record);
        }
        out += QLatin1String(" }");
    }

    QString ToString(const R& record) const
    {
        QString out;
        Print(out, record);
        return out;
    }

private:
    std::string_view m_typeName;
    std::vector<JsonProperty<R>> m_properties;
};

template <JsonRecord R>
struct JsonCodec<R>
{
    static const JsonTypeInfo<R>& Info() { return JsonTypeInfoFor(std::type_identity<R>{}); }
    static void Write(JsonWriter& w, const R& v) { Info().Write(w, v); }
    static R Read(const JsonValue& v) { return Info().Read(v); }
    // The type's own equality when it has one, else the table's.
    static bool Equal(const R& a, const R& b)
    {
        if constexpr (std::equality_comparable<R>)
            return a == b;
        else
            return Info().Equal(a, b);
    }
    static std::size_t Hash(const R& v) { return Info().Hash(v); }
    static void Print(QString& out, const R& v) { Info().Print(out, v); }
};

// A recursive record held by pointer (a tree node's children); compared by value.
template <JsonRecord R>
struct JsonCodec<std::shared_ptr<const R>>
{
    using Inner = JsonCodec<R>;
    static void Write(JsonWriter& w, const std::shared_ptr<const R>& v)
    {
        if (v)
            Inner::Write(w, *v);
        else
            w.Null();
    }
    static std::shared_ptr<const R> Read(const JsonValue& v)
    {
        if (v.IsNull())
            return nullptr;
        return std::make_shared<const R>(Inner::Read(v));
    }
    static bool Equal(const std::shared_ptr<const R>& a, const std::shared_ptr<const R>& b)
    {
        return a == b || (a && b && Inner::Equal(*a, *b));
    }
    static std::size_t Hash(const std::shared_ptr<const R>& v) { return v ? HashCombine(1, Inner::Hash(*v)) : 0; }
    static void Print(QString& out, const std::shared_ptr<const R>& v)
    {
        if (v)
            Inner::Print(out, *v);
    }
};

// --- Documents -------------------------------------------------------------------------

// The whole UTF-8 document of one root value, in the layout of JsonWriter.
template <class T, class Codec = JsonCodec<T>>
QByteArray SerializeJson(const T& value, qsizetype reserve = 4096)
{
    JsonWriter writer(reserve);
    Codec::Write(writer, value);
    return writer.Take();
}

template <class R>
QByteArray SerializeJson(const R& value, const JsonTypeInfo<R>& info, qsizetype reserve = 4096)
{
    JsonWriter writer(reserve);
    info.Write(writer, value);
    return writer.Take();
}

// Reads a value out of an already parsed element; a root `null` gives none.
template <class T, class Codec = JsonCodec<T>>
std::optional<T> ReadJsonElement(const JsonValue& element)
{
    if (element.IsNull())
        return std::nullopt;
    try {
        return Codec::Read(element);
    } catch (const JsonReadError& error) {
        ThrowJsonError(error);
    }
}

template <class R>
std::optional<R> ReadJsonElement(const JsonValue& element, const JsonTypeInfo<R>& info)
{
    if (element.IsNull())
        return std::nullopt;
    try {
        return info.Read(element);
    } catch (const JsonReadError& error) {
        ThrowJsonError(error);
    }
}

// Parses one document (see ParseJson) and reads its root; a root `null` gives none.
// Errors are Platform::Error of kind Json carrying the JSON path.
template <class T, class Codec = JsonCodec<T>>
std::optional<T> DeserializeJson(QByteArrayView utf8)
{
    return ReadJsonElement<T, Codec>(ParseJson(utf8, JsonWriter::MaxDepth));
}

template <class R>
std::optional<R> DeserializeJson(QByteArrayView utf8, const JsonTypeInfo<R>& info)
{
    return ReadJsonElement(ParseJson(utf8, JsonWriter::MaxDepth), info);
}

} // namespace Velkaris::Demo::Platform
