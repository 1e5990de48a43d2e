/*
 * Keeps a catalogue of workspaces and window assignments in a JSON file that several threads and
 * processes may change. Each operation takes the semaphore, then the lock file, then reads the
 * catalogue through LoadCore; a change is built as a new value and goes out through SaveCore. The
 * order matters: reading before both locks are held would let another writer's change be
 * overwritten. Loading is not purely a read, since it may write the default catalogue or settle an
 * interrupted folder move.
 */
#include "storage/WorkspaceCatalogStore.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/JsonRecord.h"
#include "storage/ProfileFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>

namespace Velkaris::Demo {

using Platform::Error;
using Platform::ErrorKind;

namespace {

// With the default timeout of 5000 ms this allows about 200 pauses before a busy lock is reported
// as an error.
constexpr std::chrono::milliseconds LockRetryInterval{25};

const QString NotFound = QStringLiteral("Рабочее пространство не найдено.");

// Waits the interval, or less when the token is cancelled (then raises the cancellation).
void CancellableSleep(std::chrono::milliseconds interval, const std::stop_token& token)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so a spurious wake-up does not end the pause early; only
    // the timeout or a stop request does. The mutex and condition are local, so no other thread
    // can notify them.
    wake.wait_for(lock, token, interval, [] { return false; });
    Platform::ThrowIfCancellationRequested(token);
}

// Ids are compared exactly, including case. The result points into the catalogue's own list, so it
// must not outlive that list; null means no such workspace.
const WorkspaceEntry* FindLive(const WorkspaceCatalog& catalog, const QString& id)
{
    for (const WorkspaceEntry& entry : *catalog.Workspaces) {
        if (entry.Id == id)
            return &entry;
    }
    return nullptr;
}

// A new list with the entry of that id replaced by `changed`.
WorkspaceList Replaced(const WorkspaceList& list, const WorkspaceEntry& changed)
{
    // The copy keeps the order of the entries, and an id that is not in the list leaves it equal
    // to the original.
    WorkspaceList result = list;
    for (WorkspaceEntry& entry : result) {
        if (entry.Id == changed.Id)
            entry = changed;
    }
    return result;
}

} // namespace

WorkspaceCatalogStore::WorkspaceCatalogStore(const QString& profileBaseDirectory)
{
    if (profileBaseDirectory.trimmed().isEmpty())
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("profileBaseDirectory"),
                                QStringLiteral("Папка профиля не задана."));
    // The path is cleaned because the path guard compares cleaned paths against the workspaces
    // folder as a text prefix. For example, "/data/./p/" becomes "/data/p", and the folder is then
    // "/data/p/workspaces".
    m_profileBase = QDir::cleanPath(QFileInfo(profileBaseDirectory).absoluteFilePath());
    // A cleaned path ends in a slash only when it is the root, where plain joining would give
    // "//workspaces".
    m_workspacesDirectory = m_profileBase == QLatin1String("/") ? QStringLiteral("/workspaces")
                                                                : m_profileBase + QStringLiteral("/workspaces");
    m_indexPath = m_workspacesDirectory + QStringLiteral("/index.json");
    m_pendingMovePath = m_workspacesDirectory + QStringLiteral("/pending-directory-move");
}

QString WorkspaceCatalogStore::LockPath() const
{
    return m_workspacesDirectory + QStringLiteral("/index.lock");
}

QString WorkspaceCatalogStore::DeletedDirectory() const
{
    return m_workspacesDirectory + QStringLiteral("/deleted");
}

QString WorkspaceCatalogStore::GetWorkspaceDirectory(const QString& workspaceId) const
{
    if (workspaceId == QLatin1String(DefaultWorkspaceId))
        return m_workspacesDirectory + QStringLiteral("/default");
    // The id becomes a folder name, so its form is checked first; text with a separator or ".."
    // never reaches the path.
    if (Platform::IsId32(workspaceId))
        return m_workspacesDirectory + u'/' + workspaceId;
    Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Идентификатор рабочего пространства некорректен."));
}

std::int64_t WorkspaceCatalogStore::NowMs() const
{
    // An unset clock function falls back to the system time.
    return m_nowMs ? m_nowMs() : QDateTime::currentMSecsSinceEpoch();
}

// --- Frame ---------------------------------------------------------------------------

Platform::UniqueFd WorkspaceCatalogStore::LockCatalog(const std::stop_token& token)
{
    // O_CREAT makes only the file, so the folder has to exist before the open.
    Platform::CreateFolders(m_workspacesDirectory);
    const auto start = std::chrono::steady_clock::now();
    const QString path = LockPath();
    const QByteArray bytes = Platform::PathBytes(path);
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        // O_NOFOLLOW makes the open fail if the lock path is a symbolic link, and O_CLOEXEC keeps
        // the lock from passing to a program started meanwhile.
        Platform::UniqueFd fd(::open(bytes.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.IsOpen())
            Platform::ThrowErrno(errno, QStringLiteral("open"), path);
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0)
            return fd;
        // errno is saved at once because later calls may overwrite it.
        const int err = errno;
        // Only a lock held elsewhere is worth retrying. The time is checked after the attempt, so
        // even a zero timeout tries once.
        if (err != EWOULDBLOCK || std::chrono::steady_clock::now() - start >= m_lockTimeout)
            Platform::ThrowErrno(err, QStringLiteral("lock"), path);
        // Closes the descriptor before the pause; the next round opens the path afresh.
        fd = {};
        if (m_lockRetryHook)
            m_lockRetryHook();
        CancellableSleep(LockRetryInterval, token);
    }
}

// Call only with the semaphore and the lock file held, because both the default catalogue and the
// recovery write to disk.
WorkspaceCatalog WorkspaceCatalogStore::LoadCore(const std::stop_token& token)
{
    if (Platform::StatPath(m_indexPath, false).Exists()) {
        const QByteArray bytes = ProfileFiles::ReadAllBytes(m_indexPath, token);
        const QString damaged = QStringLiteral("Каталог рабочих пространств повреждён. Другие сохранённые данные не изменены.");
        Platform::JsonValue root;
        std::optional<WorkspaceCatalog> read;
        try {
            root = Platform::ParseJson(bytes, Platform::JsonWriter::MaxDepth);
            read = Platform::ReadJsonElement(root, WorkspaceCatalogJsonContext::WorkspaceCatalog());
        } catch (const Error& error) {
            // Only a JSON error means damaged content; other kinds pass through unchanged, and the
            // original error is kept as the cause.
            if (error.Kind() != ErrorKind::Json)
                throw;
            throw Error(ErrorKind::InvalidData, damaged, std::current_exception());
        }
        if (!read)
            Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Каталог рабочих пространств пуст."));
        // The reader drops a null element of a list of records; the catalogue refuses one.
        if (const Platform::JsonValue* list = root.Find("workspaces"); list && list->kind == Platform::JsonValue::Kind::Array) {
            if (std::any_of(list->items.begin(), list->items.end(), [](const Platform::JsonValue& v) { return v.IsNull(); }))
                Platform::ThrowError(ErrorKind::InvalidData,
                                     QStringLiteral("Каталог рабочих пространств содержит недопустимое число записей."));
        }
        // Validation comes first because recovery trusts the catalogue to decide where a folder
        // belongs.
        WorkspaceCatalog catalog = Validate(*read);
        RecoverDirectoryMove(catalog, token);
        return catalog;
    }
    // Without an index nothing tells which side of the move is right. A default catalogue written
    // here would know nothing of the id, and the next load would then drop the journal without
    // moving the folder.
    if (Platform::StatPath(m_pendingMovePath, false).Exists())
        Platform::ThrowError(ErrorKind::InvalidData,
                             QStringLiteral("Отсутствует каталог для незавершённого перемещения пространства."));
    WorkspaceCatalog catalog = WorkspaceCatalog::CreateDefault();
    SaveCore(catalog, token);
    return catalog;
}

void WorkspaceCatalogStore::SaveCore(const WorkspaceCatalog& catalog, const std::stop_token& token)
{
    // Validating before the write means a catalogue that breaks the rules throws and leaves the
    // previous file in place.
    const WorkspaceCatalog validated = Validate(catalog);
    ProfileFiles::WriteJson(m_indexPath, validated, WorkspaceCatalogJsonContext::WorkspaceCatalog(), token);
}

void WorkspaceCatalogStore::EnsureNameAvailable(const WorkspaceCatalog& catalog, const QString& name,
                                                const QString& exceptedId)
{
    // Stored names are compared in their trimmed form, as validation compares them.
    for (const WorkspaceEntry& entry : *catalog.Workspaces) {
        // A null id exempts nobody, as for a new workspace. A rename passes its own id, so
        // changing "Work" to "work" does not clash with itself.
        if (!exceptedId.isNull() && entry.Id == exceptedId)
            continue;
        if (entry.Name.trimmed().compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Рабочее пространство с таким именем уже существует."));
    }
}

// --- Operations ----------------------------------------------------------------------

WorkspaceCatalog WorkspaceCatalogStore::Load(const std::stop_token& token)
{
    // The semaphore queues the threads of this store, which would otherwise poll the lock file
    // against each other. Locals are destroyed in reverse order, so the file is unlocked before
    // the semaphore is released.
    Platform::SemaphoreHold hold(m_semaphore, token);
    const Platform::UniqueFd lock = LockCatalog(token);
    return LoadCore(token);
}

std::pair<WorkspaceEntry, WorkspaceCatalog> WorkspaceCatalogStore::CreateWithCatalog(
    const QString& name, const QString& theme, const QString& symbol, const QString& color, const std::stop_token& token)
{
    // Arguments are checked before any lock, so a bad name, symbol or colour fails without
    // touching the disk.
    const QString trimmed = ValidateName(name);
    const QString checkedSymbol = ValidateSymbol(symbol);
    const QString checkedColor = ValidateColor(color);

    Platform::SemaphoreHold hold(m_semaphore, token);
    const Platform::UniqueFd lock = LockCatalog(token);
    const WorkspaceCatalog catalog = LoadCore(token);

    // The limit is tested before adding: 199 entries still accept one more, 200 do not.
    if (catalog.Workspaces->size() >= std::size_t(MaxWorkspaces))
        Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Достигнут предел в 200 рабочих пространств."));
    EnsureNameAvailable(catalog, trimmed, QString());
    const WorkspaceEntry entry{Platform::NewId32().toLower(), trimmed, 0, theme, checkedSymbol, checkedColor};
    WorkspaceList list = *catalog.Workspaces;
    list.push_back(entry);
    const WorkspaceCatalog changed = Platform::With(catalog, [&](WorkspaceCatalog& c) { c.Workspaces = std::move(list); });
    SaveCore(changed, token);
    return {entry, changed};
}

WorkspaceCatalog WorkspaceCatalogStore::SetTheme(const QString& workspaceId, const QString& theme,
                                                 const std::stop_token& token)
{
    // A null theme is refused here too, although creation accepts one.
    if (theme.trimmed().isEmpty())
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("theme"), QStringLiteral("Тема не задана."));

    Platform::SemaphoreHold hold(m_semaphore, token);
    const Platform::UniqueFd lock = LockCatalog(token);
    const WorkspaceCatalog catalog = LoadCore(token);

    const WorkspaceEntry* entry = FindLive(catalog, workspaceId);
    if (!entry)
        Platform::ThrowError(ErrorKind::KeyNotFound, NotFound);
    if (entry->Theme == theme)
        return catalog;
    const WorkspaceEntry themed = Platform::With(*entry, [&](WorkspaceEntry& e) { e.Theme = theme; });
    const WorkspaceCatalog changed = Platform::With(catalog, [&](WorkspaceCatalog& c) {
        c.Workspaces = Replaced(*catalog.Workspaces, themed);
    });
    SaveCore(changed, token);
    return changed;
}

void WorkspaceCatalogStore::Rename(const QString& workspaceId, const QString& name, const std::stop_token& token)
{
    const QString trimmed = ValidateName(name);

    Platform::SemaphoreHold hold(m_semaphore, token);
    const Platform::UniqueFd lock = LockCatalog(token);
    const WorkspaceCatalog catalog = LoadCore(token);

    // This test follows the load, so a damaged catalogue is reported ahead of the refusal to
    // rename.
    if (workspaceId == QLatin1String(DefaultWorkspaceId))
        Platform::ThrowError(ErrorKind::InvalidOperation,
                             QStringLiteral("Рабочее пространство «По умолчанию» нельзя переименовать."));
    const WorkspaceEntry* entry = FindLive(catalog, workspaceId);
    if (!entry)
        Platform::ThrowError(ErrorKind::KeyNotFound, NotFound);
    EnsureNameAvailable(catalog, trimmed, workspaceId);
    const WorkspaceEntry renamed = Platform::With(*entry, [&](WorkspaceEntry& e) { e.Name = trimmed; });
    SaveCore(Platform::With(catalog, [&](WorkspaceCatalog& c) { c.Workspaces = Replaced(*catalog.Workspaces, renamed); }),
             token);
}

WorkspaceCatalog WorkspaceCatalogStore::WithWindowWorkspace(const WorkspaceCatalog& catalog, const QString& workspaceId,
                                                            const QString& windowKey, std::int64_t nowMs)
{
    const WorkspaceEntry* entry = FindLive(catalog, workspaceId);
    if (!entry)
        Platform::ThrowError(ErrorKind::KeyNotFound, NotFound);
    WindowAssignmentMap map = *catalog.WindowAssignments;
    // A window has one workspace, so a known key is changed in place. With a→X and b→Y, assigning
    // a to Y gives a→Y and b→Y in the same order.
    auto existing = std::find_if(map.begin(), map.end(), [&](const auto& pair) { return pair.first == windowKey; });
    if (existing != map.end())
        existing->second = workspaceId;
    else
        map.emplace_back(windowKey, workspaceId);
    const WorkspaceEntry stamped = Platform::With(*entry, [&](WorkspaceEntry& e) { e.LastUsedMs = nowMs; });
    return Platform::With(catalog, [&](WorkspaceCatalog& c) {
        c.WindowAssignments = std::move(map);
        c.Workspaces = Replaced(*catalog.Workspaces, stamped);
    });
}

void WorkspaceCatalogStore::SetWindowWorkspace(const QString& workspaceId, const QString& windowKey,
                                               const std::stop_token& token)
{
    if (windowKey.trimmed().isEmpty())
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("windowId"), QStringLiteral("Окно не задано."));

    Platform::SemaphoreHold hold(m_semaphore, token);
    const Platform::UniqueFd lock = LockCatalog(token);
    const WorkspaceCatalog catalog = LoadCore(token);
    // The clock is read after the wait for the locks, so the stamp does not predate that wait.
    SaveCore(WithWindowWorkspace(catalog, workspaceId, windowKey, NowMs()), token);
}

WorkspaceCatalog WorkspaceCatalogStore::RemoveWindow(const QString& windowKey, const std::stop_token& token)
{
    // Only null is an error; an empty key is looked up like any other and normally changes
    // nothing.
    if (windowKey.isNull())
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("windowId"), QStringLiteral("Окно не задано."));

    Platform::SemaphoreHold hold(m_semaphore, token);
    const Platform::UniqueFd lock = LockCatalog(token);
    const WorkspaceCatalog catalog = LoadCore(token);

    if (!FindWindowAssignment(*catalog.WindowAssignments, windowKey))
        return catalog;
    WindowAssignmentMap map;
    map.reserve(catalog.WindowAssignments->size());
    for (const auto& pair : *catalog.WindowAssignments) {
        if (pair.first != windowKey)
            map.push_back(pair);
    }
    // Only the assignments differ: the workspace stays in the list and its last-use stamp is
    // untouched.
    const WorkspaceCatalog changed = Platform::With(catalog, [&](WorkspaceCatalog& c) { c.WindowAssignments = std::move(map); });
    SaveCore(changed, token);
    return changed;
}

} // namespace Velkaris::Demo
