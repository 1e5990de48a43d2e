// The "Тема" menu: which theme a workspace shows and where a choice is stored, the font and
// caret marks, the shared glass preview and who stores it, and the title palm's clip.

#include "WindowTestSupport.h"

#include "editor/EditorCaret.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "ui/FocusTheme.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>

namespace Velkaris::Testing {
namespace {

using Demo::AppTheme;
using Demo::MainWindow;
using Demo::UserSettings;
using Demo::WorkspaceCatalog;
using Demo::WorkspaceEntry;

// The windows of one test can share a WorkspaceSession, and with it the settings, the catalogue
// and the glass preview. Most tests change something through one window and check that another
// shows it. The applied theme and glass level are read from FocusTheme::State(), which is not tied
// to a window.
class AppearanceMenuTest : public WindowTest
{
protected:
    // Sets SettingsLoaded by hand and refreshes, because the theme menu stays disabled until the
    // settings are loaded. Given a workspace id, the window is built directly for that workspace
    // under the key "window:" plus the id; without one, MakeWindow supplies the default kind. Pass
    // another window's session to make both share their state.
    MainWindow* LoadedWindow(std::shared_ptr<MainWindow::WorkspaceSession> session = nullptr,
                             std::optional<QString> workspace = std::nullopt)
    {
        MainWindow* window = workspace ? new MainWindow({}, session, workspace, QStringLiteral("window:") + *workspace,
                                                        false, false)
                                       : MakeWindow(false, session);
        window->Session()->SettingsLoaded = true;
        window->RefreshThemeMenu();
        return window;
    }

    static QString SettingsFile(MainWindow& window) { return window.Store().DataRoot() + "/settings.json"; }

    // Makes later saves fail by putting a directory in place of settings.json. The inner "blocked"
    // directory matters: a directory that is not empty can be neither removed by a plain delete
    // nor replaced by renaming a file over it. The assertion leaves only this helper when it
    // fails, not the test that called it.
    static void BlockSettingsFile(MainWindow& window)
    {
        QFile::remove(SettingsFile(window));
        ASSERT_TRUE(QDir().mkpath(SettingsFile(window) + "/blocked"));
    }

    static QAction* Item(QMenu* menu, const QString& name)
    {
        return menu->findChild<QAction*>(name);
    }

    // Returns the texts of all checked items, so comparing with a list of one text also proves
    // that no second item is marked. The caret switch is an independent on/off item and would
    // otherwise appear beside the chosen theme or font.
    static QStringList Checked(const QList<QAction*>& items)
    {
        QStringList checked;
        for (QAction* item : items)
            if (item->isCheckable() && item->isChecked() && item->objectName() != QStringLiteral("SmoothCaretItem"))
                checked.append(item->text());
        return checked;
    }

    // Moves the slider as a user would (value change) and closes the window's menu.
    static void Slide(MainWindow& window, int value) { window.GlassSlider()->setValue(value); }
    // Emits the signal without the menu ever being shown; closing the menu is what ends a preview
    // and stores it.
    static void CloseMenu(MainWindow& window) { Q_EMIT window.ThemeMenu()->aboutToHide(); }

    // The preview is cleared when the closing menu has been dealt with, whether the value was
    // stored, was unchanged or could not be saved. An empty preview therefore means settled, not
    // saved.
    static bool SettledGlass(MainWindow& window)
    {
        return ProcessEventsUntil([&] { return !window.Session()->GlassPreview; });
    }
};

// The order is: the entry's theme for a workspace other than the default, then the settings'
// theme, then "focus". A value that is missing or not a known key passes the choice on to the next
// step.
TEST_F(AppearanceMenuTest, TheThemeOfAWorkspaceFallsBackInOrder)
{
    struct Case
    {
        const char* name;
        QString workspace;
        std::optional<QString> settingsTheme;
        bool catalogueLoaded;
        QString catalogueTheme; // null: none
        QString expected;
    };
    const QString other = QStringLiteral("0123456789abcdef0123456789abcdef");
    // The last row also shows that keys are matched by case: the entry holds "Neon", which is not
    // the key "neon", and with no theme in the settings the answer is "focus".
    const std::vector<Case> cases = {
        {"default workspace uses the settings", "default", "neon", true, "vice_city", "neon"},
        {"another workspace uses its entry", other, "neon", true, "vice_city", "vice_city"},
        {"a null entry theme falls back to the settings", other, "neon", true, QString(), "neon"},
        {"an unknown entry theme falls back to the settings", other, "neon", true, "sepia", "neon"},
        {"an unloaded catalogue falls back to the settings", other, "neon", false, "vice_city", "neon"},
        {"an unknown settings theme falls back to the first", "default", "sepia", true, QString(), "focus"},
        {"no settings theme at all", other, std::nullopt, true, "Neon", "focus"},
    };
    MainWindow* window = LoadedWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& session = *window->Session();
        session.Settings.Theme = c.settingsTheme;
        // All cases use one window and session, so the catalogue of the case before must go, or
        // the "unloaded catalogue" row would still find an entry.
        session.Catalog.reset();
        if (c.catalogueLoaded) {
            WorkspaceCatalog catalog = WorkspaceCatalog::CreateDefault();
            // The catalogue holds its list through a pointer, so the list is copied, extended and
            // wrapped anew rather than changed in place.
            auto list = *catalog.Workspaces;
            WorkspaceEntry entry;
            entry.Id = other;
            entry.Name = QStringLiteral("Другое");
            entry.Theme = c.catalogueTheme;
            list.push_back(entry);
            catalog.Workspaces = Demo::Platform::Shared<Demo::WorkspaceList>(list);
            session.Catalog = std::make_shared<WorkspaceCatalog>(catalog);
        }
        EXPECT_EQ(window->GetWorkspaceThemeKey(c.workspace), c.expected);
    }
}

TEST_F(AppearanceMenuTest, TheMenuIsLastAndWaitsForTheSettings)
{
    // Made without LoadedWindow, which would set SettingsLoaded and hide the disabled state
    // checked below.
    MainWindow* window = MakeWindow(false);
    window->ToolsMenu(); // a menu added later still comes before it
    const QList<QAction*> menus = window->TopMenu->actions();
    ASSERT_FALSE(menus.isEmpty());
    EXPECT_EQ(menus.back(), window->ThemeMenu()->menuAction());
    EXPECT_EQ(menus.back()->text(), QStringLiteral("&Тема"));
    EXPECT_FALSE(window->ThemeMenu()->menuAction()->isEnabled());
    window->Session()->SettingsLoaded = true;
    window->RefreshThemeMenu();
    EXPECT_TRUE(window->ThemeMenu()->menuAction()->isEnabled());
    QStringList fonts;
    for (QAction* item : window->FontMenu()->actions())
        fonts.append(item->text());
    EXPECT_EQ(fonts, (QStringList{"Стандартный", "Monocraft", "JetBrains Mono", "Monospace", "",
                                  "Лицензия Monocraft…", "Лицензия JetBrains Mono…"}));
}

TEST_F(AppearanceMenuTest, ChoosingAThemeStoresItWhereTheWorkspaceKeepsIt)
{
    // The default workspace: the settings.
    MainWindow* window = LoadedWindow();
    // The function receives the current settings and returns the ones to store. The menu mark and
    // the applied theme are checked right after the wait, without a refresh by the test, so the
    // save itself has to bring both up to date.
    Wait(window->SaveWorkspaceSettingsAsync([](UserSettings s) {
        s.Theme = QStringLiteral("neon");
        return s;
    }));
    EXPECT_EQ(Checked(window->ThemeMenu()->actions()), QStringList{"Неон"});
    EXPECT_EQ(Demo::FocusTheme::State().AppliedTheme(), AppTheme::Neon);
    Item(window->ThemeMenu(), "Theme:focus")->trigger();
    // The triggered command runs on its own and hands no task to the test, so its end is seen by
    // polling the session. The next check loads from the store again, because the session's copy
    // alone would not prove that anything was written.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->Session()->Settings.Theme == QStringLiteral("focus"); }));
    EXPECT_EQ(window->Store().Settings().Load({}).Theme, QStringLiteral("focus"));
    EXPECT_EQ(Demo::FocusTheme::State().AppliedTheme(), AppTheme::Focus);
    EXPECT_EQ(Checked(window->ThemeMenu()->actions()), QStringList{"Фокус"});

    // Another workspace: its catalogue entry, the settings untouched.
    auto session = window->Session();
    Demo::WorkspaceCatalogStore& store = session->CatalogStore();
    const auto [entry, catalog] = store.CreateWithCatalog(QStringLiteral("Другое"), QString(), QString(),
                                                                QString(), {});
    // The session needs the catalogue with the new entry before the second window uses it; with no
    // catalogue loaded, that workspace would fall back to the theme in the settings.
    session->Catalog = std::make_shared<WorkspaceCatalog>(catalog);
    MainWindow* other = LoadedWindow(session, entry.Id);
    // Keeps the raw bytes rather than the theme alone, so a change to any other setting in the
    // file would show as well.
    const QByteArray settingsBefore = [&] {
        QFile file(SettingsFile(*window));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    Wait(other->SelectThemeAsync(QStringLiteral("vice_city")));
    QString stored;
    // Kept in a local variable because the loop reaches the list through it; a temporary catalogue
    // could be gone before the first pass.
    const WorkspaceCatalog reloaded = store.Load({});
    for (const WorkspaceEntry& e : *reloaded.Workspaces)
        if (e.Id == entry.Id)
            stored = e.Theme;
    EXPECT_EQ(stored, QStringLiteral("vice_city"));
    EXPECT_EQ(session->Settings.Theme, QStringLiteral("focus"));
    QFile file(SettingsFile(*window));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), settingsBefore);
    // Both windows share one session yet mark different items, as each looks up the theme of its
    // own workspace.
    EXPECT_EQ(Checked(other->ThemeMenu()->actions()), QStringList{"Vice City"});
    EXPECT_EQ(Checked(window->ThemeMenu()->actions()), QStringList{"Фокус"});
}

// One applied theme serves all windows, so it has to be that of the active window. The first
// window has the default workspace and takes "neon" from the settings; the second takes
// "vice_city" from its catalogue entry.
TEST_F(AppearanceMenuTest, TheLiveThemeFollowsTheActiveWindow)
{
    MainWindow* first = LoadedWindow();
    auto session = first->Session();
    session->Settings.Theme = QStringLiteral("neon");
    WorkspaceCatalog catalog = WorkspaceCatalog::CreateDefault();
    auto list = *catalog.Workspaces;
    WorkspaceEntry entry;
    entry.Id = QStringLiteral("fedcba9876543210fedcba9876543210");
    entry.Name = QStringLiteral("Другое");
    entry.Theme = QStringLiteral("vice_city");
    list.push_back(entry);
    catalog.Workspaces = Demo::Platform::Shared<Demo::WorkspaceList>(list);
    session->Catalog = std::make_shared<WorkspaceCatalog>(catalog);
    MainWindow* second = LoadedWindow(session, entry.Id);
    first->show();
    second->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return first->IsOpened() && second->IsOpened(); }));
    // Going back to the first window shows that its theme is applied again, not just that the
    // second one replaced it.
    for (MainWindow* active : {first, second, first}) {
        active->activateWindow();
        // activateWindow() only asks the window system, which may ignore it; this call sets Qt's
        // own active window. The wait below covers either way.
        QApplication::setActiveWindow(active);
        ASSERT_TRUE(ProcessEventsUntil([&] { return active->isActiveWindow(); }));
        // Called on the first window even while the second is active: the result must follow the
        // active window, not the one that was asked.
        first->ApplyWorkspaceTheme();
        EXPECT_EQ(Demo::FocusTheme::State().AppliedTheme(), active == first ? AppTheme::Neon : AppTheme::ViceCity);
    }
}

TEST_F(AppearanceMenuTest, FontAndCaretMarksFollowTheStoredSettings)
{
    MainWindow* window = LoadedWindow();
    MainWindow* other = LoadedWindow(window->Session());
    // A font key that is not known counts as no choice: "Стандартный" is marked and SelectedFont()
    // is empty. The value is written straight into the session, past the saving code, so the menu
    // has to be refreshed by hand.
    window->Session()->Settings.EditorFont = QStringLiteral("comic");
    window->RefreshFontMenu();
    EXPECT_EQ(Checked(window->FontMenu()->actions()), QStringList{"Стандартный"});
    EXPECT_EQ(window->SelectedFont(), std::nullopt);

    Item(window->FontMenu(), "Font:jetbrains_mono")->trigger();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->Session()->Settings.EditorFont == "jetbrains_mono"; }));
    // Checked on the window that was not clicked, since a stored choice has to reach all windows
    // of the session.
    EXPECT_EQ(Checked(other->FontMenu()->actions()), QStringList{"JetBrains Mono"});
    EXPECT_EQ(other->SelectedFont(), QStringLiteral("JetBrains Mono, monospace"));

    // The caret switch reaches every window's property.
    window->SmoothCaretItem()->trigger();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->Session()->Settings.SmoothCaret; }));
    EXPECT_FALSE(window->Store().Settings().Load({}).SmoothCaret);
    for (MainWindow* w : {window, other}) {
        EXPECT_FALSE(w->SmoothCaretItem()->isChecked());
        EXPECT_FALSE(Demo::Editor::EditorCaret::SmoothCaret(w));
    }

    // After a failed save the marks return to what is stored.
    BlockSettingsFile(*window);
    Item(window->FontMenu(), "Font:monocraft")->trigger();
    window->SmoothCaretItem()->trigger();
    // Triggering a checkable item changes its mark at once, while the save can fail only later.
    // Here the caret item goes from off to on and must come back to off, and the font mark must
    // return from Monocraft to JetBrains Mono. The status line is part of the condition because
    // the failure has to be reported too.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return Checked(window->FontMenu()->actions()) == QStringList{"JetBrains Mono"} &&
               !window->SmoothCaretItem()->isChecked() && !window->StatusText().isEmpty();
    }));
    EXPECT_EQ(window->Session()->Settings.EditorFont, QStringLiteral("jetbrains_mono"));
    EXPECT_FALSE(window->Session()->Settings.SmoothCaret);
}

TEST_F(AppearanceMenuTest, TheLicenceCommandsShowTheirTextOrTheFailure)
{
    MainWindow* window = LoadedWindow();
    window->show();
    window->findChild<QAction*>("Licence:JetBrains Mono")->trigger();
    QDialog* dialog = nullptr;
    // The dialog appears some turns of the event loop after the command, so it is looked up again
    // on each pass; the last pointer found is the one used below.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        dialog = window->findChild<QDialog*>(QStringLiteral("LicenceDialog"));
        return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Лицензия JetBrains Mono"));
    dialog->reject();

    // The Monocraft font is not compiled in, nor is its licence: the guard reports it.
    window->findChild<QAction*>("Licence:Monocraft")->trigger();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->StatusText().contains("Monocraft-OFL.txt"); }));
}

TEST_F(AppearanceMenuTest, GlassTextHintsAndBackground)
{
    struct Case
    {
        int intensity;
        QString text;
        std::vector<MainWindow::TransparencyLevel> hint;
    };
    using Level = MainWindow::TransparencyLevel;
    // At 0 the glass is off: the label gains "Выкл." and None is the only level asked for. The
    // hints for 35 and 100 are the same, so the strength travels through GlassLevel() and not
    // through the hint.
    const std::vector<Case> cases = {
        {35, "35%", {Level::AcrylicBlur, Level::Blur, Level::None}},
        {0, "0% · Выкл.", {Level::None}},
        {100, "100%", {Level::AcrylicBlur, Level::Blur, Level::None}},
    };
    MainWindow* window = LoadedWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intensity);
        // Written into the session without a save, so ApplyWorkspaceGlass has to carry the value
        // to the label, the slider, the hint and the shared glass level.
        window->Session()->Settings.GlassIntensity = c.intensity;
        window->ApplyWorkspaceGlass();
        EXPECT_EQ(window->GlassValueText()->text(), c.text);
        EXPECT_EQ(window->GlassSlider()->value(), c.intensity);
        EXPECT_EQ(window->TransparencyHint(), c.hint);
        EXPECT_EQ(window->GlassOn(), c.intensity > 0);
        EXPECT_EQ(Demo::FocusTheme::State().GlassLevel(), c.intensity);
        // No blur is granted: the Editor brush stays, opaque.
        EXPECT_EQ(window->GlassBackground(), Demo::FocusTheme::State().Editor.Color());
        EXPECT_EQ(window->GlassBackground().alpha(), 255);
    }
}

// Moving a slider changes only the preview in the shared session; the file is written when a menu
// closes, and only by the window that moved its slider last. The token marks that window, so both
// tokens must be empty once the value is stored.
TEST_F(AppearanceMenuTest, TheWindowThatMovedTheSliderLastStoresOnceWhenItsMenuCloses)
{
    MainWindow* a = LoadedWindow();
    MainWindow* b = LoadedWindow(a->Session());
    auto session = a->Session();
    Wait(a->SaveWorkspaceSettingsAsync([](UserSettings s) {
        s.GlassIntensity = 20;
        return s;
    }));
    // From here on, the existence of the file tells whether a write took place. The session still
    // holds the saved 20, so the preview has its value to compare with.
    QFile::remove(SettingsFile(*a));

    // 20 -> 60 -> 20: previewed everywhere, then nothing to write.
    Slide(*a, 60);
    EXPECT_EQ(session->GlassPreview, 60);
    EXPECT_EQ(b->GlassSlider()->value(), 60);
    EXPECT_EQ(b->GlassValueText()->text(), QStringLiteral("60%"));
    // Back at the stored 20: closing the menu has to end the preview without writing, even though
    // the slider was moved twice.
    Slide(*a, 20);
    CloseMenu(*a);
    ASSERT_TRUE(SettledGlass(*a));
    EXPECT_FALSE(QFile::exists(SettingsFile(*a)));
    EXPECT_EQ(b->GlassSlider()->value(), 20);

    // b's newer change wins over a's older one.
    Slide(*a, 30);
    Slide(*b, 45);
    CloseMenu(*a);
    // Gives a save wrongly started by a's menu a turn to run; without it, the checks below could
    // pass too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(session->GlassPreview, 45);
    EXPECT_FALSE(QFile::exists(SettingsFile(*a)));
    CloseMenu(*b);
    ASSERT_TRUE(SettledGlass(*b));
    EXPECT_EQ(a->Store().Settings().Load({}).GlassIntensity, 45);
    EXPECT_EQ(a->GlassSlider()->value(), 45);
    EXPECT_EQ(a->GlassPreviewToken(), std::nullopt);
    EXPECT_EQ(b->GlassPreviewToken(), std::nullopt);

    // A failed save drops the preview: every window shows the stored value again.
    BlockSettingsFile(*a);
    // 80 is previewed but cannot be stored, so the session, b's slider and the applied level all
    // have to return to 45, the last value that was saved.
    Slide(*a, 80);
    CloseMenu(*a);
    ASSERT_TRUE(SettledGlass(*a));
    EXPECT_EQ(session->Settings.GlassIntensity, 45);
    EXPECT_EQ(b->GlassSlider()->value(), 45);
    EXPECT_EQ(Demo::FocusTheme::State().GlassLevel(), 45);
}

TEST_F(AppearanceMenuTest, ThePalmReachesOverAHeaderRightBelowTheTitleBar)
{
    MainWindow* window = LoadedWindow();
    window->AddUntitledTab(QStringLiteral("text"), true);
    window->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->IsOpened(); }));
    const int title = window->TitleBar->height();
    QWidget* bar = window->RootGroup()->Tabs->TabBar();
    // Where the header begins right below the title bar under the palm, it is covered too.
    window->ToolbarHost->hide();
    window->UpdateTitlePalmClip();
    // The point lies at half the palm's width of 58, at the lower edge of the title bar, expressed
    // in the header's own coordinates. Its y is near 0 when the header begins right there; one
    // pixel of difference is allowed either way.
    const QPoint below = bar->mapFrom(window, window->TitlePalmAnchor->mapTo(window, QPoint(29, title)));
    const bool adjoining = std::abs(below.y()) <= 1 && below.x() >= 0 && below.x() < bar->width();
    // Stops the test here if the layout differs, because the height expected below is meaningful
    // only for a header that adjoins the title bar.
    ASSERT_TRUE(adjoining) << below.x() << "," << below.y();
    // The header starts at title - below.y() and the clip ends at its lower edge. With a title bar
    // of 40, a header of 30 and below.y() at -1, the header starts at 41 and the clip is 71 high.
    EXPECT_EQ(window->TitlePalmClip(), QRect(0, 0, 58, title + bar->height() - below.y()));
    EXPECT_EQ(window->TitlePalm->pos(), window->TitlePalmAnchor->mapTo(window, QPoint(0, 0)));

    // An unchanged clip is not installed again.
    const int installs = window->TitlePalmClipInstalls();
    window->UpdateTitlePalmClip();
    EXPECT_EQ(window->TitlePalmClipInstalls(), installs);

    // With the toolbar shown, or the home page, the palm ends at the title bar.
    window->ToolbarHost->show();
    // Lets the layout move the header down below the toolbar before the clip is worked out again.
    QCoreApplication::processEvents();
    window->UpdateTitlePalmClip();
    EXPECT_EQ(window->TitlePalmClip(), QRect(0, 0, 58, title));
    window->ToolbarHost->hide();
    window->UpdateTitlePalmClip();
    // The clip has to grow again once the toolbar is gone. This also readies the last check: with
    // the toolbar still hidden, only the home page can be the reason for the short clip.
    EXPECT_NE(window->TitlePalmClip(), QRect(0, 0, 58, title));
    Wait(window->ShowHomeAsync());
    window->UpdateTitlePalmClip();
    EXPECT_EQ(window->TitlePalmClip(), QRect(0, 0, 58, title));
}

} // namespace
} // namespace Velkaris::Testing
