#pragma once

#include "logs/engine/LogLevelFilter.h"
#include "logs/engine/LogUnits.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo::Logs {

// The level filter's pages: whether the filter is open, the filtered page shown, where it
// began and where the next one begins, the starts of the pages shown before it, the part of
// the file the page covers, where the first match lies once known, and the one read that runs.
// Every read, level change and close raises the generation: an older read's result is dropped.
class LogFilterPaging
{
public:
    bool IsOpen() const noexcept { return m_open; }
    // Opens with no way back and no next page.
    void Open();
    // Closes: the running read stops and its result is dropped.
    void Close();

    const std::optional<FilterPage>& Page() const noexcept { return m_page; }
    const FilterCursor& Start() const noexcept { return m_start; }
    const std::optional<FilterCursor>& Next() const noexcept { return m_next; }
    std::size_t HistoryDepth() const noexcept { return m_history.size(); }
    // The file's length the shown page was read of.
    ByteCount FilteredLength() const noexcept { return m_filteredLength; }
    void SetFilteredLength(ByteCount length) noexcept { m_filteredLength = length; }

    // A read begins: the older one stops. A fresh read (not an extension, an earlier page or a
    // scroll) starts the page at `cursor`, and from the hidden start it looks for the first
    // match anew.
    struct Read
    {
        std::int64_t Generation = 0;
        std::shared_ptr<std::stop_source> Cancel;
    };
    Read BeginRead(const FilterCursor& cursor, bool fresh, FileOffset hiddenStart);
    bool IsLatest(std::int64_t generation) const noexcept { return generation == m_generation; }
    bool Reading() const noexcept { return m_cancel != nullptr; }
    bool IsRunning(const std::shared_ptr<std::stop_source>& cancel) const noexcept { return m_cancel == cancel; }
    // The read ended; false when a newer one had replaced it. `nextOfPage`: the next page
    // begins where the shown page says (an earlier page or a scroll left it unset).
    bool EndRead(const std::shared_ptr<std::stop_source>& cancel, bool nextOfPage);
    // Stops the running read and drops whatever result it brings.
    void Stop();
    // The levels changed: a running read stops, its result is dropped and the way back goes.
    void LevelsChanged();

    // A read from `cursor` (fresh, or the page before the shown one) found `page` in a file of
    // `length` bytes.
    void ShowRead(const FilterPage& page, const FilterCursor& cursor, bool fresh, bool backward, FileOffset hiddenStart,
                  ByteCount length);
    // Nothing matches before `offset`: there is no earlier match to look for.
    void NoMatchBefore(FileOffset offset) noexcept { m_firstMatch = offset; }
    // The page a scroll read replaces `shown` with; the way back goes unless both begin alike.
    void ShowScrolled(const FilterPage& page, const FilterPage& shown);
    // The same rows with more known (line numbers, the next page): nothing else moves.
    void Refresh(const FilterPage& page, bool withNext);
    // No filtered page is shown (the page text is).
    void ClearPage() noexcept { m_page.reset(); }

    // "Вперёд": the next page's start, the shown one's kept for going back; none at the end.
    std::optional<FilterCursor> Forward();
    // "Назад": the last kept start; none when nothing was kept.
    std::optional<FilterCursor> Back();
    void ForgetHistory() noexcept { m_history.clear(); }
    // Whether a match may lie before `before` (past the hidden start and the first match).
    bool MayMatchBefore(FileOffset hiddenStart, FileOffset before) const noexcept
    {
        return std::max(hiddenStart, m_firstMatch) < before;
    }
    // Whether "Назад" with nothing kept may read the matches before the shown page.
    bool CanReadEarlier(FileOffset hiddenStart) const;

    // Where a read that begins at the row begins.
    static FilterCursor CursorAt(const FilterRow& row);

private:
    bool m_open = false;
    std::optional<FilterPage> m_page;
    FilterCursor m_start;
    std::optional<FilterCursor> m_next;
    std::vector<FilterCursor> m_history;
    std::int64_t m_generation = 0;
    ByteCount m_filteredLength;
    // No matching row lies before it (known once a read from the start found its first).
    FileOffset m_firstMatch;
    std::shared_ptr<std::stop_source> m_cancel;
};

} // namespace Velkaris::Demo::Logs
