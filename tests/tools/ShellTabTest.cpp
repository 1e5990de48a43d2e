/*
 * Drives a terminal tab with a real bash behind it and checks what the tab shows, what it records
 * and which buttons it offers. TabFixture gives a tab its own folder, store and history and names
 * a worker program as the host that runs the shell. Tests fill the input box, send key events to
 * it and pump the event loop until the awaited text is on the screen, because output arrives only
 * through events. Several commands are worded so that their output differs from their echo, which
 * proves that they ran and were not merely typed. One trim test does without the shell and
 * compares the kept text with a small model of the rule.
 */
#include "WorkerProcess.h"

#include "common/TestSupport.h"
#include "storage/RecentFileEntry.h"
#include "storage/StorageService.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "tools/ShellTab.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace Velkaris::Testing {
namespace {

using Demo::ShellKind;
using Demo::StorageService;
using Demo::Tools::ShellTab;

// What the terminal's output area shows.
// A button of the tab, found by its object name as any tool finds it.
QPushButton* ShellButton(const ShellTab& tab, const char* name)
{
    // The button stays owned by the tab, so the pointer is good only as long as the tab is.
    QPushButton* button = tab.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(button, nullptr) << name;
    return button;
}

QString ShellScreen(const ShellTab& tab)
{
    // This is the whole output text, with prompts, echoed commands and notices. A search in it can
    // therefore match the echo of a command instead of its result unless the two differ.
    return tab.Output()->Document()->Text();
}

// The condition is tried before the clock is looked at, so one that already holds returns true
// without handling any event, and one that comes true during the last pass still counts. The
// steady clock keeps the limit independent of changes to the system time.
bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 60'000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Nothing would change without handling events, since the tab gets its output through
        // them. The short sleep keeps the loop from occupying a processor while there is nothing
        // to do.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct TabFixture
{
    // The default elevator is env, which simply runs the program it is given. The elevated path
    // can thus be tested without a password and without gaining any rights.
    explicit TabFixture(std::vector<QString> history = {},
                        QStringList elevator = {QStringLiteral("/usr/bin/env")})
    {
        // The environment is set before the tab is built, because the shell inherits it when it is
        // started.
        qputenv("SHELL", "/bin/bash");
        // No start-up files of the machine's user: they only slow the shell's start.
        qputenv("HOME", folder.Path().toLocal8Bit());
        ShellTab::Options options;
        options.HostProgram = QString::fromLocal8Bit(WorkerPath());
        options.Elevation.Elevator = std::move(elevator);
        options.Elevation.Program = QString::fromLocal8Bit(WorkerPath());
        tab = std::make_unique<ShellTab>(ShellKind::Cmd, folder.Path(), 11, &store, std::move(history), options);
        tab->resize(600, 400);
    }

    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // sendEvent delivers the event at once and does not take ownership, so it can live on the
        // stack, and the box has handled the key when this returns.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(tab->InputBox(), &press);
    }

    // Return sends the text and records it; Ctrl+Return sends it without an echo and without a
    // place in the history. Text already in the box is replaced.
    void Send(const QString& text, bool record = true)
    {
        tab->InputBox()->setPlainText(text);
        Key(Qt::Key_Return, record ? Qt::NoModifier : Qt::ControlModifier);
    }

    bool Shows(const QString& text, int milliseconds = 60'000)
    {
        return WaitUntil([&] { return ShellScreen(*tab).contains(text); }, milliseconds);
    }

    // Sends one more command and waits for its output: input is handled in order, so what
    // was sent before it has been recorded, written or refused by then.
    static inline const QString SettleCommand = QStringLiteral("echo settled$((6*7))");
    bool Settle()
    {
        // The shell turns settled$((6*7)) into settled42, so the echoed command cannot end the
        // wait. The command itself is recorded, which is why the expected histories below begin
        // with it. One call per tab is meant: a settled42 still on the screen would end a second
        // wait at once.
        Send(SettleCommand);
        return Shows(QStringLiteral("settled42"));
    }

    // Runs a command that writes its process id to a file and becomes `program`; that id.
    pid_t StartForeground(const QString& program, const QString& name)
    {
        const QString pidFile = folder.File(name);
        // exec replaces sh with the program under the same process id, so the id that $$ wrote to
        // the file is the program's own and can be watched for its end.
        Send(QStringLiteral("sh -c 'echo $$ > \"%1\"; exec %2'").arg(pidFile, program));
        pid_t pid = -1;
        // Until the shell has created the file and written to it, the line read is empty and the
        // wait goes on. If the time runs out, the id stays -1, which callers have to check.
        WaitUntil([&] {
            std::ifstream file(pidFile.toStdString());
            std::string text;
            std::getline(file, text);
            if (!text.empty())
                pid = pid_t(std::stol(text));
            return pid > 0;
        });
        return pid;
    }

    // Members are destroyed in reverse order: the tab goes first, then the store it points to,
    // then the folder that holds the store's data.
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
        // The text of the box after the key. A step that must change nothing repeats the text
        // before it.
        const char* Expected;
    };
    struct Case
    {
        const char* Name;
        const char* Typed;
        std::vector<Step> Steps;
    };
    // The history is given newest first. At either end a further key leaves the text alone: the
    // third Up stays on "older" and the last Down stays on "half". The typed text has to survive
    // the trip, so the tab must keep it while old commands are shown. With several lines the plain
    // arrows belong to the caret, and recalling needs Ctrl.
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
        // Each case gets a new tab, because the place in the history and the half-typed text carry
        // over from one key to the next.
        TabFixture fixture({QStringLiteral("newest"), QStringLiteral("older")});
        fixture.tab->InputBox()->setPlainText(QString::fromUtf8(c.Typed));
        // setPlainText leaves the caret at the start. It is moved to the end, where typing would
        // have left it, so that Up in the two-line text has a line to move to.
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
    // This line answers the prompt of read. The shell then prints only its length, and "got 11"
    // proves that all 11 characters of s3cret-word arrived without the word being shown.
    fixture.Send(QStringLiteral("s3cret-word"), false);
    ASSERT_TRUE(fixture.Shows(QStringLiteral("got 11\n"))) << ShellScreen(*fixture.tab).toStdString();
    const QString output = ShellScreen(*fixture.tab);
    EXPECT_FALSE(output.contains(QStringLiteral("s3cret-word")));
    EXPECT_TRUE(output.contains(QStringLiteral("Пароль: ")));
    // Settling first makes sure that a record of the word, if one were made, would already be in
    // the history when it is compared.
    ASSERT_TRUE(fixture.Settle()) << ShellScreen(*fixture.tab).toStdString();
    EXPECT_EQ(fixture.tab->History(),
              (std::vector<QString>{TabFixture::SettleCommand, QStringLiteral("read -p 'Пароль: ' secret; echo \"got ${#secret}\"")}));
    // The store must hold the same list as the tab, so the unrecorded word is kept out of the
    // saved history too.
    EXPECT_EQ(fixture.store.ShellHistories().Load(ShellKind::Cmd, {}), fixture.tab->History());
}

TEST(ShellTab, OnlyNonBlankCommandsOfAtMost16384CharactersAreRecorded)
{
    // The leading # makes the text a shell comment, so it would run nothing. With it the length is
    // 1 + 16,383 = 16,384 characters, the longest that is recorded; the case with one more letter
    // is just over.
    const QString largest = QStringLiteral("#") + QString(16'383, u'a');
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("echo kept"), true},
        {QStringLiteral("   "), false},
        {QString(), false},
        {largest, true},
        {largest + u'a', false},
    };
    for (const auto& [command, recorded] : cases) {
        // A new tab and store for each command, so the history can hold nothing but this command
        // and the settling one.
        TabFixture fixture;
        fixture.Send(command);
        ASSERT_TRUE(fixture.Settle()) << command.size() << " characters";
        const std::vector<QString> expected = recorded ? std::vector<QString>{TabFixture::SettleCommand, command}
                                                       : std::vector<QString>{TabFixture::SettleCommand};
        EXPECT_EQ(fixture.tab->History(), expected) << command.size() << " characters";
        // Recording and sending have separate limits. The command of 16,384 characters is kept in
        // the history although it is too long for the terminal and is refused with a notice. This
        // limit counts UTF-8 bytes, not characters.
        if (command.toUtf8().size() > ShellTab::MaxLineBytes) {
            EXPECT_TRUE(ShellScreen(*fixture.tab).contains(QStringLiteral("[Терминал] Строка длиннее 4095 байт не отправлена.\n")))
                << "a line the terminal would cut is not sent";
        }
    }
}

TEST(ShellTab, OutputIsTrimmedAtALineStart)
{
    TabFixture fixture;
    QString lines;
    // Each line has 12 characters: "line-", six digits and the line break. 30,000 of them make
    // 360,000, well beyond what is kept.
    for (int i = 0; i < 30'000; ++i)
        lines += QStringLiteral("line-%1\n").arg(i, 6, 10, QChar(u'0'));
    fixture.tab->Append(lines);
    QString output = ShellScreen(*fixture.tab);
    // The cut moves back from the first character that must stay to the start of its line. In a
    // line of 12 characters that is at most 11 further back, so the text exceeds the limit by
    // fewer than 12.
    EXPECT_GE(output.size(), ShellTab::OutputLimit);
    EXPECT_LT(output.size(), ShellTab::OutputLimit + 12);
    EXPECT_TRUE(output.startsWith(QStringLiteral("line-"))) << output.left(20).toStdString();
    EXPECT_TRUE(output.endsWith(QStringLiteral("line-029999\n")));

    // One line longer than the limit is cut by exactly the excess.
    TabFixture single;
    single.tab->Append(QString(ShellTab::OutputLimit + 10, u'x'));
    EXPECT_EQ(ShellScreen(*single.tab).size(), ShellTab::OutputLimit);
}

// The kept text is the start of the line holding the first character beyond the limit,
// onwards (one line longer than the limit: cut by the excess), however the text came in.
QString KeptTail(const QString& text)
{
    // Take a text three characters over the limit: the excess is 3, so index 3 is the first that
    // must stay, and the search for a line break runs back from index 2. A break at 1 keeps the
    // text from 2, one character over the limit. With no break the text is kept from 3, exactly at
    // the limit.
    const qsizetype excess = text.size() - ShellTab::OutputLimit;
    // Leaving here also keeps the search start below from going negative, which lastIndexOf would
    // count from the end of the text.
    if (excess <= 0)
        return text;
    const qsizetype lineEnd = text.lastIndexOf(u'\n', excess - 1);
    return text.mid(lineEnd >= 0 ? lineEnd + 1 : excess);
}

// The width includes the line break, so the result has count * width characters: Lines(10, 10,
// fill) gives 100.
QString Lines(int count, int width, QChar fill)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString(width - 1, fill) + u'\n';
    return text;
}

TEST(ShellTab, TrimCutsWhereverTheLineStartFalls)
{
    struct Case
    {
        const char* Name;
        QString Before;
        QString Added;
    };
    const int limit = ShellTab::OutputLimit;
    // The rows put the line start in the old text, in the new text, exactly between them, or
    // nowhere. For "a break just before the excess" the total is limit + 1,001, so the search runs
    // back from index 1,000 and finds the break at 999. The text is kept from index 1,000: the new
    // piece whole, one character over the limit.
    const Case cases[] = {
        {"the cut falls in what was shown", Lines(20'000, 10, u'a'), Lines(6'000, 10, u'b')},
        {"the cut falls in the new text", Lines(1'000, 10, u'a'), Lines(30'000, 10, u'b')},
        {"the new text is one line: its start is in what was shown", Lines(10, 10, u'a') + QStringLiteral("tail"),
         QString(limit, u'b')},
        {"what was shown ends a line: the new line starts the text", Lines(10, 10, u'a'), QString(limit + 5, u'b')},
        {"no line break anywhere: cut by the excess", QString(1'000, u'a'), QString(limit, u'b')},
        {"a break just before the excess", QString(999, u'a') + u'\n', QString(limit, u'b') + u'\n'},
        {"the limit exactly", QString(limit - 10, u'a'), QString(10, u'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A host that ends at once: no shell output comes between the pieces.
        TempFolder folder;
        ShellTab::Options options;
        options.HostProgram = QStringLiteral("/bin/true");
        ShellTab tab(ShellKind::Cmd, folder.Path(), 11, nullptr, {}, options);
        ASSERT_TRUE(WaitUntil([&] { return tab.IsEnded(); }));
        // Cleared only after the host has ended, so that nothing written up to then counts as part
        // of the first piece.
        tab.Output()->Document()->SetText(QString());
        tab.Append(c.Before);
        const QString shown = ShellScreen(tab);
        ASSERT_EQ(shown, KeptTail(c.Before));
        tab.Append(c.Added);
        // The model starts from what is on the screen and not from c.Before, because what the
        // first trim dropped cannot come back.
        const QString expected = KeptTail(shown + c.Added);
        const QString output = ShellScreen(tab);
        EXPECT_EQ(output.size(), expected.size());
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts as long as the
        // limit; the first 30 characters show where the cut fell.
        EXPECT_TRUE(output == expected) << output.left(30).toStdString();
    }
}

TEST(ShellTab, AFastStreamKeepsItsLastLinesWhole)
{
    TabFixture fixture;
    fixture.Send(QStringLiteral("seq 1 400000; echo seq-done"));
    // The line breaks on both sides match the printed line only; in the typed command a space
    // comes before seq-done.
    ASSERT_TRUE(fixture.Shows(QStringLiteral("\nseq-done\n"), 60'000)) << ShellScreen(*fixture.tab).right(200).toStdString();
    const QString output = ShellScreen(*fixture.tab);
    EXPECT_GE(output.size(), ShellTab::OutputLimit);
    // The echoed command holds seq-done as well, but it stood before the numbers and has been
    // trimmed away, so the first match is the printed one.
    const QStringList lines = output.left(output.indexOf(QStringLiteral("seq-done"))).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 30'000);
    EXPECT_EQ(lines.back(), QStringLiteral("400000"));
    // From the second kept line to the last, every number once and in order. The first is the
    // line before them or, when the cut fell inside the area's first line, its end.
    bool whole = true;
    const int second = lines[1].toInt(&whole);
    ASSERT_TRUE(whole) << lines[1].toStdString();
    // If the second line is 350001, the first may be 350000 or an end of it such as 50000.
    EXPECT_TRUE(QString::number(second - 1).endsWith(lines.front())) << lines.front().toStdString();
    // Line i must hold second + i - 1. One lost line shifts all that follow, so the loop stops at
    // the first mismatch instead of reporting thousands.
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (lines[i] != QString::number(second + i - 1)) {
            ADD_FAILURE() << "line " << i << ": " << lines[i].toStdString() << " after " << second;
            break;
        }
}

TEST(ShellTab, NoticesAndButtonsFollowTheSession)
{
    TabFixture fixture;
    ShellTab& tab = *fixture.tab;
    // The shell's first prompt is in: nothing of the shell comes between the lines below.
    ASSERT_TRUE(WaitUntil([&] { return !ShellScreen(tab).isEmpty(); }));
    EXPECT_TRUE(ShellButton(tab, "ShellSendWithoutHistory")->isEnabled());
    EXPECT_FALSE(ShellButton(tab, "ShellRunElevated")->isEnabled()) << "empty box";
    tab.InputBox()->setPlainText(QStringLiteral("id -u"));
    EXPECT_TRUE(ShellButton(tab, "ShellRunElevated")->isEnabled());
    tab.InputBox()->setPlainText(QStringLiteral("a\nb"));
    EXPECT_FALSE(ShellButton(tab, "ShellRunElevated")->isEnabled()) << "several lines";
    tab.InputBox()->setPlainText(QStringLiteral("  "));
    EXPECT_FALSE(ShellButton(tab, "ShellRunElevated")->isEnabled()) << "blank";

    // The exit code 4 belongs to the elevated command alone: the notice repeats it, while the
    // tab's own session goes on and the box stays enabled.
    tab.InputBox()->setPlainText(QStringLiteral("echo elevated-run; exit 4"));
    ShellButton(tab, "ShellRunElevated")->click();
    ASSERT_TRUE(fixture.Shows(QStringLiteral("[Терминал] Команда от администратора завершена · код 4\n")))
        << ShellScreen(tab).toStdString();
    EXPECT_TRUE(ShellScreen(tab).contains(QStringLiteral("[Администратор] echo elevated-run; exit 4\nelevated-run\n")));
    EXPECT_TRUE(tab.InputBox()->toPlainText().isEmpty());
    EXPECT_TRUE(tab.InputBox()->isEnabled());

    // Here exit reaches the tab's own shell, so the session itself ends, and the box and the
    // buttons that send commands go with it.
    fixture.Send(QStringLiteral("exit 3"));
    ASSERT_TRUE(fixture.Shows(QStringLiteral("[Терминал] Сеанс завершён · код 3\n"))) << ShellScreen(tab).toStdString();
    EXPECT_TRUE(tab.IsEnded());
    EXPECT_FALSE(tab.InputBox()->isEnabled());
    EXPECT_FALSE(ShellButton(tab, "ShellSendWithoutHistory")->isEnabled());
    EXPECT_FALSE(ShellButton(tab, "ShellRunElevated")->isEnabled());
}

TEST(ShellTab, WithoutTheElevatorTheButtonSaysWhatIsMissing)
{
    // The elevator names a program that does not exist. The box will hold a single non-blank line,
    // which would otherwise enable the button, so the missing program is the only reason left for
    // it to be disabled.
    TabFixture fixture({}, {QStringLiteral("velkaris-no-such-elevator")});
    ShellTab& tab = *fixture.tab;
    tab.InputBox()->setPlainText(QStringLiteral("id -u"));
    EXPECT_FALSE(ShellButton(tab, "ShellRunElevated")->isEnabled());
    EXPECT_EQ(ShellButton(tab, "ShellRunElevated")->toolTip(), QStringLiteral("Для запуска от администратора нужен pkexec (пакет polkit)."));
    // Asked anyway (the button is only one way in), running says the same.
    tab.RunElevated();
    ASSERT_TRUE(fixture.Shows(QStringLiteral(
        "[Терминал] Ошибка запуска от имени администратора. Для запуска от администратора нужен pkexec (пакет polkit).\n")))
        << ShellScreen(tab).toStdString();
}

// Ctrl+C, "Прервать", Ctrl+\\ and Ctrl+D in an empty box reach the running command through the
// terminal; the tab and its shell stay for the next command. Ctrl+C over selected text copies.
TEST(ShellTab, TerminalKeysStopTheCommandAndTheTabStays)
{
    // All the cases share this tab, so each one also shows that the shell outlived the key pressed
    // before it.
    TabFixture fixture;
    ShellTab& tab = *fixture.tab;
    struct Case
    {
        const char* Name;
        QString Program;
        std::function<void()> Press;
        QString Echo;
    };
    // sleep ignores its input and has to be stopped by a signal. cat reads its input and ends when
    // that ends, which is what Ctrl+D brings about.
    const Case cases[] = {
        {"Ctrl+C", QStringLiteral("sleep 1000"), [&] { fixture.Key(Qt::Key_C, Qt::ControlModifier); },
         QStringLiteral("^C")},
        {"the interrupt button", QStringLiteral("sleep 1000"), [&] { ShellButton(tab, "ShellInterrupt")->click(); },
         QStringLiteral("^C")},
        {"Ctrl+\\", QStringLiteral("sleep 1000"), [&] { fixture.Key(Qt::Key_Backslash, Qt::ControlModifier); },
         QStringLiteral("^\\")},
        {"Ctrl+D in an empty box", QStringLiteral("cat"), [&] { fixture.Key(Qt::Key_D, Qt::ControlModifier); },
         QString()},
    };
    int round = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        ++round;
        // Waiting for the process id makes sure the command is already running, so the key reaches
        // it and not the shell's prompt.
        const pid_t command = fixture.StartForeground(test.Program, QStringLiteral("pid%1").arg(round));
        ASSERT_GT(command, 0);
        ASSERT_TRUE(ShellButton(tab, "ShellInterrupt")->isEnabled());
        // Only text after this position is searched for the echo, since an earlier round may have
        // left a ^C of its own.
        const qsizetype before = ShellScreen(tab).size();
        test.Press();
        ASSERT_TRUE(WaitUntil([&] { return !ProcessRuns(command); })) << ShellScreen(tab).toStdString();
        EXPECT_TRUE(ShellScreen(tab).mid(before).contains(test.Echo)) << ShellScreen(tab).toStdString();
        const QString next = QStringLiteral("next-%1").arg(round * 6 * 7);
        // The shell works out the number: round 1 prints next-42 and round 2 next-84, neither of
        // which appears in the typed command.
        fixture.Send(QStringLiteral("echo next-$((%1*6*7))").arg(round));
        ASSERT_TRUE(fixture.Shows(next + u'\n')) << ShellScreen(tab).toStdString();
        EXPECT_FALSE(tab.IsEnded());
    }

    // Selected text in the box: Ctrl+C copies it and sends nothing (no echo of the key).
    tab.InputBox()->setPlainText(QStringLiteral("copy me"));
    tab.InputBox()->selectAll();
    const QString before = ShellScreen(tab);
    fixture.Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copy me"));
    EXPECT_EQ(ShellScreen(tab), before);
    // Ctrl+D in a box with text is the box's own key.
    fixture.Key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(ShellScreen(tab), before);
    EXPECT_FALSE(tab.IsEnded());
}

} // namespace
} // namespace Velkaris::Testing
