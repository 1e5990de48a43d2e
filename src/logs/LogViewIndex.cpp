// The line index of the log view: passes on the pool, pause and opt-in for large files, the
// numbers of the shown page, the gutter beside the page text and the count texts.

#include "logs/LogView.h"

#include "editor/GroupedLineNumberMargin.h"
#include "logs/LogIndexing.h"
#include "logs/engine/LogLineIndex.h"
#include "logs/PageText.h"
#include "platform/Errors.h"
#include "platform/LineNumbers.h"
#include "platform/Pool.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace Velkaris::Demo::Logs {

namespace {

// Both prefixes end in a space because the error text is appended directly.
const QString IndexStoppedPrefix = QStringLiteral("Индексирование остановлено. ");
const QString IndexNumbersFailedPrefix = QStringLiteral("Не удалось уточнить номера строк. ");

// Separates a cancelled lookup from a real error, so that cancelling puts no message in the status
// line.
bool IndexIsCancellation(const std::exception_ptr& failure)
{
    return Platform::KindOf(failure) == Platform::ErrorKind::Cancelled;
}

} // namespace

// The size limit is applied inside m_indexing; the buttons are refreshed only when it answers
// true.
void LogView::ApplyLargeLogIndexOptInPolicy()
{
    if (m_indexing.PauseForLargeFile(FileLength()))
        RefreshButtons();
}

void LogView::ToggleIndexing()
{
    if (m_closed)
        return;
    if (m_indexing.Toggle())
        StartIndexIfNeeded();
    // Needed even after StartIndexIfNeeded, which refreshes the buttons only when a pass really
    // begins.
    RefreshButtons();
    // The page figures depend on whether indexing is paused, so they are redone with the first
    // line number already held; no new lookup is made.
    if (m_paging.CurrentPage())
        UpdatePageLineNumbers(*m_paging.CurrentPage(), m_pageLines.First());
}

// The buttons are left alone here: IndexPassAsync refreshes them once the pass it awaits has
// ended.
void LogView::StopIndexPass()
{
    m_indexing.StopPass();
}

// Can be called at any time: BeginPass decides whether a pass is due, and nothing is launched when
// it refuses. IndexPassAsync calls back here, which is how one pass follows another.
void LogView::StartIndexIfNeeded()
{
    if (m_closed || !m_indexing.BeginPass(*m_model, FileLength()))
        return;
    Launch(IndexPassAsync());
    RefreshButtons();
}

// Awaits one pass and then acts on how it ended. As long as the view still exists, each path emits
// IndexPassEnded exactly once, before any follow-up pass is started.
QCoro::Task<> LogView::IndexPassAsync()
{
    // The view may be destroyed while the coroutine is suspended, so no member may be touched
    // after the co_await until this pointer has been tested.
    QPointer<LogView> self(this);
    // Named: a temporary in a co_await operand is destroyed twice by GCC 12.
    QCoro::Task<LogIndexing::PassResult> pass =
        m_indexing.RunPassAsync(m_model, FileLength(), m_lifetimeCancel.get_token());
    const LogIndexing::PassResult ended = co_await std::move(pass);
    if (!self)
        co_return;
    RefreshButtons();
    if (m_closed || ended.End == LogIndexing::PassEnd::Nothing) {
        Q_EMIT IndexPassEnded();
        co_return;
    }
    if (ended.End == LogIndexing::PassEnd::Stale) {
        // The file was reopened meanwhile: this pass counted another file.
        Q_EMIT IndexPassEnded();
        if (!m_indexing.Paused())
            StartIndexIfNeeded();
        co_return;
    }
    // A failure is reported here and then leaves through the next test, as does any other end that
    // applied nothing.
    if (ended.End == LogIndexing::PassEnd::Failed)
        SetStatus(IndexStoppedPrefix + Platform::MessageOf(ended.Failure, QStringLiteral("неизвестная ошибка")));
    if (ended.End != LogIndexing::PassEnd::Applied) {
        Q_EMIT IndexPassEnded();
        co_return;
    }

    RefreshLineCount();
    Q_EMIT IndexPassEnded();

    // The page's numbers are looked up only if it has rows, its first number is unknown and the
    // index already reaches its start. With the index at offset 1000, a page starting at 1500
    // waits; after a later pass reaches 2000, it is looked up.
    const LogLineIndex& index = *m_model->Index();
    if (m_paging.CurrentPage() && !m_paging.CurrentPage()->RowList().empty()
        && !m_pageLines.First()
        && m_paging.CurrentPage()->RowList().front().StartOffset <= index.IndexedEnd())
        Launch(RefreshCurrentPageNumbersAsync(*m_paging.CurrentPage(), m_model->Generation()));

    // Requires progress as well as remaining bytes. A pass from 4096 to 8192 in a file of 10000 is
    // followed by another, but one that ends where it started is not, otherwise it would restart
    // endlessly.
    if (index.IndexedEnd() > ended.Start && index.IndexedEnd() < FileOffset::AtLength(FileLength()) && !m_indexing.Paused())
        StartIndexIfNeeded();
}

// Takes the page by value because a reference could dangle while the coroutine is suspended. The
// page must have at least one row, which the caller checks.
QCoro::Task<> LogView::RefreshCurrentPageNumbersAsync(LogPage page, std::int64_t generation)
{
    QPointer<LogView> self(this);
    // The job holds its own shares of the file and index, so closing or reopening the view cannot
    // free them during the lookup.
    const std::shared_ptr<OpenFile> file = m_model->File();
    const std::shared_ptr<LogLineIndex> index = m_model->Index();
    const std::stop_token token = m_lifetimeCancel.get_token();
    const FileOffset start = page.RowList().front().StartOffset;
    std::optional<LineNumber> first;
    std::exception_ptr failure;
    // `first` lives in the coroutine frame and is read only after the co_await has resumed, so the
    // pool thread and this code do not use it at the same time.
    auto find = [file, index, token, start, &first] { first = index->FindLineNumber(file->Reader, start, token); };
    try {
        co_await Platform::RunOnPool(find);
    } catch (...) {
        failure = std::current_exception();
    }
    // `self` must be tested first, since the other conditions read members. A result for a
    // reopened file or a page no longer shown is dropped, errors included, so it cannot number the
    // wrong text.
    if (!self || m_closed || m_model->Generation() != generation || !m_paging.IsShown(page))
        co_return;
    if (failure) {
        if (!IndexIsCancellation(failure))
            SetStatus(IndexNumbersFailedPrefix + Platform::MessageOf(failure, QStringLiteral("неизвестная ошибка")));
        co_return;
    }
    UpdatePageLineNumbers(page, first);
}

// m_pageLines is renumbered first because the figures and the gutter read from it. The position
// signal comes last, so a listener that asks for TextPosition gets the new numbers.
void LogView::UpdatePageLineNumbers(const LogPage& page, std::optional<LineNumber> first)
{
    m_pageLines.Number(page, first, [this](FileOffset lineStart) { return m_search.HitLine(lineStart, *m_model); });
    RefreshPageFigures();
    RefreshLineCount();
    UpdateLineGutter();
    m_textPositionChanged.Raise();
}

// The level filter's figures take precedence over the page's while it is shown; with neither,
// empty strings clear the old ones.
void LogView::RefreshPageFigures()
{
    if (m_closed)
        return;
    if (m_levelFilter->Shown()) {
        const auto [rows, lines] = m_levelFilter->Figures();
        m_status.ShowFigures(rows, lines);
    } else if (m_paging.CurrentPage()) {
        const auto [rows, lines] = LogStatusLine::PageFigures(*m_paging.CurrentPage(), m_pageLines, m_indexing.Paused());
        m_status.ShowFigures(rows, lines);
    } else {
        m_status.ShowFigures(QString(), QString());
    }
}

void LogView::RefreshLineCount()
{
    if (m_closed)
        return;
    // The count is passed together with whether the total is known, so the status line can tell
    // the two cases apart.
    m_status.ShowCounts(DisplayLineCount(), KnownLineCount().has_value(), m_model->Index()->IndexedLines());
    UpdateAccessibleName();
}

void LogView::UpdateLineGutter()
{
    if (m_ui.LineGutter == nullptr || m_closed)
        return;
    // Editor line n of the page text is the page's n-th line: its number is the first's
    // plus n - 1, and "?" stands for every one while the first is not known.
    const std::optional<LineNumber> first = m_pageLines.First();
    // With 1201 as the first number, the third editor line is numbered 1203. The width is updated
    // afterwards, from the new number.
    m_ui.LineGutter->SetFirstLineNumber(first ? std::optional<std::int64_t>(first->Value) : std::nullopt);
    m_ui.LineGutter->UpdateMinimumWidth();
}

// Gives the caret's line and the selection length, from the open page editor if there is one,
// otherwise from the shown text. OnPage marks a line counted from the top of the page instead of
// the file.
std::optional<LogView::Position> LogView::TextPosition() const
{
    if (!m_paging.CurrentPage() || m_closed)
        return std::nullopt;
    if (m_pageEdit->Current() && m_pageEdit->Editor() != nullptr) {
        // The page editor's line, counted from the page's first line when its number is known.
        TextEdit::TextArea* editing = m_pageEdit->Editor()->TextArea();
        const TextEdit::TextDocument* document = m_pageEdit->Editor()->Document();
        // Keeps the offset within the document, so the line lookup never gets one past its end.
        const int at = std::clamp(editing->Caret().Offset(), 0, document->TextLength());
        const std::int64_t line = document->GetLineByOffset(at).LineNumber();
        Position position;
        position.SelectionLength = editing->Selection() != nullptr ? editing->Selection()->Length() : 0;
        const std::optional<LineNumber> first = m_pageLines.First();
        position.Line = first ? *first + LineCount(line - 1) : LineNumber(line);
        position.OnPage = !first;
        return position;
    }
    TextEdit::TextArea* area = m_ui.LogText->TextArea();
    const int length = m_ui.LogText->Document()->TextLength();
    const int caret = std::clamp(area->Caret().Offset(), 0, length);
    Position position;
    if (area->Selection() != nullptr)
        position.SelectionLength = area->Selection()->Length();
    const auto [index, number] = m_pageLines.At(caret);
    if (number) {
        position.Line = *number;
    } else {
        position.Line = LineNumber(std::int64_t(index) + 1);
        position.OnPage = true;
    }
    return position;
}

} // namespace Velkaris::Demo::Logs
