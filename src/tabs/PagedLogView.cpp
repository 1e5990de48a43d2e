#include "tabs/PagedLogView.h"

#include "logs/LogView.h"

#include <QPointer>

namespace Velkaris::Demo {

namespace {

// Forwards the tab's calls to the view. What later parts of the log viewer bring (page
// editing and its saving, search) answers as a view without them: nothing found, nothing
// to save.
class PagedLogView final : public LogView
{
public:
    explicit PagedLogView(Logs::LogView* view) : m_view(view)
    {
        m_connections += view->StatusChanged().Add([this](const QString& text) { m_statusChanged.Raise(text); });
        m_connections += view->TextPositionChanged().Add([this] { m_textPositionChanged.Raise(); });
    }
    ~PagedLogView() override
    {
        m_connections.Clear();
        if (m_view) {
            m_view->Close();
            // A view no tab took is ours to delete.
            if (m_view->parent() == nullptr)
                delete m_view.data();
        }
    }

    QWidget* Widget() override { return m_view; }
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
    std::optional<std::int64_t> DisplayLineCount() const override
    {
        return m_view ? m_view->DisplayLineCount() : std::nullopt;
    }
    std::optional<std::int64_t> KnownLineCount() const override
    {
        return m_view ? m_view->KnownLineCount() : std::nullopt;
    }
    std::optional<std::int64_t> CurrentOffset() const override
    {
        return m_view ? m_view->CurrentOffset() : std::nullopt;
    }
    std::int64_t FileLength() const override { return m_view ? m_view->FileLength() : 0; }
    TextEncodingKind Encoding() const override { return m_view ? m_view->Encoding() : TextEncodingKind::Utf8; }
    Logs::LogTabState CaptureState() const override { return m_view ? m_view->CaptureState() : Logs::LogTabState{}; }

    bool CanFilterLevels() const override { return m_view && !m_view->IsClosed() && m_view->CanFilterLevels(); }
    void OpenLevelFilter() override
    {
        if (m_view)
            m_view->OpenInlineLevelFilter();
    }
    bool EditLoadedPages() const override { return m_view && m_view->EditPages(); }
    bool HasPendingEdit() const override { return m_view && m_view->HasPendingEdit(); }
    bool HasPageEditor() const override { return false; }
    QCoro::Task<> SavePageEditAsync() override { co_return; }
    void DiscardPageEdits() override {}
    void RestorePageCaret(std::int32_t, bool) override {}
    void FocusPageEditor() override {}
    bool TryBeginModeSwitch() override { return m_view && !m_view->IsBusy() && !m_view->IsClosed(); }
    void EndModeSwitch() override {}
    void SetPageDraftCallback(std::function<void(const QString&)> callback) override
    {
        if (m_view)
            m_view->SetPageDraftKeeper(std::move(callback));
    }
    void SetDraftPageSaved(DraftPageSavedHandler) override {}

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

    void FocusSearch() override {}
    bool CloseSearch() override { return false; }
    QCoro::Task<> NavigateMatchAsync(bool) override { co_return; }
    LogSearchSnapshot CaptureSearchSnapshot() const override
    {
        LogSearchSnapshot snapshot;
        snapshot.Length = FileLength();
        snapshot.HiddenOffset = m_view ? m_view->HiddenOffset() : 0;
        return snapshot;
    }
    bool IsSearchSnapshotCurrent(const LogSearchSnapshot&) const override { return false; }
    QCoro::Task<LogSearchPage> SearchSnapshotAsync(LogSearchSnapshot, Editor::SearchOptions, std::optional<std::int64_t>,
                                                   int, std::stop_token, std::int64_t) override
    {
        co_return LogSearchPage{};
    }
    QCoro::Task<bool> NavigateToSearchHitAsync(LogSearchSnapshot, LogSearchHit, std::stop_token, bool) override
    {
        co_return false;
    }
    void SetWorkspaceSearchMatch(std::optional<LogSearchHit>, std::int64_t) override {}

private:
    QPointer<Logs::LogView> m_view;
    TextEdit::EventConnections m_connections;
};

} // namespace

std::shared_ptr<LogView> MakePagedLogView(const QString& path, std::optional<TextEncodingKind> encoding,
                                          const Logs::LogTabState& state, const std::optional<QString>& title,
                                          std::optional<std::int64_t> lineCountHint, QObject* console)
{
    auto* view = new Logs::LogView(path, encoding, state, title, lineCountHint, console);
    return std::make_shared<PagedLogView>(view);
}

} // namespace Velkaris::Demo
