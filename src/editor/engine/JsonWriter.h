#pragma once

#include "editor/engine/JsonReader.h"

#include <string>
#include <string_view>

namespace Velkaris::Demo::Editor {

// Writes JSON tokens as they come from a JsonReader, in one of two layouts: indented (two
// spaces per level, CR LF breaks, a space after a property name's colon, empty containers
// as {} and []) or compact (no white space at all). Numbers and literals are copied byte
// for byte; strings are copied as written, or, when they hold escape sequences, rewritten
// so that only what JSON requires is escaped.
class JsonWriter
{
public:
    JsonWriter(std::string& output, bool indented) noexcept;

    void WriteToken(JsonTokenType type, std::string_view bytes, bool hasEscape);

    // Forgets the previous token and depth, for the next value of JSON Lines.
    void Reset() noexcept;

    // Appends the string content `raw` (as written between quotation marks, valid JSON)
    // with its escape sequences resolved and only quotation marks, reverse solidi and
    // control characters escaped again; an escaped surrogate without its partner stays an
    // escape.
    static void AppendNormalisedString(std::string& output, std::string_view raw);

private:
    void WriteSeparator(JsonTokenType type);

    std::string& m_output;
    bool m_indented;
    int m_depth = 0;
    JsonTokenType m_previous = JsonTokenType::None;
};

} // namespace Velkaris::Demo::Editor
