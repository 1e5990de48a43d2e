/*
 * Drives ConsoleCapture with a scripted worker program in place of a real console reader, and
 * checks the captured text, the errors and the clean-up of files and processes. ScriptedCapture
 * writes the script into its own temporary folder, connects through a coroutine that is run to its
 * end, and keeps either the capture or the error. The tests then look at results from outside,
 * through the file on disk, the worker's process id and the capture's state. Much of that happens
 * only while Qt events are processed, so checks that may have to wait go through SpinUntil.
 */
#include "WorkerProcess.h"

#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "tools/ConsoleCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/file.h>
#include <thread>

namespace Velkaris::Testing {
namespace {

using Demo::Tools::ConsoleCapture;
namespace Platform = Demo::Platform;

// Waits for a condition while keeping the Qt event loop turning, because a capture served by this
// thread would stand still if the test just slept. The condition is tested before the deadline, so
// it runs at least once and a late success still counts. False means that the time ran out.
bool SpinUntil(const std::function<bool()>& done, int milliseconds = 60'000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The marker for a file that cannot be opened keeps a missing file apart from an empty one, which
// matters where a case expects an empty capture file.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A capture whose worker writes a script: the frames (or text) it holds, then waits for the
// end of its input when holding, and ends with the exit code.
struct ScriptedCapture
{
    // Declared before Capture and so destroyed after it: the capture is gone before the folder
    // that holds its file.
    TempFolder Folder;
    std::unique_ptr<ConsoleCapture> Capture;
    // Stays empty after a successful connect, so a test can tell "no error" from any error kind.
    std::optional<Platform::ErrorKind> ErrorKind;
    QString ErrorMessage;

    QString ScriptPath() const { return Folder.File(QStringLiteral("script")); }
    QString CaptureFolder() const { return Folder.File(QStringLiteral("captures")); }

    // The worker's arguments go by position: mode, script path, exit code, then 1 to hold or 0 to
    // end by itself. A holding worker keeps the capture live until its input is closed.
    ConsoleCapture::Options Options(int exitCode, bool hold)
    {
        ConsoleCapture::Options options;
        options.Program = QString::fromUtf8(WorkerPath());
        options.LeadingArguments = {QStringLiteral("--scripted-console"), ScriptPath(), QString::number(exitCode),
                                    hold ? QStringLiteral("1") : QStringLiteral("0")};
        options.Folder = CaptureFolder();
        return options;
    }

    // Puts the script in place before the worker can be started, then blocks until the connect has
    // finished. A Platform::Error is stored instead of thrown on, so the failure tests can examine
    // it after the call.
    void Connect(const QByteArray& script, ConsoleCapture::Options options, std::stop_token token = {})
    {
        QDir().mkpath(CaptureFolder());
        WriteFileBytes(ScriptPath(), script);
        // The coroutine reaches its variables through the lambda's captures. The lambda is a
        // temporary that lives until this full statement ends, and waitFor returns within it, so
        // the captures outlast the coroutine.
        QCoro::waitFor([&]() -> QCoro::Task<> {
            try {
                Capture = co_await ConsoleCapture::ConnectAsync(4242, QStringLiteral("demo (4242)"), token, options);
            } catch (const Platform::Error& error) {
                ErrorKind = error.Kind();
                ErrorMessage = error.Message();
            }
        }());
    }

    QStringList CaptureFiles() const
    {
        return QDir(CaptureFolder()).entryList({QStringLiteral("velkaris-console-*")}, QDir::Files);
    }

    // Gives 0 while the worker has not yet written its id: the "<missing>" marker and empty text
    // both fail to parse as a number. Callers must therefore check for a value above 0 first.
    pid_t WorkerPid() const
    {
        const QByteArray text = ReadBytes(ScriptPath() + QStringLiteral(".pid"));
        return pid_t(text.toInt());
    }
};

// A zero byte before a row's line end marks the row as open, meaning that the next row may
// continue it. The cases fix when the two are joined and when the next row starts a line of its
// own.
TEST(ConsoleCapture, JoinsWrappedRowsAndStartsRecordsOnLinesOfTheirOwn)
{
    struct Case
    {
        const char* Name;
        // Scripts with a zero byte pass a length, because a QByteArray made from a bare literal
        // would stop at that byte.
        QByteArray Script;
        QByteArray File;
    };
    // "foo " followed by "bar" gives "foo bar", but before a dated row the blank is dropped and
    // the line is closed. An empty row closes the open line without adding a blank one: "abc", "",
    // "xyz" become two lines. An open row at the end is written as "abc", with neither its blank
    // nor a line end.
    const Case cases[] = {
        {"an empty history connects", QByteArray("0\r\n"), ""},
        {"an open row, then a dated header", QByteArray("2\r\nfoo \0\r\n2026-12-13 10:00:00 INFO x\r\n", 40),
         "foo\r\n2026-12-13 10:00:00 INFO x\r\n"},
        {"an open row ending in a blank, then an ordinary row", QByteArray("2\r\nfoo \0\r\nbar\r\n", 15), "foo bar\r\n"},
        {"an open row without a blank", QByteArray("2\r\nfoo\0\r\nbar\r\n", 14), "foobar\r\n"},
        {"a wrap across frames", QByteArray("1\r\nabc\0\r\n1\r\ndef\r\n", 18), "abcdef\r\n"},
        {"an empty row ends the joined line", QByteArray("3\r\nabc\0\r\n\r\nxyz\r\n", 17), "abc\r\nxyz\r\n"},
        {"an open row at the end stays open", QByteArray("1\r\nabc \0\r\n", 10), "abc"},
    };
    for (const Case& c : cases) {
        ScriptedCapture scripted;
        // The worker holds after its script, which is why the capture must still be running when
        // IsEnded is checked below.
        scripted.Connect(c.Script, scripted.Options(0, true));
        ASSERT_TRUE(scripted.Capture) << c.Name << ": " << scripted.ErrorMessage.toStdString();
        const QString path = scripted.Capture->Path();
        EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression(QStringLiteral("^velkaris-console-[0-9a-f]{32}\\.log$"))));
        // Captured console text may be private, so neither the group nor others may read or write
        // the file.
        EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
        // Connecting does not promise that the rows are already on disk, so the file is polled
        // until the whole content matches. The shorter limit makes a wrong result fail soon.
        EXPECT_TRUE(SpinUntil([&] { return ReadBytes(path) == c.File; }, 5'000))
            << c.Name << ": " << ReadBytes(path).toStdString();
        EXPECT_FALSE(scripted.Capture->IsEnded()) << c.Name;
        const pid_t worker = scripted.WorkerPid();
        scripted.Capture->Dispose();
        // The deletion and the worker's exit may follow after Dispose returns, so both are
        // awaited.
        EXPECT_TRUE(SpinUntil([&] { return !QFile::exists(path); })) << c.Name << ": the file goes with the capture";
        EXPECT_TRUE(SpinUntil([&] { return !ProcessRuns(worker); })) << c.Name << ": the worker stops";
    }
}

// A connect that fails must give the caller an error and no capture, and must leave no capture
// file behind. The cases differ in what the worker does before its first whole frame.
TEST(ConsoleCapture, ConnectFailuresReachTheCallerAndLeaveNothing)
{
    struct Case
    {
        const char* Name;
        QByteArray Script;
        int ExitCode;
        bool Hold;
        Platform::ErrorKind Kind;
        QString Message;
        std::optional<QString> Program = std::nullopt;
        int TimeoutMs = ConsoleCapture::Options().TimeoutMs;
    };
    // Text where a frame's count should stand becomes the error message, without its line end. In
    // the case cut short, the count promises two rows and the worker ends after one. The last case
    // holds without writing anything, so the 300 ms limit ends it; its empty message means that
    // the text is not compared.
    const Case cases[] = {
        {"the worker's own message", "Не удалось подключиться к консоли процесса.\r\n", 1, false,
         Platform::ErrorKind::InputOutput, QStringLiteral("Не удалось подключиться к консоли процесса.")},
        {"ended before the first frame", "", 0, false, Platform::ErrorKind::InputOutput,
         QStringLiteral("Чтение вывода консоли завершено до получения первого кадра.")},
        {"a frame cut short", "2\r\nonly\r\n", 0, false, Platform::ErrorKind::InputOutput,
         QStringLiteral("Поток вывода консоли прервался.")},
        {"no worker program", "", 0, false, Platform::ErrorKind::InputOutput,
         QStringLiteral("Не удалось запустить чтение консоли."), QStringLiteral("/nonexistent/velkaris")},
        {"no first frame in time", "", 0, true, Platform::ErrorKind::TimeOut, QString(), std::nullopt, 300},
    };
    for (const Case& c : cases) {
        ScriptedCapture scripted;
        ConsoleCapture::Options options = scripted.Options(c.ExitCode, c.Hold);
        if (c.Program)
            options.Program = c.Program;
        options.TimeoutMs = c.TimeoutMs;
        scripted.Connect(c.Script, options);
        EXPECT_FALSE(scripted.Capture) << c.Name;
        EXPECT_EQ(scripted.ErrorKind, std::optional(c.Kind)) << c.Name;
        if (!c.Message.isEmpty()) {
            EXPECT_EQ(scripted.ErrorMessage, c.Message) << c.Name;
        }
        EXPECT_TRUE(SpinUntil([&] { return scripted.CaptureFiles().isEmpty(); })) << c.Name;
    }
}

TEST(ConsoleCapture, CancellingWhileConnectingStopsTheWorkerAndDeletesTheFile)
{
    ScriptedCapture scripted;
    std::stop_source cancel;
    // Cancelled once the worker has started (it writes its process id first), however long
    // its start takes on a busy machine.
    QTimer started;
    // The timer has to be running before Connect, which blocks: it fires from the event loop that
    // Connect turns while waiting. It stops itself, so the stop is requested once.
    QObject::connect(&started, &QTimer::timeout, [&] {
        if (scripted.WorkerPid() > 0) {
            started.stop();
            cancel.request_stop();
        }
    });
    started.start(10);
    // An empty script with a holding worker never yields a first frame, so the connect cannot
    // succeed before the cancel arrives.
    scripted.Connect("", scripted.Options(0, true), cancel.get_token());
    EXPECT_FALSE(scripted.Capture);
    EXPECT_EQ(scripted.ErrorKind, std::optional(Platform::ErrorKind::Cancelled));
    const pid_t worker = scripted.WorkerPid();
    // Guards the next check, since an unread id would be 0 and would name no worker.
    ASSERT_GT(worker, 0);
    EXPECT_TRUE(SpinUntil([&] { return !ProcessRuns(worker); }));
    EXPECT_TRUE(SpinUntil([&] { return scripted.CaptureFiles().isEmpty(); }));
}

// An ended capture tells a normal end (no error) from a failure, and in both cases keeps the rows
// received before the end.
TEST(ConsoleCapture, CompletionSaysHowTheCaptureEnded)
{
    struct Case
    {
        const char* Name;
        QByteArray Script;
        int ExitCode;
        std::int64_t Limit;
        std::optional<QString> Error;
        QByteArray File;
    };
    // In the limit case "12345" with its line end takes 7 bytes and a second such row would make
    // 14, above the limit of 10. The file therefore holds the first row whole and nothing of the
    // second.
    const Case cases[] = {
        {"the process exited", "1\r\nhello\r\n", 0, ConsoleCapture::CaptureByteLimit, std::nullopt, "hello\r\n"},
        {"the worker failed after the first frame", "1\r\nhello\r\n", 3, ConsoleCapture::CaptureByteLimit,
         QStringLiteral("Чтение вывода консоли завершено с ошибкой."), "hello\r\n"},
        {"the worker's message after the first frame", "1\r\nhello\r\nНе удалось прочитать буфер консоли.\r\n", 1,
         ConsoleCapture::CaptureByteLimit, QStringLiteral("Не удалось прочитать буфер консоли."), "hello\r\n"},
        {"the size limit", "2\r\n12345\r\n67890\r\n", 0, 10,
         QStringLiteral("Достигнут предел захвата (256 МиБ). Собранный текст доступен для поиска."), "12345\r\n"},
    };
    for (const Case& c : cases) {
        ScriptedCapture scripted;
        // Without holding, the worker ends after its script, and that end is what the wait for
        // IsEnded relies on.
        ConsoleCapture::Options options = scripted.Options(c.ExitCode, false);
        options.ByteLimit = c.Limit;
        scripted.Connect(c.Script, options);
        ASSERT_TRUE(scripted.Capture) << c.Name << ": " << scripted.ErrorMessage.toStdString();
        ConsoleCapture& capture = *scripted.Capture;
        EXPECT_TRUE(SpinUntil([&] { return capture.IsEnded(); })) << c.Name;
        EXPECT_EQ(capture.CompletionError(), c.Error) << c.Name;
        // The file stays readable until the capture is disposed.
        EXPECT_EQ(ReadBytes(capture.Path()), c.File) << c.Name;
        const QString path = capture.Path();
        capture.Dispose();
        EXPECT_FALSE(QFile::exists(path)) << c.Name;
    }
}

// The live capture's file has the same name form as the abandoned one, so the name alone cannot
// decide what may be deleted.
TEST(ConsoleCapture, StartUpRemovesOnlyAbandonedCaptureFiles)
{
    ScriptedCapture scripted;
    scripted.Connect("0\r\n", scripted.Options(0, true));
    ASSERT_TRUE(scripted.Capture) << scripted.ErrorMessage.toStdString();
    const QString folder = scripted.CaptureFolder();
    // The prefix with 32 hexadecimal digits is the form that captures give their files. The second
    // name shares only the prefix and must survive.
    const QString abandoned = folder + QStringLiteral("/velkaris-console-0123456789abcdef0123456789abcdef.log");
    const QString other = folder + QStringLiteral("/velkaris-console-notours.log");
    WriteFileBytes(abandoned, "left by a crash\r\n");
    WriteFileBytes(other, "x");
    // The result is the number of files removed: one, although three lie in the folder.
    EXPECT_EQ(ConsoleCapture::RemoveAbandonedFiles(folder), 1);
    EXPECT_FALSE(QFile::exists(abandoned));
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_TRUE(QFile::exists(scripted.Capture->Path())) << "a live capture keeps its file";
}

} // namespace
} // namespace Velkaris::Testing
