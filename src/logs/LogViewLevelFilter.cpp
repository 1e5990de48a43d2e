// The log view's level filter: the panel of level toggles above the text and, while some
// level is unticked, a second read-only text in place of the page that holds only the lines
// of the ticked levels from the whole file, read a page at a time on the pool through a
// descriptor of its own, numbered with the lines they have in the file. The wheel and drag
// selections run on past either end of the filtered page, as they do over the page text.

#include "logs/LogView.h"

#include "editor/DragAutoScroll.h"
#include "editor/GroupedLineNumberMargin.h"
#include "editor/ViewportScrollBar.h"
#include "logs/LogLevelBands.h"
#include "logs/LogLevelFilterPanel.h"
#include "logs/LogMinimap.h"
#include "logs/LogScrollAnchors.h"
#include "logs/engine/LogLevelFilter.h"
#include "logs/engine/LogLevels.h"
#include "logs/engine/LogLineIndex.h"
#include "platform/Errors.h"
#include "platform/LineNumbers.h"
#include "platform/Pool.h"
#include "textedit/Caret.h"
#include "textedit/InputTypes.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/UndoStack.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Velkaris::Demo::Logs {

namespace {

const QString FilterChooseLevelStatus = QStringLiteral("Выберите уровень");
const QString FilterSearchingStatus = QStringLiteral("Поиск по логу…");
const QString FilterNoMatchesStatus = QStringLiteral("Совпадений нет");
const QString FilterReadFailedPrefix = QStringLiteral("Не удалось прочитать лог. ");
const QString FilterFileChangedMessage = QStringLiteral("Файл изменился. Закройте фильтр и повторите попытку.");
const QString FilterLineNumbersFailedPrefix = QStringLiteral("Не удалось уточнить номера строк. ");
const QString FilterResultsName = QStringLiteral("Строки лога с выбранными уровнями");
const QString FilterNeighboursStatus = QStringLiteral("Поиск соседних совпадений…");
const QString FilterSelectionTooLong =
    QStringLiteral("Выделение не помещается в загруженный блок. Скопируйте его, прежде чем продолжить прокрутку.");
constexpr int FilterPageRows = 100;
constexpr qsizetype FilterPageChars = 131072;
// The rows a scroll keeps of the shown page: a wheel turn, and a drag selection.
constexpr int FilterWheelKeepRows = 100;
constexpr qsizetype FilterWheelKeepChars = 131072;
constexpr int FilterDragKeepRows = 1948;
constexpr qsizetype FilterDragKeepChars = 917504;
// Wheel deltas come in eighths of a degree; one notch is 120.
constexpr double FilterWheelNotch = 120.0;

bool FilterReportedError(const Platform::Error& error)
{
    return error.IsInputOutput() || error.Kind() == Platform::ErrorKind::AccessDenied;
}

qsizetype FilterRowsLength(const std::vector<FilterRow>& rows)
{
    qsizetype length = 0;
    for (const FilterRow& row : rows)
        length += row.Text.size();
    return length;
}

// The rows found before the shown page joined to the rows a backward scroll keeps of it (its
// first keep.Index rows), and where the old first visible character (`first`) stands in the
// new text: −1 when the shown page had no rows, so the text shows its end.
std::pair<FilterPage, int> FilterPrependRows(const FilterPage& shown, const ScrollOverlap& keep, int first,
                                             std::vector<FilterRow> before)
{
    if (before.empty())
        return {shown, 0};
    if (shown.Rows.empty()) {
        FilterPage page = shown;
        page.Rows = std::move(before);
        return {std::move(page), -1};
    }
    // Rows are joined by a two-character break, except before a row that continues a line.
    int position = int(FilterRowsLength(before));
    for (std::size_t i = 1; i < before.size(); ++i)
        position += before[i].Continuation ? 0 : 2;
    position += (shown.Rows.front().Continuation ? 0 : 2) + first;
    FilterPage page;
    page.Rows = std::move(before);
    const std::size_t kept = std::min(std::size_t(std::max(keep.Index, 0)), shown.Rows.size());
    page.Rows.insert(page.Rows.end(), shown.Rows.begin(), shown.Rows.begin() + std::ptrdiff_t(kept));
    if (kept < shown.Rows.size())
        page.Next = LogFilterPaging::CursorAt(shown.Rows[kept]);
    else
        page.Next = shown.Next;
    page.Tail = shown.Tail;
    return {std::move(page), position};
}

} // namespace

struct LogView::LevelFilterState
{
    ~LevelFilterState()
    {
        // The editor outlives this state (it goes with the view's children): it must not
        // keep the document that goes now.
        if (Text)
            Text->SetDocument(nullptr);
    }

    LogLevelFilterPanel* Panel = nullptr;
    QWidget* Bar = nullptr;
    QLabel* Status = nullptr;
    QPointer<TextEdit::TextEditor> Text;
    std::unique_ptr<TextEdit::TextDocument> Document;
    LogLevelBands* Bands = nullptr;
    Editor::GroupedLineNumberMargin* Gutter = nullptr;

    std::vector<std::optional<std::int64_t>> GutterLines;
    int SavedCaret = 0;
    int SavedSelectionStart = 0;
    int SavedSelectionEnd = 0;
    // Drag selections of the filtered text: at an edge they read on past the page.
    std::shared_ptr<Editor::SelectionAutoScroll> AutoScroll;
    TextEdit::EventConnections Connections;
};

// A continuous scroll of the filtered text: the page shown when it began, its direction, the
// visible text then, and the rows of that page the new one keeps.
struct LogView::FilterScroll
{
    FilterPage Page;
    bool Forward = true;
    TextScrollAnchor Text;
    ScrollOverlap Keep;
    // Set for drag selections only: whether the same drag still presses the same edge.
    std::function<bool()> DragStillAtEdge;
};

void LogView::BuildLevelFilterViewport(QLayout* pageGrid, QLayout* root)
{
    auto state = std::make_shared<LevelFilterState>();
    LevelFilterState& f = *state;

    f.Document = std::make_unique<TextEdit::TextDocument>();
    f.Document->UndoStack().SetSizeLimit(0);
    // The results share the page's font from the start (no other font is loaded for them).
    f.Text = new TextEdit::TextEditor(nullptr, m_logText->TextView()->TextFont());
    f.Text->setObjectName(QStringLiteral("LogLevelFilterResults"));
    StyleClasses::Add(f.Text.data(), StyleClass::FocusLogEditor);
    f.Text->SetIsReadOnly(true);
    f.Text->SetDocument(f.Document.get());
    f.Text->Grid()->setContentsMargins(8, 6, 8, 6);
    f.Text->setAutoFillBackground(true);
    f.Text->setAccessibleName(FilterResultsName);
    f.Text->TextView()->setAccessibleName(FilterResultsName);
    f.Text->SetShowLineNumbers(true);
    f.Gutter = Editor::GroupedLineNumberMargin::ReplaceExisting(*f.Text);
    if (f.Gutter != nullptr) {
        f.Gutter->setObjectName(QStringLiteral("LogFilteredLineGutter"));
        f.Gutter->SetSourceLineNumbers(std::make_shared<const std::vector<std::int32_t>>());
    }
    f.Bands = new LogLevelBands(*f.Text);
    f.Text->setVisible(false);
    if (auto* grid = qobject_cast<QGridLayout*>(pageGrid))
        grid->addWidget(f.Text.data(), 0, 1);

    f.Bar = new QWidget();
    f.Bar->setObjectName(QStringLiteral("LogLevelFilterBar"));
    auto* rows = new QVBoxLayout(f.Bar);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    f.Panel = new LogLevelFilterPanel();
    rows->addWidget(f.Panel);
    f.Status = new QLabel();
    f.Status->setObjectName(QStringLiteral("LogLevelFilterStatus"));
    f.Status->setContentsMargins(8, 2, 8, 2);
    {
        QFont font = f.Status->font();
        font.setPixelSize(11);
        f.Status->setFont(font);
    }
    f.Status->setVisible(false);
    rows->addWidget(f.Status);
    f.Bar->setVisible(false);
    // Under the header, above the text.
    if (auto* column = qobject_cast<QVBoxLayout*>(root))
        column->insertWidget(1, f.Bar);

    f.Connections += f.Panel->LevelsChanged().Add([this] { OnFilterLevelsChanged(); });
    f.Connections += f.Panel->CloseRequested().Add([this] { CloseInlineLevelFilter(); });
    f.Connections += f.Text->ScrollViewer()->ScrollChanged().Add([this](const TextEdit::ScrollChangedEventArgs&) {
        if (FilteredViewportShown())
            UpdateFilteredMinimap();
    });
    f.Connections += f.Text->TextArea()->PreviewPointerWheelChanged().Add(
        [this](TextEdit::WheelEventArgs& args) { OnFilteredPointerWheel(args); });
    {
        QPointer<LogView> self(this);
        QPointer<TextEdit::TextEditor> text(f.Text);
        f.AutoScroll = Editor::SelectionAutoScroll::Create(
            *f.Text->TextArea(), [text]() { return text ? text->ScrollViewer() : nullptr; },
            [self](bool down, std::function<bool()> stillSame) {
                if (self)
                    self->TryContinueFilteredScroll(down ? -1 : 1, std::move(stillSame));
            },
            [self] { return self && self->FilterReadRunning(); });
    }
    const auto theme = [this] {
        if (!m_levelFilter)
            return;
        FocusTheme::ThemeState& colours = FocusTheme::State();
        TextEdit::TextEditor* text = m_levelFilter->Text.data();
        text->SetBackground(colours.Editor.Color());
        text->SetForeground(colours.Text.Color());
        text->TextArea()->SetSelectionBrush(colours.EditorSelection.Color());
        text->TextArea()->SetInactiveSelectionBrush(colours.InactiveEditorSelection.Color());
        QPalette palette = text->palette();
        palette.setColor(QPalette::Window, colours.Editor.Color());
        text->setPalette(palette);
        QPalette status = m_levelFilter->Status->palette();
        status.setColor(QPalette::WindowText, colours.Muted.Color());
        m_levelFilter->Status->setPalette(status);
    };
    m_levelFilter = std::move(state);
    theme();
    connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, theme);
}

bool LogView::CanFilterLevels() const
{
    if (m_isDraftCopy)
        return false;
    if (m_editPages && !LogLevels::IsLogPath(m_model->Path()))
        return false;
    return !HasPendingEdit();
}

QCoro::Task<> LogView::ShowLevelFilterAsync()
{
    if (m_closed || !m_levelFilter)
        co_return;
    if (m_filterPaging.IsOpen())
        CloseInlineLevelFilter();
    else if (CanFilterLevels())
        OpenInlineLevelFilter();
}

void LogView::OpenInlineLevelFilter()
{
    LevelFilterState* f = m_levelFilter.get();
    if (m_closed || !f || m_filterPaging.IsOpen() || !CanFilterLevels())
        return;
    m_filterPaging.Open();
    f->Text->SetFontSize(m_logText->FontSize());
    f->Text->SetWordWrap(m_wordWrap);
    f->Bar->setVisible(true);
    m_levelsButton->setText(QStringLiteral("Закрыть уровни"));
    RefreshButtons();
    // Keyboard users start at the first toggle.
    if (QPushButton* first = f->Panel->Toggle(LogLevel::Fatal))
        first->setFocus(Qt::OtherFocusReason);
}

void LogView::CloseInlineLevelFilter()
{
    LevelFilterState* f = m_levelFilter.get();
    if (!f)
        return;
    if (!m_filterPaging.IsOpen() || m_closed) {
        m_filterPaging.Stop();
        return;
    }
    m_filterPaging.Close();
    f->Bar->setVisible(false);
    ShowSourceViewport();
    // Closed, the panel's own change reaches no one.
    f->Panel->SetLevels(LogLevel::All);
    f->Document->SetText(QString());
    f->Bands->SetEditedText(QString());
    f->Status->clear();
    m_levelsButton->setText(QStringLiteral("Уровни…"));
    RefreshButtons();
}

void LogView::StopLevelFilter()
{
    if (!m_levelFilter)
        return;
    m_filterPaging.Stop();
}

TextEdit::TextEditor* LogView::VisibleLogText() const
{
    return FilteredViewportShown() ? m_levelFilter->Text.data() : m_logText;
}

bool LogView::IsFilterOpen() const
{
    return m_levelFilter && m_filterPaging.IsOpen();
}

bool LogView::FilteredViewportShown() const
{
    return m_levelFilter && m_filterPaging.IsOpen() && m_levelFilter->Panel->Levels() != LogLevel::All;
}

bool LogView::FilterReadRunning() const
{
    return m_levelFilter && m_filterPaging.Reading();
}

LogLevelFilterPanel* LogView::LevelFilterPanel() const
{
    return m_levelFilter ? m_levelFilter->Panel : nullptr;
}

TextEdit::TextEditor* LogView::FilteredText() const
{
    return m_levelFilter ? m_levelFilter->Text.data() : nullptr;
}

QString LogView::FilteredStatusText() const
{
    return m_levelFilter ? m_levelFilter->Status->text() : QString();
}

const FilterPage* LogView::FilteredPage() const
{
    return m_levelFilter && m_filterPaging.Page() ? &*m_filterPaging.Page() : nullptr;
}

std::size_t LogView::FilterHistoryDepth() const
{
    return m_levelFilter ? m_filterPaging.HistoryDepth() : 0;
}

std::vector<std::optional<std::int64_t>> LogView::FilteredGutterLines() const
{
    return m_levelFilter ? m_levelFilter->GutterLines : std::vector<std::optional<std::int64_t>>();
}

void LogView::OnFilterLevelsChanged()
{
    LevelFilterState* f = m_levelFilter.get();
    if (m_closed || !f || !m_filterPaging.IsOpen())
        return;
    m_filterPaging.LevelsChanged();
    const LogLevel mask = f->Panel->Levels();
    if (mask == LogLevel::All)
        ShowSourceViewport();
    else
        ShowFilteredViewport();
    RefreshButtons();
    if (mask != LogLevel::All) {
        Launch(LoadFilteredPageAsync(FilterCursor{m_model->HiddenStart(), LogLevel::Other, std::nullopt, 0}, false, false));
    } else {
        f->Status->clear();
        RefreshButtons();
    }
}

void LogView::ShowFilteredViewport()
{
    LevelFilterState* f = m_levelFilter.get();
    if (!f || !f->Text->isHidden())
        return;
    TextEdit::TextArea* area = m_logText->TextArea();
    f->SavedCaret = area->Caret().Offset();
    const std::shared_ptr<TextEdit::Selection>& selection = area->Selection();
    const std::optional<TextEdit::SelectionSegment> segment = selection ? selection->SurroundingSegment() : std::nullopt;
    f->SavedSelectionStart = segment ? segment->StartOffset : f->SavedCaret;
    f->SavedSelectionEnd = segment ? segment->EndOffset : f->SavedCaret;
    m_logText->setVisible(false);
    m_levelBands->setVisible(false);
    m_scrollBar->setVisible(false);
    f->Status->setVisible(true);
    f->Text->setVisible(true);
    RefreshPageFigures();
}

void LogView::ShowSourceViewport()
{
    LevelFilterState* f = m_levelFilter.get();
    if (!f || f->Text->isHidden())
        return;
    f->Text->setVisible(false);
    f->Status->setVisible(false);
    m_filterPaging.ClearPage();
    f->GutterLines.clear();
    m_logText->setVisible(true);
    m_levelBands->setVisible(true);
    m_scrollBar->setVisible(true);
    UpdateLineGutter();
    RefreshPageFigures();
    RefreshLineCount();
    UpdateMinimapViewport();
    // The page text takes back the caret and selection it had when the filter covered it.
    if (!m_pageEdits.IsOpen()) {
        const int length = m_logText->Document()->TextLength();
        TextEdit::TextArea* area = m_logText->TextArea();
        const int start = std::clamp(f->SavedSelectionStart, 0, length);
        const int end = std::clamp(f->SavedSelectionEnd, 0, length);
        if (start != end)
            area->SetSelection(TextEdit::Selection::Create(*area, start, end));
        else
            area->ClearSelection();
        area->Caret().SetOffset(std::clamp(f->SavedCaret, 0, length));
    }
}

bool LogView::CanReadEarlierMatches() const
{
    return m_levelFilter && m_filterPaging.CanReadEarlier(m_model->HiddenStart());
}

QCoro::Task<> LogView::LoadFilteredPageAsync(FilterCursor cursor, bool extend, bool backward,
                                             std::shared_ptr<const FilterScroll> scroll)
{
    LevelFilterState* f = m_levelFilter.get();
    if (m_closed || !f || !f->Panel)
        co_return;
    QPointer<LogView> self(this);
    LogFilterPaging* paging = &m_filterPaging;
    const bool fresh = !extend && !backward && !scroll;
    const LogFilterPaging::Read begun = paging->BeginRead(cursor, fresh, m_model->HiddenStart());
    const std::shared_ptr<std::stop_source> cancel = begun.Cancel;
    const std::stop_token token = cancel->get_token();
    const std::int64_t generation = begun.Generation;
    const std::int64_t fileGeneration = m_model->Generation();
    const QString statusBefore = f->Status->text();
    if (scroll)
        f->Status->setText(FilterNeighboursStatus);
    RefreshButtons();
    const LogLevel mask = paging->IsOpen() ? f->Panel->Levels() : LogLevel::All;
    if (fresh) {
        f->Document->SetText(QString());
        f->Bands->SetEditedText(QString());
        paging->ClearPage();
        UpdateFilteredLineGutter();
        f->Status->setText(mask == LogLevel{} ? FilterChooseLevelStatus : FilterSearchingStatus);
    }
    // A drag that leaves the edge while its read runs gives the read up.
    TextEdit::EventConnection dragWatch;
    if (scroll && scroll->DragStillAtEdge && f->AutoScroll)
        dragWatch = f->AutoScroll->PointerChanged().Add([paging, cancel, scroll] {
            if (paging->IsRunning(cancel) && !scroll->DragStillAtEdge())
                cancel->request_stop();
        });
    const auto finish = [self, f, cancel, backward, scroll, statusBefore, &dragWatch] {
        dragWatch.Disconnect();
        if (!self)
            return;
        if (self->m_filterPaging.IsRunning(cancel)) {
            if (scroll && f->Status->text() == FilterNeighboursStatus)
                f->Status->setText(statusBefore);
            self->m_filterPaging.EndRead(cancel, backward || scroll);
        }
        self->RefreshButtons();
        Q_EMIT self->FilterReadEnded();
    };
    if (mask == LogLevel{}) {
        finish();
        co_return;
    }

    // What the read expects to find: the file as the view last saw it, or that file grown.
    const FileStamp expected = m_proof.Stamp();
    const std::optional<QByteArray> expectedDigest = m_proof.Digest();
    const FileOffset hidden = m_model->HiddenStart();
    const QString path = m_model->Path();
    const TextEncodingKind kind = m_model->Encoding();
    const std::shared_ptr<LogLineIndex> index = m_model->Index();
    std::optional<std::vector<FilterRow>> existing;
    if (extend && paging->Page()) {
        existing.emplace();
        for (const FilterRow& row : paging->Page()->Rows)
            if (row.StartOffset < cursor.Offset)
                existing->push_back(row);
    }
    std::optional<FilterPage> result;
    // Where the old first visible character stands in the new text of a scroll.
    int position = 0;
    std::exception_ptr failure;
    auto read = [path, kind, expected, expectedDigest, hidden, cursor, mask, existing, backward, index, token, scroll,
                 &result, &position] {
        Platform::UniqueFd fd = LogDataReader::Open(path);
        const LogDataReader reader(fd.Get(), kind);
        const FileStamp now = ReadFileStamp(path, fd.Get());
        if (now != expected) {
            const bool grown = now.Identity == expected.Identity && expected.Length < now.Length && expectedDigest
                && reader.ComputeBookmarkDigest(ByteCount(expected.Length)) == *expectedDigest;
            if (!grown)
                Platform::ThrowError(Platform::ErrorKind::InputOutput, FilterFileChangedMessage);
        }
        FilterCursor from = cursor;
        if (!from.SourceLine) {
            if (from.Offset <= reader.DataStart())
                from.SourceLine = LineNumber(1);
            else if (const std::optional<std::int64_t> line = index->FindLineNumber(reader, from.Offset, token))
                from.SourceLine = LineNumber(*line);
        }
        if (backward) {
            result = FilterPage{LogLevelFilter::ReadBefore(reader, hidden, from, mask, token), from, {}};
            return;
        }
        if (scroll && !scroll->Forward) {
            std::vector<FilterRow> before = LogLevelFilter::ReadBefore(reader, hidden, from, mask, token);
            auto [page, at] = FilterPrependRows(scroll->Page, scroll->Keep, scroll->Text.First, std::move(before));
            result = std::move(page);
            position = at;
            return;
        }
        int maxRows = FilterPageRows;
        qsizetype maxChars = FilterPageChars;
        if (existing) {
            qsizetype chars = 0;
            for (const FilterRow& row : *existing)
                chars += row.Text.size();
            maxRows = std::max<int>(maxRows, int(existing->size()));
            maxChars = std::max(maxChars, chars);
        }
        result = LogLevelFilter::ReadFile(reader, FileOffset::Unlimited(), from, mask, token, existing, maxRows, maxChars);
        if (scroll) {
            // The kept rows of the shown page go first; nothing new leaves the page as it was
            // but for where a later read of appended rows starts.
            const auto& shown = scroll->Page.Rows;
            const std::size_t keptFrom = std::min(std::size_t(std::max(scroll->Keep.Index, 0)), shown.size());
            if (!result->Rows.empty()) {
                result->Rows.insert(result->Rows.begin(), shown.begin() + std::ptrdiff_t(keptFrom), shown.end());
                position = std::max(0, scroll->Text.First - scroll->Keep.Start);
            } else {
                FilterPage same = scroll->Page;
                same.Next.reset();
                same.Tail = result->Tail;
                result = std::move(same);
                position = scroll->Text.First;
            }
        }
    };
    try {
        co_await Platform::RunOnPool(read);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    const bool current = !token.stop_requested() && paging->IsLatest(generation) && fileGeneration == m_model->Generation()
        && !m_closed && paging->IsOpen() && FilteredViewportShown();
    if (failure) {
        std::exception_ptr unexpected;
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            if (error.Kind() == Platform::ErrorKind::Cancelled) {
            } else if (FilterReportedError(error)) {
                if (!token.stop_requested() && paging->IsLatest(generation) && !m_closed)
                    f->Status->setText(FilterReadFailedPrefix + error.Message());
            } else {
                unexpected = failure;
            }
        } catch (...) {
            unexpected = failure;
        }
        finish();
        if (unexpected)
            std::rethrow_exception(unexpected);
        co_return;
    }
    if (!current || !result) {
        finish();
        co_return;
    }

    FilterPage& page = *result;
    if (scroll) {
        ApplyFilteredScroll(*scroll, page, position, cursor, expected.Length, generation);
        finish();
        co_return;
    }
    if (backward && page.Rows.empty()) {
        // Nothing matches before the shown page: there is no earlier match to look for.
        paging->NoMatchBefore(cursor.Offset);
        finish();
        co_return;
    }

    const bool sameRows = paging->Page() && paging->Page()->Rows == page.Rows;
    if (!sameRows) {
        const QString before = f->Document->Text();
        const QString text = f->Bands->SetFilteredPage(page);
        // Rows appended to the shown page leave the text before them (and the scroll) as it was.
        if (extend && text.startsWith(before) && !before.isEmpty())
            f->Document->Insert(before.size(), text.mid(before.size()));
        else
            f->Document->SetText(text);
    }
    paging->ShowRead(page, cursor, fresh, backward, m_model->HiddenStart(), ByteCount(expected.Length));
    UpdateFilteredLineGutter();
    UpdateFilteredMinimap();
    if (!page.Rows.empty() && !page.Rows.front().SourceLine
        && page.Rows.front().StartOffset <= m_model->Index()->IndexedEnd())
        Launch(RefreshFilteredLineNumbersAsync(generation));
    if (page.Rows.empty())
        f->Status->setText(FilterNoMatchesStatus);
    else if (const std::optional<LineNumber> line = page.Rows.front().SourceLine)
        f->Status->setText(QStringLiteral("От строки ") + LineNumbers::Format(line->Value));
    else
        f->Status->setText(QStringLiteral("От байта ") + LineNumbers::Format(page.Rows.front().StartOffset.Value));
    finish();
}

void LogView::ApplyFilteredScroll(const FilterScroll& scroll, const FilterPage& page, int position,
                                  const FilterCursor& cursor, std::int64_t length, std::int64_t generation)
{
    LevelFilterState* f = m_levelFilter.get();
    if (page == scroll.Page) {
        // Nothing matches before the shown page: there is no earlier match to look for.
        m_filterPaging.NoMatchBefore(cursor.Offset);
        return;
    }
    m_filterPaging.SetFilteredLength(ByteCount(length));
    if (page.Rows == scroll.Page.Rows) {
        // Nothing after the page either: the text stays, and appended rows join it later.
        m_filterPaging.Refresh(page, true);
        return;
    }
    TextEdit::ScrollViewer* viewer = f->Text->ScrollViewer();
    // The user scrolled away from the edge, or the drag left it, while the rows were read.
    if (!AtFilteredScrollEdge(scroll.Forward) || (scroll.DragStillAtEdge && !scroll.DragStillAtEdge()))
        return;
    const ScrollOverlap keep = position < 0 ? ScrollOverlap{0, 0, -1} : scroll.Keep;
    const int shift = scroll.Forward ? -scroll.Keep.Start : position - scroll.Text.First;
    const bool tooLarge = int(page.Rows.size()) > ScrolledPageMaxRows || FilterRowsLength(page.Rows) > ScrolledPageMaxBytes;
    TextEdit::TextArea* area = f->Text->TextArea();
    bool hasSelection = false;
    const ScrollSelection current = CurrentScrollSelection(*area, hasSelection);
    const bool dragging = f->AutoScroll && f->AutoScroll->IsDragging();
    const std::optional<KeptScrollSelection> kept =
        TryKeepScrollSelection(current, hasSelection, dragging, keep, shift, tooLarge);
    if (!kept) {
        f->Status->setText(FilterSelectionTooLong);
        return;
    }
    const double x = viewer->Offset().x();
    f->Document->SetText(f->Bands->SetFilteredPage(page));
    if (kept->HasSelection) {
        const int textLength = f->Document->TextLength();
        const ScrollSelection& selection = kept->Selection;
        area->Caret().SetOffset(std::clamp(selection.Caret, 0, textLength));
        if (selection.Start != selection.End)
            area->SetSelection(TextEdit::Selection::Create(*area, std::clamp(selection.Start, 0, textLength),
                                                           std::clamp(selection.End, 0, textLength)));
        else
            area->ClearSelection();
    }
    m_filterPaging.ShowScrolled(page, scroll.Page);
    UpdateFilteredLineGutter();
    if (!page.Rows.empty() && !page.Rows.front().SourceLine && page.Rows.front().StartOffset <= m_model->Index()->IndexedEnd())
        Launch(RefreshFilteredLineNumbersAsync(generation));
    if (page.Rows.empty())
        f->Status->setText(FilterNoMatchesStatus);
    else if (const std::optional<LineNumber> line = page.Rows.front().SourceLine)
        f->Status->setText(QStringLiteral("От строки ") + LineNumbers::Format(line->Value));
    else
        f->Status->setText(QStringLiteral("От байта ") + LineNumbers::Format(page.Rows.front().StartOffset.Value));
    // Laid out at once, so that no frame shows the new text at the old offset.
    f->Text->UpdateLayout();
    viewer->SetOffset(QPointF(x, ResolveScrollAnchor(*f->Text, scroll.Text, position)));
    UpdateFilteredMinimap();
    if (f->AutoScroll)
        f->AutoScroll->QueueSelectionUpdate();
}

bool LogView::AtFilteredScrollEdge(bool forward) const
{
    const LevelFilterState* f = m_levelFilter.get();
    if (!f || !f->Text)
        return false;
    const TextEdit::ScrollViewer* viewer = f->Text->ScrollViewer();
    const double maximum = std::max(0.0, viewer->Extent().height() - viewer->Viewport().height());
    const double y = viewer->Offset().y();
    return forward ? y >= maximum - 1 : y <= 1;
}

bool LogView::TryContinueFilteredScroll(double delta, std::function<bool()> stillAtEdge)
{
    LevelFilterState* f = m_levelFilter.get();
    if (m_closed || !f || !m_filterPaging.IsOpen() || !FilteredViewportShown() || FilterReadRunning() || !m_filterPaging.Page()
        || delta == 0)
        return false;
    const bool forward = delta < 0;
    if (!AtFilteredScrollEdge(forward))
        return false;
    const FilterPage& page = *m_filterPaging.Page();
    const FilterCursor first = page.Rows.empty() ? m_filterPaging.Start() : LogFilterPaging::CursorAt(page.Rows.front());
    if (forward ? !m_filterPaging.Next() : !m_filterPaging.MayMatchBefore(m_model->HiddenStart(), first.Offset))
        return false;
    std::optional<TextScrollAnchor> text = GetTextScrollAnchor(*f->Text, -delta);
    if (!text) {
        if (!page.Rows.empty())
            return false;
        text = TextScrollAnchor{};
        text->Offset = f->Text->ScrollViewer()->Offset().y();
    }
    const bool dragging = f->AutoScroll && f->AutoScroll->IsDragging();
    const int rowLimit = dragging ? FilterDragKeepRows : FilterWheelKeepRows;
    const qsizetype charLimit = dragging ? FilterDragKeepChars : FilterWheelKeepChars;
    std::optional<std::pair<int, int>> selection;
    TextEdit::TextArea* area = f->Text->TextArea();
    if (const std::optional<TextEdit::SelectionSegment> segment = area->Selection()->SurroundingSegment())
        selection = std::make_pair(segment->StartOffset, segment->EndOffset);
    else if (dragging)
        selection = std::make_pair(area->Caret().Offset(), area->Caret().Offset());
    const int count = int(page.Rows.size());
    const int textLength = f->Document->TextLength();
    const ScrollOverlap keep = FindScrollOverlap(
        page.Rows, *text, forward, selection, dragging, [](const FilterRow& row) { return row.Text.size(); },
        [](const FilterRow& row) { return row.Continuation; },
        [forward, count, textLength, rowLimit, charLimit](int index, int position) {
            if (forward)
                return count - index <= rowLimit && textLength - position <= charLimit;
            return index < rowLimit && position <= charLimit;
        });
    auto scroll = std::make_shared<FilterScroll>();
    scroll->Page = page;
    scroll->Forward = forward;
    scroll->Text = *text;
    scroll->Keep = keep;
    scroll->DragStillAtEdge = std::move(stillAtEdge);
    Launch(LoadFilteredPageAsync(forward ? *m_filterPaging.Next() : first, false, false, std::move(scroll)));
    return true;
}

void LogView::OnFilteredPointerWheel(TextEdit::WheelEventArgs& args)
{
    LevelFilterState* f = m_levelFilter.get();
    if (m_closed || !f || !FilteredViewportShown())
        return;
    const QPoint delta = args.AngleDelta;
    // A turn with a modifier (Ctrl zooms) or a mostly sideways turn never reads on.
    if (delta.y() == 0 || args.Modifiers != Qt::NoModifier || std::abs(delta.x()) > std::abs(delta.y()))
        return;
    const bool paged = TryContinueFilteredScroll(delta.y() / FilterWheelNotch);
    if (paged)
        args.Handled = true;
    if (f->AutoScroll)
        f->AutoScroll->TrackWheel(args, paged);
}

QCoro::Task<> LogView::NavigateFilteredAsync(bool forward)
{
    LevelFilterState* f = m_levelFilter.get();
    if (!f || FilterReadRunning() || !m_filterPaging.IsOpen() || !FilteredViewportShown())
        co_return;
    if (forward) {
        if (const std::optional<FilterCursor> next = m_filterPaging.Forward())
            co_await LoadFilteredPageAsync(*next, false, false);
    } else if (const std::optional<FilterCursor> previous = m_filterPaging.Back()) {
        co_await LoadFilteredPageAsync(*previous, false, false);
    } else if (CanReadEarlierMatches()) {
        co_await LoadFilteredPageAsync(m_filterPaging.Start(), false, true);
    }
}

QCoro::Task<> LogView::RefreshAppendedFilterAsync()
{
    LevelFilterState* f = m_levelFilter.get();
    if (!f || !FilteredViewportShown() || FilterReadRunning() || !m_filterPaging.Page())
        co_return;
    const ByteCount length(m_proof.Stamp().Length);
    if (m_filterPaging.FilteredLength() >= length)
        co_return;
    if (!m_filterPaging.Page()->Next) {
        // The page reached the end of the file: what was appended joins it.
        co_await LoadFilteredPageAsync(m_filterPaging.Page()->Tail, true, false);
        co_return;
    }
    // An earlier page stays as it is; only the part of the file it covers shrinks.
    m_filterPaging.SetFilteredLength(length);
    UpdateFilteredMinimap();
}

QCoro::Task<> LogView::ReloadFilteredFromStartAsync()
{
    LevelFilterState* f = m_levelFilter.get();
    if (!f || !FilteredViewportShown())
        co_return;
    m_filterPaging.ForgetHistory();
    co_await LoadFilteredPageAsync(FilterCursor{m_model->HiddenStart(), LogLevel::Other, std::nullopt, 0}, false, false);
}

QCoro::Task<> LogView::RefreshFilteredLineNumbersAsync(std::int64_t generation)
{
    LevelFilterState* f = m_levelFilter.get();
    if (!f || !m_filterPaging.Page() || m_filterPaging.Page()->Rows.empty() || !m_model->File())
        co_return;
    QPointer<LogView> self(this);
    const FilterPage page = *m_filterPaging.Page();
    const std::shared_ptr<OpenFile> file = m_model->File();
    const std::shared_ptr<LogLineIndex> index = m_model->Index();
    const std::stop_token token = m_lifetimeCancel.get_token();
    const FileOffset first = page.Rows.front().StartOffset;
    std::optional<std::int64_t> line;
    std::exception_ptr failure;
    auto lookup = [file, index, token, first, &line] { line = index->FindLineNumber(file->Reader, first, token); };
    try {
        co_await Platform::RunOnPool(lookup);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_closed || !m_filterPaging.IsLatest(generation) || m_model->File() != file)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            if (FilterReportedError(error))
                f->Status->setText(FilterLineNumbersFailedPrefix + error.Message());
        } catch (...) {
        }
        co_return;
    }
    if (!line || !m_filterPaging.Page() || !(*m_filterPaging.Page() == page) || !FilteredViewportShown())
        co_return;
    FilterPage numbered = page;
    const std::int64_t base = numbered.Rows.front().RelativeLine;
    for (FilterRow& row : numbered.Rows)
        row.SourceLine = LineNumber(*line + row.RelativeLine - base);
    m_filterPaging.Refresh(numbered, false);
    UpdateFilteredLineGutter();
    f->Status->setText(QStringLiteral("От строки ") + LineNumbers::Format(*line));
}

void LogView::UpdateFilteredLineGutter()
{
    LevelFilterState* f = m_levelFilter.get();
    if (!f)
        return;
    f->GutterLines.clear();
    auto numbers = std::make_shared<std::vector<std::int32_t>>();
    if (const std::optional<FilterPage>& shown = m_filterPaging.Page()) {
        for (std::size_t i = 0; i < shown->Rows.size(); ++i) {
            const FilterRow& row = shown->Rows[i];
            if (i > 0 && row.Continuation)
                continue;
            std::optional<std::int64_t> line;
            if (row.SourceLine)
                line = row.SourceLine->Value;
            else if (const std::optional<LineNumber> known = m_search.HitLine(row.StartOffset, *m_model))
                line = known->Value;
            f->GutterLines.push_back(line);
            // The margin's numbers are 32-bit: a line past them shows as unknown.
            numbers->push_back(line && *line <= std::numeric_limits<std::int32_t>::max() ? std::int32_t(*line) : 0);
        }
    }
    if (f->Gutter != nullptr) {
        f->Gutter->SetSourceLineNumbers(numbers);
        f->Gutter->UpdateMinimumWidth();
    }
    // What a screen reader (and a check from outside) can learn of the filtered text.
    QString name = FilterResultsName;
    if (m_filterPaging.Page() && !f->GutterLines.empty()) {
        name += QStringLiteral(" · ") + LineNumbers::Format(std::int64_t(f->GutterLines.size())) + QStringLiteral(" строк");
        if (f->GutterLines.front() && f->GutterLines.back())
            name += QStringLiteral(" · строки ") + LineNumbers::Format(*f->GutterLines.front()) + QStringLiteral("–")
                + LineNumbers::Format(*f->GutterLines.back());
    }
    f->Text->setAccessibleName(name);
    f->Text->TextView()->setAccessibleName(name);
    if (FilteredViewportShown())
        RefreshFilteredFigures();
}

void LogView::RefreshFilteredFigures()
{
    LevelFilterState* f = m_levelFilter.get();
    // The filtered page's own figures: how many of its lines are on screen and which lines
    // of the file they are; nothing while no filtered page is in.
    if (m_closed || !f || !m_filterPaging.Page() || f->GutterLines.empty()) {
        m_pageRowsText->clear();
        m_pageLinesText->clear();
        return;
    }
    m_pageRowsText->setText(QStringLiteral("Строк на странице · ") + LineNumbers::Format(std::int64_t(f->GutterLines.size())));
    const std::optional<std::int64_t> first = f->GutterLines.front();
    const std::optional<std::int64_t> last = f->GutterLines.back();
    if (first && last)
        m_pageLinesText->setText(QStringLiteral("Строки ") + LineNumbers::Format(*first) + QStringLiteral("–")
                                 + LineNumbers::Format(*last));
    else
        m_pageLinesText->clear();
}

void LogView::UpdateFilteredMinimap()
{
    LevelFilterState* f = m_levelFilter.get();
    const std::int64_t filteredLength = m_filterPaging.FilteredLength().Value;
    if (!f || m_minimap == nullptr || m_model->HiddenStart().Value >= filteredLength)
        return;
    const double span = double(std::max<std::int64_t>(1, filteredLength - m_model->HiddenStart().Value));
    double top = 0;
    double bottom = 0;
    if (const std::optional<FilterPage>& shown = m_filterPaging.Page(); shown && !shown->Rows.empty()) {
        std::int64_t first = shown->Rows.front().StartOffset.Value;
        std::int64_t last = shown->Rows.back().EndOffset.Value;
        if (const auto visible = f->Bands->VisibleFilteredOffsets(*f->Text->ScrollViewer())) {
            first = visible->first;
            last = visible->second;
        }
        top = double(first - m_model->HiddenStart().Value) / span;
        bottom = double(last - m_model->HiddenStart().Value) / span;
    } else {
        top = double(std::clamp<std::int64_t>(m_filterPaging.Start().Offset.Value - m_model->HiddenStart().Value, 0, std::int64_t(span))) / span;
        bottom = std::min(1.0, top + 1 / span);
    }
    m_minimap->UpdateViewport(top, bottom);
}

void LogView::RefreshLevelFilterButtons()
{
    LevelFilterState* f = m_levelFilter.get();
    if (!f || m_closed)
        return;
    m_levelsButton->setEnabled(m_filterPaging.IsOpen() || (CanFilterLevels() && Free()));
    if (!FilteredViewportShown())
        return;
    // The page buttons move through the filtered pages; the source page's own moves wait.
    const bool reading = FilterReadRunning();
    m_backButton->setEnabled(!reading && (m_filterPaging.HistoryDepth() > 0 || CanReadEarlierMatches()));
    m_nextButton->setEnabled(!reading && m_filterPaging.Next().has_value());
    // Nor do the jumps and the commands on the hidden beginning apply to the filtered page.
    for (QPushButton* button : {m_startButton, m_followEndToggle, m_percentButton, m_timeButton})
        button->setEnabled(false);
    for (QAction* action : {m_trimButton, m_showWholeFileButton, m_hideBeginningButton})
        action->setEnabled(false);
}

} // namespace Velkaris::Demo::Logs
