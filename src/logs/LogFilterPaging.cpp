// The level filter's pages, apart from the text that shows them.

#include "logs/LogFilterPaging.h"

namespace Velkaris::Demo::Logs {

void LogFilterPaging::Open()
{
    m_open = true;
    m_history.clear();
    m_next.reset();
}

// Stopping first also moves the generation on, so a read still under way no longer carries the
// current number.
void LogFilterPaging::Close()
{
    Stop();
    m_open = false;
    m_history.clear();
    m_next.reset();
}

// Starting a read stops the one before it. The returned generation and stop source identify this
// read, and the source must be handed back to EndRead.
LogFilterPaging::Read LogFilterPaging::BeginRead(const FilterCursor& cursor, bool fresh, FileOffset hiddenStart)
{
    if (m_cancel)
        m_cancel->request_stop();
    m_cancel = std::make_shared<std::stop_source>();
    const Read read{++m_generation, m_cancel};
    if (fresh) {
        m_start = cursor;
        // A fresh read from the hidden start looks for the first match anew; ShowRead records it
        // if a row is found.
        if (cursor.Offset == hiddenStart)
            m_firstMatch = FileOffset();
    }
    // Until the read ends or shows a page, Forward has nowhere to go.
    m_next.reset();
    return read;
}

bool LogFilterPaging::EndRead(const std::shared_ptr<std::stop_source>& cancel, bool nextOfPage)
{
    // A read that was stopped or overtaken no longer owns m_cancel and must leave the newer read's
    // state alone.
    if (m_cancel != cancel)
        return false;
    // Puts back the next cursor that BeginRead cleared, taken from the page now held.
    if (nextOfPage)
        m_next = m_page ? m_page->Next : std::nullopt;
    m_cancel.reset();
    return true;
}

void LogFilterPaging::Stop()
{
    ++m_generation;
    if (m_cancel) {
        m_cancel->request_stop();
        m_cancel.reset();
    }
}

void LogFilterPaging::LevelsChanged()
{
    // Earlier cursors belong to pages of the old levels, so the history goes too.
    Stop();
    m_history.clear();
}

void LogFilterPaging::ShowRead(const FilterPage& page, const FilterCursor& cursor, bool fresh, bool backward,
                               FileOffset hiddenStart, ByteCount length)
{
    if (backward) {
        // An empty backward read keeps the page and start as they are and only records that
        // nothing matches before the cursor.
        if (page.Rows.empty()) {
            NoMatchBefore(cursor.Offset);
            return;
        }
        m_start = CursorAt(page.Rows.front());
    }
    if (fresh && cursor.Offset == hiddenStart && !page.Rows.empty())
        m_firstMatch = page.Rows.front().StartOffset;
    m_filteredLength = length;
    m_page = page;
    m_next = page.Next;
}

void LogFilterPaging::ShowScrolled(const FilterPage& page, const FilterPage& shown)
{
    // The history leads back from the page whose first row was shown; once scrolling changes that
    // row, it no longer fits.
    if (shown.Rows.empty() || page.Rows.empty() || shown.Rows.front().StartOffset != page.Rows.front().StartOffset)
        m_history.clear();
    if (!page.Rows.empty())
        m_start = CursorAt(page.Rows.front());
    m_page = page;
    m_next = page.Next;
}

void LogFilterPaging::Refresh(const FilterPage& page, bool withNext)
{
    m_page = page;
    if (withNext)
        m_next = page.Next;
}

std::optional<FilterCursor> LogFilterPaging::Forward()
{
    if (!m_next)
        return std::nullopt;
    // From start A with next B, this stores A and returns B, and Back later returns A. m_start
    // itself does not move here; a fresh BeginRead sets it.
    m_history.push_back(m_start);
    return m_next;
}

std::optional<FilterCursor> LogFilterPaging::Back()
{
    if (m_history.empty())
        return std::nullopt;
    const FilterCursor previous = m_history.back();
    m_history.pop_back();
    return previous;
}

bool LogFilterPaging::CanReadEarlier(FileOffset hiddenStart) const
{
    return m_page && !m_page->Rows.empty() && MayMatchBefore(hiddenStart, m_start.Offset);
}

FilterCursor LogFilterPaging::CursorAt(const FilterRow& row)
{
    return FilterCursor{row.StartOffset, row.Level, row.SourceLine, row.RelativeLine};
}

} // namespace Velkaris::Demo::Logs
