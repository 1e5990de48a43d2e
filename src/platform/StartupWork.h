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

// The first frame of a window that a start opens files in shows what it opened: the window
// waits until the views it made have their first content (a log its first page, a document
// its text), instead of painting an empty window and then every view again. The same kind of
// hold, released as soon as the content is in place, and capped at MaxFrameHoldMs: a slow
// read never keeps a window blank for longer.
inline constexpr int MaxFrameHoldMs = 150;

StartupHold HoldFirstFrame();
// Runs `ready` once nothing holds the first frame back (on a later turn either way).
void WhenFirstFrameReady(std::function<void()> ready);
bool FirstFrameHeld() noexcept;

// Starts the cap of a piece of work: `fire` is to be called once `ms` milliseconds have
// passed. A single-shot timer unless a test puts in its own, to fire the caps when it
// chooses; an empty function puts the timer back.
using CapTimer = std::function<void(int ms, std::function<void()> fire)>;
void SetCapTimer(CapTimer timer);

} // namespace Velkaris::Demo::Program
