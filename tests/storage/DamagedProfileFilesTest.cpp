// Profile files that are rewritten whole, met damaged: the damage is reported, the program
// goes on with the defaults, and the damaged bytes are never lost. Settings, recent files
// and shell histories keep a copy beside the file before anything replaces it; the
// workspace catalogue refuses every change and stays as it is.
#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "storage/RecentFileEntry.h"
#include "storage/StorageService.h"
#include "storage/UserSettings.h"
#include "storage/WorkspaceCatalogStore.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

namespace {

// The copies kept beside a file: "<name>.damaged-" and 16 hex digits.
QStringList DamagedCopies(const QString& file)
{
    const QFileInfo info(file);
    const QRegularExpression name(QRegularExpression::anchoredPattern(QRegularExpression::escape(info.fileName())
                                                                      + QStringLiteral(R"(\.damaged-[0-9a-f]{16})")));
    QStringList copies;
    for (const QString& entry : QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (name.match(entry).hasMatch())
            copies << info.absolutePath() + u'/' + entry;
    return copies;
}

// The read's error, or "<read>" when it read.
QString ReadFailure(const std::function<void()>& read)
{
    try {
        read();
    } catch (const Error& error) {
        return error.Message();
    }
    return QStringLiteral("<read>");
}

RecentFileEntry Recent(const QString& path)
{
    RecentFileEntry entry;
    entry.Path = path;
    return entry;
}

} // namespace

TEST(DamagedProfileFiles, ReportedAndReplacedByDefaultsWithoutLosingTheDamagedBytes)
{
    struct Store
    {
        const char* Name;
        std::function<QString(StorageService&)> File;
        // Reads what the program reads at its start; throws the store's error.
        std::function<void(StorageService&)> Read;
        // A change the program writes, then what the file must read as afterwards: the
        // defaults with that change alone.
        std::function<void(StorageService&)> Write;
        std::function<void(StorageService&)> CheckDefaultsWithTheChange;
    };
    const Store stores[] = {
        {"settings", [](StorageService& s) -> QString { return s.DataRoot() + QStringLiteral("/settings.json"); },
         [](StorageService& s) { s.Settings().Load({}); },
         [](StorageService& s) {
             UserSettings settings;
             settings.FontSize = 15.0;
             s.Settings().Save(settings, {});
         },
         [](StorageService& s) {
             UserSettings expected;
             expected.FontSize = 15.0;
             EXPECT_EQ(ToString(s.Settings().Load({})), ToString(SettingsExtensions::Normalize(expected)));
         }},
        {"recent files", [](StorageService& s) -> QString { return s.DataRoot() + QStringLiteral("/recent-files.json"); },
         [](StorageService& s) { s.RecentFiles().Get({}); },
         [](StorageService& s) { s.RecentFiles().Add(Recent(QStringLiteral("/home/user/new.txt")), {}); },
         [](StorageService& s) {
             const std::vector<RecentFileEntry> list = s.RecentFiles().Get({});
             ASSERT_EQ(list.size(), 1u);
             EXPECT_EQ(list[0].Path, QStringLiteral("/home/user/new.txt"));
         }},
        {"shell history", [](StorageService& s) { return s.ShellHistories().Path(ShellKind::Cmd); },
         [](StorageService& s) { s.ShellHistories().Load(ShellKind::Cmd, {}); },
         [](StorageService& s) { s.ShellHistories().Record(ShellKind::Cmd, QStringLiteral("ls -la"), {}); },
         [](StorageService& s) {
             EXPECT_EQ(s.ShellHistories().Load(ShellKind::Cmd, {}), std::vector<QString>{QStringLiteral("ls -la")});
         }},
        {"the other shell's history", [](StorageService& s) { return s.ShellHistories().Path(ShellKind::PowerShell); },
         [](StorageService& s) { s.ShellHistories().Load(ShellKind::PowerShell, {}); },
         [](StorageService& s) { s.ShellHistories().Record(ShellKind::PowerShell, QStringLiteral("Get-Date"), {}); },
         [](StorageService& s) {
             EXPECT_EQ(s.ShellHistories().Load(ShellKind::PowerShell, {}), std::vector<QString>{QStringLiteral("Get-Date")});
         }},
    };
    struct Damage
    {
        const char* Name;
        QByteArray Bytes;
    };
    const Damage damages[] = {
        {"garbage", QByteArray("\x00\xff garbage \x01 {[", 17)},
        {"half a file", QByteArray(R"([{"path": "/home/user/a.txt", "selection_st)")},
        {"half of a settings file", QByteArray(R"({"theme": "dark", "font_size": 1)")},
        {"a value of the wrong kind", QByteArray(R"({"unexpected": [1, 2, 3]})")},
    };
    // One case: an assertion that fails ends only its own case.
    const auto check = [](const Store& store, const Damage& damage) {
        SCOPED_TRACE(std::string(store.Name) + ", " + damage.Name);
        TempFolder temp;
        StorageService profile(temp.Path(), true);
        const QString file = store.File(profile);
        QDir().mkpath(QFileInfo(file).absolutePath());
        WriteFileBytes(file, damage.Bytes);
        // Some damages read as a valid file of one store (an object with unknown members
        // is settings): those are not damage there.
        const QString failure = ReadFailure([&] { store.Read(profile); });
        if (failure == QStringLiteral("<read>"))
            return;

        // Reported, and nothing written by the read.
        EXPECT_FALSE(failure.isEmpty());
        EXPECT_EQ(ReadFileBytes(file), damage.Bytes);
        EXPECT_TRUE(DamagedCopies(file).isEmpty());

        // The next write goes on from the defaults and keeps the damaged bytes beside.
        ASSERT_NO_THROW(store.Write(profile));
        const QStringList copies = DamagedCopies(file);
        ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
        EXPECT_EQ(ReadFileBytes(copies[0]), damage.Bytes);
        store.CheckDefaultsWithTheChange(profile);
        // A sound file is replaced as always, with no copy.
        ASSERT_NO_THROW(store.Write(profile));
        EXPECT_EQ(DamagedCopies(file).size(), 1);
    };
    for (const Store& store : stores)
        for (const Damage& damage : damages)
            check(store, damage);
}

// The old edition's lists are never written: damaged, they are reported and left as they
// are, and no copy is made of them.
TEST(DamagedProfileFiles, TheOldEditionsRecentFilesAreLeftAlone)
{
    TempFolder temp;
    StorageService profile(temp.Path(), false);
    const QString legacy = temp.File(QStringLiteral("recent-files.json"));
    WriteFileBytes(legacy, "[{");
    EXPECT_THROW(profile.RecentFiles().Get({}), Error);
    EXPECT_THROW(profile.RecentFiles().Add(Recent(QStringLiteral("/a")), {}), Error);
    EXPECT_EQ(ReadFileBytes(legacy), QByteArray("[{"));
    EXPECT_TRUE(DamagedCopies(legacy).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(profile.DataRoot() + QStringLiteral("/recent-files.json")));
}

// The workspace catalogue assigns windows and names folders: a damaged one is reported, and
// every change is refused, so the file stays byte for byte (the user's data is the file itself).
TEST(DamagedProfileFiles, ADamagedCatalogueIsReportedAndNeverRewritten)
{
    for (const QByteArray& damaged : {QByteArray("{\"workspaces\": [{\"id\": "), QByteArray("\x00\x01garbage", 9)}) {
        TempFolder temp;
        WorkspaceCatalogStore store(temp.Path());
        store.Load({});
        WriteFileBytes(store.IndexPath(), damaged);
        const QString failure = ReadFailure([&] { store.Load({}); });
        EXPECT_EQ(failure, QStringLiteral("Каталог рабочих пространств повреждён. Другие сохранённые данные не изменены."));
        EXPECT_THROW(store.CreateWithCatalog(QStringLiteral("Работа"), {}, {}, {}, {}), Error);
        EXPECT_THROW(store.SetWindowWorkspace(QLatin1String(WorkspaceCatalogStore::DefaultWorkspaceId),
                                              QStringLiteral("primary"), {}),
                     Error);
        EXPECT_EQ(ReadFileBytes(store.IndexPath()), damaged);
    }
}
