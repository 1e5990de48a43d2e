#pragma once

#include "logs/engine/LogPage.h"
#include "logs/engine/LogUnits.h"

#include <optional>
#include <stop_token>

namespace Velkaris::Demo::Logs {

class LogDataReader;

// Where the view's ways of moving through the file lead, and what a navigation keeps between
// the events that make it: the page a jump to a share of the file or a minimap place opens,
// the edges where scrolling goes on into the next block, a thumb drag of the scroll bar, and
// a minimap place asked for while a load ran.
class LogNavigation
{
public:
    // What a jump reads: the page starting at `Offset`, shown from its bottom at the end.
    struct Place
    {
        FileOffset Offset;
        bool AtBottom = false;
    };
    // The page a jump to `percent` (0 to 100) of the shown part of the file (from `hidden` to
    // `end`) opens: the first line start at or after that share, the last page at 100. None
    // when the file shrank under the hidden start. Reads the file.
    static std::optional<Place> FindPercentPlace(const LogDataReader& reader, FileOffset hidden, FileOffset end,
                                                 double percent, const std::stop_token& token);
    // The page a minimap place (0 to 1 of the shown part) opens: the first line start at or
    // after it, the last page at the end (not the empty page at the end offset). Reads the file.
    static FileOffset FindMinimapPlace(const LogDataReader& reader, FileOffset hidden, double ratio,
                                       const std::stop_token& token);

    // Whether text scrolled to `y` of `maximum` stands at the edge of `page` in that direction
    // with more of the file beyond it.
    static bool AtScrollEdge(const LogPage& page, FileOffset hidden, bool forward, double y, double maximum);

    // A scroll bar action on the shown page (the bar's kinds: small and large steps down and
    // up, a thumb drag and its end).
    enum class BarAction { SmallUp = 0, SmallDown = 1, LargeUp = 2, LargeDown = 3, ThumbDrag = 4, DragEnd = 5 };
    // The directions in which scrolling may go on past the block once the text has moved;
    // none for a drag that goes on, or one that ended on another page than it started on.
    struct ScrollTries
    {
        bool Forward = false;
        bool Backward = false;
    };
    std::optional<ScrollTries> OnScrollBar(BarAction action, const LogPage& shown);

    // A minimap place asked for while a load ran: only the last one goes, once the load ended.
    void DeferMinimapPlace(double ratio) noexcept { m_deferredMinimapPlace = ratio; }
    std::optional<double> DeferredMinimapPlace() const noexcept { return m_deferredMinimapPlace; }
    std::optional<double> TakeDeferredMinimapPlace() noexcept;

    // Forgets a drag and a deferred place (the view closes).
    void Clear() noexcept;

private:
    // The page a thumb drag of the scroll bar started on.
    std::optional<LogPage> m_thumbDragPage;
    std::optional<double> m_deferredMinimapPlace;
};

} // namespace Velkaris::Demo::Logs
