#pragma once

#include "window/MainWindow.h"

#include <QCoroTask>

#include <functional>
#include <set>

class QCloseEvent;

namespace Velkaris::Demo {

class WindowSessions;

// Closing a window never asks about unsaved text: the close event is cancelled, the tabs go
// into the checkpoint (or, when another window shares the storage, into its closed-tab
// history), and only then does the window close itself. A refused or failed close leaves the
// window open and usable.
class WindowClosing
{
public:
    explicit WindowClosing(WindowSessions& owner);

    // The handler of the window's close event.
    void Closing(QCloseEvent* event);

    // Page edits are resolved (until that work arrives: go on), each tab is remembered in the
    // closed-tab history with its unsaved text, and detached drafts are handed back (until
    // that work arrives: nothing to hand back).
    std::function<QCoro::Task<bool>(TabRef)> ResolvePendingPageAsync;
    std::function<QCoro::Task<>(TabRef)> RememberClosedAsync;
    std::function<QCoro::Task<>()> PreserveDetachedDraftsOnCloseAsync;

    static inline const QString BusyTabStatus = QStringLiteral("Дождитесь сохранения закрываемой вкладки.");
    static inline const QString SavingTabStatus =
        QStringLiteral("Завершите сохранение или отмените правки страницы перед закрытием окна.");
    static inline const QString SwitchingStatus =
        QStringLiteral("Дождитесь завершения переключения пространства перед закрытием окна.");
    static inline const QString PersistingPageStatus =
        QStringLiteral("Завершите сохранение или отмените правки страницы перед закрытием окна.");
    static inline const QString FailedStatus = QStringLiteral("Не удалось записать сессию. ");

private:
    QCoro::Task<> CloseAsync();
    void BlockLogInput(bool blocked);

    WindowSessions& m_owner;
};

} // namespace Velkaris::Demo
