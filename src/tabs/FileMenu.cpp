#include "tabs/FileMenu.h"

#include "tabs/DocumentTabs.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace Velkaris::Demo {

void InstallFileMenu(DocumentTabs& tabs)
{
    MainWindow& window = tabs.Window();
    if (!window.TopMenu)
        return;
    QPointer<MainWindow> owner(&window);
    auto* menu = new QMenu(QStringLiteral("&Файл"), window.TopMenu);
    menu->setObjectName(QStringLiteral("FileMenu"));
    // The shortcut text only: the keys themselves reach the window's command path.
    auto save = [owner](bool saveAs) {
        if (owner)
            owner->Run([owner, saveAs] { return owner->SaveAsync(saveAs); });
    };
    QAction* saveItem = menu->addAction(QStringLiteral("Сохранить\tCtrl+S"), menu, [save] { save(false); });
    saveItem->setObjectName(QStringLiteral("SaveCommand"));
    QAction* saveAsItem = menu->addAction(QStringLiteral("Сохранить как…\tCtrl+Shift+S"), menu, [save] { save(true); });
    saveAsItem->setObjectName(QStringLiteral("SaveAsCommand"));
    menu->addSeparator();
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
        const std::optional<TextEncodingKind> encoding = entry.Encoding;
        reload->addAction(QString::fromUtf8(entry.Name), reload, [owner, encoding] {
            if (owner)
                owner->ReloadActive(encoding);
        });
    }
    // Before the menus other work puts there.
    const QList<QAction*> existing = window.TopMenu->actions();
    window.TopMenu->insertMenu(existing.isEmpty() ? nullptr : existing.first(), menu);
}

} // namespace Velkaris::Demo
