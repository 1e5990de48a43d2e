#include "SessionsTestSupport.h"

#include "platform/Errors.h"
#include "sessions/Termination.h"
#include "storage/SessionRecords.h"
#include "tabs/DocumentContent.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "textedit/document/TextDocument.h"
#include "window/AsyncSlot.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>

#include <chrono>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::SessionState;
using Demo::Termination;
using namespace std::chrono_literals;

// Keys of further windows, as the program makes them ("window:" and 32 hexadecimal digits).
const QString MovedKey = QStringLiteral("window:0000000000000000000000000000000a");
const QString SecondKey = QStringLiteral("window:0000000000000000000000000000000b");
const QString EmptyKey = QStringLiteral("window:0000000000000000000000000000000c");

class TerminationTest : public SessionsTest
{
protected:
    static std::optional<QString> Capture(std::vector<MainWindow*> windows, std::chrono::milliseconds bound)
    {
        std::vector<QPointer<MainWindow>> guarded(windows.begin(), windows.end());
        return Wait(Termination::CaptureWindowsAsync(guarded, bound));
    }

    // The unsaved texts of a storage's checkpoint, in tab order.
    QStringList Drafts(const MainWindow* window)
    {
        const std::optional<SessionState> loaded = window->SessionStorage().Sessions().LoadSession(std::stop_token());
        QStringList texts;
        if (!loaded || !loaded->Tabs)
            return texts;
        for (const Demo::SessionTab& tab : *loaded->Tabs)
            texts.append(window->SessionStorage().Sessions().LoadDraft(tab, std::stop_token()).value_or(QStringLiteral("<none>")));
        return texts;
    }

    static std::size_t ClosedCount(const MainWindow* window)
    {
        const std::optional<SessionState> loaded = window->SessionStorage().Sessions().LoadSession(std::stop_token());
        return loaded && loaded->ClosedTabs ? loaded->ClosedTabs->size() : 0;
    }

    static bool Assigned(const Demo::WorkspaceCatalog& catalog, const QString& key)
    {
        return catalog.WindowAssignments && Demo::FindWindowAssignment(*catalog.WindowAssignments, key);
    }
};

// Every window's tabs stay open tabs of its checkpoint, nothing asked and nothing moved to the
// closed-tab history; a further window on a storage of its own is recorded for the next start,
// unless it has nothing to bring back.
TEST_F(TerminationTest, EveryWindowIsCapturedAsItIsAndComesBackAtTheNextStart)
{
    MainWindow* primary = MakeWindow();
    const QString path = WriteText(QStringLiteral("a.txt"), "alpha\n");
    Wait(primary->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    primary->TabsById().begin()->second->Document->Insert(0, QStringLiteral("edited "));
    primary->AddUntitledTab(QStringLiteral("draft one"), true);
    // A window sharing the primary storage, as a tab moved out into a window of its own.
    auto* moved = new MainWindow({}, primary->Session(), std::nullopt, MovedKey, true, false);
    moved->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return moved->IsOpened(); }));
    moved->AddUntitledTab(QStringLiteral("moved draft"), true);
    // Windows on storages of their own, as "Новое окно" opens them.
    MainWindow* second = MakeWindow(true, primary->Session(), SecondKey);
    second->AddUntitledTab(QStringLiteral("second draft"), true);
    MainWindow* empty = MakeWindow(true, primary->Session(), EmptyKey);
    bool asked = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] { asked = asked || QApplication::activeModalWidget(); });
    watcher.start(5);

    EXPECT_EQ(Capture({primary, moved, second, empty}, 5s), std::nullopt);
    EXPECT_FALSE(asked);

    EXPECT_EQ(Drafts(primary), QStringList({QStringLiteral("edited alpha\n"), QStringLiteral("draft one"),
                                            QStringLiteral("moved draft")}));
    EXPECT_EQ(ClosedCount(primary), 0u);
    EXPECT_EQ(Drafts(second), QStringList({QStringLiteral("second draft")}));
    EXPECT_EQ(ClosedCount(second), 0u);
    for (MainWindow* window : {primary, moved, second, empty}) {
        EXPECT_FALSE(window->IsClosed());
        EXPECT_FALSE(window->isEnabled());
        EXPECT_FALSE(window->SessionTimer()->isActive());
    }
    const Demo::WorkspaceCatalog catalog = primary->Session()->CatalogStore().Load(std::stop_token());
    EXPECT_TRUE(Assigned(catalog, SecondKey));
    EXPECT_FALSE(Assigned(catalog, MovedKey));
    EXPECT_FALSE(Assigned(catalog, EmptyKey));
    ASSERT_TRUE(primary->Session()->Catalog);
    EXPECT_TRUE(Assigned(*primary->Session()->Catalog, SecondKey));
}

// Work running when the end is asked for ends before the capture (here, an edit made when it
// ends shows in the checkpoint); work that outlasts the bound is not waited for beyond it.
TEST_F(TerminationTest, RunningWorkIsAwaitedWithinTheBound)
{
    struct Case
    {
        const char* name;
        std::function<void(MainWindow*, MainWindow::WorkTab*, bool)> busy;
    };
    auto flag = [](bool Demo::DocumentContent::*member) {
        return [member](MainWindow*, MainWindow::WorkTab* tab, bool on) { Demo::DocumentContentFor(*tab).*member = on; };
    };
    const Case cases[] = {
        {"a save", flag(&Demo::DocumentContent::Saving)},
        {"a tab closing", flag(&Demo::DocumentContent::Closing)},
        {"a tab encrypting", [](MainWindow*, MainWindow::WorkTab* tab, bool on) { tab->IsBusy = on; }},
        {"a workspace switch", [](MainWindow* window, MainWindow::WorkTab*, bool on) { window->SetSwitchingWorkspace(on); }},
        {"a restore", [](MainWindow* window, MainWindow::WorkTab*, bool on) { window->SetRestoring(on); }},
        {"another window closing",
         [](MainWindow* window, MainWindow::WorkTab*, bool on) {
             if (on)
                 ASSERT_TRUE(window->Session()->WindowCloseGate().TryWait());
             else
                 window->Session()->WindowCloseGate().Release();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* window = MakeWindow();
        MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("before"), true);
        c.busy(window, tab, true);
        QTimer::singleShot(200, window, [&] {
            tab->Document->Insert(0, QStringLiteral("ended "));
            c.busy(window, tab, false);
        });
        EXPECT_EQ(Capture({window}, 30s), std::nullopt);
        EXPECT_EQ(Drafts(window), QStringList({QStringLiteral("ended before")}));

        // Never ending: the capture goes ahead once the bound has passed.
        window->setEnabled(true);
        tab->Document->Insert(0, QStringLiteral("still "));
        c.busy(window, tab, true);
        EXPECT_EQ(Capture({window}, 100ms), std::nullopt);
        EXPECT_EQ(Drafts(window), QStringList({QStringLiteral("still ended before")}));
        c.busy(window, tab, false);
        delete window;
    }
}

// Dialogs and menus shown at the end are dismissed, whatever they were asking; a save waiting
// for its file dialog ends with it.
TEST_F(TerminationTest, DialogsAndMenusShownAtTheEndAreDismissed)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("unsaved"), true);
    DocumentContentFor(*tab).Saving = true;
    auto* dialog = new QDialog(window);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QDialog::rejected, [tab] { DocumentContentFor(*tab).Saving = false; });
    dialog->open();
    auto* menu = new QMenu(window);
    menu->addAction(QStringLiteral("entry"));
    QTimer::singleShot(0, menu, [menu] { menu->popup(QPoint(10, 10)); });
    ASSERT_TRUE(ProcessEventsUntil([&] { return menu->isVisible(); }));

    EXPECT_EQ(Capture({window}, 30s), std::nullopt);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(tab->IsSaving());
    EXPECT_EQ(Drafts(window), QStringList({QStringLiteral("unsaved")}));
}

// A checkpoint that cannot be written is reported, and the other windows are written all the same.
TEST_F(TerminationTest, AFailedWriteIsReportedAndTheOtherWindowsAreStillWritten)
{
    auto writer = InstallWriterDouble();
    int calls = 0;
    writer->Fail = [&calls] {
        if (++calls == 1)
            Demo::Platform::ThrowError(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("Диск заполнен."));
    };
    MainWindow* first = MakeWindow();
    first->AddUntitledTab(QStringLiteral("first"), true);
    MainWindow* second = MakeWindow(true, first->Session(), SecondKey);
    second->AddUntitledTab(QStringLiteral("second"), true);

    EXPECT_EQ(Capture({first, second}, 5s), QStringLiteral("Диск заполнен."));
    EXPECT_EQ(writer->Writes, 1);
    ASSERT_TRUE(writer->Last.Tabs);
    ASSERT_EQ(writer->Last.Tabs->size(), 1u);
    EXPECT_EQ(writer->Texts.at((*writer->Last.Tabs)[0].Id), QStringLiteral("second"));
}

} // namespace
} // namespace Velkaris::Testing
