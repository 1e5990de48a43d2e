#pragma once

#include "storage/WorkspaceCatalog.h"
#include "window/MainWindow.h"

#include <QCoroTask>

#include <vector>

namespace Velkaris::Demo {

class StorageService;

// Copies between workspace storages and the publication of a changed catalogue: what
// creating, duplicating and opening a further window on a workspace share.
namespace WorkspaceCopying {

inline const QString UnavailableSourceMessage =
    QStringLiteral("Рабочее пространство недоступно для записи. Перезапустите приложение перед копированием.");

// Copies the source's checkpointed session, with its own copies of the drafts, into the
// target. A source that never had a session copies nothing; an unreadable one is refused.
QCoro::Task<> CopyWorkspaceSessionAsync(MainWindow& window, StorageService& source, StorageService& target);
// The new workspace's "primary" storage and this window's own storage get a copy of the
// session source, and the archived drafts of every archive source.
QCoro::Task<> CopyWorkspaceAsync(MainWindow& window, QString newId, StorageService& sessionSource,
                                 std::vector<StorageService*> archiveSources);

// Sets the session's catalogue and brings every window's workspace button up to date.
void PublishWorkspaceCatalog(MainWindow& window, const WorkspaceCatalog& catalog);
// Makes a created workspace known to every window (appended when the catalogue lacks it).
void PublishCreatedWorkspace(MainWindow& window, const WorkspaceEntry& entry, const WorkspaceCatalog& catalog);

// Loads the catalogue into the session when none is loaded yet.
QCoro::Task<> EnsureCatalogAsync(MainWindow& window);

} // namespace WorkspaceCopying

} // namespace Velkaris::Demo
