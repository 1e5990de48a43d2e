// The tab-group tree: splitting, closing and rebuilding groups and where their tabs go.

#include "WindowTestSupport.h"

#include "platform/Errors.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QPushButton>
#include <QSplitter>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Group = MainWindow::Group;
using WorkTab = MainWindow::WorkTab;

// Walks the strip's items from left to right and looks up each one's owner in the window's id map,
// so the result is in strip order. An item that no mapped tab owns adds nothing, and the vector
// then comes out shorter than the strip.
std::vector<std::int64_t> TabIds(const MainWindow& window, Group* group)
{
    std::vector<std::int64_t> ids;
    for (Demo::TabItem* item : group->Tabs->Items())
        for (const auto& [id, tab] : window.TabsById())
            if (tab->Item == item)
                ids.push_back(id);
    return ids;
}

class TabGroupTreeTest : public WindowTest
{
};

// A lone root cannot be closed, so its button is hidden and disabled. After one split there are
// two leaves below a new root, and both must offer the button.
TEST_F(TabGroupTreeTest, OnlyLeavesBelowTheRootShowACloseButton)
{
    MainWindow* window = MakeWindow();
    Group* root = window->RootGroup().get();
    EXPECT_TRUE(root->CloseButton->isHidden());
    EXPECT_FALSE(root->CloseButton->isEnabled());
    window->SplitGroup(root, 0);
    ASSERT_EQ(window->Groups().size(), 2u);
    for (Group* leaf : window->Groups()) {
        EXPECT_FALSE(leaf->CloseButton->isHidden());
        EXPECT_TRUE(leaf->CloseButton->isEnabled());
    }
    EXPECT_TRUE(window->RootGroup()->IsSplit);
    // The split puts a new node on top and keeps the old group object as its first child, so a
    // `Group*` taken before a split still names the same leaf afterwards.
    EXPECT_EQ(window->RootGroup()->First.get(), root);
}

// A split must not leave the old group empty. With one tab that tab stays and the new group gets a
// fresh untitled one; with two or three the selected tab moves over.
TEST_F(TabGroupTreeTest, SplittingKeepsASingleTabAndMovesTheSelectedOneOfSeveral)
{
    struct Case
    {
        int tabs;
        int orientation;
        // Whether the selected tab changes groups, which holds for each case with more than one
        // tab.
        bool moves;
    };
    for (const Case& c : {Case{1, 0, false}, Case{2, 1, true}, Case{3, 0, true}}) {
        SCOPED_TRACE(c.tabs);
        MainWindow* window = MakeWindow();
        Group* first = window->RootGroup().get();
        std::vector<WorkTab*> tabs;
        for (int i = 0; i < c.tabs; ++i)
            tabs.push_back(window->AddUntitledTab(QStringLiteral("text %1").arg(i), true));
        // Selects the first tab, not the one added last, so a split that simply moved the newest
        // tab would fail the cases with two and three tabs.
        window->Select(tabs.front());
        window->SplitGroup(first, c.orientation);
        Group* second = window->RootGroup()->Second.get();
        EXPECT_EQ(window->RootGroup()->Orientation, c.orientation);
        EXPECT_EQ(window->ActiveGroup(), second);
        if (c.moves) {
            EXPECT_EQ(tabs.front()->Group, second);
            EXPECT_EQ(TabIds(*window, second), std::vector<std::int64_t>{tabs.front()->Id});
            // With three tabs one moves and two stay.
            EXPECT_EQ(first->Tabs->Count(), c.tabs - 1);
        } else {
            EXPECT_EQ(tabs.front()->Group, first);
            ASSERT_EQ(second->Tabs->Count(), 1);
            // The filler tab must be an empty untitled one: no path, and not dirty, so that it
            // holds nothing to save.
            WorkTab* fresh = window->SelectedIn(second);
            ASSERT_NE(fresh, nullptr);
            EXPECT_FALSE(fresh->Path.has_value());
            EXPECT_FALSE(fresh->Dirty);
        }
        delete window;
    }
}

// Moving a tab puts its editor under another group's widgets, which can cost it the focus. The
// test gives the editor real focus, splits, and expects the focus back in the same editor.
TEST_F(TabGroupTreeTest, AMovedTabKeepsTheKeyboardFocus)
{
    MainWindow* window = MakeWindow();
    window->activateWindow();
    // Focus is only reported for the active window, so the checks below mean nothing until
    // activation has gone through.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->isActiveWindow(); }));
    WorkTab* a = window->AddUntitledTab(QString(), true);
    window->AddUntitledTab(QString(), true);
    window->Select(a);
    QCoreApplication::processEvents();
    a->Editor->setFocus();
    // Accepts focus on a widget inside the editor, not just on the editor itself. The null check
    // comes first because focusWidget() returns null when nothing has the focus.
    auto inEditor = [&] { return QApplication::focusWidget() && a->Editor->isAncestorOf(QApplication::focusWidget()); };
    ASSERT_TRUE(ProcessEventsUntil(inEditor));
    window->SplitGroup(window->RootGroup().get(), 0);
    EXPECT_EQ(a->Group, window->RootGroup()->Second.get());
    // Runs the events queued by the split before looking, so that focus held only for a moment
    // after the move does not pass.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ProcessEventsUntil(inEditor));
}

// Visual order must survive a close. Tabs of a closed first child go in front of those in the
// sibling's first leaf; tabs of a closed second child go behind those in the sibling's last leaf.
TEST_F(TabGroupTreeTest, ClosingAChildHandsItsTabsToTheNearestLeafOfItsSibling)
{
    struct Case
    {
        const char* name;
        bool closeFirst;
        bool nestedSibling; // the sibling is itself split, so first and last leaf differ
    };
    for (const Case& c : {Case{"first child", true, false}, Case{"second child", false, false},
                          Case{"first child, split sibling", true, true}, Case{"second child, split sibling", false, true}}) {
        SCOPED_TRACE(c.name);
        MainWindow* window = MakeWindow();
        Group* left = window->RootGroup().get();
        WorkTab* l1 = window->AddUntitledTab(QStringLiteral("l1"), true);
        WorkTab* l2 = window->AddUntitledTab(QStringLiteral("l2"), true);
        // Makes l1 the tab that the split moves, which leaves l2 alone on the left.
        window->Select(l1);
        window->SplitGroup(left, 0); // l1 moves right
        Group* right = window->RootGroup()->Second.get();
        if (c.nestedSibling) {
            Group* sibling = c.closeFirst ? right : left;
            // The new tab lands in the active right group. Closing the first child then gives
            // leaves [l2], [l1], [extra] and expects [l2, l1]. Closing the second splits the left
            // group, whose new leaf gets a fresh tab, and expects [fresh, l1, extra].
            window->AddUntitledTab(QStringLiteral("extra"), true);
            window->SplitGroup(sibling, 1);
        }
        // Both children are read from the root only now, because splitting the sibling has put a
        // new node in its place and `left` or `right` may no longer be the root's direct child.
        Group* closing = c.closeFirst ? window->RootGroup()->First.get() : window->RootGroup()->Second.get();
        Group* siblingNode = c.closeFirst ? window->RootGroup()->Second.get() : window->RootGroup()->First.get();
        const std::vector<Group*> siblingLeaves = window->Groups(siblingNode);
        Group* receiving = c.closeFirst ? siblingLeaves.front() : siblingLeaves.back();
        // Both id lists are taken before the close, since `closing` leaves the tree and must not
        // be used after it.
        const std::vector<std::int64_t> moving = TabIds(*window, closing);
        const std::vector<std::int64_t> staying = TabIds(*window, receiving);
        window->CloseGroup(closing);

        std::vector<std::int64_t> expected = c.closeFirst ? moving : staying;
        const std::vector<std::int64_t>& tail = c.closeFirst ? staying : moving;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(TabIds(*window, receiving), expected);
        // The strip and each tab's own Group pointer are separate records, and both must name the
        // new leaf.
        for (std::int64_t id : moving)
            EXPECT_EQ(window->TabsById().at(id)->Group, receiving);
        // A close removes exactly one leaf: three become two with a split sibling, and two become
        // one without.
        EXPECT_EQ(window->Groups().size(), c.nestedSibling ? 2u : 1u);
        // Asking for the leaves below a leaf yields the leaf itself, so this shows that the
        // receiving group was not turned into a split node.
        EXPECT_EQ(window->Groups(receiving).front(), receiving);
        (void)l2;
        delete window;
    }
}

TEST_F(TabGroupTreeTest, ClosingTheActiveGroupSelectsItsTabInTheReceivingLeaf)
{
    MainWindow* window = MakeWindow();
    WorkTab* a = window->AddUntitledTab(QStringLiteral("a"), true);
    WorkTab* b = window->AddUntitledTab(QStringLiteral("b"), true);
    window->SplitGroup(window->RootGroup().get(), 0); // b moves right and becomes active
    Group* right = window->RootGroup()->Second.get();
    ASSERT_EQ(window->ActiveGroup(), right);
    window->CloseGroup(right);
    // The root is read again because the close replaced the split node with the remaining leaf.
    Group* root = window->RootGroup().get();
    EXPECT_FALSE(root->IsSplit);
    EXPECT_EQ(window->ActiveGroup(), root);
    EXPECT_EQ(window->SelectedIn(root), b);
    EXPECT_EQ(TabIds(*window, root), (std::vector<std::int64_t>{a->Id, b->Id}));
    // The window title follows the selected tab, so it has to name b after the move as well.
    EXPECT_EQ(window->windowTitle(), b->Title() + QStringLiteral(" — Velkaris"));
}

// The tree is root(a, node(b, c)). Closing c replaces the inner node with b and must leave the
// outer node and a as they were.
TEST_F(TabGroupTreeTest, ClosingANestedGroupCollapsesOnlyItsParent)
{
    MainWindow* window = MakeWindow();
    Group* a = window->RootGroup().get();
    window->SplitGroup(a, 0);
    Group* b = window->RootGroup()->Second.get();
    window->SplitGroup(b, 1);
    Group* c = window->ActiveGroup();
    // Holding the pointer keeps this node alive, so a rebuilt root could not turn up at the same
    // address and pass the comparison.
    auto outer = window->RootGroup();
    ASSERT_EQ(window->Groups(), (std::vector<Group*>{a, b, c}));
    window->CloseGroup(c);
    EXPECT_EQ(window->RootGroup(), outer);
    EXPECT_EQ(window->RootGroup()->First.get(), a);
    EXPECT_EQ(window->RootGroup()->Second.get(), b);
    EXPECT_EQ(window->Groups(), (std::vector<Group*>{a, b}));
    // Each split node has one splitter view, so a single view is left once the inner node is gone.
    EXPECT_EQ(window->GroupViews().size(), 1u);
}

// Checks both directions: a stored ratio shapes the splitter when the views are rebuilt, and a
// drag writes a clamped ratio back.
TEST_F(TabGroupTreeTest, SplitterRatiosStayWithinBoundsAndSurviveRebuilds)
{
    MainWindow* window = MakeWindow();
    window->resize(1600, 700);
    window->SplitGroup(window->RootGroup().get(), 0);
    auto split = window->RootGroup();
    // Narrow shares may be widened by the groups' minimum widths on screen; the stored one stays.
    for (double ratio : {0.1, 0.9, 0.3, 0.7}) {
        SCOPED_TRACE(ratio);
        split->Ratio = ratio;
        window->ShowGroups();
        QCoreApplication::processEvents();
        ASSERT_EQ(window->GroupViews().size(), 1u);
        QSplitter* view = window->GroupViews().front();
        // Pane sizes are zero until the layout has run. value(0) also gives 0 for an empty list,
        // so the wait is harmless before the panes exist.
        ProcessEventsUntil([&] { return view->sizes().value(0) > 0; }, 30000);
        const QList<int> sizes = view->sizes();
        // Only the middle ratios are compared with the screen: 0.3 has to come out between 0.28
        // and 0.32. The outer ones may be widened by the minimum widths.
        if (ratio > 0.2 && ratio < 0.8) {
            EXPECT_NEAR(sizes[0] / double(sizes[0] + sizes[1]), ratio, 0.02);
        }
        // Exact equality is meant. A rebuild that wrote back the share computed from whole pixels
        // would drift a little each time.
        EXPECT_EQ(split->Ratio, ratio);
    }
    // A drag to near an edge stores a ratio no further out than 0.1 or 0.9.
    QSplitter* view = window->GroupViews().front();
    for (QList<int> drag : {QList<int>{1, 100000}, QList<int>{100000, 1}}) {
        view->setSizes(drag);
        // setSizes() does not emit splitterMoved, so the signal that a real drag would send is
        // emitted by hand.
        Q_EMIT view->splitterMoved(view->sizes().value(0), 1);
        const QList<int> sizes = view->sizes();
        const double actual = sizes[0] / double(sizes[0] + sizes[1]);
        // The expected value comes from the sizes the splitter really took, as minimum widths may
        // stop a pane from getting as narrow as asked. A share of 0.04 is stored as 0.1, one of
        // 0.25 unchanged.
        EXPECT_DOUBLE_EQ(split->Ratio, std::clamp(actual, 0.1, 0.9));
        EXPECT_GE(split->Ratio, 0.1);
        EXPECT_LE(split->Ratio, 0.9);
    }
}

// `prepare` brings the window into a state where `act` must be refused. Root, leaves and tab count
// are recorded between the two, so changes made by `prepare` do not count.
TEST_F(TabGroupTreeTest, RefusedSplitsAndClosesChangeNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(MainWindow&)> prepare;
        std::function<void(MainWindow&)> act;
    };
    const std::vector<Case> cases = {
        {"split while the home page shows", [](MainWindow& w) { Wait(w.ShowHomeAsync()); },
         [](MainWindow& w) { w.SplitGroup(w.RootGroup().get(), 0); }},
        {"split after the contents were released", [](MainWindow& w) { w.CloseWorkspaceContents(); },
         [](MainWindow& w) { w.SplitGroup(w.RootGroup().get(), 1); }},
        {"split of a split node", [](MainWindow& w) { w.SplitGroup(w.RootGroup().get(), 0); },
         [](MainWindow& w) { w.SplitGroup(w.RootGroup().get(), 1); }},
        {"close of the root", [](MainWindow&) {}, [](MainWindow& w) { w.CloseGroup(w.RootGroup().get()); }},
        {"close of a split node", [](MainWindow& w) { w.SplitGroup(w.RootGroup().get(), 0); },
         [](MainWindow& w) { w.CloseGroup(w.RootGroup().get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* window = MakeWindow();
        c.prepare(*window);
        const auto root = window->RootGroup();
        const auto leaves = window->Groups();
        const auto tabs = window->TabsById().size();
        c.act(*window);
        EXPECT_EQ(window->RootGroup(), root);
        EXPECT_EQ(window->Groups(), leaves);
        EXPECT_EQ(window->TabsById().size(), tabs);
        delete window;
    }
}

TEST_F(TabGroupTreeTest, ALeafSixteenSplitsDeepIsNotSplitFurther)
{
    MainWindow* window = MakeWindow();
    // Each split activates the new, deeper leaf, so splitting the active group again goes down one
    // level per turn. One leaf plus sixteen splits makes seventeen.
    for (int level = 0; level < 16; ++level)
        window->SplitGroup(window->ActiveGroup(), level % 2);
    ASSERT_EQ(window->Groups().size(), 17u);
    Group* deepest = window->ActiveGroup();
    window->SplitGroup(deepest, 0);
    EXPECT_EQ(window->Groups().size(), 17u);
    EXPECT_EQ(window->ActiveGroup(), deepest);
    // A leaf higher up may still split.
    window->SplitGroup(window->Groups()[0], 1);
    // The limit is on a leaf's depth, not on the number of groups: the first leaf sits one level
    // below the root and brings the total to eighteen.
    EXPECT_EQ(window->Groups().size(), 18u);
}

TEST_F(TabGroupTreeTest, TabIdsComeFromTheSharedCounterAndADuplicateIsRefused)
{
    MainWindow* first = MakeWindow(false);
    // Opened on the first window's session, so both windows draw their tab ids from one counter.
    MainWindow* second = MakeWindow(false, first->Session());
    WorkTab* a = first->AddTabTo(first->ActiveGroup(), std::nullopt, false);
    WorkTab* b = second->AddTabTo(second->ActiveGroup(), std::nullopt, false);
    EXPECT_NE(a->Id, b->Id);
    WorkTab* restored = first->AddTabTo(first->ActiveGroup(), 1000, false);
    EXPECT_EQ(restored->Id, 1000);
    // Using id 1000 in the first window must push the counter past it for the second too, or a
    // later new tab could be given the same id.
    EXPECT_GT(second->NextId(), 1000);
    const int strip = first->ActiveGroup()->Tabs->Count();
    EXPECT_THROW(first->AddTabTo(first->ActiveGroup(), 1000, true), Demo::Platform::Error);
    // The refusal must come before anything is added: the strip keeps its length and id 1000 still
    // belongs to the earlier tab.
    EXPECT_EQ(first->ActiveGroup()->Tabs->Count(), strip);
    EXPECT_EQ(first->TabsById().at(1000).get(), restored);
}

TEST_F(TabGroupTreeTest, TabsInVisualOrderWalkLeavesFirstChildFirst)
{
    MainWindow* window = MakeWindow();
    WorkTab* a = window->AddUntitledTab(QStringLiteral("a"), true);
    WorkTab* b = window->AddUntitledTab(QStringLiteral("b"), true);
    window->SplitGroup(window->RootGroup().get(), 0); // b to the right
    WorkTab* c = window->AddUntitledTab(QStringLiteral("c"), true);
    window->MoveTab(c, window->RootGroup()->First.get(), a); // c in front of a
    // The left leaf holds c and a, the right one b, so walking the first child before the second
    // gives c, a, b.
    EXPECT_EQ(window->TabsInVisualOrder(), (std::vector<WorkTab*>{c, a, b}));
    // Moving a tab also activates the group it goes to; the right group was active before.
    EXPECT_EQ(window->ActiveGroup(), window->RootGroup()->First.get());
}

} // namespace
} // namespace Velkaris::Testing
