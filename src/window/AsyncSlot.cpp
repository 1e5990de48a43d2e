#include "window/AsyncSlot.h"

#include "platform/Errors.h"

#include <QCoroSignal>
#include <QPointer>

namespace Velkaris::Demo {

QCoro::Task<> AsyncSlot::WaitAsync(std::stop_token token)
{
    QPointer<AsyncSlot> self(this);
    // A cancellation wakes the waiter through the event loop, which then sees the token.
    std::stop_callback wake(token, [self] {
        QMetaObject::invokeMethod(
            self.data(), [self] {
                if (self)
                    Q_EMIT self->Freed();
            },
            Qt::QueuedConnection);
    });
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        if (TryWait())
            co_return;
        co_await qCoro(this, &AsyncSlot::Freed);
        if (!self)
            Platform::ThrowCancelled();
    }
}

bool AsyncSlot::TryWait()
{
    if (m_taken)
        return false;
    m_taken = true;
    return true;
}

void AsyncSlot::Release()
{
    if (!m_taken)
        return;
    m_taken = false;
    Q_EMIT Freed();
}

} // namespace Velkaris::Demo
