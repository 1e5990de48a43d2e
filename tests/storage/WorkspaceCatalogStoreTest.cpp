/*
 * Runs WorkspaceCatalogStore against a real temporary folder and checks what reaches the disk as
 * well as what is returned. Tests make a call, then compare its result with a fresh Load, the
 * bytes of the index or its write time. The first tests cover creating, refusing and normalising
 * the file, the middle ones the editing calls, and the last ones the lock: cancellation, timeout,
 * two processes and several threads. Refusals are mostly caught through ErrorRaisedBy and judged
 * by kind, message or parameter name.
 */
#include "common/ErrorTesting.h"
#include "common/TestSupport.h"
#include "WorkspaceCatalogTestSupport.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/JsonRecord.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

using Velkaris::Testing::ErrorRaisedBy;
using Velkaris::Testing::FillCatalogue;

namespace {

// Expected for an id that is not in the catalogue, including one that differs from an existing id
// only in letter case.
const QString NotFound = QStringLiteral("Рабочее пространство не найдено.");
// One message for content that cannot be read as a catalogue: broken syntax, a comment, a value of
// the wrong type or a file of zero bytes.
const QString Damaged = QStringLiteral("Каталог рабочих пространств повреждён. Другие сохранённые данные не изменены.");

// GoogleTest builds the fixture anew for each test, so no catalogue, clock, hook or timeout
// carries over from one test to the next.
class WorkspaceCatalogStoreTest : public ::testing::Test
{
protected:
    // Must be declared before store, whose initialiser uses temp.Path(). Members are destroyed in
    // reverse order, so this object also outlives the store.
    TempFolder temp;
    WorkspaceCatalogStore store{temp.Path()};
    // A default token has no stop state and can never be cancelled, so calls that get it end by
    // success or by another error.
    std::stop_token none;

    QByteArray IndexBytes() const { return ReadFileBytes(store.IndexPath()); }
    // Returns a reference into the catalogue passed in. If that is a temporary, as in
    // Find(store.Load(none), id).Name, the reference is valid only until the end of the full
    // expression. A missing id throws, which GoogleTest reports as a failure.
    const WorkspaceEntry& Find(const WorkspaceCatalog& catalog, const QString& id)
    {
        for (const WorkspaceEntry& e : *catalog.Workspaces) {
            if (e.Id == id)
                return e;
        }
        throw std::runtime_error("no such workspace");
    }
};

} // namespace

TEST_F(WorkspaceCatalogStoreTest, FirstLoadCreatesFolderLockAndDefaultFile)
{
    // Constructing the store must not touch the disk; the folder appears with the first Load.
    EXPECT_FALSE(QFileInfo::exists(store.WorkspacesDirectory()));
    const WorkspaceCatalog catalog = store.Load(none);
    EXPECT_EQ(*catalog.Workspaces, WorkspaceList{WorkspaceCatalog::CreateDefault().Workspaces->front()});
    // The lock file remains after the call and stays empty, so it holds no data that would need
    // reading or repair.
    EXPECT_TRUE(QFileInfo(store.LockPath()).isFile());
    EXPECT_EQ(QFileInfo(store.LockPath()).size(), 0);
    EXPECT_EQ(IndexBytes(), Platform::SerializeJson(WorkspaceCatalog::CreateDefault(), WorkspaceCatalogJsonContext::WorkspaceCatalog()));
    // Nothing else in the folder: no pending files left behind.
    EXPECT_EQ(QDir(store.WorkspacesDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("index.json"), QStringLiteral("index.lock")}));
    // A second load reads the same content and writes nothing.
    const auto before = Platform::StatPath(store.IndexPath()).lastWriteTicks;
    EXPECT_EQ(*store.Load(none).Workspaces, *catalog.Workspaces);
    // Comparing write times also catches a rewrite with identical bytes, which a comparison of the
    // content would miss.
    EXPECT_EQ(Platform::StatPath(store.IndexPath()).lastWriteTicks, before);
}

TEST_F(WorkspaceCatalogStoreTest, PathsAndWorkspaceFolders)
{
    // A relative root is made absolute and its ".." is resolved, so "rel/../base" becomes "base"
    // under the current directory.
    const WorkspaceCatalogStore relative(QStringLiteral("rel/../base"));
    EXPECT_EQ(relative.WorkspacesDirectory(), QDir::currentPath() + QStringLiteral("/base/workspaces"));
    EXPECT_EQ(store.GetWorkspaceDirectory(QStringLiteral("ABCDEF0123456789ABCDEF0123456789")),
              store.WorkspacesDirectory() + QStringLiteral("/ABCDEF0123456789ABCDEF0123456789"));
    // The id becomes a path component, so "../x" would lead out of the workspaces folder if it
    // were accepted. "Default" with a capital letter and an id of four digits are refused in the
    // same way.
    for (const QString& bad : {QStringLiteral("Default"), QString(), QStringLiteral("../x"), QStringLiteral("0123")}) {
        const Error error = ErrorRaisedBy([&] { store.GetWorkspaceDirectory(bad); });
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        EXPECT_EQ(error.Message(), QStringLiteral("Идентификатор рабочего пространства некорректен."));
    }
    // Neither the accepted nor the refused ids may create a folder; the method only works out a
    // path.
    EXPECT_FALSE(QFileInfo::exists(store.WorkspacesDirectory()));
}

TEST_F(WorkspaceCatalogStoreTest, DamagedOrMissingCatalogueIsNeverReplaced)
{
    // The test writes the index itself before any store call could create the folder, so the
    // folder has to be made here.
    QDir().mkpath(store.WorkspacesDirectory());
    // The cases run from unreadable JSON to readable JSON that breaks a catalogue rule, each stage
    // with its own message. A file of zero bytes counts as damaged and not as missing, so it is
    // not replaced by a default catalogue.
    struct Case
    {
        QByteArray bytes;
        QString message;
    } cases[] = {
        {"", Damaged},
        {"{\"workspaces\": [", Damaged},
        {"{\"workspaces\": [], /* c */ }", Damaged},
        {"{\"workspaces\": [{\"last_used_ms\": \"1\"}]}", Damaged},
        {"[]", Damaged},
        {"null", QStringLiteral("Каталог рабочих пространств пуст.")},
        {"{}", QStringLiteral("Каталог рабочих пространств содержит недопустимое число записей.")},
        {"{\"workspaces\": [null, {\"id\": \"default\", \"name\": \"\\u041F\\u043E \\u0443\\u043C\\u043E\\u043B\\u0447\\u0430\\u043D\\u0438\\u044E\"}],"
         " \"window_assignments\": {}}",
         QStringLiteral("Каталог рабочих пространств содержит недопустимое число записей.")},
        {"{\"workspaces\": [{\"id\": \"default\", \"name\": \"x\"}], \"window_assignments\": {}}",
         QStringLiteral("В каталоге отсутствует пространство «По умолчанию».")},
    };
    for (const Case& c : cases) {
        WriteFileBytes(store.IndexPath(), c.bytes);
        // The name is valid, so the refusal has to come from reading the index. A call that writes
        // is used because it could overwrite the damaged file.
        const Error error = ErrorRaisedBy([&] { store.CreateWithCatalog(QStringLiteral("A"), {}, {}, {}, none); });
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData) << c.bytes.constData();
        EXPECT_EQ(error.Message(), c.message) << c.bytes.constData();
        EXPECT_EQ(IndexBytes(), c.bytes);
    }

    // No catalogue but a journal: nothing is written.
    QFile::remove(store.IndexPath());
    // A missing index alone means a first run and leads to a new default file. With a pending move
    // beside it, that would hide a lost catalogue, so Load has to fail and write nothing.
    WriteFileBytes(store.PendingMovePath(), "x");
    const Error error = ErrorRaisedBy([&] { store.Load(none); });
    EXPECT_EQ(error.Message(), QStringLiteral("Отсутствует каталог для незавершённого перемещения пространства."));
    EXPECT_FALSE(QFileInfo::exists(store.IndexPath()));
}

TEST_F(WorkspaceCatalogStoreTest, LoadingNormalisesWithoutRewriting)
{
    QDir().mkpath(store.WorkspacesDirectory());
    const QByteArray file = "{\"workspaces\": [{\"id\": \"default\", \"name\": \"\\u041F\\u043E \\u0443\\u043C\\u043E\\u043B\\u0447\\u0430\\u043D\\u0438\\u044E\","
                            " \"color\": \"#abcdef\"}], \"window_assignments\": {}}";
    WriteFileBytes(store.IndexPath(), file);
    // The upper-case colour exists only in the returned catalogue. Normalising during a load does
    // not count as a change, so the file keeps its own bytes.
    EXPECT_EQ((*store.Load(none).Workspaces)[0].Color, QStringLiteral("#ABCDEF"));
    EXPECT_EQ(IndexBytes(), file);
}

TEST_F(WorkspaceCatalogStoreTest, CreateRulesAndLimit)
{
    auto [entry, catalog] = store.CreateWithCatalog(QStringLiteral("  Work  "), QStringLiteral("Neon"), QStringLiteral("A"),
                                                    QStringLiteral("#abcdef"), none);
    EXPECT_TRUE(Platform::IsId32(entry.Id));
    // Ids are matched by exact case, so the case of a generated id is part of what the test fixes.
    EXPECT_EQ(entry.Id, entry.Id.toLower());
    EXPECT_EQ(entry.Name, QStringLiteral("Work"));
    EXPECT_EQ(entry.LastUsedMs, 0);
    EXPECT_EQ(entry.Theme, QStringLiteral("Neon"));
    EXPECT_EQ(entry.Color, QStringLiteral("#ABCDEF"));
    // A new workspace goes to the end of the list, and the returned entry is the stored form, with
    // the name trimmed and the colour in upper case.
    EXPECT_EQ(catalog.Workspaces->back(), entry);
    EXPECT_EQ(*store.Load(none).Workspaces, *catalog.Workspaces);
    EXPECT_FALSE(QFileInfo::exists(store.GetWorkspaceDirectory(entry.Id))); // no folder yet

    // Argument errors come before any waiting, in the order name, symbol, colour.
    const auto bytes = IndexBytes();
    // All three values are bad in the first call, two in the second and one in the third, so each
    // call exposes the next check in the order.
    EXPECT_EQ(ErrorRaisedBy([&] { store.CreateWithCatalog(QStringLiteral(" "), {}, QStringLiteral("ab"), QStringLiteral("x"), none); }).ParamName(),
              QStringLiteral("name"));
    EXPECT_EQ(ErrorRaisedBy([&] { store.CreateWithCatalog(QStringLiteral("B"), {}, QStringLiteral("ab"), QStringLiteral("x"), none); }).ParamName(),
              QStringLiteral("symbol"));
    EXPECT_EQ(ErrorRaisedBy([&] { store.CreateWithCatalog(QStringLiteral("B"), {}, {}, QStringLiteral("x"), none); }).ParamName(),
              QStringLiteral("color"));
    const Error clash = ErrorRaisedBy([&] { store.CreateWithCatalog(QStringLiteral("wORK"), {}, {}, {}, none); });
    // A clash depends on the names already stored and not on the argument alone, hence
    // InvalidOperation where a malformed name gives an argument error.
    EXPECT_EQ(clash.Kind(), ErrorKind::InvalidOperation);
    EXPECT_EQ(clash.Message(), QStringLiteral("Рабочее пространство с таким именем уже существует."));
    EXPECT_EQ(IndexBytes(), bytes);

    store.CreateWithCatalog(QStringLiteral("W2"), {}, {}, {}, none);
    // Three workspaces exist at this point: default, Work and W2. The helper has to leave 199,
    // because the next creation must make exactly 200 and the one after it must be refused.
    FillCatalogue(store, 199);
    store.CreateWithCatalog(QStringLiteral("The 200th"), {}, {}, {}, none);
    EXPECT_EQ(store.Load(none).Workspaces->size(), 200u);
    const Error limit = ErrorRaisedBy([&] { store.CreateWithCatalog(QStringLiteral("One more"), {}, {}, {}, none); });
    EXPECT_EQ(limit.Kind(), ErrorKind::InvalidOperation);
    EXPECT_EQ(limit.Message(), QStringLiteral("Достигнут предел в 200 рабочих пространств."));
}

TEST_F(WorkspaceCatalogStoreTest, ThemeRenameAndAssignments)
{
    const auto [entry, created] = store.CreateWithCatalog(QStringLiteral("Work"), {}, {}, {}, none);
    const auto [other, catalog] = store.CreateWithCatalog(QStringLiteral("Other"), {}, {}, {}, none);

    // Theme: a blank theme fails before locking; the same theme writes nothing.
    EXPECT_EQ(ErrorRaisedBy([&] { store.SetTheme(entry.Id, QStringLiteral(" "), none); }).ParamName(), QStringLiteral("theme"));
    const WorkspaceCatalog themed = store.SetTheme(entry.Id, QStringLiteral("ViceCity"), none);
    EXPECT_EQ(Find(themed, entry.Id).Theme, QStringLiteral("ViceCity"));
    // Taken after the real change. Neither repeating the same theme nor using an unknown id may
    // alter the file from here on.
    const QByteArray afterTheme = IndexBytes();
    const auto ticks = Platform::StatPath(store.IndexPath()).lastWriteTicks;
    EXPECT_EQ(Find(store.SetTheme(entry.Id, QStringLiteral("ViceCity"), none), entry.Id).Theme, QStringLiteral("ViceCity"));
    EXPECT_EQ(Platform::StatPath(store.IndexPath()).lastWriteTicks, ticks);
    // The upper-case form of an existing id does not find that workspace.
    EXPECT_EQ(ErrorRaisedBy([&] { store.SetTheme(entry.Id.toUpper(), QStringLiteral("Neon"), none); }).Message(), NotFound);
    EXPECT_EQ(IndexBytes(), afterTheme);

    // Rename: own name in another case is allowed; default and clashes are refused.
    store.Rename(entry.Id, QStringLiteral(" WORK "), none);
    // Loaded anew, so this checks the file and not just the call. The clash test has to leave out
    // the workspace's own entry, otherwise "Work" would block its change to "WORK".
    EXPECT_EQ(Find(store.Load(none), entry.Id).Name, QStringLiteral("WORK"));
    EXPECT_EQ(ErrorRaisedBy([&] { store.Rename(QStringLiteral("default"), QStringLiteral("X"), none); }).Message(),
              QStringLiteral("Рабочее пространство «По умолчанию» нельзя переименовать."));
    // The name is checked before the workspace is looked at: an empty name gives the argument
    // error even for the default workspace, which could not be renamed anyway.
    EXPECT_EQ(ErrorRaisedBy([&] { store.Rename(QStringLiteral("default"), QStringLiteral(""), none); }).ParamName(), QStringLiteral("name"));
    EXPECT_EQ(ErrorRaisedBy([&] { store.Rename(other.Id, QStringLiteral("work"), none); }).Message(),
              QStringLiteral("Рабочее пространство с таким именем уже существует."));
    EXPECT_EQ(ErrorRaisedBy([&] { store.Rename(QStringLiteral("00000000000000000000000000000000"), QStringLiteral("Z"), none); }).Kind(),
              ErrorKind::KeyNotFound);

    // Assignment: a moved key keeps its place, a new key goes last, only the new workspace is stamped.
    store.SetClock([] { return std::int64_t(1234); });
    store.SetWindowWorkspace(entry.Id, QStringLiteral("window:a"), none);
    store.SetClock([] { return std::int64_t(5678); });
    store.SetWindowWorkspace(other.Id, QStringLiteral("primary"), none);
    WorkspaceCatalog assigned = store.Load(none);
    EXPECT_EQ(*assigned.WindowAssignments,
              (WindowAssignmentMap{{QStringLiteral("primary"), other.Id}, {QStringLiteral("window:a"), entry.Id}}));
    EXPECT_EQ(Find(assigned, entry.Id).LastUsedMs, 1234);
    EXPECT_EQ(Find(assigned, other.Id).LastUsedMs, 5678);
    // Nothing was assigned to the default workspace in this test, so its time stays 0.
    EXPECT_EQ(Find(assigned, QStringLiteral("default")).LastUsedMs, 0);
    EXPECT_EQ(ErrorRaisedBy([&] { store.SetWindowWorkspace(entry.Id, QStringLiteral("  "), none); }).ParamName(), QStringLiteral("windowId"));
    EXPECT_EQ(ErrorRaisedBy([&] { store.SetWindowWorkspace(QStringLiteral("00000000000000000000000000000000"), QStringLiteral("w"), none); }).Message(), NotFound);

    // Removal: an unknown key writes nothing; a known one leaves the workspace untouched.
    const auto beforeRemove = Platform::StatPath(store.IndexPath()).lastWriteTicks;
    // Removing a key that is not there succeeds quietly; the unchanged write time shows that
    // nothing was saved.
    store.RemoveWindow(QStringLiteral("window:none"), none);
    EXPECT_EQ(Platform::StatPath(store.IndexPath()).lastWriteTicks, beforeRemove);
    const WorkspaceCatalog removed = store.RemoveWindow(QStringLiteral("window:a"), none);
    EXPECT_EQ(*removed.WindowAssignments, (WindowAssignmentMap{{QStringLiteral("primary"), other.Id}}));
    // Still the stamp of the assignment: taking the window away neither renews nor resets it.
    EXPECT_EQ(Find(removed, entry.Id).LastUsedMs, 1234);
    EXPECT_EQ(ErrorRaisedBy([&] { store.RemoveWindow(QString(), none); }).ParamName(), QStringLiteral("windowId"));
}

TEST_F(WorkspaceCatalogStoreTest, CancelledBeforeTheLock)
{
    std::stop_source source;
    // The stop is requested before the call, so Load has to notice it before it creates the index.
    source.request_stop();
    EXPECT_EQ(ErrorRaisedBy([&] { store.Load(source.get_token()); }).Kind(), ErrorKind::Cancelled);
    EXPECT_FALSE(QFileInfo::exists(store.IndexPath()));
}

TEST_F(WorkspaceCatalogStoreTest, BusyLockFailsAfterTheLimitAndIsWaitedForWithin)
{
    // Creates the lock file, which the open below needs because it passes no O_CREAT.
    store.Load(none);
    const QByteArray lockPath = Platform::PathBytes(store.LockPath());
    // A flock belongs to the open file description, so this separate open conflicts with the
    // store's own even within one process. The test can thus play the other holder without
    // starting a second process.
    const int holder = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // With LOCK_NB, a lock that is already taken makes the call fail at once instead of hanging
    // the test.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    int retries = 0;
    store.SetLockRetryHook([&] { ++retries; });
    store.SetLockTimeout(std::chrono::milliseconds(200));
    // Read before the call and from the steady clock, so a change of the system time cannot
    // shorten the measured wait.
    const auto start = std::chrono::steady_clock::now();
    const Error error = ErrorRaisedBy([&] { store.Load(none); });
    EXPECT_EQ(error.Kind(), ErrorKind::LockViolation);
    EXPECT_TRUE(error.IsInputOutput());
    EXPECT_GE(retries, 1) << "tried again before giving up";
    // Load only lengthens the wait, so this floor cannot fail on a busy machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << "gave up only at the limit";

    // The limit is far longer than any run from here on: only the test ends the waits.
    store.SetLockTimeout(std::chrono::hours(1));

    // A cancellation during the retries ends the wait.
    std::stop_source source;
    // Requests the stop from inside the wait, while the holder still has the lock. Load must look
    // at the token during its retries, or it would sit out the whole hour.
    store.SetLockRetryHook([&] { source.request_stop(); });
    EXPECT_EQ(ErrorRaisedBy([&] { store.Load(source.get_token()); }).Kind(), ErrorKind::Cancelled);

    // A holder that lets go while it is waited for: the wait ends with the lock.
    retries = 0;
    // Closing the only descriptor releases the flock. This happens in the first retry, so the
    // following attempt gets the lock and the hook is not called again, which the count of 1
    // confirms.
    store.SetLockRetryHook([&] {
        if (++retries == 1)
            ::close(holder);
    });
    EXPECT_NO_THROW(store.CreateWithCatalog(QStringLiteral("After"), {}, {}, {}, none));
    EXPECT_EQ(retries, 1);
    // The hook refers to locals of this test, while store is a fixture member that outlives them.
    store.SetLockRetryHook({});

    // Two store objects of one process exclude each other too, and the semaphore is free again.
    WorkspaceCatalogStore second(temp.Path());
    // The two workspaces are the default one and "After"; the loads that timed out or were
    // cancelled added nothing.
    EXPECT_EQ(second.Load(none).Workspaces->size(), 2u);
    EXPECT_EQ(store.Load(none).Workspaces->size(), 2u);
}

TEST_F(WorkspaceCatalogStoreTest, TwoProcessesCreatingAtOnceBothSucceed)
{
    // Creates the index before the fork, so the children compete over adding entries and not over
    // creating the file.
    store.Load(none);
    constexpr int PerProcess = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must not return into the test. It leaves through _exit, which skips
        // destructors and exit handlers, so it neither tears down its copy of the fixture nor
        // flushes output buffered by the parent.
        if (pid == 0) {
            // The exit status is all the child reports: 2 if it created "shared", 0 if the name
            // was refused as taken, and 1 for any other failure.
            int status = 0;
            try {
                // Each child builds its own store, and ordinary memory is not shared after a fork,
                // so the two have to be kept apart through the file system.
                WorkspaceCatalogStore own(temp.Path());
                for (int i = 0; i < PerProcess; ++i)
                    own.CreateWithCatalog(QStringLiteral("P%1-%2").arg(p).arg(i), {}, {}, {}, std::stop_token());
                // Every process sees the other's names in its clash test.
                own.CreateWithCatalog(QStringLiteral("shared"), {}, {}, {}, std::stop_token());
                status = 2; // the second to arrive must have failed
            } catch (const Error& error) {
                status = error.Message() == QStringLiteral("Рабочее пространство с таким именем уже существует.") ? 0 : 1;
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    int succeededShared = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal must
        // be ruled out first.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 1);
        // The comparison adds 1 for a child that created "shared" and 0 for one that was refused.
        // Exactly one of the two must succeed, whichever arrives first.
        succeededShared += WEXITSTATUS(status) == 2;
    }
    EXPECT_EQ(succeededShared, 1);
    const WorkspaceCatalog catalog = store.Load(none);
    // One default workspace, 2 * 15 = 30 names of their own and one "shared" make 32. If one
    // process overwrote the other's entry, the count would be lower.
    EXPECT_EQ(catalog.Workspaces->size(), std::size_t(1 + 2 * PerProcess + 1));
}

TEST_F(WorkspaceCatalogStoreTest, ThreadsSharingOneStoreAreSerialised)
{
    store.Load(none);
    std::vector<std::thread> threads;
    // Changed by several threads at once, so a plain int would be a data race.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The loop changes t while the threads run, so it is captured by value. Captured by
        // reference, the names could repeat and clash.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // An exception that leaves a thread's function ends the whole program through
                // std::terminate, so a store Error is turned into a count instead.
                try {
                    store.CreateWithCatalog(QStringLiteral("T%1-%2").arg(t).arg(i), {}, {}, {}, std::stop_token());
                } catch (const Error&) {
                    ++failures;
                }
            }
        });
    }
    // All threads must have finished before the results are read, and destroying a thread that is
    // still joinable would call std::terminate.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // One default workspace and 4 * 5 = 20 created ones. Together with the zero failures, this
    // shows that no thread overwrote another's entry.
    EXPECT_EQ(store.Load(none).Workspaces->size(), 21u);
}
