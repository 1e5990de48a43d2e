// The caret and the selection step over folded text: arrows move across a folded section
// in one step, Shift extends the selection over all of it, up and down land beside the
// placeholder, and a click on the placeholder puts the caret at the fold's start.
#include "EditingFixture.h"

#include "textedit/FoldingManager.h"

namespace Velkaris::TextEdit {
namespace {

class FoldingCaretTest : public Testing::EditingFixture
{
protected:
    // Folds the first "{...}" of the text (set with the fixture's notation first).
    void FoldBraces()
    {
        manager = FoldingManager::Install(Area());
        const QString text = document.Text();
        manager->UpdateFoldings({{static_cast<int>(text.indexOf(u'{')), static_cast<int>(text.indexOf(u'}')) + 1, QStringLiteral("{…}")}}, -1);
        manager->AllFoldings().front()->SetIsFolded(true);
        editor.UpdateLayout();
    }

    std::shared_ptr<FoldingManager> manager;
};

TEST_F(FoldingCaretTest, ArrowsAndShiftSkipTheFoldedSection)
{
    Set(QStringLiteral("a |{\n  b\n  c\n} d\ne"));
    FoldBraces();
    Key(Qt::Key_Right);
    EXPECT_EQ(State(), QStringLiteral("a {\n  b\n  c\n}| d\ne"));
    Key(Qt::Key_Left);
    EXPECT_EQ(State(), QStringLiteral("a |{\n  b\n  c\n} d\ne"));
    Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(State(), QStringLiteral("a [{\n  b\n  c\n}|] d\ne"));
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    Key(Qt::Key_Left, Qt::ShiftModifier);
    Key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(State(), QStringLiteral("a [|{\n  b\n  c\n} ]d\ne"));
}

TEST_F(FoldingCaretTest, UpAndDownPassTheFoldAsOneLine)
{
    Set(QStringLiteral("top|\na {\n  b\n  c\n} d\ne"));
    FoldBraces();
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    EXPECT_EQ(Area().Caret().Line(), 6); // "e": the folded lines are not visited
    Key(Qt::Key_Up); // back on the fold's visual line, before or behind the placeholder
    const int line = document.GetLineByOffset(Area().Caret().Offset()).LineNumber();
    EXPECT_TRUE(line == 2 || line == 5) << line;
    const int caret = Area().Caret().Offset();
    const auto fold = manager->AllFoldings().front();
    EXPECT_FALSE(caret > fold->StartOffset() && caret < fold->EndOffset()) << caret;
}

TEST_F(FoldingCaretTest, AClickOnThePlaceholderLandsBesideTheFold)
{
    Set(QStringLiteral("a {\n  b\n  c\n} d\ne|"));
    FoldBraces();
    const auto fold = manager->AllFoldings().front();
    const QPoint inside = PointOf(fold->StartOffset()) + QPoint(static_cast<int>(View().WideSpaceWidth()), 0);
    QTest::mouseClick(&View(), Qt::LeftButton, Qt::NoModifier, inside);
    const int caret = Area().Caret().Offset();
    EXPECT_TRUE(caret == fold->StartOffset() || caret == fold->EndOffset()) << caret;
}

} // namespace
} // namespace Velkaris::TextEdit
