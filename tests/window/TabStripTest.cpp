// The tab strip's header: rows, row limits, the action area's place, wheel scrolling and the
// selected header's reveal.

#include "WindowTestSupport.h"

#include "window/DocumentTabItem.h"
#include "window/TabHeaderLayout.h"
#include "window/TabHeaderRows.h"
#include "window/WindowWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Velkaris::Testing {
namespace {

using Demo::DocumentTabItem;
using Demo::TabHeaderLayout;
using Demo::TabHeaderRows;
using Demo::TabItem;
using Demo::WorkspaceTabs;

TEST(TabStripRows, RowLimitFollowsTheHeightAndTheSetting)
{
    struct Case
    {
        double height;
        double reserved;
        int maxRows;
        int expected;
    };
    const Case cases[] = {
        {350, 0, 0, 6},   // (350 − 140) / 35
        {350, 0, 3, 3},   // the setting limits
        {350, 0, 1, 1},   //
        {209, 0, 0, 1},   // under 210: one row whatever the setting
        {100, 0, 5, 1},   //
        {350, 40, 0, 4},  // an action row of its own takes its height first
        {std::numeric_limits<double>::infinity(), 0, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " " << c.reserved << " " << c.maxRows);
        EXPECT_EQ(TabHeaderLayout::RowLimit(c.height, c.reserved, c.maxRows), c.expected);
    }
}

TEST(TabStripRows, PackingWrapsJustifiesAndCuts)
{
    struct Case
    {
        const char* name;
        std::vector<double> preferred;
        double width;
        std::optional<double> single;
        double reserve;
        std::vector<double> lefts;
        std::vector<double> widths;
        std::vector<double> tops;
        QSizeF size;
    };
    const Case cases[] = {
        {"full row stretched by (300 − 249) / 2, last row natural",
         {119, 130, 200}, 300, std::nullopt, 0,
         {0, 144.5, 0}, {144.5, 155.5, 200}, {0, 0, 35}, {249, 70}},
        {"a header wider than the row is cut to it and keeps a row",
         {500, 100}, 300, std::nullopt, 0,
         {0, 0}, {300, 100}, {0, 35}, {300, 70}},
        {"the first row keeps its reserve, later rows use the whole width",
         {119, 119, 119, 119}, 300, std::nullopt, 60,
         {0, 120, 0, 119}, {120, 120, 119, 119}, {0, 0, 35, 35}, {298, 70}},
        {"one row: nothing wraps",
         {119, 130, 200}, 300, 300.0, 0,
         {0, 119, 249}, {119, 130, 200}, {0, 0, 0}, {449, 35}},
        {"no headers", {}, 300, std::nullopt, 40, {}, {}, {}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TabHeaderRows::Packing packing = TabHeaderRows::Pack(c.preferred, c.width, c.single, c.reserve, true);
        ASSERT_EQ(packing.Headers.size(), c.preferred.size());
        for (std::size_t i = 0; i < c.preferred.size(); ++i) {
            EXPECT_DOUBLE_EQ(packing.Headers[i].left(), c.lefts[i]) << i;
            EXPECT_DOUBLE_EQ(packing.Headers[i].width(), c.widths[i]) << i;
            EXPECT_DOUBLE_EQ(packing.Headers[i].top(), c.tops[i]) << i;
            EXPECT_DOUBLE_EQ(packing.Headers[i].height(), 35) << i;
        }
        EXPECT_EQ(packing.Size, c.size);
    }
}

// A header whose size hint is a given width.
TabItem* HeaderOfWidth(int width)
{
    auto* item = new TabItem();
    auto* layout = new QHBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* filler = new QWidget(item);
    filler->setFixedSize(width, 20);
    layout->addWidget(filler);
    return item;
}

class TabStripTest : public WindowTest
{
protected:
    // A strip of `count` headers of `headerWidth` in a top-level box of the given size.
    WorkspaceTabs* MakeStrip(int count, int headerWidth, QSize size, int maxRows, QSize actions = QSize())
    {
        m_host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* strip = new WorkspaceTabs(m_host.get());
        layout->addWidget(strip);
        strip->SetMaxRows(maxRows);
        strip->SetAnimationsEnabled([this] { return m_animations; });
        strip->SetClock([this] { return m_now; });
        if (actions.isValid()) {
            m_actions = new QWidget();
            auto* row = new QHBoxLayout(m_actions);
            row->setContentsMargins(0, 0, 0, 0);
            m_actionButton = new QPushButton(QStringLiteral("+"));
            m_actionButton->setFixedSize(actions);
            row->addWidget(m_actionButton);
            strip->SetHeaderActions(m_actions);
        }
        for (int i = 0; i < count; ++i)
            strip->Insert(i, HeaderOfWidth(headerWidth));
        // The header's padding (8 on each side) is outside the rows.
        m_host->resize(size.width() + 16, size.height());
        m_host->show();
        QCoreApplication::processEvents();
        strip->UpdateHeaderLayout();
        return strip;
    }

    std::unique_ptr<QWidget> m_host;
    QWidget* m_actions = nullptr;
    QPushButton* m_actionButton = nullptr;
    bool m_animations = true;
    qint64 m_now = 1000;
};

TEST_F(TabStripTest, HeadersKeepTheMinimumWidthOnOneScrollingRow)
{
    WorkspaceTabs* strip = MakeStrip(6, 40, QSize(400, 500), 1);
    TabHeaderLayout* header = strip->HeaderLayout();
    EXPECT_TRUE(header->IsSingleRow());
    for (TabItem* item : strip->Items()) {
        EXPECT_EQ(item->width(), 119);
        EXPECT_EQ(item->y(), 0);
    }
    EXPECT_EQ(strip->ItemAt(5)->x(), 5 * 119);
    EXPECT_GT(strip->HeaderViewport()->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(strip->HeaderViewport()->verticalScrollBar()->maximum(), 0);
}

TEST_F(TabStripTest, RowsShownFollowTheAvailableHeight)
{
    struct Case
    {
        int height;
        int maxRows;
        int shownRows;
    };
    // 20 headers of 119 in 300 pixels: two per row, ten rows.
    const Case cases[] = {{350, 0, 6}, {350, 3, 3}, {205, 0, 1}, {1000, 0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " " << c.maxRows);
        WorkspaceTabs* strip = MakeStrip(20, 100, QSize(300, c.height), c.maxRows);
        EXPECT_EQ(strip->HeaderViewport()->height(), c.shownRows * 35 + (c.shownRows == 1 ? strip->HeaderViewport()->horizontalScrollBar()->sizeHint().height() : 0));
        EXPECT_EQ(strip->HeaderLayout()->IsSingleRow(), c.shownRows == 1);
    }
}

TEST_F(TabStripTest, ActionAreaTakesARowOfItsOwnWhenTallOrCrowded)
{
    struct Case
    {
        const char* name;
        int headerWidth;
        int maxRows;
        QSize actions;
        bool ownRow;
    };
    const Case cases[] = {
        {"taller than a row", 120, 1, QSize(30, 40), true},
        {"one row: beside the widest header it fits", 150, 1, QSize(100, 24), false},
        {"one row: the widest header does not fit beside it", 250, 1, QSize(100, 24), true},
        {"several rows: the first header fits beside it", 150, 0, QSize(100, 24), false},
        {"several rows: the first header does not fit beside it", 230, 0, QSize(100, 24), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceTabs* strip = MakeStrip(3, c.headerWidth, QSize(300, 600), c.maxRows, c.actions);
        TabHeaderLayout* header = strip->HeaderLayout();
        EXPECT_EQ(header->ActionRowHeight() > 0, c.ownRow);
        if (c.ownRow) {
            EXPECT_EQ(m_actions->y(), 0);
            EXPECT_EQ(strip->HeaderViewport()->y(), c.actions.height());
            EXPECT_TRUE(header->ActionsOutside());
        } else {
            EXPECT_EQ(strip->HeaderViewport()->y(), 0);
            // The actions sit at the right end of the first row, the first row's headers left of them.
            EXPECT_LE(strip->ItemAt(0)->geometry().right(), m_actions->x());
        }
    }
}

TEST_F(TabStripTest, WheelScrollsByRowsOrSteps)
{
    m_animations = false;
    WorkspaceTabs* strip = MakeStrip(10, 100, QSize(400, 500), 1);
    // A notch toward the start at the start is not consumed.
    EXPECT_FALSE(strip->ScrollHeaderByWheel(QPointF(0, 1), true));
    EXPECT_TRUE(strip->ScrollHeaderByWheel(QPointF(0, -1), true));
    EXPECT_EQ(strip->HeaderOffset(), QPoint(96, 0));
    // A horizontal wheel counts first; fractions of a notch scroll smoothly.
    EXPECT_TRUE(strip->ScrollHeaderByWheel(QPointF(-0.5, -3), true));
    EXPECT_EQ(strip->HeaderOffset(), QPoint(144, 0));
    EXPECT_FALSE(strip->IsHeaderScrollAnimating());

    WorkspaceTabs* rows = MakeStrip(20, 100, QSize(300, 350), 0);
    EXPECT_TRUE(rows->ScrollHeaderByWheel(QPointF(0, -1), true));
    EXPECT_EQ(rows->HeaderOffset(), QPoint(0, 35));
    EXPECT_TRUE(rows->ScrollHeaderByWheel(QPointF(0, -100), true));
    const int end = rows->HeaderViewport()->verticalScrollBar()->maximum();
    EXPECT_EQ(rows->HeaderOffset(), QPoint(0, end));
    EXPECT_FALSE(rows->ScrollHeaderByWheel(QPointF(0, -1), true));
}

TEST_F(TabStripTest, QuickNotchesAnimateFromTheFirstTarget)
{
    WorkspaceTabs* strip = MakeStrip(10, 100, QSize(400, 500), 1);
    ASSERT_TRUE(strip->ScrollHeaderByWheel(QPointF(0, -1), true));
    EXPECT_TRUE(strip->IsHeaderScrollAnimating());
    EXPECT_EQ(strip->HeaderOffset(), QPoint(0, 0));
    strip->AdvanceHeaderScroll(m_now);
    m_now += 70;
    strip->AdvanceHeaderScroll(m_now);
    const int halfway = strip->HeaderOffset().x();
    // Cubic ease-out: at half the time 1 − 0.5³ of the way.
    EXPECT_NEAR(halfway, 96 * 0.875, 1);
    ASSERT_TRUE(strip->ScrollHeaderByWheel(QPointF(0, -1), true));
    m_now += 140;
    strip->AdvanceHeaderScroll(m_now);
    EXPECT_FALSE(strip->IsHeaderScrollAnimating());
    EXPECT_EQ(strip->HeaderOffset(), QPoint(192, 0));

    // At the end a notch is consumed only while an animation still runs.
    ASSERT_TRUE(strip->ScrollHeaderByWheel(QPointF(0, -100), false));
    const QPoint end = strip->HeaderOffset();
    EXPECT_FALSE(strip->ScrollHeaderByWheel(QPointF(0, -1), true));
    ASSERT_TRUE(strip->ScrollHeaderByWheel(QPointF(0, 100), false));
    ASSERT_TRUE(strip->ScrollHeaderByWheel(QPointF(0, -100), true));
    EXPECT_TRUE(strip->ScrollHeaderByWheel(QPointF(0, -1), true));
    EXPECT_TRUE(strip->FinishHeaderScroll());
    EXPECT_EQ(strip->HeaderOffset(), end);
}

TEST_F(TabStripTest, NoAnimationWhenAnimationsAreOff)
{
    m_animations = false;
    WorkspaceTabs* strip = MakeStrip(10, 100, QSize(400, 500), 1);
    ASSERT_TRUE(strip->ScrollHeaderByWheel(QPointF(0, -1), true));
    EXPECT_FALSE(strip->IsHeaderScrollAnimating());
    EXPECT_EQ(strip->HeaderOffset(), QPoint(96, 0));
}

TEST_F(TabStripTest, SelectedHeaderIsRevealedAfterLayoutChangesButNotAfterAPlainScroll)
{
    m_animations = false;
    WorkspaceTabs* strip = MakeStrip(10, 100, QSize(400, 500), 1);
    strip->SetSelectedItem(strip->ItemAt(9));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !strip->IsRevealQueued(); }));
    const QPoint revealed = strip->HeaderOffset();
    EXPECT_GT(revealed.x(), 0);
    EXPECT_GE(revealed.x() + strip->HeaderViewport()->viewport()->width(), strip->ItemAt(9)->geometry().right());

    // Scrolling away leaves it out of view.
    ASSERT_TRUE(strip->ScrollHeaderByWheel(QPointF(0, 100), false));
    strip->UpdateHeaderLayout();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(strip->HeaderOffset(), QPoint(0, 0));
    EXPECT_FALSE(strip->IsRevealQueued());

    // A fully visible selected header that a layout change pushes out is brought back.
    strip->SetSelectedItem(strip->ItemAt(2));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !strip->IsRevealQueued(); }));
    strip->UpdateHeaderLayout();
    ASSERT_EQ(strip->HeaderOffset(), QPoint(0, 0));
    for (int i = 0; i < 3; ++i)
        strip->Insert(0, HeaderOfWidth(100));
    strip->UpdateHeaderLayout();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !strip->IsRevealQueued(); }));
    EXPECT_GT(strip->HeaderOffset().x(), 0);
    const QRect bounds = strip->ItemAt(5)->geometry();
    EXPECT_GE(bounds.left(), strip->HeaderOffset().x());
    EXPECT_LE(bounds.right(), strip->HeaderOffset().x() + strip->HeaderViewport()->viewport()->width());
}

TEST_F(TabStripTest, FocusEnteringOverlaidActionsShowsTheFirstRow)
{
    m_animations = false;
    WorkspaceTabs* strip = MakeStrip(20, 100, QSize(350, 350), 0, QSize(60, 24));
    ASSERT_FALSE(strip->HeaderLayout()->ActionsOutside());
    m_host->activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_host->isActiveWindow(); }));
    strip->ItemAt(0)->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(strip->ScrollHeaderByWheel(QPointF(0, -2), false));
    ASSERT_EQ(strip->HeaderOffset(), QPoint(0, 70));
    // The overlaid actions scroll with the first row.
    EXPECT_EQ(m_actions->y(), -70);
    m_actionButton->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(ProcessEventsUntil([&] { return strip->HeaderOffset().y() == 0; }));
    EXPECT_EQ(m_actions->y(), 0);
}

// Document headers build their parts only near the visible part of the rows; what was set on
// a header before shows once it is built, and its close button works.
TEST_F(TabStripTest, DocumentHeadersBuildTheirPartsNearTheView)
{
    m_animations = false;
    WorkspaceTabs* strip = MakeStrip(0, 0, QSize(600, 300), 1);
    std::vector<DocumentTabItem*> headers;
    int closed = -1;
    for (int i = 0; i < 40; ++i) {
        auto* header = new DocumentTabItem(QStringLiteral("Закрыть вкладку"), [&closed, i] { closed = i; });
        header->SetTitle(QStringLiteral("file-%1.txt").arg(i), QStringLiteral("/tmp/file-%1.txt").arg(i));
        header->SetMark(DocumentTabItem::MarkState::Deferred, false);
        headers.push_back(header);
        strip->Insert(i, header);
    }
    QCoreApplication::processEvents();
    strip->UpdateHeaderLayout();
    const auto builtCount = [&] {
        return std::count_if(headers.begin(), headers.end(), [](DocumentTabItem* h) { return h->IsBuilt(); });
    };
    EXPECT_TRUE(headers.front()->IsBuilt());
    EXPECT_FALSE(headers.back()->IsBuilt());
    EXPECT_LT(builtCount(), 20);

    while (strip->ScrollHeaderByWheel(QPointF(0, -1), false))
        ;
    DocumentTabItem* last = headers.back();
    ASSERT_TRUE(last->IsBuilt());
    EXPECT_EQ(last->TitleLabel()->Text(), QStringLiteral("file-39.txt"));
    EXPECT_EQ(last->TitleLabel()->toolTip(), QStringLiteral("/tmp/file-39.txt"));
    EXPECT_TRUE(last->MarkLabel()->isVisibleTo(last));
    EXPECT_EQ(last->MarkLabel()->text(), QStringLiteral("◷"));
    EXPECT_EQ(last->MarkLabel()->accessibleName(), QStringLiteral("Загрузится при выборе"));
    EXPECT_FALSE(last->DirtyDot()->isVisibleTo(last));
    ASSERT_TRUE(last->BuiltCloseButton()->isVisible());
    EXPECT_GT(last->BuiltCloseButton()->geometry().left(), last->TitleLabel()->geometry().right());
    last->BuiltCloseButton()->click();
    EXPECT_EQ(closed, 39);
}

// A hidden strip hides its headers away from the visible part of the rows too, so showing it
// again shows only those on screen; the rest show once the event loop turns, and a scroll
// before that shows the headers it brings near. The selected header always stays.
TEST_F(TabStripTest, AHiddenStripShowsItsFarHeadersOnlyAfterItShows)
{
    m_animations = false;
    WorkspaceTabs* strip = MakeStrip(30, 130, QSize(600, 300), 1);
    TabItem* selected = strip->ItemAt(25);
    strip->SetSelectedItem(selected);
    QCoreApplication::processEvents();
    // Back to the start with the wheel: the selected header is far from the view.
    while (strip->ScrollHeaderByWheel(QPointF(0, 1), false))
        ;
    ASSERT_EQ(strip->HeaderOffset().x(), 0);
    const auto hidden = [strip] {
        std::vector<int> indices;
        for (int i = 0; i < strip->Count(); ++i)
            if (strip->ItemAt(i)->isHidden())
                indices.push_back(i);
        return indices;
    };

    m_host->hide();
    const std::vector<int> parked = hidden();
    EXPECT_FALSE(parked.empty());
    for (int i = 0; i < 4; ++i) // 4 × 130 within the 600 shown
        EXPECT_TRUE(std::find(parked.begin(), parked.end(), i) == parked.end()) << i;
    EXPECT_TRUE(std::find(parked.begin(), parked.end(), 25) == parked.end());
    EXPECT_TRUE(std::find(parked.begin(), parked.end(), 29) != parked.end());

    m_host->show();
    EXPECT_EQ(hidden(), parked);
    EXPECT_TRUE(strip->ItemAt(0)->isVisible());
    EXPECT_TRUE(selected->isVisible());
    QCoreApplication::processEvents();
    EXPECT_TRUE(hidden().empty());
    EXPECT_TRUE(strip->ItemAt(29)->isVisible());

    // A scroll before the event loop turns shows what it brings near.
    m_host->hide();
    m_host->show();
    ASSERT_TRUE(strip->ItemAt(12)->isHidden());
    for (int i = 0; i < 8; ++i) // 8 × 96: header 12 (1560 to 1690) comes within two headers' width
        strip->ScrollHeaderByWheel(QPointF(0, -1), false);
    EXPECT_FALSE(strip->ItemAt(12)->isHidden());

    // Hidden again before they show, they wait for the next show; a header taken out of the
    // strip meanwhile is shown as any other when it comes back.
    m_host->hide();
    m_host->show();
    m_host->hide();
    TabItem* moved = strip->ItemAt(28);
    ASSERT_TRUE(moved->isHidden());
    strip->Remove(moved);
    QCoreApplication::processEvents();
    EXPECT_TRUE(strip->ItemAt(27)->isHidden());
    strip->Insert(0, moved);
    m_host->show();
    EXPECT_TRUE(moved->isVisible());
    QCoreApplication::processEvents();
    EXPECT_TRUE(hidden().empty());
}

} // namespace
} // namespace Velkaris::Testing
