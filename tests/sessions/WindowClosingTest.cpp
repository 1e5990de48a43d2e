/*
 * These tests cover what happens when a window is closed or deleted while it has unsaved text,
 * running loads, busy tabs or a restore in progress. They drive a real MainWindow from the shared
 * fixture and run the event loop with ProcessEventsUntil, because a close can finish after close()
 * has returned. A finished close shows either as IsClosed() or as a window already gone, so the
 * tests watch a QPointer and test it for null first. Results are read from the stored checkpoint
 * or from the writer double, which outlive the window.
 */
#include "SessionsTestSupport.h"

#include "platform/Errors.h"
#include "storage/SessionRecords.h"
#include "tabs/DocumentContent.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QDialog>
#include <QThreadPool>
#include <QTimer>

#include <future>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::SessionState;

class WindowClosingTest : public SessionsTest
{
protected:
    // Scans the visible top-level widgets, so a dialog that exists but is hidden does not count as
    // a question to the user.
    static bool AnyDialogShown()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(widget) && widget->isVisible())
                return true;
        return false;
    }
};

TEST_F(WindowClosingTest, ADeferredTabStillLoadingWhenItsLastWindowIsDeletedKeepsItsStorage)
{
    // The order matters: block the pool, start the load, delete the window, and only then let the
    // pool go on. Any other order could let the load finish while the window still owns the
    // session.
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
    Demo::SessionTab saved;
    saved.DraftRef = QStringLiteral("checkpoint-1/draft-1.txt");
    tab->DeferredTab = saved;
    // One pool thread, held busy: the draft lookup starts only once the window, and with it
    // the last owner of the session and its storages, is gone.
    QThreadPool* pool = QThreadPool::globalInstance();
    // The global pool is shared by the whole process, so its thread count is put back at the end
    // for later tests.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    std::promise<void> release;
    // A shared_future can be copied, which the pool's std::function needs of the lambda it stores;
    // a plain future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    pool->start([released] { released.wait(); });
    // Held weakly, so that the test does not itself keep alive the session whose lifetime it
    // measures.
    const std::weak_ptr<MainWindow::WorkspaceSession> session = window->Session();
    QPointer<MainWindow> guarded(window);
    // The task runs up to its first suspension before the call returns, so the tab already counts
    // as loading on the next line.
    QCoro::Task<> load = window->ActivateDeferredCoreAsync(tab, false, false);
    EXPECT_TRUE(tab->IsLoading());
    delete window;
    EXPECT_FALSE(guarded);
    // The load still to run on the pool reads the session's storage: it keeps the session.
    EXPECT_FALSE(session.expired()) << "the storage went with the window while its load was pending";
    // The promise must be fulfilled before waitForDone, which blocks this thread until the pool is
    // empty and would otherwise wait forever.
    release.set_value();
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    // The load ends without touching the freed tab (the sanitizer build would see that), and
    // lets the session go.
    EXPECT_TRUE(ProcessEventsUntil([&] { return load.isReady(); }, 30000)) << "the load never ended";
    EXPECT_TRUE(ProcessEventsUntil([&] { return session.expired(); }, 30000)) << "the session outlived its load";
}

// Three kinds of unsaved work are at stake: an edited file and two untitled drafts. The close must
// store all three and ask nothing.
TEST_F(WindowClosingTest, TheOnlyWindowOfAStorageClosesWithoutAQuestionAndKeepsEveryTabOpen)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteText(QStringLiteral("a.txt"), "alpha\n");
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    window->TabsById().begin()->second->Document->Insert(0, QStringLiteral("edited "));
    window->AddUntitledTab(QStringLiteral("draft one"), true);
    window->AddUntitledTab(QStringLiteral("draft two"), true);
    int closedSignals = 0;
    QObject::connect(window, &MainWindow::Closed, [&] { ++closedSignals; });
    bool asked = false;
    // A timer polls for dialogs because a modal question would run its own event loop inside
    // close(), where a check placed after the call would come too late.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] { asked = asked || AnyDialogShown(); });
    watcher.start(5);

    QPointer<MainWindow> guarded(window);
    window->close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !guarded || guarded->IsClosed(); }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return closedSignals == 1; }));
    EXPECT_FALSE(asked);

    std::optional<SessionState> loaded = LoadCheckpoint();
    ASSERT_TRUE(loaded);
    // The size is asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(loaded->Tabs->size(), 3u);
    // The file on disk still says "alpha"; inserting "edited " at offset 0 gives "edited alpha",
    // so this draft proves that the edit was stored and not merely the path.
    EXPECT_EQ(DraftText((*loaded->Tabs)[0]), QStringLiteral("edited alpha\n"));
    EXPECT_EQ(DraftText((*loaded->Tabs)[1]), QStringLiteral("draft one"));
    EXPECT_EQ(DraftText((*loaded->Tabs)[2]), QStringLiteral("draft two"));
}

TEST_F(WindowClosingTest, ACloseIsRefusedWhileATabIsBusyOrSaving)
{
    auto writer = InstallWriterDouble();
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* first = window->AddUntitledTab(QStringLiteral("a"), true);
    MainWindow::WorkTab* second = window->AddUntitledTab(QStringLiteral("b"), true);
    struct Case
    {
        const char* name;
        // The accessor returns a reference, so the loop can set and clear the same flag on the tab
        // through one function.
        std::function<bool&(MainWindow::WorkTab&)> flag;
        QString status;
    };
    const Case cases[] = {
        {"a tab closing", [](MainWindow::WorkTab& t) -> bool& { return Demo::DocumentContentFor(t).Closing; },
         Demo::WindowClosing::BusyTabStatus},
        {"a tab encrypting", [](MainWindow::WorkTab& t) -> bool& { return t.IsBusy; }, Demo::WindowClosing::BusyTabStatus},
        {"a tab saving", [](MainWindow::WorkTab& t) -> bool& { return Demo::DocumentContentFor(t).Saving; },
         Demo::WindowClosing::SavingTabStatus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Selecting the other tab first gives the saving case something to prove: the refused
        // close has to move the selection back to the first tab.
        window->Select(second);
        c.flag(*first) = true;
        window->close();
        QCoreApplication::processEvents();
        EXPECT_EQ(window->StatusText(), c.status);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->IsClosing());
        EXPECT_TRUE(window->SessionTimer()->isActive());
        if (c.status == Demo::WindowClosing::SavingTabStatus) {
            EXPECT_EQ(window->SelectedIn(window->ActiveGroup()), first); // the saving tab is shown
        }
        // Cleared so that the next case is refused for its own flag alone.
        c.flag(*first) = false;
    }
    // A refusal comes before the session is written, so three refused closes leave the count at
    // zero.
    EXPECT_EQ(writer->Writes, 0);
}

TEST_F(WindowClosingTest, AFailedWriteKeepsTheWindowOpenAndUsable)
{
    auto writer = InstallWriterDouble();
    // The hook throws the same kind of error as a full disk. The window's status is then expected
    // to be its own sentence followed by the error's message.
    writer->Fail = [] { Demo::Platform::ThrowError(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("Нет места на диске.")); };
    MainWindow* window = MakeWindow();
    window->AddUntitledTab(QStringLiteral("unsaved"), true);
    window->close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->IsClosing(); }));
    EXPECT_EQ(window->StatusText(), QStringLiteral("Не удалось записать сессию. Нет места на диске."));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->IsClosed());
    EXPECT_TRUE(window->SessionTimer()->isActive());
    // Still usable: a new tab opens, and a later close succeeds.
    EXPECT_NE(window->AddUntitledTab(QStringLiteral("more"), true), nullptr);
    // With the hook removed the second close can write, and the two tabs in writer->Last show that
    // the one added after the failure is stored too.
    writer->Fail = nullptr;
    QPointer<MainWindow> guarded(window);
    window->close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !guarded || guarded->IsClosed(); }));
    EXPECT_EQ(writer->Last.Tabs->size(), 2u);
}

TEST_F(WindowClosingTest, ACloseDuringTheRestoreWaitsOnlyForUnsavedWork)
{
    struct Case
    {
        const char* name;
        QString text;
        bool deferred;
    };
    const Case cases[] = {
        {"nothing unsaved: at once", QString(), false},
        {"unsaved text: after the restore", QStringLiteral("typed early"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built directly, because the test needs a window whose restore is still running.
        auto* window = new MainWindow({}, nullptr, std::nullopt, std::nullopt, false, true);
        QPointer<MainWindow> guarded(window);
        if (!c.text.isEmpty())
            window->AddUntitledTab(c.text, true);
        window->show();
        ASSERT_TRUE(window->IsRestoring());
        window->close();
        // No events run between close() and these checks, so they tell an immediate close from one
        // merely noted for later.
        EXPECT_EQ(window->IsClosed(), !c.deferred);
        EXPECT_EQ(window->CloseAfterRestore(), c.deferred);
        ASSERT_TRUE(ProcessEventsUntil([&] { return !guarded || guarded->IsClosed(); }));
        if (c.deferred) {
            std::optional<SessionState> loaded = LoadCheckpoint();
            ASSERT_TRUE(loaded);
            ASSERT_EQ(loaded->Tabs->size(), 1u);
            EXPECT_EQ(DraftText(loaded->Tabs->front()), c.text);
        }
    }
}

TEST_F(WindowClosingTest, ASecondRequestWhileClosingIsSwallowed)
{
    auto writer = InstallWriterDouble();
    MainWindow* window = MakeWindow();
    window->AddUntitledTab(QStringLiteral("x"), true);
    int closedSignals = 0;
    QObject::connect(window, &MainWindow::Closed, [&] { ++closedSignals; });
    QPointer<MainWindow> guarded(window);
    window->close();
    // The first close must still be under way here, or the second request would not test the
    // swallowing at all.
    ASSERT_TRUE(window->IsClosing());
    window->close();
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !guarded || guarded->IsClosed(); }));
    // Extra turns of the event loop give a second signal or a second write the chance to turn up
    // before the counts are checked.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(closedSignals, 1);
    EXPECT_EQ(writer->Writes, 1);
}

} // namespace
} // namespace Velkaris::Testing
