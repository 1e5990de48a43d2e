// The log view's search bar: search steps of at most 32 hits over a frozen snapshot of the
// file, "Ещё" for the next step, the list of hits, and moving between hits, each opened only
// after the file and the hit's line are proven unchanged.

#include "logs/LogView.h"

#include "editor/engine/TextMatcher.h"
#include "logs/LogSearchList.h"
#include "platform/Errors.h"
#include "platform/LineNumbers.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <coroutine>

namespace Velkaris::Demo::Logs {

namespace {

const QString SearchChangedText = QStringLiteral("Файл изменился. Повторите поиск.");
const QString SearchStoppedText = QStringLiteral("Поиск остановлен");
const QString SearchLargeFileText = QStringLiteral("Нажмите «Найти» для поиска по большому файлу");
constexpr int SearchDebounceMs = 250;
constexpr int SearchOpenMinBytes = 131072;
constexpr int SearchOpenMaxBytes = 1048576;

bool SearchReportedError(const Platform::Error& error)
{
    using Platform::ErrorKind;
    return error.IsInputOutput() || error.Kind() == ErrorKind::AccessDenied || error.Kind() == ErrorKind::Argument
        || error.Kind() == ErrorKind::ArgumentNull || error.Kind() == ErrorKind::ArgumentOutOfRange
        || error.Kind() == ErrorKind::TimeOut;
}

// One turn of the event loop, so that text just set has been laid out. (Awaiting QTimer's
// timeout through QCoro would bind its private signal tag by a null reference.)
struct SearchLayoutPass
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const { QTimer::singleShot(0, [waiting] { waiting.resume(); }); }
    void await_resume() const noexcept {}
};

} // namespace

void LogView::ConfigureSearch()
{
    m_searchDebounce = new QTimer(this);
    m_searchDebounce->setSingleShot(true);
    m_searchDebounce->setInterval(SearchDebounceMs);
    connect(m_searchDebounce, &QTimer::timeout, this, [this] {
        if (!m_closed && FileLength() < AutomaticSearchLimit)
            Launch(SearchAsync(false, true));
    });

    // The hits: a short scrolling list under the search row.
    m_searchList = std::make_unique<LogSearchList>();
    if (auto* rows = qobject_cast<QVBoxLayout*>(m_ui.SearchBorder->layout()))
        rows->insertWidget(1, m_searchList->Widget());

    connect(m_ui.SearchBox, &QLineEdit::textEdited, this, [this] { ScheduleSearch(); });
    connect(m_ui.SearchBox, &QLineEdit::returnPressed, this, [this] { Launch(SearchAsync(false, true)); });
    for (QPushButton* option : {m_ui.RegexOption, m_ui.MatchCaseOption, m_ui.WholeWordOption})
        connect(option, &QPushButton::toggled, this, [this] { ScheduleSearch(); });
    connect(m_ui.FindButton, &QPushButton::clicked, this, [this] {
        m_ui.SearchBox->setFocus(Qt::OtherFocusReason);
        Launch(SearchAsync(false, true));
    });
    connect(m_ui.MoreButton, &QPushButton::clicked, this, [this] { Launch(SearchAsync(true, false)); });
    connect(m_ui.StopSearchButton, &QPushButton::clicked, this, [this] { StopSearch(); });
    connect(m_ui.CloseSearchButton, &QPushButton::clicked, this, [this] { CloseSearch(); });
    connect(m_ui.SearchButton, &QPushButton::clicked, this, [this] { FocusSearch(); });
    connect(m_ui.JumpPercentButton, &QPushButton::clicked, this, [this] { Launch(JumpByPercentageAsync()); });
    connect(m_ui.PercentBox, &QLineEdit::returnPressed, this, [this] { Launch(JumpByPercentageAsync()); });
    connect(m_ui.TimeButton, &QPushButton::clicked, this, [this] { Launch(JumpToTimeAsync()); });

    // The jumps and the search are reachable now: their controls show.
    for (QWidget* control : std::initializer_list<QWidget*>{m_ui.PercentBox, m_ui.JumpPercentButton, m_ui.TimeButton, m_ui.SearchButton,
                                                             m_ui.SearchBorder}) {
        std::erase(m_ui.NotYetShown, control);
        control->setVisible(control != m_ui.SearchBorder || m_searchVisible);
    }
    m_ui.TimeButton->setToolTip(QStringLiteral("Перейти к первой записи не раньше времени из поля поиска"));
    m_ui.TimeButton->setAccessibleName(QStringLiteral("Ко времени"));
    m_ui.JumpPercentButton->setAccessibleName(QStringLiteral("Перейти, %"));
    m_ui.SearchButton->setToolTip(QStringLiteral("Поиск в логе (Ctrl+F)"));
}

void LogView::RefreshSearchButtons()
{
    if (!m_searchList)
        return;
    const bool running = m_search.Running();
    m_ui.FindButton->setEnabled(Free() && !running);
    m_ui.MoreButton->setEnabled(Free() && !running && m_search.HasMore());
    m_ui.StopSearchButton->setVisible(running);
}

bool LogView::SearchVisible() const
{
    return m_ui.SearchPanel != nullptr && !m_ui.SearchPanel->isHidden();
}

QString LogView::SearchStatusText() const
{
    return m_ui.SearchStatus->text();
}

void LogView::ScheduleSearch()
{
    if (!m_searchList)
        return;
    StopSearch();
    m_search.Stop(true);
    ClearSearchResults();
    m_ui.SearchStatus->clear();
    m_ui.SearchStatus->setToolTip(QString());
    RefreshButtons();
    if (!SearchVisible() || m_ui.SearchBox->text().isEmpty() || m_closed)
        return;
    if (FileLength() >= AutomaticSearchLimit) {
        m_ui.SearchStatus->setText(SearchLargeFileText);
        return;
    }
    m_searchDebounce->start();
}

void LogView::StopSearch()
{
    if (!m_searchList)
        return;
    m_searchDebounce->stop();
    m_search.Stop();
}

void LogView::ClearSearchResults()
{
    if (!m_searchList)
        return;
    m_search.Clear();
    m_searchList->Clear();
    UpdateMinimapSearch();
}

void LogView::SetSearchStatus(const QString& text)
{
    m_ui.SearchStatus->setText(text);
    m_ui.SearchStatus->setToolTip(text);
    SetStatus(text);
}

void LogView::AddSearchResultEntry(const LogSearchHit& hit)
{
    // The entry belongs to the snapshot it was found on: after a new search it does nothing.
    const std::optional<LogSearchSnapshot> snapshot = m_search.Snapshot();
    m_searchList->Add(hit, [self = QPointer<LogView>(this), snapshot, hit] {
        if (!self || self->m_closed || !snapshot || !self->m_search.Holds(*snapshot))
            return;
        self->Launch([](LogView* view, LogSearchSnapshot found, LogSearchHit opened) -> QCoro::Task<> {
            co_await view->NavigateToSearchHitAsync(std::move(found), std::move(opened), std::nullopt, true);
        }(self, *snapshot, hit));
    });
}

QCoro::Task<> LogView::SearchAsync(bool more, bool openFirst)
{
    if (!m_searchList)
        co_return;
    m_searchDebounce->stop();
    const QString text = m_ui.SearchBox->text();
    if (text.isEmpty()) {
        SetSearchStatus(QStringLiteral("Введите текст для поиска."));
        co_return;
    }
    if (m_closed || m_paging.Busy() || HasPendingEdit())
        co_return;
    if (more && m_search.Snapshot() && !IsSearchSnapshotCurrent(*m_search.Snapshot())) {
        ClearSearchResults();
        SetSearchStatus(SearchChangedText);
        co_return;
    }

    const std::shared_ptr<std::stop_source> source = m_search.BeginSearch();
    const std::stop_callback linked(m_lifetimeCancel.get_token(), [source] { source->request_stop(); });
    const std::stop_token token = source->get_token();
    const std::int64_t generation = m_model->Generation();
    QPointer<LogView> self(this);

    if (!more || text != m_search.SearchedText())
        ClearSearchResults();
    m_search.SetSearchedText(text);
    const Editor::SearchOptions options{text, m_ui.RegexOption->isChecked(), m_ui.MatchCaseOption->isChecked(),
                                        m_ui.WholeWordOption->isChecked()};
    RefreshButtons();
    SetSearchStatus(QStringLiteral("Поиск в логе…"));
    const LogSearchSession::Step begun = m_search.BeginStep(more, CaptureSearchSnapshot());
    const LogSearchSnapshot snapshot = begun.Snapshot;
    const std::optional<LogSearchCursor> cursor = begun.Cursor;

    try {
        QCoro::Task<LogSearchPage> step =
            SearchSnapshotAsync(snapshot, options, cursor, SearchStepHits, token, LogSnapshots::NoScanLimit);
        const LogSearchPage page = co_await std::move(step);
        if (!self || m_closed || token.stop_requested() || m_model->Generation() != generation) {
        } else if (!IsSearchSnapshotCurrent(snapshot) || page.Message == SearchChangedText) {
            ClearSearchResults();
            SetSearchStatus(SearchChangedText);
        } else {
            m_search.AddPage(page);
            for (const LogSearchHit& hit : page.Hits)
                AddSearchResultEntry(hit);
            UpdateMinimapSearch();
            ApplySearchHitLines();
            QString status;
            if (m_search.Hits().empty())
                status = QStringLiteral("Совпадений не найдено.");
            else
                status = QStringLiteral("Найдено ") + LineNumbers::Format(std::int64_t(m_search.Hits().size()));
            if (m_search.HasMore())
                status += QStringLiteral(" · нажмите «Ещё»");
            if (page.Message)
                status += QStringLiteral(" · ") + *page.Message;
            SetSearchStatus(status);

            if (openFirst && !more && !page.Hits.empty() && m_ui.SearchBox->hasFocus()) {
                QCoro::Task<> idle = PageLoadIdleAsync();
                co_await std::move(idle);
                if (self && !token.stop_requested() && m_ui.SearchBox->hasFocus() && m_search.Holds(snapshot)) {
                    QCoro::Task<bool> open = OpenSearchHitAsync(page.Hits.front(), snapshot, token, true);
                    co_await std::move(open);
                }
            }
        }
    } catch (const Platform::Error& error) {
        if (self && error.Kind() == Platform::ErrorKind::Cancelled) {
            if (!m_closed && SearchVisible() && m_search.IsSearch(source))
                SetSearchStatus(SearchStoppedText);
        } else if (self && SearchReportedError(error)) {
            if (m_search.IsSearch(source))
                SetSearchStatus(QStringLiteral("Поиск остановлен. ") + error.Message());
        } else {
            if (self && m_search.EndSearch(source))
                RefreshButtons();
            throw;
        }
    }
    if (self && m_search.EndSearch(source))
        RefreshButtons();
}

QCoro::Task<> LogView::NavigateMatchAsync(bool backward)
{
    if (m_closed || m_paging.Busy() || HasPendingEdit() || !m_searchList)
        co_return;
    if (m_ui.SearchBox->text().isEmpty()) {
        FocusSearch();
        co_return;
    }
    QPointer<LogView> self(this);
    if (m_search.Hits().empty()) {
        QCoro::Task<> first = SearchAsync(false, false);
        co_await std::move(first);
    } else if (!backward && m_search.SelectedHit() >= int(m_search.Hits().size()) - 1 && m_search.HasMore()) {
        QCoro::Task<> next = SearchAsync(true, false);
        co_await std::move(next);
    }
    if (!self || m_closed)
        co_return;
    const std::optional<std::size_t> target = m_search.NextHit(backward);
    if (!target)
        co_return;
    if (!m_search.Snapshot() || !IsSearchSnapshotCurrent(*m_search.Snapshot())) {
        ClearSearchResults();
        SetSearchStatus(SearchChangedText);
        co_return;
    }
    QCoro::Task<bool> open = NavigateToSearchHitAsync(*m_search.Snapshot(), m_search.Hits()[*target],
                                                      std::nullopt, true);
    co_await std::move(open);
}

QCoro::Task<bool> LogView::NavigateToSearchHitAsync(LogSearchSnapshot snapshot, LogSearchHit hit,
                                                    std::optional<std::stop_token> token, bool select)
{
    if (m_closed || !m_searchList)
        co_return false;
    const std::shared_ptr<std::stop_source> source = m_search.BeginOpening(select);
    const std::stop_callback byView(m_lifetimeCancel.get_token(), [source] { source->request_stop(); });
    std::optional<std::stop_callback<std::function<void()>>> byCaller;
    if (token)
        byCaller.emplace(*token, std::function<void()>([source] { source->request_stop(); }));
    QPointer<LogView> self(this);
    bool result = false;
    try {
        QCoro::Task<> idle = PageLoadIdleAsync();
        co_await std::move(idle);
        if (self && !source->stop_requested() && !HasPendingEdit() && !m_paging.Busy()
            && (select || IsSearchSnapshotCurrent(snapshot))) {
            QCoro::Task<bool> open = OpenSearchHitAsync(std::move(hit), std::move(snapshot), source->get_token(), select);
            result = co_await std::move(open);
        }
    } catch (const Platform::Error& error) {
        if (error.Kind() != Platform::ErrorKind::Cancelled || !source->stop_requested())
            throw;
        result = false;
    }
    if (self)
        m_search.EndOpening(source);
    co_return result;
}

QCoro::Task<bool> LogView::OpenSearchHitAsync(LogSearchHit hit, LogSearchSnapshot snapshot, std::stop_token token, bool select)
{
    if (!IsSearchSnapshotCurrent(snapshot)) {
        ClearSearchResults();
        SetSearchStatus(SearchChangedText);
        co_return false;
    }
    if (!IsSearchHitCurrent(snapshot, hit))
        co_return RemoveStaleSearchHit(hit);
    if (m_closed || m_paging.Busy() || HasPendingEdit())
        co_return false;
    StopFollowingEnd();
    // Until a filtered view exists, a hit found under a level mask opens in the page view.
    const bool filtered = false;
    QPointer<LogView> self(this);

    if (!FindDisplayedSearchOffset(hit, filtered)) {
        const int budget = int(std::clamp<std::int64_t>(hit.LineLengthBytes, SearchOpenMinBytes, SearchOpenMaxBytes));
        const LogFileStamp now = ReadFileStamp(m_model->Path(), m_model->File()->Fd.Get());
        if (now.Identity != snapshot.Stamp.Identity)
            co_return false;
        QCoro::Task<> load = LoadPageAsync(hit.Offset, true, PagePosition::Top, budget, token);
        co_await std::move(load);
        if (!self)
            co_return false;
    }
    co_await SearchLayoutPass{};
    if (!self || m_closed || token.stop_requested())
        co_return false;
    if (select && !m_search.Holds(snapshot))
        co_return false;
    if (snapshot.Levels != SearchLevelMask())
        co_return false;
    if (!IsSearchSnapshotCurrent(snapshot)) {
        ClearSearchResults();
        SetSearchStatus(SearchChangedText);
        co_return false;
    }
    if (!IsSearchHitCurrent(snapshot, hit))
        co_return RemoveStaleSearchHit(hit);
    if (HasPendingEdit())
        co_return false;
    const std::optional<int> found = FindDisplayedSearchOffset(hit, filtered);
    if (!found)
        co_return false;

    if (select) {
        m_search.Opened(hit);
        UpdateMinimapSearch();
    }
    m_ui.LogText->Select(*found, hit.MatchLength);
    co_return true;
}

std::optional<int> LogView::FindDisplayedSearchOffset(const LogSearchHit& hit, bool filtered) const
{
    if (filtered || !m_paging.CurrentPage() || m_paging.CurrentPage()->RowList().empty()
        || m_paging.CurrentPage()->RowList().front().StartOffset != hit.Offset)
        return std::nullopt;
    const QString text = m_ui.LogText->Document()->Text();
    const qsizetype base = 0;
    qsizetype end = base;
    while (end < text.size() && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r'))
        ++end;
    const QStringView line = QStringView(text).sliced(base, end - base);
    if (hit.MatchIndex < 0 || hit.MatchLength < 0 || line.size() - hit.MatchLength < hit.MatchIndex)
        return std::nullopt;
    if (SearchDigest::Of(line) != hit.LineDigest)
        return std::nullopt;
    return int(base + hit.MatchIndex);
}

bool LogView::RemoveStaleSearchHit(const LogSearchHit& hit)
{
    if (const std::optional<std::size_t> index = m_search.RemoveHit(hit))
        m_searchList->Remove(*index);
    UpdateMinimapSearch();
    SetSearchStatus(QStringLiteral("Строка изменилась после поиска. Повторите поиск для этой строки."));
    return false;
}

void LogView::FocusSearch()
{
    if (m_closed || HasPendingEdit() || !m_searchList)
        return;
    if (!m_ui.SearchBox->hasFocus()) {
        const QString selected = m_ui.LogText->TextArea()->Selection()->GetText();
        if (!selected.isEmpty()) {
            const QSignalBlocker quiet(m_ui.RegexOption);
            m_ui.RegexOption->setChecked(false);
            m_ui.SearchBox->setText(selected);
        }
    }
    m_ui.SearchPanel->setVisible(true);
    m_searchVisible = true;
    m_ui.SearchBox->setFocus(Qt::ShortcutFocusReason);
    m_ui.SearchBox->selectAll();
    if (m_search.Hits().empty() && !m_search.Running())
        ScheduleSearch();
}

bool LogView::CloseSearch()
{
    if (!SearchVisible())
        return false;
    m_ui.SearchPanel->setVisible(false);
    m_searchVisible = false;
    StopSearch();
    m_ui.LogText->setFocus(Qt::OtherFocusReason);
    return true;
}

void LogView::ApplySearchHitLines()
{
    if (m_closed)
        return;
    if (m_paging.CurrentPage() && !m_pageEdit->Current() && !m_pageLines.First())
        UpdatePageLineNumbers(*m_paging.CurrentPage(), std::nullopt);
    m_levelFilter->SearchLinesChanged();
}

} // namespace Velkaris::Demo::Logs
