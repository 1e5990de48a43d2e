/*
 * Starts a `sleep` process with the given files open, and later kills or reaps it. The methods
 * share m_pid, which is positive until the child is reaped and -1 afterwards. That change keeps a
 * process number the system may have reused from being signalled or waited for.
 */
#include "HoldingChild.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace Velkaris::Testing {

HoldingChild::HoldingChild(const std::vector<QString>& files)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<QByteArray> names;
    for (const QString& file : files)
        names.push_back(QFile::encodeName(file));
    // Descriptors 0 to 2 are left to the standard streams, so two files become 3 and 4.
    int fd = 3;
    for (const QByteArray& name : names)
        posix_spawn_file_actions_addopen(&actions, fd++, name.constData(), O_RDONLY, 0);
    char sleepPath[] = "/bin/sleep";
    char duration[] = "600";
    char* arguments[] = {sleepPath, duration, nullptr};
    const int failed = posix_spawn(&m_pid, sleepPath, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("posix_spawn failed");
    // Ready once exec ran and the descriptors are open: the child's image is sleep.
    const QString exe = QStringLiteral("/proc/%1/exe").arg(m_pid);
    // At most 500 waits of 2 ms, about one second.
    for (int i = 0; i < 500 && !QFile::symLinkTarget(exe).endsWith(QStringLiteral("sleep")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

HoldingChild::~HoldingChild()
{
    End();
}

void HoldingChild::End()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    // Without this wait the killed child would remain as a zombie.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

bool HoldingChild::Ended()
{
    if (m_pid <= 0)
        return true;
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return true;
    }
    return false;
}

bool HoldingChild::EndsWithin(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Checked before the deadline, so even a limit of zero looks once.
    while (!Ended()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace Velkaris::Testing
