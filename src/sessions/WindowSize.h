#pragma once

#include "sessions/SessionCapture.h"

#include <QObject>
#include <QSizeF>

#include <optional>

namespace Velkaris::Demo {

// The size a window keeps per workspace. A maximised window's own size says nothing about
// the size to return to, so the window tracks its last valid normal size: that is what a
// maximised window saves and what it takes back when it leaves the maximised state after a
// restore.
//
// Qt gives resizes no reason. The window's own resize calls made here count as application
// resizes and are recorded at once when the window has that size; any other resize (the
// user dragging the frame, the window manager) is recorded only when a posted check still
// finds the window at exactly that size, so a size superseded before the check never counts.
class WindowSize : public QObject
{
public:
    explicit WindowSize(MainWindow& window);

    static constexpr double MaxWidth = 4000;
    static constexpr double MaxHeight = 2400;
    static constexpr double DefaultWidth = 1080;
    static constexpr double DefaultHeight = 700;

    // Both finite and above 0.
    static bool ValidWindowSize(QSizeF size);

    // Takes the window's size as the first tracked one (or the fallback) and starts watching
    // its resizes and state changes. Called once, after the layout set the first size.
    void InitializeWindowSizeTracking();
    // Applies a stored size: clamped to the window's minimum and 4000 × 2400 (sizes that are
    // not finite take the fallback first), then fitted to the screen's free area with the
    // window moved onto it; maximised when the flag says so.
    void RestoreWorkspaceWindowSize(double width, double height, bool maximized);
    // The size to store: the tracked normal size while maximised or minimised, else the
    // current size (which then becomes the tracked one).
    QSizeF PersistedWindowSize();
    // The shown workspace's view with the persisted size.
    SessionCapture::WorkspaceViewState CaptureWorkspaceViewForPersistence();

    std::optional<QSizeF> TrackedNormalSize() const { return m_tracked; }
    bool RestoreTrackedSizeOnNormal() const { return m_restoreOnNormal; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool IsNormal() const;
    void TrackNormalWindowSize(QSize size);
    void RestoreTrackedWindowSize(Qt::WindowStates oldState);
    void ApplySize(QSize size);

    MainWindow& m_window;
    std::optional<QSizeF> m_tracked;
    bool m_restoreOnNormal = false;
    bool m_applying = false;
};

} // namespace Velkaris::Demo
