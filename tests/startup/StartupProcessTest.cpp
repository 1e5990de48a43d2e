// Starts the real program (offscreen, with a temporary profile, home and runtime folder) and
// checks what a user sees of a start: the window, the hand-over, the exit codes, the lines on
// standard error, the plugin cache and the instance lock.

#include "StartupProcess.h"
#include "common/TestSupport.h"

#include "platform/FileSystem.h"
#include "startup/FileAssociations.h"
#include "startup/NativePayloadBootstrap.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace Velkaris::Testing {
namespace {

using namespace std::chrono_literals;
using Demo::Platform::ByteRangeLock;

const QString WindowLine = QStringLiteral("VELKARIS first_window_frame_ms=");
const QString PayloadPrefix = QStringLiteral("Не удалось подготовить графические библиотеки Velkaris. ");

class StartupProcessTest : public ::testing::Test
{
protected:
    StartupProcessTest()
    {
        QDir().mkpath(Home());
        QDir().mkpath(Work());
        QDir().mkdir(Runtime());
        QFile::setPermissions(Runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString Profile() const { return m_temp.File(QStringLiteral("profile")); }
    QString Home() const { return m_temp.File(QStringLiteral("home")); }
    QString Work() const { return m_temp.File(QStringLiteral("work/sub")); }
    QString Runtime() const { return m_temp.File(QStringLiteral("run")); }
    QString LockPath() const { return Profile() + QStringLiteral("/zeth-demo/instance.lock"); }
    QString NativeRoot() const { return Profile() + QStringLiteral("/native"); }

    QHash<QByteArray, QByteArray> Environment(const QString& profile) const
    {
        return {
            {"QT_QPA_PLATFORM", "offscreen"},
            {"VELKARIS_PROFILE_DIR", profile.toUtf8()},
            {"HOME", Home().toUtf8()},
            {"XDG_DATA_HOME", (Home() + QStringLiteral("/.local/share")).toUtf8()},
            {"XDG_CONFIG_HOME", (Home() + QStringLiteral("/.config")).toUtf8()},
            {"XDG_RUNTIME_DIR", Runtime().toUtf8()},
            {"VELKARIS_MEASURE_WINDOW", "1"},
            {"VELKARIS_MEASURE", ""},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
        };
    }

    std::unique_ptr<StartupProcess> Start(const QStringList& arguments, const QString& profile = {})
    {
        return std::make_unique<StartupProcess>(ProgramPath(), arguments, Work(),
                                                Environment(profile.isEmpty() ? Profile() : profile));
    }

    // A primary instance whose window is up.
    std::unique_ptr<StartupProcess> StartPrimary(const QStringList& arguments = {})
    {
        auto primary = Start(arguments);
        EXPECT_TRUE(primary->WaitForLine(WindowLine, ProgramWait)) << primary->Errors().toStdString();
        return primary;
    }

    static void Close(StartupProcess& process)
    {
        process.Terminate();
        EXPECT_EQ(process.WaitExit(ProgramWait), std::optional<int>(0)) << process.Errors().toStdString();
    }

    // A start that ends by itself; its exit code and standard error lines.
    std::pair<std::optional<int>, QStringList> RunToEnd(const QStringList& arguments, const QString& profile = {},
                                                        std::chrono::milliseconds timeout = 60s)
    {
        auto process = Start(arguments, profile);
        const std::optional<int> code = process->WaitExit(timeout);
        return {code, process->ErrorLines()};
    }

    QStringList CacheFolders() const
    {
        return QDir(NativeRoot()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    static QString MappedFiles(pid_t pid)
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        return maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
    }

    // The mapped files once each of the paths is among them, or when the time is up: the
    // plugins the first window does not need are loaded just after it is shown.
    static QString MappedFilesOnceLoaded(pid_t pid, const QStringList& paths, std::chrono::milliseconds timeout)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const QString mapped = MappedFiles(pid);
            const bool all = std::all_of(paths.begin(), paths.end(), [&](const QString& path) { return mapped.contains(path); });
            if (all || timer.elapsed() > timeout.count())
                return mapped;
            QThread::msleep(20);
        }
    }

    // The cache folder the running process loaded its platform plugin from.
    static QString LoadedCacheFolder(pid_t pid)
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        if (!maps.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const qsizetype at = line.indexOf("/native/");
            if (at >= 0 && line.endsWith("/platforms/libqoffscreen.so"))
                return QFileInfo(QFileInfo(QString::fromUtf8(line.mid(line.indexOf('/')))).absolutePath()).absolutePath();
        }
        return {};
    }

    TempFolder m_temp;
};

TEST_F(StartupProcessTest, FirstStartShowsWindowWritesVerifiedCacheAndClosesWithZero)
{
    auto primary = StartPrimary();
    const QStringList folders = CacheFolders();
    ASSERT_EQ(folders.size(), 1) << folders.join(u' ').toStdString();
    EXPECT_FALSE(folders[0].startsWith(u'.')) << "a staging folder was left";
    EXPECT_EQ(folders[0].size(), 64);
    EXPECT_EQ(LoadedCacheFolder(primary->Pid()), NativeRoot() + u'/' + folders[0]);
    // Every carried plugin is written where Qt looks for its kind and loaded from there, those
    // the first window does not need once it is shown.
    QStringList paths;
    for (const QString& name : Demo::NativePayloadBootstrap::LibraryNames())
        paths.append(NativeRoot() + u'/' + folders[0] + u'/' + Demo::NativePayloadBootstrap::RelativePath(name));
    const QString mapped = MappedFilesOnceLoaded(primary->Pid(), paths, 10s);
    for (const QString& path : paths) {
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
        EXPECT_TRUE(mapped.contains(path)) << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo(NativeRoot() + u'/' + folders[0] + QStringLiteral("/iconengines/libqsvgicon.so")).isFile());
    EXPECT_FALSE(mapped.contains(QStringLiteral("qt6/plugins/"))) << "a plugin came from outside the verified cache";
    // The lock is held while the program runs and released when it ends.
    EXPECT_FALSE(ByteRangeLock::TryAcquire(LockPath()).has_value());

    Close(*primary);
    EXPECT_TRUE(primary->ErrorLines().isEmpty()) << primary->Errors().toStdString();
    EXPECT_TRUE(ByteRangeLock::TryAcquire(LockPath()).has_value());
    // With a profile override the start-up leaves the desktop registration alone.
    EXPECT_FALSE(QFileInfo::exists(Home() + QStringLiteral("/.local/share/applications/velkaris.desktop")));
}

TEST_F(StartupProcessTest, SecondStartHandsOverAndExits)
{
    auto primary = StartPrimary();
    const auto [code, errors] = RunToEnd({QStringLiteral("a.txt"), QStringLiteral("../b.log")});
    EXPECT_EQ(code, std::optional<int>(0));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    // A start with no arguments only brings the window forward; it exits 0 all the same.
    EXPECT_EQ(RunToEnd({}).first, std::optional<int>(0));
    EXPECT_FALSE(primary->WaitExit(0ms).has_value());
    Close(*primary);
}

TEST_F(StartupProcessTest, HandOverIgnoresTheRuntimeFolderAndHomeOfEachStart)
{
    auto primary = StartPrimary();
    const QString otherRuntime = m_temp.File(QStringLiteral("run-b"));
    QDir().mkdir(otherRuntime);
    QFile::setPermissions(otherRuntime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString otherHome = m_temp.File(QStringLiteral("home-b"));
    QDir().mkpath(otherHome);

    // As under su, sudo -u, cron or a remote shell: another runtime folder, none, another
    // home with its own XDG folders; the profile named by VELKARIS_PROFILE_DIR is the same.
    const struct
    {
        const char* name;
        QHash<QByteArray, QByteArray> changes;
    } starts[] = {
        {"other runtime folder", {{"XDG_RUNTIME_DIR", otherRuntime.toUtf8()}}},
        {"no runtime folder", {{"XDG_RUNTIME_DIR", ""}}},
        {"other home",
         {{"HOME", otherHome.toUtf8()},
          {"XDG_DATA_HOME", ""},
          {"XDG_CONFIG_HOME", ""},
          {"XDG_RUNTIME_DIR", ""}}},
    };
    for (const auto& start : starts) {
        QHash<QByteArray, QByteArray> environment = Environment(Profile());
        environment.insert(start.changes);
        QElapsedTimer timer;
        timer.start();
        StartupProcess second(ProgramPath(), {QStringLiteral("a.txt")}, Work(), environment);
        // A start that does not meet the primary waits out its 3 s deadline and exits 1.
        EXPECT_EQ(second.WaitExit(60s), std::optional<int>(0)) << start.name << ": " << second.Errors().toStdString();
        EXPECT_TRUE(second.ErrorLines().isEmpty()) << start.name << ": " << second.Errors().toStdString();
        std::printf("hand-over with %s: %lld ms\n", start.name, static_cast<long long>(timer.elapsed()));
    }
    EXPECT_FALSE(primary->WaitExit(0ms).has_value());

    // Another profile never meets this primary: it starts its own.
    auto other = Start({}, m_temp.File(QStringLiteral("profile-b")));
    EXPECT_TRUE(other->WaitForLine(WindowLine, ProgramWait)) << other->Errors().toStdString();
    Close(*other);
    Close(*primary);
}

TEST_F(StartupProcessTest, OversizedRequestFailsWithOneLine)
{
    auto primary = StartPrimary();
    QStringList many;
    for (int i = 0; i < 513; ++i)
        many.append(QStringLiteral("f%1.txt").arg(i));
    const auto [code, errors] = RunToEnd(many);
    EXPECT_EQ(code, std::optional<int>(1));
    EXPECT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_FALSE(primary->WaitExit(0ms).has_value());
    Close(*primary);
}

TEST_F(StartupProcessTest, StartupFailuresWriteOneLineAndExitOne)
{
    // A file where the profile folder should be.
    const QString fileProfile = m_temp.File(QStringLiteral("not-a-folder"));
    WriteFileBytes(fileProfile, "x");
    // A linked profile base, and a profile whose cache root is a link.
    const QString realBase = m_temp.File(QStringLiteral("real-base"));
    QDir().mkpath(realBase);
    const QString linkedBase = m_temp.File(QStringLiteral("linked-base"));
    ASSERT_TRUE(QFile::link(realBase, linkedBase));
    const QString linkedNative = m_temp.File(QStringLiteral("linked-native"));
    QDir().mkpath(linkedNative);
    ASSERT_TRUE(QFile::link(realBase, linkedNative + QStringLiteral("/native")));

    struct Case
    {
        const char* Name;
        QString Profile;
        QString Line; // empty: any one line
    };
    const Case cases[] = {
        {"relative profile", QStringLiteral("relative/profile"), QStringLiteral("VELKARIS_PROFILE_DIR должен содержать абсолютный путь.")},
        {"unwritable profile", fileProfile, {}},
        {"linked profile base", linkedBase, PayloadPrefix + QStringLiteral("Корневая папка Velkaris не должна быть ссылкой.")},
        {"linked cache root", linkedNative, PayloadPrefix + QStringLiteral("Папка кеша библиотек Velkaris не должна быть ссылкой.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto [code, errors] = RunToEnd({QStringLiteral("a.txt")}, c.Profile);
        EXPECT_EQ(code, std::optional<int>(1));
        ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
        if (!c.Line.isEmpty()) {
            EXPECT_EQ(errors[0], c.Line);
        }
    }
    // The toolkit cannot start: no display, an X display nobody serves, a platform the
    // program does not carry.
    const QHash<QByteArray, QByteArray> displays[] = {
        {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}},
        {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}},
        {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ":7391"}},
        {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ""}},
    };
    for (const auto& display : displays) {
        SCOPED_TRACE(display.value("DISPLAY").toStdString() + "/" + display.value("QT_QPA_PLATFORM").toStdString());
        QHash<QByteArray, QByteArray> environment = Environment(Profile());
        environment.insert(display);
        StartupProcess process(ProgramPath(), {}, Work(), environment);
        EXPECT_EQ(process.WaitExit(60s), std::optional<int>(1));
        const QStringList errors = process.ErrorLines();
        ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
        EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Velkaris: "))) << errors[0].toStdString();
    }
    // The payload failures happened with the lock held; it was released.
    EXPECT_TRUE(ByteRangeLock::TryAcquire(linkedBase + QStringLiteral("/zeth-demo/instance.lock")).has_value());
}

TEST_F(StartupProcessTest, NoInstanceAcceptingInTimeFailsWithOneLine)
{
    Demo::Platform::CreateFolders(Profile() + QStringLiteral("/zeth-demo"), 0700);
    auto held = ByteRangeLock::TryAcquire(LockPath());
    ASSERT_TRUE(held.has_value());
    const auto [code, errors] = RunToEnd({QStringLiteral("a.txt")});
    EXPECT_EQ(code, std::optional<int>(1));
    EXPECT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
}

TEST_F(StartupProcessTest, MissingOrTamperedPluginIsWrittenAgain)
{
    auto first = StartPrimary();
    Close(*first);
    const QString version = CacheFolders().value(0);
    ASSERT_EQ(version.size(), 64);
    const QString normal = NativeRoot() + u'/' + version;
    ASSERT_TRUE(QFile::remove(normal + QStringLiteral("/platforms/libqxcb.so")));

    auto second = StartPrimary();
    EXPECT_EQ(LoadedCacheFolder(second->Pid()), normal + QStringLiteral("-repaired"));
    Close(*second);

    auto third = StartPrimary();
    EXPECT_EQ(LoadedCacheFolder(third->Pid()), normal + QStringLiteral("-repaired"));
    Close(*third);
    EXPECT_EQ(CacheFolders().size(), 2);

    // Other content under the right name is caught by the digest check.
    WriteFileBytes(normal + QStringLiteral("-repaired/xcbglintegrations/libqxcb-glx-integration.so"), "not the plugin");
    auto fourth = StartPrimary();
    const QString fresh = LoadedCacheFolder(fourth->Pid());
    Close(*fourth);
    EXPECT_TRUE(fresh.startsWith(normal + u'-')) << fresh.toStdString();
    EXPECT_EQ(fresh.size(), normal.size() + 33) << fresh.toStdString();
    for (const QString& folder : CacheFolders())
        EXPECT_FALSE(folder.startsWith(u'.')) << folder.toStdString();
}

TEST_F(StartupProcessTest, WorkerSwitchesEndWithTheirCodesAndTouchNoProfile)
{
    const QString socketId = QStringLiteral("0123456789abcdef0123456789ABCDEF");
    struct Case
    {
        QStringList Arguments;
        int Code;
        int ErrorLines;
    };
    // The terminal host refuses every code page but UTF-8 with one "CMD: " line; the elevated
    // worker refuses malformed arguments silently, before connecting anywhere; the console
    // capture worker says nothing on standard error (its failures go to standard output).
    const Case cases[] = {
        {{QStringLiteral("--host-cmd-input"), QStringLiteral(" +866 ")}, 1, 1},
        {{QStringLiteral("--run-elevated-shell-command")}, 125, 0},
        {{QStringLiteral("--run-elevated-shell-command"), QStringLiteral("12"), socketId, QStringLiteral("bash"), QStringLiteral("7")}, 125, 0},
        {{QStringLiteral("--run-elevated-shell-command"), QStringLiteral("12"), socketId, QStringLiteral("cmd"), QStringLiteral("3073")}, 125, 0},
        {{QStringLiteral("--read-console-buffer")}, 1, 0},
        {{QStringLiteral("--read-console-buffer"), QStringLiteral("42")}, 1, 0},
        {{QStringLiteral("--velkaris-apply-zeth-bundle"), QStringLiteral("x")}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments.join(u' ').toStdString());
        const auto [code, errors] = RunToEnd(c.Arguments);
        EXPECT_EQ(code, std::optional<int>(c.Code));
        EXPECT_EQ(errors.size(), c.ErrorLines) << errors.join(u'\n').toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(Profile()));
}

TEST_F(StartupProcessTest, SwitchesWithOtherArgumentsStartTheEditor)
{
    const QStringList cases[] = {
        {QStringLiteral("--host-cmd-input"), QStringLiteral("abc")},
        {QStringLiteral("--register-file-associations"), QStringLiteral("b.txt")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        auto editor = StartPrimary(arguments);
        Close(*editor);
    }
}

TEST_F(StartupProcessTest, RegistrationSwitchWritesTheDesktopEntryAgainAndAgain)
{
    const QString entry = Home() + QStringLiteral("/.local/share/applications/velkaris.desktop");
    const auto [code, errors] = RunToEnd({QStringLiteral("--register-file-associations")});
    EXPECT_EQ(code, std::optional<int>(0));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    const QByteArray first = ReadFileBytes(entry);
    EXPECT_TRUE(first.contains(QByteArray("Exec=\"" + ProgramPath().toUtf8() + "\" %F\n"))) << first.toStdString();
    EXPECT_EQ(RunToEnd({QStringLiteral("--register-file-associations")}).first, std::optional<int>(0));
    EXPECT_EQ(ReadFileBytes(entry), first);
    EXPECT_FALSE(QFileInfo::exists(Profile()));

    // The program under a path with spaces, quotes, a percent sign and a dollar sign.
    const QString odd = m_temp.File(QStringLiteral("it's \"odd\" 100% $HOME `x`"));
    QDir().mkpath(odd);
    const QString copy = odd + QStringLiteral("/velkaris");
    if (::link(ProgramPath().toUtf8().constData(), copy.toUtf8().constData()) != 0) {
        ASSERT_TRUE(QFile::copy(ProgramPath(), copy));
    }
    StartupProcess moved(copy, {QStringLiteral("--register-file-associations")}, Work(), Environment(Profile()));
    EXPECT_EQ(moved.WaitExit(ProgramWait), std::optional<int>(0)) << moved.Errors().toStdString();
    const QString text = QString::fromUtf8(ReadFileBytes(entry));
    const qsizetype execAt = text.indexOf(QStringLiteral("\nExec=")) + 6;
    const QString exec = text.mid(execAt, text.indexOf(u'\n', execAt) - execAt);
    EXPECT_TRUE(exec.endsWith(QStringLiteral(" %F"))) << exec.toStdString();
    EXPECT_EQ(Demo::FileAssociations::ExecutableFromExec(exec), std::optional<QString>(copy)) << exec.toStdString();
}

TEST_F(StartupProcessTest, OnX11TheWindowComesUpThroughTheCachedPlugins)
{
    VirtualDisplay x(90, Work());
    if (x.Unavailable())
        GTEST_SKIP() << x.Unavailable()->toStdString();
    ASSERT_TRUE(x.WaitReady(std::chrono::seconds(20))) << x.Errors().toStdString();

    // The compose input context is asked for, and the toolkit reports each library it loads.
    QHash<QByteArray, QByteArray> environment = Environment(Profile());
    environment.insert("QT_QPA_PLATFORM", "");
    environment.insert("DISPLAY", x.Name());
    environment.insert("QT_IM_MODULE", "compose");
    environment.insert("QT_LOGGING_RULES", "qt.core.library.debug=true");
    StartupProcess program(ProgramPath(), {}, Work(), environment);
    ASSERT_TRUE(program.WaitForLine(WindowLine, ProgramWait)) << program.Errors().toStdString();
    const QString mapped = MappedFiles(program.Pid());
    EXPECT_TRUE(mapped.contains(QStringLiteral("/platforms/libqxcb.so")));
    EXPECT_FALSE(mapped.contains(QStringLiteral("qt6/plugins/"))) << "a plugin came from outside the verified cache";
    const QStringList folders = CacheFolders();
    ASSERT_EQ(folders.size(), 1);
    const QString cache = NativeRoot() + u'/' + folders[0];
    // The GLX integration, which the first window does not need, follows it from the cache.
    EXPECT_TRUE(MappedFilesOnceLoaded(program.Pid(), {cache + QStringLiteral("/xcbglintegrations/libqxcb-glx-integration.so")}, 10s)
                    .contains(cache + QStringLiteral("/xcbglintegrations/libqxcb-glx-integration.so")));
    Close(program);

    QStringList loaded;
    QStringList others;
    for (const QString& line : program.ErrorLines())
        (line.contains(QStringLiteral("loaded library")) ? loaded : others).append(line);
    EXPECT_TRUE(others.isEmpty()) << others.join(u'\n').toStdString();
    // The toolkit took its input context from the cached compose plugin.
    const QString compose = u'"' + cache + QStringLiteral("/platforminputcontexts/libcomposeplatforminputcontextplugin.so\" loaded library");
    EXPECT_TRUE(loaded.contains(QStringLiteral("qt.core.library: ") + compose)) << loaded.join(u'\n').toStdString();
    for (const QString& line : loaded)
        EXPECT_FALSE(line.contains(QStringLiteral("qt6/plugins/"))) << line.toStdString();
}

} // namespace
} // namespace Velkaris::Testing
