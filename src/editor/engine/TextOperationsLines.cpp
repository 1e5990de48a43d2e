/*
 * Shuffles the lines of a text, removes repeated lines and compares two texts as sets of lines.
 * Lines are found with ReadLine and handled as views or offsets into the caller's text, so that
 * text must stay alive and unchanged while an operation runs. For the set operations,
 * HashedLineReader cuts and hashes lines a little ahead and asks the LineSet to load their slots;
 * the caller then inserts each line and acts on whether it was new. Lines are equal when their
 * UTF-16 units are identical, and their breaks take no part in the comparison.
 */
#include "editor/engine/TextOperationsLines.h"

#include "editor/engine/SharedRandom.h"
#include "editor/engine/TextOperationsJson.h"
#include "platform/Errors.h"

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

namespace Velkaris::Demo::Editor::TextOperations {

using Platform::ErrorKind;

namespace {

// A fast hash of a line's units, keyed per process so that crafted lines cannot force
// collisions in a predictable way.
std::uint64_t HashLine(QStringView line) noexcept
{
    // Set once and then shared by all sets: CompareLists looks up hashes computed for one text in
    // the set of the other, which works only with the same key.
    static const std::uint64_t key = SharedRandom::Next() | 1;
    // Folds the 128-bit product by XOR of its halves, so the high bits also influence the low 32
    // that LineSet uses.
    const auto mix = [](std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 product = (unsigned __int128)(a ^ 0xA0761D6478BD642Full) * (b ^ 0xE7037ED1A0B428DBull);
        return std::uint64_t(product) ^ std::uint64_t(product >> 64);
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.utf16());
    std::size_t size = std::size_t(line.size()) * sizeof(char16_t);
    // The byte count goes into the state because a short tail is padded with zeros; without it a
    // line ending in U+0000 could hash like the shorter line.
    std::uint64_t h = key ^ size;
    for (; size >= 16; bytes += 16, size -= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, bytes, 8);
        std::memcpy(&b, bytes + 8, 8);
        h = mix(a ^ h, b ^ key);
    }
    std::uint64_t a = 0, b = 0;
    // For a tail of 8 to 15 bytes the two reads overlap instead of running past the end: with 10
    // bytes they cover 0 to 7 and 2 to 9. A shorter tail is copied into a alone.
    if (size >= 8) {
        std::memcpy(&a, bytes, 8);
        std::memcpy(&b, bytes + size - 8, 8);
    } else if (size > 0) {
        std::memcpy(&a, bytes, size);
    }
    return mix(a ^ h, b ^ key ^ 0x8EBC6AF09C88C6E3ull);
}

// A set of lines of one text, held as their places in it: looking a line up allocates
// nothing, and adding one stores twelve bytes.
class LineSet
{
public:
    // Sized for a text of distinct lines about 32 characters long; more lines grow the table.
    explicit LineSet(QStringView text) : m_text(text.utf16())
    {
        // A power of two lets a mask replace the remainder when a slot is chosen. The smallest
        // table has 64 slots; 10,000 characters give 312 + 64 = 376, rounded up to 512.
        m_slots.resize(std::bit_ceil(std::size_t(text.size() / 32) + 64));
    }

    // Adds the line (a view into the set's text) with its HashLine; false when it was there
    // already.
    bool Insert(QStringView line, std::uint64_t fullHash)
    {
        const auto hash = std::uint32_t(fullHash);
        const std::size_t mask = m_slots.size() - 1;
        // Linear probing from the hash's slot, wrapping at the end. It ends because at least half
        // of the slots are free whenever a search starts.
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.length == kFree) {
                // The place is stored as a distance from m_text, so a view into another text must
                // not be inserted. Start and length are kept in 32 bits.
                slot = Slot{std::uint32_t(line.utf16() - m_text), std::uint32_t(line.size()), hash};
                // Grows once more than half of the slots are taken: with 64 slots, the 33rd line
                // doubles the table.
                if (++m_count * 2 > m_slots.size())
                    Grow();
                return true;
            }
            if (Equals(slot, hash, line))
                return false;
        }
    }

    // Whether a line of any text, with its HashLine, is in the set.
    bool Contains(QStringView line, std::uint64_t fullHash) const
    {
        const auto hash = std::uint32_t(fullHash);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            // Entries are never removed, so the first free slot on the probe path proves that the
            // line is absent.
            if (slot.length == kFree)
                return false;
            if (Equals(slot, hash, line))
                return true;
        }
    }

    // Starts loading the slot a line with this hash is looked up in: the table is far larger
    // than the caches, and lines are hashed a few ahead so that the loads overlap.
    void Prefetch(std::uint64_t fullHash) const noexcept
    {
        // Must compute the same first slot as Insert and Contains. It is only a hint: if the table
        // grows before the line is used, the load is wasted but the result is the same.
        __builtin_prefetch(&m_slots[std::uint32_t(fullHash) & (m_slots.size() - 1)]);
    }

private:
    // Free slots are marked by length, because an empty line is a real entry with length 0 and may
    // start at 0.
    static constexpr std::uint32_t kFree = 0xFFFFFFFF;

    struct Slot
    {
        std::uint32_t start = 0;
        std::uint32_t length = kFree;
        std::uint32_t hash = 0;
    };

    bool Equals(const Slot& slot, std::uint32_t hash, QStringView line) const noexcept
    {
        // Hash and length rule out nearly all other lines cheaply; the comparison of the units
        // decides, so a hash collision cannot merge two different lines.
        return slot.hash == hash && slot.length == std::uint32_t(line.size())
               && std::memcmp(m_text + slot.start, line.utf16(), std::size_t(line.size()) * sizeof(char16_t)) == 0;
    }

    void Grow()
    {
        // After the swap m_slots is the empty table of double size and old holds the entries. They
        // are placed by their stored hash without reading the text, and need no equality test
        // because they are already distinct.
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        const std::size_t mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.length == kFree)
                continue;
            std::size_t i = slot.hash & mask;
            while (m_slots[i].length != kFree)
                i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    // Not owned: the text must outlive the set.
    const char16_t* m_text;
    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
};

// One line of a text: where it starts, its length and its break's length (0, 1 or 2).
struct LineSpan
{
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype breakLength = 0;
};

// A text that ends with a break has no empty line after it when callers stop at the end of the
// text: "a", LF is one line with breakLength 1.
LineSpan LineAt(QStringView text, qsizetype position)
{
    QStringView line;
    const qsizetype consumed = ReadLine(text.sliced(position), line);
    return LineSpan{position, line.size(), consumed - line.size()};
}

// Reads the lines of a text a few ahead of their use, hashing each and prefetching its slot
// in the set.
class HashedLineReader
{
public:
    struct Line
    {
        LineSpan span;
        std::uint64_t hash = 0;
    };

    HashedLineReader(QStringView text, const LineSet& set) : m_text(text), m_set(set) {}

    // The next line, or false at the end.
    bool Next(Line& line)
    {
        // The first call fills the ring with up to eight lines; later calls top it up by one for
        // each line handed out, until the text runs out.
        while (m_count < kAhead && m_scan < m_text.size()) {
            Line& ahead = m_ring[(m_head + m_count) % kAhead];
            ahead.span = LineAt(m_text, m_scan);
            ahead.hash = HashLine(m_text.sliced(ahead.span.start, ahead.span.length));
            m_set.Prefetch(ahead.hash);
            m_scan += ahead.span.length + ahead.span.breakLength;
            ++m_count;
        }
        if (m_count == 0)
            return false;
        // Copied out, since the ring slot is reused by a later call.
        line = m_ring[m_head];
        m_head = (m_head + 1) % kAhead;
        --m_count;
        return true;
    }

private:
    static constexpr std::size_t kAhead = 8;

    QStringView m_text;
    // A reference, so the set must outlive the reader. Callers insert into it between calls, and
    // Prefetch then uses the table as it is at that moment.
    const LineSet& m_set;
    Line m_ring[kAhead];
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    qsizetype m_scan = 0;
};

LineEndingKind EntryAt(const LineEndingMap& list, qsizetype index)
{
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (index < 0 || std::size_t(index) >= list.size())
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("index"),
                                QStringLiteral("В списке окончаний строк нет строки %1.").arg(index));
    return list[std::size_t(index)];
}

bool EndsWithCr(const QString& text) { return !text.isEmpty() && text.back() == u'\r'; }

// The distinct lines of a text in first-seen order, as views into it, and their set.
struct DistinctViews
{
    std::vector<QStringView> lines;
    // Kept in step with lines, so that JoinWithLf can query another set without hashing again.
    std::vector<std::uint64_t> hashes; // HashLine of each line
    LineSet set;
};

DistinctViews DistinctLineViews(QStringView text, const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
    DistinctViews result{{}, {}, LineSet(text)};
    HashedLineReader reader(text, result.set);
    for (HashedLineReader::Line line; reader.Next(line);) {
        Platform::ThrowIfCancellationRequested(token);
        const QStringView lineText = text.sliced(line.span.start, line.span.length);
        if (result.set.Insert(lineText, line.hash)) {
            result.lines.push_back(lineText);
            result.hashes.push_back(line.hash);
        }
    }
    return result;
}

// With present true, keeps the lines that other contains; with false, those it lacks. The order of
// lines is kept.
QString JoinWithLf(const DistinctViews& lines, const LineSet& other, bool present, const std::stop_token& token)
{
    constexpr std::size_t kAhead = 8;
    QString joined;
    // An explicit flag, because joined may still be empty after an empty line was kept: an empty
    // line and "a" must give LF, "a".
    bool first = true;
    for (std::size_t i = 0; i < lines.lines.size(); ++i) {
        Platform::ThrowIfCancellationRequested(token);
        if (i + kAhead < lines.hashes.size())
            other.Prefetch(lines.hashes[i + kAhead]);
        const QStringView line = lines.lines[i];
        // Uses the hash stored for this line; the slot was requested eight lines earlier, so that
        // it has time to load.
        if (other.Contains(line, lines.hashes[i]) != present)
            continue;
        if (!first)
            joined += u'\n';
        joined += line;
        first = false;
    }
    return joined;
}

} // namespace

// Only non-empty lines move; empty lines and all breaks keep their places. From "a", CR LF, LF,
// "b" the one other order is "b", CR LF, LF, "a".
std::optional<QString> TryShuffleLines(const QString& text, const std::stop_token& token)
{
    const QStringView view(text);
    std::vector<LineSpan> lines;
    std::vector<QStringView> filled;
    for (qsizetype position = 0; position < view.size();) {
        Platform::ThrowIfCancellationRequested(token);
        const LineSpan line = LineAt(view, position);
        lines.push_back(line);
        if (line.length > 0)
            filled.push_back(view.sliced(line.start, line.length));
        position += line.length + line.breakLength;
    }
    // Fewer than two filled lines, or all of them equal, leave no different order. Both cases must
    // return here, or the retry loop below would never end.
    if (filled.size() < 2)
        return std::nullopt;
    bool allEqual = true;
    for (QStringView line : filled) {
        if (line != filled.front()) {
            allEqual = false;
            break;
        }
    }
    if (allEqual)
        return std::nullopt;

    // Every pass writes the same lines and breaks in some order, so the length is exactly that of
    // the text and each unit is overwritten.
    QString result(text.size(), Qt::Uninitialized);
    do {
        // A Fisher-Yates shuffle: each place from the last down swaps with a place at or before
        // it. A retry goes on from the order already reached.
        for (std::size_t i = filled.size() - 1; i > 0; --i)
            std::swap(filled[i], filled[std::size_t(SharedRandom::Below(i + 1))]);
        char16_t* out = reinterpret_cast<char16_t*>(result.data());
        std::size_t next = 0;
        for (const LineSpan& line : lines) {
            Platform::ThrowIfCancellationRequested(token);
            if (line.length > 0) {
                const QStringView moved = filled[next++];
                std::memcpy(out, moved.utf16(), std::size_t(moved.size()) * sizeof(char16_t));
                out += moved.size();
            }
            // The break comes from the original place, not from the moved line, so a last line
            // without a break stays without one.
            std::memcpy(out, view.utf16() + line.start + line.length, std::size_t(line.breakLength) * sizeof(char16_t));
            out += line.breakLength;
        }
    } while (result == text);
    return result;
}

// Nothing is copied until the first duplicate appears, and a text without duplicates returns an
// empty result. lineEndings covers more than this text: it has one entry per break, and
// firstLineIndex is the entry of the text's first line.
DeduplicatedLines TryRemoveDuplicateLines(const QString& text, const LineEndingMap* lineEndings, int firstLineIndex,
                                          bool followedByLf, const std::stop_token& token)
{
    const QStringView view(text);
    LineSet seen(view);
    std::optional<QString> output;
    std::optional<LineEndingMap> outputList;
    qsizetype lineIndex = firstLineIndex;
    qsizetype lastKeptBreak = 0;
    HashedLineReader reader(view, seen);
    for (HashedLineReader::Line hashed; reader.Next(hashed);) {
        Platform::ThrowIfCancellationRequested(token);
        const LineSpan& line = hashed.span;
        const qsizetype position = line.start;
        const QStringView lineText = view.sliced(line.start, line.length);
        if (!seen.Insert(lineText, hashed.hash)) {
            if (!output) {
                output.emplace();
                output->reserve(text.size());
                // All lines before the first duplicate were kept, so they are copied in one piece,
                // and the list likewise from entry 0, including entries that precede this text.
                output->append(view.first(position));
                if (lineEndings) {
                    outputList.emplace();
                    outputList->reserve(lineEndings->size());
                    for (qsizetype i = 0; i < lineIndex; ++i)
                        outputList->push_back(EntryAt(*lineEndings, i));
                }
            }
        } else {
            if (output) {
                // A kept lone CR must not become one break with the LF that now follows it.
                if (EndsWithCr(*output) && view[position] == u'\n')
                    output->append(u'\n');
                output->append(view.sliced(line.start, line.length + line.breakLength));
                // An unterminated last line has no entry of its own, so none is copied for it, and
                // lineIndex does not move past it either.
                if (line.breakLength > 0 && outputList)
                    outputList->push_back(EntryAt(*lineEndings, lineIndex));
            }
            lastKeptBreak = line.breakLength;
        }
        if (line.breakLength > 0)
            ++lineIndex;
    }
    if (!output)
        return {};

    // The text's unterminated last line was a duplicate: the output ends without a break too.
    const bool textEndsWithBreak = !view.isEmpty() && (view.back() == u'\n' || view.back() == u'\r');
    // A kept unterminated line would have set lastKeptBreak to 0, so here the last line was
    // dropped. For "a", LF, "b", LF, "a" the output is "a", LF, "b", LF; one character is cut to
    // leave "a", LF, "b", and the entry of that break goes too.
    if (lastKeptBreak > 0 && !textEndsWithBreak) {
        output->chop(lastKeptBreak);
        if (outputList && !outputList->empty())
            outputList->pop_back();
    }
    // The same guard at the end of the text, where an LF follows in the document. It runs after
    // the cut above, which can leave another CR at the end.
    if (followedByLf && EndsWithCr(*output))
        output->append(u'\n');
    if (outputList && lineEndings) {
        // Entries after this text are carried over unchanged. This must follow the removal above,
        // which would otherwise take one of them instead.
        for (auto i = std::size_t(lineIndex); i < lineEndings->size(); ++i)
            outputList->push_back((*lineEndings)[i]);
    }
    return DeduplicatedLines{std::move(output), std::move(outputList)};
}

DistinctLineList DistinctLines(const QString& text, const std::stop_token& token)
{
    const DistinctViews views = DistinctLineViews(text, token);
    DistinctLineList result;
    result.Lines.reserve(qsizetype(views.lines.size()));
    result.Set.reserve(qsizetype(views.lines.size()));
    for (QStringView line : views.lines) {
        // The views point into text, so each line is turned into a string of its own for the
        // result.
        result.Lines.append(line.toString());
        result.Set.insert(result.Lines.back());
    }
    return result;
}

// Gives the common lines in left's order, then those only in left, then those only in right;
// repeats collapse to their first occurrence. Left "a", "b", "a" and right "b", "c" give "b", "a"
// and "c".
ListComparison CompareLists(const QString& left, const QString& right, const std::stop_token& token)
{
    const DistinctViews leftLines = DistinctLineViews(left, token);
    const DistinctViews rightLines = DistinctLineViews(right, token);
    return ListComparison{JoinWithLf(leftLines, rightLines.set, true, token),
                          JoinWithLf(leftLines, rightLines.set, false, token),
                          JoinWithLf(rightLines, leftLines.set, false, token)};
}

} // namespace Velkaris::Demo::Editor::TextOperations
