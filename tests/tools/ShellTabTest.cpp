#include "WorkerProcess.h"

#include "common/TestSupport.h"
#include "storage/RecentFileEntry.h"
#include "storage/StorageService.h"
#include "tools/ShellTab.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace Velkaris::Testing {
namespace {

using Demo::ShellKind;
using Demo::StorageService;
using Demo::Tools::ShellTab;

bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 10'000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct TabFixture
{
    explicit TabFixture(std::vector<QString> history = {})
    {
        qputenv("SHELL", "/bin/bash");
        // No start-up files of the machine's user: they only slow the shell's start.
        qputenv("HOME", folder.Path().toLocal8Bit());
        ShellTab::Options options;
        options.HostProgram = QString::fromLocal8Bit(WorkerPath());
        options.Elevation.Elevator = {QStringLiteral("/usr/bin/env")};
        options.Elevation.Program = QString::fromLocal8Bit(WorkerPath());
        tab = std::make_unique<ShellTab>(ShellKind::Cmd, folder.Path(), 11, &store, std::move(history), options);
        tab->resize(600, 400);
    }

    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(tab->InputBox(), &press);
    }

    void Send(const QString& text, bool record = true)
    {
        tab->InputBox()->setPlainText(text);
        Key(Qt::Key_Return, record ? Qt::NoModifier : Qt::ControlModifier);
    }

    bool Shows(const QString& text, int milliseconds = 10'000)
    {
        return WaitUntil([&] { return tab->OutputText().contains(text); }, milliseconds);
    }

    TempFolder folder;
    StorageService store {folder.Path(), true};
    std::unique_ptr<ShellTab> tab;
};

TEST(ShellTab, ArrowKeysRecallTheHistory)
{
    struct Step
    {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        const char* Expected;
    };
    struct Case
    {
        const char* Name;
        const char* Typed;
        std::vector<Step> Steps;
    };
    const Case cases[] = {
        {"one line: Up recalls, Down comes back to the half-typed text",
         "half",
         {{Qt::Key_Up, Qt::NoModifier, "newest"},
          {Qt::Key_Up, Qt::NoModifier, "older"},
          {Qt::Key_Up, Qt::NoModifier, "older"},
          {Qt::Key_Down, Qt::NoModifier, "newest"},
          {Qt::Key_Down, Qt::NoModifier, "half"},
          {Qt::Key_Down, Qt::NoModifier, "half"}}},
        {"several lines: Up moves the caret, Ctrl+Up recalls",
         "a\nb",
         {{Qt::Key_Up, Qt::NoModifier, "a\nb"},
          {Qt::Key_Up, Qt::ControlModifier, "newest"},
          {Qt::Key_Down, Qt::ControlModifier, "a\nb"}}},
    };
    for (const Case& c : cases) {
        TabFixture fixture({QStringLiteral("newest"), QStringLiteral("older")});
        fixture.tab->InputBox()->setPlainText(QString::fromUtf8(c.Typed));
        fixture.tab->InputBox()->moveCursor(QTextCursor::End);
        for (const Step& step : c.Steps) {
            fixture.Key(step.Key, step.Modifiers);
            EXPECT_EQ(fixture.tab->InputBox()->toPlainText(), QString::fromUtf8(step.Expected)) << c.Name;
        }
    }
}

TEST(ShellTab, UnrecordedInputIsNeitherEchoedNorKeptAndQueuedInputFollows)
{
    TabFixture fixture;
    // Both go in before the first has been written: the second waits in the queue.
    fixture.Send(QStringLiteral("read -p 'Пароль: ' secret; echo \"got ${#secret}\""));
    fixture.Send(QStringLiteral("s3cret-word"), false);
    ASSERT_TRUE(fixture.Shows(QStringLiteral("got 11\n"))) << fixture.tab->OutputText().toStdString();
    const QString output = fixture.tab->OutputText();
    EXPECT_FALSE(output.contains(QStringLiteral("s3cret-word")));
    EXPECT_TRUE(output.contains(QStringLiteral("Пароль: ")));
    ASSERT_TRUE(WaitUntil([&] { return !fixture.tab->IsSending(); }));
    EXPECT_EQ(fixture.tab->History(), std::vector<QString>{QStringLiteral("read -p 'Пароль: ' secret; echo \"got ${#secret}\"")});
    EXPECT_EQ(fixture.store.LoadShellHistoryAsync(ShellKind::Cmd, {}), fixture.tab->History());
}

TEST(ShellTab, OnlyNonBlankCommandsOfAtMost16384CharactersAreRecorded)
{
    const QString largest = QStringLiteral("#") + QString(16'383, u'a');
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("echo kept"), true},
        {QStringLiteral("   "), false},
        {QString(), false},
        {largest, true},
        {largest + u'a', false},
    };
    for (const auto& [command, recorded] : cases) {
        TabFixture fixture;
        fixture.Send(command);
        ASSERT_TRUE(WaitUntil([&] { return !fixture.tab->IsSending(); }));
        EXPECT_EQ(fixture.tab->History().size(), recorded ? 1u : 0u) << command.size() << " characters";
        if (command.toUtf8().size() > ShellTab::MaxLineBytes) {
            EXPECT_TRUE(fixture.tab->OutputText().contains(QStringLiteral("[Терминал] Строка длиннее 4095 байт не отправлена.\n")))
                << "a line the terminal would cut is not sent";
        }
    }
}

TEST(ShellTab, OutputIsTrimmedAtALineStart)
{
    TabFixture fixture;
    QString lines;
    for (int i = 0; i < 30'000; ++i)
        lines += QStringLiteral("line-%1\n").arg(i, 6, 10, QChar(u'0'));
    fixture.tab->Append(lines);
    QString output = fixture.tab->OutputText();
    EXPECT_GE(output.size(), ShellTab::OutputLimit);
    EXPECT_LT(output.size(), ShellTab::OutputLimit + 12);
    EXPECT_TRUE(output.startsWith(QStringLiteral("line-"))) << output.left(20).toStdString();
    EXPECT_TRUE(output.endsWith(QStringLiteral("line-029999\n")));

    // One line longer than the limit is cut by exactly the excess.
    TabFixture single;
    single.tab->Append(QString(ShellTab::OutputLimit + 10, u'x'));
    EXPECT_EQ(single.tab->OutputText().size(), ShellTab::OutputLimit);
}

TEST(ShellTab, NoticesAndButtonsFollowTheSession)
{
    TabFixture fixture;
    ShellTab& tab = *fixture.tab;
    // The shell's first prompt is in: nothing of the shell comes between the lines below.
    ASSERT_TRUE(WaitUntil([&] { return !tab.OutputText().isEmpty(); }));
    EXPECT_TRUE(tab.NoHistoryButton()->isEnabled());
    EXPECT_FALSE(tab.ElevatedButton()->isEnabled()) << "empty box";
    tab.InputBox()->setPlainText(QStringLiteral("id -u"));
    EXPECT_TRUE(tab.ElevatedButton()->isEnabled());
    tab.InputBox()->setPlainText(QStringLiteral("a\nb"));
    EXPECT_FALSE(tab.ElevatedButton()->isEnabled()) << "several lines";
    tab.InputBox()->setPlainText(QStringLiteral("  "));
    EXPECT_FALSE(tab.ElevatedButton()->isEnabled()) << "blank";

    tab.InputBox()->setPlainText(QStringLiteral("echo elevated-run; exit 4"));
    tab.ElevatedButton()->click();
    ASSERT_TRUE(fixture.Shows(QStringLiteral("[Терминал] Команда от администратора завершена · код 4\n")))
        << tab.OutputText().toStdString();
    EXPECT_TRUE(tab.OutputText().contains(QStringLiteral("[Администратор] echo elevated-run; exit 4\nelevated-run\n")));
    EXPECT_TRUE(tab.InputBox()->toPlainText().isEmpty());
    EXPECT_TRUE(tab.InputBox()->isEnabled());

    fixture.Send(QStringLiteral("exit 3"));
    ASSERT_TRUE(fixture.Shows(QStringLiteral("[Терминал] Сеанс завершён · код 3\n"))) << tab.OutputText().toStdString();
    EXPECT_TRUE(tab.IsEnded());
    EXPECT_FALSE(tab.InputBox()->isEnabled());
    EXPECT_FALSE(tab.NoHistoryButton()->isEnabled());
    EXPECT_FALSE(tab.ElevatedButton()->isEnabled());
}

} // namespace
} // namespace Velkaris::Testing
