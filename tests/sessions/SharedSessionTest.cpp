/*
 * Checks which storage a session hands to a window and which windows count as working on the same
 * one. A storage is looked up by workspace and window key, can be lent to a further pair, and
 * gives the key for lists such as the closed tabs. Windows made from one session share its id
 * counter even when their storages differ.
 */
#include "WindowTestSupport.h"

#include "sessions/SharedSession.h"
#include "storage/StorageService.h"
#include "window/AsyncSlot.h"

#include <QRegularExpression>

#include <QDir>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::StorageService;

class SharedSessionTest : public WindowTest
{
};

TEST_F(SharedSessionTest, StoragesAreFoundByWorkspaceAndWindowKey)
{
    auto session = std::make_shared<MainWindow::WorkspaceSession>();
    StorageService& defaults = session->DefaultStore();
    const QString other = QStringLiteral("window:0123456789abcdef0123456789abcdef");
    const QString workspace = QStringLiteral("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(&session->GetStorage(QStringLiteral("default"), QStringLiteral("primary"), false), &defaults);
    // With `true` the window key doesn't count and the workspace's main storage comes back. The
    // lookup must leave nothing behind for this pair, since the same pair with `false` gets a
    // storage of its own next.
    EXPECT_EQ(&session->GetStorage(QStringLiteral("default"), other, true), &defaults);
    StorageService& separate = session->GetStorage(QStringLiteral("default"), other, false);
    EXPECT_NE(&separate, &defaults);
    EXPECT_EQ(&session->GetStorage(QStringLiteral("default"), other, false), &separate);
    StorageService& ofWorkspace = session->GetStorage(workspace, QStringLiteral("primary"), true);
    EXPECT_NE(&ofWorkspace, &defaults);
    EXPECT_NE(&ofWorkspace, &separate);
    EXPECT_EQ(&session->GetStorage(workspace, QStringLiteral("primary"), false), &ofWorkspace);
    // The default store is served without an entry in the map, so code that walks `Storages()` has
    // to take it into account separately.
    EXPECT_EQ(session->Storages().count({QStringLiteral("default"), QStringLiteral("primary")}), 0u);

    // A lent pair is forgotten only by the storage it was lent.
    const QString moved = QStringLiteral("window:fedcba9876543210fedcba9876543210");
    session->ShareSession(QStringLiteral("default"), moved, separate);
    EXPECT_EQ(&session->GetStorage(QStringLiteral("default"), moved, false), &separate);
    // The pair was lent `separate`, so a release that names `ofWorkspace` has no effect.
    session->ReleaseSharedSession(QStringLiteral("default"), moved, ofWorkspace);
    EXPECT_TRUE(session->IsSharedSession(QStringLiteral("default"), moved));
    EXPECT_EQ(&session->GetStorage(QStringLiteral("default"), moved, false), &separate);
    session->ReleaseSharedSession(QStringLiteral("default"), moved, separate);
    EXPECT_FALSE(session->IsSharedSession(QStringLiteral("default"), moved));
    // Once released, the pair no longer leads to the borrowed storage.
    EXPECT_NE(&session->GetStorage(QStringLiteral("default"), moved, false), &separate);
}

TEST_F(SharedSessionTest, StorageKeysIgnoreTrailingSeparatorsButKeepLetterCase)
{
    const QString base = m_files.Path();
    auto first = StorageService::OpenWorkspace(base, QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), QStringLiteral("primary"));
    auto session = std::make_shared<MainWindow::WorkspaceSession>();
    const QString key = Demo::StorageCacheKey(*first);
    EXPECT_FALSE(key.endsWith(u'/'));
    EXPECT_EQ(key, QDir::cleanPath(first->DataRoot()));
    // Two data roots that differ only in letter case are two storages on Linux.
    auto upper = StorageService::OpenWorkspace(base, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), QStringLiteral("primary"));
    // Where both ids end in the same data root there is nothing to tell apart, and the checks are
    // skipped.
    if (upper->DataRoot() != first->DataRoot()) {
        EXPECT_NE(Demo::StorageCacheKey(*upper), key);
        EXPECT_NE(session->GetClosedTabs(*upper), session->GetClosedTabs(*first));
    }
    EXPECT_EQ(session->GetClosedTabs(*first), session->GetClosedTabs(*first));
}

TEST_F(SharedSessionTest, WindowsShareASessionWhenTheyWorkOnOneStorage)
{
    MainWindow* first = MakeWindow();
    MainWindow* shared = MakeWindow(true, first->Session(), QStringLiteral("primary"));
    MainWindow* own = MakeWindow(true, first->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    MainWindow* hidden = MakeWindow(false, first->Session());
    EXPECT_TRUE(Demo::SharedSession::SharesSessionWith(*first, *shared));
    EXPECT_FALSE(Demo::SharedSession::SharesSessionWith(*first, *own));
    // The search skips `own`, which has another storage, and `hidden`, which was made with
    // `false`.
    EXPECT_EQ(Demo::SharedSession::FindOtherSessionWindow(*first), shared);
    // Three other windows exist, but none of them works on this storage.
    EXPECT_EQ(Demo::SharedSession::FindOtherSessionWindow(*own), nullptr);
    // This search doesn't ask about storage, so it may return a window with a different one.
    EXPECT_EQ(first->FindOtherWindow(), own);
    (void)hidden;
    const QString key = Demo::SharedSession::NewWindowKey();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^window:[0-9a-f]{32}$")).match(key).hasMatch());
    // Ids are unique across the windows of a session.
    EXPECT_NE(first->NextId(), own->NextId());
}

} // namespace
} // namespace Velkaris::Testing
