/*
 * Exercises deleting, discarding and restoring workspaces in a real temporary folder, checking the
 * returned catalogue, the index file and the folders on disk against each other. A deletion goes
 * through three steps: the journal records the target folder name, the folder moves to the deleted
 * directory, then the catalogue is written; a restore takes the same steps with the move reversed.
 * The next Load settles a journal left by an interrupted run, and the catalogue decides where the
 * folder belongs. Most tests share the fixture's store and hand-driven clock, while the crash and
 * fault tests build a fresh profile for each round.
 */
#include "common/ErrorTesting.h"
#include "common/TestSupport.h"
#include "WorkspaceCatalogTestSupport.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

using Velkaris::Testing::ErrorRaisedBy;
using Velkaris::Testing::FillCatalogue;

namespace {

// Exact texts the store is expected to raise. They are compared in full, so rewording a message in
// the store means changing it here too.
const QString LinkMessageDeletion = QStringLiteral("Рабочее пространство содержит ссылку на другой каталог.");
const QString DamagedJournal = QStringLiteral("Журнал перемещения пространства повреждён.");
const QString Ambiguous = QStringLiteral("Не удалось однозначно восстановить папку рабочего пространства.");

// Each test gets its own temporary profile and store. The store is declared after the folder it
// works in, so it is destroyed first.
class WorkspaceDeletionTest : public ::testing::Test
{
protected:
    TempFolder temp;
    std::unique_ptr<WorkspaceCatalogStore> store = std::make_unique<WorkspaceCatalogStore>(temp.Path());
    // A default-constructed token has no stop source behind it, so it can't request cancellation.
    std::stop_token none;
    // Milliseconds written into history entries and folder names. It stands still unless a test
    // advances it, which lets tests choose between distinct and equal deletion times.
    std::int64_t clock = 1'700'000'000'000;

    void SetUp() override
    {
        // The lambda reads the field at the time of the call, so a later ++clock reaches the store
        // without setting the clock again.
        store->SetClock([this] { return clock; });
    }

    // A new workspace, with a folder holding one file unless told otherwise.
    WorkspaceEntry Create(const QString& name, bool withFolder = true)
    {
        // The returned entry is the one made at creation; calls that follow may change the stored
        // one, so tests that compare in full load it again.
        const WorkspaceEntry entry = store->CreateWithCatalog(name, {}, {}, {}, none).first;
        if (withFolder) {
            QDir().mkpath(Folder(entry.Id) + QStringLiteral("/windows/primary"));
            // The file holds the workspace's own name, so after a move its content tells whose
            // folder arrived.
            WriteFileBytes(Folder(entry.Id) + QStringLiteral("/windows/primary/data.txt"), name.toUtf8());
        }
        return entry;
    }
    QString Folder(const QString& id) const { return store->GetWorkspaceDirectory(id); }
    QString Deleted(const QString& name) const { return store->DeletedDirectory() + u'/' + name; }
    // Sorted by name, not by deletion time. A deleted directory that doesn't exist yet gives an
    // empty list, so tests can call this before the first move.
    QStringList DeletedFolders() const { return QDir(store->DeletedDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name); }
    bool JournalExists() const { return QFileInfo::exists(store->PendingMovePath()); }
    QByteArray Data(const QString& folder) const { return ReadFileBytes(folder + QStringLiteral("/windows/primary/data.txt")); }
    QByteArray IndexBytes() const { return ReadFileBytes(store->IndexPath()); }
    // Dereferences the workspace list without a check, so the catalogue must have one, as a
    // catalogue returned by the store does in these tests.
    static bool IsLive(const WorkspaceCatalog& c, const QString& id)
    {
        return std::any_of(c.Workspaces->begin(), c.Workspaces->end(), [&](const WorkspaceEntry& e) { return e.Id == id; });
    }
    // A missing history list and an empty one both count as 0; tests that care about the
    // difference must look at the field itself.
    static int HistoryCount(const WorkspaceCatalog& c) { return c.DeletedWorkspaces ? int(c.DeletedWorkspaces->size()) : 0; }
    static QString IdOther() { return QStringLiteral("fedcba9876543210fedcba9876543210"); }
    // Writes the index directly, past the store's own operations, to set up histories that a plain
    // run of deletions would not produce.
    void StorageWrite(const WorkspaceCatalog& catalog)
    {
        WriteFileBytes(store->IndexPath(), Platform::SerializeJson(catalog, WorkspaceCatalogJsonContext::WorkspaceCatalog()));
    }
};

} // namespace

TEST_F(WorkspaceDeletionTest, DeleteMovesTheFolderAndRecordsIt)
{
    const WorkspaceEntry work = Create(QStringLiteral("Work"));
    // Two windows point at the doomed workspace and one at the default. The deletion must drop the
    // first two, even \"primary\", and leave the third as it is.
    store->SetWindowWorkspace(work.Id, QStringLiteral("primary"), none);
    store->SetWindowWorkspace(work.Id, QStringLiteral("window:0123456789abcdef0123456789abcdef"), none);
    store->SetWindowWorkspace(QStringLiteral("default"), QStringLiteral("window:ffffffffffffffffffffffffffffffff"), none);
    const WorkspaceCatalog before = store->Load(none);
    // Read back after the assignments instead of reusing the value from Create, so the comparisons
    // below include whatever those calls stored in the entry.
    const WorkspaceEntry stored = *std::find_if(before.Workspaces->begin(), before.Workspaces->end(),
                                                [&](const WorkspaceEntry& e) { return e.Id == work.Id; });

    const WorkspaceCatalog catalog = store->DeleteCore(work.Id, 10, none);
    EXPECT_FALSE(IsLive(catalog, work.Id));
    EXPECT_EQ(*catalog.WindowAssignments,
              (WindowAssignmentMap{{QStringLiteral("window:ffffffffffffffffffffffffffffffff"), QStringLiteral("default")}}));
    ASSERT_EQ(HistoryCount(catalog), 1);
    const DeletedWorkspaceEntry& entry = catalog.DeletedWorkspaces->front();
    EXPECT_EQ(*entry.Workspace, stored); // exactly as stored, LastUsedMs included
    EXPECT_EQ(entry.DeletedAtMs, clock);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1-1700000000000-[0-9a-f]{32}$").arg(work.Id)).match(entry.DirectoryName).hasMatch());
    // 32 characters of id, a hyphen, 13 digits of time, a hyphen and 32 hex digits: 32 + 1 + 13 +
    // 1 + 32 = 79.
    EXPECT_EQ(entry.DirectoryName.size(), 79);
    EXPECT_FALSE(QFileInfo::exists(Folder(work.Id)));
    EXPECT_EQ(Data(Deleted(entry.DirectoryName)), QByteArray("Work"));
    EXPECT_FALSE(JournalExists());
    EXPECT_EQ(HistoryCount(store->Load(none)), 1);

    // Restoring brings back the entry as it was and the folder to its place.
    const WorkspaceCatalog restored = store->RestoreDeleted(work.Id, none);
    // A restored workspace is appended to the live list; it does not return to its earlier
    // position.
    EXPECT_EQ(restored.Workspaces->back(), stored);
    EXPECT_EQ(HistoryCount(restored), 0);
    EXPECT_EQ(Data(Folder(work.Id)), QByteArray("Work"));
    EXPECT_TRUE(DeletedFolders().isEmpty());
    EXPECT_FALSE(JournalExists());
}

TEST_F(WorkspaceDeletionTest, WorkspaceWithoutFolder)
{
    const WorkspaceEntry bare = Create(QStringLiteral("Bare"), false);
    const WorkspaceCatalog catalog = store->DeleteCore(bare.Id, 10, none);
    // An empty directory name marks an entry that never had a folder. The restore then has nothing
    // to move, and must not create a folder or leave a journal. QString treats null and empty as
    // equal here, so this check does not tell them apart.
    EXPECT_EQ(catalog.DeletedWorkspaces->front().DirectoryName, QStringLiteral(""));
    EXPECT_FALSE(JournalExists());
    EXPECT_TRUE(DeletedFolders().isEmpty());
    const WorkspaceCatalog restored = store->RestoreDeleted(bare.Id, none);
    EXPECT_TRUE(IsLive(restored, bare.Id));
    EXPECT_FALSE(QFileInfo::exists(Folder(bare.Id)));
    EXPECT_FALSE(JournalExists());
}

TEST_F(WorkspaceDeletionTest, RetentionLimits)
{
    // Four deletions at increasing times, kept without limit.
    std::vector<WorkspaceEntry> entries;
    for (int i = 0; i < 4; ++i)
        entries.push_back(Create(QStringLiteral("W%1").arg(i)));
    // The clock advances before each deletion, so the times differ and the order of the history is
    // fixed. A limit of -1 keeps all entries, leaving W2, W1, W0.
    for (int i = 0; i < 3; ++i) {
        ++clock;
        store->DeleteCore(entries[std::size_t(i)].Id, -1, none);
    }
    const WorkspaceCatalog three = store->Load(none);
    ASSERT_EQ(HistoryCount(three), 3);
    EXPECT_EQ((*three.DeletedWorkspaces)[0].Workspace->Id, entries[2].Id); // newest first
    EXPECT_EQ(DeletedFolders().size(), 3);

    // Limit 2 with three entries: the new one and the newest old one stay; two folders go.
    ++clock;
    // The limit counts the new entry as well: W3, W2, W1, W0 is cut after the second, so W1 and W0
    // lose both their entries and their folders.
    const WorkspaceCatalog two = store->DeleteCore(entries[3].Id, 2, none);
    ASSERT_EQ(HistoryCount(two), 2);
    EXPECT_EQ((*two.DeletedWorkspaces)[0].Workspace->Id, entries[3].Id);
    EXPECT_EQ((*two.DeletedWorkspaces)[1].Workspace->Id, entries[2].Id);
    // Folder names start with the workspace id, so their name order need not match the history
    // order. Sorting makes the list comparable with DeletedFolders.
    QStringList keptFolders{(*two.DeletedWorkspaces)[0].DirectoryName, (*two.DeletedWorkspaces)[1].DirectoryName};
    keptFolders.sort();
    EXPECT_EQ(DeletedFolders(), keptFolders);
    for (const DeletedWorkspaceEntry& e : *two.DeletedWorkspaces)
        EXPECT_TRUE(QFileInfo::exists(Deleted(e.DirectoryName)));

    // Limit 0: no entry remains and the folder is erased at once.
    const WorkspaceEntry gone = Create(QStringLiteral("Gone"));
    // The limit applies to the whole history, so W3 and W2 from the previous step disappear
    // together with the workspace just deleted.
    const WorkspaceCatalog zero = store->DeleteCore(gone.Id, 0, none);
    EXPECT_EQ(HistoryCount(zero), 0);
    EXPECT_TRUE(DeletedFolders().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Folder(gone.Id)));

    // Equal deletion times keep existing entries before the new one.
    const WorkspaceEntry a = Create(QStringLiteral("A"));
    const WorkspaceEntry b = Create(QStringLiteral("B"));
    // The clock is not advanced between these two deletions. The new entry goes after those with
    // the same time, so A stays ahead of B although B was deleted later.
    store->DeleteCore(a.Id, -1, none);
    const WorkspaceCatalog tie = store->DeleteCore(b.Id, -1, none);
    EXPECT_EQ((*tie.DeletedWorkspaces)[0].Workspace->Id, a.Id);
    EXPECT_EQ((*tie.DeletedWorkspaces)[1].Workspace->Id, b.Id);
}

TEST_F(WorkspaceDeletionTest, DiscardLeavesNoEntryAndNoFolder)
{
    // An ordinary history entry is put in place first, to show that discarding a copy neither
    // records the copy nor trims what is already there.
    const WorkspaceEntry keep = Create(QStringLiteral("Keep"));
    store->DeleteCore(keep.Id, -1, none);
    const WorkspaceEntry copy = Create(QStringLiteral("Copy"));
    const WorkspaceCatalog catalog = store->DiscardIncompleteCopy(copy.Id);
    EXPECT_FALSE(IsLive(catalog, copy.Id));
    ASSERT_EQ(HistoryCount(catalog), 1);
    EXPECT_EQ(catalog.DeletedWorkspaces->front().Workspace->Id, keep.Id);
    EXPECT_EQ(DeletedFolders(), QStringList({catalog.DeletedWorkspaces->front().DirectoryName}));
    EXPECT_FALSE(JournalExists());
}

TEST_F(WorkspaceDeletionTest, RefusalsBeforeAnyLock)
{
    // Nothing is created on disk: the refusals come before the lock is taken.
    for (const auto& [id, limit, kind] : {std::tuple{QStringLiteral("default"), std::optional<int>(5), ErrorKind::InvalidOperation},
                                          std::tuple{QStringLiteral("0123456789abcdef0123456789abcdef"), std::optional<int>(201), ErrorKind::ArgumentOutOfRange},
                                          std::tuple{QStringLiteral("0123456789abcdef0123456789abcdef"), std::optional<int>(-2), ErrorKind::ArgumentOutOfRange}}) {
        const Error error = ErrorRaisedBy([&] { store->DeleteCore(id, limit, none); });
        EXPECT_EQ(error.Kind(), kind);
        if (kind == ErrorKind::ArgumentOutOfRange)
            EXPECT_EQ(error.ParamName(), QStringLiteral("retentionLimit"));
        else
            EXPECT_EQ(error.Message(), QStringLiteral("Пространство «По умолчанию» удалить нельзя."));
    }
    EXPECT_EQ(ErrorRaisedBy([&] { store->DiscardIncompleteCopy(QStringLiteral("default")); }).Kind(), ErrorKind::InvalidOperation);
    // The store has existed since SetUp, so this also shows that constructing it and setting its
    // clock create no workspaces directory.
    EXPECT_FALSE(QFileInfo::exists(store->WorkspacesDirectory()));

    store->Load(none);
    // Taken just before the refused deletion, to show that looking up an unknown id does not
    // rewrite the index.
    const QByteArray bytes = IndexBytes();
    const Error missing = ErrorRaisedBy([&] { store->DeleteCore(QStringLiteral("0123456789abcdef0123456789abcdef"), 5, none); });
    EXPECT_EQ(missing.Kind(), ErrorKind::KeyNotFound);
    EXPECT_EQ(missing.Message(), QStringLiteral("Рабочее пространство не найдено."));
    EXPECT_EQ(IndexBytes(), bytes);
}

TEST_F(WorkspaceDeletionTest, RestoreRefusals)
{
    const WorkspaceEntry work = Create(QStringLiteral("Work"));
    // The cases below share this one deleted workspace, so each must leave or put back its entry
    // and its history folder for the next.
    const QString name = store->DeleteCore(work.Id, 10, none).DeletedWorkspaces->front().DirectoryName;
    const QByteArray bytes = IndexBytes();

    const Error unknown = ErrorRaisedBy([&] { store->RestoreDeleted(QStringLiteral("0123456789abcdef0123456789abcdef"), none); });
    EXPECT_EQ(unknown.Kind(), ErrorKind::KeyNotFound);
    EXPECT_EQ(unknown.Message(), QStringLiteral("Удалённое рабочее пространство не найдено."));

    // A folder already at the workspace place: nothing moves.
    QDir().mkpath(Folder(work.Id));
    const Error exists = ErrorRaisedBy([&] { store->RestoreDeleted(work.Id, none); });
    EXPECT_EQ(exists.Kind(), ErrorKind::InputOutput);
    EXPECT_EQ(exists.Message(), QStringLiteral("Целевая папка пространства уже существует."));
    EXPECT_TRUE(QFileInfo::exists(Deleted(name)));
    // Clears the target, otherwise the following cases would stop at this same refusal instead of
    // reaching their own.
    QDir(Folder(work.Id)).removeRecursively();

    // The history folder removed by hand: the entry stays.
    QDir().rename(Deleted(name), temp.File(QStringLiteral("aside")));
    // The folder is only moved aside, so that it can be put back for the cases that follow. The
    // unchanged index bytes confirm that the entry was kept.
    EXPECT_EQ(ErrorRaisedBy([&] { store->RestoreDeleted(work.Id, none); }).Message(),
              QStringLiteral("Файлы удалённого пространства отсутствуют. Запись оставлена в истории."));
    EXPECT_EQ(IndexBytes(), bytes);
    QDir().rename(temp.File(QStringLiteral("aside")), Deleted(name));

    // With 200 live workspaces the write fails validation and the folder goes back.
    FillCatalogue(*store, 200);
    // The restore would make 201 live workspaces. The count is checked when the catalogue is
    // written, after the folder has moved, so the store has to move the folder back itself before
    // the error gets out.
    const Error full = ErrorRaisedBy([&] { store->RestoreDeleted(work.Id, none); });
    EXPECT_EQ(full.Message(), QStringLiteral("Каталог рабочих пространств содержит недопустимое число записей."));
    EXPECT_TRUE(QFileInfo::exists(Deleted(name)));
    EXPECT_FALSE(QFileInfo::exists(Folder(work.Id)));
    const WorkspaceCatalog after = store->Load(none); // clears the journal left behind
    EXPECT_EQ(HistoryCount(after), 1);
    EXPECT_FALSE(JournalExists());

    // Once restored, a second restore of the same id finds no entry.
    store->DeleteCore((*after.Workspaces)[1].Id, -1, none);
    store->RestoreDeleted(work.Id, none);
    EXPECT_EQ(ErrorRaisedBy([&] { store->RestoreDeleted(work.Id, none); }).Kind(), ErrorKind::KeyNotFound);
}

TEST_F(WorkspaceDeletionTest, RestoreRenamesOnNameClash)
{
    const WorkspaceEntry first = Create(QStringLiteral("Work"));
    store->DeleteCore(first.Id, -1, none);
    const WorkspaceEntry second = Create(QStringLiteral("WORK"));
    store->DeleteCore(second.Id, -1, none);
    // Names clash regardless of case: a live \"work\" blocks both \"Work\" and \"WORK\", and the
    // live suffixed name blocks the first suffix for both.
    Create(QStringLiteral("work"), false);
    Create(QStringLiteral("Work (восстановлено)"), false);

    // The unnumbered suffix is taken, so the first restore gets 2. That name then blocks 2 for
    // \"WORK\" as well, and the second restore gets 3.
    EXPECT_EQ(store->RestoreDeleted(first.Id, none).Workspaces->back().Name, QStringLiteral("Work (восстановлено 2)"));
    EXPECT_EQ(store->RestoreDeleted(second.Id, none).Workspaces->back().Name, QStringLiteral("WORK (восстановлено 3)"));

    const QString long80(80, u'L');
    const WorkspaceEntry longOne = Create(long80, false);
    store->DeleteCore(longOne.Id, -1, none);
    Create(long80, false);
    const QString renamed = store->RestoreDeleted(longOne.Id, none).Workspaces->back().Name;
    // The name is shortened to make room for the suffix: the suffix has 16 characters, so 64 of
    // the 80 letters remain and the total is 80 again.
    EXPECT_EQ(renamed, QString(64, u'L') + QStringLiteral(" (восстановлено)"));
}

TEST_F(WorkspaceDeletionTest, PathGuard)
{
    store->Load(none);
    const QString outside = QStringLiteral("Путь рабочего пространства выходит за пределы каталога.");
    EXPECT_EQ(ErrorRaisedBy([&] { store->EnsureNoReparsePoints(temp.File(QStringLiteral("elsewhere"))); }).Message(), outside);
    // This path starts with the workspaces directory as text but leaves it through \"..\", so
    // comparing prefixes alone would let it through.
    EXPECT_EQ(ErrorRaisedBy([&] { store->EnsureNoReparsePoints(store->WorkspacesDirectory() + QStringLiteral("/../x")); }).Message(), outside);
    // The workspaces directory itself is refused too; a path has to lie below it.
    EXPECT_EQ(ErrorRaisedBy([&] { store->EnsureNoReparsePoints(store->WorkspacesDirectory()); }).Message(), outside);
    // The root compares case-sensitively.
    EXPECT_EQ(ErrorRaisedBy([&] { store->EnsureNoReparsePoints(temp.Path() + QStringLiteral("/WORKSPACES/default")); }).Message(), outside);
    // Parts of the path that don't exist are no error, since a workspace may have no folder yet.
    EXPECT_NO_THROW(store->EnsureNoReparsePoints(store->WorkspacesDirectory() + QStringLiteral("/missing/deeper")));

    // A link anywhere below a workspace folder makes it undeletable; nothing moves.
    const WorkspaceEntry work = Create(QStringLiteral("Work"));
    QDir().mkpath(temp.File(QStringLiteral("target")));
    // A file behind the link, whose content is read again at the end to show that nothing was
    // changed through it.
    WriteFileBytes(temp.File(QStringLiteral("target/keep.txt")), "keep");
    ASSERT_EQ(::symlink(Platform::PathBytes(temp.File(QStringLiteral("target"))).constData(),
                        Platform::PathBytes(Folder(work.Id) + QStringLiteral("/windows/primary/link")).constData()), 0);
    const QByteArray bytes = IndexBytes();
    const Error linked = ErrorRaisedBy([&] { store->DeleteCore(work.Id, 10, none); });
    EXPECT_EQ(linked.Kind(), ErrorKind::InvalidData);
    EXPECT_EQ(linked.Message(), LinkMessageDeletion);
    EXPECT_EQ(IndexBytes(), bytes);
    EXPECT_TRUE(QFileInfo::exists(Folder(work.Id) + QStringLiteral("/windows/primary/data.txt")));
    EXPECT_FALSE(JournalExists());

    // A workspace folder that is itself a link.
    const WorkspaceEntry other = Create(QStringLiteral("Other"), false);
    ASSERT_EQ(::symlink(Platform::PathBytes(temp.File(QStringLiteral("target"))).constData(), Platform::PathBytes(Folder(other.Id)).constData()), 0);
    EXPECT_EQ(ErrorRaisedBy([&] { store->DeleteCore(other.Id, 10, none); }).Message(), LinkMessageDeletion);
    EXPECT_EQ(ReadFileBytes(temp.File(QStringLiteral("target/keep.txt"))), QByteArray("keep"));
}

TEST_F(WorkspaceDeletionTest, DroppedHistoryFolderWithALinkStaysButTheEntryGoes)
{
    const WorkspaceEntry old = Create(QStringLiteral("Old"));
    const QString oldName = store->DeleteCore(old.Id, -1, none).DeletedWorkspaces->front().DirectoryName;
    QDir().mkpath(temp.File(QStringLiteral("target")));
    WriteFileBytes(temp.File(QStringLiteral("target/keep.txt")), "keep");
    // The link is added after the deletion, because a workspace folder containing one would have
    // been refused and never reached the history.
    ASSERT_EQ(::symlink(Platform::PathBytes(temp.File(QStringLiteral("target"))).constData(),
                        Platform::PathBytes(Deleted(oldName) + QStringLiteral("/link")).constData()), 0);

    ++clock;
    const WorkspaceEntry next = Create(QStringLiteral("Next"));
    // With a limit of 1 the newer entry pushes out the older. The link stops the store from
    // erasing the old folder, but it does not stop the deletion, and data.txt shows that the
    // folder was not partly emptied.
    const WorkspaceCatalog catalog = store->DeleteCore(next.Id, 1, none);
    ASSERT_EQ(HistoryCount(catalog), 1);
    EXPECT_EQ(catalog.DeletedWorkspaces->front().Workspace->Id, next.Id);
    EXPECT_TRUE(QFileInfo::exists(Deleted(oldName) + QStringLiteral("/windows/primary/data.txt")));
    EXPECT_EQ(ReadFileBytes(temp.File(QStringLiteral("target/keep.txt"))), QByteArray("keep"));

    // A later deletion with limit 0 erases the folders of the entries it drops; the folder
    // that no entry names any more is left alone.
    const QString nextName = catalog.DeletedWorkspaces->front().DirectoryName;
    ++clock;
    // The new workspace has no folder, so the folder that disappears here belongs to the entry
    // kept by the previous step.
    store->DeleteCore(Create(QStringLiteral("Third"), false).Id, 0, none);
    EXPECT_FALSE(QFileInfo::exists(Deleted(nextName)));
    EXPECT_TRUE(QFileInfo::exists(Deleted(oldName)));
}

// --- Journal ---------------------------------------------------------------------------

TEST_F(WorkspaceDeletionTest, JournalFormAndDamage)
{
    const WorkspaceEntry work = Create(QStringLiteral("Work"));
    const QString id = work.Id;
    // Journal contents paired with what Load makes of them. A valid one reads as id, time and
    // suffix joined by hyphens. Several damaged rows break the time: missing, not a number, empty,
    // or holding path separators that would lead out of the deleted directory. The last row shows
    // that a leading UTF-8 byte order mark is accepted.
    struct Case
    {
        QByteArray journal;
        QString expected; // "" when loading succeeds and removes the journal
    } cases[] = {
        {QByteArray(129, 'a'), DamagedJournal},
        {"no hyphen at all", DamagedJournal},
        {(id + QStringLiteral("-123")).toUtf8(), DamagedJournal},
        {(id + QStringLiteral("-12x-00112233445566778899aabbccddeeff")).toUtf8(), DamagedJournal},
        {(id + QStringLiteral("--00112233445566778899aabbccddeeff")).toUtf8(), DamagedJournal},
        {(id + QStringLiteral("-1/../..-00112233445566778899aabbccddeeff")).toUtf8(), DamagedJournal},
        // Neither live nor listed: the journal goes, folders stay.
        {"0123456789abcdef0123456789abcdef-5-00112233445566778899aabbccddeeff", QString()},
        // A negative time is read from both ends; the workspace is live and in place.
        {(id + QStringLiteral("--5-00112233445566778899aabbccddeeff")).toUtf8(), QString()},
        {"\xEF\xBB\xBF" + (id + QStringLiteral("-5-00112233445566778899aabbccddeeff")).toUtf8(), QString()},
    };
    // A refused journal stays on disk, and the next round overwrites it, so the cases do not
    // depend on each other.
    for (const Case& c : cases) {
        WriteFileBytes(store->PendingMovePath(), c.journal);
        if (c.expected.isEmpty()) {
            EXPECT_NO_THROW(store->Load(none)) << c.journal.constData();
            EXPECT_FALSE(JournalExists());
        } else {
            const Error error = ErrorRaisedBy([&] { store->Load(none); });
            EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
            EXPECT_EQ(error.Message(), c.expected) << c.journal.constData();
            EXPECT_TRUE(JournalExists());
        }
    }
    // The accepted journals that name this id found its folder already in place, so Load had
    // nothing to move.
    EXPECT_TRUE(QFileInfo::exists(Folder(id)));

    // Both places, or neither, while the workspace is live: ambiguous, and the journal stays.
    const QString name = id + QStringLiteral("-5-00112233445566778899aabbccddeeff");
    WriteFileBytes(store->PendingMovePath(), name.toUtf8());
    QDir().mkpath(Deleted(name));
    EXPECT_EQ(ErrorRaisedBy([&] { store->Load(none); }).Message(), Ambiguous);
    // First the folder exists in both places. Moving one aside and removing the other leaves it in
    // neither, and Load can't choose in that case either.
    QDir().rename(Folder(id), temp.File(QStringLiteral("aside")));
    QDir(Deleted(name)).removeRecursively();
    EXPECT_EQ(ErrorRaisedBy([&] { store->Load(none); }).Message(), Ambiguous);
    EXPECT_TRUE(JournalExists());

    // The journal written by the store: the folder name in UTF-8, nothing else.
    store->WriteMoveMarker(name, none);
    EXPECT_EQ(ReadFileBytes(store->PendingMovePath()), name.toUtf8());
}

// A deletion or restore interrupted after each step, in a child process that dies there; the
// parent checks what is on disk, then what the next load makes of it.
TEST_F(WorkspaceDeletionTest, CrashTableOfFolderMoves)
{
    enum class Op { Delete, Discard, Restore };
    enum class Place { Workspace, Deleted };
    // Where the catalogue holds the workspace: in the live list, in the history, or in neither, as
    // after a discard.
    enum class State { Live, Listed, Neither };
    // Each row names the operation, the step after which the child dies, and the expected outcome.
    // The place before is read ahead of the next Load, the place after follows it. In \"delete
    // after move\" the catalogue still lists the workspace as live while its folder lies in the
    // deleted directory, so Load brings the folder back.
    struct Case
    {
        const char* label;
        Op op;
        WorkspaceCatalogStore::MoveStep step;
        State catalogue;
        Place before;
        Place after;
    } cases[] = {
        {"delete after journal", Op::Delete, WorkspaceCatalogStore::MoveStep::JournalWritten, State::Live, Place::Workspace, Place::Workspace},
        {"delete after move", Op::Delete, WorkspaceCatalogStore::MoveStep::FolderMoved, State::Live, Place::Deleted, Place::Workspace},
        {"delete after catalogue", Op::Delete, WorkspaceCatalogStore::MoveStep::CatalogWritten, State::Listed, Place::Deleted, Place::Deleted},
        {"discard after catalogue", Op::Discard, WorkspaceCatalogStore::MoveStep::CatalogWritten, State::Neither, Place::Deleted, Place::Deleted},
        {"restore after journal", Op::Restore, WorkspaceCatalogStore::MoveStep::JournalWritten, State::Listed, Place::Deleted, Place::Deleted},
        {"restore after move", Op::Restore, WorkspaceCatalogStore::MoveStep::FolderMoved, State::Listed, Place::Workspace, Place::Deleted},
        {"restore after catalogue", Op::Restore, WorkspaceCatalogStore::MoveStep::CatalogWritten, State::Live, Place::Workspace, Place::Workspace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder profile;
        WorkspaceCatalogStore local(profile.Path());
        const WorkspaceEntry work = local.CreateWithCatalog(QStringLiteral("Work"), {}, {}, {}, none).first;
        const QString workspaceFolder = local.GetWorkspaceDirectory(work.Id);
        QDir().mkpath(workspaceFolder);
        WriteFileBytes(workspaceFolder + QStringLiteral("/data.txt"), "data");
        // Runs in the parent before the hook exists, so this preparatory deletion completes and
        // gives the restore an entry to work on.
        if (c.op == Op::Restore)
            local.DeleteCore(work.Id, 10, none);

        // The child works on its own copy of the store but on the same files. The hook is set only
        // there, so the parent's store can later load without being stopped.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // _exit ends the process at once, without running destructors or exit handlers, so the
            // store gets no chance to tidy up after the step.
            local.SetMoveStepHook([&](WorkspaceCatalogStore::MoveStep step) {
                if (step == c.step)
                    ::_exit(0);
            });
            // Exceptions are swallowed so that the child always ends at one of the _exit calls. If
            // one escaped, the child would return into the test runner and go on as a second copy
            // of it.
            try {
                if (c.op == Op::Delete)
                    local.DeleteCore(work.Id, 10, std::stop_token());
                else if (c.op == Op::Discard)
                    local.DiscardIncompleteCopy(work.Id);
                else
                    local.RestoreDeleted(work.Id, std::stop_token());
            } catch (...) {
            }
            ::_exit(1); // never reached the crash point
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // Status 0 means the hook stopped the child at the chosen step; 1 means the operation
        // finished or threw without getting there.
        ASSERT_EQ(WEXITSTATUS(status), 0);

        // What the crash left: the catalogue as written, the folder where it was, the journal.
        const QString journal = QString::fromUtf8(ReadFileBytes(local.PendingMovePath()));
        const QString deletedFolder = local.DeletedDirectory() + u'/' + journal;
        // Looks for the data file, not just the folder, so an emptied folder does not count.
        // Finding it in both places or in neither gives no value, which matches no expected place.
        auto placeOf = [&]() -> std::optional<Place> {
            const bool atWorkspace = QFileInfo::exists(workspaceFolder + QStringLiteral("/data.txt"));
            const bool atDeleted = QFileInfo::exists(deletedFolder + QStringLiteral("/data.txt"));
            if (atWorkspace == atDeleted)
                return std::nullopt;
            return atWorkspace ? Place::Workspace : Place::Deleted;
        };
        EXPECT_EQ(placeOf(), c.before);

        const WorkspaceCatalog loaded = local.Load(none);
        const bool live = IsLive(loaded, work.Id);
        const bool listed = loaded.DeletedWorkspaces
            && std::any_of(loaded.DeletedWorkspaces->begin(), loaded.DeletedWorkspaces->end(),
                           [&](const DeletedWorkspaceEntry& e) { return e.DirectoryName == journal; });
        EXPECT_EQ(live ? State::Live : listed ? State::Listed : State::Neither, c.catalogue);
        EXPECT_EQ(placeOf(), c.after);
        EXPECT_FALSE(QFileInfo::exists(local.PendingMovePath()));
        // The catalogue and the folder agree again, so the operation can be repeated.
        if (c.catalogue == State::Live && c.op != Op::Restore) {
            EXPECT_NO_THROW(local.DeleteCore(work.Id, 10, none));
        }
        // Covers a completed deletion and both restores that were rolled back; in each the entry
        // and its folder must be usable again.
        if (c.catalogue == State::Listed) {
            EXPECT_NO_THROW(local.RestoreDeleted(work.Id, none));
        }
    }
}

// Every counted file step of a deletion and a restore fails once in turn; whatever the
// failure, the next load leaves the catalogue and the folder in agreement and no journal.
TEST_F(WorkspaceDeletionTest, FailureAtEachStepLeavesAConsistentProfile)
{
    for (const bool restore : {false, true}) {
        bool completed = false;
        // The failing step moves on by one each round until a run ends without any step having
        // failed. That last round goes through the checks below too.
        for (int n = 1; !completed && n < 40; ++n) {
            SCOPED_TRACE(testing::Message() << (restore ? "restore" : "delete") << ", failing step " << n);
            TempFolder profile;
            WorkspaceCatalogStore local(profile.Path());
            const WorkspaceEntry work = local.CreateWithCatalog(QStringLiteral("Work"), {}, {}, {}, none).first;
            const QString workspaceFolder = local.GetWorkspaceDirectory(work.Id);
            QDir().mkpath(workspaceFolder);
            WriteFileBytes(workspaceFolder + QStringLiteral("/data.txt"), "data");
            if (restore)
                local.DeleteCore(work.Id, 10, none);
            // Taken after the preparation, so it is the state an operation without effect must
            // leave behind.
            const QByteArray before = ReadFileBytes(local.IndexPath());

            // Armed only once the profile is ready, and cleared before Load, so neither the
            // preparation nor the recovery meets a planned failure.
            Platform::Faults::FailNth(n);
            try {
                if (restore)
                    local.RestoreDeleted(work.Id, none);
                else
                    local.DeleteCore(work.Id, 10, none);
                // An operation may succeed although a step failed, and then later steps still have
                // to be tried. The round counts as complete only if no failure was recorded.
                completed = Platform::Faults::LastFailed()[0] == '\0';
            } catch (const Error&) {
            }
            Platform::Faults::Clear();

            const WorkspaceCatalog loaded = local.Load(none);
            const bool live = IsLive(loaded, work.Id);
            if (live) {
                EXPECT_TRUE(QFileInfo::exists(workspaceFolder + QStringLiteral("/data.txt")));
            } else {
                ASSERT_EQ(HistoryCount(loaded), 1);
                EXPECT_TRUE(QFileInfo::exists(local.DeletedDirectory() + u'/' + loaded.DeletedWorkspaces->front().DirectoryName
                                              + QStringLiteral("/data.txt")));
                EXPECT_FALSE(QFileInfo::exists(workspaceFolder));
            }
            EXPECT_FALSE(QFileInfo::exists(local.PendingMovePath()));
            // True when the operation had no effect: a deletion with the workspace still live, or
            // a restore with it still in the history. The index must then match its earlier bytes
            // exactly.
            if (!completed && live != restore) {
                EXPECT_EQ(ReadFileBytes(local.IndexPath()), before);
            }
        }
        // Fails if 39 rounds were not enough to get past the last step, which would leave some
        // steps untested.
        EXPECT_TRUE(completed);
    }
}

TEST_F(WorkspaceDeletionTest, RestoreTakesTheNewestEntryAndDropsEveryEntryOfTheId)
{
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Starts from a loaded catalogue so that the default workspace and the window assignments stay
    // valid; only the history is replaced.
    WorkspaceCatalog catalog = store->Load(none);
    // The same id appears twice, deleted at 20 and at 10, with another workspace between them at
    // 15. Empty directory names keep folders out of this test.
    catalog.DeletedWorkspaces = DeletedWorkspaceList{
        DeletedWorkspaceEntry{WorkspaceEntry{id, QStringLiteral("Newer"), 9, QStringLiteral("Neon"), QStringLiteral("A"), QStringLiteral("#010203")},
                              20, QStringLiteral("")},
        DeletedWorkspaceEntry{WorkspaceEntry{IdOther(), QStringLiteral("Other"), 0, {}, {}, {}}, 15, QStringLiteral("")},
        DeletedWorkspaceEntry{WorkspaceEntry{id, QStringLiteral("Older"), 0, {}, {}, {}}, 10, QStringLiteral("")},
    };
    StorageWrite(catalog);

    const WorkspaceCatalog restored = store->RestoreDeleted(id, none);
    // The whole entry is compared, so its time, theme, symbol and colour must come from the newer
    // record. The older one with the same id goes too, leaving just the unrelated entry.
    EXPECT_EQ(restored.Workspaces->back(), (*catalog.DeletedWorkspaces)[0].Workspace);
    ASSERT_EQ(HistoryCount(restored), 1);
    EXPECT_EQ(restored.DeletedWorkspaces->front().Workspace->Name, QStringLiteral("Other"));
    EXPECT_EQ(*restored.WindowAssignments, *catalog.WindowAssignments);
}
