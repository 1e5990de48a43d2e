#pragma once

#include "window/WorkspaceSession.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <set>
#include <utility>

namespace Velkaris::Demo {

class StorageService;

// Moving tabs between windows: where a torn-out tab's window goes, whether a tab's stored
// draft may change storage, and the tracking of drafts that a secondary window's storage
// must hand back to its workspace's primary storage.
namespace TabTransfer {

// The window of a tab dropped at `drop` (screen point, logical pixels): its top-left corner at
// the drop less (65, 18), narrowed to the working area (never below its minimum), and kept
// on it. Without a screen under the point the corner is the drop less (65, 18) and the size
// stays.
struct Placement
{
    QPoint Position;
    QSize Size;
    bool operator==(const Placement&) const = default;
};
Placement PlaceTabWindow(QPoint drop, QSize size, QSize minimum, std::optional<QRect> workArea);

inline const QString PagedDraftMessage =
    QStringLiteral("Для переноса постраничного черновика в другой сеанс используйте «Сохранить копию…».");
inline const QString DeferredDraftMessage =
    QStringLiteral("Сначала откройте сохранённый черновик, чтобы перенести его в другой сеанс.");
// None: the tab may move; otherwise why its stored draft cannot leave its storage.
std::optional<QString> StoredDraftRefusal(const MainWindow::WorkTab& tab, bool sameStorage);

// (source storage, primary storage) for drafts of a secondary window's storage.
using RecoveryPair = std::pair<StorageService*, StorageService*>;
inline const QString OtherWorkspaceMessage =
    QStringLiteral("Окно черновика уже связано с другим рабочим пространством.");
// None when the source is the workspace's primary storage itself.
std::optional<RecoveryPair> PrepareDetachedDraftRecovery(MainWindow::WorkspaceSession& session, StorageService& source,
                                                         const QString& workspaceId);
// The window's own pair: none for the primary window and the empty start.
std::optional<RecoveryPair> PrepareDetachedDraftRecovery(MainWindow& window);
// Tracks the source id (an existing destination is never replaced here).
void RecordDetachedDraft(MainWindow::WorkspaceSession& session, std::int64_t sourceId, const RecoveryPair& pair,
                         std::optional<std::int64_t> destination);
// A new untitled tab of a secondary window: its draft will go back to the primary storage.
void TrackDetachedDraft(MainWindow& window, const MainWindow::WorkTab& tab);
// The id the draft has in the primary session: the recorded one while no open tab uses it,
// else a new one (recorded).
std::int64_t GetDetachedDraftDestinationId(MainWindow::WorkspaceSession& session,
                                           MainWindow::WorkspaceSession::DetachedDraftRecovery& recovery,
                                           std::int64_t sourceId, const std::set<std::int64_t>& idsInUse);

} // namespace TabTransfer

} // namespace Velkaris::Demo
