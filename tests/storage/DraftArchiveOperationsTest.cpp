/*
 * Exercises the draft archive service on real files: closed drafts become zips listed in an
 * index.json beside them, and are then previewed, restored, removed, pruned and copied to a second
 * archive. Tests set the fixture's clock by hand, because archive times and the pruning cutoff are
 * worked out from it. Refusals are checked twice, by the reported error and by the folder contents
 * or index bytes, which must be as before. Fault tests count file operations, so the fault is
 * armed after the setup calls and cleared before later work. Listing an archive can itself delete
 * leftover files, so the order of the checks matters. The closing tests of copying and locking run
 * two threads over the same folders.
 */
#include "DraftArchiveTestSupport.h"

#include <QFile>

#include <future>
#include <limits>
#include <thread>
#include <unistd.h>

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::ArchiveTesting;

namespace {

// The expected texts are compared in full. Outcome gives a thrown error as '!' followed by its
// message, so tests put u'!' in front of these constants.
const QString OnlyClosedMessage = QStringLiteral("Архивировать можно только закрытый черновик с сохранённым текстом.");
const QString ChangedAfterMessage = QStringLiteral("Сохранённый черновик изменился после архивации. Исходный текст оставлен в истории.");
const QString ChecksumMessage = QStringLiteral("Контрольная сумма черновика не совпала. Исходный текст сохранён.");
const QString RemovedMessage = QStringLiteral("Черновик уже удалён из архива.");
const QString TooLongMessage = QStringLiteral("Распакованный архив превышает сохранённый размер.");
const QString DamagedMessage = QStringLiteral("Архив повреждён или контрольная сумма не совпадает. Остальные черновики не затронуты.");
const QString NoTextMessage = QStringLiteral("В архиве отсутствует текст черновика.");
const QString PreviewMessage = QStringLiteral("Архив не содержит ожидаемый текст черновика.");

// ---- Archiving -------------------------------------------------------------------------

TEST_F(ArchiveTest, ArchivingWritesAVerifiedZipAndListsTheEntryFirst)
{
    // The second line is there to show that the display name stops at the line break while the zip
    // keeps the whole text.
    const QByteArray text = "first line\nsecond line";
    const DraftArchiveEntry older = Archive(1, "older");
    // Moves the second entry to Now + 5. The time differs from the older entry's, so the
    // newest-first order of the listing is determined.
    clock += 5;
    SessionTab tab = ClosedTab(2, text);
    tab.DraftSha256 = tab.DraftSha256->toLower(); // compared ignoring case
    const QString draft = WriteDraft(QStringLiteral("d2.txt"), text);
    const DraftArchiveEntry entry = archive->Archive(tab, draft, {});

    EXPECT_TRUE(Platform::IsId32(entry.Id));
    EXPECT_EQ(entry.Id, entry.Id.toLower());
    // The tab is stored as it was given, lower-case hash included, while the entry's own Sha256 is
    // the one computed from the text.
    EXPECT_EQ(entry.Tab, std::optional(tab));
    EXPECT_EQ(entry.ClosedAtMs, Now - Day);
    EXPECT_EQ(entry.Bytes, text.size());
    EXPECT_EQ(entry.Sha256, Platform::Sha256Hex(text));
    EXPECT_EQ(entry.DisplayName, QStringLiteral("first line"));
    EXPECT_EQ(entry.ArchivedAtMs, Now + 5);
    EXPECT_EQ(ReadZipEntry(archive->ArchivePath(entry.Id)).first, text);
    EXPECT_EQ(ReadFileBytes(draft), text); // the draft is only read
    EXPECT_EQ(ListedIds(), (QStringList{entry.Id, older.Id}));
    EXPECT_EQ(*archive->LastListedEntries(), (std::vector{entry, older}));
    QStringList zips{older.Id + QStringLiteral(".zip"), entry.Id + QStringLiteral(".zip"), QStringLiteral("index.json")};
    // Which of the two generated ids sorts first is not known beforehand, so the expected names
    // are sorted before the comparison.
    zips.sort();
    EXPECT_EQ(Files(), zips);
}

// A tab counts as a closed draft only if it has no path of its own and does have a draft
// reference. Each of the two tabs breaks one of these conditions.
TEST_F(ArchiveTest, ArchivingRefusesTabsThatAreNotClosedDrafts)
{
    SessionTab withPath = ClosedTab(1, "x");
    withPath.Path = QStringLiteral("/home/user/file.txt");
    SessionTab noDraft = ClosedTab(2, "x");
    noDraft.DraftRef.reset();
    const QString draft = WriteDraft(QStringLiteral("d.txt"), "x");
    WriteFileBytes(archive->IndexPath(), "corrupt"); // nothing is read before the refusal
    for (const SessionTab& tab : {withPath, noDraft})
        EXPECT_EQ(Outcome([&] { archive->Archive(tab, draft, {}); }), u'!' + OnlyClosedMessage);
    EXPECT_EQ(Files(), QStringList{QStringLiteral("index.json")});
}

// Reuse is recognised for the same tab closed at the same time with the same text. The whole entry
// is compared, so a fresh id or a new archive time would fail the test.
TEST_F(ArchiveTest, ArchivingTheSameClosedDraftTwiceReusesTheEntry)
{
    const QByteArray text = "same";
    const QString draft = WriteDraft(QStringLiteral("d.txt"), text);
    const DraftArchiveEntry first = archive->Archive(ClosedTab(3, text), draft, {});
    const QByteArray index = ReadFileBytes(archive->IndexPath());
    const QStringList files = Files();
    // A second archiving that made a new entry would be stamped Now + 1000 and so differ from the
    // first.
    clock += 1000;
    SessionTab withoutHash = ClosedTab(3, text);
    // Without a recorded hash the text cannot be checked against the tab, so the match has to come
    // from the draft file itself.
    withoutHash.DraftSha256.reset();
    EXPECT_EQ(archive->Archive(ClosedTab(3, text), draft, {}), first);
    EXPECT_EQ(archive->Archive(withoutHash, draft, {}), first);
    EXPECT_EQ(ReadFileBytes(archive->IndexPath()), index);
    EXPECT_EQ(Files(), files);

    // The draft changed behind the archive's back: refused, nothing written.
    WriteFileBytes(draft, "changed");
    // The tab without a hash is used on purpose: one with a hash could be refused for its own
    // checksum mismatch, and the comparison with the earlier entry would not be what is tested.
    EXPECT_EQ(Outcome([&] { archive->Archive(withoutHash, draft, {}); }), u'!' + ChangedAfterMessage);
    EXPECT_EQ(Files(), files);
}

// An entry is reused only while its zip still verifies. Otherwise the draft is archived under a
// new id and the old record and any damaged file are dropped, so that one draft is not listed
// twice.
TEST_F(ArchiveTest, ArchivingAgainReplacesAnEarlierEntryWhoseZipIsGoneOrDamaged)
{
    const QByteArray text = "again";
    const QString draft = WriteDraft(QStringLiteral("d.txt"), text);
    for (const bool damage : {false, true}) {
        const DraftArchiveEntry first = archive->Archive(ClosedTab(4, text), draft, {});
        if (damage)
            WriteFileBytes(archive->ArchivePath(first.Id), "not a zip any more");
        else
            Platform::RemoveFile(archive->ArchivePath(first.Id));
        const DraftArchiveEntry second = archive->Archive(ClosedTab(4, text), draft, {});
        EXPECT_NE(second.Id, first.Id);
        EXPECT_EQ(ListedIds(), QStringList{second.Id}) << damage;
        EXPECT_EQ(Files(), (QStringList{second.Id + QStringLiteral(".zip"), QStringLiteral("index.json")})) << damage;
        // Empties the archive again, so the next round starts without an entry that could be
        // reused.
        archive->Remove(second, {}, true);
    }
}

// With no close time there is nothing to tell one closing from another, so equal id and text are
// not enough for reuse and a second entry is made.
TEST_F(ArchiveTest, TabWithoutCloseTimeTakesTheArchiveTimeAndIsNeverReused)
{
    const QString draft = WriteDraft(QStringLiteral("d.txt"), "t");
    const DraftArchiveEntry first = archive->Archive(ClosedTab(5, "t", std::nullopt), draft, {});
    EXPECT_EQ(first.ClosedAtMs, Now);
    clock += 1;
    const DraftArchiveEntry second = archive->Archive(ClosedTab(5, "t", std::nullopt), draft, {});
    EXPECT_NE(second.Id, first.Id);
    EXPECT_EQ(ListedIds(), (QStringList{second.Id, first.Id}));
}

TEST_F(ArchiveTest, ArchivingRefusesADraftThatDoesNotMatchItsRecordedHash)
{
    const QString draft = WriteDraft(QStringLiteral("d.txt"), "actual");
    const QStringList before = Files();
    // The tab carries the hash of "expected" while the file holds "actual". The mismatch is found
    // before anything is left in the archive folder.
    EXPECT_EQ(Outcome([&] { archive->Archive(ClosedTab(6, "expected"), draft, {}); }), u'!' + ChecksumMessage);
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(KindOf([&] { archive->Archive(ClosedTab(6, "x"), DraftFile(QStringLiteral("missing.txt")), {}); }),
              ErrorKind::FileNotFound);
    EXPECT_EQ(Files(), before);
    // The stop is requested before the call, so the outcome does not depend on timing.
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_EQ(KindOf([&] { archive->Archive(ClosedTab(6, "actual"), draft, cancelled.get_token()); }),
              ErrorKind::Cancelled);
    EXPECT_EQ(Files(), before);
    // This is valid JSON but an array, not an object with "entries". It has to be reported as
    // damaged rather than taken for an empty archive, since writing a new index would drop the
    // records of existing zips.
    WriteFileBytes(archive->IndexPath(), "[]");
    EXPECT_EQ(Outcome([&] { archive->Archive(ClosedTab(6, "actual"), draft, {}); }),
              QStringLiteral("!Индекс архива черновиков повреждён. Файлы архива не удалены."));
    EXPECT_EQ(Files(), QStringList{QStringLiteral("index.json")});
}

TEST_F(ArchiveTest, DisplayNameIsTheStartOfTheFirstLine)
{
    // Each of these letters takes two bytes in UTF-8, so the 40 characters are 80 bytes. The
    // long-line case therefore shows that the limit counts characters and not bytes.
    const QString forty = QString(40, u'ж');
    const struct
    {
        const char* what;
        // The UTF-16 cases contain zero bytes, so they are built with an explicit length; from a
        // plain literal the array would end at the first zero.
        QByteArray bytes;
        // Used when the first line has no characters, as when the text begins with a line break.
        // With no value here either, the fixed name is taken. A line of blanks is not empty and is
        // kept untrimmed.
        std::optional<QString> untitled;
        QString name;
    } cases[] = {
        {"plain", "title\nbody", std::nullopt, QStringLiteral("title")},
        {"crlf", "title\r\nbody", std::nullopt, QStringLiteral("title")},
        {"long line", (forty + QStringLiteral("tail")).toUtf8(), std::nullopt, forty},
        {"line break first", "\nbody", QStringLiteral("Безымянный 3"), QStringLiteral("Безымянный 3")},
        {"line break first, no name", "\rbody", std::nullopt, QStringLiteral("Без имени")},
        {"empty, empty name", "", QStringLiteral(""), QStringLiteral("")},
        {"three blanks", "   \nx", std::nullopt, QStringLiteral("   ")},
        {"utf-8 mark", "\xEF\xBB\xBFmarked", std::nullopt, QStringLiteral("marked")},
        {"utf-16 le mark", QByteArray("\xFF\xFEh\0i\0\n\0", 8), std::nullopt, QStringLiteral("hi")},
        {"utf-16 be mark", QByteArray("\xFE\xFF\0h\0i", 6), std::nullopt, QStringLiteral("hi")},
        {"invalid utf-8", "a\xFF" "b", std::nullopt, QStringLiteral("a\uFFFDb")},
    };
    for (const auto& c : cases) {
        const QString path = WriteDraft(QStringLiteral("name.txt"), c.bytes);
        // The hash is taken from the raw bytes, byte order mark included, not from the decoded
        // text.
        SessionTab tab = ClosedTab(1, c.bytes);
        tab.UntitledName = c.untitled;
        EXPECT_EQ(DraftArchiveService::ReadDisplayName(path, tab), c.name) << c.what;
    }
    // The zip keeps a UTF-16 draft's bytes unchanged.
    const QByteArray utf16("\xFF\xFEh\0i\0", 6);
    const DraftArchiveEntry entry = Archive(9, utf16);
    EXPECT_EQ(entry.DisplayName, QStringLiteral("hi"));
    EXPECT_EQ(ReadZipEntry(archive->ArchivePath(entry.Id)).first, utf16);
}

TEST_F(ArchiveTest, EmptyDraftArchivesAsZeroBytes)
{
    const DraftArchiveEntry entry = Archive(8, {});
    EXPECT_EQ(entry.Bytes, 0);
    // This is the SHA-256 of no input at all, so an empty draft is hashed like any other and not
    // treated as a special case.
    EXPECT_EQ(entry.Sha256, QStringLiteral("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
    EXPECT_EQ(entry.DisplayName, QStringLiteral("Без имени"));
    EXPECT_EQ(archive->ReadPreview(entry, {}), QString());
}

// ---- Restoring and previewing ------------------------------------------------------------

TEST_F(ArchiveTest, RestoreWritesAClosedDraftAndKeepsTheEntry)
{
    const QByteArray text = "restored text";
    SessionTab tab = ClosedTab(42, text);
    tab.UntitledName = QStringLiteral("Безымянный 2");
    const DraftArchiveEntry entry = archive->Archive(tab, WriteDraft(QStringLiteral("d.txt"), text), {});
    const QByteArray index = ReadFileBytes(archive->IndexPath());
    // Restoring closes the tab anew: its close time becomes Now + 7, the moment of the restore,
    // and not the time kept in the entry.
    clock = Now + 7;

    const SessionTab restored = archive->Restore(entry, {});
    // The name is built from the tab id and the hash of the text, so restoring the same entry
    // twice leads to the same file instead of piling up copies.
    const QString name = QStringLiteral("closed-42-") + entry.Sha256 + QStringLiteral(".txt");
    EXPECT_EQ(restored.DraftRef, std::optional(QStringLiteral("standalone/") + name));
    EXPECT_EQ(restored.DraftSha256, std::optional(entry.Sha256));
    EXPECT_EQ(restored.ClosedAtMs, std::optional<std::int64_t>(Now + 7));
    EXPECT_EQ(restored.Id, 42);
    EXPECT_EQ(restored.UntitledName, tab.UntitledName);
    EXPECT_EQ(ReadFileBytes(DraftFile(name)), text);
    // A restore only reads the archive. The entry stays listed and can be restored again, which
    // the calls below rely on.
    EXPECT_EQ(ReadFileBytes(archive->IndexPath()), index);
    EXPECT_EQ(ListedIds(), QStringList{entry.Id});

    // Again: the same file, replaced with identical bytes.
    EXPECT_EQ(archive->Restore(entry, {}).DraftRef, restored.DraftRef);
    EXPECT_EQ(DraftFiles(), (QStringList{name, QStringLiteral("d.txt")}));

    // A file of that name with other text is left alone; the restore takes another name.
    WriteFileBytes(DraftFile(name), "edited by hand");
    const SessionTab third = archive->Restore(entry, {});
    // Cuts off "standalone/", which is 11 characters long, to leave the bare file name.
    const QString other = third.DraftRef->mid(11);
    EXPECT_TRUE(other.startsWith(QStringLiteral("closed-42-")) && other.endsWith(u'-' + entry.Sha256 + QStringLiteral(".txt")));
    // The other name has a 32-character part and one hyphen put in before the hash, hence 33 more.
    // Here that is 78 characters against 111.
    EXPECT_EQ(other.size(), name.size() + 33);
    EXPECT_EQ(ReadFileBytes(DraftFile(other)), text);
    EXPECT_EQ(ReadFileBytes(DraftFile(name)), "edited by hand");
}

// Each case replaces the zip behind the service's back while the index still describes the 10-byte
// original. A refused restore must leave neither a draft nor a temporary file, and the entry stays
// listed even when its zip is unusable.
TEST_F(ArchiveTest, RestoreRefusesRemovedAndDamagedEntriesLeavingNoFiles)
{
    const QByteArray text = "0123456789";
    const DraftArchiveEntry entry = Archive(1, text);
    const QString zip = archive->ArchivePath(entry.Id);
    // Taken after archiving, so that the files the setup made are part of what is expected.
    const QStringList drafts = DraftFiles();
    const struct
    {
        const char* what;
        std::function<void()> damage;
        // A null string means that some error is expected but its text is not fixed. Of the fixed
        // ones, 11 bytes against the recorded 10 are too long, while 3 bytes, or 10 with a
        // different last digit, count as damage.
        QString outcome;
    } cases[] = {
        {"longer than recorded", [&] { WriteZip(zip, {{"draft.txt", text + "X"}}); }, u'!' + TooLongMessage},
        {"same length, other bytes", [&] { WriteZip(zip, {{"draft.txt", "0123456780"}}); }, u'!' + DamagedMessage},
        {"shorter", [&] { WriteZip(zip, {{"draft.txt", "012"}}); }, u'!' + DamagedMessage},
        {"no draft.txt", [&] { WriteZip(zip, {{"other.txt", text}}); }, u'!' + NoTextMessage},
        {"not a zip", [&] { WriteFileBytes(zip, "garbage"); }, QString()},
        {"zip missing", [] {}, QString()},
    };
    for (const auto& c : cases) {
        // Removes what the previous case left. The last case adds nothing, so the zip is really
        // missing there and stays missing for the check after the loop.
        QFile::remove(zip);
        c.damage();
        const QString outcome = Outcome([&] { archive->Restore(entry, {}); });
        if (!c.outcome.isNull())
            EXPECT_EQ(outcome, c.outcome) << c.what;
        else
            EXPECT_TRUE(outcome.startsWith(u'!')) << c.what;
        EXPECT_EQ(DraftFiles(), drafts) << c.what;
        EXPECT_EQ(ListedIds(), QStringList{entry.Id}) << c.what;
    }
    EXPECT_EQ(KindOf([&] { archive->Restore(entry, {}); }), ErrorKind::FileNotFound);

    // Other files inside the zip do not matter as long as draft.txt has the recorded length and
    // hash.
    WriteZip(zip, {{"draft.txt", text}, {"extra.bin", "more"}});
    EXPECT_EQ(archive->Restore(entry, {}).DraftSha256, std::optional(entry.Sha256));

    // From here the entry is no longer listed, so the refusal comes from the index and has its own
    // message, with the same error kind as a missing zip.
    archive->Remove(entry, {}, false);
    EXPECT_EQ(Outcome([&] { archive->Restore(entry, {}); }), u'!' + RemovedMessage);
    EXPECT_EQ(KindOf([&] { archive->Restore(entry, {}); }), ErrorKind::FileNotFound);
}

// The limit has to hold while the data is being unpacked, not only afterwards, so that a zip
// holding more than was recorded cannot fill the disk.
TEST_F(ArchiveTest, ExtractionNeverWritesMoreThanTheMaximum)
{
    const QByteArray big(200'000, 'z'); // several reads of the entry
    const QString zip = temp.File(QStringLiteral("big.zip"));
    WriteZip(zip, {{"draft.txt", big}});
    const QString target = temp.File(QStringLiteral("out.tmp"));
    EXPECT_EQ(Outcome([&] { DraftArchiveService::ExtractAndVerify(zip, target, 100'000, {}); }), u'!' + TooLongMessage);
    // The text is twice the limit. Whatever was written before the refusal may remain, but not
    // more than 100,000 bytes; the caller has to delete it.
    EXPECT_LE(Platform::StatPath(target).length, 100'000);
    QFile::remove(target);
    // The maximum is inclusive: 200,000 bytes pass a limit of 200,000. The first value returned is
    // the number of bytes unpacked.
    EXPECT_EQ(DraftArchiveService::ExtractAndVerify(zip, target, big.size(), {}).first, big.size());
}

TEST_F(ArchiveTest, PreviewShowsTheStartOfTheText)
{
    // Longer than the preview limit: the first 4096 of these 5000 characters are shown, followed
    // by an ellipsis to say that text was cut off.
    const QByteArray longText = QByteArray(5000, 'a');
    const struct
    {
        const char* what;
        QByteArray text;
        QString preview;
    } cases[] = {
        {"short", "Привет\nмир", QStringLiteral("Привет\nмир")},
        {"long", longText, QString(4096, u'a') + u'…'},
        {"empty", "", QString()},
    };
    std::int64_t id = 1;
    for (const auto& c : cases) {
        // Every text gets its own tab id, so no case can meet an entry made by an earlier one.
        const DraftArchiveEntry entry = Archive(id++, c.text);
        EXPECT_EQ(archive->ReadPreview(entry, {}), c.preview) << c.what;
    }

    // A zero byte marks the content as something other than text. Archiving accepts it, and only
    // the preview refuses.
    const DraftArchiveEntry nul = Archive(id++, QByteArray("a\0b", 3));
    EXPECT_EQ(KindOf([&] { archive->ReadPreview(nul, {}); }), ErrorKind::InvalidData);
    // Ends in the first byte of an unfinished two-byte UTF-8 sequence. The preview is strict and
    // fails here, whereas a display name replaces invalid bytes with U+FFFD.
    const DraftArchiveEntry bad = Archive(id++, "ok \xC3");
    EXPECT_TRUE(Outcome([&] { archive->ReadPreview(bad, {}); }).startsWith(u'!'));

    DraftArchiveEntry wrongLength = Archive(id++, "four");
    // Only the caller's copy of the entry is changed. The preview compares the 4 bytes in the zip
    // with the length in the entry it is given.
    wrongLength.Bytes = 5;
    EXPECT_EQ(Outcome([&] { archive->ReadPreview(wrongLength, {}); }), u'!' + PreviewMessage);
    // Puts the right length back, so the next refusal can only come from the name of the file
    // inside the zip.
    wrongLength.Bytes = 4;
    WriteZip(archive->ArchivePath(wrongLength.Id), {{"notes.txt", "four"}});
    EXPECT_EQ(Outcome([&] { archive->ReadPreview(wrongLength, {}); }), u'!' + PreviewMessage);
    Platform::RemoveFile(archive->ArchivePath(wrongLength.Id));
    EXPECT_EQ(KindOf([&] { archive->ReadPreview(wrongLength, {}); }), ErrorKind::FileNotFound);
}

// ---- Removing --------------------------------------------------------------------------

TEST_F(ArchiveTest, RemovalDeletesTheEntryAndItsZipOnceAndThenDoesNothing)
{
    const DraftArchiveEntry keep = Archive(1, "keep");
    const DraftArchiveEntry gone = Archive(2, "gone");
    archive->Remove(gone, {}, false);
    EXPECT_EQ(ListedIds(), QStringList{keep.Id});
    EXPECT_EQ(Files(), (QStringList{keep.Id + QStringLiteral(".zip"), QStringLiteral("index.json")}));
    const QByteArray index = ReadFileBytes(archive->IndexPath());
    // Strict removal of an entry that is not listed is no error, and the index is not changed by
    // it.
    archive->Remove(gone, {}, true);
    EXPECT_EQ(ReadFileBytes(archive->IndexPath()), index);

    // An unlisted zip of that id is not touched.
    WriteFileBytes(archive->ArchivePath(gone.Id), "unlisted");
    archive->Remove(gone, {}, true);
    EXPECT_TRUE(QFile::exists(archive->ArchivePath(gone.Id)));

    // A listed entry whose zip is already gone leaves the index.
    Platform::RemoveFile(archive->ArchivePath(keep.Id));
    archive->Remove(keep, {}, true);
    EXPECT_TRUE(ListedIds().isEmpty());

    DraftArchiveEntry badId = keep;
    // The id is checked before the index is read. The index is corrupt at this point, yet the
    // message is about the id.
    badId.Id = QStringLiteral("../index");
    WriteFileBytes(archive->IndexPath(), "corrupt");
    EXPECT_EQ(Outcome([&] { archive->Remove(badId, {}, false); }), QStringLiteral("!Недопустимый идентификатор архива."));
}

// Removal first renames the zip to a ".delete" mark, then writes the index, and deletes the mark
// last. A failure in the middle can therefore be undone by renaming the mark back.
TEST_F(ArchiveTest, RemovalWhoseIndexWriteFailsPutsTheZipBack)
{
    const DraftArchiveEntry entry = Archive(1, "kept");
    const QByteArray index = ReadFileBytes(archive->IndexPath());
    // MoveReplace (mark), CreateNew (index temporary): the index write fails.
    Platform::Faults::FailNth(2);
    // Only the second operation fails, so the rename that puts the zip back still goes through.
    EXPECT_EQ(KindOf([&] { archive->Remove(entry, {}, false); }), ErrorKind::InputOutput);
    Platform::Faults::Clear();
    EXPECT_EQ(ReadFileBytes(archive->IndexPath()), index);
    EXPECT_EQ(Files(), (QStringList{entry.Id + QStringLiteral(".zip"), QStringLiteral("index.json")}));
    EXPECT_TRUE(archive->IsValidArchive(entry, {}));
}

TEST_F(ArchiveTest, StrictRemovalReportsAMarkItCouldNotDelete)
{
    const DraftArchiveEntry entry = Archive(1, "strict");
    // MoveReplace, the index write (CreateNew, WriteAll, FlushToDisk, MoveReplace,
    // SyncFolder), then the deletion of the mark.
    for (const bool strict : {true, false}) {
        // The second entry is archived before the fault is armed; its own file operations would
        // otherwise be counted.
        const DraftArchiveEntry e = strict ? entry : Archive(2, "lenient");
        // One rename and five steps of the index write make six, so the seventh operation is the
        // deletion. By then the index no longer lists the entry, and the removal stands whether or
        // not the error is reported.
        Platform::Faults::FailNth(7);
        const QString outcome = Outcome([&] { archive->Remove(e, {}, strict); });
        // Guards the count above. If the index write gains or loses a step, this fails first and
        // shows that another operation was hit.
        EXPECT_STREQ(Platform::Faults::LastFailed(), "RemoveFile");
        Platform::Faults::Clear();
        EXPECT_EQ(outcome.startsWith(u'!'), strict);
        // Has to be checked before ListedIds, because listing clears away marks that were left
        // behind.
        EXPECT_TRUE(QFile::exists(archive->ArchivePath(e.Id) + QStringLiteral(".delete")));
        EXPECT_FALSE(ListedIds().contains(e.Id));
        EXPECT_FALSE(QFile::exists(archive->ArchivePath(e.Id) + QStringLiteral(".delete"))); // the listing deleted it
    }
}

// ---- Pruning ---------------------------------------------------------------------------

TEST_F(ArchiveTest, PruningRemovesEntriesAtOrBeforeTheCutoff)
{
    const DraftArchiveEntry expired = Archive(1, "expired");
    clock += 1;
    const DraftArchiveEntry young = Archive(2, "young");
    clock += 1;
    const DraftArchiveEntry missingZip = Archive(3, "missing zip");
    Platform::RemoveFile(archive->ArchivePath(missingZip.Id));
    clock += 10;
    const DraftArchiveEntry recent = Archive(4, "recent");

    // Now + 30 days: expired is exactly at the cutoff, young a millisecond after it.
    clock = Now + 30 * Day;
    // The cutoff is Now, which takes only the first entry. The one without a zip is not yet due
    // and stays listed.
    EXPECT_EQ(archive->PruneExpired(30, {}), 1);
    EXPECT_EQ(ListedIds(), (QStringList{recent.Id, missingZip.Id, young.Id}));
    clock += 2;
    // At a cutoff of Now + 2 the entries of Now + 1 and Now + 2 are due. One without a zip is
    // still counted and leaves the index, while Now + 12 is kept.
    EXPECT_EQ(archive->PruneExpired(30, {}), 2); // young and the entry without a zip
    EXPECT_EQ(ListedIds(), QStringList{recent.Id});
    EXPECT_EQ(Files(), (QStringList{recent.Id + QStringLiteral(".zip"), QStringLiteral("index.json")}));

    // Nothing to do: nothing written.
    const QByteArray index = ReadFileBytes(archive->IndexPath());
    // The bytes alone would not reveal a rewrite with the same content, so the time of the last
    // write is compared too.
    const auto written = Platform::LastWriteTicks(archive->IndexPath());
    EXPECT_EQ(archive->PruneExpired(30, {}), 0);
    EXPECT_EQ(Platform::LastWriteTicks(archive->IndexPath()), written);

    // Retention below 1 reads nothing.
    WriteFileBytes(archive->IndexPath(), "corrupt");
    EXPECT_EQ(archive->PruneExpired(0, {}), 0);
    EXPECT_EQ(archive->PruneExpired(-5, {}), 0);
    // Brings the good index back, so the next call cannot fail merely because the index is
    // corrupt.
    WriteFileBytes(archive->IndexPath(), index);

    // A retention too long to work with is reported as an error and not quietly treated as "keep
    // everything". The entry is still there afterwards.
    EXPECT_EQ(KindOf([&] { archive->PruneExpired(std::numeric_limits<int>::max(), {}); }),
              ErrorKind::ArgumentOutOfRange);
    EXPECT_EQ(ListedIds(), QStringList{recent.Id});
}

TEST_F(ArchiveTest, PruningPutsMarksBackWhenTheIndexWriteFailsAndSkipsZipsItCannotMove)
{
    const DraftArchiveEntry a = Archive(1, "a");
    const DraftArchiveEntry b = Archive(2, "b");
    // A retention of one day puts the cutoff at Now + 1 day, so both entries, archived at Now, are
    // due.
    clock = Now + 2 * Day;
    const QByteArray index = ReadFileBytes(archive->IndexPath());

    // The index write fails (move, move, CreateNew): both zips are back, both listed.
    Platform::Faults::FailNth(3);
    EXPECT_EQ(KindOf([&] { archive->PruneExpired(1, {}); }), ErrorKind::InputOutput);
    Platform::Faults::Clear();
    EXPECT_EQ(ReadFileBytes(archive->IndexPath()), index);
    // Both zips were already renamed when the index write failed, so both renames have to be
    // undone, not just the last.
    EXPECT_TRUE(archive->IsValidArchive(a, {}) && archive->IsValidArchive(b, {}));
    EXPECT_EQ(Files().filter(QStringLiteral(".delete")).size(), 0);

    // The first expired zip (b, newest first) cannot be moved: it stays, a goes.
    Platform::Faults::FailNth(1, EACCES);
    // A zip that cannot be moved is left out of this run and keeps its index entry, so it can be
    // pruned later. Only the entry really removed is counted.
    EXPECT_EQ(archive->PruneExpired(1, {}), 1);
    Platform::Faults::Clear();
    EXPECT_EQ(ListedIds(), QStringList{b.Id});
    EXPECT_EQ(Files(), (QStringList{b.Id + QStringLiteral(".zip"), QStringLiteral("index.json")}));
}

// The entry is exactly at the cutoff, so it is due, but its rename is denied. With nothing moved
// there is nothing to record, and the index must not be written at all.
TEST_F(ArchiveTest, PruningAnOnlyExpiredEntryThatIsLockedChangesNothing)
{
    const DraftArchiveEntry a = Archive(1, "a");
    clock = Now + Day;
    const QByteArray index = ReadFileBytes(archive->IndexPath());
    const auto written = Platform::LastWriteTicks(archive->IndexPath());
    Platform::Faults::FailNth(1, EACCES);
    EXPECT_EQ(archive->PruneExpired(1, {}), 0);
    Platform::Faults::Clear();
    EXPECT_EQ(ReadFileBytes(archive->IndexPath()), index);
    EXPECT_EQ(Platform::LastWriteTicks(archive->IndexPath()), written);
    EXPECT_TRUE(archive->IsValidArchive(a, {}));
}

// ---- Copying ---------------------------------------------------------------------------

class CopyTest : public ArchiveTest
{
protected:
    void SetUp() override
    {
        // GoogleTest calls only the overriding SetUp, so the base one has to be called by hand.
        ArchiveTest::SetUp();
        other = Open(temp.Path() + QStringLiteral("/other"));
    }
    QStringList OtherFiles() const
    {
        // Hidden files are listed as well, so a leftover whose name starts with a dot would be
        // noticed. A folder that does not exist gives an empty list.
        QStringList names = QDir(other->ArchiveDirectory()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }
    std::unique_ptr<DraftArchiveService> other;
};

TEST_F(CopyTest, CopyingAddsTheEntryWithItsZipAndKeepsItsTimes)
{
    const DraftArchiveEntry entry = Archive(1, "copied text");
    archive->CopyEntryTo(&entry, other.get(), {});
    const auto listed = other->GetEntries({});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], entry);
    EXPECT_TRUE(other->IsValidArchive(entry, {}));
    EXPECT_EQ(OtherFiles(), (QStringList{entry.Id + QStringLiteral(".zip"), QStringLiteral("index.json")}));
    EXPECT_EQ(ListedIds(), QStringList{entry.Id}); // the source keeps it

    // Pruning the destination counts from the first archiving.
    other->SetClock([] { return Now + Day; });
    EXPECT_EQ(other->PruneExpired(1, {}), 1);

    // Copying again into an archive that lists the same content changes nothing, also
    // into the source's own archive.
    archive->CopyEntryTo(&entry, other.get(), {});
    const QByteArray index = ReadFileBytes(other->IndexPath());
    archive->CopyEntryTo(&entry, other.get(), {});
    EXPECT_EQ(ReadFileBytes(other->IndexPath()), index);
    const QByteArray ownIndex = ReadFileBytes(archive->IndexPath());
    // Source and destination are the same archive here. The call has to return, and without
    // doubling the entry or its zip.
    archive->CopyEntryTo(&entry, archive.get(), {});
    EXPECT_EQ(ReadFileBytes(archive->IndexPath()), ownIndex);
    EXPECT_EQ(Files(), (QStringList{entry.Id + QStringLiteral(".zip"), QStringLiteral("index.json")}));
}

TEST_F(CopyTest, CopyingRefusesWhatNoLongerMatches)
{
    const DraftArchiveEntry entry = Archive(1, "text");
    // An entry held by the caller may be out of date, so it is compared with the one listed under
    // its id. These copies differ from it in length, hash or id.
    DraftArchiveEntry changed = entry;
    changed.Bytes += 1;
    DraftArchiveEntry rehashed = entry;
    rehashed.Sha256 = Platform::Sha256Hex("other");
    DraftArchiveEntry unknown = entry;
    unknown.Id = Platform::NewId32();
    const struct
    {
        const char* what;
        const DraftArchiveEntry* entry;
        DraftArchiveService* destination;
        QString outcome;
    } cases[] = {
        {"length changed", &changed, other.get(), QStringLiteral("!Архивный черновик изменился после открытия списка.")},
        {"hash changed", &rehashed, other.get(), QStringLiteral("!Архивный черновик изменился после открытия списка.")},
        {"not listed", &unknown, other.get(), QStringLiteral("!Архивный черновик уже удалён.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Outcome([&] { archive->CopyEntryTo(c.entry, c.destination, {}); }), c.outcome) << c.what;
        EXPECT_TRUE(OtherFiles().isEmpty()) << c.what;
    }
    try {
        archive->CopyEntryTo(nullptr, other.get(), {});
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::ArgumentNull);
        EXPECT_EQ(error.ParamName(), QStringLiteral("entry"));
    }
    try {
        archive->CopyEntryTo(&entry, nullptr, {});
    } catch (const Error& error) {
        EXPECT_EQ(error.ParamName(), QStringLiteral("destination"));
    }
    EXPECT_EQ(KindOf([&] { archive->CopyEntryTo(&unknown, other.get(), {}); }), ErrorKind::FileNotFound);

    // A source zip whose text no longer matches: the copy fails verification and is deleted.
    WriteZip(archive->ArchivePath(entry.Id), {{"draft.txt", "TEXT"}});
    EXPECT_EQ(Outcome([&] { archive->CopyEntryTo(&entry, other.get(), {}); }),
              QStringLiteral("!Копия архивного черновика не прошла проверку."));
    EXPECT_TRUE(OtherFiles().isEmpty());
}

TEST_F(CopyTest, CopyingRefusesAnEntryWithoutAClosedDraft)
{
    const DraftArchiveEntry entry = Archive(1, "text");
    QByteArray index = ReadFileBytes(archive->IndexPath());
    index.replace("\"draft_ref\": \"standalone/draft-1.txt\"", "\"draft_ref\": null");
    // The same edit for JSON written without a space after the colon, so the test does not depend
    // on how the index is laid out.
    index.replace("\"draft_ref\":\"standalone/draft-1.txt\"", "\"draft_ref\":null");
    WriteFileBytes(archive->IndexPath(), index);
    // Makes sure one of the two replacements took effect. The entry held by the test still has its
    // draft reference, so the refusal has to come from the index.
    ASSERT_FALSE(archive->GetEntries({})[0].Tab->DraftRef);
    EXPECT_EQ(Outcome([&] { archive->CopyEntryTo(&entry, other.get(), {}); }),
              QStringLiteral("!Запись архива не содержит закрытый черновик."));
}

TEST_F(CopyTest, CommitComparesWithWhatTheDestinationAlreadyHolds)
{
    const DraftArchiveEntry entry = Archive(1, "text");
    // The destination lists the same id with another display name.
    archive->CopyEntryTo(&entry, other.get(), {});
    QByteArray index = ReadFileBytes(other->IndexPath());
    // The draft's only line is "text", so that is also its display name. Changing it in the index
    // makes a record with the same id, length and hash that is still not equal.
    index.replace("\"text\"", "\"renamed\"");
    WriteFileBytes(other->IndexPath(), index);
    EXPECT_EQ(Outcome([&] { archive->CopyEntryTo(&entry, other.get(), {}); }),
              QStringLiteral("!В целевом архиве уже есть другой черновик с таким идентификатором."));
    // The destination's own record wins: it is neither overwritten nor merged with the copied one.
    EXPECT_EQ(ReadFileBytes(other->IndexPath()), index);

    // An unlisted zip of the same id and content (a commit interrupted before its index
    // write) is kept and listed.
    WriteFileBytes(other->IndexPath(), R"({"entries":[]})");
    archive->CopyEntryTo(&entry, other.get(), {});
    EXPECT_EQ(ListedIds(*other), QStringList{entry.Id});
    EXPECT_EQ(OtherFiles(), (QStringList{entry.Id + QStringLiteral(".zip"), QStringLiteral("index.json")}));

    // An unlisted file of that id with other content.
    WriteFileBytes(other->IndexPath(), R"({"entries":[]})");
    WriteFileBytes(other->ArchivePath(entry.Id), "something else");
    EXPECT_EQ(Outcome([&] { archive->CopyEntryTo(&entry, other.get(), {}); }),
              QStringLiteral("!В целевом архиве уже есть файл с таким идентификатором."));
    // The unlisted file is not known to be a copy of this draft, so it is left as it is, and the
    // temporary copy is cleared away.
    EXPECT_EQ(ReadFileBytes(other->ArchivePath(entry.Id)), "something else");
    EXPECT_EQ(OtherFiles(), (QStringList{entry.Id + QStringLiteral(".zip"), QStringLiteral("index.json")}));
}

// Each thread works with both folders, in opposite directions. If each held its own archive's lock
// while waiting for the other's, neither would get on, so the locking order must not depend on the
// direction of the copy.
TEST_F(CopyTest, TwoArchivesCopyingIntoEachOtherAtOnceFinish)
{
    constexpr int Count = 12;
    std::vector<DraftArchiveEntry> mine;
    std::vector<DraftArchiveEntry> theirs;
    for (int i = 0; i < Count; ++i) {
        mine.push_back(Archive(100 + i, "mine " + QByteArray::number(i)));
        const QString draft = temp.File(QStringLiteral("their-%1.txt").arg(i));
        WriteFileBytes(draft, "theirs " + QByteArray::number(i));
        theirs.push_back(other->Archive(ClosedTab(200 + i, "theirs " + QByteArray::number(i)), draft, {}));
    }
    auto forward = std::async(std::launch::async, [&] {
        for (const auto& e : mine)
            archive->CopyEntryTo(&e, other.get(), {});
    });
    auto backward = std::async(std::launch::async, [&] {
        for (const auto& e : theirs)
            other->CopyEntryTo(&e, archive.get(), {});
    });
    ASSERT_EQ(forward.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(backward.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // An error thrown inside a thread is kept in its future and only comes out here, where it
    // fails the test.
    forward.get();
    backward.get();
    // Each archive ends up with its own 12 entries and the 12 copied in, so 24.
    EXPECT_EQ(ListedIds().size(), 2 * Count);
    EXPECT_EQ(ListedIds(*other).size(), 2 * Count);
    EXPECT_TRUE(Files().filter(QStringLiteral("copy-")).isEmpty());
    EXPECT_TRUE(OtherFiles().filter(QStringLiteral("copy-")).isEmpty());
}

// ---- One lock per folder -------------------------------------------------------------------

TEST_F(ArchiveTest, ArchivesOfOneFolderUnderTwoSpellingsNeverLoseAnEntry)
{
    const QString link = temp.Path() + QStringLiteral("/link");
    // The link leads to the same folder by another path, and the added "/." makes the spelling
    // differ further. Comparing path strings would take the two for different archives.
    ASSERT_EQ(::symlink(Platform::PathBytes(root).constData(), Platform::PathBytes(link).constData()), 0);
    auto viaLink = Open(link + QStringLiteral("/."));
    constexpr int Count = 15;
    for (int i = 0; i < 2 * Count; ++i)
        WriteDraft(QStringLiteral("c%1.txt").arg(i), "text " + QByteArray::number(i));
    auto run = [&](DraftArchiveService* target, int first) {
        // The pointer and the start number are copied into the thread's function, because run
        // returns, and its parameters end, while the thread is still working.
        return std::async(std::launch::async, [=, this] {
            for (int i = first; i < first + Count; ++i)
                target->Archive(ClosedTab(i, "text " + QByteArray::number(i)),
                                DraftFile(QStringLiteral("c%1.txt").arg(i)), {});
        });
    };
    // The threads take tabs 0 to 14 and 15 to 29, so no two calls share a tab or a draft file and
    // reuse cannot lower the count.
    auto a = run(archive.get(), 0);
    auto b = run(viaLink.get(), Count);
    a.get();
    b.get();
    // Each archiving reads the index, adds an entry and writes it back. If both threads read
    // before either wrote, the later write would drop the other's entry, and fewer than 30 would
    // be listed.
    EXPECT_EQ(ListedIds().size(), 2 * Count);
}

} // namespace
