/*
 * Exercises the recent files list and the shell command histories of StorageService on real files
 * in a temporary folder. A test builds a Profile, then either puts raw bytes in a list file or
 * changes the list through the service, and compares what the service returns with what the file
 * holds. The list in the data root takes precedence over an old one beside it, which is read but
 * not modified. Both stores share the same habits: newest entries first, a size cap, private file
 * permissions, and a damaged file kept as a copy when the next update starts afresh.
 */
#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "storage/RecentFileEntry.h"
#include "storage/StorageService.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

namespace {

struct Profile
{
    // Must stay declared before store: members are initialised in this order and the service is
    // given the folder's path. Destruction runs the other way, so the service is gone before the
    // folder object.
    TempFolder temp;
    StorageService store;
    explicit Profile(bool legacyImportDisabled = false) : store(temp.Path(), legacyImportDisabled) {}
    // This list lies in the service's data root, while the old list has the same file name
    // directly in the temporary folder.
    QString OwnList() const { return store.DataRoot() + QStringLiteral("/recent-files.json"); }
    QString LegacyList() const { return temp.File(QStringLiteral("recent-files.json")); }
};

// Fields other than the path and the selection start keep their defaults, including an unset
// LastWorkedMs, which the store fills in on an update.
RecentFileEntry Entry(const QString& path, std::int32_t selectionStart = 0)
{
    RecentFileEntry entry;
    entry.Path = path;
    entry.SelectionStart = selectionStart;
    return entry;
}

// Reduces a list to its paths in order, so a test can compare content and newest-first order
// without the time stamps.
QStringList Paths(const std::vector<RecentFileEntry>& list)
{
    QStringList paths;
    for (const RecentFileEntry& entry : list)
        paths << entry.Path;
    return paths;
}

// Paths run from /f/0 to /f/(count - 1). Lists hold the newest entry first, so the highest number
// is the oldest and the first to be cut.
std::vector<RecentFileEntry> NumberedEntries(int count)
{
    std::vector<RecentFileEntry> list;
    list.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        list.push_back(Entry(QStringLiteral("/f/%1").arg(i)));
    return list;
}

// Milliseconds since the Unix epoch, the scale of LastWorkedMs, so that a stamp can be bracketed
// by a reading before and one after the update.
std::int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

TEST(RecentFiles, WhichListIsRead)
{
    {
        Profile profile;
        // A missing list reads as empty, and the read must not create the file.
        EXPECT_TRUE(profile.store.RecentFiles().Get({}).empty());
        EXPECT_FALSE(QFile::exists(profile.OwnList()));
    }
    {
        // The flag turns off the old list, so the entry written below must stay unseen even though
        // there is no list in the data root.
        Profile profile(true);
        WriteFileBytes(profile.LegacyList(), R"([{"path": "/old/a"}])");
        EXPECT_TRUE(profile.store.RecentFiles().Get({}).empty());
    }
    {
        // Only the old list: it serves reads, and the first update writes the data root's
        // list from it (the path's old entry replaced, the new one first).
        Profile profile;
        WriteFileBytes(profile.LegacyList(), R"([{"path": "/old/a"}, {"path": "/old/b", "windows_1251": true}])");
        // Kept so the bytes can be compared after the import: the old list is a source only and
        // must stay as it was.
        const QByteArray legacyBefore = ReadFileBytes(profile.LegacyList());
        EXPECT_EQ(Paths(profile.store.RecentFiles().Get({})), (QStringList{"/old/a", "/old/b"}));
        profile.store.RecentFiles().Add(Entry(QStringLiteral("/old/b")), {});
        EXPECT_EQ(Paths(profile.store.RecentFiles().Get({})), (QStringList{"/old/b", "/old/a"}));
        // Index 1 is /old/a, which had nothing but a path in the old list. The flag therefore
        // comes from taking the list over and not from the file's text.
        EXPECT_EQ(profile.store.RecentFiles().Get({})[1].SelectionUsesUtf8, true);
        EXPECT_EQ(ReadFileBytes(profile.LegacyList()), legacyBefore);
        // The data root's list is used from now on, even when the old one changes.
        WriteFileBytes(profile.LegacyList(), "[]");
        EXPECT_EQ(Paths(profile.store.RecentFiles().Get({})), (QStringList{"/old/b", "/old/a"}));
    }
}

TEST(RecentFiles, UpdateReplacesThePathsEntriesAndAlwaysWrites)
{
    Profile profile;
    const std::int64_t before = NowMs();
    RecentFileEntry entry = Entry(QStringLiteral("/docs/a.txt"), 5);
    entry.LastWorkedMs = 7;
    // Additions go to the front. After b, a and A the list is A, a, b; the update of a then
    // removes its old entry and puts the new one first, giving a, A, b.
    profile.store.RecentFiles().Add(Entry(QStringLiteral("/docs/b.txt")), {});
    profile.store.RecentFiles().Add(entry, {});
    profile.store.RecentFiles().Add(Entry(QStringLiteral("/docs/A.txt")), {}); // another file: paths are case-sensitive
    std::vector<RecentFileEntry> list =
        profile.store.RecentFiles().Update(QStringLiteral("/docs/a.txt"), Entry(QStringLiteral("/docs/a.txt"), 9), {});
    EXPECT_EQ(Paths(list), (QStringList{"/docs/a.txt", "/docs/A.txt", "/docs/b.txt"}));
    EXPECT_EQ(list[0].SelectionStart, 9);
    ASSERT_TRUE(list[0].LastWorkedMs);
    // The store stamps the entry with the current time, whatever the caller supplied. The two
    // bounds avoid depending on an exact moment.
    EXPECT_GE(*list[0].LastWorkedMs, before);
    EXPECT_LE(*list[0].LastWorkedMs, NowMs());
    EXPECT_EQ(entry.LastWorkedMs, std::optional<std::int64_t>(7)); // the caller's entry keeps its time
    EXPECT_EQ(Paths(profile.store.RecentFiles().Get({})), Paths(list));
    // Only the owner may read or write the list, since it shows which files were worked on.
    EXPECT_EQ(Platform::StatPath(profile.OwnList()).mode & 0777, 0600u);

    // Forgetting a path that is not listed still rewrites the file with the same entries.
    QFile::remove(profile.OwnList());
    WriteFileBytes(profile.OwnList(), Platform::SerializeJson(list));
    // The entries are the same before and after, so content cannot show whether a write took
    // place. A different inode does, because it means that another file now has the name.
    const std::int64_t inode = std::int64_t(Platform::StatPath(profile.OwnList()).inode);
    list = profile.store.RecentFiles().Update(QStringLiteral("/nowhere"), std::nullopt, {});
    EXPECT_EQ(Paths(list), (QStringList{"/docs/a.txt", "/docs/A.txt", "/docs/b.txt"}));
    EXPECT_NE(std::int64_t(Platform::StatPath(profile.OwnList()).inode), inode);

    // Forgetting a listed path removes its entries only.
    list = profile.store.RecentFiles().Update(QStringLiteral("/docs/a.txt"), std::nullopt, {});
    // /docs/A.txt stays, since the removal compares paths with case.
    EXPECT_EQ(Paths(list), (QStringList{"/docs/A.txt", "/docs/b.txt"}));
    EXPECT_EQ(Paths(profile.store.RecentFiles().Get({})), Paths(list));
}

TEST(RecentFiles, TenThousandEntriesAtMostAfterAnAddition)
{
    Profile profile;
    // The list starts exactly at the cap. Adding /new makes 10,001 entries, so the last one,
    // /f/9999, is dropped and /f/9998 becomes the last.
    WriteFileBytes(profile.OwnList(), Platform::SerializeJson(NumberedEntries(10'000)));
    std::vector<RecentFileEntry> list = profile.store.RecentFiles().Update(QStringLiteral("/new"), Entry(QStringLiteral("/new")), {});
    ASSERT_EQ(list.size(), 10'000u);
    EXPECT_EQ(list.front().Path, QStringLiteral("/new"));
    EXPECT_EQ(list.back().Path, QStringLiteral("/f/9998"));
    EXPECT_EQ(profile.store.RecentFiles().Get({}).size(), 10'000u);

    // A longer list written elsewhere reads whole, is written back whole by a removal and
    // cut by the next addition.
    WriteFileBytes(profile.OwnList(), Platform::SerializeJson(NumberedEntries(10'005)));
    EXPECT_EQ(profile.store.RecentFiles().Get({}).size(), 10'005u);
    // /x is not listed, so nothing is removed. The cap is applied on an addition only, and all
    // 10,005 entries are written back.
    EXPECT_EQ(profile.store.RecentFiles().Update(QStringLiteral("/x"), std::nullopt, {}).size(), 10'005u);
    EXPECT_EQ(profile.store.RecentFiles().Get({}).size(), 10'005u);
    // /f/3 is already listed: removing it leaves 10,004, putting it first makes 10,005 again, and
    // the cut then drops the last five.
    list = profile.store.RecentFiles().Update(QStringLiteral("/f/3"), Entry(QStringLiteral("/f/3")), {});
    EXPECT_EQ(list.size(), 10'000u);
    EXPECT_EQ(list.front().Path, QStringLiteral("/f/3"));
    EXPECT_EQ(profile.store.RecentFiles().Get({}).size(), 10'000u);
}

TEST(RecentFiles, EntriesWithoutAPathAreDroppedAndCorruptListsWriteNothing)
{
    Profile profile;
    // Of the seven elements only two have a usable path. A null element, a blank, empty or null
    // path and a missing path are skipped without an error, unlike the wrong types further down.
    WriteFileBytes(profile.OwnList(),
                   R"([{"path": "/a"}, null, {"path": "   "}, {"path": ""}, {"encoding": 1}, {"path": null}, {"path": "/b"}])");
    EXPECT_EQ(Paths(profile.store.RecentFiles().Get({})), (QStringList{"/a", "/b"}));
    // One bad entry does not block later updates; the written list is clean.
    profile.store.RecentFiles().Add(Entry(QStringLiteral("/c")), {});
    EXPECT_EQ(Paths(profile.store.RecentFiles().Get({})), (QStringList{"/c", "/a", "/b"}));
    // The raw file is examined because Get filters its result and would hide unusable entries
    // still present in the text.
    const QByteArray written = ReadFileBytes(profile.OwnList());
    EXPECT_FALSE(written.contains("\"path\": null"));
    EXPECT_FALSE(written.contains("\"path\": \"   \""));
    EXPECT_EQ(Platform::DeserializeJson<std::vector<RecentFileEntry>>(written)->size(), 3u);

    // A corrupt list is reported by the read; an update keeps it beside the file as it was
    // and starts the list afresh (DamagedProfileFilesTest).
    const char* corrupt[] = {"[", R"([{"path": 5}])", R"({"path": "/a"})", R"([{"path": "/a", "selection_start": 3000000000}])"};
    // In order: broken syntax, a number as the path, an object as the root, and a selection start
    // of 3,000,000,000, which is above the signed 32-bit limit of 2,147,483,647.
    for (const char* json : corrupt) {
        WriteFileBytes(profile.OwnList(), json);
        EXPECT_THROW(profile.store.RecentFiles().Get({}), Error) << json;
        // A failed read must leave the damaged bytes alone, since the copy made by the next update
        // is taken from them.
        EXPECT_EQ(ReadFileBytes(profile.OwnList()), QByteArray(json)) << json;
        // Copies from earlier rounds stay in the folder, so each round compares the names before
        // and after rather than expecting a single one.
        const QStringList before = QDir(profile.store.DataRoot()).entryList({QStringLiteral("recent-files.json.damaged-*")});
        EXPECT_EQ(Paths(profile.store.RecentFiles().Update(QStringLiteral("/d"), Entry(QStringLiteral("/d")), {})),
                  QStringList{QStringLiteral("/d")}) << json;
        const QStringList after = QDir(profile.store.DataRoot()).entryList({QStringLiteral("recent-files.json.damaged-*")});
        ASSERT_EQ(after.size(), before.size() + 1) << json;
        // Taking the earlier names away leaves the one added in this round, without relying on how
        // the names are formed or sorted. Its content must be the damaged text byte for byte.
        QStringList added = after;
        for (const QString& name : before)
            added.removeOne(name);
        EXPECT_EQ(ReadFileBytes(profile.store.DataRoot() + u'/' + added.value(0)), QByteArray(json)) << json;
        // A successful TryWait takes the lock, so it is released at once; otherwise the next
        // round's update would meet a lock still held by this test.
        ASSERT_TRUE(profile.store.RecentFiles().Lock().TryWait()) << "the list's lock was given back";
        profile.store.RecentFiles().Lock().Release();
    }
    // A root null counts as an empty list and not as damage.
    WriteFileBytes(profile.OwnList(), "null");
    EXPECT_TRUE(profile.store.RecentFiles().Get({}).empty());
}

TEST(RecentFiles, ReadsFollowChangesMadeElsewhere)
{
    // The store keeps the list it last read or wrote; any other content of the file, even of
    // the same size and written in place, is read anew.
    Profile profile;
    profile.store.RecentFiles().Add(Entry(QStringLiteral("/a1")), {});
    QByteArray bytes = ReadFileBytes(profile.OwnList());
    // Both paths have three characters, so the file keeps its size. A check of the size alone
    // would not notice the change.
    bytes.replace("/a1", "/b2");
    WriteFileBytes(profile.OwnList(), bytes);
    EXPECT_EQ(Paths(profile.store.RecentFiles().Get({})), (QStringList{"/b2"}));
    // A second service on the same folder has its own memory of the list, so the first can learn
    // of /c3 only from the file.
    StorageService other(profile.temp.Path(), false);
    other.RecentFiles().Add(Entry(QStringLiteral("/c3")), {});
    EXPECT_EQ(Paths(profile.store.RecentFiles().Get({})), (QStringList{"/c3", "/b2"}));

    // Text that UTF-8 cannot carry is stored with a replacement character; reads return
    // what the file holds.
    const QString broken = QStringLiteral("/x") + QChar(0xD800);
    EXPECT_EQ(profile.store.RecentFiles().Update(broken, Entry(broken), {}).front().Path, broken);
    EXPECT_EQ(profile.store.RecentFiles().Get({}).front().Path, QStringLiteral("/x") + QChar(0xFFFD));
    // An entry without a usable path is written but does not read back.
    profile.store.RecentFiles().Add(Entry(QStringLiteral(" ")), {});
    // The three are the replaced /x path, /c3 and /b2. The blank path was written in front of them
    // but is filtered out on reading.
    EXPECT_EQ(Paths(profile.store.RecentFiles().Get({})).size(), 3);
}

TEST(RecentFiles, EveryFieldRoundTrips)
{
    Profile profile;
    RecentFileEntry entry = Entry(QStringLiteral("/логи/app.log"), 12);
    entry.Encoding = TextEncodingKind::Windows1251;
    entry.ViewAsLog = true;
    entry.SelectionLength = 3;
    // Larger than 32 bits can hold, so a narrower field would show here. The scroll values are
    // exact binary fractions and can be compared without a tolerance.
    entry.LogOffset = 1'000'000'000'000;
    entry.LineCount = 42;
    entry.Reversed = true;
    entry.ScrollX = 1.5;
    entry.ScrollY = 2048.25;
    entry.JsonValidationDisabled = true;
    Logs::LogTabState log;
    log.Offset = 77;
    log.SearchText = QStringLiteral("ошибка");
    entry.Log = log;
    entry.SelectionUsesUtf8 = true;
    const std::vector<RecentFileEntry> written = profile.store.RecentFiles().Update(entry.Path, entry, {});
    const std::vector<RecentFileEntry> read = profile.store.RecentFiles().Get({});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], written[0]) << ToString(read[0]).toStdString();
    // The update set its own time, so the caller's unset value is put back before comparing. What
    // remains must equal the entry as it was passed in.
    EXPECT_EQ(Platform::With(read[0], [&](RecentFileEntry& e) { e.LastWorkedMs = entry.LastWorkedMs; }), entry);
}

TEST(RecentFiles, ConcurrentUpdatesLoseNoEntry)
{
    Profile profile;
    constexpr int Count = 50;
    std::vector<std::thread> threads;
    // An update reads the list, changes it and writes it back. Without a lock around the whole
    // sequence two threads could start from the same list, and the later write would drop the
    // other's entry.
    for (int i = 0; i < Count; ++i) {
        // The counter is captured by value, because the loop goes on changing it while the threads
        // run. The profile can be captured by reference since the threads are joined before it
        // goes out of scope.
        threads.emplace_back([&profile, i] {
            const QString path = QStringLiteral("/c/%1").arg(i);
            profile.store.RecentFiles().Update(path, Entry(path), {});
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QStringList paths = Paths(profile.store.RecentFiles().Get({}));
    EXPECT_EQ(paths.size(), Count);
    paths.sort();
    // The first count shows that there are 50 entries, the second that they are 50 different ones,
    // so a duplicate cannot stand in for a lost path.
    paths.removeDuplicates();
    EXPECT_EQ(paths.size(), Count);
    // Files with this ending must not stay behind once the updates are done. QDir::Hidden is
    // needed because names that start with a dot are not listed by default.
    EXPECT_EQ(QDir(profile.store.DataRoot()).entryList({QStringLiteral("*.pending")}, QDir::Files | QDir::Hidden).size(), 0);
}

TEST(ShellHistory, LoadFiltersAndCaps)
{
    Profile profile;
    const QString cmd = profile.store.ShellHistories().Path(ShellKind::Cmd);
    const QString ps = profile.store.ShellHistories().Path(ShellKind::PowerShell);
    EXPECT_TRUE(cmd.endsWith(QStringLiteral("/cmd-history.json")));
    EXPECT_TRUE(ps.endsWith(QStringLiteral("/powershell-history.json")));
    // A kind without a named enumerator falls back to the PowerShell file.
    EXPECT_EQ(profile.store.ShellHistories().Path(ShellKind(5)), ps);

    EXPECT_TRUE(profile.store.ShellHistories().Load(ShellKind::Cmd, {}).empty());
    WriteFileBytes(cmd, "null");
    EXPECT_TRUE(profile.store.ShellHistories().Load(ShellKind::Cmd, {}).empty());

    // A command of 16,384 characters is kept whole, while the one of 20,000 is dropped and not
    // shortened. Blank commands and null are dropped too, but " ls " keeps its spaces, so loading
    // does not trim.
    const QString longest(16'384, u'x');
    const QByteArray json = "[\"dir\", \"\", \"   \", null, \"" + QString(20'000, u'y').toUtf8() + "\", \"" + longest.toUtf8()
                            + "\", \" ls \"]";
    WriteFileBytes(cmd, json);
    const std::vector<QString> loaded = profile.store.ShellHistories().Load(ShellKind::Cmd, {});
    EXPECT_EQ(loaded, (std::vector<QString>{QStringLiteral("dir"), longest, QStringLiteral(" ls ")}));

    QStringList many;
    // The newest command comes first, so of c0 to c149 the first hundred are kept and c99 is the
    // last.
    for (int i = 0; i < 150; ++i)
        many << QStringLiteral("c%1").arg(i);
    WriteFileBytes(ps, Platform::SerializeJson(std::vector<QString>(many.begin(), many.end())));
    const std::vector<QString> capped = profile.store.ShellHistories().Load(ShellKind::PowerShell, {});
    ASSERT_EQ(capped.size(), 100u);
    EXPECT_EQ(capped.back(), QStringLiteral("c99"));

    // A corrupt history is reported by the read; a record keeps it beside the file as it was
    // and starts the history afresh (DamagedProfileFilesTest).
    for (const char* corrupt : {"[1]", "{", "\"dir\""}) {
        WriteFileBytes(cmd, corrupt);
        EXPECT_THROW(profile.store.ShellHistories().Load(ShellKind::Cmd, {}), Error) << corrupt;
        EXPECT_EQ(ReadFileBytes(cmd), QByteArray(corrupt));
        const int copies = QDir(profile.store.DataRoot()).entryList({QStringLiteral("cmd-history.json.damaged-*")}).size();
        EXPECT_EQ(profile.store.ShellHistories().Record(ShellKind::Cmd, QStringLiteral("x"), {}),
                  std::vector<QString>{QStringLiteral("x")}) << corrupt;
        EXPECT_EQ(QDir(profile.store.DataRoot()).entryList({QStringLiteral("cmd-history.json.damaged-*")}).size(), copies + 1);
    }
}

TEST(ShellHistory, RecordingPutsNewCommandsFirst)
{
    Profile profile;
    auto record = [&](const char* command) {
        return profile.store.ShellHistories().Record(ShellKind::PowerShell, QString::fromUtf8(command), {});
    };
    record("A");
    // Recording the newest command again adds nothing. Only the newest entry is compared, so once
    // B is in front, A is added a second time and the list becomes A, B, A.
    EXPECT_EQ(record("A"), (std::vector<QString>{"A"}));
    record("B");
    EXPECT_EQ(record("A"), (std::vector<QString>{"A", "B", "A"}));
    EXPECT_EQ(record("a"), (std::vector<QString>{"a", "A", "B", "A"}));
    EXPECT_EQ(profile.store.ShellHistories().Load(ShellKind::PowerShell, {}), (std::vector<QString>{"a", "A", "B", "A"}));
    // Each shell has a file of its own, so the commands recorded for PowerShell must not show up
    // here.
    EXPECT_TRUE(profile.store.ShellHistories().Load(ShellKind::Cmd, {}).empty());
    EXPECT_EQ(Platform::StatPath(profile.store.ShellHistories().Path(ShellKind::PowerShell)).mode & 0777, 0600u);

    // A repeat of the newest entry writes nothing.
    const QString path = profile.store.ShellHistories().Path(ShellKind::PowerShell);
    // The newest command at this point is "a". Recording it again must leave the same file in
    // place, in contrast to the recent files list, which is rewritten even when nothing changes.
    const auto inode = Platform::StatPath(path).inode;
    record("a");
    EXPECT_EQ(Platform::StatPath(path).inode, inode);

    // The 101st distinct command drops the oldest.
    for (int i = 0; i < 100; ++i)
        profile.store.ShellHistories().Record(ShellKind::Cmd, QStringLiteral("c%1").arg(i), {});
    const std::vector<QString> full = profile.store.ShellHistories().Record(ShellKind::Cmd, QStringLiteral("last"), {});
    ASSERT_EQ(full.size(), 100u);
    EXPECT_EQ(full.front(), QStringLiteral("last"));
    EXPECT_EQ(full.back(), QStringLiteral("c1"));
}
