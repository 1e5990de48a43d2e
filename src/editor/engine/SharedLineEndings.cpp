/*
 * Converts between plain lists of line endings and a rope of digit characters, and derives edited
 * lists from existing ones. Edits run through one path: Edited builds a run of LF entries and
 * hands it to Replaced, which works on a copy of the rope and returns a new list. Reading reverses
 * the encoding by subtracting '0' from each unit.
 */
#include "editor/engine/SharedLineEndings.h"

#include <QString>

#include <algorithm>

namespace Velkaris::Demo::Editor {

namespace {

// The string starts uninitialized, so the loop has to write exactly one unit per entry; LF, CR,
// CRLF becomes "021".
QString EndingUnits(const LineEndingMap& endings)
{
    QString units(qsizetype(endings.size()), Qt::Uninitialized);
    QChar* out = units.data();
    for (LineEndingKind kind : endings)
        *out++ = QChar(char16_t(u'0' + static_cast<char16_t>(kind)));
    return units;
}

} // namespace

SharedLineEndings::Pointer SharedLineEndings::From(const LineEndingMap& endings)
{
    auto list = std::make_shared<SharedLineEndings>();
    list->m_entries = TextEdit::TextRope(EndingUnits(endings));
    return list;
}

// Unlike Range and Replaced, this does not clamp: `index` must be below size().
LineEndingKind SharedLineEndings::At(std::size_t index) const
{
    return static_cast<LineEndingKind>(m_entries.GetCharAt(static_cast<int>(index)).unicode() - u'0');
}

LineEndingMap SharedLineEndings::ToMap() const
{
    LineEndingMap endings;
    endings.reserve(size());
    ForEach([&endings](LineEndingKind kind) { endings.push_back(kind); });
    return endings;
}

SharedLineEndings::Pointer SharedLineEndings::Edited(std::size_t position, std::size_t removed, std::size_t added) const
{
    return Replaced(position, removed, LineEndingMap(added, LineEndingKind::Lf));
}

SharedLineEndings::Pointer SharedLineEndings::Replaced(std::size_t position, std::size_t removed,
                                                       const LineEndingMap& inserted) const
{
    const std::size_t total = size();
    // Position is clamped first so that `total - position` cannot wrap around. With 5 entries,
    // position 4 and removed 3 take out one entry; position 9 becomes 5, removes nothing and
    // appends.
    position = std::min(position, total);
    removed = std::min(removed, total - position);
    auto list = std::make_shared<SharedLineEndings>();
    list->m_entries = m_entries;
    if (removed > 0)
        list->m_entries = list->m_entries.Removed(static_cast<int>(position), static_cast<int>(removed));
    if (!inserted.empty())
        list->m_entries = list->m_entries.Inserted(static_cast<int>(position), QStringView(EndingUnits(inserted)));
    return list;
}

LineEndingMap SharedLineEndings::Range(std::size_t position, std::size_t count) const
{
    position = std::min(position, size());
    count = std::min(count, size() - position);
    LineEndingMap entries;
    entries.reserve(count);
    m_entries.ForEachPiece(static_cast<int>(position), static_cast<int>(count), [&entries](QStringView piece) {
        for (QChar unit : piece)
            entries.push_back(static_cast<LineEndingKind>(unit.unicode() - u'0'));
        return true;
    });
    return entries;
}

} // namespace Velkaris::Demo::Editor
