/*
 * Checks what happens when a tab is moved to another window, and where a window made for a dropped
 * tab is placed. Most tests make a source and a target on one session, call `TransferTab` and look
 * the tab up in the target by its id, because the move makes a new `WorkTab` there. A target made
 * without a window key shares the source's storage and the tab simply goes over. A target with a
 * `window:` key has its own storage, so a move also involves checkpoint order, stored drafts and
 * the record of drafts to hand back.
 */
#include "SessionsTestSupport.h"

#include "storage/WorkspaceCatalog.h"
#include "tabs/DocumentContent.h"
#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/TabTransfer.h"
#include "window/WorkspaceSession.h"

#include <mutex>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
namespace TabTransfer = Demo::TabTransfer;

// The expected values follow one order: the size is first cut to the area, though never below the
// minimum, then the window goes 65 left of and 18 above the drop, and last it is pushed back
// inside the area.
TEST(TabWindowPlacement, TheWindowLandsBesideTheDropAndStaysOnTheWorkingArea)
{
    const QRect screen(0, 0, 1280, 800);
    struct Case
    {
        const char* name;
        QPoint drop;
        QSize size, minimum;
        std::optional<QRect> area;
        TabTransfer::Placement expected;
    };
    // Traced for the drop at (1000, 500): a 300 wide window goes to 1000 - 65 = 935 and ends at
    // 1235, inside 1280. A 400 wide one would end at 1335, so it moves to 1280 - 400 = 880. With a
    // minimum of 1400 the width can't shrink to 1280, so the window starts at the left edge and
    // runs over the right one.
    const Case cases[] = {
        {"room enough", {1000, 500}, {300, 200}, {100, 100}, screen, {{935, 482}, {300, 200}}},
        {"past the right edge: moved left", {1000, 500}, {400, 200}, {100, 100}, screen, {{880, 482}, {400, 200}}},
        {"past the bottom: moved up", {1000, 700}, {300, 200}, {100, 100}, screen, {{935, 600}, {300, 200}}},
        {"left of the area: moved right", {20, 10}, {300, 200}, {100, 100}, QRect(0, 30, 1280, 770),
         {{0, 30}, {300, 200}}},
        {"wider than the area: narrowed", {1000, 500}, {1500, 900}, {100, 100}, screen, {{0, 0}, {1280, 800}}},
        {"not below its minimum", {1000, 500}, {1500, 300}, {1400, 100}, screen, {{0, 482}, {1400, 300}}},
        {"a second screen to the right", {2000, 500}, {300, 200}, {100, 100}, QRect(1280, 0, 1920, 1080),
         {{1935, 482}, {300, 200}}},
        {"no screen under the point", {5000, -40}, {1500, 900}, {100, 100}, std::nullopt, {{4935, -58}, {1500, 900}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without an area nothing is cut or pushed: (5000, -40) becomes (4935, -58), negative
        // coordinate included, and the size stays as asked.
        const TabTransfer::Placement placed = TabTransfer::PlaceTabWindow(c.drop, c.size, c.minimum, c.area);
        EXPECT_EQ(placed.Position, c.expected.Position);
        EXPECT_EQ(placed.Size, c.expected.Size);
    }
}

class TabTransferTest : public SessionsTest
{
protected:
    static MainWindow::WorkTab* OnlyTab(MainWindow* window)
    {
        return window->TabsById().size() == 1 ? window->TabsById().begin()->second.get() : nullptr;
    }
};

TEST_F(TabTransferTest, ADirtyTabKeepsItsUndoHistoryDirtyMarkAndCaretAndItsEmptiedWindowCloses)
{
    // Installed before the windows are made, so that the checkpoints they cause go to the double
    // and not to the storage.
    InstallWriterDouble();
    MainWindow* source = MakeWindow();
    MainWindow* target = MakeWindow(true, source->Session());
    MainWindow::WorkTab* tab = source->AddUntitledTab(QString(), true);
    // Two separate inserts give the history two steps; the second goes in at 5, the length of
    // "first".
    tab->Document->Insert(0, QStringLiteral("first"));
    tab->Document->Insert(5, QStringLiteral(" second"));
    // The dirty mark may come only with the event loop, so the move waits for it; otherwise the
    // check of `Dirty` in the target would prove nothing.
    ProcessEventsUntil([&] { return tab->Dirty; });
    tab->Editor->TextArea()->Caret().SetOffset(3);
    const std::int64_t id = tab->Id;
    // Holds the document beyond the source tab's life, to compare it with the one the new editor
    // shows.
    const auto document = tab->Document;
    const std::size_t targetTabs = target->TabsById().size();

    // `tab` must not be used after this call, since the source drops its tab. What is needed
    // later, the id and the document, was taken before.
    source->TransferTab(tab, target, target->ActiveGroup(), nullptr);

    ASSERT_EQ(target->TabsById().size(), targetTabs + 1);
    ASSERT_TRUE(target->TabsById().contains(id));
    MainWindow::WorkTab* moved = target->TabsById().at(id).get();
    ASSERT_NE(moved->Editor, nullptr);
    EXPECT_EQ(moved->Editor->Document(), document.get());
    EXPECT_TRUE(moved->Dirty);
    EXPECT_EQ(moved->Editor->TextArea()->Caret().Offset(), 3);
    // Undoing through the new editor takes back only " second", which shows that the history came
    // along with the document and wasn't started afresh from its text.
    EXPECT_TRUE(moved->Editor->Undo());
    EXPECT_EQ(document->Text(), QStringLiteral("first"));
    EXPECT_TRUE(source->TabsById().empty());
    // The emptied window closes through the event loop, not necessarily before `TransferTab`
    // returns.
    EXPECT_TRUE(ProcessEventsUntil([&] { return !source->IsOpenWindow(); }));
}

// A tab moved to another window is made anew there: what its content keeps beyond its view
// goes along, the JSON check the user turned off (no check starts in the target) and the
// record of a stored draft shown page by page.
TEST_F(TabTransferTest, AMovedTabKeepsItsJsonCheckChoiceAndItsStoredDraftRecord)
{
    InstallWriterDouble();
    MainWindow* source = MakeWindow();
    MainWindow* target = MakeWindow(true, source->Session());
    // The trailing comma makes this invalid JSON, so a check started by mistake would have
    // something to report.
    MainWindow::WorkTab* json = source->AddUntitledTab(QStringLiteral("{\"a\": 1,}"), true);
    Demo::DocumentContentFor(*json).Json.ValidationDisabled = true;
    MainWindow::WorkTab* draft = source->AddTabTo(source->ActiveGroup(), std::nullopt, false);
    Demo::SessionTab record;
    // Only the record travels here and no draft is read, so the reference needn't name an existing
    // file. Both windows use one storage; to another storage such a tab would be refused.
    record.DraftRef = QStringLiteral("checkpoint-1/draft-1.txt");
    Demo::DocumentContentFor(*draft).Log.PagedDraft = record;
    const std::int64_t jsonId = json->Id;
    const std::int64_t draftId = draft->Id;

    source->TransferTab(json, target, target->ActiveGroup(), nullptr);
    source->TransferTab(draft, target, target->ActiveGroup(), nullptr);

    ASSERT_TRUE(target->TabsById().contains(jsonId));
    const MainWindow::WorkTab& movedJson = *target->TabsById().at(jsonId);
    ASSERT_NE(movedJson.Editor, nullptr);
    EXPECT_TRUE(Demo::TabJsonCheck(movedJson).ValidationDisabled);
    // Keeping the flag isn't enough: attaching the editor in the target could start a check before
    // the flag arrives, and a set `Run` would show that.
    EXPECT_FALSE(Demo::TabJsonCheck(movedJson).Run) << "no check starts for the moved editor";
    ASSERT_TRUE(target->TabsById().contains(draftId));
    const std::optional<Demo::SessionTab>& movedRecord = Demo::TabPagedDraft(*target->TabsById().at(draftId));
    ASSERT_TRUE(movedRecord);
    EXPECT_EQ(movedRecord->DraftRef, record.DraftRef);
}

// What a tab knows of its file on disk goes along with it: the stamp a later check compares,
// the disk status the status line shows and the encodings its next read and save use.
TEST_F(TabTransferTest, AMovedTabKeepsWhatItKnowsOfItsFile)
{
    InstallWriterDouble();
    MainWindow* source = MakeWindow();
    MainWindow* target = MakeWindow(true, source->Session());
    MainWindow::WorkTab* tab = source->AddUntitledTab(QStringLiteral("text"), true);
    Demo::FileContent& file = Demo::DocumentContentFor(*tab).File;
    file.Stamp = Demo::FileStamp{4, 638'000'000'000'000'000, QString(64, u'C')};
    file.DiskStatus = QStringLiteral("Файл изменён на диске");
    file.EncodingOverride = Demo::TextEncodingKind::Windows1251;
    file.DiskEncoding = Demo::TextEncodingKind::Utf16LittleEndian;
    file.AutoDetectEncoding = false;
    // A copy, because `file` refers to the content of the source tab, which is gone after the
    // move.
    const Demo::FileContent before = file;
    const std::int64_t id = tab->Id;

    source->TransferTab(tab, target, target->ActiveGroup(), nullptr);

    ASSERT_TRUE(target->TabsById().contains(id));
    const MainWindow::WorkTab& moved = *target->TabsById().at(id);
    const Demo::FileContent& after = Demo::TabFile(moved);
    EXPECT_EQ(after.Stamp, before.Stamp);
    EXPECT_EQ(after.DiskStatus, before.DiskStatus);
    EXPECT_EQ(after.EncodingOverride, before.EncodingOverride);
    // The two encodings differ on purpose: with both set, the next read goes by the one found on
    // disk, not by the override, so this fails if `DiskEncoding` is lost on the way.
    EXPECT_EQ(Demo::TabReadEncoding(moved), Demo::TextEncodingKind::Utf16LittleEndian);
}

// What the content keeps of the text goes along as well: its format (the next save's
// encoding and line endings), its revision (work that read the text before the move still
// finds it unchanged), restored edits its file lacks, how its file was asked to open and an
// automatic refresh the user turned off.
TEST_F(TabTransferTest, AMovedTabKeepsItsFormatRevisionRestoredEditsOpenModeAndAutoRefresh)
{
    InstallWriterDouble();
    MainWindow* source = MakeWindow();
    MainWindow* target = MakeWindow(true, source->Session());
    // A bare tab whose content is filled in by hand, so that each value differs from what a newly
    // made tab would have; the second tab gets its revision from a real edit.
    MainWindow::WorkTab* tab = source->AddTabTo(source->ActiveGroup(), std::nullopt, false);
    Demo::DocumentContent& content = Demo::DocumentContentFor(*tab);
    content.Format = Demo::Editor::EditorFileFormat::From(Demo::TextEncodingKind::Utf16BigEndian, Demo::LineEndingKind::CrLf);
    content.Revision = 7;
    content.RestoredDirty = true;
    content.OpenMode = MainWindow::FileOpenMode::PagedEditor;
    content.AutoRefresh = false;
    MainWindow::WorkTab* typed = source->AddUntitledTab(QString(), true);
    typed->Document->Insert(0, QStringLiteral("typed"));
    const std::int64_t typedRevision = Demo::TabRevision(*typed);
    // Guards the later comparison: if the revision were still 0, a target that started counting
    // afresh would pass too.
    ASSERT_GT(typedRevision, 0);
    const std::int64_t id = tab->Id;
    const std::int64_t typedId = typed->Id;

    source->TransferTab(tab, target, target->ActiveGroup(), nullptr);
    source->TransferTab(typed, target, target->ActiveGroup(), nullptr);

    ASSERT_TRUE(target->TabsById().contains(id));
    MainWindow::WorkTab& moved = *target->TabsById().at(id);
    EXPECT_EQ(Demo::TabFormat(moved).Encoding, Demo::TextEncodingKind::Utf16BigEndian);
    EXPECT_EQ(Demo::TabFormat(moved).Ending, Demo::LineEndingKind::CrLf);
    EXPECT_EQ(Demo::TabRevision(moved), 7);
    EXPECT_TRUE(Demo::TabRestoredDirty(moved));
    // The two questions differ for a paged editor: it counts as a log tab, yet it wasn't asked to
    // open as a log. Both answers depend on the moved `OpenMode`.
    EXPECT_TRUE(moved.IsLog());
    EXPECT_FALSE(moved.OpensAsLog()) << "a paged editor";
    EXPECT_FALSE(target->TabAutoRefresh(&moved));
    ASSERT_TRUE(target->TabsById().contains(typedId));
    EXPECT_EQ(Demo::TabRevision(*target->TabsById().at(typedId)), typedRevision);
}

// A coroutine holding a tab that moves on to another window goes on with it there; it learns
// of the move (the source no longer owns the tab) and of the tab's end.
TEST_F(TabTransferTest, ARefToAMovedTabFollowsItAndEndsWithIt)
{
    InstallWriterDouble();
    MainWindow* source = MakeWindow();
    MainWindow* target = MakeWindow(true, source->Session());
    // Keeps the source from being emptied, which would close it, while it is still asked below
    // whether it owns the tab.
    source->AddUntitledTab(QStringLiteral("stays"), false);
    MainWindow::WorkTab* tab = source->AddUntitledTab(QStringLiteral("moves"), true);
    const Demo::TabRef ref = tab;

    source->TransferTab(tab, target, target->ActiveGroup(), nullptr);

    // The ref was taken from the source's tab, but it now gives the target's new object. A raw
    // pointer held across the move would dangle.
    MainWindow::WorkTab* moved = ref.Get();
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->Document->Text(), QStringLiteral("moves"));
    EXPECT_TRUE(target->Owns(*moved));
    EXPECT_FALSE(source->Owns(*moved));
    // Removing the tab from its present window ends the ref as well, so a coroutine has to call
    // `Get` again after each await and expect null.
    target->RemoveTab(moved);
    EXPECT_EQ(ref.Get(), nullptr);
}

// A moved tab may start work before the source lets go of it (a log tab's deferred restore
// runs as soon as it is shown): refs to the new tab and to the old one, and to a tab moved
// twice, all lead to where it is now, and end with it.
TEST(TabRefTest, RefsTakenOnEitherSideOfAMoveFollowTheTab)
{
    // All three stand for one tab at successive places, hence the same id; no window or group is
    // needed to test the refs alone.
    auto first = std::make_unique<MainWindow::WorkTab>(7, nullptr);
    auto second = std::make_unique<MainWindow::WorkTab>(7, nullptr);
    auto third = std::make_unique<MainWindow::WorkTab>(7, nullptr);
    const Demo::TabRef toFirst = first.get();
    const Demo::TabRef toSecond = second.get();
    // The identity has to be handed over while the old tab still exists; destroying it first would
    // end its refs instead of leading them on.
    first->HandIdentityTo(*second);
    first.reset();
    EXPECT_EQ(toFirst.Get(), second.get());
    // A ref taken on the new tab before the handover must stay valid, though the tab then takes
    // over the identity of the old one.
    EXPECT_EQ(toSecond.Get(), second.get());

    const Demo::TabRef toThird = third.get();
    // The second handover has to carry along the refs that `second` itself took over from `first`,
    // so that `toFirst` reaches `third` across two moves.
    second->HandIdentityTo(*third);
    second.reset();
    for (const Demo::TabRef* ref : {&toFirst, &toSecond, &toThird})
        EXPECT_EQ(ref->Get(), third.get());
    third.reset();
    for (const Demo::TabRef* ref : {&toFirst, &toSecond, &toThird})
        EXPECT_EQ(ref->Get(), nullptr);
}

TEST_F(TabTransferTest, BusySavingAndPageEditingTabsStay)
{
    InstallWriterDouble();
    MainWindow* source = MakeWindow();
    MainWindow* target = MakeWindow(true, source->Session());
    struct Case
    {
        const char* name;
        std::function<void(MainWindow::WorkTab*)> mark;
    };
    // Each row sets one state in which work on the tab is still under way, and each alone must be
    // enough to refuse the move.
    const Case cases[] = {
        {"being encrypted or closed", [](MainWindow::WorkTab* tab) { tab->IsBusy = true; }},
        {"being saved", [](MainWindow::WorkTab* tab) { DocumentContentFor(*tab).Saving = true; }},
        {"a page edit pending", [](MainWindow::WorkTab* tab) {
             Demo::LogContent& log = Demo::DocumentContentFor(*tab).Log;
             log.Widget = tab->Editor;
             log.HasPendingEdit = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow::WorkTab* tab = source->AddUntitledTab(QStringLiteral("text"), true);
        c.mark(tab);
        const std::int64_t id = tab->Id;
        source->TransferTab(tab, target, target->ActiveGroup(), nullptr);
        // A refusal has to leave the tab where it was: it is still in the source under its id and
        // nothing was added to the target.
        EXPECT_TRUE(source->TabsById().contains(id));
        EXPECT_FALSE(target->TabsById().contains(id));
        // The refused tab stays in the source while later rows run, so its marks are taken off
        // before the next one is added.
        tab->IsBusy = DocumentContentFor(*tab).Saving = false;
        Demo::DocumentContentFor(*tab).Log = {};
    }
}

TEST_F(TabTransferTest, ATabMovedIntoAWindowHoldingItsIdGetsANewIdAndBothStay)
{
    InstallWriterDouble();
    MainWindow* source = MakeWindow();
    MainWindow* target = MakeWindow(true, source->Session());
    MainWindow::WorkTab* tab = source->AddUntitledTab(QStringLiteral("moving"), true);
    const std::int64_t id = tab->Id;
    // A copy of the workspace holds a tab of the same id.
    MainWindow::WorkTab* copy = target->AddTabTo(target->ActiveGroup(), id, true);
    // The id can't identify the moved tab in the target, as the copy holds it already; the shared
    // document can.
    const auto movingDocument = tab->Document;

    source->TransferTab(tab, target, target->ActiveGroup(), nullptr);

    ASSERT_TRUE(target->TabsById().contains(id));
    // The tab that was there first keeps its id and its object. If both have id 3, the copy stays
    // 3 and the arriving tab gets a higher number.
    EXPECT_EQ(target->TabsById().at(id).get(), copy);
    ASSERT_EQ(target->TabsById().size(), 2u);
    MainWindow::WorkTab* moved = nullptr;
    for (const auto& [otherId, other] : target->TabsById())
        if (otherId != id)
            moved = other.get();
    ASSERT_NE(moved, nullptr);
    EXPECT_GT(moved->Id, id);
    EXPECT_EQ(moved->Document, movingDocument);
    EXPECT_EQ(movingDocument->Text(), QStringLiteral("moving"));
}

TEST_F(TabTransferTest, AMoveToAnotherStorageWritesTheTargetsCheckpointFirst)
{
    // The writer runs on a pool thread while the test reads `writes` on its own, so every access
    // goes through this mutex.
    std::mutex lock;
    std::vector<std::pair<QString, std::vector<std::int64_t>>> writes;
    Demo::CheckpointSaving::SetWriter([&](Demo::StorageService& storage, const Demo::SessionState& state,
                                          const Demo::SessionCheckpointStore::DraftReaderMap&, const std::stop_token&, bool) {
        // Notes which tabs each checkpoint holds, so that the test can tell both the order of the
        // storages and whether the moved tab was in the first write.
        std::vector<std::int64_t> ids;
        for (const Demo::SessionTab& tab : *state.Tabs)
            ids.push_back(tab.Id);
        std::lock_guard guard(lock);
        writes.emplace_back(Demo::StorageCacheKey(storage), ids);
        return state;
    });
    MainWindow* source = MakeWindow();
    MainWindow* target = MakeWindow(true, source->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    // With one common storage there would be no order to check, so the test stops here if the
    // window key gave no separate one.
    ASSERT_NE(Demo::StorageCacheKey(source->SessionStorage()), Demo::StorageCacheKey(target->SessionStorage()));
    source->AddUntitledTab(QStringLiteral("stays"), true);
    MainWindow::WorkTab* tab = source->AddUntitledTab(QStringLiteral("moves"), true);
    const std::int64_t id = tab->Id;
    {
        std::lock_guard guard(lock);
        // Drops the writes recorded while the windows and tabs were set up, so that the front
        // entry belongs to the move.
        writes.clear();
    }
    source->TransferTab(tab, target, target->ActiveGroup(), nullptr);
    const QString targetKey = Demo::StorageCacheKey(target->SessionStorage());
    const QString sourceKey = Demo::StorageCacheKey(source->SessionStorage());
    // Waiting for the source's write is enough: it has to come second, so by then the target's
    // must be at the front. Had the source been written first, the front entry would carry its key
    // and the check below would fail.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        std::lock_guard guard(lock);
        return std::any_of(writes.begin(), writes.end(), [&](const auto& write) { return write.first == sourceKey; });
    }));
    std::lock_guard guard(lock);
    ASSERT_FALSE(writes.empty());
    // The order protects the text: were the source saved first, without the tab, and the program
    // ended there, neither checkpoint would hold it. This way round, the worst case is that both
    // do.
    EXPECT_EQ(writes.front().first, targetKey);
    EXPECT_NE(std::find(writes.front().second.begin(), writes.front().second.end(), id), writes.front().second.end());
    // The secondary window's storage hands the moved draft back to the primary one later.
    const auto& recoveries = source->Session()->DetachedDraftRecoveries;
    // Recoveries are keyed by the storage's address, here that of the window which received the
    // draft; the entry names the primary storage it belongs back to.
    const auto recovery = recoveries.find(&target->SessionStorage());
    ASSERT_NE(recovery, recoveries.end());
    EXPECT_EQ(recovery->second.PrimaryStorage, &source->SessionStorage());
    EXPECT_TRUE(recovery->second.DestinationIds.contains(id));
}

TEST_F(TabTransferTest, AStoredDraftThatIsNotLoadedDoesNotChangeStorage)
{
    InstallWriterDouble();
    MainWindow* source = MakeWindow();
    MainWindow* target = MakeWindow(true, source->Session(), QStringLiteral("window:fedcba9876543210fedcba9876543210"));
    struct Case
    {
        const char* name;
        std::function<void(MainWindow::WorkTab*)> make;
        QString status;
    };
    // In both rows the text lies in the source's storage and not in memory. For the paged draft
    // the presence of a record is enough, even an empty one.
    const Case cases[] = {
        {"a paged draft", [](MainWindow::WorkTab* tab) { Demo::DocumentContentFor(*tab).Log.PagedDraft = Demo::SessionTab{}; },
         TabTransfer::PagedDraftMessage},
        {"a deferred tab with a stored draft", [](MainWindow::WorkTab* tab) {
             Demo::SessionTab saved;
             saved.DraftRef = QStringLiteral("checkpoint-1/draft-1.txt");
             tab->DeferredTab = saved;
         }, TabTransfer::DeferredDraftMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow::WorkTab* tab = source->AddTabTo(source->ActiveGroup(), std::nullopt, true);
        c.make(tab);
        const std::int64_t id = tab->Id;
        source->TransferTab(tab, target, target->ActiveGroup(), nullptr);
        // The refusal is told in the window the user dragged from, with a message for each cause.
        EXPECT_EQ(source->StatusText(), c.status);
        EXPECT_TRUE(source->TabsById().contains(id));
        EXPECT_FALSE(target->TabsById().contains(id));
    }
    // The same tab moves freely within its storage.
    MainWindow* sibling = MakeWindow(true, source->Session());
    // Both refused tabs are still in the source, and either will do: with the storage unchanged,
    // its draft can stay where it is.
    MainWindow::WorkTab* tab = source->TabsById().begin()->second.get();
    const std::int64_t id = tab->Id;
    source->TransferTab(tab, sibling, sibling->ActiveGroup(), nullptr);
    EXPECT_TRUE(sibling->TabsById().contains(id));
}

TEST_F(TabTransferTest, AssignedWindowsReopenAtStartOnlyOnce)
{
    InstallWriterDouble();
    MainWindow* primary = MakeWindow();
    auto session = primary->Session();
    Demo::WorkspaceCatalog catalog = Demo::WorkspaceCatalog::CreateDefault();
    // The assignments are copied, extended and put back, and the session then gets a new catalog
    // object that holds the added window.
    Demo::WindowAssignmentMap assignments = *catalog.WindowAssignments;
    assignments.emplace_back(QStringLiteral("window:00000000000000000000000000000001"), QStringLiteral("default"));
    catalog.WindowAssignments = assignments;
    session->Catalog = std::make_shared<Demo::WorkspaceCatalog>(catalog);
    // Counts only windows that still exist and are open: a `QPointer` turns null when its window
    // is destroyed, and a closed one may remain in the list.
    auto keyed = [&](const QString& key) {
        return std::count_if(session->Windows.begin(), session->Windows.end(), [&](const QPointer<MainWindow>& window) {
            return window && !window->IsClosed() && window->WindowKey() == key;
        });
    };
    const QString key = QStringLiteral("window:00000000000000000000000000000001");
    // The first run opens the assigned window; the second finds it open and must not add another,
    // so the count stays 1 and doesn't become 2.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Wait(primary->RestoreAssignedWorkspaceWindowsAsync());
        EXPECT_EQ(keyed(key), 1);
        EXPECT_EQ(keyed(QStringLiteral("primary")), 1);
    }
    MainWindow* assigned = nullptr;
    for (const QPointer<MainWindow>& window : session->Windows)
        if (window && window->WindowKey() == key)
            assigned = window;
    ASSERT_NE(assigned, nullptr);
    EXPECT_TRUE(assigned->HasRestorableWindowAssignment());
}

TEST_F(TabTransferTest, DetachedDraftTrackingKeepsDestinationsAndRaisesTheIdCounter)
{
    InstallWriterDouble();
    MainWindow* primary = MakeWindow();
    MainWindow* secondary =
        MakeWindow(true, primary->Session(), QStringLiteral("window:11111111111111111111111111111111"));
    auto& session = *primary->Session();
    // A new untitled tab of the secondary window is tracked; one of the primary window is not.
    MainWindow::WorkTab* tracked = secondary->AddUntitledTab(QStringLiteral("x"), true);
    primary->AddUntitledTab(QStringLiteral("y"), true);
    ASSERT_EQ(session.DetachedDraftRecoveries.size(), 1u);
    auto& recovery = session.DetachedDraftRecoveries.at(&secondary->SessionStorage());
    EXPECT_EQ(recovery.PrimaryStorage, &primary->SessionStorage());
    EXPECT_EQ(recovery.DestinationIds.size(), 1u);
    // An entry without a value means that the draft is tracked but has no id in the primary
    // storage yet; one is chosen only on request.
    EXPECT_EQ(recovery.DestinationIds.at(tracked->Id), std::nullopt);

    // A destination is handed out once and kept while no open tab uses it.
    const std::int64_t first = TabTransfer::GetDetachedDraftDestinationId(session, recovery, tracked->Id, {});
    EXPECT_EQ(TabTransfer::GetDetachedDraftDestinationId(session, recovery, tracked->Id, {}), first);
    // The last argument lists ids already used by open tabs. As `first` is now among them, the
    // draft gets a new destination, and the record is changed to match so that later calls agree.
    const std::int64_t renumbered = TabTransfer::GetDetachedDraftDestinationId(session, recovery, tracked->Id, {first});
    EXPECT_NE(renumbered, first);
    EXPECT_EQ(recovery.DestinationIds.at(tracked->Id), renumbered);
    // Recording again never replaces a destination.
    TabTransfer::RecordDetachedDraft(session, tracked->Id, {&secondary->SessionStorage(), &primary->SessionStorage()},
                                     std::nullopt);
    EXPECT_EQ(recovery.DestinationIds.at(tracked->Id), renumbered);

    // A stored map comes back into the tracking, and its ids are never handed out again.
    Demo::SessionState stored;
    // Draft 900 has no destination yet and 901 is to become 5000; both forms have to survive the
    // way through a stored state.
    stored.DetachedDrafts = Demo::DetachedDraftMap{{900, std::nullopt}, {901, 5000}};
    SessionsOf(secondary).Restore().RestoreDetachedDraftTracking(secondary->SessionStorage(), QStringLiteral("default"),
                                                                 stored);
    EXPECT_EQ(recovery.DestinationIds.at(900), std::nullopt);
    EXPECT_EQ(recovery.DestinationIds.at(901), 5000);
    // The counter has to pass 5000, or a new tab could take the id promised to draft 901.
    EXPECT_GT(primary->NextId(), 5000);
    // The primary storage's own map is not tracking at all.
    const std::size_t before = session.DetachedDraftRecoveries.size();
    // The same stored map is given for the primary storage, which has no other storage to hand
    // drafts back to, so no entry may appear.
    SessionsOf(primary).Restore().RestoreDetachedDraftTracking(primary->SessionStorage(), QStringLiteral("default"), stored);
    EXPECT_EQ(session.DetachedDraftRecoveries.size(), before);
    EXPECT_FALSE(session.DetachedDraftRecoveries.contains(&primary->SessionStorage()));
}

} // namespace
} // namespace Velkaris::Testing
