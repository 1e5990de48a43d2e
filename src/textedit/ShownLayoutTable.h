#pragma once
// Layouts a thread draws, found again by the hash of their text: another view of the same
// text (a second window on a document, the other side of a split) draws these instead of
// shaping the same text again. Layouts are never changed once laid out, so any number of
// owners may draw one. Entries hold them weakly, so a layout lives no longer than what
// draws it; besides the layout an entry keeps only the shape it was laid out in, which
// together with the text, formats and font the layout holds decides whether it fits.

#include <QTextLayout>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_map>

namespace Velkaris::TextEdit {

template <typename ShapeType>
class ShownLayoutTable
{
public:
    // The first live layout of `hash` for which `fits(layout, shape)` holds.
    template <typename Fits>
    std::shared_ptr<QTextLayout> Find(std::size_t hash, Fits&& fits)
    {
        auto [entry, end] = m_entries.equal_range(hash);
        while (entry != end) {
            std::shared_ptr<QTextLayout> layout = entry->second.Layout.lock();
            if (!layout) {
                entry = m_entries.erase(entry);
                continue;
            }
            if (fits(*layout, entry->second.Shape))
                return layout;
            ++entry;
        }
        return nullptr;
    }

    void Add(std::size_t hash, const ShapeType& shape, const std::shared_ptr<QTextLayout>& layout)
    {
        // Layouts gone are swept now and then: the table stays within about twice the
        // number of layouts still drawn.
        if (m_entries.size() >= m_sweepAt) {
            std::erase_if(m_entries, [](const auto& entry) { return entry.second.Layout.expired(); });
            m_sweepAt = std::max(MinimumSweep, 2 * m_entries.size());
        }
        m_entries.emplace(hash, Entry{shape, layout});
    }

private:
    static constexpr std::size_t MinimumSweep = 1024;

    struct Entry
    {
        ShapeType Shape;
        std::weak_ptr<QTextLayout> Layout;
    };
    std::unordered_multimap<std::size_t, Entry> m_entries;
    std::size_t m_sweepAt = MinimumSweep;
};

} // namespace Velkaris::TextEdit
