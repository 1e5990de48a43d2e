/*
 * Turns a share of a log file into the offset of a page to read, and tells when scrolling should
 * go on into the neighbouring page. The place finders are static: they scale the share to a byte
 * offset and let the reader move it to a line start. The instance holds state between events: the
 * page seen by the latest thumb drag, and a minimap ratio waiting for a load to end.
 */
#include "logs/LogNavigation.h"

#include "logs/engine/LogDataReader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace Velkaris::Demo::Logs {

std::optional<LogNavigation::Place> LogNavigation::FindPercentPlace(const LogDataReader& reader, FileOffset hidden,
                                                                    FileOffset end, double percent,
                                                                    const std::stop_token& token)
{
    const bool toEnd = percent == 100;
    if (toEnd)
        return Place{reader.GetPreviousPageOffset(end, token, false), true};
    if (hidden > end)
        return std::nullopt; // the file shrank under the hidden beginning while tailing was off
    const double wanted = double(end.Value) * percent / 100.0;
    // The share counts from offset 0, so with hidden 200 and end 1000, 10 percent gives 100 and is
    // raised to 200. The second clamp works on integers because a double rounds offsets above
    // 2^53.
    const std::int64_t target = std::clamp<std::int64_t>(
        std::int64_t(std::clamp(wanted, double(hidden.Value), double(end.Value))), hidden.Value, end.Value);
    return Place{reader.AlignToNextLine(FileOffset(target), end, token), false};
}

FileOffset LogNavigation::FindMinimapPlace(const LogDataReader& reader, FileOffset hidden, double ratio,
                                           const std::stop_token& token)
{
    const FileOffset end = FileOffset::AtLength(reader.Length());
    const std::int64_t span = std::max<std::int64_t>(0, (end - hidden).Value);
    FileOffset target;
    if (ratio >= 1.0) {
        target = reader.GetPreviousPageOffset(end, token, false);
    } else {
        const double wanted = double(hidden.Value) + double(span) * ratio;
        // Casting a double beyond the integer range is undefined, so such a value is capped first.
        target = FileOffset(wanted >= double(std::numeric_limits<std::int64_t>::max())
                                ? std::numeric_limits<std::int64_t>::max()
                                : std::int64_t(wanted));
    }
    return reader.AlignToNextLine(std::min(target, end), end, token);
}

bool LogNavigation::AtScrollEdge(const LogPage& page, FileOffset hidden, bool forward, double y, double maximum)
{
    if (forward)
        return page.HasMore && y >= maximum - 1;
    return page.StartOffset > hidden && y <= 1;
}

std::optional<LogNavigation::ScrollTries> LogNavigation::OnScrollBar(BarAction action, const LogPage& shown)
{
    if (action == BarAction::ThumbDrag) {
        m_thumbDragPage = shown;
        return std::nullopt;
    }
    if (action == BarAction::DragEnd && !(m_thumbDragPage && *m_thumbDragPage == shown))
        return std::nullopt;
    m_thumbDragPage.reset();
    ScrollTries tries;
    // The end of a drag carries no direction, so both are tried.
    tries.Forward = action == BarAction::SmallDown || action == BarAction::LargeDown || action == BarAction::DragEnd;
    tries.Backward = action == BarAction::SmallUp || action == BarAction::LargeUp || action == BarAction::DragEnd;
    return tries;
}

std::optional<double> LogNavigation::TakeDeferredMinimapPlace() noexcept
{
    // Taking the place also empties it, so one request is not followed twice.
    return std::exchange(m_deferredMinimapPlace, std::nullopt);
}

void LogNavigation::Clear() noexcept
{
    m_thumbDragPage.reset();
    m_deferredMinimapPlace.reset();
}

} // namespace Velkaris::Demo::Logs
