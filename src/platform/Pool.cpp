#include "platform/Pool.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QThreadPool>

namespace Velkaris::Demo::Platform {

void PoolJob::Start(std::coroutine_handle<> awaiting)
{
    // The awaiting thread's event dispatcher lives in that thread, so a queued call to it
    // resumes the coroutine there. The application waits for the pool before it tears the
    // dispatcher down.
    QObject* home = QAbstractEventDispatcher::instance();
    Q_ASSERT_X(home, "PoolJob", "awaited on a thread without an event loop");
    QThreadPool::globalInstance()->start([this, awaiting, home] {
        try {
            m_work();
        } catch (...) {
            m_error = std::current_exception();
        }
        QMetaObject::invokeMethod(home, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    });
}

} // namespace Velkaris::Demo::Platform
