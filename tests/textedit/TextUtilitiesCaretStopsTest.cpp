// Caret stops by grapheme cluster and by word, and the character classes behind them.
#include "textedit/TextUtilities.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

namespace Velkaris::TextEdit {
namespace {

using Mode = CaretPositioningMode;
constexpr auto Forward = LogicalDirection::Forward;
constexpr auto Backward = LogicalDirection::Backward;

struct StopCase
{
    const char16_t* text;
    int offset;
    LogicalDirection direction;
    Mode mode;
    int expected;
};

class CaretStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(CaretStops, FromStringAndDocumentAgree)
{
    const StopCase& c = GetParam();
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(TextUtilities::GetNextCaretPosition(text, c.offset, c.direction, c.mode), c.expected) << text.toStdString();
    TextDocument document(text);
    EXPECT_EQ(TextUtilities::GetNextCaretPosition(document, c.offset, c.direction, c.mode), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CaretStops,
    ::testing::Values(
        // Edges: none beyond the text.
        StopCase{u"abc", 3, Forward, Mode::Normal, -1}, StopCase{u"abc", 0, Backward, Mode::Normal, -1},
        StopCase{u"abc", 3, Forward, Mode::WordStart, -1}, StopCase{u"", 0, Forward, Mode::Normal, -1},
        // Grapheme clusters: a combining mark, a surrogate pair, CR LF stay whole.
        StopCase{u"e\u0301x", 0, Forward, Mode::Normal, 2}, StopCase{u"e\u0301x", 2, Backward, Mode::Normal, 0},
        StopCase{u"a\U0001F600b", 1, Forward, Mode::Normal, 3}, StopCase{u"a\U0001F600b", 3, Backward, Mode::Normal, 1},
        StopCase{u"a\r\nb", 1, Forward, Mode::Normal, 3}, StopCase{u"a\r\nb", 3, Backward, Mode::Normal, 1},
        StopCase{u"e\u0301x", 0, Forward, Mode::EveryCodepoint, 1},
        StopCase{u"a\U0001F600b", 1, Forward, Mode::EveryCodepoint, 3},
        // Word starts: symbols and blanks are skipped; the text's ends are stops.
        StopCase{u"foo bar", 0, Forward, Mode::WordStart, 4}, StopCase{u"foo bar", 4, Backward, Mode::WordStart, 0},
        StopCase{u"foo.bar", 7, Backward, Mode::WordStart, 4}, StopCase{u"foo   ", 0, Forward, Mode::WordStart, 6},
        StopCase{u"foo_bar1 x", 0, Forward, Mode::WordStart, 9}, StopCase{u"a\u00e9\u0301b c", 0, Forward, Mode::WordStart, 5},
        // Line breaks are stops on both sides.
        StopCase{u"ab  \ncd", 2, Forward, Mode::WordStart, 4}, StopCase{u"ab  \ncd", 4, Forward, Mode::WordStart, 5},
        StopCase{u"ab\r\n  cd", 4, Backward, Mode::WordStart, 2},
        // With symbols: every symbol is a stop of its own.
        StopCase{u"a+=b", 1, Forward, Mode::WordStartOrSymbol, 2}, StopCase{u"a+=b", 2, Forward, Mode::WordStartOrSymbol, 3},
        StopCase{u"foo.bar", 5, Backward, Mode::WordStartOrSymbol, 4},
        // Borders: both ends of a word; around symbols.
        StopCase{u"foo bar", 1, Forward, Mode::WordBorder, 3}, StopCase{u"foo bar", 3, Forward, Mode::WordBorder, 4},
        StopCase{u"foo.bar", 3, Forward, Mode::WordBorderOrSymbol, 4},
        StopCase{u"x foo.bar", 2, Forward, Mode::WordBorderOrSymbol, 5}));

TEST(CaretStopsInLargeText, WindowGrowsUntilTheNextStop)
{
    // A run of blanks longer than the first window: the next word start lies beyond it.
    const QString text = QStringLiteral("a") + QString(20000, u' ') + QStringLiteral("b");
    TextDocument document(text);
    EXPECT_EQ(TextUtilities::GetNextCaretPosition(document, 0, Forward, Mode::WordStart), 20001);
    EXPECT_EQ(TextUtilities::GetNextCaretPosition(document, 20001, Backward, Mode::WordStart), 0);
    EXPECT_EQ(TextUtilities::GetNextCaretPosition(document, 10000, Forward, Mode::Normal), 10001);
}

TEST(CharacterClasses, ClassifyByCategory)
{
    const std::pair<char32_t, CharacterClass> cases[] = {
        {U'a', CharacterClass::IdentifierPart}, {U'Я', CharacterClass::IdentifierPart},
        {U'7', CharacterClass::IdentifierPart}, {U'_', CharacterClass::IdentifierPart},
        {U' ', CharacterClass::Whitespace}, {U'\t', CharacterClass::Whitespace}, {0x00A0, CharacterClass::Whitespace},
        {U'\n', CharacterClass::LineTerminator}, {U'\r', CharacterClass::LineTerminator},
        {0x0301, CharacterClass::CombiningMark}, {U'.', CharacterClass::Other}, {U'+', CharacterClass::Other},
        {U'"', CharacterClass::Other}, {0x1F600, CharacterClass::Other},
    };
    for (const auto& [codePoint, expected] : cases)
        EXPECT_EQ(TextUtilities::GetCharacterClass(codePoint), expected) << static_cast<unsigned>(codePoint);
}

} // namespace
} // namespace Velkaris::TextEdit
