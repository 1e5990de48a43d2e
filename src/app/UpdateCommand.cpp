#include "app/UpdateCommand.h"

#include "update/UpdateService.h"
#include "window/MainWindow.h"

#include <QTimer>

#include <memory>
#include <utility>

namespace Velkaris::Demo {

void ShowRolledBackUpdate(MainWindow* window)
{
    const auto version = Update::UpdateService::RolledBackVersion();
    if (!version)
        return;
    const QString head = QStringLiteral("Обновление ") + *version + QStringLiteral(" не установлено");
    // The helper's reason is readable only once the helper has ended, and the window's own
    // opening (its home page among it) writes the status line first: this comes after both.
    auto* poll = new QTimer(window);
    poll->setInterval(100);
    auto tries = std::make_shared<int>(0);
    auto shown = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, window, [window, poll, head, tries, shown] {
        if (!window->IsOpened())
            return;
        if (const auto reason = Update::UpdateService::RolledBackError()) {
            window->SetStatus(head + QStringLiteral(": ") + *reason);
            poll->deleteLater();
            return;
        }
        if (!std::exchange(*shown, true))
            window->SetStatus(head + u'.');
        if (++*tries > 300)
            poll->deleteLater();
    });
    poll->start();
}

} // namespace Velkaris::Demo
