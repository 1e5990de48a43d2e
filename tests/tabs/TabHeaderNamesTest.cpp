// What the document tabs show of a tab in the window: its header's title, marks and
// accessible name, the pin, and the window's editor font on every editor they attach.

#include "TabsTestSupport.h"

#include "storage/UserSettings.h"
#include "tabs/DocumentContent.h"
#include "textedit/TextEditor.h"
#include "window/DocumentTabItem.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::UserSettings;
using WorkTab = MainWindow::WorkTab;

class TabHeaderNamesTest : public TabsTest
{
protected:
    // Emits the signal Qt sends before a menu appears, so the entries are brought up to date
    // without a popup on the screen. It works on m_window, which a test must set before calling
    // it.
    void OpenMenu(WorkTab* tab)
    {
        m_window->EnsureTabMenu(tab);
        Q_EMIT tab->Menu->aboutToShow();
    }

    MainWindow* m_window = nullptr;
};

TEST_F(TabHeaderNamesTest, HeaderShowsTitleDirtyDotAndAccessibleName)
{
    MainWindow* window = MakeWindow();
    WorkTab* tab = window->AddUntitledTab(QStringLiteral("draft"), true);
    // An untitled tab is named by its first line.
    EXPECT_EQ(tab->Header()->TitleLabel()->Text(), QStringLiteral("draft"));
    // An untitled tab that starts with text counts as modified. The dot is switched by its
    // opacity, 1.0 or 0.0, while the mark label is shown and hidden.
    EXPECT_EQ(tab->Header()->DirtyDot()->Opacity(), 1.0);
    EXPECT_EQ(tab->Item->accessibleName(), QStringLiteral("draft, изменено"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("draft — Velkaris"));
    DocumentContentFor(*tab).Loading = true;
    // The header is refreshed by hand after the flag is set. The tab is still modified, but while
    // it loads the mark takes the place of the dot.
    tab->RefreshHeaderMark();
    EXPECT_EQ(tab->Header()->DirtyDot()->Opacity(), 0.0);
    EXPECT_FALSE(tab->Header()->MarkLabel()->isHidden());
    EXPECT_EQ(tab->Header()->MarkLabel()->text(), QStringLiteral("↻"));
    EXPECT_EQ(tab->Header()->MarkCell()->toolTip(), QStringLiteral("Загрузка вкладки"));
    DocumentContentFor(*tab).Loading = false;
    // An empty SessionTab is enough, since it is the presence of a value that makes the tab a
    // deferred one. Loading is cleared first so that its mark cannot win.
    tab->DeferredTab = Demo::SessionTab{};
    tab->RefreshHeaderMark();
    EXPECT_EQ(tab->Header()->MarkLabel()->text(), QStringLiteral("◷"));
    EXPECT_EQ(tab->Header()->MarkCell()->toolTip(), QStringLiteral("Загрузится при выборе"));
    tab->DeferredTab.reset();
    tab->SetPinned(true);
    tab->CustomTitle = QStringLiteral("Заметки");
    window->UpdateTab(tab);
    EXPECT_FALSE(tab->Header()->PinGlyph()->isHidden());
    // The parts come in a fixed order: title, pin, unsaved changes. The custom title has replaced
    // the first line "draft", here and in the window title.
    EXPECT_EQ(tab->Item->accessibleName(), QStringLiteral("Заметки, закреплено, изменено"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Заметки — Velkaris"));
    EXPECT_EQ(tab->Header()->CloseButton()->accessibleName(), QStringLiteral("Закрыть вкладку"));
    EXPECT_EQ(tab->Header()->CloseButton()->toolTip(), QStringLiteral("Закрыть вкладку"));
}

TEST_F(TabHeaderNamesTest, PinToggleMarksTheHeaderAndSaves)
{
    m_window = MakeWindow();
    WorkTab* tab = m_window->AddUntitledTab(QString(), true);
    m_window->AddUntitledTab(QString(), true);
    OpenMenu(tab);
    EXPECT_EQ(tab->PinItem->text(), QStringLiteral("Закрепить вкладку"));
    // Forgets the calls recorded while the window and its tabs were set up, so the single save
    // counted below comes from the toggle.
    m_portCalls->Names.clear();
    Wait(m_window->ToggleTabPinAsync(tab));
    EXPECT_TRUE(tab->IsPinned);
    EXPECT_FALSE(tab->Header()->PinGlyph()->isHidden());
    EXPECT_TRUE(tab->Item->accessibleName().endsWith(QStringLiteral(", закреплено")));
    EXPECT_EQ(m_portCalls->Names.count(QStringLiteral("SaveSessionAsync")), 1);
    // The menu is opened again so that its entry is read after a refresh; the text now offers the
    // opposite action.
    OpenMenu(tab);
    EXPECT_EQ(tab->PinItem->text(), QStringLiteral("Открепить вкладку"));
    // Pinning moves nothing.
    EXPECT_EQ(m_window->TabsInVisualOrder().front(), tab);
}

TEST_F(TabHeaderNamesTest, TheChosenFontReachesEveryEditor)
{
    MainWindow* window = MakeWindow();
    window->Session()->SettingsLoaded = true;
    window->AddUntitledTab(QStringLiteral("text"), true);
    // The callback gets the settings by value and returns the changed copy. Waiting for the save
    // means the fonts are read after the change has been applied.
    Wait(window->SaveWorkspaceSettingsAsync([](UserSettings s) {
        s.EditorFont = QStringLiteral("monospace");
        return s;
    }));
    // This tab was open before the change. The stored name is not used bare: the editor gets a
    // list of families that ends with it.
    EXPECT_EQ(window->TabsInVisualOrder().front()->Editor->FontFamily(), QStringLiteral("Lucida Console, Consolas, monospace"));
    // A tab added after the change has to take the font when it is created, with no further save.
    window->AddUntitledTab(QStringLiteral("more"), true);
    EXPECT_EQ(window->TabsInVisualOrder().back()->Editor->FontFamily(),
              QStringLiteral("Lucida Console, Consolas, monospace"));
}

} // namespace
} // namespace Velkaris::Testing
