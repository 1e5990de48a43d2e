// Hiding the beginning of the file (a view state) and cutting it off for good: the
// confirmation and the trim are the trimmer's; the view reloads the file from its new start.

#include "logs/LogView.h"

#include "logs/LogModel.h"
#include "logs/LogTrimmer.h"
#include "platform/Errors.h"

#include <QPointer>

#include <exception>
#include <utility>

namespace Velkaris::Demo::Logs {

namespace {

const QString TrimLongLineStatus =
    QStringLiteral("Нельзя скрыть начало посреди длинной строки. Перейдите к следующей строке.");
const QString TrimHiddenStatus = QStringLiteral("Просмотр и поиск начинаются с выбранной строки.");
const QString TrimDoneStatus = QStringLiteral("Начало удалено. Резервная копия: ");
const QString TrimReopenFailedPrefix = QStringLiteral("Не удалось обрезать файл. ");

} // namespace

QCoro::Task<> LogView::HideBeginningAsync()
{
    if (m_closed || m_paging.Busy() || m_pageEdit->IsOpen() || !m_paging.CurrentPage() || m_paging.CurrentPage()->RowList().empty())
        co_return;
    const std::optional<FileOffset> start = LogTrimmer::FirstLineStart(*m_paging.CurrentPage());
    if (!start) {
        SetStatus(TrimLongLineStatus);
        co_return;
    }
    m_model->SetHiddenStart(std::max(m_model->HiddenStart(), *start));
    UpdateMinimapViewport();
    LoadMinimapSamples();
    m_paging.ForgetHistory();
    QPointer<LogView> self(this);
    if (m_paging.CurrentPage()->StartOffset.Value < m_model->HiddenStart().Value) {
        co_await NavigateToPageAsync(m_model->HiddenStart(), false, false);
        if (!self || m_closed)
            co_return;
    }
    RefreshButtons();
    SetStatus(TrimHiddenStatus);
}

void LogView::CancelTrim()
{
    m_trimmer.Cancel();
}

QCoro::Task<> LogView::TrimBeginningAsync()
{
    if (m_closed || m_consoleSource != nullptr || m_model->HiddenStart() <= FileOffset() || m_paging.Busy() || m_pageEdit->IsOpen()
        || !m_model->IsOpen())
        co_return;
    const FileOffset cut = m_model->HiddenStart();
    const LogFileStamp stamp = m_proof.Stamp();
    const FileOffset dataStart = m_model->DataStart();
    const QString path = m_model->Path();
    QPointer<LogView> self(this);

    // Named tasks: a temporary in a co_await operand is destroyed twice by GCC 12.
    QCoro::Task<bool> asked = m_trimmer.ConfirmAsync(this);
    const bool confirmed = co_await std::move(asked);
    if (!self || !confirmed || m_closed || m_paging.Busy())
        co_return;

    m_paging.SetBusy(true);
    RefreshButtons();
    QCoro::Task<LogTrimmer::Outcome> trim =
        m_trimmer.RunAsync(path, cut, dataStart, stamp, m_lifetimeCancel.stop_requested());
    const LogTrimmer::Outcome outcome = co_await std::move(trim);
    if (!self)
        co_return;
    m_paging.SetBusy(false);

    std::exception_ptr unexpected;
    if (outcome.Backup && !m_closed && outcome.Latest) {
        try {
            ResetFileHandle();
        } catch (const Platform::Error& error) {
            // The trim is done; only the view's reopen failed, and the next tick tries again.
            SetStatus(TrimReopenFailedPrefix + error.Message());
        }
        RefreshButtons();
        co_await LoadPageAsync(FileOffset(), false, PagePosition::Top, PageByteBudget);
        if (!self || m_closed)
            co_return;
        StartIndexIfNeeded();
        LoadMinimapSamples();
        // After the load, whose page would otherwise clear it.
        SetStatus(TrimDoneStatus + *outcome.Backup);
    } else if (!outcome.Backup && !m_closed) {
        if (outcome.Status)
            SetStatus(*outcome.Status);
        unexpected = outcome.Unexpected;
    }
    if (!m_closed)
        RefreshButtons();
    if (unexpected)
        std::rethrow_exception(unexpected);
}

} // namespace Velkaris::Demo::Logs
