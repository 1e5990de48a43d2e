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

const QString IndexStoppedPrefix = QStringLiteral("Индексирование остановлено. ");
const QString IndexNumbersFailedPrefix = QStringLiteral("Не удалось уточнить номера строк. ");

bool IndexIsCancellation(const std::exception_ptr& failure)
{
    return Platform::KindOf(failure) == Platform::ErrorKind::Cancelled;
}

} // namespace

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
    RefreshButtons();
    if (m_paging.CurrentPage())
        UpdatePageLineNumbers(*m_paging.CurrentPage(), m_pageLineNumbers.empty() ? std::nullopt : m_pageLineNumbers.front());
}

void LogView::StopIndexPass()
{
    m_indexing.StopPass();
}

void LogView::StartIndexIfNeeded()
{
    if (m_closed || !m_indexing.BeginPass(*m_model, FileLength()))
        return;
    Launch(IndexPassAsync());
    RefreshButtons();
}

QCoro::Task<> LogView::IndexPassAsync()
{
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
    if (ended.End == LogIndexing::PassEnd::Failed)
        SetStatus(IndexStoppedPrefix + Platform::MessageOf(ended.Failure, QStringLiteral("неизвестная ошибка")));
    if (ended.End != LogIndexing::PassEnd::Applied) {
        Q_EMIT IndexPassEnded();
        co_return;
    }

    RefreshLineCount();
    Q_EMIT IndexPassEnded();

    const LogLineIndex& index = *m_model->Index();
    if (m_paging.CurrentPage() && !m_paging.CurrentPage()->RowList().empty()
        && std::none_of(m_pageLineNumbers.begin(), m_pageLineNumbers.end(), [](const auto& n) { return n.has_value(); })
        && m_paging.CurrentPage()->RowList().front().StartOffset <= index.IndexedEnd())
        Launch(RefreshCurrentPageNumbersAsync(*m_paging.CurrentPage(), m_model->Generation()));

    if (index.IndexedEnd() > ended.Start && index.IndexedEnd() < FileOffset::AtLength(FileLength()) && !m_indexing.Paused())
        StartIndexIfNeeded();
}

QCoro::Task<> LogView::RefreshCurrentPageNumbersAsync(LogPage page, std::int64_t generation)
{
    QPointer<LogView> self(this);
    const std::shared_ptr<OpenFile> file = m_model->File();
    const std::shared_ptr<LogLineIndex> index = m_model->Index();
    const std::stop_token token = m_lifetimeCancel.get_token();
    const FileOffset start = page.RowList().front().StartOffset;
    std::optional<std::int64_t> first;
    std::exception_ptr failure;
    auto find = [file, index, token, start, &first] { first = index->FindLineNumber(file->Reader, start, token); };
    try {
        co_await Platform::RunOnPool(find);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_closed || m_model->Generation() != generation || !m_paging.IsShown(page))
        co_return;
    if (failure) {
        if (!IndexIsCancellation(failure))
            SetStatus(IndexNumbersFailedPrefix + Platform::MessageOf(failure, QStringLiteral("неизвестная ошибка")));
        co_return;
    }
    UpdatePageLineNumbers(page, first);
}

void LogView::UpdatePageLineNumbers(const LogPage& page, std::optional<std::int64_t> first)
{
    m_pageLineStarts.clear();
    m_pageLineNumbers.clear();
    const std::vector<LogRow>& rows = page.RowList();
    // Before the index reaches the page, a search hit on one of its lines numbers them all:
    // the page's lines follow each other.
    if (!first) {
        std::int64_t line = 0;
        for (std::size_t i = 0; i < rows.size() && !first; ++i) {
            if (i > 0 && rows[i].StartsWithinLine)
                continue;
            if (const std::optional<LineNumber> known = m_search.HitLine(rows[i].StartOffset, *m_model))
                first = known->Value - line;
            ++line;
        }
    }
    int position = 0;
    std::optional<std::int64_t> number = first;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            if (rows[i].StartsWithinLine) {
                position += int(rows[i].Text.size());
                continue;
            }
            position += 2;
            if (number)
                ++*number;
        }
        m_pageLineStarts.push_back(position);
        m_pageLineNumbers.push_back(number);
        position += int(rows[i].Text.size());
    }

    RefreshPageFigures();
    RefreshLineCount();
    UpdateLineGutter();
    m_textPositionChanged.Raise();
}

void LogView::RefreshPageFigures()
{
    if (m_closed)
        return;
    if (m_levelFilter->Shown()) {
        const auto [rows, lines] = m_levelFilter->Figures();
        m_ui.PageRowsText->setText(rows);
        m_ui.PageLinesText->setText(lines);
        return;
    }
    if (!m_paging.CurrentPage()) {
        m_ui.PageRowsText->clear();
        m_ui.PageLinesText->clear();
        return;
    }
    m_ui.PageRowsText->setText(QStringLiteral("Строк на странице · ") + LineNumbers::Format(PageLineCount(*m_paging.CurrentPage())));
    const std::optional<std::int64_t> first = m_pageLineNumbers.empty() ? std::nullopt : m_pageLineNumbers.front();
    if (m_pageLineNumbers.empty())
        m_ui.PageLinesText->clear();
    else if (first)
        m_ui.PageLinesText->setText(QStringLiteral("Строки ") + LineNumbers::Format(*first) + QStringLiteral("–")
                                 + LineNumbers::Format(*m_pageLineNumbers.back()));
    else
        m_ui.PageLinesText->setText(QStringLiteral("Позиция · ")
                                 + (m_indexing.Paused() ? QStringLiteral("нет индекса строк") : QStringLiteral("считаются строки")));
}

void LogView::RefreshLineCount()
{
    if (m_closed)
        return;
    const std::optional<LineCount> shown = DisplayLineCount();
    m_ui.LineCountText->setText(shown ? QStringLiteral("Всего строк · ") + LineNumbers::Format(shown->Value) : QString());
    const std::int64_t counted = m_model->Index()->IndexedLines().Value;
    m_ui.IndexStateText->setText(!KnownLineCount() && counted > 0 ? QStringLiteral("Посчитано · ") + LineNumbers::Format(counted)
                                                               : QString());
    UpdateAccessibleName();
}

void LogView::UpdateLineGutter()
{
    if (m_ui.LineGutter == nullptr || m_closed)
        return;
    // Editor line n of the page text is the page's n-th line: its number is the first's
    // plus n - 1, and "?" stands for every one while the first is not known.
    const std::optional<std::int64_t> first = m_pageLineNumbers.empty() ? std::nullopt : m_pageLineNumbers.front();
    m_ui.LineGutter->SetFirstLineNumber(first);
    m_ui.LineGutter->UpdateMinimumWidth();
}

std::optional<LogView::Position> LogView::TextPosition() const
{
    if (!m_paging.CurrentPage() || m_closed)
        return std::nullopt;
    if (m_pageEdit->Current() && m_pageEdit->Editor() != nullptr) {
        // The page editor's line, counted from the page's first line when its number is known.
        TextEdit::TextArea* editing = m_pageEdit->Editor()->TextArea();
        const TextEdit::TextDocument* document = m_pageEdit->Editor()->Document();
        const int at = std::clamp(editing->Caret().Offset(), 0, document->TextLength());
        const std::int64_t line = document->GetLineByOffset(at).LineNumber();
        Position position;
        position.SelectionLength = editing->Selection() != nullptr ? editing->Selection()->Length() : 0;
        const std::optional<std::int64_t> first = m_pageLineNumbers.empty() ? std::nullopt : m_pageLineNumbers.front();
        position.Line = LineNumber(first ? *first + line - 1 : line);
        position.OnPage = !first;
        return position;
    }
    TextEdit::TextArea* area = m_ui.LogText->TextArea();
    const int length = m_ui.LogText->Document()->TextLength();
    const int caret = std::clamp(area->Caret().Offset(), 0, length);
    std::int64_t selection = 0;
    if (area->Selection() != nullptr)
        selection = area->Selection()->Length();
    const auto found = std::upper_bound(m_pageLineStarts.begin(), m_pageLineStarts.end(), caret);
    const std::size_t i = found == m_pageLineStarts.begin() ? 0 : std::size_t(found - m_pageLineStarts.begin() - 1);
    Position position;
    position.SelectionLength = selection;
    if (i < m_pageLineNumbers.size() && m_pageLineNumbers[i]) {
        position.Line = LineNumber(*m_pageLineNumbers[i]);
    } else {
        position.Line = LineNumber(std::int64_t(i) + 1);
        position.OnPage = true;
    }
    return position;
}

} // namespace Velkaris::Demo::Logs
