#pragma once

#include "common/QStringPrinter.h"

#include "editor/engine/JsonFormatting.h"
#include "editor/engine/JsonLexing.h"
#include "editor/engine/JsonReader.h"
#include "editor/engine/JsonWriter.h"
#include "editor/engine/TextOperationsJson.h"

#include <QString>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Velkaris::Demo::Editor {

inline void PrintTo(const JsonProblem& problem, std::ostream* os)
{
    *os << problem.ToString().toStdString();
}

} // namespace Velkaris::Demo::Editor

namespace JsonTest {

using namespace Velkaris::Demo::Editor;

// Line breaks of the expected texts are written as \n and compared as CR LF.
inline QString Crlf(const QString& text)
{
    QString result = text;
    return result.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

inline QString Format(const QString& text, const QString& path = QStringLiteral("a.json"))
{
    return TextOperations::FormatJson(text, path, std::nullopt, {});
}

// The tokens a reader sees in the text (comments blanked out), with strings and names in
// their normalised form, so that two texts holding the same tokens compare equal.
inline std::vector<std::pair<JsonTokenType, std::string>> Tokens(const QString& text)
{
    const QStringView input = TextOperations::JsonInput(text);
    std::string bytes(std::size_t(JsonFormatting::Utf8Length(input)), '\0');
    bytes.resize(std::size_t(JsonFormatting::Encode(input, bytes.data())));
    JsonFormatting::MaskComments(bytes, {});
    JsonReader reader(bytes);
    // A string with escapes as the compact writer writes it, without its quotation marks.
    JsonOutput output;
    JsonWriter writer(output, false);
    std::vector<std::pair<JsonTokenType, std::string>> tokens;
    while (reader.Read()) {
        std::string value;
        if (reader.TokenHasEscape()) {
            output.Clear();
            writer.Reset();
            writer.WriteToken(JsonTokenType::String, reader.TokenBytes(), true);
            const std::string_view written = output.View();
            value.assign(written.substr(1, written.size() - 2));
        } else
            value.assign(reader.TokenBytes());
        tokens.emplace_back(reader.TokenType(), std::move(value));
    }
    return tokens;
}

// The comments of a text, in order, as written.
inline std::vector<QString> Comments(const QString& text)
{
    std::vector<QString> comments;
    QStringView rest = text;
    for (;;) {
        const qsizetype start = JsonLexing::FindComment(rest, {});
        if (start < 0)
            return comments;
        bool closed = false;
        const qsizetype length = JsonLexing::CommentLength(rest.sliced(start), closed);
        comments.push_back(rest.sliced(start, length).toString());
        rest = rest.sliced(start + length);
    }
}

} // namespace JsonTest
