#pragma once

#include "logs/LogView.h"

#include <QFont>
#include <QPointer>

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace Velkaris::Demo::Logs {

// What the log search and the jumps keep between their steps. A search counts as running
// while SearchCancel is set; a newer search, hit navigation or time jump cancels the older
// one through its source, so two never finish out of order.
struct LogView::SearchState
{
    std::vector<LogSearchHit> Hits;
    std::optional<LogSearchSnapshot> Snapshot;
    std::optional<LogSearchCursor> Cursor;
    bool HasMore = false;
    QString SearchedText;
    int SelectedHit = -1;
    std::optional<LogSearchHit> OpenedHit;
    std::shared_ptr<std::stop_source> SearchCancel;
    std::shared_ptr<std::stop_source> HitCancel;
    std::shared_ptr<std::stop_source> TimeJumpCancel;
    QTimer* Debounce = nullptr;
    // A hit of the window's search over every tab, with the length of the range searched.
    std::optional<std::pair<LogSearchHit, std::int64_t>> WorkspaceMatch;
    int Levels = LogSnapshots::AllLevels;

    QScrollArea* ResultsScroll = nullptr;
    QWidget* ResultsPanel = nullptr;
    QVBoxLayout* ResultsLayout = nullptr;
    // One entry per hit, in hit order, each knowing the snapshot its hit was found on.
    std::vector<QPointer<QPushButton>> Entries;
    // The entries' font and height, set with the first entry.
    std::optional<QFont> EntryFont;
    int EntryHeight = 0;
};

} // namespace Velkaris::Demo::Logs
