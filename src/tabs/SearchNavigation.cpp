/*
 * Takes the user from a search to a place in the text: by choosing an entry in the result list, or
 * by stepping to the next or previous match. Log views do their own navigation, while editors get
 * the match selected and recorded in m_match, from which the highlights are painted. Slow work
 * runs as a coroutine, and m_generation together with the tab, document and revision tells
 * afterwards whether its result still fits what is shown.
 */
#include "tabs/SearchPanel.h"

#include "tabs/LogView.h"

#include "editor/MultiCaretEditing.h"
#include "platform/Pool.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>

namespace Velkaris::Demo {

void SearchPanel::OpenSelectedResult()
{
    // The current item can be unselected, for instance after the selection was cleared; that is
    // not a choice and opens nothing.
    QListWidgetItem* item = SearchResults->currentItem();
    if (!item || !item->isSelected())
        return;
    // A stored -1 turns into a huge unsigned value here, so the range test below refuses it as
    // well.
    const auto index = static_cast<std::size_t>(item->data(Qt::UserRole).toInt());
    if (index >= m_entries.size())
        return;
    // A copy, because a new search clears m_entries while the log task may still be running.
    const EditorSearchResult entry = m_entries[index];
    MainWindow::WorkTab* tab = TabById(entry.TabId);
    if (!tab)
        return;
    ClearLogMark();
    if (entry.LogHit) {
        // A log result opens only while the file is still the one searched.
        const std::shared_ptr<LogView> view = LogViewOf(tab);
        if (!view || !view->IsSearchSnapshotCurrent(entry.LogSnapshot)) {
            SetStatusText(QStringLiteral("Файл изменился. Повторите поиск."));
            return;
        }
        Window().Select(tab);
        // Read after the tab was selected: a search scheduled by that switch has already raised
        // the number and does not make this result stale.
        const std::uint64_t generation = m_generation;
        const std::int64_t id = tab->Id;
        Window().Run([this, view, entry, generation, id] { return OpenLogResultAsync(view, entry, generation, id); });
        return;
    }
    // The list is never refreshed by itself: an entry whose text moved on is refused.
    const std::shared_ptr<TextEdit::TextDocument> document = entry.Document.lock();
    // The offsets hold only for the text that was searched, so the revision, the document and the
    // editor showing it must all be the same as then.
    const EditorTarget target = EditorTargetOf(tab);
    if (target.Revision != entry.Revision || !target.Editor || !document || target.Document != document ||
        target.Editor->Document() != document.get()) {
        SetStatusText(ChangedText);
        return;
    }
    m_match = CurrentMatch{entry.TabId, entry.Hit};
    m_tabs.Closing().SelectText(tab, entry.Hit.Offset, entry.Hit.Length, true, target.Editor);
    RefreshSearchHighlights();
}

// The arguments are taken by value so that they live in the coroutine's frame across the wait. The
// entry must hold a log hit.
QCoro::Task<> SearchPanel::OpenLogResultAsync(std::shared_ptr<LogView> view, EditorSearchResult entry,
                                              std::uint64_t generation, std::int64_t id)
{
    const std::weak_ptr<int> alive = m_lifetime;
    QCoro::Task<bool> open = view->NavigateToSearchHitAsync(entry.LogSnapshot, *entry.LogHit, Window().WindowToken(), false);
    const bool shown = co_await std::move(open);
    // The lifetime is tested first: m_generation may be read only while the panel exists.
    if (alive.expired() || !shown || generation != m_generation)
        co_return;
    // The mark goes on only while that result is still the one chosen in the list.
    const QListWidgetItem* current = SearchResults->currentItem();
    if (current && current->isSelected() && LogViewOf(TabById(id)).get() == view.get()) {
        view->SetWorkspaceSearchMatch(*entry.LogHit, entry.LogSnapshot.Length);
        m_logMarkTab = id;
    }
}

void SearchPanel::ClearLogMark()
{
    // The mark is forgotten before the view is touched, so a second call does nothing, and a tab
    // closed meanwhile needs no clearing.
    const std::optional<std::int64_t> marked = std::exchange(m_logMarkTab, std::nullopt);
    if (!marked)
        return;
    if (const std::shared_ptr<LogView> view = LogViewOf(TabById(*marked)))
        view->SetWorkspaceSearchMatch(std::nullopt, Logs::ByteCount());
}

QCoro::Task<> SearchPanel::NavigateSearchAsync(bool backward)
{
    // A log tab, and a console showing its log view, step through the view's own hits.
    MainWindow::WorkTab* active = ActiveTab();
    // A log tab that has no view yet does nothing here instead of falling through to the editor
    // search.
    if (const std::shared_ptr<LogView> view = LogViewOf(active); view || (active && active->IsLog())) {
        if (view) {
            QCoro::Task<> step = view->NavigateMatchAsync(backward);
            co_await std::move(step);
        }
        co_return;
    }
    QCoro::Task<> step = NavigateSearchFromAsync(backward, std::nullopt);
    co_await std::move(step);
}

// Finds the match nearest to a start offset and selects it. The offset is the caller's if given;
// otherwise it comes from the primary selection. The search runs on a snapshot in the pool, and
// the result is dropped if anything it depended on has changed.
QCoro::Task<> SearchPanel::NavigateSearchFromAsync(bool backward, std::optional<int> from)
{
    MainWindow& window = Window();
    QPointer<MainWindow> self(&window);
    MainWindow::WorkTab* tab = ActiveTab();
    const EditorTarget target = EditorTargetOf(tab);
    if (!target.Editor || !target.Editor->Document())
        co_return;
    const Editor::SearchOptions query = CurrentQuery();
    if (query.Pattern.isEmpty()) {
        OpenSearchPanel(false);
        co_return;
    }
    // An invalid pattern fails here; the guard shows its message.
    const Editor::Regex regex = Editor::TextOperations::BuildRegex(query, true);
    // Set once the pattern has proved valid; a throw above leaves the previous highlights and
    // generation as they were.
    m_regex = regex;

    QPointer<TextEdit::TextEditor> editor = target.Editor;
    TextEdit::TextDocument* document = editor->Document();
    const Editor::CaretRange primary = Editor::MultiCaretEditing::Primary(*editor->TextArea());
    const int selectionStart = primary.Start();
    const int selectionEnd = primary.End();
    // True when the selection is exactly the match found last, whichever end the caret is on.
    const bool atCurrent = m_match && m_match->TabId == tab->Id && m_match->Hit.Offset == selectionStart &&
                           m_match->Hit.Length == selectionEnd - selectionStart;
    int start = 0;
    if (from)
        start = *from;
    else if (backward)
        start = selectionStart;
    else
        start = primary.Caret;
    // With the match 10 to 13 selected and the caret at 10, starting from the caret would find the
    // same match again, so the step starts at 13. An empty match at 10 goes on from 11.
    if (atCurrent && !backward && !from) {
        if (selectionEnd > selectionStart)
            start = selectionEnd;
        else
            // An empty match is not found again: one character on, or back to the start.
            start = selectionStart >= document->TextLength() ? 0 : selectionStart + 1;
    }

    // Taken before the pool job starts, so edits made during the search do not reach the text
    // being read.
    const TextEdit::TextSnapshot snapshot = document->CreateSnapshot();
    const std::int64_t revision = target.Revision;
    const std::int64_t id = tab->Id;
    // Raising the number makes an earlier step that is still running stale, so the last key press
    // wins.
    const std::uint64_t generation = ++m_generation;
    const Editor::TextMatcher matcher(query, regex, true);
    auto next = [&snapshot, &matcher, start, backward] {
        const QString text = snapshot.Text();
        return Editor::TextOperations::FindNext(text, matcher, start, backward);
    };
    const std::optional<Editor::TextMatch> found = co_await Platform::RunOnPool(next);
    if (!self)
        co_return;
    MainWindow::WorkTab* now = ActiveTab();
    // Typing, a new scheduling, a close, another tab or an edit meanwhile: the step is stale.
    if (m_generation != generation || !now || now->Id != id || now != TabById(id) || !editor ||
        editor->Document() != document || !(CurrentQuery() == query))
        co_return;
    if (const EditorTarget shown = EditorTargetOf(now); shown.Revision != revision || shown.Editor != editor)
        co_return;
    if (!found) {
        SetStatusText(NoMatchText);
        co_return;
    }
    // The line and preview stay empty: the selection, the highlights and the next step use the
    // offset and length alone.
    m_match = CurrentMatch{id, Editor::SearchHit{found->Index, found->Length, 0, QString()}};
    m_tabs.Closing().SelectText(now, found->Index, found->Length, true, editor);
    RefreshSearchHighlights();
}

} // namespace Velkaris::Demo
