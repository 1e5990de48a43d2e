/*
 * Exercises how the session store loads a chain of checkpoints, falls back when part of the chain
 * is damaged, and sets a damaged chain aside on the next save. The tests work on real files:
 * checkpoint folders with a manifest, the two pointer files that name them, and the drafts the
 * tabs refer to. Damage done before a load shows the fallback, while a change made after it shows
 * whether the cache notices, so the order of the two decides what a test proves. The outcome is
 * read from the returned session, the store's status flags and the files left on disk.
 */
#include "SessionSaveSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

using namespace Velkaris::Demo;
using namespace Velkaris::Testing;
using Platform::Error;
using Platform::ErrorKind;

namespace {

// Bounds-checked access, so a wrong index throws std::out_of_range instead of reading past the
// end. The pointer must hold a vector, and the returned reference is valid only while that vector
// lives.
const SessionTab& At(const Platform::Shared<std::vector<SessionTab>>& tabs, std::size_t index)
{
    return tabs->at(index);
}

// A profile whose latest checkpoint holds tabs 1 (draft "one"), 2 (draft "two") and closed
// tab 5 (draft "five"), and whose previous checkpoint holds tab 1 (its own draft "old one")
// and the plain tab 3.
struct Chain
{
    SessionProfile profile;
    SessionState latest;
    SessionState previous;
    QString latestName;
    QString previousName;

    // The import of old sessions is off by default, so a load that finds no pointer file has no
    // other session to take up.
    explicit Chain(bool legacyImportDisabled = true) : profile(legacyImportDisabled)
    {
        // Tab 1 is in both checkpoints with different text, so its content tells which one a
        // loaded tab came from. Tab 3 exists only here, tabs 2 and 5 only in the latest
        // checkpoint.
        previous = SessionProfile::State({profile.DraftTab(1, "old one"), SessionProfile::PlainTab(3)});
        latest = SessionProfile::State({profile.DraftTab(1, "one"), profile.DraftTab(2, "two")},
                                       {profile.DraftTab(5, "five", QStringLiteral("closed-"))});
        // The checkpoints are written before the pointers, because the pointers need the folder
        // names that Checkpoint returns.
        previousName = profile.Checkpoint(previous);
        latestName = profile.Checkpoint(latest);
        profile.Previous(previousName);
        profile.Latest(latestName);
    }
    StorageService& Store() { return profile.store; }
    // Drops the 11 characters of "standalone/" from the reference, leaving the bare file name that
    // DraftFile expects. The tab must have a draft: for a plain tab there is no reference to
    // dereference.
    QString DraftOf(const SessionTab& tab) const { return profile.DraftFile(tab.DraftRef->mid(11)); }
};

TEST(SessionLoad, LatestCheckpoint)
{
    Chain chain;
    std::vector<std::vector<std::int64_t>> seen;
    // The callback records the tab ids of each session it is shown. A sound latest checkpoint must
    // give one entry, {1, 2}, which shows that the previous one was not offered as well.
    const std::optional<SessionState> session =
        chain.Store().Sessions().LoadSession({}, [&](const SessionState& s) { seen.push_back(Ids(s.Tabs)); });
    ASSERT_TRUE(session);
    EXPECT_EQ(ToString(*session), ToString(chain.latest));
    EXPECT_EQ(seen, (std::vector<std::vector<std::int64_t>>{{1, 2}}));
    EXPECT_FALSE(chain.Store().Sessions().SessionUnavailable());
    EXPECT_TRUE(chain.Store().Sessions().CachedFromLatest());
    EXPECT_TRUE(chain.Store().Sessions().CachedFilesAreUnchanged());
    EXPECT_FALSE(chain.Store().Sessions().HasDamagedChain());
    EXPECT_EQ(chain.Store().Sessions().FallbackSession(), std::nullopt);

    // Pointer texts are trimmed, and a byte-order mark is honoured.
    const QByteArray name = chain.latestName.toUtf8();
    const QByteArray texts[] = {name + "\r\n", "  " + name + " \t", "\xEF\xBB\xBF" + name};
    for (const QByteArray& text : texts) {
        WriteFileBytes(chain.profile.SessionFile(QStringLiteral("latest.json")), text);
        EXPECT_EQ(Ids(chain.Store().Sessions().LoadSession({})->Tabs), (std::vector<std::int64_t>{1, 2})) << text.toStdString();
        EXPECT_FALSE(chain.Store().Sessions().SessionUnavailable());
    }
}

// A missing "latest.json" is not treated as damage: tabs 1 and 3 come from the previous checkpoint
// and the store stays available. Only CachedFromLatest tells this load from a normal one.
TEST(SessionLoad, MissingLatestPointerFallsBackQuietly)
{
    Chain chain;
    Platform::RemoveFile(chain.profile.SessionFile(QStringLiteral("latest.json")));
    const std::optional<SessionState> session = chain.Store().Sessions().LoadSession({});
    ASSERT_TRUE(session);
    EXPECT_EQ(Ids(session->Tabs), (std::vector<std::int64_t>{1, 3}));
    EXPECT_FALSE(chain.Store().Sessions().SessionUnavailable());
    EXPECT_FALSE(chain.Store().Sessions().CachedFromLatest());
    EXPECT_TRUE(chain.Store().Sessions().CachedFilesAreUnchanged());
}

// "latest.json" that names nothing usable: the previous checkpoint is loaded and the store
// is unavailable.
TEST(SessionLoad, UnusableLatestCheckpoint)
{
    struct Case
    {
        const char* name;
        std::function<void(Chain&)> damage;
    };
    // The text is captured by value because the returned function runs later, when the parameter
    // of this lambda is gone.
    const auto pointTo = [](QString text) { return [text](Chain& c) { c.profile.Latest(text); }; };
    // Leaves the pointer intact and overwrites only the manifest it leads to, so these cases get
    // past the pointer and fail on the manifest's content.
    const auto manifest = [](QByteArray bytes) {
        return [bytes](Chain& c) { WriteFileBytes(c.profile.SessionFile(c.latestName + QStringLiteral("/manifest.json")), bytes); };
    };
    const Case cases[] = {
        {"garbage pointer", pointTo(QStringLiteral("\x01\x02 garbage"))},
        {"empty pointer", pointTo(QString())},
        {"pointer with a folder part", [](Chain& c) { c.profile.Latest(QStringLiteral("x/") + c.latestName); }},
        {"absolute pointer", [](Chain& c) { c.profile.Latest(c.profile.SessionFile(c.latestName)); }},
        {"pointer in other letter case", [](Chain& c) { c.profile.Latest(c.latestName.replace(0, 11, QStringLiteral("Checkpoint-"))); }},
        {"pointer to a missing folder", pointTo(QStringLiteral("checkpoint-ffff"))},
        {"pointer is a folder", [](Chain& c) {
             // The file has to go first, since a folder cannot be created at a path that a file
             // occupies.
             Platform::RemoveFile(c.profile.SessionFile(QStringLiteral("latest.json")));
             QDir().mkpath(c.profile.SessionFile(QStringLiteral("latest.json")));
         }},
        {"missing manifest", [](Chain& c) { Platform::RemoveFile(c.profile.SessionFile(c.latestName + QStringLiteral("/manifest.json"))); }},
        {"manifest is null", manifest("null")},
        {"manifest tabs null", manifest(R"({"tabs": null})")},
        {"manifest without tabs", manifest(R"({"active": 0})")},
        {"manifest not JSON", manifest("{\"tabs\": [")},
        {"manifest of the wrong shape", manifest(R"({"tabs": 5})")},
        {"unreadable manifest", [](Chain& c) {
             const QString name = UnreadableName(QStringLiteral("checkpoint-"));
             c.profile.Latest(name);
         }},
        {"unreadable draft", [](Chain& c) {
             // The pointer, the manifest and the recorded hash are all in order here; only the
             // draft's reference is replaced, so the failure comes from reading the draft.
             SessionTab tab = c.profile.DraftTab(2, "two");
             tab.DraftRef = QStringLiteral("standalone/") + UnreadableName(QStringLiteral("session-2-"));
             c.profile.Latest(c.profile.Checkpoint(SessionProfile::State({tab})));
         }},
    };
    for (const Case& c : cases) {
        // A new chain for each case keeps the damage of one from reaching the next.
        Chain chain;
        c.damage(chain);
        const std::optional<SessionState> session = chain.Store().Sessions().LoadSession({});
        ASSERT_TRUE(session) << c.name;
        // Comparing the whole session, not just the ids, also shows that nothing from the latest
        // checkpoint was merged into the previous one.
        EXPECT_EQ(ToString(*session), ToString(chain.previous)) << c.name;
        EXPECT_TRUE(chain.Store().Sessions().SessionUnavailable()) << c.name;
        EXPECT_FALSE(chain.Store().Sessions().CachedFromLatest()) << c.name;
        // Nothing on disk has changed since the load, yet the answer must be false: a cache filled
        // by falling back from a damaged checkpoint does not count as current.
        EXPECT_FALSE(chain.Store().Sessions().CachedFilesAreUnchanged()) << c.name;
        EXPECT_TRUE(chain.Store().Sessions().HasDamagedChain()) << c.name;
        ASSERT_TRUE(chain.Store().Sessions().FallbackSession()) << c.name;
        EXPECT_EQ(ToString(*chain.Store().Sessions().FallbackSession()), ToString(chain.previous)) << c.name;
    }
}

// When the latest manifest is readable but one draft fails its check, the previous checkpoint
// becomes the session and intact drafts it lacks are added to its closed tabs. "two" becomes
// "twO", which has the same three bytes in length, so only the content gives the change away.
TEST(SessionLoad, AlteredDraftIsRescuedIntoClosedTabs)
{
    Chain chain;
    // Tab 2 is altered on disk; tab 1's draft is intact but the previous checkpoint has its
    // own tab 1, which wins; closed tab 5 is intact and new to the previous checkpoint.
    WriteFileBytes(chain.DraftOf(chain.latest.Tabs->at(1)), "twO");
    const std::optional<SessionState> session = chain.Store().Sessions().LoadSession({});
    ASSERT_TRUE(session);
    EXPECT_EQ(Ids(session->Tabs), (std::vector<std::int64_t>{1, 3}));
    // Both checkpoints have a tab 1, and the whole record is compared to show that the previous
    // one's was kept.
    EXPECT_EQ(At(session->Tabs, 0), At(chain.previous.Tabs, 0));
    ASSERT_EQ(Ids(session->ClosedTabs), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(At(session->ClosedTabs, 0), At(chain.latest.ClosedTabs, 0));
    EXPECT_TRUE(chain.Store().Sessions().SessionUnavailable());
    EXPECT_TRUE(chain.Store().Sessions().HasFallbackDraft(5, chain.latest.ClosedTabs->at(0).DraftRef));
    // Without a reference the id alone decides. With one, both must match, so tab 5 is found under
    // its own reference but not under "standalone/other.txt".
    EXPECT_TRUE(chain.Store().Sessions().HasFallbackDraft(1, std::nullopt));
    EXPECT_FALSE(chain.Store().Sessions().HasFallbackDraft(2, std::nullopt));
    EXPECT_FALSE(chain.Store().Sessions().HasFallbackDraft(5, QStringLiteral("standalone/other.txt")));
}

// A draft that no longer matches its record is replaced by its ".bak" copy if that copy does
// match. The latest pointer is removed so that the load goes straight to the previous checkpoint.
TEST(SessionLoad, PreviousCheckpointIsRepairedFromBackups)
{
    Chain chain;
    Platform::RemoveFile(chain.profile.SessionFile(QStringLiteral("latest.json")));
    const SessionTab old = At(chain.previous.Tabs, 0);
    WriteFileBytes(chain.DraftOf(old) + QStringLiteral(".bak"), "old one");
    // The backup holds the recorded text "old one" and the draft itself differs in one letter, so
    // the load has to reject the draft and accept the backup.
    WriteFileBytes(chain.DraftOf(old), "old One");
    std::optional<SessionState> session = chain.Store().Sessions().LoadSession({});
    ASSERT_TRUE(session);
    // The tab is redirected to the backup file by its reference, so code that later reads the
    // draft follows the ".bak" name.
    EXPECT_EQ(At(session->Tabs, 0).DraftRef, *old.DraftRef + QStringLiteral(".bak"));
    EXPECT_FALSE(chain.Store().Sessions().SessionUnavailable());

    // Without a usable backup nothing can be loaded; "latest.json" is missing, so the store
    // stays available but has nothing cached, and the chain cannot be saved over as it is.
    Platform::RemoveFile(chain.DraftOf(old) + QStringLiteral(".bak"));
    EXPECT_EQ(chain.Store().Sessions().LoadSession({}), std::nullopt);
    EXPECT_FALSE(chain.Store().Sessions().SessionUnavailable());
    EXPECT_EQ(chain.Store().Sessions().CachedSession(), std::nullopt);
    EXPECT_TRUE(chain.Store().Sessions().HasDamagedChain());
}

// With no usable checkpoint the load returns no session and does not throw, even when the previous
// manifest cannot be read. The store is marked unavailable because "latest.json" exists but is
// unusable, unlike the case where it is missing.
TEST(SessionLoad, NothingLoadable)
{
    // Latest damaged and a read failure on the previous manifest.
    Chain chain;
    chain.profile.Latest(QStringLiteral("garbage"));
    chain.profile.Previous(UnreadableName(QStringLiteral("checkpoint-")));
    EXPECT_EQ(chain.Store().Sessions().LoadSession({}), std::nullopt);
    EXPECT_TRUE(chain.Store().Sessions().SessionUnavailable());
    EXPECT_TRUE(chain.Store().Sessions().HasDamagedChain());

    // Both damaged.
    Chain both;
    both.profile.Latest(QStringLiteral("garbage"));
    both.profile.Previous(QStringLiteral("garbage"));
    EXPECT_EQ(both.Store().Sessions().LoadSession({}), std::nullopt);
    EXPECT_TRUE(both.Store().Sessions().SessionUnavailable());
}

TEST(SessionLoad, SoundOrUnloadedChainIsNeverSetAside)
{
    Chain chain;
    // True only for an InvalidOperation error. Both a call that succeeds and an error of another
    // kind give false, so neither can pass for a refusal.
    const auto refused = [&] {
        try {
            chain.Store().Sessions().CopyDamagedPointersAside({});
            return false;
        } catch (const Error& error) {
            return error.Kind() == ErrorKind::InvalidOperation;
        }
    };
    // Names and contents of the session files are recorded up front, so the last check shows that
    // the refused calls left no copy or half-made folder behind.
    const std::map<QString, QByteArray> before = chain.profile.SessionFiles();
    EXPECT_FALSE(chain.Store().Sessions().HasDamagedChain()); // nothing loaded yet
    EXPECT_TRUE(refused());
    chain.Store().Sessions().LoadSession({});
    EXPECT_TRUE(refused());
    EXPECT_EQ(chain.profile.SessionFiles(), before);
}

TEST(SessionLoad, OldEditionSessionWhenNoPointerFileExists)
{
    // Passing false turns the import of old sessions on, which the other profiles here leave off.
    SessionProfile profile(false);
    const QString old = profile.temp.File(QStringLiteral("session/checkpoint-1"));
    QDir().mkpath(old);
    // The old layout wraps the tabs in a "state" object beside a version number. Tab 7 exists only
    // here and tab 9 only in the data root, so the id in the result shows which one was read.
    WriteFileBytes(old + QStringLiteral("/manifest.json"), R"({"version": 1, "state": {"tabs": [{"id": 7}]}})");
    // A checkpoint folder of the data root without pointer files does not stop the import.
    profile.Checkpoint(SessionProfile::State({SessionProfile::PlainTab(9)}));

    const std::optional<SessionState> session = profile.store.Sessions().LoadSession({});
    ASSERT_TRUE(session);
    EXPECT_EQ(Ids(session->Tabs), (std::vector<std::int64_t>{7}));
    EXPECT_FALSE(profile.store.Sessions().SessionUnavailable());
    EXPECT_FALSE(profile.store.Sessions().CachedFromLatest());
    EXPECT_TRUE(profile.store.Sessions().CachedFilesAreUnchanged());
    EXPECT_FALSE(profile.store.Sessions().HasDamagedChain());

    // With the import off (and in a fresh profile) there is simply no session.
    SessionProfile fresh(true);
    EXPECT_EQ(fresh.store.Sessions().LoadSession({}), std::nullopt);
    EXPECT_FALSE(fresh.store.Sessions().SessionUnavailable());
    EXPECT_TRUE(fresh.store.Sessions().CachedFilesAreUnchanged());
    EXPECT_FALSE(fresh.store.Sessions().HasDamagedChain());
}

TEST(SessionLoad, CallbackErrors)
{
    // Any error but a read failure fails the whole load and leaves the cache as it was.
    Chain chain;
    ASSERT_TRUE(chain.Store().Sessions().LoadSession({}));
    try {
        // The latest checkpoint is sound, so the callback's error is the only thing that can make
        // this load fail, and it must reach the caller unchanged.
        chain.Store().Sessions().LoadSession({}, [](const SessionState&) {
            Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("callback"));
        });
        FAIL() << "the callback's error is lost";
    } catch (const Error& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("callback"));
    }
    EXPECT_TRUE(chain.Store().Sessions().CachedFromLatest());
    EXPECT_TRUE(chain.Store().Sessions().CachedFilesAreUnchanged());

    // A read failure in the callback counts like an unreadable checkpoint; the callback sees
    // the previous checkpoint next.
    std::vector<std::vector<std::int64_t>> seen;
    const std::optional<SessionState> session = chain.Store().Sessions().LoadSession({}, [&](const SessionState& s) {
        seen.push_back(Ids(s.Tabs));
        // Throws on the first call only. If it threw on the second as well, the previous
        // checkpoint would be rejected too and there would be no session to check.
        if (seen.size() == 1)
            Platform::ThrowError(ErrorKind::AccessDenied, QStringLiteral("denied"));
    });
    ASSERT_TRUE(session);
    EXPECT_EQ(Ids(session->Tabs), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(seen, (std::vector<std::vector<std::int64_t>>{{1, 2}, {1, 3}}));
    EXPECT_TRUE(chain.Store().Sessions().SessionUnavailable());

    // The stop is requested before the load starts, so the load must notice it by itself and end
    // with an error instead of returning a session.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(chain.Store().Sessions().LoadSession(stop.get_token()), Error);
}

// Gives a file a fixed old time without changing its content. The assertion leaves only this
// function when it fails, so the calling test carries on with the file's time as it was.
void Touch(const QString& path)
{
    // Both the access and the modification time become 1,000,000 seconds after the Unix epoch, in
    // January 1970, which cannot be mistaken for the time of a file the test has just written.
    const struct timespec times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Platform::PathBytes(path).constData(), times, 0), 0);
}

TEST(SessionLoad, CachedFilesAreUnchangedUntilAWatchedFileChanges)
{
    struct Case
    {
        const char* name;
        std::function<void(Chain&)> change;
        bool unchanged;
    };
    // The watched files are the pointers, both manifests and the drafts of open and closed tabs. A
    // pointer is compared by the name it holds, so added white space is no change, while the other
    // files count as changed as soon as their time differs, even with the same content.
    const Case cases[] = {
        {"nothing", [](Chain&) {}, true},
        {"unrelated file in the session folder", [](Chain& c) { WriteFileBytes(c.profile.SessionFile(QStringLiteral("note.txt")), "x"); }, true},
        {"unrelated draft", [](Chain& c) { c.profile.DraftTab(77, "x"); }, true},
        {"pointer rewritten with white space", [](Chain& c) { c.profile.Latest(c.latestName + QStringLiteral("\n")); }, true},
        {"touched draft", [](Chain& c) { Touch(c.DraftOf(At(c.latest.Tabs, 1))); }, false},
        {"touched closed draft", [](Chain& c) { Touch(c.DraftOf(At(c.latest.ClosedTabs, 0))); }, false},
        {"replaced draft of the same length", [](Chain& c) {
             // The new text "ONE" is as long as "one", so the length cannot reveal the swap. The
             // file is prepared under another name and given its old time before it is moved over
             // the draft.
             const QString path = c.DraftOf(At(c.latest.Tabs, 0));
             WriteFileBytes(path + QStringLiteral(".new"), "ONE");
             Touch(path + QStringLiteral(".new"));
             Platform::MoveReplace(path + QStringLiteral(".new"), path);
         }, false},
        {"deleted draft", [](Chain& c) { Platform::RemoveFile(c.DraftOf(At(c.latest.Tabs, 0))); }, false},
        {"touched latest manifest", [](Chain& c) { Touch(c.profile.SessionFile(c.latestName + QStringLiteral("/manifest.json"))); }, false},
        {"deleted previous manifest", [](Chain& c) { Platform::RemoveFile(c.profile.SessionFile(c.previousName + QStringLiteral("/manifest.json"))); }, false},
        {"latest pointer names another folder", [](Chain& c) { c.profile.Latest(c.previousName); }, false},
        {"previous pointer deleted", [](Chain& c) { Platform::RemoveFile(c.profile.SessionFile(QStringLiteral("previous.json"))); }, false},
    };
    for (const Case& c : cases) {
        Chain chain;
        // The load sets the baseline that the change is measured against, so it has to come before
        // the change.
        ASSERT_TRUE(chain.Store().Sessions().LoadSession({}));
        c.change(chain);
        EXPECT_EQ(chain.Store().Sessions().CachedFilesAreUnchanged(), c.unchanged) << c.name;
        // A new load takes the changed files as the new baseline.
        chain.Store().Sessions().LoadSession({});
        // Some of the changes also damage the chain, and a store that fell back from a damaged
        // checkpoint never reports its files as unchanged, so those cases are left out.
        if (!chain.Store().Sessions().SessionUnavailable()) {
            EXPECT_TRUE(chain.Store().Sessions().CachedFilesAreUnchanged()) << c.name;
        }
    }

    // A store that has loaded nothing has no valid cache; invalidation clears it.
    Chain chain;
    EXPECT_FALSE(chain.Store().Sessions().CachedFilesAreUnchanged());
    chain.Store().Sessions().LoadSession({});
    chain.Store().Sessions().InvalidateSessionCache();
    EXPECT_FALSE(chain.Store().Sessions().CachedFilesAreUnchanged());
    EXPECT_FALSE(chain.Store().Sessions().CachedFromLatest());
}

// A signature is a file's length and its last write time. A missing file and a folder both give
// the default signature, so neither raises an error.
TEST(SessionLoad, FileSignature)
{
    SessionProfile profile;
    const QString file = profile.DraftFile(QStringLiteral("f.txt"));
    WriteFileBytes(file, "12345");
    Touch(file);
    const SessionCheckpointStore::FileSignature signature = SessionCheckpointStore::GetFileSignature(file);
    EXPECT_EQ(signature.Length, 5);
    // A tick is 100 nanoseconds, so one second is 10,000,000 ticks and the time set by Touch lies
    // 10,000,000,000,000 ticks after the epoch.
    EXPECT_EQ(signature.LastWriteTicks, Platform::UnixEpochTicks + 1'000'000LL * 10'000'000LL);
    EXPECT_EQ(SessionCheckpointStore::GetFileSignature(profile.DraftFile(QStringLiteral("none"))), SessionCheckpointStore::FileSignature{});
    EXPECT_EQ(SessionCheckpointStore::GetFileSignature(DraftsFolder(profile.store.DataRoot())), SessionCheckpointStore::FileSignature{});
}

// A draft counts as committed when an open tab of the loaded session has that id and hash and its
// file is still as it was at the load.
TEST(SessionLoad, CommittedDrafts)
{
    Chain chain;
    const SessionTab two = At(chain.latest.Tabs, 1);
    EXPECT_FALSE(chain.Store().Sessions().HasCommittedDraft(2, *two.DraftSha256)); // nothing loaded yet
    chain.Store().Sessions().LoadSession({});
    // The hash is passed in lower case to show that the letter case of the hex digits does not
    // matter.
    EXPECT_TRUE(chain.Store().Sessions().HasCommittedDraft(2, two.DraftSha256->toLower()));
    EXPECT_FALSE(chain.Store().Sessions().HasCommittedDraft(2, Platform::Sha256Hex("x")));
    EXPECT_FALSE(chain.Store().Sessions().HasCommittedDraft(5, *At(chain.latest.ClosedTabs, 0).DraftSha256)); // closed tabs do not count
    // Only the time changes and the content still fits the hash, but the file no longer matches
    // what the load saw, so the answer turns to false.
    Touch(chain.DraftOf(two));
    EXPECT_FALSE(chain.Store().Sessions().HasCommittedDraft(2, *two.DraftSha256));
}

// Finds the record under which a tab's draft is stored now. A tab that is still current, or that
// has no draft, comes back as it was given.
TEST(SessionLoad, CurrentDraftOfATab)
{
    Chain chain;
    chain.Store().Sessions().LoadSession({});
    const SessionTab two = At(chain.latest.Tabs, 1);
    EXPECT_EQ(chain.Store().Sessions().ResolveCurrentDraft(two, {}), two);
    const SessionTab plain = SessionProfile::PlainTab(3);
    EXPECT_EQ(chain.Store().Sessions().ResolveCurrentDraft(plain, {}), plain);

    // A save moved tab 2's draft to a new name: the checkpoint's record is found.
    const SessionTab moved = Platform::With(two, [](SessionTab& t) {
        t.DraftRef = QStringLiteral("standalone/session-2-old.txt");
        t.ScrollY = 99;
    });
    // The match is made on content, since the old name no longer exists. The result equals the
    // checkpoint's whole record, so the scroll position 99 of the passed tab is not carried over.
    EXPECT_EQ(chain.Store().Sessions().ResolveCurrentDraft(moved, {}), two);

    // Other content under every name: no checkpoint holds it any more.
    const SessionTab changed = Platform::With(moved, [](SessionTab& t) { t.DraftSha256 = Platform::Sha256Hex("new"); });
    try {
        chain.Store().Sessions().ResolveCurrentDraft(changed, {});
        FAIL() << "a draft no checkpoint holds is found";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
        // In English: the draft is no longer available in the saved checkpoints. The text is
        // compared exactly, so rewording the message means changing it here too.
        EXPECT_EQ(error.Message(), QStringLiteral("Черновик больше не доступен в сохранённых контрольных точках."));
    }
}

// --- Setting a damaged chain aside ---------------------------------------------------------------

// The files of the session folder outside its damaged-… folders.
std::map<QString, QByteArray> WithoutDamaged(const std::map<QString, QByteArray>& files)
{
    std::map<QString, QByteArray> kept;
    for (const auto& [path, bytes] : files) {
        // Paths are relative to the session folder, so the prefix test covers everything inside a
        // damaged folder.
        if (!path.startsWith(QStringLiteral("damaged-")))
            kept.emplace(path, bytes);
    }
    return kept;
}

// The files a damaged-… folder holds, without its draft links.
std::map<QString, QByteArray> SetAsideFiles(const SessionProfile& profile, const QString& folder)
{
    std::map<QString, QByteArray> files;
    for (const auto& [path, bytes] : profile.SessionFiles(folder)) {
        // The links are added by the set-aside and were not in the session folder before it.
        // Without them the result can be compared directly with an earlier listing.
        if (!path.startsWith(QStringLiteral("drafts/")))
            files.emplace(path, bytes);
    }
    return files;
}

// Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. With a
// wrong count the test is marked as failed and goes on with the last name, or with an empty string
// when there is none.
QString OnlyDamagedFolder(const SessionProfile& profile)
{
    const QStringList names = QDir(profile.store.SessionDirectory()).entryList({QStringLiteral("damaged-*")}, QDir::Dirs);
    EXPECT_EQ(names.size(), 1) << names.join(u' ').toStdString();
    return names.isEmpty() ? QString() : profile.SessionFile(names.last());
}

// Runs the whole path: damage, load with fallback, save. The save must move the old chain away
// complete, start a new one, and leave the store available again.
TEST(SessionLoad, SavingOverADamagedChainSetsItAsideWhole)
{
    Chain chain;
    WriteFileBytes(chain.DraftOf(At(chain.latest.Tabs, 1)), "twO");
    const std::optional<SessionState> loaded = chain.Store().Sessions().LoadSession({});
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(chain.Store().Sessions().HasDamagedChain());
    // Taken after the load and before the save. The lock file is not there yet, so the four
    // entries are exactly the old chain that must turn up in the damaged folder.
    const std::map<QString, QByteArray> before = chain.profile.SessionFiles();
    ASSERT_EQ(before.size(), 4u); // two pointers, two manifests

    const SessionState saved = *Save(chain.Store(), *loaded);
    const QString folder = OnlyDamagedFolder(chain.profile);
    const QString name = folder.mid(folder.lastIndexOf(u'/') + 1);
    // The name is "damaged-", which has 8 characters, followed by 16 more, 24 in all.
    EXPECT_EQ(name.size(), 8 + 16);
    EXPECT_EQ(name, name.toLower());

    // The chain is in the new folder, byte for byte; the session folder holds the new chain.
    EXPECT_EQ(SetAsideFiles(chain.profile, folder), before);
    const std::map<QString, QByteArray> fresh = WithoutDamaged(chain.profile.SessionFiles());
    const QString newName = Trimmed(chain.profile.SessionFile(QStringLiteral("latest.json")));
    // The old previous checkpoint has been set aside with the rest, so both pointers name the new
    // one. Otherwise the new chain would still lead back into the damaged one.
    EXPECT_EQ(Trimmed(chain.profile.SessionFile(QStringLiteral("previous.json"))), newName);
    EXPECT_EQ(CheckpointFolders(chain.Store()), std::set<QString>{newName});
    std::set<QString> names;
    for (const auto& [path, bytes] : fresh)
        names.insert(path);
    EXPECT_EQ(names, (std::set<QString>{QStringLiteral("latest.json"), QStringLiteral("previous.json"),
                                        QStringLiteral("session.lock"), newName + QStringLiteral("/manifest.json")}));
    // The drafts its checkpoints name are linked beside it; the originals stay while used.
    for (const SessionTab& tab : {At(chain.latest.Tabs, 0), At(chain.latest.Tabs, 1), At(chain.previous.Tabs, 0)}) {
        // The links use the bare file name, so "standalone/" is cut off here as well. The altered
        // draft of tab 2 is among them, as its changed text may still be of use.
        const QString draft = tab.DraftRef->mid(11);
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/drafts/") + draft)) << draft.toStdString();
    }
    EXPECT_EQ(ReadFileBytes(folder + QStringLiteral("/drafts/") + At(chain.previous.Tabs, 0).DraftRef->mid(11)), "old one");

    EXPECT_FALSE(chain.Store().Sessions().SessionUnavailable());
    EXPECT_FALSE(chain.Store().Sessions().HasDamagedChain());
    const std::optional<QString> notice = chain.Store().Sessions().TakeSetAsideNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->contains(folder));
    // Taking the notice also clears it, so it can be shown only once.
    EXPECT_EQ(chain.Store().Sessions().TakeSetAsideNotice(), std::nullopt);
    // A second store on the same folder has no share in the first one's cache, so what it loads
    // must come from the files that were saved.
    StorageService again(chain.profile.temp.Path(), true);
    EXPECT_EQ(Json(again.Sessions().LoadSession({})), Json(saved));
    EXPECT_FALSE(again.Sessions().SessionUnavailable());
    EXPECT_EQ(DraftTexts(again, saved), DraftTexts(chain.Store(), *loaded));
}

TEST(SessionLoad, SetAsideOfUnreadablePointers)
{
    // "latest.json" is a folder and "previous.json" names nothing readable: the folder is
    // moved (no pointer can be written over it), the file copied.
    Chain chain;
    Platform::RemoveFile(chain.profile.SessionFile(QStringLiteral("latest.json")));
    QDir().mkpath(chain.profile.SessionFile(QStringLiteral("latest.json")));
    // A file inside the folder shows later that the folder was moved with its content.
    WriteFileBytes(chain.profile.SessionFile(QStringLiteral("latest.json/inside")), "x");
    chain.profile.Previous(QStringLiteral("garbage"));
    EXPECT_EQ(chain.Store().Sessions().LoadSession({}), std::nullopt);
    ASSERT_TRUE(chain.Store().Sessions().HasDamagedChain());
    const SessionState saved = *Save(chain.Store(), SessionProfile::State({SessionProfile::PlainTab(8)}));
    const QString folder = OnlyDamagedFolder(chain.profile);
    EXPECT_EQ(ReadFileBytes(folder + QStringLiteral("/latest.json/inside")), "x");
    EXPECT_EQ(ReadFileBytes(folder + QStringLiteral("/previous.json")), "garbage");
    EXPECT_FALSE(chain.Store().Sessions().HasDamagedChain());
    StorageService again(chain.profile.temp.Path(), true);
    EXPECT_EQ(Json(again.Sessions().LoadSession({})), Json(saved));

    // Each set-aside gets its own folder.
    chain.profile.Previous(QStringLiteral("garbage"));
    chain.profile.Latest(QStringLiteral("garbage"));
    // The save above left a sound chain, and a save sets aside only what a load has found damaged.
    // The new damage therefore needs a load of its own before the next save.
    chain.Store().Sessions().LoadSession({});
    ASSERT_TRUE(chain.Store().Sessions().HasDamagedChain());
    Save(chain.Store(), saved);
    EXPECT_EQ(QDir(chain.Store().SessionDirectory()).entryList({QStringLiteral("damaged-*")}, QDir::Dirs).size(), 2);
}

// A set-aside cut short after the new checkpoint was published (the damaged folders still in
// the session folder) is finished by the next save, and its folders are never deleted as
// unnamed meanwhile.
TEST(SessionLoad, NextSaveFinishesAnInterruptedSetAside)
{
    Chain chain;
    WriteFileBytes(chain.DraftOf(At(chain.latest.Tabs, 1)), "twO");
    const std::optional<SessionState> loaded = chain.Store().Sessions().LoadSession({});
    const std::map<QString, QByteArray> before = chain.profile.SessionFiles();
    // Does only the first step of the set-aside. The old checkpoint folders still lie in the
    // session folder, and the loop below has to bring them over.
    const QString folder = chain.Store().Sessions().CopyDamagedPointersAside({});
    // As the save leaves it when it dies right after publishing: a new latest checkpoint.
    const QString next = chain.profile.Checkpoint(*loaded);
    chain.profile.Latest(next);
    // Both pointers name the new checkpoint, as after a completed save over a damaged chain, so
    // nothing names the two old folders any more.
    chain.profile.Previous(next);

    // A new store stands for the restarted program: it knows nothing of the interrupted step
    // except what is on disk, and it loads without finding damage.
    StorageService restarted(chain.profile.temp.Path(), true);
    ASSERT_TRUE(restarted.Sessions().LoadSession({}));
    EXPECT_FALSE(restarted.Sessions().SessionUnavailable());
    // Three more saves: unnamed folders beyond two would go at each.
    for (int i = 0; i < 3; ++i)
        Save(restarted, *loaded);
    // The listing includes both manifests, so equality means that the old checkpoint folders
    // reached the damaged folder instead of being deleted. The two checks after it show that they
    // were moved and not just copied.
    EXPECT_EQ(SetAsideFiles(chain.profile, folder), before);
    EXPECT_FALSE(QFileInfo::exists(chain.profile.SessionFile(chain.latestName)));
    EXPECT_FALSE(QFileInfo::exists(chain.profile.SessionFile(chain.previousName)));
}

} // namespace
