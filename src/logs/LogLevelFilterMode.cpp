/*
 * Shows the log lines of the chosen levels in a second, read-only editor that takes the place of
 * the page text, and reads on as the user scrolls. Level changes, page steps, scrolling past an
 * edge and appended data lead to LoadPageAsync, which reads on the pool and then updates the
 * document, bands, gutter and status. The paging object holds the shown page and the one running
 * read, and its generation decides whether a result still counts. The page has to be stored there
 * before the gutter is updated, because the gutter takes its rows from it.
 */
#include "logs/LogLevelFilterMode.h"

#include "editor/DragAutoScroll.h"
#include "editor/GroupedLineNumberMargin.h"
#include "logs/LogFileProof.h"
#include "logs/LogLevelBands.h"
#include "logs/LogLevelFilterPanel.h"
#include "logs/LogModel.h"
#include "logs/LogScrollAnchors.h"
#include "logs/LogSearchSession.h"
#include "logs/engine/LogDataReader.h"
#include "logs/engine/LogFileStamp.h"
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

// Chooses the errors whose message goes to the status line. LoadPageAsync passes other failures on
// to its caller, apart from a cancelled read, which ends quietly.
bool FilterReportedError(const Platform::Error& error)
{
    return error.IsInputOutput() || error.Kind() == Platform::ErrorKind::AccessDenied;
}

// Counts the text of the rows alone, without the breaks between lines; a caller that needs a
// position in the shown text has to add those.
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
    // Nothing was found, so the shown page goes back unchanged; ApplyScroll recognises this case
    // by comparing the two pages.
    if (before.empty())
        return {shown, 0};
    if (shown.Rows.empty()) {
        FilterPage page = shown;
        page.Rows = std::move(before);
        return {std::move(page), -1};
    }
    // Rows are joined by a two-character break, except before a row that continues a line.
    int position = int(FilterRowsLength(before));
    // Two earlier rows of 10 and 20 characters with first = 5 give 30, plus 2 for the break
    // between them, plus 2 for the break before the old page, plus 5, so 39. Each break is left
    // out where the row after it continues a line.
    for (std::size_t i = 1; i < before.size(); ++i)
        position += before[i].Continuation ? 0 : 2;
    position += (shown.Rows.front().Continuation ? 0 : 2) + first;
    FilterPage page;
    page.Rows = std::move(before);
    // Held between 0 and the number of rows, so the iterator below stays inside the shown page.
    const std::size_t kept = std::min(std::size_t(std::max(keep.Index, 0)), shown.Rows.size());
    page.Rows.insert(page.Rows.end(), shown.Rows.begin(), shown.Rows.begin() + std::ptrdiff_t(kept));
    // When rows are cut from the end, the next page has to begin at the first one cut, or a later
    // scroll down would skip them. When none are cut, the old continuation still holds.
    if (kept < shown.Rows.size())
        page.Next = LogFilterPaging::CursorAt(shown.Rows[kept]);
    else
        page.Next = shown.Next;
    page.Tail = shown.Tail;
    return {std::move(page), position};
}

} // namespace

// A continuous scroll of the filtered text: the page shown when it began, its direction, the
// visible text then, and the rows of that page the new one keeps.
struct LogLevelFilterMode::Scroll
{
    // A copy, because the read on the pool joins its rows to it and ApplyScroll later compares the
    // result with it to see whether anything new came.
    FilterPage Page;
    bool Forward = true;
    TextScrollAnchor Text;
    ScrollOverlap Keep;
    // Set for drag selections only: whether the same drag still presses the same edge.
    std::function<bool()> DragStillAtEdge;
};

LogLevelFilterMode::LogLevelFilterMode(Host host, TextEdit::TextEditor& pageText, QLayout* pageGrid, QLayout* root)
    : m_host(std::move(host)), m_pageText(pageText)
{
    m_document = std::make_unique<TextEdit::TextDocument>();
    // Pages are replaced as a whole, so the document keeps no undo history of the earlier ones.
    m_document->UndoStack().SetSizeLimit(0);
    // The results share the page's font from the start (no other font is loaded for them).
    m_text = new TextEdit::TextEditor(nullptr, m_pageText.TextView()->TextFont());
    m_text->setObjectName(QStringLiteral("LogLevelFilterResults"));
    StyleClasses::Add(m_text.data(), StyleClass::FocusLogEditor);
    m_text->SetIsReadOnly(true);
    m_text->SetDocument(m_document.get());
    m_text->Grid()->setContentsMargins(8, 6, 8, 6);
    m_text->setAutoFillBackground(true);
    m_text->setAccessibleName(FilterResultsName);
    m_text->TextView()->setAccessibleName(FilterResultsName);
    m_text->SetShowLineNumbers(true);
    m_gutter = Editor::GroupedLineNumberMargin::ReplaceExisting(*m_text);
    if (m_gutter != nullptr) {
        m_gutter->setObjectName(QStringLiteral("LogFilteredLineGutter"));
        m_gutter->SetSourceLineNumbers(std::make_shared<const std::vector<std::int32_t>>());
    }
    m_bands = new LogLevelBands(*m_text);
    m_text->setVisible(false);
    if (auto* grid = qobject_cast<QGridLayout*>(pageGrid))
        grid->addWidget(m_text.data(), 0, 1);

    m_bar = new QWidget();
    m_bar->setObjectName(QStringLiteral("LogLevelFilterBar"));
    auto* rows = new QVBoxLayout(m_bar);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_panel = new LogLevelFilterPanel();
    rows->addWidget(m_panel);
    m_status = new QLabel();
    m_status->setObjectName(QStringLiteral("LogLevelFilterStatus"));
    m_status->setContentsMargins(8, 2, 8, 2);
    {
        QFont font = m_status->font();
        font.setPixelSize(11);
        m_status->setFont(font);
    }
    m_status->setVisible(false);
    rows->addWidget(m_status);
    m_bar->setVisible(false);
    // Under the header, above the text.
    if (auto* column = qobject_cast<QVBoxLayout*>(root))
        column->insertWidget(1, m_bar);

    m_connections += m_panel->LevelsChanged().Add([this] { OnLevelsChanged(); });
    m_connections += m_panel->CloseRequested().Add([this] { Close(); });
    m_connections += m_text->ScrollViewer()->ScrollChanged().Add([this](const TextEdit::ScrollChangedEventArgs&) {
        if (Shown())
            m_host.ViewportMoved();
    });
    m_connections += m_text->TextArea()->PreviewPointerWheelChanged().Add(
        [this](TextEdit::WheelEventArgs& args) { OnPointerWheel(args); });
    {
        // The callbacks hold guarded pointers, which turn null when the object goes, so a late
        // call from the auto-scroll finds nothing to act on.
        QPointer<LogLevelFilterMode> self(this);
        QPointer<TextEdit::TextEditor> text(m_text);
        m_autoScroll = Editor::SelectionAutoScroll::Create(
            *m_text->TextArea(), [text]() { return text ? text->ScrollViewer() : nullptr; },
            [self](bool down, std::function<bool()> stillSame) {
                if (self)
                    self->TryContinueScroll(down ? -1 : 1, std::move(stillSame));
            },
            [self] { return self && self->Reading(); });
    }
    ApplyTheme();
    connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, [this] { ApplyTheme(); });
}

LogLevelFilterMode::~LogLevelFilterMode()
{
    // The editor outlives this part (it goes with the view's children): it must not keep the
    // document that goes now.
    if (m_text)
        m_text->SetDocument(nullptr);
}

void LogLevelFilterMode::ApplyTheme()
{
    FocusTheme::ThemeState& colours = FocusTheme::State();
    m_text->SetBackground(colours.Editor.Color());
    m_text->SetForeground(colours.Text.Color());
    m_text->TextArea()->SetSelectionBrush(colours.EditorSelection.Color());
    m_text->TextArea()->SetInactiveSelectionBrush(colours.InactiveEditorSelection.Color());
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Window, colours.Editor.Color());
    m_text->setPalette(palette);
    QPalette status = m_status->palette();
    status.setColor(QPalette::WindowText, colours.Muted.Color());
    m_status->setPalette(status);
}

FilterCursor LogLevelFilterMode::FromHiddenStart() const
{
    return FilterCursor{m_host.Model->HiddenStart(), LogLevel::Other, std::nullopt, 0};
}

bool LogLevelFilterMode::Shown() const
{
    // With all levels chosen the bar stays open but the plain page text is on show, so an open
    // filter alone does not mean filtered rows are visible.
    return m_paging.IsOpen() && m_panel->Levels() != LogLevel::All;
}

TextEdit::TextEditor* LogLevelFilterMode::Text() const noexcept
{
    return m_text.data();
}

QString LogLevelFilterMode::StatusText() const
{
    return m_status->text();
}

void LogLevelFilterMode::Open(double fontSize, bool wordWrap)
{
    // Opening shows only the bar. The filtered text appears later, when OnLevelsChanged sees a
    // choice other than all levels.
    if (m_shutDown || m_paging.IsOpen())
        return;
    m_paging.Open();
    m_text->SetFontSize(fontSize);
    m_text->SetWordWrap(wordWrap);
    m_bar->setVisible(true);
    m_host.Changed();
    // Keyboard users start at the first toggle.
    if (QPushButton* first = m_panel->Toggle(LogLevel::Fatal))
        first->setFocus(Qt::OtherFocusReason);
}

void LogLevelFilterMode::Close()
{
    // Also reached when the filter is already closed or the view is ending; then only a running
    // read has to be stopped and the widgets are left alone.
    if (!m_paging.IsOpen() || m_shutDown) {
        m_paging.Stop();
        return;
    }
    m_paging.Close();
    m_bar->setVisible(false);
    ShowSource();
    // Closed, the panel's own change reaches no one.
    m_panel->SetLevels(LogLevel::All);
    m_document->SetText(QString());
    m_bands->SetEditedText(QString());
    m_status->clear();
    m_host.Changed();
}

void LogLevelFilterMode::Shutdown()
{
    m_shutDown = true;
    m_paging.Stop();
}

void LogLevelFilterMode::SetWordWrap(bool on)
{
    m_text->SetWordWrap(on);
}

void LogLevelFilterMode::OnLevelsChanged()
{
    if (m_shutDown || !m_paging.IsOpen())
        return;
    // Done before anything new starts: the old read's rows were chosen for other levels, and the
    // kept page starts belong to the old selection.
    m_paging.LevelsChanged();
    const LogLevel mask = m_panel->Levels();
    if (mask == LogLevel::All)
        ShowSource();
    else
        ShowFiltered();
    m_host.Changed();
    if (mask != LogLevel::All) {
        // Also launched when no level is chosen; LoadPageAsync then empties the text and asks for
        // a level without reading the file.
        m_host.Launch(LoadPageAsync(FromHiddenStart(), false, false));
    } else {
        m_status->clear();
        m_host.Changed();
    }
}

void LogLevelFilterMode::ShowFiltered()
{
    // A change from one set of levels to another arrives with the results already visible.
    // Returning here keeps the caret and selection saved when the page text was first covered.
    if (!m_text->isHidden())
        return;
    TextEdit::TextArea* area = m_pageText.TextArea();
    m_savedCaret = area->Caret().Offset();
    const std::shared_ptr<TextEdit::Selection>& selection = area->Selection();
    const std::optional<TextEdit::SelectionSegment> segment = selection ? selection->SurroundingSegment() : std::nullopt;
    // Without a selection both ends are saved as the caret, and RestorePageSelection reads equal
    // ends as nothing selected.
    m_savedSelectionStart = segment ? segment->StartOffset : m_savedCaret;
    m_savedSelectionEnd = segment ? segment->EndOffset : m_savedCaret;
    m_host.Covered(true);
    m_status->setVisible(true);
    m_text->setVisible(true);
    m_host.FiguresChanged();
}

void LogLevelFilterMode::ShowSource()
{
    if (m_text->isHidden())
        return;
    m_text->setVisible(false);
    m_status->setVisible(false);
    m_paging.ClearPage();
    m_gutterLines.clear();
    m_host.Covered(false);
}

void LogLevelFilterMode::RestorePageSelection()
{
    const int length = m_pageText.Document()->TextLength();
    TextEdit::TextArea* area = m_pageText.TextArea();
    // The page text may have become shorter since the positions were saved: a selection of 500–600
    // in a text now 550 long comes back as 500–550.
    const int start = std::clamp(m_savedSelectionStart, 0, length);
    const int end = std::clamp(m_savedSelectionEnd, 0, length);
    if (start != end)
        area->SetSelection(TextEdit::Selection::Create(*area, start, end));
    else
        area->ClearSelection();
    area->Caret().SetOffset(std::clamp(m_savedCaret, 0, length));
}

bool LogLevelFilterMode::CanGoBack() const
{
    return m_paging.HistoryDepth() > 0 || m_paging.CanReadEarlier(m_host.Model->HiddenStart());
}

// One coroutine serves four kinds of read. A fresh one replaces the page, `extend` adds appended
// rows to it, `backward` fetches the matches before it, and `scroll` joins new rows to a part of
// it. All begin the read in the paging object, run on the pool and are checked again afterwards,
// because the user, the file or the view may have moved on in the meantime.
QCoro::Task<> LogLevelFilterMode::LoadPageAsync(FilterCursor cursor, bool extend, bool backward,
                                                std::shared_ptr<const Scroll> scroll)
{
    if (m_shutDown)
        co_return;
    // This object can be destroyed while the read is on the pool. After the await nothing may
    // touch a member until `self` has been tested.
    QPointer<LogLevelFilterMode> self(this);
    LogFilterPaging* paging = &m_paging;
    const bool fresh = !extend && !backward && !scroll;
    // Comes before the check for an empty choice of levels, so that an older read is stopped even
    // when this call reads nothing.
    const LogFilterPaging::Read begun = paging->BeginRead(cursor, fresh, m_host.Model->HiddenStart());
    const std::shared_ptr<std::stop_source> cancel = begun.Cancel;
    const std::stop_token token = cancel->get_token();
    const std::int64_t generation = begun.Generation;
    const std::int64_t fileGeneration = m_host.Model->Generation();
    // Kept so that a scroll that ends without a message of its own can put the earlier status back
    // in place of the searching text.
    const QString statusBefore = m_status->text();
    if (scroll)
        m_status->setText(FilterNeighboursStatus);
    m_host.Changed();
    const LogLevel mask = paging->IsOpen() ? m_panel->Levels() : LogLevel::All;
    // Only a fresh read empties the view at once. The other kinds leave the shown rows in place
    // until their result is in, so a failure or a stop loses nothing on screen.
    if (fresh) {
        m_document->SetText(QString());
        m_bands->SetEditedText(QString());
        paging->ClearPage();
        UpdateGutter();
        m_status->setText(mask == LogLevel{} ? FilterChooseLevelStatus : FilterSearchingStatus);
    }
    // A drag that leaves the edge while its read runs gives the read up.
    TextEdit::EventConnection dragWatch;
    if (scroll && scroll->DragStillAtEdge && m_autoScroll)
        dragWatch = m_autoScroll->PointerChanged().Add([paging, cancel, scroll] {
            if (paging->IsRunning(cancel) && !scroll->DragStillAtEdge())
                cancel->request_stop();
        });
    // Every way out after BeginRead, other than the object's own end, has to come through here.
    // Otherwise Reading() would stay true, and page steps and scrolls would be refused from then
    // on. The IsRunning test keeps a replaced read from ending the newer one or changing its
    // status.
    const auto finish = [self, cancel, backward, scroll, statusBefore, &dragWatch] {
        dragWatch.Disconnect();
        if (!self)
            return;
        if (self->m_paging.IsRunning(cancel)) {
            if (scroll && self->m_status->text() == FilterNeighboursStatus)
                self->m_status->setText(statusBefore);
            self->m_paging.EndRead(cancel, backward || scroll);
        }
        self->m_host.Changed();
        self->m_host.ReadEnded();
    };
    if (mask == LogLevel{}) {
        finish();
        co_return;
    }

    // What the read expects to find: the file as the view last saw it, or that file grown.
    const LogFileStamp expected = m_host.Proof->Stamp();
    const std::optional<QByteArray> expectedDigest = m_host.Proof->Digest();
    const FileOffset hidden = m_host.Model->HiddenStart();
    const QString path = m_host.Model->Path();
    const TextEncodingKind kind = m_host.Model->Encoding();
    const std::shared_ptr<LogLineIndex> index = m_host.Model->Index();
    std::optional<std::vector<FilterRow>> existing;
    // Rows that start before the cursor are kept and the rest are read again. The cursor is the
    // page's tail, so bytes appended to its last line are read together with that line's
    // beginning.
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
    // The result and the position are written by reference into this coroutine's frame, which
    // waits for the pool. Everything else is copied, so the pool thread does not reach into the
    // view's objects.
    auto read = [path, kind, expected, expectedDigest, hidden, cursor, mask, existing, backward, index, token, scroll,
                 &result, &position] {
        Platform::UniqueFd fd = LogDataReader::Open(path);
        const LogDataReader reader(fd.Get(), kind);
        const LogFileStamp now = ReadFileStamp(path, fd.Get());
        // A different stamp is accepted only for the same file grown longer whose earlier part
        // still gives the known digest. If 1000 bytes were known and 1500 are found, the digest is
        // computed for 1000 and compared. With no digest to compare, growth counts as a change and
        // the read fails.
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
            else
                from.SourceLine = index->FindLineNumber(reader, from.Offset, token);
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
        // Scrolling can leave more than 100 rows on the page. The limits are raised to what is
        // already kept: with 250 kept rows the row limit is 250, so the read does not have to drop
        // rows that are on show.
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
                // The new text begins at the first kept row, so the old position loses what was
                // cut before it: a first visible character at 5000 with 4000 characters cut stands
                // at 1000.
                position = std::max(0, scroll->Text.First - scroll->Keep.Start);
            } else {
                FilterPage same = scroll->Page;
                // With no next page set, RefreshAppendedAsync takes later growth of the file as
                // rows to join to this page, starting from the new tail.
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

    // The result may be shown only if nothing overtook it: no stop, no newer read or level change,
    // the same opened file, and a filter still open with its text in view.
    const bool current = !token.stop_requested() && paging->IsLatest(generation) && fileGeneration == m_host.Model->Generation()
        && !m_shutDown && paging->IsOpen() && Shown();
    // Cancellation stays silent, and a reading error reaches the status only while this read is
    // the latest. Any other exception is held until finish() has ended the read, then thrown on;
    // thrown earlier, it would leave the read marked as running.
    if (failure) {
        std::exception_ptr unexpected;
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            if (error.Kind() == Platform::ErrorKind::Cancelled) {
            } else if (FilterReportedError(error)) {
                if (!token.stop_requested() && paging->IsLatest(generation) && !m_shutDown)
                    m_status->setText(FilterReadFailedPrefix + error.Message());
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
        ApplyScroll(*scroll, page, position, cursor, ByteCount(expected.Length), generation);
        finish();
        co_return;
    }
    if (backward && page.Rows.empty()) {
        // Nothing matches before the shown page: there is no earlier match to look for.
        paging->NoMatchBefore(cursor.Offset);
        finish();
        co_return;
    }

    // Equal rows leave the document alone, and with it the caret, selection and scroll. The paging
    // object is still updated below, since the next start, line numbers or covered length may
    // differ.
    const bool sameRows = paging->Page() && paging->Page()->Rows == page.Rows;
    if (!sameRows) {
        const QString before = m_document->Text();
        const QString text = m_bands->SetFilteredPage(page);
        // Rows appended to the shown page leave the text before them (and the scroll) as it was.
        if (extend && text.startsWith(before) && !before.isEmpty())
            m_document->Insert(before.size(), text.mid(before.size()));
        else
            m_document->SetText(text);
    }
    // Stored before UpdateGutter, which builds its numbers from the stored page and not from the
    // local one.
    paging->ShowRead(page, cursor, fresh, backward, m_host.Model->HiddenStart(), ByteCount(expected.Length));
    UpdateGutter();
    m_host.ViewportMoved();
    ShowPageStart(page, generation);
    finish();
}

void LogLevelFilterMode::ApplyScroll(const Scroll& scroll, const FilterPage& page, int position, const FilterCursor& cursor,
                                     ByteCount length, std::int64_t generation)
{
    // A backward scroll that found nothing gets the shown page back unchanged from
    // FilterPrependRows, and this comparison detects it.
    if (page == scroll.Page) {
        // Nothing matches before the shown page: there is no earlier match to look for.
        m_paging.NoMatchBefore(cursor.Offset);
        return;
    }
    m_paging.SetFilteredLength(length);
    if (page.Rows == scroll.Page.Rows) {
        // Nothing after the page either: the text stays, and appended rows join it later.
        m_paging.Refresh(page, true);
        return;
    }
    TextEdit::ScrollViewer* viewer = m_text->ScrollViewer();
    // The user scrolled away from the edge, or the drag left it, while the rows were read.
    if (!AtScrollEdge(scroll.Forward) || (scroll.DragStillAtEdge && !scroll.DragStillAtEdge()))
        return;
    // Position −1 means the old page had no rows, so nothing of it overlaps the new text and no
    // selection can be carried across.
    const ScrollOverlap keep = position < 0 ? ScrollOverlap{0, 0, -1} : scroll.Keep;
    // How far kept characters move. Going forward, 4000 characters cut from the front move offset
    // 4500 to 500. Going back, a first visible character that moves from 5 to 39 shows that 34
    // characters were put before it.
    const int shift = scroll.Forward ? -scroll.Keep.Start : position - scroll.Text.First;
    const bool tooLarge = int(page.Rows.size()) > ScrolledPageMaxRows || FilterRowsLength(page.Rows) > ScrolledPageMaxBytes;
    TextEdit::TextArea* area = m_text->TextArea();
    bool hasSelection = false;
    const ScrollSelection current = CurrentScrollSelection(*area, hasSelection);
    const bool dragging = m_autoScroll && m_autoScroll->IsDragging();
    const std::optional<KeptScrollSelection> kept =
        TryKeepScrollSelection(current, hasSelection, dragging, keep, shift, tooLarge);
    // The selection cannot be carried into the new page, so the old page stays as it is. finish()
    // leaves this message standing, because it restores the earlier status only while the
    // searching text is still shown.
    if (!kept) {
        m_status->setText(FilterSelectionTooLong);
        return;
    }
    // Read before the text is replaced, so that the sideways scroll can be put back together with
    // the new vertical offset.
    const double x = viewer->Offset().x();
    m_document->SetText(m_bands->SetFilteredPage(page));
    // Set after the new text, because the kept offsets are already shifted to it; clamping keeps
    // them within its length.
    if (kept->HasSelection) {
        const int textLength = m_document->TextLength();
        const ScrollSelection& selection = kept->Selection;
        area->Caret().SetOffset(std::clamp(selection.Caret, 0, textLength));
        if (selection.Start != selection.End)
            area->SetSelection(TextEdit::Selection::Create(*area, std::clamp(selection.Start, 0, textLength),
                                                           std::clamp(selection.End, 0, textLength)));
        else
            area->ClearSelection();
    }
    m_paging.ShowScrolled(page, scroll.Page);
    UpdateGutter();
    ShowPageStart(page, generation);
    // Laid out at once, so that no frame shows the new text at the old offset.
    m_text->UpdateLayout();
    viewer->SetOffset(QPointF(x, ResolveScrollAnchor(*m_text, scroll.Text, position)));
    m_host.ViewportMoved();
    if (m_autoScroll)
        m_autoScroll->QueueSelectionUpdate();
}

bool LogLevelFilterMode::AtScrollEdge(bool forward) const
{
    if (!m_text)
        return false;
    const TextEdit::ScrollViewer* viewer = m_text->ScrollViewer();
    // A text shorter than the viewport has a maximum of 0 and so is at both edges at once. One
    // unit of tolerance is allowed: with an extent of 1000 and a viewport of 400, the lower edge
    // counts from 599 on.
    const double maximum = std::max(0.0, viewer->Extent().height() - viewer->Viewport().height());
    const double y = viewer->Offset().y();
    return forward ? y >= maximum - 1 : y <= 1;
}

// Starts a scroll read when the view stands at the edge it is being pushed against, and returns
// true only if one was launched. A negative delta means down, as with the wheel. While a read runs
// it refuses, so repeated wheel turns do not keep restarting the search.
bool LogLevelFilterMode::TryContinueScroll(double delta, std::function<bool()> stillAtEdge)
{
    if (m_shutDown || !m_paging.IsOpen() || !Shown() || Reading() || !m_paging.Page()
        || delta == 0)
        return false;
    const bool forward = delta < 0;
    if (!AtScrollEdge(forward))
        return false;
    const FilterPage& page = *m_paging.Page();
    // An empty page has no first row to go back from, so its own start stands in for it.
    const FilterCursor first = page.Rows.empty() ? m_paging.Start() : LogFilterPaging::CursorAt(page.Rows.front());
    if (forward ? !m_paging.Next() : !m_paging.MayMatchBefore(m_host.Model->HiddenStart(), first.Offset))
        return false;
    std::optional<TextScrollAnchor> text = GetTextScrollAnchor(*m_text, -delta);
    // A missing anchor is accepted only for a page without rows, where there is no visible text to
    // hold in place; the present scroll offset is used then.
    if (!text) {
        if (!page.Rows.empty())
            return false;
        text = TextScrollAnchor{};
        text->Offset = m_text->ScrollViewer()->Offset().y();
    }
    // A drag may keep far more rows than a wheel turn, 1948 against 100, because the text selected
    // so far has to stay loaded while the selection grows.
    const bool dragging = m_autoScroll && m_autoScroll->IsDragging();
    const int rowLimit = dragging ? FilterDragKeepRows : FilterWheelKeepRows;
    const qsizetype charLimit = dragging ? FilterDragKeepChars : FilterWheelKeepChars;
    // A drag that has selected nothing yet counts as an empty selection at the caret, so the
    // overlap still takes the place it began at into account.
    std::optional<std::pair<int, int>> selection;
    TextEdit::TextArea* area = m_text->TextArea();
    if (const std::optional<TextEdit::SelectionSegment> segment = area->Selection()->SurroundingSegment())
        selection = std::make_pair(segment->StartOffset, segment->EndOffset);
    else if (dragging)
        selection = std::make_pair(area->Caret().Offset(), area->Caret().Offset());
    const int count = int(page.Rows.size());
    const int textLength = m_document->TextLength();
    const ScrollOverlap keep = FindScrollOverlap(
        page.Rows, *text, forward, selection, dragging, [](const FilterRow& row) { return row.Text.size(); },
        [](const FilterRow& row) { return row.Continuation; },
        [forward, count, textLength, rowLimit, charLimit](int index, int position) {
            // Going forward, the rows from `index` to the end are the ones kept: of 300 rows with
            // a limit of 100, index 200 fits and 199 does not. Going back, the rows before `index`
            // are kept, so the text up to `position` is what counts.
            if (forward)
                return count - index <= rowLimit && textLength - position <= charLimit;
            return index < rowLimit && position <= charLimit;
        });
    auto scroll = std::make_shared<Scroll>();
    scroll->Page = page;
    scroll->Forward = forward;
    scroll->Text = *text;
    scroll->Keep = keep;
    scroll->DragStillAtEdge = std::move(stillAtEdge);
    // The scroll holds its own copy of the page by now. The read may replace the stored page, to
    // which `page` is only a reference.
    m_host.Launch(LoadPageAsync(forward ? *m_paging.Next() : first, false, false, std::move(scroll)));
    return true;
}

void LogLevelFilterMode::OnPointerWheel(TextEdit::WheelEventArgs& args)
{
    if (m_shutDown || !Shown())
        return;
    const QPoint delta = args.AngleDelta;
    // A turn with a modifier (Ctrl zooms) or a mostly sideways turn never reads on.
    if (delta.y() == 0 || args.Modifiers != Qt::NoModifier || std::abs(delta.x()) > std::abs(delta.y()))
        return;
    // One notch down arrives as −120 and becomes −1, which asks for later rows. The event is
    // marked handled only if a read began; otherwise the editor scrolls as usual.
    const bool paged = TryContinueScroll(delta.y() / FilterWheelNotch);
    if (paged)
        args.Handled = true;
    if (m_autoScroll)
        m_autoScroll->TrackWheel(args, paged);
}

QCoro::Task<> LogLevelFilterMode::NavigateAsync(bool forward)
{
    // Refused during a read, before Forward or Back can change the kept page starts; otherwise the
    // way back would no longer match the page on show.
    if (Reading() || !m_paging.IsOpen() || !Shown())
        co_return;
    if (forward) {
        if (const std::optional<FilterCursor> next = m_paging.Forward())
            co_await LoadPageAsync(*next, false, false);
    } else if (const std::optional<FilterCursor> previous = m_paging.Back()) {
        // The kept starts are used up first. Only when none is left does going back search the
        // file for the matches before the shown page.
        co_await LoadPageAsync(*previous, false, false);
    } else if (m_paging.CanReadEarlier(m_host.Model->HiddenStart())) {
        co_await LoadPageAsync(m_paging.Start(), false, true);
    }
}

QCoro::Task<> LogLevelFilterMode::RefreshAppendedAsync()
{
    if (!Shown() || Reading() || !m_paging.Page())
        co_return;
    // The length comes from the stamp the view last recorded; if the shown page was already read
    // from a file that long, there is nothing to add.
    const ByteCount length(m_host.Proof->Stamp().Length);
    if (m_paging.FilteredLength() >= length)
        co_return;
    if (!m_paging.Page()->Next) {
        // The page reached the end of the file: what was appended joins it.
        co_await LoadPageAsync(m_paging.Page()->Tail, true, false);
        co_return;
    }
    // An earlier page stays as it is; only the part of the file it covers shrinks.
    m_paging.SetFilteredLength(length);
    m_host.ViewportMoved();
}

QCoro::Task<> LogLevelFilterMode::ReloadFromStartAsync()
{
    if (!Shown())
        co_return;
    // The kept starts lead to pages of the earlier reading, so they go before the page is read
    // anew from the hidden start.
    m_paging.ForgetHistory();
    co_await LoadPageAsync(FilterCursor{m_host.Model->HiddenStart(), LogLevel::Other, std::nullopt, 0}, false, false);
}

// Looks up the line number of the first row and numbers the others from it. It does not register
// as a read, so scrolling and page steps stay possible meanwhile, and it has to check afterwards
// that the same page of the same file is still shown.
QCoro::Task<> LogLevelFilterMode::RefreshLineNumbersAsync(std::int64_t generation)
{
    if (!m_paging.Page() || m_paging.Page()->Rows.empty() || !m_host.Model->File())
        co_return;
    QPointer<LogLevelFilterMode> self(this);
    const FilterPage page = *m_paging.Page();
    const std::shared_ptr<LogOpenFile> file = m_host.Model->File();
    const std::shared_ptr<LogLineIndex> index = m_host.Model->Index();
    const std::stop_token token = m_host.Lifetime;
    const FileOffset first = page.Rows.front().StartOffset;
    std::optional<LineNumber> line;
    std::exception_ptr failure;
    auto lookup = [file, index, token, first, &line] { line = index->FindLineNumber(file->Reader, first, token); };
    try {
        co_await Platform::RunOnPool(lookup);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_shutDown || !m_paging.IsLatest(generation) || m_host.Model->File() != file)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            if (FilterReportedError(error))
                m_status->setText(FilterLineNumbersFailedPrefix + error.Message());
        } catch (...) {
        }
        co_return;
    }
    // The comparison with the copy taken at the start keeps these numbers from being written over
    // a page whose rows or details have changed since.
    if (!line || !m_paging.Page() || !(*m_paging.Page() == page) || !Shown())
        co_return;
    FilterPage numbered = page;
    const std::int64_t base = numbered.Rows.front().RelativeLine;
    for (FilterRow& row : numbered.Rows)
        row.SourceLine = *line + LineCount(row.RelativeLine - base);
    m_paging.Refresh(numbered, false);
    UpdateGutter();
    m_status->setText(QStringLiteral("От строки ") + LineNumbers::Format(line->Value));
}

// The status names where the shown page starts; line numbers the index reaches later are
// asked for.
void LogLevelFilterMode::ShowPageStart(const FilterPage& page, std::int64_t generation)
{
    // Asks for the number only when the index already covers the row's start. The byte offset set
    // below stands until the answer replaces it.
    if (!page.Rows.empty() && !page.Rows.front().SourceLine
        && page.Rows.front().StartOffset <= m_host.Model->Index()->IndexedEnd())
        m_host.Launch(RefreshLineNumbersAsync(generation));
    if (page.Rows.empty())
        m_status->setText(FilterNoMatchesStatus);
    else if (const std::optional<LineNumber> line = page.Rows.front().SourceLine)
        m_status->setText(QStringLiteral("От строки ") + LineNumbers::Format(line->Value));
    else
        m_status->setText(QStringLiteral("От байта ") + LineNumbers::Format(page.Rows.front().StartOffset.Value));
}

void LogLevelFilterMode::UpdateGutter()
{
    m_gutterLines.clear();
    auto numbers = std::make_shared<std::vector<std::int32_t>>();
    if (const std::optional<FilterPage>& shown = m_paging.Page()) {
        for (std::size_t i = 0; i < shown->Rows.size(); ++i) {
            const FilterRow& row = shown->Rows[i];
            // Skips the same rows as SetFilteredPage does, and like it gives the first row an
            // entry even when that row continues a line. The gutter's numbers therefore match the
            // lines of the text one to one.
            if (i > 0 && row.Continuation)
                continue;
            std::optional<LineNumber> line = row.SourceLine;
            // A row without a number may still be known to the search, which is asked by the row's
            // start offset.
            if (!line)
                line = m_host.Search->HitLine(row.StartOffset, *m_host.Model);
            // Keeps the number in full for Figures and the accessible name; only the margin's own
            // list is limited to 32 bits.
            m_gutterLines.push_back(line);
            // The margin's numbers are 32-bit: a line past them shows as unknown.
            numbers->push_back(line && line->Value <= std::numeric_limits<std::int32_t>::max() ? std::int32_t(line->Value) : 0);
        }
    }
    if (m_gutter != nullptr) {
        m_gutter->SetSourceLineNumbers(numbers);
        m_gutter->UpdateMinimumWidth();
    }
    // What a screen reader (and a check from outside) can learn of the filtered text.
    QString name = FilterResultsName;
    // The range of lines is added only when both the first and the last are known, so a half-known
    // range is not announced.
    if (m_paging.Page() && !m_gutterLines.empty()) {
        name += QStringLiteral(" · ") + LineNumbers::Format(std::int64_t(m_gutterLines.size())) + QStringLiteral(" строк");
        if (m_gutterLines.front() && m_gutterLines.back())
            name += QStringLiteral(" · строки ") + LineNumbers::Format(m_gutterLines.front()->Value) + QStringLiteral("–")
                + LineNumbers::Format(m_gutterLines.back()->Value);
    }
    m_text->setAccessibleName(name);
    m_text->TextView()->setAccessibleName(name);
    if (Shown())
        m_host.FiguresChanged();
}

std::pair<QString, QString> LogLevelFilterMode::Figures() const
{
    // How many of the filtered page's lines are on screen and which lines of the file they
    // are; nothing while no filtered page is in.
    if (m_shutDown || !m_paging.Page() || m_gutterLines.empty())
        return {};
    QString rows = QStringLiteral("Строк на странице · ") + LineNumbers::Format(std::int64_t(m_gutterLines.size()));
    const std::optional<LineNumber> first = m_gutterLines.front();
    const std::optional<LineNumber> last = m_gutterLines.back();
    if (!first || !last)
        return {std::move(rows), QString()};
    return {std::move(rows),
            QStringLiteral("Строки ") + LineNumbers::Format(first->Value) + QStringLiteral("–") + LineNumbers::Format(last->Value)};
}

// Gives the visible part of the filtered page as fractions of the file between the hidden start
// and the length the page was read of. With 1000 hidden, a length of 5000 and bytes 2000–3000 in
// view, the span is 4000 and the band runs from 0.25 to 0.5.
std::optional<std::pair<double, double>> LogLevelFilterMode::MinimapBand() const
{
    const FileOffset hidden = m_host.Model->HiddenStart();
    const FileOffset covered = FileOffset::AtLength(m_paging.FilteredLength());
    if (hidden >= covered)
        return std::nullopt;
    const double span = double(std::max<std::int64_t>(1, (covered - hidden).Value));
    if (const std::optional<FilterPage>& shown = m_paging.Page(); shown && !shown->Rows.empty()) {
        std::int64_t first = shown->Rows.front().StartOffset.Value;
        std::int64_t last = shown->Rows.back().EndOffset.Value;
        // The whole page's range is the fallback for when no visible lines can be determined, for
        // example before the viewport has a height.
        if (const auto visible = m_bands->VisibleFilteredOffsets(*m_text->ScrollViewer())) {
            first = visible->first;
            last = visible->second;
        }
        return std::make_pair(double(first - hidden.Value) / span, double(last - hidden.Value) / span);
    }
    // Without rows the band marks the place where the read began and is one byte high. In a span
    // of 4000, a start 2000 bytes in gives 0.5 to 0.50025.
    const double top = double(std::clamp<std::int64_t>((m_paging.Start().Offset - hidden).Value, 0, std::int64_t(span))) / span;
    return std::make_pair(top, std::min(1.0, top + 1 / span));
}

void LogLevelFilterMode::SearchLinesChanged()
{
    if (Shown())
        UpdateGutter();
}

} // namespace Velkaris::Demo::Logs
