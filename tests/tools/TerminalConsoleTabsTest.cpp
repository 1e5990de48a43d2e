#include "WindowTestSupport.h"
#include "WorkerProcess.h"

#include "common/TestSupport.h"
#include "logs/LogView.h"
#include "platform/Errors.h"
#include "sessions/CheckpointSaving.h"
#include "sessions/WindowSessions.h"
#include "storage/SessionRecords.h"
#include "storage/StorageService.h"
#include "tabs/DocumentTabs.h"
#include "tools/ConsoleCapture.h"
#include "tools/ConsoleTab.h"
#include "tools/ConsoleTextView.h"
#include "tools/OpenShell.h"
#include "tools/ProcessFinderView.h"
#include "tools/ProxyCheckerTab.h"
#include "tools/ShellTab.h"
#include "window/WindowWidgets.h"

#include <QDir>
#include <QFile>
#include <QPushButton>

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::Tools::ConsoleCapture;
using Demo::Tools::ConsoleTab;

// A capture whose scripted worker writes one frame and keeps running until End() (the
// followed program ends then, with the exit code given).
struct EndingConsole
{
    TempFolder Folder;
    QString Error;

    QString Script() const { return Folder.File(QStringLiteral("script")); }

    std::unique_ptr<ConsoleCapture> Connect(int exitCode)
    {
        const QString captures = Folder.File(QStringLiteral("captures"));
        QDir().mkpath(captures);
        WriteFileBytes(Script(), "2\r\nfirst line\r\nsecond line\r\n");
        ConsoleCapture::Options options;
        options.Program = QString::fromUtf8(WorkerPath());
        options.LeadingArguments = {QStringLiteral("--scripted-console"), Script(), QString::number(exitCode),
                                    QStringLiteral("2")};
        options.Folder = captures;
        std::unique_ptr<ConsoleCapture> capture;
        QCoro::waitFor([&]() -> QCoro::Task<> {
            try {
                capture = co_await ConsoleCapture::ConnectAsync(4242, QStringLiteral("demo (4242)"), {}, options);
            } catch (const Demo::Platform::Error& error) {
                Error = error.Message();
            }
        }());
        return capture;
    }
    void End() const { WriteFileBytes(Script() + QStringLiteral(".end"), ""); }
};

// What the view the tab shows now says in its status line.
QString ShownStatus(const ConsoleTab& tab)
{
    if (tab.InLogMode())
        return tab.LogView()->StatusText();
    return tab.TextView()->StatusText();
}

// When the followed program ends, its message reaches whichever view the tab shows, and every
// view shown after a switch (either way, any number of times) shows it as well.
TEST(ConsoleTabTest, AnEndedProgramsMessageReachesWhicheverViewShows)
{
    const QString ended = QStringLiteral("Подключённый процесс завершил работу.");
    const QString failed =
        QStringLiteral("Подключение к консоли завершено с ошибкой. Чтение вывода консоли завершено с ошибкой.");
    struct Case
    {
        const char* Name;
        int ExitCode;
        // The views chosen with "Режим лога" (true: the log view) before and after the end;
        // the tab starts in the log view.
        std::vector<bool> Before;
        std::vector<bool> After;
        QString Message;
    };
    const Case cases[] = {
        {"ends in the log view", 0, {}, {}, ended},
        {"ends in the text view", 0, {false}, {}, ended},
        {"ends in the log view, then shown as text", 0, {}, {false}, ended},
        {"ends in the text view, then shown as a log", 0, {false}, {true}, ended},
        {"ends in the text view, then log, then text again", 0, {false}, {true, false}, ended},
        {"back in the log view before the end", 0, {false, true}, {}, ended},
        {"fails in the log view, then shown as text", 3, {}, {false}, failed},
        {"fails in the text view, then shown as a log", 3, {false}, {true}, failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EndingConsole console;
        std::unique_ptr<ConsoleCapture> capture = console.Connect(c.ExitCode);
        ASSERT_TRUE(capture) << console.Error.toStdString();
        ConsoleCapture* running = capture.get();
        auto tab = std::make_unique<ConsoleTab>(std::move(capture), 11.0);
        tab->resize(640, 400);
        tab->show();
        ASSERT_TRUE(tab->InLogMode());
        const auto choose = [&](bool logMode) {
            if (tab->InLogMode() != logMode)
                tab->findChild<QPushButton*>(QStringLiteral("ConsoleLogMode"))->click();
            ASSERT_EQ(tab->InLogMode(), logMode);
        };
        for (const bool logMode : c.Before)
            choose(logMode);
        // The text has arrived in the view shown before the end, and no message yet.
        if (tab->InLogMode()) {
            ASSERT_TRUE(ProcessEventsUntil([&] { return tab->LogView()->FirstLoadFinished(); }, 60000));
        } else {
            ASSERT_TRUE(ProcessEventsUntil(
                [&] { return tab->TextView()->Document()->Text().contains(QStringLiteral("second line")); }, 60000));
        }
        EXPECT_NE(ShownStatus(*tab), c.Message);

        console.End();
        ASSERT_TRUE(ProcessEventsUntil([&] { return running->IsEnded(); }, 60000));
        EXPECT_TRUE(ProcessEventsUntil([&] { return ShownStatus(*tab) == c.Message; }, 60000))
            << "before any switch: " << ShownStatus(*tab).toStdString();
        for (const bool logMode : c.After) {
            choose(logMode);
            EXPECT_TRUE(ProcessEventsUntil([&] { return ShownStatus(*tab) == c.Message; }, 60000))
                << (logMode ? "log view: " : "text view: ") << ShownStatus(*tab).toStdString();
        }
        // An ended console is no longer followed in the log view.
        if (tab->InLogMode()) {
            EXPECT_FALSE(tab->LogView()->AutoRefresh());
        }
        tab.reset();
    }
}


// Terminal, console and tool tabs live only as long as the program runs: a checkpoint written
// while they are open (selected, or alone in a group of their own) brings back the other tabs
// and none of them.
class TransientTabsRestartTest : public WindowTest
{
protected:
    TransientTabsRestartTest() : m_savedShell(qgetenv("SHELL")), m_savedHome(qgetenv("HOME"))
    {
        qputenv("SHELL", "/bin/sh");
        qputenv("HOME", QFile::encodeName(m_home.Path()));
        Demo::DocumentTabs::Install();
        Demo::WindowSessions::Install();
    }
    ~TransientTabsRestartTest() override
    {
        Demo::CheckpointSaving::SetWriter(nullptr);
        MainWindow::SetSessionsFactory(nullptr);
        MainWindow::SetDocumentTabsFactory(nullptr);
        qputenv("SHELL", m_savedShell);
        qputenv("HOME", m_savedHome);
    }

    static void OpenTerminal(MainWindow* window)
    {
        Demo::Tools::ShellTab::Options options;
        options.HostProgram = QString::fromLocal8Bit(WorkerPath());
        Wait(window->GuardAsync(
            [window, options] { return Demo::Tools::OpenShellAsync(*window, Demo::ShellKind::Cmd, options); }));
    }
    void OpenConsole(MainWindow* window)
    {
        std::unique_ptr<ConsoleCapture> capture = m_console.Connect(0);
        ASSERT_TRUE(capture) << m_console.Error.toStdString();
        Demo::Tools::AddConsoleTab(*window, std::move(capture));
    }
    static bool IsTransientKind(const MainWindow::WorkTab& tab)
    {
        QWidget* content = tab.Item ? tab.Item->Content() : nullptr;
        return tab.IsSpecial || dynamic_cast<const Demo::Tools::ConsoleTabContent*>(tab.Content.get()) || tab.IsTool() || qobject_cast<Demo::Tools::ShellTab*>(content) ||
               qobject_cast<ConsoleTab*>(content);
    }

    TempFolder m_home;
    EndingConsole m_console;
    QByteArray m_savedShell;
    QByteArray m_savedHome;
};

TEST_F(TransientTabsRestartTest, ACheckpointWithTerminalsOpenRestoresTheOtherTabsOnly)
{
    struct Case
    {
        const char* Name;
        std::function<void(MainWindow*)> Open;
        // The transient tabs opened, counted after the opening.
        std::size_t Transient;
    };
    const Case cases[] = {
        {"a terminal, selected", [](MainWindow* window) { OpenTerminal(window); }, 1},
        {"a console, selected", [this](MainWindow* window) { OpenConsole(window); }, 1},
        {"both tool tabs",
         [](MainWindow* window) {
             Demo::Tools::ShowProcessFinder(*window);
             Demo::Tools::ShowProxyChecker(*window);
         },
         2},
        {"a terminal and a console in a group of their own",
         [this](MainWindow* window) {
             window->SplitGroup(window->ActiveGroup(), 1);
             // The split took the selected tab along: it goes back beside the others.
             MainWindow::Group* right = window->ActiveGroup();
             MainWindow::WorkTab* moved = window->SelectedIn(right);
             OpenTerminal(window);
             OpenConsole(window);
             if (moved && !moved->IsSpecial)
                 window->MoveTab(moved, window->RootGroup()->First.get(), nullptr);
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case on a profile of its own.
        TempFolder profile;
        qputenv("VELKARIS_PROFILE_DIR", QFile::encodeName(profile.Path()));
        const QString file = WriteText(QStringLiteral("kept.txt"), "kept\n");

        MainWindow* window = MakeWindow();
        Wait(window->OpenPathsAsync({file}, std::nullopt, std::nullopt));
        window->AddUntitledTab(QStringLiteral("draft"), true);
        std::set<std::int64_t> kept;
        for (const auto& [id, tab] : window->TabsById())
            kept.insert(id);
        ASSERT_EQ(kept.size(), 2u);
        c.Open(window);
        std::size_t transient = 0;
        for (const auto& [id, tab] : window->TabsById())
            transient += IsTransientKind(*tab) ? 1 : 0;
        ASSERT_EQ(transient, c.Transient) << "the tabs to leave out are open";
        Wait(window->SaveSessionAsync());
        delete window;
        QCoreApplication::processEvents();

        // The checkpoint holds the two tabs alone.
        const std::optional<Demo::SessionState> saved = Demo::StorageService::OpenDefault()->Sessions().LoadSession({});
        ASSERT_TRUE(saved && saved->Tabs);
        std::set<std::int64_t> written;
        for (const Demo::SessionTab& tab : *saved->Tabs)
            written.insert(tab.Id);
        EXPECT_EQ(written, kept);

        // The next start restores them and opens no terminal, console or tool tab.
        auto* restarted = new MainWindow(QStringList());
        restarted->show();
        ASSERT_TRUE(ProcessEventsUntil([&] { return restarted->IsOpened(); }, 60000));
        std::set<std::int64_t> restored;
        for (const auto& [id, tab] : restarted->TabsById()) {
            restored.insert(id);
            EXPECT_FALSE(IsTransientKind(*tab)) << id;
        }
        EXPECT_EQ(restored, kept);
        EXPECT_FALSE(restarted->HomeShown());
        MainWindow::WorkTab* selected = restarted->SelectedIn(restarted->ActiveGroup());
        ASSERT_NE(selected, nullptr) << "the active group shows a restored tab";
        EXPECT_TRUE(kept.count(selected->Id));
        delete restarted;
        QCoreApplication::processEvents();
    }
}

} // namespace
} // namespace Velkaris::Testing
