#pragma once

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Velkaris::TextEdit {

// Objects kept by type: a document's services (what editor add-ons look up, such as a
// folding manager) and its attachments (per-document companions that must live exactly as
// long as the document). At most one object per type; the container shares ownership and
// releases its objects newest first when cleared or destroyed.
class ServiceContainer
{
public:
    ServiceContainer() = default;
    ServiceContainer(const ServiceContainer&) = delete;
    ServiceContainer& operator=(const ServiceContainer&) = delete;
    ~ServiceContainer() { Clear(); }

    // Adds the object under type T, replacing any object held for T.
    template <typename T>
    void AddService(std::shared_ptr<T> service)
    {
        const std::type_index key(typeid(T));
        for (auto& item : m_items) {
            if (item.first == key) {
                std::shared_ptr<void> old = std::exchange(item.second, std::move(service));
                return; // the old object is released after the slot is updated
            }
        }
        m_items.emplace_back(key, std::move(service));
    }

    // The object held for T, or null.
    template <typename T>
    std::shared_ptr<T> GetService() const
    {
        const std::type_index key(typeid(T));
        for (const auto& item : m_items) {
            if (item.first == key)
                return std::static_pointer_cast<T>(item.second);
        }
        return nullptr;
    }

    // The object held for T; when there is none, `make()` creates it (a shared_ptr<T>).
    template <typename T, typename Make>
    std::shared_ptr<T> GetOrAddService(Make&& make)
    {
        if (auto existing = GetService<T>())
            return existing;
        std::shared_ptr<T> created = std::forward<Make>(make)();
        AddService<T>(created);
        return created;
    }

    // Returns whether an object was held for T.
    template <typename T>
    bool RemoveService()
    {
        const std::type_index key(typeid(T));
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (it->first == key) {
                std::shared_ptr<void> old = std::move(it->second);
                m_items.erase(it);
                return true;
            }
        }
        return false;
    }

    void Clear()
    {
        auto items = std::move(m_items);
        m_items.clear();
        while (!items.empty())
            items.pop_back();
    }

private:
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> m_items;
};

} // namespace Velkaris::TextEdit
