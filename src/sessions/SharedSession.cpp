/*
 * Decides whether two windows work on the same storage by comparing storage objects first and
 * their cache keys second, and uses that test to pick another window of the session.
 */
#include "sessions/SharedSession.h"

#include "platform/FileSystem.h"
#include "storage/StorageService.h"

#include <QUuid>

namespace Velkaris::Demo::SharedSession {

QString NewWindowKey()
{
    return QStringLiteral("window:") + QUuid::createUuid().toString(QUuid::Id128).toLower();
}

QString WorkspaceCacheKey(const MainWindow& window)
{
    return StorageCacheKey(window.SessionStorage());
}

bool SharesSessionWith(const MainWindow& window, const MainWindow& other)
{
    const StorageService& mine = window.SessionStorage();
    const StorageService& theirs = other.SessionStorage();
    // One shared object settles it at once; two separate objects still match when their keys lead
    // to the same path.
    return &mine == &theirs || Platform::SamePath(StorageCacheKey(mine), StorageCacheKey(theirs));
}

MainWindow* FindOtherSessionWindow(const MainWindow& window)
{
    const auto& windows = window.Session()->Windows;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        // The entry can be null, so it is tested before anything is asked of it.
        MainWindow* other = it->data();
        if (other && other != &window && !other->IsClosed() && other->isVisible() && SharesSessionWith(*other, window))
            return other;
    }
    return nullptr;
}

} // namespace Velkaris::Demo::SharedSession
