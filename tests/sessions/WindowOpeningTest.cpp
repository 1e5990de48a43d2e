// A window's opening with the program's ports: the restore loads the settings (a damaged
// file is said and kept), then the launch paths open or the home page shows.

#include "SessionsTestSupport.h"

#include "textedit/document/TextDocument.h"
#include "window/WindowWidgets.h"

#include <QDir>
#include <QPushButton>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using WorkTab = MainWindow::WorkTab;

class WindowOpeningTest : public SessionsTest
{
};

TEST_F(WindowOpeningTest, TheRestoreLoadsSettingsAndOpensTheLaunchPathsOrTheHomePage)
{
    struct Case
    {
        const char* name;
        bool withPath;
    };
    for (const Case& c : {Case{"no launch paths", false}, Case{"one launch path", true}}) {
        SCOPED_TRACE(c.name);
        const QString path = WriteText(QStringLiteral("a.txt"), "first\nsecond\n");
        auto* window = new MainWindow(c.withPath ? QStringList{path} : QStringList{});
        window->show();
        EXPECT_TRUE(window->IsRestoring());
        ASSERT_TRUE(ProcessEventsUntil([&] { return window->IsOpened(); }));
        EXPECT_TRUE(window->Session()->SettingsLoaded);
        EXPECT_FALSE(window->IsRestoring());
        EXPECT_EQ(window->HomeShown(), !c.withPath);
        EXPECT_EQ(window->TabsById().size(), c.withPath ? 1u : 0u);
        if (c.withPath) {
            WorkTab* tab = window->TabsInVisualOrder().front();
            EXPECT_EQ(tab->Path, path);
            EXPECT_EQ(tab->Document->Text(), QStringLiteral("first\nsecond\n"));
            EXPECT_EQ(window->windowTitle(), QStringLiteral("a.txt — Velkaris"));
            EXPECT_FALSE(tab->Dirty);
        }
        delete window;
    }
}

TEST_F(WindowOpeningTest, ADamagedSettingsFileStillOpensTheLaunchPaths)
{
    const QString path = WriteText(QStringLiteral("a.txt"), "text");
    QDir().mkpath(ProfileBase() + QStringLiteral("/zeth-demo"));
    WriteFileBytes(ProfileBase() + QStringLiteral("/zeth-demo/settings.json"), "{ not json");
    auto* window = new MainWindow({path});
    window->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->IsOpened(); }));
    EXPECT_EQ(window->TabsById().size(), 1u);
    EXPECT_TRUE(window->Session()->SettingsLoaded);
    // The damage is said in the window's notice, which stays above the status line.
    ASSERT_TRUE(window->ProblemNoticeShown());
    EXPECT_TRUE(window->ProblemNoticeShown()->startsWith(QStringLiteral("Файл настроек повреждён.")));
}

// The damage is said until the user closes the message, not only until the next status; and
// the settings the program writes next keep the damaged file beside them, byte for byte.
TEST_F(WindowOpeningTest, ADamagedSettingsFileIsSaidUntilClosedAndKeptBesideTheNextSettings)
{
    const QString folder = ProfileBase() + QStringLiteral("/zeth-demo");
    const QString file = folder + QStringLiteral("/settings.json");
    QDir().mkpath(folder);
    const QByteArray damaged("{\"theme\": \"dark\", \"font_si");
    WriteFileBytes(file, damaged);
    auto* window = new MainWindow({WriteText(QStringLiteral("a.txt"), "text")});
    window->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->IsOpened(); }));
    const QString notice = QStringLiteral("Файл настроек повреждён. Используются настройки по умолчанию. Повреждённый файл "
                                          "сохранится рядом с новым под именем с «.damaged-».");
    EXPECT_EQ(window->ProblemNoticeShown(), std::optional<QString>(notice));
    EXPECT_TRUE(window->ProblemNotice->isVisible());
    // Another message in the status line leaves it in place.
    window->SetStatus(QStringLiteral("Сохранено · /tmp/a.txt"));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->ProblemNoticeShown(), std::optional<QString>(notice));

    // A settings change writes over the damaged file only after keeping it.
    Wait(window->SaveWorkspaceSettingsAsync([](const Demo::UserSettings& current) {
        Demo::UserSettings next = current;
        next.WordWrap = !current.WordWrap.value_or(true);
        return next;
    }));
    const QStringList copies = QDir(folder).entryList({QStringLiteral("settings.json.damaged-*")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
    EXPECT_EQ(ReadFileBytes(folder + u'/' + copies[0]), damaged);
    EXPECT_NE(ReadFileBytes(file), damaged);

    window->ProblemNoticeDismiss->click();
    EXPECT_EQ(window->ProblemNoticeShown(), std::nullopt);
    EXPECT_FALSE(window->ProblemNotice->isVisible());
}

} // namespace
} // namespace Velkaris::Testing
