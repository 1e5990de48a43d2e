#include "app/WorkerModes.h"

#include "startup/SingleInstanceCoordinator.h"

#include <QByteArray>

#include <cctype>
#include <cstdint>
#include <limits>

namespace Velkaris::Demo::WorkerModes {

namespace {

bool IsHexId32(const QString& text)
{
    if (text.size() != 32)
        return false;
    for (const QChar c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F)
            return false;
    return true;
}

bool IsBase64(const QString& text)
{
    if (text.size() % 4 != 0)
        return false;
    const QByteArray bytes = text.toLatin1();
    if (QString::fromLatin1(bytes) != text)
        return false;
    auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    return bool(decoded);
}

} // namespace

std::optional<unsigned long long> ParseUnsigned(const QString& text, unsigned long long maximum)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == u'+' || trimmed[i] == u'-')) {
        negative = trimmed[i] == u'-';
        ++i;
    }
    if (i == trimmed.size())
        return std::nullopt;
    unsigned long long value = 0;
    for (; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > maximum)
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

std::optional<long long> ParsePositive(const QString& text)
{
    const auto value = ParseUnsigned(text, std::uint64_t(std::numeric_limits<std::int32_t>::max()));
    if (!value || *value == 0)
        return std::nullopt;
    return static_cast<long long>(*value);
}

std::optional<int> TryRunConsoleInputHost(const QStringList& arguments, std::FILE* errors)
{
    if (arguments.size() != 2 || arguments[0] != QLatin1String("--host-cmd-input"))
        return std::nullopt;
    if (!ParseUnsigned(arguments[1], std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt; // not a code page: the arguments are paths to open
    WriteErrorLine(errors, QStringLiteral("Консольный хост ввода недоступен в этой сборке."));
    return 1;
}

std::optional<int> TryRunElevatedCommand(const QStringList& arguments, std::FILE* errors)
{
    if (arguments.isEmpty() || arguments[0] != QLatin1String("--run-elevated-shell-command"))
        return std::nullopt;
    const bool wellFormed = arguments.size() == 5
        && (arguments[1] == QLatin1String("cmd") || arguments[1] == QLatin1String("powershell"))
        && ParsePositive(arguments[2]) && IsHexId32(arguments[3]) && arguments[4].size() <= 4096 && IsBase64(arguments[4]);
    WriteErrorLine(errors, wellFormed ? QStringLiteral("Команда с повышенными правами недоступна в этой сборке.")
                                      : QStringLiteral("Недопустимые аргументы команды с повышенными правами."));
    return 125;
}

std::optional<int> TryRunConsoleCapture(const QStringList& arguments, std::FILE* errors)
{
    if (arguments.isEmpty() || arguments[0] != QLatin1String("--read-console-buffer"))
        return std::nullopt;
    const bool wellFormed = arguments.size() == 2 && ParsePositive(arguments[1]);
    WriteErrorLine(errors, wellFormed ? QStringLiteral("Чтение экрана консоли недоступно в этой сборке.")
                                      : QStringLiteral("Недопустимые аргументы чтения экрана консоли."));
    return 1;
}

std::optional<int> TryHandleApplyArguments(const QStringList& arguments, std::FILE* errors)
{
    // The clean-up of a previous update's staging folder comes with the update subsystem;
    // there is nothing to clean before it exists.
    if (arguments.isEmpty() || arguments[0] != QLatin1String("--velkaris-apply-zeth-bundle"))
        return std::nullopt;
    WriteErrorLine(errors, QStringLiteral("The update helper is not available in this build."));
    return 1;
}

} // namespace Velkaris::Demo::WorkerModes
