#include "storage/WorkspaceCatalogStore.h"

#include "platform/Errors.h"

namespace Velkaris::Demo {

using Platform::ErrorKind;

WorkspaceCatalogStore::WorkspaceCatalogStore(const QString& profileBaseDirectory)
{
    if (profileBaseDirectory.trimmed().isEmpty())
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("profileBaseDirectory"),
                                QStringLiteral("Папка профиля не задана."));
    m_profileBase = profileBaseDirectory;
    m_workspacesDirectory = m_profileBase + QStringLiteral("/workspaces");
    m_indexPath = m_workspacesDirectory + QStringLiteral("/index.json");
    m_pendingMovePath = m_workspacesDirectory + QStringLiteral("/pending-directory-move");
}

bool WorkspaceCatalogStore::IsId32(QStringView text)
{
    if (text.size() != 32)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

QString WorkspaceCatalogStore::GetWorkspaceDirectory(const QString& workspaceId) const
{
    if (workspaceId == QLatin1String(DefaultWorkspaceId))
        return m_workspacesDirectory + QStringLiteral("/default");
    if (IsId32(workspaceId))
        return m_workspacesDirectory + u'/' + workspaceId;
    Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("Идентификатор рабочего пространства некорректен."));
}

} // namespace Velkaris::Demo
