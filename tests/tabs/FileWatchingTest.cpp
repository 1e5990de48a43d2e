#include "TabsTestSupport.h"

#include "platform/DirectoryWatcher.h"
#include "platform/Errors.h"
#include "tabs/DocumentContent.h"
#include "tabs/FileWatching.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace Velkaris::Testing {
namespace {

using Demo::EditorFileWatch;
using Demo::FileWatching;
using Demo::MainWindow;

// A timer the test fires by hand.
// A timer the test ticks by hand. Its state is shared with the clock it makes, which the
// window's watches keep (and stop) after the test body's locals are gone.
struct FakeClock
{
    struct State
    {
        bool Armed = false;
        int Interval = 0;
    };
    std::shared_ptr<State> Shared = std::make_shared<State>();
    bool& Armed = Shared->Armed;
    int& Interval = Shared->Interval;
    EditorFileWatch::Clock Make()
    {
        return EditorFileWatch::Clock{[state = Shared](int interval) {
                                          state->Armed = true;
                                          state->Interval = interval;
                                      },
                                      [state = Shared] { state->Armed = false; }};
    }
};

struct FakeWatch final : Demo::Platform::DirectoryWatch
{
    bool IsLost() const override { return false; }
};

void SetModified(const QString& path, std::int64_t seconds)
{
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class FileWatchingTest : public TabsTest
{
protected:
    MainWindow::WorkTab* Open(MainWindow* window, const QString& path)
    {
        Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
        MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
        EXPECT_TRUE(tab && tab->Editor);
        return tab;
    }
};

TEST_F(FileWatchingTest, AMissingFileIsReportedAfterFourChecksAndItsTextIsThenOnlyInMemory)
{
    MainWindow* window = MakeWindow();
    FakeClock clock;
    TabsOf(window).Watching().Clock = clock.Make();
    TabsOf(window).Watching().WatcherFactory = [](const QString&, std::function<void(bool)>) {
        return std::make_unique<FakeWatch>();
    };
    const QString path = WriteText("gone.txt", "only copy\n");
    MainWindow::WorkTab* tab = Open(window, path);
    std::shared_ptr<EditorFileWatch> watch = TabsOf(window).Watching().WatchOf(tab);
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->IsPolling());
    ASSERT_TRUE(clock.Armed);
    EXPECT_EQ(clock.Interval, 250);
    Wait(watch->TickAsync()); // the first check after the watch started: nothing changed
    EXPECT_FALSE(clock.Armed);

    ASSERT_TRUE(QFile::remove(path));
    watch->Signal();
    for (int check = 1; check <= 3; ++check) {
        SCOPED_TRACE(check);
        ASSERT_TRUE(clock.Armed);
        Wait(watch->TickAsync());
        EXPECT_EQ(watch->Attempt(), check);
        EXPECT_FALSE(TabFile(*tab).DiskStatus);
        EXPECT_FALSE(tab->Dirty);
    }
    ASSERT_TRUE(clock.Armed);
    Wait(watch->TickAsync());
    EXPECT_FALSE(clock.Armed);
    EXPECT_EQ(watch->Attempt(), 0);
    EXPECT_EQ(TabFile(*tab).DiskStatus, FileWatching::MissingMessage);
    EXPECT_EQ(window->StatusText(), QStringLiteral("Изменено · ") + path + QStringLiteral(" · Файл отсутствует на диске."));
    // The text exists only in memory now: it counts as unsaved, so closing asks.
    EXPECT_TRUE(tab->Dirty);
    EXPECT_TRUE(TabRestoredDirty(*tab));
    EXPECT_EQ(tab->Document->Text(), QStringLiteral("only copy\n"));
    bool closed = true;
    bool finished = false;
    [](MainWindow* target, MainWindow::WorkTab* closing, bool* result, bool* done) -> QCoro::Task<> {
        *result = co_await target->TryCloseTabAsync(closing);
        *done = true;
    }(window, tab, &closed, &finished);
    QDialog* question = nullptr;
    ASSERT_TRUE(ProcessEventsUntil([&] {
        question = window->findChild<QDialog*>(QStringLiteral("CloseUnsavedDialog"));
        return question && question->isVisible();
    }));
    question->reject();
    ASSERT_TRUE(ProcessEventsUntil([&] { return finished; }));
    EXPECT_FALSE(closed);

    // The same bytes back: the mark and the status go again.
    WriteText("gone.txt", "only copy\n");
    watch->Signal();
    Wait(watch->TickAsync());
    EXPECT_FALSE(TabFile(*tab).DiskStatus);
    EXPECT_FALSE(tab->Dirty);
    EXPECT_FALSE(TabRestoredDirty(*tab));
}

TEST_F(FileWatchingTest, PollingReactsToExistenceLengthAndTimeOnly)
{
    const QString path = WriteText("polled.txt", "abc\n");
    SetModified(path, 1'700'000'000);
    FakeClock clock;
    int checks = 0;
    auto check = [&checks](std::shared_ptr<EditorFileWatch>, int) -> QCoro::Task<bool> {
        ++checks;
        co_return false;
    };
    auto refuse = [](const QString&, std::function<void(bool)>) -> std::unique_ptr<Demo::Platform::DirectoryWatch> {
        throw Demo::Platform::Error(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("no watches left"));
    };
    std::shared_ptr<EditorFileWatch> watch = EditorFileWatch::Create(
        path, check, [](QCoro::Task<> task) { Wait(std::move(task)); }, refuse, clock.Make());
    ASSERT_TRUE(watch->IsPolling());
    EXPECT_TRUE(clock.Armed);
    EXPECT_EQ(clock.Interval, 5000);
    Wait(watch->TickAsync()); // the first poll only notes what it sees
    const int baseline = checks;

    struct Case
    {
        const char* name;
        std::function<void()> change;
        bool checked;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [] {}, false},
        {"same length and time, other bytes", [&] { WriteText("polled.txt", "xyz\n"); SetModified(path, 1'700'000'000); }, false},
        {"touched", [&] { SetModified(path, 1'700'000'100); }, true},
        {"longer", [&] { WriteText("polled.txt", "abcdef\n"); SetModified(path, 1'700'000'100); }, true},
        {"deleted", [&] { QFile::remove(path); }, true},
        {"still missing", [] {}, false},
        {"back", [&] { WriteText("polled.txt", "abcdef\n"); SetModified(path, 1'700'000'100); }, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const int before = checks;
        test.change();
        Wait(watch->TickAsync());
        EXPECT_EQ(checks - before, test.checked ? 1 : 0);
        EXPECT_TRUE(clock.Armed); // polling goes on
    }
    EXPECT_GE(baseline, 0);
    watch->Dispose();
    EXPECT_FALSE(clock.Armed);
}

TEST_F(FileWatchingTest, OutsideChangesComeInThroughInotify)
{
    MainWindow* window = MakeWindow();
    struct Case
    {
        const char* name;
        QByteArray initial;
        std::function<void(const QString& path)> change;
        std::function<bool(MainWindow::WorkTab*)> settled;
        QString text;
        bool dirty;
        std::optional<QString> status;
    };
    const std::vector<Case> cases = {
        {"a save by temporary file and rename", "first\n",
         [](const QString& path) {
             QFile staged(path + QStringLiteral(".new"));
             ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
             staged.write("second\n");
             staged.close();
             ASSERT_EQ(::rename(QFile::encodeName(staged.fileName()).constData(), QFile::encodeName(path).constData()), 0);
         },
         [](MainWindow::WorkTab* tab) { return tab->Document && tab->Document->Text() == QStringLiteral("second\n"); },
         QStringLiteral("second\n"), false, std::nullopt},
        {"a touch updates the stamp silently", "same\n",
         [](const QString& path) { SetModified(path, 1'800'000'000); },
         [](MainWindow::WorkTab* tab) { return TabFile(*tab).Stamp && TabFile(*tab).Stamp->LastWriteUtc == 639'355'968'000'000'000; },
         QStringLiteral("same\n"), false, std::nullopt},
        {"a delete", "kept\n", [](const QString& path) { QFile::remove(path); },
         [](MainWindow::WorkTab* tab) { return TabFile(*tab).DiskStatus.has_value(); }, QStringLiteral("kept\n"), true,
         FileWatching::MissingMessage},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString path = WriteText(QStringLiteral("watched%1.txt").arg(++index), test.initial);
        SetModified(path, 1'600'000'000);
        MainWindow::WorkTab* tab = Open(window, path);
        // The first check after the watch started settles the disk snapshot.
        ASSERT_TRUE(ProcessEventsUntil([&] { return TabFile(*tab).DiskSnapshot.has_value(); }));
        // Past the debounce of the first check, so the change is a burst of its own.
        ProcessEventsUntil([] { return false; }, 300);
        test.change(path);
        ASSERT_TRUE(ProcessEventsUntil([&] { return test.settled(tab); }, 10000));
        EXPECT_EQ(tab->Document->Text(), test.text);
        EXPECT_EQ(tab->Dirty, test.dirty);
        EXPECT_EQ(TabFile(*tab).DiskStatus, test.status);
        EXPECT_EQ(window->TabsById().size(), static_cast<std::size_t>(index));
    }
    // The deleted file comes back with the same bytes: clean again.
    MainWindow::WorkTab* deleted = window->SelectedIn(window->ActiveGroup());
    WriteText(QStringLiteral("watched3.txt"), "kept\n");
    ASSERT_TRUE(ProcessEventsUntil([&] { return !TabFile(*deleted).DiskStatus; }, 10000));
    EXPECT_FALSE(deleted->Dirty);
}

TEST_F(FileWatchingTest, TheCheckUsesItsReadAheadOnlyWhileItStillDescribesTheFile)
{
    MainWindow* window = MakeWindow();
    FakeClock clock;
    TabsOf(window).Watching().Clock = clock.Make();
    TabsOf(window).Watching().WatcherFactory = [](const QString&, std::function<void(bool)>) {
        return std::make_unique<FakeWatch>();
    };
    struct Case
    {
        const char* name;
        // After the read ahead of "second\n" finished and before the check.
        std::function<void(const QString& name, const QString& path, const std::shared_ptr<EditorFileWatch>& watch,
                           MainWindow::WorkTab* tab)>
            after;
        QString shown;
        QString draft; // the recovery tab's text, when one is expected
    };
    const std::vector<Case> cases = {
        {"nothing more happened", [](auto&&...) {}, QStringLiteral("second\n"), {}},
        // The same length and time: only the signal tells the read ahead is stale.
        {"rewritten and signalled",
         [this](const QString& name, const QString& path, const std::shared_ptr<EditorFileWatch>& watch, auto*) {
             WriteText(name, "SECOND\n");
             SetModified(path, 1'700'000'100);
             watch->Signal();
             EXPECT_FALSE(watch->PendingReadAhead());
         },
         QStringLiteral("SECOND\n"), {}},
        // No signal yet: the file's length tells.
        {"rewritten, the signal still to come",
         [this](const QString& name, const QString& path, auto&&...) {
             WriteText(name, "second, longer\n");
             SetModified(path, 1'700'000'100);
         },
         QStringLiteral("second, longer\n"), {}},
        {"edited meanwhile",
         [](const QString&, const QString&, const std::shared_ptr<EditorFileWatch>&, MainWindow::WorkTab* tab) {
             tab->Document->Insert(0, QStringLiteral("local "));
         },
         QStringLiteral("second\n"), QStringLiteral("local first\n")},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString name = QStringLiteral("ahead%1.txt").arg(++index);
        const QString path = WriteText(name, "first\n");
        SetModified(path, 1'700'000'000);
        MainWindow::WorkTab* tab = Open(window, path);
        std::shared_ptr<EditorFileWatch> watch = TabsOf(window).Watching().WatchOf(tab);
        ASSERT_TRUE(watch);
        Wait(watch->TickAsync()); // the first check after the watch started: nothing changed
        const std::size_t tabs = window->TabsById().size();

        WriteText(name, "second\n");
        SetModified(path, 1'700'000'100);
        watch->Signal();
        watch->StartReadAhead();
        ASSERT_TRUE(watch->PendingReadAhead());
        ASSERT_TRUE(ProcessEventsUntil([&] { return watch->PendingReadAhead()->Done; }));
        test.after(name, path, watch, tab);
        ASSERT_TRUE(clock.Armed);
        Wait(watch->TickAsync());
        EXPECT_FALSE(watch->PendingReadAhead());
        EXPECT_EQ(tab->Document->Text(), test.shown);
        EXPECT_FALSE(tab->Dirty);
        ASSERT_EQ(window->TabsById().size(), tabs + (test.draft.isEmpty() ? 0 : 1));
        if (!test.draft.isEmpty()) {
            EXPECT_EQ(TabFile(*tab).DiskStatus, FileWatching::RefreshedMessage);
            for (const auto& [id, other] : window->TabsById()) {
                if (!other->Path && other->Dirty) {
                    EXPECT_EQ(other->Document->Text(), test.draft);
                }
            }
        }
    }

    // A change after the read ahead that keeps the length and the time, and whose signal
    // comes only after the check: the check shows what was read, the next one the change.
    const QString path = WriteText("late.txt", "first\n");
    SetModified(path, 1'700'000'000);
    MainWindow::WorkTab* tab = Open(window, path);
    std::shared_ptr<EditorFileWatch> watch = TabsOf(window).Watching().WatchOf(tab);
    Wait(watch->TickAsync());
    WriteText("late.txt", "second\n");
    SetModified(path, 1'700'000'100);
    watch->Signal();
    watch->StartReadAhead();
    ASSERT_TRUE(ProcessEventsUntil([&] { return watch->PendingReadAhead()->Done; }));
    WriteText("late.txt", "SECOND\n");
    SetModified(path, 1'700'000'100);
    Wait(watch->TickAsync());
    EXPECT_EQ(tab->Document->Text(), QStringLiteral("second\n"));
    watch->Signal();
    Wait(watch->TickAsync());
    EXPECT_EQ(tab->Document->Text(), QStringLiteral("SECOND\n"));
    EXPECT_FALSE(tab->Dirty);
}

TEST_F(FileWatchingTest, AModifiedTabKeepsItsTextInARecoveryTabWhenItsFileChanges)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteText("busy.txt", "disk\n");
    MainWindow::WorkTab* tab = Open(window, path);
    ASSERT_TRUE(ProcessEventsUntil([&] { return TabFile(*tab).DiskSnapshot.has_value(); }));
    tab->Document->Insert(0, QStringLiteral("local "));
    ASSERT_TRUE(tab->Dirty);
    WriteText("busy.txt", "changed on disk\n");
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->TabsById().size() == 2; }, 10000));
    EXPECT_EQ(tab->Document->Text(), QStringLiteral("changed on disk\n"));
    EXPECT_FALSE(tab->Dirty);
    EXPECT_EQ(TabFile(*tab).DiskStatus, FileWatching::RefreshedMessage);
    MainWindow::WorkTab* draft = nullptr;
    for (const auto& [id, other] : window->TabsById())
        if (other.get() != tab)
            draft = other.get();
    ASSERT_TRUE(draft && draft->Editor);
    EXPECT_EQ(draft->Document->Text(), QStringLiteral("local disk\n"));
    EXPECT_FALSE(draft->Path);
    EXPECT_TRUE(draft->Dirty);
    EXPECT_EQ(draft->Group, tab->Group);
    EXPECT_EQ(window->SelectedIn(window->ActiveGroup()), tab);
}

TEST_F(FileWatchingTest, ARefusedRecoveryTabLeavesTheTextInItsTab)
{
    MainWindow* first = MakeWindow();
    MainWindow* second = MakeWindow(true, first->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    MainWindow::WorkTab* tab = Open(second, WriteText("elsewhere.txt", "precious\n"));
    tab->Document->Insert(0, QStringLiteral("very "));
    // The first window does not hold the tab: its workspace counts as closed.
    try {
        TabsOf(first).Recovery().PreserveEditorDraft(tab, Demo::RecoveryTabs::CaptureEditorView(tab));
        ADD_FAILURE() << "the recovery tab was not refused";
    } catch (const Demo::Platform::Error& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Рабочее пространство исходной вкладки закрыто."));
    }
    ASSERT_TRUE(tab->Editor);
    EXPECT_EQ(tab->Document->Text(), QStringLiteral("very precious\n"));
    EXPECT_EQ(tab->Editor->Document(), tab->Document.get());
    EXPECT_EQ(first->TabsById().size(), 0u);
    EXPECT_EQ(second->TabsById().size(), 1u);
}

// A tab that takes another window's document read nothing, so its watch starts without the
// check that covers a read: while that window watches the file at the same stamp, a change
// still reaches both. With no such watch the new tab checks the file at once.
TEST_F(FileWatchingTest, ASharedTabsWatchStartsWithoutACheckWhileAnotherViewWatchesTheFile)
{
    MainWindow* first = MakeWindow();
    MainWindow* second = MakeWindow(true, first->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    FakeClock firstClock;
    FakeClock secondClock;
    for (const auto& [window, clock] : {std::pair{first, &firstClock}, std::pair{second, &secondClock}}) {
        TabsOf(window).Watching().Clock = clock->Make();
        TabsOf(window).Watching().WatcherFactory = [](const QString&, std::function<void(bool)>) {
            return std::make_unique<FakeWatch>();
        };
    }
    const QString path = WriteText("shared.txt", "shared\n");
    MainWindow::WorkTab* source = Open(first, path);
    EXPECT_TRUE(firstClock.Armed) << "the window that read the file checks it";
    Wait(TabsOf(first).Watching().WatchOf(source)->TickAsync());

    const struct
    {
        const char* name;
        bool sourceWatches;
        bool checksAtStart;
    } cases[] = {{"the other view watches", true, false}, {"the other view does not", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentContentFor(*source).AutoRefresh = c.sourceWatches;
        TabsOf(first).Watching().WatchEditorFile(source);
        ASSERT_EQ(TabsOf(first).Watching().WatchOf(source) != nullptr, c.sourceWatches);
        secondClock.Armed = false;
        MainWindow::WorkTab* tab = Open(second, path);
        ASSERT_EQ(tab->Document, source->Document);
        std::shared_ptr<EditorFileWatch> watch = TabsOf(second).Watching().WatchOf(tab);
        ASSERT_TRUE(watch);
        EXPECT_EQ(secondClock.Armed, c.checksAtStart);
        watch->Signal();
        EXPECT_TRUE(secondClock.Armed) << "a change is checked";
        second->RemoveTab(tab);
    }
    delete second;
    delete first;
}

} // namespace
} // namespace Velkaris::Testing
