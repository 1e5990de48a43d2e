#pragma once

#include <functional>
#include <memory>

namespace Velkaris::Demo::Program {

// What a start leaves for after its first frames (loading the rest of the carried libraries,
// refreshing the file associations, clearing old leftovers) waits while a view the start
// opened is still on its way to its first frame: that work would otherwise take the
// processors and the pool threads from the view's read, layout and paint.
//
// A view holds the work back from when it is made until its first frame is out (or until it
// knows none is coming); the work runs on a later turn of the event loop once the last hold
// is gone, and at the latest MaxHoldMs after it was handed over. All calls are made on the
// user-interface thread.
using StartupHold = std::shared_ptr<void>;

inline constexpr int MaxHoldMs = 1000;

// A hold that ends when the last copy of the returned handle is dropped.
StartupHold HoldStartupWork();
// Runs `work` once nothing holds the start-up work back (on a later turn either way).
void AfterStartupViews(std::function<void()> work);
// Whether a hold is taken now.
bool StartupWorkHeld() noexcept;

} // namespace Velkaris::Demo::Program
