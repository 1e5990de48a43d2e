#pragma once

// What the editor needs to colour and fold JSON, without widgets: the tokens of one line
// and the multi-line objects and arrays of a whole text. Strings and comments are measured
// by JsonLexing, so colouring, folding and validation agree on where they end.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo::Editor {

enum class JsonTokenKind : std::int32_t
{
    Key = 0,
    String = 1,
    Number = 2,
    Literal = 3,
    Punctuation = 4,
    Comment = 5,
};

struct JsonToken
{
    int Start = 0; // in the line
    int Length = 0;
    JsonTokenKind Kind = JsonTokenKind::Punctuation;

    friend bool operator==(const JsonToken&, const JsonToken&) = default;
};

namespace JsonTokens {

// Decides whether a string closed at `position` whose line holds nothing after it is a key
// (the colon may stand on a later line). Empty: it is not.
using KeyTest = std::function<bool(int position)>;

// Whether the string whose closing quotation mark ends just before `position` is a key: a
// colon after white space (and, in comment mode, comments) on the same line; with nothing
// left on the line the key test decides.
bool IsKey(QStringView line, int position, const KeyTest& keyTest, bool commentMode);

// Produces the line's tokens left to right; `visit` returns false to stop early (the
// colorizer stops after a bounded number of tokens on long lines).
void Tokenize(QStringView line, const KeyTest& keyTest, bool commentMode, bool startsInBlockComment,
              const std::function<bool(const JsonToken&)>& visit);
std::vector<JsonToken> Tokenize(QStringView line, const KeyTest& keyTest, bool commentMode, bool startsInBlockComment);

} // namespace JsonTokens

// One foldable object or array: [Start, End) from its opening bracket to just after its
// closing one. Kept small (a large file has hundreds of thousands); its name is what its
// placeholder shows ("{…}" or "[…]").
struct JsonFoldRange
{
    int Start = 0;
    int End = 0;
    bool IsObject = false;

    QString Name() const { return IsObject ? QStringLiteral("{…}") : QStringLiteral("[…]"); }
    friend bool operator==(const JsonFoldRange&, const JsonFoldRange&) = default;
};

namespace JsonFoldRanges {

// Every object and array of `text` that spans a line break, sorted by start. A closer that
// does not match the innermost opener forgets every open bracket. Strings and comments are
// skipped. Throws the cancelled error when the token is stopped.
std::vector<JsonFoldRange> Create(QStringView text, const std::stop_token& token = {});

} // namespace JsonFoldRanges

} // namespace Velkaris::Demo::Editor
