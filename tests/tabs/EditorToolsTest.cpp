#include "ConsoleLikeContent.h"
#include "TabsTestSupport.h"

#include "editor/engine/DocumentFormatHistory.h"
#include "tabs/DocumentContent.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QMenu>
#include <QAction>

#include <algorithm>

namespace Velkaris::Testing {
namespace {

using Demo::EditorTools;
using Demo::LineEndingKind;
using Demo::MainWindow;

QString ToolsTextOf(MainWindow::WorkTab* tab)
{
    return tab->Editor->Document()->Text();
}

int ToolsCaretOf(MainWindow::WorkTab* tab)
{
    return tab->Editor->TextArea()->Caret().Offset();
}

std::pair<int, int> ToolsSelectionOf(MainWindow::WorkTab* tab)
{
    const std::shared_ptr<TextEdit::Selection>& selection = tab->Editor->TextArea()->Selection();
    if (selection->IsEmpty())
        return {ToolsCaretOf(tab), 0};
    const TextEdit::SelectionSegment segment = *selection->SurroundingSegment();
    return {segment.StartOffset, segment.Length()};
}

// Runs a tool command through the window's guard, as the menu does, to its end.
void ToolsRunGuarded(MainWindow* window, std::function<QCoro::Task<>()> command)
{
    Wait(window->GuardAsync(std::move(command)));
}

QStringList ToolsSortedLines(const QString& text)
{
    QStringList lines = text.split(u'\n');
    std::sort(lines.begin(), lines.end());
    return lines;
}

class EditorToolsTest : public TabsTest
{
protected:
    MainWindow* ShownWindow()
    {
        MainWindow* window = MakeWindow();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return window;
    }
    // Gives the editor two more carets below its caret, as Ctrl+Alt+Down does.
    static void AddCaretsBelow(MainWindow::WorkTab* tab)
    {
        tab->Editor->TextArea()->setFocus();
        QWidget* view = QApplication::focusWidget();
        ASSERT_TRUE(view);
        QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
        ASSERT_TRUE(HasSeveralCarets(tab));
    }
    static bool HasSeveralCarets(MainWindow::WorkTab* tab)
    {
        return tab->Editor->TextArea()->Selection()->Segments().size() > 1;
    }
    void AnswerPrompt(MainWindow* window, const QString& answer, QString* label = nullptr, QString* initial = nullptr)
    {
        QTimer::singleShot(0, window, [window, answer, label, initial] {
            auto* dialog = window->findChild<QDialog*>(QStringLiteral("PromptDialog"));
            ASSERT_TRUE(dialog);
            auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("PromptText"));
            if (label)
                *label = box->accessibleName();
            if (initial)
                *initial = box->text();
            box->setText(answer);
            dialog->findChild<QPushButton*>(QStringLiteral("PromptOk"))->click();
        });
    }
};

TEST_F(EditorToolsTest, FormattingJsonTakesTheSelectionOrTheWholeDocumentAndUndoesInOneStep)
{
    const QString source = QStringLiteral("{\"a\":1,\"b\":[1,2]}");
    const QString formatted = QStringLiteral("{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}");
    struct Case
    {
        const char* Name;
        QString Text;
        std::optional<std::pair<int, int>> Selection; // start, length
        bool SeveralCarets;
        QString Expected;
        int Caret;
    };
    const QString prefix = QStringLiteral("x = ");
    const std::vector<Case> cases{
        {"whole document", source, std::nullopt, false, formatted, 0},
        {"only the selection; the caret at its start", prefix + source + QStringLiteral(";"),
         std::pair{int(prefix.size()), int(source.size())}, false, prefix + formatted + QStringLiteral(";"),
         int(prefix.size())},
        {"several carets become the primary one, then the whole document", source + QStringLiteral("\n\n\n"),
         std::nullopt, true, formatted, 0},
    };
    MainWindow* window = ShownWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MainWindow::WorkTab* tab = window->AddUntitledTab(c.Text, true);
        if (c.Selection)
            tab->Editor->Select(c.Selection->first, c.Selection->second);
        if (c.SeveralCarets)
            AddCaretsBelow(tab);
        ToolsRunGuarded(window, [&] { return TabsOf(window).Tools().FormatJsonAsync(); });
        EXPECT_EQ(ToolsTextOf(tab), c.Expected);
        EXPECT_EQ(ToolsSelectionOf(tab), std::pair(c.Caret, 0));
        EXPECT_TRUE(tab->Editor->Undo());
        EXPECT_EQ(ToolsTextOf(tab), c.Text);
    }
}

TEST_F(EditorToolsTest, FormattingJsonChangesNothingWhenTheTextMovedOnOrIsNoJson)
{
    MainWindow* window = ShownWindow();
    EditorTools& tools = TabsOf(window).Tools();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("{\"a\":1}"), true);
    tools.AfterPoolWork = [tab]() -> QCoro::Task<> {
        tab->Editor->Document()->Insert(0, QStringLiteral(" "));
        co_return;
    };
    ToolsRunGuarded(window, [&] { return tools.FormatJsonAsync(); });
    EXPECT_EQ(window->StatusText(), EditorTools::FormatChangedMessage);
    EXPECT_EQ(ToolsTextOf(tab), QStringLiteral(" {\"a\":1}"));

    tools.AfterPoolWork = nullptr;
    tab->Editor->Document()->Replace(0, ToolsTextOf(tab).size(), QStringLiteral("{\"a\" 1}"));
    window->SetStatus(QString());
    ToolsRunGuarded(window, [&] { return tools.FormatJsonAsync(); });
    EXPECT_FALSE(window->StatusText().isEmpty());
    EXPECT_NE(window->StatusText(), MainWindow::InternalErrorStatus);
    EXPECT_EQ(ToolsTextOf(tab), QStringLiteral("{\"a\" 1}"));
}

TEST_F(EditorToolsTest, LineToolsWorkOnWholeLinesAndUndoInOneStep)
{
    struct Case
    {
        const char* Name;
        bool RemoveDuplicates;
        QString Text;
        std::optional<std::pair<int, int>> Selection; // start, length; none: the caret at 1
        std::optional<QString> Expected;              // none: the text is shuffled
        std::pair<int, int> After;                    // selection or caret afterwards
        QString Status;                               // what the status line shows; empty: none of ours
    };
    const std::vector<Case> cases{
        {"duplicates of the whole document, the caret stays", true, QStringLiteral("b\na\nb\nc\na\n"), std::nullopt,
         QStringLiteral("b\na\nc\n"), {1, 0}, QString()},
        {"a selection inside lines takes its whole lines and selects the result", true,
         QStringLiteral("x\nbb\nbb\nbb\ny\n"), std::pair{3, 6}, QStringLiteral("x\nbb\ny\n"), {2, 3}, QString()},
        {"lines before the last one keep the next line's start", true, QStringLiteral("a\na\nb\nc"),
         std::pair{0, 3}, QStringLiteral("a\nb\nc"), {0, 2}, QString()},
        {"a document without a final break keeps none", true, QStringLiteral("a\nb\na"), std::nullopt,
         QStringLiteral("a\nb"), {1, 0}, QString()},
        {"no duplicates", true, QStringLiteral("a\nb\n"), std::nullopt, QStringLiteral("a\nb\n"), {1, 0},
         EditorTools::NoDuplicatesMessage},
        {"a selection within one line does nothing", true, QStringLiteral("aaaa\naaaa\n"), std::pair{1, 2},
         QStringLiteral("aaaa\naaaa\n"), {1, 2}, QString()},
        {"one whole line with its break does nothing", false, QStringLiteral("a\nb\nc\n"), std::pair{2, 2},
         QStringLiteral("a\nb\nc\n"), {2, 2}, QString()},
        {"a single line does nothing", false, QStringLiteral("abc"), std::nullopt, QStringLiteral("abc"), {1, 0},
         QString()},
        {"nothing to shuffle", false, QStringLiteral("a\na\n\n"), std::nullopt, QStringLiteral("a\na\n\n"), {1, 0},
         EditorTools::NothingToShuffleMessage},
        {"shuffled lines", false, QStringLiteral("one\ntwo\nthree\nfour\n"), std::nullopt, std::nullopt, {1, 0},
         QString()},
    };
    MainWindow* window = ShownWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MainWindow::WorkTab* tab = window->AddUntitledTab(c.Text, true);
        if (c.Selection)
            tab->Editor->Select(c.Selection->first, c.Selection->second);
        else
            tab->Editor->Select(1, 0);
        window->SetStatus(QString());
        const bool removeDuplicates = c.RemoveDuplicates;
        ToolsRunGuarded(window, [&] { return TabsOf(window).Tools().FormatLinesAsync(removeDuplicates); });
        if (!c.Status.isEmpty()) {
            EXPECT_EQ(window->StatusText(), c.Status);
        } else {
            EXPECT_NE(window->StatusText(), EditorTools::NoDuplicatesMessage);
            EXPECT_NE(window->StatusText(), EditorTools::NothingToShuffleMessage);
        }
        if (c.Expected) {
            EXPECT_EQ(ToolsTextOf(tab), *c.Expected);
        } else {
            EXPECT_NE(ToolsTextOf(tab), c.Text);
            EXPECT_EQ(ToolsSortedLines(ToolsTextOf(tab)), ToolsSortedLines(c.Text));
        }
        EXPECT_EQ(ToolsSelectionOf(tab), c.After);
        if (ToolsTextOf(tab) != c.Text) {
            EXPECT_TRUE(tab->Editor->Undo());
            EXPECT_EQ(ToolsTextOf(tab), c.Text);
        }
    }
}

// The editor holds line feeds only; the file's own endings live in the format, line by line.
TEST_F(EditorToolsTest, RemovingDuplicatesKeepsEachKeptLinesEndingAndOneUndoRestoresBoth)
{
    MainWindow* window = ShownWindow();
    const QString path = WriteText(QStringLiteral("mixed.txt"), "one\r\ntwo\none\r\nthree\rtwo\nfour\r\n");
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    ASSERT_TRUE(tab && tab->Editor);
    ASSERT_EQ(TabFormat(*tab).Ending, LineEndingKind::Mixed);
    const Demo::LineEndingMap before = TabFormat(*tab).MixedEndings->ToMap();

    ToolsRunGuarded(window, [&] { return TabsOf(window).Tools().FormatLinesAsync(true); });
    EXPECT_EQ(ToolsTextOf(tab), QStringLiteral("one\ntwo\nthree\nfour\n"));
    ASSERT_TRUE(TabFormat(*tab).MixedEndings);
    EXPECT_EQ(TabFormat(*tab).MixedEndings->ToMap(),
              (Demo::LineEndingMap{LineEndingKind::CrLf, LineEndingKind::Lf, LineEndingKind::Cr, LineEndingKind::CrLf}));
    Wait(window->SaveAsync(false));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("one\r\ntwo\nthree\rfour\r\n"));

    EXPECT_TRUE(tab->Editor->Undo());
    EXPECT_EQ(ToolsTextOf(tab), QStringLiteral("one\ntwo\none\nthree\ntwo\nfour\n"));
    EXPECT_EQ(TabFormat(*tab).MixedEndings->ToMap(), before);
}

TEST_F(EditorToolsTest, LineToolsRefuseUnsuitableEditorsSeveralCaretsAndChangesDuringTheWork)
{
    MainWindow* window = ShownWindow();
    EditorTools& tools = TabsOf(window).Tools();
    const QString text = QStringLiteral("a\nb\na\nc\n");
    struct Case
    {
        const char* Name;
        std::function<void(MainWindow::WorkTab*)> Arrange;
        bool RemoveDuplicates;
        QString Status;
    };
    const std::vector<Case> cases{
        {"read-only editor", [](MainWindow::WorkTab* tab) { tab->Editor->SetIsReadOnly(true); }, true,
         EditorTools::DuplicatesUnsuitableMessage},
        {"disabled editor", [](MainWindow::WorkTab* tab) { tab->Editor->setEnabled(false); }, false,
         EditorTools::ShuffleUnsuitableMessage},
        {"loading tab", [](MainWindow::WorkTab* tab) { DocumentContentFor(*tab).Loading = true; }, true,
         EditorTools::DuplicatesUnsuitableMessage},
        {"several carets", [](MainWindow::WorkTab* tab) { AddCaretsBelow(tab); }, true, EditorTools::OneSelectionMessage},
        {"rectangular selection",
         [](MainWindow::WorkTab* tab) {
             TextEdit::TextArea& area = *tab->Editor->TextArea();
             area.SetSelection(std::make_shared<TextEdit::RectangleSelection>(
                 area, TextEdit::TextViewPosition{1, 1}, TextEdit::TextViewPosition{3, 2}));
         },
         false, EditorTools::OneSelectionMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MainWindow::WorkTab* tab = window->AddUntitledTab(text, true);
        c.Arrange(tab);
        const bool removeDuplicates = c.RemoveDuplicates;
        ToolsRunGuarded(window, [&] { return tools.FormatLinesAsync(removeDuplicates); });
        EXPECT_EQ(window->StatusText(), c.Status);
        EXPECT_EQ(ToolsTextOf(tab), text);
        DocumentContentFor(*tab).Loading = false;
    }

    // Typing, a changed format or a moved selection while the pool works: nothing changes.
    struct Change
    {
        const char* Name;
        std::function<void(MainWindow::WorkTab*)> Apply;
        QString After;
    };
    const std::vector<Change> changes{
        {"text", [](MainWindow::WorkTab* tab) { tab->Editor->Document()->Insert(0, QStringLiteral("z")); },
         QStringLiteral("z") + text},
        {"format",
         [](MainWindow::WorkTab* tab) {
             auto history = Demo::Editor::DocumentFormatHistory::For(*tab->Document, TabFormat(*tab));
             history->Set(Demo::Editor::EditorFileFormat::From(Demo::TextEncodingKind::Utf16LittleEndian,
                                                               LineEndingKind::Lf));
         },
         text},
        {"selection", [](MainWindow::WorkTab* tab) { tab->Editor->Select(0, 3); }, text},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.Name);
        MainWindow::WorkTab* tab = window->AddUntitledTab(text, true);
        tools.AfterPoolWork = [tab, apply = change.Apply]() -> QCoro::Task<> {
            apply(tab);
            co_return;
        };
        ToolsRunGuarded(window, [&] { return tools.FormatLinesAsync(true); });
        EXPECT_EQ(window->StatusText(), EditorTools::LinesChangedMessage);
        EXPECT_EQ(ToolsTextOf(tab), change.After);
    }
}

TEST_F(EditorToolsTest, GoToLineReadsGroupedNumbersAndRefusesTheRest)
{
    MainWindow* window = ShownWindow();
    QString text;
    for (int i = 1; i < 1300; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    MainWindow::WorkTab* tab = window->AddUntitledTab(text, true); // 1.300 lines, the last one empty
    tab->Editor->Select(tab->Editor->Document()->GetLineByNumber(7).Offset() + 2, 0);
    const QString refusal = QStringLiteral("Укажите строку от 1 до 1.300.");
    struct Case
    {
        QString Answer;
        std::optional<int> Line; // none: refused
    };
    const std::vector<Case> cases{
        {QStringLiteral("  1.234 "), 1234}, {QStringLiteral("1300"), 1300}, {QStringLiteral("+1"), 1},
        {QStringLiteral("0"), std::nullopt}, {QStringLiteral("1.301"), std::nullopt},
        {QStringLiteral("abc"), std::nullopt}, {QStringLiteral("-5"), std::nullopt}, {QStringLiteral(""), std::nullopt},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Answer.toStdString());
        window->SetStatus(QString());
        const int before = ToolsCaretOf(tab);
        QString label;
        QString initial;
        AnswerPrompt(window, c.Answer, &label, &initial);
        ToolsRunGuarded(window, [&] { return TabsOf(window).Tools().GoToLineAsync(); });
        EXPECT_EQ(label, QStringLiteral("Номер от 1 до 1.300"));
        if (first) {
            EXPECT_EQ(initial, QStringLiteral("7"));
        }
        first = false;
        if (c.Line) {
            EXPECT_NE(window->StatusText(), refusal);
            EXPECT_EQ(ToolsCaretOf(tab), tab->Editor->Document()->GetLineByNumber(*c.Line).Offset());
        } else {
            EXPECT_EQ(window->StatusText(), refusal);
            EXPECT_EQ(ToolsCaretOf(tab), before);
        }
    }
}

TEST_F(EditorToolsTest, ToolResultsOpenOnlyInTheWindowTheToolStartedIn)
{
    MainWindow* window = ShownWindow();
    EditorTools& tools = TabsOf(window).Tools();
    const Demo::StorageService* storage = &window->SessionStorage();
    const std::size_t before = window->TabsById().size();
    EXPECT_EQ(tools.OpenToolResult(QStringLiteral("r1\nr2"), storage, true), EditorTools::ResultOpenedMessage);
    ASSERT_EQ(window->TabsById().size(), before + 1);
    MainWindow::WorkTab* opened = window->SelectedIn(window->ActiveGroup());
    EXPECT_EQ(ToolsTextOf(opened), QStringLiteral("r1\nr2"));
    EXPECT_FALSE(opened->Path);

    window->SetWorkspaceId(QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(tools.OpenToolResult(QStringLiteral("r3"), storage, true), EditorTools::WindowChangedMessage);
    EXPECT_EQ(window->TabsById().size(), before + 1);
}

TEST_F(EditorToolsTest, EnablingTheJsonCheckBringsTheErrorBarBack)
{
    MainWindow* window = ShownWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("{\"a\" 1}"), true);
    TabsOf(window).Json().DisableCheck(tab);
    ASSERT_TRUE(Demo::TabJsonCheck(*tab).ValidationDisabled);
    TabsOf(window).Tools().EnableJson();
    EXPECT_FALSE(Demo::TabJsonCheck(*tab).ValidationDisabled);
    EXPECT_TRUE(ProcessEventsUntil([&] { return Demo::TabJsonCheck(*tab).Bar && !Demo::TabJsonCheck(*tab).Bar->isHidden(); }, 5000));
}

// "Включить проверку JSON" over a tab of other content (a console) leaves it as it is.
TEST_F(EditorToolsTest, EnablingTheJsonCheckOverAConsoleLeavesItsContentAlone)
{
    MainWindow* window = ShownWindow();
    MainWindow::WorkTab* console = window->AddTabTo(window->ActiveGroup(), std::nullopt, true);
    console->IsSpecial = true;
    console->Content = std::make_unique<ConsoleLikeContent>();
    const Demo::TabContent* content = console->Content.get();
    window->Select(console);
    ASSERT_EQ(window->SelectedIn(window->ActiveGroup()), console);
    EXPECT_NO_THROW(TabsOf(window).Tools().EnableJson());
    EXPECT_EQ(console->Content.get(), content);
    EXPECT_FALSE(Demo::DocumentContentOf(*console));
}

TEST_F(EditorToolsTest, TheMenuGroupHoldsTheToolsAndTheKeysReachThem)
{
    MainWindow* window = ShownWindow();
    TabsOf(window); // the document tabs, made as the window first needs them
    QMenu* tools = window->ToolsMenu();
    ASSERT_TRUE(tools);
    auto* group = tools->findChild<QMenu*>(QStringLiteral("FormattingMenu"));
    if (!group)
        group = window->findChild<QMenu*>(QStringLiteral("FormattingMenu"));
    ASSERT_TRUE(group);
    QStringList texts;
    for (QAction* action : group->actions())
        texts.append(action->text() + (action->shortcut().isEmpty() ? QString() : u'\t' + action->shortcut().toString()));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Форматировать JSON\tCtrl+Shift+J"), QStringLiteral("Включить проверку JSON"),
                                  QStringLiteral("Перемешать строки"), QStringLiteral("Удалить дубликаты"), QString(),
                                  QStringLiteral("Генератор строк…"), QStringLiteral("Сравнить списки…")}));

    // Ctrl+Shift+J in the editor formats its JSON.
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("[1,2]"), true);
    tab->Editor->TextArea()->setFocus();
    QWidget* view = QApplication::focusWidget();
    ASSERT_TRUE(view);
    QTest::keyClick(view, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(ProcessEventsUntil([&] { return ToolsTextOf(tab) == QStringLiteral("[\n  1,\n  2\n]"); }, 5000))
        << ToolsTextOf(tab).toStdString();
}

} // namespace
} // namespace Velkaris::Testing
