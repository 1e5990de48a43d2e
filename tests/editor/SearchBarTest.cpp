// The search bar's builders and the editor's search bar: Ctrl+F, highlights while typing,
// Enter to the next match, Escape back to the editor.
#include "editor/DocumentAddOns.h"
#include "editor/DocumentMinimap.h"
#include "editor/EditorExtensions.h"
#include "editor/SearchBar.h"
#include "editor/SearchBarPanel.h"
#include "editor/SearchHighlights.h"
#include "MinimapPixels.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"

#include <QDeadlineTimer>
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "ui/StyleClasses.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace Velkaris::Demo::Editor {
namespace {

TEST(SearchBarBuilders, ResultsToggleFollowsTheList)
{
    QWidget host;
    auto* results = new QListWidget(&host);
    results->hide();
    std::unique_ptr<QPushButton> toggle(SearchBar::ResultsToggle(results));
    EXPECT_EQ(toggle->text(), QStringLiteral("Список ▸"));
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Показать список результатов"));
    EXPECT_TRUE(StyleClasses::Has(toggle.get(), StyleClass::FocusQuiet));
    toggle->click();
    EXPECT_FALSE(results->isHidden());
    EXPECT_EQ(toggle->text(), QStringLiteral("Список ▾"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Скрыть список результатов"));
    toggle->click();
    EXPECT_TRUE(results->isHidden());
    EXPECT_EQ(toggle->text(), QStringLiteral("Список ▸"));
}

TEST(SearchBarBuilders, ControlsCarryTheirClassesAndNames)
{
    QLineEdit plain;
    SearchBar::StyleInput(&plain);
    EXPECT_EQ(plain.accessibleName(), QStringLiteral("Поиск"));
    EXPECT_TRUE(StyleClasses::Has(&plain, StyleClass::SearchInput));
    QLineEdit described;
    described.setPlaceholderText(QStringLiteral("Найти в журнале"));
    SearchBar::StyleInput(&described);
    EXPECT_EQ(described.accessibleName(), QStringLiteral("Найти в журнале"));

    std::unique_ptr<QPushButton> option(SearchBar::Option(QStringLiteral("Aa"), QStringLiteral("Учитывать регистр")));
    EXPECT_TRUE(option->isCheckable());
    EXPECT_TRUE(StyleClasses::Has(option.get(), StyleClass::SearchOption));
    EXPECT_EQ(option->accessibleName(), QStringLiteral("Учитывать регистр"));

    int runs = 0;
    std::unique_ptr<QPushButton> primary(SearchBar::Command(QStringLiteral("Найти"), [&] { ++runs; }, true));
    std::unique_ptr<QPushButton> quiet(SearchBar::Command(QStringLiteral("Все"), {}, false, QStringLiteral("Найти все")));
    EXPECT_TRUE(StyleClasses::Has(primary.get(), StyleClass::SearchPrimary));
    EXPECT_TRUE(StyleClasses::Has(quiet.get(), StyleClass::SearchCommand));
    EXPECT_EQ(quiet->accessibleName(), QStringLiteral("Найти все"));
    primary->click();
    EXPECT_EQ(runs, 1);
    std::unique_ptr<QPushButton> icon(SearchBar::Icon(QStringLiteral("✕"), QStringLiteral("Закрыть"), [&] { ++runs; }));
    EXPECT_TRUE(StyleClasses::Has(icon.get(), StyleClass::FocusIcon));
    icon->click();
    EXPECT_EQ(runs, 2);
}

class EditorSearchBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.resize(700, 300);
        document.SetText(QStringLiteral("alpha beta\nbravo beta\ngamma\nbeta end\n"));
        editor.SetDocument(&document);
        editor.show();
        QApplication::setActiveWindow(&editor);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        detach = AttachEditorExtensions(editor, EditorExtensionHost{});
        Area().Focus();
        editor.UpdateLayout();
        highlights = View().BackgroundRenderers().FindByType<SearchHighlights>();
        ASSERT_NE(highlights, nullptr);
    }

    void TearDown() override { detach(); }

    // Ctrl+F in the text: the bar is made then, the first time, and opens.
    void OpenBar()
    {
        QTest::keyClick(&View(), Qt::Key_F, Qt::ControlModifier);
        bar = dynamic_cast<SearchBarPanel*>(editor.findChild<QWidget*>(QStringLiteral("EditorSearchBar")));
        ASSERT_NE(bar, nullptr);
    }

    TextEdit::TextArea& Area() { return *editor.TextArea(); }
    TextEdit::TextView& View() { return *editor.TextView(); }
    QString Selected() { return Area().Selection()->GetText(); }

    TextEdit::TextDocument document;
    TextEdit::TextEditor editor;
    std::function<void()> detach;
    SearchBarPanel* bar = nullptr;
    std::shared_ptr<SearchHighlights> highlights;
};

TEST_F(EditorSearchBarTest, AnotherDocumentShownInTheEditorIsSearchedAgain)
{
    Area().SetSelection(TextEdit::Selection::Create(Area(), 6, 10)); // "beta"
    OpenBar();
    QTRY_VERIFY(bar->Summary().has_value());
    EXPECT_EQ(bar->Summary()->Count, 3);
    // Whatever search the opening queued has run.
    QTest::qWait(SearchBarPanel::DebounceMilliseconds * 3);
    ASSERT_EQ(bar->Summary()->Count, 3);
    // As a file read again from disk: the same editor, a new document.
    TextEdit::TextDocument other(QStringLiteral("beta once\nno more\n"));
    editor.SetDocument(&other);
    // (QTRY_COMPARE would only return from here on a time-out, unseen by the test.)
    QDeadlineTimer deadline(5000);
    while (bar->Summary()->Count != 1 && !deadline.hasExpired())
        QTest::qWait(10);
    EXPECT_EQ(bar->Summary()->Count, 1);
    EXPECT_EQ(bar->Results()->count(), 1);
    editor.SetDocument(&document);
}

TEST_F(EditorSearchBarTest, CtrlFTypeEnterEscape)
{
    // No bar until it is first asked for; F3 and Escape alone make none.
    QTest::keyClick(&View(), Qt::Key_F3);
    QTest::keyClick(&View(), Qt::Key_Escape);
    EXPECT_EQ(editor.findChild<QWidget*>(QStringLiteral("EditorSearchBar")), nullptr);
    Area().SetSelection(TextEdit::Selection::Create(Area(), 6, 10)); // "beta"
    OpenBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->Box()->hasFocus());
    EXPECT_EQ(bar->Box()->text(), QStringLiteral("beta"));
    EXPECT_TRUE(highlights->Expression());
    QTRY_VERIFY(bar->Summary().has_value());
    EXPECT_EQ(bar->Summary()->Count, 3);
    EXPECT_EQ(bar->StatusLine()->text(), QStringLiteral("3 совпадения"));
    EXPECT_EQ(bar->Results()->count(), 3);

    QTest::keyClick(bar->Box(), Qt::Key_Return);
    EXPECT_EQ(Area().Selection()->SurroundingSegment()->StartOffset, 17);
    EXPECT_EQ(bar->StatusLine()->text(), QStringLiteral("2 из 3"));
    EXPECT_TRUE(Area().HasStyleClass(SearchHighlights::CurrentClass));
    QTest::keyClick(bar->Box(), Qt::Key_Return);
    EXPECT_EQ(Area().Selection()->SurroundingSegment()->StartOffset, 28);
    QTest::keyClick(bar->Box(), Qt::Key_Return); // wraps around
    EXPECT_EQ(Area().Selection()->SurroundingSegment()->StartOffset, 6);
    QTest::keyClick(bar->Box(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(Area().Selection()->SurroundingSegment()->StartOffset, 28);

    // A regular expression from the box; an invalid one says why and paints nothing.
    const QList<QPushButton*> buttons = bar->findChildren<QPushButton*>();
    const auto regex = std::find_if(buttons.begin(), buttons.end(), [](const QPushButton* button) {
        return button->accessibleName() == QStringLiteral("Регулярное выражение (Alt+R)");
    });
    ASSERT_NE(regex, buttons.end());
    (*regex)->click();
    bar->Box()->setText(QStringLiteral("b\\w+o"));
    QTRY_VERIFY(bar->Summary().has_value());
    EXPECT_EQ(bar->Summary()->Count, 1);
    QTest::keyClick(bar->Box(), Qt::Key_Return);
    EXPECT_EQ(Selected(), QStringLiteral("bravo"));
    bar->Box()->setText(QStringLiteral("(b"));
    EXPECT_FALSE(highlights->Expression());
    EXPECT_FALSE(bar->StatusLine()->text().isEmpty());

    QTest::keyClick(bar->Box(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(highlights->Expression());
    EXPECT_TRUE(Area().IsKeyboardFocusWithin());
}

TEST_F(EditorSearchBarTest, DetachingRemovesTheBarAndTheHighlights)
{
    OpenBar();
    QPointer<SearchBarPanel> watched(bar);
    detach();
    detach = [] {};
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(View().BackgroundRenderers().FindByType<SearchHighlights>(), nullptr);
    QTest::keyClick(&View(), Qt::Key_F, Qt::ControlModifier); // nothing left to open
}

} // namespace
} // namespace Velkaris::Demo::Editor

namespace Velkaris::Demo::Editor {
namespace {

// The document add-ons beside the search bar: the minimap takes the matches of every
// finished search, marks the selected match, and drops them when the bar closes.
TEST_F(EditorSearchBarTest, TheMinimapFollowsTheSearchBar)
{
    const std::shared_ptr<DocumentAddOns> addOns = DocumentAddOns::Attach(editor, [] { return false; });
    ASSERT_EQ(DocumentAddOns::For(editor), addOns);
    DocumentMinimap* minimap = addOns->Minimap();
    ASSERT_NE(minimap, nullptr);
    EXPECT_EQ(minimap->parentWidget(), &editor);

    // The bar is made after the add-ons attached, as in a document tab.
    Area().SetSelection(TextEdit::Selection::Create(Area(), 6, 10)); // "beta"
    OpenBar();
    QTRY_VERIFY(bar->Summary().has_value());
    // Five rows of preview, 2 px each: bars on lines 1, 2 and 4.
    const std::vector<int> marked{3, 4, 5, 6, 9, 10};
    EXPECT_EQ(MinimapPixels::MarkerRows(minimap->grab().toImage()), marked);
    EXPECT_TRUE(MinimapPixels::MarkerRows(minimap->grab().toImage(), true).empty());
    QTest::keyClick(bar->Box(), Qt::Key_Return);
    EXPECT_EQ(minimap->CurrentMatch(), std::optional<int>(17));
    EXPECT_EQ(MinimapPixels::MarkerRows(minimap->grab().toImage(), true), (std::vector<int>{5, 6, 7}));

    // Closing the bar takes its marks off the strip, the current match's with the rest, as
    // it takes them off the text.
    QTest::keyClick(bar->Box(), Qt::Key_Escape);
    EXPECT_TRUE(MinimapPixels::MarkerRows(minimap->grab().toImage()).empty());
    EXPECT_TRUE(MinimapPixels::MarkerRows(minimap->grab().toImage(), true).empty());

    addOns->Detach();
    EXPECT_EQ(DocumentAddOns::For(editor), nullptr);
}

} // namespace
} // namespace Velkaris::Demo::Editor
