// The real program, copied into a folder that holds plugins of every kind Qt looks for at
// start-up, with the environment asking for an input method, a platform theme, a style and a
// plugin folder the program does not carry: Qt never even looks into the program's folder,
// nor into the environment's, only into the verified cache.

#include "StartupProcess.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <unistd.h>

namespace Velkaris::Testing {
namespace {

using namespace std::chrono_literals;

class PluginSearchTest : public ::testing::Test
{
protected:
    PluginSearchTest()
    {
        QDir().mkpath(m_temp.File(QStringLiteral("home")));
        QDir().mkpath(m_temp.File(QStringLiteral("work")));
        QDir().mkdir(m_temp.File(QStringLiteral("run")));
        QFile::setPermissions(m_temp.File(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // A copy of the program (a hard link where the file system allows) in the folder, with
    // a file named like a plugin in each plugin folder Qt would search there.
    QString PlantProgram(const QString& folderName) const
    {
        const QString folder = m_temp.File(folderName);
        QDir().mkpath(folder);
        const QString program = folder + QStringLiteral("/velkaris");
        if (::link(QFile::encodeName(ProgramPath()).constData(), QFile::encodeName(program).constData()) != 0) {
            EXPECT_TRUE(QFile::copy(ProgramPath(), program));
            QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        const char* planted[] = {
            "platforms/libqwayland-generic.so",
            "platforms/libqoffscreen.so",
            "platformthemes/libqgtk3.so",
            "platforminputcontexts/libfcitxplatforminputcontextplugin.so",
            "styles/libkvantum.so",
            "iconengines/libmarkericon.so",
            "imageformats/libmarker.so",
            "xcbglintegrations/libqxcb-egl-integration.so",
        };
        for (const char* relative : planted) {
            const QString path = folder + u'/' + QString::fromLatin1(relative);
            QDir().mkpath(QFileInfo(path).absolutePath());
            WriteFileBytes(path, QByteArrayLiteral("\x7f" "ELF planted marker: must never be read"));
        }
        return program;
    }

    QHash<QByteArray, QByteArray> Environment(const QString& pluginFolder) const
    {
        const QString home = m_temp.File(QStringLiteral("home"));
        return {
            {"QT_QPA_PLATFORM", "offscreen"},
            {"QT_DEBUG_PLUGINS", "1"},
            {"QT_QPA_PLATFORMTHEME", "gtk3"},
            {"QT_IM_MODULE", "fcitx"},
            {"QT_STYLE_OVERRIDE", "kvantum"},
            {"QT_PLUGIN_PATH", pluginFolder.toUtf8()},
            {"QT_QPA_PLATFORM_PLUGIN_PATH", (pluginFolder + QStringLiteral("/platforms")).toUtf8()},
            {"VELKARIS_PROFILE_DIR", m_temp.File(QStringLiteral("profile")).toUtf8()},
            {"HOME", home.toUtf8()},
            {"XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8()},
            {"XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8()},
            {"XDG_RUNTIME_DIR", m_temp.File(QStringLiteral("run")).toUtf8()},
            {"VELKARIS_MEASURE_WINDOW", "1"},
            {"VELKARIS_MEASURE", ""},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
        };
    }

    // Runs the planted program until its window is up, closes it and checks that the plugin
    // search looked into the cache folder and nowhere else. Standard error is returned.
    QString RunAndCheckSearch(const QString& program, const QHash<QByteArray, QByteArray>& environment,
                              const QStringList& forbidden)
    {
        StartupProcess process(program, {}, m_temp.File(QStringLiteral("work")), environment);
        EXPECT_TRUE(process.WaitForLine(QStringLiteral("VELKARIS first_window_frame_ms="), ProgramWait)) << process.Errors().toStdString();
        process.Terminate();
        EXPECT_EQ(process.WaitExit(ProgramWait), std::optional<int>(0)) << process.Errors().toStdString();

        const QString errors = process.Errors();
        // The plugin search reports itself, so its silence about the other folders means something.
        const QString cacheSearch = QStringLiteral("checking directory path \"") + m_temp.File(QStringLiteral("profile/native/"));
        EXPECT_TRUE(errors.contains(cacheSearch)) << errors.toStdString();
        for (const QString& folder : forbidden + QStringList {QStringLiteral("/usr/lib")})
            EXPECT_FALSE(errors.contains(folder)) << folder.toStdString() << "\n" << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("marker")));
        return errors;
    }

    TempFolder m_temp;
};

TEST_F(PluginSearchTest, QtLooksOnlyIntoTheVerifiedCacheEvenWhileTheApplicationIsBuilt)
{
    const QString program = PlantProgram(QStringLiteral("bin"));
    const QString elsewhere = m_temp.File(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere + QStringLiteral("/platformthemes"));
    WriteFileBytes(elsewhere + QStringLiteral("/platformthemes/libqgtk3.so"), QByteArrayLiteral("\x7f" "ELF marker"));

    RunAndCheckSearch(program, Environment(elsewhere), {m_temp.File(QStringLiteral("bin")), elsewhere});
}

TEST_F(PluginSearchTest, OnX11AnInputMethodNotCarriedFallsBackToTheCachedCompose)
{
    VirtualDisplay x(600, m_temp.File(QStringLiteral("work")));
    if (x.Unavailable())
        GTEST_SKIP() << x.Unavailable()->toStdString();
    ASSERT_TRUE(x.WaitReady(std::chrono::seconds(20))) << x.Errors().toStdString();

    const QString program = PlantProgram(QStringLiteral("bin"));
    QHash<QByteArray, QByteArray> environment = Environment(m_temp.File(QStringLiteral("bin")));
    environment.insert("QT_QPA_PLATFORM", "");
    environment.insert("DISPLAY", x.Name());
    const QString errors = RunAndCheckSearch(program, environment, {m_temp.File(QStringLiteral("bin"))});
    const QString compose = QStringLiteral("/platforminputcontexts/libcomposeplatforminputcontextplugin.so\" loaded library");
    bool composeFromCache = false;
    for (const QString& line : errors.split(u'\n'))
        composeFromCache |= line.contains(u'"' + m_temp.File(QStringLiteral("profile/native/"))) && line.endsWith(compose);
    EXPECT_TRUE(composeFromCache) << errors.toStdString();
}

TEST_F(PluginSearchTest, AProgramFolderThatCannotBeKeptOutOfTheSearchStopsTheStart)
{
    // ':' separates the entries of Qt's plugin path list, so such a folder cannot be named in it.
    const QString program = PlantProgram(QStringLiteral("bin:x"));
    StartupProcess process(program, {}, m_temp.File(QStringLiteral("work")), Environment(m_temp.File(QStringLiteral("bin:x"))));
    ASSERT_EQ(process.WaitExit(60s), std::optional<int>(1)) << process.Errors().toStdString();
    const QStringList lines = process.ErrorLines();
    ASSERT_EQ(lines.size(), 1) << process.Errors().toStdString();
    EXPECT_EQ(lines.constFirst(), QStringLiteral("Не удалось подготовить графические библиотеки Velkaris. "
                                                 "Не удалось включить безопасный поиск нативных библиотек Velkaris."));
}

} // namespace
} // namespace Velkaris::Testing
