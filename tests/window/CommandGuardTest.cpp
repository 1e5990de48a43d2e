// The command guard, the caption, the dialog window and the text prompt.

#include "WindowTestSupport.h"

#include "platform/Errors.h"
#include "window/PathGeometry.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QCoroTimer>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QCoroSignal>
#include <QTimer>
#include <QVBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::Platform::Error;
using Demo::Platform::ErrorKind;

// Resumes on a later turn of the event loop.
QCoro::Task<> Later()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
}

class CommandGuardTest : public WindowTest
{
};

// Runs each failure through GuardAsync and checks its three outlets: the status line, standard
// error and the returned task. User errors end as their own message; other failures show one
// general text, write one line and also fail the task. Once the contents are released the status
// stays untouched, but internal errors are still written and passed on.
TEST_F(CommandGuardTest, FailuresBecomeOneStatusLine)
{
    struct Case
    {
        const char* name;
        std::function<void()> fail;
        bool closed;        // the window's contents are released before the command fails
        QString status;     // expected status line ("" = unchanged)
        bool faulted;       // the guard's task fails
        bool stderrLine;    // one line on standard error
    };
    const QString internal = QStringLiteral("Внутренняя ошибка программы. Команда не выполнена.");
    const auto io = [] { throw Error(ErrorKind::InputOutput, QStringLiteral("Диск недоступен.")); };
    const auto notFound = [] { throw Error(ErrorKind::FileNotFound, QStringLiteral("Файл не найден.")); };
    const auto json = [] { throw Error(ErrorKind::Json, QStringLiteral("Ошибка JSON.")); };
    const auto cancelled = [] { Demo::Platform::ThrowCancelled(); };
    const auto logic = [] { throw std::logic_error("broken invariant"); };
    const auto security = [] { throw Error(ErrorKind::Security, QStringLiteral("Нарушение безопасности.")); };
    // The security row has a message of its own, yet the general text is expected: an Error is
    // shown in its own words only when its kind counts as a user error.
    const std::vector<Case> cases = {
        {"input/output error", io, false, QStringLiteral("Диск недоступен."), false, false},
        {"file not found counts as input/output", notFound, false, QStringLiteral("Файл не найден."), false, false},
        {"JSON error", json, false, QStringLiteral("Ошибка JSON."), false, false},
        {"cancellation", cancelled, false, QStringLiteral("Операция отменена."), false, false},
        {"logic error", logic, false, internal, true, true},
        {"error outside the user kinds", security, false, internal, true, true},
        {"input/output error after release", io, true, QString(), false, false},
        {"cancellation after release", cancelled, true, QString(), false, false},
        {"logic error after release", logic, true, QString(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* window = MakeWindow();
        // Starts from an empty status line, so the rows that expect no change can compare with an
        // empty string.
        window->SetStatus(QString());
        if (c.closed)
            window->CloseWorkspaceContents();
        // The capture lasts until GetCapturedStderr(), so nothing in between may leave the loop
        // body; this is why every exception is caught and kept as a flag.
        testing::internal::CaptureStderr();
        bool faulted = false;
        try {
            // co_return makes the lambda a coroutine, so the failure is raised inside the task
            // that the guard awaits and not while the lambda is being called.
            Wait(window->GuardAsync([fail = c.fail]() -> QCoro::Task<> {
                fail();
                co_return;
            }));
        } catch (...) {
            faulted = true;
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(window->StatusText(), c.status);
        EXPECT_EQ(faulted, c.faulted);
        if (c.stderrLine) {
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            EXPECT_NE(errors.find("Velkaris: internal error"), std::string::npos) << errors;
        } else {
            EXPECT_EQ(errors.find("Velkaris: internal error"), std::string::npos) << errors;
        }
        delete window;
    }
}

TEST_F(CommandGuardTest, DetachedCommandsNeverLetAFailureOut)
{
    MainWindow* window = MakeWindow();
    testing::internal::CaptureStderr();
    // A failure after the first suspension reaches no caller at all.
    window->Run([]() -> QCoro::Task<> {
        co_await Later();
        throw std::runtime_error("late failure");
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->StatusText().isEmpty(); }));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(window->StatusText(), QStringLiteral("Внутренняя ошибка программы. Команда не выполнена."));
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;

    // User errors of a detached command show like the guard shows them.
    window->Run([]() -> QCoro::Task<> {
        co_await Later();
        throw Error(ErrorKind::AccessDenied, QStringLiteral("Нет доступа."));
    });
    // The status line still holds the text of the first failure, so the wait is for the new text
    // and not merely for one that is not empty.
    EXPECT_TRUE(ProcessEventsUntil([&] { return window->StatusText() == QStringLiteral("Нет доступа."); }));
}

TEST_F(CommandGuardTest, CaptionNamesTheTabBeforeTheProgram)
{
    MainWindow* window = MakeWindow(false);
    window->SetCaption(std::nullopt);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velkaris"));
    window->SetCaption(QStringLiteral("a.txt"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("a.txt — Velkaris"));
}

// Entries are ordered by position, and equal positions keep the order in which they were added.
// Added as 9, 1, 8, 1 around the window's own 2, 7, 10 and 11, they show as 1, 1, 2, 7, 8, 9, 10,
// 11.
TEST_F(CommandGuardTest, ToolsMenuKeepsTheDisplayOrderWhateverAddsFirst)
{
    MainWindow* window = MakeWindow(false);
    const std::pair<int, const char*> added[] = {{9, "nine"}, {1, "one"}, {8, "eight"}, {1, "one again"}};
    for (const auto& [position, text] : added)
        window->AddToolsMenuEntry(position, new QAction(QString::fromUtf8(text), window));
    QStringList shown;
    for (QAction* entry : window->ToolsMenu()->actions())
        shown.append(entry->text());
    // The window's own entries ("Редактор и просмотр", "Обновления", the separator and
    // "Настройки…") sit at their places (2, 7, 10, 11) among them.
    EXPECT_EQ(shown, (QStringList{"one", "one again", "Редактор и просмотр", "Обновления", "eight", "nine", QString(),
                                  "Настройки…"}));
    EXPECT_EQ(window->ToolsMenu()->title(), QStringLiteral("&Инструменты"));
}

TEST_F(CommandGuardTest, DialogWidthIsKeptBetween360And760)
{
    // 200 is raised to 360, 430 lies within the range and is kept, and 1000 is cut to 760.
    for (auto [asked, expected] : {std::pair{200.0, 360}, std::pair{430.0, 430}, std::pair{1000.0, 760}}) {
        SCOPED_TRACE(asked);
        auto* content = new QWidget();
        content->setLayout(MainWindow::DialogPanel({new QLabel(QStringLiteral("Текст"))}));
        std::unique_ptr<QDialog> dialog(MainWindow::Dialog(QStringLiteral("Заголовок"), content, asked, false));
        EXPECT_EQ(dialog->width(), expected);
        dialog->show();
        QCoreApplication::processEvents();
        // Checked a second time because showing a dialog activates its layout, which could still
        // change the width.
        EXPECT_EQ(dialog->width(), expected);
        EXPECT_GE(dialog->height(), 190);
        EXPECT_LE(dialog->height(), 720);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Заголовок"));
    }
}

// An empty optional means that the user gave up, while an emptied box confirmed with OK is an
// answer. Callers can tell the two apart only if that answer is present and not a null string.
TEST_F(CommandGuardTest, PromptAnswersWithTheTextOrNothing)
{
    enum class Answer { Enter, OkOnEmptiedBox, Cancel, CloseWindow };
    struct Case
    {
        const char* name;
        Answer answer;
        std::optional<QString> expected;
    };
    for (const Case& c : {Case{"Enter", Answer::Enter, QStringLiteral("новое имя")},
                          Case{"OK on an emptied box", Answer::OkOnEmptiedBox, QString()},
                          Case{"Отмена", Answer::Cancel, std::nullopt},
                          Case{"closed otherwise", Answer::CloseWindow, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        MainWindow* window = MakeWindow();
        // The prompt runs up to its wait for an answer before this call returns, so the dialog can
        // be looked up at once. The task is awaited only after the answer has been given.
        auto task = window->PromptAsync(QStringLiteral("Переименовать вкладку"), QStringLiteral("Название вкладки."),
                                        QStringLiteral("старое"));
        QDialog* dialog = window->findChild<QDialog*>(QStringLiteral("PromptDialog"));
        ASSERT_NE(dialog, nullptr);
        auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("PromptText"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(dialog->width(), 430);
        // The old name starts out selected, so that typing replaces it.
        EXPECT_EQ(box->selectedText(), QStringLiteral("старое"));
        switch (c.answer) {
        case Answer::Enter:
            box->setText(QStringLiteral("новое имя"));
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case Answer::OkOnEmptiedBox:
            box->clear();
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("PromptOk")), Qt::LeftButton);
            break;
        case Answer::Cancel:
            // Text is entered first to show that cancelling discards it.
            box->setText(QStringLiteral("не нужно"));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("PromptCancel")), Qt::LeftButton);
            break;
        case Answer::CloseWindow:
            dialog->close();
            break;
        }
        const std::optional<QString> result = Wait(std::move(task));
        EXPECT_EQ(result, c.expected);
        if (result) {
            // A null QString equals an empty one in comparisons, so the check above cannot tell
            // them apart and this one has to.
            EXPECT_FALSE(result->isNull());
        }
        delete window;
    }
}

TEST_F(CommandGuardTest, GlyphPathsParseTheirMiniLanguage)
{
    struct Case
    {
        QString data;
        QRectF bounds;
        int elements;
    };
    // The element counts follow from QPainterPath: a move or a line is one element, a curve is
    // three, and closing adds a line if the path is not back at its start. The second row gives 1
    // move + 3 lines + 1 closing line = 5. A half circle is drawn as two curves, so the sixth row
    // gives 1 + 2 * 3 = 7 and the last, with two arcs, 1 + 6 + 6 = 13.
    const std::vector<Case> cases = {
        {QStringLiteral("M 1,8 L 11,8"), QRectF(1, 8, 10, 0), 2},
        {QStringLiteral("M 1,1 L 11,1 11,11 1,11 Z"), QRectF(1, 1, 10, 10), 5},
        {QStringLiteral("M 4,1 L 11,1 11,8 M 1,4 L 8,4 8,11 1,11 Z"), QRectF(1, 1, 10, 10), 8},
        {QStringLiteral("M0 0H10V5h-5v5z"), QRectF(0, 0, 10, 10), 6},
        {QStringLiteral("m 2,2 l 3,0 c 1,0 2,1 2,2"), QRectF(2, 2, 5, 2), 5},
        {QStringLiteral("M 0,5 A 5,5 0 0 1 10,5"), QRectF(0, 0, 10, 5), 7},
        {QStringLiteral("M 0,5 A 5,5 0 1,1 10,5 A 5 5 0 1 1 0 5"), QRectF(0, 0, 10, 10), 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        const QPainterPath path = Demo::PathGeometry::Parse(c.data);
        const QRectF bounds = path.boundingRect();
        // A small tolerance is needed because arcs are approximated by curves, whose computed
        // bounds are not exact.
        EXPECT_NEAR(bounds.left(), c.bounds.left(), 0.01);
        EXPECT_NEAR(bounds.top(), c.bounds.top(), 0.01);
        EXPECT_NEAR(bounds.width(), c.bounds.width(), 0.01);
        EXPECT_NEAR(bounds.height(), c.bounds.height(), 0.01);
        EXPECT_EQ(path.elementCount(), c.elements);
    }
    // Bad input here: a line before any move, a move with one coordinate, Q with a single pair, an
    // arc flag that is neither 0 nor 1, and a letter in place of a number.
    for (const QString& bad : {QStringLiteral("L 1,1"), QStringLiteral("M 1"), QStringLiteral("M 1,1 Q 2,2"),
                               QStringLiteral("M 1,1 A 1,1 0 2 0 3,3"), QStringLiteral("M 1,x")}) {
        SCOPED_TRACE(bad.toStdString());
        try {
            Demo::PathGeometry::Parse(bad);
            // Reached only when Parse() returned normally, so a bad path that is accepted fails
            // the test.
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::Format);
            // The message has to end with the whole path text, which tells a reader which glyph is
            // wrong.
            EXPECT_TRUE(error.Message().endsWith(bad));
        }
    }
}

TEST_F(CommandGuardTest, MaximisingSwapsGlyphAndToolTip)
{
    MainWindow* window = MakeWindow();
    EXPECT_FALSE(window->MaximizeGlyph->isHidden());
    EXPECT_TRUE(window->RestoreGlyph->isHidden());
    window->ToggleMaximized();
    // The change of state can arrive through the event loop, so the glyphs and texts are checked
    // only after the window reports it.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->isMaximized(); }));
    EXPECT_TRUE(window->MaximizeGlyph->isHidden());
    EXPECT_FALSE(window->RestoreGlyph->isHidden());
    EXPECT_EQ(window->CaptionMaximize->toolTip(), QStringLiteral("Восстановить размер окна"));
    // The accessible name has to change with the tool tip, or a screen reader would go on
    // announcing the old action.
    EXPECT_EQ(window->CaptionMaximize->accessibleName(), QStringLiteral("Восстановить размер окна"));
    window->ToggleMaximized();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->isMaximized(); }));
    EXPECT_EQ(window->CaptionMaximize->toolTip(), QStringLiteral("Развернуть"));
    EXPECT_FALSE(window->MaximizeGlyph->isHidden());
    // A window that cannot be resized is not maximised.
    window->setFixedSize(700, 400);
    window->ToggleMaximized();
    // Lets a maximise request that was wrongly sent take effect before the state is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isMaximized());
    EXPECT_TRUE(window->ChromeOpen());
}

} // namespace
} // namespace Velkaris::Testing
