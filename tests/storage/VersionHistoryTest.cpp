// The version store: capture, listing and reading, pruning, blob clean-up, the old
// edition's versions and what a failed manifest write leaves behind.
#include "common/TestSupport.h"
#include "documents/FileStamp.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "storage/ProfileFiles.h"
#include "storage/VersionHistory.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stop_token>

#include <fcntl.h>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

namespace {

// Gives each test a fresh temporary folder with "store", "legacy" and "docs" side by side. What a
// store knows lies on disk, so a test can build several VersionHistory objects for one root and
// they see the same versions. The helpers compute paths or read the disk directly, bypassing the
// class under test, which lets State() show what a capture really changed.
class VersionStore : public ::testing::Test
{
protected:
    // By default 1 MiB per file and 1 GiB in total, so a test that sets no limits does not run
    // into them. The legacy folder is passed by path but not created here.
    VersionHistory Store(std::int64_t fileLimit = 1 << 20, std::int64_t totalLimit = 1 << 30, bool legacy = true)
    {
        // The explicit optional gives both branches of the conditional a common type, which
        // std::nullopt alone could not supply.
        return VersionHistory(RootPath(), fileLimit, totalLimit,
                              legacy ? std::optional<QString>(LegacyPath()) : std::nullopt);
    }
    QString RootPath() const { return m_temp.File(QStringLiteral("store")); }
    QString LegacyPath() const { return m_temp.File(QStringLiteral("legacy")); }
    QString BlobFolder() const { return RootPath() + QStringLiteral("/blobs"); }
    QString Manifest() const { return RootPath() + QStringLiteral("/manifest.json"); }

    // Calling it again with the same name overwrites the file, which is how tests change a
    // document. The returned path is the clean form that listings use.
    QString Doc(const QString& name, const QByteArray& content)
    {
        QDir().mkpath(m_temp.File(QStringLiteral("docs")));
        const QString path = m_temp.File(QStringLiteral("docs/") + name);
        WriteFileBytes(path, content);
        return path;
    }

    // Without an encoding the store detects one; without a stamp the file is not compared with an
    // earlier save. An empty result means the file exceeds the per-file limit, while other
    // refusals throw.
    static std::optional<VersionSnapshot> Capture(const VersionHistory& store, const QString& path,
                                                  std::optional<TextEncodingKind> encoding = std::nullopt,
                                                  const std::optional<FileStamp>& expected = std::nullopt)
    {
        return store.CaptureCore(path, encoding, expected, std::stop_token{});
    }

    QStringList Blobs() const
    {
        // Hidden names are included because unfinished blobs start with a dot. Folders are left
        // out.
        QStringList names = QDir(BlobFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // Sorted so that two listings can be compared directly; the expected lists below are
        // sorted too.
        names.sort();
        return names;
    }

    // Everything a capture may change: the manifest's bytes and the blob folder.
    struct StoreState
    {
        QByteArray manifest;
        QStringList blobs;
        // Compares both members, so equality means the same manifest bytes and the same blob
        // names. The bytes inside the blobs are not compared.
        bool operator==(const StoreState&) const = default;
    };
    StoreState State() const
    {
        // A manifest that does not exist yet counts as empty bytes, so the state can also be taken
        // before a first capture.
        return {QFile::exists(Manifest()) ? ReadFileBytes(Manifest()) : QByteArray(), Blobs()};
    }

    // Runs an action that must throw and hands back its Error for inspection.
    static Error Failure(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const Error& error) {
            return error;
        }
        // Not fatal: the failure is recorded and a placeholder error returned, so callers can go
        // on to look at kind and message without a check of their own.
        ADD_FAILURE() << "no error";
        return Error(ErrorKind::InvalidOperation, QString());
    }

    TempFolder m_temp;
};

// Digests in upper case, the form the store uses for Sha256 and for blob file names. The old
// edition's checksums are in lower case and are made with false instead.
QString Hex(const QByteArray& bytes)
{
    return Platform::Sha256Hex(bytes, true);
}

} // namespace

TEST_F(VersionStore, PerFileLimitBoundary)
{
    struct Case
    {
        const char* name;
        std::int64_t limit;
        qsizetype size;
        bool stored;
    };
    // The limit is inclusive: 10 bytes pass a limit of 10, 11 do not. A negative limit acts as 0,
    // which still admits an empty file.
    const Case cases[] = {
        {"exactly the limit", 10, 10, true},
        {"one byte over", 10, 11, false},
        {"limit 0, empty file", 0, 0, true},
        {"limit 0, one byte", 0, 1, false},
        {"negative limit is 0", -5, 0, true},
        {"limit above 50 MiB is clamped", std::int64_t(1) << 40, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from an empty store, so the blob list holds nothing from the row before.
        QDir(RootPath()).removeRecursively();
        const VersionHistory store = Store(c.limit);
        const QString doc = Doc(QStringLiteral("limit.txt"), QByteArray(c.size, 'x'));
        const std::optional<VersionSnapshot> snapshot = Capture(store, doc);
        EXPECT_EQ(snapshot.has_value(), c.stored);
        if (c.stored) {
            EXPECT_EQ(snapshot->Bytes, c.size);
            EXPECT_EQ(Blobs(), QStringList{Hex(QByteArray(c.size, 'x'))});
        } else {
            // A file that is too long gives an empty result rather than an error, and not even an
            // empty manifest appears.
            EXPECT_FALSE(QFile::exists(Manifest()));
            EXPECT_TRUE(Blobs().isEmpty());
        }
    }
    // Above 50 MiB the limit is 50 MiB: a longer file is refused before a byte of it is read.
    QDir(RootPath()).removeRecursively();
    const QString large = Doc(QStringLiteral("large.txt"), QByteArray());
    // 50 MiB is 52,428,800 bytes, so this is one byte over. Growing the file by resize avoids
    // building its content in memory.
    ASSERT_TRUE(QFile::resize(large, 52'428'801));
    EXPECT_FALSE(Capture(Store(std::int64_t(1) << 40), large).has_value());
    EXPECT_TRUE(Blobs().isEmpty());
    // The total limit is clamped at both ends: 2^40 comes back as 1 GiB, which is 1,073,741,824,
    // and -1 as 0.
    EXPECT_EQ(VersionHistory(RootPath(), 0, std::int64_t(1) << 40, std::nullopt).TotalLimitBytes(), 1'073'741'824);
    EXPECT_EQ(VersionHistory(RootPath(), 0, -1, std::nullopt).TotalLimitBytes(), 0);
}

TEST_F(VersionStore, CapturedSnapshotDescribesTheFileAndReadsBack)
{
    const VersionHistory store = Store();
    // The first three bytes are the UTF-8 byte order mark, hence Utf8Bom below. They count towards
    // the size: 3 for the mark, 12 for six Cyrillic letters and 1 for the line break make 16.
    const QByteArray content = QByteArray("\xEF\xBB\xBFпривет\n");
    const QString doc = Doc(QStringLiteral("a.txt"), content);
    // Captured under a detour through ".." and "." so that the clean path in the snapshot can be
    // told from the path passed in.
    const VersionSnapshot s = *Capture(store, m_temp.File(QStringLiteral("docs/../docs/./a.txt")));
    EXPECT_EQ(s.Path, doc) << "a full, cleaned path";
    EXPECT_EQ(s.Bytes, content.size());
    EXPECT_EQ(s.Sha256, Hex(content));
    EXPECT_EQ(s.Encoding, TextEncodingKind::Utf8Bom) << "detected";
    EXPECT_FALSE(s.IsLegacy);
    // Fatal on purpose, as the time check below takes the first 16 characters apart. They hold the
    // ticks; eight more digits follow.
    ASSERT_EQ(s.Id.size(), 24);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(s.Id).hasMatch()) << s.Id.toStdString();
    // There are 10,000 ticks in a millisecond. The epoch is subtracted because ticks count from an
    // earlier start than Unix time.
    const std::int64_t nowMillis = (Platform::UtcNowTicks() - Platform::UnixEpochTicks) / 10'000;
    EXPECT_LE(s.CapturedMillis, nowMillis);
    // Now is read after the capture, so it is the upper bound; a minute of slack allows for a slow
    // machine.
    EXPECT_GT(s.CapturedMillis, nowMillis - 60'000);
    // The id starts with the capture time in ticks.
    EXPECT_EQ(s.Id.left(16).toLongLong(nullptr, 16) / 10'000, s.CapturedMillis + Platform::UnixEpochTicks / 10'000);

    EXPECT_EQ(store.Read(doc, s, {}), content);
    const std::vector<VersionSnapshot> listed = store.List(doc, {});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], s);

    // Undecodable content has no encoding; a given encoding is kept as given.
    const QString binary = Doc(QStringLiteral("bin.dat"), QByteArray("a\0b", 3));
    // The length is given because a C string would end at the zero byte. That byte makes the
    // content undecodable, yet the capture succeeds and leaves the encoding empty.
    EXPECT_EQ(Capture(store, binary)->Encoding, std::nullopt);
    const QString given = Doc(QStringLiteral("given.txt"), QByteArray("abc"));
    // Detection would call these bytes UTF-8, so getting Windows1251 back shows that the given
    // value was not overruled.
    EXPECT_EQ(Capture(store, given, TextEncodingKind::Windows1251)->Encoding, TextEncodingKind::Windows1251);
}

TEST_F(VersionStore, ManifestIsIndentedJsonWithSnakeCaseNamesInOrder)
{
    const VersionHistory store = Store();
    const QString doc = Doc(QStringLiteral("a.txt"), "abc");
    const VersionSnapshot s = *Capture(store, doc, TextEncodingKind::Utf16LittleEndian);
    const QByteArray json = ReadFileBytes(Manifest());
    // First position of each name in the file. Strictly rising positions prove the order, and -1
    // would mean the name is absent. The encoding is looked up together with its value because it
    // is stored as a number.
    const QList<qsizetype> at = {json.indexOf("\"id\""), json.indexOf("\"path\""), json.indexOf("\"captured_millis\""),
                                 json.indexOf("\"bytes\""), json.indexOf("\"sha256\""), json.indexOf("\"encoding\": 2")};
    for (qsizetype i = 0; i < at.size(); ++i) {
        EXPECT_GE(at[i], 0) << i;
        if (i) {
            EXPECT_GT(at[i], at[i - 1]) << i;
        }
    }
    // Whether a version came from the old edition is not written to the manifest.
    EXPECT_EQ(json.indexOf("legacy"), -1);
    // Fixes the layout as well: CRLF line ends and two spaces of indent.
    EXPECT_TRUE(json.startsWith("[\r\n  {\r\n")) << json.left(20).toStdString();

    EXPECT_EQ(ToString(s), QStringLiteral("VersionSnapshot { Id = %1, Path = %2, CapturedMillis = %3, Bytes = 3, Sha256 = %4, Encoding = Utf16LittleEndian }")
                               .arg(s.Id, s.Path, QString::number(s.CapturedMillis), s.Sha256));
    VersionSnapshot legacy = s;
    legacy.IsLegacy = true;
    EXPECT_NE(legacy, s) << "IsLegacy is part of equality";
    EXPECT_EQ(ToString(legacy), ToString(s)) << "but not of the printable form";
    VersionSnapshot noEncoding = s;
    noEncoding.Encoding.reset();
    // A missing encoding prints as nothing between the two spaces, hence the double blank before
    // the brace.
    EXPECT_TRUE(ToString(noEncoding).endsWith(QStringLiteral("Encoding =  }")));
    // Equal snapshots must hash alike, or hashed containers would fail to find them.
    EXPECT_EQ(qHash(s), qHash(VersionSnapshot(s)));
}

TEST_F(VersionStore, UnchangedContentIsNotStoredTwiceAndEncodingChangeSharesTheBlob)
{
    const VersionHistory store = Store();
    const QString doc = Doc(QStringLiteral("a.txt"), "same");
    const VersionSnapshot first = *Capture(store, doc);
    // Taken after the first capture, so the comparison below covers the manifest bytes and shows
    // that a repeat does not rewrite them.
    const StoreState before = State();

    EXPECT_EQ(*Capture(store, doc), first) << "no encoding given";
    // The first capture detected UTF-8, so naming it explicitly describes the same version and
    // returns the stored entry.
    EXPECT_EQ(*Capture(store, doc, TextEncodingKind::Utf8), first) << "the same encoding given";
    EXPECT_EQ(State(), before) << "nothing written";

    // Same bytes under another encoding make a new entry with its own id, but content is stored by
    // digest, so the blob is shared.
    const VersionSnapshot second = *Capture(store, doc, TextEncodingKind::Windows1251);
    EXPECT_NE(second.Id, first.Id);
    EXPECT_EQ(second.Sha256, first.Sha256);
    EXPECT_EQ(Blobs(), before.blobs) << "one blob for both entries";
    const std::vector<VersionSnapshot> listed = store.List(doc, {});
    ASSERT_EQ(listed.size(), 2u);
    // Listings run from newest to oldest.
    EXPECT_EQ(listed[0], second);
    EXPECT_EQ(listed[1], first);
}

TEST_F(VersionStore, ReturningToOlderContentReusesItsBlobOnlyAfterVerifyingIt)
{
    const VersionHistory store = Store();
    const QString doc = Doc(QStringLiteral("a.txt"), "first");
    Capture(store, doc);
    WriteFileBytes(doc, "second");
    Capture(store, doc);
    WriteFileBytes(doc, "first");
    const VersionSnapshot third = *Capture(store, doc);
    // Three entries although the first and third have equal content: a capture is skipped for
    // matching the latest version, not for matching an older one.
    EXPECT_EQ(store.List(doc, {}).size(), 3u);
    EXPECT_EQ(Blobs().size(), 2);
    EXPECT_EQ(store.Read(doc, third, {}), QByteArray("first"));

    // A damaged blob of the same content refuses the capture and changes nothing.
    WriteFileBytes(doc, "second");
    // Same length as the original, so a size check would pass; the digest is what gives the damage
    // away. The document's latest version is "first", so this capture has to fall back on the
    // older blob.
    WriteFileBytes(BlobFolder() + u'/' + Hex("second"), "SECOND");
    const StoreState before = State();
    const Error error = Failure([&] { Capture(store, doc); });
    EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
    EXPECT_EQ(error.Message(), QStringLiteral("Снимок повреждён."));
    // The refused capture adds no entry and leaves the damaged blob where it is.
    EXPECT_EQ(State(), before);
}

TEST_F(VersionStore, PathsCompareCaseSensitively)
{
    const VersionHistory store = Store();
    // Relies on a case-sensitive file system, where Notes.txt and notes.txt are two files.
    const QString upper = Doc(QStringLiteral("Notes.txt"), "upper");
    const QString lower = Doc(QStringLiteral("notes.txt"), "lower");
    const VersionSnapshot u = *Capture(store, upper);
    const VersionSnapshot l = *Capture(store, lower);
    EXPECT_EQ(store.List(upper, {}), std::vector<VersionSnapshot>{u});
    EXPECT_EQ(store.List(lower, {}), std::vector<VersionSnapshot>{l});
    // A snapshot is valid only together with its own path; the path differing in case is enough to
    // refuse it.
    EXPECT_EQ(Failure([&] { store.Read(lower, u, {}); }).Message(), QStringLiteral("Снимок не найден."));
    // Creates a third file that was never captured, whose list must stay empty.
    EXPECT_TRUE(store.List(Doc(QStringLiteral("NOTES.TXT"), "x"), {}).empty());
}

// Pruning runs as part of a capture. It first drops versions that are not the newest of their
// file, oldest first, and turns to other files' newest versions when that is not enough.
TEST_F(VersionStore, PruningOrder)
{
    // Each capture writes 10 bytes of its own content unless it repeats one; `limit` is
    // the total limit; `expected` lists the surviving versions newest first.
    struct Step
    {
        const char* file;
        const char* content;
    };
    struct Case
    {
        const char* name;
        std::int64_t limit;
        std::vector<Step> steps;
        std::vector<const char*> expected; // contents, newest first
    };
    // In the first case 40 bytes meet a limit of 30. Only a1 and a2 are removable, and a1 is
    // older; b1 is older than a2 but is b's newest, so it stays. In the third nothing is
    // removable, so a1, the oldest newest entry, gives way to c1. In the last, x1, y1 and z1 make
    // 30 against 20. Dropping a's x1 frees nothing while b still uses it, so b's x1 goes as well
    // and leaves y1 and z1.
    const Case cases[] = {
        {"oldest removable entry goes first; a newer removable one stays",
         30,
         {{"a", "a1"}, {"b", "b1"}, {"a", "a2"}, {"a", "a3"}},
         {"a3", "a2", "b1"}},
        {"removal stops as soon as the sum fits",
         40,
         {{"a", "a1"}, {"a", "a2"}, {"a", "a3"}, {"a", "a4"}, {"a", "a5"}},
         {"a5", "a4", "a3", "a2"}},
        {"newest entries of other files give way, oldest first, when the newest do not fit",
         20,
         {{"a", "a1"}, {"b", "b1"}, {"c", "c1"}},
         {"c1", "b1"}},
        {"shared content counts once",
         20,
         {{"a", "x1"}, {"b", "x1"}, {"c", "y1"}},
         {"y1", "x1", "x1"}},
        {"removing one user of shared content frees nothing; the next oldest goes too",
         20,
         {{"a", "x1"}, {"b", "x1"}, {"a", "y1"}, {"b", "z1"}},
         {"z1", "y1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(RootPath()).removeRecursively();
        const VersionHistory store = Store(1 << 20, c.limit);
        std::vector<VersionSnapshot> all;
        for (const Step& step : c.steps) {
            // Pads "a1" with dots to ten bytes, so each distinct content weighs 10 and the limits
            // read as numbers of contents.
            const QString doc = Doc(QString::fromLatin1(step.file), QByteArray(step.content).leftJustified(10, '.'));
            all.push_back(*Capture(store, doc));
        }
        std::vector<QString> survivors;
        QStringList blobs;
        // Read from the manifest itself because List answers for one document and the order here
        // runs across files.
        for (const VersionSnapshot& entry : store.ReadManifest({})) {
            // The first two bytes of the blob are the step's label, which maps an entry back to
            // the table.
            survivors.push_back(QString::fromLatin1(ReadFileBytes(BlobFolder() + u'/' + entry.Sha256).left(2)));
            // Shared content appears once in this list, as it has one blob however many entries
            // point at it.
            if (!blobs.contains(entry.Sha256))
                blobs.append(entry.Sha256);
        }
        std::vector<QString> expected;
        for (const char* e : c.expected)
            expected.push_back(QString::fromLatin1(e));
        EXPECT_EQ(survivors, expected);
        blobs.sort();
        EXPECT_EQ(Blobs(), blobs) << "pruned contents lose their blob, shared ones keep it";
    }
}

TEST_F(VersionStore, QuotaRefusesAVersionLargerThanTheTotalLimit)
{
    struct Case
    {
        const char* name;
        std::int64_t limit;
    };
    for (const Case& c : {Case{"limit 0", 0}, Case{"limit below the file", 5}}) {
        SCOPED_TRACE(c.name);
        QDir(RootPath()).removeRecursively();
        const VersionHistory store = Store(1 << 20, c.limit);
        const QString empty = Doc(QStringLiteral("empty.txt"), "");
        // Nothing to store means nothing to count, so this passes even under a limit of 0 and
        // gives the store a state worth preserving.
        ASSERT_TRUE(Capture(store, empty)) << "empty content always fits";
        const QString doc = Doc(QStringLiteral("a.txt"), "0123456789");
        const StoreState before = State();
        // The version being captured is never given up to make room for itself. Its 10 bytes
        // exceed 0 and 5, so removing other entries could not help and the capture is refused.
        const Error error = Failure([&] { Capture(store, doc); });
        EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
        EXPECT_EQ(error.Message(), QStringLiteral("Общий лимит не вмещает последние версии всех файлов. Увеличьте квоту."));
        // Refused before anything changes: the entry for the empty file is still there.
        EXPECT_EQ(State(), before);
    }
}

TEST_F(VersionStore, StrayFilesInTheBlobFolderGoOnTheNextCapture)
{
    const VersionHistory store = Store();
    const QString doc = Doc(QStringLiteral("a.txt"), "one");
    Capture(store, doc);
    // Named like a blob write that was interrupted: a leading dot, the digest, a random part and
    // ".pending".
    WriteFileBytes(BlobFolder() + QStringLiteral("/.") + Hex("x") + QStringLiteral(".0123456789abcdef0123456789abcdef.pending"), "x");
    WriteFileBytes(BlobFolder() + QStringLiteral("/foreign.txt"), "y");
    QDir(BlobFolder()).mkdir(QStringLiteral("folder"));

    // An unchanged capture writes nothing and so cleans nothing.
    Capture(store, doc);
    // One real blob and the two strays; the folder is not counted.
    EXPECT_EQ(Blobs().size(), 3);

    // New content makes the capture write, and with that the blob folder is reduced to what the
    // manifest refers to.
    WriteFileBytes(doc, "two");
    Capture(store, doc);
    QStringList expected{Hex("one"), Hex("two")};
    expected.sort();
    EXPECT_EQ(Blobs(), expected);
    EXPECT_TRUE(QFileInfo(BlobFolder() + QStringLiteral("/folder")).isDir()) << "only files are removed";
}

TEST_F(VersionStore, ChangedFilesAreRefused)
{
    const VersionHistory store = Store();
    const QString doc = Doc(QStringLiteral("a.txt"), "saved");
    // Stands for the moment of the last save. A later capture with this stamp must find the file
    // as it was then.
    const FileStamp stamp = FileStamp::Capture(doc, {});
    EXPECT_TRUE(Capture(store, doc, std::nullopt, stamp)) << "the stamp still matches";

    // Content and length both differ from the stamped file.
    WriteFileBytes(doc, "changed elsewhere");
    const StoreState before = State();
    const Error error = Failure([&] { Capture(store, doc, std::nullopt, stamp); });
    EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
    EXPECT_EQ(error.Message(), QStringLiteral("Файл изменился с момента последнего сохранения. Версия не записана."));
    // The version captured before the change is still listed and nothing was added.
    EXPECT_EQ(State(), before);

    EXPECT_EQ(Failure([&] { Capture(store, m_temp.File(QStringLiteral("docs/missing.txt"))); }).Kind(), ErrorKind::FileNotFound);
    EXPECT_EQ(Failure([&] { Capture(store, m_temp.File(QStringLiteral("docs"))); }).Kind(), ErrorKind::InvalidOperation)
        << "a folder is not a document";
    // Covers both refusals above: neither the missing file nor the folder left a trace.
    EXPECT_EQ(State(), before);
}

// A blob is copied from the file in blocks, never held whole: what reaches it must be
// exactly the stamped content, or the capture fails and nothing is stored.
TEST_F(VersionStore, StreamedBlobCopyAcceptsOnlyTheStampedContent)
{
    // Three MiB and 17 bytes, so that a copy working in blocks ends with a partial one.
    QByteArray large(3 * (1 << 20) + 17, 'x');
    // A letter every 4099 bytes keeps the stretches of 'x' from being alike, so a block skipped,
    // repeated or swapped would change the digest.
    for (qsizetype i = 0; i < large.size(); i += 4099)
        large[i] = char('a' + i % 26);
    // The digest and size handed to the copy describe this buffer in every row, whatever the file
    // on disk holds.
    const QString stamped = Platform::ToHex(Platform::Sha256::Hash(large), true);
    struct Case
    {
        const char* name;
        QByteArray onDisk;
        bool copied;
    };
    // A changed byte keeps the length, so only the digest can tell. The last offset, 3,145,744, is
    // no multiple of 4099, so that byte is 'x' and writing 'y' does alter it. The next two rows
    // differ by a few bytes in length, and the last leaves nothing to read.
    const Case cases[] = {
        {"the stamped content, over several blocks", large, true},
        {"one byte changed in the last block", QByteArray(large).replace(large.size() - 1, 1, "y"), false},
        {"grown after the stamp", large + "more", false},
        {"shrunk after the stamp", large.left(large.size() - 1), false},
        {"emptied", QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Doc(QStringLiteral("copy-source.bin"), c.onDisk);
        const QString target = m_temp.File(QStringLiteral("copy-target.bin"));
        Platform::UniqueFd in = Platform::OpenForRead(source);
        // O_TRUNC empties the target left by the row before, so old bytes cannot make a short copy
        // look complete.
        Platform::UniqueFd out(::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(out.IsOpen());
        const auto copy = [&] {
            VersionHistory::CopyVerifiedContent(in.Get(), out.Get(), stamped, large.size(), {});
        };
        if (c.copied) {
            copy();
            EXPECT_EQ(ReadFileBytes(target), large);
        } else {
            // Only the error is checked here, not what the target holds: a failed copy may leave
            // part of the content behind.
            const Error error = Failure(copy);
            EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
            EXPECT_EQ(error.Message(), QStringLiteral("Файл изменился во время создания версии."));
        }
    }
}

TEST_F(VersionStore, ReadRefusesWrongReferencesAndDamagedBlobs)
{
    const VersionHistory store = Store();
    const QString doc = Doc(QStringLiteral("a.txt"), "content");
    const VersionSnapshot s = *Capture(store, doc);
    const QString blob = BlobFolder() + u'/' + s.Sha256;

    // A row either edits the reference or damages the stored blob. The first leads to "not found",
    // the second to "invalid data", so a caller can tell a wrong question from a broken store.
    struct Case
    {
        const char* name;
        std::function<void(VersionSnapshot&)> edit;
        std::function<void()> damage;
        ErrorKind kind;
        QString message;
    };
    // Fillers for the column a row does not use.
    const auto none = [](VersionSnapshot&) {};
    const auto intact = [] {};
    const QString notFound = QStringLiteral("Снимок не найден.");
    // The id edit swaps '0' and '1' or puts '0' for another digit, so the result is always
    // different and still hexadecimal. "CONTENT" has the right length and fails on its digest,
    // "conten" fails on its size, and a missing blob is reported as a wrong size too.
    const Case cases[] = {
        {"path edited to another file", [&](VersionSnapshot& v) { v.Path = doc + QStringLiteral(".bak"); }, intact, ErrorKind::FileNotFound, notFound},
        {"unknown id", [](VersionSnapshot& v) { v.Id[0] = v.Id[0] == u'0' ? u'1' : u'0'; }, intact, ErrorKind::FileNotFound, notFound},
        {"other size", [](VersionSnapshot& v) { v.Bytes += 1; }, intact, ErrorKind::FileNotFound, notFound},
        {"other time", [](VersionSnapshot& v) { v.CapturedMillis += 1; }, intact, ErrorKind::FileNotFound, notFound},
        {"altered bytes", none, [&] { WriteFileBytes(blob, "CONTENT"); }, ErrorKind::InvalidData, QStringLiteral("Снимок повреждён.")},
        {"truncated blob", none, [&] { WriteFileBytes(blob, "conten"); }, ErrorKind::InvalidData, QStringLiteral("Размер снимка не совпадает с манифестом.")},
        {"missing blob", none, [&] { QFile::remove(blob); }, ErrorKind::InvalidData, QStringLiteral("Размер снимка не совпадает с манифестом.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Repairs the blob first, since an earlier row may have altered or removed it.
        WriteFileBytes(blob, "content");
        c.damage();
        // Edits go to a copy, so the next row starts from the true snapshot.
        VersionSnapshot edited = s;
        c.edit(edited);
        const Error error = Failure([&] { store.Read(doc, edited, {}); });
        EXPECT_EQ(error.Kind(), c.kind);
        EXPECT_EQ(error.Message(), c.message);
    }
    // The parameter accepts an empty optional, so the missing snapshot is refused at run time,
    // under its parameter name.
    const Error missing = Failure([&] { store.Read(doc, std::nullopt, {}); });
    EXPECT_EQ(missing.Kind(), ErrorKind::ArgumentNull);
    EXPECT_EQ(missing.ParamName(), QStringLiteral("snapshot"));
}

TEST_F(VersionStore, VerifiedBlobReadChecksItsArgumentsFirst)
{
    const QString blob = m_temp.File(QStringLiteral("blob"));
    WriteFileBytes(blob, "abc");
    const QString digest = Hex("abc");
    struct Case
    {
        const char* name;
        QString digest;
        std::int64_t bytes;
        QString message;
    };
    const QString bad = QStringLiteral("Размер или контрольная сумма снимка неверны.");
    // "../" replaces the first three digits, so the length stays 64 and only a check of the
    // characters can refuse it. 134,217,729 is 128 MiB plus one. The last two rows pass the
    // argument check and fail against the real three-byte file: first its size, then its digest.
    const Case cases[] = {
        {"digest with a path in it", QStringLiteral("../") + digest.mid(3), 3, bad},
        {"digest too short", digest.left(63), 3, bad},
        {"negative size", digest, -1, bad},
        {"size over 128 MiB", digest, 134'217'729, bad},
        {"wrong size", digest, 4, QStringLiteral("Размер снимка не совпадает с манифестом.")},
        {"other digest", Hex("abd"), 3, QStringLiteral("Снимок повреждён.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Error error = Failure([&] { VersionHistory::ReadVerifiedBlob(blob, c.digest, c.bytes, {}); });
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        EXPECT_EQ(error.Message(), c.message);
    }
    // The digest was made in upper case; its lower-case spelling names the same content.
    EXPECT_EQ(VersionHistory::ReadVerifiedBlob(blob, digest.toLower(), 3, {}), QByteArray("abc")) << "digest case ignored";
}

TEST_F(VersionStore, DamagedManifestStopsCurrentVersionsUntilRepaired)
{
    const VersionHistory store = Store();
    const QString doc = Doc(QStringLiteral("a.txt"), "content");
    const VersionSnapshot s = *Capture(store, doc);
    // Three kinds of damage: JSON cut short, an object where a list belongs, and a size stored as
    // text. All end in the same error.
    for (const QByteArray& manifest : {QByteArray("[{\"id\": "), QByteArray("{\"id\": \"x\"}"), QByteArray("[{\"bytes\": \"3\"}]")}) {
        SCOPED_TRACE(manifest.toStdString());
        WriteFileBytes(Manifest(), manifest);
        // Capture is included because writing a new manifest over the damaged one would lose the
        // entries that could still be rescued.
        for (const auto& action : std::vector<std::function<void()>>{[&] { Capture(store, doc); },
                                                                      [&] { store.List(doc, {}); },
                                                                      [&] { store.Read(doc, s, {}); }}) {
            const Error error = Failure(action);
            EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
            EXPECT_EQ(error.Message(), QStringLiteral("Манифест версий повреждён."));
        }
        EXPECT_EQ(ReadFileBytes(Manifest()), manifest) << "left for the user to repair";
    }
    // Unlike the damaged forms above, this is a readable manifest without entries.
    WriteFileBytes(Manifest(), "null");
    EXPECT_TRUE(store.List(doc, {}).empty()) << "null is an empty list";
}

TEST_F(VersionStore, FailedManifestWriteLeavesTheStoreAsItWas)
{
    // Fail every counted file primitive of a capture in turn: until the manifest is in
    // place the store must be exactly as before (a blob this capture created is gone
    // again); after it, the new version is stored.
    for (const bool sharedContent : {false, true}) {
        SCOPED_TRACE(sharedContent ? "content another file already has" : "new content");
        // Has no end condition: n grows until a capture makes fewer than n counted steps. The
        // fault then never strikes, the capture succeeds and the loop breaks.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(n);
            // Rebuilt for each n, because the previous round may have left the new version stored.
            QDir(RootPath()).removeRecursively();
            const VersionHistory store = Store();
            Capture(store, Doc(QStringLiteral("a.txt"), "old"));
            // In the pass with new content this gives the clean-up after the manifest write
            // something to remove, so a failure there is tried as well.
            WriteFileBytes(BlobFolder() + QStringLiteral("/stray"), "s");
            const QString other = Doc(QStringLiteral("other.txt"), "new content");
            // Now the blob already belongs to other.txt, and undoing a failed capture must not
            // take it away.
            if (sharedContent)
                Capture(store, other);
            const QString doc = Doc(QStringLiteral("a.txt"), "new content");
            // Taken once the document has its new text, so later differences come from the capture
            // alone.
            const StoreState before = State();

            // Armed right before the capture; the steps of the preparation are not counted.
            Platform::Faults::FailNth(n);
            bool failed = false;
            try {
                Capture(store, doc);
            } catch (const Error&) {
                failed = true;
            }
            // Fetched before the fault is cleared and used in the trace, so a failing round names
            // the step as well as its number.
            const std::string primitive = Platform::Faults::LastFailed();
            Platform::Faults::Clear();
            if (!failed) {
                // The old text of a.txt and the new one.
                EXPECT_EQ(store.List(doc, {}).size(), 2u);
                // Guards the test itself: if no fault ever struck, the loop would end at n = 1
                // having proved nothing.
                EXPECT_GT(n, 3) << "the blob and the manifest each take several steps";
                break;
            }
            SCOPED_TRACE(primitive);
            // The manifest is what makes a version exist, so changed bytes mean the capture got
            // past the point of return although it reported an error.
            const bool manifestWritten = ReadFileBytes(Manifest()) != before.manifest;
            if (!manifestWritten) {
                EXPECT_EQ(State(), before);
            } else {
                // Only the clean-up after the write failed: the version is stored.
                EXPECT_EQ(store.List(doc, {}).size(), 2u);
                // Not merely listed: the blob must be complete and match its digest as well.
                EXPECT_EQ(store.Read(doc, store.List(doc, {})[0], {}), QByteArray("new content"));
            }
            // Ends the test if the capture keeps failing for some other reason, since the loop
            // would otherwise never stop.
            ASSERT_LT(n, 50);
        }
    }
}

// --- The old edition's versions ---------------------------------------------------------------

namespace {

// Assembles the entry as text, which allows wrong types and missing fields that a serialiser would
// not produce. Numbers are inserted as given, so "11" becomes a number and "\"11\"" a string.
// Nothing is escaped, so paths must not contain quotes or backslashes.
QByteArray LegacyEntry(const QString& path, const QString& id, const QString& checksum, const QByteArray& bytes,
                       const QByteArray& captured, const QByteArray& encoding = "\"Utf8\"")
{
    QByteArray entry = "{\"path\": \"" + path.toUtf8() + "\", \"id\": \"" + id.toUtf8() + "\", \"checksum\": \""
        + checksum.toUtf8() + "\"";
    // An empty argument leaves the field out altogether, which is different from writing null; the
    // same goes for the next two.
    if (!bytes.isEmpty())
        entry += ", \"bytes\": " + bytes;
    if (!captured.isEmpty())
        entry += ", \"captured_millis\": " + captured;
    if (!encoding.isEmpty())
        entry += ", \"encoding\": " + encoding;
    // A field the reader does not know, present in each entry, must not disturb the others.
    return entry + ", \"other\": [1, 2]}";
}

} // namespace

TEST_F(VersionStore, OldEditionVersionsAreListedBesideOursAndRead)
{
    const VersionHistory store = Store();
    const QString doc = Doc(QStringLiteral("a.txt"), "ours");
    const VersionSnapshot ours = *Capture(store, doc);

    const QByteArray oldContent = "old content";
    // Lower case, as the old edition requires both in its manifest and as the blob's file name.
    const QString sum = Platform::Sha256Hex(oldContent, false);
    QDir().mkpath(LegacyPath() + QStringLiteral("/blobs"));
    WriteFileBytes(LegacyPath() + QStringLiteral("/blobs/") + sum, oldContent);
    const QString id = QStringLiteral("0123456789abcdef");
    // One second after our own capture, so this entry must come first; the next value ties with
    // ours.
    const QByteArray later = QByteArray::number(ours.CapturedMillis + 1000);
    const QByteArray same = QByteArray::number(ours.CapturedMillis);
    // The folder "sub" does not exist, so the path has to be cleaned as text and not resolved on
    // disk.
    const QString dirty = m_temp.File(QStringLiteral("docs/./sub/../a.txt"));
    // Fourteen entries, of which the first three are for this document and well formed. Each other
    // one breaks a single rule and is skipped without spoiling the rest.
    const QByteArrayList entries = {
        LegacyEntry(doc, id, sum, "11", "1000", "\"Windows1251\""),       // oldest
        LegacyEntry(dirty, QStringLiteral("1123456789abcdef"), sum, "11", later, "\"utf8\""), // newest, path cleaned
        LegacyEntry(doc, QStringLiteral("2123456789abcdef"), sum, "11", same, ""),    // same time as ours
        LegacyEntry(doc, QStringLiteral("0123456789ABCDEF"), sum, "11", "5"),         // upper-case id
        LegacyEntry(doc, id, sum.toUpper(), "11", "5"),                               // upper-case checksum
        LegacyEntry(QStringLiteral("docs/a.txt"), id, sum, "11", "5"),                // relative path
        LegacyEntry(doc, id, sum, "-1", "5"),                                         // negative size
        LegacyEntry(doc, id, sum, "\"11\"", "5"),                                     // size as text
        LegacyEntry(doc, id, sum, "11.0", "5"),                                       // fractional size
        LegacyEntry(doc, id, sum, "", "5"),                                           // no size
        LegacyEntry(doc, id, sum, "11", "253402300800000"),                           // past year 9999
        LegacyEntry(doc.toUpper(), id, sum, "11", "5"),                               // another file
        "\"not an object\"",
        "null",
    };
    WriteFileBytes(LegacyPath() + QStringLiteral("/manifest.json"), "{\"versions\": [" + entries.join(",\n") + "]}");

    const std::vector<VersionSnapshot> listed = store.List(doc, {});
    // Our own version and the three good old ones. Fatal because the entries are addressed by
    // index next.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].Id, QStringLiteral("1123456789abcdef"));
    EXPECT_EQ(listed[0].Path, doc);
    // The entry said "utf8", which is not the known spelling "Utf8". An unknown name costs the
    // entry its encoding, not its place in the list.
    EXPECT_EQ(listed[0].Encoding, std::nullopt) << "names are case-sensitive";
    EXPECT_EQ(listed[1], ours) << "ours before the old edition's at equal times";
    EXPECT_EQ(listed[2].Id, QStringLiteral("2123456789abcdef"));
    // Compared as a whole, including the final true that marks an old-edition version and sends
    // Read to the other folder.
    EXPECT_EQ(listed[3], (VersionSnapshot{id, doc, 1000, 11, sum, TextEncodingKind::Windows1251, true}));

    EXPECT_EQ(store.Read(doc, listed[3], {}), oldContent);
    const StoreState before = State();

    struct Case
    {
        const char* name;
        std::function<void(VersionSnapshot&)> edit;
        ErrorKind kind;
        QString message;
    };
    // The first two references are well formed but match no entry. The third keeps its 64
    // characters but contains "../", so it is refused as malformed before it could serve as a file
    // name.
    const Case cases[] = {
        {"unknown id", [](VersionSnapshot& v) { v.Id = QStringLiteral("fedcba9876543210"); }, ErrorKind::FileNotFound, QStringLiteral("Старая версия не найдена.")},
        {"other size", [](VersionSnapshot& v) { v.Bytes = 12; }, ErrorKind::FileNotFound, QStringLiteral("Старая версия не найдена.")},
        {"digest with a path in it", [](VersionSnapshot& v) { v.Sha256 = QStringLiteral("../") + v.Sha256.mid(3); }, ErrorKind::InvalidData, QStringLiteral("Некорректная ссылка на старую версию.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionSnapshot edited = listed[3];
        c.edit(edited);
        const Error error = Failure([&] { store.Read(doc, edited, {}); });
        EXPECT_EQ(error.Kind(), c.kind);
        EXPECT_EQ(error.Message(), c.message);
    }
    // Without a legacy folder an old reference is invalid, not merely missing, and the listing
    // below shows our own version alone.
    const Error noFolder = Failure([&] { Store(1 << 20, 1 << 30, false).Read(doc, listed[3], {}); });
    EXPECT_EQ(noFolder.Message(), QStringLiteral("Некорректная ссылка на старую версию."));
    EXPECT_EQ(Store(1 << 20, 1 << 30, false).List(doc, {}), std::vector<VersionSnapshot>{ours});

    // Eleven bytes like the original, so the change shows in the checksum and not in the size.
    WriteFileBytes(LegacyPath() + QStringLiteral("/blobs/") + sum, "OLD CONTENT");
    EXPECT_EQ(Failure([&] { store.Read(doc, listed[3], {}); }).Message(), QStringLiteral("Снимок повреждён."));

    // The old edition's files are only read; our capture never cleans them.
    WriteFileBytes(doc, "ours again");
    Capture(store, doc);
    EXPECT_TRUE(QFile::exists(LegacyPath() + QStringLiteral("/blobs/") + sum));
    // Proves that the capture did write, so its clean-up had a chance to run and still left the
    // old blob alone.
    EXPECT_NE(State(), before);
}

TEST_F(VersionStore, OldEditionManifestOfTheWrongShapeFailsTheListing)
{
    const VersionHistory store = Store();
    const QString doc = Doc(QStringLiteral("a.txt"), "ours");
    QDir().mkpath(LegacyPath());
    struct Case
    {
        QByteArray manifest;
        ErrorKind kind;
    };
    // The top level must be an object whose "versions" is a list. Text that does not parse keeps
    // its Json kind here, unlike our own manifest, where cut-off JSON is reported as invalid data.
    const Case cases[] = {
        {"[]", ErrorKind::InvalidData},
        {"{}", ErrorKind::InvalidData},
        {"{\"versions\": {}}", ErrorKind::InvalidData},
        {"{\"versions\": null}", ErrorKind::InvalidData},
        {"{\"versions\": [", ErrorKind::Json},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest.toStdString());
        WriteFileBytes(LegacyPath() + QStringLiteral("/manifest.json"), c.manifest);
        const Error error = Failure([&] { store.List(doc, {}); });
        EXPECT_EQ(error.Kind(), c.kind);
        if (c.kind == ErrorKind::InvalidData) {
            EXPECT_EQ(error.Message(), QStringLiteral("Манифест старых версий имеет неверный формат."));
        }
    }
    // The right shape with no entries is accepted. The document was never captured, so the
    // combined list is empty.
    WriteFileBytes(LegacyPath() + QStringLiteral("/manifest.json"), "{\"versions\": []}");
    EXPECT_TRUE(store.List(doc, {}).empty());
}

// The encoding may be worked out while a long manifest is still being read; what the
// capture returns and stores is the same either way.
TEST_F(VersionStore, EncodingOfALongStoreIsDetectedOnlyForNewContent)
{
    const VersionHistory store = Store();
    std::vector<VersionSnapshot> filler;
    // Entries are made up and written straight to the manifest, without documents or blobs, as
    // 3000 real captures would be slow. Their contents are a few bytes each, far below the total
    // limit, so none is pruned.
    for (int i = 0; i < 3000; ++i) {
        const QByteArray content = QByteArray("filler ") + QByteArray::number(i);
        // The number as 24 hexadecimal digits with leading zeros: the form of a real id, and
        // different for each entry.
        filler.push_back(VersionSnapshot{QStringLiteral("%1").arg(i, 24, 16, QLatin1Char('0')),
                                         QStringLiteral("/elsewhere/file-%1.txt").arg(i), 1000 + i, content.size(),
                                         Hex(content), TextEncodingKind::Utf8, false});
    }
    ProfileFiles::WriteJson(store.ManifestPath(), filler, {});

    const QString binary = Doc(QStringLiteral("bin.dat"), QByteArray("a\0b", 3));
    const VersionSnapshot first = *Capture(store, binary);
    EXPECT_EQ(first.Encoding, std::nullopt);
    EXPECT_EQ(*Capture(store, binary), first) << "unchanged content returns the stored entry";
    // The given encoding differs from the stored empty one, so this adds a second entry for the
    // file.
    EXPECT_EQ(Capture(store, binary, TextEncodingKind::Windows1251)->Encoding, TextEncodingKind::Windows1251);

    // FF FE is the UTF-16 little-endian byte order mark, followed by "hi" in two bytes per letter.
    // The length 6 is needed because of the zero bytes.
    const QString text = Doc(QStringLiteral("text.txt"), QByteArray("\xFF\xFEh\0i\0", 6));
    EXPECT_EQ(Capture(store, text)->Encoding, TextEncodingKind::Utf16LittleEndian);
    WriteFileBytes(text, QByteArray("plain"));
    const VersionSnapshot plain = *Capture(store, text);
    EXPECT_EQ(plain.Encoding, TextEncodingKind::Utf8);
    EXPECT_EQ(store.Read(text, plain, {}), QByteArray("plain"));
    EXPECT_EQ(store.List(text, {}).size(), 2u);
    // The four are two versions of bin.dat and two of text.txt; the repeated capture added none.
    EXPECT_EQ(store.ReadManifest({}).size(), 3000u + 4u);
}

TEST_F(VersionStore, OldEditionIdsChecksumsAndEncodingNamesAreReadStrictly)
{
    const VersionHistory store = Store();
    const QString doc = Doc(QStringLiteral("a.txt"), "ours");
    QDir().mkpath(LegacyPath());
    // Replaces the old manifest with this one entry and returns what the store makes of it. The
    // checksum has no blob behind it, which does not matter, as listing does not open blobs.
    const auto listOld = [&](const QByteArray& entry) {
        WriteFileBytes(LegacyPath() + QStringLiteral("/manifest.json"), "{\"versions\": [" + entry + "]}");
        std::vector<VersionSnapshot> old;
        for (const VersionSnapshot& listed : store.List(doc, {}))
            if (listed.IsLegacy)
                old.push_back(listed);
        return old;
    };
    const QString id = QStringLiteral("0123456789abcdef");
    const QString lower64(64, u'a');

    // Ids are 16 and checksums 64 lower-case hexadecimal digits; any other entry is skipped.
    struct Entry
    {
        QString id;
        QString checksum;
        bool listed;
    };
    // Besides capitals, the rows try ids of 15 and 64 digits and checksums of 63 digits plus 'g',
    // of 65 and of 16, so both the length and the alphabet are tested.
    const Entry entries[] = {
        {id, lower64, true},
        {QStringLiteral("0123456789ABCDEF"), lower64, false},
        {QStringLiteral("0123456789abcde"), lower64, false},
        {lower64, lower64, false},
        {id, lower64.toUpper(), false},
        {id, QString(63, u'a') + u'g', false},
        {id, QString(65, u'a'), false},
        {id, id, false},
    };
    for (const Entry& c : entries) {
        SCOPED_TRACE(QString(c.id + u' ' + c.checksum).toStdString());
        EXPECT_EQ(listOld(LegacyEntry(doc, c.id, c.checksum, "4", "1000")).size(), c.listed ? 1u : 0u);
    }

    // Encoding names are the old edition's own, case and all; others leave the encoding unknown.
    struct Name
    {
        QByteArray name;
        std::optional<TextEncodingKind> encoding;
    };
    // The names are not ours: "Utf16Le" is understood, while "Utf16LittleEndian", the name
    // ToString prints, is not. Such an entry is still listed, without an encoding.
    const Name names[] = {
        {"Utf8", TextEncodingKind::Utf8},
        {"Utf8Bom", TextEncodingKind::Utf8Bom},
        {"Utf16Le", TextEncodingKind::Utf16LittleEndian},
        {"Utf16Be", TextEncodingKind::Utf16BigEndian},
        {"Windows1251", TextEncodingKind::Windows1251},
        {"Utf16LittleEndian", std::nullopt},
    };
    for (const Name& c : names) {
        SCOPED_TRACE(c.name.toStdString());
        const std::vector<VersionSnapshot> old = listOld(LegacyEntry(doc, id, lower64, "4", "1000", '"' + c.name + '"'));
        ASSERT_EQ(old.size(), 1u);
        EXPECT_EQ(old.front().Encoding, c.encoding);
    }

    // A reference to an old version must hold 64 hexadecimal digits of either case; one that
    // does but names no entry is not found.
    const VersionSnapshot listed = listOld(LegacyEntry(doc, id, lower64, "4", "1000")).front();
    struct Reference
    {
        QString digest;
        ErrorKind kind;
    };
    // The upper-case digest is well formed but compared exactly with the entry's lower-case one,
    // so it is not found. The second row is a valid digest that no entry has. 'g', 65 digits and
    // 16 digits fail the form itself.
    const Reference references[] = {
        {lower64.toUpper(), ErrorKind::FileNotFound},
        {QString(63, u'b') + u'c', ErrorKind::FileNotFound},
        {QString(63, u'a') + u'g', ErrorKind::InvalidData},
        {QString(65, u'a'), ErrorKind::InvalidData},
        {id, ErrorKind::InvalidData},
    };
    for (const Reference& c : references) {
        SCOPED_TRACE(c.digest.toStdString());
        VersionSnapshot edited = listed;
        edited.Sha256 = c.digest;
        const Error error = Failure([&] { store.Read(doc, edited, {}); });
        EXPECT_EQ(error.Kind(), c.kind);
        EXPECT_EQ(error.Message(), c.kind == ErrorKind::InvalidData ? QStringLiteral("Некорректная ссылка на старую версию.")
                                                                    : QStringLiteral("Старая версия не найдена."));
    }
}

TEST(VersionHistoryDefault, LivesInTheProfileBesideTheOldEditionsFolder)
{
    TempFolder temp;
    // Value and presence are both saved before the change, so that an unset variable can be unset
    // again.
    const QByteArray previous = qgetenv("VELKARIS_PROFILE_DIR");
    const bool hadPrevious = qEnvironmentVariableIsSet("VELKARIS_PROFILE_DIR");
    qputenv("VELKARIS_PROFILE_DIR", QFile::encodeName(temp.Path()));
    // Both limits lie outside the allowed range, to show that opening by default clamps them like
    // the constructor does. The variable is needed just for this call, as the store keeps its
    // paths once opened.
    const VersionHistory store = VersionHistory::OpenDefault(-1, std::int64_t(1) << 40);
    if (hadPrevious)
        qputenv("VELKARIS_PROFILE_DIR", previous);
    else
        qunsetenv("VELKARIS_PROFILE_DIR");

    EXPECT_EQ(store.BlobDirectory(), temp.File(QStringLiteral("zeth-demo/versions/blobs")));
    EXPECT_EQ(store.ManifestPath(), temp.File(QStringLiteral("zeth-demo/versions/manifest.json")));
    EXPECT_TRUE(QFileInfo(store.BlobDirectory()).isDir()) << "created on opening";
    // "versions" directly in the profile belongs to the old edition; ours lies under zeth-demo.
    EXPECT_FALSE(QFileInfo::exists(temp.File(QStringLiteral("versions")))) << "the old edition's folder is never created";
    EXPECT_EQ(store.TotalLimitBytes(), 1'073'741'824);

    // A negative file limit is 0: only an empty file is kept, in the profile's folder.
    QDir().mkpath(temp.File(QStringLiteral("docs")));
    const QString doc = temp.File(QStringLiteral("docs/a.txt"));
    WriteFileBytes(doc, "x");
    // One byte already exceeds the limit of 0, so nothing is stored.
    EXPECT_FALSE(store.CaptureCore(doc, std::nullopt, std::nullopt, {}).has_value());
    WriteFileBytes(doc, "");
    const std::optional<VersionSnapshot> ours = store.CaptureCore(doc, std::nullopt, std::nullopt, {});
    ASSERT_TRUE(ours.has_value());
    EXPECT_TRUE(QFile::exists(temp.File(QStringLiteral("zeth-demo/versions/blobs/")) + ours->Sha256));

    // The old edition's versions are read from its folder in the profile.
    const QByteArray oldContent = "old content";
    const QString sum = Platform::Sha256Hex(oldContent, false);
    QDir().mkpath(temp.File(QStringLiteral("versions/blobs")));
    // Eleven bytes, though our per-file limit is 0: the limit applies to captures and not to
    // reading old versions.
    WriteFileBytes(temp.File(QStringLiteral("versions/blobs/")) + sum, oldContent);
    WriteFileBytes(temp.File(QStringLiteral("versions/manifest.json")),
                   "{\"versions\": [" + LegacyEntry(doc, QStringLiteral("0123456789abcdef"), sum, "11", "1000") + "]}");
    const std::vector<VersionSnapshot> listed = store.List(doc, {});
    ASSERT_EQ(listed.size(), 2u);
    // The old entry dates from one second after the epoch, so the version captured just now comes
    // first.
    EXPECT_EQ(listed[0], *ours);
    EXPECT_TRUE(listed[1].IsLegacy);
    EXPECT_EQ(store.Read(doc, listed[1], {}), oldContent);
}
