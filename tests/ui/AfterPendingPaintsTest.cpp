/*
 * Checks that work handed to AfterPendingPaints runs after a repaint that was already requested,
 * and not at all once its context object is destroyed. The widget, the deferred work and an
 * ordinary queued call each append a word to one shared vector, so the order of events can be
 * compared as a list. Nothing happens until the event loop is pumped, which the tests do by hand.
 */
#include "ui/AfterPendingPaints.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace Velkaris::Demo {
namespace {

class PaintRecorder : public QWidget
{
public:
    explicit PaintRecorder(std::vector<std::string>& order) : m_order(order) { resize(120, 80); }

protected:
    void paintEvent(QPaintEvent*) override { m_order.push_back("paint"); }

private:
    std::vector<std::string>& m_order;
};

// Pumps events until enough entries have arrived or five seconds have passed. It returns either
// way, so a missing entry shows up as a failed comparison and not as a hang.
void Settle(const std::vector<std::string>& order, std::size_t count)
{
    QElapsedTimer waited;
    waited.start();
    while (order.size() < count && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The vector is held by reference across the suspension, so it has to outlive the resumed
// coroutine, not just this call.
QCoro::Task<> AwaitTurn(std::vector<std::string>& order)
{
    co_await AfterPendingPaints::Turn();
    order.push_back("work");
}

// A repaint asked for before the work is painted first, although an ordinary queued call
// made at the same moment runs before that repaint: the deferral does not depend on the
// order the toolkit happens to give queued calls.
TEST(AfterPendingPaints, WorkRunsAfterTheRepaintAlreadyRequested)
{
    struct Case
    {
        const char* Name;
        bool Awaited;
    };
    for (const Case& c : {Case{"posted call", false}, Case{"awaited turn", true}}) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> order;
        PaintRecorder widget(order);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        // Showing the widget paints it as well; those entries are let through and cleared so that
        // only the repaint requested below is counted.
        QCoreApplication::processEvents();
        order.clear();

        widget.update();
        if (c.Awaited) {
            // The task object goes out of scope at the end of this branch, before events are
            // pumped, and the work is still expected to run.
            QCoro::Task<> task = AwaitTurn(order);
            Q_UNUSED(task);
        } else {
            AfterPendingPaints::Post(&widget, [&order] { order.push_back("work"); });
        }
        // This call is queued last yet expected first, which shows that the work waits for the
        // paint and not merely for its turn in the queue.
        QMetaObject::invokeMethod(&widget, [&order] { order.push_back("queued"); }, Qt::QueuedConnection);
        Settle(order, 3);
        EXPECT_EQ(order, (std::vector<std::string>{"queued", "paint", "work"}));
    }
}

TEST(AfterPendingPaints, NothingRunsOnceTheContextIsGone)
{
    bool ran = false;
    auto context = std::make_unique<QObject>();
    AfterPendingPaints::Post(context.get(), [&ran] { ran = true; });
    context.reset();
    // The events are pumped twice, so a deferral that takes a second pass of the queue would be
    // caught too.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace Velkaris::Demo
