#pragma once

#include "logs/engine/LogSearch.h"
#include "logs/engine/LogSearchSnapshot.h"
#include "logs/engine/LogUnits.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo::Logs {

class LogModel;

// The log search between its steps: the hits loaded so far (in file order), the snapshot they
// were found on and where the next step resumes, the hit selected in the list and the one
// opened, the window's own match, the levels searched, and the running search, hit opening
// and time jump. A newer one of each stops the older through its source, so two never finish
// out of order.
class LogSearchSession
{
public:
    const std::vector<LogSearchHit>& Hits() const noexcept { return m_hits; }
    const std::optional<LogSearchSnapshot>& Snapshot() const noexcept { return m_snapshot; }
    bool HasMore() const noexcept { return m_hasMore; }
    int SelectedHit() const noexcept { return m_selectedHit; }
    const QString& SearchedText() const noexcept { return m_searchedText; }
    void SetSearchedText(const QString& text) { m_searchedText = text; }
    // Whether loaded results belong to this snapshot (a list entry of an older search does
    // nothing).
    bool Holds(const LogSearchSnapshot& snapshot) const { return m_snapshot && *m_snapshot == snapshot; }

    // Forgets the loaded hits, the selection and the opened hit; a running hit opening stops.
    void Clear();

    // What a step searches: continuing the loaded search resumes on its snapshot at its
    // cursor, else `fresh` is searched from its start. The snapshot becomes the loaded one.
    struct Step
    {
        LogSearchSnapshot Snapshot;
        std::optional<LogSearchCursor> Cursor;
    };
    Step BeginStep(bool more, LogSearchSnapshot fresh);
    // The step's hits join the loaded ones.
    void AddPage(const LogSearchPage& page);

    // The number the loaded hits give the line starting at `lineStart`, for the file the
    // model holds now (another file's numbers say nothing).
    std::optional<LineNumber> HitLine(FileOffset lineStart, const LogModel& model) const;
    // The hit to go to from the selected one, wrapping at both ends; none without hits.
    std::optional<std::size_t> NextHit(bool backward) const;
    // The hit was opened from this search: it becomes the selected and the marked one.
    void Opened(const LogSearchHit& hit);
    // Drops a hit whose line changed since it was found; its place in the list when it was
    // loaded. The selection stays on the hit it was on.
    std::optional<std::size_t> RemoveHit(const LogSearchHit& hit);

    // The hit the minimap marks: the window's match, else the hit opened here.
    const std::optional<LogSearchHit>& MarkedHit() const noexcept { return m_workspaceMatch ? m_workspaceMatch : m_openedHit; }
    void SetWorkspaceMatch(std::optional<LogSearchHit> hit) { m_workspaceMatch = std::move(hit); }

    // The levels a search looks at (every level by default). True when they changed: the
    // window's match goes with the old ones.
    int Levels() const noexcept { return m_levels; }
    bool SetLevels(int mask);

    // The running search: a new one stops the older; ending an older one changes nothing
    // (false).
    bool Running() const noexcept { return m_search != nullptr; }
    std::shared_ptr<std::stop_source> BeginSearch() { return Replace(m_search, true); }
    bool IsSearch(const std::shared_ptr<std::stop_source>& source) const noexcept { return m_search == source; }
    bool EndSearch(const std::shared_ptr<std::stop_source>& source) { return Release(m_search, source); }
    // Opening a hit: one the list selects is remembered, so that the next one stops it.
    std::shared_ptr<std::stop_source> BeginOpening(bool remembered) { return Replace(m_opening, remembered); }
    void EndOpening(const std::shared_ptr<std::stop_source>& source) { Release(m_opening, source); }
    std::shared_ptr<std::stop_source> BeginTimeJump() { return Replace(m_timeJump, true); }
    void EndTimeJump(const std::shared_ptr<std::stop_source>& source) { Release(m_timeJump, source); }
    // Stops the running search and hit opening; with `forget` the search counts as ended at
    // once (a new one is about to be scheduled).
    void Stop(bool forget = false);

private:
    static std::shared_ptr<std::stop_source> Replace(std::shared_ptr<std::stop_source>& running, bool remembered);
    static bool Release(std::shared_ptr<std::stop_source>& running, const std::shared_ptr<std::stop_source>& source);

    std::vector<LogSearchHit> m_hits;
    std::optional<LogSearchSnapshot> m_snapshot;
    std::optional<LogSearchCursor> m_cursor;
    bool m_hasMore = false;
    QString m_searchedText;
    int m_selectedHit = -1;
    std::optional<LogSearchHit> m_openedHit;
    std::optional<LogSearchHit> m_workspaceMatch;
    int m_levels = LogSnapshots::AllLevels;
    std::shared_ptr<std::stop_source> m_search;
    std::shared_ptr<std::stop_source> m_opening;
    std::shared_ptr<std::stop_source> m_timeJump;
};

} // namespace Velkaris::Demo::Logs
