/*
 * Closes untitled drafts in a real window, runs the archiving by hand and compares the window's
 * closed list with what the draft archive in storage then holds. Time comes from a replaceable
 * clock, so ages of minutes or days are reached by moving a number instead of waiting. Settings
 * have to be in place before a run, because the run takes its age limit and retention from the
 * session. Merging, naming and size formatting are checked as plain functions on entries built by
 * hand. The later tests go on from an archived entry: restoring it, deleting it in the dialog, and
 * a run whose window is deleted under it.
 */
#include "SessionsTestSupport.h"

#include "sessions/DraftArchiving.h"
#include "storage/DraftArchive.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QDateTime>
#include <QDialog>
#include <QLocale>
#include <QPushButton>

namespace Velkaris::Testing {
namespace {

using Demo::DraftArchiveEntry;
using Demo::DraftArchiving;
using Demo::DraftHistoryItem;
using Demo::MainWindow;
using Demo::SessionTab;

// In milliseconds, like the closed times it is added to; half of it is 30'000.
constexpr std::int64_t ArchivingMinute = 60'000;

class DraftArchivingTest : public SessionsTest
{
protected:
    // Returns a copy of the entry, so the result stays usable after archiving takes the entry out
    // of the closed list. The id is read before the close, since the tab pointer must not be
    // relied on afterwards. A draft that did not reach the list is reported as a non-fatal failure
    // with an empty entry, because ASSERT macros cannot be used in a function that returns a
    // value.
    static SessionTab CloseDraft(MainWindow* window, const QString& text)
    {
        MainWindow::WorkTab* tab = window->AddUntitledTab(text, true);
        const std::int64_t id = tab->Id;
        EXPECT_TRUE(Wait(window->TryCloseTabAsync(tab)));
        if (const SessionTab* entry = Closed(window, id))
            return *entry;
        ADD_FAILURE() << "no closed entry";
        return {};
    }
    // Points into the live closed list, so a test can change an entry's closed time in place. Look
    // the entry up again after anything that may change the list; null means the id is not listed.
    static SessionTab* Closed(MainWindow* window, std::int64_t id)
    {
        for (SessionTab& entry : *window->ClosedTabs())
            if (entry.Id == id)
                return &entry;
        return nullptr;
    }
    // Asks the storage anew on each call, so the result shows what has really been archived or
    // pruned by then. The stop source is never triggered and stays alive for the whole read.
    static std::vector<DraftArchiveEntry> Archived(MainWindow* window)
    {
        std::stop_source never;
        return window->SessionStorage().DraftArchive().GetEntries(never.get_token());
    }
    // Zero switches the matching feature off: with 0 minutes nothing is archived, with 0 days
    // nothing is pruned.
    static void Settings(MainWindow* window, int minutes, int retentionDays)
    {
        window->Session()->Settings.ArchiveClosedDraftAfterMinutes = minutes;
        window->Session()->Settings.ArchivedDraftRetentionDays = retentionDays;
    }
};

// One draft and one file tab go through a chain of runs that build on each other: the clock, the
// closed list and the archive all carry over, so the runs cannot be reordered.
TEST_F(DraftArchivingTest, RunsArchiveClosedDraftsOnlyOnceTheyHaveBeenClosedLongEnough)
{
    MainWindow* window = MakeWindow();
    DraftArchiving& archiving = SessionsOf(window).Archive();
    std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // Captures the time by reference; adding to it in the loop below moves the clock that the
    // archiving sees.
    archiving.Clock = [&now] { return now; };
    const SessionTab draft = CloseDraft(window, QStringLiteral("kept text\nmore"));
    const QString file = WriteText(QStringLiteral("f.txt"), "file\n");
    Wait(window->OpenPathsAsync({file}, std::nullopt, std::nullopt));
    // Opening the file left its tab selected in the active group, which is how it is found here
    // and closed on the next line.
    const std::int64_t fileId = window->SelectedIn(window->ActiveGroup())->Id;
    ASSERT_TRUE(Wait(window->TryCloseTabAsync(window->SelectedIn(window->ActiveGroup()))));
    // Neither entry has a closed time yet.
    Closed(window, draft.Id)->ClosedAtMs.reset();
    // Far beyond the one-minute limit used below, so when this entry stays listed it is because it
    // is a file tab and not because it is too young.
    Closed(window, fileId)->ClosedAtMs = now - 10'000 * ArchivingMinute;

    // The advance is relative to the run before, while the archived count is the total after the
    // run.
    struct Run
    {
        const char* Name;
        int Minutes;
        std::int64_t Advance;
        bool DraftListed;
        int ArchivedCount;
        bool ClearClosedTime = false;
    };
    // The third run clears the closed time, so the draft is stamped afresh with the current clock
    // and is not archived, although it was closed 600 minutes earlier. Half a minute later its age
    // is 30'000 ms, below the limit of 60'000. Another half minute brings it to exactly 60'000,
    // which is already enough, so the limit is inclusive.
    const std::vector<Run> runs = {
        {"archiving off: stamped, never archived", 0, 0, true, 0},
        {"archiving off, much later", 0, 600 * ArchivingMinute, true, 0},
        {"on: a draft without a closed time is only stamped", 1, 0, true, 0, true},
        {"half the time", 1, ArchivingMinute / 2, true, 0},
        {"long enough", 1, ArchivingMinute / 2, false, 1},
        {"a file tab stays however old", 1, 60 * ArchivingMinute, false, 1},
    };
    // The first stamp seen, against which later runs are compared: a run that renewed the stamp
    // would keep postponing the archiving. It is dropped together with the entry's closed time,
    // since a new stamp is then due.
    std::optional<std::int64_t> stamped;
    for (const Run& run : runs) {
        Settings(window, run.Minutes, 30);
        now += run.Advance;
        if (run.ClearClosedTime) {
            Closed(window, draft.Id)->ClosedAtMs.reset();
            stamped.reset();
        }
        Wait(archiving.ArchiveClosedDraftsAsync());
        if (const SessionTab* listed = Closed(window, draft.Id)) {
            ASSERT_TRUE(listed->ClosedAtMs.has_value()) << run.Name;
            if (!stamped)
                stamped = listed->ClosedAtMs;
            EXPECT_EQ(listed->ClosedAtMs, stamped) << run.Name;
        }
        EXPECT_EQ(Closed(window, draft.Id) != nullptr, run.DraftListed) << run.Name;
        EXPECT_NE(Closed(window, fileId), nullptr) << run.Name;
        EXPECT_EQ(int(Archived(window).size()), run.ArchivedCount) << run.Name;
        // A finished run has to lower its busy flag and release the entries it had claimed, also
        // when it archived nothing.
        EXPECT_FALSE(archiving.ArchivingDrafts()) << run.Name;
        EXPECT_TRUE(window->Session()->ClosedTabsInUse.empty()) << run.Name;
    }
    // The fifth run set this status and the sixth, with nothing to archive, left it alone. The
    // name in it is the first line of the draft's text.
    EXPECT_EQ(window->StatusText(), DraftArchiving::ArchivedStatus(QStringLiteral("kept text")));
    const std::vector<DraftArchiveEntry> archived = Archived(window);
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].Tab->Id, draft.Id);
    // The archive keeps the time the draft was closed, as stamped in the third run, and not the
    // time it was archived a minute later.
    EXPECT_EQ(archived[0].ClosedAtMs, *stamped);
}

TEST_F(DraftArchivingTest, RetentionPrunesOnlyWhenSet)
{
    MainWindow* window = MakeWindow();
    DraftArchiving& archiving = SessionsOf(window).Archive();
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // Ten minutes ahead, so a draft closed just now is already past the one-minute limit.
    archiving.Clock = [now] { return now + 10 * ArchivingMinute; };
    CloseDraft(window, QStringLiteral("old draft"));
    // Archived long ago.
    window->SessionStorage().DraftArchive().SetClock([now] { return now - 40LL * 24 * 60 * ArchivingMinute; });
    // Retention stays off for this run, so the entry is not pruned by the same run that archives
    // it with an old date.
    Settings(window, 1, 0);
    Wait(archiving.ArchiveClosedDraftsAsync());
    // The archive has a clock of its own, apart from that of the archiving; the backdated one is
    // taken away again before retention is tried.
    window->SessionStorage().DraftArchive().SetClock(nullptr);
    ASSERT_EQ(Archived(window).size(), 1u);

    struct Case
    {
        int RetentionDays;
        std::size_t Left;
    };
    // The entry is 40 days old: 0 days means no pruning, 3650 days is longer than its age, and 30
    // days is shorter, so it goes. The pruning case has to come last because all three share the
    // one entry.
    for (const Case& c : std::vector<Case>{{0, 1}, {3650, 1}, {30, 0}}) {
        Settings(window, 1, c.RetentionDays);
        Wait(archiving.ArchiveClosedDraftsAsync());
        EXPECT_EQ(Archived(window).size(), c.Left) << "retention " << c.RetentionDays;
    }
}

TEST_F(DraftArchivingTest, TheGhostHistoryMergesClosedAndArchivedDrafts)
{
    auto tab = [](std::int64_t id, std::optional<std::int64_t> closedAt) {
        SessionTab t;
        t.Id = id;
        t.ClosedAtMs = closedAt;
        return t;
    };
    auto closed = [&](std::int64_t id, std::optional<std::int64_t> closedAt) {
        return DraftHistoryItem{tab(id, closedAt), QStringLiteral("c%1").arg(id), std::nullopt};
    };
    // The closed time is set on both the entry and its tab, as the same moment. The id is padded
    // with zeros to 32 digits, so 3 becomes 31 zeros and a 3.
    auto archived = [&](std::int64_t id, std::int64_t closedAt, const char* name) {
        DraftArchiveEntry entry;
        entry.Id = QStringLiteral("%1").arg(id, 32, 10, QLatin1Char('0'));
        entry.Tab = tab(id, closedAt);
        entry.ClosedAtMs = closedAt;
        entry.DisplayName = QString::fromUtf8(name);
        return entry;
    };
    auto names = [](const std::vector<DraftHistoryItem>& items) {
        QStringList result;
        for (const DraftHistoryItem& item : items)
            result.append(item.Label());
        return result;
    };
    struct Case
    {
        const char* Name;
        std::vector<DraftHistoryItem> Closed;
        std::vector<DraftArchiveEntry> Archived;
        bool Show;
        QStringList Expected;
    };
    // Without archived entries the closed list keeps its own order: c1 (100) stays before c2
    // (300). With them, the second case sorts by closed time, newest first: c2 has none and leads,
    // then a (200), c1 (100) and b (50). A duplicate needs both the same tab id and the same
    // closed time: 1 at 100 twice gives one line, while 1 at 100 and 1 at 90 give two.
    const std::vector<Case> cases = {
        {"archived entries hidden: closed list order",
         {closed(1, 100), closed(2, 300)}, {archived(3, 200, "a")}, false, {"c1", "c2"}},
        {"newest closed first, no closed time before all",
         {closed(1, 100), closed(2, std::nullopt)}, {archived(3, 200, "a"), archived(4, 50, "b")}, true,
         {"c2", "📦 a · архив", "c1", "📦 b · архив"}},
        {"an archived copy of a listed draft shows once",
         {closed(1, 100)}, {archived(1, 100, "same")}, true, {"c1"}},
        {"the same tab closed at another time is another entry",
         {closed(1, 100)}, {archived(1, 90, "earlier")}, true, {"c1", "📦 earlier · архив"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(DraftArchiving::MergeDraftHistory(c.Closed, c.Archived, c.Show, 40)), c.Expected) << c.Name;
}

TEST_F(DraftArchivingTest, NamesAndSizesOfArchivedDrafts)
{
    struct NameCase
    {
        std::optional<QString> Custom;
        std::optional<QString> Untitled;
        QString Display;
        QString Expected;
    };
    // A custom title beats everything else. The untitled name "first" gives way to the display
    // text because it is merely the beginning of "first line", while "Заметки" is not and is used.
    // Display text is trimmed, and if nothing is left of it the general untitled title stands in.
    const std::vector<NameCase> names = {
        {QStringLiteral("Мой"), QStringLiteral("x"), QStringLiteral("text"), QStringLiteral("Мой")},
        {std::nullopt, std::nullopt, QStringLiteral(" first line "), QStringLiteral("first line")},
        {std::nullopt, QStringLiteral("first"), QStringLiteral("first line"), QStringLiteral("first line")},
        {std::nullopt, QStringLiteral("Заметки"), QStringLiteral("first line"), QStringLiteral("Заметки")},
        {std::nullopt, std::nullopt, QStringLiteral("   "), MainWindow::UntitledTitle},
    };
    for (const NameCase& c : names) {
        DraftArchiveEntry entry;
        SessionTab tab;
        tab.CustomTitle = c.Custom;
        tab.UntitledName = c.Untitled;
        entry.Tab = tab;
        entry.DisplayName = c.Display;
        EXPECT_EQ(DraftArchiving::ArchivedDraftDisplayName(entry, 40), c.Expected) << c.Display.toStdString();
    }
    struct SizeCase
    {
        std::int64_t Bytes;
        QString Expected;
    };
    // 1023 is the last size shown in bytes. 1536 / 1024 gives 1,5 with a decimal comma, while a
    // whole 2 gets no decimals. The units end at ТиБ, so 2^50 bytes are shown as 1024 of them
    // instead of moving up a unit.
    for (const SizeCase& c : std::vector<SizeCase>{{0, QStringLiteral("0 Б")},
                                                   {1023, QStringLiteral("1023 Б")},
                                                   {1536, QStringLiteral("1,5 КиБ")},
                                                   {2048, QStringLiteral("2 КиБ")},
                                                   {std::int64_t(1) << 50, QStringLiteral("1024 ТиБ")}})
        EXPECT_EQ(DraftArchiving::FormatArchiveSize(c.Bytes), c.Expected) << c.Bytes;

    // Both sides of the upper limit for a last-worked time: this value is dropped from the history
    // tab, one millisecond less is kept.
    SessionTab far;
    far.LastWorkedMs = 253'402'300'800'000;
    EXPECT_FALSE(DraftArchiving::ArchiveHistoryTab(far).LastWorkedMs.has_value());
    far.LastWorkedMs = 253'402'300'799'999;
    EXPECT_TRUE(DraftArchiving::ArchiveHistoryTab(far).LastWorkedMs.has_value());
}

// The archive copy may be deleted only when a written checkpoint holds the restored text;
// otherwise a crash in between could lose the draft. Both rounds do the same restore and differ
// just in whether checkpoints are really written.
TEST_F(DraftArchivingTest, ARestoredDraftOpensAndItsArchiveCopyGoesOnlyOnceACheckpointHoldsIt)
{
    struct Case
    {
        const char* Name;
        bool WriterDouble; // checkpoints are not really written
        std::size_t ArchiveLeft;
    };
    for (const Case& c : std::vector<Case>{{"written checkpoint", false, 0}, {"no checkpoint yet", true, 1}}) {
        std::shared_ptr<WriterDouble> writer;
        // Installed before the window exists, so that no checkpoint of this window gets past the
        // double.
        if (c.WriterDouble)
            writer = InstallWriterDouble();
        MainWindow* window = MakeWindow();
        DraftArchiving& archiving = SessionsOf(window).Archive();
        archiving.Clock = [] { return QDateTime::currentMSecsSinceEpoch() + 10 * ArchivingMinute; };
        Settings(window, 1, 30);
        CloseDraft(window, QStringLiteral("restore me"));
        Wait(archiving.ArchiveClosedDraftsAsync());
        const std::vector<DraftArchiveEntry> archived = Archived(window);
        ASSERT_EQ(archived.size(), 1u) << c.Name;
        const std::size_t before = window->TabsById().size();

        // Two restores at once: one tab.
        bool first = false;
        bool second = false;
        // The inner lambda captures nothing and takes all it needs as parameters, because a
        // coroutine's parameters live in its frame while captures would die with the temporary
        // lambda. The flag is set after an exception too, so the wait below ends either way and
        // the checks that follow show what went wrong.
        auto start = [&](bool& done) {
            [](DraftArchiving& a, Demo::StorageService* s, DraftArchiveEntry e, bool& d) -> QCoro::Task<> {
                try {
                    co_await a.RestoreArchivedDraftAsync(s, e);
                } catch (...) {
                }
                d = true;
            }(archiving, &window->SessionStorage(), archived[0], done);
        };
        start(first);
        start(second);
        ASSERT_TRUE(ProcessEventsUntil([&] { return first && second; })) << c.Name;
        ASSERT_EQ(window->TabsById().size(), before + 1) << c.Name;
        MainWindow::WorkTab* opened = window->SelectedIn(window->ActiveGroup());
        ASSERT_TRUE(opened && opened->Editor) << c.Name;
        EXPECT_EQ(opened->Editor->Document()->Text(), QStringLiteral("restore me")) << c.Name;
        // Closed entries with a path are files; one without a path would be the draft, which must
        // not be open and listed as closed at once.
        for (const SessionTab& entry : *window->ClosedTabs())
            EXPECT_TRUE(entry.Path.has_value()) << c.Name;
        EXPECT_EQ(Archived(window).size(), c.ArchiveLeft) << c.Name;
        if (c.ArchiveLeft) {
            EXPECT_EQ(window->StatusText(), DraftArchiving::KeptUntilCheckpointStatus) << c.Name;
        }
        // This set is asked of the class and not of one window, so an id left in it would carry
        // over into the next round.
        EXPECT_TRUE(DraftArchiving::RestoringArchiveEntries().empty()) << c.Name;
        Demo::CheckpointSaving::SetWriter(nullptr);
    }
}

TEST_F(DraftArchivingTest, TheDialogListsEntriesWithSizeAndClosedTime)
{
    MainWindow* window = MakeWindow();
    DraftArchiving& archiving = SessionsOf(window).Archive();
    archiving.Clock = [] { return QDateTime::currentMSecsSinceEpoch() + 10 * ArchivingMinute; };
    Settings(window, 1, 30);
    // 2048 one-byte characters, which makes the size exactly "2 КиБ" in the details below.
    const SessionTab draft = CloseDraft(window, QString(2048, u'x'));
    Wait(archiving.ArchiveClosedDraftsAsync());
    const std::vector<DraftArchiveEntry> archived = Archived(window);
    ASSERT_EQ(archived.size(), 1u);

    bool done = false;
    // The task finishes when the dialog has been closed, so it runs beside the test and reports
    // through the flag, which is awaited after the close at the end.
    [](DraftArchiving& a, bool& d) -> QCoro::Task<> {
        try {
            co_await a.ShowDraftArchiveAsync();
        } catch (...) {
        }
        d = true;
    }(archiving, done);
    ASSERT_TRUE(ProcessEventsUntil([&] { return archiving.ArchiveDialog() && archiving.ArchiveDialog()->isVisible(); }));
    QDialog* dialog = archiving.ArchiveDialog();
    // Searched as a plain QWidget, since findChild cannot tell a type without a meta-object; the
    // cast relies on this object name belonging to an ElidedLabel.
    auto* details = static_cast<Demo::ElidedLabel*>(dialog->findChild<QWidget*>(QStringLiteral("DraftArchiveDetails")));
    ASSERT_NE(details, nullptr);
    // Formatted with the locale and time zone of the machine, so the expected text fits wherever
    // the test runs.
    const QString closedAt =
        QLocale().toString(QDateTime::fromMSecsSinceEpoch(archived[0].ClosedAtMs).toLocalTime(), QLocale::ShortFormat);
    EXPECT_EQ(details->Text(), QStringLiteral("2 КиБ · закрыт ") + closedAt);

    // "Удалить" asks first; "Отмена" keeps the entry, "Удалить" removes it and the list empties.
    bool answer = false;
    // The delete button asks through the same question hook as forgetting a closed draft. The
    // answer is read by reference, so the second click gets a different one.
    SessionsOf(window).Forgetting().Question = [&answer](QString) -> QCoro::Task<bool> { co_return answer; };
    auto removeButton = [&] {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Удалить") && button->isVisible())
                return button;
        // The cast keeps both return types of the lambda equal; a bare nullptr would not compile
        // beside a QPushButton pointer.
        return static_cast<QPushButton*>(nullptr);
    };
    removeButton()->click();
    // The condition never holds, so this just runs the event loop for the full time and gives a
    // wrongly started deletion the chance to show itself.
    ProcessEventsUntil([] { return false; }, 200);
    EXPECT_EQ(Archived(window).size(), 1u);
    answer = true;
    removeButton()->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Archived(window).empty(); }));
    ASSERT_TRUE(ProcessEventsUntil([&] {
        // (ElidedLabel has no meta-object of its own: found by its accessible name)
        for (QWidget* label : dialog->findChildren<QWidget*>())
            if (label->accessibleName() == DraftArchiving::EmptyText)
                return true;
        return false;
    }));
    dialog->close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return done; }));
    // Deleting from the archive must not put the draft back on the closed list.
    EXPECT_EQ(Closed(window, draft.Id), nullptr);
}

TEST_F(DraftArchivingTest, ARunOutlivingItsWindowTouchesNothingOfIt)
{
    MainWindow* window = MakeWindow();
    Settings(window, 1, 30);
    CloseDraft(window, QStringLiteral("closed text"));
    // A QCoro task starts at once and runs to its first suspension, so the run is already under
    // way here. The task is held by the test and not by the window, and can therefore be awaited
    // after the window is gone.
    QCoro::Task<> archive = SessionsOf(window).Archive().ArchiveClosedDraftsAsync();
    // The run answers through the event loop, so the window (and its sessions work) is gone before
    // the run goes on; under the address sanitizer a write into either fails here.
    delete window;
    Wait(std::move(archive));
}

} // namespace
} // namespace Velkaris::Testing
