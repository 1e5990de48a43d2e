/*
 * Turns a launch envelope into compact JSON and reads it back, for the two ends of the launch
 * pipe. Encode walks the optional fields and writes null for an absent one. Decode parses the
 * whole text into a value tree first, then picks members out by name, so their order is free and
 * unknown ones are ignored. The helpers check JSON types only and raise a JSON error on a
 * mismatch; the supported version and the request's content are checked by the caller that
 * receives the envelope.
 */
#include "startup/LaunchEnvelope.h"

#include "platform/Errors.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <limits>
#include <string_view>

namespace Velkaris::Demo {

using Platform::ErrorKind;
using Platform::JsonValue;
using Platform::JsonWriter;

namespace {

// Deeper documents are refused before they can cost anything; an envelope is three deep.
constexpr int MaxJsonDepth = 64;

// Being noreturn, it lets the readers below end a branch with a refusal and no return value. In
// ServeOne such an error ends the exchange with the answer 0.
[[noreturn]] void ThrowJson(const QString& message)
{
    Platform::ThrowError(ErrorKind::Json, message);
}

QString WrongType(const char* member, const char* expected)
{
    return QStringLiteral("The JSON member \"%1\" must be %2.").arg(QLatin1StringView(member), QLatin1StringView(expected));
}

// A member given twice counts with its last value, as JSON readers commonly do.
const JsonValue* LastMember(const JsonValue& object, std::string_view name)
{
    const JsonValue* found = nullptr;
    // The scan has no early exit, because a later duplicate must replace an earlier one: of
    // "version":1,"version":2 the 2 counts.
    for (const Platform::JsonMember& member : object.members)
        if (member.name == name)
            found = &member.value;
    return found;
}

// Keeps null apart from the empty string: null gives no value, "" gives a present, empty one.
std::optional<QString> NullableString(const JsonValue& value, const char* member)
{
    if (value.IsNull())
        return std::nullopt;
    if (value.kind != JsonValue::Kind::String)
        ThrowJson(WrongType(member, "a string or null"));
    return value.ToQString();
}

// A null list gives no value, while [] gives a present, empty list. One entry of a wrong type
// refuses the whole request.
std::optional<QStringList> NullablePaths(const JsonValue& value)
{
    if (value.IsNull())
        return std::nullopt;
    if (value.kind != JsonValue::Kind::Array)
        ThrowJson(WrongType("paths", "an array of strings or null"));
    QStringList paths;
    paths.reserve(qsizetype(value.items.size()));
    for (const JsonValue& entry : value.items) {
        if (entry.IsNull())
            paths.append(QString()); // a missing entry; validation refuses it as blank
        else if (entry.kind == JsonValue::Kind::String)
            paths.append(entry.ToQString());
        else
            ThrowJson(WrongType("paths", "an array of strings or null"));
    }
    return paths;
}

// Checks the range before narrowing, so a large number is refused instead of wrapping: 4294967297
// would otherwise become 1 and pass for the current version.
std::int32_t VersionFrom(const JsonValue& value)
{
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (value.kind == JsonValue::Kind::Unsigned && value.unsignedValue <= std::uint64_t(high))
        return std::int32_t(value.unsignedValue);
    if (value.kind == JsonValue::Kind::Integer && value.integer >= low && value.integer <= high)
        return std::int32_t(value.integer);
    ThrowJson(WrongType("version", "a 32-bit integer"));
}

LaunchRequest RequestFrom(const JsonValue& object)
{
    LaunchRequest request;
    // A missing member leaves the field as LaunchRequest initialises it.
    if (const JsonValue* value = LastMember(object, "workingDirectory"))
        request.WorkingDirectory = NullableString(*value, "workingDirectory");
    if (const JsonValue* value = LastMember(object, "paths"))
        request.Paths = NullablePaths(*value);
    if (const JsonValue* value = LastMember(object, "activate")) {
        // Unlike the two members above, null is refused here.
        if (value->kind != JsonValue::Kind::True && value->kind != JsonValue::Kind::False)
            ThrowJson(WrongType("activate", "true or false"));
        request.Activate = value->kind == JsonValue::Kind::True;
    }
    return request;
}

// A present string is written as a string even when it is a null QString.
void WriteString(JsonWriter& writer, const QString& text)
{
    writer.String(text.isNull() ? QString(QLatin1StringView("")) : text);
}

} // namespace

void AppendJsonString(QByteArray& out, const QString& text)
{
    JsonWriter writer(text.size() + 2, JsonWriter::Layout::Compact);
    WriteString(writer, text);
    out.append(writer.Take());
}

QByteArray LaunchEnvelope::Encode() const
{
    JsonWriter writer(256, JsonWriter::Layout::Compact);
    writer.BeginObject();
    writer.Name("version");
    writer.Int(Version);
    writer.Name("request");
    if (!Request) {
        writer.Null();
    } else {
        writer.BeginObject();
        writer.Name("workingDirectory");
        if (Request->WorkingDirectory)
            WriteString(writer, *Request->WorkingDirectory);
        else
            writer.Null();
        writer.Name("paths");
        if (Request->Paths) {
            writer.BeginArray();
            // A null entry that came from Decode goes out as "", so null and blank entries are no
            // longer distinct after a second trip.
            for (const QString& path : *Request->Paths)
                WriteString(writer, path);
            writer.EndArray();
        } else {
            writer.Null();
        }
        writer.Name("activate");
        writer.Bool(Request->Activate);
        writer.EndObject();
    }
    writer.EndObject();
    return writer.Take();
}

std::optional<LaunchEnvelope> LaunchEnvelope::Decode(const QByteArray& json)
{
    const JsonValue document = Platform::ParseJson(json, MaxJsonDepth);
    if (document.IsNull())
        return std::nullopt;
    if (document.kind != JsonValue::Kind::Object)
        ThrowJson(QStringLiteral("The launch envelope must be a JSON object."));

    LaunchEnvelope envelope;
    // Without the member Version stays 0, which ReceiveRequest refuses because it differs from
    // CurrentVersion.
    if (const JsonValue* version = LastMember(document, "version"))
        envelope.Version = VersionFrom(*version);
    if (const JsonValue* request = LastMember(document, "request"); request && !request->IsNull()) {
        if (request->kind != JsonValue::Kind::Object)
            ThrowJson(WrongType("request", "an object or null"));
        envelope.Request = RequestFrom(*request);
    }
    return envelope;
}

QString LaunchEnvelope::ToString() const
{
    // Without a request nothing stands between "Request = " and the closing brace.
    return QStringLiteral("LaunchEnvelope { Version = ") + QString::number(Version) + QStringLiteral(", Request = ")
        + (Request ? Request->ToString() : QString()) + QStringLiteral(" }");
}

} // namespace Velkaris::Demo
