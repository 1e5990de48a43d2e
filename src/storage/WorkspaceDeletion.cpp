// Deleting and restoring workspaces: folder moves announced in a journal, the path guard,
// and the recovery of a move interrupted by a crash.

#include "storage/WorkspaceCatalogStore.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "storage/ProfileFiles.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Velkaris::Demo {

using Platform::Error;
using Platform::ErrorKind;
using Platform::FileKind;
using Platform::UniqueFd;

namespace {

constexpr qsizetype MaxJournalBytes = 128;

const QString LinkInside = QStringLiteral("Рабочее пространство содержит ссылку на другой каталог.");
const QString DamagedJournal = QStringLiteral("Журнал перемещения пространства повреждён.");

bool PathExists(const QString& path)
{
    return Platform::StatPath(path, false).Exists();
}

// Opens a folder without following a symbolic link at its last step.
UniqueFd OpenFolderAt(int parent, const char* name, const QString& pathForErrors)
{
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen()) {
        if (errno == ELOOP || errno == ENOTDIR)
            Platform::ThrowError(ErrorKind::InvalidData, LinkInside);
        Platform::ThrowErrno(errno, QStringLiteral("open"), pathForErrors);
    }
    return fd;
}

struct FolderEntry
{
    std::string name;
    struct stat info;
};

// The entries of an open folder (without "." and ".."), each with its own lstat.
std::vector<FolderEntry> ListFolder(int fd, const QString& pathForErrors)
{
    const int copy = ::dup(fd);
    if (copy < 0)
        Platform::ThrowErrno(errno, QStringLiteral("open"), pathForErrors);
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int err = errno;
        ::close(copy);
        Platform::ThrowErrno(err, QStringLiteral("open"), pathForErrors);
    }
    std::vector<FolderEntry> entries;
    errno = 0;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name(item->d_name);
        if (name == "." || name == "..")
            continue;
        FolderEntry entry{std::string(name), {}};
        if (::fstatat(fd, item->d_name, &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            ::closedir(dir);
            Platform::ThrowErrno(err, QStringLiteral("stat"), pathForErrors + u'/' + QString::fromStdString(entry.name));
        }
        entries.push_back(std::move(entry));
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0)
        Platform::ThrowErrno(err, QStringLiteral("read"), pathForErrors);
    return entries;
}

// Raises the link error for a symbolic link, or a folder on another device (a mount point).
void RefuseReparsePoint(const struct stat& info, dev_t parentDevice)
{
    if (S_ISLNK(info.st_mode) || (S_ISDIR(info.st_mode) && info.st_dev != parentDevice))
        Platform::ThrowError(ErrorKind::InvalidData, LinkInside);
}

// Erases the content of an open folder. Symbolic links are removed as links, never
// followed; a mount point is refused.
void RemoveContent(int fd, dev_t device, const QString& pathForErrors)
{
    for (const FolderEntry& entry : ListFolder(fd, pathForErrors)) {
        const QString childPath = pathForErrors + u'/' + QString::fromStdString(entry.name);
        if (S_ISDIR(entry.info.st_mode)) {
            RefuseReparsePoint(entry.info, device);
            const UniqueFd child = OpenFolderAt(fd, entry.name.c_str(), childPath);
            RemoveContent(child.Get(), device, childPath);
            if (::unlinkat(fd, entry.name.c_str(), AT_REMOVEDIR) != 0)
                Platform::ThrowErrno(errno, QStringLiteral("remove"), childPath);
        } else if (::unlinkat(fd, entry.name.c_str(), 0) != 0) {
            Platform::ThrowErrno(errno, QStringLiteral("remove"), childPath);
        }
    }
}

// Erases a folder with all its content, never following a symbolic link.
void RemoveFolderTree(const QString& path)
{
    const QByteArray bytes = Platform::PathBytes(path);
    const UniqueFd fd = OpenFolderAt(AT_FDCWD, bytes.constData(), path);
    const Platform::FileInfo info = Platform::StatFd(fd.Get());
    RemoveContent(fd.Get(), info.device, path);
    if (::rmdir(bytes.constData()) != 0)
        Platform::ThrowErrno(errno, QStringLiteral("remove"), path);
}

bool IsInt64Text(QStringView text, std::int64_t& value)
{
    const QStringView digits = text.startsWith(u'-') ? text.mid(1) : text;
    if (digits.isEmpty() || digits.size() > 19)
        return false;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
    }
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok;
}

// The newest deletion first; equal times keep their order.
DeletedWorkspaceList NewestFirst(const DeletedWorkspaceList& history)
{
    // Ordered through indices: the entries themselves are copied once.
    std::vector<std::size_t> order(history.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return history[a].DeletedAtMs > history[b].DeletedAtMs; });
    DeletedWorkspaceList sorted;
    sorted.reserve(history.size());
    for (std::size_t i : order)
        sorted.push_back(history[i]);
    return sorted;
}

} // namespace

// --- Path guard ----------------------------------------------------------------------

void WorkspaceCatalogStore::EnsureNoReparsePoints(const QString& path) const
{
    const QString root = m_workspacesDirectory + u'/';
    const QString full = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!full.startsWith(root))
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Путь рабочего пространства выходит за пределы каталога."));

    // The path and its folders up to the workspaces folder, which is not itself tested.
    for (QString current = full; current.startsWith(root);) {
        if (PathExists(current) && Platform::IsReparsePoint(current))
            Platform::ThrowError(ErrorKind::InvalidData, LinkInside);
        const QString parent = QFileInfo(current).path();
        if (parent == m_workspacesDirectory || !PathExists(parent))
            break;
        current = parent;
    }

    // Everything below an existing folder, depth first, never following a link.
    const Platform::FileInfo top = Platform::StatPath(full, false);
    if (top.kind != FileKind::Directory)
        return;
    struct Pending
    {
        UniqueFd fd;
        QString path;
    };
    std::vector<Pending> stack;
    stack.push_back({OpenFolderAt(AT_FDCWD, Platform::PathBytes(full).constData(), full), full});
    while (!stack.empty()) {
        Pending folder = std::move(stack.back());
        stack.pop_back();
        for (const FolderEntry& entry : ListFolder(folder.fd.Get(), folder.path)) {
            RefuseReparsePoint(entry.info, top.device);
            if (S_ISDIR(entry.info.st_mode)) {
                const QString childPath = folder.path + u'/' + QString::fromStdString(entry.name);
                stack.push_back({OpenFolderAt(folder.fd.Get(), entry.name.c_str(), childPath), childPath});
            }
        }
    }
}

// --- Journal -------------------------------------------------------------------------

void WorkspaceCatalogStore::WriteMoveMarker(const QString& deletedFolderName, const std::stop_token& token)
{
    ProfileFiles::AtomicWrite(m_pendingMovePath, deletedFolderName.toUtf8(), token);
}

void WorkspaceCatalogStore::RecoverDirectoryMove(const WorkspaceCatalog& catalog, const std::stop_token& token)
{
    // No journal, no interrupted move; a journal too long to be ours is damaged.
    if (!PathExists(m_pendingMovePath))
        return;
    EnsureNoReparsePoints(m_pendingMovePath);
    if (Platform::StatPath(m_pendingMovePath, false).length > MaxJournalBytes)
        Platform::ThrowError(ErrorKind::InvalidData, DamagedJournal);

    // The journal names the deleted folder "<id>-<ms>-<guid>", read from both ends: the time in the middle may be negative.
    QByteArray bytes = ProfileFiles::ReadAllBytes(m_pendingMovePath, token);
    if (bytes.size() > MaxJournalBytes)
        Platform::ThrowError(ErrorKind::InvalidData, DamagedJournal);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = QString::fromUtf8(bytes);
    const qsizetype first = text.indexOf(u'-');
    const qsizetype last = text.lastIndexOf(u'-');
    std::int64_t time = 0;
    if (first < 0 || last <= first || !Platform::IsId32(QStringView(text).left(first)) || !Platform::IsId32(QStringView(text).mid(last + 1))
        || !IsInt64Text(QStringView(text).mid(first + 1, last - first - 1), time))
        Platform::ThrowError(ErrorKind::InvalidData, DamagedJournal);
    const QString id = text.left(first);

    // Where the folder is while the workspace is live, and where while it is deleted.
    const QString workspaceFolder = GetWorkspaceDirectory(id);
    const QString deletedFolder = DeletedDirectory() + u'/' + text;
    const bool live = std::any_of(catalog.Workspaces->begin(), catalog.Workspaces->end(),
                                  [&](const WorkspaceEntry& e) { return e.Id == id; });
    const bool listed = catalog.DeletedWorkspaces
        && std::any_of(catalog.DeletedWorkspaces->begin(), catalog.DeletedWorkspaces->end(),
                       [&](const DeletedWorkspaceEntry& e) { return e.DirectoryName == text; });

    // The catalogue decides which side is right: the folder is moved there unless it is
    // already there, and a folder on both sides or on neither is not guessed at.
    if (live || listed) {
        const QString& target = live ? workspaceFolder : deletedFolder;
        const QString& source = live ? deletedFolder : workspaceFolder;
        const bool targetExists = PathExists(target);
        if (targetExists == PathExists(source))
            Platform::ThrowError(ErrorKind::InvalidData,
                                 QStringLiteral("Не удалось однозначно восстановить папку рабочего пространства."));
        if (!targetExists) {
            EnsureNoReparsePoints(source);
            EnsureNoReparsePoints(target);
            Platform::MoveNoReplace(source, target);
        }
    }
    // Settled: the journal goes.
    Platform::RemoveFile(m_pendingMovePath);
}

// --- Deletion ------------------------------------------------------------------------

WorkspaceCatalog WorkspaceCatalogStore::DeleteCore(const QString& workspaceId, std::optional<int> retentionLimit,
                                                   const std::stop_token& token)
{
    // The default workspace stays, and the history limit must be one the catalogue can hold.
    if (workspaceId == QLatin1String(DefaultWorkspaceId))
        Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Пространство «По умолчанию» удалить нельзя."));
    if (retentionLimit && (*retentionLimit < -1 || *retentionLimit > MaxWorkspaces))
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("retentionLimit"),
                                QStringLiteral("Указанный аргумент находится вне диапазона допустимых значений."));

    Platform::SemaphoreHold hold(m_semaphore, token);
    const UniqueFd lock = LockCatalog(token);
    const WorkspaceCatalog catalog = LoadCore(token);

    // Only a live workspace can be deleted.
    const auto live = std::find_if(catalog.Workspaces->begin(), catalog.Workspaces->end(),
                                   [&](const WorkspaceEntry& e) { return e.Id == workspaceId; });
    if (live == catalog.Workspaces->end())
        Platform::ThrowError(ErrorKind::KeyNotFound, QStringLiteral("Рабочее пространство не найдено."));

    // The deleted folder's name: id, deletion time and a random part.
    const std::int64_t deletedAt = NowMs();
    const QString folderName = workspaceId + u'-' + QString::number(deletedAt) + u'-' + Platform::NewId32().toLower();
    const QString deletedPath = DeletedDirectory() + u'/' + folderName;
    const QString workspaceFolder = GetWorkspaceDirectory(workspaceId);

    bool moved = false;
    WorkspaceCatalog changed;
    DeletedWorkspaceList fullHistory;
    DeletedWorkspaceList keptHistory;
    try {
        // The folder moves under "deleted", journalled first so that a crash in between is
        // settled by the next load.
        if (PathExists(workspaceFolder)) {
            EnsureNoReparsePoints(workspaceFolder);
            EnsureNoReparsePoints(deletedPath);
            Platform::CreateFolders(DeletedDirectory());
            WriteMoveMarker(folderName, token);
            Step(MoveStep::JournalWritten);
            Platform::MoveNoReplace(workspaceFolder, deletedPath);
            moved = true;
            Step(MoveStep::FolderMoved);
        }

        // The history with the new entry, newest first, cut to the retention limit (none:
        // not kept at all; -1: unlimited); the workspace and its windows leave the lists.
        fullHistory = catalog.DeletedWorkspaces ? *catalog.DeletedWorkspaces : DeletedWorkspaceList{};
        fullHistory.push_back(DeletedWorkspaceEntry{*live, deletedAt, moved ? folderName : QStringLiteral("")});
        fullHistory = NewestFirst(fullHistory);
        if (!retentionLimit) {
            for (const DeletedWorkspaceEntry& entry : fullHistory) {
                if (entry.Workspace->Id != workspaceId)
                    keptHistory.push_back(entry);
            }
        } else if (*retentionLimit == -1) {
            keptHistory = fullHistory;
        } else {
            const auto count = std::min(fullHistory.size(), std::size_t(*retentionLimit));
            keptHistory.assign(fullHistory.begin(), fullHistory.begin() + std::ptrdiff_t(count));
        }
        WorkspaceList workspaces;
        for (const WorkspaceEntry& entry : *catalog.Workspaces) {
            if (entry.Id != workspaceId)
                workspaces.push_back(entry);
        }
        WindowAssignmentMap assignments;
        for (const auto& pair : *catalog.WindowAssignments) {
            if (pair.second != workspaceId)
                assignments.push_back(pair);
        }
        changed.Workspaces = std::move(workspaces);
        changed.WindowAssignments = std::move(assignments);
        changed.DeletedWorkspaces = keptHistory;

        SaveCore(changed, token);
    } catch (...) {
        // Put the folder back while the catalogue still lists the workspace as live; the
        // journal stays for the next load to clear.
        if (moved && PathExists(deletedPath) && !PathExists(workspaceFolder)) {
            try {
                Platform::MoveNoReplace(deletedPath, workspaceFolder);
            } catch (const Error&) {
                // The next load finishes the move from the journal.
            }
        }
        throw;
    }
    Step(MoveStep::CatalogWritten);

    // The catalogue agrees with the disk now: the journal goes.
    if (moved)
        Platform::RemoveFile(m_pendingMovePath);

    // Erase the folders of entries that left the history.
    std::vector<const DeletedWorkspaceEntry*> dropped;
    for (const DeletedWorkspaceEntry& entry : fullHistory) {
        const bool kept = std::find(keptHistory.begin(), keptHistory.end(), entry) != keptHistory.end();
        const bool seen = std::any_of(dropped.begin(), dropped.end(), [&](const auto* d) { return *d == entry; });
        if (!kept && !seen)
            dropped.push_back(&entry);
    }
    for (const DeletedWorkspaceEntry* entry : dropped) {
        if (entry->DirectoryName.isEmpty())
            continue;
        const QString folder = DeletedDirectory() + u'/' + entry->DirectoryName;
        try {
            EnsureNoReparsePoints(folder);
            if (PathExists(folder))
                RemoveFolderTree(folder);
        } catch (const Error& error) {
            if (!error.IsInputOutput() && error.Kind() != ErrorKind::InvalidData && error.Kind() != ErrorKind::AccessDenied)
                throw;
        }
    }
    return changed;
}

WorkspaceCatalog WorkspaceCatalogStore::DiscardIncompleteCopy(const QString& workspaceId)
{
    return DeleteCore(workspaceId, std::nullopt, std::stop_token());
}

// --- Restore -------------------------------------------------------------------------

WorkspaceCatalog WorkspaceCatalogStore::RestoreDeleted(const QString& workspaceId, const std::stop_token& token)
{
    Platform::SemaphoreHold hold(m_semaphore, token);
    const UniqueFd lock = LockCatalog(token);
    const WorkspaceCatalog catalog = LoadCore(token);

    // Only a listed deleted workspace that is not live again can be restored.
    const DeletedWorkspaceEntry* found = nullptr;
    if (catalog.DeletedWorkspaces) {
        for (const DeletedWorkspaceEntry& entry : *catalog.DeletedWorkspaces) {
            if (entry.Workspace->Id == workspaceId) {
                found = &entry;
                break;
            }
        }
    }
    if (!found)
        Platform::ThrowError(ErrorKind::KeyNotFound, QStringLiteral("Удалённое рабочее пространство не найдено."));
    if (std::any_of(catalog.Workspaces->begin(), catalog.Workspaces->end(), [&](const WorkspaceEntry& e) { return e.Id == workspaceId; }))
        Platform::ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Рабочее пространство уже восстановлено."));

    // A name taken meanwhile gets a unique variant. Names are compared trimmed, as validation compares them.
    WorkspaceEntry restored = *found->Workspace;
    const bool clash = std::any_of(catalog.Workspaces->begin(), catalog.Workspaces->end(), [&](const WorkspaceEntry& e) {
        return e.Name.trimmed().compare(restored.Name.trimmed(), Qt::CaseInsensitive) == 0;
    });
    if (clash)
        restored.Name = CreateUniqueRestoredName(catalog, restored.Name);

    // Its folder, when it kept one, moves back, journalled first; a missing source or an
    // existing target is refused before anything moves.
    const QString directoryName = found->DirectoryName;
    const bool hasSource = !directoryName.isEmpty();
    const QString source = hasSource ? DeletedDirectory() + u'/' + directoryName : QString();
    const QString target = GetWorkspaceDirectory(workspaceId);
    bool moved = false;
    if (hasSource) {
        if (!PathExists(source))
            Platform::ThrowError(ErrorKind::InvalidData,
                                 QStringLiteral("Файлы удалённого пространства отсутствуют. Запись оставлена в истории."));
        EnsureNoReparsePoints(source);
        if (PathExists(target))
            Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Целевая папка пространства уже существует."));
        Platform::CreateFolders(m_workspacesDirectory);
        WriteMoveMarker(directoryName, token);
        Step(MoveStep::JournalWritten);
        Platform::MoveNoReplace(source, target);
        moved = true;
        Step(MoveStep::FolderMoved);
    }

    // The workspace is live again and leaves the history; a failure moves the folder back.
    WorkspaceCatalog changed;
    try {
        WorkspaceList workspaces = *catalog.Workspaces;
        workspaces.push_back(restored);
        DeletedWorkspaceList history;
        for (const DeletedWorkspaceEntry& entry : *catalog.DeletedWorkspaces) {
            if (entry.Workspace->Id != workspaceId)
                history.push_back(entry);
        }
        changed.Workspaces = std::move(workspaces);
        changed.WindowAssignments = catalog.WindowAssignments;
        changed.DeletedWorkspaces = std::move(history);
        SaveCore(changed, token);
    } catch (...) {
        if (moved && PathExists(target) && !PathExists(source)) {
            try {
                Platform::MoveNoReplace(target, source);
            } catch (const Error&) {
                // The next load finishes the move from the journal.
            }
        }
        throw;
    }
    Step(MoveStep::CatalogWritten);

    // The catalogue agrees with the disk now: the journal goes.
    if (hasSource)
        Platform::RemoveFile(m_pendingMovePath);
    return changed;
}

} // namespace Velkaris::Demo
