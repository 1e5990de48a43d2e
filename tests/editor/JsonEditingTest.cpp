// JSON in the editor: colouring through the control's line transformers, folds computed in
// the background, the zigzag under an error, and brackets closed as they are typed.
#include "MultiCaretFixture.h"

#include "editor/JsonBracketCompletion.h"
#include "editor/JsonColorizer.h"
#include "editor/JsonErrorMarker.h"
#include "editor/JsonFolding.h"
#include "editor/engine/JsonSyntax.h"
#include "textedit/BackgroundGeometryBuilder.h"
#include "textedit/FoldingManager.h"
#include "textedit/FoldingSection.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextSegment.h"
#include "ui/FocusTheme.h"

#include <QImage>
#include <QPainter>

#include <stdexcept>

namespace Velkaris::Demo::Editor {
namespace {

using namespace std::chrono_literals;

// Puts the JSON helpers on one multi-caret editor, connected as follows: the colorizer runs as a
// line transformer, folding and bracket completion are both given that colorizer, and the error
// marker draws as a background renderer. A test sets text and mode through Json(), then reads
// element colours, fold sections, painted pixels or the typed result.
class JsonEditingTest : public Testing::MultiCaretFixture
{
protected:
    void SetUp() override
    {
        // Comes first because the view, area and editor used below are the base fixture's.
        MultiCaretFixture::SetUp();
        colorizer = std::make_shared<JsonColorizer>();
        View().LineTransformers().Add(colorizer);
        folding = std::make_unique<JsonFolding>(editor, *colorizer);
        // A short quiet time keeps the waits for folds short; tests that depend on the delay set
        // their own.
        folding->SetDelay(20ms);
        marker = std::make_shared<JsonErrorMarker>(View());
        View().BackgroundRenderers().Add(marker);
        // Returns the function that undoes the binding. The lambda reads the field at each call,
        // so a test can change `untitled` after set-up.
        unbind = JsonBracketCompletion::Bind(Area(), *colorizer, [this] { return untitled; });
    }

    void TearDown() override
    {
        // Completion and folding hold on to the colorizer, so they go before it; the base fixture,
        // which the view belongs to, goes last.
        unbind();
        folding.reset();
        View().BackgroundRenderers().Remove(marker.get());
        View().LineTransformers().Remove(colorizer.get());
        MultiCaretFixture::TearDown();
    }

    // Sets text and colouring mode together. With `comments` false the text is treated as JSON
    // Lines, where comment signs have no meaning.
    void Json(const QString& text, bool comments = true)
    {
        SetText(text);
        colorizer->SetMode(View(), true, comments);
    }

    // The foreground colour the colouring gave the character at `offset` (invalid: none).
    QColor ColourAt(int offset)
    {
        const int number = document.GetLineByOffset(offset).LineNumber();
        // Asks for the lines to be built again, so that the colour read below comes from the
        // current text and mode.
        View().Redraw();
        const std::shared_ptr<TextEdit::VisualLine> line = View().GetOrConstructVisualLine(number);
        // Elements count from the start of their line. For a line starting at 6, offset 9 becomes
        // 3 and falls in an element that starts at 2 and covers 4 characters. The end is
        // exclusive, so neighbours do not both match.
        const int relative = offset - line->StartOffset();
        for (const TextEdit::VisualLineElement& element : line->Elements())
            if (relative >= element.RelativeTextOffset && relative < element.RelativeTextOffset + element.DocumentLength)
                return element.TextRunProperties.ForegroundBrush ? element.TextRunProperties.ForegroundBrush->color() : QColor();
        // Reached when no element covers the offset; the invalid colour is the same answer as for
        // an element without a brush.
        return {};
    }

    // Waits until the scheduled run has ended.
    void WaitForFolds() { ASSERT_TRUE(QTest::qWaitFor([&] { return !folding->Pending(); }, 30000)); }

    // Goes through key events and not through the document, because bracket completion reacts to
    // typing.
    void Type(const QString& text) { QTest::keyClicks(&View(), text); }

    std::shared_ptr<JsonColorizer> colorizer;
    std::unique_ptr<JsonFolding> folding;
    std::shared_ptr<JsonErrorMarker> marker;
    std::function<void()> unbind;
    bool untitled = false;
};

const FocusTheme::ThemeState& JsonTheme()
{
    return FocusTheme::State();
}

// ---- Colouring ----

TEST_F(JsonEditingTest, ColoursByTokenKindAcrossLines)
{
    // A key whose colon is on the next line, a comment before a colon, a line that starts
    // inside a block comment.
    Json(QStringLiteral("{\"a\"\n: true, \"b\" /* c */ : -5,\n/* open\n still */ \"s\" : 1e+5 }"));
    const QString text = document.Text();
    // Searches find the first occurrence, here offset 2, inside the quotes. The colon is on the
    // next line, so telling a key from a string takes a look beyond the line.
    EXPECT_EQ(ColourAt(int(text.indexOf(u'a'))), JsonTheme().JsonKey.Color());
    EXPECT_EQ(ColourAt(int(text.indexOf(u"true"))), JsonTheme().JsonLiteral.Color());
    EXPECT_EQ(ColourAt(int(text.indexOf(u'b'))), JsonTheme().JsonKey.Color());
    EXPECT_EQ(ColourAt(int(text.indexOf(u"/* c"))), JsonTheme().Muted.Color());
    EXPECT_EQ(ColourAt(int(text.indexOf(u"-5"))), JsonTheme().JsonNumber.Color());
    EXPECT_EQ(ColourAt(int(text.indexOf(u"still"))), JsonTheme().Muted.Color());
    // Searched with its closing quote, since a bare s would be found in "still".
    EXPECT_EQ(ColourAt(int(text.indexOf(u"s\""))), JsonTheme().JsonKey.Color());
    EXPECT_EQ(ColourAt(int(text.indexOf(u"1e+5"))), JsonTheme().JsonNumber.Color());
    // Three further on is the 5 of "1e+5": sign and exponent belong to the same number token.
    EXPECT_EQ(ColourAt(int(text.indexOf(u"1e+5")) + 3), JsonTheme().JsonNumber.Color());

    // Without comments (JSON Lines) the comment is no comment and the key before it a string.
    Json(QStringLiteral("{\"b\" /* c */ : 1} // x"), false);
    // Offset 2 is the letter b. With comments off, the slash stands between the string and the
    // colon, so the string no longer counts as a key.
    EXPECT_EQ(ColourAt(1 + 1), JsonTheme().JsonString.Color());
    EXPECT_FALSE(ColourAt(int(document.Text().indexOf(u"//"))).isValid());

    // Turns colouring off altogether, so not even the opening brace gets a colour.
    colorizer->SetMode(View(), false, false);
    EXPECT_FALSE(ColourAt(0).isValid());
}

TEST_F(JsonEditingTest, LongLinesAreColouredOnlyWithinTheirLimits)
{
    struct Case
    {
        QString line;
        bool coloured;
    };
    // Each pair sits on both sides of one limit. The first two have a single token and 4,096 or
    // 4,097 characters; the other two have 512 or 513 tokens in about a thousand characters, well
    // inside the length limit.
    const Case cases[] = {
        {QStringLiteral("1") + QString(4095, u' '), true},
        {QStringLiteral("1") + QString(4096, u' '), false},
        {QStringLiteral("1") + QStringLiteral(" ,").repeated(511), true},  // 512 tokens
        {QStringLiteral("1") + QStringLiteral(" ,").repeated(512), false}, // 513 tokens
    };
    for (const Case& c : cases) {
        Json(c.line);
        // Looks at the first character, which is a number in each case: a line over a limit loses
        // its colour from the start, not just past the limit.
        EXPECT_EQ(ColourAt(0) == JsonTheme().JsonNumber.Color(), c.coloured) << c.line.size();
    }
}

TEST_F(JsonEditingTest, AppliesByPathOrByTheFirstSignificantCharacter)
{
    SetText(QStringLiteral(" // note\n [1]"));
    // Without a path the content decides: white space and the line comment are skipped, and the
    // bracket after them counts.
    EXPECT_TRUE(JsonColorizer::Applies(std::nullopt, document));
    EXPECT_TRUE(JsonColorizer::Applies(QStringLiteral("/t/a.json"), document));
    // A path outranks the content, which is unchanged and still starts with a bracket.
    EXPECT_FALSE(JsonColorizer::Applies(QStringLiteral("/t/a.txt"), document));
    // An unclosed block comment is not skipped. Its slash becomes the first significant character,
    // so the bracket inside it does not count.
    SetText(QStringLiteral("/* open [1]"));
    EXPECT_FALSE(JsonColorizer::Applies(std::nullopt, document));
    EXPECT_EQ(JsonColorizer::NextNonTrivia(document, 0, true), QChar(u'/'));
}

// ---- Folding ----

TEST_F(JsonEditingTest, FoldsAppearAfterTheQuietTimeAndFollowEdits)
{
    Json(QStringLiteral("{\n \"a\": [\n  1\n ],\n \"b\": {\"c\": 1}\n}"));
    // A quiet time longer than any run of the tests: nothing comes while it lasts (an absence,
    // so the short wait is the check).
    folding->SetDelay(std::chrono::hours(1));
    ASSERT_TRUE(folding->Schedule(QStringLiteral("/t/a.json")));
    QTest::qWait(100);
    EXPECT_EQ(folding->Manager(), nullptr) << "folds came before the quiet time ended";
    // Each schedule inside the quiet time replaces the one before: the folds are computed once.
    int computed = 0;
    // Counts the runs and otherwise computes the usual ranges, so the folds checked below are
    // real. The count is read after the wait has seen the run end.
    folding->SetRangeComputer([&computed](QStringView text, const std::stop_token& token) {
        ++computed;
        return JsonFoldRanges::Create(text, token);
    });
    folding->SetDelay(150ms);
    ASSERT_TRUE(folding->Schedule(QStringLiteral("/t/a.json")));
    ASSERT_TRUE(folding->Schedule(QStringLiteral("/t/a.json")));
    WaitForFolds();
    EXPECT_EQ(computed, 1);
    ASSERT_NE(folding->Manager(), nullptr);
    const auto sections = folding->Manager()->AllFoldings();
    // Three bracket pairs but two folds: the object of "b" begins and ends on one line.
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0]->StartOffset(), 0);
    EXPECT_EQ(sections[0]->Title(), QStringLiteral("{…}"));
    EXPECT_EQ(sections[1]->Title(), QStringLiteral("[…]"));

    // A collapsed object stays collapsed while its inside is edited.
    folding->SetDelay(20ms);
    // Collapses the array and then edits inside it, so that the next run has to match its new
    // range to the existing section.
    sections[1]->SetIsFolded(true);
    document.Insert(document.Text().indexOf(u"1\n"), QStringLiteral("22, "));
    folding->Schedule(QStringLiteral("/t/a.json"));
    WaitForFolds();
    const auto after = folding->Manager()->AllFoldings();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[1]->IsFolded());
    // The section grew with the insertion, from 8 characters to 12, and still ends after its
    // closing bracket.
    EXPECT_EQ(document.GetText(*after[1]), QStringLiteral("[\n  22, 1\n ]"));

    // FindCollapsed gives the outermost collapsed fold hiding an offset; Reveal opens them.
    const int inside = int(document.Text().indexOf(u"22"));
    // Only the array is collapsed at this point. Once the outer object is collapsed too, the outer
    // one is the answer.
    EXPECT_EQ(JsonFolding::FindCollapsed(folding->Manager().get(), inside), after[1]);
    after[0]->SetIsFolded(true);
    EXPECT_EQ(JsonFolding::FindCollapsed(folding->Manager().get(), inside), after[0]);
    // The end offset is exclusive, so a position right behind a fold is not hidden by it.
    EXPECT_EQ(JsonFolding::FindCollapsed(folding->Manager().get(), after[0]->EndOffset()), nullptr);
    // Both levels are collapsed here, and both must open for the offset to become visible.
    folding->Reveal(inside);
    EXPECT_FALSE(after[0]->IsFolded());
    EXPECT_FALSE(after[1]->IsFolded());

    // One line, JSON Lines or colouring off: no folds at all.
    EXPECT_FALSE(folding->Schedule(QStringLiteral("/t/a.jsonl")));
    // Checked without a wait: a refused schedule takes the existing folds away at once.
    EXPECT_EQ(folding->Manager(), nullptr);
}

TEST_F(JsonEditingTest, AFailedRunKeepsThePreviousFolds)
{
    Json(QStringLiteral("[\n1\n]"));
    folding->Schedule(std::nullopt);
    WaitForFolds();
    ASSERT_NE(folding->Manager(), nullptr);
    // Collapsed by hand so that the old section can be recognised; folds built anew would be open.
    folding->Manager()->AllFoldings().front()->SetIsFolded(true);
    // Throws inside the scheduled run. The error has to stay there, and the run must still count
    // as ended, or the wait below would time out.
    folding->SetRangeComputer([](QStringView, const std::stop_token&) -> std::vector<JsonFoldRange> {
        throw std::runtime_error("broken");
    });
    document.Insert(document.TextLength(), QStringLiteral("\n"));
    ASSERT_TRUE(folding->Schedule(std::nullopt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !folding->Pending(); }, 5000));
    ASSERT_NE(folding->Manager(), nullptr);
    const auto sections = folding->Manager()->AllFoldings();
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_TRUE(sections.front()->IsFolded());
    EXPECT_EQ(sections.front()->StartOffset(), 0);
}

// ---- Error marker ----

// The horizontal extent of the danger-coloured pixels drawn by the marker alone.
std::pair<int, int> MarkerExtent(TextEdit::TextView& view, JsonErrorMarker& marker)
{
    // Paints the marker by itself on a transparent image, so any pixel with some opacity belongs
    // to the zigzag. If nothing was drawn, the result is the image width and -1.
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is cleared before painting.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        marker.Draw(view, painter);
    }
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

TEST_F(JsonEditingTest, TheZigzagUnderlinesTheErrorWhereverItIs)
{
    Json(QStringLiteral("{\"a\": 1x\n\"\U0001F600\",\n[\n2\n]}"));
    editor.UpdateLayout();
    // Rectangles are taken from built lines, so these must exist before an edge is measured.
    View().EnsureVisualLines();
    const QString text = document.Text();
    // Where the zigzag must start (a character's left or right edge) and how wide it is.
    auto edge = [this](int offset, bool right) {
        // Measures the one character at the offset; -1 stands for a character without a rectangle.
        const auto rects = TextEdit::BackgroundGeometryBuilder::GetRectsForSegment(View(), TextEdit::TextSegment(offset, 1));
        return rects.empty() ? -1.0 : (right ? rects.front().right() : rects.front().left());
    };
    auto width = [this](int offset, int length) {
        const auto rects = TextEdit::BackgroundGeometryBuilder::GetRectsForSegment(View(), TextEdit::TextSegment(offset, length));
        return rects.empty() ? 0.0 : rects.front().width();
    };
    struct Case
    {
        const char* what;
        int offset;
        double left;
        double width;
    };
    const int x = int(text.indexOf(u'x'));
    // The emoji takes two UTF-16 units, and this is the first of them. Its width is therefore
    // measured over a length of 2.
    const int surrogate = int(text.indexOf(QChar(0xD83D)));
    const int last = int(text.size()) - 1;
    // The x is at offset 7, so x + 1 is the line break, which has no glyph: the zigzag starts at
    // the right edge of the x with the minimum width. An offset of 10,000 is taken back to the end
    // of the text in the same way.
    const std::vector<Case> cases = {
        {"the last character of a line", x, edge(x, false), width(x, 1)},
        {"a line end", x + 1, edge(x, true), JsonErrorMarker::MinimumWidth},
        {"a surrogate pair", surrogate, edge(surrogate, false), width(surrogate, 2)},
        {"beyond the text", 10'000, edge(last, true), JsonErrorMarker::MinimumWidth},
    };
    for (const Case& c : cases) {
        marker->SetOffset(c.offset);
        View().EnsureVisualLines();
        const auto [left, right] = MarkerExtent(View(), *marker);
        EXPECT_NEAR(left, c.left, 1.5) << c.what;
        // A narrow character still gets the minimum width. The tolerance covers the step from
        // fractional edges to whole pixel columns.
        EXPECT_NEAR(right, c.left + std::max(JsonErrorMarker::MinimumWidth, c.width), 1.5) << c.what;
    }

    // Inside a collapsed fold the whole placeholder is underlined.
    auto manager = TextEdit::FoldingManager::Install(Area());
    const int open = int(text.indexOf(u'['));
    // Fold ends are exclusive, so one is added to take in the closing bracket.
    auto section = manager->CreateFolding(open, int(text.indexOf(u']')) + 1);
    section->SetTitle(QStringLiteral("[…]"));
    section->SetIsFolded(true);
    // The 2 is hidden by the collapsed fold and has no place of its own on screen, so the marker
    // has to use the fold's placeholder.
    marker->SetOffset(int(text.indexOf(u'2')));
    View().EnsureVisualLines();
    const auto rects = TextEdit::BackgroundGeometryBuilder::GetRectsForSegment(View(), *section);
    ASSERT_EQ(rects.size(), 1u);
    const auto [left, right] = MarkerExtent(View(), *marker);
    EXPECT_NEAR(left, rects.front().left(), 1.5);
    EXPECT_NEAR(right, rects.front().right(), 1.5);
    TextEdit::FoldingManager::Uninstall(manager);

    // Without an offset nothing is drawn, and the right edge keeps its starting value of -1.
    marker->SetOffset(std::nullopt);
    EXPECT_EQ(MarkerExtent(View(), *marker).second, -1);
}

// ---- Bracket completion ----

TEST_F(JsonEditingTest, BracketsCloseStepOverAndDeleteInPairs)
{
    // One typing case: the text and caret to start from, the keys typed, and the text and caret
    // expected afterwards.
    struct Case
    {
        const char* what;
        QString text;
        int caret;
        QString typed;
        QString expected;
        int expectedCaret;
    };
    // In the second case "{" at 4 inserts the pair and leaves the caret at 5; "}" then moves over
    // the inserted closer to 6 without adding a character. In the last case the closer was part of
    // the text from the start, so typing another one inserts it.
    const std::vector<Case> cases = {
        {"an opener at the end", QStringLiteral("[1, "), 4, QStringLiteral("{"), QStringLiteral("[1, {}"), 5},
        {"the closer steps over", QStringLiteral("[1, "), 4, QStringLiteral("{}"), QStringLiteral("[1, {}"), 6},
        {"nested", QStringLiteral(""), 0, QStringLiteral("[{"), QStringLiteral("[{}]"), 2},
        {"before a comma", QStringLiteral("[,]"), 1, QStringLiteral("["), QStringLiteral("[[],]"), 2},
        {"inside a string", QStringLiteral("[\"a \"]"), 3, QStringLiteral("{"), QStringLiteral("[\"a{ \"]"), 4},
        {"inside a comment", QStringLiteral("// x \n"), 4, QStringLiteral("["), QStringLiteral("// x[ \n"), 5},
        {"before a letter", QStringLiteral("[x]"), 1, QStringLiteral("{"), QStringLiteral("[{x]"), 2},
        {"a closer typed without a tracked one", QStringLiteral("[]"), 1, QStringLiteral("]"), QStringLiteral("[]]"), 2},
    };
    for (const Case& c : cases) {
        Json(c.text);
        PlaceCaret(c.caret);
        Type(c.typed);
        EXPECT_EQ(document.Text(), c.expected) << c.what;
        EXPECT_EQ(Area().Caret().Offset(), c.expectedCaret) << c.what;
    }
}

TEST_F(JsonEditingTest, BackspaceDeletesAnAutoClosedPairOnly)
{
    Json(QStringLiteral("[\n]"));
    PlaceCaret(1);
    // The caret stands before a line break, where an opener is closed; the assertion makes sure
    // that there is a pair for Backspace to delete.
    Type(QStringLiteral("{"));
    ASSERT_EQ(document.Text(), QStringLiteral("[{}\n]"));
    Key(Qt::Key_Backspace);
    EXPECT_EQ(document.Text(), QStringLiteral("[\n]"));

    // A pair typed by hand is not tracked: Backspace deletes one character.
    Json(QStringLiteral("[{}\n]"));
    // The caret is between the braces, just as after an automatic close, but here both came with
    // the text.
    PlaceCaret(2);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(document.Text(), QStringLiteral("[}\n]"));

    // A closer whose text was removed is forgotten, even when the same text comes back.
    Json(QStringLiteral("[\n]"));
    PlaceCaret(1);
    Type(QStringLiteral("{"));
    // Puts back the same character, so the text looks unchanged although the tracked closer is
    // gone. The typed brace is therefore inserted and not stepped over.
    document.Replace(2, 1, QStringLiteral("}"));
    PlaceCaret(2);
    Type(QStringLiteral("}"));
    EXPECT_EQ(document.Text(), QStringLiteral("[{}}\n]"));
}

TEST_F(JsonEditingTest, NothingIsCompletedWhereEditingIsSpecial)
{
    Json(QStringLiteral("[ ]"));
    // Two carets.
    Carets({1, 2});
    Type(QStringLiteral("{"));
    // Each caret gets its own opener and no closer.
    EXPECT_EQ(document.Text(), QStringLiteral("[{ {]"));

    // Overstrike.
    Json(QStringLiteral("[ ]"));
    PlaceCaret(1);
    // Overstrike replaces the blank after the bracket; a closer would add a character that this
    // mode is not meant to add.
    Area().SetOverstrikeMode(true);
    Type(QStringLiteral("{"));
    EXPECT_EQ(document.Text(), QStringLiteral("[{]"));
    // Switched back so that the next part tests its own condition alone.
    Area().SetOverstrikeMode(false);

    // Read-only.
    Json(QStringLiteral("[ ]"));
    PlaceCaret(1);
    editor.SetIsReadOnly(true);
    Type(QStringLiteral("{"));
    EXPECT_EQ(document.Text(), QStringLiteral("[ ]"));
    editor.SetIsReadOnly(false);

    // A selection is replaced by the opener alone.
    Json(QStringLiteral("[ab]"));
    // Selects offsets 1 to 3, the letters ab. The opener takes their place without a closer.
    Area().SetSelection(TextEdit::Selection::Create(Area(), 1, 3));
    Type(QStringLiteral("{"));
    EXPECT_EQ(document.Text(), QStringLiteral("[{]"));
}

TEST_F(JsonEditingTest, AnUntitledDraftGetsItsFirstBracketClosedWithColouringOff)
{
    // `untitled` is what the callback given to the completion answers, and `closes` tells whether
    // the typed bracket must get its partner.
    struct Case
    {
        const char* what;
        bool untitled;
        QString text;
        int caret;
        bool closes;
    };
    // A bracket is completed when the draft has no path and holds nothing but white space and
    // finished comments, with the caret outside them. In the second case offset 10 is the end of
    // the text, just after the comment's line break.
    const std::vector<Case> cases = {
        {"empty", true, QString(), 0, true},
        {"white space and a finished line comment", true, QStringLiteral("  // note\n"), 10, true},
        {"a block comment before the caret", true, QStringLiteral("/* a */ "), 8, true},
        {"with a file path", false, QString(), 0, false},
        {"other content", true, QStringLiteral("x "), 2, false},
        {"inside a comment", true, QStringLiteral("/* a */"), 4, false},
        {"a last line comment without a break", true, QStringLiteral("// note"), 0, false},
    };
    for (const Case& c : cases) {
        SetText(c.text);
        // With colouring off, completion cannot follow from the JSON mode and has to come from the
        // draft rule.
        colorizer->SetMode(View(), false, false);
        untitled = c.untitled;
        PlaceCaret(c.caret);
        Type(QStringLiteral("["));
        // None of the starting texts contains a bracket, so finding the pair proves that the
        // closer was added.
        EXPECT_EQ(document.Text().contains(u"[]"), c.closes) << c.what;
    }
    untitled = false;
}

} // namespace
} // namespace Velkaris::Demo::Editor
