#pragma once

#include "storage/SessionRecords.h"
#include "window/MainWindow.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

class QWidget;

namespace Velkaris::Demo {

class WindowSessions;

// Tabs that carry only their saved record until they are needed: restored, transferred or
// unloaded tabs show a placeholder, and their editor, log view or paged draft is built when
// the tab is selected or a command needs it. Nothing of their text is read before that, except
// the file of the tab a restore loads first: see `StartEarlyRead`.
class DeferredTabs
{
public:
    explicit DeferredTabs(WindowSessions& owner) : m_owner(owner) {}

    static inline const QString MountingText = QStringLiteral("Проверка сохранённой вкладки…");
    static inline const QString LoadButtonText = QStringLiteral("Загрузить вкладку");
    static inline const QString LoadingText = QStringLiteral("Восстановление вкладки…");
    static inline const QString RetryText = QStringLiteral("Повторить загрузку");
    static inline const QString MissingFilePrefix = QStringLiteral("Файл не найден. ");
    static inline const QString LegacyDraftStatus =
        QStringLiteral("Проверьте исходник и сохраните черновик через «Сохранить как».");
    // Files above this size come back as paged editors, drafts above the other as paged drafts.
    static constexpr std::int64_t PagedFileLimit = 52'428'800;
    static constexpr std::int64_t PagedDraftLimit = 8'388'608;

    // Makes the tab deferred on the record; the tab holds no editor or log view any more.
    void SetDeferred(MainWindow::WorkTab* tab, const SessionTab& saved);
    // The placeholder: the checking text while the tab is mounting, else the load button.
    QWidget* DeferredContent(MainWindow::WorkTab* tab);
    // Gives the tab its placeholder, made when the tab is first shown.
    void SetDeferredContent(MainWindow::WorkTab* tab);
    // Shows the placeholder that fits the tab's state now (mounting or ready to load).
    void RefreshDeferredContent(MainWindow::WorkTab* tab);
    // Builds a deferred tab's content; a failure leaves it deferred with a retry view and
    // reaches the caller's guard.
    QCoro::Task<> ActivateDeferredCoreAsync(TabRef tab, bool evenDuringSwitch, bool takeFocus);
    // Puts the saved selection, caret and scroll position back into the tab's editor.
    static void RestoreEditorView(MainWindow::WorkTab* tab, const SessionTab& saved);
    // The old edition's stamp matches the file's current one (length, last write and, when
    // both are known, creation time).
    static bool LegacyStampMatches(const LegacyFileStamp& legacy, const FileStamp& current,
                                   std::optional<std::int64_t> createdTicks);

    // Log and paged branches, through the log mode's view.
    void RestoreSavedLog(MainWindow::WorkTab* tab, const QString& path, const SessionTab& saved);
    void AttachPagedDraftEditor(MainWindow::WorkTab* tab, const SessionTab& saved, const QString& draftPath,
                                std::optional<std::int64_t> caret, bool focus);
    void RestorePagedEditorCaret(MainWindow::WorkTab* tab, std::optional<std::int64_t> caret, bool focus);

    // Starts reading the file of the deferred tab on the pool while the restore still checks
    // the session, so that the tab's load, when it comes, finds the text read. Only a plain
    // file tab of at most `PagedFileLimit` bytes; one early read at a time. The load uses it
    // only when its record still names that file in that encoding and the file is unchanged
    // since (same file, length and last write), else it reads as usual.
    void StartEarlyRead(std::int64_t tabId, const SessionTab& saved);
    // The tab whose file is read early, if any, and whether that read has ended.
    std::optional<std::int64_t> EarlyReadTab() const;
    bool EarlyReadEnded() const;
    // Stops and forgets an early read nobody took, and its text.
    void DropEarlyRead();

    struct EarlyRead;

private:
    QWidget* RetryContent(MainWindow::WorkTab* tab, const std::optional<QString>& status);

    WindowSessions& m_owner;
    std::shared_ptr<EarlyRead> m_earlyRead;
};

} // namespace Velkaris::Demo
