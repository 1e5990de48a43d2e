#include "app/UpdateCommand.h"

#include "update/UpdateService.h"
#include "window/MainWindow.h"

#include <QTimer>

#include <memory>

namespace Velkaris::Demo {

void ShowRolledBackUpdate(MainWindow* window)
{
    const auto version = Update::UpdateService::RolledBackVersion();
    if (!version)
        return;
    const QString head = QStringLiteral("Обновление ") + *version + QStringLiteral(" не установлено");
    window->SetStatus(head + u'.');
    // The helper's reason is readable only once the helper has ended.
    auto* poll = new QTimer(window);
    poll->setInterval(100);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, window, [window, poll, head, tries] {
        if (const auto reason = Update::UpdateService::RolledBackError()) {
            window->SetStatus(head + QStringLiteral(": ") + *reason);
            poll->deleteLater();
        } else if (++*tries > 300) {
            poll->deleteLater();
        }
    });
    poll->start();
}

} // namespace Velkaris::Demo
