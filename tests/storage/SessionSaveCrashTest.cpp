// A save interrupted at every file step, by a failing primitive or by the death of the
// process, leaves a profile that loads as the old session or the new one, with every draft
// either of them names intact.

#include "SessionSaveSupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFileInfo>

#include <functional>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

using namespace Velkaris::Demo;
using namespace Velkaris::Testing;
using Platform::Error;

namespace {

using Texts = std::map<std::int64_t, QString>;

// Copies every file below `from` into `to`, keeping the relative paths.
void CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(path, target);
    }
}

// Two committed saves, made once: every case starts from a copy of this profile. With
// `damaged`, the latest checkpoint's draft of tab 1 is then altered, so the profile loads
// the previous checkpoint with tab 6 (known only to the latest one) rescued as closed.
struct Template
{
    SessionProfile profile;
    bool damaged;
    SessionState old;

    explicit Template(bool damagedLatest = false) : damaged(damagedLatest)
    {
        const SessionState start = SessionProfile::State({SessionProfile::PlainTab(1), SessionProfile::PlainTab(2)},
                                                         {SessionProfile::PlainTab(4)});
        const SessionState first =
            *Save(profile.store, start,
                  Readers({{1, QStringLiteral("first")}, {2, QStringLiteral("two")}, {4, QStringLiteral("four")}}));
        if (!damaged) {
            old = *Save(profile.store, first, Readers({{1, QStringLiteral("one")}}));
            return;
        }
        const SessionState second = Platform::With(first, [&](SessionState& s) {
            std::vector<SessionTab> tabs = *first.Tabs;
            tabs.push_back(SessionProfile::PlainTab(6));
            s.Tabs = std::move(tabs);
        });
        const SessionState latest =
            *Save(profile.store, second, Readers({{1, QStringLiteral("one")}, {6, QStringLiteral("six")}}));
        WriteFileBytes(profile.DraftFile(latest.Tabs->at(0).DraftRef->mid(11)), "onE");
        StorageService restarted(profile.temp.Path(), true);
        old = *restarted.Sessions().LoadSession(std::stop_token());
    }
};

// A profile with two committed saves; `Next` saves the new session over it.
struct ChainCrash
{
    SessionProfile profile;
    bool damaged;
    SessionState old;
    Texts oldTexts = {{1, QStringLiteral("one")}, {2, QStringLiteral("two")}, {4, QStringLiteral("four")}};
    Texts newTexts = {{1, QStringLiteral("one, edited")}, {2, QStringLiteral("two")}, {3, QStringLiteral("three")},
                      {4, QStringLiteral("four")}};

    explicit ChainCrash(const Template& from) : damaged(from.damaged), old(from.old)
    {
        CopyTree(from.profile.temp.Path(), profile.temp.Path());
        profile.store.Sessions().LoadSession(std::stop_token());
        if (damaged) {
            oldTexts = {{1, QStringLiteral("first")}, {2, QStringLiteral("two")}, {4, QStringLiteral("four")},
                        {6, QStringLiteral("six")}};
            newTexts[6] = QStringLiteral("six");
        }
    }

    SessionState NextState() const
    {
        return Platform::With(old, [&](SessionState& s) {
            std::vector<SessionTab> tabs = *old.Tabs;
            tabs.push_back(SessionProfile::PlainTab(3));
            s.Tabs = std::move(tabs);
        });
    }
    SessionState Next(StorageService& store) const
    {
        return *Save(store, NextState(), Readers({{1, QStringLiteral("one, edited")}, {3, QStringLiteral("three")}}));
    }
    SessionState Next() { return Next(profile.store); }

    // The checks after an interruption: the session loads as the old or the new one, both
    // checkpoints the pointer files name are whole, and a following save succeeds.
    void Check(const char* how, int step)
    {
        SCOPED_TRACE(testing::Message() << how << " at step " << step);
        StorageService fresh(profile.temp.Path(), true);
        const std::optional<SessionState> loaded = fresh.Sessions().LoadSession(std::stop_token());
        ASSERT_TRUE(loaded);
        const Texts texts = DraftTexts(fresh, *loaded);
        EXPECT_TRUE(texts == oldTexts || texts == newTexts) << texts.size();
        if (damaged) {
            CheckAfterDamaged(fresh, texts);
            return;
        }
        EXPECT_FALSE(fresh.Sessions().SessionUnavailable());
        for (const QString& pointer : {fresh.Sessions().LatestPointerPath(), fresh.Sessions().PreviousPointerPath()}) {
            const std::optional<SessionState> checkpoint = fresh.Sessions().ReadCheckpoint(pointer, std::stop_token());
            ASSERT_TRUE(checkpoint);
            EXPECT_TRUE(fresh.Sessions().ValidateSessionDrafts(*checkpoint, false, std::stop_token()));
        }

        const SessionState recovered = Next();
        EXPECT_EQ(DraftTexts(profile.store, recovered), newTexts);
        EXPECT_EQ(CheckpointFolders(profile.store).size(), 2u);
        StorageService again(profile.temp.Path(), true);
        EXPECT_EQ(Json(again.Sessions().LoadSession(std::stop_token())), Json(recovered));
    }

    // Over a damaged chain: an available store holds the new session, never an empty one; the
    // program started again saves twice (setting the chain aside if it is still there, then
    // pruning), and loses no text of either session.
    void CheckAfterDamaged(StorageService& restarted, const Texts& texts)
    {
        if (!restarted.Sessions().SessionUnavailable()) {
            EXPECT_EQ(texts, newTexts);
        }
        Next(restarted);
        const SessionState recovered = Next(restarted);
        StorageService again(profile.temp.Path(), true);
        const std::optional<SessionState> loaded = again.Sessions().LoadSession(std::stop_token());
        EXPECT_FALSE(again.Sessions().SessionUnavailable());
        EXPECT_EQ(Json(loaded), Json(recovered));
        if (loaded) {
            EXPECT_EQ(DraftTexts(again, *loaded), newTexts);
        }
        EXPECT_EQ(CheckpointFolders(again).size(), 2u);
    }
};

// Fails each counted primitive of the action in turn, checking what is left after each.
void FailEveryStep(const std::function<void(int)>& prepare, const std::function<void()>& run,
                   const std::function<void(int)>& check, int atLeast)
{
    int step = 1;
    for (;; ++step) {
        prepare(step);
        Platform::Faults::FailNth(step);
        bool failed = false;
        try {
            run();
        } catch (const Error&) {
            failed = true;
        }
        const bool reached = Platform::Faults::CallCount() >= step;
        const std::string primitive = Platform::Faults::LastFailed();
        Platform::Faults::Clear();
        {
            SCOPED_TRACE(primitive);
            check(step);
        }
        if (!failed && !reached)
            break;
        ASSERT_LT(step, 500);
    }
    EXPECT_GT(step, atLeast); // the loop did walk through the action's steps
}

// Runs the action in a child process that dies at each counted primitive in turn.
void KillAtEveryStep(const std::function<void(int)>& prepare, const std::function<void()>& run,
                     const std::function<void(int)>& check, int atLeast)
{
    int step = 1;
    for (;; ++step) {
        prepare(step);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Platform::Faults::ExitNth(step);
            try {
                run();
            } catch (...) {
            }
            ::_exit(1); // the action ended before its step `step`
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        const bool completed = WEXITSTATUS(status) == 1;
        check(step);
        if (completed)
            break;
        ASSERT_LT(step, 500);
    }
    EXPECT_GT(step, atLeast);
}

} // namespace

TEST(SessionSaveCrash, FailingPrimitiveAtEveryStep)
{
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged latest checkpoint" : "sound chain");
        const Template start(damaged);
        std::unique_ptr<ChainCrash> chain;
        FailEveryStep([&](int) { chain = std::make_unique<ChainCrash>(start); }, [&] { chain->Next(); },
                      [&](int step) { chain->Check("failure", step); }, 20);
    }
}

TEST(SessionSaveCrash, ProcessKilledAtEveryStep)
{
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged latest checkpoint" : "sound chain");
        const Template start(damaged);
        std::unique_ptr<ChainCrash> chain;
        KillAtEveryStep([&](int) { chain = std::make_unique<ChainCrash>(start); }, [&] { chain->Next(); },
                        [&](int step) { chain->Check("death", step); }, 20);
    }
}

// Over a damaged chain: whatever step fails, the damaged files stay (in place or set aside,
// byte for byte), and the next save succeeds.
TEST(SessionSaveCrash, FailingPrimitiveAtEveryStepOverADamagedChain)
{
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE(testing::Message() << "failure at step " << step);
        SessionProfile profile;
        const SessionTab damaged = profile.DraftTab(5, "five");
        const QString name = profile.Checkpoint(SessionProfile::State({damaged}));
        profile.Latest(name);
        WriteFileBytes(profile.DraftFile(damaged.DraftRef->mid(11)), "altered");
        const QByteArray manifest = ReadFileBytes(profile.SessionFile(name + QStringLiteral("/manifest.json")));
        profile.store.Sessions().LoadSession(std::stop_token());

        Platform::Faults::FailNth(step);
        bool failed = false;
        try {
            Save(profile.store, SessionProfile::State({SessionProfile::PlainTab(1)}), Readers({{1, QStringLiteral("one")}}));
        } catch (const Error&) {
            failed = true;
        }
        const bool reached = Platform::Faults::CallCount() >= step;
        Platform::Faults::Clear();

        int copies = 0;
        for (const auto& [path, bytes] : profile.SessionFiles()) {
            if (path.endsWith(name + QStringLiteral("/manifest.json")) && bytes == manifest)
                ++copies;
        }
        EXPECT_EQ(copies, 1);
        const SessionState saved =
            *Save(profile.store, SessionProfile::State({SessionProfile::PlainTab(1)}), Readers({{1, QStringLiteral("one")}}));
        StorageService fresh(profile.temp.Path(), true);
        EXPECT_EQ(Json(fresh.Sessions().LoadSession(std::stop_token())), Json(saved));
        if (!failed && !reached)
            break;
        ASSERT_LT(step, 500);
    }
    EXPECT_GT(step, 10);
}

namespace {

// A sound profile where the window has just closed tab 2, writing its closed draft after the
// last save, and then clears closed tab 4 from the previous checkpoint (which prunes drafts).
struct ClosedAfterSave
{
    ChainCrash chain;
    SessionTab closed;

    explicit ClosedAfterSave(const Template& from) : chain(from)
    {
        SessionTab tab = chain.old.Tabs->at(1);
        tab.Path.reset();
        closed = chain.profile.store.Sessions().SaveClosedDraft(tab, QStringLiteral("two, closed"), std::stop_token());
        // Older than the removal's start: only its being newer than the last save spares it.
        WaitUntilOlder(chain.profile.DraftFile(closed.DraftRef->mid(11)));
    }

    void Remove() { chain.profile.store.Sessions().RemoveHistoryFromPreviousCheckpoint(4, false, std::stop_token()); }

    // The closed draft is still there, the profile loads as before (tab 4 gone from the
    // previous checkpoint or not), and the window's next save, naming the closed tab, keeps it.
    void Check(const char* how, int step)
    {
        SCOPED_TRACE(testing::Message() << how << " at step " << step);
        EXPECT_EQ(ReadFileBytes(chain.profile.DraftFile(closed.DraftRef->mid(11))), "two, closed");
        StorageService fresh(chain.profile.temp.Path(), true);
        const std::optional<SessionState> loaded = fresh.Sessions().LoadSession(std::stop_token());
        ASSERT_TRUE(loaded);
        EXPECT_FALSE(fresh.Sessions().SessionUnavailable());
        EXPECT_EQ(DraftTexts(fresh, *loaded), chain.oldTexts);
        const SessionState next = Platform::With(*loaded, [&](SessionState& s) {
            s.Tabs = std::vector<SessionTab>{loaded->Tabs->at(0)};
            std::vector<SessionTab> closedTabs = *loaded->ClosedTabs;
            closedTabs.insert(closedTabs.begin(), closed);
            s.ClosedTabs = std::move(closedTabs);
        });
        const SessionState saved = *Save(fresh, next);
        StorageService again(chain.profile.temp.Path(), true);
        const std::optional<SessionState> reloaded = again.Sessions().LoadSession(std::stop_token());
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(Json(reloaded), Json(saved));
        EXPECT_EQ(DraftTexts(again, *reloaded),
                  (Texts{{1, QStringLiteral("one")}, {2, QStringLiteral("two, closed")}, {4, QStringLiteral("four")}}));
    }
};

} // namespace

TEST(SessionSaveCrash, PruningSparesAClosedDraftWrittenAfterTheLastSave)
{
    const Template start;
    std::unique_ptr<ClosedAfterSave> profile;
    FailEveryStep([&](int) { profile = std::make_unique<ClosedAfterSave>(start); }, [&] { profile->Remove(); },
                  [&](int step) { profile->Check("failure", step); }, 1);
    KillAtEveryStep([&](int) { profile = std::make_unique<ClosedAfterSave>(start); }, [&] { profile->Remove(); },
                    [&](int step) { profile->Check("death", step); }, 1);
}

// While the chain is damaged, clearing history rewrites none of its files.
TEST(SessionSaveCrash, HistoryOfADamagedChainIsLeftAlone)
{
    const Template start(true);
    ChainCrash chain(start);
    ASSERT_TRUE(chain.profile.store.Sessions().SessionUnavailable());
    const std::map<QString, QByteArray> before = chain.profile.SessionFiles();
    const std::set<QString> drafts = DraftFileNames(chain.profile.store);
    chain.profile.store.Sessions().RemoveHistoryFromPreviousCheckpoint(4, true, std::stop_token());
    chain.profile.store.Sessions().RemoveHistoryFromPreviousCheckpoint(1, true, std::stop_token());
    EXPECT_EQ(chain.profile.SessionFiles(), before);
    EXPECT_EQ(DraftFileNames(chain.profile.store), drafts);
}
