#include "SessionsTestSupport.h"

#include "platform/Errors.h"
#include "tabs/DocumentContent.h"
#include "tabs/LogView.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QTimer>

#include <chrono>
#include <thread>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

class PagedDraftSwitchTest : public SessionsTest
{
};

// With the sessions work: "Режим лога" on an unsaved untitled tab writes its draft, shows it
// in the log viewer's own view and saves the session at once, so a fresh start finds the
// tab in log mode with its text; switching back gives the same text, unsaved.
TEST_F(PagedDraftSwitchTest, AnUnsavedTextSwitchesToItsDraftAndTheCheckpointKeepsTheMode)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("2024-05-01 10:00:00 INFO kept\n"), true);
    ASSERT_TRUE(tab->Dirty);
    Wait(window->GuardAsync([&] { return window->ToggleLogModeAsync(tab); }));
    ASSERT_TRUE(Demo::TabLogView(*tab));
    EXPECT_FALSE(tab->Editor);
    ASSERT_TRUE(Demo::TabPagedDraft(*tab));
    const std::optional<Demo::SessionState> saved = LoadCheckpoint();
    ASSERT_TRUE(saved);
    bool found = false;
    for (const Demo::SessionTab& record : *saved->Tabs)
        if (record.Id == tab->Id) {
            found = true;
            EXPECT_EQ(record.DraftLogMode, std::optional<bool>(true));
            EXPECT_EQ(DraftText(record), QStringLiteral("2024-05-01 10:00:00 INFO kept\n"));
        }
    EXPECT_TRUE(found);

    Wait(window->GuardAsync([&] { return window->ToggleLogModeAsync(tab); }));
    ASSERT_TRUE(tab->Editor);
    EXPECT_FALSE(Demo::TabLogView(*tab));
    EXPECT_EQ(tab->Editor->Document()->Text(), QStringLiteral("2024-05-01 10:00:00 INFO kept\n"));
    EXPECT_TRUE(tab->Dirty);
}

// "Сохранить копию…" of a tab that shows its stored draft copies the draft, as the last
// checkpoint wrote it, to the file the user picks.
TEST_F(PagedDraftSwitchTest, SavingACopyOfTheDraftWritesItToThePickedFile)
{
    MainWindow* window = MakeWindow();
    const QString text = QStringLiteral("2024-05-01 10:00:00 INFO copied\n");
    MainWindow::WorkTab* tab = window->AddUntitledTab(text, true);
    Wait(window->GuardAsync([&] { return window->ToggleLogModeAsync(tab); }));
    ASSERT_TRUE(Demo::TabPagedDraft(*tab));
    window->EnsureTabMenu(tab);
    Q_EMIT tab->Menu->aboutToShow();
    const auto copyCommand = std::find_if(tab->MenuCommands.begin(), tab->MenuCommands.end(), [](QAction* action) {
        return action->text() == QStringLiteral("Сохранить копию…");
    });
    ASSERT_NE(copyCommand, tab->MenuCommands.end());
    EXPECT_TRUE((*copyCommand)->isVisible()) << "the tab's menu offers the copy";
    const QString target = m_files.File(QStringLiteral("copy.txt"));
    SessionsOf(window).Versions().CopyPicker = [target]() -> QCoro::Task<std::optional<QString>> { co_return target; };
    Wait(window->GuardAsync([&] { return window->SaveCurrentDraftCopyAsync(tab); }));
    EXPECT_EQ(window->StatusText(), QStringLiteral("Копия сохранена · ") + target);
    EXPECT_EQ(ReadFileBytes(target), text.toUtf8());
}

// While a recovered page is written as a draft, the window refuses to close with its reason.
TEST_F(PagedDraftSwitchTest, TheWindowStaysOpenWhileARecoveredPageIsWritten)
{
    MainWindow* window = MakeWindow();
    auto& recovery = Demo::DocumentTabs::Of(*window)->Recovery();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QString(), true);
    std::atomic<bool> release = false;
    recovery.WritePageDraft = [&](const Demo::SessionTab&, const QString&, std::stop_token) -> Demo::SessionTab {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw Demo::Platform::Error(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("Нет места на диске."));
    };
    bool done = false;
    window->Run([&]() -> QCoro::Task<> {
        co_await window->GuardAsync([&] { return recovery.PersistRecoveredPageAsync(tab, QStringLiteral("page")); });
        done = true;
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return recovery.IsPersistingPage(tab); }));
    window->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->StatusText(), Demo::WindowClosing::PersistingPageStatus);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->IsClosing());
    release = true;
    ASSERT_TRUE(ProcessEventsUntil([&] { return done; }));
    recovery.WritePageDraft = nullptr;
    ASSERT_TRUE(tab->Editor);
    EXPECT_EQ(tab->Editor->Document()->Text(), QStringLiteral("page"));
}

} // namespace
} // namespace Velkaris::Testing
