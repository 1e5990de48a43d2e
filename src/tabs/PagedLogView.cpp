/*
 * Adapts the log viewer's widget, Logs::LogView, to the LogView interface that document tabs use.
 * Calls go down to the widget through a QPointer and fall back to a neutral answer once it is
 * gone; three of its events come back up and are raised again as the adapter's own. Search data is
 * converted at this border: snapshots and hits go out in the tab's types and are turned back into
 * the viewer's types when the tab returns them. The two factories at the end differ in one flag,
 * which decides whether dropping the adapter also closes the widget.
 */
#include "tabs/PagedLogView.h"

#include "editor/engine/TextMatcher.h"
#include "logs/LogView.h"

#include <QPointer>

namespace Velkaris::Demo {

namespace {

// The tab's copy of a snapshot carries the view's own frozen record, which only the view
// that made it reads back.
LogView::LogSearchSnapshot Wrap(const Logs::LogSearchSnapshot& snapshot)
{
    // The plain fields are for the tab to read; Frozen() looks at Reader alone, so changing the
    // others does not alter what a later search runs on. The witness bytes become lowercase hex
    // text, for example 0A FF gives "0aff", and a missing witness gives a null string.
    LogView::LogSearchSnapshot wrapped;
    wrapped.Generation = snapshot.Generation;
    wrapped.Length = snapshot.Length;
    wrapped.HiddenOffset = snapshot.HiddenOffset;
    wrapped.PrefixWitness = snapshot.PrefixWitness ? QString::fromLatin1(snapshot.PrefixWitness->toHex()) : QString();
    wrapped.Reader = std::make_shared<const Logs::LogSearchSnapshot>(snapshot);
    wrapped.Levels = snapshot.Levels;
    return wrapped;
}

std::shared_ptr<const Logs::LogSearchSnapshot> Frozen(const LogView::LogSearchSnapshot& snapshot)
{
    // The cast checks nothing: Reader must be null or come from Wrap(). A null Reader stays null,
    // which is why the callers test the result before they dereference it.
    return std::static_pointer_cast<const Logs::LogSearchSnapshot>(snapshot.Reader);
}

LogSearchHit ToTabHit(const Logs::LogSearchHit& hit)
{
    // The values are matched to the fields by position, so this list has to follow the declaration
    // order of the tab's LogSearchHit.
    return LogSearchHit{hit.Offset,
                        hit.LineNumber,
                        hit.Preview.ToString(),
                        hit.MatchIndex,
                        hit.MatchLength,
                        hit.LineLengthBytes,
                        hit.LineDigest.ToString(),
                        hit.WasIncomplete};
}

Logs::LogSearchHit ToViewHit(const LogSearchHit& hit)
{
    // The reverse of ToTabHit: preview and digest are rebuilt from their text, so that the view
    // gets back a hit it can compare with the file. A field added to one conversion has to be
    // added to the other, or it is lost on the way back.
    Logs::LogSearchHit converted;
    converted.Offset = hit.Offset;
    converted.LineNumber = hit.LineNumber;
    converted.Preview = Logs::SearchPreview(hit.Preview);
    converted.MatchIndex = hit.MatchIndex;
    converted.MatchLength = hit.MatchLength;
    converted.LineLengthBytes = std::int32_t(hit.LineLengthBytes);
    converted.LineDigest = Logs::SearchDigest::FromString(hit.LineDigest);
    converted.WasIncomplete = hit.WasIncomplete;
    return converted;
}

// Forwards the tab's calls to the view.
class PagedLogView final : public LogView
{
public:
    PagedLogView(Logs::LogView* view, bool owned) : m_view(view), m_owned(owned)
    {
        // These handlers capture this, so they must not outlive the adapter; m_connections holds
        // them for the destructor to cut.
        m_connections += view->StatusChanged().Add([this](const QString& text) { m_statusChanged.Raise(text); });
        m_connections += view->TextPositionChanged().Add([this] { m_textPositionChanged.Raise(); });
        m_connections += view->PageStateChanged().Add([this] { m_pageStateChanged.Raise(); });
    }
    ~PagedLogView() override
    {
        // Cut before Close(), so that anything the view raises while closing no longer reaches an
        // adapter that is being destroyed.
        m_connections.Clear();
        if (m_view && m_owned) {
            // Once the widget has a parent, that parent deletes it and closing is all that is left
            // to do here.
            m_view->Close();
            // A view no tab took is ours to delete.
            if (m_view->parent() == nullptr)
                delete m_view.data();
        }
    }

    QWidget* Widget() override { return m_view; }
    // A view that is gone counts as loaded, otherwise a caller waiting for its first load would
    // wait for something that can no longer happen.
    bool FirstLoadFinished() const override { return !m_view || m_view->FirstLoadFinished(); }
    QCoro::Task<> FirstLoadAsync() override
    {
        if (m_view)
            co_await m_view->FirstLoadAsync();
    }
    bool WordWrap() const override { return m_view && m_view->WordWrap(); }
    void SetWordWrap(bool on) override
    {
        if (m_view)
            m_view->SetWordWrap(on);
    }
    void SetFont(const QString& family, double size) override
    {
        if (m_view)
            m_view->SetFont(family, size);
    }
    bool AutoRefresh() const override { return m_view && m_view->AutoRefresh(); }
    void SetAutoRefresh(bool on) override
    {
        if (m_view)
            m_view->SetAutoRefresh(on);
    }
    void SetStatus(const QString& text) override
    {
        if (m_view)
            m_view->SetStatus(text);
    }
    std::optional<Position> TextPosition() const override
    {
        if (!m_view)
            return std::nullopt;
        const std::optional<Logs::LogView::Position> position = m_view->TextPosition();
        if (!position)
            return std::nullopt;
        return Position{position->Line, position->SelectionLength, position->OnPage};
    }
    std::optional<Logs::LineCount> DisplayLineCount() const override
    {
        return m_view ? m_view->DisplayLineCount() : std::nullopt;
    }
    std::optional<Logs::LineCount> KnownLineCount() const override
    {
        return m_view ? m_view->KnownLineCount() : std::nullopt;
    }
    std::optional<Logs::FileOffset> CurrentOffset() const override
    {
        return m_view ? m_view->CurrentOffset() : std::nullopt;
    }
    Logs::ByteCount FileLength() const override { return m_view ? m_view->FileLength() : Logs::ByteCount(); }
    TextEncodingKind Encoding() const override { return m_view ? m_view->Encoding() : TextEncodingKind::Utf8; }
    Logs::LogTabState CaptureState() const override { return m_view ? m_view->CaptureState() : Logs::LogTabState{}; }
    std::optional<Logs::PendingPageEdit> CapturePendingPageEdit() const override
    {
        return m_view ? m_view->CapturePendingPageEdit() : std::nullopt;
    }

    // A closed view may still exist as a widget, so IsClosed() is tested as well as the pointer
    // before the filter is offered.
    bool CanFilterLevels() const override { return m_view && !m_view->IsClosed() && m_view->CanFilterLevels(); }
    void OpenLevelFilter() override
    {
        if (m_view)
            m_view->OpenInlineLevelFilter();
    }
    bool EditLoadedPages() const override { return m_view && m_view->EditLoadedPages(); }
    // False for a view that is gone, which PageEdits takes as nothing left to settle and lets its
    // caller go on.
    bool HasPendingEdit() const override { return m_view && m_view->HasPendingEdit(); }
    bool PageSaveRunning() const override { return m_view && m_view->PageSaveRunning(); }
    bool HasPageEditor() const override { return m_view && m_view->VisiblePageEditor() != nullptr; }
    QCoro::Task<> SavePageEditAsync() override
    {
        if (m_view)
            co_await m_view->SavePageEditAsync();
    }
    void DiscardPageEdits() override
    {
        if (m_view)
            m_view->DiscardPageEdits();
    }
    void RestorePageCaret(std::int32_t caretOffset, bool focus) override
    {
        if (m_view)
            m_view->RestorePageCaret(caretOffset, focus);
    }
    void FocusPageEditor() override
    {
        if (m_view)
            m_view->FocusPageEditor();
    }
    bool TryBeginModeSwitch() override { return m_view && m_view->TryBeginModeSwitch(); }
    void EndModeSwitch() override
    {
        if (m_view)
            m_view->EndModeSwitch();
    }
    void SetPageDraftCallback(std::function<void(const QString&)> callback) override
    {
        if (m_view)
            m_view->SetPageDraftKeeper(std::move(callback));
    }
    void SetDraftPageSaved(DraftPageSavedHandler handler) override
    {
        // The lambda is kept by the view and may outlive this adapter, so it owns the handler and
        // captures nothing else.
        if (m_view)
            m_view->SetDraftPageSaver([handler = std::move(handler)](QString file, QString sha256, Logs::FileOffset page,
                                                                     std::int32_t caret, bool focus, std::stop_token token) {
                return handler(std::move(file), std::move(sha256), page, caret, focus, std::move(token));
            });
    }

    void Close() override
    {
        if (m_view)
            m_view->Close();
    }
    void SetWindowCloseInputBlocked(bool blocked) override
    {
        if (m_view)
            m_view->SetWindowCloseInputBlocked(blocked);
    }
    void ReportConsoleDisconnected(const QString& message) override
    {
        if (m_view)
            m_view->ReportConsoleDisconnected(message);
    }

    void FocusSearch() override
    {
        if (m_view)
            m_view->FocusSearch();
    }
    bool CloseSearch() override { return m_view && m_view->CloseSearch(); }
    QCoro::Task<> NavigateMatchAsync(bool backward) override
    {
        if (m_view)
            co_await m_view->NavigateMatchAsync(backward);
    }
    LogSearchSnapshot CaptureSearchSnapshot() const override
    {
        // An empty snapshot carries no frozen record, so the search and navigation methods below
        // turn it down instead of running on it.
        if (!m_view)
            return {};
        return Wrap(m_view->CaptureSearchSnapshot());
    }
    bool IsSearchSnapshotCurrent(const LogSearchSnapshot& snapshot) const override
    {
        const auto frozen = Frozen(snapshot);
        return m_view && frozen && m_view->IsSearchSnapshotCurrent(*frozen);
    }
    QCoro::Task<LogSearchPage> SearchSnapshotAsync(LogSearchSnapshot snapshot, Editor::SearchOptions options,
                                                   std::optional<Logs::FileOffset> cursor, int maximumHits,
                                                   std::stop_token token, std::int64_t scanLimit) override
    {
        // Kept in this coroutine's frame, the pointer holds the snapshot alive while the search
        // step works on it.
        const auto frozen = Frozen(snapshot);
        // Without a view or a frozen record the tab gets an empty, final page with the message
        // that the log changed, not an exception.
        if (!m_view || !frozen)
            co_return LogSearchPage{{}, std::nullopt, false, Logs::LogSnapshots::ChangedMessage()};
        // The tab knows a cursor only as a file offset, so a continued search starts afresh from
        // that offset; none leaves the start to the view.
        std::optional<Logs::LogSearchCursor> from;
        if (cursor)
            from = Logs::LogSearchCursor::Fresh(*cursor);
        QCoro::Task<Logs::LogSearchPage> step =
            m_view->SearchSnapshotAsync(*frozen, std::move(options), std::move(from), maximumHits, token, scanLimit);
        const Logs::LogSearchPage found = co_await std::move(step);
        LogSearchPage page;
        for (const Logs::LogSearchHit& hit : found.Hits)
            page.Hits.push_back(ToTabHit(hit));
        // Only a cursor at a line start can be handed on as a plain offset.
        if (found.NextCursor && found.NextCursor->LineOffset.Value == -1 && found.NextCursor->PendingText.isEmpty())
            page.NextCursor = found.NextCursor->Offset;
        // HasMore is true only together with a cursor to go on from. A next cursor at offset 4096
        // with LineOffset -1 and no pending text is passed on as 4096; with LineOffset 20 it is
        // dropped above, and HasMore becomes false with it.
        page.HasMore = found.HasMore && page.NextCursor.has_value();
        page.Message = found.Message;
        co_return page;
    }
    QCoro::Task<bool> NavigateToSearchHitAsync(LogSearchSnapshot snapshot, LogSearchHit hit, std::stop_token token,
                                               bool select) override
    {
        const auto frozen = Frozen(snapshot);
        if (!m_view || !frozen)
            co_return false;
        QCoro::Task<bool> open = m_view->NavigateToSearchHitAsync(*frozen, ToViewHit(hit), token, select);
        co_return co_await std::move(open);
    }
    void SetWorkspaceSearchMatch(std::optional<LogSearchHit> hit, Logs::ByteCount length) override
    {
        if (!m_view)
            return;
        m_view->SetWorkspaceSearchMatch(hit ? std::optional<Logs::LogSearchHit>(ToViewHit(*hit)) : std::nullopt, length);
    }

private:
    // Turns null by itself when the widget's parent deletes it, which can happen while the tab
    // still holds this adapter; hence the test before each use.
    QPointer<Logs::LogView> m_view;
    // A borrowed view (a console tab's) is closed and deleted by its owner alone.
    bool m_owned = true;
    TextEdit::EventConnections m_connections;
};

} // namespace

std::shared_ptr<LogView> MakePagedLogView(const QString& path, std::optional<TextEncodingKind> encoding,
                                          const Logs::LogTabState& state, const std::optional<QString>& title,
                                          std::optional<std::int64_t> lineCountHint, QObject* console)
{
    // Created without a parent: until a tab places the widget somewhere, the adapter made below is
    // the one that has to delete it.
    auto* view = new Logs::LogView(path, encoding, state, title,
                                   lineCountHint ? std::optional(Logs::LineCount(*lineCountHint)) : std::nullopt, console);
    return std::make_shared<PagedLogView>(view, true);
}

std::shared_ptr<LogView> MakeBorrowedLogView(Logs::LogView* view)
{
    // With false the destructor only cuts the event connections and leaves the widget as it is.
    return std::make_shared<PagedLogView>(view, false);
}

} // namespace Velkaris::Demo
