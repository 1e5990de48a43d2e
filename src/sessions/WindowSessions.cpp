#include "sessions/WindowSessions.h"

namespace Velkaris::Demo {

WindowSessions::WindowSessions(MainWindow& window)
    : m_window(window), m_size(window), m_checkpoints(*this), m_closing(*this)
{
}

WindowSessions::~WindowSessions() = default;

void WindowSessions::Install()
{
    MainWindow::SetSessionsFactory([](MainWindow& window) { return std::make_shared<WindowSessions>(window); });
}

WindowSessions* WindowSessions::Of(const MainWindow& window)
{
    return dynamic_cast<WindowSessions*>(window.Sessions());
}

void WindowSessions::InitializeWindowSizeTracking()
{
    m_size.InitializeWindowSizeTracking();
}

QCoro::Task<> WindowSessions::SaveSessionAsync()
{
    return m_checkpoints.SaveWorkspaceSessionAsync(nullptr, std::nullopt);
}

void WindowSessions::OnWindowClosing(QCloseEvent* event)
{
    m_closing.Closing(event);
}

} // namespace Velkaris::Demo
