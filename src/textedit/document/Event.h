#pragma once

// Events of the document model are plain lists of callbacks, not Qt signals:
// - the model is then a plain object that can be built, edited and thrown away on any
//   thread, without an event loop, a QObject parent or thread affinity;
// - raising an event with no handlers costs one branch, which keeps typing and large
//   batch edits cheap;
// - handlers run synchronously, in the order they were added, on the thread that changes
//   the document (its owner thread), exactly like a direct connection.
// Widgets that want queued delivery forward from a handler themselves.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Velkaris::TextEdit {

template <typename... Args>
class Event
{
public:
    using Handler = std::function<void(Args...)>;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Adds a handler; the id removes it again.
    int Add(Handler handler)
    {
        auto slot = std::make_shared<Slot>(Slot{++m_lastId, std::move(handler), true});
        m_slots.push_back(slot);
        return slot->id;
    }

    // Removes the handler with this id; a removed handler is not called again, even by a
    // raise that is already running. Unknown ids are ignored.
    void Remove(int id)
    {
        for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
            if ((*it)->id == id) {
                (*it)->alive = false;
                m_slots.erase(it);
                return;
            }
        }
    }

    bool IsEmpty() const noexcept { return m_slots.empty(); }

    // Calls every handler present when the raise starts. Handlers may add or remove
    // handlers; an exception from a handler stops the raise and propagates.
    void Raise(Args... args) const
    {
        if (m_slots.empty())
            return;
        const std::vector<std::shared_ptr<Slot>> current = m_slots;
        for (const auto& slot : current) {
            if (slot->alive)
                slot->handler(args...);
        }
    }

private:
    struct Slot
    {
        int id;
        Handler handler;
        bool alive;
    };

    std::vector<std::shared_ptr<Slot>> m_slots;
    int m_lastId = 0;
};

} // namespace Velkaris::TextEdit
