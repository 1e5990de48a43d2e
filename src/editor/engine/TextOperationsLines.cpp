#include "editor/engine/TextOperationsLines.h"

#include "editor/engine/SharedRandom.h"
#include "editor/engine/TextOperationsJson.h"
#include "platform/Errors.h"

#include <QHashFunctions>

#include <cstring>
#include <utility>
#include <vector>

namespace Velkaris::Demo::Editor::TextOperations {

using Platform::ErrorKind;

namespace {

// A set of lines held as views into their text: looking a line up allocates nothing, and
// adding one stores only where it is.
class LineSet
{
public:
    LineSet() : m_seed(QHashSeed::globalSeed()) { m_slots.resize(64); }

    // Adds the line; false when it was there already.
    bool Insert(QStringView line)
    {
        const std::size_t hash = qHash(line, m_seed);
        std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.data == nullptr) {
                slot = Slot{line.utf16() ? line.utf16() : u"", line.size(), hash};
                if (++m_count * 2 > m_slots.size())
                    Grow();
                return true;
            }
            if (slot.hash == hash && slot.length == line.size()
                && std::memcmp(slot.data, line.utf16(), std::size_t(line.size()) * sizeof(char16_t)) == 0)
                return false;
        }
    }

private:
    struct Slot
    {
        const char16_t* data = nullptr; // null: free
        qsizetype length = 0;
        std::size_t hash = 0;
    };

    void Grow()
    {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        const std::size_t mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.data == nullptr)
                continue;
            std::size_t i = slot.hash & mask;
            while (m_slots[i].data != nullptr)
                i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
    std::size_t m_seed;
};

// One line of a text: where it starts, its length and its break's length (0, 1 or 2).
struct LineSpan
{
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype breakLength = 0;
};

LineSpan LineAt(QStringView text, qsizetype position)
{
    QStringView line;
    const qsizetype consumed = ReadLine(text.sliced(position), line);
    return LineSpan{position, line.size(), consumed - line.size()};
}

LineEndingKind EntryAt(const LineEndingMap& list, qsizetype index)
{
    if (index < 0 || std::size_t(index) >= list.size())
        Platform::ThrowArgument(ErrorKind::ArgumentOutOfRange, QStringLiteral("index"),
                                QStringLiteral("В списке окончаний строк нет строки %1.").arg(index));
    return list[std::size_t(index)];
}

bool EndsWithCr(const QString& text) { return !text.isEmpty() && text.back() == u'\r'; }

QString JoinWithLf(const QStringList& lines, const QSet<QString>& other, bool present, const std::stop_token& token)
{
    QString joined;
    bool first = true;
    for (const QString& line : lines) {
        Platform::ThrowIfCancellationRequested(token);
        if (other.contains(line) != present)
            continue;
        if (!first)
            joined += u'\n';
        joined += line;
        first = false;
    }
    return joined;
}

} // namespace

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

    QString result(text.size(), Qt::Uninitialized);
    do {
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
            std::memcpy(out, view.utf16() + line.start + line.length, std::size_t(line.breakLength) * sizeof(char16_t));
            out += line.breakLength;
        }
    } while (result == text);
    return result;
}

DeduplicatedLines TryRemoveDuplicateLines(const QString& text, const LineEndingMap* lineEndings, int firstLineIndex,
                                          bool followedByLf, const std::stop_token& token)
{
    const QStringView view(text);
    LineSet seen;
    std::optional<QString> output;
    std::optional<LineEndingMap> outputList;
    qsizetype lineIndex = firstLineIndex;
    qsizetype lastKeptBreak = 0;
    for (qsizetype position = 0; position < view.size();) {
        Platform::ThrowIfCancellationRequested(token);
        const LineSpan line = LineAt(view, position);
        const QStringView lineText = view.sliced(line.start, line.length);
        if (!seen.Insert(lineText)) {
            if (!output) {
                output.emplace();
                output->reserve(text.size());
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
                if (line.breakLength > 0 && outputList)
                    outputList->push_back(EntryAt(*lineEndings, lineIndex));
            }
            lastKeptBreak = line.breakLength;
        }
        if (line.breakLength > 0)
            ++lineIndex;
        position += line.length + line.breakLength;
    }
    if (!output)
        return {};

    // The text's unterminated last line was a duplicate: the output ends without a break too.
    const bool textEndsWithBreak = !view.isEmpty() && (view.back() == u'\n' || view.back() == u'\r');
    if (lastKeptBreak > 0 && !textEndsWithBreak) {
        output->chop(lastKeptBreak);
        if (outputList && !outputList->empty())
            outputList->pop_back();
    }
    if (followedByLf && EndsWithCr(*output))
        output->append(u'\n');
    if (outputList && lineEndings) {
        for (auto i = std::size_t(lineIndex); i < lineEndings->size(); ++i)
            outputList->push_back((*lineEndings)[i]);
    }
    return DeduplicatedLines{std::move(output), std::move(outputList)};
}

DistinctLineList DistinctLines(const QString& text, const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
    DistinctLineList result;
    const QStringView view(text);
    for (qsizetype position = 0; position < view.size();) {
        Platform::ThrowIfCancellationRequested(token);
        const LineSpan line = LineAt(view, position);
        const QString lineText = view.sliced(line.start, line.length).toString();
        const qsizetype before = result.Set.size();
        result.Set.insert(lineText);
        if (result.Set.size() != before)
            result.Lines.append(lineText);
        position += line.length + line.breakLength;
    }
    return result;
}

ListComparison CompareLists(const QString& left, const QString& right, const std::stop_token& token)
{
    const DistinctLineList leftLines = DistinctLines(left, token);
    const DistinctLineList rightLines = DistinctLines(right, token);
    return ListComparison{JoinWithLf(leftLines.Lines, rightLines.Set, true, token),
                          JoinWithLf(leftLines.Lines, rightLines.Set, false, token),
                          JoinWithLf(rightLines.Lines, leftLines.Set, false, token)};
}

} // namespace Velkaris::Demo::Editor::TextOperations
