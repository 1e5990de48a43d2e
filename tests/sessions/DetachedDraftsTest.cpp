#include "SessionsTestSupport.h"

#include "platform/Errors.h"
#include "sessions/DetachedDrafts.h"
#include "window/TabTransfer.h"
#include "storage/DraftFiles.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalogStore.h"
#include "window/WorkspaceSession.h"

namespace Velkaris::Testing {
namespace {

using Demo::DetachedDrafts;
using Demo::MainWindow;
using Demo::SessionTab;

const QString SecondaryKey = QStringLiteral("window:22222222222222222222222222222222");

class DetachedDraftsTest : public SessionsTest
{
protected:
    static std::vector<SessionTab> ClosedOf(MainWindow* window)
    {
        return *window->Session()->GetClosedTabs(window->SessionStorage());
    }
};

TEST_F(DetachedDraftsTest, ASecondaryWindowsSavedDraftsGoToThePrimaryClosedListOnceUnderNewIds)
{
    MainWindow* primary = MakeWindow();
    MainWindow* secondary = MakeWindow(true, primary->Session(), SecondaryKey);
    MainWindow::WorkTab* tab = secondary->AddUntitledTab(QStringLiteral("secret draft\nline two"), true);
    const std::int64_t sourceId = tab->Id;
    Wait(secondary->SaveSessionAsync());
    const std::optional<Demo::SessionState> stored = secondary->SessionStorage().Sessions().LoadSession(std::stop_token());
    ASSERT_TRUE(stored && stored->Tabs && stored->Tabs->size() == 1u);
    const SessionTab savedDraft = stored->Tabs->front();
    ASSERT_TRUE(savedDraft.DraftRef);

    Wait(SessionsOf(secondary).Detached().PreserveDetachedDraftsOnCloseAsync(std::nullopt));

    const std::vector<SessionTab> closed = ClosedOf(primary);
    ASSERT_FALSE(closed.empty());
    const SessionTab& handed = closed.front();
    EXPECT_NE(handed.Id, sourceId);
    ASSERT_TRUE(handed.DraftRef);
    EXPECT_EQ(DraftText(handed), QStringLiteral("secret draft\nline two"));
    EXPECT_TRUE(handed.ClosedAtMs.has_value());
    // The storage was handed back: no tracking is left for it.
    EXPECT_FALSE(primary->Session()->DetachedDraftRecoveries.contains(&secondary->SessionStorage()));

    // The same draft merged again (a close repeated after a failure) is not added twice.
    Demo::TabTransfer::RecordDetachedDraft(*primary->Session(), sourceId,
                                           {&secondary->SessionStorage(), &primary->SessionStorage()}, handed.Id);
    // A merge that writes forgets the primary's checkpoint fingerprint; one that skips does not.
    const QString primaryKey = Demo::StorageCacheKey(primary->SessionStorage());
    primary->Session()->CheckpointFingerprints[primaryKey] = 42;
    Wait(SessionsOf(secondary).Detached().MergeDetachedDraftsAsync(secondary->SessionStorage(), {savedDraft},
                                                                   std::stop_token()));
    const std::vector<SessionTab> again = ClosedOf(primary);
    EXPECT_EQ(std::count_if(again.begin(), again.end(), [&](const SessionTab& entry) { return entry.Id == handed.Id; }), 1);
    EXPECT_EQ(again.size(), closed.size());
    EXPECT_EQ(primary->Session()->CheckpointFingerprints[primaryKey], std::optional<std::uint64_t>(42));
}

TEST_F(DetachedDraftsTest, AnUnsavedDraftOrAnEmptyWindowHandsBackNothing)
{
    MainWindow* primary = MakeWindow();
    MainWindow* secondary = MakeWindow(true, primary->Session(), SecondaryKey);
    // An empty untitled tab needs no draft: nothing is written, nothing refused.
    secondary->AddUntitledTab(QString(), true);
    Wait(secondary->SaveSessionAsync());
    const std::size_t before = ClosedOf(primary).size();
    Wait(SessionsOf(secondary).Detached().PreserveDetachedDraftsOnCloseAsync(std::nullopt));
    EXPECT_EQ(ClosedOf(primary).size(), before);

    // Text typed after the last checkpoint has no stored draft yet: the close is refused.
    MainWindow* third = MakeWindow(true, primary->Session(), QStringLiteral("window:33333333333333333333333333333333"));
    third->AddUntitledTab(QStringLiteral("not saved yet"), true);
    QString message;
    try {
        Wait(SessionsOf(third).Detached().PreserveDetachedDraftsOnCloseAsync(std::nullopt));
    } catch (const Demo::Platform::Error& error) {
        message = error.Message();
    }
    EXPECT_EQ(message, DetachedDrafts::UnsavedDraft);
    EXPECT_EQ(ClosedOf(primary).size(), before);
}

// A window the catalogue reopens at every start showed another workspace in an earlier run;
// that workspace's storage of the window's key still holds a draft. Closing the window for
// good hands the draft to that workspace's primary storage; a window the catalogue does
// not reopen, a lent storage or the update restart's close (which keeps the reopened
// windows' storages) leaves it where it is.
TEST_F(DetachedDraftsTest, ARestorableWindowHandsBackDraftsOfWorkspacesItShowedInEarlierRuns)
{
    struct Case
    {
        const char* Why;
        bool Assigned;
        bool Lent;
        bool Restart;
        bool HandedBack;
        std::size_t KeptStores; // the update restart keeps these of the window's storages
    };
    const std::vector<Case> cases{
        {"closed for good", true, false, false, true, 2},
        {"not reopened by the catalogue", false, false, false, false, 0},
        {"on a lent storage", true, true, false, false, 1},
        {"closed by the update restart", true, false, true, false, 2},
    };
    MainWindow* primary = MakeWindow();
    const auto session = primary->Session();
    Demo::WorkspaceCatalogStore& catalog = session->CatalogStore();
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Why);
        ++number;
        const QString key = QStringLiteral("window:%1").arg(number, 32, 10, QLatin1Char('0'));
        const QString earlierText = QStringLiteral("written in an earlier run %1").arg(number);
        const QString logs =
            catalog.CreateWithCatalog(QStringLiteral("Логи %1").arg(number), QString(), QString(), QString(), {})
                .first.Id;

        // The earlier run: the window showed "logs" and left a draft in its own storage there.
        Demo::StorageService& earlier = session->GetStorage(logs, key, false);
        Demo::SessionState state;
        SessionTab draft;
        draft.Id = 7000 + number;
        state.Tabs = std::vector<SessionTab>{draft};
        Demo::SessionCheckpointStore::DraftReaderMap readers;
        readers[draft.Id] = [earlierText] { return std::make_unique<Demo::StringDraftReader>(earlierText); };
        earlier.Sessions().SaveSessionWithDraftReaders(state, readers, {});
        if (test.Lent)
            session->ShareSession(logs, key, session->GetStorage(logs, QStringLiteral("primary"), false));
        if (test.Assigned)
            catalog.SetWindowWorkspace(QStringLiteral("default"), key, {});
        session->Catalog = std::make_shared<Demo::WorkspaceCatalog>(catalog.Load({}));

        // This run: the window shows "default" and never looked at "logs".
        MainWindow* window = MakeWindow(true, session, key);
        EXPECT_EQ(MainWindow::RestorableAssignedStores({QPointer<MainWindow>(window)}).size(), test.KeptStores);
        std::optional<std::vector<const Demo::StorageService*>> keep;
        if (test.Restart)
            keep = MainWindow::RestorableAssignedStores({QPointer<MainWindow>(window)});
        Demo::StorageService& logsPrimary = session->GetStorage(logs, QStringLiteral("primary"), false);
        auto handed = [&] {
            std::vector<QString> texts;
            const std::optional<Demo::SessionState> stored = logsPrimary.Sessions().LoadSession({});
            if (stored && stored->ClosedTabs)
                for (const SessionTab& entry : *stored->ClosedTabs)
                    texts.push_back(logsPrimary.Sessions().LoadDraft(entry, {}).value_or(QStringLiteral("<none>")));
            return texts;
        };
        const std::vector<QString> expected = test.HandedBack ? std::vector<QString>{earlierText} : std::vector<QString>{};
        Wait(SessionsOf(window).Detached().PreserveDetachedDraftsOnCloseAsync(keep));
        EXPECT_EQ(handed(), expected);
        // The earlier storage itself is never changed.
        const std::optional<Demo::SessionState> left = earlier.Sessions().LoadSession({});
        ASSERT_TRUE(left && left->Tabs);
        EXPECT_EQ(left->Tabs->size(), 1u);
    }
}

} // namespace
} // namespace Velkaris::Testing
