/*
 * Sorts characters into classes and uses them to find the places where a caret may stop, in a
 * string or in a document. The string search walks over grapheme boundaries and asks IsStop about
 * each of them, except in the codepoint mode, which steps over code units directly. The document
 * search runs the string search on a window of text and enlarges it until the answer no longer
 * depends on where the window was cut.
 */
#include "textedit/TextUtilities.h"

#include "textedit/document/TextDocument.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace Velkaris::TextEdit::TextUtilities {

// The underscore is tested before the category, because Unicode files it under punctuation and it
// would end up as Other. Letters and digits share one class, so "abc_12" is a single word. Tab and
// the rarer line separators are not in the categories listed, so they are picked out after the
// switch.
CharacterClass GetCharacterClass(char32_t codePoint)
{
    if (codePoint == U'\r' || codePoint == U'\n')
        return CharacterClass::LineTerminator;
    if (codePoint == U'_')
        return CharacterClass::IdentifierPart;
    switch (QChar::category(codePoint)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return CharacterClass::CombiningMark;
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return CharacterClass::IdentifierPart;
    case QChar::Separator_Space:
        return CharacterClass::Whitespace;
    default:
        break;
    }
    if (codePoint == U'\t' || codePoint == U'\v' || codePoint == U'\f')
        return CharacterClass::Whitespace;
    if (codePoint == 0x2028 || codePoint == 0x2029 || codePoint == 0x85)
        return CharacterClass::LineTerminator;
    return CharacterClass::Other;
}

// Takes one UTF-16 unit, so half of a surrogate pair comes out as Other; a character beyond U+FFFF
// needs the other overload.
CharacterClass GetCharacterClass(QChar character)
{
    return GetCharacterClass(static_cast<char32_t>(character.unicode()));
}

namespace {

// An unpaired surrogate is returned as its own value, so broken text still gets a class. The index
// must lie within the text.
char32_t CodePointAt(QStringView text, qsizetype i)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[i + 1]);
    return c.unicode();
}

// The class of the cluster that starts at `i` (its base character).
CharacterClass ClassAfter(QStringView text, qsizetype i)
{
    return GetCharacterClass(CodePointAt(text, i));
}

// The class of the cluster that ends at `i`: skip back over combining marks to its base.
CharacterClass ClassBefore(QStringView text, qsizetype i)
{
    // With "e" followed by U+0301, the position after both yields the class of "e", so an accent
    // does not split a word.
    qsizetype j = i - 1;
    while (j >= 0) {
        qsizetype start = j;
        if (text[j].isLowSurrogate() && j > 0 && text[j - 1].isHighSurrogate())
            start = j - 1;
        const CharacterClass cls = GetCharacterClass(CodePointAt(text, start));
        if (cls != CharacterClass::CombiningMark)
            return cls;
        j = start - 1;
    }
    return CharacterClass::CombiningMark; // only marks before: a lone mark counts as one
}

// Both ends of the text are stops, which also keeps the class lookups below within bounds.
bool IsStop(QStringView text, qsizetype pos, CaretPositioningMode mode)
{
    if (pos <= 0 || pos >= text.size())
        return true;
    const CharacterClass before = ClassBefore(text, pos);
    const CharacterClass after = ClassAfter(text, pos);
    const bool lineBefore = before == CharacterClass::LineTerminator;
    const bool lineAfter = after == CharacterClass::LineTerminator;
    if (lineBefore != lineAfter)
        return true;
    if (lineBefore && lineAfter) // between two line breaks (CR LF never gets here)
        return true;
    const bool wordBefore = before == CharacterClass::IdentifierPart;
    const bool wordAfter = after == CharacterClass::IdentifierPart;
    // In "x ++y", WordStart stops at 4, WordStartOrSymbol at 2, 3 and 4, WordBorder at 1 and 4,
    // and WordBorderOrSymbol at 1, 2, 3 and 4.
    switch (mode) {
    case CaretPositioningMode::WordStart:
        return wordAfter && !wordBefore;
    case CaretPositioningMode::WordStartOrSymbol:
        return (wordAfter && !wordBefore) || after == CharacterClass::Other;
    case CaretPositioningMode::WordBorder:
        return wordAfter != wordBefore;
    case CaretPositioningMode::WordBorderOrSymbol:
        return wordAfter != wordBefore || after == CharacterClass::Other || before == CharacterClass::Other;
    default:
        return true;
    }
}

// Steps over a surrogate pair or a CR LF as one unit. The caller must have ruled out a forward
// step at the end and a backward step at 0, since the text is read without a check.
int NextCodepointBoundary(QStringView text, int offset, bool forward)
{
    if (forward) {
        int next = offset + 1;
        if (next < text.size() && text[next].isLowSurrogate() && text[offset].isHighSurrogate())
            ++next;
        else if (text[offset] == u'\r' && next < text.size() && text[next] == u'\n')
            ++next;
        return next;
    }
    int previous = offset - 1;
    if (previous > 0 && text[previous].isLowSurrogate() && text[previous - 1].isHighSurrogate())
        --previous;
    else if (previous > 0 && text[previous] == u'\n' && text[previous - 1] == u'\r')
        --previous;
    return previous;
}

} // namespace

int GetNextCaretPosition(QStringView text, int offset, LogicalDirection direction, CaretPositioningMode mode)
{
    const int length = static_cast<int>(text.size());
    const bool forward = direction == LogicalDirection::Forward;
    offset = std::clamp(offset, 0, length);
    // There is nowhere to go, which -1 tells apart from a stop at 0 or at the end.
    if ((forward && offset >= length) || (!forward && offset <= 0))
        return -1;
    if (mode == CaretPositioningMode::EveryCodepoint)
        return NextCodepointBoundary(text, offset, forward);

    const QString copy = text.toString(); // the finder needs a string it can keep
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy);
    finder.setPosition(offset);
    for (;;) {
        const qsizetype next = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
        if (next < 0)
            return forward ? length : 0;
        if (mode == CaretPositioningMode::Normal || IsStop(text, next, mode))
            return static_cast<int>(next);
    }
}

int GetNextCaretPosition(const TextDocument& document, int offset, LogicalDirection direction, CaretPositioningMode mode)
{
    const int length = document.TextLength();
    const bool forward = direction == LogicalDirection::Forward;
    offset = std::clamp(offset, 0, length);
    if ((forward && offset >= length) || (!forward && offset <= 0))
        return -1;
    // Look at a window around the offset; a stop found at the window's edge (other than
    // the document's) is only the window's, so the window grows until a real one shows.
    for (int reach = 256;; reach *= 2) {
        // From offset 1000 going forward, the window is 996 to 1256. The string search stops at
        // 1256 at the latest because its text ends there, so that result is discarded and the
        // window grows to 1512, unless the document itself ends at 1256. The 4 characters on the
        // other side give the search some context around the offset.
        const int start = std::max(0, offset - (forward ? 4 : reach));
        const int end = std::min(length, offset + (forward ? reach : 4));
        const QString window = document.GetText(start, end - start);
        const int found = GetNextCaretPosition(window, offset - start, direction, mode);
        const int result = found < 0 ? -1 : start + found;
        const bool atWindowEdge = result < 0 || (forward ? (result >= end && end < length) : (result <= start && start > 0));
        if (!atWindowEdge)
            return result;
        if (start == 0 && end == length)
            return result;
    }
}

// Counts spaces and tabs, not the other characters classed as whitespace. The end is exclusive,
// and an offset at or past it gives 0; two tabs and a space before a letter give 3.
int WhitespaceLengthAt(const TextDocument& document, int offset, int end)
{
    int i = offset;
    while (i < end) {
        const QChar c = document.GetCharAt(i);
        if (c != u' ' && c != u'\t')
            break;
        ++i;
    }
    return i - offset;
}

} // namespace Velkaris::TextEdit::TextUtilities
