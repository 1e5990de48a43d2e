/*
 * Runs the search bar that floats over a text editor. A changed pattern or option goes through
 * PatternChanged, which rebuilds the matcher and starts a debounce timer; StartSearch then
 * searches a snapshot on a pool thread and Finished takes the result back. Two counters keep this
 * in order: m_generation rejects results of superseded searches, and m_revision tells whether
 * stored hits still fit the text. FindNext uses those hits when they are complete and current, and
 * Select shows the match. SearchBarSlot creates the panel on first demand and passes on its change
 * event.
 */
#include "editor/SearchBarPanel.h"

#include "editor/MultiCaretEditing.h"
#include "editor/SearchBar.h"
#include "editor/SearchHighlights.h"
#include "platform/Errors.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace Velkaris::Demo::Editor {

namespace {

// Picks the Russian plural form. 11 to 14 are tested first because their last digit would mislead:
// 21 gives "совпадение" and 22 "совпадения", but 12 and 112 give "совпадений".
QString CountText(int count)
{
    const int tens = count % 100;
    const int ones = count % 10;
    if (tens >= 11 && tens <= 14)
        return QStringLiteral("%1 совпадений").arg(count);
    if (ones == 1)
        return QStringLiteral("%1 совпадение").arg(count);
    if (ones >= 2 && ones <= 4)
        return QStringLiteral("%1 совпадения").arg(count);
    return QStringLiteral("%1 совпадений").arg(count);
}

} // namespace

SearchBarPanel::SearchBarPanel(TextEdit::TextEditor& editor, std::shared_ptr<SearchHighlights> highlights)
    : QWidget(&editor), m_editor(&editor), m_highlights(std::move(highlights))
{
    setObjectName(QStringLiteral("EditorSearchBar"));
    setAccessibleName(QStringLiteral("Панель поиска"));
    setAutoFillBackground(false);
    hide();

    m_box = new QLineEdit();
    m_box->setObjectName(QStringLiteral("EditorSearchBox"));
    SearchBar::StyleInput(m_box);
    m_box->setMinimumWidth(220);
    m_case = SearchBar::Option(QStringLiteral("Aa"), QStringLiteral("Учитывать регистр (Alt+C)"));
    m_word = SearchBar::Option(QStringLiteral("Слово"), QStringLiteral("Только слово целиком (Alt+W)"));
    m_regex = SearchBar::Option(QStringLiteral(".*"), QStringLiteral("Регулярное выражение (Alt+R)"));
    m_currentOnly = SearchBar::Option(QStringLiteral("Только текущее"), QStringLiteral("Подсвечивать только текущее совпадение"));
    QPushButton* previous = SearchBar::Command(QStringLiteral("Назад"), [this] { FindNext(true); }, false,
                                               QStringLiteral("Предыдущее совпадение (Shift+Enter)"));
    QPushButton* next = SearchBar::Command(QStringLiteral("Далее"), [this] { FindNext(false); }, true,
                                           QStringLiteral("Следующее совпадение (Enter)"));
    QPushButton* close = SearchBar::Icon(QStringLiteral("✕"), QStringLiteral("Закрыть поиск (Esc)"), [this] { Close(); });
    m_status = SearchBar::Status();
    m_status->setObjectName(QStringLiteral("EditorSearchStatus"));
    m_results = new QListWidget();
    m_results->setObjectName(QStringLiteral("EditorSearchResults"));
    m_results->setAccessibleName(QStringLiteral("Результаты поиска"));
    m_results->setMaximumHeight(180);
    // Hidden before the toggle is made, because the toggle takes its first label from the list's
    // state.
    m_results->hide();
    QPushButton* toggle = SearchBar::ResultsToggle(m_results);

    auto* label = new QLabel(QStringLiteral("Найти"));
    label->setBuddy(m_box);
    QGridLayout* grid = SearchBar::MakeRows();
    SearchBar::AddRow(grid, 0, {label, m_box, SearchBar::Options({m_case, m_word, m_regex, m_currentOnly}),
                                SearchBar::Options({previous, next}), close});
    // The footer starts under the search box and spans the remaining four columns, leaving the
    // label's column empty.
    grid->addWidget(SearchBar::Footer(m_status, {toggle}), 1, 1, 1, 4);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(4);
    column->addLayout(grid);
    column->addWidget(m_results);

    // Starting a running single-shot timer begins its interval again, so a burst of typing leads
    // to one search after the last key.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(DebounceMilliseconds);
    QObject::connect(&m_debounce, &QTimer::timeout, this, [this] { StartSearch(); });
    QObject::connect(m_box, &QLineEdit::textChanged, this, [this] { PatternChanged(); });
    // m_currentOnly is left out on purpose of this list: it changes what is painted, not what
    // matches, so it needs a repaint but no new search.
    for (QPushButton* option : {m_case, m_word, m_regex})
        QObject::connect(option, &QPushButton::toggled, this, [this] { PatternChanged(); });
    QObject::connect(m_currentOnly, &QPushButton::toggled, this, [this](bool on) {
        m_highlights->SetCurrentOnly(on);
        if (m_editor)
            m_editor->TextView()->update();
    });
    QObject::connect(m_results, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // The two roles hold the offset and length that Finished stored with the row.
        Select({item->data(Qt::UserRole).toInt(), item->data(Qt::UserRole + 1).toInt()});
    });
    m_box->installEventFilter(this);
    m_editorObject = &editor;
    editor.installEventFilter(this);
    // An edit, or another document shown in place (a file read again), searches again.
    auto changed = [this] {
        // Counted even while the bar is hidden or has no matcher, so hits found in an earlier text
        // are still recognised as outdated.
        ++m_revision;
        if (isVisible() && m_matcher)
            m_debounce.start();
    };
    m_textChanged = editor.TextChanged().Add(changed);
    m_documentChanged = editor.DocumentChanged().Add(changed);
}

// Only asks a running search to stop and does not wait for it; the worker holds its own snapshot
// and matcher.
SearchBarPanel::~SearchBarPanel()
{
    m_running.request_stop();
}

SearchOptions SearchBarPanel::Options() const
{
    return SearchOptions{m_box->text(), m_regex->isChecked(), m_case->isChecked(), m_word->isChecked()};
}

// Shows the bar and takes a selection within one line as the pattern. Setting a different text
// reaches PatternChanged through textChanged; with the same text no signal comes, so it is called
// directly to bring back the highlights that Close removed.
void SearchBarPanel::Open()
{
    if (!m_editor)
        return;
    TextEdit::TextArea& area = *m_editor->TextArea();
    const QString selected = area.Selection()->IsEmpty() ? QString() : area.Selection()->GetText();
    show();
    raise();
    Place();
    if (!selected.isEmpty() && !selected.contains(u'\n') && selected != m_box->text())
        m_box->setText(selected);
    else if (m_box->text().size() > 0)
        PatternChanged();
    m_box->setFocus(Qt::ShortcutFocusReason);
    m_box->selectAll();
}

// Stops the search and clears the highlights but keeps the text in the box, so that Open can start
// again from it.
void SearchBarPanel::Close()
{
    m_running.request_stop();
    m_debounce.stop();
    hide();
    m_highlights->SetExpression({});
    m_highlights->SetCurrentMatch(std::nullopt);
    m_highlights->UpdateCurrentSelection();
    if (m_editor) {
        m_editor->TextView()->update();
        m_editor->TextArea()->Focus();
    }
    m_searchChanged.Raise();
}

// Drops everything derived from the old pattern before building the new one. If the pattern is
// empty or cannot be built, m_matcher stays empty, and a timer still running or a press of Enter
// then finds nothing to do.
void SearchBarPanel::PatternChanged()
{
    m_running.request_stop();
    m_summary.reset();
    m_current.reset();
    m_matcher.reset();
    m_results->clear();
    m_highlights->SetCurrentMatch(std::nullopt);
    const SearchOptions options = Options();
    if (options.Pattern.isEmpty()) {
        m_highlights->SetExpression({});
        m_status->setText(QString());
    } else {
        try {
            Regex expression = TextOperations::BuildRegex(options, true);
            // The matcher gets its copy first, because the next line moves the expression away.
            m_matcher.emplace(options, expression, true);
            m_highlights->SetExpression(std::move(expression));
            m_status->setText(QStringLiteral("Поиск…"));
            m_debounce.start();
        } catch (const Platform::Error& error) {
            m_highlights->SetExpression({});
            m_status->setText(error.Message());
        }
    }
    m_highlights->UpdateCurrentSelection();
    if (m_editor)
        m_editor->TextView()->update();
    m_searchChanged.Raise();
}

// Takes all that the worker needs on this thread, so that the worker never reads the live
// document.
void SearchBarPanel::StartSearch()
{
    if (!m_editor || !m_matcher || !m_editor->Document())
        return;
    m_running.request_stop();
    // A stop source stays stopped once asked, so each search needs a new one.
    m_running = std::stop_source();
    const int generation = ++m_generation;
    // Remembers which text the hits will belong to; a later edit raises m_revision and makes them
    // outdated.
    m_searchedRevision = m_revision;
    TextEdit::TextDocument& document = *m_editor->Document();
    TextEdit::TextSnapshot snapshot = document.CreateSnapshot();
    const int lines = document.LineCount();
    QPointer<SearchBarPanel> self(this);
    QThreadPool::globalInstance()->start(
        [self, generation, snapshot = std::move(snapshot), matcher = *m_matcher, token = m_running.get_token(), lines] {
            SearchSummary summary;
            QString error;
            try {
                const QString text = snapshot.Text();
                summary = TextOperations::Find(text, matcher, ResultLimit, token, 0, lines);
            } catch (const Platform::Error& failure) {
                // A cancelled search reports nothing, since its status line already belongs to
                // whatever replaced it.
                if (failure.Kind() == Platform::ErrorKind::Cancelled)
                    return;
                error = failure.Message();
            }
            // Widgets may be touched only on their own thread, so the result travels back as a
            // queued call.
            QMetaObject::invokeMethod(
                self.data(), [self, generation, summary = std::move(summary), error]() mutable {
                    if (self)
                        self->Finished(generation, std::move(summary), error);
                },
                Qt::QueuedConnection);
        });
}

void SearchBarPanel::Finished(int generation, SearchSummary summary, QString error)
{
    // If search 5 started while 4 was still running, the late result of 4 is dropped here.
    if (generation != m_generation)
        return;
    if (!error.isEmpty()) {
        m_status->setText(error);
        return;
    }
    m_results->clear();
    for (const SearchHit& hit : summary.Hits) {
        auto* item = new QListWidgetItem(QStringLiteral("%1: %2").arg(hit.Line).arg(hit.Preview.simplified()), m_results);
        item->setData(Qt::UserRole, hit.Offset);
        item->setData(Qt::UserRole + 1, hit.Length);
    }
    // Moved only after the list is filled, since the loop above still reads the hits.
    m_summary = std::move(summary);
    ShowCount();
    m_searchChanged.Raise();
}

// Shows the total, or the position of the current match among the hits when these belong to the
// present text. Selecting the third of 12 hits gives "3 из 12". A match missing from the hits
// leaves the plain total.
void SearchBarPanel::ShowCount()
{
    if (!m_summary) {
        m_status->setText(m_current ? QString() : QStringLiteral("Поиск…"));
        return;
    }
    QString text = m_summary->Count == 0 ? QStringLiteral("Нет совпадений") : CountText(m_summary->Count);
    if (m_current && m_searchedRevision == m_revision) {
        const auto& hits = m_summary->Hits;
        const auto found = std::find_if(hits.begin(), hits.end(), [&](const SearchHit& hit) {
            return hit.Offset == m_current->Index && hit.Length == m_current->Length;
        });
        if (found != hits.end())
            text = QStringLiteral("%1 из %2").arg(int(found - hits.begin()) + 1).arg(m_summary->Count);
    }
    if (m_summary->TimedOut)
        text += QStringLiteral(" (поиск прерван по времени)");
    m_status->setText(text);
}

void SearchBarPanel::FindNext(bool backward)
{
    if (!m_editor || !m_matcher || !m_editor->Document())
        return;
    TextEdit::TextArea& area = *m_editor->TextArea();
    const auto selection = area.Selection()->SurroundingSegment();
    const int caret = area.Caret().Offset();
    // Searching on from the far side of the selection keeps the match just selected from being
    // found again.
    const int from = backward ? (selection ? selection->StartOffset : caret) : (selection ? selection->EndOffset : caret);
    std::optional<TextMatch> match;
    // The finished search has every match when it was not cut short: no need to search again.
    if (m_summary && m_searchedRevision == m_revision && !m_summary->TimedOut
        && int(m_summary->Hits.size()) == m_summary->Count && m_summary->Count > 0) {
        const auto& hits = m_summary->Hits;
        if (backward) {
            // Going through the hits from the end gives the nearest one that starts before `from`;
            // if there is none, the search wraps to the last hit.
            auto it = std::find_if(hits.rbegin(), hits.rend(), [&](const SearchHit& h) { return h.Offset < from; });
            const SearchHit& hit = it != hits.rend() ? *it : hits.back();
            match = TextMatch{hit.Offset, hit.Length};
        } else {
            auto it = std::find_if(hits.begin(), hits.end(), [&](const SearchHit& h) {
                // A hit starting exactly at `from` counts only if it has a length. With 4 to 7
                // selected, `from` is 7 and an adjoining hit at 7 is taken, but an empty one there
                // is passed over, or the caret would never get beyond it. Past the last hit the
                // search wraps to the first.
                return h.Offset > from || (h.Offset == from && h.Length > 0 && !(selection && selection->StartOffset == h.Offset));
            });
            const SearchHit& hit = it != hits.end() ? *it : hits.front();
            match = TextMatch{hit.Offset, hit.Length};
        }
    } else {
        // The stored hits are missing, outdated or incomplete here, so the present text is
        // searched directly on this thread.
        try {
            match = TextOperations::FindNext(m_editor->Document()->Text(), *m_matcher, from, backward);
        } catch (const Platform::Error& error) {
            m_status->setText(error.Message());
            return;
        }
    }
    if (!match) {
        m_status->setText(QStringLiteral("Нет совпадений"));
        return;
    }
    Select(*match);
}

void SearchBarPanel::Select(TextMatch match)
{
    // A row of the list may come from a longer, earlier text; a match that reaches past the
    // present end is ignored.
    if (!m_editor || !m_editor->Document() || match.Index + match.Length > m_editor->Document()->TextLength())
        return;
    TextEdit::TextArea& area = *m_editor->TextArea();
    // Several carets are reduced to one first, so that the match becomes the only selection.
    MultiCaretEditing::CollapseToPrimary(area);
    m_current = match;
    m_highlights->SetCurrentMatch(match);
    area.SetSelection(TextEdit::Selection::Create(area, match.Index, match.Index + match.Length));
    area.Caret().SetOffset(match.Index + match.Length);
    area.Caret().BringCaretToView();
    m_highlights->UpdateCurrentSelection();
    m_editor->TextView()->update();
    ShowCount();
    m_searchChanged.Raise();
}

// Keeps the bar 20 pixels from the editor's right edge and no wider than the editor less 24. In an
// editor of 1000 a wanted width of 600 gives x = 380; in one of 500 the width is cut to 476 and x
// is 4.
void SearchBarPanel::Place()
{
    if (!m_editor)
        return;
    const QSize wanted = sizeHint();
    const int width = std::min(wanted.width(), std::max(0, m_editor->width() - 24));
    setGeometry(m_editor->width() - width - 20, 4, width, wanted.height());
}

void SearchBarPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    FocusTheme::ThemeState& theme = FocusTheme::State();
    painter.setBrush(theme.Panel.Color());
    painter.setPen(QPen(theme.Border.Color(), 1));
    // The half-pixel inset puts the one-pixel border on pixel centres, where it is drawn sharp and
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

bool SearchBarPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The editor is compared by identity only: while it is being destroyed it still sends
    // events (its layout's removal) and is no longer a TextEditor to cast to.
    if (watched == m_editorObject && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        if (isVisible())
            Place();
    } else if (watched == m_box && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The Enter key of the keypad carries an extra flag, which is removed before the modifiers
        // are compared.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            FindNext(modifiers.testFlag(Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            Close();
            return true;
        }
        if (modifiers == Qt::AltModifier) {
            QPushButton* option = key->key() == Qt::Key_C ? m_case
                : key->key() == Qt::Key_W                  ? m_word
                : key->key() == Qt::Key_R                  ? m_regex
                                                           : nullptr;
            if (option) {
                // Toggling emits the same signal as a click, so the search restarts through
                // PatternChanged. Returning true keeps the key from the box.
                option->toggle();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SearchBarPanel::keyPressEvent(QKeyEvent* event)
{
    // Escape from any control of the bar.
    if (event->key() == Qt::Key_Escape) {
        Close();
        return;
    }
    QWidget::keyPressEvent(event);
}

SearchBarSlot::SearchBarSlot(TextEdit::TextEditor& editor, std::shared_ptr<SearchHighlights> highlights)
    : m_editor(&editor), m_highlights(std::move(highlights))
{
}

// The bar is the editor's child: without Dispose it goes with the editor.
SearchBarSlot::~SearchBarSlot() = default;

// Finds the slot among the services of the editor's view; the result is null if there is no view
// or no slot was registered.
std::shared_ptr<SearchBarSlot> SearchBarSlot::Of(const TextEdit::TextEditor& editor)
{
    TextEdit::TextView* view = editor.TextView();
    return view ? view->Services().GetService<SearchBarSlot>() : nullptr;
}

// Creates the panel at the first call and returns the same one afterwards. Once disposed no new
// one is made, so callers must expect null.
SearchBarPanel* SearchBarSlot::Ensure()
{
    if (!m_panel && !m_disposed && m_editor) {
        m_panel = new SearchBarPanel(*m_editor, m_highlights);
        // Listeners subscribe to the slot, which exists before the panel does, and hear the
        // panel's changes through this.
        m_forward = m_panel->SearchChanged().Add([this] { m_searchChanged.Raise(); });
    }
    return m_panel.data();
}

void SearchBarSlot::Dispose()
{
    // Set first, so that a call to Ensure during the teardown cannot create another panel. The
    // forwarding is cut before the panel is deleted, and deleting a null pointer does nothing.
    m_disposed = true;
    m_forward.Disconnect();
    delete m_panel.data();
}

} // namespace Velkaris::Demo::Editor
