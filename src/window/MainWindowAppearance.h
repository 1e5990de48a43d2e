#pragma once

// The appearance state of one main window: its "_Тема" menu's controls, the glass request and
// preview token, the title palm's clip and the wheel zoom's running sum.

#include "window/MainWindow.h"

#include <QMetaObject>
#include <QRect>

#include <optional>
#include <vector>

class QSlider;

namespace Velkaris::Demo {

struct MainWindow::AppearanceState
{
    QMenu* ThemeMenu = nullptr;
    QMenu* FontMenu = nullptr;
    QAction* SmoothCaretItem = nullptr;
    QSlider* GlassSlider = nullptr;
    QLabel* GlassValueText = nullptr;
    std::vector<QAction*> ThemeItems;
    std::vector<QAction*> FontItems;
    bool GlassOn = false;
    std::optional<int> GlassPreviewToken;
    std::vector<TransparencyLevel> Hint{TransparencyLevel::None};
    QMetaObject::Connection SmoothCaretConnection;
    // The title palm's clip, once installed, and how often it was installed.
    std::optional<QRect> PalmClip;
    int PalmClipInstalls = 0;
    // Ctrl+wheel: the vertical delta summed since the last zoom step.
    int WheelSum = 0;
};

} // namespace Velkaris::Demo
