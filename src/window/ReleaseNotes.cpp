/*
 * Turns release notes written in a small subset of Markdown into themed widgets, and builds the
 * update heading, the notes panel and the history entries from them. MarkdownBlocks splits the
 * text into paragraphs, headings and list items, MarkdownRuns splits each of these into styled
 * runs, and RenderMarkdown puts them into labels that redraw when the theme changes. The builders
 * return widgets without a parent, so the caller has to place them in a layout or delete them. The
 * release page opener is shared by the whole process and is looked up at the click, after the
 * address has been checked.
 */
#include "window/ReleaseNotes.h"

#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "update/UpdateServicePort.h"
#include "window/WindowWidgets.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Velkaris::Demo::ReleaseNotesView {

namespace {

constexpr int NotesSemiBold = 600;

// Returns a reference to the one stored function, so SetReleasePageOpener can assign through it.
// Buttons fetch it on each click, and a replacement therefore also reaches buttons that already
// exist.
std::function<void(const QUrl&)>& NotesPageOpener()
{
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

// Reads the theme at the moment of the call, so a caller must ask again after a theme switch.
// Muted shares the final return, which also covers a value outside the enum.
QColor NotesColor(MarkdownColor color)
{
    const FocusTheme::ThemeState& state = FocusTheme::State();
    switch (color) {
    case MarkdownColor::Text:
        return state.Text.Color();
    case MarkdownColor::Accent:
        return state.Accent.Color();
    case MarkdownColor::Warning:
        return state.Warning.Color();
    case MarkdownColor::Muted:
        break;
    }
    return state.Muted.Color();
}

// Only the last run is considered for merging. MarkdownRuns hands over "a [b" as "a ", "[" and
// "b", and this makes a single run of them.
void NotesAppend(std::vector<MarkdownRun>& runs, MarkdownRun run)
{
    // Neighbouring plain pieces (literal markers among them) read as one run.
    if (!runs.empty() && runs.back().Weight == run.Weight && runs.back().Family == run.Family
        && runs.back().Color == run.Color) {
        runs.back().Text += run.Text;
        return;
    }
    runs.push_back(std::move(run));
}

// A rich-text label over runs, re-coloured from the live theme on every switch.
class NotesRunsLabel : public QLabel
{
public:
    // Without a size the label keeps its inherited font; with one, the size is in pixels. The
    // accessible name is set from the runs because the label's own text is HTML.
    NotesRunsLabel(std::vector<MarkdownRun> runs, std::optional<int> size) : m_runs(std::move(runs))
    {
        setWordWrap(true);
        setTextFormat(Qt::RichText);
        setTextInteractionFlags(Qt::NoTextInteraction);
        setOpenExternalLinks(false);
        if (size) {
            QFont sized = font();
            sized.setPixelSize(*size);
            setFont(sized);
        }
        setAccessibleName(PlainText(m_runs));
        Render();
        // The colours are written into the HTML, so a theme switch needs a new render. Passing the
        // label as context ends the connection when the label is destroyed.
        connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, [this] { Render(); });
    }

private:
    void Render()
    {
        QString html;
        for (const MarkdownRun& run : m_runs) {
            QString style = QStringLiteral("color:%1;").arg(NotesColor(run.Color).name(QColor::HexRgb));
            if (run.Weight != 400)
                style += QStringLiteral("font-weight:%1;").arg(run.Weight);
            if (!run.Family.isEmpty())
                style += QStringLiteral("font-family:'%1',monospace;").arg(run.Family);
            // The run's text is escaped so that characters such as < and & in the notes show as
            // written instead of being read as HTML.
            html += QStringLiteral("<span style=\"") + style + QStringLiteral("\">")
                    + run.Text.toHtmlEscaped() + QStringLiteral("</span>");
        }
        setText(html);
    }

    std::vector<MarkdownRun> m_runs;
};

// Sets the margins explicitly, so a stack without given margins has none rather than the style's
// default. The layout belongs to the owner widget.
QVBoxLayout* NotesStack(QWidget* owner, int spacing, QMargins margins = {})
{
    auto* layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

// Wraps the text in a single run without parsing it, so Markdown markers in it stay visible as
// typed.
QLabel* NotesPlainLabel(const QString& text, MarkdownColor color, std::optional<int> size, int weight = 400,
                        QString family = {})
{
    return new NotesRunsLabel({MarkdownRun{text, weight, std::move(family), color}}, size);
}

// The blank after the marker is what tells a bullet from "**bold**" or "-5". Callers pass trimmed
// lines, so a lone "-" is not a bullet.
bool NotesIsBulleted(const QString& line)
{
    return line.size() >= 2
           && (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))
               || line.startsWith(QLatin1String("+ ")));
}

// Removes any mix of the given characters from both ends and leaves the inside alone: with the set
// "#-*+ ", "## - Fix #12" becomes "Fix #12". A line made up only of such characters comes back
// empty.
QString NotesStrip(QString line, const QString& characters)
{
    qsizetype start = 0;
    while (start < line.size() && characters.contains(line[start]))
        ++start;
    qsizetype end = line.size();
    while (end > start && characters.contains(line[end - 1]))
        --end;
    return line.mid(start, end - start);
}

} // namespace

// Scans from left to right for bold, code and links, so "a **b** c" gives plain "a ", semi-bold
// "b" and plain " c". Styles do not nest: what stands between a pair of markers is taken
// literally. Each pass shortens the rest by at least one character, which guarantees that the loop
// ends.
std::vector<MarkdownRun> MarkdownRuns(const QString& text)
{
    std::vector<MarkdownRun> runs;
    QString rest = text;
    const auto plain = [&runs](const QString& piece) { NotesAppend(runs, MarkdownRun{piece}); };
    while (!rest.isEmpty()) {
        qsizetype p = -1;
        // Picks the earliest of the three markers; indexOf gives -1 for one that does not occur,
        // and that must not win as the smallest.
        for (const qsizetype found : {rest.indexOf(u'`'), rest.indexOf(QLatin1String("**")), rest.indexOf(u'[')})
            if (found >= 0 && (p < 0 || found < p))
                p = found;
        if (p < 0) {
            plain(rest);
            break;
        }
        // Text before the marker goes out first, so that the next pass finds the marker at
        // position 0, where the branches below expect it.
        if (p > 0) {
            plain(rest.left(p));
            rest = rest.mid(p);
            continue;
        }
        if (rest.startsWith(QLatin1String("**"))) {
            const qsizetype close = rest.indexOf(QLatin1String("**"), 2);
            // Needs at least one character between the markers; "****" has its closing pair at 2
            // and stays literal text.
            if (close > 2) {
                runs.push_back(MarkdownRun{rest.mid(2, close - 2), NotesSemiBold, {}, MarkdownColor::Text});
                rest = rest.mid(close + 2);
                continue;
            }
        } else if (rest.startsWith(u'`')) {
            const qsizetype close = rest.indexOf(u'`', 1);
            if (close > 1) {
                runs.push_back(MarkdownRun{rest.mid(1, close - 1), 400, CodeFamily, MarkdownColor::Text});
                rest = rest.mid(close + 1);
                continue;
            }
        } else {
            // For "[b](u)" middle is 2 and close is 5: the run gets "b" and the address is
            // dropped, so the link is only coloured and cannot be clicked.
            const qsizetype middle = rest.indexOf(QLatin1String("]("));
            const qsizetype close = middle < 0 ? -1 : rest.indexOf(u')', middle + 2);
            if (close >= 0) {
                runs.push_back(MarkdownRun{rest.mid(1, middle - 1), 400, {}, MarkdownColor::Accent});
                rest = rest.mid(close + 1);
                continue;
            }
        }
        // A marker without its partner goes out as one plain character and the scan goes on behind
        // it. Without this step the loop would find the same marker forever.
        plain(rest.left(1));
        rest = rest.mid(1);
    }
    return runs;
}

QString PlainText(const std::vector<MarkdownRun>& runs)
{
    QString text;
    for (const MarkdownRun& run : runs)
        text += run.Text;
    return text;
}

// Works line by line, and missing or blank text gives no blocks. The builders rely on that to show
// their replacement text.
std::vector<MarkdownBlock> MarkdownBlocks(const std::optional<QString>& text)
{
    std::vector<MarkdownBlock> blocks;
    if (!text || text->trimmed().isEmpty())
        return blocks;
    QStringList paragraph;
    // Joins the collected lines into one paragraph, with blanks in place of the line breaks. It
    // must run before a heading or list item is added, or the paragraph would land after it, and
    // once more at the end for the last paragraph.
    const auto flush = [&] {
        if (paragraph.isEmpty())
            return;
        blocks.push_back(MarkdownBlock{MarkdownBlockKind::Paragraph, 13, {}, MarkdownRuns(paragraph.join(u' '))});
        paragraph.clear();
    };
    QString body = *text;
    body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QString& piece : body.split(u'\n')) {
        // Trimming also drops indentation, so nested list items come out on the same level as the
        // others.
        const QString line = piece.trimmed();
        if (line.isEmpty()) {
            flush();
            continue;
        }
        qsizetype hashes = 0;
        while (hashes < line.size() && line[hashes] == u'#')
            ++hashes;
        // One to four hashes and a blank make a heading; "#12" or five hashes stay ordinary text.
        if (hashes >= 1 && hashes <= 4 && line.size() > hashes && line[hashes] == u' ') {
            flush();
            MarkdownBlock heading{MarkdownBlockKind::Heading, hashes == 1 ? 17 : 15, {},
                                  MarkdownRuns(line.mid(hashes + 1).trimmed())};
            // A heading is semi-bold in the text colour throughout; links keep their accent.
            for (MarkdownRun& run : heading.Runs) {
                run.Weight = NotesSemiBold;
                if (run.Color == MarkdownColor::Muted)
                    run.Color = MarkdownColor::Text;
            }
            blocks.push_back(std::move(heading));
            continue;
        }
        // A numbered item has one to five digits before the dot and a blank after it. In "10. Fix"
        // dot is 2, so the marker is "10." and the text starts at index 4.
        const qsizetype dot = line.indexOf(QLatin1String(". "));
        bool numbered = dot >= 1 && dot <= 5;
        for (qsizetype i = 0; numbered && i < dot; ++i)
            numbered = line[i] >= u'0' && line[i] <= u'9';
        // The item is complete with this line, so a continuation line below it starts a paragraph
        // of its own.
        if (numbered || NotesIsBulleted(line)) {
            flush();
            const QString marker = numbered ? line.left(dot + 1) : QStringLiteral("•");
            const QString rest = line.mid(numbered ? dot + 2 : 2).trimmed();
            blocks.push_back(MarkdownBlock{MarkdownBlockKind::ListItem, 13, marker, MarkdownRuns(rest)});
            continue;
        }
        // Only the fence line itself is dropped, and without a flush. The lines between fences
        // follow the same rules as the rest of the text.
        if (line.startsWith(QLatin1String("```")))
            continue;
        paragraph.append(line);
    }
    flush();
    return blocks;
}

// Builds the one-line title of a history entry from the version and the first line that says
// something specific. If no such line is left, the version stands alone.
QString ReleaseHistoryTitle(const Update::ReleaseNotes& notes)
{
    QStringList lines;
    for (const QString& piece : notes.Body.value_or(QString()).split(u'\n')) {
        const QString line = piece.trimmed();
        if (!line.isEmpty())
            lines.append(line);
    }
    // Stars are stripped for this test only, so a link set in bold at the start of the notes is
    // recognised too.
    if (!lines.isEmpty() && NotesStrip(lines.first(), QStringLiteral("*")).startsWith(u'[')) {
        // A leading link line (and the plain lines after it) introduces the notes; the summary
        // starts at the first heading or bullet.
        qsizetype first = 0;
        while (first < lines.size() && !lines[first].startsWith(u'#') && !NotesIsBulleted(lines[first]))
            ++first;
        lines = lines.mid(first);
    }
    // Standard headings that tell nothing about the release. They are compared after cleaning, so
    // the entries must be written without Markdown markers.
    const QStringList skipped = {QStringLiteral("Что нового"), QStringLiteral("Что исправлено"),
                                 QStringLiteral("Новые возможности"), QStringLiteral("Выпуск для Linux x64."),
                                 QStringLiteral("Velkaris ") + notes.Version};
    for (const QString& line : lines) {
        QString cleaned = NotesStrip(line, QStringLiteral("#-*+ "));
        cleaned.remove(QLatin1String("**"));
        if (cleaned.isEmpty() || skipped.contains(cleaned))
            continue;
        QString summary = PlainText(MarkdownRuns(cleaned));
        // Keeps the first sentence only: "Fixed a crash. Faster start." gives "Fixed a crash". A
        // version such as 2.1 does not end it, since no blank follows the dot.
        const qsizetype stop = summary.indexOf(QLatin1String(". "));
        if (stop >= 0) {
            summary.truncate(stop);
        } else {
            while (summary.endsWith(u'.'))
                summary.chop(1);
        }
        return notes.Version + QStringLiteral("    ") + summary;
    }
    return notes.Version;
}

// Accepts only an absolute https address on exactly the release host, without user info, on the
// default port and below the releases path. Everything else, a missing address included, gives
// false.
bool IsOpenableReleasePage(const std::optional<QString>& address)
{
    if (!address)
        return false;
    // Strict mode makes malformed text an invalid URL instead of letting QUrl correct it.
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return false;
    if (url.scheme() != QLatin1String("https") || url.host().compare(Update::ReleasePageHost(), Qt::CaseInsensitive) != 0)
        return false;
    // port() is -1 when the address names none, so an explicit 443 is accepted as well.
    if (!url.userInfo().isEmpty() || (url.port() != -1 && url.port() != 443))
        return false;
    // ".." segments would leave the releases path once the browser resolves them.
    const QString path = url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded);
    // The path must equal its normalized form, so an address with ".." is refused even where it
    // would still end below the prefix.
    return path == url.path(QUrl::FullyDecoded) && path.startsWith(QLatin1String(Update::ReleasePagePathPrefix));
}

// An empty function restores the default, so the stored opener can always be called.
void SetReleasePageOpener(std::function<void(const QUrl&)> opener)
{
    NotesPageOpener() = opener ? std::move(opener) : [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

QLabel* MutedText(const QString& text)
{
    return NotesPlainLabel(text, MarkdownColor::Muted, std::nullopt);
}

// Parses inline styles only; a leading "# " or "- " stays part of the text.
QLabel* MarkdownLine(const QString& text, int size)
{
    return new NotesRunsLabel(MarkdownRuns(text), size);
}

// Leaves the panel's layout empty when there are no blocks, and the callers test its count to add
// their own text.
QWidget* RenderMarkdown(const std::optional<QString>& text)
{
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("MarkdownBody"));
    QVBoxLayout* layout = NotesStack(panel, 5);
    for (const MarkdownBlock& block : MarkdownBlocks(text)) {
        if (block.Kind != MarkdownBlockKind::ListItem) {
            QLabel* line = new NotesRunsLabel(block.Runs, block.Size);
            if (block.Kind == MarkdownBlockKind::Heading)
                line->setContentsMargins(0, 6, 0, 0);
            layout->addWidget(line);
            continue;
        }
        // Marker and text sit in two columns with the stretch on the text, so wrapped lines align
        // under the text and not under the marker.
        auto* item = new QWidget();
        auto* grid = new QGridLayout(item);
        grid->setContentsMargins(5, 0, 0, 0);
        grid->setHorizontalSpacing(7);
        QLabel* marker = NotesPlainLabel(block.Marker, MarkdownColor::Accent, std::nullopt);
        // The marker must not wrap, or a narrow column could break it.
        marker->setWordWrap(false);
        grid->addWidget(marker, 0, 0, Qt::AlignTop);
        grid->addWidget(new NotesRunsLabel(block.Runs, block.Size), 0, 1);
        grid->setColumnStretch(1, 1);
        layout->addWidget(item);
    }
    return panel;
}

QWidget* VersionCell(const QString& label, const QString& version, bool highlight)
{
    auto* border = new ThemedBox();
    // The colours are passed as functions that read the theme at each call, not as values fixed
    // when the cell is built.
    border->SetBackground([] { return FocusTheme::State().Field.Color(); });
    border->SetBorder([] { return FocusTheme::State().Border.Color(); }, QMargins(1, 1, 1, 1));
    QVBoxLayout* layout = NotesStack(border, 2, QMargins(10, 7, 10, 7));
    layout->addWidget(NotesPlainLabel(label, MarkdownColor::Muted, 12));
    QLabel* number = NotesPlainLabel(version, highlight ? MarkdownColor::Warning : MarkdownColor::Text, 18, 400, CodeFamily);
    number->setObjectName(highlight ? QStringLiteral("OfferedVersion") : QStringLiteral("InstalledVersion"));
    layout->addWidget(number);
    return border;
}

// Serves two windows' needs: with a release it announces the new version and compares it with the
// installed one, without it it is the title of the history.
QWidget* BuildUpdateHeading(const std::optional<Update::UpdateRelease>& release, const QString& installedVersion)
{
    auto* border = new ThemedBox();
    border->setObjectName(QStringLiteral("UpdateHeading"));
    border->SetBackground([] { return FocusTheme::State().Chrome.Color(); });
    border->SetBorder([] { return FocusTheme::State().Border.Color(); }, QMargins(0, 0, 0, 1));
    QVBoxLayout* layout = NotesStack(border, 3, QMargins(18, 14, 18, 14));
    layout->addWidget(NotesPlainLabel(release ? QStringLiteral("Доступна новая версия") : QStringLiteral("История выпусков Velkaris"),
                                      MarkdownColor::Text, 19, NotesSemiBold));
    layout->addWidget(MutedText(release ? QStringLiteral("Velkaris · Linux x64")
                                        : QStringLiteral("Опубликованные версии и их изменения")));
    if (release) {
        auto* versions = new QWidget();
        auto* grid = new QGridLayout(versions);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->addWidget(VersionCell(QStringLiteral("Установлена"), installedVersion, false), 0, 0);
        QLabel* arrow = MutedText(QStringLiteral("→"));
        arrow->setContentsMargins(10, 0, 10, 0);
        grid->addWidget(arrow, 0, 1, Qt::AlignVCenter);
        grid->addWidget(VersionCell(QStringLiteral("Доступна"), release->Version, true), 0, 2);
        // Both version cells share the spare width equally, while the arrow keeps its own.
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(2, 1);
        layout->addWidget(versions);
    }
    return border;
}

QWidget* BuildReleaseNotes(const QString& version, const std::optional<QString>& notes)
{
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("ReleaseNotes"));
    QVBoxLayout* layout = NotesStack(panel, 9, QMargins(18, 6, 18, 6));
    layout->addWidget(NotesPlainLabel(QStringLiteral("Что нового в ") + version, MarkdownColor::Text, 15, NotesSemiBold));
    QWidget* body = RenderMarkdown(notes);
    // No blocks means missing or blank notes, or notes holding nothing that can be shown, such as
    // fence lines alone.
    if (body->layout()->count() == 0)
        body->layout()->addWidget(MutedText(MissingNotesText));
    layout->addWidget(body);
    return panel;
}

// The header is a checkable button whose checked state means expanded. The button carries no text
// of its own; a label laid over it shows the title, while the accessible name and the tool tip
// hold it in full.
QWidget* BuildReleaseHistoryItem(const Update::ReleaseNotes& notes, bool expanded)
{
    auto* border = new ThemedBox();
    border->setObjectName(QStringLiteral("ReleaseHistoryItem"));
    border->SetBackground([] { return FocusTheme::State().Chrome.Color(); });
    border->SetBorder([] { return FocusTheme::State().Border.Color(); }, QMargins(0, 0, 0, 1));
    QVBoxLayout* layout = NotesStack(border, 0, QMargins(8, 2, 8, 2));
    const QString title = ReleaseHistoryTitle(notes);
    auto* header = new QToolButton();
    header->setObjectName(QStringLiteral("ReleaseHistoryHeader"));
    header->setCheckable(true);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->setAccessibleName(title);
    header->setToolTip(title);
    StyleClasses::Add(header, QStringLiteral("focus-history-expander"));
    layout->addWidget(header);
    // The title is cut with an ellipsis by the button's width.
    auto* caption = new ElidedLabel(header);
    caption->SetText(title);
    caption->SetColor([] { return FocusTheme::State().Text.Color(); });
    // The label covers the button, so mouse events have to pass through it for a click on the
    // title to toggle the entry.
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* headerRow = new QHBoxLayout(header);
    // The left margin keeps the title clear of the button's arrow.
    headerRow->setContentsMargins(22, 0, 6, 0);
    headerRow->addWidget(caption);
    header->setMinimumHeight(28);
    // The entry's body is built on its first expansion only; later ones find it.
    const auto populate = [layout, border, notes] {
        // The object name is the only record that the body exists, so it must match the name set
        // on the panel below. Adding the panel to the layout makes it a child of border, where
        // this search finds it.
        if (border->findChild<QWidget*>(QStringLiteral("ReleaseHistoryContent")))
            return;
        auto* panel = new QWidget();
        panel->setObjectName(QStringLiteral("ReleaseHistoryContent"));
        QVBoxLayout* panelLayout = NotesStack(panel, 8, QMargins(12, 2, 12, 10));
        QWidget* body = RenderMarkdown(notes.Body);
        if (body->layout()->count() == 0)
            body->layout()->addWidget(MutedText(MissingNotesText));
        panelLayout->addWidget(body);
        panelLayout->addWidget(ReleasePageButton(notes.PageUri), 0, Qt::AlignLeft);
        layout->addWidget(panel);
    };
    // The state is set before toggled is connected, so the handler does not run for it; the arrow
    // and the body are therefore set up by hand here.
    header->setChecked(expanded);
    header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (expanded)
        populate();
    // With border as context the connection ends with the entry, so the captured pointers are not
    // used after it is gone.
    QObject::connect(header, &QToolButton::toggled, border, [populate, header, border](bool open) {
        header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        if (open)
            populate();
        // Collapsing only hides the body, so the next expansion shows the same widgets again.
        if (QWidget* panel = border->findChild<QWidget*>(QStringLiteral("ReleaseHistoryContent")))
            panel->setVisible(open);
    });
    return border;
}

QPushButton* ReleasePageButton(const std::optional<QString>& address)
{
    auto* button = new QPushButton(QStringLiteral("Открыть выпуск на GitHub"));
    button->setObjectName(QStringLiteral("ReleasePageButton"));
    // Keeps the Enter key in a dialog from triggering this button as the automatic default.
    button->setAutoDefault(false);
    StyleClasses::Add(button, QStringLiteral("focus-quiet"));
    QObject::connect(button, &QPushButton::clicked, button, [address] {
        // The address is checked at the click, so the button also appears for a missing or refused
        // address and then does nothing. Parsing it in the same strict mode opens the very URL
        // that was checked.
        if (IsOpenableReleasePage(address))
            NotesPageOpener()(QUrl(*address, QUrl::StrictMode));
    });
    return button;
}

} // namespace Velkaris::Demo::ReleaseNotesView
