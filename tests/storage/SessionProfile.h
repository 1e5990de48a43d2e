#pragma once

// A data root built by a test in a temporary folder: drafts, checkpoint folders and pointer
// files written directly, so that damaged profiles can be made on purpose.

#include "common/TestSupport.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "storage/SessionRecords.h"
#include "storage/ProfileJsonDescriptions.h"
#include "storage/StorageService.h"

#include <QDir>
#include <QDirIterator>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace Velkaris::Testing {

using Demo::SessionState;
using Demo::SessionTab;
using Demo::StorageService;

struct SessionProfile
{
    TempFolder temp;
    StorageService store;
    int checkpoints = 0;

    explicit SessionProfile(bool legacyImportDisabled = true) : store(temp.Path(), legacyImportDisabled) {}

    QString SessionFile(const QString& name) const { return store.SessionDirectory() + u'/' + name; }
    QString DraftFile(const QString& name) const { return DraftsFolder(store.DataRoot()) + u'/' + name; }

    // Writes a session draft of the tab and returns the tab referring to it.
    SessionTab DraftTab(std::int64_t id, const QByteArray& bytes, const QString& prefix = QStringLiteral("session-")) const
    {
        const QString hash = Demo::Platform::Sha256Hex(bytes);
        const QString name = prefix + QString::number(id) + u'-' + hash + QStringLiteral(".txt");
        WriteFileBytes(DraftFile(name), bytes);
        SessionTab tab;
        tab.Id = id;
        tab.DraftRef = QStringLiteral("standalone/") + name;
        tab.DraftSha256 = hash;
        return tab;
    }
    static SessionTab PlainTab(std::int64_t id, const QString& path = QStringLiteral("/tmp/file.txt"))
    {
        SessionTab tab;
        tab.Id = id;
        tab.Path = path;
        return tab;
    }
    static SessionState State(std::vector<SessionTab> tabs, std::vector<SessionTab> closed = {})
    {
        SessionState state;
        state.Tabs = std::move(tabs);
        state.ClosedTabs = std::move(closed);
        return state;
    }

    // Writes a new checkpoint folder (names sort in creation order) and returns its name.
    QString Checkpoint(const SessionState& state)
    {
        return CheckpointBytes(Demo::Platform::SerializeJson(state, Demo::ProfileJsonDescriptions::SessionState()));
    }
    QString CheckpointBytes(const QByteArray& manifest)
    {
        const QString name = QStringLiteral("checkpoint-%1-%2")
                                 .arg(++checkpoints, 16, 16, QChar(u'0'))
                                 .arg(QStringLiteral("0123456789abcdef0123456789abcdef"));
        QDir().mkpath(SessionFile(name));
        WriteFileBytes(SessionFile(name) + QStringLiteral("/manifest.json"), manifest);
        return name;
    }
    void Latest(const QString& text) const { WriteFileBytes(SessionFile(QStringLiteral("latest.json")), text.toUtf8()); }
    void Previous(const QString& text) const { WriteFileBytes(SessionFile(QStringLiteral("previous.json")), text.toUtf8()); }

    // Every file below the session folder with its bytes (relative path -> content).
    std::map<QString, QByteArray> SessionFiles(const QString& under = {}) const
    {
        const QString root = under.isEmpty() ? store.SessionDirectory() : under;
        std::map<QString, QByteArray> files;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.emplace(path.mid(root.size() + 1), ReadFileBytes(path));
        }
        return files;
    }
};

// The tab ids of a list, in order.
inline std::vector<std::int64_t> Ids(const Demo::Platform::Shared<std::vector<SessionTab>>& tabs)
{
    std::vector<std::int64_t> ids;
    if (tabs)
        for (const SessionTab& tab : *tabs)
            ids.push_back(tab.Id);
    return ids;
}

// A name the kernel refuses to look up (ENAMETOOLONG): the one failure to read a file that
// a test can make without privileges, standing for a disk or permission error.
inline QString UnreadableName(const QString& prefix)
{
    return prefix + QString(300, u'x');
}

} // namespace Velkaris::Testing
