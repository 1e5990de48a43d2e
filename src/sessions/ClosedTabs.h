#pragma once

#include "storage/SessionRecords.h"
#include "window/MainWindow.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

namespace Velkaris::Demo {

class StorageService;
class WindowSessions;

// A closed tab is never gone: it becomes an entry of its storage's closed-tab list (newest
// first, shared by every window on that storage), with its unsaved text in a draft file of
// its own, and comes back from there with its encoding, caret and view.
class ClosedTabs
{
public:
    explicit ClosedTabs(WindowSessions& owner) : m_owner(owner) {}

    static inline const QString UnavailableStatus =
        QStringLiteral("Сеанс недоступен. Сохраните черновик в отдельный файл перед закрытием вкладки.");
    static inline const QString PageNotSavedStatus = QStringLiteral("Сохраните страницу перед созданием копии.");

    // Puts the tab at the front of the closed-tab list. Closing one tab passes false, false;
    // closing a window keeps every unsaved text and leaves trimming to its own end.
    QCoro::Task<> RememberClosedAsync(TabRef tab, bool keepUnsaved, bool noTrim);
    // The newest entry back, when there is one.
    QCoro::Task<> RestoreLastClosedAsync();
    // Reopens an entry: an open clean tab of the same file takes the entry's view, else a new
    // tab is built from it. Nothing happens while the entry is claimed by other work, has left
    // the list, or (unless asked) a workspace switch runs.
    QCoro::Task<> RestoreClosedCoreAsync(SessionTab entry, bool evenWhileSwitching);
    // Gives an open editor tab of the same file the entry's encoding, caret and view.
    QCoro::Task<> RestoreClosedEditorAsync(TabRef tab, QString path, SessionTab entry);
    // "Сохранить копию…" of a tab that edits a stored draft page by page: the draft as it is
    // now (after the last checkpoint) copied to a file the user picks. Refused while the
    // page editor holds an unsaved edit; nothing for any other tab.
    QCoro::Task<> SaveCurrentDraftCopyAsync(TabRef tab);
    // Takes every entry with the entry's id out of the list; the next save writes it.
    void RemoveClosedEntry(const SessionTab& entry);

    // The entry's name in the history: its custom title, its file name, or the first line of
    // its draft (read from `storage`, else the window's), limited as untitled names are.
    QString ClosedTabDisplayName(const SessionTab& entry, const StorageService* storage) const;
    static QString ClosedTabDisplayName(const SessionTab& entry, const StorageService& storage, int untitledLimit);
    // "Без имени" for a blank name, else its first `limit` Unicode scalar values.
    static QString LimitUntitledHistoryName(const std::optional<QString>& name, int limit);

    // Replaces the activation of a reopened tab (tests make it fail); none: the deferred tabs'.
    std::function<QCoro::Task<>(TabRef)> ActivateReopened;

private:
    QCoro::Task<> RestoreEntryAsync(SessionTab entry);

    WindowSessions& m_owner;
};

} // namespace Velkaris::Demo
