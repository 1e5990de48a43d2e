#pragma once

#include "tools/LocalProcesses.h"
#include "tools/LockedFileInspection.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Velkaris::Demo {

class MainWindow;

namespace Tools {

// "Удалить с диска": moves a file or folder the user picks to the trash. It refuses protected
// places and anything an open tab uses, asks before it acts, finds the programs that hold the
// object open, and only after further questions asks them to close and then ends them. Open
// tabs are never closed by it.
namespace RecycleCommand {

// What one scan found: the blocked items and their described holders.
struct Scan
{
    std::vector<LockedFileInspection::BlockedItem> Items;
    std::vector<LocalProcesses::Owner> Owners;
};

// The places never deleted: some only themselves ("/", the home folder), the rest with
// everything inside them.
struct ProtectedPlaces
{
    QStringList Exact;
    QStringList WithContents;
};

inline const QString ProtectedText = QStringLiteral("Нельзя удалить системную папку, профиль Velkaris или их содержимое.");
inline const QString InUseByTabsText =
    QStringLiteral("Файл или папка используются открытыми вкладками Velkaris. Сначала закройте эти вкладки.");

// The system's folders, the home folder, the profile base and the program's own folder.
ProtectedPlaces PlacesFor(const QString& profileBase, const QString& executable, const QString& home);

// Throws the input/output refusal when the target is, lies in or contains a protected place,
// or when a tab's file is the target or lies in it.
void EnsureCanRecycle(const LockedFileInspection::Target& target, const ProtectedPlaces& places,
                      const QStringList& tabPaths);
// The same for a window: its session's places and the files of every tab of every window of
// the shared session (cached workspace views included).
void EnsureCanRecycle(const MainWindow& window, const LockedFileInspection::Target& target);

// Every blocked item has exactly one holder, closable and (when an approved list is given)
// approved by the user.
bool CanReleaseAll(const Scan& scan, const std::vector<LocalProcesses::Owner>* approved);
// "Можно закрыть: …", "\nНельзя закрыть автоматически: …", "\nНе все владельцы блокировки
// определены.", trimmed.
QString Describe(const Scan& scan);

// The question dialog (no confirm text: an information dialog with "Закрыть" alone). Enter and
// Escape answer with the first button, so Enter never confirms.
QCoro::Task<bool> ConfirmRecycleAsync(MainWindow& window, QString title, QString path, QString message,
                                      std::optional<QString> confirmText);

// The two commands (file or folder picker), one at a time per window.
QCoro::Task<> RecycleFromPickerAsync(MainWindow& window, bool folder);
QCoro::Task<> RecyclePathAsync(MainWindow& window, QString path);

// The "Удалить с диска" group of the window's "Инструменты" menu (once per window).
void AddTo(MainWindow& window);

} // namespace RecycleCommand
} // namespace Tools
} // namespace Velkaris::Demo
