/*
 * Checks what a draft archive accepts as its index, how listing settles leftover files, and what
 * its zips contain. Most tests put raw bytes or files into the folder of the fixture's `archive`
 * and then call `GetEntries`, which both parses the index and settles removal marks, so the files
 * have to be in place before the first listing. Tests that need to see what is on disk rather than
 * what a service remembers open a second service on the same `root`. The last tests call the
 * static zip functions directly on files in the temporary folder.
 */
#include "DraftArchiveTestSupport.h"

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::ArchiveTesting;

namespace {

const QString CorruptMessageArchive = QStringLiteral("Индекс архива черновиков повреждён. Файлы архива не удалены.");
// Contains letters on purpose: its upper-case form is a different string, which the tests of case
// handling depend on.
const QByteArray IdAArchive = "0123456789abcdef0123456789abcdef";
const QByteArray IdBArchive = "fedcba9876543210fedcba9876543210";
const QByteArray IdC = "00000000000000000000000000000001";
// Has the right form but is no digest of any draft here. Listing checks only the form, so entries
// carrying it can be listed without a matching zip.
const QByteArray Sha = QByteArray(64, 'a');

// One entry object of the index with fields that can be replaced or left out.
QByteArray EntryJson(const QByteArray& id, const QByteArray& extra = {}, const QByteArray& tab = R"({"id":1,"draft_ref":"standalone/a.txt"})")
{
    // Null and empty differ here: a null `id` or `tab` leaves the member out altogether, while an
    // empty one would still write it.
    QByteArray json = "{";
    if (!id.isNull())
        json += "\"id\":\"" + id + "\",";
    if (!tab.isNull())
        json += "\"tab\":" + tab + ",";
    // `extra` comes after the standard members, so passing `,"bytes":-1` yields an object with
    // `bytes` twice, 3 and then -1, and the later one is meant to count. Accepted cases repeat
    // members too, so the repetition is not itself a reason for refusal.
    json += "\"closed_at_ms\":1,\"bytes\":3,\"sha256\":\"" + Sha + "\",\"display_name\":\"x\",\"archived_at_ms\":2";
    json += extra;
    json += "}";
    return json;
}

QByteArray IndexJson(const QList<QByteArray>& entries)
{
    return "{\"entries\":[" + entries.join(',') + "]}";
}

TEST_F(ArchiveTest, EntryRoundTripsThroughTheIndexAndPrintsItsMembers)
{
    // The text has two lines because the display name is expected to be the first one alone,
    // `hello`.
    const DraftArchiveEntry entry = Archive(7, "hello\nworld");
    // A second service has nothing in memory from the archiving, so the entry it returns must have
    // come from the index file.
    auto reopened = Open(root);
    const auto listed = reopened->GetEntries({});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], entry);
    EXPECT_TRUE(ToString(entry).startsWith(QStringLiteral("DraftArchiveEntry { Id = ") + entry.Id + QStringLiteral(", Tab = SessionTab { Id = 7")));
    EXPECT_TRUE(ToString(entry).endsWith(QStringLiteral(", DisplayName = hello, ArchivedAtMs = %1 }").arg(Now)));
    const QByteArray index = ReadFileBytes(reopened->IndexPath());
    EXPECT_TRUE(index.contains("\"entries\"") && index.indexOf("\"id\"") < index.indexOf("\"tab\"")
                && index.indexOf("\"display_name\"") < index.indexOf("\"archived_at_ms\""));
}

// Each case breaks one rule of the format, and one bad entry refuses the whole index instead of
// being skipped. The time limits are tight: 253402300800000 is one millisecond past the end of
// year 9999, and -62135596800001 is one before the start of year 1.
TEST_F(ArchiveTest, IndexValidationRefusesDamagedIndexesWithoutTouchingAFile)
{
    const struct
    {
        const char* what;
        QByteArray index;
    } refused[] = {
        {"empty file", ""},
        {"JSON null", "null"},
        {"empty object", "{}"},
        {"entries null", R"({"entries":null})"},
        {"entries not an array", R"({"entries":{}})"},
        {"root array", "[]"},
        {"null element", IndexJson({"null"})},
        {"tab with a path", IndexJson({EntryJson(IdAArchive, {}, R"({"id":1,"path":"/etc/passwd","draft_ref":"x"})")})},
        {"no tab", IndexJson({EntryJson(IdAArchive, {}, QByteArray())})},
        {"tab null", IndexJson({EntryJson(IdAArchive, {}, "null")})},
        {"no id", IndexJson({EntryJson(QByteArray())})},
        {"31-digit id", IndexJson({EntryJson(IdAArchive.left(31))})},
        {"id with hyphens", IndexJson({EntryJson("01234567-89ab-cdef-0123-456789abcdef")})},
        {"path in the id", IndexJson({EntryJson("../../../../../../../../../etc/x")})},
        {"ids differing in case", IndexJson({EntryJson(IdAArchive), EntryJson(IdAArchive.toUpper())})},
        {"negative bytes", IndexJson({EntryJson(IdAArchive, ",\"bytes\":-1")})},
        {"63-digit sha256", IndexJson({EntryJson(IdAArchive, ",\"sha256\":\"" + Sha.left(63) + "\"")})},
        {"sha256 not hex", IndexJson({EntryJson(IdAArchive, ",\"sha256\":\"" + QByteArray(63, 'a') + "g\"")})},
        {"closed after year 9999", IndexJson({EntryJson(IdAArchive, ",\"closed_at_ms\":253402300800000")})},
        {"archived before year 1", IndexJson({EntryJson(IdAArchive, ",\"archived_at_ms\":-62135596800001")})},
        {"bytes as text", IndexJson({EntryJson(IdAArchive, ",\"bytes\":\"3\"")})},
        {"trailing comma", "{\"entries\":[],}"},
    };
    // A mark of an unlisted id: it would be deleted if recovery ran.
    WriteFileBytes(ArchiveFile(QString::fromLatin1(IdBArchive) + QStringLiteral(".zip.delete")), "mark");
    for (const auto& c : refused) {
        WriteFileBytes(archive->IndexPath(), c.index);
        // Taken after the index is written, so the comparison covers the mark and the index file
        // as well.
        const QStringList before = Files();
        // `Outcome` puts `!` before the message of a thrown error. The call is repeated below for
        // the error's kind, which also shows that a second listing is refused in the same way.
        EXPECT_EQ(Outcome([&] { archive->GetEntries({}); }), u'!' + CorruptMessageArchive) << c.what;
        EXPECT_EQ(KindOf([&] { archive->GetEntries({}); }), ErrorKind::InvalidData) << c.what;
        EXPECT_EQ(Files(), before) << c.what;
        EXPECT_EQ(ReadFileBytes(archive->IndexPath()), c.index) << c.what;
    }
}

// Counterpart of the refusals: the outermost allowed milliseconds, optional members left out, and
// unknown members, which must not make an index unreadable.
TEST_F(ArchiveTest, IndexValidationAcceptsWhatTheFormatAllows)
{
    const struct
    {
        const char* what;
        QByteArray index;
        qsizetype count;
    } accepted[] = {
        {"empty entries", R"({"entries":[]})", 0},
        {"missing display name and bytes",
         R"({"entries":[{"id":")" + IdAArchive + R"(","tab":{"id":1},"closed_at_ms":1,"sha256":")" + Sha + R"(","archived_at_ms":2}]})", 1},
        {"upper-case id and sha256", IndexJson({EntryJson(IdAArchive.toUpper(), ",\"sha256\":\"" + Sha.toUpper() + "\"")}), 1},
        {"first and last millisecond",
         IndexJson({EntryJson(IdAArchive, ",\"closed_at_ms\":-62135596800000,\"archived_at_ms\":253402300799999")}), 1},
        {"unknown members", IndexJson({EntryJson(IdAArchive, ",\"later\":true")}), 1},
    };
    // No zip exists for these ids, so the counts also show that listing does not require one.
    for (const auto& c : accepted) {
        WriteFileBytes(archive->IndexPath(), c.index);
        EXPECT_EQ(qsizetype(archive->GetEntries({}).size()), c.count) << c.what;
    }
    // The zip path is the id exactly as stored.
    WriteFileBytes(archive->IndexPath(), IndexJson({EntryJson(IdAArchive.toUpper())}));
    const auto entries = archive->GetEntries({});
    EXPECT_EQ(entries[0].DisplayName, QStringLiteral("x"));
    EXPECT_EQ(archive->ArchivePath(entries[0].Id), ArchiveFile(QString::fromLatin1(IdAArchive.toUpper()) + QStringLiteral(".zip")));
}

TEST_F(ArchiveTest, ArchivePathRefusesAnythingButThirtyTwoHexDigits)
{
    // In order: empty, 31 digits, 33 digits, a path leading out of the folder, and the right
    // length with `g`, which is no hex digit.
    for (const QString& id : {QString(), QStringLiteral("0123456789abcdef0123456789abcde"),
                             QStringLiteral("0123456789abcdef0123456789abcdefa"), QStringLiteral("../0123456789abcdef0123456789ab"),
                             QStringLiteral("0123456789abcdef0123456789abcdeg")}) {
        EXPECT_EQ(Outcome([&] { archive->ArchivePath(id); }), QStringLiteral("!Недопустимый идентификатор архива.")) << id.toStdString();
    }
}

// The index decides what a mark means: a listed id gets its zip back, an unlisted one loses its
// mark. Unlisted zips and temporary files are left alone.
TEST_F(ArchiveTest, RecoveryUndoesInterruptedRemovalsAndCompletesFinishedOnes)
{
    // The stated return type matters: where Qt builds strings lazily, a deduced one could be an
    // expression that refers to the destroyed temporary.
    const auto name = [](const QByteArray& id, const char* suffix) -> QString { return QString::fromLatin1(id) + QLatin1String(suffix); };
    const QByteArray unlistedMark = "11111111111111111111111111111111";
    const QByteArray unlistedZip = "22222222222222222222222222222222";
    // A: zip and a leftover mark; B: only the mark; C: neither.
    WriteFileBytes(ArchiveFile(name(IdAArchive, ".zip")), "zip A");
    // With the zip present there is nothing to restore, so the mark must not be moved over it;
    // both files are expected to remain.
    WriteFileBytes(ArchiveFile(name(IdAArchive, ".zip.delete")), "old mark A");
    WriteFileBytes(ArchiveFile(name(IdBArchive, ".zip.delete")), "zip B");
    WriteFileBytes(ArchiveFile(name(unlistedMark, ".zip.delete")), "gone");
    WriteFileBytes(ArchiveFile(name(unlistedZip, ".zip")), "unlisted");
    WriteFileBytes(ArchiveFile(QStringLiteral(".zip.delete")), "nameless");
    // Its name is no valid id, so no entry can list it and it goes the way of other unlisted
    // marks.
    WriteFileBytes(ArchiveFile(QStringLiteral("not-an-id.zip.delete")), "odd");
    WriteFileBytes(ArchiveFile(QStringLiteral("abc.tmp")), "tmp");

    // Without an index nothing happens, not even to unlisted marks.
    const QStringList before = Files();
    EXPECT_TRUE(archive->GetEntries({}).empty());
    EXPECT_EQ(Files(), before);

    WriteFileBytes(archive->IndexPath(), IndexJson({EntryJson(IdAArchive), EntryJson(IdBArchive), EntryJson(IdC)}));
    // C stays listed although it has neither zip nor mark: recovery does not drop entries from the
    // index.
    EXPECT_EQ(ListedIds(), (QStringList{QString::fromLatin1(IdAArchive), QString::fromLatin1(IdBArchive), QString::fromLatin1(IdC)}));
    EXPECT_EQ(Files(), (QStringList{QStringLiteral("0123456789abcdef0123456789abcdef.zip"),
                                    QStringLiteral("0123456789abcdef0123456789abcdef.zip.delete"),
                                    QStringLiteral("22222222222222222222222222222222.zip"), QStringLiteral("abc.tmp"),
                                    QStringLiteral("fedcba9876543210fedcba9876543210.zip"), QStringLiteral("index.json")}));
    // The content tells the two apart: `old mark A` here would mean that the mark had replaced the
    // zip.
    EXPECT_EQ(ReadFileBytes(ArchiveFile(name(IdAArchive, ".zip"))), "zip A");
    EXPECT_EQ(ReadFileBytes(ArchiveFile(name(IdBArchive, ".zip"))), "zip B");
}

// An empty index differs from a missing one: it states that nothing is listed, so marks may go,
// whereas without an index they are kept.
TEST_F(ArchiveTest, EmptyIndexDeletesEveryMark)
{
    WriteFileBytes(ArchiveFile(QString::fromLatin1(IdAArchive) + QStringLiteral(".zip.delete")), "a");
    WriteFileBytes(archive->IndexPath(), R"({"entries":[]})");
    EXPECT_TRUE(archive->GetEntries({}).empty());
    EXPECT_EQ(Files(), QStringList{QStringLiteral("index.json")});
}

TEST_F(ArchiveTest, FailedIndexWriteKeepsTheOldIndexAndLeavesNoTemporaryFile)
{
    const DraftArchiveEntry entry = Archive(1, "one");
    const QByteArray index = ReadFileBytes(archive->IndexPath());
    // CreateNew, WriteAll, FlushToDisk, MoveReplace: a failure at each leaves the old index.
    for (int step = 1; step <= 4; ++step) {
        // Counting starts here, so the fault is armed directly before the write. The loop stops at
        // the move because a later failure would find the new index already in place.
        Platform::Faults::FailNth(step);
        EXPECT_EQ(KindOf([&] { archive->WriteIndex({}, {}); }), ErrorKind::InputOutput) << step;
        // Disarmed before the checks, so that no pending fault can reach the file access that
        // follows.
        Platform::Faults::Clear();
        EXPECT_EQ(ReadFileBytes(archive->IndexPath()), index) << step;
        EXPECT_EQ(Files().filter(QStringLiteral("index.json.tmp-")).size(), 0) << step;
        // The attempted list was empty, so still finding `entry` shows that the remembered list
        // changes only once a write succeeds.
        EXPECT_EQ(*archive->LastListedEntries(), std::vector{entry}) << step;
    }
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_EQ(KindOf([&] { archive->WriteIndex({}, cancelled.get_token()); }), ErrorKind::Cancelled);
    EXPECT_EQ(ReadFileBytes(archive->IndexPath()), index);
}

TEST_F(ArchiveTest, ListingKeepsTheLastListedEntriesOnFailure)
{
    EXPECT_TRUE(archive->LastListedEntries()->empty());
    const DraftArchiveEntry entry = Archive(1, "one");
    // Opening does not read the index; the remembered list stays empty until the first listing.
    auto second = Open(root);
    EXPECT_TRUE(second->LastListedEntries()->empty());
    EXPECT_EQ(second->GetEntries({}), std::vector{entry});
    WriteFileBytes(archive->IndexPath(), "{");
    EXPECT_EQ(KindOf([&] { second->GetEntries({}); }), ErrorKind::InvalidData);
    EXPECT_EQ(*second->LastListedEntries(), std::vector{entry});
}

TEST_F(ArchiveTest, IndexThatCannotBeReadPassesItsErrorOn)
{
    QDir().mkpath(archive->IndexPath()); // a folder where the index should be
    const ErrorKind kind = KindOf([&] { archive->GetEntries({}); });
    // A read failure must stay distinct from damage, since the damage message would tell the user
    // that the index content is broken.
    EXPECT_NE(kind, ErrorKind::InvalidData);
}

TEST_F(ArchiveTest, VerificationStopsAtTheStoredLengthAndChecksTheHash)
{
    const QByteArray text = "verified text";
    const QString zip = temp.File(QStringLiteral("v.zip"));
    // `draft.txt` comes second, so the entry has to be found by name and not by position.
    WriteZip(zip, {{"other.txt", "ignored"}, {"draft.txt", text}});
    const QString sha = Platform::Sha256Hex(text);
    EXPECT_TRUE(DraftArchiveService::VerifyArchiveFile(zip, text.size(), sha.toLower(), {}));
    // The text has 13 bytes; 12 and 14 are both refused even though the hash is right, so neither
    // a longer nor a shorter entry passes.
    EXPECT_FALSE(DraftArchiveService::VerifyArchiveFile(zip, text.size() - 1, sha, {}));
    EXPECT_FALSE(DraftArchiveService::VerifyArchiveFile(zip, text.size() + 1, sha, {}));
    EXPECT_FALSE(DraftArchiveService::VerifyArchiveFile(zip, text.size(), Platform::Sha256Hex("other"), {}));

    const QString noDraft = temp.File(QStringLiteral("n.zip"));
    // Differs only in case: the entry name is matched exactly, and a zip without it yields false,
    // not an error.
    WriteZip(noDraft, {{"Draft.txt", text}});
    EXPECT_FALSE(DraftArchiveService::VerifyArchiveFile(noDraft, text.size(), sha, {}));

    const QString notZip = temp.File(QStringLiteral("x.zip"));
    WriteFileBytes(notZip, "this is not a zip file at all");
    // A file that is no zip at all throws, unlike a readable zip with the wrong content, so
    // callers have to handle both outcomes.
    EXPECT_EQ(KindOf([&] { DraftArchiveService::VerifyArchiveFile(notZip, 1, sha, {}); }), ErrorKind::InvalidData);
}

TEST_F(ArchiveTest, WrittenZipIsAStandardDeflateZipOfTheDraftBytes)
{
    QByteArray text; // several blocks of the compressor, more than run at once
    // Gives 1,448,890 bytes: 608,890 digits plus seven other characters on each of the 120,000
    // lines.
    for (int i = 0; i < 120'000; ++i)
        text += "line " + QByteArray::number(i) + "\r\n";
    // The explicit length keeps the zero byte, at which a plain literal would end. 0xFF and 0xFE
    // are not valid UTF-8, so decoding the draft as text on the way would change them.
    text += QByteArray("\xFF\x00\xFE", 3); // the bytes are kept, whatever they are
    const QString source = temp.File(QStringLiteral("s.txt"));
    WriteFileBytes(source, text);
    const QString zip = temp.File(QStringLiteral("s.zip"));
    // Both results describe the uncompressed draft, the same values that `VerifyArchiveFile`
    // takes.
    const auto [bytes, sha] = DraftArchiveService::WriteArchive(source, zip, {});
    EXPECT_EQ(bytes, text.size());
    EXPECT_EQ(sha, Platform::Sha256Hex(text));
    const auto [read, method] = ReadZipEntry(zip);
    EXPECT_EQ(read, text);
    EXPECT_EQ(method, ZIP_CM_DEFLATE);
    EXPECT_LT(Platform::StatPath(zip).length, text.size() / 4);
    // Create-new: an existing destination is never overwritten.
    EXPECT_EQ(KindOf([&] { DraftArchiveService::WriteArchive(source, zip, {}); }), ErrorKind::InputOutput);
    // The refused call must not clean up the destination either, since that file was not its own.
    EXPECT_EQ(ReadZipEntry(zip).first, text);

    const QString empty = temp.File(QStringLiteral("e.txt"));
    WriteFileBytes(empty, {});
    const QString emptyZip = temp.File(QStringLiteral("e.zip"));
    EXPECT_EQ(DraftArchiveService::WriteArchive(empty, emptyZip, {}).second, Platform::Sha256Hex({}));
    // An empty draft still gets a `draft.txt` entry, marked as deflated and not as stored.
    EXPECT_EQ(ReadZipEntry(emptyZip), (std::pair<QByteArray, int>{QByteArray(), ZIP_CM_DEFLATE}));
}

} // namespace
