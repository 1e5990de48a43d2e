/*
 * Drives a main window through the life of its untitled tabs: how text becomes a name, when a new
 * tab counts as unsaved, which tabs show a line count, and what a rename answer does to the title.
 * Tests get the window from MakeWindow and change settings directly in its session, so a setting
 * has to be in place before the tab is made or updated. The rename test starts a coroutine on the
 * window; AnswerPrompt then runs the event loop until the dialog shows and presses one of its
 * buttons, which lets the coroutine finish.
 */
#include "TabsTestSupport.h"

#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/DocumentTabItem.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QIODevice>
#include <QTextStream>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::UntitledTabs;

// Adds nothing to TabsTest; the separate type gives these tests a suite name of their own.
class UntitledTabsTest : public TabsTest
{
};

// The name a first line gives an untitled tab, through the tab itself (with the limit of the
// settings) and through the reader of a paged draft's text (always 10).
TEST_F(UntitledTabsTest, NamesComeFromTheTrimmedFirstLineCountedInScalarValues)
{
    // Exactly as long as the cut, so text put after it falls outside and only spaces are left to
    // trim.
    const QString spaces1600(1600, u' ');
    const QString emoji = QStringLiteral("\U0001F600");                        // one scalar value, two units
    const QString flag = QStringLiteral("\U0001F1F7\U0001F1FA");               // two scalar values
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469");      // three scalar values
    struct Case
    {
        const char* Name;
        QString Text;
        int Limit;
        QString Expected;
        QString ReadExpected; // by the reader, limit 10
    };
    // The order of cut and trim shows in the second case: 1,599 spaces and "abc" are cut to the
    // spaces and "a", which trims to "a"; trimming first would give "abc". Limits count scalar
    // values, not units: an emoji and nine letters make 10, though they take 11 units. A limit of
    // 1 splits the flag after its first scalar value, which is its first two units.
    const std::vector<Case> cases{
        {"leading spaces", QStringLiteral("   Hello wonderful world\nsecond"), 10, QStringLiteral("Hello wond"),
         QStringLiteral("Hello wond")},
        {"line cut at 1,600 before trimming", QString(1599, u' ') + QStringLiteral("abc"), 10, QStringLiteral("a"),
         QStringLiteral("a")},
        {"spaces fill all 1,600", spaces1600 + QStringLiteral("text"), 10, MainWindow::UntitledTitle,
         MainWindow::UntitledTitle},
        {"emoji first", emoji + QStringLiteral("abcdefghijk"), 10, emoji + QStringLiteral("abcdefghi"),
         emoji + QStringLiteral("abcdefghi")},
        {"limit 1 keeps a whole pair", emoji + QStringLiteral("bc"), 1, emoji, emoji + QStringLiteral("bc")},
        {"a flag is two", flag + QStringLiteral("x"), 1, flag.first(2), flag + QStringLiteral("x")},
        {"a joined sequence is three", family + QStringLiteral("x"), 3, family, family + QStringLiteral("x")},
        {"limit 200", QString(300, u'z'), 200, QString(200, u'z'), QString(10, u'z')},
        {"empty first line", QStringLiteral("\nsecond line"), 10, MainWindow::UntitledTitle, MainWindow::UntitledTitle},
        {"carriage return ends the read line", QStringLiteral("ab\rcd"), 10, QStringLiteral("ab\rcd"),
         QStringLiteral("ab")},
    };
    MainWindow* window = MakeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set before the tab is made, because the header label is read below without another
        // update.
        window->Session()->Settings.UntitledTabLimit = c.Limit;
        MainWindow::WorkTab* tab = window->AddUntitledTab(c.Text, false);
        EXPECT_EQ(TabsOf(window).Untitled().UntitledName(tab), c.Expected);
        EXPECT_EQ(tab->Header()->TitleLabel()->Text(), c.Expected);
        // QTextStream wants a pointer to a string it may change, and the case is const, so it
        // reads a copy.
        QString text = c.Text;
        QTextStream reader(&text, QIODevice::ReadOnly);
        EXPECT_EQ(UntitledTabs::ReadUntitledTitle(reader), c.ReadExpected);
    }
}

// An empty tab starts clean; one made from text starts unsaved and must stay so when its only edit
// is undone, as its text is in no file.
TEST_F(UntitledTabsTest, NewTabsAreCleanWhenEmptyAndStayUnsavedWhenMadeFromAText)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* empty = window->AddUntitledTab(QString(), true);
    EXPECT_FALSE(empty->Dirty);
    EXPECT_EQ(window->SelectedIn(window->ActiveGroup()), empty);
    EXPECT_EQ(empty->Header()->TitleLabel()->Text(), MainWindow::UntitledTitle);

    MainWindow::WorkTab* result = window->AddUntitledTab(QStringLiteral("b\na\n"), true);
    EXPECT_TRUE(result->Dirty);
    result->Editor->Document()->Insert(0, QStringLiteral("x"));
    // Undo takes the document back to the state it was made in; a flag that only followed the undo
    // stack would turn clean here.
    result->Editor->Document()->UndoStack().Undo();
    EXPECT_EQ(result->Editor->Document()->Text(), QStringLiteral("b\na\n"));
    EXPECT_TRUE(result->Dirty);
}

TEST_F(UntitledTabsTest, OnlyUntitledTabsShowTheirLineCountWhenTheSettingIsOn)
{
    MainWindow* window = MakeWindow();
    QString lines;
    for (int i = 0; i < 1203; ++i)
        lines += QStringLiteral("line\n");
    MainWindow::WorkTab* untitled = window->AddUntitledTab(lines, true);
    EXPECT_FALSE(untitled->Header()->LineCountLabel()->isHidden());
    // 1,203 line breaks make 1,204 lines, since the empty line after the last break counts; the
    // dot groups the thousands.
    EXPECT_EQ(untitled->Header()->LineCountLabel()->Text(), QStringLiteral("1.204 стр."));

    // The same text as in the untitled tab, so that the path is what makes the difference.
    const QString path = WriteText(QStringLiteral("lines.txt"), lines.toUtf8());
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* file = window->SelectedIn(window->ActiveGroup());
    ASSERT_TRUE(file && file->Path);
    EXPECT_TRUE(file->Header()->LineCountLabel()->isHidden());

    window->Session()->Settings.ShowDraftLineCount = false;
    // The setting was written straight into the session, so the tab is updated by hand before its
    // label is read.
    window->UpdateTab(untitled);
    EXPECT_TRUE(untitled->Header()->LineCountLabel()->isHidden());
}

// Answers the rename prompt once it shows: a text, or none to cancel it.
void AnswerPrompt(MainWindow* window, std::optional<QString> answer)
{
    // A failed assertion here leaves only this helper; the test goes on to its own wait.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        auto* dialog = window->findChild<QDialog*>(QStringLiteral("PromptDialog"));
        return dialog && dialog->isVisible();
    }));
    auto* dialog = window->findChild<QDialog*>(QStringLiteral("PromptDialog"));
    if (answer) {
        // setText replaces whatever the prompt was filled with, so the answer is the whole text.
        dialog->findChild<QLineEdit*>(QStringLiteral("PromptText"))->setText(*answer);
        dialog->findChild<QPushButton*>(QStringLiteral("PromptOk"))->click();
    } else {
        dialog->findChild<QPushButton*>(QStringLiteral("PromptCancel"))->click();
    }
}

TEST_F(UntitledTabsTest, RenamingSetsATrimmedTitleAndAnEmptyAnswerRestoresTheAutomaticName)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("draft text\n"), true);
    struct Step
    {
        std::optional<QString> Answer;
        QString Header;
    };
    // The steps share one tab and their order matters: the cancel must keep the title set before
    // it, and the blank answer needs a custom title to clear.
    const std::vector<Step> steps{
        {QStringLiteral("  Мой список  "), QStringLiteral("Мой список")},
        {std::nullopt, QStringLiteral("Мой список")}, // cancelled: nothing changes
        {QStringLiteral("   "), QStringLiteral("draft text")},
    };
    for (const Step& step : steps) {
        bool done = false;
        // Run has to return while the prompt is still open, so that the code below can answer it;
        // done tells when the coroutine has ended.
        window->Run([&]() -> QCoro::Task<> {
            co_await window->RenameTabAsync(tab);
            done = true;
        });
        AnswerPrompt(window, step.Answer);
        ASSERT_TRUE(ProcessEventsUntil([&] { return done; }));
        EXPECT_EQ(tab->Header()->TitleLabel()->Text(), step.Header);
        // The tab was made as the selected one, so the window title follows its name.
        EXPECT_EQ(window->windowTitle(), step.Header + QStringLiteral(" — Velkaris"));
    }
    EXPECT_FALSE(tab->CustomTitle);
}

} // namespace
} // namespace Velkaris::Testing
