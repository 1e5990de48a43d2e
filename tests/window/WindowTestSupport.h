#pragma once

#include "FakePorts.h"
#include "common/TestSupport.h"
#include "window/MainWindow.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <memory>

namespace Velkaris::Testing {

bool ProcessEventsUntil(const std::function<bool()>& done, int milliseconds = 60'000);

// Runs a window coroutine to its end, serving the event loop meanwhile; rethrows its failure.
template <typename T>
T Wait(QCoro::Task<T> task)
{
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    [](QCoro::Task<T> running, bool& finished, std::exception_ptr& failure, auto& result) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(running);
                result = true;
            } else {
                result = co_await std::move(running);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    }(std::move(task), done, error, value);
    if (!ProcessEventsUntil([&] { return done; }, 300000))
        throw std::runtime_error("the window task did not finish");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// A fresh profile folder per test (VELKARIS_PROFILE_DIR), the fake ports installed (a fixture
// installs the real ones or its own over them), and every main window a test left open
// deleted at its end.
class WindowTest : public ::testing::Test
{
protected:
    WindowTest();
    ~WindowTest() override;

    // A window whose opening skips the session restore; shown and opened when `show` is set.
    Demo::MainWindow* MakeWindow(bool show = true, std::shared_ptr<Demo::MainWindow::WorkspaceSession> session = nullptr,
                                 std::optional<QString> windowKey = std::nullopt);
    // A text file in the test's folder.
    QString WriteText(const QString& name, const QByteArray& bytes);
    QString ProfileBase() const { return m_profile.Path(); }

    // What the windows asked of the fake ports.
    std::shared_ptr<PortCalls> m_portCalls = std::make_shared<PortCalls>();
    TempFolder m_profile;
    TempFolder m_files;
    QByteArray m_savedProfile;
};

} // namespace Velkaris::Testing
