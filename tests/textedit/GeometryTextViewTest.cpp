// Geometry of the text view: visual positions, positions from points, the height tree as
// the view fills it, segment rectangles over wrapped and chunked lines, and what changes
// when wrapping or the font changes, and the layouts lines and labels share.
#include "textedit/BackgroundGeometryBuilder.h"
#include "textedit/FormattedText.h"
#include "textedit/TextView.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/TextSegment.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace Velkaris::TextEdit {
namespace {

// Checks where the text view places text by comparing it with positions worked out independently,
// either from the font metrics or by multiplying rows and columns of a fixed-pitch font. Most view
// tests use a fixture that gives one view a fresh document and lays it out; the others build
// single lines, labels or background figures directly. A change of wrapping, font, scroll offset
// or text is followed by EnsureVisualLines before visual lines are read again, while heights and
// line counts are in places read straight after the change on purpose. Vertical positions are
// measured from the top of the document, but segment rectangles from the scrolled viewport.
QFont TestFont(int pixels = 14)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixels);
    return font;
}

// Gives each test its own view and document. A test that must set thresholds or wrapping before
// the document is attached skips Show and repeats its steps by hand.
class GeometryTextViewTest : public ::testing::Test
{
protected:
    // Font and size are set before the document is attached, and the final EnsureVisualLines
    // builds the lines, so a test can ask for visual lines as soon as this returns. Wrapping is
    // left as it was, so tests that need it switch it on afterwards and lay out again.
    void Show(const QString& text, QSize size = {400, 200})
    {
        document = std::make_unique<TextDocument>(text);
        view.SetTextFont(TestFont());
        view.resize(size);
        view.SetDocument(document.get());
        view.EnsureVisualLines();
    }
    double Lh() const { return view.DefaultLineHeight(); }
    // x of a column of `text` laid out without wrapping.
    double X(const QString& text, int column) const { return QFontMetricsF(view.TextFont()).horizontalAdvance(text.left(column)); }

    // Members are destroyed in reverse order, so at the end of each test the document goes first
    // while the view still exists. The view must cope with that, which
    // ADocumentDestroyedFirstDetachesTheView checks on its own.
    TextView view;
    std::unique_ptr<TextDocument> document;
};

TEST_F(GeometryTextViewTest, VisualPositionsOfARow)
{
    Show(QStringLiteral("first\nsecond line\nthird"));
    const QString second = QStringLiteral("second line");
    const double lh = Lh();
    struct Case
    {
        VisualYPosition position;
        double y;
    };
    const double ascent = QFontMetricsF(view.TextFont()).ascent();
    const double descent = QFontMetricsF(view.TextFont()).descent();
    const double baseline = lh + ascent + (lh - ascent - descent) / 2;
    const Case cases[] = {
        {VisualYPosition::LineTop, lh},
        {VisualYPosition::LineMiddle, lh * 1.5},
        {VisualYPosition::LineBottom, lh * 2},
        {VisualYPosition::TextTop, baseline - ascent},
        {VisualYPosition::Baseline, baseline},
        {VisualYPosition::TextBottom, baseline + descent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.position));
        const QPointF p = view.GetVisualPosition({2, 4}, c.position);
        // Columns of a position start at 1 while X counts the characters to the left, so column 4
        // is compared with the width of the first three.
        EXPECT_NEAR(p.x(), X(second, 3), 0.5);
        EXPECT_NEAR(p.y(), c.y, 0.01);
    }
    // TextTop lies within the row.
    EXPECT_GE(view.GetVisualPosition({2, 1}, VisualYPosition::TextTop).y(), lh);
}

// Lays out each text twice, with FixedPitch off and on, and compares the x of each column in each
// row. The cases that are not plain fixed-width text set the flag too, so they show that it is no
// promise about every row.
TEST(VisualLineColumns, EquallyWideColumnsArePlacedWhereTheGlyphWalkPlacesThem)
{
    // Rows of a fixed-pitch font may be placed by multiplication; every column must land
    // exactly where the layout's own walk puts it, and rows it cannot vouch for are walked.
    struct Case
    {
        const char* name;
        QString text;
        // Zero means the line is not wrapped.
        double wrapWidth;
        // A negative start means no bold run. In the one case that has it, the run starts at
        // column 11, the first character of the time after the date.
        int boldFrom = -1;
        int boldLength = 0;
    };
    const QString ascii = QStringLiteral("2026-12-14 10:00:00 INFO request served in 12 ms by worker seven");
    const Case cases[] = {
        {"plain", ascii, 0},
        {"wrapped rows", ascii + u' ' + ascii + u' ' + ascii, 180},
        {"a tab inside", QStringLiteral("k\tvalue and some more words after the tab stop"), 0},
        {"a bold run", ascii, 0, 11, 4},
        {"a combining mark", QStringLiteral("cafe\u0301 and a long enough tail of plain text"), 0},
        {"right-to-left text first", QStringLiteral("\u05D0\u05D1\u05D2 then a long enough tail of plain ascii text"), 0},
        {"wide characters", QStringLiteral("\u4E2D\u6587 then a long enough tail of plain ascii text"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextDocument document(c.text);
        auto build = [&](bool fixedPitch) {
            VisualLineLayoutParameters parameters;
            parameters.Font = TestFont();
            parameters.FixedPitch = fixedPitch;
            parameters.WideSpaceWidth = QFontMetricsF(parameters.Font).horizontalAdvance(QChar(u' '));
            parameters.TabWidth = 4 * parameters.WideSpaceWidth;
            parameters.WrapWidth = c.wrapWidth;
            // Elements have to be changed between construction and Layout, because the weight
            // affects how the text is shaped. The bold run is therefore already in place when the
            // rows are measured.
            auto line = std::make_unique<VisualLine>(document.CreateSnapshot(), document.GetLineByNumber(1), parameters);
            if (c.boldFrom >= 0)
                line->ChangeElements(c.boldFrom, c.boldFrom + c.boldLength,
                                     [](VisualLineElement& element) { element.TextRunProperties.FontWeight = QFont::Bold; });
            line->Layout();
            return line;
        };
        const auto walked = build(false);
        const auto multiplied = build(true);
        // Stops the test on a mismatch, since the loop below uses the same row index for both
        // lines.
        ASSERT_EQ(walked->TextLineCount(), multiplied->TextLineCount());
        // Makes sure the wrapped case really has several rows; otherwise it would pass without
        // testing any row that starts in the middle of the line.
        if (c.wrapWidth > 0) {
            EXPECT_GT(walked->TextLineCount(), 1);
        }
        for (int row = 0; row < walked->TextLineCount(); ++row) {
            const TextLine walkedRow = walked->TextLineAt(row);
            const TextLine multipliedRow = multiplied->TextLineAt(row);
            // Runs on to two columns past the end of the line for each row, so columns behind the
            // row's own text must agree as well.
            for (int column = walkedRow.StartColumn; column <= walked->VisualLength() + 2; ++column)
                ASSERT_NEAR(multiplied->GetTextLineVisualXPosition(multipliedRow, column),
                            walked->GetTextLineVisualXPosition(walkedRow, column), 1e-6)
                    << "row " << row << " column " << column;
        }
    }
}

// Each case is shaped twice: once before `other` exists in that pass and once while `other` holds
// a layout of the same text. Row count, width and pixels must match between the two, so a layout
// taken over by mistake shows up as a difference.
TEST(VisualLineSharing, ALineTakesAnotherViewsLayoutOfItsTextOnlyWhenNothingThatShapesItDiffers)
{
    // Views of the same text draw each other's layouts; a line that differs from the one
    // shown in font, wrap, tab stops, row height or formats must still be shaped for itself.
    const QString text = QStringLiteral("alpha\tbeta gamma delta epsilon zeta eta theta iota kappa lambda");
    TextDocument document(text);
    VisualLineLayoutParameters shown;
    shown.Font = TestFont();
    shown.WideSpaceWidth = QFontMetricsF(shown.Font).horizontalAdvance(QChar(u' '));
    shown.TabWidth = 4 * shown.WideSpaceWidth;
    shown.LineHeight = 17;
    shown.WrapWidth = 300; // two rows
    struct Case
    {
        const char* name;
        std::function<void(VisualLineLayoutParameters&)> change;
        std::optional<TextRunProperties> run; // over columns 6 .. 10
    };
    const Case cases[] = {
        {"the same line", [](VisualLineLayoutParameters&) {}, std::nullopt},
        {"a larger font", [](VisualLineLayoutParameters& p) { p.Font = TestFont(19); }, std::nullopt},
        {"another family", [](VisualLineLayoutParameters& p) { p.Font.setFamily(QStringLiteral("DejaVu Serif")); }, std::nullopt},
        {"a wrap", [](VisualLineLayoutParameters& p) { p.WrapWidth = 150; }, std::nullopt},
        {"wider tab stops", [](VisualLineLayoutParameters& p) { p.TabWidth *= 3; }, std::nullopt},
        {"taller rows", [](VisualLineLayoutParameters& p) { p.LineHeight = 29; }, std::nullopt},
        {"a bold run", [](VisualLineLayoutParameters&) {}, TextRunProperties{}},
        {"a coloured run", [](VisualLineLayoutParameters&) {}, TextRunProperties{}},
    };
    // Whether `run` holds a value decides if there is a run at all; its contents are not read.
    // What the run looks like comes from `bold`: a bold weight, or else a red foreground.
    auto build = [&](const VisualLineLayoutParameters& parameters, const std::optional<TextRunProperties>& run, bool bold) {
        auto line = std::make_unique<VisualLine>(document.CreateSnapshot(), document.GetLineByNumber(1), parameters);
        if (run)
            line->ChangeElements(6, 10, [bold](VisualLineElement& element) {
                if (bold)
                    element.TextRunProperties.FontWeight = QFont::Bold;
                else
                    element.TextRunProperties.ForegroundBrush = QBrush(Qt::red);
            });
        line->Layout();
        return line;
    };
    // Draws onto a white image of fixed size and format, so two results can be compared as whole
    // images. The width of 320 leaves room for the widest wrap width, 300, plus the offset of 2.
    auto render = [](const VisualLine& line) {
        QImage image(320, 160, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        line.Draw(painter, QPointF(2, 2), QRectF(image.rect()));
        return image;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VisualLineLayoutParameters parameters = shown;
        c.change(parameters);
        // The bold run is recognised by the name of its case. Renaming that case without changing
        // this string would turn its run red and leave the weight untested.
        const bool bold = std::string_view(c.name) == "a bold run";
        // The line as it looks shaped alone, before any other view shows the text.
        QImage alone;
        int rows = 0;
        double width = 0;
        {
            // The scope destroys this line before `other` is built, so just its image, row count
            // and width are carried into the comparison.
            const auto line = build(parameters, c.run, bold);
            alone = render(*line);
            rows = line->TextLineCount();
            width = line->Width();
        }
        // Never read, but it has to stay alive until the line below is built and drawn, because
        // its layout is the one that could be taken over.
        const auto other = build(shown, std::nullopt, false);
        const auto line = build(parameters, c.run, bold);
        EXPECT_EQ(line->TextLineCount(), rows);
        EXPECT_DOUBLE_EQ(line->Width(), width);
        // Compares every pixel. This is what catches the coloured run, where a wrong layout could
        // still have the right row count and width.
        EXPECT_TRUE(render(*line) == alone);
    }
}

// Works like the test for lines above: measure and draw the label alone, then again while a label
// with the base text and font is alive, and expect no difference.
TEST(LabelSharing, ALabelTakesAnotherOnesLayoutOnlyForTheSameTextAndFont)
{
    // Margins of the same text size draw each other's number labels; a label of another
    // size, family, weight or text must still be shaped for itself.
    const QString text = QStringLiteral("1 234");
    struct Case
    {
        const char* name;
        QString text;
        std::function<void(QFont&)> change;
    };
    const Case cases[] = {
        {"the same label", text, [](QFont&) {}},
        {"a larger font", text, [](QFont& f) { f = TestFont(19); }},
        {"another family", text, [](QFont& f) { f.setFamily(QStringLiteral("DejaVu Serif")); }},
        {"bold", text, [](QFont& f) { f.setBold(true); }},
        {"another number", QStringLiteral("1 235"), [](QFont&) {}},
    };
    auto render = [](const FormattedText& label) {
        QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        label.Draw(painter, QPointF(2, 2));
        return image;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFont font = TestFont();
        c.change(font);
        QImage alone;
        double width = 0;
        double height = 0;
        {
            // This first label is gone at the end of the scope, before the black one is made.
            const FormattedText label(c.text, font, QBrush(Qt::blue));
            alone = render(label);
            width = label.Width();
            height = label.Height();
        }
        // Black on purpose, while the label under test is blue. In the case with equal text and
        // font, a shared layout must still be drawn in each label's own colour, or the image
        // comparison fails.
        const FormattedText other(text, TestFont(), QBrush(Qt::black));
        const FormattedText label(c.text, font, QBrush(Qt::blue));
        EXPECT_DOUBLE_EQ(label.Width(), width);
        EXPECT_DOUBLE_EQ(label.Height(), height);
        EXPECT_TRUE(render(label) == alone);
    }
}

// GetPosition picks the nearest gap between characters, GetPositionFloor the character under the
// point. A point 0.7 of a width into the third character gives column 4 by rounding and column 3
// by flooring; at 0.3 both give 3.
TEST_F(GeometryTextViewTest, PositionFromPointRoundsAndFloors)
{
    Show(QStringLiteral("abcdef\nxyz"));
    const QString line = QStringLiteral("abcdef");
    const double lh = Lh();
    // The width of one character serves as the width of any column, which relies on the
    // fixed-pitch font.
    const double w = X(line, 1);
    struct Case
    {
        double x;
        double y;
        int line;
        int column;      // GetPosition
        int floorColumn; // GetPositionFloor
    };
    // Points outside the text are pulled to its nearest edge: x = -20 gives column 1, and far to
    // the right gives column 7, the place after the six characters.
    const Case cases[] = {
        {X(line, 2) + 0.3 * w, lh * 0.5, 1, 3, 3},
        {X(line, 2) + 0.7 * w, lh * 0.5, 1, 4, 3},
        {-20, lh * 0.5, 1, 1, 1},
        {X(line, 6) + 5 * w, lh * 0.5, 1, 7, 7}, // behind the end: the end
        {w * 1.2, lh * 1.5, 2, 2, 2},
        {w * 0.2, lh * 30, 2, 1, 1}, // below the last line: the last line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const auto position = view.GetPosition({c.x, c.y});
        const auto floor = view.GetPositionFloor({c.x, c.y});
        // Both results are optional, so they are checked before they are dereferenced.
        ASSERT_TRUE(position && floor);
        EXPECT_EQ(position->Line, c.line);
        EXPECT_EQ(position->Column, c.column);
        EXPECT_EQ(floor->Line, c.line);
        EXPECT_EQ(floor->Column, c.floorColumn);
    }
}

TEST_F(GeometryTextViewTest, PositionRoundTripsThroughVisualPositionOnWrappedRows)
{
    // Thirty words of seven characters each, counting the space, make 210 characters. The largest
    // column tested below is therefore 211, the end of the line.
    QString longLine;
    for (int i = 0; i < 30; ++i)
        longLine += QStringLiteral("word%1 ").arg(i, 2, 10, QChar(u'0'));
    Show(QStringLiteral("short\n") + longLine + QStringLiteral("\nend"), {250, 400});
    view.SetWordWrap(true);
    view.EnsureVisualLines();
    const auto line = view.GetVisualLine(2);
    ASSERT_TRUE(line);
    // With fewer than three rows the columns below would not reach into the middle of a wrapped
    // line.
    ASSERT_GT(line->TextLineCount(), 2);
    for (int column : {1, 5, 60, 120, 200, static_cast<int>(longLine.size()) + 1}) {
        SCOPED_TRACE(column);
        // The middle of the row is used because its top edge is shared with the row above, and a
        // point there would not tell clearly which row is meant.
        const QPointF middle = view.GetVisualPosition({2, column}, VisualYPosition::LineMiddle);
        const auto back = view.GetPosition(middle);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Line, 2);
        EXPECT_EQ(back->Column, column);
    }
    // A column at a row break: the start of the lower row, or the end of the upper one.
    const TextLine first = line->TextLineAt(0);
    const QPointF lower = view.GetVisualPosition({2, first.EndColumn() + 1}, VisualYPosition::LineTop);
    // The same column as in the call before, with the final flag set to ask for the end of the
    // upper row. Without it the break belongs to the lower row.
    const QPointF upper = view.GetVisualPosition({2, first.EndColumn() + 1, -1, true}, VisualYPosition::LineTop);
    EXPECT_DOUBLE_EQ(lower.y(), line->VisualTop() + Lh());
    EXPECT_DOUBLE_EQ(upper.y(), line->VisualTop());
    // The end of the upper row lies far to the right, the start of the lower one at the left edge.
    EXPECT_GT(upper.x(), lower.x());
}

TEST_F(GeometryTextViewTest, VisualTopByDocumentLineFollowsWrapAndFontChanges)
{
    // Every third line is 90 characters long and wraps in a view 300 wide; the others stay on one
    // row. Long and short lines alternate, so an error in one line's height shifts all the tops
    // after it.
    QStringList lines;
    for (int i = 1; i <= 40; ++i)
        lines << (i % 3 == 0 ? QString(90, QChar(u'x')) : QStringLiteral("line %1").arg(i));
    Show(lines.join(u'\n'), {300, 2000});
    const double lh = Lh();
    // Without wrapping every line is one row.
    for (int n : {1, 2, 20, 40}) {
        // Line n has n - 1 rows above it. The reverse lookup uses the middle of the row, away from
        // both edges.
        EXPECT_DOUBLE_EQ(view.GetVisualTopByDocumentLine(n), (n - 1) * lh);
        EXPECT_EQ(view.GetDocumentLineByVisualTop((n - 1) * lh + lh / 2), n);
    }
    EXPECT_DOUBLE_EQ(view.DocumentHeight(), 40 * lh);

    view.SetWordWrap(true);
    view.EnsureVisualLines(); // the viewport holds every line
    // Adds up the heights as the loop goes, giving an expected top for each line that does not
    // come from the view's own height sums.
    double top = 0;
    for (int n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        const auto line = view.GetVisualLine(n);
        ASSERT_TRUE(line);
        EXPECT_DOUBLE_EQ(view.GetVisualTopByDocumentLine(n), top);
        EXPECT_DOUBLE_EQ(line->VisualTop(), top);
        // A y exactly on the border belongs to the line that starts there, and half a pixel above
        // the bottom edge still belongs to the same line.
        EXPECT_EQ(view.GetDocumentLineByVisualTop(top), n);
        EXPECT_EQ(view.GetDocumentLineByVisualTop(top + line->Height() - 0.5), n);
        EXPECT_EQ(line->Height(), line->TextLineCount() * lh);
        if (n % 3 == 0) {
            EXPECT_GT(line->TextLineCount(), 1);
        }
        top += line->Height();
    }
    EXPECT_DOUBLE_EQ(view.DocumentHeight(), top);

    // A bigger font: one default line height per line until laid out again.
    view.SetTextFont(TestFont(20));
    const double bigger = view.DefaultLineHeight();
    EXPECT_GT(bigger, lh);
    EXPECT_DOUBLE_EQ(view.GetVisualTopByDocumentLine(40), 39 * bigger);
    view.SetWordWrap(false);
    view.EnsureVisualLines();
    EXPECT_DOUBLE_EQ(view.DocumentHeight(), 40 * bigger);
    // X reads the font from the view, so the expected value is already measured with the larger
    // font.
    EXPECT_NEAR(view.GetVisualPosition({2, 3}, VisualYPosition::LineTop).x(), X(QStringLiteral("line 2"), 2), 0.5);
}

TEST_F(GeometryTextViewTest, LinesNotLaidOutCountOneDefaultLineHeight)
{
    QStringList lines;
    for (int i = 0; i < 1000; ++i)
        lines << QString(200, QChar(u'a' + i % 26));
    Show(lines.join(u'\n'), {200, 100});
    view.SetWordWrap(true);
    view.EnsureVisualLines();
    const int laidOut = static_cast<int>(view.VisualLines().size());
    // Shows that the view stopped near the viewport. If many lines were laid out, the sum below
    // would say little about those that were not.
    ASSERT_LT(laidOut, 20);
    // All lines have 200 characters of one width, so the first line's height holds for each line
    // laid out. With a row height of 17 and one laid-out line of 10 rows, the document height is
    // 170 + 999 * 17 = 17153.
    const double rows = view.VisualLines().front()->Height();
    EXPECT_DOUBLE_EQ(view.DocumentHeight(), laidOut * rows + (1000 - laidOut) * Lh());
}

TEST_F(GeometryTextViewTest, RectanglesForASegmentOverWrappedRows)
{
    QString longLine;
    for (int i = 0; i < 20; ++i)
        longLine += QStringLiteral("abcd ");
    Show(QStringLiteral("top\n") + longLine + QStringLiteral("\nbottom"), {160, 400});
    view.SetWordWrap(true);
    view.EnsureVisualLines();
    const auto line = view.GetVisualLine(2);
    ASSERT_TRUE(line);
    const int rows = line->TextLineCount();
    ASSERT_GE(rows, 4);
    // From column 2 of the first row to column 3 of the third row.
    const TextLine row0 = line->TextLineAt(0);
    const TextLine row2 = line->TextLineAt(2);
    // Columns are added straight to the offset. That works because the line holds just letters and
    // spaces, each taking one column.
    const int start = line->StartOffset() + 2;
    const int end = line->StartOffset() + row2.StartColumn + 3;
    const auto rects = BackgroundGeometryBuilder::GetRectsForSegment(view, TextSegment(start, end - start));
    // One rectangle per row touched. The count is asserted because the checks below index into the
    // list.
    ASSERT_EQ(rects.size(), 3u);
    const double lh = Lh();
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(rects[static_cast<std::size_t>(i)].top(), line->VisualTop() + i * lh);
        EXPECT_DOUBLE_EQ(rects[static_cast<std::size_t>(i)].height(), lh);
    }
    EXPECT_NEAR(rects[0].left(), line->GetTextLineVisualXPosition(row0, 2), 0.01);
    // A row covered to its end includes the space at the wrap, so the selection has no hole there.
    EXPECT_NEAR(rects[0].right(), row0.WidthIncludingTrailingWhitespace, 0.01);
    EXPECT_NEAR(rects[1].left(), 0, 0.01);
    EXPECT_NEAR(rects[2].left(), 0, 0.01);
    EXPECT_NEAR(rects[2].right(), line->GetTextLineVisualXPosition(row2, row2.StartColumn + 3), 0.01);

    // A segment reaching past the line end covers one more column (the line break), and
    // with extension the last rectangle reaches the view's full width.
    const int lineEnd = line->LastDocumentLine().EndOffset();
    const auto plain = BackgroundGeometryBuilder::GetRectsForSegment(view, TextSegment(lineEnd - 1, 2));
    const auto extended = BackgroundGeometryBuilder::GetRectsForSegment(view, TextSegment(lineEnd - 1, 2), true);
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(plain.size(), extended.size());
    const TextLine last = line->TextLineAt(rows - 1);
    // The line break is shown as one space width behind the last column.
    EXPECT_NEAR(plain.front().right(), line->GetTextLineVisualXPosition(last, line->VisualLength()) + view.WideSpaceWidth(), 0.01);
    EXPECT_GE(extended.front().right(), view.width() - 0.01);

    // Scrolling moves the rectangles by the offset.
    view.SetScrollOffset({0, lh});
    view.EnsureVisualLines();
    const auto scrolled = BackgroundGeometryBuilder::GetRectsForSegment(view, TextSegment(start, end - start));
    ASSERT_EQ(scrolled.size(), 3u);
    // The rectangles follow the scrolled viewport, so after scrolling down by one row the first
    // one is a row higher.
    EXPECT_DOUBLE_EQ(scrolled[0].top(), rects[0].top() - lh);
}

TEST_F(GeometryTextViewTest, ChunkedLongLineWrapsByFixedRowsWithoutLayingOutTheWhole)
{
    const QString longLine = QString(20000, QChar(u'x'));
    document = std::make_unique<TextDocument>(QStringLiteral("head\n") + longLine + QStringLiteral("\ntail"));
    view.SetTextFont(TestFont());
    view.resize(300, 200);
    // The thresholds are set before the document, so they are in force when its lines are first
    // laid out. The line of 20000 characters is far above both.
    view.SetLongLineThresholds(1000, 1000);
    view.SetWordWrap(true);
    view.SetDocument(document.get());
    view.EnsureVisualLines();
    const auto line = view.GetVisualLine(2);
    ASSERT_TRUE(line);
    ASSERT_TRUE(line->IsChunked());
    // A chunked line breaks after a fixed number of columns, not at words. With a space width of
    // 8.4, 300 / 8.4 gives 35 columns per row, and rounding up 20000 / 35 gives 572 rows.
    const int perRow = static_cast<int>(std::floor(300 / view.WideSpaceWidth()));
    EXPECT_EQ(line->TextLineCount(), (20000 + perRow - 1) / perRow);
    EXPECT_DOUBLE_EQ(line->Height(), line->TextLineCount() * Lh());
    int laidOut = 0; // only the part near the viewport has elements
    for (const VisualLineElement& element : line->Elements())
        laidOut += element.DocumentLength;
    EXPECT_LT(laidOut, 20000);

    // Deep inside the line: scroll there, then a column maps to its row and back.
    const int column = 15000;
    // With 35 columns per row, column 15000 is on row 428, counted from 0, and is column 20 of
    // that row, because 428 * 35 = 14980.
    const int row = column / perRow;
    // Stops 50 pixels above the wanted row, so that it falls inside the viewport of 200 pixels and
    // its part of the line gets laid out.
    view.SetScrollOffset({0, line->VisualTop() + row * Lh() - 50});
    view.EnsureVisualLines();
    const QPointF middle = view.GetVisualPosition({2, column + 1}, VisualYPosition::LineMiddle);
    // The visual line is fetched again, since scrolling can rebuild it around the new part.
    EXPECT_DOUBLE_EQ(middle.y(), view.GetVisualLine(2)->VisualTop() + (row + 0.5) * Lh());
    EXPECT_NEAR(middle.x(), (column - row * perRow) * view.WideSpaceWidth(), 1.0);
    const auto back = view.GetPosition(middle);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Line, 2);
    EXPECT_EQ(back->Column, column + 1);
    // Rectangles of the whole line stay within the viewport's rows.
    const auto rects = BackgroundGeometryBuilder::GetRectsForSegment(view, TextSegment(line->StartOffset(), 20000));
    // The viewport height divided by the row height, plus two for rows cut off at the top and
    // bottom. A rectangle for each row of the line would be far more.
    EXPECT_LE(rects.size(), static_cast<std::size_t>(view.height() / Lh()) + 2);
}

TEST_F(GeometryTextViewTest, ChunkedLongLineWithoutWrapPlacesChunksByColumn)
{
    QString longLine;
    for (int i = 0; i < 3000; ++i)
        longLine += QStringLiteral("%1,").arg(i % 10);
    document = std::make_unique<TextDocument>(longLine);
    view.SetTextFont(TestFont());
    view.resize(300, 100);
    view.SetLongLineThresholds(1000, 1000);
    view.SetDocument(document.get());
    const double w = view.WideSpaceWidth();
    view.EnsureVisualLines();
    // The width is that of 6000 columns, from 3000 pairs of digit and comma, plus one more column
    // behind the end.
    EXPECT_NEAR(view.CurrentScrollInfo().Extent.width(), std::ceil(6000 * w + w), 1.0);
    for (int column : {1, 2000, 4097, 5999}) {
        SCOPED_TRACE(column);
        // Scrolls to five columns before the wanted one, so that it is visible. For column 1 this
        // would be negative and is held at 0.
        view.SetScrollOffset({std::max(0.0, (column - 5) * w), 0});
        view.EnsureVisualLines();
        const QPointF p = view.GetVisualPosition({1, column}, VisualYPosition::LineMiddle);
        // The expected x counts from the start of the line and does not change with the scroll
        // offset.
        EXPECT_NEAR(p.x(), (column - 1) * w, 1.0);
        const auto back = view.GetPosition(p);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Column, column);
    }
}

TEST_F(GeometryTextViewTest, EditsMoveTheHeightsOfLaterLines)
{
    Show(QStringLiteral("a\nb\nc"));
    const double lh = Lh();
    // Offset 2 is the start of "b", so three new lines go in before it and the document has six.
    document->Insert(2, QStringLiteral("x\ny\nz\n"));
    // Asked before any new layout: the height tree has to follow the edit itself.
    EXPECT_EQ(view.Heights().LineCount(), 6);
    EXPECT_DOUBLE_EQ(view.GetVisualTopByDocumentLine(6), 5 * lh);
    document->Remove(0, document->GetLineByNumber(5).Offset());
    EXPECT_EQ(view.Heights().LineCount(), 2);
    view.EnsureVisualLines();
    ASSERT_EQ(view.VisualLines().size(), 2u);
    EXPECT_EQ(view.VisualLines().back()->FirstDocumentLine().LineNumber(), 2);
}

TEST_F(GeometryTextViewTest, EditsRebuildOnlyTheLinesFromTheChangeOn)
{
    Show(QStringLiteral("one\ntwo\nthree\nfour"));
    const auto before = view.VisualLines();
    ASSERT_EQ(before.size(), 4u);
    struct Case
    {
        int offset;
        QString text;
        int kept; // visual lines reused from the first
    };
    // "two" starts at 4, "three" at 8.
    const Case cases[] = {
        {8, QStringLiteral("x"), 2},  // at the start of line 3: lines 1 and 2 stay
        {7, QStringLiteral("y"), 1},  // at the end of line 2 (before its break)
        {0, QStringLiteral("\n"), 0}, // at the very start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        view.EnsureVisualLines();
        // A copy, because the view's own list changes with the next layout and both are needed for
        // the comparison.
        const auto old = view.VisualLines();
        document->Insert(c.offset, c.text);
        view.EnsureVisualLines();
        const auto& now = view.VisualLines();
        // The last case adds a line, so the loop stops at the shorter list. The comparison works
        // both ways: lines before the change must be the same objects, and lines from it on must
        // be new ones.
        for (int i = 0; i < static_cast<int>(now.size()) && i < static_cast<int>(old.size()); ++i)
            EXPECT_EQ(now[static_cast<std::size_t>(i)] == old[static_cast<std::size_t>(i)], i < c.kept) << i;
        for (const auto& line : now) {
            const DocumentLine current = document->GetLineByNumber(line->FirstDocumentLine().LineNumber());
            // Holds for reused lines as well: their offset and length must match the document
            // after the edit.
            EXPECT_EQ(line->StartOffset(), current.Offset());
            EXPECT_EQ(line->FirstDocumentLine().TotalLength(), current.TotalLength());
        }
    }
}

// Writes down when it is added and removed, and changes nothing in the lines. It keeps a reference
// to the list, so the list must outlive it and any view that holds it.
class LifecycleTransformer final : public IVisualLineTransformer
{
public:
    explicit LifecycleTransformer(QStringList& log) : m_log(log) {}
    void Transform(TextView&, VisualLine&) override {}
    void OnAddToTextView(TextView&) override { m_log << QStringLiteral("add"); }
    void OnRemoveFromTextView(TextView&) override { m_log << QStringLiteral("remove"); }

private:
    QStringList& m_log;
};

TEST_F(GeometryTextViewTest, TransformersHearWhenTheyJoinAndLeaveTheView)
{
    QStringList log;
    {
        TextView other;
        auto transformer = std::make_shared<LifecycleTransformer>(log);
        other.LineTransformers().Add(transformer);
        other.LineTransformers().Remove(transformer.get());
        other.LineTransformers().Add(transformer);
    }
    // The last "remove" comes from the view's destructor, as the transformer is still in the list
    // when the scope ends. The log is declared outside that scope so the entry can be read.
    EXPECT_EQ(log, (QStringList{QStringLiteral("add"), QStringLiteral("remove"), QStringLiteral("add"), QStringLiteral("remove")}));
}

TEST_F(GeometryTextViewTest, ADocumentDestroyedFirstDetachesTheView)
{
    Show(QStringLiteral("one\ntwo"));
    int changes = 0;
    const auto connection1 = view.DocumentChanged().Add([&] { ++changes; });
    // Destroys the document while the view still points to it. The view must drop the pointer and
    // report the change once.
    document.reset();
    EXPECT_EQ(view.Document(), nullptr);
    EXPECT_EQ(changes, 1);
    // Laying out without a document must leave an empty list, not the lines of the old one.
    view.EnsureVisualLines();
    EXPECT_TRUE(view.VisualLines().empty());
}

// ---- BackgroundGeometryBuilder ----

TEST(GeometryBuilderTest, RectanglesThatHangTogetherMakeOneFigure)
{
    TextView view;
    struct Case
    {
        // Given from top to bottom, as rows of a selection would be. Two rows join when the lower
        // one begins exactly where the upper one ends.
        std::vector<QRectF> rects;
        int figures;
    };
    const Case cases[] = {
        {{QRectF(10, 0, 50, 10), QRectF(0, 10, 80, 10), QRectF(0, 20, 30, 10)}, 1},
        {{QRectF(10, 0, 50, 10), QRectF(0, 15, 80, 10)}, 2}, // a gap between rows
        {{QRectF(0, 0, 10, 10)}, 1},
        {{QRectF(0, 0, 0, 10)}, 0}, // empty rectangles add nothing
    };
    for (const auto& c : cases) {
        BackgroundGeometryBuilder builder;
        builder.SetCornerRadius(2);
        for (const QRectF& rect : c.rects)
            builder.AddRectangle(view, rect);
        const QPainterPath path = builder.CreateGeometry();
        // Each separate outline becomes one polygon, so their number is the number of figures.
        EXPECT_EQ(static_cast<int>(path.toSubpathPolygons().size()), c.figures);
        if (c.figures == 1) {
            QRectF united;
            for (const QRectF& rect : c.rects)
                united = united.united(rect);
            // Both rectangles are rounded out to whole pixels, which hides tiny differences from
            // the curves.
            EXPECT_EQ(path.boundingRect().toAlignedRect(), united.toAlignedRect());
            // Inside the middle of every rectangle, outside next to a rounded corner.
            for (const QRectF& rect : c.rects)
                EXPECT_TRUE(path.contains(rect.center()));
            // With radius 2 the corner's circle is centred 2 pixels in from both edges. The point
            // at 0.2, 0.2 is about 2.5 away from it and so lies outside.
            EXPECT_FALSE(path.contains(c.rects.front().topLeft() + QPointF(0.2, 0.2)));
        }
    }
}

TEST(GeometryBuilderTest, CloseFigureStartsANewOne)
{
    TextView view;
    BackgroundGeometryBuilder builder;
    builder.AddRectangle(view, QRectF(0, 0, 10, 10));
    // The two rectangles touch and would otherwise join into one figure, so the count of two
    // depends on this call.
    builder.CloseFigure();
    builder.AddRectangle(view, QRectF(0, 10, 10, 10));
    EXPECT_EQ(builder.CreateGeometry().toSubpathPolygons().size(), 2u);
}

} // namespace
} // namespace Velkaris::TextEdit
