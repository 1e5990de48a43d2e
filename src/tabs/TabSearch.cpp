/*
 * Runs one search from the panel as a coroutine that walks a list of tab ids, searches each tab's
 * text through a snapshot, and then fills the result list, the status line and the selection. Logs
 * go through their own view, while editor documents are matched on the pool. Tabs, editors and the
 * window itself can disappear or change during an await, so everything is looked up or compared
 * again afterwards, and results from a changed document are dropped. Whatever could not be
 * searched sets one shared flag that adds a note to the final status. A stop source held by the
 * panel identifies the current search, so a newer one can replace it.
 */
#include "tabs/SearchPanel.h"

#include "editor/DocumentAddOns.h"
#include "editor/DocumentMinimap.h"
#include "editor/MultiCaretEditing.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "storage/StorageService.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include <limits>

namespace Velkaris::Demo {

namespace {

// Whether a deferred tab's saved draft is too large to load for a search: a draft over the
// limit loads only when its saved log mode is explicitly off (it would open as a log).
bool TabSearchDraftTooLarge(MainWindow& window, const SessionTab& saved)
{
    // An unset log mode is not equal to an explicit false, so such a draft still has its length
    // checked. A tab without a draft reference has nothing to measure and is never too large.
    if (!saved.DraftRef || saved.DraftLogMode == std::optional<bool>(false))
        return false;
    return window.SessionStorage().Sessions().GetDraftLength(saved) > SearchPanel::DraftLoadLimit;
}

constexpr std::int64_t LogScanBudget = 16'777'216;
constexpr std::int64_t NoLogScanBudget = std::numeric_limits<std::int64_t>::max();

bool TabSearchIsCancelled(const std::exception_ptr& error)
{
    return Platform::KindOf(error) == Platform::ErrorKind::Cancelled;
}

} // namespace

QCoro::Task<> SearchPanel::FindMatchesAsync(bool selectAll, bool automatic)
{
    // The previous search is stopped before the query is looked at, so clearing the box or typing
    // an invalid expression also ends it.
    CancelSearch();
    const Editor::SearchOptions query = CurrentQuery();
    if (query.Pattern.isEmpty()) {
        if (!automatic)
            SetStatusText(QStringLiteral("Введите текст для поиска"));
        co_return;
    }
    Editor::Regex regex;
    try {
        regex = Editor::TextOperations::BuildRegex(query, true);
    } catch (const Platform::Error& failure) {
        // An argument error means the pattern itself is invalid, so its message goes to the status
        // text and the tooltip. Other kinds reach the caller.
        if (failure.Kind() != Platform::ErrorKind::Argument)
            throw;
        SetStatusText(failure.Message(), failure.Message());
        co_return;
    }

    MainWindow& window = Window();
    // The panel's members may be used after an await only while this pointer is still set, so each
    // resume tests it first.
    QPointer<MainWindow> self(&window);
    MainWindow::WorkTab* active = ActiveTab();
    const std::optional<std::int64_t> activeId = active ? std::optional<std::int64_t>(active->Id) : std::nullopt;
    const bool allTabs = AllTabsToggle->isChecked();
    // Focus is read before the first await, since it may have moved by the time the results
    // arrive. It is tested again before the first match is selected.
    const bool focusFirst = !selectAll && FindBox->hasFocus();
    std::vector<std::int64_t> order;
    // Selecting all matches works on the active tab even when the all-tabs toggle is on. Ids are
    // kept instead of pointers because a listed tab may be closed before its turn.
    if (allTabs && !selectAll) {
        for (const auto& entry : window.TabsById())
            order.push_back(entry.first);
    } else if (activeId) {
        order.push_back(*activeId);
    }

    auto source = std::make_shared<std::stop_source>();
    m_running = source;
    const std::stop_token token = source->get_token();
    // Closing down the window's token stops this search too. The callback holds its own reference
    // to the source and is unregistered when the coroutine frame goes.
    std::stop_callback linked(window.WindowToken(), [source] { source->request_stop(); });
    StopSearchButton->show();
    // Whatever way the search ends, a search still current tidies up after itself.
    struct Finally
    {
        SearchPanel* Panel;
        QPointer<MainWindow> Owner;
        std::shared_ptr<std::stop_source> Source;
        ~Finally()
        {
            // The window is tested first because the raw panel pointer must not be followed once
            // it is gone. If a newer search has put its own source in place, the button and
            // highlights now belong to that search and are left alone.
            if (!Owner || Panel->m_running != Source)
                return;
            Panel->m_running.reset();
            Panel->StopSearchButton->hide();
            Panel->RefreshSearchHighlights();
        }
    } finally{this, self, source};

    // Selecting all in the active tab while the all-tabs toggle is on leaves the existing list and
    // its entries untouched, because this run covers one tab and would replace results from the
    // others.
    const bool keepList = allTabs && selectAll;
    if (!keepList) {
        const QSignalBlocker quiet(SearchResults);
        SearchResults->clear();
        m_entries.clear();
    }
    m_regex = regex;
    SetStatusText(QStringLiteral("Поиск…"));
    bool incomplete = false;
    std::vector<EditorSearchResult> collected;
    std::int64_t total = 0;
    std::optional<EditorSearchResult> candidate;
    struct SelectAllState
    {
        Editor::SearchSummary Summary;
        QPointer<TextEdit::TextEditor> Editor;
        std::int64_t Revision = 0;
    };
    std::optional<SelectAllState> selectAllState;

    for (const std::int64_t id : order) {
        if (token.stop_requested())
            co_return;
        MainWindow::WorkTab* tab = TabById(id);
        if (!tab)
            continue;
        // An automatic search never loads a deferred tab or waits for one that is loading. It
        // skips these and tabs over the size limit, and reports the result as incomplete.
        if (automatic && (tab->DeferredTab || tab->IsLoading() || !IsAutomaticSearchSize(*tab))) {
            incomplete = true;
            continue;
        }
        if (tab->DeferredTab) {
            if (TabSearchDraftTooLarge(window, *tab->DeferredTab)) {
                incomplete = true;
                continue;
            }
            std::exception_ptr loadFailure;
            m_loadingForSearch = id;
            try {
                QCoro::Task<> load = window.ActivateDeferredCoreAsync(tab, false, false);
                co_await std::move(load);
            } catch (...) {
                // The exception is held back so that success and failure pass through the same
                // checks: the window must still exist before the loading mark is cleared, and a
                // stopped search ends without reporting the failure.
                loadFailure = std::current_exception();
            }
            if (!self)
                co_return;
            m_loadingForSearch.reset();
            if (token.stop_requested())
                co_return;
            if (loadFailure) {
                // A cancelled load or a user-class error costs just this tab's completeness. Other
                // failures end the whole search.
                if (!TabSearchIsCancelled(loadFailure) && !MainWindow::IsUserError(loadFailure))
                    std::rethrow_exception(loadFailure);
                incomplete = true;
            }
            tab = TabById(id);
            if (!tab)
                continue;
        }
        const std::shared_ptr<LogView> logView = LogViewOf(tab);
        if (tab->IsLog() || logView) {
            // A log view is searched through a snapshot of its file, on the view's own engine;
            // a typed search reads at most 16 MiB of each log.
            const std::shared_ptr<LogView> view = logView;
            // Places left in the list, shared by all tabs. A log is skipped when none are left,
            // whereas an editor document is still searched for its count. The log page asks for at
            // most 256 hits: with 1000 places left it requests 256, with 100 left it requests 100.
            const int room = ListLimit - static_cast<int>(collected.size());
            if (!view || selectAll || room <= 0) {
                incomplete = true;
                continue;
            }
            const LogView::LogSearchSnapshot snapshot = view->CaptureSearchSnapshot();
            std::optional<LogSearchPage> page;
            try {
                QCoro::Task<LogSearchPage> step = view->SearchSnapshotAsync(
                    snapshot, query, std::nullopt, std::min(room, 256), token, automatic ? LogScanBudget : NoLogScanBudget);
                page = co_await std::move(step);
            } catch (const Platform::Error& failure) {
                // Cancellation ends the search. Read, access and timeout failures leave the page
                // empty, which the check below turns into an incomplete result, and the loop moves
                // on to the next tab.
                if (failure.Kind() == Platform::ErrorKind::Cancelled)
                    co_return;
                if (!failure.IsInputOutput() && failure.Kind() != Platform::ErrorKind::AccessDenied &&
                    failure.Kind() != Platform::ErrorKind::TimeOut)
                    throw;
            }
            if (!self || token.stop_requested())
                co_return;
            tab = TabById(id);
            // Hits refer to the captured snapshot, so they are dropped if the tab closed, shows
            // another view, or the view no longer accepts that snapshot.
            if (!page || !tab || LogViewOf(tab).get() != view.get() || !view->IsSearchSnapshotCurrent(snapshot)) {
                incomplete = true;
                continue;
            }
            if (page->HasMore || page->Message)
                incomplete = true;
            // A log adds just the hits on its page to the total, so when more remain the number
            // shown is a lower bound.
            total += static_cast<std::int64_t>(page->Hits.size());
            for (const LogSearchHit& hit : page->Hits) {
                if (static_cast<int>(collected.size()) >= ListLimit)
                    break;
                EditorSearchResult result;
                result.TabId = id;
                result.LogHit = hit;
                result.LogSnapshot = snapshot;
                collected.push_back(std::move(result));
            }
            continue;
        }
        const EditorTarget target = EditorTargetOf(tab);
        // A tab without an editor counts as incomplete only if its content exists but is not
        // loaded here. Otherwise there is nothing to search.
        if (!target.Editor || !target.Editor->Document()) {
            if (tab->DeferredTab || tab->IsLoading() || TabPagedDraft(*tab))
                incomplete = true;
            continue;
        }
        // A console whose view keeps only the end of its output is searched in what it keeps.
        if (target.ShowsEndOnly)
            incomplete = true;
        QPointer<TextEdit::TextEditor> editor = target.Editor;
        TextEdit::TextDocument* document = editor->Document();
        // Results hold the document weakly, so the list does not keep a closed document alive.
        std::weak_ptr<TextEdit::TextDocument> weakDocument = target.Document;
        // The snapshot and the revision are taken with no await between them, so comparing
        // revisions later tells whether the offsets still fit the text.
        const TextEdit::TextSnapshot snapshot = document->CreateSnapshot();
        const std::int64_t revision = target.Revision;
        const int room = ListLimit - static_cast<int>(collected.size());
        const bool selectFirst = focusFirst && tab == active;
        // The first match is needed for selection even when the list is full, so room 0 still asks
        // for one hit. That hit becomes the candidate without entering the list.
        const int maximumHits = selectFirst ? std::max(room, 1) : room;
        const bool forCarets = selectAll && tab == active;
        const int caretLimit = forCarets ? CaretLimit : 0;
        const std::shared_ptr<Editor::DocumentAddOns> addOns = Editor::DocumentAddOns::For(*editor);
        const int lineCount = addOns && addOns->Minimap() ? snapshot.LineCount() : 0;
        const Editor::TextMatcher matcher(query, regex, true);
        // The full text is built inside the pool work. The snapshot and matcher are captured by
        // reference, so they must stay in this frame until the awaited work has finished.
        auto find = [&snapshot, &matcher, maximumHits, token, caretLimit, lineCount] {
            const QString text = snapshot.Text();
            return Editor::TextOperations::Find(text, matcher, maximumHits, token, caretLimit, lineCount);
        };
        std::optional<Editor::SearchSummary> summary;
        try {
            summary = co_await Platform::RunOnPool(find);
        } catch (const Platform::Error& failure) {
            if (failure.Kind() != Platform::ErrorKind::Cancelled)
                throw;
        }
        if (!self || token.stop_requested() || !summary)
            co_return;
        tab = TabById(id);
        if (!tab || !editor || editor->Document() != document) {
            incomplete = true;
            continue;
        }
        if (const EditorTarget now = EditorTargetOf(tab); now.Revision != revision || now.Editor != editor) {
            incomplete = true;
            continue;
        }
        if (addOns && addOns->Minimap())
            addOns->Minimap()->SetSearchOffsets(summary->MinimapOffsets);
        // The full count is added even when fewer hits are listed, which is why the total can
        // exceed the number of rows.
        total += summary->Count;
        if (summary->TimedOut)
            incomplete = true;
        const std::size_t first = collected.size();
        if (room > 0)
            for (const Editor::SearchHit& hit : summary->Hits) {
                if (static_cast<int>(collected.size()) >= ListLimit)
                    break;
                collected.push_back(EditorSearchResult{id, hit, revision, weakDocument});
            }
        if (selectFirst && !summary->Hits.empty())
            candidate = collected.size() > first ? collected[first]
                                                 : EditorSearchResult{id, summary->Hits.front(), revision, weakDocument};
        // The summary is moved from here, so this has to stay after the last reading of its hits.
        if (forCarets)
            selectAllState = SelectAllState{std::move(*summary), editor, revision};
    }
    if (!self || token.stop_requested())
        co_return;

    if (!keepList) {
        const QSignalBlocker quiet(SearchResults);
        for (std::size_t i = 0; i < collected.size(); ++i) {
            MainWindow::WorkTab* tab = TabById(collected[i].TabId);
            auto* item = new QListWidgetItem((tab ? tab->Title() : QString()) + QStringLiteral(" · ") +
                                             collected[i].Description());
            // The row stores its index into the entries assigned below, so both must be filled in
            // the same order.
            item->setData(Qt::UserRole, static_cast<int>(i));
            SearchResults->addItem(item);
        }
        m_entries = collected;
    }
    QString status = QStringLiteral("Найдено ") + FormatCount(total);
    if (incomplete)
        status += IncompleteText;
    QString toolTip;
    if (!keepList && total > static_cast<std::int64_t>(collected.size()))
        toolTip = QStringLiteral("В списке первые ") + FormatCount(static_cast<std::int64_t>(collected.size())) +
                  QStringLiteral(" совпадений");
    SetStatusText(status, toolTip);

    MainWindow::WorkTab* now = ActiveTab();
    if (selectAll) {
        std::shared_ptr<Editor::MultiCaretEditing> carets;
        if (now && now == active && now->Editor)
            carets = now->Editor->TextView()->BackgroundRenderers().FindByType<Editor::MultiCaretEditing>();
        // Carets are set only if the same tab is active with the same editor and revision, and the
        // editor accepts changes. Otherwise the offsets could land on different text.
        if (carets && selectAllState && TabRevision(*now) == selectAllState->Revision && now->Editor == selectAllState->Editor &&
            !now->Editor->IsReadOnly()) {
            const Editor::SearchSummary& found = selectAllState->Summary;
            // A timed-out search or one with too many matches selects nothing instead of a part of
            // them, and the status says why.
            if (found.TimedOut) {
                SetStatusText(TimedOutText);
            } else if (found.Count > CaretLimit) {
                const QString text = QStringLiteral("Найдено ") + FormatCount(found.Count) + QStringLiteral(" · максимум ") +
                                     FormatCount(CaretLimit) + QStringLiteral(" курсоров");
                SetStatusText(text, text);
            } else if (found.Carets && !found.Carets->empty()) {
                carets->SelectMatches(*found.Carets);
                SetStatusText(QStringLiteral("Выделено ") +
                              FormatCount(Editor::MultiCaretEditing::Count(*now->Editor->TextArea())));
            }
        }
    } else if (candidate && FindBox->hasFocus() && now && now->Id == candidate->TabId) {
        // The first match is selected only while the find box keeps focus and the searched tab is
        // still showing the same document at the same revision, so a late result does not move the
        // selection after the user has gone elsewhere.
        const EditorTarget shown = EditorTargetOf(now);
        if (shown.Editor && shown.Revision == candidate->Revision &&
            shown.Document == candidate->Document.lock()) {
            m_match = CurrentMatch{candidate->TabId, candidate->Hit};
            m_tabs.Closing().SelectText(now, candidate->Hit.Offset, candidate->Hit.Length, false, shown.Editor);
        }
    }
}

} // namespace Velkaris::Demo
