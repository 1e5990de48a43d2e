/*
 * Checks when a window's session checkpoint is written, what it contains and how failures reach
 * the user. Tests build windows and tabs, start a save through SaveSessionAsync, SessionTick or
 * the checkpoint object, and wait for it by running the event loop. Some install a writer double
 * that records the state and draft texts handed to it; others let the save reach the storage and
 * read it back with LoadCheckpoint. The window's WorkspaceSession carries the shared state: the
 * save gate and the set of storages whose session could not be read.
 */
#include "SessionsTestSupport.h"

#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "storage/DraftFiles.h"
#include "storage/SessionRecords.h"
#include "tabs/DocumentContent.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/AsyncSlot.h"
#include "window/WorkspaceSession.h"

#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::SessionState;
using Demo::SessionTab;

// Adds a writer that reads drafts and hands back references to them. Without references in the
// returned state, a test could not tell a reused draft from one read again.
class CheckpointSavingTest : public SessionsTest
{
protected:
    // The double gives every tab it read a draft reference, as the storage does, so that the
    // session can reuse it.
    std::shared_ptr<WriterDouble> InstallDraftingWriter()
    {
        auto writer = std::make_shared<WriterDouble>();
        // The lambda holds the shared pointer by value, so the double stays alive for as long as
        // this writer is installed, even if the test drops its own handle.
        Demo::CheckpointSaving::SetWriter([writer](Demo::StorageService&, const SessionState& state,
                                                   const Demo::SessionCheckpointStore::DraftReaderMap& readers,
                                                   const std::stop_token&, bool) {
            // Runs before anything is recorded, so a write that throws leaves Writes, Last and
            // Texts as they were.
            if (writer->Fail)
                writer->Fail();
            std::vector<SessionTab> tabs = *state.Tabs;
            for (SessionTab& tab : tabs) {
                auto reader = readers.find(tab.Id);
                // A tab without a reader keeps the draft reference it arrived with; that is how an
                // unchanged draft passes through without an entry in Texts.
                if (reader == readers.end())
                    continue;
                auto open = reader->second();
                QString text;
                // A small buffer makes longer drafts take several reads: "first edit" has ten
                // units and needs two full reads, then one returning 0 to end the loop.
                char16_t buffer[5];
                while (qsizetype count = open->Read(buffer, 5))
                    text.append(QStringView(buffer, count));
                writer->Texts[tab.Id] = text;
                // The write count is taken before it is incremented, so tab 3 in the first write
                // gets standalone/test-3-0.txt.
                tab.DraftRef = QStringLiteral("standalone/test-%1-%2.txt").arg(tab.Id).arg(writer->Writes.load());
                tab.DraftSha256 = QString(64, u'0');
            }
            SessionState written = Demo::Platform::With(state, [&](SessionState& s) { s.Tabs = tabs; });
            writer->Last = written;
            ++writer->Writes;
            // The returned state, with its new draft references, is what the session can compare
            // with and reuse at the next save.
            return written;
        });
        return writer;
    }
};

TEST_F(CheckpointSavingTest, TicksWriteOnlyWhenSomethingTheCheckpointHoldsChanged)
{
    auto writer = InstallDraftingWriter();
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* dirty = window->AddUntitledTab(QStringLiteral("first"), true);
    MainWindow::WorkTab* deferred = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
    SessionTab stored;
    // The stored record has to carry the id of the live tab it stands in for.
    stored.Id = deferred->Id;
    stored.Path = QStringLiteral("/data/later.txt");
    deferred->DeferredTab = stored;
    Wait(window->SaveSessionAsync());
    // This first write is the baseline that the cases below are compared with.
    ASSERT_EQ(writer->Writes, 1);
    EXPECT_EQ(writer->Texts[dirty->Id], QStringLiteral("first"));

    struct Case
    {
        const char* name;
        std::function<void()> change;
        bool writes;
        // Whether the dirty tab's text is read again. A write alone does not imply it: pinning
        // another tab writes a checkpoint but reuses the draft.
        bool rereadsDraft;
    };
    const Case cases[] = {
        {"nothing", [] {}, false, false},
        {"nothing again", [] {}, false, false},
        {"an equal line-ending map in a new object",
         [&] {
             // Switching to Mixed is a real change, so this case saves once by itself to make it
             // the baseline. It then assigns a second, equal format object, and the loop's save
             // must find nothing to write. Comparing the maps by identity instead of content would
             // fail here.
             DocumentContentFor(*dirty).Format = Demo::Editor::EditorFileFormat::From(
                 Demo::TextEncodingKind::Utf8, Demo::LineEndingKind::Mixed, Demo::LineEndingMap{Demo::LineEndingKind::Lf});
             writer->Writes = 0;
             Wait(window->SaveSessionAsync()); // the ending kind itself changed: one write
             writer->Writes = 0;
             writer->Texts.clear();
             DocumentContentFor(*dirty).Format = Demo::Editor::EditorFileFormat::From(
                 Demo::TextEncodingKind::Utf8, Demo::LineEndingKind::Mixed, Demo::LineEndingMap{Demo::LineEndingKind::Lf});
         },
         false, false},
        {"an edit", [&] { dirty->Document->Insert(5, QStringLiteral(" edit")); }, true, true},
        {"pinning the deferred tab", [&] { deferred->SetPinned(true); }, true, false},
        {"tinting the deferred tab", [&] { deferred->Tint = QColor(0x40, 0x80, 0xc0); }, true, false},
        {"renaming the deferred tab", [&] { deferred->DeferredTab->CustomTitle = QStringLiteral("Позже"); }, true, false},
        {"the dirty flag alone", [&] { dirty->Dirty = !dirty->Dirty; }, true, false},
        {"a closed tab",
         [&] {
             SessionTab closed;
             closed.Id = 900;
             closed.Path = QStringLiteral("/data/closed.txt");
             window->ClosedTabs()->insert(window->ClosedTabs()->begin(), closed);
         },
         true, false},
    };
    // The cases build on each other: what one case saves is the baseline for the next, so
    // reordering them changes what each one tests.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // Cleared after the change, so that writes made inside a case are not counted.
        writer->Writes = 0;
        writer->Texts.clear();
        Wait(window->SaveSessionAsync());
        EXPECT_EQ(writer->Writes, c.writes ? 1 : 0);
        // count is used because operator[] would insert an entry and make an unread draft look
        // read.
        EXPECT_EQ(writer->Texts.count(dirty->Id), c.rereadsDraft ? 1u : 0u);
    }
    // The unchanged draft was handed over by reference, not read again.
    const SessionTab& last = writer->Last.Tabs->front();
    EXPECT_TRUE(last.DraftRef.has_value());
    EXPECT_EQ(writer->Texts.count(dirty->Id), 0u);
    // The deferred tab's record now follows what was written.
    EXPECT_EQ(deferred->DeferredTab->CustomTitle, QStringLiteral("Позже"));
}

// Installs no writer double, so the drafts and the layout are checked as they come back from
// storage. It covers a clean file, an untitled tab, and then both of them edited.
TEST_F(CheckpointSavingTest, ACheckpointReadsBackThroughTheStore)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteText(QStringLiteral("a.txt"), "alpha\n");
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* untitled = window->AddUntitledTab(QStringLiteral("hello"), true);
    Wait(window->SaveSessionAsync());

    std::optional<SessionState> loaded = LoadCheckpoint();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->Tabs->size(), 2u);
    const SessionTab& file = (*loaded->Tabs)[0];
    const SessionTab& draft = (*loaded->Tabs)[1];
    EXPECT_EQ(file.Path, path);
    // A clean file tab is stored by its path alone; the untitled tab is the reverse, with a draft
    // and no path.
    EXPECT_FALSE(file.DraftRef);
    EXPECT_EQ(draft.Id, untitled->Id);
    EXPECT_FALSE(draft.Path);
    ASSERT_TRUE(draft.DraftRef);
    EXPECT_EQ(DraftText(draft), QStringLiteral("hello"));
    // Active is an index into Tabs, not a tab id: 1 is the untitled tab, added last.
    EXPECT_EQ(loaded->Active, 1);
    ASSERT_TRUE(loaded->Layout);
    EXPECT_EQ(*loaded->Layout->Tabs, (std::vector<std::int64_t>{file.Id, draft.Id}));

    // An edit writes a new draft; the file tab turned dirty gets one too.
    untitled->Document->Insert(5, QStringLiteral(", world"));
    MainWindow::WorkTab* fileTab = window->TabsById().at(file.Id).get();
    // The edit makes the file tab differ from its file, so the next checkpoint must hold its text
    // as well as its path.
    fileTab->Document->Insert(0, QStringLiteral(">"));
    Wait(window->SaveSessionAsync());
    loaded = LoadCheckpoint();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(DraftText((*loaded->Tabs)[1]), QStringLiteral("hello, world"));
    ASSERT_TRUE((*loaded->Tabs)[0].DraftRef);
    EXPECT_EQ(DraftText((*loaded->Tabs)[0]), QStringLiteral(">alpha\n"));
}

TEST_F(CheckpointSavingTest, WindowsOnOneStorageWriteOneCheckpointWithThePrimaryWindowsLayout)
{
    auto session = std::make_shared<MainWindow::WorkspaceSession>();
    const QString key = QStringLiteral("window:0123456789abcdef0123456789abcdef");
    session->ShareSession(QStringLiteral("default"), key, session->DefaultStore());
    // The secondary window is made first and later starts the save, so neither creation order nor
    // the saving window can explain why the primary's tabs and size come out first.
    MainWindow* secondary = MakeWindow(true, session, key);
    MainWindow* primary = MakeWindow(true, session);
    // The rest of the test has meaning only if both windows write to the same storage.
    ASSERT_EQ(&secondary->SessionStorage(), &primary->SessionStorage());
    primary->resize(900, 640);
    secondary->resize(700, 500);
    // The sizes must have reached both windows before the save captures them.
    ASSERT_TRUE(ProcessEventsUntil([&] { return primary->size() == QSize(900, 640) && secondary->size() == QSize(700, 500); }));
    MainWindow::WorkTab* s1 = secondary->AddUntitledTab(QStringLiteral("s1"), true);
    MainWindow::WorkTab* p1 = primary->AddUntitledTab(QStringLiteral("p1"), true);
    MainWindow::WorkTab* p2 = primary->AddUntitledTab(QStringLiteral("p2"), true);
    // Selects the first tab rather than the last one added, so the expected Active of 0 comes from
    // an explicit choice.
    primary->Select(p1);

    Wait(secondary->SaveSessionAsync());
    std::optional<SessionState> loaded = LoadCheckpoint();
    ASSERT_TRUE(loaded);
    std::vector<std::int64_t> ids;
    for (const SessionTab& tab : *loaded->Tabs)
        ids.push_back(tab.Id);
    // Tabs of both windows are in the one checkpoint, the primary's first: p1, p2, s1.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{p1->Id, p2->Id, s1->Id}));
    EXPECT_EQ(loaded->WindowWidth, 900);
    EXPECT_EQ(loaded->WindowHeight, 640);
    EXPECT_EQ(loaded->Active, 0);
    ASSERT_TRUE(loaded->Layout);
    // The layout lists the primary's tabs alone, although s1 is stored in Tabs.
    EXPECT_EQ(*loaded->Layout->Tabs, (std::vector<std::int64_t>{p1->Id, p2->Id}));
    EXPECT_EQ(loaded->ActiveGroupId, primary->ActiveGroup()->Id);
    EXPECT_EQ(DraftText((*loaded->Tabs)[2]), QStringLiteral("s1"));
}

TEST_F(CheckpointSavingTest, SizesThatAreNotNumbersAndActiveTabsNotCapturedTakeTheirDefaults)
{
    auto writer = InstallWriterDouble();
    MainWindow* window = MakeWindow();
    window->AddUntitledTab(QString(), true);
    MainWindow::WorkTab* second = window->AddUntitledTab(QString(), true);
    MainWindow::WorkTab* terminal = window->AddTabTo(window->ActiveGroup(), std::nullopt, true);
    // A special tab is left out of the checkpoint, which is why two tabs are expected below
    // although the window has three.
    terminal->IsSpecial = true;
    auto& checkpoints = SessionsOf(window).Checkpoints();
    struct Case
    {
        const char* name;
        double width, height;
        MainWindow::WorkTab* selected;
        double expectedWidth, expectedHeight;
        int expectedActive;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In the first row both sizes fall back to 1080 by 700, and the selected terminal has no place
    // among the stored tabs, so Active becomes 0. In the second row the size is kept and the
    // second tab gives index 1.
    const Case cases[] = {
        {"NaN and infinity, the terminal selected", nan, inf, terminal, 1080, 700, 0},
        {"a plain size, the second tab selected", 1000, 650, second, 1000, 650, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->Select(c.selected);
        // A real capture supplies the other fields; the size is then overwritten, since a window
        // can't be resized to NaN or infinity.
        auto view = Demo::SessionCapture::CaptureWorkspaceView(*window);
        view.Width = c.width;
        view.Height = c.height;
        std::vector<Demo::CheckpointSaving::View> views{{window, view}};
        const std::optional<SessionState> written =
            Wait(checkpoints.SaveSessionViewsAsync(window->SessionStorage(), views, std::nullopt, true, {}, {}));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->WindowWidth, c.expectedWidth);
        EXPECT_EQ(written->WindowHeight, c.expectedHeight);
        EXPECT_EQ(written->Active, c.expectedActive);
        EXPECT_EQ(written->Tabs->size(), 2u);
    }
}

TEST_F(CheckpointSavingTest, AnUnreadableSessionIsSetAsideUnchangedAndAFreshOneWritten)
{
    MainWindow* window = MakeWindow();
    Demo::StorageService& storage = window->SessionStorage();
    const QString sessionDir = storage.SessionDirectory();
    ASSERT_TRUE(QDir().mkpath(sessionDir + QStringLiteral("/checkpoint-1-damaged")));
    const QByteArray pointer = "checkpoint-1-damaged";
    WriteFileBytes(sessionDir + QStringLiteral("/latest.json"), pointer);
    // The manifest is cut off in the middle of its JSON, so the pointer leads to a checkpoint that
    // exists but can't be parsed.
    WriteFileBytes(sessionDir + QStringLiteral("/checkpoint-1-damaged/manifest.json"), "{ \"tabs\": [ broken");
    // Loading reports the damage as an empty result, not as an exception.
    EXPECT_FALSE(storage.Sessions().LoadSession(std::stop_token()));
    const QString key = Demo::StorageCacheKey(storage);
    // Marks the storage by hand as one whose session could not be read; this is the state in which
    // the save has to set the old data aside first.
    window->Session()->UnavailableSessions.insert(key);
    // Emptied so that the text found at the end must come from the save.
    window->SetStatus(QString());

    window->AddUntitledTab(QStringLiteral("kept"), true);
    Wait(window->SaveSessionAsync());

    const QStringList damaged = QDir(sessionDir).entryList({QStringLiteral("damaged-*")}, QDir::Dirs);
    ASSERT_EQ(damaged.size(), 1);
    // The old bytes have to survive exactly, as they may be all that is left of the user's
    // session.
    EXPECT_EQ(ReadFileBytes(sessionDir + u'/' + damaged[0] + QStringLiteral("/latest.json")), pointer);
    std::optional<SessionState> loaded = LoadCheckpoint();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->Tabs->size(), 1u);
    EXPECT_EQ(DraftText(loaded->Tabs->front()), QStringLiteral("kept"));
    // With the mark gone, later saves treat the storage as usable again.
    EXPECT_FALSE(window->Session()->UnavailableSessions.contains(key));
    EXPECT_FALSE(window->StatusText().isEmpty());
}

TEST_F(CheckpointSavingTest, WhileAnUnreadableSessionCannotBeSetAsideOnlyLosingSavesAreRefused)
{
    auto writer = InstallWriterDouble();
    writer->Fail = [] { Demo::Platform::ThrowError(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("Отказ записи.")); };
    MainWindow* window = MakeWindow();
    const QString key = Demo::StorageCacheKey(window->SessionStorage());
    // The mark stays during the whole test, and the failing writer keeps any save from replacing
    // the session.
    window->Session()->UnavailableSessions.insert(key);
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("unsaved"), true);
    auto& checkpoints = SessionsOf(window).Checkpoints();

    // A plain save skips the storage quietly.
    EXPECT_NO_THROW(Wait(window->SaveSessionAsync()));

    // Forgetting history refuses.
    SessionTab forgotten;
    forgotten.Id = 77;
    try {
        // The save is expected to throw here, unlike the plain one above, because skipping it
        // silently would let the caller believe the entry was forgotten.
        Wait(checkpoints.SaveWorkspaceSessionAsync(nullptr, forgotten));
        ADD_FAILURE() << "forgetting history while the session is unavailable did not fail";
    } catch (const Demo::Platform::Error& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Сеанс недоступен. История оставлена без изменений."));
    }

    // Closing with unsaved work refuses and keeps the window.
    window->close();
    // The refusal arrives through the event loop, so the test waits until the window has stopped
    // closing before it looks at it.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->IsClosing(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->StatusText(), QStringLiteral("Не удалось записать сессию. Сеанс недоступен. Сохраните новые "
                                                   "правки в отдельные файлы перед закрытием окна."));

    // With nothing unsaved the close goes on.
    window->RemoveTab(tab);
    // The window may be deleted as it closes. QPointer then turns null, and the condition tests
    // that before calling IsClosed.
    QPointer<MainWindow> guarded(window);
    window->close();
    EXPECT_TRUE(ProcessEventsUntil([&] { return !guarded || guarded->IsClosed(); }));
}

// A checkpoint the disk refuses is told once in the window's notice, in the user's words,
// and not again at every tick; the first checkpoint written again takes the notice away.
TEST_F(CheckpointSavingTest, AFailingCheckpointIsToldOnceAndClearedByTheNextWrite)
{
    auto writer = InstallDraftingWriter();
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("first"), true);
    std::atomic<int> attempts = 0;
    // Read by the writer at each attempt, so the test steers the next tick by assigning it: an
    // errno value fails the write, 0 lets it through.
    int error = ENOSPC;
    writer->Fail = [&] {
        ++attempts;
        if (error)
            throw Demo::Platform::ErrorFromErrno(error, QStringLiteral("write"), QStringLiteral("/profile/session"));
    };
    // One tick, to its end: the writer was called and the save slot is free again.
    const auto tick = [&] {
        const int before = attempts;
        // A failed ASSERT leaves only this lambda, not the test around it.
        ASSERT_TRUE(window->SessionTick());
        // Waiting for the attempt alone is not enough: until the gate's count is back to at least
        // 1 the save still holds the slot, and the following tick could not start its own.
        ASSERT_TRUE(ProcessEventsUntil(
            [&] { return attempts > before && window->Session()->SessionSaveGate().CurrentCount() >= 1; }));
    };
    tick();
    const std::optional<QString> told = window->ProblemNoticeShown();
    ASSERT_TRUE(told.has_value());
    EXPECT_TRUE(told->startsWith(QStringLiteral("Сессия не сохранена. Не удалось записать «/profile/session»: на диске нет места.")))
        << told->toStdString();
    EXPECT_TRUE(told->endsWith(QStringLiteral("Несохранённый текст цел, пока программа открыта."))) << told->toStdString();
    EXPECT_NE(window->StatusText(), *told);

    // Closed by the user, it stays closed while the ticks fail alike.
    window->findChild<QPushButton*>(QStringLiteral("ProblemNoticeDismiss"))->click();
    // An edit gives the tick something new to write, so the notice stays away although another
    // attempt has failed.
    tab->Editor->Document()->Insert(0, QStringLiteral("more "));
    tick();
    EXPECT_EQ(window->ProblemNoticeShown(), std::nullopt);

    // Shown again for a new failure, gone with the next checkpoint written.
    error = EROFS;
    // A different error counts as a new failure, so the notice the user dismissed comes back.
    tab->Editor->Document()->Insert(0, QStringLiteral("again "));
    tick();
    ASSERT_TRUE(window->ProblemNoticeShown().has_value());
    EXPECT_TRUE(window->ProblemNoticeShown()->contains(QStringLiteral("только для чтения")));
    error = 0;
    const int writes = writer->Writes;
    // Nothing was edited since the last failed tick, yet this one must write: a failed attempt may
    // not be taken for a saved state.
    tick();
    EXPECT_EQ(writer->Writes, writes + 1);
    EXPECT_EQ(window->ProblemNoticeShown(), std::nullopt);
    // Each insertion went to the front, so the text shows that the edits made during both failures
    // reached the checkpoint.
    EXPECT_EQ(writer->Texts[tab->Id], QStringLiteral("again more first"));
}

TEST_F(CheckpointSavingTest, RenamingATabNotLoadedYetIsWrittenAtOnce)
{
    auto writer = InstallWriterDouble();
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* deferred = window->AddTabTo(window->ActiveGroup(), std::nullopt, true);
    SessionTab stored;
    stored.Id = deferred->Id;
    stored.Path = QStringLiteral("/data/later.txt");
    deferred->DeferredTab = stored;
    Wait(window->SaveSessionAsync());
    // The save above recorded the tab under its old title; from here on a write can come only from
    // the rename.
    writer->Writes = 0;

    auto rename = window->RenameTabAsync(deferred);
    // Looked up without running the event loop, so the dialog must already exist when
    // RenameTabAsync first suspends.
    QDialog* dialog = window->findChild<QDialog*>(QStringLiteral("PromptDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("PromptText"))->setText(QStringLiteral("Позже"));
    dialog->findChild<QPushButton*>(QStringLiteral("PromptOk"))->click();
    Wait(std::move(rename));
    // The test asks for no save after the rename, so this one write was started by the rename
    // itself.
    EXPECT_EQ(writer->Writes, 1);
    ASSERT_EQ(writer->Last.Tabs->size(), 1u);
    EXPECT_EQ(writer->Last.Tabs->front().CustomTitle, QStringLiteral("Позже"));
}

} // namespace
} // namespace Velkaris::Testing
