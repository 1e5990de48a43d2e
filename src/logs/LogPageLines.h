#pragma once

#include "logs/engine/LogPage.h"
#include "logs/engine/LogUnits.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace Velkaris::Demo::Logs {

// The shown page's lines: where each starts in the page text (rows joined by CR LF; a row
// that continues a line belongs to it) and its number as the gutter shows it, from 1. The
// numbers are all known once the first is, and none before.
class LogPageLines
{
public:
    // Numbers the page's lines from `first`; without it, from the first line whose number
    // `known` tells (a loaded search hit on it), counting back to the page's first line.
    void Number(const LogPage& page, std::optional<LineNumber> first,
                const std::function<std::optional<LineNumber>(FileOffset)>& known);
    void Clear() noexcept;

    bool Empty() const noexcept { return m_numbers.empty(); }
    // The first line's number, when known (then the last one's is known too).
    std::optional<LineNumber> First() const;
    std::optional<LineNumber> Last() const;
    // The line holding the page text's offset: its place on the page (from 0) and its number.
    std::pair<std::size_t, std::optional<LineNumber>> At(int textOffset) const;
    const std::vector<std::optional<LineNumber>>& Numbers() const noexcept { return m_numbers; }

private:
    std::vector<int> m_starts;
    std::vector<std::optional<LineNumber>> m_numbers;
};

} // namespace Velkaris::Demo::Logs
