#pragma once

#include "logs/engine/LogPage.h"
#include "logs/engine/LogUnits.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <optional>

namespace Velkaris::Demo::Logs {

// Where the vertical scroll position goes once a new page is shown.
enum class PagePosition { Top = 0, Bottom = 1, KeepScroll = 2, FollowEnd = 3 };

// The shown page and the way back through earlier ones: the page on screen, the starts of
// the pages shown before it, how much a load reads, whether a load (or another step that must
// not overlap one) runs, which navigation is the latest, and how the first load ended.
class LogPaging
{
public:
    static constexpr int PageRows = 80;
    static constexpr int RowByteLimit = 16384;
    static constexpr int PageByteBudget = 131072;
    static constexpr int HistoryLimit = 100;
    // No load reads more rows or bytes than these.
    static constexpr int MaxRows = 2048;
    static constexpr int MaxBudget = 1048576;

    const std::optional<LogPage>& CurrentPage() const noexcept { return m_current; }
    // Whether that page is the one on screen.
    bool IsShown(const LogPage& page) const { return m_current && *m_current == page; }

    // What one load reads: `budget` bytes at most in rows of a page; a refresh of the shown
    // page reads at least as much as it shows (up to the largest read).
    struct ReadSize
    {
        int Rows = PageRows;
        int Budget = PageByteBudget;
    };
    ReadSize SizeOfRead(PagePosition position, int budget) const;

    // The page goes on screen. `remember` keeps the start of the page it replaces for going
    // back (when it is another page); `back` takes the last start off instead.
    void Show(const LogPage& page, bool remember, bool back);
    // The starts of the pages shown before, the latest last; at most HistoryLimit.
    const std::deque<FileOffset>& History() const noexcept { return m_history; }
    // Where going back leads: the last start kept, else (or with `skipHistory`) the page
    // before the shown one, unless that one starts at the hidden start.
    struct BackStep
    {
        FileOffset Offset;
        bool FromHistory = false;
    };
    std::optional<BackStep> Back(FileOffset hiddenStart, bool skipHistory) const;
    // The kept starts no longer lead anywhere (another file, another hidden start).
    void ForgetHistory() noexcept { m_history.clear(); }
    // Nothing is shown any more (the view closes).
    void Clear() noexcept;

    // A page load, a mode switch, a page-edit toggle or a trim runs: the others wait or refuse.
    bool Busy() const noexcept { return m_busy; }
    void SetBusy(bool busy) noexcept { m_busy = busy; }

    // Each jump to the end or a minimap place supersedes the ones before; a result is applied
    // only for the latest.
    std::int64_t BeginNavigation() noexcept { return ++m_navigation; }
    bool IsLatestNavigation(std::int64_t navigation) const noexcept { return navigation == m_navigation; }

    // The first load ended; with what failed it unexpectedly, if anything.
    bool FirstLoadFinished() const noexcept { return m_firstLoadFinished; }
    const std::exception_ptr& FirstLoadError() const noexcept { return m_firstLoadError; }
    void FinishFirstLoad(std::exception_ptr error) noexcept
    {
        m_firstLoadError = std::move(error);
        m_firstLoadFinished = true;
    }

private:
    std::optional<LogPage> m_current;
    std::deque<FileOffset> m_history;
    bool m_busy = false;
    std::int64_t m_navigation = 0;
    bool m_firstLoadFinished = false;
    std::exception_ptr m_firstLoadError;
};

} // namespace Velkaris::Demo::Logs
