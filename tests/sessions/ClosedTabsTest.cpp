/*
 * Checks what a window keeps about tabs after they close: which closes leave an entry in the
 * closed-tab list, how entries are ordered and trimmed, and how one is turned back into a tab.
 * Tests build tabs in a window, close them, then read the list back by tab id, because the tab
 * itself has left TabsById by then. The list belongs to state that windows can share through a
 * session, so one test closes a window beside another and reads the result from the survivor.
 * Failures are injected through the writer double or the ActivateReopened hook to show that list
 * and tabs keep their earlier state. The last two tests cover only how a display name is derived
 * and shortened.
 */
#include "SessionsTestSupport.h"

#include "platform/Errors.h"
#include "sessions/ClosedTabs.h"
#include "storage/SessionRecords.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/AsyncSlot.h"
#include "window/WorkspaceSession.h"

#include <QCoreApplication>
#include <QCoroTimer>

namespace Velkaris::Testing {
namespace {

using Demo::ClosedTabs;
using Demo::MainWindow;
using Demo::SessionTab;

class ClosedTabsTest : public SessionsTest
{
protected:
    // Returns a pointer into the live closed list, or null when no entry has the id. Changing the
    // list can invalidate it, so a caller that needs the entry across a close or reopening must
    // copy it.
    static const SessionTab* FindClosed(MainWindow* window, std::int64_t id)
    {
        for (const SessionTab& entry : *window->ClosedTabs())
            if (entry.Id == id)
                return &entry;
        return nullptr;
    }
    // Selects length characters from start and puts the caret at the end of the range. With 6 and
    // 4 on "alpha beta gamma" this selects "beta" and leaves the caret at 10.
    static void SelectRange(MainWindow::WorkTab* tab, int start, int length)
    {
        TextEdit::TextArea* area = tab->Editor->TextArea();
        area->SetSelection(TextEdit::Selection::Create(*area, start, start + length));
        area->Caret().SetOffset(start + length);
    }
};

// The cases share one window, so entries from earlier cases stay in the list while later ones run.
// That is why the checks search by id and expect the newest entry at the front.
TEST_F(ClosedTabsTest, ClosingATabLeavesTheEntryItsTextNeeds)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteText(QStringLiteral("clean.txt"), "clean\n");
    struct Case
    {
        const char* name;
        std::function<MainWindow::WorkTab*()> make;
        bool entry;
        std::optional<QString> draft; // the draft's text; none: no draft
    };
    const Case cases[] = {
        {"an empty untitled tab leaves nothing and drops an older entry of its id",
         [&] {
             MainWindow::WorkTab* tab = window->AddUntitledTab(QString(), true);
             // Planting an entry under the tab's own id makes the later null lookup prove removal.
             // Without it, the lookup would show only that the close added nothing.
             SessionTab older;
             older.Id = tab->Id;
             older.UntitledName = QStringLiteral("older");
             window->ClosedTabs()->push_back(older);
             return tab;
         },
         false, std::nullopt},
        {"a clean file tab leaves an entry without a draft",
         [&] {
             Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
             return window->SelectedIn(window->ActiveGroup());
         },
         true, std::nullopt},
        {"a dirty untitled tab leaves an entry with its text as a draft",
         [&] { return window->AddUntitledTab(QStringLiteral("draft one\nmore"), true); }, true,
         QStringLiteral("draft one\nmore")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow::WorkTab* tab = c.make();
        ASSERT_NE(tab, nullptr);
        // The id is read before the close, since the tab is expected to be gone afterwards and
        // must not be used again.
        const std::int64_t id = tab->Id;
        EXPECT_TRUE(Wait(window->TryCloseTabAsync(tab)));
        EXPECT_EQ(window->TabsById().count(id), 0u);
        const SessionTab* entry = FindClosed(window, id);
        // A mismatch ends the whole test here, so past this line a null entry can only mean that
        // the case expects none.
        ASSERT_EQ(entry != nullptr, c.entry);
        if (!entry)
            continue;
        EXPECT_EQ(window->ClosedTabs()->front().Id, id) << "the newest entry is first";
        EXPECT_TRUE(entry->ClosedAtMs.has_value());
        if (c.draft)
            EXPECT_EQ(DraftText(*entry), *c.draft);
        else
            EXPECT_FALSE(entry->DraftRef.has_value());
    }
}

// Opening the path again does not consume the closed entry, so an open tab and a closed entry
// exist for one file. Restoring the entry must then reuse the open tab rather than add another.
TEST_F(ClosedTabsTest, ReopeningAFileAlreadyOpenGivesThatTabTheEntrysCaretAndDropsTheEntry)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteText(QStringLiteral("a.txt"), "alpha beta gamma\n");
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* first = window->SelectedIn(window->ActiveGroup());
    SelectRange(first, 6, 4);
    const std::int64_t closedId = first->Id;
    ASSERT_TRUE(Wait(window->TryCloseTabAsync(first)));
    ASSERT_NE(FindClosed(window, closedId), nullptr);

    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* reopened = window->SelectedIn(window->ActiveGroup());
    // The second tab makes the count of two meaningful: the reopened file plus this one, with no
    // third tab from the restore.
    window->AddUntitledTab(QStringLiteral("other"), true);
    Wait(SessionsOf(window).Closed().RestoreClosedCoreAsync(*FindClosed(window, closedId), false));

    EXPECT_EQ(window->TabsById().size(), 2u);
    EXPECT_EQ(window->SelectedIn(window->ActiveGroup()), reopened);
    // 10 is 6 + 4, the caret set before the close. It reaches the reopened tab through the entry,
    // as nothing here sets a caret on that tab.
    EXPECT_EQ(reopened->Editor->TextArea()->Caret().Offset(), 10);
    EXPECT_EQ(FindClosed(window, closedId), nullptr);
}

TEST_F(ClosedTabsTest, AnEntryReopensOnceWithItsTextAndAFailedReopeningKeepsIt)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("kept text"), true);
    const std::int64_t id = tab->Id;
    ASSERT_TRUE(Wait(window->TryCloseTabAsync(tab)));
    // A copy, because the entry is passed to several reopenings below and the last of them removes
    // it from the list.
    const SessionTab entry = *FindClosed(window, id);
    ClosedTabs& closed = SessionsOf(window).Closed();

    // A failed activation removes the new tab and keeps the entry.
    closed.ActivateReopened = [](Demo::TabRef) -> QCoro::Task<> {
        Demo::Platform::ThrowError(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("Отказ чтения."));
        // This statement is not reached, but it makes the lambda a coroutine. The error is
        // therefore stored in the returned task and appears when that task is awaited, not at the
        // call.
        co_return;
    };
    EXPECT_THROW(Wait(closed.RestoreClosedCoreAsync(entry, false)), Demo::Platform::Error);
    EXPECT_EQ(window->TabsById().count(id), 0u);
    EXPECT_NE(FindClosed(window, id), nullptr);
    // The failed attempt must also give up its hold on the entry, since the steps below work with
    // the same one.
    EXPECT_TRUE(window->Session()->ClosedTabsInUse.empty());

    // While forgetting asks about the entry, reopening it does nothing.
    closed.ActivateReopened = nullptr;
    bool answered = false;
    // The coroutine polls a local flag, so the test decides when the question is answered. The
    // captured reference lives in the stored callable, not in the coroutine's own frame, so
    // Question must stay set until the forgetting has finished.
    SessionsOf(window).Forgetting().Question = [&answered](QString) -> QCoro::Task<bool> {
        while (!answered)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return false;
    };
    // QCoro tasks start running at the call, so forgetting is already under way when the reopening
    // on the next line is tried.
    QCoro::Task<> forget = SessionsOf(window).Forgetting().ForgetClosedTabAsync(entry);
    Wait(closed.RestoreClosedCoreAsync(entry, false));
    EXPECT_EQ(window->TabsById().count(id), 0u);
    // The question then returns false, which declines the forgetting and leaves the entry for the
    // reopenings below.
    answered = true;
    Wait(std::move(forget));

    // Two reopenings of one entry at once reopen it once.
    QCoro::Task<> firstRun = closed.RestoreClosedCoreAsync(entry, false);
    // Started before the first run is awaited, so the two can overlap. Awaiting one before
    // starting the other would test only repeated reopening.
    QCoro::Task<> secondRun = closed.RestoreClosedCoreAsync(entry, false);
    Wait(std::move(firstRun));
    Wait(std::move(secondRun));
    // Asserted rather than expected, because at(id) below throws when the tab is missing. The size
    // check after it rules out a second copy under another id.
    ASSERT_EQ(window->TabsById().count(id), 1u);
    EXPECT_EQ(window->TabsById().size(), 1u);
    EXPECT_EQ(window->TabsById().at(id)->Document->Text(), QStringLiteral("kept text"));
    EXPECT_TRUE(window->TabsById().at(id)->Dirty);
    EXPECT_EQ(FindClosed(window, id), nullptr);
}

TEST_F(ClosedTabsTest, AnUnavailableSessionRefusesToCloseATabWhoseTextNeedsADraft)
{
    auto writer = InstallWriterDouble();
    // The writer fails with a different message from the one expected below. The comparison thus
    // tells a refusal for the unavailable session from an ordinary write error.
    writer->Fail = [] { Demo::Platform::ThrowError(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("Отказ.")); };
    MainWindow* window = MakeWindow();
    window->Session()->UnavailableSessions.insert(Demo::StorageCacheKey(window->SessionStorage()));
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("unsaved"), true);
    try {
        Wait(window->TryCloseTabAsync(tab));
        ADD_FAILURE() << "the close was not refused";
    } catch (const Demo::Platform::Error& error) {
        EXPECT_EQ(error.Message(), ClosedTabs::UnavailableStatus);
    }
    // The refused tab has to stay open and valid, since its text exists nowhere else.
    EXPECT_EQ(window->TabsById().count(tab->Id), 1u);
    EXPECT_TRUE(window->ClosedTabs()->empty());
    // Acquiring the gate succeeds only if the refused close let go of it. The release on the next
    // line undoes this probe.
    EXPECT_TRUE(window->Session()->SessionSaveGate().TryAcquire());
    window->Session()->SessionSaveGate().Release();
}

TEST_F(ClosedTabsTest, EntriesWithoutDraftsAreTrimmedToAHundredAndDraftsStay)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* draft = window->AddUntitledTab(QStringLiteral("old draft"), true);
    const std::int64_t draftId = draft->Id;
    ASSERT_TRUE(Wait(window->TryCloseTabAsync(draft)));
    for (int i = 0; i < 100; ++i) {
        SessionTab bookmark;
        bookmark.Id = 10'000 + i;
        bookmark.Path = QStringLiteral("/data/file%1.txt").arg(i);
        // The list runs from newest to oldest, so appending makes the bookmark with id 10'099 the
        // oldest.
        window->ClosedTabs()->push_back(bookmark);
    }
    const QString path = WriteText(QStringLiteral("new.txt"), "new\n");
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    ASSERT_TRUE(Wait(window->TryCloseTabAsync(window->SelectedIn(window->ActiveGroup()))));

    const auto& closed = *window->ClosedTabs();
    // Closing new.txt brings the entries without drafts to 101. Trimming to 100 drops one, and the
    // draft, which does not count towards the limit, makes 101 in total.
    ASSERT_EQ(closed.size(), 101u);
    EXPECT_EQ(closed.front().Path, path);
    EXPECT_NE(FindClosed(window, draftId), nullptr);
    EXPECT_EQ(FindClosed(window, 10'099), nullptr) << "the oldest bookmark goes";
    EXPECT_NE(FindClosed(window, 10'098), nullptr);
}

TEST_F(ClosedTabsTest, AWindowClosingBesideAnotherPutsItsTabsInFrontAndAFailedWriteRestoresTheList)
{
    auto writer = InstallWriterDouble();
    MainWindow* other = MakeWindow();
    // Sharing the session makes the two windows neighbours, so what this one leaves behind can be
    // read through the other.
    MainWindow* closing = MakeWindow(true, other->Session());
    const QString path = WriteText(QStringLiteral("a.txt"), "alpha\n");
    Wait(closing->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* file = closing->SelectedIn(closing->ActiveGroup());
    // The edit makes the file differ from the disk, so its entry needs a draft and the close has
    // to write.
    file->Document->Insert(0, QStringLiteral("edited "));
    MainWindow::WorkTab* untitled = closing->AddUntitledTab(QStringLiteral("draft two"), true);
    SessionTab older;
    older.Id = 900;
    older.Path = QStringLiteral("/data/older.txt");
    SessionTab sameId;
    // This entry has the id of a tab about to close. The tab's new entry must replace it instead
    // of standing beside it.
    sameId.Id = untitled->Id;
    sameId.UntitledName = QStringLiteral("before");
    *other->ClosedTabs() = {older, sameId};
    const std::vector<SessionTab> before = *other->ClosedTabs();

    writer->Fail = [] { Demo::Platform::ThrowError(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("Диск полон.")); };
    closing->close();
    // close() only starts the work, so events are processed until the failed attempt has ended and
    // the window is usable again.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !closing->IsClosing(); }));
    EXPECT_TRUE(closing->isVisible());
    EXPECT_EQ(*other->ClosedTabs(), before);

    writer->Fail = nullptr;
    // The window may be deleted once it closes. The guarded pointer becomes null in that case, and
    // the wait below accepts either a null pointer or a closed window.
    QPointer<MainWindow> guarded(closing);
    const std::int64_t fileId = file->Id;
    const std::int64_t untitledId = untitled->Id;
    closing->close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !guarded || guarded->IsClosed(); }));
    const auto& closed = *other->ClosedTabs();
    // Two closed tabs plus the entry with id 900 make three. A fourth would mean the old entry
    // with the untitled tab's id had survived.
    ASSERT_EQ(closed.size(), 3u);
    EXPECT_EQ(closed[0].Id, untitledId) << "the last tab in visual order ends up first";
    EXPECT_EQ(closed[1].Id, fileId);
    EXPECT_EQ(closed[2].Id, 900);
    EXPECT_EQ(DraftText(closed[0]), QStringLiteral("draft two"));
    EXPECT_EQ(DraftText(closed[1]), QStringLiteral("edited alpha\n"));
}

TEST(ClosedTabNames, UntitledNamesAreLimitedByScalarValues)
{
    // One scalar value but two UTF-16 units in a QString, so a limit that counted units would give
    // other results or split the pair.
    const QString emoji = QString::fromUtf8("😀");
    struct Case
    {
        std::optional<QString> name;
        int limit;
        QString expected;
    };
    // Missing and blank names give the fallback name. Limit 2 on "a", emoji, "b" keeps "a" and the
    // emoji, which is three QChars. Limit 0 still keeps one character, so the result is not empty.
    const Case cases[] = {
        {std::nullopt, 10, QStringLiteral("Без имени")},
        {QStringLiteral(" \t "), 10, QStringLiteral("Без имени")},
        {QStringLiteral("short"), 10, QStringLiteral("short")},
        {QStringLiteral("abcdefghijklmnopqrstuvwxyz1234"), 10, QStringLiteral("abcdefghij")},
        {emoji.repeated(12), 10, emoji.repeated(10)},
        {QStringLiteral("a") + emoji + QStringLiteral("b"), 2, QStringLiteral("a") + emoji},
        {QStringLiteral("abc"), 0, QStringLiteral("a")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClosedTabs::LimitUntitledHistoryName(c.name, c.limit), c.expected) << c.name.value_or("(none)").toStdString();
}

TEST_F(ClosedTabsTest, DisplayNamesComeFromTitlePathOrTheDraftsFirstLine)
{
    MainWindow* window = MakeWindow(false);
    Demo::StorageService& storage = window->SessionStorage();
    auto withDraft = [&](std::int64_t id, const QByteArray& bytes) {
        SessionTab tab;
        tab.Id = id;
        // Saving a placeholder gives the entry a draft reference and a file in the storage. The
        // file is then overwritten, which allows raw bytes that a QString could not carry, such as
        // invalid UTF-8.
        tab = storage.Sessions().SaveClosedDraft(tab, QStringLiteral("placeholder"), {});
        WriteFileBytes(*storage.Sessions().GetDraftPath(tab), bytes);
        // The stored hash describes the placeholder and no longer matches the new bytes, so it is
        // cleared.
        tab.DraftSha256.reset();
        return tab;
    };
    // Has both a title and a path to show that the title wins. It is longer than the limit of 10
    // and is still expected uncut.
    SessionTab titled;
    titled.CustomTitle = QStringLiteral("Мой заголовок длиннее десяти");
    titled.Path = QStringLiteral("/data/x.txt");
    SessionTab file;
    file.Path = QStringLiteral("/data/notes.txt");
    SessionTab named;
    named.UntitledName = QStringLiteral("named untitled tab");
    SessionTab crafted;
    crafted.DraftRef = QStringLiteral("../../x");
    struct Case
    {
        const char* name;
        SessionTab entry;
        QString expected;
    };
    // The limit of 10 does shorten untitled names and draft lines: "named untitled tab" becomes
    // "named unti", and 11 emoji become 10. Only the first line of a draft matters, so bad bytes
    // after it do no harm, while bad bytes within it or an empty first line give the fallback
    // name.
    const Case cases[] = {
        {"custom title", titled, QStringLiteral("Мой заголовок длиннее десяти")},
        {"file name", file, QStringLiteral("notes.txt")},
        {"untitled name", named, QStringLiteral("named unti")},
        {"draft's first line", withDraft(1, "first\nsecond"), QStringLiteral("first")},
        {"draft starting with a line break", withDraft(2, "\r\nsecond"), QStringLiteral("Без имени")},
        {"invalid UTF-8 in the first line", withDraft(3, "ab\xff\xfe\n"), QStringLiteral("Без имени")},
        {"invalid UTF-8 after the first line", withDraft(4, "ok\n\xff"), QStringLiteral("ok")},
        {"emoji", withDraft(5, QString::fromUtf8("😀").repeated(11).toUtf8()), QString::fromUtf8("😀").repeated(10)},
        {"a crafted reference outside the drafts", crafted, QStringLiteral("Без имени")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClosedTabs::ClosedTabDisplayName(c.entry, storage, 10), c.expected) << c.name;
}

} // namespace
} // namespace Velkaris::Testing
