#pragma once

#include "documents/TextFormat.h"
#include "textedit/document/TextRope.h"

#include <QStringView>

#include <cstddef>
#include <memory>

namespace Velkaris::Demo::Editor {

// The per-break endings of a mixed-ending text as an immutable list whose versions share
// what an edit did not touch. The format of a million-line file changes at every line break
// typed, and each undo step keeps the format from before: a copy of the list per change
// would cost milliseconds and a megabyte per keystroke. The entries live in a persistent
// rope, one unit per break ('0' LF, '1' CRLF, '2' CR: never a line break of the rope's own).
class SharedLineEndings
{
public:
    using Pointer = std::shared_ptr<const SharedLineEndings>;

    static Pointer From(const LineEndingMap& endings);

    std::size_t size() const noexcept { return static_cast<std::size_t>(m_entries.TextLength()); }
    bool empty() const noexcept { return size() == 0; }
    LineEndingKind At(std::size_t index) const;
    LineEndingMap ToMap() const;

    // A copy with `removed` entries at `position` taken out and `added` LF entries put in
    // their place. `position` and `removed` are clamped to the list.
    Pointer Edited(std::size_t position, std::size_t removed, std::size_t added) const;
    // The same with the given entries put in.
    Pointer Replaced(std::size_t position, std::size_t removed, const LineEndingMap& inserted) const;
    // The entries from `position` on, at most `count` of them.
    LineEndingMap Range(std::size_t position, std::size_t count) const;

    // Equal entries, however the versions were made.
    bool operator==(const SharedLineEndings& other) const { return m_entries.ContentEquals(other.m_entries); }

    // Calls `visit(LineEndingKind)` for every entry in order.
    template <typename Visit>
    void ForEach(Visit&& visit) const
    {
        m_entries.ForEachPiece(0, m_entries.TextLength(), [&visit](QStringView piece) {
            for (QChar unit : piece)
                visit(static_cast<LineEndingKind>(unit.unicode() - u'0'));
            return true;
        });
    }

private:
    TextEdit::TextRope m_entries;
};

} // namespace Velkaris::Demo::Editor
