#include "app/UpdateCommand.h"

#include "platform/Errors.h"
#include "platform/ExecutablePath.h"
#include "platform/Pool.h"
#include "update/UpdateService.h"
#include "window/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCoroSignal>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace Velkaris::Demo {

namespace {

using Update::UpdateRelease;
namespace UpdateService = Update::UpdateService;

const QString UpdateCheckingStatus = QStringLiteral("Проверка обновлений…");

QCoro::Task<bool> AskInstallAsync(MainWindow* window, UpdateRelease release)
{
    auto* text = new QLabel(QStringLiteral("Обновление ") + release.Version);
    text->setObjectName(QStringLiteral("UpdateQuestionText"));
    text->setWordWrap(true);
    auto* note = new QLabel(QStringLiteral("Сессия открытых окон сохранится перед перезапуском."));
    note->setWordWrap(true);
    auto* later = MainWindow::FocusButton(new QPushButton(QStringLiteral("Позже")), false);
    auto* install = MainWindow::FocusButton(new QPushButton(QStringLiteral("Скачать и перезапустить")), true);
    for (QPushButton* button : {later, install}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel({text, note});
    panel->addWidget(MainWindow::Row({later, install}));
    content->setLayout(panel);
    QPointer<QDialog> dialog = MainWindow::Dialog(QStringLiteral("Обновление Velkaris"), content, 430, true, window);
    dialog->setObjectName(QStringLiteral("UpdateQuestion"));
    QObject::connect(later, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Rejected); });
    QObject::connect(install, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Accepted); });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    install->setFocus(Qt::OtherFocusReason);
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

QCoro::Task<> InstallAsync(QPointer<MainWindow> window, UpdateRelease release)
{
    const auto executable = Platform::ExecutablePath();
    if (!executable)
        Platform::ThrowError(Platform::ErrorKind::InputOutput, QStringLiteral("Путь программы недоступен."));
    const std::stop_token token = window->WindowToken();
    window->SetStatus(QStringLiteral("Скачивание и проверка архива…"));
    const QString path = *executable;
    auto stage = [release, path, token] {
        return std::shared_ptr<Update::StagedUpdate>(UpdateService::StageAsync(release, path, token));
    };
    std::shared_ptr<Update::StagedUpdate> staged = co_await Platform::RunOnPool(stage);
    if (!window)
        co_return;
    co_await window->SaveSessionAsync();
    if (!window)
        co_return;
    auto handOver = [staged, path, token] { UpdateService::ApplyStagedAsync(*staged, path, token); };
    co_await Platform::RunOnPool(handOver);
    // The helper now waits for this process to end; it swaps the program in and starts it.
    QApplication::closeAllWindows();
}

QCoro::Task<> CheckUpdatesAsync(QPointer<MainWindow> window)
{
    window->SetStatus(UpdateCheckingStatus);
    const std::stop_token token = window->WindowToken();
    const QString version = UpdateService::ProgramVersion();
    auto check = [version, token] { return UpdateService::CheckLatestAsync(version, token); };
    const std::optional<UpdateRelease> release = co_await Platform::RunOnPool(check);
    if (!window)
        co_return;
    if (!release) {
        if (window->StatusText() == UpdateCheckingStatus)
            window->SetStatus(QStringLiteral("Обновление сборки не найдено."));
        co_return;
    }
    window->SetStatus(QStringLiteral("Обновление ") + release->Version);
    const bool install = co_await AskInstallAsync(window, *release);
    if (!window || !install)
        co_return;
    co_await InstallAsync(window, *release);
}

} // namespace

void AddUpdateCommands(MainWindow* window)
{
    if (window->property("velkarisUpdateCommands").toBool())
        return;
    window->setProperty("velkarisUpdateCommands", true);
    auto* check = new QAction(QStringLiteral("Проверить обновления…"), window);
    check->setObjectName(QStringLiteral("CheckUpdatesCommand"));
    QObject::connect(check, &QAction::triggered, window, [window] {
        window->Run([self = QPointer<MainWindow>(window)] { return CheckUpdatesAsync(self); });
    });
    window->AddToolsMenuEntry(7, check);
}

void ShowRolledBackUpdate(MainWindow* window)
{
    const auto version = UpdateService::RolledBackVersion();
    if (!version)
        return;
    const QString head = QStringLiteral("Обновление ") + *version + QStringLiteral(" не установлено");
    window->SetStatus(head + u'.');
    // The helper's reason is readable only once the helper has ended.
    auto* poll = new QTimer(window);
    poll->setInterval(100);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, window, [window, poll, head, tries] {
        if (const auto reason = UpdateService::RolledBackError()) {
            window->SetStatus(head + QStringLiteral(": ") + *reason);
            poll->deleteLater();
        } else if (++*tries > 300) {
            poll->deleteLater();
        }
    });
    poll->start();
}

} // namespace Velkaris::Demo
