#pragma once

// What an immutable record header needs: Shared<T> for lists and arrays, With() for
// changed copies, and the declarations that tie a record to its member table
// (platform/JsonRecord.h).

#include <QString>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace Velkaris::Demo::Platform {

template <class R>
class JsonTypeInfo;

// An immutable value shared by every copy of the record that holds it, or none. Lists,
// arrays, byte arrays and maps of records are held this way: copying a record shares
// them, and two records hold "the same list" only when it is the same instance, so
// equality compares identity, not content.
template <class T>
class Shared
{
public:
    Shared() = default;
    Shared(T value) : m_value(std::make_shared<const T>(std::move(value))) {}

    bool HasValue() const { return bool(m_value); }
    explicit operator bool() const { return HasValue(); }
    const T& operator*() const { return *m_value; }
    const T* operator->() const { return m_value.get(); }
    const T* Get() const { return m_value.get(); }

    friend bool operator==(const Shared& a, const Shared& b) { return a.m_value == b.m_value; }

private:
    std::shared_ptr<const T> m_value;
};

// A copy of `record` changed by `change` (the "with" copy of an immutable record):
//     auto pinned = Platform::With(tab, [](SessionTab& t) { t.IsPinned = true; });
template <class R, class Change>
R With(R record, Change&& change)
{
    std::forward<Change>(change)(record);
    return record;
}

} // namespace Velkaris::Demo::Platform

// Declares, in the record's namespace, its member table and the operations the table
// provides: value equality, a hash consistent with it (qHash, usable by Qt containers)
// and the printable form. Define them with VELKARIS_DEFINE_RECORD_OPERATIONS next to the
// table.
#define VELKARIS_DECLARE_RECORD(R)                                                              \
    const ::Velkaris::Demo::Platform::JsonTypeInfo<R>& JsonTypeInfoFor(std::type_identity<R>); \
    bool operator==(const R& a, const R& b);                                                    \
    std::size_t qHash(const R& value, std::size_t seed = 0);                                    \
    QString ToString(const R& value)

#define VELKARIS_DEFINE_RECORD_OPERATIONS(R)                                                         \
    bool operator==(const R& a, const R& b) { return JsonTypeInfoFor(std::type_identity<R>{}).Equal(a, b); } \
    std::size_t qHash(const R& value, std::size_t seed)                                              \
    {                                                                                                \
        return ::Velkaris::Demo::Platform::HashCombine(seed, JsonTypeInfoFor(std::type_identity<R>{}).Hash(value)); \
    }                                                                                                \
    QString ToString(const R& value) { return JsonTypeInfoFor(std::type_identity<R>{}).ToString(value); }
