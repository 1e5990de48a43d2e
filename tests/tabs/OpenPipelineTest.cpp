/*
 * Checks how paths become tabs: which mode a file gets, when an open tab or another window's
 * document is reused, and what the user sees while a file loads. Some tests stop after
 * PrepareOpenAsync, which decides the tab and mode; the others run OpenPathsAsync through
 * placeholder, read and attach. Tests that must act during a load start it with Run and poll a
 * finished flag through ProcessEventsUntil, while BeforeAttach and LargeFileChooser serve as hooks
 * into the pipeline. Editor controls made for a load are counted before and after it, so one left
 * without a tab shows up.
 */
#include "TabsTestSupport.h"

#include "storage/UserSettings.h"
#include "tabs/DocumentContent.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Mode = MainWindow::FileOpenMode;

// Three timestamped records, enough for a .txt file to be recognised as a log by its content. The
// same bytes in a .json file still open in the editor.
const QByteArray LogLines = "2024-03-01 10:00:00 INFO started\n2024-03-01 10:00:01 WARN slow\n"
                            "2024-03-01 10:00:02 ERROR failed\n";

// The path is taken by value because a coroutine keeps its parameters in its own frame, while a
// reference could dangle after the first suspension. The flag behind the pointer must outlive the
// task. It is set after the await, so an exception leaving the open would keep it false and the
// waiting test would time out.
QCoro::Task<> OpenAndNote(MainWindow* target, QString path, bool* finished)
{
    QStringList paths;
    paths.append(path);
    co_await target->OpenPathsAsync(paths, std::nullopt, std::nullopt);
    *finished = true;
}

QCoro::Task<> OpenAllAndNote(MainWindow* target, QStringList paths, bool* finished)
{
    co_await target->OpenPathsAsync(paths, std::nullopt, std::nullopt);
    *finished = true;
}

// Both arguments are copied into the coroutine, so a call keeps the answer that was current when
// it was made. The counter lets a test tell a question that was cancelled from one that was not
// asked.
QCoro::Task<std::optional<bool>> Answer(int* asked, std::optional<bool> answer)
{
    ++*asked;
    co_return answer;
}

// Gives a plain lambda a finished task to return, so the lambda need not be a coroutine itself.
QCoro::Task<> Done()
{
    co_return;
}

// Records, in order, the texts of the loading labels ("LoadingText") each time one is painted.
class PaintedLoadingTexts : public QObject
{
public:
    // A filter on the application object sees events for the widgets of the main thread, including
    // labels created after this point. It therefore has to be constructed before the open whose
    // frames it records.
    PaintedLoadingTexts() { qApp->installEventFilter(this); }
    // The filter is taken off while the object is still complete, so no event can reach a
    // half-destroyed recorder.
    ~PaintedLoadingTexts() override { qApp->removeEventFilter(this); }
    QStringList Texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The text is read before the label handles the paint event, so it is what that frame will
        // show. A repaint of the same text adds another entry, which is why a count of one means a
        // single frame.
        if (event->type() == QEvent::Paint && watched->objectName() == QStringLiteral("LoadingText"))
            if (auto* label = qobject_cast<QLabel*>(watched))
                Texts.append(label->text());
        // Returning false lets the event go on to its widget, so recording does not suppress the
        // painting it observes.
        return false;
    }
};

// Editor controls alive outside any window and not a tab's of `window`: made for a load and
// never placed.
int StrayEditors(const MainWindow* window = nullptr)
{
    int stray = 0;
    for (QWidget* widget : QApplication::allWidgets()) {
        // An editor whose top-level widget is a main window counts as placed, whichever window
        // that is. Other editors go on to the check against the given window's tabs.
        if (!dynamic_cast<TextEdit::TextEditor*>(widget) || qobject_cast<MainWindow*>(widget->window()))
            continue;
        // A tab may hold an editor that does not sit under a main window at the moment; matching
        // it against the tabs keeps it out of the count. With no window given this check is
        // skipped, and such an editor counts as stray.
        const bool placed = window && std::any_of(window->TabsById().begin(), window->TabsById().end(),
                                                  [widget](const auto& tab) { return tab.second->Editor == widget; });
        stray += placed ? 0 : 1;
    }
    // The count covers the whole application, so callers compare it with a count taken before the
    // open instead of expecting zero.
    return stray;
}

class OpenPipelineTest : public TabsTest
{
protected:
    // The request PrepareOpenAsync makes for the path; its new tab is removed again.
    std::optional<std::pair<bool, Mode>> Prepare(MainWindow* window, const QString& path, std::optional<bool> asLog,
                                                 bool paged = false)
    {
        // PrepareOpenAsync makes the decision and, for a new open, the tab, but no load follows
        // here. An empty result means the open was called off, for instance by cancelling the
        // large file question.
        auto request = Wait(TabsOf(window).Open().PrepareOpenAsync(path, asLog, std::nullopt, paged));
        if (!request)
            return std::nullopt;
        // The answer is copied out before the tab is removed. Removing the tab matters because
        // several cases use one path, and a tab left over from an earlier case could be reused,
        // turning the expected "new" into "not new".
        const std::pair<bool, Mode> result{request->IsNew, request->Mode};
        if (request->IsNew)
            window->RemoveTab(request->Tab.Get());
        return result;
    }
};

TEST_F(OpenPipelineTest, TheModeFollowsSizeExtensionContentChoiceAndSetting)
{
    MainWindow* window = MakeWindow();
    // The sizes sit one byte either side of two limits: 50 * 1024 * 1024 = 52,428,800 for paging
    // and 100 * 1024 * 1024 = 104,857,600 for the question. A comparison changed from "greater" to
    // "greater or equal" would fail one of the pair.
    const QString atPagedLimit = SizedFile("limit.txt", 52'428'800);
    const QString overPagedLimit = SizedFile("over.txt", 52'428'801);
    const QString atLargeLimit = SizedFile("large.txt", 104'857'600);
    const QString overLargeLimit = SizedFile("huge.txt", 104'857'601);
    const QString bigLog = SizedFile("huge.log", 104'857'601);
    const QString log = WriteText("small.log", "plain words\n");
    const QString logLikeText = WriteText("records.txt", LogLines);
    const QString plainText = WriteText("plain.txt", "just some words\nand more\n");
    const QString logLikeJson = WriteText("records.json", LogLines);

    std::optional<bool> answer;
    int asked = 0;
    // The chooser reads the answer and the counter through references, so the loop can change both
    // for a case without installing the hook again.
    TabsOf(window).Open().LargeFileChooser = [&](QString, std::int64_t) { return Answer(&asked, answer); };
    // An empty asLog means the caller made no choice, an empty setting means no stored choice, and
    // an empty dialog means the question is cancelled. An empty expected mode stands for no
    // request at all.
    struct Case
    {
        const char* name;
        QString path;
        std::optional<bool> asLog;
        bool paged;
        std::optional<bool> setting;
        std::optional<bool> dialog;
        std::optional<Mode> expected;
        int asks;
    };
    // The rows also fix the precedence. The paged flag beats an explicit log choice, an explicit
    // editor choice beats the .log extension but not the size limit, and a stored choice replaces
    // the question. For example, 104,857,601 bytes with a stored "false" gives the paged editor
    // with zero questions.
    const std::vector<Case> cases = {
        {"exactly 50 MiB stays in the editor", atPagedLimit, std::nullopt, false, std::nullopt, std::nullopt, Mode::Editor, 0},
        {"one byte more edits page by page", overPagedLimit, std::nullopt, false, std::nullopt, std::nullopt, Mode::PagedEditor, 0},
        {"exactly 100 MiB asks nothing", atLargeLimit, std::nullopt, false, std::nullopt, std::nullopt, Mode::PagedEditor, 0},
        {"over 100 MiB asks: log", overLargeLimit, std::nullopt, false, std::nullopt, true, Mode::Log, 1},
        {"over 100 MiB asks: editor", overLargeLimit, std::nullopt, false, std::nullopt, false, Mode::PagedEditor, 1},
        {"over 100 MiB asks: cancelled", overLargeLimit, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, 1},
        {"stored choice log", overLargeLimit, std::nullopt, false, true, std::nullopt, Mode::Log, 0},
        {"stored choice editor", overLargeLimit, std::nullopt, false, false, std::nullopt, Mode::PagedEditor, 0},
        {"a big .log is not sniffed", bigLog, std::nullopt, false, false, std::nullopt, Mode::PagedEditor, 0},
        {".log opens as a log", log, std::nullopt, false, std::nullopt, std::nullopt, Mode::Log, 0},
        {".txt with records", logLikeText, std::nullopt, false, std::nullopt, std::nullopt, Mode::Log, 0},
        {".txt without records", plainText, std::nullopt, false, std::nullopt, std::nullopt, Mode::Editor, 0},
        {".json is never sniffed", logLikeJson, std::nullopt, false, std::nullopt, std::nullopt, Mode::Editor, 0},
        {"explicit log", plainText, true, false, std::nullopt, std::nullopt, Mode::Log, 0},
        {"explicit editor for a .log", log, false, false, std::nullopt, std::nullopt, Mode::Editor, 0},
        {"explicit editor for a big file still pages", overPagedLimit, false, false, std::nullopt, std::nullopt, Mode::PagedEditor, 0},
        {"paged flag", plainText, std::nullopt, true, std::nullopt, std::nullopt, Mode::PagedEditor, 0},
        {"paged flag wins over log", log, true, true, std::nullopt, std::nullopt, Mode::PagedEditor, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The setting, the answer and the counter are rewritten for each row, so a stored choice
        // from one row cannot silence the question in the next.
        window->Session()->Settings.OpenLargeFilesAsLog = test.setting;
        answer = test.dialog;
        asked = 0;
        const auto request = Prepare(window, test.path, test.asLog, test.paged);
        EXPECT_EQ(asked, test.asks);
        ASSERT_EQ(request.has_value(), test.expected.has_value());
        if (request) {
            EXPECT_TRUE(request->first);
            EXPECT_EQ(request->second, *test.expected);
        }
    }
    // Prepare removes the tabs it gets, so an empty window here also shows that the cancelled
    // question left no tab behind.
    EXPECT_TRUE(window->TabsById().empty());
}

TEST_F(OpenPipelineTest, AnOpenTabIsReusedOnlyForTheSameExactPathAndWay)
{
    MainWindow* window = MakeWindow();
    // The two names differ in the case of one letter, so the test needs a file system that tells
    // them apart; on another one the second write would replace the first file.
    const QString upper = WriteText("Notes.txt", "upper\n");
    const QString lower = WriteText("notes.txt", "lower\n");
    Wait(window->OpenPathsAsync({upper}, std::nullopt, std::nullopt));
    ASSERT_EQ(window->TabsById().size(), 1u);
    MainWindow::WorkTab* open = window->TabsById().begin()->second.get();
    ASSERT_TRUE(open->Editor);
    auto& pipeline = TabsOf(window).Open();

    struct Case
    {
        const char* name;
        QString path;
        std::optional<bool> asLog;
        bool reused;
    };
    // The test creates no folder "x", so "./x/../Notes.txt" matches the open tab when the dots are
    // resolved as text, not by walking the folders. The last row asks for the same file in another
    // mode, which calls for a separate tab.
    const std::vector<Case> cases = {
        {"same path", upper, std::nullopt, true},
        {"same path written another way", QString(QFileInfo(upper).absolutePath() + QStringLiteral("/./x/../Notes.txt")), std::nullopt, true},
        {"same path, explicitly in the editor", upper, false, true},
        {"other letter case is another file", lower, std::nullopt, false},
        {"same path as a log is another tab", upper, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto request = Wait(pipeline.PrepareOpenAsync(test.path, test.asLog, std::nullopt, false));
        ASSERT_TRUE(request);
        // Not being new is not enough: the request must also point at the very tab that was opened
        // first.
        EXPECT_EQ(!request->IsNew, test.reused);
        EXPECT_EQ(request->Tab.Get() == open, test.reused);
        if (request->IsNew)
            window->RemoveTab(request->Tab.Get());
    }
    // A paged draft never stands for its file.
    Demo::DocumentContentFor(*open).Log.PagedDraft = Demo::SessionTab{};
    auto request = Wait(pipeline.PrepareOpenAsync(upper, std::nullopt, std::nullopt, false));
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->IsNew);
    window->RemoveTab(request->Tab.Get());
    Demo::DocumentContentFor(*open).Log.PagedDraft.reset();

    // Opening both spellings gives two tabs with their own texts.
    Wait(window->OpenPathsAsync({lower, upper}, std::nullopt, std::nullopt));
    // The lower-case path gets a new tab and the upper-case one finds its old tab again, so two
    // paths added to one open tab give two tabs, not three.
    ASSERT_EQ(window->TabsById().size(), 2u);
    QStringList texts;
    for (const auto& [id, tab] : window->TabsById())
        texts.append(tab->Document->Text());
    // Sorting makes the comparison independent of the order in which the tabs were opened, which
    // was upper first.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("lower\n"), QStringLiteral("upper\n")}));
}

TEST_F(OpenPipelineTest, OversizedTextsAreThoseWithTooManyCharactersOrTooLongALine)
{
    const auto line = [](qsizetype length) { return QString(length, u'x'); };
    struct Case
    {
        const char* name;
        QString text;
        bool oversized;
    };
    const QString longest = line(65'536);
    // Each line is 1,023 letters and a newline, so 1,024 * 8,192 = 8,388,608 characters: exactly
    // the total limit, with lines far below the line limit. One more letter then exceeds the total
    // alone.
    const QString block = QString(line(1023) + u'\n').repeated(8192);
    // Two longest lines joined by LF, CR or CR LF have more than 131,000 characters between them
    // yet pass, so each of the three breaks must restart the line count. The rows with 65,537
    // after a break check that the last line is measured even without a break at its end.
    const std::vector<Case> cases = {
        {"empty", QString(), false},
        {"line of 65,536", longest, false},
        {"line of 65,537", line(65'537), true},
        {"65,536 then LF", QString(longest + u'\n' + longest), false},
        {"65,536 then CR", QString(longest + u'\r' + longest), false},
        {"65,536 then CR LF", QString(longest + QStringLiteral("\r\n") + longest), false},
        {"65,537 after LF", QString(QStringLiteral("a\n") + line(65'537)), true},
        {"65,537 after CR", QString(QStringLiteral("a\r") + line(65'537)), true},
        {"8,388,608 characters", block, false},
        {"8,388,609 characters", QString(block + u'x'), true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(Demo::OpenPipeline::IsOversizedEditorText(test.text), test.oversized);
    }
}

TEST_F(OpenPipelineTest, AMissingPathIsReportedAndTheOthersStillOpenWithTheLastSelected)
{
    MainWindow* window = MakeWindow();
    const QString first = WriteText("first.txt", "one\n");
    const QString missing = QFileInfo(first).absolutePath() + QStringLiteral("/missing.txt");
    const QString third = WriteText("third.txt", "three\n");
    // The missing path stands in the middle on purpose: an open that stopped at the first error
    // would lose the third file. The guard is what the window's commands go through, and the error
    // ends up in the status text.
    Wait(window->GuardAsync([&]() -> QCoro::Task<> { return window->OpenPathsAsync({first, missing, third}, std::nullopt, std::nullopt); }));
    EXPECT_EQ(window->StatusText(), QStringLiteral("Файл не найден. ") + missing);
    QStringList paths;
    for (const auto& [id, tab] : window->TabsById()) {
        paths.append(tab->Path.value_or(QString()));
        EXPECT_TRUE(tab->Editor);
        EXPECT_FALSE(tab->IsLoading());
        // The mode recorded for a load must be cleared once the load is over, just as the loading
        // state is.
        EXPECT_FALSE(DocumentContentFor(*tab).OpenMode);
    }
    EXPECT_EQ(paths, (QStringList{first, third}));
    MainWindow::WorkTab* selected = window->SelectedIn(window->ActiveGroup());
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->Path, third);
}

// Picks `path` in the open picker once it shows.
bool PickInOpenDialog(const QString& path)
{
    QFileDialog* dialog = nullptr;
    // The picker appears some time after the command, so its top-level widget is looked up again
    // on each pass. Requiring it to be visible avoids accepting a dialog that is still being built
    // or already closed.
    if (!ProcessEventsUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == QStringLiteral("OpenFilesDialog") && top->isVisible())
                    dialog = qobject_cast<QFileDialog*>(top);
            return dialog != nullptr;
        }))
        return false;
    dialog->selectFile(path);
    // The call goes through the base class because accept is protected in QFileDialog; being
    // virtual, it still runs the derived version.
    static_cast<QDialog*>(dialog)->accept(); // the file dialog's own accept reads the picked file
    return true;
}

TEST_F(OpenPipelineTest, TheFileMenuAndCtrlOOpenThePickerAndItsChoiceOpens)
{
    MainWindow* window = MakeWindow();
    TabsOf(window); // the document tabs are made on first use, with their menu
    auto* menu = window->findChild<QMenu*>(QStringLiteral("FileMenu"));
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* item : menu->actions())
        texts.append(item->isSeparator() ? QStringLiteral("—") : item->text());
    // A tab character in a menu text separates the label from the shortcut shown beside it. Dashes
    // stand for separators, so the groups are checked along with the order.
    EXPECT_EQ(texts, (QStringList{"Новая вкладка\tCtrl+N", "Новое окно", "Открыть…\tCtrl+O", "Открыть как лог…",
                                  "Открыть в Windows-1251…", "Открыть лог в Windows-1251…",
                                  "Перечитать в кодировке", "—", "Сохранить\tCtrl+S",
                                  "Сохранить как…\tCtrl+Shift+S", "Закрыть вкладку\tCtrl+W",
                                  "Восстановить вкладку\tCtrl+Shift+T", "Недавние файлы", "Закрытые файлы", "—",
                                  "Настроить открытие файлов в Linux…", "Выход"}));

    const QString plain = WriteText("picked.txt", "picked\n");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier);
    // The key handler has to return while the picker is still open, since the test can pick a file
    // only afterwards. A picker that blocked inside the handler would hang here.
    EXPECT_TRUE(window->TunnelKeyPressed(nullptr, &press));
    ASSERT_TRUE(PickInOpenDialog(plain));
    ASSERT_TRUE(ProcessEventsUntil([&] {
        MainWindow::WorkTab* selected = window->SelectedIn(window->ActiveGroup());
        // The tab can be selected while its file is still loading, so the wait also asks for the
        // editor and the end of loading.
        return selected && selected->Path == plain && selected->Editor && !selected->IsLoading();
    }));

    // "Привет" in Windows-1251: as UTF-8 it would not decode.
    const QString cyrillic = WriteText("cp1251.txt", QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\n"));
    menu->findChild<QAction*>(QStringLiteral("OpenWindows1251Command"))->trigger();
    ASSERT_TRUE(PickInOpenDialog(cyrillic));
    MainWindow::WorkTab* opened = nullptr;
    ASSERT_TRUE(ProcessEventsUntil([&] {
        opened = window->SelectedIn(window->ActiveGroup());
        return opened && opened->Path == cyrillic && opened->Document && !opened->IsLoading();
    }));
    EXPECT_EQ(opened->Document->Text(), QStringLiteral("Привет\n"));
}

TEST_F(OpenPipelineTest, CancellingTheReadRemovesThePlaceholderAndSaysSo)
{
    MainWindow* window = MakeWindow();
    // Large enough that the read is still running when the button is pressed.
    const QString big = WriteText("big.txt", QByteArray(40 * 1024 * 1024, 'a').replace(0, 1, "\n"));
    bool pressed = false;
    bool done = false;
    window->Run([window, big, &done] { return OpenAndNote(window, big, &done); });
    // The button exists only while the placeholder is up, so it is looked for between event passes
    // and clicked once. Waiting for the open to finish, not just for the click, makes sure the
    // tab's removal is over before the checks.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        if (!pressed)
            if (auto* cancel = window->findChild<QPushButton*>(QStringLiteral("CancelLoading"))) {
                cancel->click();
                pressed = true;
            }
        return done;
    }, 30000));
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(window->TabsById().empty());
    EXPECT_EQ(window->StatusText(), MainWindow::CancelledStatus);
}

// While its file is read, a tab already shows its editor, disabled and under the reading
// surface, which is what shows (and takes the pointer) where the editor is; the attach takes
// the surface away. A tab closed under the surface takes its editor with it.
TEST_F(OpenPipelineTest, TheReadingSurfaceCoversTheEditorUntilTheTextIsIn)
{
    QByteArray bytes(40 * 1024 * 1024, 'a');
    // A newline every 80 bytes gives lines of 79 letters. The total of 41,943,040 bytes stays
    // below the 52,428,800 byte paging limit, so the file takes the ordinary editor route while
    // the read lasts long enough to be observed.
    for (qsizetype at = 70; at < bytes.size(); at += 80)
        bytes[at] = '\n';
    const QString path = WriteText("covered.txt", bytes);
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed under the surface" : "the text comes in");
        MainWindow* window = MakeWindow();
        const int strayBefore = StrayEditors(window);
        // The pointer clears itself if the surface is deleted, so the later check accepts both a
        // hidden surface and a destroyed one.
        QPointer<QWidget> cover;
        bool covered = false;
        bool done = false;
        window->Run([window, path, &done] { return OpenAndNote(window, path, &done); });
        ASSERT_TRUE(ProcessEventsUntil([&] {
            // The covered state exists only during the read, so it is checked inside the wait, on
            // the first pass where button and editor are both there.
            if (!covered && !window->TabsById().empty()) {
                MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
                QWidget* content = tab->Item->Content();
                auto* cancel = content ? content->findChild<QPushButton*>(QStringLiteral("CancelLoading")) : nullptr;
                auto* editor = content ? content->findChild<TextEdit::TextEditor*>() : nullptr;
                if (cancel && cancel->isVisible() && editor) {
                    // The surface is found as the grandparent of its cancel button, so a change in
                    // how the placeholder nests its widgets has to be followed here.
                    cover = cancel->parentWidget()->parentWidget();
                    covered = true;
                    // The control is already in the tab's content, but the tab's own Editor stays
                    // null until the attach. Code that tests that pointer therefore does not take
                    // a half-loaded tab for a ready one.
                    EXPECT_FALSE(tab->Editor);
                    EXPECT_TRUE(editor->isVisible());
                    EXPECT_FALSE(editor->isEnabled());
                    EXPECT_FALSE(editor->updatesEnabled());
                    // childAt returns the topmost, innermost widget at a point, the one a click
                    // would reach, so the surface or anything inside it counts as covering.
                    QWidget* top = content->childAt(editor->geometry().center());
                    EXPECT_TRUE(top == cover || cover->isAncestorOf(top));
                    if (close)
                        window->RemoveTab(tab);
                }
            }
            return done;
        }, 30000));
        // If the read finished too quickly, the checks above would not have run at all; this stops
        // the test from passing without them.
        ASSERT_TRUE(covered) << "the read ended before its surface showed";
        // Widgets released with deleteLater stay alive until their deferred delete event is
        // delivered. Sending those events first keeps such editors from being counted as strays.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(StrayEditors(window), strayBefore);
        if (close) {
            EXPECT_TRUE(window->TabsById().empty());
        } else {
            ASSERT_EQ(window->TabsById().size(), 1u);
            MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
            ASSERT_TRUE(tab->Editor);
            EXPECT_TRUE(tab->Editor->isEnabled());
            EXPECT_TRUE(tab->Editor->updatesEnabled());
            EXPECT_FALSE(cover && cover->isVisible());
            QWidget* top = tab->Item->Content()->childAt(tab->Editor->geometry().center());
            EXPECT_TRUE(top == tab->Editor || tab->Editor->isAncestorOf(top));
            // The bytes are plain ASCII with LF breaks, so one byte is one character and the
            // lengths must match.
            EXPECT_EQ(tab->Document->TextLength(), bytes.size());
        }
        delete window;
    }
}

// The tab's placeholder is on screen, in one frame, before the text read is shown (the read
// itself may run meanwhile).
TEST_F(OpenPipelineTest, ThePlaceholderIsPaintedBeforeTheFileIsRead)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteText("painted.txt", "painted\n");
    PaintedLoadingTexts painted;
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    ASSERT_EQ(window->TabsById().size(), 1u);
    EXPECT_TRUE(window->TabsById().begin()->second->Editor);
    ASSERT_FALSE(painted.Texts.isEmpty());
    // Later loading texts may follow in the list; what matters is that the waiting text was
    // painted first, and in a single frame.
    EXPECT_EQ(painted.Texts.front(), QStringLiteral("Ожидание загрузки…"));
    EXPECT_EQ(painted.Texts.count(QStringLiteral("Ожидание загрузки…")), 1);
}

// A file another window shows in the encoding a load would use is not read: its tab takes
// that window's document at once, with no placeholder frame before it. With no encoding given,
// that is the encoding a read would detect from the file's byte-order mark. Any other load
// still reads the file behind its placeholder.
TEST_F(OpenPipelineTest, ASharedOpenReadsNothingAndPaintsNoPlaceholder)
{
    using Demo::TextEncodingKind;
    MainWindow* first = MakeWindow();
    // The second window is given the first one's session, which the two then have in common; the
    // cases below look for documents across them.
    MainWindow* second = MakeWindow(true, first->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    const QString shown = WriteText("shown.txt", "shown\n");
    const QString marked = WriteText("marked.txt", QByteArray("\xEF\xBB\xBFmarked\n"));
    // Shown in code page 1251, which a read without an encoding never detects.
    const QString cyrillic = WriteText("cyrillic.txt", "plain\n");
    for (const QString& path : {shown, marked})
        Wait(first->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    Wait(first->OpenPathsAsync({cyrillic}, std::nullopt, TextEncodingKind::Windows1251));
    ASSERT_EQ(first->TabsById().size(), 3u);
    auto sourceOf = [first](const QString& path) {
        for (const auto& [id, tab] : first->TabsById())
            if (tab->Path == path)
                return tab.get();
        // The cast gives both returns of the lambda the same pointer type, which its deduced
        // return type requires.
        return static_cast<MainWindow::WorkTab*>(nullptr);
    };
    // The source column says whether the second window should take over the first one's document.
    // The text "plain" has the same bytes in UTF-8 and Windows-1251, so the cyrillic.txt row turns
    // on the encoding the tab is shown in and not on its content.
    const struct
    {
        const char* name;
        QString path;
        std::optional<TextEncodingKind> encoding;
        bool shared;
    } cases[] = {
        {"given the encoding it is shown in", shown, TextEncodingKind::Utf8, true},
        {"no encoding given, no mark", shown, std::nullopt, true},
        {"no encoding given, a UTF-8 mark", marked, std::nullopt, true},
        {"given another encoding", shown, TextEncodingKind::Windows1251, false},
        {"no encoding given, shown in an encoding a read does not detect", cyrillic, std::nullopt, false},
        {"not shown", WriteText("alone.txt", "alone\n"), std::nullopt, false},
    };
    int reads = 0;
    // The hook runs in a load that reads its file, just before the text is attached, so its count
    // tells a real read from a taken-over document.
    TabsOf(second).Open().BeforeAttach = [&reads]() -> QCoro::Task<> {
        ++reads;
        co_return;
    };
    for (const auto& open : cases) {
        SCOPED_TRACE(open.name);
        PaintedLoadingTexts painted;
        reads = 0;
        Wait(second->OpenPathsAsync({open.path}, std::nullopt, open.encoding));
        ASSERT_EQ(second->TabsById().size(), 1u);
        MainWindow::WorkTab* tab = second->TabsById().begin()->second.get();
        ASSERT_TRUE(tab->Editor);
        const MainWindow::WorkTab* source = sourceOf(open.path);
        // Sharing means the same document object, not equal text. For the file the first window
        // does not show, source is null and the expression is false.
        EXPECT_EQ(source && tab->Document == source->Document, open.shared);
        EXPECT_EQ(reads, open.shared ? 0 : 1);
        EXPECT_EQ(painted.Texts.count(QStringLiteral("Ожидание загрузки…")), open.shared ? 0 : 1);
        if (open.shared) {
            EXPECT_EQ(TabFormat(*tab).Encoding, TabFormat(*source).Encoding);
        }
        // Without this removal the next row for the same path could be answered by the second
        // window's own tab, which is not what the row tests.
        second->RemoveTab(tab);
    }
    delete second;
    delete first;
}

// The first file of an open is read while its placeholder is painted: the text reaches only
// the tab made for it, in the editor, and an open that turns out another way shows no text.
TEST_F(OpenPipelineTest, AFileReadAheadIsShownOnlyInTheEditorTabItWasReadFor)
{
    const QString plain = WriteText("ahead.txt", "just some words\nand more\n");
    const QString other = WriteText("other.txt", "other words\n");
    const QString records = WriteText("ahead-records.txt", LogLines);
    const QString json = WriteText("ahead-records.json", LogLines);
    struct Case
    {
        const char* name;
        QStringList paths;
        std::optional<bool> asLog;
        QStringList texts; // of the editor tabs, sorted
        int logs;
    };
    // The rows differ in what the early read turns out to be worth. A log result must discard the
    // text, and a path given twice must end in one tab. With two files, both texts must appear,
    // each in its own tab.
    const std::vector<Case> cases = {
        {"a plain text", {plain}, std::nullopt, {QStringLiteral("just some words\nand more\n")}, 0},
        {"a text of log records", {records}, std::nullopt, {}, 1},
        {"the same text as a log", {plain}, true, {}, 1},
        {"a JSON file of log records", {json}, std::nullopt, {QString::fromUtf8(LogLines)}, 0},
        {"one file twice", {plain, plain}, std::nullopt, {QStringLiteral("just some words\nand more\n")}, 0},
        {"two files", {other, plain}, std::nullopt,
         {QStringLiteral("just some words\nand more\n"), QStringLiteral("other words\n")}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MainWindow* window = MakeWindow();
        const int strayBefore = StrayEditors(window);
        // The pipeline is called directly because it takes the log choice as an optional bool, the
        // form the cases use.
        Wait(TabsOf(window).Open().OpenPathsAsync(test.paths, test.asLog, std::nullopt));
        // No editor made for the open is left outside its tab.
        EXPECT_EQ(StrayEditors(window), strayBefore);
        QStringList texts;
        int logs = 0;
        for (const auto& [id, tab] : window->TabsById()) {
            EXPECT_FALSE(tab->IsLoading());
            if (tab->IsLog()) {
                ++logs;
                continue;
            }
            EXPECT_TRUE(tab->Editor);
            if (tab->Document)
                texts.append(tab->Document->Text());
        }
        // In the "two files" row the tabs are opened as other, then plain, while the expected list
        // is alphabetical.
        texts.sort();
        EXPECT_EQ(texts, test.texts);
        EXPECT_EQ(logs, test.logs);
        delete window;
    }
}

// The editor control is made while the file is read; the one attached still takes the
// window's font size and wrap as they are once the text is in.
TEST_F(OpenPipelineTest, AnEditorMadeDuringTheReadTakesTheTextAppearanceOfTheAttach)
{
    MainWindow* window = MakeWindow();
    const bool wrap = window->WordWrap();
    const double size = window->FontSize() + 3;
    // The change is made at the last moment before the attach, when the editor control already
    // exists. Inverting the wrap and adding 3 to the size guarantees that both values differ from
    // those the control was made with.
    TabsOf(window).Open().BeforeAttach = [window, wrap, size] {
        window->SetTextAppearance(!wrap, size);
        return Done();
    };
    const QString path = WriteText("appearance.txt", "appearance\n");
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    ASSERT_EQ(window->TabsById().size(), 1u);
    TextEdit::TextEditor* editor = window->TabsById().begin()->second->Editor;
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->WordWrap(), !wrap);
    EXPECT_EQ(editor->FontSize(), size);
}

// A load that ends without an editor removes its tab and leaves no editor control made for
// it behind.
TEST_F(OpenPipelineTest, AFailedLoadLeavesNoEditorBehind)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool cancel;
        QString status;
    };
    // The length is passed explicitly because a constructor reading a C string would stop at the
    // NUL and leave "one"; the full text is 3 + 1 + 3 + 1 = 8 bytes. The second row reaches the
    // same ending through the cancel button instead of through the content.
    const Case cases[] = {
        {"a NUL character", QByteArray("one\0two\n", 8), false, QStringLiteral("Файл содержит нулевые символы.")},
        {"cancelled while read", QByteArray(40 * 1024 * 1024, 'a').replace(0, 1, "\n"), true, MainWindow::CancelledStatus},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MainWindow* window = MakeWindow();
        // No window is passed, since no tab should remain to account for an editor.
        const int strayBefore = StrayEditors();
        const QString path = WriteText(QString::fromUtf8(test.name).replace(u' ', u'-') + QStringLiteral(".txt"), test.bytes);
        bool pressed = false;
        bool done = false;
        window->Run([window, path, &done] { return OpenAndNote(window, path, &done); });
        ASSERT_TRUE(ProcessEventsUntil([&] {
            if (test.cancel && !pressed)
                if (auto* cancel = window->findChild<QPushButton*>(QStringLiteral("CancelLoading"))) {
                    cancel->click();
                    pressed = true;
                }
            return done;
        }, 30000));
        // For the cancelled row this shows that the button really appeared and was clicked, so the
        // status cannot come from some other failure.
        EXPECT_EQ(pressed, test.cancel);
        EXPECT_TRUE(window->TabsById().empty());
        EXPECT_EQ(window->StatusText(), test.status);
        EXPECT_EQ(StrayEditors(), strayBefore);
        delete window;
    }
}

// The first file's read ahead may hold the document gate for its large document; when its
// tab is closed before its load, the next file's load, which waits for that gate, still runs.
TEST_F(OpenPipelineTest, ALargeFileClosedBeforeItsLoadLetsTheNextOneOpen)
{
    MainWindow* window = MakeWindow();
    QByteArray bytes(20 * 1024 * 1024, 'c');
    // Line breaks every 80 bytes keep the lines short, so size is the property that sets these
    // files apart. The first has 20,971,520 bytes and the second is its first 1,200,000.
    for (qsizetype at = 70; at < bytes.size(); at += 80)
        bytes[at] = '\n';
    const QString first = WriteText("first-large.txt", bytes);
    const QString second = WriteText("second-large.txt", bytes.left(1'200'000));
    bool done = false;
    bool closed = false;
    // The first tab goes once the placeholders are painted, before the loads start.
    struct CloseFirstOnPaint : QObject
    {
        MainWindow* Window;
        bool* Closed;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Waiting for two tabs means both files have their placeholders before one is closed.
            // The flag is set before the removal is scheduled, so further paints cannot close the
            // second tab too.
            if (event->type() == QEvent::Paint && watched->objectName() == QStringLiteral("LoadingText") && !*Closed &&
                Window->TabsById().size() == 2) {
                *Closed = true;
                // The removal waits for the next turn of the event loop, because taking a tab
                // apart inside the paint event of a loading label could destroy the widget being
                // painted.
                QTimer::singleShot(0, Window, [window = Window] {
                    window->RemoveTab(window->TabsById().begin()->second.get());
                });
            }
            return false;
        }
    } closer;
    closer.Window = window;
    closer.Closed = &closed;
    qApp->installEventFilter(&closer);
    const QStringList paths{first, second};
    window->Run([window, paths, &done] { return OpenAllAndNote(window, paths, &done); });
    // The result is kept in a variable so the filter comes off before an assertion can leave the
    // function, and with it the stack object the filter lives in.
    const bool finished = ProcessEventsUntil([&] { return done; }, 20000);
    qApp->removeEventFilter(&closer);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(closed);
    ASSERT_EQ(window->TabsById().size(), 1u);
    const MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
    ASSERT_TRUE(tab->Editor);
    // The length identifies the surviving tab as the second file's and shows that its whole text
    // arrived.
    EXPECT_EQ(tab->Document->TextLength(), 1'200'000);
}

TEST_F(OpenPipelineTest, TwoWindowsOpeningOneFileShareOneDocument)
{
    // Below and above the size from which documents are built on the pool.
    for (const int length : {20, 1'100'000}) {
        SCOPED_TRACE(length);
        MainWindow* first = MakeWindow();
        MainWindow* second = MakeWindow(true, first->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
        QByteArray bytes(length, 'b');
        // The 20-byte file gets no newline, as the first position is already past its end; the
        // larger one gets lines of 99 letters after the first.
        for (int at = 50; at < length; at += 100)
            bytes[at] = '\n';
        const QString path = WriteText(QStringLiteral("shared%1.txt").arg(length), bytes);
        Wait(first->OpenPathsAsync({path}, std::nullopt, std::nullopt));
        Wait(second->OpenPathsAsync({path}, std::nullopt, std::nullopt));
        ASSERT_EQ(first->TabsById().size(), 1u);
        ASSERT_EQ(second->TabsById().size(), 1u);
        MainWindow::WorkTab* mine = first->TabsById().begin()->second.get();
        MainWindow::WorkTab* theirs = second->TabsById().begin()->second.get();
        ASSERT_TRUE(mine->Editor && theirs->Editor);
        // The windows have separate editor controls over one document object, so caret and
        // scrolling can differ while the text cannot.
        EXPECT_NE(mine->Editor, theirs->Editor);
        EXPECT_EQ(mine->Document, theirs->Document);
        EXPECT_EQ(TabFile(*mine).Stamp, TabFile(*theirs).Stamp);
        // The edit is made in one window and read back in the other, and both tabs must become
        // unsaved, because the change belongs to the document they share.
        mine->Editor->Document()->Insert(0, QStringLiteral("edited "));
        EXPECT_TRUE(theirs->Editor->Document()->Text().startsWith(QStringLiteral("edited b")));
        EXPECT_TRUE(mine->Dirty);
        EXPECT_TRUE(theirs->Dirty);
        // Asking the first window for the document's views must also count the second window's
        // tab.
        EXPECT_EQ(TabsOf(first).Editors().DocumentViews(mine).size(), 2u);
        // Closing one window's tab leaves the other's document and wiring alone.
        first->RemoveTab(mine);
        // The first window's tab pointer is not used again after the removal. The text must read
        // "again edited", so the earlier edit survived the closing of the tab that made it.
        theirs->Editor->Document()->Insert(0, QStringLiteral("again "));
        EXPECT_TRUE(theirs->Document->Text().startsWith(QStringLiteral("again edited")));
        delete second;
        delete first;
    }
}

} // namespace
} // namespace Velkaris::Testing
