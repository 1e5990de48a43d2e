// The caret: offsets and positions, following edits, its rectangle and scrolling to it.
#include "EditingFixture.h"

namespace Velkaris::TextEdit::Testing {
namespace {

TEST_F(EditingFixture, CaretOffsetsAndPositions)
{
    Set(QStringLiteral("abc\r\ndefg\nh"));
    Caret& caret = Area().Caret();
    int changes = 0;
    const auto connection1 = caret.PositionChanged().Add([&] { ++changes; });
    caret.SetOffset(7);
    EXPECT_EQ(caret.Line(), 2);
    EXPECT_EQ(caret.Column(), 3);
    EXPECT_EQ(caret.Location(), (TextLocation{2, 3}));
    EXPECT_EQ(caret.Position().VisualColumn, -1);
    EXPECT_EQ(caret.VisualColumn(), 2);
    EXPECT_EQ(changes, 1);
    caret.SetOffset(7);
    EXPECT_EQ(changes, 1);
    caret.SetOffset(1000);
    EXPECT_EQ(caret.Offset(), document.TextLength());
    caret.SetOffset(-5);
    EXPECT_EQ(caret.Offset(), 0);
    caret.SetPosition(TextViewPosition{2, 99, -1, false}); // clamped to the line
    EXPECT_EQ(caret.Offset(), 9);
    // Virtual space only where the selection allows it (a block selection does).
    caret.SetPosition(TextViewPosition{3, 2, 6, false});
    EXPECT_FALSE(caret.IsInVirtualSpace());
    Area().SetSelection(std::make_shared<RectangleSelection>(Area(), TextViewPosition{1, 1}, TextViewPosition{3, 2, 6, false}));
    caret.SetPosition(TextViewPosition{3, 2, 6, false});
    EXPECT_TRUE(caret.IsInVirtualSpace());
    EXPECT_EQ(caret.VisualColumn(), 6);
    EXPECT_EQ(caret.Offset(), document.TextLength());
}

TEST_F(EditingFixture, CaretFollowsEdits)
{
    Set(QStringLiteral("hello wo|rld"));
    Caret& caret = Area().Caret();
    document.Insert(0, QStringLiteral(">> "));
    EXPECT_EQ(caret.Offset(), 11);
    document.Insert(11, QStringLiteral("X")); // at the caret: the caret goes behind it
    EXPECT_EQ(caret.Offset(), 12);
    document.Remove(9, 5); // around the caret
    EXPECT_EQ(caret.Offset(), 9);
    document.UndoStack().Undo();
    EXPECT_LE(caret.Offset(), document.TextLength());
}

TEST_F(EditingFixture, CaretRectangleAndBringIntoView)
{
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("line %1 with some text").arg(i);
    Set(lines.join(u'\n'));
    Caret& caret = Area().Caret();
    caret.SetOffset(document.GetLineByNumber(2).Offset() + 3);
    const QRectF bar = caret.CalculateCaretRectangle();
    EXPECT_NEAR(bar.top(), View().GetVisualTopByDocumentLine(2), 0.01);
    EXPECT_NEAR(bar.height(), View().DefaultLineHeight(), 0.01);
    EXPECT_DOUBLE_EQ(bar.width(), 1.0);
    Area().SetOverstrikeMode(true);
    EXPECT_NEAR(caret.CalculateCaretRectangle().width(), View().WideSpaceWidth(), 1.0);
    Area().SetOverstrikeMode(false);

    caret.SetOffset(document.GetLineByNumber(250).Offset());
    EXPECT_EQ(View().VerticalOffset(), 0.0); // setting the offset does not scroll
    caret.BringCaretToView(0);
    editor.UpdateLayout();
    const QRectF target = caret.CalculateCaretRectangle();
    EXPECT_GE(target.top(), View().VerticalOffset());
    EXPECT_LE(target.bottom(), View().VerticalOffset() + View().height() + 0.5);
    // Hidden carets are not drawn, and nothing is drawn without the focus.
    caret.Hide();
    EXPECT_FALSE(caret.IsShown());
    caret.Show();
    EXPECT_TRUE(caret.IsShown());
}

} // namespace
} // namespace Velkaris::TextEdit::Testing
