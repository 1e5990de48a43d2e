/*
 * Checks the strip beside a log's text, first on its own and then inside a real LogView. The tests
 * without a fixture give the strip a viewport, hits or samples and read back the rectangles and
 * ratios it works out, rendering into an image where that is needed. The fixture's tests write a
 * log, open it in a view, send mouse or wheel events to the strip and look at where the view ends
 * up. Loads finish through the event loop, so the view has to settle before a result is read.
 */
#include "LogViewTestSupport.h"
#include "ReadInterception.h"

#include "common/TestSupport.h"
#include "logs/LogMinimap.h"
#include "logs/LogView.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace Velkaris::Testing {
namespace {

using namespace Demo::Logs;

// Rendering off screen fills LastTicks and LastSampleBars, which the tests read instead of pixels.
// The image is at least one pixel in size, since a painter cannot start on a null image.
void RenderStrip(LogMinimap& strip)
{
    QImage image(strip.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    strip.Render(painter);
}

TEST(LogMinimap, TheViewportBandIsAtLeastSixteenPixelsAndNeedsFourPixelsOfWidth)
{
    struct Case
    {
        const char* name;
        QSize size;
        std::optional<std::pair<double, double>> viewport;
        QRectF expected;
    };
    // Expected rectangles sit half a pixel inside the band. At 0.5 of 400 pixels the smallest
    // band, 16 high, is centred on 200 and starts at 192, which gives a top of 192.5 and a height
    // of 15. At the very end it is pushed back to 400 − 16 = 384 so that it stays whole.
    const std::vector<Case> cases = {
        {"no band set", {54, 400}, std::nullopt, {}},
        {"a tiny part of a large file", {54, 400}, std::make_pair(0.5, 0.5000001), {1.5, 192.5, 51, 15}},
        {"a tiny part at the very end", {54, 400}, std::make_pair(1.0, 1.0), {1.5, 384.5, 51, 15}},
        {"half the file", {54, 400}, std::make_pair(0.25, 0.75), {1.5, 100.5, 51, 199}},
        {"a strip lower than the minimum", {54, 10}, std::make_pair(0.5, 0.5), {1.5, 0.5, 51, 9}},
        {"a strip narrower than 4 px", {3, 400}, std::make_pair(0.0, 0.5), {}},
        {"clamped", {54, 400}, std::make_pair(-1.0, 3.0), {1.5, 0.5, 51, 399}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogMinimap strip;
        strip.setFixedSize(c.size);
        if (c.viewport)
            strip.UpdateViewport(c.viewport->first, c.viewport->second);
        const QRectF marker = strip.ViewportMarker();
        EXPECT_NEAR(marker.left(), c.expected.left(), 1e-3);
        EXPECT_NEAR(marker.top(), c.expected.top(), 1e-3);
        EXPECT_NEAR(marker.width(), c.expected.width(), 1e-3);
        EXPECT_NEAR(marker.height(), c.expected.height(), 1e-3);
    }
}

TEST(LogMinimap, HitsDrawAtMostOneTickPerPixelRowAndOnlyInsideTheRange)
{
    LogMinimap strip;
    strip.setFixedSize(54, 400);
    // A billion bytes over 400 rows is 2.5 million bytes a row, so the thousand hits below, one
    // byte apart, all land in row 0.
    strip.SetSearchRange(1000, 1000 + 1000000000);
    std::vector<LogSearchHit> hits;
    for (int i = 0; i < 1000; ++i) {
        LogSearchHit hit;
        hit.Offset = FileOffset(1000 + i);
        hit.MatchLength = 3;
        hits.push_back(hit);
    }
    // Outside the range, or without a match length: never drawn.
    LogSearchHit before;
    before.Offset = FileOffset(10);
    before.MatchLength = 3;
    LogSearchHit empty;
    // This offset is inside the range, so only the match length that is not set keeps the hit from
    // being drawn.
    empty.Offset = FileOffset(500000000);
    LogSearchHit middle;
    middle.Offset = FileOffset(1000 + 500000000);
    middle.MatchLength = 1;
    hits.push_back(before);
    hits.push_back(empty);
    hits.push_back(middle);
    // The middle hit is passed twice, in the list and as the current hit. It therefore gets an
    // ordinary tick and, last in the list of ticks, a wider one.
    strip.SetSearch(hits, middle);
    RenderStrip(strip);
    ASSERT_EQ(strip.LastTicks().size(), 3u) << "one tick for a thousand hits in a row, one in the middle, the current";
    EXPECT_EQ(strip.LastTicks()[0].top(), 0);
    EXPECT_NEAR(strip.LastTicks()[1].center().y(), 200, 2);
    EXPECT_GT(strip.LastTicks()[2].width(), strip.LastTicks()[1].width()) << "the current hit stands out";

    // No range: no ticks at all.
    strip.SetSearchRange(0, 0);
    RenderStrip(strip);
    EXPECT_TRUE(strip.LastTicks().empty());
}

TEST(LogMinimap, TheTopAndBottomPixelRowsAreTheStartAndTheEndOfTheFile)
{
    LogMinimap strip;
    strip.setFixedSize(54, 401);
    // With 401 rows the last row is 400, so the ratio is y / 400 and row 200 is exactly one half.
    // Positions above or below the strip are clamped to 0 and 1.
    for (const auto& [y, ratio] : std::vector<std::pair<double, double>>{{-5, 0}, {0, 0}, {200, 0.5}, {400, 1}, {900, 1}})
        EXPECT_DOUBLE_EQ(strip.RatioAt(y), ratio) << y;
    strip.setFixedSize(54, 0);
    // A strip without height has no rows to divide by; the answer is 0.
    EXPECT_EQ(strip.RatioAt(10), 0);
}

TEST(LogMinimap, SamplesBecomeOneBarEachAcrossTheStrip)
{
    LogMinimap strip;
    strip.setFixedSize(54, 320);
    strip.SetSamples({0, 16, 32, 100});
    RenderStrip(strip);
    ASSERT_EQ(strip.LastSampleBars().size(), 4u);
    // Four samples share 320 pixels, 80 each, and a bar sits in the middle of its share: 40, then
    // 120. Six pixels stay free on both sides, so 42 are usable: a sample of 16 takes 16 / 32 × 42
    // = 21 of them, and a sample of 0 is drawn as if it were 3.
    const double usable = 54 - 12;
    EXPECT_EQ(strip.LastSampleBars()[0], QRectF(6, 40, 3.0 / 32 * usable, 1)) << "a short line still shows";
    EXPECT_EQ(strip.LastSampleBars()[1], QRectF(6, 120, 16.0 / 32 * usable, 1));
    EXPECT_EQ(strip.LastSampleBars()[3].width(), usable) << "capped at 32";
}

class LogMinimapViewTest : public ::testing::Test
{
public:
    // A second call in the same test replaces the view, so a reference from the first call must
    // not be used after it.
    LogView& Open(const QByteArray& bytes)
    {
        m_path = m_folder.File(QStringLiteral("strip.log"));
        WriteFileBytes(m_path, bytes);
        m_view = std::make_unique<LogView>(m_path, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr);
        m_view->FirstFrameShown = [] {};
        m_view->resize(520, 320);
        m_view->show();
        Settle();
        // Line numbers arrive after the page and can change the layout, so the view settles once
        // more after them. An empty log has none to wait for.
        if (!bytes.isEmpty()) {
            EXPECT_TRUE(WaitForPageLineNumbers(*m_view));
            Settle();
        }
        return *m_view;
    }
    // Waits until the first load, the page work and the strip's samples are all done. An ASSERT in
    // here ends only this method, not the test that called it.
    void Settle()
    {
        // Posted work (a scroll bar's look after its action) may start a load: wait twice.
        for (int round = 0; round < 2; ++round) {
            QCoreApplication::processEvents();
            ASSERT_TRUE(ProcessLogEventsUntil([this] { return m_view->FirstLoadFinished() && !m_view->IsBusy() && !m_view->MinimapLoading(); }));
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
        }
    }
    void Press(double y, QEvent::Type type)
    {
        LogMinimap* strip = m_view->Minimap();
        const QPointF local(20, y);
        // A release carries the left button as its cause but no longer as held; a press and a move
        // report it as held. The event is sent, not posted, so the strip has handled it when this
        // returns.
        QMouseEvent event(type, local, strip->mapToGlobal(local), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(strip, &event);
    }

    // Declared before the view, so the view is destroyed first, while the folder still exists.
    TempFolder m_folder;
    QString m_path;
    std::unique_ptr<LogView> m_view;
};

TEST_F(LogMinimapViewTest, AnEmptyFileDrawsAnEmptyStripAndALogGetsSamples)
{
    LogView& empty = Open("");
    RenderStrip(*empty.Minimap());
    EXPECT_TRUE(empty.Minimap()->LastSampleBars().empty());
    EXPECT_TRUE(empty.Minimap()->LastTicks().empty());

    LogView& view = Open(NumberedLogLines(5000));
    EXPECT_EQ(view.Minimap()->Samples().size(), 32u);
    EXPECT_EQ(view.Minimap()->width(), LogMinimap::StripWidth);
    ASSERT_TRUE(view.Minimap()->HasViewport());
    EXPECT_EQ(view.Minimap()->Viewport().first, 0);
    EXPECT_GT(view.Minimap()->Viewport().second, 0);
    EXPECT_LT(view.Minimap()->Viewport().second, 0.02);
}

TEST_F(LogMinimapViewTest, AClickAtTheBottomOpensTheLastPageAndAClickAtTheTopTheFirst)
{
    LogView& view = Open(NumberedLogLines(5000));
    const int bottom = view.Minimap()->height();
    // The height is one row below the last one, so this position is clamped to the ratio 1, the
    // end of the file.
    Press(bottom, QEvent::MouseButtonPress);
    Press(bottom, QEvent::MouseButtonRelease);
    ASSERT_TRUE(ProcessLogEventsUntil([&] { return view.CurrentOffset() != Demo::Logs::FileOffset(0); }));
    Settle();
    ASSERT_TRUE(view.CurrentPage());
    EXPECT_FALSE(view.CurrentPage()->HasMore) << "the last page, not the empty page at the end";
    EXPECT_FALSE(view.CurrentPage()->RowList().empty());
    EXPECT_GT(view.Minimap()->Viewport().second, 0.95);

    Press(0, QEvent::MouseButtonPress);
    Press(0, QEvent::MouseButtonRelease);
    EXPECT_TRUE(ProcessLogEventsUntil([&] { return view.CurrentOffset() == Demo::Logs::FileOffset(0); }));
}

TEST_F(LogMinimapViewTest, ADragDuringALoadKeepsOnlyItsLastPosition)
{
    LogView& view = Open(NumberedLogLines(10000));
    {
        // While this object lives, reads on other threads wait, so the page load cannot finish.
        // The end of the inner block lets them go.
        HoldOtherThreadsReads hold;
        view.LoadPageAsync(Demo::Logs::FileOffset(7 * 80), true, LogView::PagePosition::Top, LogView::PageByteBudget);
        // The drag must meet a load that is really under way, so wait until its read has been
        // stopped.
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return hold.Waiting() > 0; }));
        ASSERT_TRUE(view.IsBusy());
        // The strip's height as the drag meets it: while the load was awaited, work that ended
        // meanwhile (a count of lines) may have changed the view's layout.
        const double height = view.Minimap()->height();
        Press(height * 0.1, QEvent::MouseButtonPress);
        Press(height * 0.3, QEvent::MouseMove);
        Press(height * 0.5, QEvent::MouseMove);
        Press(height * 0.75, QEvent::MouseButtonRelease);
        ASSERT_TRUE(view.PendingMinimapRatio());
        // Four positions were sent, at 0.1, 0.3, 0.5 and 0.75, and there is room for one pending
        // ratio: each replaced the one before.
        EXPECT_NEAR(*view.PendingMinimapRatio(), 0.75, 0.01);
    }
    ASSERT_TRUE(ProcessLogEventsUntil([&] { return view.CurrentOffset() > Demo::Logs::FileOffset(7 * 80); }));
    Settle();
    EXPECT_FALSE(view.PendingMinimapRatio());
    // The page starts at a place near the asked ratio, not exactly on it, hence the tolerance.
    const double place = double(view.CurrentOffset()->Value) / double(view.FileLength().Value);
    EXPECT_NEAR(place, 0.75, 0.01);
    EXPECT_EQ(view.Paging().History().size(), 2u) << "the running load and the last position, nothing between";
}

TEST_F(LogMinimapViewTest, AWheelTurnOverTheStripContinuesIntoTheNextBlock)
{
    LogView& view = Open(NumberedLogLines(2000));
    TextEdit::ScrollViewer* viewer = view.LogText()->ScrollViewer();
    // At the bottom of the block there is nothing left to scroll, so the next turn downwards has
    // to fetch more of the file.
    viewer->SetOffset(QPointF(0, viewer->ScrollBarMaximum().y()));
    Settle();
    const QString before = view.LogText()->TextArea()->accessibleName();
    LogMinimap* strip = view.Minimap();
    const QPointF local(20, 40);
    // An angle of −120 is one notch of a usual wheel, turned downwards.
    QWheelEvent wheel(local, strip->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip, &wheel);
    Settle();
    EXPECT_NE(view.CurrentOffset(), Demo::Logs::FileOffset(0)) << "a new block was read";
    const QString after = view.LogText()->TextArea()->accessibleName();
    // The name ends in a five-digit number. It must grow by exactly one: more would mean a line
    // skipped where the blocks meet, and no change a line shown twice.
    EXPECT_EQ(after.right(5).toInt(), before.right(5).toInt() + 1) << before.toStdString() << " → " << after.toStdString();
}

TEST_F(LogMinimapViewTest, AViewWhoseHeightChangesWhileTheNextBlockIsReadStillContinuesIntoIt)
{
    LogView& view = Open(NumberedLogLines(2000));
    TextEdit::ScrollViewer* viewer = view.LogText()->ScrollViewer();
    viewer->SetOffset(QPointF(0, viewer->ScrollBarMaximum().y()));
    Settle();
    const int before = view.LogText()->TextArea()->accessibleName().right(5).toInt();
    LogMinimap* strip = view.Minimap();
    const QPointF local(20, 40);
    QWheelEvent wheel(local, strip->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip, &wheel);
    // No events are processed between the wheel turn and the resize below, so the resize comes
    // while the block is still on its way.
    ASSERT_TRUE(view.IsBusy()) << "the next block is being read";
    // A bar below the text hides (or the window grows) before the block arrives: the view,
    // still at the bottom of the block, moves up with the new maximum.
    view.resize(view.width(), view.height() + 40);
    Settle();
    EXPECT_NE(view.CurrentOffset(), Demo::Logs::FileOffset(0)) << "the next block was shown";
    // The taller view may stop at a different line, so this asks only for progress and not for a
    // step of one.
    EXPECT_GT(view.LogText()->TextArea()->accessibleName().right(5).toInt(), before);
}

} // namespace
} // namespace Velkaris::Testing
