/*
 * Computes the minimap's viewport band and keeps two flags that let one sample read run at a time.
 */
#include "logs/LogMinimapFeed.h"

#include <algorithm>
#include <cstdint>

namespace Velkaris::Demo::Logs {

std::pair<double, double> LogMinimapFeed::ViewportBand(const LogPage& page, FileOffset hidden, FileOffset end, double y,
                                                       double viewport, double extent)
{
    const double span = double(std::max<std::int64_t>(1, (end - hidden).Value));
    const double pageBytes = double(std::max<std::int64_t>(0, (page.NextOffset - page.StartOffset).Value));
    if (!(extent > 0))
        extent = 1;
    const double base = double((page.StartOffset - hidden).Value);
    // Takes the page's bytes as spread evenly over its height: with 1000 to 11000 shown, a page
    // from 3000 to 5000, y 100, viewport 200 and extent 1000, the band is 0.22 to 0.26.
    const double start = base + std::clamp(y / extent, 0.0, 1.0) * pageBytes;
    const double finish = base + std::clamp((y + viewport) / extent, 0.0, 1.0) * pageBytes;
    return {start / span, finish / span};
}

bool LogMinimapFeed::BeginRead() noexcept
{
    if (m_reading) {
        m_readAgain = true;
        return false;
    }
    m_readAgain = false;
    m_reading = true;
    return true;
}

bool LogMinimapFeed::EndRead(bool current) noexcept
{
    m_reading = false;
    // The request flag stays set until the next BeginRead clears it.
    return m_readAgain || !current;
}

} // namespace Velkaris::Demo::Logs
