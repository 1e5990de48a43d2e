#pragma once

#include "platform/LaunchRequest.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace Velkaris::Demo {

// The JSON form in which a LaunchRequest travels over the launch pipe:
// {"version":1,"request":{"workingDirectory":...,"paths":[...],"activate":true}}
// in UTF-8 without a byte-order mark or white space. Every character outside printable
// ASCII, and each of < > & ' + ` and the quotation mark, is written as a six-byte \uXXXX
// escape, so the size of an envelope is that of its escaped text.
struct LaunchEnvelope
{
    static constexpr std::int32_t CurrentVersion = 1;

    std::int32_t Version = 0;
    std::optional<LaunchRequest> Request;

    LaunchEnvelope() = default;
    LaunchEnvelope(std::int32_t version, std::optional<LaunchRequest> request)
        : Version(version), Request(std::move(request))
    {
    }

    QByteArray Encode() const;

    // Reads an envelope. A JSON null gives nothing; a missing "version" reads as 0, a missing
    // "request" as none, a missing "activate" as false. Malformed JSON, or a member of the
    // wrong JSON type, raises a JSON error. The request is not validated here.
    static std::optional<LaunchEnvelope> Decode(const QByteArray& json);

    // "LaunchEnvelope { Version = 1, Request = LaunchRequest { ... } }"
    QString ToString() const;

    friend bool operator==(const LaunchEnvelope&, const LaunchEnvelope&) = default;
};

// Appends the JSON string literal of the text, quotes included, escaped as the envelope
// escapes it.
void AppendJsonString(QByteArray& out, const QString& text);

} // namespace Velkaris::Demo
