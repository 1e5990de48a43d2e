// A save interrupted at every file step, by a failing primitive or by the death of the
// process, leaves a profile that loads as the old session or the new one, with every draft
// either of them names intact.

#include "SessionSaveSupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFileInfo>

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

// Two committed saves, made once: every case starts from a copy of this profile.
struct Template
{
    SessionProfile profile;
    SessionState old;

    Template()
    {
        const SessionState start = SessionProfile::State({SessionProfile::PlainTab(1), SessionProfile::PlainTab(2)},
                                                         {SessionProfile::PlainTab(4)});
        const SessionState first =
            *Save(profile.store, start,
                  Readers({{1, QStringLiteral("first")}, {2, QStringLiteral("two")}, {4, QStringLiteral("four")}}));
        old = *Save(profile.store, first, Readers({{1, QStringLiteral("one")}}));
    }
};

// A profile with two committed saves; `Next` saves the new session over it.
struct Chain
{
    SessionProfile profile;
    SessionState old;
    Texts oldTexts = {{1, QStringLiteral("one")}, {2, QStringLiteral("two")}, {4, QStringLiteral("four")}};
    Texts newTexts = {{1, QStringLiteral("one, edited")}, {2, QStringLiteral("two")}, {3, QStringLiteral("three")},
                      {4, QStringLiteral("four")}};

    explicit Chain(const Template& from) : old(from.old)
    {
        CopyTree(from.profile.temp.Path(), profile.temp.Path());
        profile.store.LoadSessionAsync(std::stop_token());
    }

    SessionState Next()
    {
        const SessionState next = Platform::With(old, [&](SessionState& s) {
            std::vector<SessionTab> tabs = *old.Tabs;
            tabs.push_back(SessionProfile::PlainTab(3));
            s.Tabs = std::move(tabs);
        });
        return *Save(profile.store, next,
                     Readers({{1, QStringLiteral("one, edited")}, {3, QStringLiteral("three")}}));
    }

    // The checks after an interruption: the session loads as the old or the new one, both
    // checkpoints the pointer files name are whole, and a following save succeeds.
    void Check(const char* how, int step)
    {
        SCOPED_TRACE(testing::Message() << how << " at step " << step);
        StorageService fresh(profile.temp.Path(), true);
        const std::optional<SessionState> loaded = fresh.LoadSessionAsync(std::stop_token());
        ASSERT_TRUE(loaded);
        EXPECT_FALSE(fresh.SessionUnavailable());
        const Texts texts = DraftTexts(fresh, *loaded);
        EXPECT_TRUE(texts == oldTexts || texts == newTexts) << texts.size();
        for (const QString& pointer : {fresh.LatestPointerPath(), fresh.PreviousPointerPath()}) {
            const std::optional<SessionState> checkpoint = fresh.ReadCheckpointAsync(pointer, std::stop_token());
            ASSERT_TRUE(checkpoint);
            EXPECT_TRUE(fresh.ValidateSessionDraftsAsync(*checkpoint, false, std::stop_token()));
        }

        const SessionState recovered = Next();
        EXPECT_EQ(DraftTexts(profile.store, recovered), newTexts);
        EXPECT_EQ(CheckpointFolders(profile.store).size(), 2u);
        StorageService again(profile.temp.Path(), true);
        EXPECT_EQ(Json(again.LoadSessionAsync(std::stop_token())), Json(recovered));
    }
};

} // namespace

TEST(SessionSaveCrash, FailingPrimitiveAtEveryStep)
{
    const Template start;
    int step = 1;
    for (;; ++step) {
        Chain chain(start);
        Platform::Faults::FailNth(step);
        bool failed = false;
        try {
            chain.Next();
        } catch (const Error&) {
            failed = true;
        }
        const bool reached = Platform::Faults::CallCount() >= step;
        const std::string primitive = Platform::Faults::LastFailed();
        Platform::Faults::Clear();
        SCOPED_TRACE(primitive);
        chain.Check("failure", step);
        if (!failed && !reached)
            break;
        ASSERT_LT(step, 500);
    }
    EXPECT_GT(step, 20); // the loop did walk through the save's steps
}

TEST(SessionSaveCrash, ProcessKilledAtEveryStep)
{
    const Template start;
    int step = 1;
    for (;; ++step) {
        Chain chain(start);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Platform::Faults::ExitNth(step);
            try {
                chain.Next();
            } catch (...) {
            }
            ::_exit(1); // the save ended before its step `step`
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        const bool completed = WEXITSTATUS(status) == 1;
        chain.Check("death", step);
        if (completed)
            break;
        ASSERT_LT(step, 500);
    }
    EXPECT_GT(step, 20);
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
        profile.store.LoadSessionAsync(std::stop_token());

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
        EXPECT_EQ(Json(fresh.LoadSessionAsync(std::stop_token())), Json(saved));
        if (!failed && !reached)
            break;
        ASSERT_LT(step, 500);
    }
    EXPECT_GT(step, 10);
}
