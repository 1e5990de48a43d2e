#pragma once

// The editor's own search bar: Ctrl+F in the text area shows it over the editor's top
// right corner with the selected text as the pattern; the matches are highlighted as the
// pattern is typed, Enter and Shift+Enter (or F3 and Shift+F3 in the editor) select the
// next and previous match, Escape closes it and gives the keyboard back to the editor.
// The count and the list of results come from a search of the whole text on the pool,
// started a little after the last keystroke and abandoned when a newer one starts.

#include "editor/engine/TextMatcher.h"
#include "editor/engine/TextSearch.h"
#include "textedit/document/Event.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <stop_token>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace Velkaris::TextEdit {
class TextEditor;
}

namespace Velkaris::Demo::Editor {

class SearchHighlights;

class SearchBarPanel final : public QWidget
{
public:
    static constexpr int ResultLimit = 500;
    static constexpr int DebounceMilliseconds = 250;

    // A hidden bar over `editor` (its child) that paints through `highlights`.
    SearchBarPanel(TextEdit::TextEditor& editor, std::shared_ptr<SearchHighlights> highlights);
    ~SearchBarPanel() override;

    // Shows the bar and puts the keyboard into its box, the selected text (one line) as the
    // pattern.
    void Open();
    // Hides it, clears the highlights and focuses the editor.
    void Close();
    // Selects the next (previous) match from the caret, wrapping around.
    void FindNext(bool backward);

    QLineEdit* Box() const noexcept { return m_box; }
    QLabel* StatusLine() const noexcept { return m_status; }
    QListWidget* Results() const noexcept { return m_results; }
    // The last whole-text search, once it finished.
    const std::optional<SearchSummary>& Summary() const noexcept { return m_summary; }
    // Changes with every finished search.
    int SummaryGeneration() const noexcept { return m_summary ? m_generation : -1; }
    // A pattern is being searched for (it may still be pending).
    bool Active() const noexcept { return m_matcher.has_value(); }
    // The match the bar selected last.
    std::optional<TextMatch> Current() const noexcept { return m_current; }
    // The bar was opened or closed, its pattern changed, a search finished or a match was
    // selected: what the markers beside the text show follows it.
    TextEdit::Event<>& SearchChanged() { return m_searchChanged; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The pattern or an option changed: new highlights at once, a new count soon.
    void PatternChanged();
    void StartSearch();
    void Finished(int generation, SearchSummary summary, QString error);
    void Select(TextMatch match);
    void ShowCount();
    void Place();
    SearchOptions Options() const;

    QPointer<TextEdit::TextEditor> m_editor;
    QPointer<QObject> m_editorObject; // the same editor, for the event filter's comparisons
    std::shared_ptr<SearchHighlights> m_highlights;
    QLineEdit* m_box;
    QPushButton* m_case;
    QPushButton* m_word;
    QPushButton* m_regex;
    QPushButton* m_currentOnly;
    QLabel* m_status;
    QListWidget* m_results;
    QTimer m_debounce;
    std::optional<TextMatcher> m_matcher;
    std::optional<SearchSummary> m_summary;
    std::optional<TextMatch> m_current;
    std::stop_source m_running;
    int m_generation = 0;
    int m_searchedRevision = -1; // the text's change count the summary belongs to
    int m_revision = 0;
    TextEdit::EventConnection m_textChanged;
    TextEdit::EventConnection m_documentChanged;
    TextEdit::Event<> m_searchChanged;
};

// Where an editor's search bar lives, a service of its text view. The bar is a dozen widgets
// most editors never show, so it is made the first time it opens; until then `Panel` is null.
// `SearchChanged` forwards the bar's own event, made or not yet.
class SearchBarSlot
{
public:
    SearchBarSlot(TextEdit::TextEditor& editor, std::shared_ptr<SearchHighlights> highlights);
    ~SearchBarSlot();
    SearchBarSlot(const SearchBarSlot&) = delete;
    SearchBarSlot& operator=(const SearchBarSlot&) = delete;

    // The slot of the editor's text view; null without the editor extensions.
    static std::shared_ptr<SearchBarSlot> Of(const TextEdit::TextEditor& editor);

    SearchBarPanel* Panel() const noexcept { return m_panel.data(); }
    // The bar, made now if it was not; null once disposed or without the editor.
    SearchBarPanel* Ensure();
    TextEdit::Event<>& SearchChanged() { return m_searchChanged; }
    // Deletes the bar; the slot makes none again.
    void Dispose();

private:
    QPointer<TextEdit::TextEditor> m_editor;
    std::shared_ptr<SearchHighlights> m_highlights;
    QPointer<SearchBarPanel> m_panel;
    TextEdit::EventConnection m_forward;
    TextEdit::Event<> m_searchChanged;
    bool m_disposed = false;
};

} // namespace Velkaris::Demo::Editor
