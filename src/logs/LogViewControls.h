#pragma once

#include <vector>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QWidget;

namespace Velkaris::TextEdit {
class TextEditor;
}

namespace Velkaris::Demo::Editor {
class GroupedLineNumberMargin;
class ViewportScrollBar;
}

namespace Velkaris::Demo::Logs {

class LogLevelBands;
class LogMinimap;

// The log view's own controls, made once with the view and placed by its layout, whose
// widgets own them from then on. The parts keep their own controls (the page edit's, the
// level filter's); these are the frame's: the title, the page text with its gutter, bands,
// minimap and scroll bar, the search bar, the toolbar, the actions menu and the status line.
struct LogViewControls
{
    // Header.
    QLabel* TitleText = nullptr;
    QPushButton* AutoRefreshButton = nullptr;
    QLabel* RefreshIndicator = nullptr;

    // The page text and what draws beside or over it.
    TextEdit::TextEditor* LogText = nullptr;
    Editor::GroupedLineNumberMargin* LineGutter = nullptr;
    LogLevelBands* LevelBands = nullptr;
    LogMinimap* Minimap = nullptr;
    Editor::ViewportScrollBar* ScrollBar = nullptr;

    // Search bar (SearchPanel is its frame, SearchBorder the same band).
    QWidget* SearchPanel = nullptr;
    QFrame* SearchBorder = nullptr;
    QLineEdit* SearchBox = nullptr;
    QPushButton* RegexOption = nullptr;
    QPushButton* MatchCaseOption = nullptr;
    QPushButton* WholeWordOption = nullptr;
    QPushButton* FindButton = nullptr;
    QPushButton* MoreButton = nullptr;
    QPushButton* StopSearchButton = nullptr;
    QPushButton* CloseSearchButton = nullptr;
    QLabel* SearchStatus = nullptr;

    // Toolbar.
    QPushButton* StartButton = nullptr;
    QPushButton* BackButton = nullptr;
    QPushButton* NextButton = nullptr;
    QPushButton* FollowEndToggle = nullptr;
    QPushButton* PercentButton = nullptr;
    QLineEdit* PercentBox = nullptr;
    QPushButton* JumpPercentButton = nullptr;
    QPushButton* TimeButton = nullptr;
    QPushButton* SearchButton = nullptr;
    QPushButton* LevelsButton = nullptr;
    QPushButton* StopIndexButton = nullptr;
    QPushButton* CancelTrimButton = nullptr;

    // "Действия ▾" and its menu.
    QToolButton* ActionsButton = nullptr;
    QMenu* ActionsMenu = nullptr;
    QAction* IndexButton = nullptr;
    QAction* WrapToggle = nullptr;
    QAction* HideBeginningButton = nullptr;
    QAction* ShowWholeFileButton = nullptr;
    QAction* TrimButton = nullptr;

    // Status line.
    QLabel* PageRowsText = nullptr;
    QLabel* PageLinesText = nullptr;
    QLabel* IndexStateText = nullptr;
    QLabel* LineCountText = nullptr;

    // Controls of features that arrive later: created and kept current, never shown yet.
    std::vector<QWidget*> NotYetShown;
};

} // namespace Velkaris::Demo::Logs
