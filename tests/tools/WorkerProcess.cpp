/*
 * Starts the worker program with its three standard streams held by the test, and gathers what it
 * writes. The constructor forks and execs, keeping the parent's ends of the streams; Pump moves
 * the bytes that are ready into two growing strings, and the waiting methods and getters look only
 * at those strings. Wait reaps the child and records it, and the destructor relies on that record
 * to decide whether there is still a process to kill.
 */
#include "WorkerProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Velkaris::Testing {

const char* WorkerPath()
{
    return VELKARIS_TOOLS_WORKER;
}

bool ProcessRuns(pid_t pid)
{
    // The second field is the program's name in parentheses and may itself hold spaces or a ')',
    // so the state letter is looked for after the last ')'. For "42 (a) b) Z 1" that is the one
    // after b, and two characters on stands Z, so the process counts as ended. A missing file
    // means no such process.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

WorkerProcess::WorkerProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                             bool terminalInput)
{
    int in[2], out[2], err[2];
    int terminalSide = -1;
    // With a terminal the child reads the terminal side of a pseudo-terminal and the test writes
    // to its master side, so the child sees a terminal on its input while its output and errors
    // stay pipes.
    if (terminalInput) {
        int master = -1;
        if (::openpty(&master, &terminalSide, nullptr, nullptr, nullptr) != 0)
            std::abort();
        in[0] = terminalSide;
        in[1] = master;
    } else if (::pipe2(in, O_CLOEXEC) != 0) {
        std::abort();
    }
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        std::abort();
    std::vector<std::string> all {WorkerPath()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables;
    for (char** v = environ; *v; ++v)
        variables.emplace_back(*v);
    variables.insert(variables.end(), environment.begin(), environment.end());
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        std::vector<char*> argv, envp;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(126);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends were closed just above: while the parent held a write end, reading could
    // not reach end of file. The two read ends become non-blocking so that Pump can read until
    // nothing is left.
    m_input = in[1];
    m_output = out[0];
    m_errors = err[0];
    ::fcntl(m_output, F_SETFL, O_NONBLOCK);
    ::fcntl(m_errors, F_SETFL, O_NONBLOCK);
}

WorkerProcess::~WorkerProcess()
{
    // Once Wait has reaped the child its id may belong to another process, so the signal is sent
    // only while the child is unreaped.
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_input, m_output, m_errors})
        if (fd >= 0)
            ::close(fd);
}

void WorkerProcess::Write(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the rest is offered again from `done`. An
        // error ends the call silently, as does writing after CloseInput, when the descriptor is
        // -1.
        const ssize_t n = ::write(m_input, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

void WorkerProcess::CloseInput()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
}

void WorkerProcess::Pump(int milliseconds)
{
    pollfd fds[2] = {{m_output, POLLIN, 0}, {m_errors, POLLIN, 0}};
    ::poll(fds, 2, milliseconds);
    char buffer[65536];
    // Both streams are drained on each call, whichever was waited for, so a child that fills one
    // pipe is not stuck while the test waits for the other.
    for (auto [fd, target] : {std::pair {m_output, &m_out}, std::pair {m_errors, &m_err}}) {
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            target->append(buffer, std::size_t(n));
    }
}

std::string WorkerProcess::WaitForOutput(const std::string& text, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (m_out.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        Pump(20);
    // This is also reached when the time is up, so the caller has to check that the text is there.
    return m_out;
}

std::string WorkerProcess::Output()
{
    Pump(0);
    return m_out;
}

std::string WorkerProcess::Errors()
{
    Pump(0);
    return m_err;
}

int WorkerProcess::Wait(int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            // Bytes written just before the exit are still in the pipes and are taken now. Exit
            // code 3 then gives 3, and death by SIGKILL (9) gives 128 + 9 = 137.
            Pump(0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // The child is left running and unreaped here; it is the destructor that kills it.
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        // Pumping between the checks keeps the pipes from filling up, which would block the child
        // and keep it from exiting.
        Pump(10);
    }
}

} // namespace Velkaris::Testing
