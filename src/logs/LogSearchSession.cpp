// The log search's state between its steps, apart from the view that shows it.

#include "logs/LogSearchSession.h"

#include "logs/LogModel.h"

#include <algorithm>

namespace Velkaris::Demo::Logs {

void LogSearchSession::Clear()
{
    // The running search, the time jump, the levels and the window's match are left alone.
    if (m_opening)
        m_opening->request_stop();
    m_cursor.reset();
    m_hits.clear();
    m_snapshot.reset();
    m_hasMore = false;
    m_selectedHit = -1;
    m_openedHit.reset();
    m_searchedText.clear();
}

LogSearchSession::Step LogSearchSession::BeginStep(bool more, LogSearchSnapshot fresh)
{
    // Asking for more without a loaded snapshot starts afresh. Loaded hits aren't emptied here, so
    // a new search needs Clear first, or AddPage appends to the old ones.
    const bool continuing = more && m_snapshot.has_value();
    Step step{continuing ? *m_snapshot : std::move(fresh), continuing ? m_cursor : std::nullopt};
    m_snapshot = step.Snapshot;
    return step;
}

void LogSearchSession::AddPage(const LogSearchPage& page)
{
    m_hits.insert(m_hits.end(), page.Hits.begin(), page.Hits.end());
    m_cursor = page.NextCursor;
    m_hasMore = page.HasMore;
}

std::optional<LineNumber> LogSearchSession::HitLine(FileOffset lineStart, const LogModel& model) const
{
    // Both the generation and the reader object must match, since line numbers hold only for the
    // file state that was searched.
    if (m_hits.empty() || !m_snapshot || !model.File() || m_snapshot->Generation != model.Generation()
        || m_snapshot->Reader.get() != &model.File()->Reader)
        return std::nullopt;
    // Each step searches on forward from where the last one stopped: the hits are in file order.
    const auto found = std::lower_bound(m_hits.begin(), m_hits.end(), lineStart,
                                        [](const LogSearchHit& hit, FileOffset offset) { return hit.Offset < offset; });
    if (found == m_hits.end() || found->Offset != lineStart)
        return std::nullopt;
    return found->LineNumber;
}

std::optional<std::size_t> LogSearchSession::NextHit(bool backward) const
{
    const int count = int(m_hits.size());
    if (count == 0)
        return std::nullopt;
    const int selected = m_selectedHit;
    // With 5 hits, forward goes from 4 to 0 and from -1 (none selected) to 0; backward goes from 0
    // or -1 to 4.
    return std::size_t(backward ? (selected > 0 ? selected - 1 : count - 1) : (selected + 1) % count);
}

void LogSearchSession::Opened(const LogSearchHit& hit)
{
    const auto it = std::find(m_hits.begin(), m_hits.end(), hit);
    m_selectedHit = it == m_hits.end() ? -1 : int(it - m_hits.begin());
    // MarkedHit prefers the window's match, which would otherwise hide the hit just opened.
    m_workspaceMatch.reset();
    m_openedHit = hit;
}

std::optional<std::size_t> LogSearchSession::RemoveHit(const LogSearchHit& hit)
{
    std::optional<std::size_t> removed;
    const auto it = std::find(m_hits.begin(), m_hits.end(), hit);
    if (it != m_hits.end()) {
        removed = std::size_t(it - m_hits.begin());
        m_hits.erase(it);
        // With hit 3 selected, removing hit 1 makes it 2. Removing hit 3 itself also gives 2, so
        // the next step forward lands on the hit that followed it.
        if (m_selectedHit >= int(*removed))
            --m_selectedHit;
    }
    if (m_openedHit && *m_openedHit == hit)
        m_openedHit.reset();
    return removed;
}

bool LogSearchSession::SetLevels(int mask)
{
    // Unknown bits are dropped before comparing, so they can't count as a change.
    mask &= LogSnapshots::AllLevels;
    if (mask == m_levels)
        return false;
    m_levels = mask;
    m_workspaceMatch.reset();
    return true;
}

void LogSearchSession::Stop(bool forget)
{
    if (m_search)
        m_search->request_stop();
    if (m_opening)
        m_opening->request_stop();
    // Running turns false at once, and a later EndSearch with the old source returns false.
    if (forget)
        m_search.reset();
}

std::shared_ptr<std::stop_source> LogSearchSession::Replace(std::shared_ptr<std::stop_source>& running, bool remembered)
{
    if (running)
        running->request_stop();
    auto source = std::make_shared<std::stop_source>();
    // When not remembered, the older source stays in place, already stopped, and the next call
    // can't stop this new one.
    if (remembered)
        running = source;
    return source;
}

bool LogSearchSession::Release(std::shared_ptr<std::stop_source>& running, const std::shared_ptr<std::stop_source>& source)
{
    // Compared by identity, so an older task that ends late can't clear the source of the newer
    // one.
    if (running != source)
        return false;
    running.reset();
    return true;
}

} // namespace Velkaris::Demo::Logs
