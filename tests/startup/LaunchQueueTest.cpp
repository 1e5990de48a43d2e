/*
 * Checks that launch requests handed to a LaunchQueue come out again intact, whether they were
 * forwarded by several threads, by the test itself or by a second start that reaches the queue
 * through SingleInstanceCoordinator. Requests go in through Forward and come out through
 * TryDequeue, either called directly or from a callback registered with PostDrainsTo. A refused
 * Forward must throw a Platform::Error whose kind tells a cancelled call from a closed queue, and
 * must leave the queue empty.
 */
#include "LaunchTestSupport.h"
#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "startup/LaunchQueue.h"
#include "startup/SingleInstanceCoordinator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <thread>
#include <vector>

namespace Velkaris::Demo {
namespace {

using namespace std::chrono_literals;

// Puts both numbers into the single path, so Numbered(2, 17) carries "2-17" and a consumer can
// tell who sent a request and in which position.
LaunchRequest Numbered(int producer, int index)
{
    return LaunchRequest(QStringLiteral("/w"), QStringList{QStringLiteral("%1-%2").arg(producer).arg(index)}, true);
}

TEST(LaunchQueueTest, KeepsEachProducersOrderAndLosesNothing)
{
    LaunchQueue queue;
    constexpr int Producers = 4;
    constexpr int Each = 200;
    {
        // The inner scope joins the threads when the vector is destroyed. Every Forward has
        // therefore returned before draining starts, and an empty TryDequeue really means the end.
        std::vector<std::jthread> producers;
        for (int p = 0; p < Producers; ++p) {
            producers.emplace_back([&queue, p] {
                for (int i = 0; i < Each; ++i)
                    queue.Forward(Numbered(p, i), {});
            });
        }
    }
    std::vector<int> next(Producers, 0);
    int total = 0;
    while (const auto request = queue.TryDequeue()) {
        const QStringList parts = request->Paths->first().split(u'-');
        const int producer = parts[0].toInt();
        // Producers may interleave freely; only the order within one producer is checked.
        // next[producer] holds the index expected from it, so a lost "1-5" shows up as soon as
        // "1-6" arrives.
        EXPECT_EQ(parts[1].toInt(), next[producer]++) << "out of order";
        ++total;
    }
    EXPECT_EQ(total, Producers * Each);
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(LaunchQueueTest, CancelledForwardQueuesNothing)
{
    LaunchQueue queue;
    std::stop_source source;
    source.request_stop();
    try {
        queue.Forward(Numbered(0, 0), source.get_token());
        ADD_FAILURE() << "queued";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.Kind(), Platform::ErrorKind::Cancelled);
    }
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(LaunchQueueTest, StopsAcceptingOnlyOnceEveryRequestIsTaken)
{
    LaunchQueue queue;
    queue.Forward(Numbered(0, 0), {});
    // A refused stop must leave the queue open, which the next Forward proves by not throwing.
    EXPECT_FALSE(queue.StopAcceptingIfEmpty());
    queue.Forward(Numbered(0, 1), {}); // still accepted
    ASSERT_TRUE(queue.TryDequeue());
    ASSERT_TRUE(queue.TryDequeue());
    EXPECT_TRUE(queue.StopAcceptingIfEmpty());
    try {
        queue.Forward(Numbered(0, 2), {});
        ADD_FAILURE() << "queued after the end";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.Kind(), Platform::ErrorKind::InvalidOperation);
    }
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(LaunchQueueTest, ForwardedRequestsPostDrainsToTheUiThread)
{
    LaunchQueue queue;
    queue.Forward(Numbered(0, 0), {}); // before anyone drains: it waits in the queue

    QObject context;
    std::vector<LaunchRequest> drained;
    std::vector<bool> onUiThread;
    queue.PostDrainsTo(&context, [&] {
        onUiThread.push_back(QThread::currentThread() == context.thread());
        while (auto request = queue.TryDequeue())
            drained.push_back(*request);
    });
    std::jthread producer([&] { queue.Forward(Numbered(0, 1), {}); });
    // Joining first makes the emptiness check meaningful: the second request is already forwarded,
    // yet this thread has not processed events.
    producer.join();
    EXPECT_TRUE(drained.empty()) << "nothing is handed over on the producer's thread";

    // The round limit turns a drain that never comes into a failed size check instead of a hang.
    for (int i = 0; i < 100 && drained.size() < 2; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(drained.size(), 2u);
    EXPECT_EQ(drained[0], Numbered(0, 0));
    EXPECT_EQ(drained[1], Numbered(0, 1));
    // A single element means that one run of the callback took both requests, on the thread
    // context belongs to.
    EXPECT_EQ(onUiThread, std::vector<bool>{true});
}

TEST(LaunchQueueTest, PipeAcknowledgesOnceTheRequestIsQueued)
{
    Testing::TempFolder temp;
    LaunchQueue queue;
    // Declared after the queue, so it is destroyed first and its callback cannot outlive the
    // queue.
    auto primary = SingleInstanceCoordinator::Start(temp.File(QStringLiteral("zeth-demo")),
                                                    LaunchRequest(temp.Path(), QStringList{}, true), queue.Callback());
    ASSERT_TRUE(primary);
    const LaunchRequest second(temp.Path(), QStringList{QStringLiteral("notes.txt")}, true);
    Testing::RequestRecorder unused;
    ASSERT_FALSE(SingleInstanceCoordinator::Start(temp.File(QStringLiteral("zeth-demo")), second, unused.Callback()));
    // The sender was told "accepted": the request is already waiting for a window.
    const auto queued = queue.TryDequeue();
    ASSERT_TRUE(queued);
    EXPECT_EQ(*queued, second);
    EXPECT_EQ(queued->AbsolutePaths(), QStringList{temp.File(QStringLiteral("notes.txt"))});
}

} // namespace
} // namespace Velkaris::Demo
