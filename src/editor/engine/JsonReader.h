#pragma once

#include "platform/Errors.h"

#include <cstdint>
#include <string_view>

namespace Velkaris::Demo::Editor {

// A syntax error of the JSON reader: a JSON-kind error whose message names what was
// expected and what was found, with the 0-based line (counted in LF characters) and the
// 0-based byte position within that line where the reader stopped.
class JsonReaderError : public Platform::Error
{
public:
    JsonReaderError(QString message, std::int64_t lineNumber, std::int64_t bytePositionInLine);

    std::int64_t LineNumber() const noexcept { return m_lineNumber; }
    std::int64_t BytePositionInLine() const noexcept { return m_bytePositionInLine; }

private:
    std::int64_t m_lineNumber;
    std::int64_t m_bytePositionInLine;
};

enum class JsonTokenType : std::uint8_t {
    None,
    StartObject,
    EndObject,
    StartArray,
    EndArray,
    PropertyName,
    String,
    Number,
    True,
    False,
    Null,
};

// A forward-only reader of one JSON value in strict UTF-8: no trailing commas, nothing but
// white space after the value, at most `MaxDepth` nested containers. It walks the text with
// an explicit container stack, so deep nesting never touches the call stack. Tokens are
// views into the reader's input; strings are given without their quotation marks and with
// their escape sequences as written.
//
// With comments allowed, a line comment and a closed block comment count as white space
// between tokens, and errors read as if every comment had been blanked out
// (JsonFormatting::MaskComments): same positions, and a comment start is found as a space.
class JsonReader
{
public:
    static constexpr int MaxDepth = 128;

    explicit JsonReader(std::string_view utf8, bool allowComments = false) noexcept;

    // Moves to the next token; false once the value is complete and only white space
    // remains. Throws JsonReaderError at the first syntax error.
    bool Read();

    JsonTokenType TokenType() const noexcept { return m_tokenType; }
    std::string_view TokenBytes() const noexcept { return m_token; }
    // Whether a string or property name contains a reverse solidus escape.
    bool TokenHasEscape() const noexcept { return m_tokenHasEscape; }
    // Whether a comment has been passed over so far.
    bool SawComment() const noexcept { return m_sawComment; }

private:
    enum class State : std::uint8_t {
        Start,
        AfterOpenArray,
        AfterArrayComma,
        AfterOpenObject,
        AfterObjectComma,
        AfterName,
        AfterValue,
        Done,
    };

    [[gnu::always_inline]] inline void SkipWhiteSpace() noexcept;
    // Length of the closed comment at p, or 0.
    std::size_t CommentAt(const char* p) const noexcept;
    void ReadValue(const char* expectedValue);
    void ReadPropertyName(const char* expected);
    void ReadString();
    void ReadNumber();
    void ReadLiteral(std::string_view literal, JsonTokenType type);
    void PushContainer(bool isObject, JsonTokenType type);
    void PopContainer(JsonTokenType type);
    bool InObject() const noexcept;
    [[noreturn, gnu::cold, gnu::noinline]] void Fail(const char* expected, const char* at) const;
    // Inside a string there are no comments: what is found is named as it is.
    [[noreturn, gnu::cold, gnu::noinline]] void FailInString(const char* expected, const char* at) const;
    [[noreturn, gnu::cold, gnu::noinline]] void FailMessage(const QString& message, const char* at) const;

    const char* m_begin;
    const char* m_pos;
    const char* m_end;
    bool m_allowComments;
    bool m_sawComment = false;
    State m_state = State::Start;
    JsonTokenType m_tokenType = JsonTokenType::None;
    bool m_tokenHasEscape = false;
    int m_depth = 0;
    std::string_view m_token;
    // One bit per open container, set for objects.
    std::uint64_t m_objectBits[MaxDepth / 64] = {};
};

} // namespace Velkaris::Demo::Editor
