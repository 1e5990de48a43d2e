#pragma once

#include "storage/DraftArchive.h"
#include "storage/SessionRecords.h"
#include "window/MainWindow.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QDialog>
class QVBoxLayout;

namespace Velkaris::Demo {

class StorageService;
class WindowSessions;

// One ghost-tab entry of the history: a closed untitled draft still in the session, or one
// moved into the draft archive.
struct DraftHistoryItem
{
    SessionTab Tab;
    QString Name;
    std::optional<DraftArchiveEntry> Archive;

    QString Label() const;
    QString ToString() const;
    bool operator==(const DraftHistoryItem& other) const;
};

// A ghost-tab entry before it is copied out: what the history's order and filters need.
struct DraftHistoryRef
{
    const SessionTab* Tab = nullptr;
    QString Name;
    const DraftArchiveEntry* Archive = nullptr;

    DraftHistoryItem Make() const;
};

// Closed untitled drafts leave the session for the storage's draft archive once they have
// been closed long enough, and leave the archive after the retention time. This drives the
// runs, merges the archive into the ghost-tab history, and offers the "Архив черновиков"
// dialog with its restore and removal.
class DraftArchiving
{
public:
    explicit DraftArchiving(WindowSessions& owner) : m_owner(owner) {}
    DraftArchiving(const DraftArchiving&) = delete;
    DraftArchiving& operator=(const DraftArchiving&) = delete;

    static inline const QString DialogTitle = QStringLiteral("Архив черновиков");
    static inline const QString MenuText = QStringLiteral("Архив черновиков…");
    static inline const QString ReadFailedPrefix = QStringLiteral("Не удалось прочитать архив. ");
    static inline const QString ArchiveFailedPrefix = QStringLiteral("Не удалось архивировать черновик. ");
    static inline const QString RestoreFailedPrefix = QStringLiteral("Не удалось восстановить черновик. ");
    static inline const QString KeptUntilCheckpointStatus =
        QStringLiteral("Черновик открыт. Архивная копия сохранена до подтверждения записи сессии.");
    static inline const QString EmptyText = QStringLiteral("Архив пуст.");

    // "Черновик «name» перенесён в архив."
    static QString ArchivedStatus(const QString& name);

    // Reads the archive of the window's storage into the storage's cache (the ghost history's
    // archived half). A user-class failure only says so in the status line.
    QCoro::Task<> LoadArchivedHistoryAsync();
    // Its two halves, for a caller that reads the archive in a pool run of its own: the read
    // (on a pool thread), and the window's report of a failed read.
    static void ReadArchivedHistory(StorageService& storage, const std::stop_token& token);
    void ReportArchivedHistoryFailure(const std::exception_ptr& failure);

    // The merge itself: closed items first in list order, then, unless archived entries are
    // hidden, archived entries of drafts no longer listed; all newest closed first, closed
    // items without a closed time before everything.
    static std::vector<DraftHistoryItem> MergeDraftHistory(std::vector<DraftHistoryItem> closed,
                                                           const std::vector<DraftArchiveEntry>& archived,
                                                           bool showArchived, int untitledLimit);
    // The same merge over references (nothing is copied); the lists must outlive the result.
    static std::vector<DraftHistoryRef> MergeDraftHistoryRefs(std::vector<DraftHistoryRef> closed,
                                                              const std::vector<DraftArchiveEntry>& archived,
                                                              bool showArchived, int untitledLimit);
    // The window's ghost history as references; `archived` keeps the archive's list alive.
    std::vector<DraftHistoryRef> DraftHistoryRefs(const StorageService& storage,
                                                  std::shared_ptr<const std::vector<DraftArchiveEntry>>& archived) const;
    static QString ArchivedDraftDisplayName(const DraftArchiveEntry& entry, int untitledLimit);
    // Drops a last-worked time no date can show.
    static SessionTab ArchiveHistoryTab(const SessionTab& tab);
    // Binary units up to "ТиБ", at most one decimal, decimal comma.
    static QString FormatArchiveSize(std::int64_t bytes);

    // The tick's run: the window's own workspace, then the cached views no window shows.
    QCoro::Task<> ArchiveClosedDraftsAsync();
    QCoro::Task<> ArchiveWorkspaceDraftsAsync(StorageService& storage, std::shared_ptr<std::vector<SessionTab>> closed,
                                              bool current);

    // The modal "Архив черновиков" dialog; ends when it closes.
    QCoro::Task<> ShowDraftArchiveAsync();
    QCoro::Task<> RestoreArchivedDraftAsync(StorageService* storage, DraftArchiveEntry entry);
    QCoro::Task<> RemoveArchivedDraftAsync(StorageService* storage, DraftArchiveEntry entry);

    bool ArchivingDrafts() const { return m_archivingDrafts; }
    // The open dialog, while it is shown.
    QDialog* ArchiveDialog() const { return m_dialog; }

    // The run's clock in Unix milliseconds (tests move it); none: the system clock.
    std::function<std::int64_t()> Clock;
    // Ids of archive entries whose restore runs, in every window of the process.
    static std::set<QString>& RestoringArchiveEntries();
    // Ids of entries restored in this process whose archive copy was kept for want of a
    // confirmed checkpoint.
    static std::set<QString>& RestoredKeptEntries();

private:
    std::int64_t NowMs() const;
    QCoro::Task<> SaveHistoryAsync(StorageService& storage, std::shared_ptr<std::vector<SessionTab>> closed,
                                   bool current, std::optional<SessionTab> forgotten);
    QCoro::Task<> RefreshDialogAsync(QPointer<QDialog> dialog, QPointer<QVBoxLayout> rows);

    WindowSessions& m_owner;
    bool m_archivingDrafts = false;
    QPointer<QDialog> m_dialog;
};

} // namespace Velkaris::Demo
