/*
 * Judges each line of an editor by its first characters and uses the level twice: ColorizeLine
 * sets the text colour while a line is built, and Draw fills a band behind it. One shared object
 * is registered with the text view as transformer, as renderer and as a service, and the service
 * entry is how For finds it again. Attach therefore has to come before FollowPath, which does
 * nothing to an editor without one.
 */
#include "logs/LogLevelColorizer.h"

#include "logs/LogLevelBands.h"
#include "textedit/TextEditor.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextDocument.h"

#include <QPainter>

#include <algorithm>

namespace Velkaris::Demo::Logs {

std::shared_ptr<LogLevelColorizer> LogLevelColorizer::Attach(TextEdit::TextEditor& editor)
{
    if (std::shared_ptr<LogLevelColorizer> existing = For(editor))
        return existing;
    auto colorizer = std::make_shared<LogLevelColorizer>();
    TextEdit::TextView& view = *editor.TextView();
    view.LineTransformers().Add(colorizer);
    view.BackgroundRenderers().Add(colorizer);
    view.Services().AddService<LogLevelColorizer>(colorizer);
    return colorizer;
}

std::shared_ptr<LogLevelColorizer> LogLevelColorizer::For(const TextEdit::TextEditor& editor)
{
    TextEdit::TextView* view = editor.TextView();
    return view ? view->Services().GetService<LogLevelColorizer>() : nullptr;
}

void LogLevelColorizer::Detach(TextEdit::TextEditor& editor)
{
    // This local reference keeps the object alive while its registrations are removed one by one.
    std::shared_ptr<LogLevelColorizer> colorizer = For(editor);
    if (!colorizer)
        return;
    TextEdit::TextView& view = *editor.TextView();
    view.BackgroundRenderers().Remove(colorizer.get());
    view.LineTransformers().Remove(colorizer.get());
    view.Services().RemoveService<LogLevelColorizer>();
}

void LogLevelColorizer::FollowPath(TextEdit::TextEditor& editor, const std::optional<QString>& path)
{
    std::shared_ptr<LogLevelColorizer> colorizer = For(editor);
    if (!colorizer)
        return;
    const bool enabled = path && LogLevels::IsLogPath(*path);
    if (colorizer->Enabled() == enabled)
        return;
    colorizer->SetEnabled(enabled);
    editor.TextView()->Redraw();
}

LogLevel LogLevelColorizer::Classify(const TextEdit::TextDocument& document, const TextEdit::DocumentLine& line)
{
    const int length = std::min(line.Length(), ClassifiedChars);
    if (length <= 0)
        return LogLevel::Other;
    return LogLevels::Classify(document.GetText(line.Offset(), length));
}

TextEdit::KnownLayer LogLevelColorizer::Layer() const
{
    return TextEdit::KnownLayer::Background;
}

void LogLevelColorizer::ColorizeLine(const TextEdit::DocumentLine& line)
{
    TextEdit::TextView* view = CurrentView();
    // A disabled colouriser leaves lines untouched, so lines already coloured change only once the
    // view is redrawn.
    if (!m_enabled || line.Length() == 0 || view == nullptr || view->Document() == nullptr)
        return;
    const LogLevel level = Classify(*view->Document(), line);
    if (level == LogLevel::Other)
        return;
    const QBrush brush(LogLevelColor(level));
    // The whole line is coloured, though the level came from its first 1024 characters at most.
    ChangeLinePart(line.Offset(), line.Offset() + line.Length(),
                   [&brush](TextEdit::VisualLineElement& element) { element.TextRunProperties.SetForegroundBrush(brush); });
}

void LogLevelColorizer::Draw(TextEdit::TextView& view, QPainter& painter)
{
    m_painted.clear();
    if (!m_enabled || view.Document() == nullptr || !view.VisualLinesValid() || view.VisualLines().empty())
        return;
    // Saved and restored so that the opacity and the missing pen do not carry over to whatever is
    // painted next.
    painter.save();
    painter.setOpacity(BandOpacity);
    painter.setPen(Qt::NoPen);
    const double width = view.width();
    for (const auto& visual : view.VisualLines()) {
        // The first document line decides for the whole visual line, including all the height it
        // takes when wrapped.
        const LogLevel level = Classify(*view.Document(), visual->FirstDocumentLine());
        if (level == LogLevel::Other)
            continue;
        // The visual top counts from the start of the document: a line at 500 in a view scrolled
        // by 480 is painted at 20.
        const QRectF band(0, visual->VisualTop() - view.VerticalOffset(), width, visual->Height());
        painter.fillRect(band, LogLevelColor(level));
        m_painted.push_back({band, level});
    }
    painter.restore();
}

} // namespace Velkaris::Demo::Logs
