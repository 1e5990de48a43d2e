/*
 * Shows a log editor's text reduced to the chosen levels in a second, read-only editor that takes
 * the place of the first. A change of levels or an edit of the source starts
 * RefreshProjectionAsync, which takes a snapshot, filters it and builds a rope on the pool, then
 * puts the result into the projection editor with its original line numbers. A scan's result is
 * used only while its generation is current, its token is not stopped and the filter is not
 * disposed. Choosing all levels, or Dispose, cancels the scan, brings the source editor back and
 * releases the projection.
 */
#include "logs/EditorLogFilter.h"

#include "editor/GroupedLineNumberMargin.h"
#include "editor/SearchHighlights.h"
#include "logs/LogLevelColorizer.h"
#include "logs/LogLevelFilterPanel.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/TextRope.h"
#include "textedit/document/UndoStack.h"
#include "ui/FocusTheme.h"

#include <QGridLayout>
#include <QLabel>
#include <QThreadPool>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace Velkaris::Demo::Logs {

namespace {

const QString EditorFilterResultsName = QStringLiteral("Строки лога с выбранными уровнями");

// A projection's text runs to tens of megabytes, and handing its pages back to the system
// held the UI thread for up to a dozen milliseconds: its last reference is dropped on the
// pool. A rope is immutable and counts its references atomically, so any thread may drop it.
void ReleaseOnPool(TextEdit::TextRope text)
{
    if (text.IsEmpty())
        return;
    // The captured rope is overwritten inside the task, so its reference is dropped there and does
    // not depend on where the closure itself is destroyed.
    QThreadPool::globalInstance()->start([text = std::move(text)]() mutable { text = TextEdit::TextRope(); });
}

// The document is ended here, on its own thread; only its text outlives it, on the pool.
void ReleaseOnPool(std::unique_ptr<TextEdit::TextDocument> document)
{
    if (!document)
        return;
    // The snapshot holds a second reference to the text, so ending the document does not drop the
    // last one on this thread.
    TextEdit::TextRope text = document->CreateSnapshot();
    document.reset();
    ReleaseOnPool(std::move(text));
}

} // namespace

// The editor's read-only state is read before the filter touches it; later this value is what gets
// restored.
EditorLogFilter::EditorLogFilter(TextEdit::TextEditor& editor, QWidget* companion, std::function<void()> close,
                                 std::function<void()> changed)
    : m_editor(&editor), m_companion(companion), m_close(std::move(close)), m_changed(std::move(changed)),
      m_wasReadOnly(editor.IsReadOnly())
{
    m_panel = new LogLevelFilterPanel();
    m_connections += m_panel->LevelsChanged().Add([this] { OnLevelsChanged(); });
    m_connections += m_panel->CloseRequested().Add([this] { RequestClose(); });
    // An edit made while all levels are shown needs no work, because turning the filter on scans
    // the text anyway.
    if (TextEdit::TextDocument* document = editor.Document())
        m_documentChanged = document->TextChanged().Add([this] {
            if (IsFiltering())
                RefreshProjectionAsync(m_panel->Levels());
        });
    m_host = new QWidget();
    m_host->setObjectName(QStringLiteral("EditorLogFilterHost"));
    m_hostGrid = new QGridLayout(m_host);
    m_hostGrid->setContentsMargins(0, 0, 0, 0);
    m_hostGrid->setSpacing(0);
    // Row 0 holds the status line and keeps its height; row 1 holds the projection and takes the
    // rest.
    m_hostGrid->setRowStretch(1, 1);
    m_host->setVisible(false);
}

EditorLogFilter::~EditorLogFilter()
{
    // Dispose stops the scan but does not wait for it. The flag cleared next is what a coroutine
    // resuming later looks at before it touches this object.
    Dispose();
    *m_alive = false;
}

LogLevelFilterPanel* EditorLogFilter::Panel() const
{
    return m_panel.data();
}

QWidget* EditorLogFilter::Host() const
{
    return m_host.data();
}

// A mask with all levels counts as no filter; an empty mask does filter and shows nothing.
bool EditorLogFilter::IsFiltering() const
{
    return !m_disposed && m_panel && m_panel->Levels() != LogLevel::All;
}

TextEdit::TextEditor* EditorLogFilter::VisibleEditor() const
{
    return IsFiltering() && m_projection ? m_projection.data() : m_editor.data();
}

// Gives null while a scan is under way, when m_sourceLines is reset, and when no line passed the
// filter. A search thus does not run over an outdated or empty projection.
TextEdit::TextEditor* EditorLogFilter::SearchEditor() const
{
    if (IsFiltering() && (!m_sourceLines || m_sourceLines->empty()))
        return nullptr;
    return VisibleEditor();
}

QString EditorLogFilter::StatusText() const
{
    return m_status ? m_status->text() : QString();
}

void EditorLogFilter::Changed()
{
    if (m_changed)
        m_changed();
}

void EditorLogFilter::OnLevelsChanged()
{
    if (m_disposed || !m_panel || !m_editor)
        return;
    if (m_panel->Levels() == LogLevel::All) {
        // Must come before the projection is released, so that a scan ending later finds itself
        // outdated and leaves the widgets alone.
        CancelScan();
        m_host->setVisible(false);
        m_editor->SetIsReadOnly(m_wasReadOnly);
        m_editor->setVisible(true);
        if (m_companion)
            m_companion->setVisible(true);
        ReleaseProjection();
        Changed();
        return;
    }
    // The projection and its status label must exist before the refresh starts, as the refresh
    // drops its result without them.
    EnsureProjection();
    // The source is locked while it is hidden; m_wasReadOnly, and not plain false, is put back
    // later.
    m_editor->SetIsReadOnly(true);
    m_editor->setVisible(false);
    if (m_companion)
        m_companion->setVisible(false);
    m_host->setVisible(true);
    RefreshProjectionAsync(m_panel->Levels());
}

void EditorLogFilter::RequestClose()
{
    if (m_closeRequested || m_disposed)
        return;
    // Set before the callback, so a second request, even one made from inside it, does nothing.
    m_closeRequested = true;
    if (m_close)
        m_close();
}

// Gives up the running scan for good: the new generation outdates its result, and clearing the
// pending flag keeps it from starting another. As m_cancel is emptied too, a following refresh can
// start at once without waiting for the old scan to end.
void EditorLogFilter::CancelScan()
{
    ++m_generation;
    m_refreshPending = false;
    if (m_cancel) {
        m_cancel->request_stop();
        m_cancel.reset();
    }
}

// The part before the await takes the snapshot and marks this scan as the running one, the pool
// does the heavy work, and the part after it decides whether the result still counts. It may be
// called at any time while filtering; calls during a scan merge into one later refresh.
QCoro::Task<> EditorLogFilter::RefreshProjectionAsync(LogLevel mask)
{
    if (m_disposed || !m_editor || !m_editor->Document())
        co_return;
    if (m_cancel) {
        // The running scan is stopped and this refresh starts when it has ended.
        m_cancel->request_stop();
        // Any number of calls during a scan leave just this flag. The mask passed here is not
        // kept, since the later refresh reads the panel's levels anew.
        m_refreshPending = true;
        m_sourceLines.reset();
        Changed();
        co_return;
    }
    const std::int64_t generation = ++m_generation;
    auto cancel = std::make_shared<std::stop_source>();
    m_cancel = cancel;
    // Clearing the lines before the callback lets listeners see that there is nothing to search
    // yet.
    m_sourceLines.reset();
    Changed();

    // A copy in the coroutine's frame outlives this object, so it can still be read after the
    // await.
    const std::shared_ptr<bool> alive = m_alive;
    const std::stop_token token = cancel->get_token();
    // Taken before the work moves to the pool, so edits made during the scan do not change what it
    // reads.
    TextEdit::TextSnapshot snapshot = m_editor->Document()->CreateSnapshot();
    Projection projection;
    // The projection's text is made into the document's rope on the pool too: built on the UI
    // thread, a projection of tens of megabytes held the window for a large part of a second.
    std::optional<TextEdit::TextRope> rope;
    // The margin's numbers are 32-bit, as an editor's line numbers are.
    auto numbers = std::make_shared<std::vector<std::int32_t>>();
    std::exception_ptr failure;
    // The results are captured by reference and live in the coroutine's frame, so the frame must
    // stay suspended until the scan has ended.
    auto scan = [snapshot = std::move(snapshot), mask, token, &projection, &rope, &numbers] {
        projection = FilterText(snapshot, mask, token);
        // Building the rope is a second long step, so a stop that came late in the filtering is
        // caught before it.
        Platform::ThrowIfCancellationRequested(token);
        TextEdit::TextRopeBuilder builder;
        builder.Append(projection.Text);
        rope = builder.Build();
        // The rope keeps the text's buffer; this was only a second reference to it.
        projection.Text = QString();
        numbers->reserve(projection.SourceLines.size());
        // A line number beyond the 32-bit range is passed on as 0 and not as a wrapped value.
        for (const std::int64_t line : projection.SourceLines)
            numbers->push_back(line <= std::numeric_limits<std::int32_t>::max() ? std::int32_t(line) : 0);
    };
    try {
        co_await Platform::RunOnPool(scan);
    } catch (...) {
        // Kept for later, because a failed or cancelled scan must first clear m_cancel and start a
        // pending refresh just as a successful one does.
        failure = std::current_exception();
    }
    // Must be the first step after the await: the members read below are gone once the filter is
    // destroyed.
    if (!*alive)
        co_return;
    const bool current = !m_disposed && !token.stop_requested() && generation == m_generation;
    // After a CancelScan and a new refresh, m_cancel belongs to the newer scan. If scan A is
    // cancelled and B has started, A finds B's source here and leaves it in place.
    if (m_cancel == cancel) {
        // Has to happen before the pending refresh starts, which would otherwise take this scan
        // for a running one and only set the flag again.
        m_cancel.reset();
        if (m_refreshPending) {
            m_refreshPending = false;
            if (IsFiltering())
                RefreshProjectionAsync(m_panel->Levels());
            // The scan may have finished its rope before it noticed the stop, so there can be text
            // to release.
            if (rope)
                ReleaseOnPool(std::move(*rope));
            co_return;
        }
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            // Cancellation is an expected end and stays silent; other errors reach the status line
            // only if this scan is still the current one.
            if (error.Kind() != Platform::ErrorKind::Cancelled && current && m_status)
                m_status->setText(QStringLiteral("Не удалось обновить фильтр: ") + error.Message());
        } catch (const std::exception& error) {
            if (current && m_status)
                m_status->setText(QStringLiteral("Не удалось обновить фильтр: ") + QString::fromUtf8(error.what()));
        }
        co_return;
    }
    if (!current || !m_projection || !m_status) {
        if (rope)
            ReleaseOnPool(std::move(*rope));
        co_return;
    }
    auto document = std::make_unique<TextEdit::TextDocument>(std::move(*rope));
    // The projection is replaced as a whole and is read-only, so it keeps no undo steps.
    document->UndoStack().SetSizeLimit(0);
    // The editor gets the new document before the old one is ended below, so it does not point to
    // a destroyed document in between.
    m_projection->SetDocument(document.get());
    ReleaseOnPool(std::exchange(m_projectionDocument, std::move(document)));
    m_projection->TextArea()->Caret().SetOffset(0);
    // The margin is set up with the first result and kept for later ones; ReleaseProjection
    // forgets it together with its editor.
    if (m_margin == nullptr) {
        m_margin = Editor::GroupedLineNumberMargin::ReplaceExisting(*m_projection);
        if (m_margin != nullptr)
            m_margin->setObjectName(QStringLiteral("EditorLogFilterLineNumbers"));
    }
    if (m_margin != nullptr) {
        m_margin->SetSourceLineNumbers(std::move(numbers));
        m_margin->UpdateMinimumWidth();
        m_margin->update();
    }
    // Read before the list is moved away in the next step.
    const std::size_t count = projection.SourceLines.size();
    m_sourceLines = std::move(projection.SourceLines);
    m_status->setText(QStringLiteral("Просмотр фильтра · только чтение · ") + QString::number(count) + QStringLiteral(" строк"));
    // Called last, so listeners find the document, the line list and the status already in
    // agreement.
    Changed();
}

namespace {

// Splits a text given piece by piece into lines (a break is LF, CR, or CR followed by LF,
// also when the two fall in different pieces) and keeps those whose level the mask shows.
class ProjectionBuilder
{
public:
    // The token is held by reference and must outlive the builder.
    ProjectionBuilder(LogLevel mask, const std::stop_token& token) : m_mask(mask), m_token(token) {}

    void Feed(QStringView piece)
    {
        Platform::ThrowIfCancellationRequested(m_token);
        const qsizetype length = piece.size();
        qsizetype start = 0;
        // Given "a\r" and then "\nb", the second piece is read from index 1, so no empty line
        // appears between a and b. An empty piece leaves the flag set for the next one.
        if (m_afterCr && length > 0) {
            m_afterCr = false;
            if (piece[0] == u'\n')
                start = 1;
        }
        while (start < length) {
            qsizetype end = start;
            while (end < length && piece[end] != u'\n' && piece[end] != u'\r')
                ++end;
            if (end == length) {
                // The line goes on in the next piece.
                m_partial.append(piece.sliced(start));
                m_hasPartial = true;
                return;
            }
            // A line cut by a piece border is joined first: "ER" and "ROR x\n" are classified as
            // one line, "ERROR x".
            if (m_hasPartial) {
                m_partial.append(piece.sliced(start, end - start));
                Line(m_partial);
                m_partial.clear();
                m_hasPartial = false;
            } else {
                Line(piece.sliced(start, end - start));
            }
            start = end + 1;
            if (piece[end] == u'\r') {
                // A CR as the last character cannot show whether an LF follows, so that question
                // is left to the next piece.
                if (start < length && piece[start] == u'\n')
                    ++start;
                else if (start == length)
                    m_afterCr = true;
            }
        }
    }

    // A text ending in a break has no line after it, as a reader of lines sees it.
    EditorLogFilter::Projection Finish()
    {
        // Holds the last line when the text does not end in a break.
        if (m_hasPartial)
            Line(m_partial);
        return std::move(m_result);
    }

private:
    void Line(QStringView line)
    {
        // Counts dropped lines too, so the numbers are 1-based positions in the source.
        ++m_number;
        // Checked every 4096 lines as well, because a text passed as one string is a single piece
        // and Feed checks just once for it.
        if ((m_number & 0xFFF) == 0)
            Platform::ThrowIfCancellationRequested(m_token);
        const LogLevel level = LogLevels::Classify(line.left(LogLevelColorizer::ClassifiedChars));
        if (!Shows(m_mask, level))
            return;
        if (!m_result.SourceLines.empty())
            m_result.Text += u'\n';
        m_result.Text += line;
        m_result.SourceLines.push_back(m_number);
    }

    LogLevel m_mask;
    const std::stop_token& m_token;
    EditorLogFilter::Projection m_result;
    std::int64_t m_number = 0;
    QString m_partial;
    bool m_hasPartial = false;
    bool m_afterCr = false;
};

} // namespace

EditorLogFilter::Projection EditorLogFilter::FilterText(const QString& text, LogLevel mask, const std::stop_token& token)
{
    // Without levels no line can be kept, so the text is not read at all.
    if (mask == LogLevel{})
        return {};
    ProjectionBuilder builder(mask, token);
    builder.Feed(text);
    return builder.Finish();
}

EditorLogFilter::Projection EditorLogFilter::FilterText(const TextEdit::TextRope& text, LogLevel mask,
                                                        const std::stop_token& token)
{
    if (mask == LogLevel{})
        return {};
    ProjectionBuilder builder(mask, token);
    text.ForEachPiece(0, text.TextLength(), [&builder](QStringView piece) {
        builder.Feed(piece);
        return true;
    });
    return builder.Finish();
}

void EditorLogFilter::EnsureProjection()
{
    // One projection serves successive level changes; it is built anew only after
    // ReleaseProjection.
    if (m_projection || !m_editor)
        return;
    FocusTheme::ThemeState& theme = FocusTheme::State();
    m_status = new QLabel(QStringLiteral("Подготовка фильтрованного просмотра · только чтение"));
    m_status->setObjectName(QStringLiteral("LogLevelFilterStatus"));
    m_status->setContentsMargins(8, 2, 8, 2);
    {
        QFont font = m_status->font();
        font.setPixelSize(11);
        m_status->setFont(font);
        QPalette palette = m_status->palette();
        palette.setColor(QPalette::WindowText, theme.Muted.Color());
        m_status->setPalette(palette);
    }
    // An empty document stands in until the first scan delivers its text.
    m_projectionDocument = std::make_unique<TextEdit::TextDocument>();
    m_projectionDocument->UndoStack().SetSizeLimit(0);
    m_projection = new TextEdit::TextEditor();
    m_projection->setObjectName(QStringLiteral("LogLevelFilterResults"));
    m_projection->SetDocument(m_projectionDocument.get());
    m_projection->SetFontFamily(m_editor->FontFamily());
    m_projection->SetFontSize(m_editor->FontSize());
    m_projection->SetBackground(theme.Editor.Color());
    m_projection->SetForeground(theme.Text.Color());
    m_projection->SetLineNumbersForeground(theme.Gutter.Color());
    m_projection->SetWordWrap(m_editor->WordWrap());
    m_projection->SetShowLineNumbers(true);
    m_projection->SetIsReadOnly(true);
    m_projection->setAccessibleName(EditorFilterResultsName);
    m_projection->TextView()->setAccessibleName(EditorFilterResultsName);
    m_projection->TextArea()->SetSelectionBrush(theme.EditorSelection.Color());
    std::shared_ptr<LogLevelColorizer> colorizer = LogLevelColorizer::Attach(*m_projection);
    colorizer->SetEnabled(true);
    m_highlights = std::make_shared<Editor::SearchHighlights>(*m_projection);
    m_projection->TextView()->BackgroundRenderers().Add(m_highlights);
    QPointer<TextEdit::TextEditor> projection = m_projection;
    // The projection is the connection's context object, so the connection ends when it is
    // destroyed.
    QObject::connect(&theme, &FocusTheme::ThemeState::Changed, m_projection.data(), [projection] {
        if (projection)
            projection->TextView()->Redraw();
    });
    m_hostGrid->addWidget(m_status, 0, 0);
    m_hostGrid->addWidget(m_projection, 1, 0);
}

void EditorLogFilter::ReleaseProjection()
{
    if (m_projection) {
        // The projection lives on until the event loop deletes it, so renderer, colorizer and
        // document are detached now, before the objects behind them are released.
        m_projection->TextView()->BackgroundRenderers().Remove(m_highlights.get());
        LogLevelColorizer::Detach(*m_projection);
        m_projection->SetDocument(nullptr);
        m_projection->deleteLater();
    }
    if (m_status)
        m_status->deleteLater();
    // Cleared at once, so EnsureProjection can build a new one even while the old widget still
    // waits for deletion.
    m_projection = nullptr;
    m_status = nullptr;
    ReleaseOnPool(std::move(m_projectionDocument));
    m_margin = nullptr;
    m_highlights.reset();
    m_sourceLines.reset();
}

// Safe to repeat: the owner may call it early and the destructor calls it again.
void EditorLogFilter::Dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Keeps RequestClose from calling back once the filter is being taken down.
    m_closeRequested = true;
    // Disconnected before the editors are restored, so no signal can start a new refresh halfway
    // through.
    m_connections.Clear();
    m_documentChanged.Disconnect();
    CancelScan();
    if (m_editor) {
        m_editor->SetIsReadOnly(m_wasReadOnly);
        m_editor->setVisible(true);
    }
    if (m_companion)
        m_companion->setVisible(true);
    ReleaseProjection();
    // The panel may be the sender of the click that closes it.
    if (m_panel)
        m_panel->deleteLater();
    if (m_host)
        m_host->deleteLater();
}

} // namespace Velkaris::Demo::Logs
