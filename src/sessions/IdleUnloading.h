#pragma once

#include "window/MainWindow.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>



namespace Velkaris::Demo {

class WindowSessions;

// Once a minute, tabs nobody looked at for five minutes give their editor or log view back
// and become deferred again. An editor with unsaved or untitled text goes only once the
// checkpoint just written holds that very text at that revision; nothing is ever dropped.
class IdleUnloading
{
public:
    explicit IdleUnloading(WindowSessions& owner) : m_owner(owner) {}
    ~IdleUnloading();
    IdleUnloading(const IdleUnloading&) = delete;
    IdleUnloading& operator=(const IdleUnloading&) = delete;

    static constexpr int IntervalMs = 60'000;
    static constexpr std::int64_t IdleAgeMs = MainWindow::IdleThresholdTicks / 10'000;

    // Creates and starts the window's minute timer once; it stops when the window closes.
    void EnsureIdleUnloadTimer();
    // One tick: the unloading pass, then the archive of old closed drafts.
    QCoro::Task<> HandleIdleUnloadTimerTickAsync();
    // One pass over the window's tabs.
    QCoro::Task<> UnloadIdleEditorsAsync();
    // The archive step of the tick (the draft archive fills it in).
    QCoro::Task<> ArchiveClosedDraftsAsync();

    QTimer* Timer() const { return m_timer; }
    bool Unloading() const { return m_unloading; }
    // The session save a pass awaits before it releases an unsaved editor (tests replace it).
    std::function<QCoro::Task<>()> SaveSession;

private:
    bool IsCandidate(MainWindow::WorkTab* tab) const;
    bool FocusWithin(const MainWindow::WorkTab* tab) const;

    WindowSessions& m_owner;
    QPointer<QTimer> m_timer;
    bool m_unloading = false;
};

} // namespace Velkaris::Demo
