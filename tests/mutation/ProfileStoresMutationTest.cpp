// Settings, recent files, shell histories and the saved log tab state under mutation: every
// input in place of the store's file reads to a valid record or is refused with the store's
// own error, and nothing on disk changes.

#include "MutationSupport.h"

#include "platform/JsonRecord.h"
#include "storage/LogTabState.h"
#include "storage/ProfileJsonDescriptions.h"
#include "storage/RecentFileEntry.h"
#include "storage/RecentFilesStore.h"
#include "storage/SettingsStore.h"
#include "storage/ShellHistoryStore.h"
#include "storage/StorageService.h"
#include "storage/UserSettings.h"

#include <gtest/gtest.h>

#include <memory>

namespace Velkaris::Testing::Mutation {
namespace {

using namespace Velkaris::Demo;

// Settings as the store writes them: the defaults, and every member away from its default.
std::vector<QByteArray> SettingsCorpus(StorageService& store, const QString& path)
{
    std::vector<QByteArray> corpus;
    UserSettings changed = UserSettings::Make(3, 250, 1'048'576, 20'971'520);
    changed.Theme = QStringLiteral("dark");
    changed.EditorFont = QStringLiteral("Моноширинный «шрифт»");
    changed.SmoothCaret = false;
    changed.GlassIntensity = 40;
    changed.MaxTabRows = 3;
    changed.OpenLargeFilesAsLog = true;
    changed.WordWrap = false;
    changed.FontSize = 13.5;
    changed.WorkspaceStartupMode = WorkspaceStartupMode::Specific;
    changed.StartupWorkspaceId = QStringLiteral("0123456789abcdef0123456789abcdef");
    for (const UserSettings& settings : {UserSettings{}, changed}) {
        store.Settings().Save(settings, {});
        corpus.push_back(ReadFileBytes(path));
    }
    return corpus;
}

TEST(ProfileStoresMutation, SettingsReadOrRefuseAndChangeNothing)
{
    TempFolder folder;
    StorageService writer(folder.Path(), true);
    const QString path = writer.DataRoot() + QStringLiteral("/settings.json");
    std::vector<QByteArray> corpus = SettingsCorpus(writer, path);
    const auto store = std::make_shared<SettingsStore>(writer.DataRoot(), folder.Path(), true);
    RunReader(FileReaderCase("settings", folder.Path(), path, std::move(corpus), [store] { store->Load({}); }));
}

std::vector<QByteArray> RecentCorpus(StorageService& store, const QString& path)
{
    std::vector<QByteArray> corpus;
    RecentFileEntry plain;
    plain.Path = QStringLiteral("/home/user/notes.txt");
    plain.SelectionStart = 12;
    plain.SelectionLength = 3;
    plain.LastWorkedMs = 1'765'000'000'000;
    store.RecentFiles().Add(plain, {});
    corpus.push_back(ReadFileBytes(path));
    RecentFileEntry log;
    log.Path = QStringLiteral("/var/log/журнал \"служб\".log");
    log.ViewAsLog = true;
    log.LogOffset = 4'294'967'296;
    log.LineCount = 120'000;
    log.Reversed = true;
    log.JsonValidationDisabled = true;
    store.RecentFiles().Add(log, {});
    corpus.push_back(ReadFileBytes(path));
    return corpus;
}

TEST(ProfileStoresMutation, RecentFilesReadOrRefuseAndChangeNothing)
{
    TempFolder folder;
    StorageService writer(folder.Path(), true);
    const QString path = writer.DataRoot() + QStringLiteral("/recent-files.json");
    std::vector<QByteArray> corpus = RecentCorpus(writer, path);
    // The store keeps the last list it read by its bytes: one store sees every input afresh.
    const auto store = std::make_shared<RecentFilesStore>(writer.DataRoot(), folder.Path(), true);
    RunReader(FileReaderCase("recent-files", folder.Path(), path, std::move(corpus), [store] { store->Get({}); }));
}

TEST(ProfileStoresMutation, ShellHistoryReadsOrRefusesAndChangesNothing)
{
    TempFolder folder;
    StorageService writer(folder.Path(), true);
    std::vector<QByteArray> corpus;
    const QString path = ShellHistoryStore(writer.DataRoot()).Path(ShellKind::Cmd);
    for (const QString& command : {QStringLiteral("ls -la"), QStringLiteral("grep -rn \"ошибка\" /var/log | head"),
                                   QStringLiteral("printf '\\t\\u00e9\\n'")}) {
        writer.ShellHistories().Record(ShellKind::Cmd, command, {});
        corpus.push_back(ReadFileBytes(path));
    }
    const QString root = writer.DataRoot();
    RunReader(FileReaderCase("shell-history", folder.Path(), path, std::move(corpus), [root] {
        ShellHistoryStore(root).Load(ShellKind::Cmd, {});
    }));
}

// The log tab state travels inside sessions and recent files; its member table is read on
// its own here so that its own members get all the mutations.
TEST(ProfileStoresMutation, LogTabStateReadsOrRefuses)
{
    std::vector<QByteArray> corpus;
    Logs::LogTabState state;
    corpus.push_back(Platform::SerializeJson(state, ProfileJsonDescriptions::LogTabState()));
    state.Encoding = TextEncodingKind::Windows1251;
    state.Offset = 9'007'199'254'740'993;
    state.HiddenOffset = 4096;
    state.FollowEnd = true;
    state.SearchVisible = true;
    state.Regex = true;
    state.SearchText = QStringLiteral("ERROR|Ошибка \\d+");
    Logs::LogFileIdentity identity;
    identity.Volume = 0xFFFF'FFFF'FFFF'FFFFULL;
    identity.Id = std::vector<std::int32_t>{1, -2, 2'147'483'647};
    state.Identity = identity;
    state.Size = 1'234'567;
    Logs::LogFingerprint fingerprint;
    fingerprint.Digest = std::vector<std::int32_t>{7, 8, 9, -1};
    state.Fingerprint = fingerprint;
    state.IndexOptIn = false;
    corpus.push_back(Platform::SerializeJson(state, ProfileJsonDescriptions::LogTabState()));
    ReaderCase readerCase;
    readerCase.Name = "log-tab-state";
    readerCase.Corpus = std::move(corpus);
    readerCase.Read = [](const QByteArray& input) {
        Platform::DeserializeJson(input, ProfileJsonDescriptions::LogTabState());
    };
    RunReader(readerCase);
}

} // namespace
} // namespace Velkaris::Testing::Mutation
