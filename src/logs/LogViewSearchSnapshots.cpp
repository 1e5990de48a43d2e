// Search snapshots of the log view: the frozen description every search of the view runs
// against (its own search bar, the jump to a time, the window's search over every tab), the
// checks that tell whether results found on one may still be used, and one search step on
// the pool.

#include "logs/LogView.h"

#include "editor/engine/TextMatcher.h"
#include "logs/LogMinimap.h"
#include "logs/engine/LogLineIndex.h"
#include "platform/Errors.h"
#include "platform/Pool.h"

namespace Velkaris::Demo::Logs {

namespace {

LogSearchPage SnapshotMessagePage(const QString& message)
{
    LogSearchPage page;
    page.Message = message;
    return page;
}

} // namespace

LogView::LogSearchSnapshot LogView::CaptureSearchSnapshot() const
{
    return m_model->CaptureSnapshot(m_proof.Stamp(), SearchLevelMask());
}

bool LogView::IsSearchSnapshotCurrent(const LogSearchSnapshot& snapshot) const
{
    return !m_closed && m_model->IsSnapshotCurrent(snapshot, SearchLevelMask());
}

bool LogView::IsSearchHitCurrent(const LogSearchSnapshot& snapshot, const LogSearchHit& hit) const
{
    return m_model->IsHitCurrent(snapshot, hit);
}

QCoro::Task<LogSearchPage> LogView::SearchSnapshotAsync(LogSearchSnapshot snapshot, Editor::SearchOptions options,
                                                        std::optional<LogSearchCursor> cursor, int maxResults,
                                                        std::stop_token token, std::int64_t maxScanBytes)
{
    LogSnapshots::CheckStepArguments(maxResults, maxScanBytes);
    if (!IsSearchSnapshotCurrent(snapshot))
        co_return SnapshotMessagePage(LogSnapshots::ChangedMessage());

    // The step ends with the caller's token or with the view.
    const std::stop_token lifetime = m_lifetimeCancel.get_token();
    auto linked = std::make_shared<std::stop_source>();
    const std::stop_callback byCaller(token, [linked] { linked->request_stop(); });
    const std::stop_callback byView(lifetime, [linked] { linked->request_stop(); });
    const std::stop_token stepToken = linked->get_token();
    const std::shared_ptr<const LogLineIndex> index = m_model->Index();
    QPointer<LogView> self(this);

    std::optional<LogSearchPage> page;
    auto step = [&page, &snapshot, index, &options, &cursor, maxResults, maxScanBytes, stepToken] {
        page = LogSnapshots::SearchFile(snapshot, index.get(), options, cursor, maxResults, maxScanBytes, stepToken);
    };
    try {
        co_await Platform::RunOnPool(step);
    } catch (const Platform::Error& error) {
        // Closing the view ends its steps with a page that says so; the caller's own
        // cancellation reaches the caller.
        if (error.Kind() == Platform::ErrorKind::Cancelled && lifetime.stop_requested() && !token.stop_requested())
            co_return SnapshotMessagePage(LogSnapshots::ClosedMessage());
        throw;
    }
    if (!self || lifetime.stop_requested())
        co_return SnapshotMessagePage(LogSnapshots::ClosedMessage());
    if (!IsSearchSnapshotCurrent(snapshot))
        co_return SnapshotMessagePage(LogSnapshots::ChangedMessage());
    co_return std::move(*page);
}

// The length of the range the window searched says nothing the view shows.
void LogView::SetWorkspaceSearchMatch(std::optional<LogSearchHit> hit, ByteCount)
{
    if (m_closed)
        return;
    m_search.SetWorkspaceMatch(std::move(hit));
    UpdateMinimapSearch();
}

int LogView::SearchLevelMask() const
{
    return m_search.Levels();
}

void LogView::SetSearchLevelMask(int mask)
{
    if (!m_closed && m_search.SetLevels(mask))
        ScheduleSearch();
}

void LogView::UpdateMinimapSearch()
{
    if (m_closed || m_ui.Minimap == nullptr)
        return;
    m_ui.Minimap->SetSearch(m_search.Hits(), m_search.MarkedHit());
}

} // namespace Velkaris::Demo::Logs
