/*
 * Checks how a window presents its workspace: the colour helpers behind the badge, the badge's
 * symbol and picture, the button's tooltip and the menu's entries. The fixture's helpers drive a
 * real window: one adds a workspace to the catalogue and hands the result to the session, another
 * runs a switch to its end, and two read back the menu and the badge. The window takes workspaces
 * from the session's catalogue, so they must be added before the button is refreshed or a switch
 * is made.
 */
#include "SessionsTestSupport.h"

#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "ui/FocusTheme.h"
#include "window/WorkspaceBadge.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
namespace Badges = Demo::WorkspaceBadges;

class WorkspaceMenuTest : public SessionsTest
{
protected:
    // The theme state is reached through a static call and outlives the window, so a test that
    // selects "neon" would otherwise pass that theme on to the next one.
    ~WorkspaceMenuTest() override { Demo::FocusTheme::State().ResetForTests(); }

    static QString AddWorkspace(MainWindow* window, const QString& name, const QString& symbol, const QString& color)
    {
        auto& store = window->Session()->CatalogStore();
        auto [entry, catalog] = store.CreateWithCatalog(name, QString(), symbol, color, {});
        // The store returns the new catalogue but the session keeps its own pointer; without this
        // assignment the window would go on using the catalogue from before the entry.
        window->Session()->Catalog = std::make_shared<Demo::WorkspaceCatalog>(catalog);
        return entry.Id;
    }
    static void Switch(MainWindow* window, const QString& id)
    {
        // The callable sits in a local that lives until Wait returns, and it captures the id by
        // value.
        MainWindow::Action action = [window, id] { return SessionsOf(window).Switching().SwitchWorkspaceAsync(id); };
        Wait(window->GuardAsync(action));
    }
    static QStringList MenuTexts(MainWindow* window)
    {
        QStringList texts;
        // The entries are made as the menu opens.
        Q_EMIT window->WorkspaceMenuButton->menu()->aboutToShow();
        // Separators become a dash and disabled entries gain " [off]", so one list comparison
        // covers text, order and enabled state together.
        for (QAction* item : window->WorkspaceMenuButton->menu()->actions())
            texts.append(item->isSeparator() ? QStringLiteral("—")
                                             : item->text() + (item->isEnabled() ? QString() : QStringLiteral(" [off]")));
        return texts;
    }
    static QImage BadgeImage(MainWindow* window)
    {
        // Needs a window whose badge really is a TitleBadge; the image is a snapshot that later
        // repaints don't alter.
        return dynamic_cast<Badges::TitleBadge*>(window->WorkspaceBadge)->Pixmap().toImage();
    }
};

TEST(WorkspaceBadgeColours, RgbHexAndOutlines)
{
    QColor translucent = QColor::fromString(QStringLiteral("#1a2b3c"));
    // Half transparency must not reach the text: both colours give the same six digits, in upper
    // case.
    translucent.setAlphaF(0.5);
    EXPECT_EQ(Badges::RgbHex(QColor::fromString(QStringLiteral("#1a2b3c"))), QStringLiteral("#1A2B3C"));
    EXPECT_EQ(Badges::RgbHex(translucent), QStringLiteral("#1A2B3C"));

    // Read from the current theme rather than written as a number, so the fallback cases hold
    // whatever the theme's border is.
    const QColor border = Demo::FocusTheme::State().AppIconBorder.Color();
    struct Case
    {
        const char* name;
        std::optional<QString> color;
        QColor outline;
    };
    const Case cases[] = {
        {"a hex colour", QStringLiteral("#F18A83"), QColor(0xF1, 0x8A, 0x83)},
        {"a named colour", QStringLiteral("red"), QColor(Qt::red)},
        {"no colour", std::nullopt, border},
        {"an empty colour", QString(), border},
        {"an unparsable colour", QStringLiteral("#zzzzzz"), border},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Badges::WorkspaceOutline(c.color).rgb(), c.outline.rgb());
        // rgb() reports full opacity whatever the colour's alpha, so the comparison above can't
        // notice a translucent outline; alpha needs its own check.
        EXPECT_EQ(Badges::WorkspaceOutline(c.color).alpha(), 255);
    }
}

TEST_F(WorkspaceMenuTest, TheTitleBarAndItsMenuFollowTheWorkspace)
{
    MainWindow* window = MakeWindow();
    const QString longName = QStringLiteral("Очень длинное имя рабочего пространства, которое не помещается в меню целиком");
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"), QStringLiteral("★"), QStringLiteral("#F18A83"));
    AddWorkspace(window, longName, QString(), QString());
    // AddWorkspace changes the catalogue but not the button, so the window is told to read it
    // again.
    window->RefreshWorkspaceButton();

    struct Case
    {
        const char* name;
        QString target;
        QString symbol;
        QString tooltip;
        QStringList menu;
    };
    // The expected text is cut with the menu's own font metrics, so it fits any font; the
    // assertion after it makes sure the name really was too long for 290 pixels.
    const QString elided = window->WorkspaceMenuButton->menu()->fontMetrics().elidedText(longName, Qt::ElideRight, 290);
    ASSERT_NE(elided, longName);
    // The cases run in this order on one window. The entry of the shown workspace carries "·
    // открыто" and is disabled, and that mark moves from entry to entry with the switches.
    const Case cases[] = {
        {"the default workspace without symbol", QStringLiteral("default"), QStringLiteral("›"),
         QStringLiteral("Рабочие пространства · По умолчанию"),
         {QStringLiteral("По умолчанию · открыто [off]"), QStringLiteral("Логи"), elided, QStringLiteral("Пустое окно"),
          QStringLiteral("—"), QStringLiteral("Новая рабочая область…"), QStringLiteral("Управление…")}},
        {"a workspace with symbol and colour", logs, QStringLiteral("★"), QStringLiteral("Рабочие пространства · Логи"),
         {QStringLiteral("По умолчанию"), QStringLiteral("Логи · открыто [off]"), elided, QStringLiteral("Пустое окно"),
          QStringLiteral("—"), QStringLiteral("Новая рабочая область…"), QStringLiteral("Управление…")}},
        {"the empty window", Demo::WorkspaceSwitching::EmptyWindowId, QStringLiteral("○"),
         QStringLiteral("Рабочие пространства · Пустое окно"),
         {QStringLiteral("По умолчанию"), QStringLiteral("Логи"), elided, QStringLiteral("Пустое окно · открыто [off]"),
          QStringLiteral("—"), QStringLiteral("Новая рабочая область…"), QStringLiteral("Управление…")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Switch(window, c.target);
        EXPECT_EQ(window->WorkspaceBadgeSymbol->text(), c.symbol);
        EXPECT_EQ(window->WorkspaceMenuButton->toolTip(), c.tooltip);
        EXPECT_EQ(window->WorkspaceMenuButton->accessibleName(), c.tooltip);
        EXPECT_EQ(MenuTexts(window), c.menu);
        EXPECT_TRUE(window->WorkspaceMenuButton->isEnabled());
    }
    // The badge's frame takes the workspace's colour, the empty window's the theme's outline.
    Switch(window, logs);
    const QImage coloured = BadgeImage(window);
    // Samples the middle of the top row, where the frame lies. The mask drops the alpha byte:
    // 0xFFF18A83 becomes 0xF18A83.
    EXPECT_EQ(coloured.pixelColor(coloured.width() / 2, 0).rgb() & 0xFFFFFF, 0xF18A83u);
    Switch(window, Demo::WorkspaceSwitching::EmptyWindowId);
    const QImage plain = BadgeImage(window);
    EXPECT_NE(plain.pixelColor(plain.width() / 2, 0).rgb() & 0xFFFFFF, 0xF18A83u);

    // A further window has no empty-window entry.
    MainWindow* other = MakeWindow(true, window->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    other->RefreshWorkspaceButton();
    EXPECT_FALSE(MenuTexts(other).contains(QStringLiteral("Пустое окно")));
    // Without this check an empty menu would satisfy the one above.
    EXPECT_TRUE(MenuTexts(other).contains(QStringLiteral("Управление…")));
}

TEST_F(WorkspaceMenuTest, AThemeSwitchPaintsTheBadgeAgain)
{
    MainWindow* window = MakeWindow();
    window->RefreshWorkspaceButton();
    const QImage before = BadgeImage(window);
    // A point three pixels from the left edge at half height shows the badge's background, clear
    // of the symbol in the middle.
    const QColor centre = before.pixelColor(3, before.height() / 2);
    Wait(window->SelectThemeAsync(QStringLiteral("neon")));
    const QImage after = BadgeImage(window);
    // The inequality proves a repaint; the comparison after it, which reads the theme again after
    // the switch, proves that the new theme's colour was used.
    EXPECT_NE(after.pixelColor(3, after.height() / 2), centre);
    EXPECT_EQ(after.pixelColor(3, after.height() / 2).rgb(),
              Demo::FocusTheme::State().AppIconBackground.Color().rgb());
}

} // namespace
} // namespace Velkaris::Testing
