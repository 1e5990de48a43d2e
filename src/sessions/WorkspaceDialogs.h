#pragma once

#include "storage/WorkspaceCatalog.h"
#include "window/MainWindow.h"

#include <QCoroTask>

class QMenu;
class QWidget;

namespace Velkaris::Demo {

class WindowSessions;
class WorkspaceColorPicker;

// The workspace menu of the title bar, the workspaces dialog ("Управление…"), the creation
// dialog ("Новая рабочая область…") and what their buttons do: duplicating a workspace,
// saving the window as a new one, opening a further window on one, and deleting one.
class WorkspaceDialogs
{
public:
    explicit WorkspaceDialogs(WindowSessions& owner) : m_owner(owner) {}
    ~WorkspaceDialogs();
    WorkspaceDialogs(const WorkspaceDialogs&) = delete;
    WorkspaceDialogs& operator=(const WorkspaceDialogs&) = delete;

    static inline const QString ShownElsewhereMessage =
        QStringLiteral("Закройте окна с этим пространством перед удалением.");
    static inline const QString LimitChangedMessage =
        QStringLiteral("Лимит истории изменился. Подтвердите удаление заново.");
    // The width a menu entry's name may take before it is elided.
    static constexpr int MenuNameWidth = 290;

    // The menu's entries are made again when it next opens (at once when it is open): the
    // button is refreshed on every switch, and most switches never open the menu.
    void PopulateWorkspaceMenu();
    QCoro::Task<> ShowWorkspacesAsync();
    QCoro::Task<> ShowCreateWorkspaceAsync();

    QCoro::Task<> OpenWorkspaceWindowAsync(QString workspaceId);
    QCoro::Task<> DuplicateWorkspaceAsync(WorkspaceEntry source, QPointer<QWidget> ownerDialog);
    QCoro::Task<> CreateWorkspaceFromCurrentAsync(QString name);
    QCoro::Task<> DeleteWorkspaceAsync(WorkspaceEntry entry, QPointer<QWidget> ownerDialog);

    // The swatches of the sixteen palette colours and the "+" that shows the exact picker,
    // bound to the picker's colour.
    static QWidget* CreateWorkspaceColorPalette(WorkspaceColorPicker* picker);
    // The confirmation text of a deletion under a history limit.
    static QString DeletionText(const QString& name, int historyLimit);

private:
    // Makes a workspace in the catalogue and copies `source`'s session (with the archived
    // drafts of `archives`) into it; a copy that fails leaves no trace in the catalogue.
    // Its id, or nothing when the window went meanwhile.
    QCoro::Task<std::optional<QString>> MakeWorkspaceCopyAsync(QString name, QString theme, QString symbol, QString color,
                                                               StorageService* source,
                                                               std::vector<StorageService*> archives);

    void FillWorkspaceMenu(QMenu& opening);

    WindowSessions& m_owner;
    QMetaObject::Connection m_menuOpening;
    bool m_menuStale = true;
};

} // namespace Velkaris::Demo
