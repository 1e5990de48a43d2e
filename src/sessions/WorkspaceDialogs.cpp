/*
 * Fills the title bar's workspace menu and runs the dialogs that list, create, duplicate, rename,
 * delete and restore workspaces or open one in a further window. The commands are coroutines on
 * the window's thread: they send catalogue work to the pool, check that the window still exists
 * when they resume, and then publish the new catalogue through WorkspaceCopying. Duplicating and
 * saving the current state both go through MakeWorkspaceCopyAsync, which removes a copy that
 * failed halfway. Opening a window and deleting hold the session's workspace gate, so the two
 * cannot overlap.
 */
#include "sessions/WorkspaceDialogs.h"

#include "platform/Errors.h"
#include "platform/Pool.h"
#include "sessions/WindowSessions.h"
#include "sessions/WorkspaceColorPicker.h"
#include "sessions/WorkspaceCopying.h"
#include "sessions/WorkspaceSwitching.h"
#include "storage/StorageService.h"
#include "storage/WorkspaceCatalogStore.h"
#include "tabs/DocumentTabs.h"
#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "window/AsyncSemaphore.h"
#include "window/AsyncSlot.h"
#include "ui/DialogAnswer.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceBadge.h"
#include "window/WorkspaceSession.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace Velkaris::Demo {

namespace {

// A null colour string stands for an entry without a colour of its own, which the badge functions
// take as nullopt.
std::optional<QString> DialogsColorOf(const WorkspaceEntry& entry)
{
    return entry.Color.isNull() ? std::nullopt : std::optional<QString>(entry.Color);
}

QString DialogsSymbolOf(const WorkspaceEntry& entry)
{
    return entry.Symbol.isEmpty() ? WorkspaceBadges::NoSymbol : entry.Symbol;
}

QIcon DialogsBadgeIcon(const QString& symbol, const std::optional<QString>& color, qreal ratio)
{
    return QIcon(WorkspaceBadges::Paint(symbol, color, 23, ratio));
}

QIcon DialogsSwatchIcon(const QColor& color)
{
    QPixmap dot(18, 18);
    // A new pixmap has undefined contents, so it is cleared before the round dot is drawn;
    // otherwise its corners could show anything.
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, 18, 18));
    return QIcon(dot);
}

// Closes a dialog that may already have gone.
void DialogsClose(const QPointer<QWidget>& dialog)
{
    // The cast gives null for a cleared pointer as well as for a widget that is no dialog. done()
    // hides the dialog and so ends the wait of the coroutine that showed it.
    if (auto* shown = qobject_cast<QDialog*>(dialog.data()))
        shown->done(QDialog::Accepted);
}

// Only a Platform::Error carries a text meant for the user; anything else gives the general
// internal error status. The pointer must not be null, as std::rethrow_exception requires.
QString DialogsMessageOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Platform::Error& failure) {
        return failure.Message();
    } catch (...) {
        return MainWindow::InternalErrorStatus;
    }
}

} // namespace

// --- The title bar's menu --------------------------------------------------------------------

WorkspaceDialogs::~WorkspaceDialogs()
{
    // The handler captures this but is tied to the menu's lifetime, so it has to be cut here or an
    // opening menu could call into a destroyed object.
    QObject::disconnect(m_menuOpening);
}

// Only marks the menu as out of date; the items are built when it next opens. Repeated calls
// between two openings therefore cost one rebuild.
void WorkspaceDialogs::PopulateWorkspaceMenu()
{
    MainWindow& window = m_owner.Window();
    QMenu* menu = window.WorkspaceMenuButton ? window.WorkspaceMenuButton->menu() : nullptr;
    if (!menu)
        return;
    m_menuStale = true;
    // Connected once and remembered, since a second connection would run the handler twice for
    // each opening.
    if (!m_menuOpening)
        m_menuOpening = QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
            if (m_menuStale)
                FillWorkspaceMenu(*menu);
        });
    // A menu already on the screen sends no further aboutToShow, so it has to be filled at once.
    if (menu->isVisible())
        FillWorkspaceMenu(*menu);
}

void WorkspaceDialogs::FillWorkspaceMenu(QMenu& opening)
{
    m_menuStale = false;
    MainWindow& window = m_owner.Window();
    QMenu* menu = &opening;
    // clear() deletes the actions the menu owns, including one that may be delivering its click,
    // which is why the commands below are queued.
    menu->clear();
    QPointer<MainWindow> self(&window);
    const qreal ratio = window.devicePixelRatioF();
    auto run = [self](std::function<QCoro::Task<>(WindowSessions&)> command) {
        // Started from the event loop: the command rebuilds this very menu, whose item is
        // still delivering its click.
        return [self, command] {
            QMetaObject::invokeMethod(
                self.data(),
                [self, command] {
                    // The window may close between the click and the queued call.
                    if (!self)
                        return;
                    MainWindow* target = self.data();
                    target->Run([target, command]() -> QCoro::Task<> {
                        // The sessions object is looked up when the command runs, not captured
                        // when the menu is built.
                        if (WindowSessions* sessions = WindowSessions::Of(*target))
                            co_await command(*sessions);
                    });
                },
                Qt::QueuedConnection);
        };
    };
    const std::shared_ptr<WorkspaceCatalog> catalog = window.Session()->Catalog;
    if (catalog && catalog->Workspaces)
        for (const WorkspaceEntry& entry : *catalog->Workspaces) {
            // An empty window shows no workspace, so its WorkspaceId alone must not mark an entry
            // as open.
            const bool current = !window.IsEmptyWindow() && entry.Id == window.WorkspaceId();
            const QString header = entry.Name + (current ? QStringLiteral(" · открыто") : QString());
            // A long name is cut to MenuNameWidth so that it cannot stretch the menu; the tooltip
            // below carries it whole.
            const QString shown = menu->fontMetrics().elidedText(header, Qt::ElideRight, MenuNameWidth);
            const QString id = entry.Id;
            QAction* item = MainWindow::Command(
                shown, run([id](WindowSessions& sessions) { return sessions.Switching().SwitchWorkspaceAsync(id); }),
                menu);
            item->setData(id);
            item->setToolTip(entry.Name);
            item->setIcon(DialogsBadgeIcon(DialogsSymbolOf(entry), DialogsColorOf(entry), ratio));
            // The open workspace stays in the list as a marker, but it cannot be chosen again.
            item->setEnabled(!current);
            menu->addAction(item);
        }
    // Only the primary window offers the empty state; windows opened further on a workspace have
    // other keys and do not get this item.
    if (window.WindowKey() == QStringLiteral("primary")) {
        const bool empty = window.IsEmptyWindow();
        QAction* item = MainWindow::Command(
            empty ? QStringLiteral("Пустое окно · открыто") : QStringLiteral("Пустое окно"),
            run([](WindowSessions& sessions) { return sessions.Switching().EnterEmptyStartupAsync(); }), menu);
        item->setData(WorkspaceSwitching::EmptyWindowId);
        item->setIcon(DialogsBadgeIcon(WorkspaceBadges::EmptyWindowSymbol, std::nullopt, ratio));
        item->setEnabled(!empty);
        menu->addAction(item);
    }
    menu->addSeparator();
    menu->addAction(MainWindow::Command(
        QStringLiteral("Новая рабочая область…"),
        run([](WindowSessions& sessions) { return sessions.Dialogs().ShowCreateWorkspaceAsync(); }), menu));
    menu->addAction(MainWindow::Command(
        QStringLiteral("Управление…"),
        run([](WindowSessions& sessions) { return sessions.Dialogs().ShowWorkspacesAsync(); }), menu));
}

// --- The workspaces dialog -------------------------------------------------------------------

QCoro::Task<> WorkspaceDialogs::ShowWorkspacesAsync()
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    QCoro::Task<> ensure = WorkspaceCopying::EnsureCatalogAsync(window);
    co_await std::move(ensure);
    // Loading the catalogue may take a while, and a window that began to close meanwhile must not
    // get a new modal dialog.
    if (!self || window.IsClosing() || window.IsClosed())
        co_return;
    // The rows belong to this catalogue object. A later publish replaces the session's pointer but
    // not these rows, so actions that change the list close the dialog and open a new one.
    const std::shared_ptr<WorkspaceCatalog> catalog = window.Session()->Catalog;

    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel({});
    panel->setSpacing(8);
    content->setLayout(panel);
    QPointer<QDialog> dialog = MainWindow::Dialog(QStringLiteral("Рабочие пространства"), content, 720, true, &window);
    dialog->setObjectName(QStringLiteral("WorkspacesDialog"));
    // The actions below hold the dialog weakly, since the user may close it while one of them
    // still runs.
    QPointer<QWidget> owner(dialog.data());

    // Each action runs through the window's guard: its failure goes to the status line and
    // the dialog stays as it was.
    auto run = [self](std::function<QCoro::Task<>(MainWindow&, WindowSessions&)> action) {
        return [self, action] {
            if (!self)
                return;
            MainWindow* target = self.data();
            target->Run([target, action]() -> QCoro::Task<> {
                if (WindowSessions* sessions = WindowSessions::Of(*target))
                    co_await action(*target, *sessions);
            });
        };
    };
    // Starts the new dialog as a run of its own, so the action that asked for it can finish and
    // does not wait until that dialog closes.
    auto reopen = [](MainWindow& target) {
        target.Run([&target]() -> QCoro::Task<> {
            if (WindowSessions* sessions = WindowSessions::Of(target))
                co_await sessions->Dialogs().ShowWorkspacesAsync();
        });
    };

    if (catalog && catalog->Workspaces)
        for (const WorkspaceEntry& entry : *catalog->Workspaces) {
            const bool current = !window.IsEmptyWindow() && entry.Id == window.WorkspaceId();
            auto* name = new ElidedLabel();
            name->SetText(entry.Name + (current ? QStringLiteral(" · открыто") : QString()));
            name->setAccessibleName(name->Text());
            QFont font = name->font();
            font.setWeight(current ? QFont::DemiBold : QFont::Normal);
            name->setFont(font);
            name->setObjectName(QStringLiteral("WorkspaceRowName"));
            QWidget* badge = WorkspaceBadges::CreateWorkspaceBadge(DialogsSymbolOf(entry), DialogsColorOf(entry), 23);
            const QString id = entry.Id;
            QList<QPushButton*> buttons;
            // The dialog closes only after the switch has returned; an exception skips
            // DialogsClose and leaves the list open for another try.
            buttons.append(MainWindow::Button(QStringLiteral("Переключить"),
                                              run([id, owner](MainWindow&, WindowSessions& sessions) -> QCoro::Task<> {
                                                  co_await sessions.Switching().SwitchWorkspaceAsync(id);
                                                  DialogsClose(owner);
                                              })));
            buttons.append(MainWindow::Button(QStringLiteral("Новое окно"),
                                              run([id, owner](MainWindow&, WindowSessions& sessions) -> QCoro::Task<> {
                                                  co_await sessions.Dialogs().OpenWorkspaceWindowAsync(id);
                                                  DialogsClose(owner);
                                              })));
            buttons.append(MainWindow::Button(QStringLiteral("Дублировать…"),
                                              run([entry, owner](MainWindow&, WindowSessions& sessions) {
                                                  return sessions.Dialogs().DuplicateWorkspaceAsync(entry, owner);
                                              })));
            // The default workspace gets neither renaming nor deletion, so its row has three
            // buttons where the others have five.
            if (id != QLatin1String(WorkspaceCatalogStore::DefaultWorkspaceId)) {
                buttons.append(MainWindow::Button(
                    QStringLiteral("Переименовать"),
                    run([entry, owner, reopen](MainWindow& target, WindowSessions&) -> QCoro::Task<> {
                        QPointer<MainWindow> alive(&target);
                        QCoro::Task<std::optional<QString>> prompt = target.PromptAsync(
                            QStringLiteral("Переименовать пространство"), QStringLiteral("Новое имя"), entry.Name);
                        const std::optional<QString> entered = co_await std::move(prompt);
                        // An empty answer means the prompt was cancelled, and nothing has been
                        // written yet.
                        if (!alive || !entered)
                            co_return;
                        WorkspaceCatalogStore* store = &target.Session()->CatalogStore();
                        const std::stop_token token = target.WindowToken();
                        // The pool job and this coroutine share the result through a shared_ptr,
                        // so the job has a valid place to write even when the coroutine's frame
                        // goes first.
                        auto renamed = std::make_shared<WorkspaceCatalog>();
                        const QString renamedId = entry.Id;
                        const QString newName = *entered;
                        // The rename and the fresh load form one job, so the published catalogue
                        // is read after the new name has been stored.
                        auto rename = [store, renamedId, newName, token, renamed] {
                            store->Rename(renamedId, newName, token);
                            *renamed = store->Load(token);
                        };
                        co_await Platform::RunOnPool(rename);
                        if (!alive)
                            co_return;
                        // Publishing has to come before reopen, because the new dialog builds its
                        // rows from the session's catalogue.
                        WorkspaceCopying::PublishWorkspaceCatalog(target, *renamed);
                        DialogsClose(owner);
                        reopen(target);
                    })));
                buttons.append(MainWindow::Button(QStringLiteral("Удалить"),
                                                  run([entry, owner](MainWindow&, WindowSessions& sessions) {
                                                      return sessions.Dialogs().DeleteWorkspaceAsync(entry, owner);
                                                  })));
            }
            auto* actions = new QWidget();
            auto* actionLayout = new QGridLayout(actions);
            actionLayout->setContentsMargins(0, 0, 0, 0);
            actionLayout->setHorizontalSpacing(5);
            actionLayout->setVerticalSpacing(4);
            for (int i = 0; i < buttons.size(); ++i) {
                MainWindow::FocusButton(buttons[i], false);
                buttons[i]->setObjectName(QStringLiteral("WorkspaceRowAction"));
                // The same captions repeat in each row, so the accessible name adds the workspace
                // they act on.
                buttons[i]->setAccessibleName(buttons[i]->text() + QStringLiteral(": ") + entry.Name);
                // Three buttons to a line: the fourth, with index 3, lands in row 1, column 0.
                actionLayout->addWidget(buttons[i], i / 3, i % 3);
            }
            auto* row = new ThemedBox();
            row->setObjectName(QStringLiteral("WorkspaceRow"));
            // The colours are given as functions, so they can be looked up again in the current
            // theme instead of being fixed when the row is made.
            row->SetBackground([] { return FocusTheme::State().Deep.Color(); });
            row->SetBorder([] { return FocusTheme::State().Border.Color(); }, QMargins(1, 1, 1, 1));
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(9, 9, 9, 9);
            rowLayout->setSpacing(10);
            auto* start = new QHBoxLayout();
            start->setSpacing(8);
            start->addWidget(badge, 0, Qt::AlignVCenter);
            start->addWidget(name, 1, Qt::AlignVCenter);
            rowLayout->addLayout(start, 1);
            rowLayout->addWidget(actions, 0);
            panel->addWidget(row);
        }

    QPushButton* saveCurrent = MainWindow::FocusButton(
        MainWindow::Button(QStringLiteral("Сохранить текущее как…"),
                           run([owner](MainWindow& target, WindowSessions& sessions) -> QCoro::Task<> {
                               QPointer<MainWindow> alive(&target);
                               QCoro::Task<std::optional<QString>> prompt = target.PromptAsync(
                                   QStringLiteral("Новое рабочее пространство"), QStringLiteral("Имя пространства"),
                                   QString());
                               const std::optional<QString> name = co_await std::move(prompt);
                               if (!alive || !name)
                                   co_return;
                               // The name is used only after the window check, and the dialog
                               // closes after the copy has been made and switched to, so a failure
                               // leaves it open.
                               co_await sessions.Dialogs().CreateWorkspaceFromCurrentAsync(*name);
                               DialogsClose(owner);
                           })),
        true);
    saveCurrent->setObjectName(QStringLiteral("WorkspaceSaveCurrent"));
    panel->addWidget(MainWindow::Row({saveCurrent}));

    if (catalog && catalog->DeletedWorkspaces && !catalog->DeletedWorkspaces->empty()) {
        auto* heading = new QLabel(QStringLiteral("Удалённые пространства"));
        heading->setObjectName(QStringLiteral("DeletedWorkspacesHeading"));
        QFont font = heading->font();
        font.setWeight(QFont::DemiBold);
        heading->setFont(font);
        heading->setContentsMargins(0, 10, 0, 0);
        panel->addWidget(heading);
        for (const DeletedWorkspaceEntry& deleted : *catalog->DeletedWorkspaces) {
            // A history entry without its workspace has neither a name to show nor an Id to
            // restore.
            if (!deleted.Workspace)
                continue;
            const QString id = deleted.Workspace->Id;
            QPushButton* restore = MainWindow::FocusButton(
                MainWindow::Button(
                    QStringLiteral("Восстановить «") + deleted.Workspace->Name + QStringLiteral("»"),
                    run([id, owner, reopen](MainWindow& target, WindowSessions&) -> QCoro::Task<> {
                        QPointer<MainWindow> alive(&target);
                        WorkspaceCatalogStore* store = &target.Session()->CatalogStore();
                        const std::stop_token token = target.WindowToken();
                        auto restored = std::make_shared<WorkspaceCatalog>();
                        // RestoreDeleted returns the changed catalogue itself, so unlike renaming
                        // this needs no separate load.
                        auto restoreDeleted = [store, id, token, restored] {
                            *restored = store->RestoreDeleted(id, token);
                        };
                        co_await Platform::RunOnPool(restoreDeleted);
                        if (!alive)
                            co_return;
                        WorkspaceCopying::PublishWorkspaceCatalog(target, *restored);
                        DialogsClose(owner);
                        reopen(target);
                    })),
                false);
            restore->setObjectName(QStringLiteral("WorkspaceRestore"));
            panel->addWidget(MainWindow::Row({restore}));
        }
    }

    QPushButton* close = MainWindow::FocusButton(MainWindow::Button(QStringLiteral("Закрыть"), [owner] {
                                                     if (auto* shown = qobject_cast<QDialog*>(owner.data()))
                                                         shown->done(QDialog::Rejected);
                                                 }),
                                                 false);
    close->setObjectName(QStringLiteral("WorkspacesClose"));
    panel->addWidget(MainWindow::Row({close}));
    panel->addStretch(1);

    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    // Tall enough for the whole list when the screen allows (the dialog's scroll area alone
    // would ask for a few rows); measured once shown, when the rows have their style.
    dialog->resize(dialog->width(), std::clamp(content->sizeHint().height() + 56, dialog->minimumHeight(), 720));
    DialogAnswer closed{dialog};
    co_await closed;
    // The dialog may have been destroyed during the wait, for example with its parent window;
    // otherwise it is deleted from the event loop, after its own signal handlers have returned.
    if (dialog)
        dialog->deleteLater();
}

// --- The creation dialog ---------------------------------------------------------------------

QWidget* WorkspaceDialogs::CreateWorkspaceColorPalette(WorkspaceColorPicker* picker)
{
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("WorkspaceColorPalette"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    constexpr int columns = 9;
    QList<QToolButton*> swatches;
    QPointer<WorkspaceColorPicker> target(picker);
    int index = 0;
    for (const WorkspaceBadges::PaletteColor& pair : WorkspaceBadges::Palette()) {
        const QColor color = QColor::fromString(pair.Hex);
        auto* swatch = new QToolButton();
        swatch->setCheckable(true);
        // Compared by RGB value, since QColor's own equality also looks at the colour model.
        swatch->setChecked(picker->currentColor().rgb() == color.rgb());
        swatch->setIcon(DialogsSwatchIcon(color));
        swatch->setIconSize(QSize(18, 18));
        swatch->setAutoRaise(true);
        swatch->setObjectName(QStringLiteral("WorkspaceColor-") + pair.Hex.mid(1));
        swatch->setAccessibleName(pair.Name);
        swatch->setToolTip(pair.Name);
        swatch->setFocusPolicy(Qt::StrongFocus);
        StyleClasses::Add(swatch, QStringLiteral("workspace-swatch"));
        // The click has already toggled the button, so a second click on the chosen swatch
        // unchecks it. The picker sends no signal for an unchanged colour, so the handler has to
        // check the swatch again itself.
        QObject::connect(swatch, &QToolButton::clicked, swatch, [target, swatch, color] {
            if (target) {
                target->setCurrentColor(color);
                // Taking a ready colour puts the exact picker away; the "+" button brings it back.
                target->hide();
            }
            swatch->setChecked(true);
        });
        swatches.append(swatch);
        grid->addWidget(swatch, index / columns, index % columns);
        ++index;
    }
    auto* custom = new QToolButton();
    custom->setText(QStringLiteral("+"));
    QFont font = custom->font();
    font.setPixelSize(17);
    custom->setFont(font);
    custom->setAutoRaise(true);
    custom->setObjectName(QStringLiteral("WorkspaceCustomColor"));
    custom->setAccessibleName(QStringLiteral("Свой цвет"));
    custom->setToolTip(QStringLiteral("Свой цвет"));
    custom->setFocusPolicy(Qt::StrongFocus);
    StyleClasses::Add(custom, QStringLiteral("workspace-swatch"));
    QObject::connect(custom, &QToolButton::clicked, custom, [target] {
        if (target)
            target->setVisible(!target->isVisible());
    });
    // index now counts the swatches, so the "+" takes the next free cell: after 9 swatches that is
    // row 1, column 0.
    grid->addWidget(custom, index / columns, index % columns);
    // The panel is the connection's context and, through the grid, the parent of the swatches, so
    // the captured pointers are not used after it goes. Swatch i matches palette entry i because
    // both follow the same order; a colour outside the palette unchecks them all.
    QObject::connect(picker, &WorkspaceColorPicker::currentColorChanged, panel, [swatches](const QColor& chosen) {
        const auto& palette = WorkspaceBadges::Palette();
        for (int i = 0; i < swatches.size(); ++i)
            swatches[i]->setChecked(QColor::fromString(palette[std::size_t(i)].Hex).rgb() == chosen.rgb());
    });
    return panel;
}

// Collects a name, symbol and colour and creates the workspace while the dialog is still open, so
// an error can be shown beside the input. The entry comes back through a shared slot, and the
// switch to it happens only after the dialog has closed.
QCoro::Task<> WorkspaceDialogs::ShowCreateWorkspaceAsync()
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const QString firstSymbol = MainWindow::WorkspaceSymbols().front();
    const QString firstColor = WorkspaceBadges::Palette().front().Hex;

    auto* nameBox = new QLineEdit();
    nameBox->setMaxLength(80);
    nameBox->setPlaceholderText(QStringLiteral("Например, Разбор логов"));
    nameBox->setObjectName(QStringLiteral("WorkspaceNameInput"));
    nameBox->setAccessibleName(QStringLiteral("Имя рабочей области"));

    // The exact colour, under the swatches: a field, a brightness slider and the code.
    auto* picker = new WorkspaceColorPicker();
    // Set before the palette and the preview are connected: the palette reads this colour to check
    // its first swatch, and the preview is painted with the same one.
    picker->setCurrentColor(QColor::fromString(firstColor));
    picker->setObjectName(QStringLiteral("WorkspaceColorInput"));
    picker->setAccessibleName(QStringLiteral("Точный цвет рамки"));
    picker->setMinimumHeight(260);
    picker->hide();

    auto* symbolBox = new QLineEdit(firstSymbol);
    symbolBox->setFixedWidth(52);
    symbolBox->setMaxLength(32);
    symbolBox->setAlignment(Qt::AlignCenter);
    symbolBox->setObjectName(QStringLiteral("WorkspaceSymbolInput"));
    symbolBox->setAccessibleName(QStringLiteral("Символ рабочего пространства"));

    auto* symbolRow = new QWidget();
    auto* symbolLayout = new QGridLayout(symbolRow);
    symbolLayout->setContentsMargins(0, 0, 0, 0);
    symbolLayout->setHorizontalSpacing(3);
    symbolLayout->setVerticalSpacing(4);
    symbolLayout->addWidget(symbolBox, 0, 0);
    // Column 0 already holds the input box, so the ready symbols start at 1.
    int column = 1;
    for (const QString& symbol : MainWindow::WorkspaceSymbols()) {
        QPushButton* button = MainWindow::FocusButton(
            MainWindow::Button(symbol, [symbolBox, symbol] { symbolBox->setText(symbol); }), false);
        button->setAccessibleName(QStringLiteral("Символ ") + symbol);
        button->setObjectName(QStringLiteral("WorkspaceSymbolChoice"));
        button->setStyleSheet(QStringLiteral("padding: 2px 5px;"));
        symbolLayout->addWidget(button, 0, column++);
    }
    // The empty column after the last button takes all the spare width, which keeps the buttons
    // together on the left.
    symbolLayout->setColumnStretch(column, 1);

    auto* left = new QWidget();
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(5);
    auto* colorLabel = new QLabel(QStringLiteral("Цвет рамки"));
    leftLayout->addWidget(colorLabel);
    leftLayout->addWidget(CreateWorkspaceColorPalette(picker));
    auto* symbolLabel = new QLabel(QStringLiteral("Символ"));
    symbolLabel->setBuddy(symbolBox);
    leftLayout->addWidget(symbolLabel);
    leftLayout->addWidget(symbolRow);

    QWidget* preview = WorkspaceBadges::CreateWorkspaceBadge(firstSymbol, firstColor, 48);
    preview->setObjectName(QStringLiteral("WorkspaceBadgePreview"));
    preview->setAccessibleName(QStringLiteral("Значок рабочего пространства"));
    // The preview needs both parts, so each of these two handlers takes the changed one from its
    // signal and reads the other from its control.
    QObject::connect(picker, &WorkspaceColorPicker::currentColorChanged, preview, [preview, symbolBox](const QColor& color) {
        WorkspaceBadges::SetBadge(preview, symbolBox->text(), WorkspaceBadges::RgbHex(color));
    });
    QObject::connect(symbolBox, &QLineEdit::textChanged, preview, [preview, picker](const QString& text) {
        WorkspaceBadges::SetBadge(preview, text, WorkspaceBadges::RgbHex(picker->currentColor()));
    });

    auto* grid = new QWidget();
    auto* gridLayout = new QHBoxLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(16);
    gridLayout->addWidget(left, 1);
    gridLayout->addWidget(preview, 0, Qt::AlignTop);

    auto* error = new QLabel();
    error->setWordWrap(true);
    error->setObjectName(QStringLiteral("WorkspaceCreateError"));
    QPalette errorPalette = error->palette();
    // The danger colour is read once, when the dialog is built.
    errorPalette.setColor(QPalette::WindowText, FocusTheme::State().Danger.Color());
    error->setPalette(errorPalette);
    error->hide();

    auto* nameLabel = new QLabel(QStringLiteral("Имя"));
    nameLabel->setBuddy(nameBox);
    QPushButton* create = MainWindow::FocusButton(new QPushButton(QStringLiteral("Создать")), true);
    create->setObjectName(QStringLiteral("WorkspaceCreate"));
    QPushButton* cancel = MainWindow::FocusButton(new QPushButton(QStringLiteral("Отмена")), false);
    cancel->setObjectName(QStringLiteral("WorkspaceCreateCancel"));
    // An auto-default button becomes the default one while it has the focus; without this line
    // Enter could move from creating to cancelling.
    cancel->setAutoDefault(false);

    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel({nameLabel, nameBox, grid, picker, error});
    panel->addWidget(MainWindow::Row({create, cancel}));
    content->setLayout(panel);
    QPointer<QDialog> dialog = MainWindow::Dialog(QStringLiteral("Новая рабочая область"), content, 420, true, &window);
    dialog->setObjectName(QStringLiteral("CreateWorkspaceDialog"));
    create->setDefault(true);

    // Stays empty unless the creation succeeds. It is shared because the detached coroutine may
    // still run after this one has gone on.
    auto created = std::make_shared<std::optional<WorkspaceEntry>>();
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Rejected); });
    QObject::connect(create, &QPushButton::clicked, dialog.data(), [&window, self, dialog, nameBox, symbolBox, picker,
                                                                    error, create, cancel, created] {
        if (!self)
            return;
        // Both buttons are blocked while the store works, so one dialog cannot create two
        // workspaces.
        create->setEnabled(false);
        cancel->setEnabled(false);
        error->hide();
        // The coroutine's lambda captures nothing and gets its values as parameters, which are
        // copied into the coroutine's frame. Captures would live in the temporary closure and be
        // gone after the first suspension. Name, symbol and colour are thus fixed at the moment of
        // the click.
        window.Detach([](QPointer<MainWindow> alive, QPointer<QDialog> shown, QString name, QString symbol,
                         QString color, QLabel* errorText, QPushButton* createButton, QPushButton* cancelButton,
                         std::shared_ptr<std::optional<WorkspaceEntry>> result) -> QCoro::Task<> {
            std::exception_ptr failure;
            try {
                // Checked before the pool is used, so a bad symbol throws into the same catch and
                // nothing has been written.
                const QString normalized = WorkspaceCatalogStore::ValidateSymbol(symbol);
                // The plain pointer serves only up to the await below; after it the window is
                // reached through alive again.
                MainWindow* target = alive.data();
                WorkspaceCatalogStore* store = &target->Session()->CatalogStore();
                // The new workspace starts with the theme key of the one this window shows.
                const QString theme = target->GetWorkspaceThemeKey(target->WorkspaceId());
                const std::stop_token token = target->WindowToken();
                auto made = std::make_shared<std::pair<WorkspaceEntry, WorkspaceCatalog>>();
                auto createOnPool = [store, name, theme, normalized, color, token, made] {
                    *made = store->CreateWithCatalog(name, theme, normalized, color, token);
                };
                co_await Platform::RunOnPool(createOnPool);
                if (!alive)
                    co_return;
                // The order matters: the workspace is published and the result stored before
                // done(), because closing the dialog wakes the outer coroutine, which reads the
                // result and switches to that workspace.
                WorkspaceCopying::PublishCreatedWorkspace(*alive, made->first, made->second);
                *result = made->first;
                if (shown)
                    shown->done(QDialog::Accepted);
            } catch (...) {
                failure = std::current_exception();
            }
            // The label and the buttons are plain pointers to the dialog's children, so they may
            // be touched only while the dialog exists.
            if (!shown)
                co_return;
            createButton->setEnabled(true);
            cancelButton->setEnabled(true);
            if (failure) {
                // Errors the user can act on are shown in the dialog, which stays open with the
                // input kept; others leave the coroutine for the window's general handling.
                if (!MainWindow::IsUserError(failure))
                    std::rethrow_exception(failure);
                errorText->setText(DialogsMessageOf(failure));
                errorText->show();
            }
        }(self, dialog, nameBox->text(), symbolBox->text(), WorkspaceBadges::RgbHex(picker->currentColor()), error,
                                   create, cancel, created));
    });

    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    nameBox->setFocus(Qt::OtherFocusReason);
    DialogAnswer closed{dialog};
    co_await closed;
    if (dialog)
        dialog->deleteLater();
    // An empty slot means the dialog closed without a created workspace, so there is nothing to
    // switch to.
    if (!self || !*created)
        co_return;
    const QString id = (*created)->Id;
    QCoro::Task<> switched = m_owner.Switching().SwitchWorkspaceAsync(id);
    co_await std::move(switched);
}

// --- Copies, new windows and deletion --------------------------------------------------------

QCoro::Task<> WorkspaceDialogs::OpenWorkspaceWindowAsync(QString workspaceId)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    QCoro::Task<AsyncSemaphoreGuard> acquire = session->WorkspaceGate().AcquireAsync(window.WindowToken());
    AsyncSemaphoreGuard gate = co_await std::move(acquire);
    if (!self)
        co_return;
    QCoro::Task<> ensure = WorkspaceCopying::EnsureCatalogAsync(window);
    co_await std::move(ensure);
    if (!self)
        co_return;
    bool known = false;
    if (session->Catalog->Workspaces)
        for (const WorkspaceEntry& entry : *session->Catalog->Workspaces)
            known = known || entry.Id == workspaceId;
    // The Id comes from a list that may have been on the screen for some time, so it is checked
    // against the catalogue once the gate is held.
    if (!known)
        Platform::ThrowError(Platform::ErrorKind::KeyNotFound, WorkspaceSwitching::NotFoundMessage);

    StorageService* source = nullptr;
    // When this window shows the workspace, its live state is saved first and its own storage is
    // the source, so the new window starts from what the user sees now. Otherwise the source is
    // the workspace's "primary" storage.
    if (!window.IsEmptyWindow() && window.WorkspaceId() == workspaceId) {
        QCoro::Task<> save = m_owner.Checkpoints().SaveWorkspaceSessionAsync(nullptr, std::nullopt);
        co_await std::move(save);
        if (!self)
            co_return;
        source = &window.SessionStorage();
    } else {
        source = &session->GetStorage(workspaceId, QStringLiteral("primary"), false);
    }
    // The key is "window:" and 32 hexadecimal digits of a random UUID, so each new window gets a
    // storage key of its own.
    const QString key = QStringLiteral("window:") + QUuid::createUuid().toString(QUuid::Id128);
    StorageService* target = &session->GetStorage(workspaceId, key, false);
    if (target != source) {
        QCoro::Task<> copy = WorkspaceCopying::CopyWorkspaceSessionAsync(window, *source, *target);
        co_await std::move(copy);
        if (!self)
            co_return;
    }
    WorkspaceCatalogStore* store = &session->CatalogStore();
    const std::stop_token token = window.WindowToken();
    auto catalog = std::make_shared<WorkspaceCatalog>();
    // The window's assignment is stored before the reload, so the catalogue put into the session,
    // which the new window is then built on, already contains it.
    auto assign = [store, workspaceId, key, token, catalog] {
        store->SetWindowWorkspace(workspaceId, key, token);
        *catalog = store->Load(token);
    };
    co_await Platform::RunOnPool(assign);
    if (!self)
        co_return;
    session->Catalog = catalog;

    auto* opened = new MainWindow(QStringList(), session, workspaceId, key, false, true);
    // The new window starts with this one's recent files; either lookup may give null, and then
    // the list stays as it is.
    if (DocumentTabs* own = DocumentTabs::Of(window))
        if (DocumentTabs* theirs = DocumentTabs::Of(*opened))
            theirs->RecentFiles = own->RecentFiles;
    // The handler runs before show(), so whatever it sets up is in place when the window first
    // appears.
    if (const auto& created = MainWindow::WindowCreatedHandler())
        created(opened);
    opened->show();
    opened->raise();
    opened->activateWindow();
}

// The entry is taken by value: this coroutine outlives the click and possibly the dialog row it
// came from, so a reference could dangle after the first await.
QCoro::Task<> WorkspaceDialogs::DuplicateWorkspaceAsync(WorkspaceEntry source, QPointer<QWidget> ownerDialog)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    QCoro::Task<std::optional<QString>> prompt = window.PromptAsync(
        QStringLiteral("Дублировать рабочее пространство"), QStringLiteral("Имя копии"), source.Name + QStringLiteral(" (копия)"));
    const std::optional<QString> name = co_await std::move(prompt);
    if (!self || !name)
        co_return;
    // A workspace on show in this window may be ahead of its stored session, so it is saved before
    // it serves as the source.
    if (!window.IsEmptyWindow() && window.WorkspaceId() == source.Id) {
        QCoro::Task<> save = m_owner.Checkpoints().SaveWorkspaceSessionAsync(nullptr, std::nullopt);
        co_await std::move(save);
        if (!self)
            co_return;
    }
    // The workspace need not be the one on show: own is the storage this window's key has in it,
    // and it may hold no session at all. The copy then takes the session from primary.
    StorageService* own = &session->GetStorage(source.Id, window.WindowKey(), window.SharesPrimaryStorage());
    StorageService* primary = &session->GetStorage(source.Id, QStringLiteral("primary"), false);
    StorageService* sessionSource = own->Sessions().HasSessionCheckpoint() ? own : primary;

    const QString theme = window.GetWorkspaceThemeKey(source.Id);
    // The drafts of both storages are wanted whichever one gives the session. Where both are the
    // same storage, CopyWorkspaceAsync drops the repeat.
    QCoro::Task<std::optional<QString>> copy =
        MakeWorkspaceCopyAsync(*name, theme, source.Symbol, source.Color, sessionSource, {primary, own});
    const std::optional<QString> newId = co_await std::move(copy);
    // No Id comes back only when the window has gone; a failed copy throws instead, which skips
    // the lines below and leaves the workspaces dialog open.
    if (!newId)
        co_return;
    DialogsClose(ownerDialog);
    QCoro::Task<> switched = m_owner.Switching().SwitchWorkspaceAsync(*newId);
    co_await std::move(switched);
}

QCoro::Task<> WorkspaceDialogs::CreateWorkspaceFromCurrentAsync(QString name)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    // The copy is made from stored files, so the live state has to be written first or the new
    // workspace would lack the latest changes.
    QCoro::Task<> save = m_owner.Checkpoints().SaveWorkspaceSessionAsync(nullptr, std::nullopt);
    co_await std::move(save);
    if (!self)
        co_return;
    const std::optional<WorkspaceEntry> current = WorkspaceBadges::CurrentWorkspaceEntry(window);
    const QString symbol = current ? current->Symbol : QString();
    const QString color = current ? current->Color : QString();
    const QString theme = window.GetWorkspaceThemeKey(window.WorkspaceId());
    StorageService* own = &window.SessionStorage();
    // An empty window has no workspace whose primary storage could be asked for, so its own
    // storage fills both places.
    StorageService* primary =
        window.IsEmptyWindow() ? own : &session->GetStorage(window.WorkspaceId(), QStringLiteral("primary"), false);
    QCoro::Task<std::optional<QString>> copy = MakeWorkspaceCopyAsync(name, theme, symbol, color, own, {primary, own});
    const std::optional<QString> newId = co_await std::move(copy);
    if (!newId)
        co_return;
    QCoro::Task<> switched = m_owner.Switching().SwitchWorkspaceAsync(*newId);
    co_await std::move(switched);
}

// Creates the catalogue entry first, because the target storages need its Id, and then copies the
// session and the archives. Returns nullopt when the window closes on the way and throws when the
// copy fails. The caller does the switching.
QCoro::Task<std::optional<QString>> WorkspaceDialogs::MakeWorkspaceCopyAsync(QString name, QString theme, QString symbol,
                                                                             QString color, StorageService* source,
                                                                             std::vector<StorageService*> archives)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    // The pool's job holds the session: the window (and with it the store) may go meanwhile.
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    WorkspaceCatalogStore* store = &session->CatalogStore();
    const std::stop_token token = window.WindowToken();
    auto made = std::make_shared<std::pair<WorkspaceEntry, WorkspaceCatalog>>();
    auto create = [session, store, name, theme, symbol, color, token, made] {
        *made = store->CreateWithCatalog(name, theme, symbol, color, token);
    };
    co_await Platform::RunOnPool(create);
    if (!self)
        co_return std::nullopt;
    const QString newId = made->first.Id;
    std::exception_ptr failure;
    // The exception is kept rather than handled in place, since C++ does not allow co_await inside
    // a catch block and the clean-up below has to wait for the pool.
    try {
        QCoro::Task<> copy = WorkspaceCopying::CopyWorkspaceAsync(window, newId, *source, archives);
        co_await std::move(copy);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (failure) {
        // A half-made copy never stays in the catalogue.
        auto discarded = std::make_shared<WorkspaceCatalog>();
        // This job takes no stop token, unlike the others, so a cancelled window does not cancel
        // the clean-up.
        auto discard = [store, newId, discarded] { *discarded = store->DiscardIncompleteCopy(newId); };
        co_await Platform::RunOnPool(discard);
        if (self)
            WorkspaceCopying::PublishWorkspaceCatalog(window, *discarded);
        // The caller still gets the first error once the catalogue is in order again.
        std::rethrow_exception(failure);
    }
    // Published only after the copy is complete, so other windows do not offer a workspace whose
    // files are still being written.
    WorkspaceCopying::PublishCreatedWorkspace(window, made->first, made->second);
    co_return newId;
}

QString WorkspaceDialogs::DeletionText(const QString& name, int historyLimit)
{
    QString text = QStringLiteral("Удалить «") + name + QStringLiteral("»? ");
    // A limit of -1 promises a later restore without naming a number, and 0 warns that this
    // workspace and all earlier copies are lost for good. Any other value goes into the text, so 5
    // reads as "не более 5 последних".
    if (historyLimit == -1)
        text += QStringLiteral("Сохранённые вкладки и черновики можно будет восстановить из истории удалённых пространств.");
    else if (historyLimit == 0)
        text += QStringLiteral("Вкладки и черновики этого пространства нельзя будет восстановить. Все прежние копии "
                               "удалённых пространств тоже будут удалены без возможности восстановления.");
    else
        text += QStringLiteral("В истории останется не более %1 последних удалённых пространств. Более старые копии "
                               "будут удалены без возможности восстановления.")
                    .arg(historyLimit);
    return text;
}

// Asks first, then deletes with both session gates held, and shows the list again. What was true
// before the question may have changed by the answer, so the open windows and the history limit
// are both checked again before the store is touched.
QCoro::Task<> WorkspaceDialogs::DeleteWorkspaceAsync(WorkspaceEntry entry, QPointer<QWidget> ownerDialog)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    // Refuses while any open window shows the workspace, this one included. Capturing entry by
    // reference is possible because the parameter lives in the coroutine's frame as long as the
    // lambda does.
    auto refuseShown = [session, &entry] {
        for (const QPointer<MainWindow>& each : session->Windows)
            if (each && !each->IsClosed() && !each->IsEmptyWindow() && each->WorkspaceId() == entry.Id)
                Platform::ThrowError(Platform::ErrorKind::InvalidOperation, ShownElsewhereMessage);
    };
    refuseShown();
    // Kept as the limit the user was told about; the check below compares the setting with it.
    const int limit = session->Settings.WorkspaceHistoryLimit;

    auto* text = new QLabel(DeletionText(entry.Name, limit));
    text->setWordWrap(true);
    text->setObjectName(QStringLiteral("WorkspaceDeleteText"));
    QPushButton* cancel = MainWindow::FocusButton(new QPushButton(QStringLiteral("Отмена")), false);
    cancel->setObjectName(QStringLiteral("WorkspaceDeleteCancel"));
    QPushButton* confirm = MainWindow::FocusButton(new QPushButton(QStringLiteral("Удалить")), false);
    confirm->setObjectName(QStringLiteral("WorkspaceDeleteConfirm"));
    confirm->setAutoDefault(false);
    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel({text});
    panel->addWidget(MainWindow::Row({cancel, confirm}));
    content->setLayout(panel);
    // The question sits on top of the workspaces dialog while that is still open, otherwise on the
    // window.
    QWidget* parent = ownerDialog ? ownerDialog.data() : static_cast<QWidget*>(&window);
    QPointer<QDialog> dialog = MainWindow::Dialog(QStringLiteral("Удалить рабочее пространство?"), content, 430, true, parent);
    dialog->setObjectName(QStringLiteral("DeleteWorkspaceQuestion"));
    // Enter never confirms a deletion: the cancel button is the default one.
    cancel->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Rejected); });
    QObject::connect(confirm, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Accepted); });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    // The focus starts on cancelling too, so Space does not confirm the deletion either.
    cancel->setFocus(Qt::OtherFocusReason);
    DialogAnswer answered{dialog};
    const int answer = co_await answered;
    if (dialog)
        dialog->deleteLater();
    // Closing the question in any way other than the confirm button leaves everything as it was.
    if (!self || answer != QDialog::Accepted)
        co_return;

    {
        QCoro::Task<AsyncSemaphoreGuard> acquire = session->WorkspaceGate().AcquireAsync(window.WindowToken());
        AsyncSemaphoreGuard workspaceGate = co_await std::move(acquire);
        if (!self)
            co_return;
        // Another window may have opened the workspace while the question was on the screen or the
        // gate was awaited.
        refuseShown();
        // The loop suspends at each save, and windows may open or close meanwhile, so it runs over
        // a copy of guarded pointers.
        const QList<QPointer<MainWindow>> windows = session->Windows;
        for (const QPointer<MainWindow>& each : windows)
            if (each && !each->IsClosed())
                if (WindowSessions* sessions = WindowSessions::Of(*each))
                    if (sessions->WorkspaceViews.contains(entry.Id)) {
                        QCoro::Task<> save = sessions->Checkpoints().SaveWorkspaceSessionAsync(nullptr, std::nullopt);
                        co_await std::move(save);
                        if (!self)
                            co_return;
                    }
        QCoro::Task<AsyncSemaphoreGuard> saveAcquire =
            session->SessionSaveGate().AcquireAsync(window.WindowToken(), {&workspaceGate});
        AsyncSemaphoreGuard saveGate = co_await std::move(saveAcquire);
        if (!self)
            co_return;
        // The question described the consequences of the old limit; with another one the user
        // would have agreed to something else, so the deletion stops.
        if (session->Settings.WorkspaceHistoryLimit != limit)
            Platform::ThrowError(Platform::ErrorKind::InvalidOperation, LimitChangedMessage);
        WorkspaceCatalogStore* store = &session->CatalogStore();
        const std::stop_token token = window.WindowToken();
        auto catalog = std::make_shared<WorkspaceCatalog>();
        const QString id = entry.Id;
        // The limit goes along because the deletion also trims the history: with 5, only the five
        // latest deleted workspaces remain.
        auto remove = [store, id, limit, token, catalog] { *catalog = store->DeleteCore(id, limit, token); };
        co_await Platform::RunOnPool(remove);
        if (!self)
            co_return;
        // The cached views go before the new catalogue is published, so no window keeps views of a
        // workspace that has left the list.
        WorkspaceSwitching::ForgetCachedWorkspaceViews(*session, id);
        WorkspaceCopying::PublishWorkspaceCatalog(window, *catalog);
    }
    // Both gates were released with the block above. The list opened next waits until the user
    // closes it, and holding them that long would stall the other windows' work.
    DialogsClose(ownerDialog);
    QCoro::Task<> shown = ShowWorkspacesAsync();
    co_await std::move(shown);
}

} // namespace Velkaris::Demo
