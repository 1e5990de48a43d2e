#include "startup/LaunchEnvelope.h"

#include "platform/Errors.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace Velkaris::Demo {

using Platform::ErrorKind;
using Json = nlohmann::json;

namespace {

// Deeper documents are refused before they can cost anything; an envelope is three deep.
constexpr int MaxJsonDepth = 64;

void AppendUnicodeEscape(QByteArray& out, char16_t unit)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out.append("\\u", 2);
    out.append(digits[(unit >> 12) & 0xF]);
    out.append(digits[(unit >> 8) & 0xF]);
    out.append(digits[(unit >> 4) & 0xF]);
    out.append(digits[unit & 0xF]);
}

[[noreturn]] void ThrowJson(const QString& message)
{
    Platform::ThrowError(ErrorKind::Json, message);
}

QString WrongType(const char* member, const char* expected)
{
    return QStringLiteral("The JSON member \"%1\" must be %2.").arg(QLatin1StringView(member), QLatin1StringView(expected));
}

QString StringFrom(const Json& value)
{
    const auto& text = value.get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<QString> NullableString(const Json& value, const char* member)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        ThrowJson(WrongType(member, "a string or null"));
    return StringFrom(value);
}

std::optional<QStringList> NullablePaths(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_array())
        ThrowJson(WrongType("paths", "an array of strings or null"));
    QStringList paths;
    paths.reserve(qsizetype(value.size()));
    for (const Json& entry : value) {
        if (entry.is_null())
            paths.append(QString()); // a missing entry; validation refuses it as blank
        else if (entry.is_string())
            paths.append(StringFrom(entry));
        else
            ThrowJson(WrongType("paths", "an array of strings or null"));
    }
    return paths;
}

std::int32_t VersionFrom(const Json& value)
{
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= std::uint64_t(high))
            return std::int32_t(number);
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= low && number <= high)
            return std::int32_t(number);
    }
    ThrowJson(WrongType("version", "a 32-bit integer"));
}

LaunchRequest RequestFrom(const Json& object)
{
    LaunchRequest request;
    if (auto it = object.find("workingDirectory"); it != object.end())
        request.WorkingDirectory = NullableString(*it, "workingDirectory");
    if (auto it = object.find("paths"); it != object.end())
        request.Paths = NullablePaths(*it);
    if (auto it = object.find("activate"); it != object.end()) {
        if (!it->is_boolean())
            ThrowJson(WrongType("activate", "true or false"));
        request.Activate = it->get<bool>();
    }
    return request;
}

} // namespace

void AppendJsonString(QByteArray& out, const QString& text)
{
    out.append('"');
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        switch (unit) {
        case u'\b': out.append("\\b", 2); continue;
        case u'\t': out.append("\\t", 2); continue;
        case u'\n': out.append("\\n", 2); continue;
        case u'\f': out.append("\\f", 2); continue;
        case u'\r': out.append("\\r", 2); continue;
        case u'\\': out.append("\\\\", 2); continue;
        case u'"': case u'<': case u'>': case u'&': case u'\'': case u'+': case u'`':
            AppendUnicodeEscape(out, unit);
            continue;
        default:
            break;
        }
        if (unit >= 0x20 && unit < 0x7F) {
            out.append(char(unit));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            AppendUnicodeEscape(out, unit);
            AppendUnicodeEscape(out, text.at(++i).unicode());
        } else if (QChar::isSurrogate(unit)) {
            AppendUnicodeEscape(out, 0xFFFD); // an unpaired half cannot be encoded
        } else {
            AppendUnicodeEscape(out, unit);
        }
    }
    out.append('"');
}

QByteArray LaunchEnvelope::Encode() const
{
    QByteArray out;
    out.append("{\"version\":");
    out.append(QByteArray::number(Version));
    out.append(",\"request\":");
    if (!Request) {
        out.append("null}");
        return out;
    }
    out.append("{\"workingDirectory\":");
    if (Request->WorkingDirectory)
        AppendJsonString(out, *Request->WorkingDirectory);
    else
        out.append("null");
    out.append(",\"paths\":");
    if (Request->Paths) {
        out.append('[');
        bool first = true;
        for (const QString& path : *Request->Paths) {
            if (!first)
                out.append(',');
            first = false;
            AppendJsonString(out, path);
        }
        out.append(']');
    } else {
        out.append("null");
    }
    out.append(",\"activate\":");
    out.append(Request->Activate ? "true" : "false");
    out.append("}}");
    return out;
}

std::optional<LaunchEnvelope> LaunchEnvelope::Decode(const QByteArray& json)
{
    Json document;
    try {
        const auto limitDepth = [](int depth, Json::parse_event_t, Json&) {
            if (depth > MaxJsonDepth)
                ThrowJson(QStringLiteral("The JSON document is nested too deeply."));
            return true;
        };
        document = Json::parse(json.cbegin(), json.cend(), limitDepth, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const Json::exception& error) {
        ThrowJson(QString::fromUtf8(error.what()));
    }

    if (document.is_null())
        return std::nullopt;
    if (!document.is_object())
        ThrowJson(QStringLiteral("The launch envelope must be a JSON object."));

    LaunchEnvelope envelope;
    if (auto it = document.find("version"); it != document.end())
        envelope.Version = VersionFrom(*it);
    if (auto it = document.find("request"); it != document.end() && !it->is_null()) {
        if (!it->is_object())
            ThrowJson(WrongType("request", "an object or null"));
        envelope.Request = RequestFrom(*it);
    }
    return envelope;
}

QString LaunchEnvelope::ToString() const
{
    return QStringLiteral("LaunchEnvelope { Version = ") + QString::number(Version) + QStringLiteral(", Request = ")
        + (Request ? Request->ToString() : QString()) + QStringLiteral(" }");
}

} // namespace Velkaris::Demo
