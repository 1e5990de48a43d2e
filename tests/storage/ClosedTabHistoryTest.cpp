/*
 * Checks how closed tabs are trimmed and how tabs are removed from saved checkpoints. The first
 * tests call pure functions on lists and layout trees built in memory. The later ones write real
 * checkpoints into a temporary profile, name them as previous and latest, load the session, run
 * one removal and then read the manifests and draft files back from disk. That order matters: the
 * checkpoint must be named before the load, and the bytes to compare must be taken before the
 * removal. Expected lists are compared with their order, so reordering fails as well as loss.
 */
#include "SessionSaveSupport.h"
#include "storage/ClosedTabHistory.h"

#include <gtest/gtest.h>

using namespace Velkaris::Demo;
using namespace Velkaris::Testing;
using Platform::Error;
using Platform::ErrorKind;

namespace {

// Builds a closed tab in memory only. With a draft, the tab carries a reference such as
// "standalone/closed-1000-AB.txt" and a hash, but no file is written, so these tabs suit checks
// that look at the reference and never open the draft.
SessionTab Closed(std::int64_t id, bool withDraft = false)
{
    SessionTab tab = SessionProfile::PlainTab(id);
    if (withDraft) {
        tab.DraftRef = QStringLiteral("standalone/closed-%1-AB.txt").arg(id);
        tab.DraftSha256 = QStringLiteral("AB");
    }
    return tab;
}

std::vector<std::int64_t> IdsOf(const std::vector<SessionTab>& tabs)
{
    std::vector<std::int64_t> ids;
    for (const SessionTab& tab : tabs)
        ids.push_back(tab.Id);
    return ids;
}

// The upper end is excluded: Range(0, 100) gives 0 to 99, and an empty list results when from is
// not below to.
std::vector<std::int64_t> Range(std::int64_t from, std::int64_t to)
{
    std::vector<std::int64_t> ids;
    for (std::int64_t id = from; id < to; ++id)
        ids.push_back(id);
    return ids;
}

// Reads the manifest from disk, so the checks see what was written and not what the store holds in
// memory. The callers dereference the result at once and rely on the manifest being readable.
std::optional<SessionState> ReadManifest(const SessionProfile& profile, const QString& name)
{
    return SessionCheckpointStore::ReadSessionManifest(profile.SessionFile(name + QStringLiteral("/manifest.json")),
                                                       std::stop_token());
}

// Passes only when the action throws Platform::Error with this exact kind and text. An exception
// of another type is not caught here and fails the test by leaving it. The kind check prints
// what() because a wrong kind usually means that a different step refused.
void ExpectError(const std::function<void()>& action, ErrorKind kind, const QString& message)
{
    try {
        action();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), kind) << error.what();
        EXPECT_EQ(error.Message(), message);
    }
}

} // namespace

TEST(ClosedTabHistory, TrimKeepsTheFirstHundredBookmarks)
{
    // 150 bookmarks with drafts at 0, 75 and the end, and a pending reader for bookmark 140.
    std::vector<SessionTab> closed;
    // The three drafts carry ids from 1000 up, so they can't be confused with bookmarks 0 to 149.
    // The list holds 153 entries: 150 plain ones and 3 with drafts.
    closed.push_back(Closed(1000, true));
    for (std::int64_t id = 0; id < 150; ++id) {
        closed.push_back(Closed(id));
        if (id == 75)
            closed.push_back(Closed(1001, true));
    }
    closed.push_back(Closed(1002, true));
    const SessionCheckpointStore::DraftReaderMap readers = Readers({{140, QStringLiteral("pending")}});

    // Trimming changes the list in place, so each run starts from a fresh copy of closed.
    std::vector<SessionTab> trimmed = closed;
    // Drafts do not count towards the hundred. Of the 150 plain bookmarks, 100 to 149 are over the
    // limit, which makes 50, and the pending reader spares 140, so 49 go.
    EXPECT_EQ(SessionCheckpointStore::TrimClosedBookmarks(trimmed, &readers), 49);
    std::vector<std::int64_t> expected = {1000};
    for (std::int64_t id = 0; id < 100; ++id) {
        expected.push_back(id);
        if (id == 75)
            expected.push_back(1001);
    }
    // Bookmark 140 survives in its own place, after 99 and before the last draft; it doesn't push
    // out one of the first hundred.
    expected.push_back(140);
    expected.push_back(1002);
    EXPECT_EQ(IdsOf(trimmed), expected);

    trimmed = closed;
    // Without readers nothing protects 140, so all 50 go and 100 bookmarks plus 3 drafts remain.
    EXPECT_EQ(SessionCheckpointStore::TrimClosedBookmarks(trimmed), 50);
    EXPECT_EQ(trimmed.size(), 103u);

    // The boundary: exactly one hundred bookmarks is still within the limit, so nothing is
    // removed.
    std::vector<SessionTab> hundred;
    for (std::int64_t id = 0; id < 100; ++id)
        hundred.push_back(Closed(id));
    EXPECT_EQ(SessionCheckpointStore::TrimClosedBookmarks(hundred), 0);
    EXPECT_EQ(IdsOf(hundred), Range(0, 100));
}

TEST(ClosedTabHistory, ActiveIndexAfterRemoval)
{
    // The flags in removed stand for the old list, one per tab in order, and active is an index
    // into that same list. Removed tabs before the active one shift it down: active 2 with the
    // first tab gone gives 1. When the active tab itself goes, the index stays and so lands on the
    // next tab, unless it was the last: active 2 of three, with two remaining, is pulled back to
    // 1. With no tabs left the result is 0.
    struct Case
    {
        const char* label;
        std::int32_t active;
        std::vector<bool> removed;
        std::int32_t expected;
    } cases[] = {
        {"the only tab", 0, {true}, 0},
        {"a tab before the active one", 2, {true, false, false, false}, 1},
        {"the active tab, not the last", 1, {false, true, false}, 1},
        {"the active tab, the last", 2, {false, false, true}, 1},
        {"a tab after the active one", 1, {false, false, true}, 1},
        {"an index beyond the list", 9, {true, false, true}, 0},
        {"a negative index", -3, {false, false}, 0},
        {"nothing removed", 2, {false, false, false}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The count of tabs that stay is the upper bound for the new index, so it has to come from
        // the same flags.
        const std::size_t remaining = std::size_t(std::count(c.removed.begin(), c.removed.end(), false));
        EXPECT_EQ(ActiveIndexAfterRemoval(c.active, c.removed, remaining), c.expected);
    }
}

TEST(ClosedTabHistory, LayoutCleaning)
{
    // The tree is root 4, split into group 1 and the split 5, which holds groups 2 and 3. It is
    // built from the leaves up because make_shared copies each node: a change to left after
    // root.First is set would not reach the root.
    WorkspaceLayout left;
    left.GroupId = 1;
    left.Tabs = std::vector<std::int64_t>{1, 2, 3};
    left.ActiveTab = 2;
    WorkspaceLayout right;
    right.GroupId = 2;
    right.Tabs = std::vector<std::int64_t>{4};
    right.ActiveTab = 4;
    WorkspaceLayout bare; // no tab list at all
    bare.GroupId = 3;
    WorkspaceLayout inner;
    inner.GroupId = 5;
    inner.Split = QStringLiteral("Horizontal");
    inner.First = std::make_shared<const WorkspaceLayout>(right);
    inner.Second = std::make_shared<const WorkspaceLayout>(bare);
    WorkspaceLayout root;
    root.GroupId = 4;
    root.Split = QStringLiteral("Vertical");
    root.Ratio = 0.3;
    root.First = std::make_shared<const WorkspaceLayout>(left);
    root.Second = std::make_shared<const WorkspaceLayout>(inner);

    // Tabs 2 and 4 are the active tabs of their groups. The active tab is then cleared and not
    // moved to a neighbour, even in group 1, where 1 and 3 remain.
    const std::optional<WorkspaceLayout> cleaned = ForgetLayoutTabs(root, {2, 4});
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->Split, QStringLiteral("Vertical"));
    EXPECT_EQ(cleaned->Ratio, 0.3);
    EXPECT_EQ(*cleaned->First->Tabs, (std::vector<std::int64_t>{1, 3}));
    EXPECT_FALSE(cleaned->First->ActiveTab);
    EXPECT_EQ(cleaned->Second->GroupId, 5);
    EXPECT_TRUE(cleaned->Second->First->Tabs->empty()); // the group stays, empty
    EXPECT_FALSE(cleaned->Second->First->ActiveTab);
    // A group without a tab list keeps having none, which is different from the empty list that
    // group 2 ends with.
    EXPECT_FALSE(cleaned->Second->Second->Tabs);

    // Tab 9 is in no group, so everything is kept. Using the same root again also shows that the
    // first call left its shared nodes unchanged.
    const std::optional<WorkspaceLayout> untouched = ForgetLayoutTabs(root, {9});
    EXPECT_EQ(*untouched->First->Tabs, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(untouched->First->ActiveTab, 2);
    EXPECT_EQ(untouched->Second->First->ActiveTab, 4);
    EXPECT_FALSE(ForgetLayoutTabs(std::nullopt, {1}));
}

// Removing one tab from the checkpoint "previous.json" names.
TEST(ClosedTabHistory, RemoveFromThePreviousCheckpoint)
{
    SessionProfile profile;
    // Without a previous checkpoint nothing happens.
    EXPECT_NO_THROW(profile.store.Sessions().RemoveHistoryFromPreviousCheckpoint(1, true, std::stop_token()));

    // Id 1 is used twice, once open and once closed, each with its own draft, so the checks can
    // tell which of the two entries a removal took.
    const SessionTab one = profile.DraftTab(1, "one");
    const SessionTab closedOne = profile.DraftTab(1, "closed one", QStringLiteral("closed-"));
    SessionState previous = SessionProfile::State({SessionProfile::PlainTab(2), one}, {closedOne, Closed(3)});
    // Active is an index, not an id: position 1 holds the open tab 1.
    previous.Active = 1;
    const QString previousName = profile.Checkpoint(previous);
    const QString latestName = profile.Checkpoint(SessionProfile::State({SessionProfile::PlainTab(2)}));
    profile.Previous(previousName);
    profile.Latest(latestName);
    profile.store.Sessions().LoadSession(std::stop_token());
    // mid(11) cuts off "standalone/", which is 11 characters long, and leaves the file name that
    // DraftFile takes.
    WaitUntilOlder(profile.DraftFile(closedOne.DraftRef->mid(11)));
    // Kept for the comparison at the end: neither removal may touch the latest checkpoint.
    const QByteArray latestManifest = ReadFileBytes(profile.SessionFile(latestName + QStringLiteral("/manifest.json")));

    // Closed entries only: the open tab 1 and its draft stay.
    profile.store.Sessions().RemoveHistoryFromPreviousCheckpoint(1, false, std::stop_token());
    std::optional<SessionState> after = ReadManifest(profile, previousName);
    EXPECT_EQ(Ids(after->Tabs), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(Ids(after->ClosedTabs), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(after->Active, 1);
    EXPECT_FALSE(QFileInfo::exists(profile.DraftFile(closedOne.DraftRef->mid(11))));
    EXPECT_TRUE(QFileInfo::exists(profile.DraftFile(one.DraftRef->mid(11))));
    EXPECT_TRUE(profile.store.Sessions().CachedFilesAreUnchanged()); // the rewrite is the store's own

    // With open tabs: the active tab goes and the index stays within the list.
    profile.store.Sessions().RemoveHistoryFromPreviousCheckpoint(1, true, std::stop_token());
    // The open tab 1 was active at index 1 and last in the list, so with one tab left the index
    // falls to 0. Its draft goes too, as no entry names it any more.
    after = ReadManifest(profile, previousName);
    EXPECT_EQ(Ids(after->Tabs), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(after->Active, 0);
    EXPECT_FALSE(QFileInfo::exists(profile.DraftFile(one.DraftRef->mid(11))));
    EXPECT_EQ(ReadFileBytes(profile.SessionFile(latestName + QStringLiteral("/manifest.json"))), latestManifest);
}

// Removing tabs from both checkpoints.
TEST(ClosedTabHistory, RemoveTabHistoryFromBothCheckpoints)
{
    // Tab 1 is open with a draft, 5 is closed with a draft, 2 is in both checkpoints, and 6 has a
    // draft file that no manifest names. Closed tab 7 has no draft and is picked by the predicate
    // alone.
    SessionProfile profile;
    const SessionTab secret = profile.DraftTab(1, "secret");
    const SessionTab secretClosed = profile.DraftTab(5, "closed secret", QStringLiteral("closed-"));
    const SessionTab other = profile.DraftTab(2, "other");
    const SessionTab orphan = profile.DraftTab(6, "no checkpoint names me");
    WorkspaceLayout layout;
    layout.Tabs = std::vector<std::int64_t>{2, 1};
    layout.ActiveTab = 1;
    SessionState latest = SessionProfile::State({other, secret, SessionProfile::PlainTab(3)}, {secretClosed, Closed(7)});
    // Index 2 is tab 3. Removing tab 1 in front of it must leave tab 3 active, now at index 1.
    latest.Active = 2;
    latest.Layout = layout;
    // The entry for tab 2 has a key but no value. It must survive as it is, while the entry for
    // tab 1 goes with its tab.
    latest.DetachedDrafts = DetachedDraftMap{{1, 40}, {2, std::nullopt}};
    const SessionState previous = SessionProfile::State({other});
    const QString previousName = profile.Checkpoint(previous);
    const QString latestName = profile.Checkpoint(latest);
    profile.Previous(previousName);
    profile.Latest(latestName);
    const QByteArray previousManifest = ReadFileBytes(profile.SessionFile(previousName + QStringLiteral("/manifest.json")));
    profile.store.Sessions().LoadSession(std::stop_token());
    WaitUntilOlder(profile.DraftFile(orphan.DraftRef->mid(11)));

    const std::vector<SessionTab> removed = profile.store.Sessions().RemoveTabHistory(
        {1, 5}, [](const SessionTab& tab) { return tab.Id == 5 || tab.Id == 7; }, std::stop_token());
    // An id in the set or a match of the predicate is enough. Tab 5 meets both and is still
    // returned once.
    EXPECT_EQ(IdsOf(removed), (std::vector<std::int64_t>{1, 5})); // tab 7 had no draft
    const std::optional<SessionState> after = ReadManifest(profile, latestName);
    EXPECT_EQ(Ids(after->Tabs), (std::vector<std::int64_t>{2, 3}));
    EXPECT_TRUE(after->ClosedTabs->empty());
    EXPECT_EQ(after->Active, 1);
    EXPECT_EQ(*after->Layout->Tabs, (std::vector<std::int64_t>{2}));
    EXPECT_FALSE(after->Layout->ActiveTab);
    EXPECT_EQ(*after->DetachedDrafts, (DetachedDraftMap{{2, std::nullopt}}));
    // The previous checkpoint had none of them and is not rewritten.
    EXPECT_EQ(ReadFileBytes(profile.SessionFile(previousName + QStringLiteral("/manifest.json"))), previousManifest);
    // Drafts of the removed tabs go, those of other tabs stay even when unreferenced.
    EXPECT_EQ(DraftFileNames(profile.store),
              (std::set<QString>{other.DraftRef->mid(11), orphan.DraftRef->mid(11)}));
    // The cache no longer counts: the next save reloads.
    EXPECT_FALSE(profile.store.Sessions().CachedFilesAreUnchanged());
    const SessionState saved = *Save(profile.store, *after);
    EXPECT_EQ(Ids(saved.Tabs), (std::vector<std::int64_t>{2, 3}));
}

TEST(ClosedTabHistory, RemoveTabHistoryRefusals)
{
    // The predicate is left empty, so the id alone selects what to remove.
    const auto remove = [](StorageService& store) {
        store.Sessions().RemoveTabHistory({1}, {}, std::stop_token());
    };
    {
        SessionProfile profile;
        profile.Latest(QStringLiteral("not a checkpoint/"));
        ExpectError([&] { remove(profile.store); }, ErrorKind::InvalidData,
                    QStringLiteral("Не удалось найти контрольную точку для очистки истории."));
    }
    {
        SessionProfile profile;
        // The checkpoint exists here, but its manifest is the JSON value null and yields no
        // session, hence a different message from the one for a name that leads to no checkpoint.
        profile.Latest(profile.CheckpointBytes("null"));
        ExpectError([&] { remove(profile.store); }, ErrorKind::InvalidData,
                    QStringLiteral("Не удалось прочитать контрольную точку для очистки истории."));
    }
    {
        SessionProfile profile;
        const SessionTab tab = profile.DraftTab(1, "one");
        profile.Latest(profile.Checkpoint(SessionProfile::State({tab})));
        // The draft is overwritten after the checkpoint is written, so the manifest stays readable
        // and only the draft's content no longer fits it.
        WriteFileBytes(profile.DraftFile(tab.DraftRef->mid(11)), "damaged");
        profile.store.Sessions().LoadSession(std::stop_token());
        // The case depends on this state: if the load had accepted the session, the removal would
        // not reach the refusal checked below.
        ASSERT_TRUE(profile.store.Sessions().SessionUnavailable());
        profile.store.Sessions().AcquireSessionLock(); // the lock file itself is no change
        const auto before = profile.SessionFiles();
        ExpectError([&] { remove(profile.store); }, ErrorKind::InvalidData,
                    QStringLiteral("Не удалось проверить сеанс. История оставлена без изменений."));
        EXPECT_EQ(profile.SessionFiles(), before);
    }
}
