// Dragging tab headers: where a drag starts, where a drop lands, what the drop does.

#include "FakeTabContent.h"
#include "WindowTestSupport.h"

#include "window/DocumentTabItem.h"
#include "window/TabHeaderLayout.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Group = MainWindow::Group;
using WorkTab = MainWindow::WorkTab;
using Demo::TabItem;

// The X server's stacking order of the given windows, from the top (empty off X11 or when the
// server cannot tell): what the window manager really shows on top, not what the test assumes.
std::vector<MainWindow*> XStackingOrder(const std::vector<MainWindow*>& windows)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const char name[] = "_NET_CLIENT_LIST_STACKING";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return {};
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return {};
    // The property runs from the bottom of the stack up.
    const auto* stack = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get()) / 4;
    std::vector<MainWindow*> order;
    for (int i = length - 1; i >= 0; --i)
        for (MainWindow* window : windows)
            if (xcb_window_t(window->winId()) == stack[i])
                order.push_back(window);
    return order;
}

class TabDragTest : public WindowTest
{
protected:
    ~TabDragTest() override { MainWindow::SetStackingOrderQuery(nullptr); }

    // Real windows on an X server (tests/common/run-on-xvfb), else offscreen ones.
    static bool OnX11() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

    // A window at a place of the screen holding `count` untitled tabs. On X11 the window is
    // mapped and placed asynchronously: it is used only once it shows where it was put.
    MainWindow* WindowWithTabs(int count, QPoint at, std::shared_ptr<MainWindow::WorkspaceSession> session = nullptr,
                               QSize size = QSize(900, 600))
    {
        MainWindow* window = MakeWindow(false, std::move(session));
        window->move(at);
        window->resize(size);
        window->show();
        EXPECT_TRUE(ProcessEventsUntil([&] { return window->IsOpened(); }));
        if (OnX11()) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 10000));
            EXPECT_TRUE(ProcessEventsUntil([&] { return window->pos() == at && window->size() == size; }, 10000))
                << "placed at " << window->x() << "," << window->y() << " " << window->width() << "x" << window->height();
        }
        for (int i = 0; i < count; ++i)
            window->AddUntitledTab(QString(), true);
        Settle();
        return window;
    }

    // Input through the X server itself (XTEST): it goes where the server sends it, to the
    // window under the pointer or to the one that grabbed pointer or keyboard.
    static void XInput(const QStringList& arguments)
    {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
    }

    // Whether the drag preview follows the pointer at this point of the screen.
    static bool PreviewAt(QPoint global)
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("TabDragPreview") && widget->isVisible())
                return widget->pos() == global + QPoint(10, 12);
        return false;
    }

    static void XPointerTo(QPoint global)
    {
        XInput({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    }

    static void Settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    static void Mouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, target->mapFromGlobal(QPointF(global)), QPointF(global), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    // Presses on a point of the screen inside `widget` (its deepest child there receives it).
    static void Press(QWidget* widget, QPoint global)
    {
        QWidget* target = widget->childAt(widget->mapFromGlobal(global));
        Mouse(target ? target : widget, QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton);
    }

    static void Move(MainWindow* window, QPoint global)
    {
        Mouse(window, QEvent::MouseMove, global, Qt::NoButton, Qt::LeftButton);
    }

    static void Release(MainWindow* window, QPoint global)
    {
        Mouse(window, QEvent::MouseButtonRelease, global, Qt::LeftButton, Qt::NoButton);
        Settle();
    }

    static QPoint Centre(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    static std::vector<std::int64_t> Order(const MainWindow* window, Group* group)
    {
        std::vector<std::int64_t> ids;
        for (WorkTab* tab : window->TabsInVisualOrder())
            if (tab->Group == group)
                ids.push_back(tab->Id);
        return ids;
    }

    static std::vector<std::int64_t> Ids(const std::vector<WorkTab*>& tabs)
    {
        std::vector<std::int64_t> ids;
        for (WorkTab* tab : tabs)
            ids.push_back(tab->Id);
        return ids;
    }
};

TEST_F(TabDragTest, SevenPixelsStartADragAndEscapeEndsIt)
{
    MainWindow* window = WindowWithTabs(3, QPoint(40, 40));
    // On X11 the keyboard focus is in a window that is none of ours: Escape still ends the drag.
    QWidget elsewhere;
    if (OnX11()) {
        elsewhere.setGeometry(1000, 660, 200, 100);
        elsewhere.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere, 10000));
        elsewhere.activateWindow();
        ASSERT_TRUE(ProcessEventsUntil([&] { return elsewhere.isActiveWindow(); }, 10000));
    }
    const std::vector<WorkTab*> tabs = window->TabsInVisualOrder();
    WorkTab* b = tabs[1];
    const QPoint start = Centre(b->Item);
    Press(b->Item, start);
    Move(window, start + QPoint(6, 0));
    EXPECT_FALSE(window->IsDraggingTab());
    Move(window, start + QPoint(7, 0));
    ASSERT_TRUE(window->IsDraggingTab());
    EXPECT_DOUBLE_EQ(b->Item->DragOpacity(), MainWindow::DraggedHeaderOpacity);
    if (OnX11()) {
        // A real key press reaches the window through its keyboard grab.
        XInput({QStringLiteral("key"), QStringLiteral("Escape")});
        EXPECT_TRUE(ProcessEventsUntil([&] { return !window->IsDraggingTab(); }, 10000));
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    } else {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(window, &escape);
    }
    EXPECT_FALSE(window->IsDraggingTab());
    EXPECT_FALSE(window->Session()->ActiveTabDrag);
    EXPECT_DOUBLE_EQ(b->Item->DragOpacity(), 1.0);
    Release(window, start + QPoint(7, 0));
    EXPECT_EQ(Order(window, window->ActiveGroup()), Ids(tabs));
}

TEST_F(TabDragTest, SomePressesNeverStartADrag)
{
    struct Case
    {
        const char* name;
        std::function<void(MainWindow*, WorkTab*)> prepare;
        bool onCloseButton;
    };
    const Case cases[] = {
        {"the close button", [](MainWindow*, WorkTab*) {}, true},
        {"a loading tab", [](MainWindow*, WorkTab* tab) { FakeContentOf(*tab).Loading = true; }, false},
        {"a saving tab", [](MainWindow*, WorkTab* tab) { FakeContentOf(*tab).Saving = true; }, false},
        {"a closing tab", [](MainWindow*, WorkTab* tab) { FakeContentOf(*tab).Closing = true; }, false},
        {"a tool tab", [](MainWindow*, WorkTab* tab) { FakeContentOf(*tab).Tool = true; }, false},
        {"a window restoring its session", [](MainWindow* window, WorkTab*) { window->SetRestoring(true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* window = WindowWithTabs(2, QPoint(40, 40));
        WorkTab* tab = window->TabsInVisualOrder()[0];
        c.prepare(window, tab);
        const QPoint start = c.onCloseButton ? Centre(tab->Header()->CloseButton()) : Centre(tab->Item);
        Press(tab->Item, start);
        Move(window, start + QPoint(0, 40));
        EXPECT_FALSE(window->IsDraggingTab());
        window->SetRestoring(false);
        FakeContentOf(*tab).Loading = FakeContentOf(*tab).Saving = FakeContentOf(*tab).Closing = false;
        delete window;
    }
}

TEST_F(TabDragTest, DropPlacesTheTabByTheHalfOfTheHeaderUnderThePointer)
{
    struct Case
    {
        const char* name;
        int dragged;
        int over;
        double across; // fraction of the header's width
        std::vector<int> order;
    };
    const Case cases[] = {
        {"left half of a later header: before it", 0, 2, 0.25, {1, 0, 2, 3}},
        {"right half of a later header: after it", 0, 2, 0.75, {1, 2, 0, 3}},
        {"left half of an earlier header", 3, 1, 0.25, {0, 3, 1, 2}},
        {"past the last header: at the end", 1, -1, 0, {0, 2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* window = WindowWithTabs(4, QPoint(40, 40));
        const std::vector<WorkTab*> tabs = window->TabsInVisualOrder();
        WorkTab* dragged = tabs[std::size_t(c.dragged)];
        const QPoint start = Centre(dragged->Item);
        QPoint target;
        if (c.over >= 0) {
            TabItem* over = tabs[std::size_t(c.over)]->Item;
            target = over->mapToGlobal(QPoint(int(over->width() * c.across), over->height() / 2));
        } else {
            TabItem* last = tabs.back()->Item;
            target = last->mapToGlobal(QPoint(last->width() + 30, last->height() / 2));
        }
        Press(dragged->Item, start);
        Move(window, start + QPoint(0, 10));
        Move(window, target);
        // One row that does not scroll shows the drop by sliding headers, not by a marker.
        EXPECT_TRUE(window->ActiveGroup()->Tabs->HeaderLayout()->Marker()->isHidden());
        Release(window, target);
        std::vector<std::int64_t> expected;
        for (int i : c.order)
            expected.push_back(tabs[std::size_t(i)]->Id);
        EXPECT_EQ(Order(window, window->ActiveGroup()), expected);
        EXPECT_EQ(window->Session()->ActiveTabDrag, nullptr);
        delete window;
    }
}

TEST_F(TabDragTest, ContentOfTheOwnGroupTakesNothingAnotherGroupsContentAppends)
{
    MainWindow* window = WindowWithTabs(3, QPoint(40, 40));
    std::vector<WorkTab*> tabs = window->TabsInVisualOrder();
    window->SplitGroup(window->RootGroup().get(), 0); // the selected tab moves right
    Settle();
    Group* left = window->RootGroup()->First.get();
    Group* right = window->RootGroup()->Second.get();
    WorkTab* dragged = window->TabsInVisualOrder()[0];
    ASSERT_EQ(dragged->Group, left);
    const QPoint start = Centre(dragged->Item);
    const QPoint ownContent = left->Host->mapToGlobal(QPoint(left->Host->width() / 2, left->Host->height() - 40));
    EXPECT_FALSE(window->TabDropAt(ownContent, dragged));
    const QPoint otherContent = right->Host->mapToGlobal(QPoint(right->Host->width() / 2, right->Host->height() - 40));
    const std::optional<MainWindow::TabDrop> drop = window->TabDropAt(otherContent, dragged);
    ASSERT_TRUE(drop);
    EXPECT_EQ(drop->TargetGroup, right);
    EXPECT_EQ(drop->Before, nullptr);
    EXPECT_FALSE(drop->Marker);

    Press(dragged->Item, start);
    Move(window, start + QPoint(0, 10));
    Move(window, ownContent);
    Release(window, ownContent);
    EXPECT_EQ(dragged->Group, left);
    Press(dragged->Item, Centre(dragged->Item));
    Move(window, Centre(dragged->Item) + QPoint(0, 10));
    Move(window, otherContent);
    Release(window, otherContent);
    EXPECT_EQ(dragged->Group, right);
    EXPECT_EQ(Order(window, right).back(), dragged->Id);
}

TEST_F(TabDragTest, WrappedStripShowsAMarkerAndRowEndsDropBeforeTheNextRow)
{
    MainWindow* window = WindowWithTabs(12, QPoint(40, 40));
    window->Session()->Settings.MaxTabRows = 0;
    window->ApplyTabHeaderSettings(window->ActiveGroup());
    Settle();
    Demo::WorkspaceTabs* strip = window->ActiveGroup()->Tabs;
    ASSERT_FALSE(strip->HeaderLayout()->IsSingleRow());
    const std::vector<WorkTab*> tabs = window->TabsInVisualOrder();
    // The first header of the second row.
    std::size_t second = 0;
    while (second < tabs.size() && tabs[second]->Item->y() == 0)
        ++second;
    ASSERT_LT(second, tabs.size());
    ASSERT_GE(second, 2u);
    WorkTab* last = tabs[second - 1];
    // Past the last header of the first row: before the second row's first (the action area
    // sits at the row's end, so the point stays left of it).
    const QPoint rowEnd = last->Item->mapToGlobal(QPoint(last->Item->width() - 2, 10));
    std::optional<MainWindow::TabDrop> drop = window->TabDropAt(rowEnd, tabs[0]);
    ASSERT_TRUE(drop);
    EXPECT_EQ(drop->Before, tabs[second]);
    ASSERT_TRUE(drop->Marker);
    EXPECT_EQ(drop->Marker->y(), 0);
    EXPECT_EQ(drop->Marker->x(), last->Item->geometry().right() + 1);
    // Left half of a header of the second row: before it, the marker at its left edge.
    TabItem* over = tabs[second + 1]->Item;
    drop = window->TabDropAt(over->mapToGlobal(QPoint(5, 10)), tabs[0]);
    ASSERT_TRUE(drop);
    EXPECT_EQ(drop->Before, tabs[second + 1]);
    ASSERT_TRUE(drop->Marker);
    EXPECT_EQ(*drop->Marker, QPoint(over->x(), 35));

    // During a drag the marker shows and nothing slides.
    const QPoint start = Centre(tabs[0]->Item);
    Press(tabs[0]->Item, start);
    Move(window, start + QPoint(0, 10));
    Move(window, over->mapToGlobal(QPoint(5, 10)));
    EXPECT_FALSE(strip->HeaderLayout()->Marker()->isHidden());
    for (WorkTab* tab : tabs)
        EXPECT_EQ(tab->Item->SlideTarget(), 0);
    EXPECT_TRUE(window->CancelTabDrag());
    EXPECT_TRUE(strip->HeaderLayout()->Marker()->isHidden());
}

TEST_F(TabDragTest, OutsideEveryWindowTheTabOpensInANewWindow)
{
    MainWindow* window = WindowWithTabs(2, QPoint(40, 40));
    WorkTab* dragged = window->TabsInVisualOrder()[0];
    const std::int64_t id = dragged->Id;
    const QPoint start = Centre(dragged->Item);
    const QPoint outside = window->mapToGlobal(QPoint(window->width() + 120, 200));
    Press(dragged->Item, start);
    Move(window, start + QPoint(0, 10));
    Move(window, outside);
    QPointer<QWidget> preview;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("TabDragPreview") && widget->isVisible())
            preview = widget;
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("Перетаскивание вкладки"));
    EXPECT_EQ(preview->property("targetScale").toDouble(), 1.03);
    Move(window, start);
    EXPECT_EQ(preview->property("targetScale").toDouble(), 1.0);
    Move(window, outside);
    Release(window, outside);
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->Session()->Windows.size() == 2; }));
    MainWindow* opened = window->Session()->Windows.back();
    ASSERT_NE(opened, window);
    EXPECT_TRUE(opened->WindowKey().startsWith(QStringLiteral("window:")));
    EXPECT_EQ(opened->WindowKey().size(), 7 + 32);
    EXPECT_TRUE(opened->TabsById().contains(id));
    EXPECT_FALSE(window->TabsById().contains(id));
    // At the point less (65, 18), kept on the screen under the point; with no screen there,
    // exactly at that point.
    const QPoint wanted = outside - QPoint(65, 18);
    QPoint placed = wanted;
    if (const QScreen* screen = QGuiApplication::screenAt(outside)) {
        const QRect room = screen->availableGeometry();
        placed = QPoint(std::clamp(wanted.x(), room.left(), std::max(room.left(), room.right() + 1 - opened->width())),
                        std::clamp(wanted.y(), room.top(), std::max(room.top(), room.bottom() + 1 - opened->height())));
    }
    EXPECT_EQ(opened->pos(), placed);
    if (OnX11()) {
        // Mapped by the window manager where it was put.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(opened, 10000));
        Settle();
        EXPECT_TRUE(ProcessEventsUntil([&] { return opened->pos() == placed; }, 30000))
            << "at " << opened->x() << "," << opened->y();
    }
    // The preview lives exactly as long as the drag.
    EXPECT_TRUE(!preview || !preview->isVisible());
}

// Without a compositing manager a translucent window's clear corners show black: the preview
// is then an opaque box, its corners in the frame colour. Once a manager owns the display's
// compositing selection, the next drag's preview is translucent again.
TEST_F(TabDragTest, ThePreviewIsOpaqueUnlessTheDisplayComposites)
{
    if (!OnX11())
        GTEST_SKIP() << "compositing is a property of an X display";
    MainWindow* window = WindowWithTabs(2, QPoint(40, 40));
    auto dragOnce = [&](const std::function<void(QWidget*)>& check) {
        WorkTab* dragged = window->TabsInVisualOrder()[0];
        const QPoint start = Centre(dragged->Item);
        Press(dragged->Item, start);
        Move(window, start + QPoint(0, 10));
        Move(window, window->mapToGlobal(QPoint(window->width() + 120, 200)));
        QWidget* preview = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("TabDragPreview") && widget->isVisible())
                preview = widget;
        ASSERT_TRUE(preview);
        check(preview);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(window, &escape);
        Release(window, start);
        ASSERT_FALSE(window->IsDraggingTab());
    };
    // The test's X server runs no compositing manager.
    dragOnce([](QWidget* preview) {
        EXPECT_FALSE(preview->property("translucent").toBool());
        EXPECT_FALSE(preview->testAttribute(Qt::WA_TranslucentBackground));
        const QImage image = preview->grab().toImage();
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 255);
        EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1).alpha(), 255);
    });

    // The test takes the compositing manager's selection of every screen itself.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_window_t owner = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int screen = 0; screen < screens; ++screen) {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.constData()),
                                  nullptr),
            &std::free);
        ASSERT_TRUE(atom);
        xcb_set_selection_owner(connection, owner, atom->atom, XCB_CURRENT_TIME);
    }
    xcb_flush(connection);
    dragOnce([](QWidget* preview) {
        EXPECT_TRUE(preview->property("translucent").toBool());
        EXPECT_TRUE(preview->testAttribute(Qt::WA_TranslucentBackground));
    });
    // Destroying the window gives the selections up.
    xcb_destroy_window(connection, owner);
    xcb_flush(connection);
}

TEST_F(TabDragTest, TheWindowOnTopTakesTheDrop)
{
    MainWindow* first = WindowWithTabs(2, QPoint(40, 40));
    MainWindow* second = WindowWithTabs(1, QPoint(80, 80), first->Session());
    const QPoint overlap = first->mapToGlobal(QPoint(300, 300));
    // By stacking order, not by which window asks or comes last in the session's list.
    MainWindow::SetStackingOrderQuery([&](const std::vector<MainWindow*>&) { return std::vector<MainWindow*>{first, second}; });
    EXPECT_EQ(first->DropWindowAt(overlap), first);
    EXPECT_EQ(second->DropWindowAt(overlap), first);
    MainWindow::SetStackingOrderQuery([&](const std::vector<MainWindow*>&) { return std::vector<MainWindow*>{second, first}; });
    EXPECT_EQ(first->DropWindowAt(overlap), second);
    EXPECT_EQ(first->DropWindowAt(first->mapToGlobal(QPoint(10, 10))), first);
    EXPECT_EQ(first->DropWindowAt(QPoint(5000, 5000)), nullptr);

    // Without a query the window activated last is on top.
    MainWindow::SetStackingOrderQuery(nullptr);
    first->activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return first->isActiveWindow(); }));
    EXPECT_EQ(second->DropWindowAt(overlap), first);
    second->activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return second->isActiveWindow(); }));
    EXPECT_EQ(first->DropWindowAt(overlap), second);
}

TEST_F(TabDragTest, ARealPointerDragDropsIntoTheWindowOnTop)
{
    if (!OnX11())
        GTEST_SKIP() << "needs real windows on an X server (tests/common/run-on-xvfb)";
    // The source apart (pressing on it raises it), two targets overlapping elsewhere. The
    // stacking comes from the window manager, as in the program.
    MainWindow* source = WindowWithTabs(3, QPoint(0, 0), nullptr, QSize(650, 360));
    MainWindow* lower = WindowWithTabs(1, QPoint(20, 400), source->Session(), QSize(650, 380));
    MainWindow* upper = WindowWithTabs(1, QPoint(600, 250), source->Session(), QSize(650, 400));
    MainWindow::SetStackingOrderQuery(XStackingOrder);
    const QPoint overlap(640, 500);
    ASSERT_FALSE(source->geometry().contains(overlap));
    ASSERT_TRUE(lower->geometry().contains(overlap) && upper->geometry().contains(overlap));
    const auto dragTo = [&](MainWindow* raised, MainWindow* other) {
        raised->raise();
        ASSERT_TRUE(ProcessEventsUntil([&] { return XStackingOrder({raised, other}).front() == raised; }, 10000));
        WorkTab* tab = source->TabsInVisualOrder()[0];
        const std::int64_t id = tab->Id;
        // The strip lays out again after the last drop when it gets round to it: the press
        // goes where the header is once it stays there.
        QPoint start;
        ASSERT_TRUE(ProcessEventsUntil([&] {
            const QPoint now = Centre(tab->Item);
            const QWidget* under = source->childAt(source->mapFromGlobal(now));
            const bool settled = now == start && under && (under == tab->Item || tab->Item->isAncestorOf(under));
            start = now;
            QTest::qWait(30);
            return settled;
        }, 10000));
        XPointerTo(start);
        XInput({QStringLiteral("mousedown"), QStringLiteral("1")});
        XPointerTo(start + QPoint(0, 12));
        ASSERT_TRUE(ProcessEventsUntil([&] { return source->IsDraggingTab(); }, 10000));
        EXPECT_EQ(QWidget::mouseGrabber(), source);
        // Outside the source the moves still come to it, through its pointer grab.
        XPointerTo(overlap);
        EXPECT_TRUE(ProcessEventsUntil([&] { return PreviewAt(overlap); }, 10000));
        EXPECT_EQ(XStackingOrder({raised, other}).front(), raised);
        XInput({QStringLiteral("mouseup"), QStringLiteral("1")});
        ASSERT_TRUE(ProcessEventsUntil([&] { return raised->TabsById().contains(id); }, 10000));
        EXPECT_FALSE(source->TabsById().contains(id));
        EXPECT_FALSE(other->TabsById().contains(id));
        EXPECT_EQ(Ids(raised->TabsInVisualOrder()).back(), id); // appended to its group
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
        // The window that took the tab is activated, which raises it: only once that is done
        // may the next step raise another one.
        EXPECT_TRUE(ProcessEventsUntil([&] { return raised->isActiveWindow(); }, 10000));
    };
    {
        SCOPED_TRACE("the window mapped last, raised");
        dragTo(upper, lower);
    }
    {
        SCOPED_TRACE("the other one raised over it");
        dragTo(lower, upper);
    }
}

TEST_F(TabDragTest, DroppedIntoAnotherWindowTheTabMovesWithItsState)
{
    MainWindow* first = WindowWithTabs(2, QPoint(40, 40));
    MainWindow* second = WindowWithTabs(2, QPoint(1000, 40), first->Session());
    MainWindow::SetStackingOrderQuery([&](const std::vector<MainWindow*>& windows) { return windows; });
    WorkTab* dragged = first->TabsInVisualOrder()[0];
    dragged->CustomTitle = QStringLiteral("Заметки");
    dragged->SetPinned(true);
    MainWindow::ApplyTabColor(*dragged, QColor(QStringLiteral("#8AD196")));
    first->UpdateTab(dragged);
    const std::int64_t id = dragged->Id;
    const std::vector<WorkTab*> targets = second->TabsInVisualOrder();
    TabItem* over = targets[1]->Item;
    const QPoint drop = over->mapToGlobal(QPoint(5, over->height() / 2));
    const QPoint start = Centre(dragged->Item);
    Press(dragged->Item, start);
    Move(first, start + QPoint(0, 10));
    Move(first, drop);
    Release(first, drop);
    ASSERT_TRUE(ProcessEventsUntil([&] { return second->TabsById().contains(id); }));
    EXPECT_FALSE(first->TabsById().contains(id));
    WorkTab* moved = second->TabsById().at(id).get();
    EXPECT_EQ(Ids(second->TabsInVisualOrder()), (std::vector<std::int64_t>{targets[0]->Id, id, targets[1]->Id}));
    EXPECT_EQ(moved->Title(), QStringLiteral("Заметки"));
    EXPECT_TRUE(moved->IsPinned);
    EXPECT_EQ(MainWindow::TabColorHex(*moved), QStringLiteral("#8AD196"));
    EXPECT_EQ(moved->Item->Tint(), QColor(QStringLiteral("#8AD196")));
}

TEST_F(TabDragTest, TheHeaderMenuMovesOneOfSeveralTabsIntoANewWindow)
{
    // Chosen from the keyboard in the open menu, as a user does: the menu goes with the tab
    // while its own key press is still being handled.
    MainWindow* window = WindowWithTabs(3, QPoint(40, 40));
    const std::vector<WorkTab*> tabs = window->TabsInVisualOrder();
    WorkTab* moving = tabs[1];
    const std::int64_t id = moving->Id;
    window->OpenTabMenu(moving, Centre(moving->Item));
    QPointer<QMenu> menu = moving->Menu;
    ASSERT_TRUE(ProcessEventsUntil([&] { return menu && menu->isVisible(); }));
    QAction* entry = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Переместить в новое окно"))
            entry = action;
    ASSERT_TRUE(entry && entry->isVisible() && entry->isEnabled());
    menu->setActiveAction(entry);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(menu, &press);
    // The menu's own handling went on after the entry ran: the menu was still there for it.
    EXPECT_TRUE(menu);
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->Session()->Windows.size() == 2; }));
    MainWindow* opened = window->Session()->Windows.back();
    ASSERT_NE(opened, window);
    EXPECT_TRUE(opened->TabsById().contains(id));
    EXPECT_EQ(Ids(window->TabsInVisualOrder()), (std::vector<std::int64_t>{tabs[0]->Id, tabs[2]->Id}));
    // Both strips lay out again over live headers only.
    for (int i = 0; i < 3; ++i) {
        window->ActiveGroup()->Tabs->UpdateHeaderLayout();
        opened->ActiveGroup()->Tabs->UpdateHeaderLayout();
        Settle();
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(opened->TabsInVisualOrder().size(), 1u);
    EXPECT_FALSE(menu); // and went with the tab afterwards
}

TEST_F(TabDragTest, WheelOverAnotherWindowsStripScrollsItAndRecomputesTheDrop)
{
    MainWindow* first = WindowWithTabs(2, QPoint(40, 40));
    MainWindow* second = WindowWithTabs(30, QPoint(1000, 40), first->Session());
    MainWindow::SetStackingOrderQuery([&](const std::vector<MainWindow*>& windows) { return windows; });
    Demo::WorkspaceTabs* strip = second->ActiveGroup()->Tabs;
    strip->ScrollHeaderByWheel(QPointF(0, 100), false);
    ASSERT_EQ(strip->HeaderOffset().x(), 0);
    WorkTab* dragged = first->TabsInVisualOrder()[0];
    const std::int64_t id = dragged->Id;
    const QPoint start = Centre(dragged->Item);
    QScrollArea* viewer = strip->HeaderViewport();
    const QPoint over = viewer->viewport()->mapToGlobal(QPoint(30, 15));
    if (OnX11()) {
        // A real drag: the wheel then comes to the source through its pointer grab.
        XPointerTo(start);
        XInput({QStringLiteral("mousedown"), QStringLiteral("1")});
        XPointerTo(start + QPoint(0, 12));
        ASSERT_TRUE(ProcessEventsUntil([&] { return first->IsDraggingTab(); }, 10000));
        XPointerTo(over);
        ASSERT_TRUE(ProcessEventsUntil([&] { return PreviewAt(over); }, 10000));
    } else {
        Press(dragged->Item, start);
        Move(first, start + QPoint(0, 10));
        Move(first, over);
    }
    const std::optional<MainWindow::TabDrop> before = second->TabDropAt(over, dragged);
    ASSERT_TRUE(before && before->Before);
    if (OnX11()) {
        XInput({QStringLiteral("click"), QStringLiteral("5")}); // one notch down
        EXPECT_TRUE(ProcessEventsUntil([&] { return strip->HeaderOffset().x() == 96; }, 10000));
    } else {
        QWheelEvent wheel(second->mapFromGlobal(QPointF(over)), QPointF(over), QPoint(), QPoint(0, -120), Qt::LeftButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        EXPECT_TRUE(first->ScrollTabDrag(&wheel));
    }
    EXPECT_EQ(strip->HeaderOffset().x(), 96);
    const std::optional<MainWindow::TabDrop> after = second->TabDropAt(over, dragged);
    ASSERT_TRUE(after && after->Before);
    EXPECT_NE(after->Before, before->Before);
    if (!OnX11()) {
        EXPECT_TRUE(first->CancelTabDrag());
        return;
    }
    // Released there, the tab lands before the header the scrolled strip brought under the pointer.
    const std::int64_t next = after->Before->Id;
    XInput({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(ProcessEventsUntil([&] { return second->TabsById().contains(id); }, 10000));
    const std::vector<std::int64_t> order = Ids(second->TabsInVisualOrder());
    const auto at = std::find(order.begin(), order.end(), id);
    ASSERT_NE(at + 1, order.end());
    EXPECT_EQ(*(at + 1), next);
}

} // namespace
} // namespace Velkaris::Testing
