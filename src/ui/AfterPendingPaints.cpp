/*
 * Runs work later by giving it to a child QObject of the context and posting that object a private
 * event. Its handler runs the work once and then lets the object go. The coroutine awaiter takes
 * the same route through the application object.
 */
#include "ui/AfterPendingPaints.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

namespace Velkaris::Demo::AfterPendingPaints {

namespace {

// The toolkit posts a widget's repaint (its update request) at Qt::LowEventPriority.
constexpr int BelowRepaints = int(Qt::LowEventPriority) - 1;

QEvent::Type CallType()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// Owned by the context: destroying the context drops the call and its queued event.
class DeferredCall final : public QObject
{
public:
    DeferredCall(QObject* context, std::function<void()> work) : m_work(std::move(work))
    {
        // Order matters: Qt moves only an object without a parent, and refuses a parent from
        // another thread.
        moveToThread(context->thread());
        setParent(context);
    }

    bool event(QEvent* event) override
    {
        if (event->type() != CallType())
            return QObject::event(event);
        // Moved out first, since the work may destroy the context and this object with it.
        std::function<void()> work = std::move(m_work);
        deleteLater();
        if (work)
            work();
        return true;
    }

private:
    std::function<void()> m_work;
};

} // namespace

void Post(QObject* context, std::function<void()> work)
{
    if (context == nullptr || !work)
        return;
    auto* call = new DeferredCall(context, std::move(work));
    QCoreApplication::postEvent(call, new QEvent(CallType()), BelowRepaints);
}

void Turn::await_suspend(std::coroutine_handle<> awaiting)
{
    QObject* application = QCoreApplication::instance();
    // With no event queue to wait on, the coroutine resumes at once.
    if (application == nullptr) {
        awaiting.resume();
        return;
    }
    Post(application, [awaiting] { awaiting.resume(); });
}

} // namespace Velkaris::Demo::AfterPendingPaints
