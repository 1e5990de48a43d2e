#pragma once

// The application of a benchmark program that opens main windows: offscreen unless a
// display is asked for, a private profile folder for the whole run (the windows' session
// opens a profile, never the user's), the program's look, and its document tabs and
// sessions work installed as the program installs them before its first window.

#include "BenchSupport.h"
#include "platform/Pool.h"
#include "sessions/WindowSessions.h"
#include "tabs/DocumentTabs.h"
#include "ui/ApplicationStyleSheet.h"

#include <QApplication>
#include <QEventLoop>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace Velkaris::Bench {

class WindowBenchApplication
{
public:
    WindowBenchApplication(int& argc, char** argv) : m_app(argc, argv)
    {
        Demo::ApplicationStyleSheet::Install(m_app);
        Demo::DocumentTabs::Install();
        Demo::WindowSessions::Install();
    }

private:
    // Made before the application: the platform and the profile are chosen by then.
    struct PrivateProfile
    {
        PrivateProfile()
        {
            DefaultToOffscreen();
            qputenv("VELKARIS_PROFILE_DIR", Folder.path().toUtf8());
        }
        QTemporaryDir Folder;
    };
    PrivateProfile m_profile;
    QApplication m_app;
};

// An indented JSON array of small objects, one member per line, of about `characters`
// characters.
inline QString IndentedJsonArray(qsizetype characters)
{
    QString json = QStringLiteral("[\n");
    json.reserve(characters + 256);
    for (int item = 0; json.size() < characters; ++item)
        json += QStringLiteral("  {\n    \"id\": %1,\n    \"name\": \"item number %1\",\n    \"tags\": [\"a\", \"b\"]\n  },\n")
                    .arg(item);
    json += QStringLiteral("  {}\n]\n");
    return json;
}

// Serves the event loop until `done()`, sleeping while no event is pending, as the
// program's own loop does while the pool works. A loop that polls instead keeps a core busy
// and, with the kernel sharing CPU time per session, takes it from the pool thread whose
// work is being timed.
inline void WaitUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Serves the event loop for `milliseconds`, sleeping while no event is pending.
inline void WaitFor(int milliseconds)
{
    bool done = false;
    QTimer::singleShot(milliseconds, [&done] { done = true; });
    WaitUntil([&done] { return done; });
}

// Runs `work` on the program's pool, as a command runs its engine call, and waits for it:
// an engine baseline then runs as the command does, on a pool thread (whose allocator arena
// may hold no warm memory) beside a UI thread that sleeps in its event loop.
inline void RunOnPoolAndWait(const std::function<void()>& work)
{
    bool done = false;
    [](const std::function<void()>& job, bool& finished) -> QCoro::Task<> {
        co_await Demo::Platform::RunOnPool(job);
        finished = true;
    }(work, done);
    WaitUntil([&done] { return done; });
}

// The program of a window benchmark: its application, `setUp` run once the application is
// there, and `session` shared by the windows the benchmarks open, released before the
// application ends.
template <class Session>
int RunWindowBenchmarks(int argc, char** argv, std::shared_ptr<Session>& session,
                        const std::function<void()>& setUp = {})
{
    WindowBenchApplication app(argc, argv);
    if (setUp)
        setUp();
    session = std::make_shared<Session>();
    const int result = RunBenchmarks(argc, argv);
    session.reset();
    return result;
}

} // namespace Velkaris::Bench
