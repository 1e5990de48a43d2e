#pragma once

#include "update/UpdateService.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QUrl;
class QWidget;

namespace Velkaris::Demo::ReleaseNotesView {

// The theme brush a run or block is drawn with; resolved at paint time, so built controls
// follow theme switches.
enum class MarkdownColor { Text, Muted, Accent, Warning };

// One piece of inline text of a release-notes line with its look.
struct MarkdownRun
{
    QString Text;
    int Weight = 400;  // 600: semi-bold
    QString Family;    // empty: the block's own family
    MarkdownColor Color = MarkdownColor::Muted;
    bool operator==(const MarkdownRun&) const = default;
};

enum class MarkdownBlockKind { Paragraph, Heading, ListItem };

// One block of rendered notes: a paragraph or heading line, or a list item with its marker
// ("•" or the item's number with its dot).
struct MarkdownBlock
{
    MarkdownBlockKind Kind = MarkdownBlockKind::Paragraph;
    int Size = 13;
    QString Marker;
    std::vector<MarkdownRun> Runs;
    bool operator==(const MarkdownBlock&) const = default;
};

inline const QString CodeFamily = QStringLiteral("Consolas");
inline const QString MissingNotesText = QStringLiteral("Описание изменений пока не опубликовано.");

// The inline formatting of one line: bold, code and link runs; unmatched markers literal.
std::vector<MarkdownRun> MarkdownRuns(const QString& text);
// The release-notes subset of Markdown as blocks; none, empty or blank text gives none.
std::vector<MarkdownBlock> MarkdownBlocks(const std::optional<QString>& text);
// The plain text of runs.
QString PlainText(const std::vector<MarkdownRun>& runs);
// A history entry's one-line title: the version and a short summary of the body.
QString ReleaseHistoryTitle(const Update::ReleaseNotes& notes);
// Only https pages of the release host under the project's releases path are ever opened.
bool IsOpenableReleasePage(const std::optional<QString>& address);
// How an allowed release page is opened (the desktop's handler); tests put a recorder here.
void SetReleasePageOpener(std::function<void(const QUrl&)> opener);

// --- Controls (new ones on every call; colours from the live theme) ------------------------
QLabel* MutedText(const QString& text);
QLabel* MarkdownLine(const QString& text, int size);
QWidget* RenderMarkdown(const std::optional<QString>& text);
QWidget* VersionCell(const QString& label, const QString& version, bool highlight);
QWidget* BuildUpdateHeading(const std::optional<Update::UpdateRelease>& release, const QString& installedVersion);
QWidget* BuildReleaseNotes(const QString& version, const std::optional<QString>& notes);
QWidget* BuildReleaseHistoryItem(const Update::ReleaseNotes& notes, bool expanded);
QPushButton* ReleasePageButton(const std::optional<QString>& address);

} // namespace Velkaris::Demo::ReleaseNotesView
