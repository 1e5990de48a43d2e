// Session checkpoints under mutation: the pointer files and the checkpoint manifest as the
// session save writes them, mutated in place. A load reads a session, falls back, or finds
// none, with the store's own errors only, and changes nothing on disk.

#include "MutationSupport.h"

#include "documents/FileStamp.h"
#include "storage/DraftFiles.h"
#include "storage/LogTabState.h"
#include "storage/SessionRecords.h"
#include "storage/StorageService.h"

#include <gtest/gtest.h>

#include <memory>

namespace Velkaris::Testing::Mutation {
namespace {

using namespace Velkaris::Demo;

// Maps each draft id to a factory that makes a new StringDraftReader on every call, so one map can
// serve both saves made by SavedSessionProfile. If an id came twice, the later text would replace
// the earlier one.
SessionCheckpointStore::DraftReaderMap SessionMutationReaders(const std::vector<std::pair<std::int64_t, QString>>& texts)
{
    SessionCheckpointStore::DraftReaderMap readers;
    // The lambda captures the text by value: the caller passes a temporary list, which is gone
    // before a save calls the factory.
    for (const auto& [id, text] : texts)
        readers[id] = [text] { return std::make_unique<StringDraftReader>(text); };
    return readers;
}

// A session with every kind of member the manifest holds: a file tab with its stamp, line
// endings and log state, an untitled draft tab, a closed draft, a split layout and a
// detached draft.
SessionState SessionMutationState(double width)
{
    SessionTab file;
    file.Id = 1;
    file.Path = QStringLiteral("/home/user/журнал.log");
    file.Encoding = TextEncodingKind::Windows1251;
    file.SelectionStart = 5;
    file.SelectionLength = 7;
    file.ScrollY = 120.5;
    file.LineEnding = LineEndingKind::Mixed;
    // The length is given because the map holds zero bytes. Without it the constructor would stop
    // at the first zero and the map would be empty.
    file.LineEndingMap = QByteArray("\x00\x01\x02\x00", 4);
    FileStamp stamp;
    stamp.Length = 4096;
    stamp.LastWriteUtc = 639'000'000'000'000'000;
    stamp.Sha256 = QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789");
    file.Stamp = stamp;
    Logs::LogTabState log;
    log.Offset = 1024;
    log.SearchText = QStringLiteral("ERROR");
    file.Log = log;
    file.TabColor = QStringLiteral("#FF8800");
    file.IsPinned = true;
    SessionTab untitled;
    untitled.Id = 2;
    untitled.UntitledName = QStringLiteral("Без имени 1");
    untitled.CustomTitle = QStringLiteral("заметки");
    SessionTab closed;
    closed.Id = 4;
    closed.Path = QStringLiteral("/tmp/closed.txt");
    closed.ClosedAtMs = 1'765'000'000'000;

    SessionState state;
    state.Tabs = std::vector<SessionTab>{file, untitled};
    state.ClosedTabs = std::vector<SessionTab>{closed};
    state.Active = 1;
    state.WindowWidth = width;
    // The layout refers to tabs by id: the left group holds tab 1, the file, and the right one tab
    // 2, the untitled draft. A changed tab id has to be changed here too.
    WorkspaceLayout left;
    left.GroupId = 10;
    left.Tabs = std::vector<std::int64_t>{1};
    left.ActiveTab = 1;
    WorkspaceLayout right;
    right.GroupId = 11;
    right.Tabs = std::vector<std::int64_t>{2};
    WorkspaceLayout root;
    root.GroupId = 9;
    root.Split = QStringLiteral("Vertical");
    root.Ratio = 0.25;
    root.First = std::make_shared<const WorkspaceLayout>(left);
    root.Second = std::make_shared<const WorkspaceLayout>(right);
    state.Layout = root;
    state.ActiveGroupId = 11;
    // One entry has no value and the other has one, so the manifest holds both forms. The keys are
    // the two ids that SavedSessionProfile supplies draft texts for.
    state.DetachedDrafts = DetachedDraftMap{{2, std::nullopt}, {4, 7}};
    return state;
}

// A temporary profile with two saved sessions, so that both latest.json and previous.json exist
// and a load has an older checkpoint to fall back to.
struct SavedSessionProfile
{
    TempFolder folder;
    // Declared after the folder because it is built from the folder's path; members are also
    // destroyed in reverse order, so the store goes before its folder.
    StorageService store{folder.Path(), true};

    SavedSessionProfile()
    {
        const auto readers = SessionMutationReaders({{2, QStringLiteral("черновик\nвторая строка")}, {4, QStringLiteral("closed")}});
        store.Sessions().SaveSessionWithDraftReaders(SessionMutationState(1100), readers, {});
        // The widths tell the two saves apart: 1280 belongs to the latest checkpoint and 1100 to
        // the previous one.
        store.Sessions().SaveSessionWithDraftReaders(SessionMutationState(1280), readers, {});
    }
    QString Pointer(const char* name) const { return store.SessionDirectory() + u'/' + QLatin1String(name); }
    // Follows a pointer file to its manifest: the file's trimmed text is the name of a checkpoint
    // folder inside the session directory. It reads the pointer from disk at the time of the call,
    // so it has to be called before that pointer is mutated.
    QString Manifest(const char* pointer) const
    {
        return store.SessionDirectory() + u'/' + QString::fromUtf8(ReadFileBytes(Pointer(pointer))).trimmed()
               + QStringLiteral("/manifest.json");
    }
};

ReaderCase SessionLoadCase(std::string name, const std::shared_ptr<SavedSessionProfile>& profile, const QString& target,
                           std::vector<QByteArray> corpus)
{
    // The lambda holds the shared pointer, which keeps the temporary folder and the store alive as
    // long as the case can still run.
    ReaderCase readerCase = FileReaderCase(std::move(name), profile->folder.Path(), target, std::move(corpus), [profile] {
        // Drops the cached session first, so that each load reads the input now on disk and does
        // not answer from an earlier one.
        profile->store.Sessions().InvalidateSessionCache();
        profile->store.Sessions().LoadSession({});
    });
    return readerCase;
}

TEST(SessionMutation, DamagedManifestLoadsFallsBackOrFindsNoneAndChangesNothing)
{
    auto profile = std::make_shared<SavedSessionProfile>();
    // The saved session loads whole before anything is mutated.
    const std::optional<SessionState> saved = profile->store.Sessions().LoadSession({});
    // The emptiness check comes first, so a failed load ends the test before the optional is read.
    // The width of 1280 proves that the second save was the one loaded.
    ASSERT_TRUE(saved && saved->Tabs->size() == 2 && saved->WindowWidth == 1280);
    const QString latest = profile->Manifest("latest.json");
    // Both manifests are valid starting points for mutation, but only the latest one's file is the
    // target; the previous checkpoint stays whole for the fallback.
    std::vector<QByteArray> corpus{ReadFileBytes(latest), ReadFileBytes(profile->Manifest("previous.json"))};
    RunReader(SessionLoadCase("session-manifest", profile, latest, std::move(corpus)));
}

TEST(SessionMutation, DamagedPointerLoadsFallsBackOrFindsNoneAndChangesNothing)
{
    auto profile = std::make_shared<SavedSessionProfile>();
    const QString latest = profile->Pointer("latest.json");
    // The previous pointer's bytes are a valid input too: put into latest.json, they name the
    // older checkpoint, which really exists.
    std::vector<QByteArray> corpus{ReadFileBytes(latest), ReadFileBytes(profile->Pointer("previous.json"))};
    RunReader(SessionLoadCase("session-pointer", profile, latest, std::move(corpus)));
}

} // namespace
} // namespace Velkaris::Testing::Mutation
