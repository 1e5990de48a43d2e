#include "editor/engine/JsonWriter.h"

#include <algorithm>

namespace Velkaris::Demo::Editor {

namespace {

bool IsStart(JsonTokenType type)
{
    return type == JsonTokenType::StartObject || type == JsonTokenType::StartArray;
}

bool IsEnd(JsonTokenType type)
{
    return type == JsonTokenType::EndObject || type == JsonTokenType::EndArray;
}

unsigned HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return unsigned(c - '0');
    if (c >= 'a' && c <= 'f')
        return unsigned(c - 'a' + 10);
    return unsigned(c - 'A' + 10);
}

unsigned ReadHex4(const char* p)
{
    return (HexValue(p[0]) << 12) | (HexValue(p[1]) << 8) | (HexValue(p[2]) << 4) | HexValue(p[3]);
}

void AppendHexEscape(std::string& output, unsigned value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const char escape[] = {'\\', 'u', digits[(value >> 12) & 15], digits[(value >> 8) & 15],
                           digits[(value >> 4) & 15], digits[value & 15]};
    output.append(escape, sizeof escape);
}

void AppendUtf8(std::string& output, char32_t c)
{
    if (c < 0x80) {
        output.push_back(char(c));
    } else if (c < 0x800) {
        output.push_back(char(0xC0 | (c >> 6)));
        output.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        output.push_back(char(0xE0 | (c >> 12)));
        output.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        output.push_back(char(0x80 | (c & 0x3F)));
    } else {
        output.push_back(char(0xF0 | (c >> 18)));
        output.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        output.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        output.push_back(char(0x80 | (c & 0x3F)));
    }
}

// The escaped form of a character JSON requires escaped: the short forms where JSON has
// them, \u00XX for the other control characters.
void AppendEscaped(std::string& output, char32_t c)
{
    switch (c) {
    case '"': output.append("\\\""); return;
    case '\\': output.append("\\\\"); return;
    case '\b': output.append("\\b"); return;
    case '\f': output.append("\\f"); return;
    case '\n': output.append("\\n"); return;
    case '\r': output.append("\\r"); return;
    case '\t': output.append("\\t"); return;
    default: AppendHexEscape(output, unsigned(c));
    }
}

bool NeedsEscape(char32_t c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

constexpr std::string_view kIndent =
    "\r\n                                                                "
    "                                                                "
    "                                                                "
    "                                                                ";

} // namespace

JsonWriter::JsonWriter(std::string& output, bool indented) noexcept
    : m_output(output)
    , m_indented(indented)
{
}

void JsonWriter::Reset() noexcept
{
    m_depth = 0;
    m_previous = JsonTokenType::None;
}

void JsonWriter::WriteSeparator(JsonTokenType type)
{
    const JsonTokenType previous = m_previous;
    if (previous == JsonTokenType::None || previous == JsonTokenType::PropertyName)
        return;
    const bool closes = IsEnd(type);
    const bool afterOpen = IsStart(previous);
    if (closes && afterOpen)
        return; // {} and [] stay together
    if (!closes && !afterOpen)
        m_output.push_back(',');
    if (!m_indented)
        return;
    // One append for the usual depths; deeper levels add the rest of their spaces.
    std::size_t spaces = std::size_t(m_depth) * 2;
    std::size_t chunk = std::min(spaces, kIndent.size() - 2);
    m_output.append(kIndent.substr(0, 2 + chunk));
    for (spaces -= chunk; spaces > 0; spaces -= chunk) {
        chunk = std::min(spaces, kIndent.size() - 2);
        m_output.append(kIndent.substr(2, chunk));
    }
}

void JsonWriter::WriteToken(JsonTokenType type, std::string_view bytes, bool hasEscape)
{
    if (IsEnd(type))
        --m_depth;
    WriteSeparator(type);
    switch (type) {
    case JsonTokenType::StartObject:
    case JsonTokenType::StartArray:
        m_output.append(bytes);
        ++m_depth;
        break;
    case JsonTokenType::String:
    case JsonTokenType::PropertyName:
        m_output.push_back('"');
        if (hasEscape)
            AppendNormalisedString(m_output, bytes);
        else
            m_output.append(bytes);
        m_output.push_back('"');
        if (type == JsonTokenType::PropertyName)
            m_output.append(m_indented ? ": " : ":");
        break;
    default:
        m_output.append(bytes);
        break;
    }
    m_previous = type;
}

void JsonWriter::AppendNormalisedString(std::string& output, std::string_view raw)
{
    const char* p = raw.data();
    const char* const end = p + raw.size();
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '\\')
            ++p;
        output.append(run, std::size_t(p - run));
        if (p >= end)
            break;
        const char kind = p[1];
        p += 2;
        switch (kind) {
        case 'b': AppendEscaped(output, '\b'); continue;
        case 'f': AppendEscaped(output, '\f'); continue;
        case 'n': AppendEscaped(output, '\n'); continue;
        case 'r': AppendEscaped(output, '\r'); continue;
        case 't': AppendEscaped(output, '\t'); continue;
        case 'u': break;
        case '/': output.push_back('/'); continue;
        default: AppendEscaped(output, char32_t(kind)); continue; // '"' or '\\'
        }
        const unsigned unit = ReadHex4(p);
        p += 4;
        if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
            const unsigned low = ReadHex4(p + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(output, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00));
                p += 6;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF)
            AppendHexEscape(output, unit); // a lone surrogate has no UTF-8 form
        else if (NeedsEscape(unit))
            AppendEscaped(output, unit);
        else
            AppendUtf8(output, unit);
    }
}

} // namespace Velkaris::Demo::Editor
