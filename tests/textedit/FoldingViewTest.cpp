// Folding in the view: folded lines take no height, a placeholder with the title stands
// for the hidden text, positions map across it, edits keep the state, the margin toggles
// a fold with the mouse, and uninstalling shows everything again.
#include "textedit/FoldingManager.h"
#include "textedit/FoldingMargin.h"
#include "textedit/TextArea.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

#include <memory>

namespace Velkaris::TextEdit {
namespace {

QFont TestFontFolding()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(14);
    return font;
}

// Lines: 1 "start {", 2..4 "  item N", 5 "} end", 6..10 "tail N".
QString Sample()
{
    return QStringLiteral("start {\n  item 2\n  item 3\n  item 4\n} end\ntail 6\ntail 7\ntail 8\ntail 9\ntail 10");
}

class FoldingViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        document = std::make_unique<TextDocument>(Sample());
        area.resize(500, 300);
        area.TextView()->SetTextFont(TestFontFolding());
        area.SetDocument(document.get());
        manager = FoldingManager::Install(area);
        const QString text = document->Text();
        manager->UpdateFoldings({{static_cast<int>(text.indexOf(u'{')), static_cast<int>(text.indexOf(u'}')) + 1, QStringLiteral("{…}")}}, -1);
        section = manager->AllFoldings().front();
        area.show();
        View().EnsureVisualLines();
    }
    TextView& View() { return *area.TextView(); }
    FoldingMargin* Margin()
    {
        for (QWidget* widget : area.LeftMargins()) {
            if (auto* margin = dynamic_cast<FoldingMargin*>(widget))
                return margin;
        }
        return nullptr;
    }
    QString ShownText(int visualLine)
    {
        View().EnsureVisualLines();
        const auto& line = View().VisualLines().at(static_cast<std::size_t>(visualLine));
        QString shown;
        // Rebuild the shown text from the elements: document text or placeholder titles.
        for (const auto& element : line->Elements()) {
            if (element.IsFoldPlaceholder)
                shown += QStringLiteral("<%1>").arg(section->Title());
            else
                shown += document->GetText(line->StartOffset() + element.RelativeTextOffset, element.DocumentLength);
        }
        return shown;
    }
    // Whether the painted margin differs from its background between two heights.
    bool MarginPaintsIn(double top, double bottom)
    {
        const QImage image = Margin()->grab().toImage();
        const QRgb background = image.pixel(0, image.height() - 1);
        for (int y = static_cast<int>(std::ceil(top)); y < std::min<int>(static_cast<int>(bottom), image.height()); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != background)
                    return true;
            }
        }
        return false;
    }
    void ClickMargin(double y)
    {
        FoldingMargin* margin = Margin();
        ASSERT_NE(margin, nullptr);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(margin->width() / 2.0, y), margin->mapToGlobal(QPointF(margin->width() / 2.0, y)),
            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(margin, &press);
    }

    TextArea area;
    std::unique_ptr<TextDocument> document;
    std::shared_ptr<FoldingManager> manager;
    std::shared_ptr<FoldingSection> section;
};

TEST_F(FoldingViewTest, FoldedLinesTakeNoHeightAndThePlaceholderShowsTheTitle)
{
    const double lh = View().DefaultLineHeight();
    EXPECT_DOUBLE_EQ(View().DocumentHeight(), 10 * lh);
    section->SetIsFolded(true);
    View().EnsureVisualLines();
    EXPECT_DOUBLE_EQ(View().DocumentHeight(), 6 * lh);
    for (int line : {2, 3, 4, 5})
        EXPECT_TRUE(View().Heights().GetIsCollapsed(line)) << line;
    EXPECT_DOUBLE_EQ(View().GetVisualTopByDocumentLine(6), lh);
    EXPECT_EQ(ShownText(0), QStringLiteral("start <{…}> end"));
    const auto& first = View().VisualLines().front();
    EXPECT_EQ(first->LastDocumentLine().LineNumber(), 5);
    EXPECT_EQ(View().VisualLines().at(1)->FirstDocumentLine().LineNumber(), 6);
    EXPECT_EQ(first->VisualLength(), QStringLiteral("start {…} end").size());

    section->SetIsFolded(false);
    View().EnsureVisualLines();
    EXPECT_DOUBLE_EQ(View().DocumentHeight(), 10 * lh);
    EXPECT_EQ(ShownText(0), QStringLiteral("start {"));
}

TEST_F(FoldingViewTest, PositionsMapAcrossThePlaceholder)
{
    section->SetIsFolded(true);
    View().EnsureVisualLines();
    const auto line = View().GetOrConstructVisualLine(3); // a hidden line belongs to the fold's line
    ASSERT_TRUE(line);
    EXPECT_EQ(line->FirstDocumentLine().LineNumber(), 1);
    const int braceColumn = 6;
    // Inside the hidden text: the placeholder's column; behind it, shifted by the difference.
    EXPECT_EQ(line->GetVisualColumn(document->GetLineByNumber(3).Offset() - line->StartOffset()), braceColumn);
    const int endOffset = static_cast<int>(document->Text().indexOf(QStringLiteral(" end")));
    EXPECT_EQ(line->GetVisualColumn(endOffset - line->StartOffset()), braceColumn + 3);
    EXPECT_EQ(line->GetRelativeOffset(braceColumn + 3) + line->StartOffset(), endOffset);
    EXPECT_EQ(line->GetRelativeOffset(braceColumn + 1) + line->StartOffset(), section->StartOffset());

    // A point right of the placeholder lands behind the folded text, on line 5.
    const QPointF behind = View().GetVisualPosition({5, 3, -1, false}, VisualYPosition::LineMiddle);
    const auto position = View().GetPosition(behind);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->Line, 5);
    EXPECT_EQ(position->Column, 3);
    EXPECT_DOUBLE_EQ(behind.y(), View().DefaultLineHeight() / 2);
}

TEST_F(FoldingViewTest, EditsKeepTheFoldAndItsHiddenLines)
{
    section->SetIsFolded(true);
    const double lh = View().DefaultLineHeight();
    document->Insert(0, QStringLiteral("new first line\n"));            // above
    document->Insert(document->GetLineByNumber(4).Offset(), QStringLiteral("  item 3b\n")); // inside
    document->Insert(document->TextLength(), QStringLiteral("\nlast"));  // below
    View().EnsureVisualLines();
    EXPECT_TRUE(section->IsFolded());
    EXPECT_EQ(document->GetLineByOffset(section->StartOffset()).LineNumber(), 2);
    EXPECT_EQ(document->GetLineByOffset(section->EndOffset()).LineNumber(), 7);
    EXPECT_DOUBLE_EQ(View().DocumentHeight(), (13 - 5) * lh);
    for (int line = 3; line <= 7; ++line)
        EXPECT_TRUE(View().Heights().GetIsCollapsed(line)) << line;
    EXPECT_FALSE(View().Heights().GetIsCollapsed(8));
    EXPECT_EQ(ShownText(1), QStringLiteral("start <{…}> end"));

    // Removing the fold's text removes nothing else and shows every line again once it is gone.
    manager->UpdateFoldings({}, -1);
    View().EnsureVisualLines();
    EXPECT_DOUBLE_EQ(View().DocumentHeight(), 13 * lh);
}

TEST_F(FoldingViewTest, TheMarginTogglesAFoldWithTheMouse)
{
    FoldingMargin* margin = Margin();
    ASSERT_NE(margin, nullptr);
    EXPECT_GT(margin->sizeHint().width(), 0);
    const double lh = View().DefaultLineHeight();
    // The first line, where the fold starts, shows a box; the next shows nothing.
    EXPECT_TRUE(MarginPaintsIn(0, lh));
    EXPECT_FALSE(MarginPaintsIn(lh, 2 * lh));

    ClickMargin(lh / 2);
    EXPECT_TRUE(section->IsFolded());
    View().EnsureVisualLines();
    EXPECT_DOUBLE_EQ(View().DocumentHeight(), 6 * lh);
    ClickMargin(lh * 1.5); // "tail 6": no marker, nothing happens
    EXPECT_TRUE(section->IsFolded());
    ClickMargin(lh / 2);
    EXPECT_FALSE(section->IsFolded());
    margin->grab(); // paints without a fault in both states
}

TEST_F(FoldingViewTest, UninstallShowsEverythingAndLeavesNoMargin)
{
    section->SetIsFolded(true);
    View().EnsureVisualLines();
    const auto marginCount = area.LeftMargins().size();
    FoldingManager::Uninstall(manager);
    EXPECT_EQ(area.LeftMargins().size(), marginCount - 1);
    EXPECT_EQ(View().Services().GetService<FoldingManager>(), nullptr);
    View().EnsureVisualLines();
    EXPECT_DOUBLE_EQ(View().DocumentHeight(), 10 * View().DefaultLineHeight());
    EXPECT_EQ(View().VisualLines().front()->LastDocumentLine().LineNumber(), 1);
    // Installing again gives a fresh manager; another document ends it.
    auto again = FoldingManager::Install(area);
    EXPECT_EQ(View().Services().GetService<FoldingManager>(), again);
    TextDocument other(QStringLiteral("other"));
    area.SetDocument(&other);
    EXPECT_EQ(View().Services().GetService<FoldingManager>(), nullptr);
}

TEST_F(FoldingViewTest, NestedFoldsAndFontChangesKeepCollapsedLines)
{
    const QString text = document->Text();
    manager->UpdateFoldings({{static_cast<int>(text.indexOf(u'{')), static_cast<int>(text.indexOf(u'}')) + 1, QStringLiteral("{…}")},
                                {static_cast<int>(text.indexOf(QStringLiteral("item 3"))), static_cast<int>(text.indexOf(QStringLiteral("item 4"))) + 6, QStringLiteral("…")}},
        -1);
    manager->AllFoldings().at(1)->SetIsFolded(true);
    View().EnsureVisualLines();
    EXPECT_TRUE(View().Heights().GetIsCollapsed(4));
    EXPECT_FALSE(View().Heights().GetIsCollapsed(3));
    section->SetIsFolded(true); // the outer one now hides the inner one
    QFont bigger = TestFontFolding();
    bigger.setPixelSize(20);
    View().SetTextFont(bigger); // heights are reset; the collapsed lines come back
    View().EnsureVisualLines();
    EXPECT_DOUBLE_EQ(View().DocumentHeight(), 6 * View().DefaultLineHeight());
    EXPECT_EQ(ShownText(0), QStringLiteral("start <{…}> end"));
}

} // namespace
} // namespace Velkaris::TextEdit
