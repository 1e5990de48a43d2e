#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>

namespace Velkaris::Demo {

class MainWindow;

namespace FileAssociationsDialog {

// Extensions as the registration writes them: a dot and a lower-case suffix.
using ExtensionSet = std::set<QString>;

// The desktop registration the dialog hands its choice to. The program installs it at start
// (start-up is linked by the program alone); tests install recorders.
struct Registration
{
    // The extensions the dialog offers, in order.
    QStringList Offered;
    // What is registered now, or the default selection when nothing is.
    std::function<ExtensionSet()> ReadSelectedExtensions;
    // Registers the executable for the chosen extensions and makes it their default handler.
    std::function<void(const QString& executable, const ExtensionSet& chosen)> RegisterAndOpenDefaultAppsSettings;
};
void SetRegistration(Registration registration);

inline const QString Title = QStringLiteral("Открытие файлов в Linux");
inline const QString DoneStatus = QStringLiteral("Выберите приложение по умолчанию в параметрах системы.");
inline const QString MenuText = QStringLiteral("Настроить открытие файлов в Linux…");

// The dialog: the chosen set, or none when it was cancelled or closed.
QCoro::Task<std::optional<ExtensionSet>> ChooseFileAssociationsAsync(MainWindow* owner, ExtensionSet selected);
// The command: the dialog, then the registration and the status line.
QCoro::Task<> RegisterAssociationsAsync(MainWindow* window);

} // namespace FileAssociationsDialog

} // namespace Velkaris::Demo
