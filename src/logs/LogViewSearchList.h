#pragma once

#include "logs/LogView.h"

#include <QFont>
#include <QPointer>

#include <optional>
#include <vector>

class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace Velkaris::Demo::Logs {

// The search bar's list of hits and the pause before a typed search runs (the search's own
// state is the view's LogSearching).
struct LogView::SearchList
{
    QTimer* Debounce = nullptr;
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
