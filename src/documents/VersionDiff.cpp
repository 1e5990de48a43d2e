/*
 * Turns two texts into a bounded list of display lines showing how the current one differs from a
 * snapshot. Compare splits both into line views, trims the lines shared at either end and passes
 * the differing middle to an exact table, to a bounded edit search or, if that gives up, to one
 * block of removed and added lines. Everything is emitted through one DiffOutput, which cuts and
 * caps it. The views borrow from the caller's strings, while the returned lines hold their own
 * copies.
 */
#include "documents/VersionDiff.h"

#include "platform/Errors.h"
#include "platform/LineNumbers.h"

#include <QStringView>

#include <algorithm>
#include <cstdlib>

namespace Velkaris::Demo {

namespace {

using Platform::ErrorKind;
using Lines = std::vector<QStringView>;

// One line more than may be returned: the extra line is how Finish tells an output that overflowed
// from one that is exactly full.
constexpr int AcceptedLines = VersionDiff::MaxOutputLines + 1;
constexpr int WholeRunLimit = 2 * VersionDiff::ContextLines;

const QString NoDifferences = QStringLiteral("Отличий нет.");
const QString FallbackNotice = QStringLiteral("Превышен лимит построчного сравнения. Изменения показаны одним блоком.");
const QString TruncatedNotice = QStringLiteral("Показана только начальная часть сравнения.");

// The views point into the text, which must outlive them. A text with k breaks gives k + 1 lines,
// so "a\n" gives "a" and an empty line.
Lines SplitLines(const QString& text)
{
    Lines lines;
    const QStringView view(text);
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = view.indexOf(u'\n', start);
        if (lf < 0) {
            lines.push_back(view.mid(start));
            return lines;
        }
        lines.push_back(view.mid(start, lf - start));
        start = lf + 1;
    }
}

// The output list with its own bounds: lines beyond the accepted count are dropped as
// they come, long lines are cut.
class DiffOutput
{
public:
    explicit DiffOutput(const Lines& current) : m_current(current) {}

    void Add(VersionDiffKind kind, QStringView text, std::optional<std::int32_t> lineNumber)
    {
        if (int(m_lines.size()) >= AcceptedLines)
            return;
        // The cut affects display only: 600 units become the first 511 plus the ellipsis. Lines
        // are compared in full, so two that differ beyond the cut appear as removed and added with
        // the same text.
        QString kept = text.size() > VersionDiff::MaxLineLength
            ? text.left(VersionDiff::MaxLineLength - 1).toString() + QChar(0x2026)
            : text.toString();
        m_lines.push_back(VersionDiffLine{kind, std::move(kept), lineNumber});
    }

    void AddInfo(const QString& text) { Add(VersionDiffKind::Info, text, std::nullopt); }
    void AddCurrent(VersionDiffKind kind, qsizetype index) { Add(kind, m_current[index], std::int32_t(index + 1)); }

    // An unchanged run of current lines: shown whole up to six lines, else three on each
    // side of a notice with the number of hidden lines.
    void AddCommonContext(qsizetype first, qsizetype length)
    {
        if (length <= WholeRunLimit) {
            for (qsizetype i = first; i < first + length; ++i)
                AddCurrent(VersionDiffKind::Context, i);
            return;
        }
        for (qsizetype i = first; i < first + VersionDiff::ContextLines; ++i)
            AddCurrent(VersionDiffKind::Context, i);
        AddInfo(QStringLiteral("… ") + LineNumbers::Format(length - WholeRunLimit) + QStringLiteral(" неизменённых строк скрыто …"));
        for (qsizetype i = first + length - VersionDiff::ContextLines; i < first + length; ++i)
            AddCurrent(VersionDiffKind::Context, i);
    }

    std::vector<VersionDiffLine> Finish() &&
    {
        if (int(m_lines.size()) > VersionDiff::MaxOutputLines) {
            m_lines.resize(VersionDiff::MaxOutputLines - 1);
            AddInfo(TruncatedNotice);
        }
        return std::move(m_lines);
    }

private:
    const Lines& m_current;
    std::vector<VersionDiffLine> m_lines;
};

// The stretch left after trimming; i and j count from its start, not from the start of the texts.
// When n and m are both above zero its first lines differ, which TryAppendSparseDiff relies on.
struct Middle
{
    const Lines& current;
    const Lines& snapshot;
    qsizetype offset; // p: lines shared at the start
    qsizetype n;      // changed current lines
    qsizetype m;      // changed snapshot lines

    bool Equal(qsizetype i, qsizetype j) const { return current[offset + i] == snapshot[offset + j]; }
};

void AddRemoved(DiffOutput& out, const Middle& mid, qsizetype j)
{
    out.Add(VersionDiffKind::Removed, mid.snapshot[mid.offset + j], std::int32_t(mid.offset + j + 1));
}

// Cell (i, j) holds how many lines can still be matched from current line i and snapshot line j
// onwards. Filling from the end lets the walk below go forward and emit lines in order; the extra
// row and column stay zero.
void AppendLcsDiff(DiffOutput& out, const Middle& mid)
{
    const qsizetype n = mid.n;
    const qsizetype m = mid.m;
    const qsizetype width = m + 1;
    std::vector<std::int32_t> table(std::size_t((n + 1) * width), 0);
    auto at = [&](qsizetype i, qsizetype j) -> std::int32_t& { return table[std::size_t(i * width + j)]; };
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            at(i, j) = mid.Equal(i, j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));

    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n) {
        // With j == m, at(i, j + 1) would read the first cell of the next row.
        if (j == m)
            break;
        if (mid.Equal(i, j)) {
            const qsizetype start = i;
            while (i < n && j < m && mid.Equal(i, j)) {
                ++i;
                ++j;
            }
            out.AddCommonContext(mid.offset + start, i - start);
        } else if (at(i + 1, j) < at(i, j + 1)) {
            // Dropping the snapshot line keeps more matches ahead. On a tie the other branch runs,
            // so a single replaced line shows as added first, then removed.
            AddRemoved(out, mid, j++);
        } else {
            out.AddCurrent(VersionDiffKind::Added, mid.offset + i++);
        }
    }
    for (; i < n; ++i)
        out.AddCurrent(VersionDiffKind::Added, mid.offset + i);
    for (; j < m; ++j)
        AddRemoved(out, mid, j);
}

// Emits the path that ends at (n, m) after `edits` passes, walking back through the kept
// furthest-position arrays (passes[e] belongs to pass e and has e + 1 entries).
void AppendSparseDiff(DiffOutput& out, const Middle& mid, const std::vector<std::vector<qsizetype>>& passes, int edits)
{
    struct Step { qsizetype x; qsizetype y; bool down; };
    std::vector<Step> steps(std::size_t(edits) + 1);
    qsizetype x = mid.n;
    qsizetype y = mid.m;
    for (int e = edits; e >= 1; --e) {
        const std::vector<qsizetype>& previous = passes[std::size_t(e - 1)];
        // Entry k of pass e lies on the diagonal x - y = 2k - e, which gives this index. The
        // choice below must mirror the one in TryAppendSparseDiff, ties included, or the walk
        // leaves the recorded path. For a one-line replacement, e = 2 at (1, 1) gives index 1; the
        // previous pass holds {0, 1}, so the step is down from (1, 0).
        qsizetype index = (e + x - y) / 2;
        const bool down = index == 0 || (index < e && previous[std::size_t(index - 1)] < previous[std::size_t(index)]);
        if (!down)
            --index;
        const qsizetype stepX = previous[std::size_t(index)];
        const qsizetype stepY = down ? stepX - (x - y + 1) : stepX - (x - y - 1);
        steps[std::size_t(e)] = Step{stepX, stepY, down};
        x = stepX;
        y = stepY;
    }

    qsizetype pos = 0;
    for (int e = 1; e <= edits; ++e) {
        const Step& step = steps[std::size_t(e)];
        out.AddCommonContext(mid.offset + pos, step.x - pos);
        if (step.down) {
            AddRemoved(out, mid, step.y);
            pos = step.x;
        } else {
            out.AddCurrent(VersionDiffKind::Added, mid.offset + step.x);
            pos = step.x + 1;
        }
    }
    out.AddCommonContext(mid.offset + pos, mid.n - pos);
}

// A shortest-edit-path search bounded in edits and in line comparisons. Gives up (false)
// when the counts differ too much, the path needs more edits, or the budget runs out.
bool TryAppendSparseDiff(DiffOutput& out, const Middle& mid)
{
    const qsizetype n = mid.n;
    const qsizetype m = mid.m;
    if (std::abs(n - m) > VersionDiff::MaxEdits)
        return false;
    // Failed comparisons count too. For 10,000 lines the budget is 80,000 + 1,500,000 = 1,580,000
    // comparisons.
    std::int64_t budget = 8 * std::int64_t(std::max(n, m)) + 1'500'000;

    std::vector<std::vector<qsizetype>> passes;
    passes.reserve(VersionDiff::MaxEdits + 1);
    passes.push_back({0}); // the middle begins with differing lines: nothing to follow
    for (int d = 1; d <= VersionDiff::MaxEdits; ++d) {
        const std::vector<qsizetype>& previous = passes.back();
        std::vector<qsizetype> current(std::size_t(d) + 1);
        for (int k = 0; k <= d; ++k) {
            qsizetype x;
            // Down (remove a snapshot line) keeps x, right (add a current line) moves it by one;
            // the choice goes to the neighbour that gets further. The outermost entries have one
            // neighbour each.
            if (k == 0)
                x = previous[0];
            else if (k < d && previous[std::size_t(k - 1)] < previous[std::size_t(k)])
                x = previous[std::size_t(k)];
            else
                x = previous[std::size_t(k - 1)] + 1;
            qsizetype y = x - (2 * k - d);
            while (x < n && y < m) {
                if (budget <= 0)
                    return false;
                --budget;
                if (!mid.Equal(x, y))
                    break;
                ++x;
                ++y;
            }
            if (x == n && y == m) {
                // Passes grow by one edit each, so the first to arrive has the fewest edits. The
                // list stops at pass d - 1, which is all the walk back reads.
                AppendSparseDiff(out, mid, passes, d);
                return true;
            }
            current[std::size_t(k)] = x;
        }
        passes.push_back(std::move(current));
    }
    return false;
}

} // namespace

QString VersionDiffLine::ToString() const
{
    static const char* const names[] = {"Context", "Added", "Removed", "Info"};
    return QStringLiteral("VersionDiffLine { Kind = ") + QLatin1String(names[int(Kind)]) + QStringLiteral(", Text = ") + Text
        + QStringLiteral(", LineNumber = ") + (LineNumber ? QString::number(*LineNumber) : QString()) + QStringLiteral(" }");
}

std::vector<VersionDiffLine> VersionDiff::Compare(const std::optional<QString>& currentText,
                                                  const std::optional<QString>& snapshotText)
{
    // Checked first, so two missing texts are reported as currentText. The dereferences below rely
    // on ThrowArgument not returning.
    if (!currentText)
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("currentText"));
    if (!snapshotText)
        Platform::ThrowArgument(ErrorKind::ArgumentNull, QStringLiteral("snapshotText"));

    const Lines current = SplitLines(*currentText);
    const Lines snapshot = SplitLines(*snapshotText);
    const qsizetype c = qsizetype(current.size());
    const qsizetype s = qsizetype(snapshot.size());

    qsizetype p = 0;
    while (p < std::min(c, s) && current[p] == snapshot[p])
        ++p;
    // Bounding q by what the prefix left keeps a line from counting in both ends: "a", "a" against
    // "a", "a", "a" gives p = 2, q = 0 and one removed line, number 3.
    qsizetype q = 0;
    while (q < std::min(c, s) - p && current[c - 1 - q] == snapshot[s - 1 - q])
        ++q;
    const Middle mid{current, snapshot, p, c - p - q, s - p - q};

    DiffOutput out(current);
    if (mid.n == 0 && mid.m == 0) {
        out.AddInfo(NoDifferences);
        return std::move(out).Finish();
    }

    out.AddCommonContext(0, p);
    if (mid.m == 0) {
        for (qsizetype i = 0; i < mid.n; ++i)
            out.AddCurrent(VersionDiffKind::Added, p + i);
    } else if (mid.n == 0) {
        for (qsizetype j = 0; j < mid.m; ++j)
            AddRemoved(out, mid, j);
    } else if (std::int64_t(mid.n) * std::int64_t(mid.m) <= ExactTableCellLimit) {
        // 1,200 by 1,200 lines (1,440,000 cells) still get the table; 1,300 by 1,200 go to the
        // search.
        AppendLcsDiff(out, mid);
    } else if (!TryAppendSparseDiff(out, mid)) {
        // A failed search has written nothing to out, so the block follows the shared prefix
        // directly.
        out.AddInfo(FallbackNotice);
        for (qsizetype j = 0; j < mid.m; ++j)
            AddRemoved(out, mid, j);
        for (qsizetype i = 0; i < mid.n; ++i)
            out.AddCurrent(VersionDiffKind::Added, p + i);
    }
    out.AddCommonContext(c - q, q);
    return std::move(out).Finish();
}

} // namespace Velkaris::Demo
