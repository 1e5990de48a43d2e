#pragma once

#include "common/QStringPrinter.h"

// Helpers of the session save tests: reader maps over strings, and what a profile on disk
// holds after a save (the checkpoint folders, the draft files, the loaded session).

#include "SessionProfile.h"
#include "storage/DraftFiles.h"

#include <QDir>


#include <chrono>
#include <initializer_list>
#include <ostream>
#include <set>
#include <thread>
#include <utility>

namespace Velkaris::Testing {

using Demo::SessionCheckpointStore;
using Demo::StringDraftReader;

// A session as its manifest bytes: records compare their lists by identity, this by value.
inline std::string Json(const std::optional<SessionState>& state)
{
    if (!state)
        return "<none>";
    return Demo::Platform::SerializeJson(*state, Demo::ProfileJsonDescriptions::SessionState()).toStdString();
}

// Waits (a few milliseconds at most) until the file system's clock has passed the file's
// last change: pruning spares closed drafts changed since the operation began.
inline void WaitUntilOlder(const QString& path)
{
    const std::int64_t changed = SessionCheckpointStore::ChangedTicks(path);
    while (SessionCheckpointStore::FileClockNowTicks() <= changed)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Tab id -> text, as the save's reader map.
inline SessionCheckpointStore::DraftReaderMap Readers(std::initializer_list<std::pair<std::int64_t, QString>> texts)
{
    SessionCheckpointStore::DraftReaderMap readers;
    for (const auto& [id, text] : texts)
        readers[id] = [text] { return std::make_unique<StringDraftReader>(text); };
    return readers;
}

inline std::optional<SessionState> Save(StorageService& store, const SessionState& state,
                                        const SessionCheckpointStore::DraftReaderMap& readers = {}, bool keepClosed = false)
{
    return store.Sessions().SaveSessionWithDraftReaders(state, readers, std::stop_token(), keepClosed);
}

inline QString Trimmed(const QString& path)
{
    return QString::fromUtf8(ReadFileBytes(path)).trimmed();
}

// Names of the checkpoint folders in the session folder.
inline std::set<QString> CheckpointFolders(const StorageService& store)
{
    const QStringList names = QDir(store.SessionDirectory()).entryList({QStringLiteral("checkpoint-*")}, QDir::Dirs);
    return {names.begin(), names.end()};
}

// Names of the files in the drafts folder.
inline std::set<QString> DraftFileNames(const StorageService& store)
{
    const QStringList names = QDir(DraftsFolder(store.DataRoot())).entryList(QDir::Files | QDir::Hidden);
    return {names.begin(), names.end()};
}

// The text of every tab's draft (open, then closed) by tab id; a draft that is missing or
// does not match its hash reads as "<damaged>".
inline std::map<std::int64_t, QString> DraftTexts(const StorageService& store, const SessionState& session)
{
    std::map<std::int64_t, QString> texts;
    for (const auto* list : {session.Tabs.Get(), session.ClosedTabs.Get()}) {
        if (!list)
            continue;
        for (const SessionTab& tab : *list) {
            if (!tab.DraftRef)
                continue;
            try {
                texts[tab.Id] = store.Sessions().LoadDraft(tab, std::stop_token()).value_or(QString());
            } catch (const std::exception&) {
                texts[tab.Id] = QStringLiteral("<damaged>");
            }
        }
    }
    return texts;
}

} // namespace Velkaris::Testing
