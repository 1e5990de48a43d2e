/*
 * Connects a syntax highlighter to a text view and applies its colours while lines are built.
 * Joining a view creates a highlighter for the view's document and offers it as a service; a
 * document change replaces it, and leaving the view drops it. ColorizeLine then asks that
 * highlighter for a line's coloured sections and passes each through ApplyColorToElement.
 */
#include "textedit/HighlightingColorizer.h"

#include "textedit/DocumentHighlighter.h"
#include "textedit/HighlightingDefinition.h"

namespace Velkaris::TextEdit {

namespace {

// The colorizer TextEditor::SetSyntaxHighlighting installs (found again by its type).
class EditorHighlightingColorizer final : public HighlightingColorizer
{
public:
    using HighlightingColorizer::HighlightingColorizer;
};

} // namespace

HighlightingColorizer::HighlightingColorizer(std::shared_ptr<const HighlightingDefinition> definition)
    : m_definition(std::move(definition))
{
}

HighlightingColorizer::~HighlightingColorizer() = default;

void HighlightingColorizer::OnAddToTextView(TextView& view)
{
    // One colorizer holds one highlighter and one document subscription, so it has to leave its
    // view before it can join another.
    if (m_view)
        throw std::logic_error("HighlightingColorizer: already serves a text view");
    m_view = &view;
    // A highlighter is made for one document, so the old one is dropped first; RegisterServices
    // does nothing while one is still held.
    m_documentChanged = view.DocumentChanged().Add([this] {
        DeregisterServices(*m_view);
        RegisterServices(*m_view);
    });
    RegisterServices(view);
}

void HighlightingColorizer::OnRemoveFromTextView(TextView& view)
{
    if (m_view != &view)
        return;
    DeregisterServices(view);
    m_documentChanged.Disconnect();
    m_view = nullptr;
}

void HighlightingColorizer::RegisterServices(TextView& view)
{
    if (m_highlighter || !view.Document())
        return;
    m_highlighter = CreateHighlighter(view, *view.Document());
    // A highlighter service that is already registered stays in place; this colorizer still
    // colours with its own.
    if (m_highlighter && !view.Services().GetService<IHighlighter>())
        view.Services().AddService<IHighlighter>(m_highlighter);
}

void HighlightingColorizer::DeregisterServices(TextView& view)
{
    // Removes the service only if it is this colorizer's own highlighter, so one registered by
    // someone else survives.
    if (m_highlighter && view.Services().GetService<IHighlighter>() == m_highlighter)
        view.Services().RemoveService<IHighlighter>();
    m_highlighter.reset();
}

std::shared_ptr<IHighlighter> HighlightingColorizer::CreateHighlighter(TextView&, TextDocument& document)
{
    if (!m_definition)
        return nullptr;
    return std::make_shared<DocumentHighlighter>(document, m_definition);
}

void HighlightingColorizer::ColorizeLine(const DocumentLine& line)
{
    if (!m_highlighter || !m_highlighter->Document())
        return;
    // Lines hidden inside a fold show nothing; their state is still followed on demand.
    const VisualLine* visualLine = CurrentVisualLine();
    // A visual line with folds can span many document lines. Only its first and last can show
    // text, so the ones between are not highlighted.
    if (visualLine && line.LineNumber() != visualLine->FirstDocumentLine().LineNumber()
        && line.LineNumber() != visualLine->LastDocumentLine().LineNumber())
        return;
    m_darkBackground = CurrentView() && CurrentView()->Background().color().lightness() < 128;
    const HighlightedLine highlighted = m_highlighter->HighlightLine(line.LineNumber());
    for (const HighlightedSection& section : highlighted.Sections) {
        if (!section.Color || section.Length <= 0)
            continue;
        // Sections are clipped to the line: one at offset 95 with length 10 on a line starting at
        // 100 colours only [100, 105).
        const int start = std::max(section.Offset, line.Offset());
        const int end = std::min(section.Offset + section.Length, line.EndOffset());
        if (end <= start)
            continue;
        const HighlightingColor& color = *section.Color;
        ChangeLinePart(start, end, [&](VisualLineElement& element) { ApplyColorToElement(element, color); });
    }
}

void HighlightingColorizer::ApplyColorToElement(VisualLineElement& element, const HighlightingColor& color)
{
    // Fold placeholders keep their own look instead of taking the colour of the text they stand
    // for.
    if (!element.IsFoldPlaceholder)
        color.ApplyTo(element.TextRunProperties, m_darkBackground);
}

void HighlightingColorizer::ApplyEditorSyntax(TextView& view, const std::shared_ptr<IHighlightingDefinition>& definition)
{
    // Searching for the file's private type leaves colorizers that others added untouched, and
    // removing before inserting avoids stacking a second one. A null or foreign definition fails
    // the cast below, so only the removal takes effect.
    if (const auto existing = view.LineTransformers().FindByType<EditorHighlightingColorizer>())
        view.LineTransformers().Remove(existing.get());
    if (auto highlighting = std::dynamic_pointer_cast<const HighlightingDefinition>(definition))
        view.LineTransformers().Insert(0, std::make_shared<EditorHighlightingColorizer>(std::move(highlighting)));
}

} // namespace Velkaris::TextEdit
