/*
 * Checks which files pruning takes out of the drafts folder, and how backups, closed drafts and
 * fallback drafts get into it. The Pruning fixture stores two checkpoints, makes one the previous
 * and one the latest, and lets PruneUnreferencedDrafts compare the folder with what they name. The
 * later tests work on a bare SessionProfile and compare file names, contents and returned tabs. A
 * draft's name carries its tab id and hash, and both the pruning by id and the reuse of equal
 * drafts rest on that.
 */
#include "SessionSaveSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Velkaris::Demo;
using namespace Velkaris::Testing;
using Platform::Error;
using Platform::ErrorKind;

namespace {

QString FileOf(const SessionTab& tab)
{
    // The reference must be set and start with "standalone/": the prefix is cut off by length,
    // without a test.
    return tab.DraftRef->mid(QStringLiteral("standalone/").size());
}

// A profile whose latest checkpoint names session draft 1 (shared with the previous one),
// session draft 2 and closed draft 3; the previous one names drafts 1 and closed draft 4.
struct Pruning
{
    // Has to stay the first member. Members are initialised in the order of their declaration, and
    // the tabs below write their draft files through it.
    SessionProfile profile;
    SessionTab one = profile.DraftTab(1, "one");
    SessionTab two = profile.DraftTab(2, "two");
    SessionTab three = profile.DraftTab(3, "three", QStringLiteral("closed-"));
    SessionTab four = profile.DraftTab(4, "four", QStringLiteral("closed-"));

    Pruning()
    {
        // The drafts already exist when this body runs, so both checkpoints name real files. The
        // first list holds the open tabs, the second the closed ones.
        profile.Previous(profile.Checkpoint(SessionProfile::State({one}, {four})));
        profile.Latest(profile.Checkpoint(SessionProfile::State({one, two}, {three})));
    }

    // Without arguments this is a full pruning: no set of ids narrows the candidates and no time
    // spares any closed draft.
    void Prune(const std::set<std::int64_t>* ids = nullptr, std::optional<std::int64_t> spareSince = std::nullopt)
    {
        profile.store.Sessions().PruneUnreferencedDrafts(profile.store.Sessions().LatestPointerPath(), profile.store.Sessions().PreviousPointerPath(),
                                                         std::stop_token(), ids, spareSince);
    }
    // The content does not matter, since the tests using this look at which names survive.
    void Add(const QString& name) { WriteFileBytes(profile.DraftFile(name), "x"); }
};

void ExpectErrorPruning(const std::function<void()>& action, ErrorKind kind, const QString& message)
{
    // A missing error is recorded without ending the test, and an exception of another type passes
    // through to the test framework.
    try {
        action();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), kind) << error.what();
        EXPECT_EQ(error.Message(), message);
    }
}

} // namespace

TEST(DraftPruning, KeepsWhatEitherCheckpointNames)
{
    Pruning p;
    // The backup of draft 1 stays because the previous checkpoint names that draft. The backup of
    // draft 2 is not in this set: only the latest names it, so its backup may go while the draft
    // itself stays.
    const std::set<QString> referenced = {FileOf(p.one), FileOf(p.two), FileOf(p.three), FileOf(p.four),
                                          FileOf(p.one) + QStringLiteral(".bak")};
    // These names begin with neither "session-" nor "closed-", so they survive both the narrowed
    // and the full pruning.
    const std::set<QString> others = {QStringLiteral("notes.txt"), QStringLiteral("draft-1-0123.tmp"),
                                      QStringLiteral("restore-0123.tmp")};
    for (const QString& name : QStringList{FileOf(p.one) + QStringLiteral(".bak"), // of the previous checkpoint's draft
                                FileOf(p.two) + QStringLiteral(".bak"), // only the latest names draft 2
                                QStringLiteral("session-1-OLD.txt"), QStringLiteral("closed-9-OLD.txt"),
                                QStringLiteral("session-x-OLD.txt"), QStringLiteral("closed-4-OLD.txt.0123.tmp")})
        p.Add(name);
    for (const QString& name : others)
        p.Add(name);
    WaitUntilOlder(p.profile.DraftFile(QStringLiteral("restore-0123.tmp"))); // the file written last

    // With a set of ids only files of those tabs are candidates.
    const std::set<std::int64_t> ids = {2, 9};
    // With ids 2 and 9, the backup of draft 2 and "closed-9-OLD.txt" go. Draft 2 itself has a
    // matching id too, but the latest checkpoint names it.
    p.Prune(&ids);
    std::set<QString> expected = referenced;
    expected.insert(others.begin(), others.end());
    // These three survive this round only: tabs 1 and 4 are not in the set, and "x" is not a
    // number that could match an id.
    for (const QString& name : QStringList{QStringLiteral("session-1-OLD.txt"),
                                QStringLiteral("session-x-OLD.txt"), QStringLiteral("closed-4-OLD.txt.0123.tmp")})
        expected.insert(name);
    EXPECT_EQ(DraftFileNames(p.profile.store), expected);

    // Full pruning: every unreferenced "session-" and "closed-" file.
    p.Prune();
    // Now the three go as well, so neither an id that is not a number nor a ".tmp" ending protects
    // an unreferenced file with one of the two prefixes.
    expected = referenced;
    expected.insert(others.begin(), others.end());
    EXPECT_EQ(DraftFileNames(p.profile.store), expected);
}

// Closed drafts changed since the caller started are spared: a tab closed meanwhile is in no
// checkpoint yet.
TEST(DraftPruning, SparesClosedDraftsChangedSinceTheStart)
{
    Pruning p;
    // Read from the clock that file times are compared with, and before the draft is saved, so the
    // draft's change time cannot be earlier.
    const std::int64_t started = SessionCheckpointStore::FileClockNowTicks();
    const SessionTab closed =
        p.profile.store.Sessions().SaveClosedDraft(SessionProfile::PlainTab(8), QStringLiteral("closing"), std::stop_token());
    // Written after the closed draft and named by no checkpoint. It is still removed below, which
    // shows that the time limit spares closed drafts only.
    p.Add(QStringLiteral("session-8-NEW.txt"));
    const std::int64_t changed = SessionCheckpointStore::ChangedTicks(p.profile.DraftFile(FileOf(closed)));
    EXPECT_GE(changed, started);

    // The limit equals the draft's own change time, so this tests the edge: a draft changed
    // exactly at the limit is spared. One tick later, in the second call, the same draft is older
    // than the limit and goes.
    p.Prune(nullptr, changed);
    EXPECT_TRUE(QFileInfo::exists(p.profile.DraftFile(FileOf(closed))));
    EXPECT_FALSE(QFileInfo::exists(p.profile.DraftFile(QStringLiteral("session-8-NEW.txt"))));
    p.Prune(nullptr, changed + 1);
    EXPECT_FALSE(QFileInfo::exists(p.profile.DraftFile(FileOf(closed))));
}

// While the chain cannot be read, nothing is pruned: its drafts may be all that is left of it.
TEST(DraftPruning, NothingIsPrunedWhileTheSessionIsUnavailable)
{
    Pruning p;
    p.Add(QStringLiteral("session-9-OLD.txt"));
    // Draft 2 no longer matches its recorded hash, so the latest checkpoint cannot be loaded as it
    // was saved.
    WriteFileBytes(p.profile.DraftFile(FileOf(p.two)), "damaged");
    // The load is what finds the damage and marks the session unavailable, so it has to come
    // before the pruning.
    p.profile.store.Sessions().LoadSession(std::stop_token());
    ASSERT_TRUE(p.profile.store.Sessions().SessionUnavailable());
    // Taken after the damage and with the unreferenced "session-9-OLD.txt" in place, a file that a
    // full pruning would otherwise remove.
    const std::set<QString> before = DraftFileNames(p.profile.store);
    p.Prune();
    EXPECT_EQ(DraftFileNames(p.profile.store), before);
}

TEST(DraftPruning, BackupsAreVerifiedBySignatureFirst)
{
    SessionProfile profile;
    const SessionTab tab = profile.DraftTab(1, "shared text");
    const QString backup = profile.DraftFile(FileOf(tab) + QStringLiteral(".bak"));
    profile.store.Sessions().EnsureBackupDraft(tab, std::stop_token());
    EXPECT_EQ(ReadFileBytes(backup), "shared text");

    // Same length and time: taken as verified, not read again.
    struct stat st {};
    // The times are read while the backup is still the verified one; they are put back after the
    // overwrite below.
    ASSERT_EQ(::stat(Platform::PathBytes(backup).constData(), &st), 0);
    // Also 11 bytes long, so the length gives nothing away.
    WriteFileBytes(backup, "SHARED TEXT");
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, Platform::PathBytes(backup).constData(), times, 0), 0);
    // The wrong text is expected to stay. That shows the backup was accepted by length and time,
    // without its content being read.
    profile.store.Sessions().EnsureBackupDraft(tab, std::stop_token());
    EXPECT_EQ(ReadFileBytes(backup), "SHARED TEXT");

    // A new time makes it hashed again, found wrong and replaced.
    const timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec}};
    // Five seconds are added to the modification time only; the content and length are the same as
    // in the step before.
    ASSERT_EQ(::utimensat(AT_FDCWD, Platform::PathBytes(backup).constData(), later, 0), 0);
    profile.store.Sessions().EnsureBackupDraft(tab, std::stop_token());
    EXPECT_EQ(ReadFileBytes(backup), "shared text");

    // A draft that no longer has the recorded content is not backed up; the old backup stays.
    WriteFileBytes(profile.DraftFile(FileOf(tab)), "changed");
    WriteFileBytes(backup, "old backup");
    // The draft is checked before the backup is replaced. In the other order, the last good copy
    // could be overwritten by a draft that has changed.
    ExpectErrorPruning([&] { profile.store.Sessions().EnsureBackupDraft(tab, std::stop_token()); }, ErrorKind::InvalidData,
                QStringLiteral("Черновик изменился во время создания резервной копии."));
    EXPECT_EQ(ReadFileBytes(backup), "old backup");
    // The failed attempt leaves just the draft and its backup, with no temporary file beside them.
    EXPECT_EQ(DraftFileNames(profile.store),
              (std::set<QString>{FileOf(tab), FileOf(tab) + QStringLiteral(".bak")}));
}

TEST(DraftPruning, ClosedDrafts)
{
    SessionProfile profile;
    const SessionTab tab = SessionProfile::PlainTab(7);
    const SessionTab first = profile.store.Sessions().SaveClosedDraft(tab, QStringLiteral("a\r\nb\rc\n"), std::stop_token());
    // The name is made of the tab id and the hash of the text, so saving the same text again leads
    // to the same file and not to a second one.
    const SessionTab again = profile.store.Sessions().SaveClosedDraft(tab, QStringLiteral("a\r\nb\rc\n"), std::stop_token());
    EXPECT_EQ(first.DraftRef, again.DraftRef);
    EXPECT_EQ(first.DraftRef, QStringLiteral("standalone/closed-7-%1.txt").arg(Platform::Sha256Hex("a\r\nb\rc\n")));
    // CR LF, CR and LF are one break each, and the text ends with the last of them: 3 lines.
    EXPECT_EQ(first.LineCount, 3);
    EXPECT_EQ(first.Path, tab.Path);

    // An empty text still gets a file and a hash, so a closed tab with nothing in it differs from
    // a tab without a draft.
    const SessionTab empty = profile.store.Sessions().SaveClosedDraft(SessionProfile::PlainTab(8), QString(), std::stop_token());
    EXPECT_EQ(empty.DraftSha256, Platform::Sha256Hex(QByteArray()));
    EXPECT_EQ(empty.LineCount, 0);
    EXPECT_EQ(ReadFileBytes(profile.DraftFile(FileOf(empty))), QByteArray());

    // A text written elsewhere is adopted under the closed-draft name; its line count stays.
    const QString written = profile.temp.File(QStringLiteral("edited.txt"));
    WriteFileBytes(written, "edited");
    SessionTab counted = SessionProfile::PlainTab(9);
    // "edited" is a single line, so 42 in the result can only be the tab's own value, carried over
    // and not counted again.
    counted.LineCount = 42;
    const SessionTab adopted = profile.store.Sessions().AdoptEditedDraft(counted, written, Platform::Sha256Hex("edited"));
    EXPECT_EQ(adopted.LineCount, 42);
    EXPECT_EQ(profile.store.Sessions().LoadDraft(adopted, std::stop_token()), QStringLiteral("edited"));
    // The adopted file is gone from its old place: the store has taken it over, and the caller
    // must not use that path any more.
    EXPECT_FALSE(QFileInfo::exists(written));

    // One file for each of the tabs 7, 8 and 9, as the two equal saves of tab 7 share theirs.
    EXPECT_EQ(DraftFileNames(profile.store).size(), 3u); // no temporary file left
}

TEST(DraftPruning, PreservingADraftFallsBackToThePreviousOne)
{
    SessionProfile profile;
    const SessionTab previous = profile.DraftTab(1, "previous text", QStringLiteral("closed-"));
    SessionTab current = profile.DraftTab(1, "current text", QStringLiteral("closed-"));
    // Both drafts belong to tab 1, but their texts differ, so their names do too and only the
    // current one is damaged.
    WriteFileBytes(profile.DraftFile(FileOf(current)), "damaged");

    const SessionTab kept = profile.store.Sessions().PreserveDraftReference(current, previous, std::stop_token());
    EXPECT_EQ(kept.DraftRef, previous.DraftRef);
    EXPECT_EQ(kept.DraftSha256, previous.DraftSha256);
    EXPECT_EQ(kept.Id, current.Id);

    // A draft without a recorded hash is copied to the tab's session name.
    SessionTab unhashed = profile.DraftTab(4, "unhashed", QStringLiteral("closed-"));
    // The file name still holds the hash, but a draft without a recorded hash is not a primary
    // one, so it is copied to a "session-" name and not kept under its "closed-" name.
    unhashed.DraftSha256.reset();
    const SessionTab copied = profile.store.Sessions().PreserveDraftReference(unhashed, std::nullopt, std::stop_token());
    EXPECT_EQ(copied.DraftRef, QStringLiteral("standalone/session-4-%1.txt").arg(Platform::Sha256Hex("unhashed")));
    EXPECT_EQ(profile.store.Sessions().LoadDraft(copied, std::stop_token()), QStringLiteral("unhashed"));

    // A tab sharing its previous primary draft is taken as it is, without touching the file.
    const SessionTab shared = profile.DraftTab(2, "shared");
    // With the file gone, any attempt to read it would fail, so an equal tab in the result shows
    // that the comparison with the previous tab was enough.
    QFile::remove(profile.DraftFile(FileOf(shared)));
    EXPECT_EQ(profile.store.Sessions().PreserveDraftReference(shared, shared, std::stop_token()), shared);

    // The current draft is still damaged and there is no previous one to fall back to, so this is
    // an error. Returning the tab without its draft would lose the text silently.
    ExpectErrorPruning([&] { profile.store.Sessions().PreserveDraftReference(current, std::nullopt, std::stop_token()); },
                ErrorKind::InvalidData,
                QStringLiteral("Не удалось сохранить черновик из текущей или резервной контрольной точки."));
    // A tab that has no draft has nothing to lose and comes back unchanged, even without a
    // previous tab.
    const SessionTab plain = SessionProfile::PlainTab(3);
    EXPECT_EQ(profile.store.Sessions().PreserveDraftReference(plain, std::nullopt, std::stop_token()), plain);
}
