#pragma once

// The window's search panel: one per main window, under the tab groups. It searches the
// active tab, or every tab of the window with "Все вкладки", lists at most ListLimit
// matches, paints the highlights of every tab, steps between matches (F3, Shift+F3, the
// arrows), opens a listed match and replaces one match or all of them.
//
// Staleness after every wait is decided by counters and comparisons: the panel's
// generation (raised by every scheduling, close and navigation), the tab's revision, the
// document its editor shows, the active tab and the query. Matching always runs on the pool
// over an immutable copy of the text with a token linked to the window's; the UI thread
// only applies a result that is still current.
//
// A console tab is searched through its content (window/TabSearchContent.h): its light text
// view's read-only editor as an editor tab's text, or, in log mode, its log view as a log
// tab's file.

#include "editor/engine/TextMatcher.h"
#include "editor/engine/TextSearch.h"
#include "tabs/LogView.h"
#include "window/MainWindow.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo {

class DocumentTabs;
class TabSearchContent;

// One listed match of an editor tab: where it was found and the text it was found in.
struct EditorSearchResult
{
    std::int64_t TabId = 0;
    Editor::SearchHit Hit;
    std::int64_t Revision = 0;
    std::weak_ptr<TextEdit::TextDocument> Document;
    // A match in a log tab: its hit and the snapshot it was found on (opened only while that
    // snapshot is current).
    std::optional<LogSearchHit> LogHit;
    LogView::LogSearchSnapshot LogSnapshot;

    // The line number in plain digits, ": ", then the preview.
    QString Description() const;
};

class SearchPanel
{
public:
    static constexpr int ListLimit = 100;
    static constexpr int CaretLimit = 10'000;
    // Automatic searches look only at contents below this many bytes (twice the characters
    // of an editor's text).
    static constexpr std::int64_t AutomaticSizeLimit = 1'073'741'824;
    // A deferred tab whose saved draft is longer is not loaded for a search unless its
    // saved log mode is explicitly off.
    static constexpr std::int64_t DraftLoadLimit = 8'388'608;
    static constexpr int ListMaximumHeight = 112;

    explicit SearchPanel(DocumentTabs& tabs);
    ~SearchPanel();
    SearchPanel(const SearchPanel&) = delete;
    SearchPanel& operator=(const SearchPanel&) = delete;

    // ---- Controls (created once, kept for the window's life) ----
    QWidget* Panel = nullptr;
    QLineEdit* FindBox = nullptr;
    QLineEdit* ReplaceBox = nullptr;
    QPushButton* RegexToggle = nullptr;
    QPushButton* MatchCaseToggle = nullptr;
    QPushButton* WholeWordToggle = nullptr;
    QPushButton* AllTabsToggle = nullptr;
    QPushButton* CurrentOnlyToggle = nullptr;
    QPushButton* ReplaceToggle = nullptr;
    QPushButton* FindButton = nullptr;
    QPushButton* FindAllButton = nullptr;
    QPushButton* ReplaceButton = nullptr;
    QPushButton* ReplaceAllButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* StopSearchButton = nullptr;
    QPushButton* PreviousButton = nullptr;
    QPushButton* NextButton = nullptr;
    QLabel* ReplaceLabel = nullptr;
    QLabel* SearchStatus = nullptr;
    QListWidget* SearchResults = nullptr;

    // ---- Panel state ----
    bool IsOpen() const;
    Editor::SearchOptions CurrentQuery() const;
    std::uint64_t Generation() const { return m_generation; }
    bool IsSearching() const { return static_cast<bool>(m_running); }
    const Editor::Regex& Expression() const { return m_regex; }
    // The match last opened from the list or reached by navigation.
    struct CurrentMatch
    {
        std::int64_t TabId = 0;
        Editor::SearchHit Hit;
    };
    const std::optional<CurrentMatch>& WorkspaceMatch() const { return m_match; }
    // The listed matches, in list order (the list items carry their index).
    const std::vector<EditorSearchResult>& Entries() const { return m_entries; }

    // ---- Opening, closing and scheduling ----
    void OpenSearchPanel(bool replace);
    void CloseSearchPanel();
    void CancelSearch();
    void ScheduleSearch();
    void RefreshSearchForActiveTab();
    void ForgetSearchTab(MainWindow::WorkTab* tab);
    void RefreshSearchHighlights();
    // Whether an automatic search may look at the tab's content at all.
    static bool IsAutomaticSearchSize(const MainWindow::WorkTab& tab);
    // The window's keys for the panel; true when handled.
    bool KeyPressed(QKeyEvent* event);

    // ---- What a tab offers to search (SearchPanelTargets.cpp) ----
    // The editor searched in a tab: its own, else a console's text view; with the revision
    // that tells whether offsets found earlier still hold.
    struct EditorTarget
    {
        QPointer<TextEdit::TextEditor> Editor;
        std::shared_ptr<TextEdit::TextDocument> Document;
        std::int64_t Revision = 0;
        // The editor shows only the end of a console's output.
        bool ShowsEndOnly = false;
        bool IsConsole = false;
    };
    EditorTarget EditorTargetOf(MainWindow::WorkTab* tab);
    // The log view searched in a tab: a log tab's, else a console's in log mode. The same
    // object while the tab shows the same view, so identity tells a switch.
    std::shared_ptr<LogView> LogViewOf(MainWindow::WorkTab* tab);
    // An editor was attached: its edits reschedule the search while the panel follows it.
    void EditorAttached(MainWindow::WorkTab* tab);

    // ---- Searching (TabSearch.cpp) ----
    QCoro::Task<> FindAsync() { return FindMatchesAsync(false, false); }
    QCoro::Task<> FindMatchesAsync(bool selectAll, bool automatic);

    // ---- Results and navigation (SearchNavigation.cpp) ----
    QCoro::Task<> NavigateSearchAsync(bool backward);
    QCoro::Task<> NavigateSearchFromAsync(bool backward, std::optional<int> from);
    void OpenSelectedResult();
    void ClearLogMark();
    QCoro::Task<> OpenLogResultAsync(std::shared_ptr<LogView> view, EditorSearchResult entry, std::uint64_t generation,
                                     std::int64_t id);

    // ---- Replacing (SearchReplace.cpp) ----
    QCoro::Task<> ReplaceAsync(bool all);

    // Texts of the panel.
    static inline const QString ChangedText = QStringLiteral("Текст изменился. Повторите поиск.");
    static inline const QString ChangedDuringReplaceText = QStringLiteral("Текст изменился во время замены.");
    static inline const QString StoppedText = QStringLiteral("Поиск остановлен");
    static inline const QString NoMatchText = QStringLiteral("Совпадений нет");
    static inline const QString IncompleteText = QStringLiteral(" · результаты неполные");
    static inline const QString TimedOutText = QStringLiteral("Истекло время поиска. Уточните запрос.");
    // A count as the current locale writes whole numbers (group separators, no decimals).
    static QString FormatCount(std::int64_t count);

private:
    MainWindow& Window() const;
    MainWindow::WorkTab* ActiveTab() const;
    MainWindow::WorkTab* TabById(std::int64_t id) const;
    void Build();
    void ShowReplaceRow();
    void SetStatusText(const QString& text, const QString& toolTip = {});
    bool FindBoxesHaveFocus() const;
    TabSearchContent* ConsoleContentOf(MainWindow::WorkTab& tab);
    void ConsoleContentChanged(std::int64_t id);

    DocumentTabs& m_tabs;
    QTimer* m_debounce = nullptr;
    std::optional<std::int64_t> m_searchTab;
    std::shared_ptr<std::stop_source> m_running;
    std::uint64_t m_generation = 0;
    Editor::Regex m_regex;
    std::optional<CurrentMatch> m_match;
    std::vector<EditorSearchResult> m_entries;
    // The log tab whose view shows the opened log result's mark.
    std::optional<std::int64_t> m_logMarkTab;
    QPointer<QWidget> m_panel;
    // The tab a running search is loading: its new editor must not restart that search.
    std::optional<std::int64_t> m_loadingForSearch;
    // The interface over each console tab's log view, kept while the tab shows that view.
    std::map<std::int64_t, std::shared_ptr<LogView>> m_consoleLogs;
    // Handlers kept by others (the editors' edit events) check it before they reach in.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace Velkaris::Demo
