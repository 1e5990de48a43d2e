#pragma once

// Caret stops and character classes: where the caret stops when it moves by character or
// by word, and which characters form a word.
//
// Stops never fall inside a grapheme cluster (a base character with its combining marks,
// a surrogate pair, CR LF). Word modes classify each cluster by its base character.

#include <QString>
#include <QStringView>

namespace Velkaris::TextEdit {

class TextDocument;

enum class CaretPositioningMode {
    Normal = 0,             // every grapheme cluster boundary
    WordBorder = 1,         // where a word (a run of identifier parts) starts or ends
    WordStart = 2,          // where a word starts
    WordStartOrSymbol = 3,  // where a word starts, and before every symbol
    WordBorderOrSymbol = 4, // where a word starts or ends, and around every symbol
    EveryCodepoint = 5,     // every code point boundary (CR LF stays together)
};

enum class LogicalDirection { Backward, Forward };

enum class CharacterClass {
    Other,          // symbols and punctuation
    Whitespace,     // blanks and tabs (not line breaks)
    IdentifierPart, // letters, digits and the underscore
    LineTerminator, // CR and LF
    CombiningMark,  // marks that join the character before them
};

namespace TextUtilities {

CharacterClass GetCharacterClass(char32_t codePoint);
CharacterClass GetCharacterClass(QChar character);

// The next caret stop from `offset` in `direction`, or -1 when there is none (at the
// start going backward, at the end going forward). In the word modes the start and the
// end of the text are stops, and so are both sides of every line break.
int GetNextCaretPosition(QStringView text, int offset, LogicalDirection direction, CaretPositioningMode mode);
// The same over a document; reads only a window around the offset (growing it as needed).
int GetNextCaretPosition(const TextDocument& document, int offset, LogicalDirection direction, CaretPositioningMode mode);

// The run of white space (blanks and tabs) starting at `offset`, up to `end`.
int WhitespaceLengthAt(const TextDocument& document, int offset, int end);

} // namespace TextUtilities

} // namespace Velkaris::TextEdit
