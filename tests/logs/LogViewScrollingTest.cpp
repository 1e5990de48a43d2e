/*
 * Drives a real LogView over files of numbered lines and checks how wheel turns, scroll bar
 * actions and drag selections carry the text from one loaded block of the file to the next. Open()
 * writes the file, builds the view and waits until loading and indexing are over. The tests then
 * send input, mostly through Wheel() and ScrollTo(), whose Settle() drains the resulting work
 * before anything is checked. Two readings tell the outcome: Shown(), the file offset of the
 * current block, and TopLine(), the number of the first line on screen.
 */
#include "LogViewTestSupport.h"
#include "ReadInterception.h"

#include "common/TestSupport.h"
#include "editor/ViewportScrollBar.h"
#include "logs/LogLevelBands.h"
#include "logs/LogMinimap.h"
#include "logs/LogScrollAnchors.h"
#include "logs/LogView.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QThread>
#include <QWheelEvent>

#include <functional>
#include <memory>
#include <optional>

namespace Velkaris::Testing {
namespace {

using Demo::Logs::LogView;

class LogViewScrollingTest : public ::testing::Test
{
public:
    // The reference points into m_view and is valid until the next Open(), which destroys the old
    // view. The checks here and in TopLine() are EXPECT because a failed ASSERT returns without a
    // value, which compiles only in void functions.
    LogView& Open(const QByteArray& bytes)
    {
        m_path = m_folder.File(QStringLiteral("scroll.log"));
        WriteFileBytes(m_path, bytes);
        m_view = std::make_unique<LogView>(m_path, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr);
        m_view->FirstFrameShown = [] {};
        m_view->resize(520, 320);
        m_view->show();
        Settle();
        EXPECT_TRUE(WaitForPageLineNumbers(*m_view));
        // While the line index is built, the toolbar shows its stop button and may take a
        // second row: the text's viewport grows when the pass ends, moving the bottom edge.
        EXPECT_TRUE(ProcessLogEventsUntil([this] {
            return !m_view->IndexRunning() && m_view->LineIndex().IndexedEnd().Value == m_view->FileLength().Value;
        }, 60000));
        Settle();
        return *m_view;
    }

    // Returns once the view has been idle twice in a row. A failed wait ends just this function:
    // ASSERT returns from Settle(), and the calling test runs on with the failure recorded.
    void Settle()
    {
        // Posted work (a scroll bar's look after its action) may start a load: wait twice.
        for (int round = 0; round < 2; ++round) {
            QCoreApplication::processEvents();
            ASSERT_TRUE(ProcessLogEventsUntil([this] { return m_view->FirstLoadFinished() && !m_view->IsBusy(); }));
            // Handling an event can post another one, so a few more passes let short chains finish
            // before the next check for idleness.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
        }
    }

    TextEdit::ScrollViewer* Viewer() const { return m_view->LogText()->ScrollViewer(); }

    // The number of the first line shown, read from the name the page text gives it.
    int TopLine() const
    {
        const QString name = m_view->LogText()->TextArea()->accessibleName();
        // Takes the five digits that end the name: "…: L00081" gives 81. Without a match
        // captured(1) is empty and the result is 0, a number no line has.
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral(": L(\\d{5})$")).match(name);
        EXPECT_TRUE(match.hasMatch()) << name.toStdString();
        return match.captured(1).toInt();
    }

    void Wheel(QWidget* target, int dy, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int dx = 0)
    {
        // The event goes to the middle of the target with an empty pixel delta, so the turn is
        // carried by the angle alone. Qt counts 120 units for one notch of a common wheel, and a
        // negative dy turns towards the end of the text.
        const QPointF local(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(dx, dy), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        Settle();
    }
    void Wheel(int dy, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int dx = 0)
    {
        Wheel(Viewer()->ContentPresenter(), dy, modifiers, dx);
    }

    void ScrollTo(double y)
    {
        Viewer()->SetOffset(QPointF(0, y));
        Settle();
    }
    void ScrollToBottom() { ScrollTo(Viewer()->ScrollBarMaximum().y()); }

    // With no block loaded this gives -1, which cannot be mistaken for a real offset when two
    // readings are compared.
    std::int64_t Shown() const { return m_view->CurrentOffset().value_or(Demo::Logs::FileOffset(-1)).Value; }

    // Declared before m_view: members are destroyed in reverse order, so the view goes before the
    // folder that holds its file.
    TempFolder m_folder;
    QString m_path;
    std::unique_ptr<LogView> m_view;
};

TEST(LogViewScrollBar, TheBarReportsEachActionOfTheUserInItsOwnNumbering)
{
    using Kind = Demo::Editor::ViewportScrollBar::ScrollKind;
    Demo::Editor::ViewportScrollBar bar;
    bar.setRange(0, 100);
    std::vector<Kind> seen;
    TextEdit::EventConnection connection = bar.Scrolled().Add([&](Kind kind) { seen.push_back(kind); });
    // The bar starts at 0, so the first action, a step back, cannot move the value and must be
    // reported all the same. A step at the end of the range is what asks for a neighbouring block.
    // Jumps to either end count as large steps.
    const std::vector<std::pair<QAbstractSlider::SliderAction, Kind>> cases = {
        {QAbstractSlider::SliderSingleStepSub, Kind::SmallDecrement}, {QAbstractSlider::SliderSingleStepAdd, Kind::SmallIncrement},
        {QAbstractSlider::SliderPageStepSub, Kind::LargeDecrement},   {QAbstractSlider::SliderPageStepAdd, Kind::LargeIncrement},
        {QAbstractSlider::SliderToMinimum, Kind::LargeDecrement},     {QAbstractSlider::SliderToMaximum, Kind::LargeIncrement},
    };
    for (const auto& [action, kind] : cases) {
        seen.clear();
        bar.triggerAction(action);
        EXPECT_EQ(seen, std::vector<Kind>{kind}) << int(action);
    }
    // A thumb drag: every move is a track, the release ends it.
    seen.clear();
    bar.setSliderDown(true);
    bar.setSliderPosition(40);
    bar.setSliderDown(false);
    EXPECT_EQ(seen, (std::vector<Kind>{Kind::ThumbTrack, Kind::EndScroll}));
    // Following the owner is no user action.
    seen.clear();
    bar.setValue(10);
    EXPECT_TRUE(seen.empty());
}

// The heart of continuous scrolling: two hundred wheel steps down and as many up cross block
// boundaries without the text jumping. The place of the viewport's top in the whole file is
// measured in pixels from the first line (every line is numbered, so it compares across
// blocks): inside a block a notch moves it by at most the system's wheel lines (less at the
// block's end), and a step across a boundary by exactly one line.
TEST_F(LogViewScrollingTest, TwoHundredWheelStepsEachWayMoveTheTopLineByOneStepAcrossBlocks)
{
    // With three lines a notch, 200 steps move the text by at most 600 of the 4000 lines, so the
    // way down stays clear of the file's end.
    LogView& view = Open(NumberedLogLines(4000));
    const double line = Viewer()->SmallChange().height();
    const int notch = QApplication::wheelScrollLines();
    auto place = [&] {
        const std::optional<Demo::Logs::TextScrollAnchor> anchor = Demo::Logs::GetTextScrollAnchor(*view.LogText(), 0);
        EXPECT_TRUE(anchor.has_value());
        return (TopLine() - 1) * line - (anchor ? anchor->ViewportY : 0);
    };
    EXPECT_EQ(TopLine(), 1);
    double at = place();
    for (int direction : {1, -1}) {
        int crossed = 0;
        for (int step = 0; step < 200; ++step) {
            const std::int64_t before = Shown();
            Wheel(-120 * direction);
            const double now = place();
            // The sign of the direction makes progress positive both ways, so the same limits
            // serve down and up.
            const double moved = (now - at) * direction;
            SCOPED_TRACE(testing::Message() << "direction " << direction << ", step " << step << ", line " << TopLine());
            if (Shown() != before) {
                ++crossed;
                EXPECT_NEAR(moved, line, 0.5) << "a boundary moves the text by one line";
            } else if (direction < 0 && now == 0) {
                // On the way up the start of the file may be reached early; from there a notch
                // moves nothing, so zero is allowed here and a step back down is not.
                EXPECT_GE(moved, 0);
            } else {
                EXPECT_GT(moved, 0);
                EXPECT_LE(moved, notch * line + 0.5);
            }
            at = now;
        }
        EXPECT_GE(crossed, 3) << "direction " << direction;
    }
    EXPECT_TRUE(view.StatusText().isEmpty()) << view.StatusText().toStdString();
}

TEST_F(LogViewScrollingTest, OnlyAPlainVerticalTurnAtTheEdgeOfAFurtherBlockLoadsOne)
{
    struct Case
    {
        const char* name;
        bool atBottom;
        int dy;
        int dx;
        Qt::KeyboardModifiers modifiers;
        bool loads;
    };
    // Each case opens a fresh view on the first block and changes one condition of a turn that
    // would load. The first block has nothing before it, so turning up there must leave it in
    // place.
    const std::vector<Case> cases = {
        {"down at the bottom", true, -120, 0, Qt::NoModifier, true},
        {"up at the top of a later block", false, 120, 0, Qt::NoModifier, true},
        {"with Ctrl held", true, -120, 0, Qt::ControlModifier, false},
        {"with Shift held", true, -120, 0, Qt::ShiftModifier, false},
        {"mostly sideways", true, -60, -120, Qt::NoModifier, false},
        {"up on the first block", false, 120, 0, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(NumberedLogLines(2000));
        // The setup hangs on the case's name: renaming the case in the table without this string
        // would leave it on the first block, where turning up loads nothing.
        if (std::string(c.name) == "up at the top of a later block") {
            m_view->LoadPageAsync(Demo::Logs::FileOffset(7 * 80 * 5), false, LogView::PagePosition::Top, LogView::PageByteBudget);
            Settle();
        }
        if (c.atBottom)
            ScrollToBottom();
        const std::int64_t before = Shown();
        Wheel(c.dy, c.modifiers, c.dx);
        EXPECT_EQ(Shown() != before, c.loads);
    }
}

TEST_F(LogViewScrollingTest, AnyTurnAtTheEdgeMovesOneStepWhateverItsSize)
{
    // One, three and ten notches in a single event. At the edge each must load the next block and
    // move the top line from, say, 75 to 76, so no line is skipped unread.
    for (int dy : {-120, -360, -1200}) {
        SCOPED_TRACE(dy);
        Open(NumberedLogLines(2000));
        ScrollToBottom();
        const int before = TopLine();
        Wheel(dy);
        EXPECT_NE(Shown(), 0);
        EXPECT_EQ(TopLine() - before, 1);
    }
}

TEST_F(LogViewScrollingTest, AThumbDragPagesOnlyWhenItEndsOnTheBlockItStartedOn)
{
    using Kind = Demo::Editor::ViewportScrollBar::ScrollKind;
    struct Case
    {
        const char* name;
        std::vector<Kind> kinds;
        bool changePageBetween;
        bool loads;
    };
    // The kinds go straight to the view's handler, without the bar, so orders that a real drag
    // would not produce can be tried, such as a release without a track.
    const std::vector<Case> cases = {
        {"track then release", {Kind::ThumbTrack, Kind::EndScroll}, false, true},
        {"track alone", {Kind::ThumbTrack}, false, false},
        {"release without a track", {Kind::EndScroll}, false, false},
        {"a track on another block", {Kind::ThumbTrack, Kind::EndScroll}, true, false},
        {"a step down at the bottom", {Kind::SmallIncrement}, false, true},
        {"a page down at the bottom", {Kind::LargeIncrement}, false, true},
        {"a step up at the bottom", {Kind::SmallDecrement}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(NumberedLogLines(2000));
        ScrollToBottom();
        std::int64_t before = Shown();
        for (std::size_t i = 0; i < c.kinds.size(); ++i) {
            if (i == 1 && c.changePageBetween) {
                // Another block arrives between the press and the release.
                m_view->LoadPageAsync(Demo::Logs::FileOffset(7 * 80 * 3), false, LogView::PagePosition::Bottom, LogView::PageByteBudget);
                Settle();
                before = Shown();
            }
            m_view->OnLogScrollbarScrolled(int(c.kinds[i]));
            Settle();
        }
        EXPECT_EQ(Shown() != before, c.loads);
    }
}

TEST_F(LogViewScrollingTest, ASelectionTravelsWithTheKeptRowsUntilItNoLongerFitsThenItIsDropped)
{
    Open(NumberedLogLines(4000));
    m_view->LogText()->Select(8, 6);
    Settle();
    TextEdit::TextArea* area = m_view->LogText()->TextArea();
    // Compares text, not offsets: an offset counts from the start of the loaded block, so the same
    // line gets another one when the block changes.
    auto selected = [&] {
        const auto segment = area->Selection()->SurroundingSegment();
        return segment && segment->Length() > 0 ? m_view->LogText()->Document()->GetText(segment->StartOffset, segment->Length())
                                                : QString();
    };
    ASSERT_EQ(selected(), QStringLiteral("L00002"));
    int loads = 0;
    bool dropped = false;
    for (int step = 0; step < 600 && !dropped; ++step) {
        const std::int64_t before = Shown();
        Wheel(-120);
        // Most turns move the text inside the block and prove nothing about the selection; only
        // those that changed the block are counted.
        if (Shown() == before)
            continue;
        ++loads;
        if (selected().isEmpty()) {
            dropped = true;
            EXPECT_EQ(area->Caret().Offset(), 0) << "the caret goes to the start of the new block";
        } else {
            EXPECT_EQ(selected(), QStringLiteral("L00002")) << "load " << loads;
        }
    }
    EXPECT_TRUE(dropped);
    EXPECT_GE(loads, 2) << "kept across blocks before it was dropped";
}

TEST_F(LogViewScrollingTest, ADragSelectionThatWouldNotFitKeepsTheTextAndTheSelectionAndSaysSo)
{
    // Lines of 16 KiB: the rows a drag keeps (896 KiB) hold 56 of them, and every block read
    // ends at a line end.
    QByteArray bytes;
    // Each line is 1 + 5 + 1 + 16376 + 1 = 16384 bytes.
    for (int i = 1; i <= 400; ++i)
        bytes += QByteArray("L") + QByteArray::number(i).rightJustified(5, '0') + ' ' + QByteArray(16376, 'x') + '\n';
    LogView& view = Open(bytes);
    TextEdit::TextView* text = view.LogText()->TextView();
    auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, at, text->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(text, &event);
    };
    mouse(QEvent::MouseButtonPress, QPointF(30, 5), Qt::LeftButton, Qt::LeftButton);
    // A single move to 20 pixels below the view, with the button still down. No further mouse
    // event follows: the scrolling and the loads go on by themselves while the wait below runs the
    // event loop.
    mouse(QEvent::MouseMove, QPointF(30, text->height() + 20), Qt::NoButton, Qt::LeftButton);
    const int begun = view.LogText()->TextArea()->Selection()->SurroundingSegment().value().StartOffset;
    const QString refused =
        QStringLiteral("Выделение не помещается в загруженный блок. Скопируйте его, прежде чем продолжить прокрутку.");
    int loads = 0;
    std::size_t rows = view.CurrentPage()->RowList().size();
    ASSERT_TRUE(ProcessLogEventsUntil(
        [&] {
            // While the drag lasts, a load adds rows to the block and does not replace it, so a
            // larger row count marks one load.
            if (view.CurrentPage()->RowList().size() > rows) {
                ++loads;
                rows = view.CurrentPage()->RowList().size();
            }
            return view.StatusText() == refused;
        },
        60000))
        << view.StatusText().toStdString();
    const QString shown = view.LogText()->Document()->Text();
    const auto segment = view.LogText()->TextArea()->Selection()->SurroundingSegment();
    ASSERT_TRUE(segment.has_value());
    EXPECT_EQ(segment->StartOffset, begun) << "the selection still begins where the drag began";
    EXPECT_TRUE(shown.startsWith(QStringLiteral("L00001 "))) << "the text that holds it stays";
    EXPECT_GE(loads, 2) << "blocks grew while the selection still fitted";
    EXPECT_EQ(view.CurrentPage()->RowList().size(), rows);
    // The button is let go before the fixture is torn down, so no drag is left running.
    mouse(QEvent::MouseButtonRelease, QPointF(30, text->height() + 20), Qt::LeftButton, Qt::NoButton);
    Settle();
}

TEST_F(LogViewScrollingTest, WithAPageEditOpenTheWheelTurnsWholePages)
{
    LogView& view = Open(NumberedLogLines(2000));
    RunLogTask(view.TogglePageEditAsync());
    ASSERT_TRUE(view.HasPageEdit());
    ScrollToBottom();
    const std::int64_t next = view.CurrentPage()->NextOffset.Value;
    Wheel(-120);
    EXPECT_EQ(Shown(), next);
    EXPECT_EQ(TopLine(), 81);
}

TEST_F(LogViewScrollingTest, ScrollingDuringTheReadDiscardsTheBlockThatWasRead)
{
    LogView& view = Open(NumberedLogLines(2000));
    ScrollToBottom();
    const QString text = view.LogText()->Document()->Text();
    {
        // Reads are held until this scope ends, so the wheel event is sent by hand: Wheel() would
        // call Settle() and wait for a load that cannot finish.
        HoldOtherThreadsReads hold;
        const QPointF local(10, 10);
        QWheelEvent wheel(local, Viewer()->ContentPresenter()->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Viewer()->ContentPresenter(), &wheel);
        // The read must already be under way before the text is scrolled, or there would be no
        // block to discard.
        ASSERT_TRUE(ProcessLogEventsUntil([&] { return hold.Waiting() > 0; }));
        Viewer()->SetOffset(QPointF(0, Viewer()->Offset().y() - 40));
    }
    Settle();
    EXPECT_EQ(Shown(), 0);
    EXPECT_EQ(view.LogText()->Document()->Text(), text);
}

TEST_F(LogViewScrollingTest, TheZoomAnchorKeepsTheTopLineAcrossAChangeOfFontSize)
{
    for (double size : {20.0, 9.0}) {
        SCOPED_TRACE(size);
        LogView& view = Open(NumberedLogLines(400));
        ScrollTo(Viewer()->SmallChange().height() * 30);
        const int before = TopLine();
        // Guards the test itself: at the top of the file the first line would stay first at any
        // font size, even without an anchor.
        ASSERT_GT(before, 20);
        view.SetFont(QString(), size);
        Settle();
        EXPECT_EQ(TopLine(), before);
    }
}

} // namespace
} // namespace Velkaris::Testing
