#pragma once

#include "logs/engine/LogSearch.h"

#include <QFont>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace Velkaris::Demo::Logs {

// The search bar's list of hits: one entry a hit, in the order the search session holds
// them ("N · preview" when the hit's line number is known), in a short scrolling list that
// shows only while it has entries. A click on an entry calls what its hit was added with.
class LogSearchList
{
public:
    LogSearchList();
    ~LogSearchList();
    LogSearchList(const LogSearchList&) = delete;
    LogSearchList& operator=(const LogSearchList&) = delete;

    // The list's scrolling area, for the search bar to place (its parent owns it from then on).
    QWidget* Widget() const noexcept;
    // Adds the hit's entry at the end and shows the list.
    void Add(const LogSearchHit& hit, std::function<void()> opened);
    // Drops the entry at the hit's place in the session's list (nothing past the end).
    void Remove(std::size_t index);
    // Drops every entry and hides the list.
    void Clear();
    std::size_t Count() const noexcept { return m_entries.size(); }

private:
    QPointer<QScrollArea> m_scroll;
    QWidget* m_panel = nullptr;
    QVBoxLayout* m_layout = nullptr;
    std::vector<QPointer<QPushButton>> m_entries;
    // The entries' font and height, set with the first entry.
    std::optional<QFont> m_entryFont;
    int m_entryHeight = 0;
};

} // namespace Velkaris::Demo::Logs
