#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace Velkaris::Demo {

enum class VersionDiffKind { Context = 0, Added = 1, Removed = 2, Info = 3 };

// One line of a comparison as the versions panel shows it.
struct VersionDiffLine
{
    VersionDiffKind Kind = VersionDiffKind::Context;
    // The line without its break, cut to 512 characters, or the notice.
    QString Text;
    // 1-based: in the current text for Context and Added, in the snapshot's text for
    // Removed; absent for Info.
    std::optional<std::int32_t> LineNumber;

    bool operator==(const VersionDiffLine&) const = default;
    QString ToString() const;
};

// Line-by-line comparison of a stored version with the current text. Bounded in time and
// output for texts of any size: shared ends are trimmed, the middle is compared exactly
// when small, by a bounded shortest-edit search when the texts differ little, and shown as
// one replaced block otherwise; unchanged stretches fold to three lines on each side and
// the output never exceeds 2000 lines.
class VersionDiff
{
public:
    static constexpr int MaxOutputLines = 2000;
    static constexpr int MaxLineLength = 512;
    static constexpr int ContextLines = 3;
    static constexpr std::int64_t ExactTableCellLimit = 1'500'000;
    static constexpr int MaxEdits = 256;

    // Both texts with LF breaks; an empty text is one empty line. A missing text fails
    // with an argument-null error naming "currentText" or "snapshotText".
    static std::vector<VersionDiffLine> Compare(const std::optional<QString>& currentText,
                                                const std::optional<QString>& snapshotText);
};

} // namespace Velkaris::Demo
