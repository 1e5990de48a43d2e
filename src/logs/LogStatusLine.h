#pragma once

#include "logs/engine/LogUnits.h"
#include "textedit/document/Event.h"

#include <QString>

#include <optional>
#include <utility>

class QLabel;

namespace Velkaris::Demo::Logs {

class LogPageLines;
struct LogPage;

// What the log view's status line says: the message of the latest step (a failed read, a
// trim's outcome; empty once a page shows well), the rows and lines of the text on screen,
// the whole file's line count and, while that is unknown, how far the index has counted.
class LogStatusLine
{
public:
    // The view's status labels; they belong to the view's layout.
    struct Labels
    {
        QLabel* PageRows = nullptr;
        QLabel* PageLines = nullptr;
        QLabel* IndexState = nullptr;
        QLabel* LineCount = nullptr;
    };

    // A page's rows and lines: the lines by number once known, else whether they are being
    // counted or the paused index leaves them unknown.
    static std::pair<QString, QString> PageFigures(const LogPage& page, const LogPageLines& lines, bool indexPaused);
    // The whole file's line count as shown, and the index's progress while the count is not known.
    static std::pair<QString, QString> Counts(std::optional<LineCount> shown, bool countKnown, LineCount counted);

    void Attach(const Labels& labels) noexcept { m_labels = labels; }
    void ShowFigures(const QString& rows, const QString& lines);
    void ShowCounts(std::optional<LineCount> shown, bool countKnown, LineCount counted);
    // Empties the figures and counts (the message stays).
    void Clear();

    void SetMessage(const QString& message);
    const QString& Message() const noexcept { return m_message; }
    TextEdit::Event<const QString&>& MessageChanged() { return m_messageChanged; }

private:
    Labels m_labels;
    QString m_message;
    TextEdit::Event<const QString&> m_messageChanged;
};

} // namespace Velkaris::Demo::Logs
