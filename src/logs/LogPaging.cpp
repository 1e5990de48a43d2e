// The shown page and the way back, apart from the view that shows them.

#include "logs/LogPaging.h"

#include <algorithm>

namespace Velkaris::Demo::Logs {

LogPaging::ReadSize LogPaging::SizeOfRead(PagePosition position, int budget) const
{
    ReadSize size{PageRows, budget};
    if (position == PagePosition::KeepScroll && m_current) {
        size.Rows = std::max<int>(size.Rows, int(m_current->RowList().size()));
        const ByteCount span = m_current->NextOffset - m_current->StartOffset;
        // The span is capped before narrowing to int, so a huge page can't overflow it.
        size.Budget = int(std::max<std::int64_t>(size.Budget, std::min<std::int64_t>(span.Value, MaxBudget)));
    }
    size.Rows = std::clamp(size.Rows, 1, MaxRows);
    size.Budget = std::clamp(size.Budget, RowByteLimit, MaxBudget);
    return size;
}

void LogPaging::Show(const LogPage& page, bool remember, bool back)
{
    // Going back drops the start it came from and ignores `remember`, so the page being left isn't
    // kept.
    if (back) {
        if (!m_history.empty())
            m_history.pop_back();
    } else if (remember && m_current && page.StartOffset != m_current->StartOffset) {
        // A full history loses its oldest start.
        if (m_history.size() >= std::size_t(HistoryLimit))
            m_history.pop_front();
        m_history.push_back(m_current->StartOffset);
    }
    m_current = page;
}

// Leaves the history alone; the start goes once Show is called with `back`, so a load that fails
// in between keeps it.
std::optional<LogPaging::BackStep> LogPaging::Back(FileOffset hiddenStart, bool skipHistory) const
{
    if (!skipHistory && !m_history.empty())
        return BackStep{m_history.back(), true};
    if (!m_current || m_current->StartOffset <= hiddenStart)
        return std::nullopt;
    // This is the shown page's own start, the point to read backwards from; a history step instead
    // gives the start of the page to show.
    return BackStep{m_current->StartOffset, false};
}

void LogPaging::Clear() noexcept
{
    m_history.clear();
    m_current.reset();
}

} // namespace Velkaris::Demo::Logs
