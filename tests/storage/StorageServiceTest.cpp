/*
 * Checks how a profile's folders are found, created and protected, and how files inside them are
 * locked, replaced and read back. The path tests hand made-up strings to functions that compute a
 * path; the others open a StorageService inside a TempFolder and inspect the real files and modes.
 * Refusals arrive as exceptions, and ServiceOutcome turns them into strings so that paths and
 * errors share one table. Environment variables and armed file faults outlast the call they are
 * meant for, so the tests that use them put things back before moving on.
 */
#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "storage/ProfileJsonDescriptions.h"
#include "storage/ProfileFiles.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalogStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

namespace {

// These texts are compared in full, so rewording one in the service fails the tables below until
// the constant here follows.
const QString AbsoluteMessage = QStringLiteral("VELKARIS_PROFILE_DIR должен содержать абсолютный путь.");
const QString NoDataFolderMessage = QStringLiteral("Папка LOCALAPPDATA недоступна.");
const QString WindowMessage = QStringLiteral("Идентификатор окна некорректен.");
const QString WorkspaceMessage = QStringLiteral("Идентификатор рабочего пространства некорректен.");
const QString OutsideMessage = QStringLiteral("Ссылка на черновик вышла за пределы хранилища.");
const QString LinkMessage = QStringLiteral("Ссылка на черновик проходит через символьную ссылку.");

// Exactly 32 hexadecimal digits. The length cases are built from it: Id.left(31) is one digit
// short and Id + '0' one too long.
const QString Id = QStringLiteral("0123456789abcdef0123456789abcdef");
// The same digits in capitals, to show where case is folded: a window id is lowered in the path, a
// workspace id keeps its spelling.
const QString IdUpper = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// The result of an action: its value, or "!" + the error message.
QString ServiceOutcome(const std::function<QString()>& action)
{
    // Another exception type is not caught here and reaches the test framework as a failure.
    try {
        return action();
    } catch (const Error& error) {
        // The mark keeps the two outcomes apart: the expected paths start with '/', so an error
        // text cannot pass for a path.
        return u'!' + error.Message();
    }
}

// Whether the store takes over what an older edition left at the profile base: a settings
// file put there shows through as the loaded theme.
bool ReadsLegacySettings(StorageService& store)
{
    // Written at the profile base, not under the data root. The file stays there after the call.
    WriteFileBytes(store.ProfileBaseDirectory() + QStringLiteral("/settings.json"), R"({"theme": "old"})");
    return store.Settings().Load({}).Theme == QStringLiteral("old");
}

// Counts unfinished write files directly inside the folder; subfolders are not searched, and a
// missing folder gives 0.
int PendingFiles(const QString& folder)
{
    // Names that start with a dot are hidden, so without QDir::Hidden the list would come back
    // empty and the count would prove nothing.
    return int(QDir(folder).entryList({QStringLiteral(".*.pending")}, QDir::Files | QDir::Hidden).size());
}

// The mask drops the file type bits but keeps setuid, setgid and sticky, so comparing with 0700
// also demands that those three are clear.
mode_t ModeOf(const QString& path)
{
    return Platform::StatPath(path).mode & 07777;
}

// ASSERT_EQ returns from this helper only, and it needs a void function; the calling test is
// marked failed but runs on.
void Symlink(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(Platform::PathBytes(target).constData(), Platform::PathBytes(link).constData()), 0);
}

// Sets one environment variable for the length of a scope and restores its earlier state at the
// end, also when a failed ASSERT leaves the test early.
class EnvironmentOverride
{
public:
    // m_had is filled before the body runs. Asked after qputenv, it would be true for a variable
    // that had not been set.
    EnvironmentOverride(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        // The old value has to be fetched before the next line overwrites it.
        m_old = qgetenv(name);
        qputenv(name, value);
    }
    // An unset variable is removed again instead of being left behind as an empty one, because
    // code can tell the two apart.
    ~EnvironmentOverride()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Just the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

TEST(ProfilePaths, ProfileBaseFromTheEnvironment)
{
    // A default-built string stands for a variable without a value. The override wins over xdg,
    // and xdg over home. A relative xdg is passed over, so "relative/data" ends at
    // /home/u/.local/share/Velkaris, whereas a relative override is an error even with a usable
    // home. An accepted override is normalised, "/custom/../profile/" becoming "/profile", and
    // gets no "/Velkaris" appended.
    const struct {
        QString overrideDir, xdg, home, expected;
    } cases[] = {
        {{}, QStringLiteral("/x/data"), QStringLiteral("/home/u"), QStringLiteral("/x/data/Velkaris")},
        {{}, {}, QStringLiteral("/home/u"), QStringLiteral("/home/u/.local/share/Velkaris")},
        {QStringLiteral("  \t"), {}, QStringLiteral("/home/u"), QStringLiteral("/home/u/.local/share/Velkaris")},
        {{}, QStringLiteral("relative/data"), QStringLiteral("/home/u"), QStringLiteral("/home/u/.local/share/Velkaris")},
        {QStringLiteral("/custom/profile"), QStringLiteral("/x"), QStringLiteral("/h"), QStringLiteral("/custom/profile")},
        {QStringLiteral("/custom/../profile/"), {}, {}, QStringLiteral("/profile")},
        {QStringLiteral("/custom/profile "), {}, {}, QStringLiteral("/custom/profile ")}, // not trimmed
        {QStringLiteral("relative/profile"), {}, QStringLiteral("/h"), u'!' + AbsoluteMessage},
        {QStringLiteral("C:\\profile"), {}, QStringLiteral("/h"), u'!' + AbsoluteMessage},
        {QStringLiteral("~/profile"), {}, QStringLiteral("/h"), u'!' + AbsoluteMessage},
        {QStringLiteral(" /profile"), {}, QStringLiteral("/h"), u'!' + AbsoluteMessage},
        {{}, {}, {}, u'!' + NoDataFolderMessage},
        {{}, {}, QStringLiteral("home"), u'!' + NoDataFolderMessage},
    };
    for (const auto& c : cases) {
        // The rows have no names, so the three inputs are printed to show which one failed.
        EXPECT_EQ(ServiceOutcome([&] { return StorageService::ResolveProfileBase(c.overrideDir, c.xdg, c.home); }), c.expected)
            << c.overrideDir.toStdString() << " | " << c.xdg.toStdString() << " | " << c.home.toStdString();
    }
    try {
        StorageService::ResolveProfileBase(QStringLiteral("rel"), {}, {});
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
    }
}

// The default workspace's primary window sits directly at /p/zeth-demo. Other pairs go to
// workspaces/<workspace>/windows/<window>/zeth-demo, even a second window of the default
// workspace.
TEST(ProfilePaths, DataRootOfEveryWorkspaceAndWindow)
{
    const QString base = QStringLiteral("/p");
    const QString window = QStringLiteral("window:") + Id;
    // The refusals pin an exact grammar: "primary" or "window:" plus 32 hexadecimal digits without
    // dashes, and "default" or 32 such digits without braces. Since "window:../../x" and
    // "../default" fail it, an identifier cannot lead the path out of its folder.
    const struct {
        QString workspace, window, expected;
    } cases[] = {
        {QStringLiteral("default"), QStringLiteral("primary"), QStringLiteral("/p/zeth-demo")},
        {QStringLiteral("default"), window, QStringLiteral("/p/workspaces/default/windows/") + Id + QStringLiteral("/zeth-demo")},
        {QStringLiteral("default"), QStringLiteral("window:") + IdUpper,
         QStringLiteral("/p/workspaces/default/windows/") + Id + QStringLiteral("/zeth-demo")},
        {Id, QStringLiteral("primary"), QStringLiteral("/p/workspaces/") + Id + QStringLiteral("/windows/primary/zeth-demo")},
        {IdUpper, QStringLiteral("primary"), QStringLiteral("/p/workspaces/") + IdUpper + QStringLiteral("/windows/primary/zeth-demo")},
        {Id, window, QStringLiteral("/p/workspaces/") + Id + QStringLiteral("/windows/") + Id + QStringLiteral("/zeth-demo")},
        {QStringLiteral("default"), QStringLiteral("Primary"), u'!' + WindowMessage},
        {QStringLiteral("default"), QStringLiteral("window:01234567-89ab-cdef-0123-456789abcdef"), u'!' + WindowMessage},
        {QStringLiteral("default"), QStringLiteral("Window:") + Id, u'!' + WindowMessage},
        {QStringLiteral("default"), QStringLiteral("window:") + Id.left(31), u'!' + WindowMessage},
        {QStringLiteral("default"), QStringLiteral("window:") + Id + u'0', u'!' + WindowMessage},
        {QStringLiteral("default"), QStringLiteral("window:"), u'!' + WindowMessage},
        {QStringLiteral("default"), QString(), u'!' + WindowMessage},
        {Id, QStringLiteral("window:../../x"), u'!' + WindowMessage},
        {QStringLiteral("Default"), QStringLiteral("primary"), u'!' + WorkspaceMessage},
        {QString(), QStringLiteral("primary"), u'!' + WorkspaceMessage},
        {QStringLiteral("../default"), QStringLiteral("primary"), u'!' + WorkspaceMessage},
        {Id.left(31) + u'g', QStringLiteral("primary"), u'!' + WorkspaceMessage},
        {QStringLiteral("{") + Id + u'}', window, u'!' + WorkspaceMessage},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceOutcome([&] { return StorageService::WorkspaceRootDirectory(base, c.workspace, c.window); }), c.expected)
            << c.workspace.toStdString() << " | " << c.window.toStdString();
    }
    try {
        StorageService::WorkspaceRootDirectory(base, QStringLiteral("default"), QStringLiteral("x"));
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
    }
}

TEST(ProfilePaths, CatalogueStoreFolders)
{
    const WorkspaceCatalogStore catalog(QStringLiteral("/p"));
    EXPECT_EQ(catalog.IndexPath(), QStringLiteral("/p/workspaces/index.json"));
    EXPECT_EQ(catalog.PendingMovePath(), QStringLiteral("/p/workspaces/pending-directory-move"));
    EXPECT_EQ(catalog.GetWorkspaceDirectory(QStringLiteral("default")), QStringLiteral("/p/workspaces/default"));
    // A null string and one of blanks count alike as no folder, and the constructor itself refuses
    // them, naming the parameter.
    for (const QString& blank : {QString(), QStringLiteral("  ")}) {
        try {
            // The braces matter: with round brackets this statement would declare a new variable
            // called blank instead of passing the loop's value.
            WorkspaceCatalogStore{blank};
            FAIL();
        } catch (const Error& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::Argument);
            EXPECT_EQ(error.ParamName(), QStringLiteral("profileBaseDirectory"));
        }
    }
}

TEST(StorageService, OpeningCreatesTheFoldersOnceAndPrivately)
{
    TempFolder temp;
    const QString base = temp.File(QStringLiteral("profile"));
    {
        // The inner scope closes this store before the same base is opened a second time below.
        StorageService store(base, false);
        EXPECT_EQ(store.DataRoot(), base + QStringLiteral("/zeth-demo"));
        // The explicit QString keeps one element type in the list, since a concatenation can have
        // a type of its own when Qt's string builder is enabled.
        for (const QString& folder : {store.DataRoot(), store.SessionDirectory(), DraftsFolder(store.DataRoot()), QString(base + QStringLiteral("/zeth-demo/versions"))}) {
            EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
            // Owner access only; the mode is compared exactly, so an extra bit for group or others
            // fails.
            EXPECT_EQ(ModeOf(folder), 0700u) << folder.toStdString();
        }
        EXPECT_TRUE(ReadsLegacySettings(store));
        EXPECT_FALSE(store.Sessions().HasSessionCheckpoint());
        // The content is not valid JSON, so a true answer must come from the file being there and
        // not from parsing it.
        WriteFileBytes(store.SessionDirectory() + QStringLiteral("/previous.json"), "checkpoint-1");
        EXPECT_TRUE(store.Sessions().HasSessionCheckpoint());
    }
    EXPECT_NO_THROW(StorageService(base, false)); // a second open creates nothing and fails nothing

    const auto workspace = StorageService::OpenWorkspace(base, Id, QStringLiteral("window:") + IdUpper);
    EXPECT_EQ(workspace->DataRoot(), base + QStringLiteral("/workspaces/") + Id + QStringLiteral("/windows/") + Id + QStringLiteral("/zeth-demo"));
    // Unlike the store opened at the base, a workspace's store does not take over the old
    // settings.
    EXPECT_FALSE(ReadsLegacySettings(*workspace));
    EXPECT_TRUE(QFileInfo(DraftsFolder(workspace->DataRoot())).isDir());

    // A file in the way of a folder is passed on.
    WriteFileBytes(temp.File(QStringLiteral("blocked")), "x");
    // The base itself is a regular file here, so no folder can be created beneath it.
    EXPECT_THROW(StorageService(temp.File(QStringLiteral("blocked")), false), Error);
}

TEST(StorageService, OpenDefaultFollowsTheEnvironment)
{
    TempFolder temp;
    {
        // The override must be alive while OpenDefault runs; the block's end restores it before
        // the next case sets its own.
        EnvironmentOverride profile("VELKARIS_PROFILE_DIR", Platform::PathBytes(temp.File(QStringLiteral("custom"))));
        const auto store = StorageService::OpenDefault();
        EXPECT_EQ(store->DataRoot(), temp.File(QStringLiteral("custom/zeth-demo")));
        // A profile chosen through the variable does not take over old settings, while the one
        // found through XDG_DATA_HOME below does.
        EXPECT_FALSE(ReadsLegacySettings(*store));
    }
    {
        // Blanks count as not set, so the search goes on to XDG_DATA_HOME. Pointing that into the
        // temporary folder keeps the test out of the user's real profile.
        EnvironmentOverride profile("VELKARIS_PROFILE_DIR", "   ");
        EnvironmentOverride xdg("XDG_DATA_HOME", Platform::PathBytes(temp.File(QStringLiteral("data"))));
        const auto store = StorageService::OpenDefault();
        EXPECT_EQ(store->DataRoot(), temp.File(QStringLiteral("data/Velkaris/zeth-demo")));
        EXPECT_TRUE(ReadsLegacySettings(*store));
    }
    EnvironmentOverride profile("VELKARIS_PROFILE_DIR", "relative");
    EXPECT_THROW(StorageService::OpenDefault(), Error);
}

TEST(StorageService, ReparsePointCheck)
{
    TempFolder temp;
    StorageService store(temp.File(QStringLiteral("p")), true);
    const QString drafts = DraftsFolder(store.DataRoot());
    WriteFileBytes(drafts + QStringLiteral("/a.txt"), "x");
    QDir().mkpath(drafts + QStringLiteral("/sub"));
    QDir().mkpath(temp.File(QStringLiteral("elsewhere")));
    WriteFileBytes(temp.File(QStringLiteral("elsewhere/b.txt")), "x");
    // Both links lead to existing targets, so a refusal is due to the link and not to a dangling
    // path.
    Symlink(temp.File(QStringLiteral("elsewhere/b.txt")), drafts + QStringLiteral("/link.txt"));
    Symlink(temp.File(QStringLiteral("elsewhere")), drafts + QStringLiteral("/linked"));

    // Missing files are accepted, since the check concerns links and not existence. Paths are
    // cleaned before the comparison: "sub/../a.txt" stays inside, "../session/x.txt" does not.
    // Appending "X/a.txt" makes a sibling folder whose name merely begins like the root's, which a
    // bare prefix test would let in. "linked/missing/c.txt" is refused at the link, although
    // nothing exists behind it.
    const struct {
        QString path;
        QString expected; // empty: accepted
    } cases[] = {
        {drafts + QStringLiteral("/a.txt"), {}},
        {drafts + QStringLiteral("/missing.txt"), {}},
        {drafts + QStringLiteral("/no/such/folder/x.txt"), {}},
        {drafts + QStringLiteral("/sub/../a.txt"), {}},
        {drafts, {}},
        {drafts + QStringLiteral("/../session/x.txt"), OutsideMessage},
        {drafts + QStringLiteral("/../../../x"), OutsideMessage},
        {drafts + QStringLiteral("X/a.txt"), OutsideMessage},
        {store.DataRoot() + QStringLiteral("/Drafts/a.txt"), OutsideMessage}, // paths compare case-sensitively
        {drafts + QStringLiteral("/link.txt"), LinkMessage},
        {drafts + QStringLiteral("/linked/b.txt"), LinkMessage},
        {drafts + QStringLiteral("/linked/missing/c.txt"), LinkMessage},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceOutcome([&] {
                      SessionCheckpointStore::EnsureNoReparsePoints(c.path, drafts);
                      // Reaching this line means the path was accepted; the empty string matches
                      // the empty expected column.
                      return QString();
                  }),
                  c.expected.isEmpty() ? QString() : u'!' + c.expected)
            << c.path.toStdString();
    }

    // A root that is itself a link refuses everything under it, even ordinary files;
    // links above the root are not examined.
    TempFolder other;
    QDir().mkpath(other.File(QStringLiteral("real/drafts")));
    WriteFileBytes(other.File(QStringLiteral("real/drafts/d.txt")), "x");
    Symlink(other.File(QStringLiteral("real/drafts")), other.File(QStringLiteral("real/drafts-link")));
    Symlink(other.File(QStringLiteral("real")), other.File(QStringLiteral("above")));
    EXPECT_EQ(ServiceOutcome([&] {
                  SessionCheckpointStore::EnsureNoReparsePoints(other.File(QStringLiteral("real/drafts-link/d.txt")),
                                                        other.File(QStringLiteral("real/drafts-link")));
                  return QString();
              }),
              u'!' + LinkMessage);
    EXPECT_NO_THROW(SessionCheckpointStore::EnsureNoReparsePoints(other.File(QStringLiteral("above/drafts/d.txt")),
                                                          other.File(QStringLiteral("above/drafts"))));
}

// Both stores live in one process, where classic POSIX record locks do not conflict with each
// other, so the refusal must also work between two objects of the same process.
TEST(StorageService, SessionLockIsExclusiveAndNeverWaits)
{
    TempFolder temp;
    StorageService store(temp.Path(), true);
    StorageService sameRoot(temp.Path(), true);
    const QString lockPath = store.SessionDirectory() + QStringLiteral("/session.lock");
    {
        // The lock lasts as long as this variable; left unnamed it would be released at the end of
        // the statement, as happens on purpose after this block.
        Platform::ByteRangeLock held = store.Sessions().AcquireSessionLock();
        try {
            sameRoot.Sessions().AcquireSessionLock();
            FAIL();
        } catch (const Error& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::LockViolation);
        }
    }
    EXPECT_NO_THROW(sameRoot.Sessions().AcquireSessionLock());
    EXPECT_TRUE(QFileInfo(lockPath).isFile());
    // The lock file stays behind after release and holds no data: a byte range can be locked in an
    // empty file.
    EXPECT_EQ(QFileInfo(lockPath).size(), 0);
}

TEST(StorageService, AtomicWriteLeavesOldTargetOnEveryFailure)
{
    TempFolder temp;
    StorageService store(temp.Path(), true);
    const QString target = store.DataRoot() + QStringLiteral("/settings.json");
    // The empty stop token can never be triggered, so this write cannot be cancelled.
    ProfileFiles::AtomicWrite(target, "old", {});
    EXPECT_EQ(ModeOf(target), 0600u);

    // Fail each file step in turn: create, write, flush, move.
    for (int step = 1; step <= 4; ++step) {
        // Arms a failure for the step-th counted file step. The move comes last, so up to then the
        // target still has its old bytes.
        Platform::Faults::FailNth(step);
        EXPECT_THROW(ProfileFiles::AtomicWrite(target, "new", {}), Error) << step;
        // Disarmed before the results are examined, so that no later file step runs into the
        // fault.
        Platform::Faults::Clear();
        EXPECT_EQ(ReadFileBytes(target), QByteArray("old")) << step;
        EXPECT_EQ(PendingFiles(store.DataRoot()), 0) << step;
    }
    std::stop_source cancelled;
    // Stop is requested before the call, so the write meets a token that is already cancelled.
    cancelled.request_stop();
    try {
        ProfileFiles::AtomicWrite(target, "new", cancelled.get_token());
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
    }
    EXPECT_EQ(ReadFileBytes(target), QByteArray("old"));
    EXPECT_EQ(PendingFiles(store.DataRoot()), 0);

    // Neither "new" nor "folder" exists yet, so the write has to create the parents as well.
    const QString nested = store.DataRoot() + QStringLiteral("/new/folder/file.json");
    ProfileFiles::AtomicWrite(nested, "fresh", {});
    EXPECT_EQ(ReadFileBytes(nested), QByteArray("fresh"));
    EXPECT_EQ(PendingFiles(store.DataRoot() + QStringLiteral("/new/folder")), 0);
}

TEST(StorageService, WriteJsonStoresTheSerialisedDocumentOrNothing)
{
    TempFolder temp;
    StorageService store(temp.Path(), true);
    const QString target = store.SessionDirectory() + QStringLiteral("/manifest.json");
    SessionState state;
    state.Tabs = std::vector<SessionTab>{SessionTab{.Id = 3}};
    ProfileFiles::WriteJson(target, state, ProfileJsonDescriptions::SessionState(), {});
    EXPECT_EQ(ReadFileBytes(target), Platform::SerializeJson(state, ProfileJsonDescriptions::SessionState()));

    SessionState broken = state;
    // JSON has no way to write infinity, so serialising fails, and the document stored above must
    // survive that.
    broken.FontSize = std::numeric_limits<double>::infinity();
    try {
        ProfileFiles::WriteJson(target, broken, ProfileJsonDescriptions::SessionState(), {});
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Json);
    }
    EXPECT_EQ(ReadFileBytes(target), Platform::SerializeJson(state, ProfileJsonDescriptions::SessionState()));
    EXPECT_EQ(PendingFiles(store.SessionDirectory()), 0);

    // Roots that are not records: a list of strings with a null element.
    const QString history = store.DataRoot() + QStringLiteral("/cmd-history.json");
    // A null QString is written as null and not as an empty string, and lines end in CRLF on this
    // platform too.
    ProfileFiles::WriteJson(history, std::vector<QString>{QStringLiteral("dir"), QString()}, {});
    EXPECT_EQ(ReadFileBytes(history), QByteArray("[\r\n  \"dir\",\r\n  null\r\n]"));
}

TEST(StorageService, ReadJsonReadsWhatWriteJsonStored)
{
    TempFolder temp;
    StorageService store(temp.Path(), true);
    const QString target = store.DataRoot() + QStringLiteral("/state.json");
    SessionState state;
    // The Cyrillic name shows that text outside ASCII survives the round trip.
    state.Tabs = std::vector<SessionTab>{SessionTab{.Id = 9, .Path = QStringLiteral("/x/файл.txt")}};
    ProfileFiles::WriteJson(target, state, ProfileJsonDescriptions::SessionState(), {});
    const std::optional<SessionState> read = ProfileFiles::ReadJson(target, ProfileJsonDescriptions::SessionState(), {});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Tabs->at(0), state.Tabs->at(0));

    // A file holding the JSON value null is valid and yields an empty optional; a missing file is
    // an error instead.
    WriteFileBytes(target, "null");
    EXPECT_FALSE(ProfileFiles::ReadJson(target, ProfileJsonDescriptions::SessionState(), {}));
    try {
        ProfileFiles::ReadJson(store.DataRoot() + QStringLiteral("/missing.json"), ProfileJsonDescriptions::SessionState(), {});
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::FileNotFound);
    }
}
