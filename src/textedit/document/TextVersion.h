#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace Velkaris::TextEdit {

namespace Detail {
struct VersionNode
{
    std::uint64_t document = 0; // process-wide id of the document
};
} // namespace Detail

// A checkpoint of a document's text: every change of the document makes a new version.
// Two versions are equal when they are the same checkpoint, so "is this still current" is
// `version == document.Version()`. Versions are immutable, cheap to copy, readable on any
// thread, hashable (for value records that hold one) and can be held weakly.
class TextVersion
{
public:
    // The null version: belongs to no document, equals only another null version.
    TextVersion() = default;

    bool IsNull() const noexcept { return !m_node; }
    std::size_t Hash() const noexcept { return std::hash<const void*>()(m_node.get()); }

    friend bool operator==(const TextVersion& a, const TextVersion& b) noexcept { return a.m_node == b.m_node; }

private:
    friend class TextDocument;
    friend class WeakTextVersion;
    explicit TextVersion(std::shared_ptr<const Detail::VersionNode> node) : m_node(std::move(node)) {}

    std::shared_ptr<const Detail::VersionNode> m_node;
};

// A weak reference to a version: does not keep it alive. A version stays alive while the
// document is at it or anything (a snapshot, a layout record) holds it.
class WeakTextVersion
{
public:
    WeakTextVersion() = default;
    explicit WeakTextVersion(const TextVersion& version) : m_node(version.m_node) {}

    // The version, or the null version when it is gone.
    TextVersion Lock() const { return TextVersion(m_node.lock()); }

private:
    std::weak_ptr<const Detail::VersionNode> m_node;
};

} // namespace Velkaris::TextEdit

template <>
struct std::hash<Velkaris::TextEdit::TextVersion>
{
    std::size_t operator()(const Velkaris::TextEdit::TextVersion& version) const noexcept { return version.Hash(); }
};
