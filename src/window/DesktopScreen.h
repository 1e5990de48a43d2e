#pragma once

namespace Velkaris::Demo::DesktopScreen {

// Whether the display composites windows, so that the see-through parts of a translucent
// window show what lies under it. On X11 that is when a compositing manager owns its
// selection; without one a translucent window's clear pixels show black. Other platforms
// (and the offscreen one of the tests) compose their windows themselves.
bool HasCompositing();

} // namespace Velkaris::Demo::DesktopScreen
