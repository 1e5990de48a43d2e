#include "SessionsTestSupport.h"

#include "platform/Errors.h"
#include "sessions/DetachedDrafts.h"
#include "window/TabTransfer.h"
#include "storage/StorageService.h"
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
    const std::optional<Demo::SessionState> stored = secondary->SessionStorage().LoadSessionAsync(std::stop_token());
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

} // namespace
} // namespace Velkaris::Testing
