// A stand-in for the installed program in the hand-over tests, installed as "velkaris". It has
// the real helper mode and clean-up; as the old program it hands a staged update over and
// ends, as a program the helper started it writes what it learned and waits for "stop".
#include "platform/Errors.h"
#include "platform/ExecutablePath.h"
#include "update/UpdateService.h"

#include <QFile>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace Velkaris::Demo;
namespace UpdateService = Update::UpdateService;

namespace {

void WriteReport(const QString& install, const QString& kind, const QString& text)
{
    const QString name = install + QStringLiteral("/%1-%2-%3.txt").arg(kind, QStringLiteral(VELKARIS_TEST_BUILD)).arg(::getpid());
    QFile file(name + QStringLiteral(".part"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        file.close();
        QFile::rename(name + QStringLiteral(".part"), name);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const auto code = UpdateService::TryHandleApplyArguments(arguments))
        return *code;
    const QString self = Platform::ExecutablePath().value_or(QString());
    const QString install = self.section(u'/', 0, -2);

    if (arguments.size() == 5 && arguments[0] == QLatin1String("--hand-over")) {
        Update::StagedUpdate staged(arguments[4], install, arguments[1], arguments[3], arguments[2]);
        try {
            UpdateService::ApplyStaged(staged, self, {});
        } catch (const Platform::Error& error) {
            std::fprintf(stderr, "%s\n", error.Message().toUtf8().constData());
            return 1;
        }
        return 0; // as the program's windows close once the helper is ready
    }

    QStringList report{QStringLiteral(VELKARIS_TEST_BUILD), UpdateService::RolledBackVersion().value_or("-")};
    for (const char* name : {"VELKARIS_ZETH_UPDATE_HELPER_PID", "VELKARIS_ZETH_UPDATE_STAGE_DIRECTORY",
                             "VELKARIS_ZETH_UPDATE_ROLLED_BACK_VERSION"})
        if (qEnvironmentVariableIsSet(name))
            report.append(QString::fromLatin1(name) + QStringLiteral(" still set"));
    WriteReport(install, QStringLiteral("started"), report.join(u'\n'));
    if (QStringLiteral(VELKARIS_TEST_BUILD) == QLatin1String("exit3"))
        return 3;
    UpdateService::WaitForStageCleanup();
    WriteReport(install, QStringLiteral("cleaned"), UpdateService::RolledBackError().value_or("-"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!QFile::exists(install + QStringLiteral("/stop")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
