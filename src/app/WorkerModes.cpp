/*
 * Lets the entry point try worker roles in turn: a returned value is the exit code to end with, an
 * empty one means start-up goes on. Only the terminal host's arguments are checked here; the other
 * functions pass the list on whole and leave the decision to the callee.
 */
#include "app/WorkerModes.h"

#include "startup/SingleInstanceCoordinator.h"
#include "tools/ConsoleCapture.h"
#include "tools/ElevatedShellCommand.h"
#include "tools/TerminalHost.h"
#include "update/UpdateService.h"

#include <QByteArray>

#include <cctype>
#include <cstdint>
#include <limits>

namespace Velkaris::Demo::WorkerModes {


std::optional<unsigned long long> ParseUnsigned(const QString& text, unsigned long long maximum)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == u'+' || trimmed[i] == u'-')) {
        negative = trimmed[i] == u'-';
        ++i;
    }
    // Empty text or a lone sign has no digits and must not pass as 0.
    if (i == trimmed.size())
        return std::nullopt;
    unsigned long long value = 0;
    for (; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Tested after each digit, so the value is within the maximum before the next
        // multiplication: with the 32-bit limit used below, no intermediate exceeds 42949672959.
        if (value > maximum)
            return std::nullopt;
    }
    // A minus is accepted only before zero: "-0" gives 0, "-5" gives nothing.
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

std::optional<int> TryRunConsoleInputHost(const QStringList& arguments, std::FILE* errors)
{
    if (arguments.size() != 2 || arguments[0] != QLatin1String(Tools::TerminalHost::Switch))
        return std::nullopt;
    const auto codePage = ParseUnsigned(arguments[1], std::numeric_limits<std::uint32_t>::max());
    if (!codePage)
        return std::nullopt; // not a code page: the arguments are paths to open
    return Tools::TerminalHost::Run(std::uint32_t(*codePage), errors);
}

std::optional<int> TryRunElevatedCommand(const QStringList& arguments, std::FILE*)
{
    return Tools::ElevatedShellCommand::TryRunWorker(arguments);
}

std::optional<int> TryRunConsoleCapture(const QStringList& arguments, std::FILE*)
{
    return Tools::ConsoleCapture::TryRunWorker(arguments);
}

std::optional<int> TryHandleApplyArguments(const QStringList& arguments, std::FILE*)
{
    return Update::UpdateService::TryHandleApplyArguments(arguments);
}

} // namespace Velkaris::Demo::WorkerModes
