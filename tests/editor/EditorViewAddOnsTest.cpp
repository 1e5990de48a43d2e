/*
 * Checks a grouped line-number margin, a scroll bar beside the text and scrolling during a drag,
 * all against a real text editor. Most tests share a fixture that shows, activates and focuses an
 * editor, sets a text and lays it out at once, so that geometry and scroll range can be read on
 * the next line. The add-on is then attached and driven through its own calls or through mouse and
 * wheel events sent straight to a widget. Work that runs from a timer or the event queue is waited
 * for with a condition, while the absence of such work is checked by a short fixed wait.
 */
#include "editor/DragAutoScroll.h"
#include "editor/GroupedLineNumberMargin.h"
#include "editor/ViewportScrollBar.h"

#include "textedit/FormattedText.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>

namespace Velkaris::Demo::Editor {
namespace {

QString LinesOfView(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("line %1").arg(i);
    return lines.join(u'\n');
}

// Supplies an editor that is visible, active and focused before the test body starts. A failed
// assertion in its set-up keeps GoogleTest from running the body.
class ViewAddOnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.resize(480, 320);
        editor.SetShowLineNumbers(true);
        editor.SetDocument(&document);
        editor.show();
        // Focus takes effect in an active window, so activation is requested and waited for before
        // the text area is focused.
        QApplication::setActiveWindow(&editor);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        editor.TextArea()->Focus();
    }

    // Lays out synchronously after the change; without that the scroll range and line geometry
    // read next could still belong to the previous text.
    void SetText(const QString& text)
    {
        document.SetText(text);
        editor.UpdateLayout();
    }

    TextEdit::TextArea& Area() { return *editor.TextArea(); }
    TextEdit::TextView& View() { return *editor.TextView(); }
    TextEdit::ScrollViewer& Viewer() { return *editor.ScrollViewer(); }

    // Declared before the editor, and so destroyed after it, because the editor is given a pointer
    // to this document.
    TextEdit::TextDocument document;
    TextEdit::TextEditor editor;
};

// ---- Line-number margin ----

TEST_F(ViewAddOnTest, MarginDrawsGroupedNumbersRightAligned)
{
    SetText(QStringLiteral("only line"));
    // Red digits on white let the pixel scan below tell a digit from the background by colour
    // alone.
    editor.SetLineNumbersForeground(QBrush(Qt::red));
    editor.SetBackground(QBrush(Qt::white));
    GroupedLineNumberMargin* margin = GroupedLineNumberMargin::ReplaceExisting(editor);
    ASSERT_NE(margin, nullptr);
    EXPECT_EQ(Area().LeftMarginIndexOf(margin), 0);
    // The single line takes this number, so a one-line document is enough to get a label with two
    // group separators.
    margin->SetFirstLineNumber(1'234'567);
    editor.UpdateLayout();
    EXPECT_EQ(margin->GetLabel(1'234'567).Text(), QStringLiteral("1.234.567"));

    const QImage image = margin->grab().toImage();
    int rightmost = -1;
    // Looks at the first text row only, plus two pixels. Columns are visited from left to right,
    // so the last match is the right edge of the digits.
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < std::min(image.height(), static_cast<int>(View().DefaultLineHeight()) + 2); ++y) {
            // White has a green value of 255 and fails the second test; pure red passes both, as
            // do edge pixels that are mostly red.
            const QColor colour = image.pixelColor(x, y);
            if (colour.red() > 160 && colour.green() < 120)
                rightmost = x;
        }
    // The label ends where the margin's right spacing begins. With a 60 pixel image and a spacing
    // of 5 that is 55, and the last red column may be 52 to 55: a glyph can stop a little short of
    // its box but must not run into the spacing.
    const int labelRight = image.width() - margin->Margin().right();
    EXPECT_GE(rightmost, labelRight - 3);
    EXPECT_LT(rightmost, labelRight + 1);
    EXPECT_GE(margin->width(), margin->GetLabel(1'234'567).Width());
}

TEST_F(ViewAddOnTest, AHighPageIsAsWideAsItsLastNumberFromTheStart)
{
    SetText(LinesOfView(80));
    GroupedLineNumberMargin* margin = GroupedLineNumberMargin::ReplaceExisting(editor);
    ASSERT_NE(margin, nullptr);
    margin->SetFirstLineNumber(1'000'000);
    EXPECT_GE(margin->MinWidth(), margin->GetLabel(1'000'079).Width());
    editor.UpdateLayout();
    const int width = margin->width();
    EXPECT_GE(width, margin->GetLabel(1'000'079).Width());
    // Goes to the very bottom, where the last number is in view. The width must stay as it was, or
    // the text would shift sideways while scrolling.
    Viewer().SetOffset(QPointF(0, Viewer().ScrollBarMaximum().y()));
    editor.UpdateLayout();
    EXPECT_EQ(margin->width(), width);
}

// One row of the table for the numbering test: what is set on the margin and what each of the four
// lines must then show.
struct NumberCase
{
    const char* Name;
    std::optional<std::int64_t> First;
    std::vector<std::int32_t> Source; // empty: none
    std::vector<std::int64_t> Shown;  // lines 1..4; 0 shows "?" (or nothing beyond a source list)
    std::size_t LabelsDrawn;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to name the parameter in
// its messages; otherwise it would print the raw bytes of the struct.
void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.Name;
}

class MarginNumberTest : public ViewAddOnTest, public ::testing::WithParamInterface<NumberCase>
{
};

TEST_P(MarginNumberTest, EachLineShowsItsNumber)
{
    const NumberCase& c = GetParam();
    SetText(QStringLiteral("a\nb\nc\nd"));
    GroupedLineNumberMargin* margin = GroupedLineNumberMargin::ReplaceExisting(editor);
    ASSERT_NE(margin, nullptr);
    margin->SetFirstLineNumber(c.First);
    if (!c.Source.empty())
        margin->SetSourceLineNumbers(std::make_shared<const std::vector<std::int32_t>>(c.Source));
    margin->InvalidateMeasure();
    for (int line = 1; line <= 4; ++line)
        EXPECT_EQ(margin->SourceNumber(line), c.Shown[static_cast<std::size_t>(line - 1)]) << "line " << line;
    editor.UpdateLayout();
    // Empties the cache after the layout, so that the count below covers the labels asked for by
    // painting. Without numbers, four lines share the single "?" label, hence 1; with a source
    // list of three, the fourth line draws nothing, hence 3.
    margin->ClearLabels();
    margin->grab();
    EXPECT_EQ(margin->CachedLabelCount(), c.LabelsDrawn);
    // The list ascends, so its last entry has the widest label.
    if (!c.Source.empty()) {
        EXPECT_GE(margin->width(), margin->GetLabel(c.Source.back()).Width());
    }
}

INSTANTIATE_TEST_SUITE_P(Margin, MarginNumberTest,
                         ::testing::Values(NumberCase{"FromOne", 1, {}, {1, 2, 3, 4}, 4},
                                           NumberCase{"NoNumbers", std::nullopt, {}, {0, 0, 0, 0}, 1},
                                           NumberCase{"SourceList", 1, {5, 17, 900}, {5, 17, 900, 0}, 3}));

TEST_F(ViewAddOnTest, The257thLabelEmptiesTheCache)
{
    GroupedLineNumberMargin* margin = GroupedLineNumberMargin::ReplaceExisting(editor);
    ASSERT_NE(margin, nullptr);
    // Starts from an empty cache, since creating the margin may already have asked for labels.
    margin->ClearLabels();
    for (int number = 1; number <= 256; ++number)
        margin->GetLabel(number);
    EXPECT_EQ(margin->CachedLabelCount(), 256U);
    // A number already held is a hit and adds no entry, even with the cache full.
    margin->GetLabel(1);
    EXPECT_EQ(margin->CachedLabelCount(), 256U);
    // A new number on a full cache drops all 256 entries and then stores itself, which leaves 1.
    margin->GetLabel(257);
    EXPECT_EQ(margin->CachedLabelCount(), 1U);
}

TEST_F(ViewAddOnTest, WithoutLineNumbersNothingIsReplaced)
{
    // The fixture turned the numbers on; with them off there is no margin to take the place of, so
    // the call returns null and adds none of its own.
    editor.SetShowLineNumbers(false);
    EXPECT_EQ(GroupedLineNumberMargin::ReplaceExisting(editor), nullptr);
    EXPECT_TRUE(Area().LeftMargins().empty() || !dynamic_cast<GroupedLineNumberMargin*>(Area().LeftMargins().front()));
}

// ---- Viewport scroll bar ----

TEST_F(ViewAddOnTest, ScrollBarAndViewerFollowEachOther)
{
    SetText(LinesOfView(500));
    ViewportScrollBar bar;
    bar.SetOwner(&Viewer());
    // The bar works in whole numbers and the viewer in fractions, so range and page are compared
    // after rounding.
    EXPECT_EQ(bar.maximum(), qRound(Viewer().ScrollBarMaximum().y()));
    EXPECT_EQ(bar.pageStep(), qRound(Viewer().Viewport().height()));
    EXPECT_EQ(bar.accessibleName(), QStringLiteral("Вертикальная прокрутка"));

    bar.setValue(300);
    EXPECT_EQ(Viewer().Offset().y(), 300);

    int scrolls = 0;
    const TextEdit::EventConnection counting =
        Viewer().ScrollChanged().Add([&](const TextEdit::ScrollChangedEventArgs&) { ++scrolls; });
    // A fractional offset exposes feedback: the bar rounds it to 120, and if it passed that on,
    // the viewer would move from 120.4 to 120 and report a second scroll.
    Viewer().SetOffset(QPointF(0, 120.4));
    EXPECT_EQ(bar.value(), 120);
    // The bar took the position without handing its rounded value back.
    EXPECT_EQ(Viewer().Offset().y(), 120.4);
    EXPECT_EQ(scrolls, 1);

    // Detaching collapses the range to 0..0, so the viewer's later move to 10 leaves the bar at 0.
    bar.SetOwner(nullptr);
    EXPECT_EQ(bar.maximum(), 0);
    Viewer().SetOffset(QPointF(0, 10));
    EXPECT_EQ(bar.value(), 0);
}

TEST_F(ViewAddOnTest, TheBarShowsOnlyWhileThereIsSomethingToScroll)
{
    // The holder is never shown, so the test asks isHidden(), which reports the bar's own state;
    // isVisible() would be false throughout because of the parent.
    QWidget holder;
    auto* bar = new ViewportScrollBar(&holder);
    SetText(QStringLiteral("one line"));
    bar->SetOwner(&Viewer());
    EXPECT_TRUE(bar->isHidden());
    SetText(LinesOfView(500));
    EXPECT_FALSE(bar->isHidden());
    SetText(QStringLiteral("short again"));
    EXPECT_TRUE(bar->isHidden());
}

TEST_F(ViewAddOnTest, WrappedTextThatComesToOverflowIsLaidOutOnlyAtTheWidthTheBarLeaves)
{
    // The bar beside the text, as a document tab has it: when it appears, the text is narrower.
    editor.SetWordWrap(true);
    // Created without a parent; adding it to the grid makes it a child of the widget that the grid
    // lays out, which then deletes it.
    auto* bar = new ViewportScrollBar;
    editor.Grid()->addWidget(bar, 0, 2);
    bar->SetOwner(&Viewer());

    // Many short lines (their estimated heights already overflow) and one line long enough to
    // be laid out in pieces (its rows are counted before any is laid out).
    QStringList lines;
    for (int i = 1; i <= 60; ++i)
        lines << QStringLiteral("line %1 ").arg(i).repeated(12);
    // The second text is a single line of 4,000 times 5, that is 20,000 characters.
    const QString texts[] = {lines.join(u'\n'), QStringLiteral("word ").repeated(4'000)};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.size());
        // Going back to one line hides the bar, so each text has to bring it up anew.
        SetText(QStringLiteral("one line"));
        ASSERT_TRUE(bar->isHidden());
        // The wrap width of each layout as it is announced; lines laid out and dropped again
        // before that (the bar appeared and narrowed the text) announce none.
        std::vector<double> widths;
        const TextEdit::EventConnection layouts = View().VisualLinesChanged().Add([&] {
            // An announcement without lines is recorded as -1, which cannot equal a real wrap
            // width and so fails the comparison below.
            widths.push_back(View().VisualLines().empty() ? -1.0 : View().VisualLines().front()->Parameters().WrapWidth);
        });
        SetText(text);
        editor.UpdateLayout();
        ASSERT_FALSE(bar->isHidden());
        ASSERT_FALSE(widths.empty());
        for (const double width : widths)
            EXPECT_EQ(width, View().VisualLines().front()->Parameters().WrapWidth);
    }

    // Scrolled down, the known extent is not published ahead of the lines: a shorter
    // estimate cannot pull the offset back.
    SetText(texts[0]);
    Viewer().SetOffset(QPointF(0, 200));
    editor.UpdateLayout();
    EXPECT_EQ(Viewer().Offset().y(), 200);
}

TEST(ViewportScrollBarShowing, ABarNeededAsItsEditorIsShownNarrowsTheTextBeforeTheFirstFrame)
{
    // A tab's editor gets its size, and its text its extent, only while it is being shown
    // (a second window showing an open document does this); the bar that extent calls for
    // must take its column at once, or the first frame wraps the text at a width the next
    // one changes, laying every line out twice.
    QWidget window;
    // Built without the fixture, whose editor is already on screen when a test starts; here the
    // bar, owner and document are all in place before the first show.
    auto* layout = new QGridLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    TextEdit::TextDocument document;
    QStringList lines;
    for (int i = 1; i <= 300; ++i)
        lines << QStringLiteral("line %1 of a document taller than its view").arg(i);
    document.SetText(lines.join(u'\n'));
    auto* editor = new TextEdit::TextEditor;
    editor->SetWordWrap(true);
    auto* bar = new ViewportScrollBar;
    editor->Grid()->addWidget(bar, 0, 2);
    bar->SetOwner(editor->ScrollViewer());
    editor->SetDocument(&document);
    layout->addWidget(editor);
    window.resize(480, 320);

    std::vector<double> widths; // the wrap width of each layout announced
    const TextEdit::EventConnection layouts = editor->TextView()->VisualLinesChanged().Add([&] {
        if (!editor->TextView()->VisualLines().empty())
            widths.push_back(editor->TextView()->VisualLines().front()->Parameters().WrapWidth);
    });
    window.show();
    // Checked before any event is processed, so the bar has to appear within show() itself.
    ASSERT_FALSE(bar->isHidden());
    const int shownWidth = editor->TextView()->width();
    editor->TextView()->EnsureVisualLines(); // the first frame's layout
    // Runs posted layout requests. A bar that took its column late would change the text width
    // here, after the first frame.
    QCoreApplication::processEvents();       // requests the toolkit left for later
    editor->TextView()->EnsureVisualLines();
    EXPECT_EQ(editor->TextView()->width(), shownWidth);
    ASSERT_FALSE(widths.empty());
    // All widths must equal the first one, so even the earliest announced layout already had the
    // bar's column taken off.
    for (const double width : widths)
        EXPECT_EQ(width, widths.front());
}

TEST_F(ViewAddOnTest, AWheelOverTheBarScrollsLikeOneOverTheText)
{
    SetText(LinesOfView(500));
    ViewportScrollBar bar;
    bar.resize(16, 300);
    bar.SetOwner(&Viewer());
    // Sends one notch towards the user straight to the target, which therefore need not be on
    // screen.
    const auto turn = [](QWidget* target) {
        const QPointF inside(5, 5);
        QWheelEvent wheel(inside, target->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    };
    turn(Viewer().ContentPresenter());
    const double overText = Viewer().Offset().y();
    ASSERT_GT(overText, 0);
    // Returns to the top, so that the second turn starts where the first did and the two offsets
    // can be compared exactly.
    Viewer().SetOffset(QPointF(0, 0));
    turn(&bar);
    EXPECT_EQ(Viewer().Offset().y(), overText);
}

// ---- Drag auto-scroll ----

class AutoScrollTest : public ViewAddOnTest
{
protected:
    void SetUp() override
    {
        ViewAddOnTest::SetUp();
        SetText(LinesOfView(300));
        // The three callbacks supply the viewer to scroll, record that an edge was reached
        // together with a check whether the drag is still the same, and answer whether to go on at
        // the edge.
        scroll = SelectionAutoScroll::Create(
            Area(), [this] { return &Viewer(); },
            [this](bool down, std::function<bool()> stillSame) {
                edges.push_back(down);
                edgeStillSame = std::move(stillSame);
            },
            [this] {
                ++edgeAsked;
                return keepAtEdge;
            });
    }
    // The callbacks capture this fixture, so the scrolling is ended while the fixture and its
    // editor still exist.
    void TearDown() override { scroll->Dispose(); }

    // Takes a position in view coordinates. Device and source can be replaced, so that a test can
    // pose as touch or pen.
    void Mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               const QPointingDevice* device = QPointingDevice::primaryPointingDevice(),
               Qt::MouseEventSource source = Qt::MouseEventNotSynthesized)
    {
        QMouseEvent event(type, at, at, View().mapToGlobal(at), button, buttons, Qt::NoModifier, source, device);
        QApplication::sendEvent(&View(), &event);
    }

    // Presses inside the first row and moves 10 pixels below the view. A move names no button of
    // its own and reports the held one in the button state.
    void PressAndDragBelow(const QPointingDevice* device = QPointingDevice::primaryPointingDevice(),
                           Qt::MouseEventSource source = Qt::MouseEventNotSynthesized)
    {
        Mouse(QEvent::MouseButtonPress, QPointF(20, 5), Qt::LeftButton, Qt::LeftButton, device, source);
        Mouse(QEvent::MouseMove, QPointF(20, View().height() + 10), Qt::NoButton, Qt::LeftButton, device, source);
    }

    // The end offset of the selection, or -1 when nothing is selected.
    int SelectionEnd() { return Area().Selection()->SurroundingSegment() ? Area().Selection()->SurroundingSegment()->EndOffset : -1; }

    std::shared_ptr<SelectionAutoScroll> scroll;
    std::vector<bool> edges;
    std::function<bool()> edgeStillSame;
    bool keepAtEdge = false;
    int edgeAsked = 0;
};

// How long the drag timer gets to show that it no longer runs: several of its steps.
constexpr int QuietTimerMs = 4 * SelectionAutoScroll::IntervalMs;
// An upper limit for waits that end as soon as their condition holds, so it costs time only on
// failure or on a loaded machine.
constexpr int TimerStepBudgetMs = 60'000;

TEST_F(AutoScrollTest, ADragBelowTheViewScrollsByASmallChangeAndTheSelectionFollows)
{
    PressAndDragBelow();
    ASSERT_TRUE(scroll->IsDragging());
    // The timer scrolls on its own, downwards, while the pointer stays below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Viewer().Offset().y() > 0; }, TimerStepBudgetMs));
    // A step is the viewer's small change but at least one pixel, so that a tiny value still moves
    // the text.
    const double step = std::max(1.0, Viewer().SmallChange().height());
    const double start = Viewer().Offset().y();
    const int before = SelectionEnd();
    for (int i = 1; i <= 5; ++i) {
        // No events are processed inside this loop, so the timer cannot add steps of its own and
        // the offsets are exact: with a step of 16 from 16 they run 32, 48 and so on to 96.
        scroll->Scroll();
        EXPECT_EQ(Viewer().Offset().y(), start + i * step);
    }
    // Delivers the queued replay of the pointer move. The timer may fire here as well, which is
    // why the selection is checked with lower bounds and not for equality.
    QCoreApplication::processEvents();
    editor.UpdateLayout();
    // The replayed move extends the selection to the last visible row.
    const int lastVisible = View().VisualLines().back()->FirstDocumentLine().LineNumber();
    EXPECT_GT(document.GetLineByOffset(SelectionEnd()).LineNumber(), document.GetLineByOffset(before).LineNumber() + 2);
    EXPECT_GE(document.GetLineByOffset(SelectionEnd()).LineNumber(), lastVisible - 1);

    Mouse(QEvent::MouseButtonRelease, QPointF(20, View().height() + 10), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(scroll->IsDragging());
    QCoreApplication::processEvents();
    const double released = Viewer().Offset().y();
    QTest::qWait(QuietTimerMs); // proves an absence: after the release nothing scrolls any more
    EXPECT_EQ(Viewer().Offset().y(), released);
}

TEST_F(AutoScrollTest, AtTheEndTheOwnerIsToldUnlessItKeepsScrolling)
{
    // Starts at the greatest offset, so the first downward step already meets the edge.
    Viewer().SetOffset(QPointF(0, Viewer().ScrollBarMaximum().y()));
    editor.UpdateLayout();
    keepAtEdge = true;
    PressAndDragBelow();
    scroll->Scroll();
    // The owner keeps it going: the timer goes on asking it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return edgeAsked >= 3; }, TimerStepBudgetMs));
    EXPECT_TRUE(edges.empty());

    keepAtEdge = false;
    scroll->Scroll();
    // One entry, true for downwards: refusing to go on leads to a single message.
    EXPECT_EQ(edges, std::vector<bool>{true});
    const int asked = edgeAsked;
    QTest::qWait(QuietTimerMs); // proves an absence: once told, the owner is neither asked nor told again
    EXPECT_EQ(edgeAsked, asked);
    EXPECT_EQ(edges, std::vector<bool>{true});
    // Checked first because calling an empty std::function throws.
    ASSERT_TRUE(edgeStillSame);
    EXPECT_TRUE(edgeStillSame());
    // A new press starts another drag, so the check handed out for the old one must now answer
    // false.
    Mouse(QEvent::MouseButtonPress, QPointF(20, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(edgeStillSame());
}

TEST_F(AutoScrollTest, ASecondPressMakesAPendingReplayDoNothing)
{
    PressAndDragBelow();
    int moves = 0;
    // Connected after the real drag move, so that only replayed moves are counted.
    const TextEdit::EventConnection counting = Area().PreviewPointerMoved().Add([&](TextEdit::PointerEventArgs&) { ++moves; });
    scroll->QueueSelectionUpdate();
    QCoreApplication::processEvents();
    EXPECT_EQ(moves, 1);

    scroll->QueueSelectionUpdate();
    // The press comes between queueing and delivery; the replay belongs to the earlier drag and
    // must drop out, which leaves the count at 1.
    Mouse(QEvent::MouseButtonPress, QPointF(20, 5), Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(moves, 1);
}

TEST_F(AutoScrollTest, TouchAndPenDragsNeverScroll)
{
    QPointingDevice touch(QStringLiteral("test touch"), 4711, QInputDevice::DeviceType::TouchScreen,
                          QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 1, 0);
    PressAndDragBelow(&touch, Qt::MouseEventSynthesizedBySystem);
    QTest::qWait(QuietTimerMs); // proves an absence: a touch drag below the view never scrolls it
    EXPECT_EQ(Viewer().Offset().y(), 0);
    // Ends the touch drag before the pen begins its own.
    Mouse(QEvent::MouseButtonRelease, QPointF(20, 5), Qt::LeftButton, Qt::NoButton, &touch, Qt::MouseEventSynthesizedBySystem);

    QPointingDevice pen(QStringLiteral("test pen"), 4712, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                        QInputDevice::Capability::Position, 1, 0);
    // The pen's events are not marked as synthesized, so the device is the only thing that sets
    // them apart from a mouse.
    PressAndDragBelow(&pen);
    QTest::qWait(QuietTimerMs); // proves an absence: nor does a pen drag
    EXPECT_EQ(Viewer().Offset().y(), 0);
}

} // namespace
} // namespace Velkaris::Demo::Editor
