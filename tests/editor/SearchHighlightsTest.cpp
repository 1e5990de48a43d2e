// Search highlights: what one frame matches and paints, within its count and time limits,
// and the text area's mark while the selection is the current match.
#include "common/ScopedBudget.h"

#include "editor/SearchHighlights.h"
#include "editor/engine/TextMatcher.h"
#include "editor/engine/TextSearch.h"
#include "platform/Errors.h"
#include "textedit/BackgroundGeometryBuilder.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>

namespace Velkaris::Demo::Editor {
namespace {

// Shows a real editor and adds one highlighter to its view, then calls the highlighter's Draw on
// an image of the test's own. A test sets the text, the search and the current match first and
// draws last, because matching happens while drawing. Results are read in two ways: LastFrame
// tells what was matched, and the image tells what was painted.
class SearchHighlightsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.resize(640, 400);
        editor.SetDocument(&document);
        editor.show();
        highlights = std::make_shared<SearchHighlights>(editor);
        // A frame's time box is not under test: a loaded machine must not end a frame early.
        highlights->SetClock([] { return 0.0; });
        View().BackgroundRenderers().Add(highlights);
    }

    // The fixture still owns the highlighter through its shared pointer, so it outlives its
    // removal from the view.
    void TearDown() override { View().BackgroundRenderers().Remove(highlights.get()); }

    TextEdit::TextArea& Area() { return *editor.TextArea(); }
    TextEdit::TextView& View() { return *editor.TextView(); }

    // Matching is case-sensitive and not limited to whole words. This only sets the expression;
    // LastFrame does not reflect it until the next Draw.
    void Search(const QString& pattern, bool regex = true)
    {
        highlights->SetExpression(TextOperations::BuildRegex(SearchOptions{pattern, regex, true, false}, true));
    }

    // Only the highlighter draws on the white image, not the text, so a pixel of another colour
    // can only be a highlight.
    QImage Draw()
    {
        editor.UpdateLayout();
        View().EnsureVisualLines(); // scroll bars that just appeared may have asked for another pass
        QImage image(View().size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        highlights->Draw(View(), painter);
        return image;
    }

    // Whether anything was painted in the middle of a document range (first row).
    bool Painted(const QImage& image, int offset, int length)
    {
        // The line must be laid out, so call this after Draw and only for ranges in view.
        const auto line = View().GetVisualLine(document.GetLineByOffset(offset).LineNumber());
        // Visual columns are looked up from an offset within the line, not within the document.
        const int start = offset - line->StartOffset();
        const auto rects = TextEdit::BackgroundGeometryBuilder::GetRectsFromVisualSegment(
            View(), *line, line->GetVisualColumn(start), line->GetVisualColumn(start + length));
        return !rects.empty() && image.pixel(rects.front().center().toPoint()) != QColor(Qt::white).rgb();
    }

    // Holds the matches found by the search. The current match is painted separately and is not
    // listed for that reason alone, so tests check it through pixels.
    std::vector<int> PaintedOffsets() const
    {
        std::vector<int> offsets;
        for (const TextMatch& match : highlights->LastFrame().Painted)
            offsets.push_back(match.Index);
        return offsets;
    }

    // Members are destroyed in reverse order, so the document, declared first, outlives the editor
    // that shows it.
    TextEdit::TextDocument document;
    TextEdit::TextEditor editor;
    std::shared_ptr<SearchHighlights> highlights;
};

TEST_F(SearchHighlightsTest, ALineOverTheLimitIsNotMatchedButItsCurrentMatchIsPainted)
{
    QString line;
    while (line.size() < SearchHighlights::MaxLineLength + 1)
        line += QStringLiteral("ab ");
    // The loop adds three characters at a time and may overshoot; the cut makes the line exactly
    // one character too long.
    line.truncate(SearchHighlights::MaxLineLength + 1);
    document.SetText(QStringLiteral("ab first\n") + line + QStringLiteral("\nab last\n"));
    Search(QStringLiteral("ab"));
    // "ab first" and its break take up offsets 0 to 8.
    const int lineStart = 9;
    highlights->SetCurrentMatch(TextMatch{lineStart + 3, 2});
    const QImage image = Draw();
    // Only the short lines on either side are matched. The last one starts after the long line and
    // its break, hence the + 1.
    EXPECT_EQ(PaintedOffsets(), (std::vector<int>{0, lineStart + int(line.size()) + 1}));
    EXPECT_TRUE(Painted(image, lineStart + 3, 2)) << "the current match";
    EXPECT_FALSE(Painted(image, lineStart + 6, 2)) << "another match of the long line";

    // One character less and the line is matched.
    document.SetText(QStringLiteral("ab first\n") + line.left(SearchHighlights::MaxLineLength) + QStringLiteral("\n"));
    Draw();
    // At least 5,000 matches. The first line has just one, so the rest must come from the long
    // line.
    EXPECT_GT(highlights->LastFrame().Painted.size(), 5000u - 1);
}

TEST_F(SearchHighlightsTest, FramesStopAtFiveThousandMatchesInLineOrder)
{
    QString text;
    for (int i = 0; i < 10; ++i)
        text += QString(600, QChar(u'a')) + u'\n'; // 6,000 matches on ten visible lines
    document.SetText(text);
    Search(QStringLiteral("a"));
    Draw();
    const auto& frame = highlights->LastFrame();
    EXPECT_EQ(frame.Counted, SearchHighlights::MaxMatches);
    ASSERT_EQ(frame.Painted.size(), std::size_t(SearchHighlights::MaxMatches));
    EXPECT_TRUE(frame.Stopped);
    // The first 5,000: the first eight lines and a third of the ninth.
    EXPECT_EQ(frame.Painted.back().Index, 8 * 601 + 199);
}

TEST_F(SearchHighlightsTest, WhatEachSearchPaints)
{
    struct Case
    {
        const char* What;
        QString Pattern;
        bool CurrentOnly;
        std::vector<int> Offsets;
        int Counted;
    };
    // The lines start at 0, 8 and 14. An empty match is counted before each character and at each
    // line's end: 8 + 6 + 9, plus 1 for the empty last line, makes 24.
    document.SetText(QStringLiteral("one two\nthree\nfour one\n"));
    const Case cases[] = {
        {"a word", QStringLiteral("one"), false, {0, 19}, 2},
        {"a line-start anchor", QStringLiteral("^\\w"), false, {0, 8, 14}, 3},
        {"empty matches count but are not painted", QStringLiteral("x*"), false, {}, 24},
        {"current only", QStringLiteral("one"), true, {}, 0},
    };
    for (const Case& c : cases) {
        Search(c.Pattern);
        highlights->SetCurrentOnly(c.CurrentOnly);
        // This is "two", which none of the patterns matches at that place, so its paint can only
        // come from being the current match.
        highlights->SetCurrentMatch(TextMatch{4, 3});
        const QImage image = Draw();
        EXPECT_EQ(PaintedOffsets(), c.Offsets) << c.What;
        EXPECT_EQ(highlights->LastFrame().Counted, c.Counted) << c.What;
        EXPECT_TRUE(Painted(image, 4, 3)) << c.What << ": the current match is always painted";
    }
    // All three are cleared so that neither the current match nor the current-only mode can
    // explain the empty image.
    highlights->SetCurrentOnly(false);
    highlights->SetCurrentMatch(std::nullopt);
    highlights->SetExpression({});
    EXPECT_FALSE(Painted(Draw(), 0, 3)) << "no search, nothing painted";
}

TEST_F(SearchHighlightsTest, AMatchIsAFilledBoxWithAOnePixelOutlineAtEveryWholeScale)
{
    // The reference is the plain way of drawing it: each whole-pixel box filled and stroked
    // with a cosmetic pen, which covers one pixel more to the right and down.
    document.SetText(QStringLiteral("xa xaa\nab a\n"));
    Search(QStringLiteral("a+"));
    const FocusTheme::ThemeState& theme = FocusTheme::State();
    // The image grows with the ratio while the drawing coordinates stay the same, so both drawings
    // use the same layout.
    for (const double ratio : {1.0, 2.0}) {
        editor.UpdateLayout();
        View().EnsureVisualLines();
        QImage drawn(View().size() * ratio, QImage::Format_RGB32);
        drawn.setDevicePixelRatio(ratio);
        drawn.fill(Qt::white);
        // Copied while still blank, so both images share size, ratio and background.
        QImage expected = drawn;
        {
            QPainter painter(&drawn);
            highlights->Draw(View(), painter);
        }
        // The runs are "a" and "aa" on the first line and two single "a" on the second. A wrong
        // count would make the comparison below meaningless, as the reference is built from this
        // same list.
        ASSERT_EQ(highlights->LastFrame().Painted.size(), 4u);
        QPainter painter(&expected);
        // Width 0 makes the pen cosmetic: one device pixel wide at either ratio.
        painter.setPen(QPen(theme.MatchMarker.Color(), 0));
        painter.setBrush(theme.Match.Color());
        for (const TextMatch& match : highlights->LastFrame().Painted) {
            const auto line = View().GetVisualLine(document.GetLineByOffset(match.Index).LineNumber());
            const int start = match.Index - line->StartOffset();
            for (const QRectF& rect : TextEdit::BackgroundGeometryBuilder::GetRectsFromVisualSegment(
                     View(), *line, line->GetVisualColumn(start), line->GetVisualColumn(start + match.Length)))
                painter.drawRect(QRectF(QPointF(std::round(rect.left()), std::round(rect.top())),
                                        QPointF(std::round(rect.right()) - 1, std::round(rect.bottom()) - 1)));
        }
        // This painter is still in scope at the comparison, so it is ended by hand; the one above
        // ends with its block.
        painter.end();
        EXPECT_EQ(drawn, expected) << "scale " << ratio;
    }
}

TEST_F(SearchHighlightsTest, ACatastrophicPatternEndsTheFrameAfterOneShortAttempt)
{
    // However long a search may take, painting gives an attempt only a few milliseconds.
    const ScopedBudget budget(std::chrono::seconds(20));
    QString text;
    for (int i = 0; i < 20; ++i)
        text += QString(40, QChar(u'a')) + QStringLiteral("b\n");
    document.SetText(text);
    // The b keeps $ from matching, and a run of 40 a's can be split into groups in 2^39 ways, so
    // an attempt cannot finish in reasonable time. The fixture's clock stands still, so the frame
    // must be ended by the limit on the attempt, not by its time box.
    Search(QStringLiteral("(a+)+$"));
    Draw();
    const auto& frame = highlights->LastFrame();
    EXPECT_TRUE(frame.Stopped);
    EXPECT_EQ(frame.Lines, 1) << "the first limited attempt ends the frame's matching";
    EXPECT_EQ(frame.Counted, 0);

    // The engine's own bound: an attempt given a budget fails with the time-out error.
    const QString subject = QString(40, QChar(u'a')) + u'b';
    const TextMatcher matcher(SearchOptions{QStringLiteral("(a+)+$"), true, true, false}, true);
    TextMatcher::Matches matches = matcher.EnumerateMatches(Utf16View(subject));
    // Set before the first MoveNext, which is where the matching runs.
    matches.SetAttemptBudget(std::chrono::milliseconds(2));
    try {
        matches.MoveNext();
        ADD_FAILURE() << "the attempt should have run out of its budget";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.Kind(), Platform::ErrorKind::TimeOut);
    }
}

TEST_F(SearchHighlightsTest, TheAreaIsMarkedWhileItsSelectionIsTheCurrentMatch)
{
    document.SetText(QStringLiteral("one two one\n"));
    // The match covers 8 to 11, the same range as the selection made next. Changing the selection
    // is enough to set the mark.
    highlights->SetCurrentMatch(TextMatch{8, 3});
    Area().SetSelection(TextEdit::Selection::Create(Area(), 8, 11));
    EXPECT_TRUE(Area().HasStyleClass(SearchHighlights::CurrentClass));
    Area().ClearSelection();
    Area().Caret().SetOffset(2);
    EXPECT_FALSE(Area().HasStyleClass(SearchHighlights::CurrentClass));
    // The selected text is "one" again, but at another place: the mark depends on the position,
    // not on the wording.
    Area().SetSelection(TextEdit::Selection::Create(Area(), 0, 3));
    EXPECT_FALSE(Area().HasStyleClass(SearchHighlights::CurrentClass)) << "another match";
    highlights->SetCurrentMatch(TextMatch{0, 3});
    // The selection does not change here, so the mark is brought up to date by an explicit call.
    highlights->UpdateCurrentSelection();
    EXPECT_TRUE(Area().HasStyleClass(SearchHighlights::CurrentClass));
}

TEST_F(SearchHighlightsTest, AFrameMatchesTheLaidOutLinesOnly)
{
    QString text;
    for (int i = 0; i < 500; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    document.SetText(text);
    // Scrolls about 100 lines down, so a frame that started at the top of the document would show
    // in the first line number.
    View().SetScrollOffset(QPointF(0, View().DefaultLineHeight() * 100));
    Search(QStringLiteral("line"));
    const QImage image = Draw();
    const auto& visuals = View().VisualLines();
    ASSERT_FALSE(visuals.empty());
    const int first = visuals.front()->FirstDocumentLine().LineNumber();
    // Leaves room for a few lines laid out above the visible top.
    EXPECT_GE(first, 95);
    EXPECT_LT(visuals.size(), 100u);
    const auto& frame = highlights->LastFrame();
    EXPECT_EQ(frame.Lines, int(visuals.size()));
    // Each laid-out line holds "line" once, at its start, so matches and lines agree in number and
    // each match index equals its line's offset.
    ASSERT_EQ(frame.Painted.size(), visuals.size());
    const int firstOffset = document.GetLineByNumber(first).Offset();
    EXPECT_EQ(frame.Painted.front().Index, firstOffset);
    EXPECT_EQ(frame.Painted.back().Index, visuals.back()->FirstDocumentLine().Offset());
    EXPECT_TRUE(Painted(image, firstOffset, 4)) << "the first laid-out line";
}

} // namespace
} // namespace Velkaris::Demo::Editor
