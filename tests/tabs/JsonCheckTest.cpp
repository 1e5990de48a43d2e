/*
 * Covers the JSON check of editor tabs: which texts it takes on, and when its error bar appears,
 * goes away or stays away. The first test puts documents and paths straight to the deciding
 * function; the others change the text of a tab in a window and pump the event loop until the
 * tab's state changes. That state, reached through TabJsonCheck, carries everything the tests
 * read: Run is set from scheduling until the check ends, LastProblem holds the error found, and
 * Bar is null until it is first needed. Results are therefore read only after a wait on Run or on
 * the bar.
 */
#include "TabsTestSupport.h"

#include "tabs/DocumentContent.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace Velkaris::Testing {
namespace {

using Demo::JsonCheck;
using Demo::MainWindow;

class JsonCheckTest : public TabsTest
{
protected:
    // Swaps the whole text in a single Replace on the tab's own document, so the check hears of it
    // as it would of an edit. The tab must have an editor.
    static void SetText(MainWindow::WorkTab* tab, const QString& text)
    {
        TextEdit::TextDocument* document = tab->Editor->Document();
        document->Replace(0, document->TextLength(), text);
    }
    // A bar not yet made counts as not shown. isHidden asks about the bar's own state, so the
    // answer does not depend on whether the window around it is on screen.
    static bool BarShown(MainWindow::WorkTab* tab) { return Demo::TabJsonCheck(*tab).Bar && !Demo::TabJsonCheck(*tab).Bar->isHidden(); }
};

TEST_F(JsonCheckTest, OnlyTextsThatAreOrMayBeJsonAreChecked)
{
    // 2 + 66 + 2 = 70 characters, which puts the brace that follows beyond the first 64, the
    // stretch that the case with the slash probes.
    const QString comment70 = QStringLiteral("/*") + QString(66, u'c') + QStringLiteral("*/");
    struct Case
    {
        const char* Name;
        QString Text;
        // Empty for an untitled tab, where only the text can decide.
        std::optional<QString> Path;
        bool Checked;
    };
    // The extension comes first: .json and .jsonl pass even with plain words or no text, .cfg
    // fails even with an object, and .log needs more than one JSON line. Otherwise the first
    // character after white space, byte-order marks and comments decides. When the window ends
    // before such a character is found, the longer text still counts as possible JSON (80 spaces
    // pass), while a short text that ends without one does not.
    const std::vector<Case> cases{
        {".cfg is never checked", QStringLiteral("{\"a\": 1}"), QStringLiteral("/t/app.cfg"), false},
        {".json whatever it holds", QStringLiteral("plain words"), QStringLiteral("/t/a.json"), true},
        {".jsonl", QString(), QStringLiteral("/t/a.jsonl"), true},
        {".log with two JSON lines", QStringLiteral("{\"level\":\"info\"}\n{\"level\":\"warn\"}\n"),
         QStringLiteral("/t/app.log"), true},
        {".log with ordinary lines", QStringLiteral("2024-03-01 10:00:00 INFO started\n{\"a\":1}\n"),
         QStringLiteral("/t/app.log"), false},
        {".log with one JSON line", QStringLiteral("{\"level\":\"info\"}"), QStringLiteral("/t/app.log"), false},
        {"untitled object", QStringLiteral("{"), std::nullopt, true},
        {"untitled array after white space", QStringLiteral(" \n\t[1]"), std::nullopt, true},
        {"untitled letter", QStringLiteral("hello {"), std::nullopt, false},
        {".txt starting like JSON", QStringLiteral("[1, 2]"), QStringLiteral("/t/a.txt"), true},
        {"a 70-character comment before {", comment70 + QStringLiteral("{}"), std::nullopt, true},
        {"a short text made only of a comment", QStringLiteral("// just a note"), std::nullopt, false},
        {"a comment then an object", QStringLiteral("// note\n{\"a\":1}"), std::nullopt, true},
        {"a comment then a word", QStringLiteral("// note\nword"), std::nullopt, false},
        {"a slash as the 64th character", QString(63, u' ') + QStringLiteral("/") + QStringLiteral("/ rest"), std::nullopt,
         true},
        {"byte-order marks then an object", QStringLiteral("\uFEFF\uFEFF {}"), std::nullopt, true},
        {"white space only, short", QStringLiteral("   \n  "), std::nullopt, false},
        {"white space filling the window, longer", QString(80, u' '), std::nullopt, true},
        {"byte-order mark only", QStringLiteral("\uFEFF"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TextEdit::TextDocument document(c.Text);
        // EXPECT lets the remaining cases run after a failure; the trace above names the one that
        // failed.
        EXPECT_EQ(JsonCheck::ShouldCheckJson(document, c.Path), c.Checked);
    }
}

TEST_F(JsonCheckTest, TheBarShowsTheFirstErrorAfterTheDelayAndAFixHidesIt)
{
    MainWindow* window = MakeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The file starts out valid, so opening it gives no error and the bar seen later can come only
    // from the edit.
    const QString path = WriteText(QStringLiteral("x.json"), "{}\n");
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    ASSERT_TRUE(tab && tab->Editor);
    EXPECT_FALSE(Demo::TabJsonCheck(*tab).Bar); // made when a check first finds an error

    // Not before the delay, then the first problem, where it is. Started before the edit, the
    // clock can only over-measure the delay, so load cannot break this floor.
    QElapsedTimer clock;
    clock.start();
    SetText(tab, QStringLiteral("{\"a\":1 \"b\":2}"));
    // The 30 seconds are a ceiling for a loaded machine; the wait ends as soon as the bar shows.
    ASSERT_TRUE(ProcessEventsUntil([&] { return BarShown(tab); }, 30000));
    EXPECT_GE(clock.elapsed(), Demo::JsonCheck::Delay.count());
    ASSERT_TRUE(Demo::TabJsonCheck(*tab).LastProblem);
    // The column is taken from LastProblem rather than written out, so this tests that bar and
    // problem agree, not where the parser places the error.
    EXPECT_EQ(Demo::TabJsonCheck(*tab).BarText->text(),
              QStringLiteral("Ошибка JSON · строка 1, столбец %1").arg(Demo::TabJsonCheck(*tab).LastProblem->Column));
    EXPECT_EQ(Demo::TabJsonCheck(*tab).LastProblem->Line, 1);
    EXPECT_EQ(Demo::TabJsonCheck(*tab).BarText->toolTip(), Demo::TabJsonCheck(*tab).LastProblem->Message);

    // "Перейти к ошибке" selects the error's offset in the editor and focuses it.
    Demo::TabJsonCheck(*tab).Bar->findChild<QPushButton*>(QStringLiteral("JsonGoToError"))->click();
    EXPECT_EQ(tab->Editor->TextArea()->Caret().Offset(), int(Demo::TabJsonCheck(*tab).LastProblem->Offset));
    // The jump only places the caret; no text may end up selected.
    EXPECT_TRUE(tab->Editor->TextArea()->Selection()->IsEmpty());

    // A fix hides the bar at once, and its check, once ended, does not bring it back.
    SetText(tab, QStringLiteral("{\"a\":1, \"b\":2}"));
    EXPECT_FALSE(BarShown(tab));
    // Run is already set when the edit returns, so waiting for null spans both the delay and the
    // check itself.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Demo::TabJsonCheck(*tab).Run; }, 30000));
    EXPECT_FALSE(BarShown(tab));
    EXPECT_FALSE(Demo::TabJsonCheck(*tab).LastProblem);
    EXPECT_FALSE(Demo::TabJsonCheck(*tab).Run);
}

// Edits made before any check ran: only the last one's result can show.
TEST_F(JsonCheckTest, OnlyTheLastOfManyQuickEditsIsChecked)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QString(), true);
    // The valid round goes first, so the broken round starts with the bar hidden and has to bring
    // it up itself.
    for (const bool endsValid : {true, false}) {
        SCOPED_TRACE(endsValid);
        // No events are processed between these edits, so none of the delays can run out. The
        // growing run of spaces makes each text differ from the one before, and each lacks a
        // comma, so a stale result would show the bar in the valid round.
        for (int i = 0; i < 20; ++i)
            SetText(tab, QStringLiteral("{\"k\":") + QString(i, u' ') + QStringLiteral("1 \"bad\"}"));
        SetText(tab, endsValid ? QStringLiteral("{\"k\": 1}") : QStringLiteral("{\"k\": 1,, }"));
        ASSERT_TRUE(ProcessEventsUntil([&] { return !Demo::TabJsonCheck(*tab).Run; }, 30000)) << "the last check ends";
        EXPECT_EQ(BarShown(tab), !endsValid);
        if (!endsValid) {
            ASSERT_TRUE(Demo::TabJsonCheck(*tab).LastProblem);
            // In {"k": 1,, } the brace is at offset 0, the digit at 6, the first comma at 7 and
            // the surplus one at 8.
            EXPECT_EQ(Demo::TabJsonCheck(*tab).LastProblem->Offset, 8);
        }
    }
    // Checks handed their text (as saving does): the earlier, broken one never reports.
    Demo::JsonCheck& check = TabsOf(window).Json();
    check.ScheduleJsonValidation(tab, std::make_shared<const QString>(QStringLiteral("{\"k\" 1}")));
    // The document still holds the broken text of the last round and the bar is still up. It can
    // go away only if this handed text is checked instead of the document, and if the call before
    // it is dropped.
    check.ScheduleJsonValidation(tab, std::make_shared<const QString>(QStringLiteral("{\"k\": 1}")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Demo::TabJsonCheck(*tab).Run; }, 30000));
    EXPECT_FALSE(BarShown(tab));
}

TEST_F(JsonCheckTest, SwitchingTheCheckOffKeepsTheBarHidden)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("{\"a\" 1}"), true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return BarShown(tab); }, 10000));
    // The button is found by its object name, so renaming it in the bar breaks this test.
    Demo::TabJsonCheck(*tab).Bar->findChild<QPushButton*>(QStringLiteral("JsonDisableCheck"))->click();
    EXPECT_TRUE(Demo::TabJsonCheck(*tab).ValidationDisabled);
    EXPECT_FALSE(BarShown(tab));
    // Still broken, so a check that ran in spite of the switch would have an error to show.
    SetText(tab, QStringLiteral("{\"a\" 2}"));
    EXPECT_FALSE(Demo::TabJsonCheck(*tab).Run) << "no check scheduled";
    // An absence: longer than the check's delay, nothing brings the bar back.
    ProcessEventsUntil([] { return false; }, 2 * int(Demo::JsonCheck::Delay.count()));
    // The condition above never holds, so events were pumped for the full two delays before this
    // look.
    EXPECT_FALSE(BarShown(tab));
    EXPECT_FALSE(Demo::TabJsonCheck(*tab).Run);
}

TEST_F(JsonCheckTest, ClosingTheTabOrTheWindowCancelsTheRunningCheck)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("{\"a\" 1}"), true);
    ASSERT_TRUE(Demo::TabJsonCheck(*tab).Run);
    // This copy keeps the stop source alive after the tab and its state are gone, so the request
    // can still be read.
    std::shared_ptr<std::stop_source> running = Demo::TabJsonCheck(*tab).Run;
    window->RemoveTab(tab);
    // No events are processed after the removal: the stop must be requested before RemoveTab
    // returns.
    EXPECT_TRUE(running->stop_requested());

    tab = window->AddUntitledTab(QStringLiteral("[1 2]"), true);
    running = Demo::TabJsonCheck(*tab).Run;
    ASSERT_TRUE(running);
    delete window;
    // Here the stop may come later than the delete, so events are pumped until it does. Only the
    // copy may be touched now, as window and tab are gone.
    EXPECT_TRUE(ProcessEventsUntil([&] { return running->stop_requested(); }, 30000));
}

} // namespace
} // namespace Velkaris::Testing
