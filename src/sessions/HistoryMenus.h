#pragma once

#include "storage/RecentFileEntry.h"
#include "storage/SessionRecords.h"
#include "window/MainWindow.h"

#include <QCoroTask>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

#include <QAction>
#include <QMenu>

namespace Velkaris::Demo {

class WindowSessions;

// The recent-file list of the profile and the history menus of a window: "Недавние файлы"
// and "Закрытые файлы" in the "Файл" menu, "Призрачные вкладки" in the "История и черновики"
// group of "Инструменты". The menus are rebuilt from the lists, never edited item by item
// ("Закрытые файлы" renames the items of its last fill in list order rather than recreate them).
class HistoryMenus
{
public:
    explicit HistoryMenus(WindowSessions& owner) : m_owner(owner) {}

    static inline const QString RecentFailedPrefix = QStringLiteral("Не удалось обновить список недавних файлов. ");
    static inline const QString AllHistoryText = QStringLiteral("Вся история");
    // How many recent files and closed drafts a menu lists.
    static constexpr int MenuLimit = 16;

    // Records the tab's file at the front of the recent files; none on success or when nothing
    // is recorded (untitled tabs, paged drafts), else the status line's message.
    QCoro::Task<std::optional<QString>> RecordRecentAsync(TabRef tab);
    // Opens a recent file as it was last seen: log or editor, encoding, caret, log position.
    QCoro::Task<> OpenRecentAsync(RecentFileEntry entry);
    static std::optional<TextEncodingKind> RecentReadEncoding(const RecentFileEntry& entry);
    // The recent-file list for every window of the session, then their menus.
    void RefreshHistoryMenus();
    void RefreshHistoryMenusLocal();
    // "Закрытые файлы" (every closed entry with a path) is filled when it opens.
    void PopulateClosedFilesMenu(QMenu* menu);
    void PopulateClosedDraftsMenu(QMenu* menu);
    void ResetClosedDraftsMenu(QMenu* menu);
    // " · N строк · how long ago": the line count when known, then the time since the work.
    static QString DescribeWork(std::optional<std::int64_t> lineCount, std::optional<std::int64_t> lastWorkedMs,
                                std::int64_t nowMs);
    static QString DescribeWork(std::optional<std::int64_t> lineCount, std::optional<std::int64_t> lastWorkedMs);
    // Removes a menu's items; they are deleted later, as one of them may be running.
    void ClearHistoryMenu(QMenu* menu);

    // The window's copy of the recent-file list (kept by its document tabs, which read it
    // when they choose how to open a file).
    std::vector<RecentFileEntry> RecentFiles() const;
    void SetRecentFiles(std::vector<RecentFileEntry> files);

    QMenu* RecentFilesMenu() const { return m_recentFilesMenu; }
    QMenu* ClosedFilesMenu() const { return m_closedFilesMenu; }
    QMenu* GhostTabsMenu() const { return m_ghostTabsMenu; }

    // Replaces the storage's recording (tests make it fail); none: the window's default store.
    std::function<std::vector<RecentFileEntry>(const RecentFileEntry&, const std::stop_token&)> RecentWriter;

private:
    void EnsureMenus();

    void ClearHistoryItems(QMenu* menu, const QList<QAction*>& items);
    QAction* AddHistoryItem(QMenu* menu, QAction* before, const QString& header, MainWindow::Action action);

    WindowSessions& m_owner;
    QPointer<QMenu> m_recentFilesMenu;
    QPointer<QMenu> m_closedFilesMenu;
    QPointer<QMenu> m_ghostTabsMenu;
    QPointer<QAction> m_showArchivedItem;
    bool m_ghostOpen = false;
    bool m_closedOpen = false;
};

} // namespace Velkaris::Demo
