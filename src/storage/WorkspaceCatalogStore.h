#pragma once

#include <QString>

namespace Velkaris::Demo {

// The workspace catalogue of one profile base: the folder "workspaces" with the catalogue
// "index.json", the move journal "pending-directory-move", one folder per workspace
// ("default" or the workspace's 32-digit id) and "deleted". So far this covers where things
// live; nothing here touches the disk.
class WorkspaceCatalogStore
{
public:
    static constexpr const char* DefaultWorkspaceId = "default";

    // A blank profile base is an argument error naming "profileBaseDirectory".
    explicit WorkspaceCatalogStore(const QString& profileBaseDirectory);

    const QString& ProfileBaseDirectory() const { return m_profileBase; }
    const QString& WorkspacesDirectory() const { return m_workspacesDirectory; }
    const QString& IndexPath() const { return m_indexPath; }
    const QString& PendingMovePath() const { return m_pendingMovePath; }

    // "default" (exactly) gives workspaces\default; 32 hex digits give workspaces\<id>
    // with the id unchanged; anything else is the invalid-data error
    // "Идентификатор рабочего пространства некорректен.".
    QString GetWorkspaceDirectory(const QString& workspaceId) const;

    // Whether the id is 32 hexadecimal digits (either case), the form workspace and window
    // ids are written in.
    static bool IsId32(QStringView text);

private:
    QString m_profileBase;
    QString m_workspacesDirectory;
    QString m_indexPath;
    QString m_pendingMovePath;
};

} // namespace Velkaris::Demo
