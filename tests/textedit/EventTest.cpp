#include "textedit/document/Event.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Velkaris::TextEdit {
namespace {

// What happens to a handler when its connection is treated one way or another.
TEST(EventConnection, EndsTheSubscriptionHoweverItEnds)
{
    struct Case
    {
        const char* name;
        // Gets the event and the connection of a handler counting calls; returns the
        // connection that should be live afterwards (or none).
        std::function<void(Event<>&, EventConnection&, std::optional<EventConnection>&)> act;
        int calls; // after one raise
    };
    const std::vector<Case> cases = {
        {"kept", [](Event<>&, EventConnection&, std::optional<EventConnection>&) {}, 1},
        {"disconnected", [](Event<>&, EventConnection& c, std::optional<EventConnection>&) { c.Disconnect(); }, 0},
        {"reset", [](Event<>&, EventConnection& c, std::optional<EventConnection>&) { c.Reset(); }, 0},
        {"dropped", [](Event<>&, EventConnection& c, std::optional<EventConnection>&) { EventConnection gone = std::move(c); }, 0},
        {"moved into a keeper", [](Event<>&, EventConnection& c, std::optional<EventConnection>& keeper) { keeper.emplace(std::move(c)); }, 1},
        {"overwritten by another", [](Event<>& e, EventConnection& c, std::optional<EventConnection>&) { c = e.Add([] {}); }, 0},
    };
    for (const Case& c : cases) {
        Event<> event;
        int calls = 0;
        EventConnection connection = event.Add([&] { ++calls; });
        std::optional<EventConnection> keeper;
        c.act(event, connection, keeper);
        event.Raise();
        EXPECT_EQ(calls, c.calls) << c.name;
        if (c.calls == 1) {
            EXPECT_TRUE(connection.IsConnected() || (keeper && keeper->IsConnected())) << c.name;
        }
    }
}

TEST(EventConnection, OutlivesItsEventHarmlessly)
{
    EventConnection connection;
    {
        Event<int> event;
        connection = event.Add([](int) {});
        EXPECT_TRUE(connection.IsConnected());
        EXPECT_FALSE(event.IsEmpty());
    }
    EXPECT_FALSE(connection.IsConnected());
    connection.Disconnect(); // and again by the destructor
}

TEST(EventConnection, HandlersLeavingDuringARaiseAreNotCalledAgain)
{
    Event<> event;
    std::vector<std::string> log;
    std::optional<EventConnection> second;
    // The first handler ends the second one and its own subscription; the raise goes on.
    std::optional<EventConnection> first = event.Add([&] {
        log.emplace_back("first");
        second.reset();
        first.reset();
    });
    second = event.Add([&] { log.emplace_back("second"); });
    const EventConnection third = event.Add([&] { log.emplace_back("third"); });
    event.Raise();
    event.Raise();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "third", "third"}));
}

TEST(EventConnection, AnOwnerDestroyedByItsOwnHandlerEndsTheRaiseSafely)
{
    struct Owner
    {
        Event<> Changed;
    };
    auto owner = std::make_unique<Owner>();
    int later = 0;
    const EventConnection destroyer = owner->Changed.Add([&] { owner.reset(); });
    const EventConnection after = owner->Changed.Add([&] { ++later; });
    owner->Changed.Raise();
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(later, 0) << "a handler of a destroyed event is not called";
}

} // namespace
} // namespace Velkaris::TextEdit
