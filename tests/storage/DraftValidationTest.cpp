/*
 * Checks how the session store judges stored drafts, first for a single tab and then for a whole
 * checkpoint. Each test builds its own SessionProfile, prepares tabs and draft files through it,
 * breaks some of them on purpose, and calls IsValidDraft or ValidateSessionDrafts. Three outcomes
 * are kept apart: a usable result, a plain refusal (false or an empty optional), and a raised
 * Error for read failures and cancellation. The repair flag decides whether a damaged draft may be
 * replaced by its backup.
 */
#include "SessionProfile.h"

#include <gtest/gtest.h>

using namespace Velkaris::Demo;
using namespace Velkaris::Testing;
using Platform::Error;
using Platform::ErrorKind;

namespace {

// Takes the tab by value, so the caller's tab keeps its own reference. The recorded hash stays as
// it was; a case that must do without one resets DraftSha256 itself.
SessionTab WithRef(SessionTab tab, const QString& reference)
{
    tab.DraftRef = reference;
    return tab;
}

TEST(DraftValidation, ValidityOfOneDraft)
{
    SessionProfile profile;
    const SessionTab good = profile.DraftTab(1, "text");
    // Makes a folder where a draft file would be, so the reference in the "folder" case exists on
    // disk without naming a regular file.
    QDir().mkpath(profile.DraftFile(QStringLiteral("folder.txt")));
    struct Case
    {
        const char* name;
        SessionTab tab;
        bool valid;
    };
    const Case cases[] = {
        {"intact", good, true},
        {"hash stored in lower case", Platform::With(good, [](SessionTab& t) { t.DraftSha256 = t.DraftSha256->toLower(); }), true},
        {"no hash, file exists", Platform::With(good, [](SessionTab& t) { t.DraftSha256.reset(); }), true},
        {"other content", Platform::With(good, [](SessionTab& t) { t.DraftSha256 = Platform::Sha256Hex("x"); }), false},
        {"missing", WithRef(good, QStringLiteral("standalone/gone.txt")), false},
        {"missing without hash", Platform::With(WithRef(good, QStringLiteral("standalone/gone.txt")), [](SessionTab& t) { t.DraftSha256.reset(); }), false},
        {"folder", WithRef(good, QStringLiteral("standalone/folder.txt")), false},
        {"refused reference", WithRef(good, QStringLiteral("standalone/a/b")), false},
        {"legacy while import is off", WithRef(good, QStringLiteral("legacy/checkpoint-1/draft-0.txt")), false},
    };
    for (const Case& c : cases) {
        // The last argument asks for read failures to be raised. No case in the table counts as
        // one, not even the missing file, so both settings must give the same answer.
        EXPECT_EQ(profile.store.Sessions().IsValidDraft(c.tab, {}, false), c.valid) << c.name;
        EXPECT_EQ(profile.store.Sessions().IsValidDraft(c.tab, {}, true), c.valid) << c.name;
    }

    // A file that cannot be read is invalid, or raised when the caller asks.
    const SessionTab unreadable = WithRef(good, QStringLiteral("standalone/") + UnreadableName(QStringLiteral("x")));
    EXPECT_FALSE(profile.store.Sessions().IsValidDraft(unreadable, {}, false));
    try {
        profile.store.Sessions().IsValidDraft(unreadable, {}, true);
        FAIL() << "a read failure is hidden";
    } catch (const Error& error) {
        EXPECT_TRUE(SessionCheckpointStore::IsCheckpointReadFailure(error));
    }

    std::stop_source stop;
    // The draft is intact and raising is off, yet the call must throw: a stop request is not
    // reported as an invalid draft.
    stop.request_stop();
    EXPECT_THROW(profile.store.Sessions().IsValidDraft(good, stop.get_token(), false), Error);
}

TEST(DraftValidation, CheckpointWithoutDraftsIsReturnedItself)
{
    SessionProfile profile;
    const SessionState state = SessionProfile::State({SessionProfile::PlainTab(1), SessionProfile::PlainTab(2)});
    for (const bool repair : {false, true}) {
        const std::optional<SessionState> result = profile.store.Sessions().ValidateSessionDrafts(state, repair, {});
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, state); // the same lists: nothing was copied
    }
    SessionState noClosed = state;
    noClosed.ClosedTabs = {};
    EXPECT_EQ(profile.store.Sessions().ValidateSessionDrafts(noClosed, false, {}), noClosed);
}

TEST(DraftValidation, DamagedDraftsRejectOrRepair)
{
    SessionProfile profile;
    const SessionTab open = profile.DraftTab(1, "open draft");
    const SessionTab closed = profile.DraftTab(2, "closed draft", QStringLiteral("closed-"));
    const SessionTab plain = SessionProfile::PlainTab(3);
    // The backups hold the recorded content; the drafts are then changed by one byte.
    WriteFileBytes(profile.DraftFile(open.DraftRef->mid(11) + QStringLiteral(".bak")), "open draft");
    // DraftRef starts with "standalone/", which is 11 characters, so mid(11) leaves the bare file
    // name. Old and new content are both 10 bytes long, so the length cannot reveal the change and
    // the hash has to.
    WriteFileBytes(profile.DraftFile(open.DraftRef->mid(11)), "open drafT");
    const SessionState state = SessionProfile::State({plain, open}, {closed});

    // Latest: no repair.
    EXPECT_EQ(profile.store.Sessions().ValidateSessionDrafts(state, false, {}), std::nullopt);

    // Previous: the open tab switches to its backup, everything else is kept.
    const std::optional<SessionState> repaired = profile.store.Sessions().ValidateSessionDrafts(state, true, {});
    ASSERT_TRUE(repaired);
    ASSERT_EQ(Ids(repaired->Tabs), (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(repaired->Tabs->at(0), plain);
    EXPECT_EQ(repaired->Tabs->at(1).DraftRef, *open.DraftRef + QStringLiteral(".bak"));
    // The hash is kept across the switch because the backup holds exactly the content that was
    // recorded.
    EXPECT_EQ(repaired->Tabs->at(1).DraftSha256, open.DraftSha256);
    EXPECT_EQ(repaired->ClosedTabs->at(0), closed);
    EXPECT_EQ(profile.store.Sessions().LoadDraft(repaired->Tabs->at(1), {}), QStringLiteral("open draft"));

    // Without a valid backup, or for a draft that is not primary, the checkpoint is rejected.
    WriteFileBytes(profile.DraftFile(open.DraftRef->mid(11) + QStringLiteral(".bak")), "open drafX");
    EXPECT_EQ(profile.store.Sessions().ValidateSessionDrafts(state, true, {}), std::nullopt);

    QDir().mkpath(profile.SessionFile(QStringLiteral("checkpoint-1")));
    WriteFileBytes(profile.SessionFile(QStringLiteral("checkpoint-1/draft.txt")), "changed");
    WriteFileBytes(profile.SessionFile(QStringLiteral("checkpoint-1/draft.txt.bak")), "kept");
    // The backup beside this draft matches the recorded hash, so the rejection comes from where
    // the reference points, not from a bad backup: "checkpoint-1/" does not get the switch to
    // ".bak" that "standalone/" gets.
    SessionTab inCheckpoint = SessionProfile::PlainTab(4);
    inCheckpoint.DraftRef = QStringLiteral("checkpoint-1/draft.txt");
    inCheckpoint.DraftSha256 = Platform::Sha256Hex("kept");
    EXPECT_EQ(profile.store.Sessions().ValidateSessionDrafts(SessionProfile::State({plain}, {inCheckpoint}), true, {}),
              std::nullopt);
}

TEST(DraftValidation, ReadFailuresReachTheLoaderOnlyWithoutRepair)
{
    SessionProfile profile;
    SessionTab unreadable = profile.DraftTab(1, "x");
    unreadable.DraftRef = QStringLiteral("standalone/") + UnreadableName(QStringLiteral("session-1-")) + QStringLiteral(".txt");
    const SessionState state = SessionProfile::State({unreadable});
    try {
        profile.store.Sessions().ValidateSessionDrafts(state, false, {});
        FAIL() << "a read failure is hidden from the latest checkpoint's check";
    } catch (const Error& error) {
        EXPECT_TRUE(SessionCheckpointStore::IsCheckpointReadFailure(error));
    }
    // With repair on, the same unreadable draft gives an empty result instead of an Error.
    EXPECT_EQ(profile.store.Sessions().ValidateSessionDrafts(state, true, {}), std::nullopt);

    std::stop_source stop;
    stop.request_stop();
    // This tab has no draft to read, so the throw shows that the token is honoured even when there
    // is no file work to do.
    const SessionState plain = SessionProfile::State({SessionProfile::PlainTab(1)});
    EXPECT_THROW(profile.store.Sessions().ValidateSessionDrafts(plain, true, stop.get_token()), Error);
}

} // namespace
