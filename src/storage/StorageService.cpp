/*
 * Works out where a profile's data lives and builds the stores on that folder. Environment values
 * become a profile base, a workspace and window pair becomes a data root below it, and the
 * constructor derives the subfolders, passes the paths to its member stores and creates the
 * folders. The path functions are static, so they can run before a store exists.
 */
#include "storage/StorageService.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "storage/WorkspaceCatalogStore.h"

#include <QDir>
#include <QFileInfo>

namespace Velkaris::Demo {

using Platform::ErrorKind;

namespace {

// Used both for the constructor's default root and for workspace roots. A new value would leave
// existing data behind in the old folder.
const QString DataRootName = QStringLiteral("zeth-demo");

} // namespace

// Members are initialised in declaration order, and the later ones are built from m_profileBase
// and m_dataRoot, so those two must stay declared first. Base "/p" without a data root gives
// "/p/zeth-demo" and "/p/zeth-demo/session".
StorageService::StorageService(const QString& profileBaseDirectory, bool legacyImportDisabled,
                               const std::optional<QString>& dataRoot)
    : m_profileBase(Platform::FullPath(profileBaseDirectory))
    , m_dataRoot(dataRoot ? Platform::FullPath(*dataRoot) : m_profileBase + u'/' + DataRootName)
    , m_sessionDirectory(m_dataRoot + QStringLiteral("/session"))
    , m_draftsDirectory(m_dataRoot + QStringLiteral("/drafts"))
    , m_versionsDirectory(m_dataRoot + QStringLiteral("/versions"))
    , m_settings(m_dataRoot, m_profileBase, legacyImportDisabled)
    , m_recentFiles(m_dataRoot, m_profileBase, legacyImportDisabled)
    , m_shellHistories(m_dataRoot)
    , m_sessions(m_sessionDirectory, m_draftsDirectory, m_profileBase, legacyImportDisabled)
{
    // The member stores are already constructed here, so on a first run their constructors must
    // not need these folders.
    for (const QString* folder : {&m_dataRoot, &m_sessionDirectory, &m_draftsDirectory, &m_versionsDirectory})
        Platform::CreateFolders(*folder, 0700);
}

QString StorageService::ResolveProfileBase(const QString& overrideDirectory, const QString& xdgDataHome, const QString& home)
{
    // Trimming only tests for blank: " /p" is not blank but starts with a space, so it is an
    // error.
    if (!overrideDirectory.trimmed().isEmpty()) {
        // Used as given (not trimmed), only cleaned lexically.
        if (!overrideDirectory.startsWith(u'/'))
            Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("VELKARIS_PROFILE_DIR должен содержать абсолютный путь."));
        // An override is the base itself and gets no "/Velkaris" below it: "/p/../q/" becomes
        // "/q".
        return QDir::cleanPath(overrideDirectory);
    }
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    QString dataFolder;
    if (xdgDataHome.startsWith(u'/'))
        dataFolder = xdgDataHome;
    else if (home.startsWith(u'/'))
        dataFolder = home + QStringLiteral("/.local/share");
    else
        Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Папка LOCALAPPDATA недоступна."));
    // Cleaning also removes a doubled slash: "/data/" gives "/data/Velkaris".
    return QDir::cleanPath(dataFolder + QStringLiteral("/Velkaris"));
}

bool StorageService::IsProfileOverridden()
{
    // Must use the same blank test as ResolveProfileBase, or OpenDefault could pair an overridden
    // base with old-edition import.
    return !qEnvironmentVariable("VELKARIS_PROFILE_DIR").trimmed().isEmpty();
}

QString StorageService::GetProfileBaseDirectory()
{
    return ResolveProfileBase(qEnvironmentVariable("VELKARIS_PROFILE_DIR"), qEnvironmentVariable("XDG_DATA_HOME"),
                              qEnvironmentVariable("HOME"));
}

std::unique_ptr<StorageService> StorageService::OpenDefault()
{
    return std::make_unique<StorageService>(GetProfileBaseDirectory(), IsProfileOverridden());
}

std::unique_ptr<StorageService> StorageService::OpenWorkspace(const QString& profileBaseDirectory,
                                                              const QString& workspaceId, const QString& windowId)
{
    // Import is off even for the default pair, whose root is the folder OpenDefault would use for
    // the same base.
    return std::make_unique<StorageService>(profileBaseDirectory, true,
                                            WorkspaceRootDirectory(profileBaseDirectory, workspaceId, windowId));
}

QString StorageService::WorkspaceRootDirectory(const QString& profileBaseDirectory, const QString& workspaceId,
                                               const QString& windowId)
{
    const QString base = Platform::FullPath(profileBaseDirectory);
    const bool primary = windowId == QLatin1String("primary");
    // Must equal the constructor's default root, so this pair bypasses the workspace catalog.
    if (primary && workspaceId == QLatin1String(WorkspaceCatalogStore::DefaultWorkspaceId))
        return base + u'/' + DataRootName;

    QString windowFolder;
    if (primary) {
        windowFolder = windowId;
    } else {
        const QLatin1String prefix("window:");
        // The id is checked before it becomes part of a path. Comparison is exact, so "Primary"
        // ends here as an error too.
        if (!windowId.startsWith(prefix) || !Platform::IsId32(QStringView(windowId).mid(prefix.size())))
            Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Идентификатор окна некорректен."));
        // Lower case gives both spellings of a hex id one folder on a case-sensitive file system.
        windowFolder = windowId.mid(prefix.size()).toLower();
    }
    // Reached after the window check, so when both ids are bad the window's error is the one
    // reported.
    const QString workspaceFolder = WorkspaceCatalogStore(base).GetWorkspaceDirectory(workspaceId);
    return workspaceFolder + QStringLiteral("/windows/") + windowFolder + u'/' + DataRootName;
}

} // namespace Velkaris::Demo
