// The tools' worker modes without the rest of the program, for the tools tests.
#include "tools/ConsoleCapture.h"
#include "tools/ElevatedShellCommand.h"
#include "tools/TerminalHost.h"

#include <QString>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An elevator that lets another process connect in the worker's place:
// "--foreign-elevator <program> <switch> <pid> <socket id> <shell> <bytes>".
int ForeignElevator(char** argv)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string name = std::string("velkaris-elevated-") + argv[5];
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), socklen_t(sizeof(sa_family_t) + 1 + name.size()));
        ::sleep(1);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return 0;
}

// A capture worker that writes what a file holds: "--scripted-console <file> <exit code>
// <hold: 1 waits for the end of its input first, 2 until <file>.end exists>"; it writes its
// process id to <file>.pid.
int ScriptedConsole(char** argv)
{
    const std::string script = argv[2];
    const int exitCode = std::atoi(argv[3]);
    const bool hold = std::strcmp(argv[4], "1") == 0;
    const bool holdForFile = std::strcmp(argv[4], "2") == 0;
    if (FILE* pidFile = std::fopen((script + ".pid").c_str(), "w")) {
        std::fprintf(pidFile, "%d", int(::getpid()));
        std::fclose(pidFile);
    }
    if (FILE* input = std::fopen(script.c_str(), "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, input)) > 0)
            if (::write(STDOUT_FILENO, buffer, got) < 0)
                break;
        std::fclose(input);
    }
    if (hold) {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
    }
    if (holdForFile) {
        // The end of the input (the capture stopping it) ends the wait as well.
        const std::string end = script + ".end";
        pollfd input{STDIN_FILENO, POLLIN, 0};
        char buffer[256];
        while (::access(end.c_str(), F_OK) != 0)
            if (::poll(&input, 1, 10) > 0 && ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
    }
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    using namespace Velkaris::Demo::Tools;
    if (arguments.size() == 2 && arguments[0] == QLatin1String(TerminalHost::Switch))
        return TerminalHost::Run(std::uint32_t(std::strtoul(argv[2], nullptr, 10)));
    if (argc == 8 && std::strcmp(argv[1], "--foreign-elevator") == 0)
        return ForeignElevator(argv);
    if (const auto code = ElevatedShellCommand::TryRunWorker(arguments))
        return *code;
    if (argc >= 5 && std::strcmp(argv[1], "--scripted-console") == 0)
        return ScriptedConsole(argv);
    if (const auto code = ConsoleCapture::TryRunWorker(arguments))
        return *code;
    return 2;
}
