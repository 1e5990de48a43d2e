/*
 * Checks the import of an old-edition profile: its session checkpoints, draft files, settings and
 * recent-file list. Most tests write JSON into a temporary LegacyProfile, run LegacyProfileImport
 * or the StorageService on top of it, and compare the resulting records. ImportState shortens this
 * to one checkpoint without drafts, for tests that look at single members. Two rules run through
 * the file: unusable input is either skipped, replaced by a default or raised as an Error,
 * depending on where it stands, and the old files must stay untouched. OldEditionHash, taken
 * before and after the calls, proves the second rule.
 */
#include "common/TestSupport.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/JsonReader.h"
#include "storage/LegacyProfileImport.h"
#include "storage/RecentFileEntry.h"
#include "storage/SessionRecords.h"
#include "storage/StorageService.h"
#include "storage/UserSettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

namespace {

// Returns Latin-1 bytes rather than a QString so that the digest can be joined straight into the
// JSON literals below.
QByteArray Sha256Hex(const QByteArray& bytes, bool upperCase = false)
{
    return Platform::Sha256Hex(bytes, upperCase).toLatin1();
}

// Gives the checksum as decimal digits, the form in which the manifests below carry "checksum" as
// a JSON number.
QByteArray Crc(const QByteArray& bytes)
{
    return QByteArray::number(Platform::Crc32(std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size())))));
}

// An old-edition profile built in a temporary folder, with the store of its default data root.
struct LegacyProfile
{
    // Must stay declared before store: members are built in declaration order, and store's
    // constructor needs temp.Path(). Destruction runs in reverse, so the store goes before its
    // folder.
    TempFolder temp;
    StorageService store;
    explicit LegacyProfile(bool legacyImportDisabled = false) : store(temp.Path(), legacyImportDisabled) {}

    // Creates the folder as a side effect, so calling it alone yields a checkpoint without a
    // manifest.
    QString Checkpoint(const QString& name) const
    {
        const QString folder = temp.File(QStringLiteral("session/") + name);
        QDir().mkpath(folder);
        return folder;
    }
    void Manifest(const QString& checkpoint, const QByteArray& json) const
    {
        WriteFileBytes(Checkpoint(checkpoint) + QStringLiteral("/manifest.json"), json);
    }
    void File(const QString& checkpoint, const QString& name, const QByteArray& bytes) const
    {
        WriteFileBytes(Checkpoint(checkpoint) + u'/' + name, bytes);
    }

    // Names, kinds, contents, modes and modification times of everything outside the data
    // root: equal hashes mean nothing of the old edition was written, moved or deleted.
    QByteArray OldEditionHash() const
    {
        Platform::Sha256 hash;
        QDirIterator it(temp.Path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext())
            paths << it.next();
        // QDirIterator promises no order, so without sorting two runs over the same tree could
        // give different hashes.
        paths.sort();
        for (const QString& path : paths) {
            // The slash in the prefix test matters: a sibling whose name merely begins like the
            // data root is still hashed.
            if (path == store.DataRoot() || path.startsWith(store.DataRoot() + u'/'))
                continue;
            const Platform::FileInfo info = Platform::StatPath(path, false);
            // The zero bytes keep neighbouring fields apart, so that, for instance, kind 1 with
            // mode 23 cannot feed the hash the same bytes as kind 12 with mode 3. A path cannot
            // contain a zero byte itself.
            hash.Update(path.toUtf8() + '\0' + QByteArray::number(int(info.kind)) + '\0' + QByteArray::number(info.mode)
                        + '\0' + QByteArray::number(info.lastWriteTicks) + '\0');
            if (info.kind == Platform::FileKind::Regular)
                hash.Update(Velkaris::Testing::ReadFileBytes(path));
        }
        return hash.Final();
    }
};

// Splices its arguments in as raw JSON, so callers pass complete values. The defaults write a
// literal null for both draft lists, which the importer has to accept as "no drafts".
QByteArray Manifest(const QByteArray& state, const QByteArray& drafts = "null", const QByteArray& closedDrafts = "null")
{
    return R"({"version": 1, "state": )" + state + R"(, "drafts": )" + drafts + R"(, "closed_drafts": )" + closedDrafts + "}";
}

// The session imported from one checkpoint holding `state` and no drafts.
SessionState ImportState(const QByteArray& state)
{
    LegacyProfile profile;
    profile.Manifest(QStringLiteral("checkpoint-1"), Manifest(state));
    std::optional<SessionState> session = LegacyProfileImport::LoadSession(profile.store.ProfileBaseDirectory(), {});
    // A function that returns a value cannot use ASSERT_TRUE, so a failed import throws;
    // GoogleTest reports the exception as a failure of the calling test.
    if (!session)
        throw std::runtime_error("no session imported from " + state.toStdString());
    return *session;
}

// Uses at(), so a tab list that came out too short throws instead of reading past its end.
const SessionTab& TabAt(const SessionState& state, std::size_t index)
{
    return state.Tabs->at(index);
}

} // namespace

TEST(LegacyImport, NewestAcceptableCheckpointIsImported)
{
    LegacyProfile profile;
    const QByteArray state = R"({"tabs": [{"id": 1}, {"id": 2}]})";
    // Draft 0 is recorded with size and hash, draft 1 with its size alone; both forms are followed
    // through to the imported tabs below.
    const QByteArray drafts = "[{\"bytes\": 3, \"sha256\": \"" + Sha256Hex("abc") + "\"}, {\"bytes\": 4}]";
    // Tried in descending name order; each of these is passed over.
    profile.Manifest(QStringLiteral("checkpoint-9"), "{\"version\": 1, \"state\": {\"tabs\": [{\"line_count\": null}]}}");
    profile.Manifest(QStringLiteral("checkpoint-8"), "{ not json");
    profile.Checkpoint(QStringLiteral("checkpoint-7")); // no manifest
    profile.Manifest(QStringLiteral("checkpoint-6"), R"({"version": 2, "state": {}})");
    profile.Manifest(QStringLiteral("checkpoint-5"), R"({"state": {}})");
    profile.Manifest(QStringLiteral("checkpoint-4"), R"({"version": 1})");
    profile.Manifest(QStringLiteral("checkpoint-3"), R"({"version": 1.5, "state": {}})");
    // A draft one byte short rejects the whole checkpoint, though the other draft is fine.
    profile.Manifest(QStringLiteral("checkpoint-2"), Manifest(state, drafts));
    profile.File(QStringLiteral("checkpoint-2"), QStringLiteral("draft-0.txt"), "abc");
    // Three bytes are written where the manifest records four.
    profile.File(QStringLiteral("checkpoint-2"), QStringLiteral("draft-1.txt"), "abc");
    profile.Manifest(QStringLiteral("checkpoint-10"), Manifest(state, drafts)); // "-10" sorts below "-2"
    profile.File(QStringLiteral("checkpoint-10"), QStringLiteral("draft-0.txt"), "abc");
    profile.File(QStringLiteral("checkpoint-10"), QStringLiteral("draft-1.txt"), "abcd");
    // A link named like the newest checkpoint is never followed.
    ASSERT_EQ(::symlink(Platform::PathBytes(profile.Checkpoint(QStringLiteral("checkpoint-10"))).constData(),
                        Platform::PathBytes(profile.temp.File(QStringLiteral("session/checkpoint-99"))).constData()), 0);
    profile.Manifest(QStringLiteral("Checkpoint-0"), Manifest("{}")); // matches too, but sorts last
    QDir().mkpath(profile.temp.File(QStringLiteral("session/other")));

    // Taken after the last fixture write, so a difference later on can come only from the import.
    const QByteArray before = profile.OldEditionHash();
    const std::optional<SessionState> session = LegacyProfileImport::LoadSession(profile.store.ProfileBaseDirectory(), {});
    ASSERT_TRUE(session);
    ASSERT_EQ(session->Tabs->size(), 2u);
    EXPECT_EQ(TabAt(*session, 0).DraftRef, std::optional<QString>(QStringLiteral("legacy/checkpoint-10/draft-0.txt")));
    EXPECT_EQ(TabAt(*session, 0).DraftSha256, std::optional<QString>(QString::fromLatin1(Sha256Hex("abc"))));
    EXPECT_EQ(TabAt(*session, 1).DraftRef, std::optional<QString>(QStringLiteral("legacy/checkpoint-10/draft-1.txt")));
    // The manifest gave no hash for this draft, and the import does not compute one of its own.
    EXPECT_EQ(TabAt(*session, 1).DraftSha256, std::nullopt);
    EXPECT_EQ(profile.OldEditionHash(), before);

    // Without any acceptable checkpoint, and without a session folder, there is nothing.
    QDir(profile.temp.File(QStringLiteral("session/checkpoint-10"))).removeRecursively();
    QDir(profile.temp.File(QStringLiteral("session/Checkpoint-0"))).removeRecursively();
    EXPECT_FALSE(LegacyProfileImport::LoadSession(profile.store.ProfileBaseDirectory(), {}));
    // Checkpoint() is not called on this profile, so no session folder is made for it.
    LegacyProfile empty;
    EXPECT_FALSE(LegacyProfileImport::LoadSession(empty.store.ProfileBaseDirectory(), {}));
}

TEST(LegacyImport, DraftVerification)
{
    TempFolder folder;
    // There is no draft-0.txt, so most cases put null in slot 0 and describe this file in slot 1;
    // the array index picks the file name.
    WriteFileBytes(folder.File(QStringLiteral("draft-1.txt")), "hello");
    WriteFileBytes(folder.File(QStringLiteral("closed-draft-0.txt")), "");
    const QByteArray sha = Sha256Hex("hello");
    const QByteArray crc = Crc("hello");
    // The rows pin down an order of checks. "bytes" must be a whole number equal to the file size,
    // so 4, 6, 5.0 and a missing value all fail. A string "sha256" then decides alone, in either
    // letter case: the wrong checksum 1 beside a good hash is still accepted. Without a string
    // hash the checksum decides, but one outside 0 to 4294967295 is ignored, as -1 and 4294967296
    // show. A "drafts" value that is not an array counts as no drafts, and null entries are passed
    // over.
    const struct {
        QByteArray drafts;
        bool accepted;
    } cases[] = {
        {"absent", true},
        {"{\"a\": 1}", true},
        {"[null, {\"bytes\": 5, \"sha256\": \"" + sha + "\"}]", true},
        {"[null, {\"bytes\": 5, \"sha256\": \"" + sha.toUpper() + "\"}]", true},
        {"[null, {\"bytes\": 5, \"sha256\": \"" + Sha256Hex("hellO") + "\"}]", false},
        {"[null, {\"bytes\": 5, \"sha256\": \"" + sha + "\", \"checksum\": 1}]", true},
        {"[null, {\"bytes\": 5, \"checksum\": " + crc + "}]", true},
        {"[null, {\"bytes\": 5, \"checksum\": " + QByteArray::number(crc.toUInt() ^ 1u) + "}]", false},
        {"[null, {\"bytes\": 5, \"sha256\": 7, \"checksum\": " + crc + "}]", true},
        {"[null, {\"bytes\": 5, \"checksum\": -1}]", true},
        {"[null, {\"bytes\": 5, \"checksum\": 4294967296}]", true},
        {"[null, {\"bytes\": 5}]", true},
        {"[null, {\"bytes\": 4}]", false},
        {"[null, {\"bytes\": 6}]", false},
        {"[null, {\"sha256\": \"" + sha + "\"}]", false},
        {"[null, {\"bytes\": 5.0}]", false},
        {"[null, 5]", false},
        {"[{\"bytes\": 0}]", false}, // draft-0.txt does not exist
        {"[null, null, null]", true},
    };
    for (const auto& c : cases) {
        // "absent" is a marker of this table, not JSON: it stands for a root object without the
        // member.
        const QByteArray json = c.drafts == "absent" ? QByteArray("{}") : "{\"drafts\": " + c.drafts + "}";
        const Platform::JsonValue root = Platform::ParseJson(json);
        EXPECT_EQ(LegacyProfileImport::VerifyDrafts(folder.Path(), root, "drafts", QStringLiteral("draft-"), {}), c.accepted)
            << c.drafts.toStdString();
    }
    // The file is empty, and the CRC-32 of no bytes is 0, so zero has to work both as a size and
    // as a checksum.
    const Platform::JsonValue closed = Platform::ParseJson(R"({"closed_drafts": [{"bytes": 0, "checksum": 0}]})");
    EXPECT_TRUE(LegacyProfileImport::VerifyDrafts(folder.Path(), closed, "closed_drafts", QStringLiteral("closed-draft-"), {}));

    // A size given as text is an Error, unlike 5.0 in the table above, which merely makes the
    // answer false.
    const Platform::JsonValue notNumber = Platform::ParseJson(R"({"drafts": [null, {"bytes": "5"}]})");
    try {
        LegacyProfileImport::VerifyDrafts(folder.Path(), notNumber, "drafts", QStringLiteral("draft-"), {});
        ADD_FAILURE() << "a text length was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidOperation);
    }
    std::stop_source cancelled;
    cancelled.request_stop();
    const Platform::JsonValue one = Platform::ParseJson(R"({"drafts": [null, {"bytes": 5}]})");
    EXPECT_THROW(LegacyProfileImport::VerifyDrafts(folder.Path(), one, "drafts", QStringLiteral("draft-"), cancelled.get_token()),
                 Error);
}

TEST(LegacyImport, NullDraftEntriesKeepIndexAlignment)
{
    LegacyProfile profile;
    // Slot 0 of both draft lists is null, and slot 0 of "closed" is not even an object. Entries
    // must keep their array positions, or a draft would end up on the wrong tab.
    profile.Manifest(QStringLiteral("checkpoint-1"),
                     Manifest(R"({"tabs": [{}, {}], "closed": [7, {"file": {"path": "/c.txt"}}]})",
                              R"([null, {"bytes": 2}])", R"([null, {"bytes": 1}])"));
    profile.File(QStringLiteral("checkpoint-1"), QStringLiteral("draft-1.txt"), "hi");
    profile.File(QStringLiteral("checkpoint-1"), QStringLiteral("closed-draft-1.txt"), "x");
    const std::optional<SessionState> session = LegacyProfileImport::LoadSession(profile.store.ProfileBaseDirectory(), {});
    ASSERT_TRUE(session);
    EXPECT_EQ(TabAt(*session, 0).DraftRef, std::nullopt);
    EXPECT_EQ(TabAt(*session, 1).DraftRef, std::optional<QString>(QStringLiteral("legacy/checkpoint-1/draft-1.txt")));
    // The 7 is dropped, yet the remaining closed tab still counts as position 1: it gets
    // closed-draft-1.txt and, having no "id", the position plus one, which is 2.
    ASSERT_EQ(session->ClosedTabs->size(), 1u);
    const SessionTab& closed = session->ClosedTabs->front();
    EXPECT_EQ(closed.Id, 2);
    EXPECT_EQ(closed.Path, std::optional<QString>(QStringLiteral("/c.txt")));
    EXPECT_EQ(closed.DraftRef, std::optional<QString>(QStringLiteral("legacy/checkpoint-1/closed-draft-1.txt")));
}

TEST(LegacyImport, SessionMembers)
{
    const SessionState defaults = ImportState("{}");
    EXPECT_TRUE(defaults.Tabs->empty());
    EXPECT_EQ(defaults.Active, 0);
    EXPECT_EQ(defaults.FontSize, 14.0);
    EXPECT_EQ(defaults.WindowWidth, 1100.0);
    EXPECT_EQ(defaults.WindowHeight, 760.0);
    EXPECT_FALSE(defaults.Maximized);
    EXPECT_FALSE(defaults.Layout);
    EXPECT_FALSE(defaults.ActiveGroupId);

    const SessionState window = ImportState(R"({"window": {"width": 800, "maximized": true}, "wrap": true, "font_size": 11.5})");
    EXPECT_EQ(window.WindowWidth, 800.0);
    // Missing members fall back one by one: a window with only a width still gets the default
    // height.
    EXPECT_EQ(window.WindowHeight, 760.0);
    EXPECT_TRUE(window.Maximized);
    EXPECT_TRUE(window.Wrap);
    EXPECT_EQ(window.FontSize, 11.5);

    // An index past the end is pulled back to the last tab, so 7 of 3 gives 2, and a negative one
    // becomes 0. 3000000000 does not fit an int and counts as absent, which gives 0 rather than
    // the last tab. With no tabs the result is 0.
    const struct {
        const char* active;
        int tabs;
        int expected;
    } actives[] = {{"7", 3, 2}, {"-1", 3, 0}, {"1", 3, 1}, {"5", 0, 0}, {"3000000000", 3, 0}};
    for (const auto& c : actives) {
        QByteArray tabs = "[";
        for (int i = 0; i < c.tabs; ++i)
            tabs += i ? ", {}" : "{}";
        tabs += "]";
        EXPECT_EQ(ImportState(QByteArray("{\"active\": ") + c.active + ", \"tabs\": " + tabs + "}").Active, c.expected)
            << c.active << " of " << c.tabs;
    }
}

TEST(LegacyImport, TabMembers)
{
    const SessionState state = ImportState(R"({"tabs": [
        {"file": {"path": "/a.txt", "version": {"bytes": 10, "modified": {"secs_since_epoch": 1700000000, "nanos_since_epoch": 123456789},
                                              "created": {"secs_since_epoch": 0}}},
         "format": {"encoding": "Windows1251", "endings": "CrLf"}, "selection": {"start": 10, "end": 4},
         "reversed": true, "scroll": [-120.5, -33], "line_count": 12, "last_worked_ms": 99, "json_validation_disabled": true},
        "not a tab",
        {"id": 40, "selection": {"start": 3, "end": 8}, "scroll": [15, 0], "file": {"path": null, "version": {"bytes": 1}}},
        {"file": "x", "selection": {"start": 3000000000}}
    ]})");
    // Four array entries give three tabs, because the string is skipped.
    ASSERT_EQ(state.Tabs->size(), 3u);
    const SessionTab& a = TabAt(state, 0);
    EXPECT_EQ(a.Id, 1);
    EXPECT_EQ(a.Path, std::optional<QString>(QStringLiteral("/a.txt")));
    EXPECT_EQ(a.Encoding, TextEncodingKind::Windows1251);
    EXPECT_EQ(a.LineEnding, LineEndingKind::CrLf);
    EXPECT_EQ(a.SelectionStart, 10);
    // The end, 4, lies before the start, 10, so the length becomes 0 instead of -6.
    EXPECT_EQ(a.SelectionLength, 0);
    EXPECT_TRUE(a.Reversed);
    // The old edition's scroll offsets run negative, so the sign is turned: -120.5 becomes 120.5.
    // A positive offset, as in the tab with id 40, ends as 0.
    EXPECT_EQ(a.ScrollX, 120.5);
    EXPECT_EQ(a.ScrollY, 33.0);
    EXPECT_EQ(a.LineCount, std::optional<std::int64_t>(12));
    EXPECT_EQ(a.LastWorkedMs, std::optional<std::int64_t>(99));
    EXPECT_TRUE(a.JsonValidationDisabled);
    EXPECT_TRUE(a.SelectionUsesUtf8);
    ASSERT_TRUE(a.LegacyStamp);
    EXPECT_EQ(a.LegacyStamp->Length, 10);
    // Ticks are 100 ns long: 1700000000 s times 10000000, plus 123456789 ns / 100 = 1234567 ticks.
    // The last 89 ns are cut off, not rounded.
    EXPECT_EQ(a.LegacyStamp->LastWriteUtc, Platform::UnixEpochTicks + 1'700'000'000LL * 10'000'000 + 1'234'567);
    // Zero seconds without "nanos_since_epoch" is a valid time, exactly the Unix epoch, and not a
    // missing one.
    EXPECT_EQ(a.LegacyStamp->CreatedUtc, std::optional<std::int64_t>(Platform::UnixEpochTicks));
    EXPECT_FALSE(a.Log);
    // The old file version goes into LegacyStamp alone; Stamp stays empty.
    EXPECT_FALSE(a.Stamp);

    const SessionTab& b = TabAt(state, 1); // array position 2
    EXPECT_EQ(b.Id, 40);
    EXPECT_FALSE(b.Path);
    EXPECT_FALSE(b.LegacyStamp); // no "modified"
    EXPECT_EQ(b.SelectionStart, 3);
    EXPECT_EQ(b.SelectionLength, 5);
    EXPECT_EQ(b.ScrollX, 0.0);
    EXPECT_EQ(b.ScrollY, 0.0);
    EXPECT_EQ(b.Encoding, TextEncodingKind::Utf8);
    EXPECT_EQ(b.LineEnding, LineEndingKind::Lf);

    const SessionTab& c = TabAt(state, 2); // array position 3, no "id"
    // The default id is the one-based array position, 4, and not the place among the tabs that
    // were kept, which would give 3.
    EXPECT_EQ(c.Id, 4);
    EXPECT_FALSE(c.Path);
    // A start beyond the int range falls back to 0 here, whereas the recent-file list limits the
    // same number to 2147483647.
    EXPECT_EQ(c.SelectionStart, 0);
    EXPECT_FALSE(c.LineCount);
}

TEST(LegacyImport, EncodingAndLineEndingNames)
{
    // Names match by exact spelling and letter case. Anything else, such as "windows1251" or
    // "Latin1", falls back to Utf8 without rejecting the tab.
    const struct {
        const char* name;
        TextEncodingKind expected;
    } encodings[] = {
        {"Utf8", TextEncodingKind::Utf8},          {"Utf8Bom", TextEncodingKind::Utf8Bom},
        {"Utf16Le", TextEncodingKind::Utf16LittleEndian}, {"Utf16Be", TextEncodingKind::Utf16BigEndian},
        {"Windows1251", TextEncodingKind::Windows1251},   {"windows1251", TextEncodingKind::Utf8},
        {"UTF16LE", TextEncodingKind::Utf8},       {"Latin1", TextEncodingKind::Utf8},
    };
    for (const auto& c : encodings) {
        const SessionState state = ImportState(QByteArray(R"({"tabs": [{"format": {"encoding": ")") + c.name + "\"}}]}");
        EXPECT_EQ(TabAt(state, 0).Encoding, c.expected) << c.name;
    }
    const struct {
        const char* name;
        // Unknown line endings fall back in the same way, to Lf.
        LineEndingKind expected;
    } endings[] = {{"CrLf", LineEndingKind::CrLf}, {"Cr", LineEndingKind::Cr}, {"Mixed", LineEndingKind::Mixed},
                   {"crlf", LineEndingKind::Lf},   {"Lf", LineEndingKind::Lf}};
    for (const auto& c : endings) {
        const SessionState state = ImportState(QByteArray(R"({"tabs": [{"format": {"endings": ")") + c.name + "\"}}]}");
        EXPECT_EQ(TabAt(state, 0).LineEnding, c.expected) << c.name;
    }
    // An encoding that is not a string is treated like an unknown name. The temporary state lives
    // until the end of the full expression, so the reference from TabAt stays usable here.
    EXPECT_EQ(TabAt(ImportState(R"({"tabs": [{"format": {"encoding": 5}}]})"), 0).Encoding, TextEncodingKind::Utf8);
}

TEST(LegacyImport, LayoutTree)
{
    const SessionState noFocus = ImportState(R"({"layout": {"root": {"split": {"axis": "Vertical", "ratio": 0.25,
        "first": {"group": {"documents": [1, 2], "active": 2}}, "second": {"id": 5, "group": {}}}}}})");
    ASSERT_TRUE(noFocus.Layout);
    // Without "focused" the active group is 0, while nodes without an "id" are numbered 1, so the
    // two defaults differ.
    EXPECT_EQ(noFocus.ActiveGroupId, std::optional<std::int64_t>(0));
    const WorkspaceLayout& root = *noFocus.Layout;
    EXPECT_EQ(root.GroupId, 1);
    EXPECT_EQ(root.Split, std::optional<QString>(QStringLiteral("Vertical")));
    EXPECT_EQ(root.Ratio, 0.25);
    ASSERT_TRUE(root.IsSplit());
    EXPECT_EQ(root.First->GroupId, 1);
    EXPECT_EQ(*root.First->Tabs, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(root.First->ActiveTab, std::optional<std::int64_t>(2));
    EXPECT_EQ(root.Second->GroupId, 5);
    // An empty group is still a group: it has a list without tabs and no active tab.
    EXPECT_TRUE(root.Second->Tabs->empty());
    EXPECT_FALSE(root.Second->ActiveTab);

    const SessionState focused = ImportState(R"({"layout": {"focused": 7, "root": {"split": {"first": {}}}}})");
    EXPECT_EQ(focused.ActiveGroupId, std::optional<std::int64_t>(7));
    // Once "focused" is given, nodes without an "id" take that number instead of 1, here both the
    // root and its first child.
    EXPECT_EQ(focused.Layout->GroupId, 7);
    EXPECT_EQ(focused.Layout->Split, std::optional<QString>(QStringLiteral("Horizontal")));
    ASSERT_TRUE(focused.Layout->First);
    EXPECT_EQ(focused.Layout->First->GroupId, 7);
    // A split may lack a child. The empty object given as "first" becomes a node, while the
    // missing "second" stays null.
    EXPECT_FALSE(focused.Layout->Second);

    const SessionState noRoot = ImportState(R"({"layout": {"focused": 3}})");
    EXPECT_FALSE(noRoot.Layout);
    // The focused group is kept even when there is no tree to go with it.
    EXPECT_EQ(noRoot.ActiveGroupId, std::optional<std::int64_t>(3));

    // A child that is not an object, or a group id that is not whole, makes the checkpoint unreadable.
    for (const char* layout : {R"({"root": 5})", R"({"root": {"split": {"first": 5}}})", R"({"root": {"group": {"documents": [1.5]}}})"}) {
        // Built by hand, because ImportState throws when nothing is imported, and that is the
        // expected result here.
        LegacyProfile profile;
        profile.Manifest(QStringLiteral("checkpoint-1"), Manifest(QByteArray("{\"layout\": ") + layout + "}"));
        EXPECT_FALSE(LegacyProfileImport::LoadSession(profile.store.ProfileBaseDirectory(), {})) << layout;
    }
}

TEST(LegacyImport, LogStateRebuild)
{
    const SessionState state = ImportState(R"({"wrap": true, "tabs": [
        {"format": {"encoding": "Windows1251"}, "log": {"offset": 500, "hidden": 20}},
        {"log": {"offset": 9, "hidden": 4, "encoding": "Utf8", "follow_end": true, "auto_refresh": false, "search_text": "x"}},
        {"log": {"offset": 9, "encoding": "Utf8"}},
        {"log": 5}
    ]})");
    const SessionTab& current = TabAt(state, 0);
    ASSERT_TRUE(current.Log);
    EXPECT_EQ(current.Log->Offset, 500);
    EXPECT_EQ(current.Log->HiddenOffset, 20);
    // This log object names neither wrapping nor an encoding, so the first comes from the
    // session's "wrap" and the second from the tab's "format".
    EXPECT_TRUE(current.Log->WordWrap);
    EXPECT_EQ(current.Log->Encoding, std::optional<TextEncodingKind>(TextEncodingKind::Windows1251));
    EXPECT_EQ(current.LogOffset, std::optional<std::int64_t>(500));

    // A log object that does not read in the current form is rebuilt from the old members.
    const SessionTab& rebuilt = TabAt(state, 1);
    ASSERT_TRUE(rebuilt.Log);
    EXPECT_EQ(rebuilt.Log->Offset, 9);
    EXPECT_EQ(rebuilt.Log->HiddenOffset, 4);
    EXPECT_TRUE(rebuilt.Log->FollowEnd);
    EXPECT_FALSE(rebuilt.Log->AutoRefresh);
    // "search_text" was "x" in the input: a rebuilt log carries over the offsets, flags and
    // encoding checked here, but not the search text.
    EXPECT_EQ(rebuilt.Log->SearchText, QString());
    EXPECT_TRUE(rebuilt.Log->WordWrap);
    EXPECT_EQ(rebuilt.Log->Encoding, std::optional<TextEncodingKind>(TextEncodingKind::Utf8));
    // With "auto_refresh" missing, a rebuilt log has it switched on.
    EXPECT_TRUE(TabAt(state, 2).Log->AutoRefresh);
    EXPECT_FALSE(TabAt(state, 3).Log);
    EXPECT_FALSE(TabAt(state, 3).LogOffset);
}

TEST(LegacyImport, OldRecentList)
{
    LegacyProfile profile;
    QByteArray json = "[";
    for (int i = 0; i < 12'000; ++i) {
        if (i)
            json += ',';
        // Entries 1, 1001, 2001 and so on get an empty path, 12 in total and 10 among the first
        // 10000.
        json += i % 1000 == 1 ? QByteArray(R"({"path": ""})") : R"({"path": "/f/)" + QByteArray::number(i) + "\"}";
    }
    json += "]";
    const QString path = profile.temp.File(QStringLiteral("recent-files.json"));
    WriteFileBytes(path, json);
    const std::vector<RecentFileEntry> many = LegacyProfileImport::ReadRecent(path, {});
    // The limit of 10000 applies to array entries before the blank ones are dropped: 10000 - 10 =
    // 9990, ending at entry 9999. Dropping them first would give 10000 entries, ending at
    // "/f/10010".
    EXPECT_EQ(many.size(), 9'990u);
    EXPECT_EQ(many.back().Path, QStringLiteral("/f/9999"));

    WriteFileBytes(path, R"([
        {"path": "/a.log", "windows_1251": true, "view_as_log": true, "line_count": 5, "last_worked_ms": 6,
         "position": {"selection": {"start": 3000000000}, "reversed": true, "scroll": [-4, 2], "json_validation_disabled": true,
                      "log": {"offset": 70, "hidden": 8}}},
        {"path": "/b.txt", "position": {"selection": {"start": -5, "end": 7}, "log": {"offset": 3, "encoding": "x"}}},
        {"path": "   "}, {"path": 5}, 7, {"nopath": "/c"}
    ])");
    const std::vector<RecentFileEntry> entries = LegacyProfileImport::ReadRecent(path, {});
    // The last four entries are left out without an error: a blank path, a path that is not text,
    // an entry that is not an object, and one without "path".
    ASSERT_EQ(entries.size(), 2u);
    const RecentFileEntry& a = entries[0];
    EXPECT_EQ(a.Encoding, std::optional<TextEncodingKind>(TextEncodingKind::Windows1251));
    EXPECT_TRUE(a.ViewAsLog);
    EXPECT_EQ(a.LineCount, std::optional<std::int64_t>(5));
    EXPECT_EQ(a.LastWorkedMs, std::optional<std::int64_t>(6));
    // Limited to the largest 32-bit int. With no "end" given, the length is 0.
    EXPECT_EQ(a.SelectionStart, 2'147'483'647);
    EXPECT_EQ(a.SelectionLength, 0);
    EXPECT_TRUE(a.Reversed);
    EXPECT_EQ(a.ScrollX, 4.0);
    EXPECT_EQ(a.ScrollY, 0.0);
    EXPECT_TRUE(a.JsonValidationDisabled);
    EXPECT_TRUE(a.SelectionUsesUtf8);
    ASSERT_TRUE(a.Log);
    EXPECT_EQ(a.Log->HiddenOffset, 8);
    // The log object has no encoding of its own, so it takes the one that "windows_1251" gave the
    // entry.
    EXPECT_EQ(a.Log->Encoding, std::optional<TextEncodingKind>(TextEncodingKind::Windows1251));
    EXPECT_EQ(a.LogOffset, std::optional<std::int64_t>(70));
    const RecentFileEntry& b = entries[1];
    EXPECT_FALSE(b.Encoding);
    EXPECT_EQ(b.SelectionStart, 0);
    // The start is raised from -5 to 0 before the length is taken, so it is 7 - 0 = 7 and not 12.
    EXPECT_EQ(b.SelectionLength, 7);
    EXPECT_FALSE(b.Log); // no rebuilding for the recent list
    // The offset is read separately from the log object, so it survives although "x" makes the
    // object itself unreadable.
    EXPECT_EQ(b.LogOffset, std::optional<std::int64_t>(3));

    // Valid JSON that is not an array gives an empty list, unlike the inputs below, which raise an
    // Error.
    WriteFileBytes(path, R"({"path": "/a"})");
    EXPECT_TRUE(LegacyProfileImport::ReadRecent(path, {}).empty());
    for (const char* bad : {R"([{"path": "/a", "line_count": null}])", "[", R"([{"path": "/a", "position": {"scroll": ["x"]}}])"}) {
        WriteFileBytes(path, bad);
        EXPECT_THROW(LegacyProfileImport::ReadRecent(path, {}), Error) << bad;
        // Nothing has been saved through this store, so Get reads the old list too and must pass
        // the failure on instead of returning an empty list.
        EXPECT_THROW(profile.store.RecentFiles().Get({}), Error) << bad;
    }
}

TEST(LegacyImport, OldFilesAreOnlyRead)
{
    LegacyProfile profile;
    profile.Manifest(QStringLiteral("checkpoint-1"), Manifest(R"({"tabs": [{"file": {"path": "/x"}}]})", R"([{"bytes": 2}])"));
    profile.File(QStringLiteral("checkpoint-1"), QStringLiteral("draft-0.txt"), "hi");
    WriteFileBytes(profile.temp.File(QStringLiteral("settings.json")), R"({"theme": "old", "glass_enabled": false})");
    WriteFileBytes(profile.temp.File(QStringLiteral("recent-files.json")), R"([{"path": "/x"}, {"path": "/y"}])");
    // The hash covers modification times, so even rewriting a file with the same bytes would show
    // up.
    const QByteArray before = profile.OldEditionHash();

    ASSERT_TRUE(LegacyProfileImport::LoadSession(profile.store.ProfileBaseDirectory(), {}));
    const UserSettings settings = profile.store.Settings().Load({});
    EXPECT_EQ(settings.Theme, std::optional<QString>(QStringLiteral("old")));
    // From here on the calls change settings, recent files and shell history. Their results have
    // to land inside the data root, which the hash leaves out.
    profile.store.Settings().Save(settings, {});
    EXPECT_EQ(profile.store.RecentFiles().Get({}).size(), 2u);
    RecentFileEntry entry;
    entry.Path = QStringLiteral("/z");
    profile.store.RecentFiles().Add(entry, {});
    profile.store.RecentFiles().Update(QStringLiteral("/x"), std::nullopt, {});
    profile.store.ShellHistories().Record(ShellKind::Cmd, QStringLiteral("dir"), {});
    EXPECT_EQ(profile.OldEditionHash(), before);
    EXPECT_EQ(profile.store.Settings().Load({}).Theme, std::optional<QString>(QStringLiteral("old")));
}

TEST(LegacyImport, DisabledImportOpensNoOldFile)
{
    // Every old file is a folder here: opening any of them would fail.
    LegacyProfile profile(true);
    // mkpath turns manifest.json itself into a folder.
    QDir().mkpath(profile.Checkpoint(QStringLiteral("checkpoint-1")) + QStringLiteral("/manifest.json"));
    QDir().mkpath(profile.temp.File(QStringLiteral("settings.json")));
    QDir().mkpath(profile.temp.File(QStringLiteral("recent-files.json")));
    EXPECT_FALSE(profile.store.Sessions().LoadSession({}));
    EXPECT_EQ(profile.store.Settings().Load({}), UserSettings{});
    EXPECT_TRUE(profile.store.RecentFiles().Get({}).empty());

    // With import on, the same denied manifest is passed on rather than skipped.
    LegacyProfile enabled;
    QDir().mkpath(enabled.Checkpoint(QStringLiteral("checkpoint-2")) + QStringLiteral("/manifest.json"));
    // checkpoint-2 is tried first, and this one would import without trouble. If the denied
    // manifest were skipped, LoadSession would return a session and the test would reach
    // ADD_FAILURE.
    enabled.Manifest(QStringLiteral("checkpoint-1"), Manifest("{}"));
    try {
        LegacyProfileImport::LoadSession(enabled.store.ProfileBaseDirectory(), {});
        ADD_FAILURE() << "a denied manifest was skipped";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::AccessDenied);
    }
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(LegacyProfileImport::LoadSession(enabled.store.ProfileBaseDirectory(), cancelled.get_token()), Error);
}
