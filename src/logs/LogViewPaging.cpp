// Page loading and navigation of the log view: every way of moving through the file ends in
// one load, which reads on the pool and applies its page on the UI thread.

#include "logs/LogView.h"

#include "logs/LogLevelBands.h"
#include "logs/LogScrollAnchors.h"
#include "logs/PageText.h"
#include "logs/engine/LogLineIndex.h"
#include "platform/Errors.h"
#include "platform/LineNumbers.h"
#include "platform/Pool.h"
#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <QCoroSignal>

#include <algorithm>

namespace Velkaris::Demo::Logs {

namespace {

const QString TruncatedStatus =
    QStringLiteral("Файл изменился во время чтения. Позиция пересчитана по открытому файлу.");
const QString LoadFailedPrefix = QStringLiteral("Не удалось загрузить страницу. ");

// Failures that are shown on the status line. LoadAsync drops Cancelled silently and rethrows
// every other kind once it has cleaned up.
bool IsReportedReadError(const Platform::Error& error)
{
    using Platform::ErrorKind;
    return error.IsInputOutput() || error.Kind() == ErrorKind::AccessDenied || error.Kind() == ErrorKind::Argument
        || error.Kind() == ErrorKind::ArgumentNull || error.Kind() == ErrorKind::ArgumentOutOfRange;
}

} // namespace

// Packs its arguments into a Request and returns the task of LoadAsync without being a coroutine
// itself. FollowEnd selects the last page, whatever offset was passed.
QCoro::Task<> LogView::LoadPageAsync(FileOffset offset, bool remember, PagePosition position, int pageByteBudget,
                                     std::optional<std::stop_token> token, bool popHistory)
{
    Request request;
    request.Offset = offset;
    request.Kind = position == PagePosition::FollowEnd ? Target::LastPage : Target::Offset;
    request.Remember = remember;
    request.Position = position;
    request.Budget = pageByteBudget;
    request.Token = std::move(token);
    request.PopHistory = popHistory;
    return LoadAsync(std::move(request));
}

// The single path by which a page is read and shown. It marks the pager busy, reads on the pool,
// drops an outdated result or applies it, and then frees the pager and starts whatever was asked
// for meanwhile. A request that arrives during another load is dropped, so callers that must not
// lose theirs defer it or wait with PageLoadIdleAsync.
QCoro::Task<> LogView::LoadAsync(Request request)
{
    if (m_closed || m_paging.Busy())
        co_return;
    // Unsaved page text is never swapped for another page.
    if (HasPendingEdit()) {
        SetStatus(SaveOrDiscardStatus);
        co_return;
    }
    // Nothing suspends between the busy test above and this line, so two loads cannot both pass it
    // on the UI thread.
    m_paging.SetBusy(true);
    RefreshButtons();

    QPointer<LogView> self(this);
    // A token given by the caller takes the place of the lifetime token. Closing the view is then
    // noticed after the read, through m_closed.
    const std::stop_token token = request.Token ? *request.Token : m_lifetimeCancel.get_token();
    const std::int64_t hidden = m_model->HiddenStart().Value;
    const std::shared_ptr<OpenFile> file = m_model->File();
    const std::int64_t generation = m_model->Generation();
    const LogPaging::ReadSize size = m_paging.SizeOfRead(request.Position, request.Budget);
    const int rows = size.Rows;
    const int budget = size.Budget;

    std::optional<LogPage> page;
    std::optional<LineNumber> firstLine;
    std::exception_ptr failure;
    const Target kind = request.Kind;
    const FileOffset offset = request.Offset;
    const std::shared_ptr<LogLineIndex> index = m_model->Index();
    // A request with an anchor is a scroll past the edge of the shown block: the pool task then
    // ignores the kind and offset, and the page goes to ApplyAnchoredPage instead of ApplyPage.
    const std::shared_ptr<const ScrollAnchor> anchor = request.Anchor;
    int anchoredPosition = -1;
    // Inputs are captured by value, since the model may change during the read; the results are
    // written through references to locals of this coroutine, which are looked at after the await.
    auto read = [file, index, token, kind, offset, hidden, rows, budget, anchor, &page, &firstLine, &anchoredPosition] {
        const LogDataReader& reader = file->Reader;
        if (anchor) {
            // A block past the edge of the shown one, keeping the rows around the visible text.
            auto [scrolled, position] = ReadScrolledPage(reader, *anchor, hidden, token);
            page = std::move(scrolled);
            anchoredPosition = position;
            if (!page->RowList().empty())
                firstLine = index->FindLineNumber(reader, page->RowList().front().StartOffset, token);
            return;
        }
        FileOffset target = offset;
        switch (kind) {
        case Target::Offset:
            break;
        case Target::PageBefore:
            // The given offset is the start of the page being left, and the target is where the
            // page in front of it begins.
            target = reader.GetPreviousPageOffset(offset, token, false);
            break;
        case Target::LastPage:
            target = reader.GetPreviousPageOffset(FileOffset::AtLength(reader.Length()), token, false);
            break;
        case Target::Midpoint:
            target = reader.GetMidpointOffset(token);
            break;
        }
        // No page starts inside the hidden beginning: with 4096 bytes hidden, a target of 1000 is
        // read from 4096.
        const FileOffset start = std::max(FileOffset(hidden), target);
        page = reader.ReadPage(start, rows, RowByteLimit, budget, token);
        // The number of the page's first line, when the index reaches close enough to it.
        if (!page->RowList().empty())
            firstLine = index->FindLineNumber(reader, page->RowList().front().StartOffset, token);
    };
    try {
        co_await Platform::RunOnPool(read);
    } catch (...) {
        // Kept for later, because the pager must be freed and the waiters woken on failure too.
        failure = std::current_exception();
    }
    if (!self)
        co_return; // the view is gone; nothing of it may be touched

    std::exception_ptr unexpected;
    // A result is dropped when the view closed, the load was cancelled, or the file changed or was
    // replaced. A page for following the end is also dropped if following was switched off
    // meanwhile, unless no page is shown yet, as the view would otherwise stay empty.
    const bool dropped = m_closed || token.stop_requested() || m_model->Generation() != generation || m_model->File() != file
        || (request.Position == PagePosition::FollowEnd && !FollowingEnd() && m_paging.CurrentPage());
    if (!dropped) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const Platform::Error& error) {
                if (error.Kind() == Platform::ErrorKind::Cancelled) {
                } else if (IsReportedReadError(error)) {
                    SetStatus(LoadFailedPrefix + error.Message());
                } else {
                    unexpected = failure;
                }
            } catch (...) {
                unexpected = failure;
            }
        } else if (page && anchor) {
            ApplyAnchoredPage(*page, anchoredPosition, request, firstLine);
        } else if (page) {
            ApplyPage(*page, request, firstLine);
        }
    }

    // Busy is cleared before the signal and the launches below: LoadAsync would refuse a follow-up
    // while it is set, and coroutines waiting in PageLoadIdleAsync test it when they wake.
    m_paging.SetBusy(false);
    RefreshButtons();
    Q_EMIT PageLoadEnded();
    // The signal runs other code, which may close or destroy the view, so self is tested again.
    // Following the end goes before a deferred minimap place; a load that itself followed the end
    // does not start another here.
    if (self && !m_closed && FollowingEnd() && request.Position != PagePosition::FollowEnd) {
        // Following the end was switched on while this load ran.
        Launch(LoadPageAsync(m_model->HiddenStart(), false, PagePosition::FollowEnd, PageByteBudget));
    } else if (self && !m_closed && m_navigation.DeferredMinimapPlace()) {
        // The minimap was clicked or dragged while this load ran: its last place goes now.
        Launch(NavigateMinimapToRatioAsync(*m_navigation.TakeDeferredMinimapPlace()));
    }
    // Rethrown last, so that even an unexpected error leaves the pager free and the buttons
    // refreshed.
    if (unexpected)
        std::rethrow_exception(unexpected);
}

// Puts a page that was read into the pager, the text, the level bands and the minimap in one go on
// the UI thread. The scroll position follows later in RestoreScroll.
void LogView::ApplyPage(const LogPage& page, const Request& request, std::optional<LineNumber> firstLine)
{
    // An edit without changes belongs to the page it was opened on.
    if (m_pageEdit->IsOpen())
        m_pageEdit->Clear();
    // Read before SetText, since replacing the text can move the scroll position that KeepScroll
    // is to bring back.
    const double remembered = LogScrollOffset();
    m_paging.Show(page, request.Remember, request.PopHistory);
    const QString text = PageText(page);
    TextEdit::TextDocument* document = m_ui.LogText->Document();
    document->SetText(text);
    m_ui.LevelBands->SetPage(page, request.Position == PagePosition::KeepScroll);
    TextEdit::Caret& caret = m_ui.LogText->TextArea()->Caret();
    // Top puts the caret at the start, Bottom and FollowEnd after the last character; KeepScroll
    // sets no caret position here.
    if (request.Position == PagePosition::Top)
        caret.SetOffset(0);
    else if (request.Position != PagePosition::KeepScroll)
        caret.SetOffset(int(text.size()));

    // The scroll position is put back once the new text is laid out (a block past the edge
    // puts its own back at once).
    const LogPage shown = page;
    const PagePosition position = request.Position;
    // The timer runs after this method has returned, so it works on its own copy of the page and
    // not on the reference. Binding it to the view stops it from firing after the view's
    // destruction.
    if (!request.Anchor)
        QTimer::singleShot(0, this, [this, shown, position, remembered] { RestoreScroll(shown, position, remembered); });

    // A page read without truncation also clears an older message, such as a load failure.
    SetStatus(page.WasTruncated ? TruncatedStatus : QString());
    UpdateAccessibleName();
    UpdatePageLineNumbers(page, firstLine);
    UpdateMinimapViewport();
    UpdateTopLineName();

    // Done once per view, for the first page with rows; an empty page leaves the request open for
    // a later one.
    if (!m_firstFrameRequested && !page.RowList().empty()) {
        m_firstFrameRequested = true;
        // Without a window there is no frame to wait for.
        if (window() != nullptr) {
            m_firstFrameArmed = true;
            m_ui.LogText->TextView()->update();
        }
    }
    RefreshButtons();
    // Pages read for editing open in the page editor as they arrive.
    if (m_editPages)
        QTimer::singleShot(0, this, [this] { Launch(m_pageEdit->OpenLoadedPageAsync()); });
}

// Runs from the event loop after ApplyPage, so things may have changed since: if another page is
// shown, or following the end was switched off, the offset no longer applies and the scroll is
// left alone.
void LogView::RestoreScroll(const LogPage& page, PagePosition position, double remembered)
{
    if (m_closed || !m_paging.IsShown(page))
        return;
    if (position == PagePosition::FollowEnd && !FollowingEnd())
        return;
    TextEdit::ScrollViewer* viewer = m_ui.LogText->ScrollViewer();
    // The layout must be brought up to date first, or the maximum read below could still belong to
    // the earlier text.
    m_ui.LogText->UpdateLayout();
    double y = 0;
    switch (position) {
    case PagePosition::Top:
        y = 0;
        break;
    case PagePosition::Bottom:
    case PagePosition::FollowEnd:
        y = viewer->ScrollBarMaximum().y();
        break;
    case PagePosition::KeepScroll:
        y = remembered;
        break;
    }
    // The vertical position changes; the horizontal one is kept.
    viewer->SetOffset(QPointF(viewer->Offset().x(), y));
}

double LogView::LogScrollOffset() const
{
    return m_ui.LogText->ScrollViewer()->Offset().y();
}

// Following is switched off first, because LoadAsync would otherwise answer any other load by
// launching one for the last page, and the jump would be undone.
QCoro::Task<> LogView::NavigateToPageAsync(FileOffset offset, bool remember, bool atBottom)
{
    StopFollowingEnd();
    if (m_paging.CurrentPage() && m_paging.CurrentPage()->StartOffset == offset) {
        // The page is already shown: only its scroll position moves, nothing is read.
        TextEdit::ScrollViewer* viewer = m_ui.LogText->ScrollViewer();
        // The lowest position is the extent less the viewport: 3000 and 800 give 2200. Text
        // shorter than the viewport, say 500, would give -300 and is held at 0.
        const double y = atBottom ? std::max(0.0, viewer->Extent().height() - viewer->Viewport().height()) : 0.0;
        viewer->SetOffset(QPointF(viewer->Offset().x(), y));
        co_return;
    }
    co_await LoadPageAsync(offset, remember, atBottom ? PagePosition::Bottom : PagePosition::Top, PageByteBudget);
}

// Goes back through the remembered pages where the pager offers one, and otherwise to the page
// before the offset it returns. No step back means no load.
QCoro::Task<> LogView::NavigatePreviousAsync(bool skipHistory, bool atBottom)
{
    if (!m_paging.CurrentPage() || m_paging.Busy() || m_closed)
        co_return;
    StopFollowingEnd();
    Request request;
    request.Position = atBottom ? PagePosition::Bottom : PagePosition::Top;
    const std::optional<LogPaging::BackStep> back = m_paging.Back(m_model->HiddenStart(), skipHistory);
    if (!back)
        co_return;
    request.Offset = back->Offset;
    // A step from history already names the page's start, so the default kind stays. PopHistory
    // reaches the pager in ApplyPage, so a failed or dropped load leaves the history entry in
    // place.
    if (back->FromHistory)
        request.PopHistory = true;
    else
        request.Kind = Target::PageBefore;
    co_await LoadAsync(std::move(request));
}

QCoro::Task<> LogView::GoToEndAsync()
{
    if (m_closed)
        co_return;
    if (m_editPages) {
        // Pages read for editing never follow the end: the last page is shown once.
        StopFollowingEnd();
        Request request;
        request.Offset = m_model->HiddenStart();
        request.Kind = Target::LastPage;
        request.Remember = true;
        request.Position = PagePosition::Bottom;
        co_await LoadAsync(std::move(request));
        co_return;
    }
    // Checked before the load is requested: if another load is running, this request is refused,
    // but that load sees the toggle when it ends and launches the last page itself.
    m_ui.FollowEndToggle->setChecked(true);
    // Makes a minimap lookup still on the pool outdated, so it cannot pull the view away from the
    // end.
    m_paging.BeginNavigation();
    co_await LoadPageAsync(m_model->HiddenStart(), true, PagePosition::FollowEnd, PageByteBudget);
}

void LogView::StopFollowingEnd()
{
    if (m_ui.FollowEndToggle->isChecked()) {
        m_ui.FollowEndToggle->setChecked(false);
        RefreshButtons();
    }
}

bool LogView::FollowingEnd() const
{
    return m_ui.FollowEndToggle->isChecked();
}

// Waits for the end of the first load if it is still running, then rethrows its error, so each
// caller learns of the failure however late it asks.
QCoro::Task<> LogView::FirstLoadAsync()
{
    if (!m_paging.FirstLoadFinished()) {
        QPointer<LogView> self(this);
        co_await qCoro(this, &LogView::FirstLoadEnded);
        if (!self)
            co_return;
    }
    if (m_paging.FirstLoadError())
        std::rethrow_exception(m_paging.FirstLoadError());
}

QCoro::Task<> LogView::PageLoadIdleAsync()
{
    // A loop and not a single wait, because LoadAsync may launch a follow-up load right after the
    // signal, which sets busy again.
    while (m_paging.Busy()) {
        QPointer<LogView> self(this);
        co_await qCoro(this, &LogView::PageLoadEnded);
        if (!self)
            co_return;
    }
}

} // namespace Velkaris::Demo::Logs
