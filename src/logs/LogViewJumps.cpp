// The jumps of the log view: to a percentage of the file's size, and to the first record at
// or after a time typed into the search box. Both read on the pool and report bad input and
// failures on the status line; the shown page stays until the jump has found its place.

#include "logs/LogView.h"

#include "logs/LogSearchList.h"
#include "logs/engine/LogTimestamps.h"
#include "platform/Errors.h"
#include "platform/Pool.h"

#include <QLineEdit>

#include <algorithm>

namespace Velkaris::Demo::Logs {

namespace {

// Shown when ParsePercent returns nothing for the typed text; the jump then ends before it reads.
const QString JumpPercentRefused = QStringLiteral("Введите процент от 0 до 100.");
const QString JumpPercentFailed = QStringLiteral("Переход по проценту остановлен. ");
const QString JumpTimeRefused = QStringLiteral("Введите дату и время либо время в формате ЧЧ:ММ:СС[.доли].");
const QString JumpTimeFailed = QStringLiteral("Переход по времени остановлен. ");

// Decides which failures of a jump become a status line; the callers rethrow the rest.
// Input/output errors count for both jumps. Denied access, bad arguments and timeouts count for
// the time jump alone, so the same TimeOut error is shown by JumpToTimeAsync and thrown on by
// JumpByPercentageAsync.
bool JumpReportedError(const Platform::Error& error, bool timeJump)
{
    using Platform::ErrorKind;
    if (error.IsInputOutput())
        return true;
    return timeJump
        && (error.Kind() == ErrorKind::AccessDenied || error.Kind() == ErrorKind::Argument
            || error.Kind() == ErrorKind::ArgumentOutOfRange || error.Kind() == ErrorKind::TimeOut);
}

} // namespace

// Finds the place on the pool, then moves there through NavigateToPageAsync on the view's side.
// Everything the pool task reads is copied into it beforehand, because the model may change file
// or hidden start while it runs. The result comes back through a reference to a local of this
// coroutine, whose frame stays alive during the await.
QCoro::Task<> LogView::JumpByPercentageAsync()
{
    if (m_closed)
        co_return;
    const std::optional<double> percent = LogTimestamps::ParsePercent(m_ui.PercentBox->text());
    if (!percent) {
        SetStatus(JumpPercentRefused);
        co_return;
    }
    QPointer<LogView> self(this);
    const std::shared_ptr<OpenFile> file = m_model->File();
    const FileOffset hidden = m_model->HiddenStart();
    const FileOffset end = FileOffset::AtLength(FileLength());
    const std::stop_token token = m_lifetimeCancel.get_token();
    std::optional<LogNavigation::Place> place;
    auto find = [file, hidden, end, wanted = *percent, token, &place] {
        place = LogNavigation::FindPercentPlace(file->Reader, hidden, end, wanted, token);
    };
    try {
        co_await Platform::RunOnPool(find);
        // The view may be destroyed during the await, so self is tested before any member is
        // touched. A place found in one open file means nothing in another, hence the comparison
        // of the file itself.
        if (!self || m_closed || m_model->File() != file || !place)
            co_return;
        // The hidden start is read again here, since it can have moved during the search: a place
        // found at 3000 with the beginning now hidden up to 5000 opens at 5000.
        QCoro::Task<> go = NavigateToPageAsync(std::max(place->Offset, m_model->HiddenStart()), true, place->AtBottom);
        co_await std::move(go);
    } catch (const Platform::Error& error) {
        // Cancellation is silent when the view's own lifetime token asked for it. Any other
        // Cancelled error goes on to the test below, which does not report it, and is rethrown.
        if (error.Kind() == Platform::ErrorKind::Cancelled && token.stop_requested())
            co_return;
        if (!self || !JumpReportedError(error, false))
            throw;
        SetStatus(JumpPercentFailed + error.Message());
    }
}

// Gives the parser the first row of the shown page and today's ticks as context for the typed
// text. With no page, or a page without rows, the row is left empty. The row is passed as a view
// into the page's own text, so the page must stay in place until the call returns.
std::optional<std::int64_t> LogView::TryParseRequestedTime(const QString& text) const
{
    std::optional<QStringView> firstRow;
    if (m_paging.CurrentPage() && !m_paging.CurrentPage()->RowList().empty())
        firstRow = QStringView(m_paging.CurrentPage()->RowList().front().Text);
    return LogTimestamps::ParseRequestedTime(text, firstRow, LogTimestamps::TodayTicks());
}

QCoro::Task<> LogView::JumpToTimeAsync()
{
    // Checked before BeginTimeJump, so a refused request leaves an older time search running.
    if (m_closed || m_paging.Busy() || HasPendingEdit())
        co_return;
    // A newer jump ends an older one, so two never finish out of order.
    const std::shared_ptr<std::stop_source> source = m_search.BeginTimeJump();
    // Closing the view's lifetime also stops this jump's source, so the one token taken below
    // answers both to a newer jump and to the end of the view. If the lifetime has already been
    // stopped, the callback runs at once, while it is being constructed.
    const std::stop_callback linked(m_lifetimeCancel.get_token(), [source] { source->request_stop(); });
    const std::stop_token token = source->get_token();
    const std::int64_t generation = m_model->Generation();

    const QString text = m_ui.SearchBox->text().trimmed();
    const std::optional<std::int64_t> time = TryParseRequestedTime(text);
    if (!time) {
        SetStatus(JumpTimeRefused);
        co_return;
    }
    const LogSearchSnapshot snapshot = CaptureSearchSnapshot();
    SetStatus(QStringLiteral("Поиск записи по времени…"));
    QPointer<LogView> self(this);
    const std::int64_t today = LogTimestamps::TodayTicks();
    std::optional<FileOffset> found;
    auto search = [&snapshot, &found, time, today, token] {
        // Without a reader the search ends with found empty, which is later shown as no matching
        // record.
        if (!snapshot.Reader)
            return;
        found = LogTimestamps::FindTimeOffset(*snapshot.Reader, snapshot.HiddenOffset,
                                              FileOffset::AtLength(snapshot.Length), *time, today, token);
    };
    try {
        co_await Platform::RunOnPool(search);
        // Unlike the percentage jump, this one compares the generation and also looks at its own
        // token: a search can finish normally although a newer jump has already asked it to stop.
        if (!self || m_closed || m_model->Generation() != generation || token.stop_requested())
            co_return;
        // This test comes before found is used, because an offset taken from the snapshot may
        // point at other text once the file or its hidden start has changed.
        if (snapshot.HiddenOffset != m_model->HiddenStart() || !IsSearchSnapshotCurrent(snapshot)) {
            SetStatus(QStringLiteral("Файл изменился. Повторите переход по времени."));
        } else if (found) {
            // Clears the search message first: when the record starts the page already shown,
            // NavigateToPageAsync just scrolls and would leave that message standing.
            SetStatus(QString());
            QCoro::Task<> go = NavigateToPageAsync(*found, true, false);
            co_await std::move(go);
        } else {
            SetStatus(QStringLiteral("Подходящая запись не найдена."));
        }
    } catch (const Platform::Error& error) {
        if (error.Kind() == Platform::ErrorKind::Cancelled || !self || m_closed || m_model->Generation() != generation)
            co_return;
        if (!JumpReportedError(error, true))
            throw;
        SetStatus(JumpTimeFailed + error.Message());
    }
    // The await on the navigation can outlast the view, so self is tested once more before
    // m_search is touched.
    if (self)
        m_search.EndTimeJump(source);
}

// True when the text at the offset carries on a line begun earlier, that is, when no newline
// stands right before it. The start of the data, or anything before it, counts as the beginning of
// a line, and without an open file the answer is false.
bool LogView::IsContinuationAt(FileOffset offset) const
{
    if (!m_model->File() || offset <= m_model->File()->Reader.DataStart())
        return false;
    return !m_model->File()->Reader.IsNewlineBefore(offset);
}

} // namespace Velkaris::Demo::Logs
