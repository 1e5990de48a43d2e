/*
 * These tests work the workspace dialogs as a user would: listing, creating, renaming, deleting,
 * restoring and duplicating workspaces, choosing a colour, and opening further windows. A dialog
 * task is started with Run and left going while the test finds the dialog by object name, fills it
 * in and clicks. The effects are then checked in the window, in the catalogue its session holds in
 * memory and in the one CatalogStore loads. Tests with two windows give both the same session, so
 * a change of settings or catalogue made through one is seen by the other.
 */
#include "SessionsTestSupport.h"

#include "sessions/WorkspaceColorPicker.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"
#include "window/WorkspaceBadge.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QApplication>
#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QKeyEvent>
#include <QMouseEvent>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

// Keys and clicks as the user's: delivered to the widget as events.
void TypeInto(QWidget* widget, const QString& text)
{
    // Key code 0 with a text is enough for a line edit, which inserts the event's text. Characters
    // go in one at a time, so the widget's handlers also see each incomplete value on the way.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
    }
}

void PressKey(QWidget* widget, Qt::Key key)
{
    // Carries a key code and no text, as arrow keys do. sendEvent delivers it straight to the
    // widget before returning.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

void ClickAt(QWidget* widget, QPoint point)
{
    // The events go to the given widget itself and not to whichever child lies under the point, so
    // the point must be in that widget's own coordinates.
    const QPointF global = widget->mapToGlobal(QPointF(point));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(point), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The buttons argument is the state after the event, hence NoButton on release although the
    // left button caused it.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(point), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

class WorkspaceDialogsTest : public SessionsTest
{
protected:
    // Creates the workspace through the store, without any dialog, and then replaces the session's
    // catalogue in memory. Without that second step the windows would go on showing the list from
    // before the creation.
    static QString AddWorkspace(MainWindow* window, const QString& name)
    {
        auto& store = window->Session()->CatalogStore();
        auto [entry, catalog] = store.CreateWithCatalog(name, QString(), QString(), QString(), {});
        window->Session()->Catalog = std::make_shared<Demo::WorkspaceCatalog>(catalog);
        return entry.Id;
    }
    // Hidden dialogs are passed over, so one that was closed but not yet destroyed is not mistaken
    // for an open one.
    static QDialog* ShownDialog(const QString& name)
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget))
                if (dialog->isVisible() && dialog->objectName() == name)
                    return dialog;
        return nullptr;
    }
    static QDialog* WaitDialog(const QString& name)
    {
        QDialog* found = nullptr;
        // The condition stores what it finds, so the last poll leaves either the dialog or null in
        // the variable. After a timeout the caller gets null and has to check for it.
        ProcessEventsUntil([&] { return (found = ShownDialog(name)) != nullptr; });
        return found;
    }
    // Returns once the switch has ended, so a caller can add tabs to the new workspace on its next
    // line.
    static void Switch(MainWindow* window, const QString& id)
    {
        MainWindow::Action action = [window, id] { return SessionsOf(window).Switching().SwitchWorkspaceAsync(id); };
        Wait(window->GuardAsync(action));
    }
    static QDialog* OpenManager(MainWindow* window)
    {
        // Run starts the task without waiting for it, since the test has to go on and click while
        // the dialog is open.
        window->Run([window] { return SessionsOf(window).Dialogs().ShowWorkspacesAsync(); });
        return WaitDialog(QStringLiteral("WorkspacesDialog"));
    }
    // Accepts the accessible name or the visible text. Buttons in the rows have names such as
    // "Удалить: Логи", so one search through the whole dialog finds the button of a given row.
    // Null means that the row has no such action, which the table of actions relies on.
    static QPushButton* ButtonNamed(QWidget* dialog, const QString& accessibleName)
    {
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->accessibleName() == accessibleName || button->text() == accessibleName)
                return button;
        return nullptr;
    }
    static QStringList RowNames(QDialog* dialog)
    {
        QStringList names;
        // Reads the accessible names of the row labels; the workspace being shown has " · открыто"
        // after its name.
        for (QWidget* label : dialog->findChildren<QWidget*>(QStringLiteral("WorkspaceRowName")))
            names.append(label->accessibleName());
        return names;
    }
    // Waits for a dialog, fills in its first line edit if a text is given, and clicks the named
    // button. Without a text the prompt keeps the value it opened with. The assertion inside
    // returns from this helper alone, so the calling test runs on after a failure here.
    static void Answer(const QString& dialogName, const QString& button, const std::optional<QString>& text = {})
    {
        QDialog* dialog = WaitDialog(dialogName);
        ASSERT_TRUE(dialog) << dialogName.toStdString();
        if (text)
            dialog->findChild<QLineEdit*>()->setText(*text);
        dialog->findChild<QPushButton*>(button)->click();
    }
};

TEST_F(WorkspaceDialogsTest, TheManagerListsRowsWithTheirActions)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    QDialog* dialog = OpenManager(window);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(RowNames(dialog), QStringList({QStringLiteral("По умолчанию · открыто"), QStringLiteral("Логи")}));
    struct Case
    {
        const char* button;
        bool onDefault;
        bool onLogs;
    };
    // The default workspace can be shown, opened and duplicated, but offers neither renaming nor
    // deletion.
    const Case cases[] = {
        {"Переключить", true, true},  {"Новое окно", true, true}, {"Дублировать…", true, true},
        {"Переименовать", false, true}, {"Удалить", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        const QString text = QString::fromUtf8(c.button);
        EXPECT_EQ(ButtonNamed(dialog, text + QStringLiteral(": По умолчанию")) != nullptr, c.onDefault);
        EXPECT_EQ(ButtonNamed(dialog, text + QStringLiteral(": Логи")) != nullptr, c.onLogs);
    }
    EXPECT_FALSE(dialog->findChild<QLabel*>(QStringLiteral("DeletedWorkspacesHeading")));

    // "Переключить" on the current workspace only closes the dialog.
    ButtonNamed(dialog, QStringLiteral("Переключить: По умолчанию"))->click();
    EXPECT_TRUE(ProcessEventsUntil([] { return !ShownDialog(QStringLiteral("WorkspacesDialog")); }));
    EXPECT_EQ(window->WorkspaceId(), QStringLiteral("default"));
    // Leaving a workspace keeps a cached view of it, as the deletion test relies on, so an empty
    // map shows that no switch took place.
    EXPECT_TRUE(SessionsOf(window).WorkspaceViews.empty());
}

TEST_F(WorkspaceDialogsTest, RenameCancelledChangesNothingAndARenameReopensTheList)
{
    MainWindow* window = MakeWindow();
    AddWorkspace(window, QStringLiteral("Логи"));
    // A QPointer, because a successful rename replaces this dialog with a new one and may destroy
    // it.
    QPointer<QDialog> dialog = OpenManager(window);
    ButtonNamed(dialog, QStringLiteral("Переименовать: Логи"))->click();
    Answer(QStringLiteral("PromptDialog"), QStringLiteral("PromptCancel"));
    ProcessEventsUntil([] { return !ShownDialog(QStringLiteral("PromptDialog")); });
    // After a cancel the very same dialog object must still be open, not a rebuilt one.
    EXPECT_EQ(ShownDialog(QStringLiteral("WorkspacesDialog")), dialog.data());
    EXPECT_EQ(RowNames(dialog), QStringList({QStringLiteral("По умолчанию · открыто"), QStringLiteral("Логи")}));

    ButtonNamed(dialog, QStringLiteral("Переименовать: Логи"))->click();
    Answer(QStringLiteral("PromptDialog"), QStringLiteral("PromptOk"), QStringLiteral("Сервер"));
    // Waits for a dialog other than the first; the old one alone would satisfy a search by name
    // before the list was rebuilt.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        QDialog* shown = ShownDialog(QStringLiteral("WorkspacesDialog"));
        return shown && shown != dialog.data();
    }));
    EXPECT_EQ(RowNames(ShownDialog(QStringLiteral("WorkspacesDialog"))),
              QStringList({QStringLiteral("По умолчанию · открыто"), QStringLiteral("Сервер")}));
    // Loaded from the store to show that the new name was saved and not just displayed. Index 0 is
    // the default workspace.
    EXPECT_EQ(window->Session()->CatalogStore().Load({}).Workspaces->at(1).Name, QStringLiteral("Сервер"));
}

TEST_F(WorkspaceDialogsTest, CreationShowsTheStoresRefusalAndSwitchesToWhatItCreated)
{
    MainWindow* window = MakeWindow();
    window->Run([window] { return SessionsOf(window).Dialogs().ShowCreateWorkspaceAsync(); });
    QDialog* dialog = WaitDialog(QStringLiteral("CreateWorkspaceDialog"));
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>(QStringLiteral("WorkspaceNameInput"))->setText(QStringLiteral("Логи"));
    // The empty symbol is what gets refused; the name is already valid, so picking a symbol later
    // is enough for the same dialog to succeed.
    dialog->findChild<QLineEdit*>(QStringLiteral("WorkspaceSymbolInput"))->setText(QString());
    auto* create = dialog->findChild<QPushButton*>(QStringLiteral("WorkspaceCreate"));
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("WorkspaceCreateError"));
    create->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return error->isVisible(); }));
    EXPECT_FALSE(error->text().isEmpty());
    // The button has to work again after the refusal, because the test clicks it a second time
    // below.
    EXPECT_TRUE(create->isEnabled());
    EXPECT_EQ(window->Session()->CatalogStore().Load({}).Workspaces->size(), 1u);

    // A swatch and a symbol button: the store gets the colour and symbol, and the window switches.
    qobject_cast<QAbstractButton*>(dialog->findChild<QWidget*>(QStringLiteral("WorkspaceColor-F18A83")))->click();
    ButtonNamed(dialog, QStringLiteral("Символ ★"))->click();
    create->click();
    // The change of workspace is the last visible step of a creation, so the new entry can be read
    // from the catalogue after it.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->WorkspaceId() != QStringLiteral("default"); }));
    const auto& created = window->Session()->Catalog->Workspaces->back();
    EXPECT_EQ(created.Name, QStringLiteral("Логи"));
    EXPECT_EQ(created.Symbol, QStringLiteral("★"));
    EXPECT_EQ(created.Color, QStringLiteral("#F18A83"));
    EXPECT_EQ(window->WorkspaceId(), created.Id);
    EXPECT_EQ(window->WorkspaceBadgeSymbol->text(), QStringLiteral("★"));
}

// The swatches, "+" and the exact picker: every way of choosing a colour reaches the swatches'
// marks and the colour the store gets; every word the picker shows is the program's Russian.
TEST_F(WorkspaceDialogsTest, TheColourPickerSpeaksRussianAndDrivesTheSwatches)
{
    MainWindow* window = MakeWindow();
    window->Run([window] { return SessionsOf(window).Dialogs().ShowCreateWorkspaceAsync(); });
    QDialog* dialog = WaitDialog(QStringLiteral("CreateWorkspaceDialog"));
    ASSERT_TRUE(dialog);
    auto* picker = dialog->findChild<Demo::WorkspaceColorPicker*>(QStringLiteral("WorkspaceColorInput"));
    ASSERT_TRUE(picker);
    auto* custom = qobject_cast<QAbstractButton*>(dialog->findChild<QWidget*>(QStringLiteral("WorkspaceCustomColor")));
    auto swatch = [dialog](const QString& hex) {
        return qobject_cast<QAbstractButton*>(dialog->findChild<QWidget*>(QStringLiteral("WorkspaceColor-") + hex));
    };
    // Collects every checked swatch, not just the first, so two marks at once would fail the
    // comparison. An empty list means a colour outside the palette.
    auto checked = [dialog] {
        QStringList names;
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
            if (button->objectName().startsWith(QStringLiteral("WorkspaceColor-")) && button->isChecked())
                names.append(button->accessibleName());
        return names;
    };
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(checked(), QStringList{QStringLiteral("Синий")});

    // Whatever the picker shows or says aloud is Russian (the code's "#" and digits aside).
    custom->click();
    ASSERT_TRUE(picker->isVisible());
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (QWidget* part : picker->findChildren<QWidget*>()) {
        // The text of the code field is left out on purpose of the check: it is neither a label
        // nor a button, and a hex code may well contain the letters A to F.
        QStringList words{part->accessibleName(), part->toolTip()};
        if (auto* label = qobject_cast<QLabel*>(part))
            words.append(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(part))
            words.append(button->text());
        for (const QString& word : words)
            EXPECT_FALSE(word.contains(latin)) << part->metaObject()->className() << ": " << word.toStdString();
    }

    struct Case
    {
        const char* Why;
        std::function<void()> Choose;
        QString Color;
        QStringList Checked;
    };
    QLineEdit* code = picker->Code();
    // The cases run in order on one picker, and some start from the colour the previous one left.
    // #F18A83 has the brightness F1, or 241, so the corner click gives #F10000. Setting the
    // brightness to 128, hex 80, turns that into #800000, and two key presses to the right then
    // move the hue from 0 to 2.
    const std::vector<Case> cases{
        {"a code typed into the picker", [code] { code->clear(); TypeInto(code, QStringLiteral("#12ab56")); },
         QStringLiteral("#12AB56"), {}},
        {"a code naming a palette colour", [code] { code->clear(); TypeInto(code, QStringLiteral("f18a83")); },
         QStringLiteral("#F18A83"), {QStringLiteral("Красный")}},
        {"the field's top left corner, at the brightness of that red", [picker] {
             // The field's left edge is hue 0 and its top is full saturation, while the brightness
             // comes from the separate slider and is kept.
             ClickAt(picker->Field(), QPoint(3, 3));
         }, QStringLiteral("#F10000"), {}},
        {"the brightness at half", [picker] { picker->Brightness()->setValue(128); }, QStringLiteral("#800000"), {}},
        {"two steps right in the field, from the keyboard", [picker] {
             picker->Field()->setFocus();
             PressKey(picker->Field(), Qt::Key_Right);
             PressKey(picker->Field(), Qt::Key_Right);
         }, QColor::fromHsv(2, 255, 128).name().toUpper(), {}},
        {"a swatch", [&] { swatch(QStringLiteral("60D4CD"))->click(); }, QStringLiteral("#60D4CD"),
         {QStringLiteral("Бирюзовый")}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Why);
        test.Choose();
        // One colour is checked in three places: the picker's value, the marks on the swatches and
        // the code field, which may keep the letter case that was typed.
        EXPECT_EQ(Demo::WorkspaceBadges::RgbHex(picker->currentColor()), test.Color);
        EXPECT_EQ(checked(), test.Checked);
        EXPECT_EQ(code->text().toUpper(), test.Color);
    }
    // The swatch hid the picker; "+" shows it again and hides it.
    EXPECT_FALSE(picker->isVisible());
    custom->click();
    EXPECT_TRUE(picker->isVisible());
    custom->click();
    EXPECT_FALSE(picker->isVisible());

    // The store gets the colour the picker holds.
    custom->click();
    // Cleared first, since typing adds to the text already in the field. The mixed case is
    // deliberate: "#0a0B0c" has to reach the catalogue as "#0A0B0C".
    code->clear();
    TypeInto(code, QStringLiteral("#0a0B0c"));
    // The symbol field stays as the dialog opened it, and creation succeeds with that.
    dialog->findChild<QLineEdit*>(QStringLiteral("WorkspaceNameInput"))->setText(QStringLiteral("Цвет"));
    dialog->findChild<QPushButton*>(QStringLiteral("WorkspaceCreate"))->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->WorkspaceId() != QStringLiteral("default"); }));
    EXPECT_EQ(window->Session()->Catalog->Workspaces->back().Color, QStringLiteral("#0A0B0C"));
}

TEST_F(WorkspaceDialogsTest, DeletionAsksUnderTheHistoryLimitAndRefusesWhatItMustNotDelete)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    Demo::WorkspaceDialogs& dialogs = SessionsOf(window).Dialogs();
    // A copy, because the catalogue it comes from can be replaced while the dialogs are at work.
    const Demo::WorkspaceEntry entry = window->Session()->Catalog->Workspaces->at(1);

    // The limit decides what the question promises: 0 keeps no history, so the deletion is final;
    // -1 allows restoring with no number given; 3 names the three latest as the most that are
    // kept.
    EXPECT_TRUE(Demo::WorkspaceDialogs::DeletionText(QStringLiteral("Логи"), 0).contains(QStringLiteral("нельзя будет восстановить")));
    EXPECT_TRUE(Demo::WorkspaceDialogs::DeletionText(QStringLiteral("Логи"), -1).contains(QStringLiteral("можно будет восстановить")));
    EXPECT_TRUE(Demo::WorkspaceDialogs::DeletionText(QStringLiteral("Логи"), 3).contains(QStringLiteral("не более 3 последних")));

    // Shown by another window: refused before any question.
    MainWindow* other = MakeWindow(true, window->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    Switch(other, logs);
    window->Run([&dialogs, entry] { return dialogs.DeleteWorkspaceAsync(entry, nullptr); });
    // The refusal is waited for first, so the missing question below means that none was asked and
    // not that it was still to come.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->StatusText() == Demo::WorkspaceDialogs::ShownElsewhereMessage; }));
    EXPECT_FALSE(ShownDialog(QStringLiteral("DeleteWorkspaceQuestion")));
    // Moving the other window away lifts the refusal and also leaves a cached view of the
    // workspace in it, which the last part of the test needs.
    Switch(other, QStringLiteral("default"));

    // The limit changes between the question and the deletion: nothing is deleted.
    window->Session()->Settings.WorkspaceHistoryLimit = 0;
    window->Run([&dialogs, entry] { return dialogs.DeleteWorkspaceAsync(entry, nullptr); });
    QDialog* question = WaitDialog(QStringLiteral("DeleteWorkspaceQuestion"));
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->findChild<QLabel*>(QStringLiteral("WorkspaceDeleteText"))->text().contains(QStringLiteral("нельзя будет восстановить")));
    // The question was asked under limit 0 and said the deletion was final. With 5 that is no
    // longer true, so the confirmed answer must not be acted on.
    window->Session()->Settings.WorkspaceHistoryLimit = 5;
    question->findChild<QPushButton*>(QStringLiteral("WorkspaceDeleteConfirm"))->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->StatusText() == Demo::WorkspaceDialogs::LimitChangedMessage; }));
    // Both entries, the default and "Логи", are still in the stored catalogue.
    EXPECT_EQ(window->Session()->CatalogStore().Load({}).Workspaces->size(), 2u);

    // Deleted at last: the other window's cached view goes, and the history offers it back.
    ASSERT_EQ(SessionsOf(other).WorkspaceViews.count(logs), 1u);
    // The same entry for the third time; now no window shows it and the limit stays at 5
    // throughout, so the deletion goes through.
    window->Run([&dialogs, entry] { return dialogs.DeleteWorkspaceAsync(entry, nullptr); });
    Answer(QStringLiteral("DeleteWorkspaceQuestion"), QStringLiteral("WorkspaceDeleteConfirm"));
    QDialog* list = WaitDialog(QStringLiteral("WorkspacesDialog"));
    ASSERT_TRUE(list);
    EXPECT_EQ(SessionsOf(other).WorkspaceViews.count(logs), 0u);
    EXPECT_TRUE(list->findChild<QLabel*>(QStringLiteral("DeletedWorkspacesHeading")));
    ButtonNamed(list, QStringLiteral("Восстановить «Логи»"))->click();
    // The dialog is looked up afresh on each poll, because restoring may replace the list that
    // held the button.
    ASSERT_TRUE(ProcessEventsUntil([] {
        QDialog* shown = ShownDialog(QStringLiteral("WorkspacesDialog"));
        return shown && RowNames(shown).contains(QStringLiteral("Логи"));
    }));
}

TEST_F(WorkspaceDialogsTest, DuplicatingCopiesTheOwnSessionElseThePrimaryOne)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    // Gives the workspace a primary session with one tab; switching back to the default leaves
    // that session stored for the other window to copy from.
    Switch(window, logs);
    window->AddUntitledTab(QStringLiteral("primary text"), true);
    Switch(window, QStringLiteral("default"));
    // A further window that never showed the workspace: its own storage has no checkpoint.
    MainWindow* other = MakeWindow(true, window->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    const Demo::WorkspaceEntry entry = window->Session()->Catalog->Workspaces->at(1);
    other->Run([other, entry] { return SessionsOf(other).Dialogs().DuplicateWorkspaceAsync(entry, nullptr); });
    // The prompt is accepted with the name it suggests, which the next check expects to be "Логи
    // (копия)".
    Answer(QStringLiteral("PromptDialog"), QStringLiteral("PromptOk"));
    // Both conditions are needed: a new workspace id alone does not say that the switch has ended
    // and the tabs are in place.
    ASSERT_TRUE(ProcessEventsUntil([&] { return other->WorkspaceId() != QStringLiteral("default") && !other->IsSwitchingWorkspace(); }));
    EXPECT_EQ(window->Session()->Catalog->Workspaces->back().Name, QStringLiteral("Логи (копия)"));
    ASSERT_EQ(other->TabsById().size(), 1u);
    MainWindow::WorkTab* copied = other->TabsById().begin()->second.get();
    // The tab can exist before its text has been loaded, so the document is waited for before it
    // is read.
    ASSERT_TRUE(ProcessEventsUntil([&] { return copied->Document != nullptr; }));
    EXPECT_EQ(copied->Document->Text(), QStringLiteral("primary text"));

    // A workspace that never had a session duplicates into an empty one.
    const QString fresh = AddWorkspace(window, QStringLiteral("Пусто"));
    const Demo::WorkspaceEntry empty = window->Session()->Catalog->Workspaces->back();
    // Makes sure that the last entry is the workspace just added, since the duplication below
    // works from that entry.
    ASSERT_EQ(empty.Id, fresh);
    window->Run([window, empty] { return SessionsOf(window).Dialogs().DuplicateWorkspaceAsync(empty, nullptr); });
    Answer(QStringLiteral("PromptDialog"), QStringLiteral("PromptOk"));
    // This window has been on the default workspace since its last switch, so the condition cannot
    // be true before the duplicate opens.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->WorkspaceId() != QStringLiteral("default") && !window->IsSwitchingWorkspace(); }));
    EXPECT_TRUE(window->TabsById().empty());
    // A workspace without a checkpoint counts as empty, not as a failed read, so no such message
    // may appear.
    EXPECT_FALSE(window->StatusText().contains(QStringLiteral("не удалось прочитать")));
}

TEST_F(WorkspaceDialogsTest, ANewWindowOnAWorkspaceASecondaryWindowShowsCopiesThatWindowsSession)
{
    MainWindow* window = MakeWindow();
    const QString logs = AddWorkspace(window, QStringLiteral("Логи"));
    Switch(window, logs);
    window->AddUntitledTab(QStringLiteral("primary text"), true);
    Switch(window, QStringLiteral("default"));
    MainWindow* other = MakeWindow(true, window->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    // The second window's session for this workspace starts from the primary one, so the tab added
    // next makes two, against one in the primary.
    Switch(other, logs);
    other->AddUntitledTab(QStringLiteral("secondary text"), true);
    MainWindow* created = nullptr;
    // The handler is how the test gets hold of a window that the program creates by itself.
    MainWindow::SetWindowCreatedHandler([&created](MainWindow* made) { created = made; });
    Wait(SessionsOf(other).Dialogs().OpenWorkspaceWindowAsync(logs));
    // The handler writes to a local variable of this test, so it has to be removed before that
    // variable goes away.
    MainWindow::SetWindowCreatedHandler(nullptr);
    ASSERT_TRUE(created);
    ASSERT_TRUE(ProcessEventsUntil([&] { return created->IsOpened(); }));
    EXPECT_EQ(created->WorkspaceId(), logs);
    // The primary session holds one tab; the secondary window's holds both.
    EXPECT_EQ(created->TabsById().size(), 2u);
    // Each window has its own key, even when two of them show the same workspace.
    EXPECT_NE(created->WindowKey(), other->WindowKey());
}

// "Файл → Новое окно" opens the same window as the workspaces dialog: the catalogue on disk
// assigns its key to the workspace (the next start, also after a crash, reopens it) and its
// session starts as a copy of the window's own.
TEST_F(WorkspaceDialogsTest, TheFileMenusNewWindowIsAWindowOfTheWorkspaceTheCatalogueRecords)
{
    MainWindow* window = MakeWindow();
    window->AddUntitledTab(QStringLiteral("first window's text"), true);
    QAction* command = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->objectName() == QStringLiteral("NewWindowCommand"))
            command = action;
    ASSERT_TRUE(command);
    MainWindow* created = nullptr;
    MainWindow::SetWindowCreatedHandler([&created](MainWindow* made) { created = made; });
    command->trigger();
    // The result is kept in a variable so that the handler can be removed before the assertion,
    // which would leave the test at once and keep a handler pointing at a dead local.
    const bool opened = ProcessEventsUntil([&] { return created && created->IsOpened(); });
    MainWindow::SetWindowCreatedHandler(nullptr);
    ASSERT_TRUE(opened) << window->StatusText().toStdString();
    EXPECT_EQ(created->WorkspaceId(), QStringLiteral("default"));
    EXPECT_NE(created->WindowKey(), window->WindowKey());

    // Loaded from the store and not taken from the session, since a later start of the program can
    // only go by what was saved. The copy also has to outlive the pointer that the lookup below
    // returns into it.
    const Demo::WorkspaceCatalog stored = window->Session()->CatalogStore().Load({});
    ASSERT_TRUE(stored.WindowAssignments);
    const QString* assigned = Demo::FindWindowAssignment(*stored.WindowAssignments, created->WindowKey());
    ASSERT_TRUE(assigned) << created->WindowKey().toStdString();
    EXPECT_EQ(*assigned, QStringLiteral("default"));
    EXPECT_TRUE(created->HasRestorableWindowAssignment());

    // Different storage objects show that the tab below is a copy and that the two windows do not
    // share one session storage.
    EXPECT_NE(&created->SessionStorage(), &window->SessionStorage());
    ASSERT_EQ(created->TabsById().size(), 1u);
    MainWindow::WorkTab* copied = created->TabsById().begin()->second.get();
    ASSERT_TRUE(ProcessEventsUntil([&] { return copied->Document != nullptr; }));
    EXPECT_EQ(copied->Document->Text(), QStringLiteral("first window's text"));
}

} // namespace
} // namespace Velkaris::Testing
