/*
 * Drives the line generator and the list comparison through their own buttons and boxes, the way a
 * user would. Show opens a dialog for a window and returns null when that window already has one.
 * A run is started by a click and goes on in the event loop, so the tests process events until the
 * dialog is idle and then read its status text, the window's tabs and the files left in the
 * temporary folder. For output to a file, Picker supplies the path and BeforeWrite steps in just
 * ahead of the write. Closing a dialog or its window during a run is covered too.
 */
#include "TabsTestSupport.h"

#include "tabs/LineGeneratorDialog.h"
#include "tabs/ListComparisonDialog.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QDialog>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace Velkaris::Testing {
namespace {

using Demo::EditorTools;
using Demo::LineGeneratorDialog;
using Demo::ListComparisonDialog;
using Demo::MainWindow;

// The largest memory this process has held, in KiB.
std::int64_t ToolsPeakResidentKib()
{
    // The kernel writes the peak as a line such as "VmHWM:   12345 kB"; cutting the six-character
    // label, trimming and taking the first word leaves 12345. Where this file does not exist the
    // result is -1 each time, so a difference of two readings is 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

class ToolDialogsTest : public TabsTest
{
protected:
    // The window has to be active before a dialog is opened over it, since some results depend on
    // which window is active.
    MainWindow* ShownWindow()
    {
        MainWindow* window = MakeWindow();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return window;
    }
    static bool Idle(LineGeneratorDialog* dialog) { return !dialog->IsRunning(); }
    // Clicks the button and processes events until the run has ended, whether it succeeded, was
    // refused or was cancelled. The ASSERT leaves only this function, so a test goes on after a
    // timeout here.
    static void Run(LineGeneratorDialog* dialog, bool toFile)
    {
        (toFile ? dialog->ToFileButton : dialog->ToTabButton)->click();
        ASSERT_TRUE(ProcessEventsUntil([&] { return Idle(dialog); }, 20000));
    }
    // An empty path plays a cancelled file dialog. The coroutine reads the path from the lambda
    // object, not from its own frame, so the picker must not be replaced while a pick is still
    // pending.
    static std::function<QCoro::Task<std::optional<QString>>(QString)> PickerOf(std::optional<QString> path)
    {
        return [path](QString) -> QCoro::Task<std::optional<QString>> { co_return path; };
    }
};

TEST_F(ToolDialogsTest, TheGeneratorReadsWholeCountsAndOpensOncePerWindow)
{
    MainWindow* window = ShownWindow();
    LineGeneratorDialog* dialog = LineGeneratorDialog::Show(TabsOf(window));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->Dialog()->windowTitle(), QStringLiteral("Генератор строк"));
    EXPECT_EQ(dialog->TemplateBox->toPlainText(), QStringLiteral("{int_from_1} {guid} {rand_string_8}"));
    EXPECT_EQ(dialog->CountBox->text(), QStringLiteral("1000"));
    EXPECT_TRUE(dialog->ProgressBar->isHidden());
    // A second open brings the first one forward.
    EXPECT_FALSE(LineGeneratorDialog::Show(TabsOf(window)));
    EXPECT_EQ(window->findChildren<LineGeneratorDialog*>().size(), 1);

    struct Case
    {
        QString Count;
        QString Status;
    };
    // Two different refusals: a text that is not a whole number, and a number that is not above
    // zero. Spaces around the number are accepted, so " -3 " reaches the second check, but a space
    // inside "1 000" is not. The twenty-digit value does not fit into 64 bits and counts as no
    // number.
    const std::vector<Case> cases{
        {QStringLiteral("abc"), LineGeneratorDialog::CountMessage},
        {QStringLiteral("1.5"), LineGeneratorDialog::CountMessage},
        {QStringLiteral("1 000"), LineGeneratorDialog::CountMessage},
        {QStringLiteral("99999999999999999999"), LineGeneratorDialog::CountMessage},
        {QStringLiteral("0"), QStringLiteral("Укажите количество строк больше нуля.")},
        {QStringLiteral(" -3 "), QStringLiteral("Укажите количество строк больше нуля.")},
    };
    const std::size_t tabs = window->TabsById().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Count.toStdString());
        dialog->CountBox->setText(c.Count);
        Run(dialog, false);
        EXPECT_EQ(dialog->StatusText->text(), c.Status);
        // A refused count must not leave the button disabled, or the user could not correct the
        // number and try again.
        EXPECT_TRUE(dialog->ToTabButton->isEnabled());
    }
    EXPECT_EQ(window->TabsById().size(), tabs);
}

TEST_F(ToolDialogsTest, GeneratedLinesGoIntoANewUnsavedTab)
{
    MainWindow* window = ShownWindow();
    LineGeneratorDialog* dialog = LineGeneratorDialog::Show(TabsOf(window));
    ASSERT_TRUE(dialog);
    // The result is selected only while the dialog is the active window, which a busy
    // machine may make it some time after it is shown.
    ASSERT_TRUE(ProcessEventsUntil([&] { return dialog->Dialog()->isActiveWindow(); }));
    Run(dialog, false);
    EXPECT_EQ(dialog->StatusText->text(), EditorTools::ResultOpenedMessage);
    MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    ASSERT_TRUE(tab && tab->Editor);
    EXPECT_FALSE(tab->Path);
    EXPECT_TRUE(tab->Dirty);
    // Exactly the default count of 1000: the text does not end with a break, which would have
    // added an empty last line.
    EXPECT_EQ(tab->Editor->Document()->LineCount(), 1000);
    EXPECT_TRUE(tab->Editor->Document()->Text().startsWith(QStringLiteral("1 ")));
    EXPECT_FALSE(dialog->ProgressBar->isHidden());
    EXPECT_EQ(dialog->ProgressBar->value(), 1000);

    // After a workspace switch the result opens nowhere.
    const std::size_t tabs = window->TabsById().size();
    dialog->ToTabButton->click();
    // The workspace changes right after the click, before events are processed again, so the run
    // is sure to end in a different workspace from the one it started in.
    window->SetWorkspaceId(QStringLiteral("0123456789abcdef0123456789abcdef"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Idle(dialog); }, 20000));
    EXPECT_EQ(dialog->StatusText->text(), EditorTools::WindowChangedMessage);
    EXPECT_EQ(window->TabsById().size(), tabs);
}

// Ten million lines of the default template would take over a gigabyte as one string: the
// length is known before anything is generated, and the run ends at once.
TEST_F(ToolDialogsTest, AResultTooLargeForATabIsRefusedBeforeItIsGenerated)
{
    MainWindow* window = ShownWindow();
    LineGeneratorDialog* dialog = LineGeneratorDialog::Show(TabsOf(window));
    ASSERT_TRUE(dialog);
    const std::size_t tabs = window->TabsById().size();
    struct Case
    {
        QString Template;
        QString Count;
    };
    // Just past the limit, and the mended case itself.
    const std::vector<Case> cases{
        {QString(1023, u'x'), QStringLiteral("8193")}, // 8.193 lines of 1.024 characters, less the last break
        {LineGeneratorDialog::InitialTemplate, QStringLiteral("10000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Count.toStdString());
        // The peak belongs to the whole process and never falls, so it is read anew for each case,
        // and only growth beyond everything before it counts.
        const std::int64_t peak = ToolsPeakResidentKib();
        dialog->TemplateBox->setPlainText(c.Template);
        dialog->CountBox->setText(c.Count);
        Run(dialog, false);
        EXPECT_EQ(dialog->StatusText->text(), LineGeneratorDialog::MemoryMessage);
        EXPECT_EQ(window->TabsById().size(), tabs);
        // The bound is 32 MiB. Generating the second case first and refusing it afterwards would
        // go far past it.
        EXPECT_LT(ToolsPeakResidentKib() - peak, 32 * 1024);
    }
    // Exactly at the limit it still opens.
    dialog->TemplateBox->setPlainText(QString(1023, u'x'));
    // 8192 * 1024 - 1 = 8388607 characters, one line fewer than the refused case above.
    dialog->CountBox->setText(QStringLiteral("8192"));
    Run(dialog, false);
    EXPECT_EQ(dialog->StatusText->text(), EditorTools::ResultOpenedMessage);
    EXPECT_EQ(window->TabsById().size(), tabs + 1);
}

TEST_F(ToolDialogsTest, GeneratingIntoAFileWritesItAndRefusesUnsafeTargets)
{
    MainWindow* window = ShownWindow();
    LineGeneratorDialog* dialog = LineGeneratorDialog::Show(TabsOf(window));
    ASSERT_TRUE(dialog);
    dialog->TemplateBox->setPlainText(QStringLiteral("n{int_from_5}"));
    // The counter starts at the number in the placeholder, so three lines give n5, n6 and n7, with
    // breaks only between them.
    dialog->CountBox->setText(QStringLiteral("3"));

    const QString fresh = m_files.File(QStringLiteral("fresh.txt"));
    dialog->Picker = PickerOf(fresh);
    Run(dialog, true);
    EXPECT_EQ(dialog->StatusText->text(), QStringLiteral("Сохранено · ") + fresh);
    QFile written(fresh);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("n5\nn6\nn7"));

    // A cancelled picker ends the run without a word.
    dialog->StatusText->setText(QStringLiteral("before"));
    dialog->Picker = PickerOf(std::nullopt);
    Run(dialog, true);
    EXPECT_EQ(dialog->StatusText->text(), QStringLiteral("before"));

    // An encrypted tab file is never a target.
    const QString encrypted = m_files.File(QStringLiteral("secret.vke"));
    dialog->Picker = PickerOf(encrypted);
    Run(dialog, true);
    EXPECT_TRUE(dialog->StatusText->text().startsWith(QStringLiteral("Расширение .vke предназначено для шифрования.")));
    EXPECT_FALSE(QFileInfo::exists(encrypted));

    // A file changed between the pick and the write keeps the other program's bytes; so does
    // a file created meanwhile where there was none.
    const QString existing = WriteText(QStringLiteral("existing.txt"), "old\n");
    const QString appearing = m_files.File(QStringLiteral("appearing.txt"));
    for (const QString& target : {existing, appearing}) {
        SCOPED_TRACE(target.toStdString());
        dialog->Picker = PickerOf(target);
        // Writes the foreign text once the target has been picked: over the old content of the
        // first target, and as a new file for the second. The path is captured by value because
        // the hook stays in the dialog after this loop step.
        dialog->BeforeWrite = [target]() -> QCoro::Task<> {
            WriteFileBytes(target, "someone else's text, longer\n");
            co_return;
        };
        Run(dialog, true);
        // The two refusals need not share one wording; it is enough that the status is neither a
        // success nor empty.
        EXPECT_FALSE(dialog->StatusText->text().startsWith(QStringLiteral("Сохранено")));
        EXPECT_FALSE(dialog->StatusText->text().isEmpty());
        QFile kept(target);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("someone else's text, longer\n"));
    }
    // The three are fresh.txt, existing.txt and appearing.txt. Hidden files are listed too, so a
    // temporary file left behind by a refused write would be counted.
    EXPECT_EQ(QDir(m_files.Path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST_F(ToolDialogsTest, CancellingOrClosingDuringARunStopsItAndLeavesNoFile)
{
    MainWindow* window = ShownWindow();
    LineGeneratorDialog* dialog = LineGeneratorDialog::Show(TabsOf(window));
    ASSERT_TRUE(dialog);
    // Large enough for the run to be still busy when it is stopped.
    dialog->CountBox->setText(QStringLiteral("100000000"));
    const QString target = m_files.File(QStringLiteral("big.txt"));
    dialog->Picker = PickerOf(target);
    struct Case
    {
        const char* Name;
        std::function<void()> Stop;
    };
    const std::vector<Case> cases{
        {"Отменить", [dialog] { dialog->CancelButton->click(); }},
        {"the dialog's close", [dialog] { dialog->Dialog()->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clicked directly, because Run would wait for the end of a run that is meant to be
        // interrupted.
        dialog->ToFileButton->click();
        // A value above zero shows that lines are already being generated, so the stop hits the
        // work itself and not the file picking before it.
        ASSERT_TRUE(ProcessEventsUntil([&] { return dialog->ProgressBar->value() > 0; }, 20000));
        EXPECT_FALSE(dialog->ToTabButton->isEnabled());
        EXPECT_FALSE(dialog->ToFileButton->isEnabled());
        c.Stop();
        ASSERT_TRUE(ProcessEventsUntil([&] { return Idle(dialog); }, 20000));
        EXPECT_EQ(dialog->StatusText->text(), LineGeneratorDialog::CancelledMessage);
        EXPECT_TRUE(dialog->ToTabButton->isEnabled());
        EXPECT_TRUE(dialog->ToFileButton->isEnabled());
        // Closing during a run only cancels the run. The dialog has to stay open with its buttons
        // usable again, and the idle close after the loop relies on that.
        EXPECT_TRUE(dialog->Dialog()->isVisible());
        EXPECT_FALSE(QFileInfo::exists(target));
        // With hidden files included, this also finds a partly written temporary file.
        EXPECT_EQ(QDir(m_files.Path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }
    // Idle, the close closes.
    QPointer<QDialog> shown = dialog->Dialog();
    shown->close();
    // The pointer turns null when the QDialog is destroyed, so this waits for the deletion and not
    // just for the dialog to disappear from the screen.
    EXPECT_TRUE(ProcessEventsUntil([&] { return shown.isNull(); }));
}

TEST_F(ToolDialogsTest, ClosingTheMainWindowEndsTheRunAndThenTheDialog)
{
    MainWindow* window = ShownWindow();
    LineGeneratorDialog* dialog = LineGeneratorDialog::Show(TabsOf(window));
    ASSERT_TRUE(dialog);
    dialog->CountBox->setText(QStringLiteral("100000000"));
    const QString target = m_files.File(QStringLiteral("big.txt"));
    dialog->Picker = PickerOf(target);
    // From the close on, the dialog is watched only through this guarded pointer, because the raw
    // one may be left dangling.
    QPointer<QDialog> shown = dialog->Dialog();
    dialog->ToFileButton->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return dialog->ProgressBar->value() > 0; }, 20000));
    window->close();
    // Either end is accepted, destroyed or merely hidden, as long as the run does not keep the
    // dialog on the screen.
    EXPECT_TRUE(ProcessEventsUntil([&] { return shown.isNull() || !shown->isVisible(); }, 20000));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(ToolDialogsTest, TheListComparisonShowsThreeResultsAndOpensTheSelectedOne)
{
    MainWindow* window = ShownWindow();
    ListComparisonDialog* dialog = ListComparisonDialog::Show(TabsOf(window));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->Dialog()->windowTitle(), QStringLiteral("Сравнение списков"));
    EXPECT_FALSE(ListComparisonDialog::Show(TabsOf(window)));
    // Before the first comparison there is nothing to copy or open.
    EXPECT_FALSE(dialog->CopyButton->isEnabled());
    EXPECT_FALSE(dialog->OpenButton->isEnabled());
    QStringList tabTitles;
    for (int i = 0; i < dialog->ResultTabs->count(); ++i)
        tabTitles.append(dialog->ResultTabs->tabText(i));
    EXPECT_EQ(tabTitles, (QStringList{QStringLiteral("Общие строки"), QStringLiteral("Только слева"),
                                      QStringLiteral("Только справа")}));

    struct Case
    {
        QString Left;
        QString Right;
        QString Common;
        QString LeftOnly;
        QString RightOnly;
    };
    // In the second row b stands twice on the left but is reported once, and the common lines keep
    // the left list's order, a before c, although the right list has c first. The break at the end
    // of the left text adds no empty entry.
    const std::vector<Case> cases{
        {QString(), QString(), QString(), QString(), QString()},
        {QStringLiteral("a\nb\nc\nb\n"), QStringLiteral("c\nd\na"), QStringLiteral("a\nc"), QStringLiteral("b"),
         QStringLiteral("d")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Left.toStdString());
        dialog->LeftBox->setPlainText(c.Left);
        dialog->RightBox->setPlainText(c.Right);
        // Calls the comparison directly instead of clicking, which gives the test a task to wait
        // for.
        Wait(window->GuardAsync([dialog] { return dialog->CompareAsync(); }));
        EXPECT_EQ(dialog->CommonBox->toPlainText(), c.Common);
        EXPECT_EQ(dialog->LeftOnlyBox->toPlainText(), c.LeftOnly);
        EXPECT_EQ(dialog->RightOnlyBox->toPlainText(), c.RightOnly);
        // The result buttons become usable after a comparison even when the results are empty, as
        // in the first row.
        EXPECT_TRUE(dialog->CopyButton->isEnabled());
        EXPECT_TRUE(dialog->OpenButton->isEnabled());
        EXPECT_TRUE(dialog->CompareButton->isEnabled());
        EXPECT_FALSE(dialog->LeftBox->isReadOnly());
    }

    // The selected result tab's text, not always the first one's.
    dialog->ResultTabs->setCurrentIndex(2);
    // Index 2 is the list of lines found only on the right, and it still holds "d" from the last
    // row above. Reordering the rows would change what is opened here.
    dialog->OpenButton->click();
    EXPECT_EQ(window->StatusText(), EditorTools::ResultOpenedMessage);
    MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    ASSERT_TRUE(tab && tab->Editor);
    EXPECT_EQ(tab->Editor->Document()->Text(), QStringLiteral("d"));
}

TEST_F(ToolDialogsTest, ClosingTheListComparisonDuringARunCancelsItSilently)
{
    MainWindow* window = ShownWindow();
    ListComparisonDialog* dialog = ListComparisonDialog::Show(TabsOf(window));
    ASSERT_TRUE(dialog);
    QString left;
    // Long lists on both sides keep the comparison going until the close below.
    for (int i = 0; i < 200000; ++i)
        left += QString::number(i) + u'\n';
    dialog->LeftBox->setPlainText(left);
    dialog->RightBox->setPlainText(left);
    window->SetStatus(QStringLiteral("before"));
    QPointer<QDialog> shown = dialog->Dialog();
    dialog->CompareButton->click();
    // Read straight after the click, with no events processed in between: the dialog must lock its
    // button and its input before the click returns, or a second run could start on changing text.
    EXPECT_TRUE(dialog->IsRunning());
    EXPECT_FALSE(dialog->CompareButton->isEnabled());
    EXPECT_TRUE(dialog->LeftBox->isReadOnly());
    shown->close();
    // Unlike the generator, this dialog does go away when it is closed during a run.
    ASSERT_TRUE(ProcessEventsUntil([&] { return shown.isNull(); }, 20000));
    // The condition never holds, so events are processed for the whole time span. A late message
    // from the cancelled run would replace "before" in this period.
    ProcessEventsUntil([] { return false; }, 300);
    EXPECT_EQ(window->StatusText(), QStringLiteral("before"));
}

} // namespace
} // namespace Velkaris::Testing
