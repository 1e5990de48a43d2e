#pragma once

#include "update/UpdateService.h"
#include "window/MainWindow.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::Demo::Update {
class UpdateServicePort;
}

namespace Velkaris::Demo::UpdateNotice {

using Update::ReleaseNotes;
using Update::UpdateRelease;

// The update service the windows call; none puts the program's own back.
void SetUpdateService(std::shared_ptr<Update::UpdateServicePort> service);
Update::UpdateServicePort& Service();

inline constexpr int CheckIntervalMs = 60 * 60 * 1000;
inline const QString CheckingStatus = QStringLiteral("Проверка обновлений…");
inline const QString NothingFoundStatus = QStringLiteral("Обновление сборки не найдено.");
inline const QString DownloadingStatus = QStringLiteral("Скачивание и проверка архива…");
inline const QString BusyBlocker =
    QStringLiteral("Завершите операции во всех окнах и сохраните или отмените правки страницы перед обновлением.");
inline const QString SessionBlocker =
    QStringLiteral("Не удалось сохранить сеанс одного из окон. Сохраните открытые документы перед обновлением.");

// The program's version with three components.
QString CurrentUpdateVersion();
// The running executable; an input/output error when the system cannot tell it.
QString ExecutablePath();
// On while the user allows them and no private profile folder is in use.
bool AutomaticUpdateChecksEnabled(const MainWindow& window);

// The release whose notice the window shows.
std::optional<UpdateRelease> PresentedRelease(const MainWindow& window);
QCoro::Task<> CheckUpdatesAsync(MainWindow* window, bool manual);
void PresentUpdate(MainWindow& window, const std::optional<UpdateRelease>& release);
void UpdateNoticePresent(MainWindow& window, const std::optional<UpdateRelease>& release);
void DismissUpdateNotice(MainWindow& window);
// The notice's main button: the dialog of the presented release, under the command guard.
void UpdateNoticeDetailsClicked(MainWindow& window);
QCoro::Task<> OpenUpdateNoticeAsync(MainWindow* window);
QCoro::Task<> ShowReleaseHistoryAsync(MainWindow* window);
QCoro::Task<> HandleUpdateAsync(MainWindow* window, UpdateRelease release);
// One tick of the hourly check: the first open window ("primary" first) checks.
void AutomaticUpdateTick(MainWindow::WorkspaceSession& session);

// Why this window cannot be closed for an update now; none when nothing blocks.
std::optional<QString> UpdateRestartBlocker(const MainWindow& window);
// Saves every window, runs the hand-over and closes every window; refuses (an input/output
// error naming the reason) before changing anything while something would be lost.
QCoro::Task<> RestartForUpdateAsync(MainWindow* window, std::function<QCoro::Task<>()> handOver);

// The dialog: update mode with a release, history mode without; true when the user chose
// to install. The loader defaults to the service's release history.
using HistoryLoader = std::function<QCoro::Task<std::vector<ReleaseNotes>>(std::stop_token)>;
QCoro::Task<bool> ShowUpdateDialogAsync(MainWindow* window, std::optional<UpdateRelease> release,
                                        HistoryLoader loader = nullptr);

// The "Обновления" group of the "Инструменты" menu and the notice's buttons.
void InstallUpdateCommands(MainWindow& window);

} // namespace Velkaris::Demo::UpdateNotice
