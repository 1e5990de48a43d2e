// Following the file: the tail tick, the reopen of a replaced file, the console source's end,
// and the proof that lets a saved position be used again only for the same, unchanged file.

#include "logs/LogView.h"

#include "editor/DragAutoScroll.h"
#include "logs/engine/LogLineIndex.h"
#include "platform/Errors.h"
#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace Velkaris::Demo::Logs {

namespace {

const QString TailReplacedStatus =
    QStringLiteral("Файл был заменён, очищен или перезаписан. Позиция и индекс сброшены.");
const QString TailHandedOverStatus =
    QStringLiteral("Файл обновлён с диска. Локальные правки перенесены в отдельную вкладку-черновик.");
const QString TailCheckFailedPrefix = QStringLiteral("Не удалось проверить лог. ");

// Errors of reading the stamp or reopening the file: shown, and the next tick tries again. A
// path that is no longer a regular file (a FIFO or a folder put in the log's place) is one.
bool TailReportedError(const Platform::Error& error)
{
    return error.IsInputOutput() || error.Kind() == Platform::ErrorKind::AccessDenied
        || error.Kind() == Platform::ErrorKind::InvalidOperation;
}

} // namespace

void LogView::SetAutoRefresh(bool on)
{
    if (m_isDraftCopy || m_closed)
        return;
    if (!m_tailing->SetFollowing(on))
        return;
    if (on)
        Launch(OnRefreshTimerTick());
    RefreshButtons();
}

QCoro::Task<> LogView::OnRefreshTimerTick()
{
    if (!m_tailing->BeginTick())
        co_return;
    QPointer<LogView> self(this);
    std::exception_ptr unexpected;
    try {
        co_await TickAsync();
    } catch (const Platform::Error& error) {
        if (self && !m_closed && TailReportedError(error))
            SetStatus(TailCheckFailedPrefix + error.Message());
        else
            unexpected = std::current_exception();
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (!self)
        co_return;
    m_tailing->EndTick();
    Q_EMIT TickEnded();
    if (unexpected)
        std::rethrow_exception(unexpected);
}

QCoro::Task<> LogView::TickAsync()
{
    // Skipped ticks are not queued: the next tick sees whatever changed meanwhile.
    // A page save replaces the file itself: its own change is not one to follow.
    if (m_closed || m_paging.Busy() || m_pageEdit->Saving() || !m_tailing->Following())
        co_return;
    if (m_logAutoScroll && m_logAutoScroll->IsDragging())
        co_return;
    if (m_pageEdit->IsOpen() && !m_pageEdit->HasDraftKeeper())
        co_return;
    QPointer<LogView> self(this);

    const FileStamp now = m_model->ReadStamp();
    const LogFileProof::Change change = m_proof.Compare(*m_model, now);
    if (change == LogFileProof::Change::None) {
        CompleteConsoleRefresh();
        co_return;
    }

    const bool appended = change == LogFileProof::Change::Appended;
    if (!appended)
        ResetFileHandle();

    const bool editLoaded = EditLoadedPages();
    const bool handedOver = m_pageEdit->ExitForExternalRefresh();

    if (!appended) {
        SetStatus(TailReplacedStatus);
        co_await LoadPageAsync(FileOffset(), false, FollowingEnd() ? PagePosition::FollowEnd : PagePosition::Top, PageByteBudget);
        if (!self)
            co_return;
    } else {
        m_model->SetTotalLines(std::nullopt);
        m_proof.Refresh(*m_model, now);
        RefreshLineCount();
        // A reader further up the file is left where they are; the last page grows.
        const bool following = FollowingEnd();
        if (following || !m_paging.CurrentPage() || !m_paging.CurrentPage()->HasMore || editLoaded) {
            const FileOffset from = m_paging.CurrentPage() ? m_paging.CurrentPage()->StartOffset : m_model->HiddenStart();
            co_await LoadPageAsync(from, false, following ? PagePosition::FollowEnd : PagePosition::KeepScroll,
                                   PageByteBudget);
            if (!self)
                co_return;
        }
    }
    if (m_closed)
        co_return;
    ApplyLargeLogIndexOptInPolicy();
    StartIndexIfNeeded();
    // The filtered text follows: appended lines join its last page; another file starts it
    // again from the top.
    if (m_levelFilter->Shown()) {
        if (appended)
            co_await m_levelFilter->RefreshAppendedAsync();
        else
            co_await m_levelFilter->ReloadFromStartAsync();
        if (!self || m_closed)
            co_return;
    }
    // The file changed: the strip samples it again.
    LoadMinimapSamples();
    UpdateMinimapViewport();
    if (handedOver)
        SetStatus(TailHandedOverStatus);
}

void LogView::ResetFileHandle()
{
    // A failure here leaves the old file and reader in use; a success empties the index (a
    // pass of the old file still running is dropped by the generation when it ends).
    m_model->Reopen();
    m_indexing.StopPass();
    m_proof.Refresh(*m_model);

    m_paging.ForgetHistory();
    // Hits of the old file can never be opened again.
    ClearSearchResults();
    SetWorkspaceSearchMatch(std::nullopt, ByteCount());
    RefreshLineCount();
    m_ui.LogText->TextArea()->Caret().SetOffset(0);
}

void LogView::ReportConsoleDisconnected(const QString& message)
{
    if (m_closed)
        return;
    m_tailing->ConsoleEnded(message);
    RefreshButtons();
    if (!m_tailing->Following())
        SetStatus(message);
}

void LogView::CompleteConsoleRefresh()
{
    if (m_closed)
        return;
    const std::optional<QString> message = m_tailing->FinishEndedConsole();
    if (!message)
        return;
    RefreshButtons();
    SetStatus(*message);
}

void LogView::RefreshBookmarkProof()
{
    m_proof.Refresh(*m_model);
}

bool LogView::CanRestoreBookmark(const std::optional<LogTabState>& saved) const
{
    return LogFileProof::CanRestore(*m_model, saved);
}

} // namespace Velkaris::Demo::Logs
