/*
 * Checks the texts a window shows about its selected tab: header, accessible name, tooltip,
 * caption, and the left and right status texts. The tests put a tab into a state through its
 * fields, its document or its editor, and then compare whole strings or their endings. Fields
 * written directly need UpdateTab or UpdateStatus before the texts are read, while selections and
 * key presses in the editor show up without such a call. The formatting functions of TabHeader are
 * tested on their own, without a window.
 */
#include "TabsTestSupport.h"

#include "tabs/DocumentContent.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/DocumentTabItem.h"
#include "window/WindowWidgets.h"

#include <QTest>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::TabHeader;
using Demo::LineEndingKind;
using Demo::TextEncodingKind;

class TabTextsTest : public TabsTest
{
protected:
    // Writes the bytes as given, so the caller decides the line endings, and opens the file
    // without naming an encoding. The result may be null after a failed check, which is why
    // callers assert it.
    MainWindow::WorkTab* OpenFile(MainWindow* window, const QString& name, const QByteArray& bytes)
    {
        const QString path = WriteText(name, bytes);
        Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
        MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
        EXPECT_TRUE(tab && tab->Editor);
        return tab;
    }
};

// What the header, the caption and the left status text say for tabs in different states.
TEST_F(TabTextsTest, HeaderCaptionAndStatusFollowTheTabsState)
{
    struct Case
    {
        const char* Name;
        bool Untitled;
        std::optional<QString> CustomTitle;
        bool Pinned;
        bool Edit;
        std::optional<QString> DiskStatus;
        QString Header;
        QString Accessible;
        QString Status; // "$P" stands for the file's path
    };
    // An untitled tab takes its header from its text once it has some: typing "x" turns the header
    // into "x", while the status goes on calling it "Без имени". A tab with a file keeps the
    // file's name whatever is typed.
    const std::vector<Case> cases{
        {"custom title", false, QStringLiteral("Заметки"), false, false, std::nullopt, QStringLiteral("Заметки"),
         QStringLiteral("Заметки"), QStringLiteral("Сохранено · $P")},
        {"pinned and dirty", false, std::nullopt, true, true, std::nullopt, QStringLiteral("a.txt"),
         QStringLiteral("a.txt, закреплено, изменено"), QStringLiteral("Изменено · $P")},
        {"untitled, clean", true, std::nullopt, false, false, std::nullopt, QStringLiteral("Без имени"),
         QStringLiteral("Без имени"), QStringLiteral("Сохранено · Без имени")},
        {"untitled, edited", true, std::nullopt, false, true, std::nullopt, QStringLiteral("x"),
         QStringLiteral("x, изменено"), QStringLiteral("Изменено · Без имени")},
        {"disk status", false, std::nullopt, false, false, QStringLiteral("Файл удалён с диска"), QStringLiteral("a.txt"),
         QStringLiteral("a.txt"), QStringLiteral("Сохранено · $P · Файл удалён с диска")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MainWindow* window = MakeWindow();
        MainWindow::WorkTab* tab =
            c.Untitled ? window->AddUntitledTab(QString(), true) : OpenFile(window, QStringLiteral("a.txt"), "alpha\r\n");
        ASSERT_TRUE(tab);
        tab->CustomTitle = c.CustomTitle;
        // Only the recorded state is set; the file itself stays on disk.
        DocumentContentFor(*tab).File.DiskStatus = c.DiskStatus;
        tab->SetPinned(c.Pinned);
        if (c.Edit)
            tab->Editor->Document()->Insert(0, QStringLiteral("x"));
        // The fields above were changed behind the window's back, so the texts have to be rebuilt
        // before they are read.
        window->UpdateTab(tab);
        // Works on a copy, because QString::replace changes the string it is called on.
        const QString status = QString(c.Status).replace(QStringLiteral("$P"), tab->Path.value_or(QString()));
        EXPECT_EQ(tab->Header()->TitleLabel()->Text(), c.Header);
        EXPECT_EQ(tab->Item->accessibleName(), c.Accessible);
        // A tab with a file shows its full path as the tooltip; an untitled one repeats the
        // header.
        EXPECT_EQ(tab->Header()->TitleLabel()->toolTip(), tab->Path.value_or(c.Header));
        EXPECT_EQ(window->windowTitle(), c.Header + QStringLiteral(" — Velkaris"));
        EXPECT_EQ(window->StatusText(), status);
        // The file rows all write and open the same a.txt, so the window of one row must be gone
        // before the next row starts.
        delete window;
    }
}

TEST_F(TabTextsTest, CaretStatusWritesGroupedNumbersAndThePageMark)
{
    struct Case
    {
        std::int64_t Line;
        std::int32_t Selection;
        bool OnPage;
        QString Text;
    };
    // Digits are grouped in threes with dots, in the line number and in the selection length
    // alike: 1234567 becomes 1.234.567.
    const std::vector<Case> cases{
        {1, 0, false, QStringLiteral("Строка 1 · Выделено 0 симв.")},
        {1234567, 1204, false, QStringLiteral("Строка 1.234.567 · Выделено 1.204 симв.")},
        {12, 5, true, QStringLiteral("Строка 12 на странице · Выделено 5 симв.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TabHeader::FormatCaretStatus(c.Line, c.Selection, c.OnPage), c.Text);

    const std::vector<std::pair<TextEncodingKind, QString>> encodings{
        {TextEncodingKind::Utf8, QStringLiteral("UTF-8")},
        {TextEncodingKind::Utf8Bom, QStringLiteral("UTF-8 BOM")},
        {TextEncodingKind::Utf16LittleEndian, QStringLiteral("UTF-16 LE")},
        {TextEncodingKind::Utf16BigEndian, QStringLiteral("UTF-16 BE")},
        {TextEncodingKind::Windows1251, QStringLiteral("Windows-1251")},
        {TextEncodingKind(77), QStringLiteral("UTF-8")},
    };
    // The value 77 matches none of the kinds listed before it and has to fall back to "UTF-8"
    // rather than to an empty name.
    for (const auto& [kind, name] : encodings)
        EXPECT_EQ(TabHeader::EncodingName(kind), name) << int(kind);
    const std::vector<std::pair<LineEndingKind, QString>> endings{
        {LineEndingKind::Lf, QStringLiteral("Lf")},
        {LineEndingKind::CrLf, QStringLiteral("CrLf")},
        {LineEndingKind::Cr, QStringLiteral("Cr")},
        {LineEndingKind::Mixed, QStringLiteral("Mixed")},
    };
    for (const auto& [kind, name] : endings)
        EXPECT_EQ(TabHeader::LineEndingName(kind), name) << int(kind);
}

// The right status text of an editor tab: caret, selection, column, encoding, line endings
// and, with several carets, their count.
TEST_F(TabTextsTest, PositionTextFollowsCaretSelectionFormatAndCarets)
{
    MainWindow* window = MakeWindow();
    window->activateWindow();
    // Without an active window QApplication::focusWidget() returns null, and the key presses
    // further down would have no receiver.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    MainWindow::WorkTab* tab = OpenFile(window, QStringLiteral("a.txt"), "alpha\r\nbeta\r\ngamma\r\ndelta\r\n");
    ASSERT_TRUE(tab);
    EXPECT_EQ(window->StatusText(), QStringLiteral("Сохранено · ") + *tab->Path);
    EXPECT_EQ(window->FormatText(), QStringLiteral("Строка 1 · Выделено 0 симв. · Стлб. 1 · UTF-8 · CrLf"));

    // A line break counts as one character in the document, even for CRLF: "alpha" takes 0 to 4,
    // the break 5, "b" 6 and "e" 7. The caret ends at 10, which is column 10 - 6 + 1 = 5.
    tab->Editor->Select(7, 3); // "eta" on line 2
    EXPECT_EQ(window->FormatText(), QStringLiteral("Строка 2 · Выделено 3 симв. · Стлб. 5 · UTF-8 · CrLf"));

    tab->Editor->Select(0, 0);
    tab->Editor->TextArea()->setFocus();
    // The keys go to the widget that really received the focus, which need not be the text area
    // itself.
    QWidget* view = QApplication::focusWidget();
    ASSERT_TRUE(view);
    QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(window->FormatText().endsWith(QStringLiteral(" · Курсоры: 3"))) << window->FormatText().toStdString();

    // Changes the format in memory only. The separator after "Lf" in the check below is there
    // because the caret count still follows it.
    DocumentContentFor(*tab).Format = Demo::Editor::EditorFileFormat::From(TextEncodingKind::Utf16BigEndian, LineEndingKind::Lf);
    window->UpdateStatus(tab);
    EXPECT_TRUE(window->FormatText().contains(QStringLiteral(" · UTF-16 BE · Lf · "))) << window->FormatText().toStdString();
}

} // namespace
} // namespace Velkaris::Testing
