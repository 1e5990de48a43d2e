/*
 * Builds the search panel and keeps its query, result list, status and highlights in step with the
 * active tab. Changes to the pattern, the options or the text lead to ScheduleSearch, which drops
 * the old results and starts a debounce timer; when it fires, the search runs as a task of the
 * window. Each result item stores an index into m_entries, so the two must change together.
 * Raising m_generation marks results still on their way as stale, and CancelSearch stops the
 * search that is running.
 */
#include "tabs/SearchPanel.h"

#include "editor/DocumentAddOns.h"
#include "editor/DocumentMinimap.h"
#include "editor/MultiCaretEditing.h"
#include "editor/SearchBar.h"
#include "editor/SearchHighlights.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"
#include "window/WindowWidgets.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Velkaris::Demo {

namespace {

// The highlight layer the editor extensions put under a tab editor's text.
std::shared_ptr<Editor::SearchHighlights> PanelHighlightsOf(TextEdit::TextEditor& editor)
{
    // Null when the editor has no text view or the layer was not installed; callers skip such an
    // editor.
    TextEdit::TextView* view = editor.TextView();
    return view ? view->BackgroundRenderers().FindByType<Editor::SearchHighlights>() : nullptr;
}

bool PanelHasFocusWithin(const QWidget* widget)
{
    const QWidget* focused = QApplication::focusWidget();
    // isAncestorOf does not count the widget itself, hence the separate comparison.
    return focused && widget && (focused == widget || widget->isAncestorOf(focused));
}

} // namespace

QString EditorSearchResult::Description() const
{
    if (LogHit)
        return (LogHit->LineNumber ? QString::number(LogHit->LineNumber->Value) + QStringLiteral(": ") : QString())
            + LogHit->Preview;
    return QString::number(Hit.Line) + QStringLiteral(": ") + Hit.Preview;
}

QString SearchPanel::FormatCount(std::int64_t count)
{
    // The default locale groups the digits, so 12345 reads "12,345" in US English.
    return QLocale().toString(static_cast<qlonglong>(count));
}

// The timer belongs to the window. The panel widget is the context of both connections, so they
// end when it is deleted.
SearchPanel::SearchPanel(DocumentTabs& tabs) : m_tabs(tabs)
{
    MainWindow& window = Window();
    m_debounce = window.SearchDebounceTimer();
    Build();
    QObject::connect(m_debounce, &QTimer::timeout, Panel, [this] {
        // Stopped by hand so that one scheduling gives one search, even if the timer repeats.
        m_debounce->stop();
        if (IsOpen())
            Window().Run([this] { return FindMatchesAsync(false, true); });
    });
    QObject::connect(&window, &MainWindow::Closed, Panel, [this] { CancelSearch(); });
}

SearchPanel::~SearchPanel()
{
    // The search is only asked to stop; the destructor does not wait for it.
    if (m_running)
        m_running->request_stop();
    // The window deletes its widgets after its document tabs: the panel's handlers must not
    // outlive this object.
    delete m_panel.data();
}

MainWindow& SearchPanel::Window() const
{
    return m_tabs.Window();
}

// While the home page is shown there is no active tab, even if the group still has one selected.
MainWindow::WorkTab* SearchPanel::ActiveTab() const
{
    MainWindow& window = Window();
    return window.HomeShown() ? nullptr : window.SelectedIn(window.ActiveGroup());
}

// Null for an id whose tab has closed, which is why tasks and results keep ids instead of
// pointers.
MainWindow::WorkTab* SearchPanel::TabById(std::int64_t id) const
{
    auto found = Window().TabsById().find(id);
    return found == Window().TabsById().end() ? nullptr : found->second.get();
}

bool SearchPanel::IsOpen() const
{
    // isVisible also needs the host's parents to be shown, so the panel does not count as open in
    // a hidden window.
    return Window().PanelHost && Window().PanelHost->isVisible();
}

// Creates the controls, lays them out in the window's panel host and connects their signals last,
// so that setting them up triggers no search.
void SearchPanel::Build()
{
    using namespace Editor;
    MainWindow& window = Window();
    Panel = new QWidget();
    Panel->setObjectName(QStringLiteral("SearchPanel"));
    m_panel = Panel;

    FindBox = new QLineEdit();
    FindBox->setObjectName(QStringLiteral("FindBox"));
    FindBox->setPlaceholderText(QStringLiteral("Найти в тексте"));
    SearchBar::StyleInput(FindBox);
    ReplaceBox = new QLineEdit();
    ReplaceBox->setObjectName(QStringLiteral("ReplaceBox"));
    ReplaceBox->setPlaceholderText(QStringLiteral("Заменить на"));
    SearchBar::StyleInput(ReplaceBox);

    RegexToggle = SearchBar::Option(QStringLiteral(".*"), QStringLiteral("Регулярное выражение"));
    MatchCaseToggle = SearchBar::Option(QStringLiteral("Aa"), QStringLiteral("Учитывать регистр"));
    WholeWordToggle = SearchBar::Option(QStringLiteral("«»"), QStringLiteral("Целое слово"));
    AllTabsToggle = SearchBar::Option(QStringLiteral("Все вкладки"), QStringLiteral("Искать во всех вкладках"));
    CurrentOnlyToggle =
        SearchBar::Option(QStringLiteral("Только текущее"), QStringLiteral("Подсвечивать только текущее совпадение"));
    ReplaceToggle =
        SearchBar::Option(QStringLiteral("Замена"), QStringLiteral("Показать или скрыть поля замены (Ctrl+H)"));

    // Turns a coroutine action into a plain click handler that starts it through the window's Run,
    // where its errors are handled too.
    auto guarded = [&window](std::function<QCoro::Task<>()> action) {
        return [&window, action = std::move(action)] { window.Run(action); };
    };
    FindButton = SearchBar::Command(
        QStringLiteral("Найти"),
        [this, guarded] {
            // The focus goes to the pattern box before the search starts. This button is therefore
            // left out of the list below that gives up focus on click.
            FindBox->setFocus(Qt::OtherFocusReason);
            guarded([this] { return FindAsync(); })();
        },
        true);
    FindAllButton = SearchBar::Command(
        QStringLiteral("Найти все"), guarded([this] { return FindMatchesAsync(true, false); }), false,
        QStringLiteral("Выделить все совпадения в текущем документе"));
    ReplaceButton = SearchBar::Command(QStringLiteral("Заменить"), guarded([this] { return ReplaceAsync(false); }), false);
    ReplaceAllButton =
        SearchBar::Command(QStringLiteral("Заменить все"), guarded([this] { return ReplaceAsync(true); }), false);
    CloseButton = SearchBar::Icon(QStringLiteral("×"), QStringLiteral("Закрыть поиск (Esc)"), [this] { CloseSearchPanel(); });
    StopSearchButton = SearchBar::Icon(QStringLiteral("■"), QStringLiteral("Остановить поиск"), [this] { CancelSearch(); });
    PreviousButton = SearchBar::Icon(QStringLiteral("↑"), QStringLiteral("Предыдущее совпадение (Shift+F3)"),
                                     guarded([this] { return NavigateSearchFromAsync(true, std::nullopt); }));
    NextButton = SearchBar::Icon(QStringLiteral("↓"), QStringLiteral("Следующее совпадение (F3)"),
                                 guarded([this] { return NavigateSearchFromAsync(false, std::nullopt); }));
    // Named for the keyboard and screen readers by their commands, not their glyphs.
    for (auto [button, name] : {std::pair{FindButton, "Найти"}, {FindAllButton, "Найти все"},
                                {ReplaceButton, "Заменить"}, {ReplaceAllButton, "Заменить все"}})
        button->setAccessibleName(QString::fromUtf8(name));

    // A click on a toggle or command leaves the keyboard where it was (in the pattern box, as
    // a rule); Tab still reaches every one of them.
    for (QPushButton* button : {RegexToggle, MatchCaseToggle, WholeWordToggle, AllTabsToggle, CurrentOnlyToggle,
                                ReplaceToggle, FindAllButton, ReplaceButton, ReplaceAllButton, CloseButton,
                                StopSearchButton, PreviousButton, NextButton})
        button->setFocusPolicy(Qt::TabFocus);

    ReplaceLabel = new QLabel(QStringLiteral("Замена"));
    {
        QFont font = ReplaceLabel->font();
        font.setPixelSize(12);
        ReplaceLabel->setFont(font);
        ReplaceLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ReplaceLabel->setContentsMargins(0, 0, 4, 0);
        // The colour is copied into the palette, so it has to be set again on each theme change.
        // The label is the connection's context and ends it when deleted.
        auto recolour = [label = ReplaceLabel] {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, FocusTheme::State().Muted.Color());
            label->setPalette(palette);
        };
        recolour();
        QObject::connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, ReplaceLabel, recolour);
    }
    SearchStatus = SearchBar::Status();
    SearchStatus->setObjectName(QStringLiteral("SearchStatus"));
    SearchResults = new QListWidget(Panel); // a child from the start: shown with the panel
    SearchResults->setObjectName(QStringLiteral("SearchResults"));
    SearchResults->setAccessibleName(QStringLiteral("Результаты поиска"));
    SearchResults->setMaximumHeight(ListMaximumHeight);

    QGridLayout* grid = SearchBar::MakeRows();
    SearchBar::AddRow(grid, 0,
                      {SearchBar::Options({RegexToggle, MatchCaseToggle, WholeWordToggle}), FindBox, FindButton,
                       FindAllButton, CloseButton});
    SearchBar::AddRow(grid, 1, {ReplaceLabel, ReplaceBox, ReplaceButton, ReplaceAllButton});
    QWidget* footer = SearchBar::Footer(SearchStatus, {AllTabsToggle, CurrentOnlyToggle, ReplaceToggle, StopSearchButton,
                                                       PreviousButton, NextButton, SearchBar::ResultsToggle(SearchResults)});
    auto* stack = new QVBoxLayout(Panel);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    stack->addLayout(grid);
    stack->addWidget(footer);
    stack->addWidget(SearchResults);
    // Hidden until there is a search to stop; CancelSearch hides it again.
    StopSearchButton->hide();

    QWidget* host = window.PanelHost;
    // A vertical layout already on the host is reused, because a widget can have only one layout.
    auto* hostLayout = qobject_cast<QVBoxLayout*>(host->layout());
    if (!hostLayout) {
        hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
    }
    hostLayout->addWidget(Panel);

    QObject::connect(FindBox, &QLineEdit::textChanged, Panel, [this] { ScheduleSearch(); });
    QObject::connect(FindBox, &QLineEdit::returnPressed, Panel, [this] { Window().Run([this] { return FindAsync(); }); });
    // These options change what matches, so they search again. The toggle for the current match
    // only changes the painting and just refreshes the highlights.
    for (QPushButton* toggle : {RegexToggle, MatchCaseToggle, WholeWordToggle, AllTabsToggle})
        QObject::connect(toggle, &QPushButton::toggled, Panel, [this] { ScheduleSearch(); });
    QObject::connect(CurrentOnlyToggle, &QPushButton::toggled, Panel, [this] { RefreshSearchHighlights(); });
    QObject::connect(ReplaceToggle, &QPushButton::toggled, Panel, [this] { ShowReplaceRow(); });
    QObject::connect(SearchResults, &QListWidget::itemSelectionChanged, Panel, [this] { OpenSelectedResult(); });
    // The toggled signal comes only with a change, so the initial state is applied by hand.
    ShowReplaceRow();
}

void SearchPanel::ShowReplaceRow()
{
    const bool on = ReplaceToggle->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{ReplaceLabel, ReplaceBox, ReplaceButton, ReplaceAllButton})
        control->setVisible(on);
}

// Read from the controls at each call. A running step compares its own copy with a fresh one to
// notice that the query has changed.
Editor::SearchOptions SearchPanel::CurrentQuery() const
{
    Editor::SearchOptions query;
    query.Pattern = FindBox->text();
    query.IsRegex = RegexToggle->isChecked();
    query.MatchCase = MatchCaseToggle->isChecked();
    query.WholeWord = WholeWordToggle->isChecked();
    return query;
}

void SearchPanel::SetStatusText(const QString& text, const QString& toolTip)
{
    SearchStatus->setText(text);
    SearchStatus->setToolTip(toolTip);
    // The accessible name follows the text, so a screen reader gets the current status.
    SearchStatus->setAccessibleName(text);
}

bool SearchPanel::FindBoxesHaveFocus() const
{
    return PanelHasFocusWithin(FindBox) || PanelHasFocusWithin(ReplaceBox);
}

// Opens the panel, or passes the request on to a log view's own search bar. Asking for replace on
// a log tab still opens this panel, and a tool tab ignores the call.
void SearchPanel::OpenSearchPanel(bool replace)
{
    MainWindow::WorkTab* tab = ActiveTab();
    if (tab && tab->IsTool())
        return;
    const std::shared_ptr<LogView> log = LogViewOf(tab);
    if (!replace && tab && (tab->IsLog() || log)) {
        // A log tab, and a console showing its log view, search in the view's own search bar.
        if (IsOpen())
            CloseSearchPanel();
        if (log)
            log->FocusSearch();
        else if (QWidget* view = tab->Content ? tab->Content->View() : nullptr)
            view->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    // The selection becomes the pattern, taken literally.
    const EditorTarget target = EditorTargetOf(tab);
    // Skipped while the user is in one of the panel's boxes, so that pressing the shortcut again
    // does not overwrite the typed pattern.
    if (target.Editor && !FindBoxesHaveFocus()) {
        const Editor::CaretRange primary = Editor::MultiCaretEditing::Primary(*target.Editor->TextArea());
        // The caret may stand before the anchor: anchor 9 and caret 4 give start 4 and a length of
        // 5.
        const int start = std::min(primary.Anchor, primary.Caret);
        const int end = std::max(primary.Anchor, primary.Caret);
        if (end > start && target.Editor->Document()) {
            // The blockers keep the two changes from scheduling a search each; the call at the end
            // schedules one for both.
            const QSignalBlocker quiet(RegexToggle);
            RegexToggle->setChecked(false);
            const QSignalBlocker quietBox(FindBox);
            FindBox->setText(target.Editor->Document()->GetText(start, end - start));
        }
    }
    // Shown before the search is scheduled, because ScheduleSearch starts the timer only while the
    // panel is open.
    Window().PanelHost->show();
    ReplaceToggle->setChecked(replace);
    FindBox->setFocus(Qt::ShortcutFocusReason);
    FindBox->selectAll();
    ScheduleSearch();
}

void SearchPanel::CloseSearchPanel()
{
    // Raised first, so that a step or log result still on its way is dropped instead of marking
    // text after the close.
    ++m_generation;
    ClearLogMark();
    // Hidden before the cancelling below, which would otherwise leave the "stopped" message in the
    // status.
    Window().PanelHost->hide();
    CancelSearch();
    m_regex = {};
    m_match.reset();
    // The expression and the match are empty by now, so this takes the marks off the editors.
    RefreshSearchHighlights();
    if (const EditorTarget target = EditorTargetOf(ActiveTab()); target.Editor)
        target.Editor->setFocus(Qt::OtherFocusReason);
}

void SearchPanel::CancelSearch()
{
    m_debounce->stop();
    // Taken out of the member before the stop is requested, so anything the request triggers
    // already finds no running search.
    const std::shared_ptr<std::stop_source> running = std::exchange(m_running, nullptr);
    if (running)
        running->request_stop();
    StopSearchButton->hide();
    // The message appears only if a search was really interrupted, not when just the timer was
    // pending.
    if (running && IsOpen())
        SetStatusText(StoppedText);
}

// Resets the search and starts the timer if one should run by itself. It is also called for an
// empty pattern or a closed panel; then it only clears the old state.
void SearchPanel::ScheduleSearch()
{
    ++m_generation;
    CancelSearch();
    MainWindow::WorkTab* tab = ActiveTab();
    m_searchTab = tab ? std::optional<std::int64_t>(tab->Id) : std::nullopt;
    m_regex = {};
    m_match.reset();
    {
        // Without the blocker, clearing the list would report a selection change and call
        // OpenSelectedResult in the middle of the reset.
        const QSignalBlocker quiet(SearchResults);
        SearchResults->clear();
    }
    m_entries.clear();
    // Comes after CancelSearch, whose "stopped" message would otherwise remain although a new
    // search is due.
    SetStatusText(QString());
    FindAllButton->setEnabled(tab && tab->Editor && !tab->Editor->IsReadOnly());
    RefreshSearchHighlights();
    // Searching in all tabs starts whatever the active tab's size is. For a single tab the size
    // must suit an automatic search, otherwise the user has to start it.
    if (IsOpen() && tab && !FindBox->text().isEmpty() &&
        (AllTabsToggle->isChecked() || ((tab->Editor || SwitchesOwnLogMode(*tab)) && IsAutomaticSearchSize(*tab))))
        m_debounce->start();
}

// Searches again only if the panel is open, the tab differs from the one searched and the results
// belong to a single tab. Otherwise the results stay and just the button and highlights follow the
// new tab.
void SearchPanel::RefreshSearchForActiveTab()
{
    MainWindow::WorkTab* tab = ActiveTab();
    if (IsOpen() && m_searchTab != (tab ? std::optional<std::int64_t>(tab->Id) : std::nullopt) &&
        !AllTabsToggle->isChecked()) {
        ScheduleSearch();
        return;
    }
    FindAllButton->setEnabled(tab && tab->Editor && !tab->Editor->IsReadOnly());
    RefreshSearchHighlights();
}

// Drops everything the panel holds about a tab. The pointer is read throughout, so the tab must
// still exist during the call.
void SearchPanel::ForgetSearchTab(MainWindow::WorkTab* tab)
{
    if (m_searchTab == tab->Id || (AllTabsToggle->isChecked() && m_running))
        CancelSearch();
    if (m_searchTab == tab->Id)
        m_searchTab.reset();
    if (m_match && m_match->TabId == tab->Id)
        m_match.reset();
    if (m_logMarkTab == tab->Id)
        m_logMarkTab.reset();
    // Items carry indexes into the entries: both shrink together.
    const QSignalBlocker quiet(SearchResults);
    // From the last row up, because taking a row out shifts those after it.
    for (int row = SearchResults->count() - 1; row >= 0; --row) {
        QListWidgetItem* item = SearchResults->item(row);
        const auto index = static_cast<std::size_t>(item->data(Qt::UserRole).toInt());
        if (index < m_entries.size() && m_entries[index].TabId == tab->Id) {
            // Cleared first, so that no neighbouring result takes over the selection as if the
            // user had chosen it.
            if (item->isSelected())
                SearchResults->clearSelection();
            // takeItem hands the item over to the caller, so it has to be deleted here.
            delete SearchResults->takeItem(row);
        }
    }
    std::vector<EditorSearchResult> kept;
    // Maps old indexes to new ones. For entries of tabs 7, 8, 7, 9 and tab 7 leaving, it becomes
    // -1, 0, -1, 1, so the item that held 3 now holds 1.
    std::vector<int> newIndex(m_entries.size(), -1);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].TabId != tab->Id) {
            newIndex[i] = static_cast<int>(kept.size());
            kept.push_back(m_entries[i]);
        }
    for (int row = 0; row < SearchResults->count(); ++row) {
        QListWidgetItem* item = SearchResults->item(row);
        item->setData(Qt::UserRole, newIndex[static_cast<std::size_t>(item->data(Qt::UserRole).toInt())]);
    }
    // Replaced last: the loops above still need the old entries and their count.
    m_entries = std::move(kept);
}

// Goes through every tab and not just the active one, since a tab that is no longer painted must
// lose its old marks.
void SearchPanel::RefreshSearchHighlights()
{
    const bool open = IsOpen();
    MainWindow::WorkTab* active = ActiveTab();
    for (const auto& [id, owned] : Window().TabsById()) {
        MainWindow::WorkTab* tab = owned.get();
        const QPointer<TextEdit::TextEditor> editor = EditorTargetOf(tab).Editor;
        if (!editor)
            continue;
        const std::shared_ptr<Editor::SearchHighlights> layer = PanelHighlightsOf(*editor);
        if (!layer)
            continue;
        const bool painted = open && (tab == active || AllTabsToggle->isChecked());
        // An empty expression removes the marks of a tab that is not to be painted.
        layer->SetExpression(painted ? m_regex : Editor::Regex());
        layer->SetCurrentOnly(CurrentOnlyToggle->isChecked());
        std::optional<Editor::TextMatch> current;
        // The match belongs to one tab; the same offsets in another tab would mark unrelated text.
        if (open && m_match && m_match->TabId == tab->Id)
            current = Editor::TextMatch{m_match->Hit.Offset, m_match->Hit.Length};
        layer->SetCurrentMatch(current);
        layer->UpdateCurrentSelection();
        if (const std::shared_ptr<Editor::DocumentAddOns> addOns = Editor::DocumentAddOns::For(*editor))
            if (Editor::DocumentMinimap* minimap = addOns->Minimap()) {
                std::optional<std::pair<int, int>> mark;
                if (current)
                    mark = std::pair{current->Index, current->Length};
                minimap->ShowSearch(painted && static_cast<bool>(m_regex), false, mark);
            }
        if (TextEdit::TextView* view = editor->TextView())
            view->update();
    }
}

// Makes a newly attached editor restart the search when its text changes. The handler holds the
// tab's id and a guarded editor pointer, so a signal from an editor the tab has since replaced is
// ignored.
void SearchPanel::EditorAttached(MainWindow::WorkTab* tab)
{
    if (!tab->Editor)
        return;
    const std::int64_t id = tab->Id;
    QPointer<TextEdit::TextEditor> editor(tab->Editor);
    std::weak_ptr<int> alive = m_lifetime;
    // An edit, or another document shown in place (a file read again), searches again.
    auto changed = [this, alive, id, editor] {
        // Has to come first: the lines below use this object, which may be gone while the editor
        // still sends signals.
        if (alive.expired())
            return;
        MainWindow::WorkTab* current = TabById(id);
        if (!current || current->Editor != editor || !IsOpen())
            return;
        if (current == ActiveTab() || AllTabsToggle->isChecked())
            ScheduleSearch();
    };
    auto edits = std::make_shared<TextEdit::EventConnection>(tab->Editor->TextChanged().Add(changed));
    auto swaps = std::make_shared<TextEdit::EventConnection>(tab->Editor->DocumentChanged().Add(changed));
    // The connections are ended through the tab's content, so they do not pile up with each editor
    // attached.
    DocumentContentFor(*tab).Disposers.push_back([edits, swaps] {
        edits->Disconnect();
        swaps->Disconnect();
    });
    // The tab named in m_loadingForSearch is left out, because scheduling here would cancel the
    // search that is running.
    if (IsOpen() && m_loadingForSearch != id)
        ScheduleSearch();
}

// Returns true when the key was used up here; false lets it go on to the focused widget.
bool SearchPanel::KeyPressed(QKeyEvent* event)
{
    // Other flags, such as the one for the numeric keypad, are masked out so that they do not
    // spoil the exact comparisons below.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    // A tool tab (a terminal among them) keeps these keys for itself.
    if (MainWindow::WorkTab* tab = ActiveTab(); tab && tab->IsTool())
        return false;
    // Ctrl+F and Ctrl+H differ only in whether the replace row is shown.
    if (modifiers == Qt::ControlModifier && (key == Qt::Key_F || key == Qt::Key_H)) {
        OpenSearchPanel(key == Qt::Key_H);
        return true;
    }
    if (key == Qt::Key_F3 && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
        const bool backward = modifiers == Qt::ShiftModifier;
        Window().Run([this, backward] { return NavigateSearchAsync(backward); });
        return true;
    }
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        // A log tab's own search bar closes first.
        if (const std::shared_ptr<LogView> log = LogViewOf(ActiveTab()); log && log->CloseSearch())
            return true;
    }
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier && IsOpen()) {
        // Several carets in the focused editor collapse first; the next Escape closes.
        MainWindow::WorkTab* tab = ActiveTab();
        // Returning false passes this Escape to the editor. If the focus is in the panel, the
        // carets do not matter and it closes at once.
        if (tab && tab->Editor && PanelHasFocusWithin(tab->Editor) &&
            Editor::MultiCaretEditing::Count(*tab->Editor->TextArea()) > 1)
            return false;
        CloseSearchPanel();
        return true;
    }
    return false;
}

} // namespace Velkaris::Demo
