/*
 * Turns a page's rows into two parallel lists, the lines' starts in the page text and their
 * numbers, and looks lines up in them. Number rebuilds both lists and adds to them in pairs, so an
 * index from At's search of the starts fits the numbers too. While the lists are empty, a lookup
 * gives place 0 and no number.
 */
#include "logs/LogPageLines.h"

#include <algorithm>

namespace Velkaris::Demo::Logs {

void LogPageLines::Number(const LogPage& page, std::optional<LineNumber> first,
                          const std::function<std::optional<LineNumber>(FileOffset)>& known)
{
    m_starts.clear();
    m_numbers.clear();
    const std::vector<LogRow>& rows = page.RowList();
    // Before the index reaches the page, a search hit on one of its lines numbers them all:
    // the page's lines follow each other.
    if (!first && known) {
        // Counts the lines before the row: a hit numbered 42 on the third line makes the first 40.
        std::int64_t line = 0;
        for (std::size_t i = 0; i < rows.size() && !first; ++i) {
            // The page's first row opens a line here even when it continues one from the previous
            // page.
            if (i > 0 && rows[i].StartsWithinLine)
                continue;
            if (const std::optional<LineNumber> found = known(rows[i].StartOffset))
                first = LineNumber(found->Value - line);
            ++line;
        }
    }
    int position = 0;
    std::optional<LineNumber> number = first;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            if (rows[i].StartsWithinLine) {
                position += int(rows[i].Text.size());
                continue;
            }
            // Two characters for CR LF: "abc" and "de" start at 0 and 5.
            position += 2;
            if (number)
                number = *number + LineCount(1);
        }
        m_starts.push_back(position);
        m_numbers.push_back(number);
        position += int(rows[i].Text.size());
    }
}

void LogPageLines::Clear() noexcept
{
    m_starts.clear();
    m_numbers.clear();
}

std::optional<LineNumber> LogPageLines::First() const
{
    return m_numbers.empty() ? std::nullopt : m_numbers.front();
}

std::optional<LineNumber> LogPageLines::Last() const
{
    return m_numbers.empty() ? std::nullopt : m_numbers.back();
}

std::pair<std::size_t, std::optional<LineNumber>> LogPageLines::At(int textOffset) const
{
    const auto found = std::upper_bound(m_starts.begin(), m_starts.end(), textOffset);
    const std::size_t i = found == m_starts.begin() ? 0 : std::size_t(found - m_starts.begin() - 1);
    if (i < m_numbers.size())
        return {i, m_numbers[i]};
    return {i, std::nullopt};
}

} // namespace Velkaris::Demo::Logs
