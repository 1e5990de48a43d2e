#include "SessionSaveSupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRegularExpression>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stop_token>

using namespace Velkaris::Demo;
using namespace Velkaris::Testing;
using Platform::Error;
using Platform::ErrorKind;

namespace {

QString Hash(const QString& text)
{
    return Platform::Sha256Hex(text.toUtf8());
}

QString SessionDraft(std::int64_t id, const QString& text)
{
    return QStringLiteral("session-%1-%2.txt").arg(id).arg(Hash(text));
}

const SessionTab& Tab(const SessionState& state, std::int64_t id)
{
    for (const auto* list : {state.Tabs.Get(), state.ClosedTabs.Get()}) {
        for (const SessionTab& tab : *list) {
            if (tab.Id == id)
                return tab;
        }
    }
    throw std::runtime_error("no such tab");
}

// The session as a fresh store of the same data root loads it.
std::optional<SessionState> LoadFresh(const SessionProfile& profile)
{
    StorageService store(profile.temp.Path(), true);
    return store.Sessions().LoadSession(std::stop_token());
}

void ExpectErrorSave(const std::function<void()>& action, ErrorKind kind, const QString& message = {})
{
    try {
        action();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), kind) << error.what();
        if (!message.isEmpty()) {
            EXPECT_EQ(error.Message(), message);
        }
    }
}

} // namespace

// Saves and loads in a row: the pointer files name the last two checkpoints and only those
// folders stay; unchanged texts keep their drafts, new ones get stable names, drafts the two
// checkpoints share are backed up, and everything else is pruned.
TEST(SessionSave, ScriptedSequenceKeepsTwoCheckpointsAndTheirDrafts)
{
    SessionProfile profile;
    StorageService& store = profile.store;
    WriteFileBytes(profile.DraftFile(QStringLiteral("notes.txt")), "kept: not a draft");
    WriteFileBytes(profile.DraftFile(QStringLiteral("draft-9-0123.tmp")), "kept: temporary");
    WriteFileBytes(profile.DraftFile(QStringLiteral("session-77-ABCD.txt")), "stale");
    const std::set<QString> others = {QStringLiteral("notes.txt"), QStringLiteral("draft-9-0123.tmp")};
    auto withOthers = [&](std::set<QString> names) {
        names.insert(others.begin(), others.end());
        return names;
    };

    // 1: the first save of an empty root writes no "previous.json".
    const SessionState first = *Save(store,
                                     SessionProfile::State({SessionProfile::PlainTab(1), SessionProfile::PlainTab(2),
                                                            SessionProfile::PlainTab(3)},
                                                           {SessionProfile::PlainTab(4)}),
                                     Readers({{1, QStringLiteral("a")}, {2, QStringLiteral("b")}, {4, QStringLiteral("d")}}));
    EXPECT_EQ(Tab(first, 1).DraftRef, QStringLiteral("standalone/") + SessionDraft(1, QStringLiteral("a")));
    EXPECT_EQ(Tab(first, 1).DraftSha256, Hash(QStringLiteral("a")));
    EXPECT_FALSE(Tab(first, 3).DraftRef);
    EXPECT_FALSE(QFileInfo::exists(profile.SessionFile(QStringLiteral("previous.json"))));
    const QString c1 = Trimmed(profile.SessionFile(QStringLiteral("latest.json")));
    EXPECT_TRUE(c1.contains(QRegularExpression(QStringLiteral("^checkpoint-[0-9a-f]{16}-[0-9a-f]{32}$")))) << qPrintable(c1);
    EXPECT_EQ(CheckpointFolders(store), std::set<QString>{c1});
    EXPECT_EQ(DraftFileNames(store),
              withOthers({SessionDraft(1, QStringLiteral("a")), SessionDraft(2, QStringLiteral("b")),
                          SessionDraft(4, QStringLiteral("d"))}));
    EXPECT_EQ(Json(LoadFresh(profile)), Json(first));
    EXPECT_EQ(QDir(profile.SessionFile(c1)).entryList(QDir::Files), QStringList{QStringLiteral("manifest.json")});

    // 2: tab 1's text is the same (its draft is reused), tab 2's is new; the drafts both
    // checkpoints now share get ".bak" copies.
    const SessionState second =
        *Save(store, first, Readers({{1, QStringLiteral("a")}, {2, QStringLiteral("b2")}}));
    EXPECT_EQ(Tab(second, 1).DraftRef, Tab(first, 1).DraftRef);
    EXPECT_EQ(Tab(second, 2).DraftRef, QStringLiteral("standalone/") + SessionDraft(2, QStringLiteral("b2")));
    EXPECT_EQ(Tab(second, 4).DraftRef, Tab(first, 4).DraftRef);
    const QString c2 = Trimmed(profile.SessionFile(QStringLiteral("latest.json")));
    EXPECT_EQ(Trimmed(profile.SessionFile(QStringLiteral("previous.json"))), c1);
    EXPECT_EQ(CheckpointFolders(store), (std::set<QString>{c1, c2}));
    EXPECT_EQ(QDir(profile.SessionFile(c2)).entryList(QDir::Files), QStringList{QStringLiteral("manifest.json")});
    EXPECT_EQ(DraftFileNames(store),
              withOthers({SessionDraft(1, QStringLiteral("a")), SessionDraft(1, QStringLiteral("a")) + QStringLiteral(".bak"),
                          SessionDraft(2, QStringLiteral("b")), SessionDraft(2, QStringLiteral("b2")),
                          SessionDraft(4, QStringLiteral("d")), SessionDraft(4, QStringLiteral("d")) + QStringLiteral(".bak")}));
    EXPECT_EQ(ReadFileBytes(profile.DraftFile(SessionDraft(1, QStringLiteral("a")) + QStringLiteral(".bak"))), "a");
    EXPECT_EQ(Json(LoadFresh(profile)), Json(second));

    // 3: nothing changed: the first checkpoint and the draft only it named go.
    const SessionState third = *Save(store, second);
    EXPECT_EQ(Json(third), Json(second));
    const QString c3 = Trimmed(profile.SessionFile(QStringLiteral("latest.json")));
    EXPECT_EQ(Trimmed(profile.SessionFile(QStringLiteral("previous.json"))), c2);
    EXPECT_EQ(CheckpointFolders(store), (std::set<QString>{c2, c3}));
    EXPECT_EQ(DraftFileNames(store),
              withOthers({SessionDraft(1, QStringLiteral("a")), SessionDraft(1, QStringLiteral("a")) + QStringLiteral(".bak"),
                          SessionDraft(2, QStringLiteral("b2")), SessionDraft(2, QStringLiteral("b2")) + QStringLiteral(".bak"),
                          SessionDraft(4, QStringLiteral("d")), SessionDraft(4, QStringLiteral("d")) + QStringLiteral(".bak")}));

    // 4 and 5: tab 2 and closed tab 4 leave the session; their drafts stay while the previous
    // checkpoint names them and go one save later, with the backups.
    const SessionState withoutTwo = Platform::With(third, [&](SessionState& s) {
        s.Tabs = std::vector<SessionTab>{Tab(third, 1), Tab(third, 3)};
        s.ClosedTabs = std::vector<SessionTab>{};
    });
    Save(store, withoutTwo);
    EXPECT_TRUE(DraftFileNames(store).contains(SessionDraft(2, QStringLiteral("b2"))));
    const SessionState fifth = *Save(store, withoutTwo);
    EXPECT_EQ(CheckpointFolders(store).size(), 2u);
    EXPECT_EQ(DraftFileNames(store),
              withOthers({SessionDraft(1, QStringLiteral("a")), SessionDraft(1, QStringLiteral("a")) + QStringLiteral(".bak")}));
    EXPECT_EQ(Json(LoadFresh(profile)), Json(fifth));
    EXPECT_EQ(DraftTexts(store, fifth), (std::map<std::int64_t, QString>{{1, QStringLiteral("a")}}));
}

// A save with nothing cached, after another process wrote the checkpoint, starts from what is
// on disk; a checkpoint folder no pointer names is spared only while the pointers name fewer
// than two.
TEST(SessionSave, StartsFromTheDiskAndSparesUnnamedFoldersUntilTwoAreKnown)
{
    SessionProfile profile;
    const QString orphan = profile.Checkpoint(SessionProfile::State({}));
    const SessionTab draft = profile.DraftTab(1, "one");
    profile.Latest(profile.Checkpoint(SessionProfile::State({draft})));
    const QString latestBefore = Trimmed(profile.SessionFile(QStringLiteral("latest.json")));

    Save(profile.store, SessionProfile::State({draft}));
    EXPECT_EQ(Trimmed(profile.SessionFile(QStringLiteral("previous.json"))), latestBefore);
    EXPECT_EQ(CheckpointFolders(profile.store).size(), 2u);
    EXPECT_FALSE(CheckpointFolders(profile.store).contains(orphan));
    EXPECT_TRUE(QFileInfo::exists(profile.DraftFile(draft.DraftRef->mid(11) + QStringLiteral(".bak"))));

    // Only "latest.json" names a folder: the newest other one survives with it.
    SessionProfile single;
    const QString older = single.Checkpoint(SessionProfile::State({}));
    const QString newer = single.Checkpoint(SessionProfile::State({}));
    QFile::remove(single.SessionFile(QStringLiteral("latest.json")));
    Save(single.store, SessionProfile::State({}));
    const QString written = Trimmed(single.SessionFile(QStringLiteral("latest.json")));
    EXPECT_EQ(CheckpointFolders(single.store), (std::set<QString>{written, newer}));
    EXPECT_FALSE(CheckpointFolders(single.store).contains(older));
}

// How the drafts of tabs without a reader are carried into the new checkpoint.
TEST(SessionSave, DraftsWithoutReaders)
{
    SessionProfile profile;
    // Same text as a closed draft: a reader still gets a "session-" draft of its own.
    const SessionTab closedDraft = profile.DraftTab(7, "seven", QStringLiteral("closed-"));
    // A draft without a recorded hash is copied to a session name and hashed.
    SessionTab unhashed = profile.DraftTab(8, "eight", QStringLiteral("closed-"));
    unhashed.DraftSha256.reset();
    profile.Latest(profile.Checkpoint(SessionProfile::State({closedDraft, unhashed})));

    const SessionState saved =
        *Save(profile.store, SessionProfile::State({closedDraft, unhashed}), Readers({{7, QStringLiteral("seven")}}));
    EXPECT_EQ(Tab(saved, 7).DraftRef, QStringLiteral("standalone/") + SessionDraft(7, QStringLiteral("seven")));
    EXPECT_EQ(Tab(saved, 8).DraftRef, QStringLiteral("standalone/") + SessionDraft(8, QStringLiteral("eight")));
    EXPECT_EQ(Tab(saved, 8).DraftSha256, Hash(QStringLiteral("eight")));
    EXPECT_EQ(DraftTexts(profile.store, saved),
              (std::map<std::int64_t, QString>{{7, QStringLiteral("seven")}, {8, QStringLiteral("eight")}}));

    // A draft that no longer matches its hash is replaced by the previous checkpoint's draft.
    const SessionTab good = profile.DraftTab(9, "nine");
    const SessionState withNine = *Save(profile.store, SessionProfile::State({good}));
    const SessionTab altered = profile.DraftTab(9, "nine, altered");
    WriteFileBytes(profile.DraftFile(altered.DraftRef->mid(11)), "changed behind our back");
    const SessionState repaired = *Save(profile.store, SessionProfile::State({altered}));
    EXPECT_EQ(Tab(repaired, 9).DraftRef, Tab(withNine, 9).DraftRef);
    EXPECT_EQ(DraftTexts(profile.store, repaired), (std::map<std::int64_t, QString>{{9, QStringLiteral("nine")}}));
}

// Failures before the pointer switch leave the pointer files and old checkpoints as they were
// and remove the new folder.
TEST(SessionSave, FailuresBeforeCommitChangeNothing)
{
    SessionProfile profile;
    const SessionState saved = *Save(profile.store, SessionProfile::State({SessionProfile::PlainTab(1)}),
                                     Readers({{1, QStringLiteral("one")}}));
    const auto before = profile.SessionFiles();

    // A draft that is gone, without a previous draft of that tab.
    SessionTab lost = profile.DraftTab(2, "two");
    QFile::remove(profile.DraftFile(lost.DraftRef->mid(11)));
    ExpectErrorSave([&] { Save(profile.store, SessionProfile::State({Tab(saved, 1), lost})); }, ErrorKind::InvalidData,
                QStringLiteral("Не удалось сохранить черновик из текущей или резервной контрольной точки."));
    EXPECT_EQ(profile.SessionFiles(), before);

    // Cancellation while a text is streamed.
    std::stop_source stop;
    SessionCheckpointStore::DraftReaderMap readers;
    struct Cancelling : DraftTextReader
    {
        std::stop_source* stop;
        qsizetype Read(char16_t* buffer, qsizetype capacity) override
        {
            stop->request_stop();
            buffer[0] = u'x';
            return std::min<qsizetype>(capacity, 1);
        }
    };
    readers[1] = [&] {
        auto reader = std::make_unique<Cancelling>();
        reader->stop = &stop;
        return reader;
    };
    ExpectErrorSave([&] { profile.store.Sessions().SaveSessionWithDraftReaders(saved, readers, stop.get_token()); },
                ErrorKind::Cancelled);
    EXPECT_EQ(profile.SessionFiles(), before);

    ExpectErrorSave([&] { profile.store.Sessions().SaveSessionWithDraftReaders(std::nullopt, {}, std::stop_token()); },
                ErrorKind::ArgumentNull);
    EXPECT_EQ(profile.SessionFiles(), before);
    EXPECT_EQ(Json(LoadFresh(profile)), Json(saved));
}

// Closed bookmarks beyond 100 are dropped unless the caller keeps them all.
TEST(SessionSave, ClosedBookmarksAreTrimmedUnlessKept)
{
    SessionProfile profile;
    std::vector<SessionTab> closed;
    for (std::int64_t id = 100; id < 250; ++id)
        closed.push_back(SessionProfile::PlainTab(id));
    const SessionState state = SessionProfile::State({}, closed);

    const SessionState trimmed = *Save(profile.store, state, Readers({{249, QStringLiteral("pending")}}));
    ASSERT_EQ(trimmed.ClosedTabs->size(), 101u);
    EXPECT_EQ(trimmed.ClosedTabs->at(99).Id, 199);
    EXPECT_EQ(trimmed.ClosedTabs->back().Id, 249); // it has a reader
    EXPECT_TRUE(trimmed.ClosedTabs->back().DraftRef);
    EXPECT_EQ(state.ClosedTabs->size(), 150u); // the caller's list is not touched

    const SessionState kept = *Save(profile.store, state, {}, true);
    EXPECT_EQ(kept.ClosedTabs->size(), 150u);
    EXPECT_EQ(LoadFresh(profile)->ClosedTabs->size(), 150u);
}

// A tab closed while a save runs writes its closed draft then; the save's pruning must not
// take it, though no checkpoint names it yet. The save after that, later, does.
TEST(SessionSave, ClosedDraftWrittenDuringTheSaveSurvivesItsPruning)
{
    SessionProfile profile;
    std::optional<SessionTab> closedDuringSave;
    SessionCheckpointStore::DraftReaderMap readers;
    readers[1] = [&] {
        closedDuringSave = profile.store.Sessions().SaveClosedDraft(SessionProfile::PlainTab(2), QStringLiteral("closing"),
                                                                    std::stop_token());
        return std::make_unique<StringDraftReader>(QStringLiteral("one"));
    };
    Save(profile.store, SessionProfile::State({SessionProfile::PlainTab(1)}), readers);
    ASSERT_TRUE(closedDuringSave);
    const QString closedFile = profile.DraftFile(closedDuringSave->DraftRef->mid(11));
    EXPECT_TRUE(QFileInfo::exists(closedFile));

    // Once that tab's window state has been saved the draft is referenced and stays.
    const SessionState state = SessionProfile::State({SessionProfile::PlainTab(1)}, {*closedDuringSave});
    Save(profile.store, state);
    Save(profile.store, state);
    Save(profile.store, state);
    EXPECT_EQ(ReadFileBytes(closedFile), "closing");
}

// Another process holding "session.lock" fails the save at once, and nothing is written.
TEST(SessionSave, LockHeldByAnotherProcessFailsAtOnce)
{
    SessionProfile profile;
    const SessionState saved = *Save(profile.store, SessionProfile::State({SessionProfile::PlainTab(1)}));
    const auto before = profile.SessionFiles();

    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 1;
        try {
            const Platform::ByteRangeLock lock = profile.store.Sessions().AcquireSessionLock();
            (void)!::write(toParent[1], "L", 1);
            char done = 0;
            (void)!::read(toChild[0], &done, 1);
            code = 0;
        } catch (...) {
        }
        ::_exit(code);
    }
    char locked = 0;
    ASSERT_EQ(::read(toParent[0], &locked, 1), 1);

    ExpectErrorSave([&] { Save(profile.store, saved, Readers({{1, QStringLiteral("new")}})); }, ErrorKind::LockViolation);
    EXPECT_EQ(profile.SessionFiles(), before);

    (void)!::write(toChild[1], "D", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);
    EXPECT_NO_THROW(Save(profile.store, saved));
}

// A damaged chain is moved aside before the save starts a fresh one; the drafts only it
// named stay reachable beside it.
TEST(SessionSave, DamagedChainIsSetAsideNotOverwritten)
{
    SessionProfile profile;
    const SessionTab onlyDamaged = profile.DraftTab(5, "only in the damaged checkpoint");
    const SessionTab altered = profile.DraftTab(6, "six");
    const QString name = profile.Checkpoint(SessionProfile::State({onlyDamaged, altered}));
    profile.Latest(name);
    WriteFileBytes(profile.DraftFile(altered.DraftRef->mid(11)), "altered");
    const QByteArray manifest = ReadFileBytes(profile.SessionFile(name + QStringLiteral("/manifest.json")));

    const SessionState saved = *Save(profile.store, SessionProfile::State({SessionProfile::PlainTab(1)}));
    EXPECT_EQ(Json(LoadFresh(profile)), Json(saved));
    const QStringList damaged = QDir(profile.store.SessionDirectory()).entryList({QStringLiteral("damaged-*")}, QDir::Dirs);
    ASSERT_EQ(damaged.size(), 1);
    const QString aside = profile.SessionFile(damaged[0]);
    EXPECT_EQ(ReadFileBytes(aside + u'/' + name + QStringLiteral("/manifest.json")), manifest);
    EXPECT_EQ(ReadFileBytes(aside + QStringLiteral("/drafts/") + onlyDamaged.DraftRef->mid(11)),
              "only in the damaged checkpoint");
}

// A program started while a save holds "session.lock" (a terminal, a tool) must not keep the
// lock alive after the save ends.
TEST(SessionSave, StartedProgramsDoNotInheritTheSessionLock)
{
    SessionProfile profile;
    pid_t child = 0;
    {
        const Platform::ByteRangeLock lock = profile.store.Sessions().AcquireSessionLock();
        char program[] = "/bin/sleep";
        char seconds[] = "30";
        char* argv[] = {program, seconds, nullptr};
        ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
    }
    // The kernel wakes the parent of a spawn before the child's exec has closed its
    // close-on-exec descriptors, so the lock may stay held for a moment. A child that had
    // inherited it would hold it for its whole 30 s life: waiting a little is enough to tell.
    const QString lockFile = profile.SessionFile(QStringLiteral("session.lock"));
    bool free = false;
    for (int wait = 0; wait < 2000 && !free; ++wait) {
        free = Platform::ByteRangeLock::TryAcquire(lockFile).has_value();
        if (!free)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(free) << "the started program holds the session lock";
    EXPECT_NO_THROW(Save(profile.store, SessionProfile::State({SessionProfile::PlainTab(1)})));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
