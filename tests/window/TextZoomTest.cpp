// One text size and wrap mode for every window: the size limits and what is stored, which
// Ctrl+wheel turns zoom, how small wheel deltas add up, and the anchors that keep a view's
// top line, the part of it hidden above and its scrolled columns across a size change.

#include "FakeTabContent.h"
#include "WindowTestSupport.h"

#include "storage/StorageService.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "window/TabTextAppearance.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QWheelEvent>

#include <cmath>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::UserSettings;
using TextEdit::TextEditor;

// Windows made from one session share its Settings and, through it, the size and wrap mode.
// Several tests therefore make a change through one window and read the result in another.
class TextZoomTest : public WindowTest
{
protected:
    // No test here waits for a settings load, so SettingsLoaded is set by hand. Passing another
    // window's session ties the two windows together; with none given the window does not join an
    // earlier one.
    MainWindow* ShownWindow(std::shared_ptr<MainWindow::WorkspaceSession> session = nullptr)
    {
        MainWindow* window = MakeWindow(true, session);
        window->Session()->SettingsLoaded = true;
        return window;
    }

    static QString SettingsFile(MainWindow& window) { return window.Store().DataRoot() + "/settings.json"; }

    static QString NumberedLines(int count, int width = 0)
    {
        QString text;
        for (int i = 1; i <= count; ++i) {
            text += QStringLiteral("line %1").arg(i);
            if (width > 0)
                text += QString(width, u'x');
            text += u'\n';
        }
        return text;
    }

    // Takes the first tab in visual order, so it needs at least one tab and is the right editor
    // only while the tab under test comes first.
    static TextEditor* Editor(MainWindow& window) { return window.TabsInVisualOrder().front()->Editor; }

    // Sends Ctrl+wheel (or other modifiers) to a widget the way the application delivers it.
    static bool Wheel(MainWindow& window, QWidget* over, int delta, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        // Only the angle delta is filled and the pixel delta stays empty. Qt counts angles in
        // eighths of a degree, so 120 is one notch of an ordinary wheel.
        QWheelEvent event(QPointF(5, 5), over->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        return window.OnWorkspacePointerWheel(over, &event);
    }

    // Runs the pending events and then forces a layout, so that offsets and visual tops read next
    // belong to the current text and size.
    static void Settle(TextEditor* editor)
    {
        QCoreApplication::processEvents();
        editor->UpdateLayout();
    }

    // The document line at the top of the viewport and how far into it the top lies (in lines).
    static std::pair<int, double> TopLine(TextEditor* editor)
    {
        TextEdit::TextView* view = editor->TextView();
        const double top = view->VerticalOffset();
        // The hidden part is given in line heights, not pixels, so that it can be compared across
        // sizes: a third of a line is about 0.33 at size 20 and at 21. On a wrapped line it can
        // pass 1, because it is divided by the height of a single row.
        const int line = view->GetDocumentLineByVisualTop(top);
        return {line, (top - view->GetVisualTopByDocumentLine(line)) / view->DefaultLineHeight()};
    }
};

TEST_F(TextZoomTest, SizeStepsStayWithinTheLimitsAndStoreOnlyChanges)
{
    // Both windows start at "from", "delta" goes to ResizeText, and "stored" tells whether a
    // settings file must exist afterwards.
    struct Case
    {
        const char* name;
        double from;
        double delta;
        double to;
        bool stored;
    };
    // A reset is a step of 12 minus the current size: -8 from 20, and 0 from 12, which changes
    // nothing. In the last case 47 + 5 = 52 is cut to 48, which still differs from 47 and so must
    // be stored.
    const std::vector<Case> cases = {
        {"one step up", 12, 1, 13, true},
        {"one step down", 12, -1, 11, true},
        {"up at the top", 48, 1, 48, false},
        {"down at the bottom", 8, -1, 8, false},
        {"a reset from 20", 20, 12 - 20, 12, true},
        {"a reset at 12", 12, 0, 12, false},
        {"past the top is clamped", 47, 5, 48, true},
    };
    MainWindow* a = ShownWindow();
    MainWindow* b = ShownWindow(a->Session());
    a->AddUntitledTab(QStringLiteral("text"), true);
    b->AddUntitledTab(QStringLiteral("text"), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (MainWindow* w : {a, b})
            w->SetTextAppearance(true, c.from);
        a->Session()->Settings.FontSize = c.from;
        // A file left by the case before would look like a write by this one, so it is removed
        // first; its existence after the resize then answers the question alone.
        QFile::remove(SettingsFile(*a));
        a->ResizeText(c.delta);
        // Where the size does not change this holds at once. The extra round of events below gives
        // a needless write the chance to show up before the file is looked for.
        ASSERT_TRUE(ProcessEventsUntil([&] { return a->Session()->Settings.FontSize == c.to; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(QFile::exists(SettingsFile(*a)), c.stored);
        for (MainWindow* w : {a, b}) {
            EXPECT_EQ(w->FontSize(), c.to);
            // The editor's own size is compared only in the cases that change it; for the others
            // the window's value is enough.
            if (c.stored) {
                EXPECT_EQ(Editor(*w)->FontSize(), c.to);
            }
        }
    }
    // The last case ended at 48, so reading the settings back through the store must give that
    // size.
    EXPECT_EQ(a->Store().Settings().Load({}).FontSize, 48);
}

TEST_F(TextZoomTest, OnlyCtrlWheelOverATabsContentZooms)
{
    MainWindow* window = ShownWindow();
    window->AddUntitledTab(NumberedLines(50), true);
    TextEditor* editor = Editor(*window);
    QWidget* content = editor->ScrollViewer()->ContentPresenter();
    struct Case
    {
        const char* name;
        // A function rather than a pointer, so the widget is looked up when its case runs.
        std::function<QWidget*()> over;
        Qt::KeyboardModifiers modifiers;
        bool zooms;
    };
    const std::vector<Case> cases = {
        {"over the text", [&] { return content; }, Qt::ControlModifier, true},
        {"with Shift too", [&] { return content; }, Qt::ControlModifier | Qt::ShiftModifier, false},
        {"without Control", [&] { return content; }, Qt::NoModifier, false},
        {"over the tab strip", [&] { return window->RootGroup()->Tabs->TabBar(); }, Qt::ControlModifier, false},
        {"over the status bar", [&] { return static_cast<QWidget*>(window->StatusBar); }, Qt::ControlModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read again for each case, because the first one raises the size that the later ones
        // start from.
        const double before = window->FontSize();
        // The return value is part of the check: a turn that is not a zoom must be reported as not
        // handled, besides leaving the size alone.
        EXPECT_EQ(Wheel(*window, c.over(), 120, c.modifiers), c.zooms);
        EXPECT_EQ(window->FontSize(), c.zooms ? before + 1 : before);
    }

    // The application's event path reaches the handler too.
    const double before = window->FontSize();
    // This turn goes through sendEvent instead of the Wheel helper, and downwards, so a size one
    // lower shows that it was handled exactly once.
    QWheelEvent event(QPointF(5, 5), content->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(content, &event);
    EXPECT_EQ(window->FontSize(), before - 1);

    // A tool tab's view and the home page do not zoom.
    MainWindow::WorkTab* tool = window->AddTabTo(window->ActiveGroup(), std::nullopt, true);
    auto* toolView = new QWidget();
    // The tab is created bare, so the test itself marks it as a tool, in the fake content and on
    // the tab, and gives it a view to turn the wheel over.
    FakeContentOf(*tool).Tool = true;
    tool->IsSpecial = true;
    tool->Item->SetContent(toolView);
    window->Select(tool);
    EXPECT_FALSE(Wheel(*window, toolView, 120));
    Wait(window->ShowHomeAsync());
    EXPECT_FALSE(Wheel(*window, window->WorkspaceHost, 120));
    // Still the size left by the event above: neither of the two refused turns moved it.
    EXPECT_EQ(window->FontSize(), before - 1);
}

TEST_F(TextZoomTest, SmallWheelDeltasAddUpToOneStep)
{
    struct Case
    {
        const char* name;
        std::vector<int> deltas;
        double change;
    };
    // Fifteen events of 8 make 120, one step, while seven make only 56. After a partial 100
    // upwards, -120 must give a full step down; if the old sum were kept it would reach just -20.
    // Thirty events of -8 make -240, two steps.
    const std::vector<Case> cases = {
        {"one notch", {120}, 1},
        {"fifteen events of 8", std::vector<int>(15, 8), 1},
        {"seven events of 8", std::vector<int>(7, 8), 0},
        {"a direction change starts again", {8, 8, 8, 8, 8, 8, 8, -8, -8, -8}, 0},
        {"down after a partial up", {100, -120}, -1},
        {"thirty events of -8", std::vector<int>(30, -8), -2},
    };
    MainWindow* window = ShownWindow();
    window->AddUntitledTab(QStringLiteral("text"), true);
    QWidget* content = Editor(*window)->ScrollViewer()->ContentPresenter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases leave partial sums behind, such as the 56 of seven small events, which would
        // otherwise count towards the next case.
        window->ResetWheelZoomSum();
        const double before = window->FontSize();
        // Every turn must be reported as handled, also one that only adds to the sum and changes
        // no size yet.
        for (int delta : c.deltas)
            EXPECT_TRUE(Wheel(*window, content, delta));
        EXPECT_EQ(window->FontSize(), before + c.change);
    }
    // Releasing Control between turns forgets the partial sum.
    window->ResetWheelZoomSum();
    const double before = window->FontSize();
    // Ten events of 8 make 80, too few for a step. Both runs together would make 160 and zoom
    // once, so an unchanged size shows that the key release cleared the first 80.
    for (int i = 0; i < 10; ++i)
        Wheel(*window, content, 8);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(content, &release);
    for (int i = 0; i < 10; ++i)
        Wheel(*window, content, 8);
    EXPECT_EQ(window->FontSize(), before);
}

TEST_F(TextZoomTest, AZoomKeepsTheTopLineAndTheScrolledColumns)
{
    struct Case
    {
        const char* name;
        bool wrap;
        int width; // extra characters per line
        int line;  // scrolled to
        double columns;
    };
    const std::vector<Case> cases = {
        {"top-left stays top-left", true, 0, 1, 0},
        {"line 5000 with wrap", true, 0, 5000, 0},
        {"line 5000 with long wrapped lines", true, 300, 5000, 0},
        {"line 5000 without wrap", false, 0, 5000, 0},
        {"line 5000 and 40 columns without wrap", false, 300, 5000, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* window = ShownWindow();
        // Window and editor are both brought to size 20 and the case's wrap mode, so the start
        // does not depend on what a new tab takes over from its window.
        window->SetTextAppearance(c.wrap, 20);
        window->AddUntitledTab(NumberedLines(10'000, c.width), true);
        TextEditor* editor = Editor(*window);
        editor->SetWordWrap(c.wrap);
        editor->SetFontSize(20);
        Settle(editor);
        TextEdit::TextView* view = editor->TextView();
        TextEdit::ScrollViewer* viewer = editor->ScrollViewer();
        const double third = view->DefaultLineHeight() / 3;
        const double y = c.line == 1 ? 0 : view->GetVisualTopByDocumentLine(c.line) + third;
        // Columns are turned into pixels with the width of a space at the current size; the check
        // after the zoom divides by the new width.
        viewer->SetOffset(QPointF(c.columns * view->WideSpaceWidth(), y));
        Settle(editor);
        const auto [lineBefore, intoBefore] = TopLine(editor);
        ASSERT_EQ(lineBefore, c.line);

        window->ResizeText(1);
        EXPECT_EQ(editor->FontSize(), 21);
        // There is no Settle between the resize and this reading: the position must already be
        // right when ResizeText returns.
        const auto [lineAfter, intoAfter] = TopLine(editor);
        EXPECT_EQ(lineAfter, c.line);
        EXPECT_NEAR(intoAfter, intoBefore, 0.01);
        // The pixel offset itself has to change with the size; what must stay is the number of
        // columns, 40 in the last case.
        EXPECT_NEAR(viewer->Offset().x() / view->WideSpaceWidth(), c.columns, 0.01);
        // The top-left corner is compared exactly, since a small drift within the tolerance would
        // already show as a scrolled view.
        if (c.line == 1) {
            EXPECT_EQ(viewer->Offset(), QPointF(0, 0));
        }
        // Each case builds its own window with 10,000 lines, and this one goes before the next is
        // made.
        delete window;
    }
}

TEST_F(TextZoomTest, AWrapToggleChangesEveryWindowAndIsStored)
{
    MainWindow* a = ShownWindow();
    MainWindow* b = ShownWindow(a->Session());
    a->AddUntitledTab(QStringLiteral("text"), true);
    b->AddUntitledTab(QStringLiteral("text"), true);
    // Wrapping must be on at the start, or the single toggle below would turn it on and every
    // later check would be reversed.
    ASSERT_TRUE(a->WordWrap());
    a->WrapMenuItem()->trigger();
    for (MainWindow* w : {a, b}) {
        EXPECT_FALSE(w->WordWrap());
        EXPECT_FALSE(w->WrapMenuItem()->isChecked());
        EXPECT_FALSE(Editor(*w)->WordWrap());
        // Unwrapped text can be wider than the view and needs a bar when it is; with wrapping on,
        // the bar is disabled again.
        EXPECT_EQ(Editor(*w)->HorizontalScrollBarVisibility(), TextEdit::ScrollBarVisibility::Auto);
    }
    ASSERT_TRUE(ProcessEventsUntil([&] { return a->Session()->Settings.WordWrap == false; }));
    EXPECT_EQ(a->Store().Settings().Load({}).WordWrap, false);
    // The way back goes through the other window, so the change is shown to travel in both
    // directions.
    b->ToggleWrap();
    for (MainWindow* w : {a, b}) {
        EXPECT_TRUE(w->WrapMenuItem()->isChecked());
        EXPECT_TRUE(Editor(*w)->WordWrap());
        EXPECT_EQ(Editor(*w)->HorizontalScrollBarVisibility(), TextEdit::ScrollBarVisibility::Disabled);
    }
}

TEST_F(TextZoomTest, ATabsOwnTextContentTakesTheWindowsLook)
{
    // A console tab's views are not the document tabs' own: the window hands them its look.
    struct Seen
    {
        QString family;
        double size = 0;
        bool wrap = false;
        bool wrapChanged = false;
        int calls = 0;
    };
    // The content is a widget and implements TabTextAppearance too, which is how the window can
    // pass its look to a view it knows nothing else about.
    class Content : public QWidget, public Demo::TabTextAppearance
    {
    public:
        explicit Content(Seen& seen) : m_seen(seen) {}
        void ApplyTabTextAppearance(const QString& family, double size, bool wordWrap, bool wrapChanged) override
        {
            // The old count is read before the assignment replaces the record, so calls goes up by
            // one while the other fields are those of this call.
            m_seen = Seen{family, size, wordWrap, wrapChanged, m_seen.calls + 1};
        }

    private:
        Seen& m_seen;
    };
    MainWindow* a = ShownWindow();
    MainWindow* b = ShownWindow(a->Session());
    Seen seen;
    // The tab is in the second window and the changes are made through the first, so a call
    // recorded here has crossed from one window to the other.
    MainWindow::WorkTab* tab = b->AddTabTo(b->ActiveGroup(), std::nullopt, false);
    tab->Item->SetContent(new Content(seen));

    const double before = a->FontSize();
    a->ResizeText(1);
    // Exactly one call for one change, although two windows take the new size.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.size, before + 1);
    EXPECT_FALSE(seen.wrapChanged);
    EXPECT_FALSE(seen.family.isEmpty());
    a->ToggleWrap();
    EXPECT_EQ(seen.calls, 2);
    EXPECT_TRUE(seen.wrapChanged);
    EXPECT_EQ(seen.wrap, b->WordWrap());
}

} // namespace
} // namespace Velkaris::Testing
