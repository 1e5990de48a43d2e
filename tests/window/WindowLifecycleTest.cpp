// A window's life: construction, opening with the restore, the session tick, closing and the
// catalogue clean-up after it, paths handed over and dropped.

#include "WindowTestSupport.h"

#include "storage/StorageService.h"
#include "storage/UserSettings.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/AsyncSlot.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using WorkTab = MainWindow::WorkTab;

const QString OtherKey = QStringLiteral("window:0123456789abcdef0123456789abcdef");

class WindowLifecycleTest : public WindowTest
{
};

TEST_F(WindowLifecycleTest, WindowsShareTheSessionTheFirstOneCreates)
{
    MainWindow* first = MakeWindow(false);
    MainWindow* second = new MainWindow({}, first->Session(), std::nullopt, OtherKey, false, false);
    EXPECT_EQ(first->WorkspaceId(), QStringLiteral("default"));
    EXPECT_EQ(first->WindowKey(), QStringLiteral("primary"));
    EXPECT_EQ(second->WindowKey(), OtherKey);
    EXPECT_EQ(first->Session(), second->Session());
    ASSERT_EQ(first->Session()->Windows.size(), 2);
    EXPECT_EQ(first->Session()->Windows[0], first);
    EXPECT_EQ(first->Session()->Windows[1], second);
    EXPECT_EQ(&first->SessionStorage(), &first->Store());
    EXPECT_NE(&second->SessionStorage(), &first->Store());
    EXPECT_EQ(first->ClosedTabs(), first->Session()->GetClosedTabs(first->Store()));
    delete second;
    EXPECT_EQ(first->Session()->Windows.size(), 1);
}

TEST_F(WindowLifecycleTest, WithoutRestoreTheWindowOpensAtOnce)
{
    MainWindow* window = MakeWindow(false);
    EXPECT_FALSE(window->IsOpened());
    EXPECT_FALSE(window->SessionTimer()->isActive());
    window->show();
    EXPECT_TRUE(window->IsOpened());
    EXPECT_TRUE(window->SessionTimer()->isActive());
    EXPECT_EQ(window->SessionTimer()->interval(), 5000);
    EXPECT_TRUE(window->WrapMenuItem()->isChecked());
    EXPECT_FALSE(window->HomeShown());
    EXPECT_FALSE(window->Session()->SettingsLoaded);
}

TEST_F(WindowLifecycleTest, TheRestoreLoadsSettingsAndOpensTheLaunchPathsOrTheHomePage)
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
            EXPECT_EQ(window->FormatText(), QStringLiteral("UTF-8 · LF"));
            EXPECT_FALSE(tab->Dirty);
        }
        delete window;
    }
}

TEST_F(WindowLifecycleTest, ADamagedSettingsFileStillOpensTheLaunchPaths)
{
    const QString path = WriteText(QStringLiteral("a.txt"), "text");
    QDir().mkpath(ProfileBase() + QStringLiteral("/zeth-demo"));
    WriteFileBytes(ProfileBase() + QStringLiteral("/zeth-demo/settings.json"), "{ not json");
    auto* window = new MainWindow({path});
    window->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->IsOpened(); }));
    EXPECT_EQ(window->TabsById().size(), 1u);
    EXPECT_TRUE(window->Session()->SettingsLoaded);
    EXPECT_EQ(window->StatusText(), QStringLiteral("Файл настроек повреждён."));
}

// The damage is said until the user closes the message, not only until the next status; and
// the settings the program writes next keep the damaged file beside them, byte for byte.
TEST_F(WindowLifecycleTest, ADamagedSettingsFileIsSaidUntilClosedAndKeptBesideTheNextSettings)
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

TEST_F(WindowLifecycleTest, ClosingDuringTheRestoreClosesAfterItWithoutTheLaunchPaths)
{
    const QString path = WriteText(QStringLiteral("a.txt"), "text");
    auto* window = new MainWindow({path});
    QPointer<MainWindow> guard(window);
    bool closedSignal = false;
    QObject::connect(window, &MainWindow::Closed, [&] { closedSignal = true; });
    window->show();
    ASSERT_TRUE(window->IsRestoring());
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->CloseAfterRestore());
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(ProcessEventsUntil([&] { return closedSignal; }));
    EXPECT_TRUE(guard.isNull() || guard->TabsById().empty());
    EXPECT_TRUE(guard.isNull() || !guard->IsOpened());
    EXPECT_TRUE(ProcessEventsUntil([&] { return guard.isNull(); }));
}

TEST_F(WindowLifecycleTest, TheHomePageRefreshesOnlyAfterTenSeconds)
{
    MainWindow* window = MakeWindow();
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    QDateTime now = start;
    window->SetClock([&] { return now; });
    Wait(window->ShowHomeAsync());
    ASSERT_TRUE(window->HomeShown());
    int refreshes = 0;
    window->HomeRefresh = [&] { ++refreshes; };
    struct Step
    {
        qint64 atMs;
        int refreshes;
    };
    for (const Step& step : {Step{5'000, 0}, Step{10'000, 0}, Step{10'001, 1}, Step{15'000, 1}, Step{20'001, 1},
                             Step{20'002, 2}}) {
        SCOPED_TRACE(step.atMs);
        now = start.addMSecs(step.atMs);
        window->SessionTick();
        EXPECT_EQ(refreshes, step.refreshes);
    }
}

TEST_F(WindowLifecycleTest, NoTickStartsASaveWhileOneHoldsTheSlot)
{
    MainWindow* window = MakeWindow();
    Demo::AsyncSlot& slot = window->Session()->SessionSaveGate();
    ASSERT_TRUE(slot.TryWait());
    EXPECT_FALSE(window->SessionTick());
    slot.Release();
    EXPECT_TRUE(window->SessionTick());
    QCoreApplication::processEvents();
    EXPECT_EQ(slot.CurrentCount(), 1);
}

TEST_F(WindowLifecycleTest, ClosingRemovesTheCatalogueAssignmentUnlessItMustStay)
{
    struct Case
    {
        const char* name;
        bool primary;
        bool restartWithAssignment;
        bool assignmentKept;
    };
    for (const Case& c : {Case{"other window", false, false, false}, Case{"primary window", true, false, true},
                          Case{"other window closing for a restart", false, true, true}}) {
        SCOPED_TRACE(c.name);
        Demo::WorkspaceCatalogStore catalog(ProfileBase());
        const QString key = c.primary ? QStringLiteral("primary") : OtherKey;
        catalog.SetWindowWorkspaceAsync(QStringLiteral("default"), key, {});
        MainWindow* window = MakeWindow(true, nullptr, key);
        QPointer<MainWindow> guard(window);
        auto session = window->Session();
        if (c.restartWithAssignment) {
            session->Catalog = std::make_shared<Demo::WorkspaceCatalog>(catalog.LoadAsync({}));
            window->SetRestartClosing(true);
        }
        ASSERT_TRUE(window->close());
        ASSERT_TRUE(ProcessEventsUntil([&] { return guard.isNull(); }));
        const Demo::WorkspaceCatalog after = catalog.LoadAsync({});
        EXPECT_EQ(Demo::FindWindowAssignment(*after.WindowAssignments, key) != nullptr, c.assignmentKept);
        if (!c.assignmentKept) {
            ASSERT_TRUE(session->Catalog);
            EXPECT_EQ(Demo::FindWindowAssignment(*session->Catalog->WindowAssignments, key), nullptr);
        }
        EXPECT_TRUE(session->Windows.isEmpty());
    }
}

TEST_F(WindowLifecycleTest, ClosingAskesAboutUnsavedTextFirst)
{
    MainWindow* window = MakeWindow();
    QPointer<MainWindow> guard(window);
    WorkTab* tab = window->AddUntitledTab(QStringLiteral("unsaved"), true);
    EXPECT_FALSE(window->close());
    QDialog* question = nullptr;
    ASSERT_TRUE(ProcessEventsUntil([&] { return (question = window->findChild<QDialog*>(QStringLiteral("CloseUnsavedDialog"))); }));
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Закрыть без сохранения?"));
    question->findChild<QPushButton*>(QStringLiteral("CloseUnsavedCancel"))->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->IsClosing(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->TabsById().contains(tab->Id));

    EXPECT_FALSE(window->close());
    ASSERT_TRUE(ProcessEventsUntil([&] {
        question = window->findChild<QDialog*>(QStringLiteral("CloseUnsavedDialog"));
        return question && question->isVisible();
    }));
    question->findChild<QPushButton*>(QStringLiteral("CloseUnsavedConfirm"))->click();
    EXPECT_TRUE(ProcessEventsUntil([&] { return guard.isNull(); }));
}

TEST_F(WindowLifecycleTest, DroppedLocalFilesOpenAndOtherItemsDoNot)
{
    MainWindow* window = MakeWindow();
    const QString local = WriteText(QStringLiteral("dropped.log"), "line\n");
    window->OnWindowDrop({QUrl(QStringLiteral("https://example.org/remote.txt")), QUrl::fromLocalFile(local),
                          QUrl(QStringLiteral("sftp://host/file.txt"))});
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->TabsById().empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(window->TabsById().size(), 1u);
    EXPECT_EQ(window->TabsInVisualOrder().front()->Path, local);

    // Only items without local files: nothing opens.
    window->OnWindowDrop({QUrl(QStringLiteral("https://example.org/other.txt"))});
    QCoreApplication::processEvents();
    EXPECT_EQ(window->TabsById().size(), 1u);
}

TEST_F(WindowLifecycleTest, ReceivedPathsOpenAfterAMinimisedWindowCameBack)
{
    MainWindow* window = MakeWindow();
    const QString a = WriteText(QStringLiteral("one.txt"), "1");
    const QString missing = m_files.File(QStringLiteral("missing.txt"));
    window->showMinimized();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->isMinimized(); }));
    Wait(window->ReceivePathsAsync({missing, a}, true));
    EXPECT_FALSE(window->isMinimized());
    ASSERT_EQ(window->TabsById().size(), 1u);
    EXPECT_EQ(window->TabsInVisualOrder().front()->Path, a);
    EXPECT_EQ(window->OpenedPaths(), (QStringList{missing, a}));
    EXPECT_FALSE(window->StatusText().isEmpty()); // the missing file's message

    // Without activation a minimised window stays where it is; the same file is not opened twice.
    window->showMinimized();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->isMinimized(); }));
    Wait(window->ReceivePathsAsync({a}, false));
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(window->TabsById().size(), 1u);
}

TEST_F(WindowLifecycleTest, FindOtherWindowTakesTheLastOpenOneThatIsNotClosing)
{
    MainWindow* first = MakeWindow();
    MainWindow* second = MakeWindow(true, first->Session(), OtherKey);
    MainWindow* third = MakeWindow(false, first->Session(), QStringLiteral("window:fedcba9876543210fedcba9876543210"));
    EXPECT_EQ(first->FindOtherWindow(), second); // the third is not shown
    third->show();
    EXPECT_EQ(first->FindOtherWindow(), third);
    EXPECT_EQ(third->FindOtherWindow(), second);
    QPointer<MainWindow> gone(third);
    ASSERT_TRUE(third->close());
    EXPECT_EQ(first->FindOtherWindow(), second);
    ASSERT_TRUE(ProcessEventsUntil([&] { return gone.isNull(); }));
    EXPECT_EQ(first->Session()->Windows.size(), 2);
}

} // namespace
} // namespace Velkaris::Testing
