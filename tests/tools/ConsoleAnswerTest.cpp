#include "platform/Errors.h"
#include "tools/ConsoleTab.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <map>
#include <numeric>

namespace Velkaris::Testing {
namespace {

using namespace Demo::Tools;

QString ConsoleAnswerFailure(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Demo::Platform::Error& error) {
        return error.Message();
    }
    return QStringLiteral("(no error)");
}

// What a typed answer names: digits are an id, anything else a process name whose ".exe"
// ending (any case) is dropped; one process gives its id, several a sorted list to choose
// from, none the "not found" error.
TEST(ConsoleAnswer, AnAnswerIsAnIdOrANameWithItsProcesses)
{
    std::vector<std::int32_t> thirteen(13);
    std::iota(thirteen.begin(), thirteen.end(), 100);
    std::reverse(thirteen.begin(), thirteen.end());
    const std::map<QString, std::vector<std::int32_t>> running{
        {QStringLiteral("bash"), {4321}}, {QStringLiteral("worker"), thirteen}, {QStringLiteral("tail"), {9, 3}}};
    std::vector<QString> looked;
    const ConsoleAnswer::ProcessLookup lookup = [&](const QString& name) {
        looked.push_back(name);
        auto found = running.find(name);
        return found == running.end() ? std::vector<std::int32_t>() : found->second;
    };
    struct Case
    {
        QString Answer;
        std::optional<std::int32_t> Pid;
        std::vector<std::int32_t> Candidates;
        QString Error;
        std::optional<QString> LookedUp;
    };
    const std::vector<Case> cases{
        {QStringLiteral(" 4321 "), 4321, {}, {}, std::nullopt},
        {QStringLiteral("0"), 0, {}, {}, std::nullopt},
        {QStringLiteral("2147483647"), 2147483647, {}, {}, std::nullopt},
        // Past a 32-bit id, or signed: a name, which no process has.
        {QStringLiteral("2147483648"), std::nullopt, {}, ConsoleAnswer::NotFoundText, QStringLiteral("2147483648")},
        {QStringLiteral("-5"), std::nullopt, {}, ConsoleAnswer::NotFoundText, QStringLiteral("-5")},
        {QStringLiteral("bash"), 4321, {}, {}, QStringLiteral("bash")},
        {QStringLiteral("bash.EXE"), 4321, {}, {}, QStringLiteral("bash")},
        {QStringLiteral("bash.exe.exe"), std::nullopt, {}, ConsoleAnswer::NotFoundText, QStringLiteral("bash.exe")},
        // The ending alone leaves no name to look up.
        {QStringLiteral(".Exe"), std::nullopt, {}, ConsoleAnswer::NotFoundText, std::nullopt},
        {QStringLiteral("tail"), std::nullopt, {3, 9}, {}, QStringLiteral("tail")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Answer.toStdString());
        looked.clear();
        std::optional<ConsoleAnswer::Reading> reading;
        const QString error = ConsoleAnswerFailure([&] { reading = ConsoleAnswer::Read(c.Answer, lookup); });
        if (!c.Error.isEmpty()) {
            EXPECT_EQ(error.toStdString(), c.Error.toStdString());
        } else {
            ASSERT_TRUE(reading);
            EXPECT_EQ(reading->Pid, c.Pid);
            EXPECT_EQ(reading->Candidates, c.Candidates);
        }
        if (c.LookedUp) {
            ASSERT_EQ(looked.size(), 1u);
            EXPECT_EQ(looked[0].toStdString(), c.LookedUp->toStdString());
        } else {
            EXPECT_TRUE(looked.empty());
        }
    }

    // Thirteen processes: the question lists twelve ids, then "…".
    const ConsoleAnswer::Reading many = ConsoleAnswer::Read(QStringLiteral("worker.exe"), lookup);
    ASSERT_EQ(many.Candidates.size(), 13u);
    EXPECT_EQ(ConsoleAnswer::ChoiceText(many.Name, many.Candidates).toStdString(),
              "Укажите PID процесса worker. Найдены 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111….");
    EXPECT_EQ(ConsoleAnswer::ChoiceText(QStringLiteral("tail"), {3, 9}).toStdString(),
              "Укажите PID процесса tail. Найдены 3, 9.");
}

// The chosen id must be one of the listed ones; no id below 1 and never the program's own.
TEST(ConsoleAnswer, TheChosenIdIsListedAndNotTheProgramsOwn)
{
    const std::vector<std::int32_t> listed{3, 9};
    EXPECT_EQ(ConsoleAnswer::Choose(QStringLiteral(" 9 "), listed), 9);
    for (const QString& answer : {QStringLiteral("4"), QStringLiteral("+9"), QStringLiteral("9x"), QString()}) {
        SCOPED_TRACE(answer.toStdString());
        EXPECT_EQ(ConsoleAnswerFailure([&] { ConsoleAnswer::Choose(answer, listed); }).toStdString(),
                  ConsoleAnswer::NotListedText.toStdString());
    }
    const std::int32_t own = std::int32_t(QCoreApplication::applicationPid());
    for (const std::int32_t pid : {0, -5, own}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(ConsoleAnswerFailure([&] { ConsoleAnswer::CheckPid(pid, own); }).toStdString(),
                  ConsoleAnswer::NotConsoleText.toStdString());
    }
    EXPECT_EQ(ConsoleAnswerFailure([&] { ConsoleAnswer::CheckPid(1, own); }), QStringLiteral("(no error)"));
}

// The live lookup finds this test by its executable's file name.
TEST(ConsoleAnswer, RunningProcessesAreFoundByTheirExecutablesName)
{
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const std::vector<std::int32_t> found = ConsoleAnswer::ProcessesNamed(name);
    EXPECT_NE(std::find(found.begin(), found.end(), std::int32_t(QCoreApplication::applicationPid())), found.end());
    EXPECT_TRUE(ConsoleAnswer::ProcessesNamed(QStringLiteral("no-such-program-here")).empty());
}

} // namespace
} // namespace Velkaris::Testing
