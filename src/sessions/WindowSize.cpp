#include "sessions/WindowSize.h"

#include "window/DesktopScreen.h"

#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <cmath>

namespace Velkaris::Demo {

WindowSize::WindowSize(MainWindow& window) : m_window(window) {}

bool WindowSize::ValidWindowSize(QSizeF size)
{
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 && size.height() > 0;
}

bool WindowSize::IsNormal() const
{
    return !(m_window.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
}

void WindowSize::InitializeWindowSizeTracking()
{
    const QSizeF current = m_window.size();
    if (ValidWindowSize(current))
        m_tracked = current;
    else
        m_tracked = QSizeF(std::max<double>(DefaultWidth, m_window.minimumWidth()),
                           std::max<double>(DefaultHeight, m_window.minimumHeight()));
    m_window.installEventFilter(this);
}

bool WindowSize::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window) {
        if (event->type() == QEvent::Resize)
            TrackNormalWindowSize(static_cast<QResizeEvent*>(event)->size());
        else if (event->type() == QEvent::WindowStateChange)
            RestoreTrackedWindowSize(static_cast<QWindowStateChangeEvent*>(event)->oldState());
    }
    return QObject::eventFilter(watched, event);
}

void WindowSize::TrackNormalWindowSize(QSize size)
{
    if (!IsNormal() || m_restoreOnNormal || !ValidWindowSize(size))
        return;
    if (m_applying) {
        if (m_window.size() == size)
            m_tracked = QSizeF(size);
        return;
    }
    // The sessions part of a window outlives it while a restore or a home page fill that it
    // started still runs: the posted check must not reach a window deleted meanwhile.
    QTimer::singleShot(0, this, [this, window = QPointer<MainWindow>(&m_window), size] {
        if (!window || m_window.IsClosed() || m_window.IsClosing() || !IsNormal() || m_restoreOnNormal || !ValidWindowSize(size))
            return;
        if (m_window.size() == size)
            m_tracked = QSizeF(size);
    });
}

void WindowSize::RestoreTrackedWindowSize(Qt::WindowStates oldState)
{
    const bool wasNormal = !(oldState & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
    if (!IsNormal() || wasNormal)
        return;
    if (m_restoreOnNormal && m_tracked) {
        ApplySize(m_tracked->toSize());
        m_restoreOnNormal = false;
    }
}

void WindowSize::ApplySize(QSize size)
{
    // A size stored on a larger screen (or at a smaller scale) is fitted to this one, and
    // the window kept on it.
    QRect place(m_window.pos(), size);
    if (const QScreen* screen = m_window.screen())
        place = DesktopScreen::FitIntoArea(place, m_window.minimumSize(), screen->availableGeometry());
    m_applying = true;
    m_window.resize(place.size());
    if (place.topLeft() != m_window.pos())
        m_window.move(place.topLeft());
    m_applying = false;
}

void WindowSize::RestoreWorkspaceWindowSize(double width, double height, bool maximized)
{
    // A stored size that is not a number would defeat the clamping below.
    if (!std::isfinite(width))
        width = DefaultWidth;
    if (!std::isfinite(height))
        height = DefaultHeight;
    const double minWidth = m_window.minimumWidth();
    const double minHeight = m_window.minimumHeight();
    const double clampedWidth = std::clamp(width, minWidth, std::max(minWidth, MaxWidth));
    const double clampedHeight = std::clamp(height, minHeight, std::max(minHeight, MaxHeight));
    if (!IsNormal() && maximized) {
        // Already maximised: the normal size is remembered for the return to normal.
        m_tracked = QSizeF(std::round(clampedWidth), std::round(clampedHeight));
    } else {
        if (!IsNormal()) {
            // Leaving the maximised state must not bring back an older tracked size.
            m_restoreOnNormal = false;
            m_window.setWindowState(m_window.windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
        }
        ApplySize(QSize(int(std::round(clampedWidth)), int(std::round(clampedHeight))));
        m_tracked = QSizeF(m_window.size());
    }
    m_restoreOnNormal = maximized;
    if (maximized)
        m_window.setWindowState((m_window.windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

QSizeF WindowSize::PersistedWindowSize()
{
    if (!IsNormal())
        return m_tracked.value_or(QSizeF(m_window.size()));
    const QSizeF current = m_window.size();
    if (ValidWindowSize(current)) {
        m_tracked = current;
        m_restoreOnNormal = false;
    }
    return current;
}

SessionCapture::WorkspaceViewState WindowSize::CaptureWorkspaceViewForPersistence()
{
    SessionCapture::WorkspaceViewState view = SessionCapture::CaptureWorkspaceView(m_window);
    const QSizeF size = PersistedWindowSize();
    view.Width = size.width();
    view.Height = size.height();
    return view;
}

} // namespace Velkaris::Demo
