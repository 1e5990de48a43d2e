#pragma once

#include <QRect>
#include <QSize>

namespace Velkaris::Demo::DesktopScreen {

// Where a window that wants `wanted` goes on a screen whose free area is `available`: no
// larger than that area (but never below `minimum`) and moved inside it, so that its top
// edge, where its title bar is, can be reached. A scaled desktop (1.5 on a laptop) often
// leaves less room than the program's first size.
QRect FitIntoArea(const QRect& wanted, const QSize& minimum, const QRect& available);

// Whether the display composites windows, so that the see-through parts of a translucent
// window show what lies under it. On X11 that is when a compositing manager owns its
// selection; without one a translucent window's clear pixels show black. Other platforms
// (and the offscreen one of the tests) compose their windows themselves.
bool HasCompositing();

} // namespace Velkaris::Demo::DesktopScreen
