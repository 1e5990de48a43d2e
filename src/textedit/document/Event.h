#pragma once

// Events of the document model and the editor control are plain lists of callbacks, not
// Qt signals:
// - the model is then a plain object that can be built, edited and thrown away on any
//   thread, without an event loop, a QObject parent or thread affinity;
// - raising an event with no handlers costs one branch, which keeps typing and large
//   batch edits cheap;
// - handlers run synchronously, in the order they were added, on the thread that changes
//   the document (its owner thread), exactly like a direct connection.
// Widgets that want queued delivery forward from a handler themselves.
//
// Lifetimes: Add returns an EventConnection, and the subscriber keeps it for as long as
// it wants to hear the event. Dropping the connection unsubscribes, so a subscriber that
// holds its connections as members can never be called after its destruction, whatever
// the order in which it and the event's owner go. An event that dies first leaves its
// connections harmless (they only point at it weakly). Owners never raise their events
// from their destructors: at that point their subscribers may be half torn down.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Velkaris::TextEdit {

namespace EventDetail {

struct SlotBase
{
    bool Alive = true;
};

struct ListBase
{
    virtual ~ListBase() = default;
    virtual void Remove(const SlotBase* slot) noexcept = 0;
};

} // namespace EventDetail

// One handler's subscription. Move-only; destroying, resetting or disconnecting it
// removes the handler, which is then not called again (not even by a raise already
// running). Safe to keep after the event is gone.
class [[nodiscard]] EventConnection
{
public:
    EventConnection() noexcept = default;
    EventConnection(std::weak_ptr<EventDetail::ListBase> list, std::weak_ptr<EventDetail::SlotBase> slot) noexcept
        : m_list(std::move(list)), m_slot(std::move(slot))
    {
    }
    EventConnection(EventConnection&& other) noexcept
        : m_list(std::exchange(other.m_list, {})), m_slot(std::exchange(other.m_slot, {}))
    {
    }
    EventConnection& operator=(EventConnection&& other) noexcept
    {
        if (this != &other) {
            Disconnect();
            m_list = std::exchange(other.m_list, {});
            m_slot = std::exchange(other.m_slot, {});
        }
        return *this;
    }
    EventConnection(const EventConnection&) = delete;
    EventConnection& operator=(const EventConnection&) = delete;
    ~EventConnection() { Disconnect(); }

    void Disconnect() noexcept
    {
        const auto slot = std::exchange(m_slot, {}).lock();
        const auto list = std::exchange(m_list, {}).lock();
        if (!slot)
            return;
        slot->Alive = false;
        if (list)
            list->Remove(slot.get());
    }
    void Reset() noexcept { Disconnect(); }
    // True while the handler is subscribed and the event exists.
    bool IsConnected() const noexcept
    {
        const auto slot = m_slot.lock();
        return slot && slot->Alive && !m_list.expired();
    }

private:
    std::weak_ptr<EventDetail::ListBase> m_list;
    std::weak_ptr<EventDetail::SlotBase> m_slot;
};

// Several connections kept together (the usual member of a subscriber).
class EventConnections
{
public:
    EventConnections& operator+=(EventConnection connection)
    {
        m_items.push_back(std::move(connection));
        return *this;
    }
    void Clear() noexcept { m_items.clear(); }
    bool IsEmpty() const noexcept { return m_items.empty(); }

private:
    std::vector<EventConnection> m_items;
};

template <typename... Args>
class Event
{
public:
    using Handler = std::function<void(Args...)>;

    Event() : m_list(std::make_shared<List>()) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event()
    {
        for (const auto& slot : m_list->Slots)
            slot->Alive = false;
    }

    // Subscribes the handler for as long as the returned connection lives.
    EventConnection Add(Handler handler)
    {
        auto slot = std::make_shared<Slot>();
        slot->Call = std::move(handler);
        m_list->Slots.push_back(slot);
        return EventConnection(m_list, slot);
    }

    bool IsEmpty() const noexcept { return m_list->Slots.empty(); }

    // Calls every handler present when the raise starts. Handlers may add or remove
    // handlers (or destroy the event's owner); an exception from a handler stops the
    // raise and propagates.
    void Raise(Args... args) const
    {
        if (m_list->Slots.empty())
            return;
        const std::vector<std::shared_ptr<Slot>> current = m_list->Slots;
        for (const auto& slot : current) {
            if (slot->Alive)
                slot->Call(args...);
        }
    }

private:
    struct Slot final : EventDetail::SlotBase
    {
        Handler Call;
    };

    struct List final : EventDetail::ListBase
    {
        std::vector<std::shared_ptr<Slot>> Slots;

        void Remove(const EventDetail::SlotBase* slot) noexcept override
        {
            for (auto it = Slots.begin(); it != Slots.end(); ++it) {
                if (it->get() == slot) {
                    Slots.erase(it);
                    return;
                }
            }
        }
    };

    std::shared_ptr<List> m_list;
};

} // namespace Velkaris::TextEdit
