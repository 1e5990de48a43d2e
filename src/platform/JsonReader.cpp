#include "platform/JsonReader.h"

#include "platform/Errors.h"

#include <nlohmann/json.hpp>

namespace Velkaris::Demo::Platform {

const JsonValue* JsonValue::Find(std::string_view name) const
{
    for (const JsonMember& member : members) {
        if (member.name == name)
            return &member.value;
    }
    return nullptr;
}

namespace {

// Builds our own tree from the library's parse events, counting depth as it goes.
class TreeBuilder
{
public:
    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = nlohmann::json::binary_t;

    TreeBuilder(JsonValue& root, int maxDepth) : m_root(root), m_maxDepth(maxDepth) {}

    bool null() { Add().kind = JsonValue::Kind::Null; return true; }
    bool boolean(bool value) { Add().kind = value ? JsonValue::Kind::True : JsonValue::Kind::False; return true; }
    bool number_integer(std::int64_t value)
    {
        JsonValue& v = Add();
        if (value >= 0) {
            v.kind = JsonValue::Kind::Unsigned;
            v.unsignedValue = std::uint64_t(value);
        } else {
            v.kind = JsonValue::Kind::Integer;
            v.integer = value;
        }
        return true;
    }
    bool number_unsigned(std::uint64_t value)
    {
        JsonValue& v = Add();
        v.kind = JsonValue::Kind::Unsigned;
        v.unsignedValue = value;
        return true;
    }
    bool number_float(double value, const std::string&)
    {
        JsonValue& v = Add();
        v.kind = JsonValue::Kind::Float;
        v.floating = value;
        return true;
    }
    bool string(std::string& value)
    {
        JsonValue& v = Add();
        v.kind = JsonValue::Kind::String;
        v.text = std::move(value);
        return true;
    }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return Open(JsonValue::Kind::Object); }
    bool key(std::string& name)
    {
        m_stack.back()->members.push_back(JsonMember{std::move(name), {}});
        return true;
    }
    bool end_object() { m_stack.pop_back(); return true; }
    bool start_array(std::size_t) { return Open(JsonValue::Kind::Array); }
    bool end_array() { m_stack.pop_back(); return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        m_errorPosition = position;
        std::string reason = error.what();
        // The library's text reads "[json.exception.parse_error.101] parse error at line 1,
        // column 2: reason"; we give our own position, so keep only the reason.
        if (reason.starts_with('[')) {
            if (const auto end = reason.find("] "); end != std::string::npos)
                reason.erase(0, end + 2);
        }
        if (reason.starts_with("parse error")) {
            if (const auto colon = reason.find(": "); colon != std::string::npos)
                reason.erase(0, colon + 2);
        }
        m_error = QString::fromStdString(reason);
        return false;
    }

    const QString& Error() const { return m_error; }
    std::size_t ErrorPosition() const { return m_errorPosition; }
    bool DepthExceeded() const { return m_depthExceeded; }

private:
    JsonValue& Add()
    {
        if (m_stack.empty()) {
            m_rootSeen = true;
            return m_root;
        }
        JsonValue* container = m_stack.back();
        if (container->kind == JsonValue::Kind::Array)
            return container->items.emplace_back();
        return container->members.back().value;
    }

    bool Open(JsonValue::Kind kind)
    {
        if (int(m_stack.size()) >= m_maxDepth) {
            m_depthExceeded = true;
            return false;
        }
        JsonValue& value = Add();
        value.kind = kind;
        m_stack.push_back(&value);
        return true;
    }

    JsonValue& m_root;
    int m_maxDepth;
    // The open containers, innermost last. Their parents do not grow while they are open,
    // so the pointers stay valid.
    std::vector<JsonValue*> m_stack;
    bool m_rootSeen = false;
    bool m_depthExceeded = false;
    QString m_error;
    std::size_t m_errorPosition = 0;
};

QString Position(QByteArrayView utf8, std::size_t position)
{
    // The library reports the count of bytes read, which is one past the offending byte.
    const qsizetype end = std::min<qsizetype>(qsizetype(position), utf8.size());
    qsizetype line = 1;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i + 1 < end; ++i) {
        if (utf8[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return QStringLiteral("строка %1, байт %2").arg(line).arg(std::max<qsizetype>(end - lineStart, 1));
}

} // namespace

JsonValue ParseJson(QByteArrayView utf8, int maxDepth)
{
    JsonValue root;
    TreeBuilder builder(root, maxDepth);
    const char* begin = utf8.data();
    const char* end = begin + utf8.size();
    const bool ok = nlohmann::json::sax_parse(begin, end, &builder, nlohmann::json::input_format_t::json,
                                              /*strict*/ true, /*ignore_comments*/ false);
    if (ok)
        return root;
    if (builder.DepthExceeded())
        ThrowError(ErrorKind::Json, QStringLiteral("Некорректный JSON: глубина вложенности превышает %1.").arg(maxDepth));
    ThrowError(ErrorKind::Json, QStringLiteral("Некорректный JSON (%1): %2")
                                    .arg(Position(utf8, builder.ErrorPosition()), builder.Error()));
}

} // namespace Velkaris::Demo::Platform
