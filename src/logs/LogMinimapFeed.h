#pragma once

#include "logs/engine/LogPage.h"
#include "logs/engine/LogUnits.h"

#include <utility>

namespace Velkaris::Demo::Logs {

// What the minimap is fed: one read of its line-width samples at a time (asked for again
// while one runs, it reads once more afterwards, so that the strip ends up showing the file as
// it is), and the band of the shown part of the file that the page text's viewport covers.
class LogMinimapFeed
{
public:
    // The share (0 to 1) of the shown part, from `hidden` to `end`, that the viewport covers
    // while it stands at `y` of text `extent` high, `viewport` high, over `page`.
    static std::pair<double, double> ViewportBand(const LogPage& page, FileOffset hidden, FileOffset end, double y,
                                                  double viewport, double extent);

    // A read of the samples is asked for: true when it may start now, false when one runs
    // (that one reads again once it ends).
    bool BeginRead() noexcept;
    // The read ended; `current` says whether it read the file and hidden start shown now.
    // True when another read must follow.
    bool EndRead(bool current) noexcept;
    bool Reading() const noexcept { return m_reading; }

private:
    bool m_reading = false;
    bool m_readAgain = false;
};

} // namespace Velkaris::Demo::Logs
