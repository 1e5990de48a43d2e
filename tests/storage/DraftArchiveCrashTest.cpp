#include "DraftArchiveTestSupport.h"

#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::ArchiveTesting;

namespace {

// Runs an action with the n-th file primitive failing; true when a failure was injected,
// whose primitive's name goes to `failed`.
bool RunFailing(int n, const std::function<void()>& action, bool& threw, std::string* failed = nullptr)
{
    Platform::Faults::FailNth(n);
    threw = false;
    try {
        action();
    } catch (const Error&) {
        threw = true;
    }
    const bool injected = Platform::Faults::LastFailed()[0] != '\0';
    if (failed)
        *failed = Platform::Faults::LastFailed();
    Platform::Faults::Clear();
    return injected;
}

class CrashTest : public ArchiveTest
{
protected:
    // A fresh archive in its own data root for one injected failure.
    DraftArchiveService& Fresh(int n)
    {
        root = temp.Path() + QStringLiteral("/run-%1").arg(n);
        archive = Open(root);
        return *archive;
    }
    // Every listed entry except those given has a sound zip and no removal mark is left behind.
    void ExpectSettled(const char* what, int n, const QStringList& withoutZip = {})
    {
        for (const DraftArchiveEntry& entry : archive->GetEntries({})) {
            if (!withoutZip.contains(entry.Id)) {
                EXPECT_TRUE(archive->IsValidArchive(entry, {})) << what << " step " << n;
            }
        }
        EXPECT_TRUE(Files().filter(QStringLiteral(".delete")).isEmpty()) << what << " step " << n;
    }
};

TEST_F(CrashTest, FailureAtEachStepOfArchivingLeavesTheArchiveAsItWasOrComplete)
{
    const QByteArray text = "the draft under test\nsecond line";
    int n = 1;
    for (;; ++n) {
        DraftArchiveService& a = Fresh(n);
        const DraftArchiveEntry earlier = Archive(1, "earlier");
        // A superseded entry of the same closed draft whose zip is damaged: a new entry
        // replaces it, and its zip is deleted once the new index is durable.
        const DraftArchiveEntry superseded = Archive(2, text);
        const QString supersededZip = a.ArchivePath(superseded.Id);
        WriteFileBytes(supersededZip, "damaged");
        const QString draft = WriteDraft(QStringLiteral("draft-2.txt"), text);
        const QByteArray index = ReadFileBytes(a.IndexPath());
        const QStringList files = Files();

        bool threw = false;
        DraftArchiveEntry created;
        std::string failed;
        const bool injected =
            RunFailing(n, [&] { created = a.Archive(ClosedTab(2, text), draft, {}); }, threw, &failed);
        EXPECT_EQ(ReadFileBytes(draft), text) << n; // the draft is never touched
        const QStringList listed = ListedIds();
        if (threw && ReadFileBytes(a.IndexPath()) == index) {
            EXPECT_EQ(Files(), files) << n;
        } else if (threw) {
            // The index was replaced but its folder sync failed: the new entry is listed with
            // its zip, and the superseded zip, which the old index still names, stays.
            ASSERT_EQ(listed.size(), 2) << n;
            EXPECT_EQ(listed[1], earlier.Id) << n;
            EXPECT_EQ(ReadFileBytes(supersededZip), "damaged") << n;
            EXPECT_EQ(ReadZipEntry(a.ArchivePath(listed[0])).first, text) << n;
        } else {
            // Only a failure of a superseded zip's deletion is absorbed: the new entry is listed.
            if (injected) {
                EXPECT_EQ(failed, "RemoveFile") << n;
            }
            EXPECT_EQ(listed, (QStringList{created.Id, earlier.Id})) << n;
            EXPECT_EQ(ReadZipEntry(a.ArchivePath(created.Id)).first, text) << n;
        }
        ExpectSettled("archive", n, {superseded.Id});
        if (!injected)
            break;
    }
    EXPECT_GT(n, 8); // zip create, write, flush, move, sync, index create, write, flush, move
}

TEST_F(CrashTest, FailureAtEachStepOfRemovalKeepsTheDraftInTheArchiveOrRemovesItWhole)
{
    for (const bool strict : {false, true}) {
        int n = 1;
        for (;; ++n) {
            DraftArchiveService& a = Fresh(n + (strict ? 100 : 0));
            const DraftArchiveEntry keep = Archive(1, "keep");
            const DraftArchiveEntry gone = Archive(2, "gone");
            bool threw = false;
            std::string failed;
            const bool injected = RunFailing(n, [&] { a.Remove(gone, {}, strict); }, threw, &failed);
            // Only the lenient deletion of the mark may fail unreported.
            if (injected && !threw) {
                EXPECT_EQ(failed, "RemoveFile") << n;
            }
            const QStringList listed = ListedIds();
            if (threw && listed.contains(gone.Id)) {
                EXPECT_TRUE(a.IsValidArchive(gone, {})) << n;
            } else {
                EXPECT_FALSE(listed.contains(gone.Id)) << n;
                if (threw && failed == "SyncFolder") {
                    // The new index may not be durable: the zip the old one lists stays.
                    EXPECT_TRUE(QFile::exists(a.ArchivePath(gone.Id))) << n;
                } else if (threw) {
                    // Otherwise only the strict deletion of the mark fails after the index
                    // no longer lists it.
                    EXPECT_TRUE(strict) << n;
                }
            }
            EXPECT_TRUE(listed.contains(keep.Id)) << n;
            ExpectSettled("remove", n);
            if (!injected)
                break;
        }
        EXPECT_GE(n, 7) << strict;
    }
}

TEST_F(CrashTest, FailureAtEachStepOfPruningLosesNothingListed)
{
    int n = 1;
    for (;; ++n) {
        DraftArchiveService& a = Fresh(n);
        const DraftArchiveEntry first = Archive(1, "first");
        const DraftArchiveEntry second = Archive(2, "second");
        clock = Now + Day;
        bool threw = false;
        int removed = -1;
        std::string failed;
        const bool injected = RunFailing(n, [&] { removed = a.PruneExpired(1, {}); }, threw, &failed);
        // Unreported failures: a zip that cannot be marked stays listed, a mark that cannot
        // be deleted is settled by the next read; a failed index write is always reported.
        if (injected && !threw) {
            EXPECT_TRUE(failed == "RemoveFile" || failed == "MoveReplace") << n << ' ' << failed;
        }
        const QStringList listed = ListedIds();
        if (threw && failed == "SyncFolder") {
            // The new index may not be durable: the zips the old one lists stay.
            EXPECT_TRUE(listed.isEmpty()) << n;
            EXPECT_TRUE(QFile::exists(a.ArchivePath(first.Id)) && QFile::exists(a.ArchivePath(second.Id))) << n;
        } else if (threw) {
            EXPECT_EQ(listed.size(), 2) << n;
        } else {
            EXPECT_EQ(listed.size(), 2 - removed) << n;
        }
        ExpectSettled("prune", n);
        clock = Now;
        if (!injected)
            break;
    }
    EXPECT_GT(n, 6);
}

TEST_F(CrashTest, FailureAtEachStepOfCopyingLeavesNoCopyAndAWholeOrAbsentEntry)
{
    int n = 1;
    for (;; ++n) {
        DraftArchiveService& a = Fresh(n);
        auto destination = Open(temp.Path() + QStringLiteral("/dest-%1").arg(n));
        const DraftArchiveEntry entry = Archive(1, "copied");
        bool threw = false;
        std::string failed;
        const bool injected =
            RunFailing(n, [&] { a.CopyEntryTo(&entry, destination.get(), {}); }, threw, &failed);
        const auto listed = destination->GetEntries({});
        if (threw && !listed.empty()) {
            // Only the sync after the index was replaced fails with the entry listed.
            EXPECT_EQ(failed, "SyncFolder") << n;
            EXPECT_TRUE(destination->IsValidArchive(entry, {})) << n;
        } else if (threw) {
            EXPECT_TRUE(listed.empty()) << n;
        } else {
            ASSERT_EQ(listed.size(), 1u) << n;
            EXPECT_TRUE(destination->IsValidArchive(entry, {})) << n;
        }
        EXPECT_TRUE(QDir(destination->ArchiveDirectory()).entryList({QStringLiteral("copy-*")}, QDir::Files).isEmpty()) << n;
        EXPECT_EQ(ListedIds(), QStringList{entry.Id}) << n;
        // Whatever was left (an unlisted zip after a failed index write), copying again lists it.
        a.CopyEntryTo(&entry, destination.get(), {});
        EXPECT_EQ(destination->GetEntries({}).size(), 1u) << n;
        if (!injected)
            break;
    }
    EXPECT_GT(n, 6);
}

TEST_F(CrashTest, FailureAtEachStepOfRestoringLeavesNoTemporaryFile)
{
    int n = 1;
    for (;; ++n) {
        DraftArchiveService& a = Fresh(n);
        const DraftArchiveEntry entry = Archive(1, "restored");
        const QStringList before = DraftFiles();
        bool threw = false;
        SessionTab restored;
        const bool injected = RunFailing(n, [&] { restored = a.Restore(entry, {}); }, threw);
        // A failure after the move (the folder's sync) leaves the restored file, which no
        // session refers to; the draft pruning removes it later.
        EXPECT_TRUE(DraftFiles().filter(QStringLiteral("restore-")).isEmpty()) << n;
        for (const QString& name : DraftFiles()) {
            if (!before.contains(name)) {
                EXPECT_EQ(ReadFileBytes(DraftFile(name)), "restored") << n;
            }
        }
        if (!threw) {
            EXPECT_EQ(ReadFileBytes(DraftFile(restored.DraftRef->mid(11))), "restored") << n;
        }
        EXPECT_EQ(ListedIds(), QStringList{entry.Id}) << n;
        if (!injected)
            break;
    }
    EXPECT_GT(n, 4);
}

// The process dies at each file step of each operation in turn; a new process then lists
// the archive: it holds the state from before the operation or the one after it, every
// listed entry's zip is sound, and no removal mark survives the listing.
TEST_F(CrashTest, ProcessKilledAtEachStepOfEveryOperation)
{
    struct Case
    {
        const char* name;
        // Runs in the child; the archive and the ids it started with are given.
        std::function<void(DraftArchiveService&)> act;
        // Whether the listed ids (in index order) are one of the states allowed afterwards.
        std::function<bool(const QStringList& before, const QStringList& after)> allowed;
    };
    const QByteArray text = "the draft under test";
    // The entry of another archive that the copy case brings in.
    const std::unique_ptr<DraftArchiveService> source = Open(temp.Path() + QStringLiteral("/source"));
    const DraftArchiveEntry copied = source->Archive(
        ClosedTab(4, text), [&] {
            const QString path = DraftsFolder(temp.Path() + QStringLiteral("/source")) + QStringLiteral("/draft-4.txt");
            WriteFileBytes(path, text);
            return path;
        }(),
        {});
    const Case cases[] = {
        {"archive",
         [&](DraftArchiveService& a) {
             a.Archive(ClosedTab(3, text), WriteDraft(QStringLiteral("draft-3.txt"), text), {});
         },
         [](const QStringList& before, const QStringList& after) {
             return after == before || (after.size() == before.size() + 1 && after.mid(1) == before);
         }},
        {"remove", [](DraftArchiveService& a) { a.Remove(a.GetEntries({}).front(), {}, true); },
         [](const QStringList& before, const QStringList& after) { return after == before || after == before.mid(1); }},
        {"prune",
         [&](DraftArchiveService& a) {
             clock = Now + 2 * Day;
             a.PruneExpired(1, {});
         },
         [](const QStringList& before, const QStringList& after) { return after == before || after.isEmpty(); }},
        {"copy in",
         [&](DraftArchiveService& a) { source->CopyEntryTo(&copied, &a, {}); },
         [](const QStringList& before, const QStringList& after) {
             return after == before || (after.size() == before.size() + 1 && after.mid(1) == before);
         }},
    };
    for (const Case& c : cases) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(testing::Message() << c.name << " killed at step " << n);
            DraftArchiveService& a = Fresh(n + 1000 * int(&c - cases));
            clock = Now;
            Archive(1, "first");
            Archive(2, "second");
            const QStringList before = ListedIds();
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                Platform::Faults::ExitNth(n);
                try {
                    c.act(a);
                } catch (...) {
                }
                ::_exit(1); // the operation ended before its step n
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            const bool completed = WEXITSTATUS(status) == 1;

            auto restarted = Open(a.ArchiveDirectory().left(a.ArchiveDirectory().lastIndexOf(u'/')));
            const QStringList after = ListedIds(*restarted);
            EXPECT_TRUE(c.allowed(before, after)) << after.join(u' ').toStdString();
            for (const DraftArchiveEntry& entry : restarted->GetEntries({}))
                EXPECT_TRUE(restarted->IsValidArchive(entry, {})) << entry.Id.toStdString();
            EXPECT_TRUE(Files().filter(QStringLiteral(".delete")).isEmpty());
            if (completed)
                break;
            ASSERT_LT(n, 100);
        }
        EXPECT_GT(n, 2) << c.name;
    }
}

// What a process crash leaves at each point, built as files, and how the next listing
// and the next operations settle it.
TEST_F(CrashTest, CrashStatesSettleOnTheNextListing)
{
    const DraftArchiveEntry listed = Archive(1, "listed");
    const DraftArchiveEntry removed = Archive(2, "removed");
    const DraftArchiveEntry pruned = Archive(3, "pruned");
    const QString unlistedId = Platform::NewId32();

    const auto mark = [&](const DraftArchiveEntry& e) {
        Platform::MoveReplace(archive->ArchivePath(e.Id), archive->ArchivePath(e.Id) + QStringLiteral(".delete"));
    };
    // Archiving crashed while writing a zip, and after moving one but before the index.
    WriteFileBytes(ArchiveFile(Platform::NewId32() + QStringLiteral(".tmp")), "partial");
    WriteFileBytes(archive->ArchivePath(unlistedId), ReadFileBytes(archive->ArchivePath(listed.Id)));
    // Removal of `removed` crashed after writing the index, before deleting the mark.
    archive->WriteIndex({pruned, listed}, {});
    mark(removed);
    // Removal of `listed` crashed after marking it, before writing the index.
    mark(listed);
    // A cancelled prune marked `pruned` and did not write the index.
    mark(pruned);
    // A copy in transit and a restore in transit.
    WriteFileBytes(ArchiveFile(QStringLiteral("copy-") + Platform::NewId32() + QStringLiteral(".tmp")), "copy");
    WriteFileBytes(DraftFile(QStringLiteral("restore-") + Platform::NewId32() + QStringLiteral(".tmp")), "restore");

    EXPECT_EQ(ListedIds(), (QStringList{pruned.Id, listed.Id}));
    EXPECT_TRUE(archive->IsValidArchive(listed, {}));
    EXPECT_TRUE(archive->IsValidArchive(pruned, {}));
    EXPECT_FALSE(QFile::exists(archive->ArchivePath(removed.Id) + QStringLiteral(".delete")));
    // Temporary files and the unlisted zip stay; nothing lists them.
    EXPECT_EQ(Files().filter(QStringLiteral(".tmp")).size(), 2);
    EXPECT_TRUE(QFile::exists(archive->ArchivePath(unlistedId)));
    EXPECT_EQ(DraftFiles().filter(QStringLiteral("restore-")).size(), 1);
    // And the archive goes on working.
    EXPECT_EQ(archive->Restore(listed, {}).DraftSha256, std::optional(listed.Sha256));
}

} // namespace
