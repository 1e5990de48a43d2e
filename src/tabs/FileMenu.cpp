/*
 * Builds the "Файл" menu and puts it at the front of the window's menu bar. The handlers hold a
 * guarded pointer to the window and do nothing once it is gone. Commands that are coroutines go
 * through the window's Run, while the rest call the window directly. The open and reload items
 * come from small local tables whose values are copied into the handlers, because the tables end
 * with the function.
 */
#include "tabs/FileMenu.h"

#include "tabs/DocumentTabs.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <functional>

namespace Velkaris::Demo {

void InstallFileMenu(DocumentTabs& tabs)
{
    MainWindow& window = tabs.Window();
    // A window without a menu bar simply gets no menu.
    if (!window.TopMenu)
        return;
    QPointer<MainWindow> owner(&window);
    auto* menu = new QMenu(QStringLiteral("&Файл"), window.TopMenu);
    menu->setObjectName(QStringLiteral("FileMenu"));
    // The shortcut texts only: the keys themselves reach the window's command path.
    auto guarded = [owner](std::function<QCoro::Task<>(MainWindow&)> command) {
        // Run receives a function, not a finished task, so the command's coroutine is created only
        // when Run calls it.
        return [owner, command = std::move(command)] {
            if (owner)
                owner->Run([owner, command] { return command(*owner); });
        };
    };
    auto add = [menu](const char* text, const char* name, std::function<void()> run) {
        // Qt shows what follows a tab character in the shortcut column: "Сохранить\tCtrl+S" reads
        // as the label and, apart from it, Ctrl+S. The menu as context ties the handler to the
        // menu's lifetime.
        QAction* item = menu->addAction(QString::fromUtf8(text), menu, std::move(run));
        item->setObjectName(QString::fromUtf8(name));
        return item;
    };
    add("Новая вкладка\tCtrl+N", "NewTabCommand", [owner] {
        if (owner)
            owner->AddUntitledTab(QString(), true);
    });
    struct OpenEntry
    {
        const char* Text;
        const char* Name;
        bool AsLog;
        std::optional<TextEncodingKind> Encoding;
    };
    // An empty encoding means that the entry forces none; the Windows-1251 entries pass theirs on
    // to OpenDialogAsync.
    const OpenEntry opens[] = {
        {"Открыть…\tCtrl+O", "OpenCommand", false, std::nullopt},
        {"Открыть как лог…", "OpenAsLogCommand", true, std::nullopt},
        {"Открыть в Windows-1251…", "OpenWindows1251Command", false, TextEncodingKind::Windows1251},
        {"Открыть лог в Windows-1251…", "OpenLogWindows1251Command", true, TextEncodingKind::Windows1251},
    };
    for (const OpenEntry& entry : opens) {
        const bool asLog = entry.AsLog;
        const std::optional<TextEncodingKind> encoding = entry.Encoding;
        add(entry.Text, entry.Name, guarded([asLog, encoding](MainWindow& target) {
            return target.OpenDialogAsync(asLog, encoding);
        }));
    }
    QMenu* reload = menu->addMenu(QStringLiteral("Перечитать в кодировке"));
    reload->setObjectName(QStringLiteral("ReloadEncodingMenu"));
    struct Entry
    {
        const char* Name;
        std::optional<TextEncodingKind> Encoding;
    };
    const Entry entries[] = {
        {"Автоопределение", std::nullopt},
        {"UTF-8", TextEncodingKind::Utf8},
        {"UTF-16 LE", TextEncodingKind::Utf16LittleEndian},
        {"UTF-16 BE", TextEncodingKind::Utf16BigEndian},
        {"Windows-1251", TextEncodingKind::Windows1251},
    };
    for (const Entry& entry : entries) {
        // Copied by value, since the handler runs long after `entries` has gone out of scope.
        const std::optional<TextEncodingKind> encoding = entry.Encoding;
        reload->addAction(QString::fromUtf8(entry.Name), reload, [owner, encoding] {
            if (owner)
                owner->ReloadActive(encoding);
        });
    }
    menu->addSeparator();
    add("Сохранить\tCtrl+S", "SaveCommand",
        guarded([](MainWindow& target) { return target.SaveAsync(false); }));
    add("Сохранить как…\tCtrl+Shift+S", "SaveAsCommand",
        guarded([](MainWindow& target) { return target.SaveAsync(true); }));
    add("Закрыть вкладку\tCtrl+W", "CloseTabCommand", [owner] {
        if (owner)
            owner->CloseActive();
    });
    menu->addSeparator();
    // The window's own close decides what happens to its tabs and session.
    add("Выход", "ExitCommand", [owner] {
        if (owner)
            owner->close();
    });
    // Before the menus other work puts there.
    const QList<QAction*> existing = window.TopMenu->actions();
    // With a null position insertMenu appends, which is right for an empty bar; otherwise the menu
    // goes before the first existing action.
    window.TopMenu->insertMenu(existing.isEmpty() ? nullptr : existing.first(), menu);
}

} // namespace Velkaris::Demo
