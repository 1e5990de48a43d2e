/*
 * Runs the idle unloading pass against real tabs on a clock the test moves by hand, and checks
 * which tabs give up their editor and what is left to restore them from. A test adds background
 * tabs, advances the clock, replaces the pass's session save with its own coroutine and waits for
 * the pass. That coroutine counts its calls and can fail, type into the tab or take its time,
 * which is how the tests reach the moments around a save. The last test covers the timer that
 * belongs to the same idle object.
 */
#include "SessionsTestSupport.h"

#include "platform/Errors.h"
#include "window/DocumentTabItem.h"
#include "window/WorkspaceSession.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QCoroTimer>
#include <QTimer>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

// A tab without an editor yields a marker instead of a null dereference, so a comparison with the
// earlier text fails plainly.
QString IdleText(const MainWindow::WorkTab* tab)
{
    return tab && tab->Editor && tab->Editor->Document() ? tab->Editor->Document()->Text() : QStringLiteral("<no editor>");
}

class IdleUnloadingTest : public SessionsTest
{
};

TEST_F(IdleUnloadingTest, OnlyIdleBackgroundTabsAreUnloadedAndNoTextIsLost)
{
    enum class Kind { CleanFile, ChangedFile, VanishedFile, UntitledText, EmptyUntitled, Selected };
    // What happens inside the replaced save, not before the pass starts.
    enum class During { Nothing, Typing, SaveFails, SetAsideFails };
    const struct
    {
        const char* name;
        Kind kind;
        int idleMinutes;
        During during;
        bool unloaded;
        // Counts calls of the replaced save, so one that throws still counts as 1.
        int saves;
    } cases[] = {
        {"a file tab without changes, without a save", Kind::CleanFile, 6, During::Nothing, true, 0},
        {"a changed file tab, once its draft is written", Kind::ChangedFile, 6, During::Nothing, true, 1},
        {"a tab whose file vanished keeps its text as a draft", Kind::VanishedFile, 6, During::Nothing, true, 1},
        {"an untitled tab with text", Kind::UntitledText, 5, During::Nothing, true, 1},
        {"an empty untitled tab never", Kind::EmptyUntitled, 10, During::Nothing, false, 0},
        {"a tab looked at four minutes ago", Kind::ChangedFile, 4, During::Nothing, false, 0},
        {"the selected tab", Kind::Selected, 10, During::Nothing, false, 0},
        {"a tab typed into while its draft is written", Kind::ChangedFile, 6, During::Typing, false, 1},
        {"a tab whose draft could not be written", Kind::UntitledText, 6, During::SaveFails, false, 1},
        {"a changed tab of a session whose damaged chain cannot be set aside", Kind::ChangedFile, 6,
         During::SetAsideFails, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, because the vanished-file case deletes it.
        const QString file = WriteText(QStringLiteral("idle.txt"), "on disk\n");
        QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
        MainWindow* window = MakeWindow();
        // The clock reads the local by reference: changing now later moves the window's time
        // without waiting.
        window->SetClock([&now] { return now; });

        MainWindow::WorkTab* tab = nullptr;
        switch (c.kind) {
        case Kind::CleanFile:
        case Kind::ChangedFile:
        case Kind::VanishedFile:
        case Kind::Selected:
            Wait(window->OpenPathsAsync({file}, std::nullopt, std::nullopt));
            tab = window->SelectedIn(window->ActiveGroup());
            if (c.kind == Kind::ChangedFile)
                tab->Editor->Document()->Insert(0, QStringLiteral("edited "));
            if (c.kind == Kind::VanishedFile) {
                ASSERT_TRUE(QFile::remove(file));
                // The missing status is set by hand, so the case does not depend on when a file
                // watcher notices the removal.
                Demo::DocumentTabs::Of(*window)->Watching().SetDiskStatus(tab, Demo::FileWatching::MissingMessage);
            }
            break;
        case Kind::UntitledText:
            tab = window->AddUntitledTab(QStringLiteral("untitled words"), true);
            break;
        case Kind::EmptyUntitled:
            tab = window->AddUntitledTab(QString(), true);
            break;
        }
        ASSERT_NE(tab, nullptr);
        const QString before = IdleText(tab);
        // Recorded rather than assumed, since the kinds differ in whether they start out unsaved.
        const bool dirtyBefore = tab->Dirty;
        if (c.kind != Kind::Selected)
            window->AddUntitledTab(QStringLiteral("in front"), true);
        // The cases bracket the limit: 4 minutes (240 s) keeps the editor, 5 minutes (300 s)
        // already lets it go.
        now = now.addSecs(60 * c.idleMinutes);

        if (c.during == During::SetAsideFails) {
            // The session could not be read at start and its chain cannot be set aside: the
            // save writes nothing and says nothing, so no draft holds the text.
            window->Session()->UnavailableSessions.insert(Demo::StorageCacheKey(window->SessionStorage()));
            Demo::CheckpointSaving::SetWriter([](Demo::StorageService&, const Demo::SessionState&,
                                                 const Demo::SessionCheckpointStore::DraftReaderMap&, const std::stop_token&,
                                                 bool) -> Demo::SessionState {
                Demo::Platform::ThrowError(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("set-aside failed"));
            });
        }
        Demo::IdleUnloading& idle = SessionsOf(window).Idle();
        int saves = 0;
        idle.SaveSession = [&]() -> QCoro::Task<> {
            // Counted before the possible throw, so the failing case also reports one attempt.
            ++saves;
            if (c.during == During::SaveFails)
                Demo::Platform::ThrowError(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("disk full"));
            co_await window->SaveSessionAsync();
            // Typed after the session was written, so the draft lacks these words; unloading now
            // would lose them, and the tab must keep its editor.
            if (c.during == During::Typing)
                tab->Editor->Document()->Insert(0, QStringLiteral("typed "));
        };
        Wait(idle.UnloadIdleEditorsAsync());
        EXPECT_EQ(saves, c.saves);
        EXPECT_EQ(tab->DeferredTab.has_value(), c.unloaded);
        EXPECT_EQ(tab->Editor == nullptr, c.unloaded);
        // The running flag has to drop after a failed save too, or later passes would be refused.
        EXPECT_FALSE(idle.Unloading());
        if (c.unloaded) {
            EXPECT_EQ(tab->Header()->MarkLabel()->text(), QStringLiteral("◷"));
            // A clean file tab needs no save and has no draft to point to; the others were saved
            // once and must refer to theirs.
            EXPECT_EQ(tab->DeferredTab->DraftRef.has_value(), c.saves > 0);
            // Selecting it again shows the very text, as unsaved as before.
            window->Select(tab);
            // The editor comes back asynchronously after the selection, so events are pumped until
            // it exists.
            EXPECT_TRUE(ProcessEventsUntil([&] { return tab->Editor != nullptr; }));
            EXPECT_EQ(IdleText(tab), before);
            EXPECT_EQ(tab->Dirty, dirtyBefore);
        }
        // The writer is set without reference to a window, so it would stay in force for the
        // following cases if not reset.
        Demo::CheckpointSaving::SetWriter(nullptr);
        delete window;
    }
}

TEST_F(IdleUnloadingTest, APassIsNotDoubledWhileItWaitsForItsSave)
{
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
    MainWindow* window = MakeWindow();
    window->SetClock([&now] { return now; });
    window->AddUntitledTab(QStringLiteral("background"), true);
    window->AddUntitledTab(QStringLiteral("front"), true);
    now = now.addSecs(600);
    Demo::IdleUnloading& idle = SessionsOf(window).Idle();
    int saves = 0;
    idle.SaveSession = [&]() -> QCoro::Task<> {
        ++saves;
        QTimer delay;
        delay.setSingleShot(true);
        // Holds the first pass inside its save for 50 ms, long enough for the second call to
        // arrive.
        delay.start(50);
        co_await delay;
        co_await window->SaveSessionAsync();
    };
    bool firstDone = false;
    // Started without waiting, so that the two passes overlap.
    window->Run([&]() -> QCoro::Task<> {
        co_await idle.UnloadIdleEditorsAsync();
        firstDone = true;
    });
    Wait(idle.UnloadIdleEditorsAsync()); // the second tick finds the first pass running
    // The first pass still uses this test's locals by reference, so it must finish before they go
    // out of scope.
    EXPECT_TRUE(ProcessEventsUntil([&] { return firstDone; }));
    EXPECT_EQ(saves, 1);
}

TEST_F(IdleUnloadingTest, TheMinuteTimerStartsOnceAndStopsWithTheWindow)
{
    MainWindow* window = MakeWindow();
    Demo::IdleUnloading& idle = SessionsOf(window).Idle();
    window->EnsureIdleUnloadTimer();
    QTimer* timer = idle.Timer();
    ASSERT_NE(timer, nullptr);
    window->EnsureIdleUnloadTimer();
    // The same pointer shows that a second call keeps the running timer instead of replacing it.
    EXPECT_EQ(idle.Timer(), timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 60'000);
    // Only the signal is sent; the window itself is not closed, so the stop must come from a
    // connection to it.
    Q_EMIT window->Closed();
    EXPECT_FALSE(timer->isActive());
}

} // namespace
} // namespace Velkaris::Testing
