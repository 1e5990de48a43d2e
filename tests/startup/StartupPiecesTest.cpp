// The small pieces of a start: the measurement line, number parsing of the worker switches,
// the file-manager reveal's checks and the desktop icon position record.

#include "common/TestSupport.h"

#include "app/WorkerModes.h"
#include "platform/Errors.h"
#include "platform/ExecutablePath.h"
#include "platform/MeasurementLine.h"
#include "startup/ExplorerReveal.h"

#include <gtest/gtest.h>

#include <optional>

#include <QCoreApplication>
#include <QFileInfo>
#include <QFuture>

#include <cstdio>
#include <thread>
#include <vector>

namespace Velkaris::Testing {
namespace {

using Demo::Platform::Error;
using Demo::Platform::ErrorKind;

// Flushes and rewinds the stream, then reads it to its end in pieces of up to 256 bytes. Each call
// starts from the beginning again, so a second call returns the earlier text together with what
// was written since. An empty stream gives an empty string.
QString ReadAll(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[256];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, file))
        bytes.append(buffer, qsizetype(read));
    return QString::fromUtf8(bytes);
}

TEST(StartupMeasurementTest, OneLineWhicheverThreadMarksFirst)
{
    std::FILE* out = std::tmpfile();
    // Stops the test here, since the marks and reads below need a real stream.
    ASSERT_NE(out, nullptr);
    Demo::MeasurementLine line("VELKARIS first_log_frame_ms=");
    line.Start();
    std::vector<std::thread> threads;
    // The eight threads race for the first mark; whichever wins, one line may appear.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { line.Mark(out); });
    for (std::thread& thread : threads)
        thread.join();
    // A late mark after the race has ended must not add a second line either.
    line.Mark(out);
    const QString text = ReadAll(out);
    std::fclose(out);
    EXPECT_EQ(text.count(u'\n'), 1) << text.toStdString();
    ASSERT_TRUE(text.startsWith(QStringLiteral("VELKARIS first_log_frame_ms="))) << text.toStdString();
    bool number = false;
    // The prefix is 28 characters long, so the number starts at index 28. Trimming takes off the
    // newline, and `number` stays false when the rest is empty or not a whole number.
    const qint64 milliseconds = text.mid(28).trimmed().toLongLong(&number);
    EXPECT_TRUE(number);
    EXPECT_GE(milliseconds, 0);
}

// Start is left out on purpose: a mark must then write nothing, from another thread or from this
// one.
TEST(StartupMeasurementTest, NothingWithoutAStartStamp)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Demo::MeasurementLine line("VELKARIS first_log_frame_ms=");
    std::thread other([&] { line.Mark(out); });
    other.join();
    line.Mark(out);
    EXPECT_TRUE(ReadAll(out).isEmpty());
    std::fclose(out);
}

TEST(StartupExecutablePathTest, NamesTheRunningProgram)
{
    const std::optional<QString> path = Demo::Platform::ExecutablePath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->startsWith(u'/'));
    // Both sides are made canonical, so a symbolic link on the way to the program does not make
    // one file look like two.
    EXPECT_EQ(QFileInfo(*path).canonicalFilePath(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}

TEST(StartupWorkerModesTest, NumbersAsTheCommandLineGivesThem)
{
    using Demo::WorkerModes::ParseUnsigned;
    struct Case
    {
        const char* Text;
        // Nothing here means that the text must be refused.
        std::optional<unsigned long long> Value;
    };
    // Outer spaces, a leading plus and "-0" are accepted; a lone sign, inner spaces, trailing
    // letters and hexadecimal are not.
    const Case cases[] = {
        {"65001", 65001}, {" 866 ", 866}, {"+1251", 1251}, {"-0", 0}, {"4294967295", 4294967295ull},
        {"4294967296", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {"12a", std::nullopt}, {"1 2", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        // The second argument is the largest value allowed: 4294967295 passes and 4294967296 is
        // refused, although the wider result type could hold it.
        EXPECT_EQ(ParseUnsigned(QString::fromLatin1(c.Text), 4294967295ull), c.Value);
    }
}

TEST(StartupWorkerModesTest, SwitchesApplyOnlyInTheirExactForm)
{
    std::FILE* errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    using namespace Demo::WorkerModes;
    // Nothing means the switch does not apply, as opposed to an exit code. These calls try a word
    // for the number, an extra argument, other letter case, a switch that is not first, and no
    // switch at all.
    EXPECT_EQ(TryRunConsoleInputHost({"--host-cmd-input", "abc"}, errors), std::nullopt);
    EXPECT_EQ(TryRunConsoleInputHost({"--host-cmd-input", "1", "x"}, errors), std::nullopt);
    EXPECT_EQ(TryRunConsoleInputHost({"--HOST-CMD-INPUT", "1"}, errors), std::nullopt);
    EXPECT_EQ(TryRunElevatedCommand({"a.txt", "--run-elevated-shell-command"}, errors), std::nullopt);
    EXPECT_EQ(TryRunConsoleCapture({}, errors), std::nullopt);
    EXPECT_EQ(TryHandleApplyArguments({"b.txt"}, errors), std::nullopt);
    EXPECT_TRUE(ReadAll(errors).isEmpty());
    // The capture worker refuses bad arguments with its failure code and says nothing.
    EXPECT_EQ(TryRunConsoleCapture({"--read-console-buffer", "0"}, errors), std::optional<int>(1));
    EXPECT_TRUE(ReadAll(errors).isEmpty());
    std::fclose(errors);
}

// The kind of the error the future ended with; nothing when it ended without one.
std::optional<ErrorKind> KindOfFuture(QFuture<void> future, QString* message = nullptr)
{
    try {
        // Waiting rethrows the exception stored in the future. Only Error is caught here; another
        // exception type goes on to the caller.
        future.waitForFinished();
    } catch (const Error& error) {
        if (message)
            *message = error.Message();
        return error.Kind();
    }
    return std::nullopt;
}

TEST(StartupExplorerRevealTest, ChecksThePathBeforeAskingTheFileManager)
{
    namespace Reveal = Demo::ExplorerReveal;
    try {
        Reveal::ValidateCall(QStringLiteral("   "));
        // Reached only when ValidateCall returns without throwing.
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Argument);
        EXPECT_EQ(error.ParamName(), QStringLiteral("path"));
    }
    EXPECT_NO_THROW(Reveal::ValidateCall(QStringLiteral("a.txt")));
    EXPECT_EQ(Reveal::NormalizeShellPath(QStringLiteral("/data/a.txt")), QStringLiteral("/data/a.txt"));
    EXPECT_EQ(Reveal::PreparePath(QStringLiteral("/data/x/../a.txt")), QStringLiteral("/data/a.txt"));
    EXPECT_EQ(Reveal::ShellFailure(QStringLiteral("показать файл"), QStringLiteral("нет ответа")).Message(),
              QStringLiteral("Не удалось показать файл: нет ответа"));

    TempFolder temp;
    QString message;
    // The file is never created, so the check must fail before any reveal.
    EXPECT_EQ(KindOfFuture(Reveal::RunOnSta(temp.File(QStringLiteral("gone.txt")), true), &message), ErrorKind::FileNotFound);
    EXPECT_EQ(message, QStringLiteral("The item to reveal does not exist."));
    // The call is evaluated before KindOfFuture enters its try block, so the error has to arrive
    // inside the future and not be thrown by RunOnSta itself.
    EXPECT_EQ(KindOfFuture(Reveal::RunOnSta(QString(), false)), ErrorKind::Argument);
    // Without the select flag an existing item is only checked.
    WriteFileBytes(temp.File(QStringLiteral("here.txt")), "x");
    EXPECT_EQ(KindOfFuture(Reveal::RunOnSta(temp.File(QStringLiteral("here.txt")), false)), std::nullopt);
    // A folder passes the check just as a file does.
    EXPECT_EQ(KindOfFuture(Reveal::RunOnSta(temp.Path(), false)), std::nullopt);
}

} // namespace
} // namespace Velkaris::Testing
