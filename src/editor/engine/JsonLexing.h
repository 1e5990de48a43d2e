#pragma once

#include <QStringView>

#include <stop_token>

namespace Velkaris::Demo::Editor {

// The one lexer of JSON strings and comments on UTF-16 text. Validation, formatting,
// colouring, folding and bracket completion all measure strings and comments here, so they
// agree on where a string or comment ends, even in broken text.
namespace JsonLexing {

// Length of the string that starts at span[0] (a quotation mark). An unterminated string
// ends before the first CR or LF (the break is not part of it) or at the end of the span;
// `closed` tells whether the closing quotation mark was found.
qsizetype StringLength(QStringView span, bool& closed, const std::stop_token& token = {});

// Length of the comment at span[0]: a line comment runs up to (not including) the first CR
// or LF, a block comment through its "*/" or, unterminated (`closed` false), to the end of
// the span. 0 when no comment starts there.
qsizetype CommentLength(QStringView span, bool& closed);

// The span after its leading white space and comments.
QStringView SkipTrivia(QStringView span);

// Index of the first comment outside strings, or -1.
qsizetype FindComment(QStringView span, const std::stop_token& token = {});

} // namespace JsonLexing

} // namespace Velkaris::Demo::Editor
