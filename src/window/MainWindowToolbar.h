#pragma once

#include "window/MainWindow.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace Velkaris::TextEdit {
class TextEditor;
}

namespace Velkaris::Demo {

// The toolbar's buttons, in their order on the bar.
enum class ToolbarButtonId : std::int32_t {
    New = 0,
    Open,
    Save,
    SaveAs,
    Close,
    Cut,
    Copy,
    Paste,
    Undo,
    Redo,
    Find,
    Replace,
    ZoomIn,
    ZoomOut,
    WordWrap,
    SplitAcross,
    SplitBelow,
};
inline constexpr std::size_t ToolbarButtonCount = 17;

struct ToolbarEntry
{
    ToolbarButtonId Id;
    QString Name;
    QString ToolTip;
    std::optional<QString> Gesture;
    // The icon as path data (16 x 16).
    QString Geometry;
    // A divider follows the button.
    bool DividerAfter = false;
};

// The toolbar's buttons with their names, tool tips, gestures and icons, in order.
const std::vector<ToolbarEntry>& ToolbarEntries();

// Which document buttons a tab allows (none: no tab).
struct ToolbarEnabledState
{
    bool Save = false;
    bool SaveAs = false;
    bool Close = false;
    bool Find = false;
    bool Replace = false;
    bool Split = false;
    bool operator==(const ToolbarEnabledState&) const = default;
};
ToolbarEnabledState ToolbarDocumentState(const MainWindow::WorkTab* tab, bool homeShown);

// Which editing buttons the tracked editor allows (none: no editor).
struct ToolbarEditingState
{
    bool Copy = false;
    bool Cut = false;
    bool Paste = false;
    bool Undo = false;
    bool Redo = false;
    bool operator==(const ToolbarEditingState&) const = default;
};
ToolbarEditingState ToolbarEditingStateOf(const TextEdit::TextEditor* surface);

} // namespace Velkaris::Demo
