/*
 * Turns page and index figures into the Russian texts of a log's status labels and holds the
 * latest status message. PageFigures and Counts only build strings, while ShowFigures and
 * ShowCounts write to the labels, which Attach must have set first. The message travels apart from
 * the labels: it is stored here and announced through an event.
 */
#include "logs/LogStatusLine.h"

#include "logs/LogPageLines.h"
#include "logs/PageText.h"
#include "logs/engine/LogPage.h"
#include "platform/LineNumbers.h"

#include <QLabel>

namespace Velkaris::Demo::Logs {

std::pair<QString, QString> LogStatusLine::PageFigures(const LogPage& page, const LogPageLines& lines, bool indexPaused)
{
    QString rows = QStringLiteral("Строк на странице · ") + LineNumbers::Format(PageLineCount(page));
    const std::optional<LineNumber> first = lines.First();
    // A page without lines shows its row count alone; the position text further down is for lines
    // whose first number is still unknown.
    if (lines.Empty())
        return {rows, QString()};
    if (first)
        return {rows, QStringLiteral("Строки ") + LineNumbers::Format(first->Value) + QStringLiteral("–")
                          + LineNumbers::Format(lines.Last()->Value)};
    return {rows, QStringLiteral("Позиция · ")
                      + (indexPaused ? QStringLiteral("нет индекса строк") : QStringLiteral("считаются строки"))};
}

std::pair<QString, QString> LogStatusLine::Counts(std::optional<LineCount> shown, bool countKnown, LineCount counted)
{
    QString total = shown ? QStringLiteral("Всего строк · ") + LineNumbers::Format(shown->Value) : QString();
    // Progress shows only while the total is unknown and counting has passed zero, so an index
    // that has not begun leaves the label blank.
    QString progress = !countKnown && counted.Value > 0 ? QStringLiteral("Посчитано · ") + LineNumbers::Format(counted.Value)
                                                        : QString();
    return {total, progress};
}

void LogStatusLine::ShowFigures(const QString& rows, const QString& lines)
{
    m_labels.PageRows->setText(rows);
    m_labels.PageLines->setText(lines);
}

void LogStatusLine::ShowCounts(std::optional<LineCount> shown, bool countKnown, LineCount counted)
{
    const auto [total, progress] = Counts(shown, countKnown, counted);
    m_labels.LineCount->setText(total);
    m_labels.IndexState->setText(progress);
}

void LogStatusLine::Clear()
{
    // Unlike the Show methods, this skips null labels, so it also works before Attach.
    for (QLabel* label : {m_labels.PageRows, m_labels.PageLines, m_labels.IndexState, m_labels.LineCount})
        if (label != nullptr)
            label->clear();
}

void LogStatusLine::SetMessage(const QString& message)
{
    // Stored before the event is raised, so a listener that calls Message() already reads the new
    // text. An unchanged message is raised again too.
    m_message = message;
    m_messageChanged.Raise(message);
}

} // namespace Velkaris::Demo::Logs
