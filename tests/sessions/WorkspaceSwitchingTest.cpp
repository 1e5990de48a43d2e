/*
 * Exercises switching a window between workspaces, with real windows, files and a shared session.
 * A switch may be refused, may ask about modified files, saves a checkpoint of the workspace it
 * leaves, keeps that workspace's tabs as a cached view and then shows the target from its cached
 * view or from storage. The tests observe this through the window's id, status, tabs and cached
 * views, and hold a save gate or a file lock where they need to look at a switch halfway. Windows
 * made with the same session share its catalogue, storages and gates, which is how one window's
 * switch can affect another.
 */
#include "SessionsTestSupport.h"

#include "platform/Errors.h"
#include "storage/SessionRecords.h"
#include "tabs/DocumentContent.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/AsyncSlot.h"
#include "window/UpdateNotice.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceBadge.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <vector>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::WorkspaceSwitching;

class WorkspaceSwitchingTest : public SessionsTest
{
protected:
    // A workspace created in the profile's catalogue, the session told of it.
    static QString AddWorkspace(MainWindow* window, const QString& name)
    {
        auto& store = window->Session()->CatalogStore();
        // Symbol and colour are left empty, so such a workspace shows the badge's default symbol.
        auto [entry, catalog] = store.CreateWithCatalog(name, QString(), QString(), QString(), {});
        // The session holds its own catalogue pointer; a switch to the new id would be refused as
        // unknown if it still held the earlier one.
        window->Session()->Catalog = std::make_shared<Demo::WorkspaceCatalog>(catalog);
        return entry.Id;
    }
    // Gives null while no such dialog is visible, so it serves both as a condition to wait for and
    // as the way to reach the dialog. A hidden dialog of the same name is passed over, which keeps
    // an answered question from being taken for a new one.
    static QDialog* ShownDialog(const QString& name)
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget))
                if (dialog->isVisible() && dialog->objectName() == name)
                    return dialog;
        return nullptr;
    }
    static void Switch(MainWindow* window, const QString& id)
    {
        MainWindow::Action action = [window, id] { return SessionsOf(window).Switching().SwitchWorkspaceAsync(id); };
        // Waits for the whole switch, so it suits switches that ask nothing; a question would have
        // nobody to answer it here. Tests that expect one use StartSwitch.
        Wait(window->GuardAsync(action));
    }
    // Starts a switch and leaves it running (waiting for a question, say).
    static void StartSwitch(MainWindow* window, const QString& id)
    {
        window->Run([window, id] { return SessionsOf(window).Switching().SwitchWorkspaceAsync(id); });
    }
    // Two file tabs with unsaved edits.
    std::pair<MainWindow::WorkTab*, MainWindow::WorkTab*> TwoModifiedFiles(MainWindow* window)
    {
        const QString a = WriteText(QStringLiteral("a.txt"), "alpha\n");
        const QString b = WriteText(QStringLiteral("b.txt"), "beta\n");
        // Both paths are opened in one call, and the pair returned below follows the visual order
        // of the tabs.
        Wait(window->OpenPathsAsync({a, b}, std::nullopt, std::nullopt));
        std::vector<MainWindow::WorkTab*> tabs = window->TabsInVisualOrder();
        EXPECT_EQ(tabs.size(), 2u);
        // The edit stays in memory: the document reads "edited alpha" while the file on disk still
        // holds "alpha", which lets a test tell whether a save took place.
        for (MainWindow::WorkTab* tab : tabs)
            tab->Document->Insert(0, QStringLiteral("edited "));
        // The tabs are handed out once both report Dirty, since the question and its count depend
        // on modified files.
        EXPECT_TRUE(ProcessEventsUntil([&] { return tabs[0]->Dirty && tabs[1]->Dirty; }));
        return {tabs[0], tabs[1]};
    }
};

TEST_F(WorkspaceSwitchingTest, RefusalsLeaveTheWindowOnItsWorkspace)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    // Shares the first window's session under its own window key, which makes it a further window
    // rather than the primary one.
    MainWindow* secondary = MakeWindow(true, window->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    MainWindow::WorkTab* busy = window->AddUntitledTab(QStringLiteral("x"), true);
    struct Case
    {
        const char* name;
        MainWindow* window;
        QString target;
        bool busy;
        QString status;
    };
    // The first two refusals are silent and the last two leave a message. The busy case targets a
    // workspace that exists, so the busy tab alone is the reason for its refusal.
    const Case cases[] = {
        {"the workspace already shown", window, QStringLiteral("default"), false, QString()},
        {"the empty window from a further window", secondary, WorkspaceSwitching::EmptyWindowId, false, QString()},
        {"a busy tab", window, logs, true, WorkspaceSwitching::BusyStatus},
        {"an unknown workspace", window, QStringLiteral("0123456789abcdef0123456789abcdef"), false,
         WorkspaceSwitching::NotFoundMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the message of the case before, so that an empty status really means a silent
        // refusal.
        c.window->SetStatus(QString());
        // Sets the flag for the busy case and takes it off again for the next one, which would
        // otherwise be refused as busy before its unknown id mattered.
        DocumentContentFor(*busy).Loading = c.busy;
        Switch(c.window, c.target);
        EXPECT_EQ(c.window->WorkspaceId(), QStringLiteral("default"));
        EXPECT_FALSE(c.window->IsEmptyWindow());
        EXPECT_EQ(c.window->StatusText(), c.status);
        EXPECT_FALSE(ShownDialog(QStringLiteral("WorkspaceSwitchQuestion")));
        // A refused switch must not have put the current tabs away as a cached view either.
        EXPECT_TRUE(SessionsOf(c.window).WorkspaceViews.empty());
    }
    DocumentContentFor(*busy).Loading = false;
}

TEST_F(WorkspaceSwitchingTest, ModifiedUntitledTabsSwitchWithoutAQuestionAndComeBackAsTheSameObjects)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    MainWindow::WorkTab* first = window->AddUntitledTab(QStringLiteral("one"), true);
    MainWindow::WorkTab* second = window->AddUntitledTab(QStringLiteral("two"), true);
    // The first tab is selected although the second was added last, so a return that merely picked
    // the newest tab would fail below.
    window->Select(first);
    // The window's size is part of what a view remembers: 900 by 600 is set here, changed to 1200
    // by 800 while the other workspace shows, and expected back on return.
    window->resize(900, 600);
    Switch(window, logs);
    EXPECT_EQ(window->WorkspaceId(), logs);
    EXPECT_TRUE(window->TabsById().empty());
    // Leaving "default" moves its tabs out of TabsById and into a cached view under its id.
    EXPECT_EQ(SessionsOf(window).WorkspaceViews.count(QStringLiteral("default")), 1u);
    // The cached tabs are still loaded, and still the window's.
    const std::vector<MainWindow::WorkTab*> cached = window->LoadedWorkspaceTabs();
    EXPECT_NE(std::find(cached.begin(), cached.end(), first), cached.end());
    window->resize(1200, 800);

    // Coming back reads nothing from disk: an unreadable checkpoint there changes nothing.
    const QString latest = window->Session()->DefaultStore().Sessions().LatestPointerPath();
    // The pointer file exists because the switch away saved a checkpoint; were it missing,
    // spoiling it would prove nothing.
    ASSERT_TRUE(QFile::exists(latest));
    WriteFileBytes(latest, "not a pointer");
    Switch(window, QStringLiteral("default"));
    EXPECT_EQ(window->WorkspaceId(), QStringLiteral("default"));
    ASSERT_EQ(window->TabsById().size(), 2u);
    // Compares addresses, not contents: a tab rebuilt from the checkpoint could have the same id
    // and text but would be another object.
    EXPECT_EQ(window->TabsById().at(first->Id).get(), first);
    EXPECT_EQ(window->TabsById().at(second->Id).get(), second);
    EXPECT_EQ(window->SelectedIn(window->ActiveGroup()), first);
    EXPECT_EQ(window->size(), QSize(900, 600));
    // The entry leaves the cache when its view is shown, so a workspace is not both shown and
    // cached.
    EXPECT_TRUE(SessionsOf(window).WorkspaceViews.count(QStringLiteral("default")) == 0);
    // The message about an unreadable workspace would appear here if the spoiled pointer had been
    // read.
    EXPECT_FALSE(window->StatusText().contains(QStringLiteral("не удалось прочитать")));
}

// Coming back to a cached view paints it once, whole: nothing of it shows (no paint runs)
// before the switch is done, and its editor is enabled again at the end.
TEST_F(WorkspaceSwitchingTest, ACachedViewComesBackWholeAndEnabled)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("kept"), true);
    ASSERT_TRUE(tab->Editor);
    Switch(window, logs);
    ASSERT_EQ(window->WorkspaceId(), logs);

    struct Watch : QObject
    {
        MainWindow* Window = nullptr;
        int PaintsWhileSwitching = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Qt uses UpdateRequest to have a window paint what has become dirty. The two
            // conditions narrow the count to the stretch where the window already names "default"
            // but the switch has not ended, when a half-built view could show.
            if (event->type() == QEvent::UpdateRequest && watched == Window && Window->IsSwitchingWorkspace() &&
                Window->WorkspaceId() == QStringLiteral("default"))
                ++PaintsWhileSwitching;
            // Returning false lets the event go on to the window, so watching doesn't itself hold
            // back the painting.
            return false;
        }
    } watch;
    watch.Window = window;
    window->installEventFilter(&watch);
    Switch(window, QStringLiteral("default"));
    // The filter is installed for the second switch alone; paints before or after it don't matter.
    window->removeEventFilter(&watch);

    EXPECT_EQ(window->WorkspaceId(), QStringLiteral("default"));
    EXPECT_EQ(window->SelectedIn(window->ActiveGroup()), tab);
    EXPECT_TRUE(tab->Editor->isEnabled());
    EXPECT_EQ(watch.PaintsWhileSwitching, 0);
}

// While a switch runs (here held at the checkpoint of the workspace it leaves), no editor of
// the shown workspace takes input, the unselected tabs' too ("Сохранить" selects each modified
// tab in turn); afterwards each editor has its own state back, and a cached view's editors,
// hidden throughout, are left as they are.
TEST_F(WorkspaceSwitchingTest, TheShownWorkspacesEditorsRefuseInputWhileASwitchRuns)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    MainWindow::WorkTab* cached = window->AddUntitledTab(QStringLiteral("cached"), true);
    Switch(window, logs);
    ASSERT_EQ(window->WorkspaceId(), logs);
    MainWindow::WorkTab* selected = window->AddUntitledTab(QStringLiteral("selected"), true);
    MainWindow::WorkTab* behind = window->AddUntitledTab(QStringLiteral("behind"), false);
    MainWindow::WorkTab* disabledBefore = window->AddUntitledTab(QStringLiteral("disabled before"), false);
    // Leaves two editors behind the selected one, so the test covers tabs that are not in front.
    window->Select(selected);
    for (MainWindow::WorkTab* tab : {cached, selected, behind, disabledBefore})
        ASSERT_TRUE(tab->Editor);
    // This editor is off for a reason of its own; the switch must bring back that state instead of
    // enabling whatever it finds.
    disabledBefore->Editor->setEnabled(false);

    Demo::AsyncSlot& saving = window->Session()->SessionSaveGate();
    // Taking the gate makes the test its holder. The switch needs the same gate to save the
    // workspace it leaves, so it stops there until Release.
    ASSERT_TRUE(saving.TryWait());
    StartSwitch(window, QStringLiteral("default"));
    // The switch disables the editors, then waits for the held session save.
    ProcessEventsUntil([&] { return !selected->Editor->isEnabled() && !behind->Editor->isEnabled(); });
    // These two conditions fix the moment being examined: the switch has begun, yet the window
    // still shows the workspace it is leaving.
    ASSERT_TRUE(window->IsSwitchingWorkspace());
    ASSERT_EQ(window->WorkspaceId(), logs);
    struct Case
    {
        const char* name;
        MainWindow::WorkTab* tab;
        bool whileSwitching;
        bool after;
    };
    // The expected values are the enabled state during the switch and after it. The last row stays
    // false in both, which tells restoring apart from plain enabling.
    const Case cases[] = {
        {"the selected tab", selected, false, true},
        {"an unselected tab", behind, false, true},
        {"an editor disabled before the switch", disabledBefore, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tab->Editor->isEnabled(), c.whileSwitching);
    }
    EXPECT_FALSE(cached->Editor->isVisible());
    // From here the held switch can save its checkpoint and run to its end.
    saving.Release();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->IsSwitchingWorkspace(); }));
    EXPECT_EQ(window->WorkspaceId(), QStringLiteral("default"));
    // By now these editors belong to the view that was put away, and their states must be right
    // even though they are hidden.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tab->Editor->isEnabled(), c.after);
    }
    EXPECT_TRUE(cached->Editor->isEnabled());
    EXPECT_EQ(window->SelectedIn(window->ActiveGroup()), cached);
}

// Disabling every loaded editor for a switch and enabling it again: each editor's own
// listeners (the toolbar's among them) hear both changes, shown or hidden, and the widgets of
// an editor shown at that moment are told too, so they paint their state.
TEST_F(WorkspaceSwitchingTest, EveryLoadedEditorHearsItsDisablingAndTheShownOnesWidgetsToo)
{
    // Counts the enabled-state notices a widget is sent.
    class Notices final : public QObject
    {
    public:
        int Count = 0;

    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            // EnabledChange is what Qt sends a widget when its effective enabled state changes,
            // including a change that comes from its parent.
            Count += event->type() == QEvent::EnabledChange ? 1 : 0;
            return false;
        }
    };
    // Ties an editor to what it heard: Heard counts its own enabled-state signal, Widgets counts
    // the events that reached the widgets inside it. The two flags say in which half of the switch
    // the editor is visible.
    struct Watched
    {
        const char* Name;
        MainWindow::WorkTab* Tab;
        bool ShownWhileDisabling;
        bool ShownWhileEnabling;
        int Heard = 0;
        std::vector<std::unique_ptr<Notices>> Widgets;
        // The fewest notices any of the editor's widgets (those it shows) was sent.
        int Told() const
        {
            // Starting from the largest int makes the first widget's count the minimum. With no
            // widgets that huge value would be returned, so the set-up asserts that the list isn't
            // empty.
            int least = std::numeric_limits<int>::max();
            for (const auto& widget : Widgets)
                least = std::min(least, widget->Count);
            // The minimum exposes a single widget that was passed over: counts of 1, 1 and 0 give
            // 0, where a sum or a maximum would hide the gap.
            return least;
        }
    };

    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    MainWindow::WorkTab* cached = window->AddUntitledTab(QStringLiteral("cached"), true);
    Switch(window, logs);
    ASSERT_EQ(window->WorkspaceId(), logs);
    MainWindow::WorkTab* shown = window->AddUntitledTab(QStringLiteral("shown"), true);
    window->Select(shown);
    // The two entries are opposites: the first editor is visible when the switch disables it and
    // hidden when it is enabled again, the second the other way round.
    Watched watched[] = {
        {"the shown workspace's editor", shown, true, false},
        {"the cached view's editor", cached, false, true},
    };
    // Declared after the watched array and therefore destroyed before it, since the handlers added
    // below refer to the array's elements.
    TextEdit::EventConnections connections;
    for (Watched& w : watched) {
        ASSERT_TRUE(w.Tab->Editor);
        ASSERT_EQ(w.Tab->Editor->isVisible(), w.ShownWhileDisabling);
        // The handler refers to the array element itself, which stays in place for the rest of the
        // test, and not to something that ends with the loop's turn.
        connections += w.Tab->Editor->IsEnabledChanged().Add([&w] { ++w.Heard; });
        // Visibility is asked relative to the editor. A plain isVisible() would be false for
        // everything inside the cached editor, which is hidden at this point, and would leave its
        // list empty.
        for (QWidget* widget : w.Tab->Editor->findChildren<QWidget*>())
            if (widget->isVisibleTo(w.Tab->Editor)) {
                // Held by pointer so that the counter keeps its address as the vector grows; the
                // widget refers to it as its event filter.
                w.Widgets.push_back(std::make_unique<Notices>());
                widget->installEventFilter(w.Widgets.back().get());
            }
        ASSERT_FALSE(w.Widgets.empty());
    }

    Demo::AsyncSlot& saving = window->Session()->SessionSaveGate();
    // With the gate held, the switch pauses between disabling the editors and enabling them, so
    // the two changes can be counted separately.
    ASSERT_TRUE(saving.TryWait());
    StartSwitch(window, QStringLiteral("default"));
    // The switch disables the editors, then waits for the held session save.
    ProcessEventsUntil([&] { return watched[0].Heard > 0 && watched[1].Heard > 0; });
    ASSERT_TRUE(window->IsSwitchingWorkspace());
    int toldBefore[2] = {};
    for (int i = 0; i < 2; ++i) {
        const Watched& w = watched[i];
        SCOPED_TRACE(w.Name);
        EXPECT_FALSE(w.Tab->Editor->isEnabled());
        // One signal for one disabling: a second would mean that the listeners were told twice of
        // the same change.
        EXPECT_EQ(w.Heard, 1);
        // Widgets inside the hidden editor are not checked in this half; no promise is made here
        // about when they are told.
        if (w.ShownWhileDisabling) {
            EXPECT_EQ(w.Told(), 1);
        }
        // The count so far is the base for the second half. Whatever the hidden editor's widgets
        // were or weren't told until now, showing them enabled must add exactly one notice.
        toldBefore[i] = w.Told();
    }

    saving.Release();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->IsSwitchingWorkspace(); }));
    ASSERT_EQ(window->WorkspaceId(), QStringLiteral("default"));
    for (int i = 0; i < 2; ++i) {
        const Watched& w = watched[i];
        SCOPED_TRACE(w.Name);
        EXPECT_EQ(w.Tab->Editor->isVisible(), w.ShownWhileEnabling);
        EXPECT_TRUE(w.Tab->Editor->isEnabled());
        // Two in total, one for disabling and one for enabling, for the shown and the hidden
        // editor alike.
        EXPECT_EQ(w.Heard, 2);
        if (w.ShownWhileEnabling) {
            // For the cached editor that is now visible: a base of 0 requires 1 here, a base of 1
            // requires 2.
            EXPECT_EQ(w.Told(), toldBefore[i] + 1);
        }
    }
}

TEST_F(WorkspaceSwitchingTest, TwoModifiedFilesAskWithTheirCountAndEachAnswerDoesWhatItSays)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    // The same two modified files serve all three answers below, so each part must leave them
    // modified for the next.
    auto [a, b] = TwoModifiedFiles(window);

    // "Отмена": nothing happens.
    StartSwitch(window, logs);
    // The question comes up while the switch runs, so events have to be processed before it can be
    // found.
    ASSERT_TRUE(ProcessEventsUntil([] { return ShownDialog(QStringLiteral("WorkspaceSwitchQuestion")); }));
    QDialog* question = ShownDialog(QStringLiteral("WorkspaceSwitchQuestion"));
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Переключить рабочее пространство?"));
    // The number in brackets is the count of modified files, 2 here.
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("WorkspaceSwitchText"))->text(),
              QStringLiteral("Открытые файлы содержат несохранённые изменения (2). Сохраните их перед переключением "
                             "или оставьте черновиками в текущем пространстве."));
    question->findChild<QPushButton*>(QStringLiteral("WorkspaceSwitchCancel"))->click();
    // The click merely answers the question; the switch still has to wind up, and the checks wait
    // for its flag to drop.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->IsSwitchingWorkspace(); }));
    EXPECT_EQ(window->WorkspaceId(), QStringLiteral("default"));

    // "Оставить черновики": the switch goes on and the files stay modified in the cached view.
    StartSwitch(window, logs);
    ASSERT_TRUE(ProcessEventsUntil([] { return ShownDialog(QStringLiteral("WorkspaceSwitchQuestion")); }));
    ShownDialog(QStringLiteral("WorkspaceSwitchQuestion"))->findChild<QPushButton*>(QStringLiteral("WorkspaceSwitchDrafts"))->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->IsSwitchingWorkspace(); }));
    EXPECT_EQ(window->WorkspaceId(), logs);
    // Waiting for the whole switch is fine this time: "Логи" has no tabs, so nothing can be asked
    // on the way back.
    Switch(window, QStringLiteral("default"));
    EXPECT_TRUE(a->Dirty);
    EXPECT_TRUE(b->Dirty);
    // The draft is the very tab object that was left, not one read back from storage.
    EXPECT_EQ(window->TabsById().at(a->Id).get(), a);

    // "Сохранить" with the first save cancelled: the window stays, the second is not saved.
    Demo::DocumentTabs::Of(*window)->Saving().BeforeWrite = []() -> QCoro::Task<> {
        // The co_return after it makes the lambda a coroutine, so the cancellation is thrown
        // inside the task and reaches whoever awaits it, as a cancelled save would.
        Demo::Platform::ThrowCancelled();
        co_return;
    };
    StartSwitch(window, logs);
    ASSERT_TRUE(ProcessEventsUntil([] { return ShownDialog(QStringLiteral("WorkspaceSwitchQuestion")); }));
    ShownDialog(QStringLiteral("WorkspaceSwitchQuestion"))->findChild<QPushButton*>(QStringLiteral("WorkspaceSwitchSave"))->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->IsSwitchingWorkspace(); }));
    EXPECT_EQ(window->WorkspaceId(), QStringLiteral("default"));
    // A cancelled save leaves its own file modified and ends the whole switch, so the other file
    // must not have been reached.
    EXPECT_TRUE(a->Dirty);
    EXPECT_TRUE(b->Dirty);
    // The bytes on disk lack the "edited " prefix, which shows directly that the second file
    // wasn't written.
    EXPECT_EQ(ReadFileBytes(*b->Path), QByteArray("beta\n"));
    // Takes the hook out again, so that saves after this point are not cancelled.
    Demo::DocumentTabs::Of(*window)->Saving().BeforeWrite = nullptr;
}

TEST_F(WorkspaceSwitchingTest, AnotherWindowClosesWhileTheSwitchQuestionIsOpen)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    // The further window shares the session with the one that is asking, so its closing touches
    // state which the paused switch also uses.
    MainWindow* other = MakeWindow(true, window->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    TwoModifiedFiles(window);
    StartSwitch(window, logs);
    ASSERT_TRUE(ProcessEventsUntil([] { return ShownDialog(QStringLiteral("WorkspaceSwitchQuestion")); }));

    // Closing may delete the window as well, so it is watched through a QPointer, and the wait
    // accepts either a null pointer or a window that says it is closed.
    QPointer<MainWindow> closing(other);
    other->close();
    EXPECT_TRUE(ProcessEventsUntil([&] { return !closing || closing->IsClosed(); }));
    // The question belongs to the first window's switch and has to survive the other window's
    // closing.
    EXPECT_TRUE(ShownDialog(QStringLiteral("WorkspaceSwitchQuestion")));

    // Answering now shows that the paused switch can still go on to its end.
    ShownDialog(QStringLiteral("WorkspaceSwitchQuestion"))->findChild<QPushButton*>(QStringLiteral("WorkspaceSwitchDrafts"))->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->IsSwitchingWorkspace(); }));
    EXPECT_EQ(window->WorkspaceId(), logs);
}

TEST_F(WorkspaceSwitchingTest, AnUnreadableTargetIsRefusedAndItsFilesAreLeftAlone)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    // The same pair of workspace and window key that the primary window's switch will read from.
    Demo::StorageService& target = window->Session()->GetStorage(logs, QStringLiteral("primary"), false);
    // The workspace has never been shown, so the directory for its pointer file may not exist yet.
    QDir().mkpath(QFileInfo(target.Sessions().LatestPointerPath()).path());
    WriteFileBytes(target.Sessions().LatestPointerPath(), "garbage");
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("stay"), true);

    Switch(window, logs);
    EXPECT_EQ(window->StatusText(),
              QStringLiteral("Сохранённое рабочее пространство не удалось прочитать. Его файлы оставлены без изменений."));
    EXPECT_EQ(window->WorkspaceId(), QStringLiteral("default"));
    // The current tab must still be the same object in the window: the refusal comes without the
    // shown workspace being lost.
    EXPECT_EQ(window->TabsById().at(tab->Id).get(), tab);
    // The storage is marked in the session as unavailable, under its cache key.
    EXPECT_TRUE(window->Session()->UnavailableSessions.contains(Demo::StorageCacheKey(target)));
    // The unreadable file is kept byte for byte, so whatever it holds is not overwritten by an
    // empty session.
    EXPECT_EQ(ReadFileBytes(target.Sessions().LatestPointerPath()), QByteArray("garbage"));
}

TEST_F(WorkspaceSwitchingTest, TheEmptyWindowWithoutTabsKeepsNoCachedView)
{
    MainWindow* window = MakeWindow();
    Switch(window, WorkspaceSwitching::EmptyWindowId);
    EXPECT_TRUE(window->IsEmptyWindow());
    // With no tabs the empty window shows the home page.
    EXPECT_TRUE(window->HomeShown());
    Switch(window, QStringLiteral("default"));
    EXPECT_FALSE(window->IsEmptyWindow());
    // A view is cached for the sake of its tabs; the empty window had none, so leaving it adds no
    // entry.
    EXPECT_EQ(SessionsOf(window).WorkspaceViews.count(WorkspaceSwitching::EmptyWindowId), 0u);
}

TEST_F(WorkspaceSwitchingTest, AFurtherWindowStartsFromACopyOfThePrimarySession)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    Switch(window, logs);
    window->AddUntitledTab(QStringLiteral("from primary"), true);
    // Puts the new tab into the primary window's checkpoint for "Логи", from which the other
    // window is to start.
    Wait(window->SaveSessionAsync());

    MainWindow* other = MakeWindow(true, window->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    // This window has no session of its own for "Логи" yet, which is the case in which the
    // primary's is taken as the start.
    Switch(other, logs);
    ASSERT_EQ(other->TabsById().size(), 1u);
    MainWindow::WorkTab* copied = other->TabsById().begin()->second.get();
    // The tab is there as soon as the switch ends, but its document may be filled in later, so the
    // text is read after the document appears.
    ASSERT_TRUE(ProcessEventsUntil([&] { return copied->Document != nullptr; }));
    EXPECT_EQ(copied->Document->Text(), QStringLiteral("from primary"));
    // Its own storage now holds that copy.
    Demo::StorageService& own = window->Session()->GetStorage(logs, other->WindowKey(), false);
    // Storage is looked up by workspace and window key together, so this checkpoint is separate
    // from the primary window's.
    EXPECT_TRUE(own.Sessions().HasSessionCheckpoint());
}

TEST_F(WorkspaceSwitchingTest, ForgettingAWorkspaceReleasesTheTabsOtherWindowsCache)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    Switch(window, logs);
    // Watches the tab's header widget without owning it: the QPointer turns null when the widget
    // is deleted.
    QPointer<QWidget> header(static_cast<QWidget*>(window->AddUntitledTab(QStringLiteral("cached"), true)->Item.data()));
    Switch(window, QStringLiteral("default"));
    ASSERT_EQ(SessionsOf(window).WorkspaceViews.count(logs), 1u);
    // LoadedWorkspaceTabs counts cached tabs too. "default" has none here, so the single entry is
    // the cached one.
    ASSERT_EQ(window->LoadedWorkspaceTabs().size(), 1u);

    WorkspaceSwitching::ForgetCachedWorkspaceViews(*window->Session(), logs);
    EXPECT_EQ(SessionsOf(window).WorkspaceViews.count(logs), 0u);
    EXPECT_TRUE(window->LoadedWorkspaceTabs().empty());
    QCoreApplication::processEvents();
    // Deletion may still be pending after one round of events, so a header that exists but is no
    // longer visible is accepted as well.
    EXPECT_TRUE(header.isNull() || !header->isVisible());
    // The first half of a storage's key is the workspace id. No storage of the forgotten workspace
    // may remain open in the session, for any window.
    for (const auto& [pair, storage] : window->Session()->Storages())
        EXPECT_NE(pair.first, logs);
}

TEST_F(WorkspaceSwitchingTest, ARestartForAnUpdateWaitsForCachedViewsToo)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    Switch(window, logs);
    MainWindow::WorkTab* cached = window->AddUntitledTab(QStringLiteral("cached"), true);
    Switch(window, QStringLiteral("default"));
    ASSERT_EQ(window->LoadedWorkspaceTabs().size(), 1u);
    // The base line: a cached view by itself doesn't hold up a restart, so the blockers below come
    // from what is changed next.
    EXPECT_EQ(Demo::UpdateNotice::UpdateRestartBlocker(*window), std::nullopt);

    // The tab being saved is in a view that isn't shown; looking at the visible tabs alone would
    // miss it and let the restart cut the save short.
    DocumentContentFor(*cached).Saving = true;
    EXPECT_EQ(Demo::UpdateNotice::UpdateRestartBlocker(*window), Demo::UpdateNotice::BusyBlocker);
    // Cleared first, so that the next answer can come from the unavailable session and not from
    // the busy tab.
    DocumentContentFor(*cached).Saving = false;

    Demo::StorageService& storage = window->Session()->GetStorage(logs, QStringLiteral("primary"), false);
    // Marks the session of the cached workspace, not of the shown one, as unavailable.
    window->Session()->UnavailableSessions.insert(Demo::StorageCacheKey(storage));
    EXPECT_EQ(Demo::UpdateNotice::UpdateRestartBlocker(*window), Demo::UpdateNotice::SessionBlocker);
}

// The catalogue's record of a switch is written after the new workspace shows: with the
// catalogue's lock held elsewhere the window already shows the target and takes input, the
// left workspace's checkpoint is on disk and the file still names the old workspace. A second
// switch and a close of another window wait for that write, and the file ends naming the
// workspace shown last.
TEST_F(WorkspaceSwitchingTest, TheCatalogueRecordsASwitchAfterItShowsInOrder)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    const QString key = QStringLiteral("window:00000000000000000000000000000abc");
    MainWindow* other = MakeWindow(true, window->Session(), key);
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("left behind"), true);
    Demo::WorkspaceCatalogStore& store = window->Session()->CatalogStore();
    // Long enough that a write blocked by the test's lock keeps waiting instead of giving up
    // before the lock is let go.
    store.SetLockTimeout(std::chrono::seconds(30));
    // The file as written so far, read without the catalogue's lock.
    auto assignedTo = [&](const QString& windowKey) {
        // A file that can't be opened gives a marker text, while a missing assignment gives an
        // empty string. The check at the end that waits for an empty result therefore can't
        // succeed on an unreadable file.
        QFile index(store.IndexPath());
        if (!index.open(QIODevice::ReadOnly))
            return QStringLiteral("<unreadable>");
        const QJsonObject root = QJsonDocument::fromJson(index.readAll()).object();
        return root.value(QStringLiteral("window_assignments")).toObject().value(windowKey).toString();
    };
    auto assigned = [&] { return assignedTo(QStringLiteral("primary")); };
    // Gives the further window an assignment on file, so that its removal after the close can be
    // seen.
    store.SetWindowWorkspace(QStringLiteral("default"), key, {});
    // The store was changed directly, so the session's copy is loaded again to match the file.
    window->Session()->Catalog = std::make_shared<Demo::WorkspaceCatalog>(store.Load({}));
    ASSERT_EQ(assignedTo(key), QStringLiteral("default"));
    ASSERT_NE(assigned(), logs);

    // Another process holds the catalogue's lock.
    const QByteArray lockPath = QFile::encodeName(store.LockPath());
    // A lock taken with flock belongs to the open file description. This separate open therefore
    // conflicts with the store's own lock, even within one process, just as another program's
    // would.
    const int held = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Returns although the lock is still held, which is the point: showing the target doesn't
    // depend on writing the catalogue.
    Switch(window, logs);
    EXPECT_EQ(window->WorkspaceId(), logs);
    EXPECT_FALSE(window->IsSwitchingWorkspace());
    EXPECT_TRUE(tab->Editor->isEnabled());
    EXPECT_EQ(window->WorkspaceBadgeSymbol->text(), Demo::WorkspaceBadges::NoSymbol);
    // The checkpoint of the workspace just left is already saved and holds its one tab; the
    // catalogue lock doesn't delay it.
    const std::optional<Demo::SessionState> left = LoadCheckpoint();
    ASSERT_TRUE(left && left->Tabs);
    EXPECT_EQ(left->Tabs->size(), 1u);
    // In memory the session already assigns the new workspace to the primary window, ahead of the
    // file.
    const QString* inMemory = Demo::FindWindowAssignment(*window->Session()->Catalog->WindowAssignments,
                                                          QStringLiteral("primary"));
    EXPECT_TRUE(inMemory && *inMemory == logs);

    // Back to "default" and a close elsewhere: both wait for the write.
    bool backDone = false;
    // The flag is set after the awaited switch has finished, so it stays false for as long as the
    // switch waits for the pending write.
    window->Run([window, &backDone]() -> QCoro::Task<> {
        co_await SessionsOf(window).Switching().SwitchWorkspaceAsync(QStringLiteral("default"));
        backDone = true;
    });
    QPointer<MainWindow> closing(other);
    other->close();
    // The condition is never true, so events run for the full limit; this gives the second switch
    // and the close every chance to finish too early.
    ProcessEventsUntil([] { return false; }, 300);
    EXPECT_FALSE(backDone);
    EXPECT_EQ(window->WorkspaceId(), logs);
    EXPECT_TRUE(closing && !closing->IsClosed());
    // The file must still lack the new workspace, since the lock has not been released yet.
    EXPECT_NE(assigned(), logs);

    ::flock(held, LOCK_UN);
    ::close(held);
    // With the lock released, the first switch's write can finish, and the second switch, queued
    // behind it, follows.
    ASSERT_TRUE(ProcessEventsUntil([&] { return backDone; }));
    EXPECT_EQ(window->WorkspaceId(), QStringLiteral("default"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !closing || closing->IsClosed(); }));
    // The second switch's own record may still be under way after it shows. Getting the workspace
    // gate means that nobody else holds it; the successful try also takes it, hence the Release
    // that follows.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->Session()->WorkspaceGate().TryWait(); }));
    window->Session()->WorkspaceGate().Release();
    // The record of the last switch is the one that stays: first "Логи" was written, then
    // "default".
    EXPECT_EQ(assigned(), QStringLiteral("default"));
    // The closed window's assignment goes after the switches' writes, and stays gone.
    EXPECT_TRUE(ProcessEventsUntil([&] { return assignedTo(key).isEmpty(); })) << assignedTo(key).toStdString();
}

} // namespace
} // namespace Velkaris::Testing
