#pragma once

// Colours the text of a view by a highlighter: a line transformer that, for each document
// line of a visual line being built, asks the highlighter for the line's sections and
// sets the elements' run properties from their colours.
//
// Joining a view's LineTransformers registers its services there: CreateHighlighter makes
// the highlighter for the view's document (again whenever the view gets another document)
// and it becomes the view's IHighlighter service; leaving the view drops them. Subclasses
// may bring their own highlighter (CreateHighlighter) or colour lines themselves
// (ColorizeLine, calling this one for the definition's colours).

#include "textedit/IHighlightingDefinition.h"
#include "textedit/TextView.h"

#include <memory>

namespace Velkaris::TextEdit {

class HighlightingDefinition;
class IHighlighter;
struct HighlightingColor;

class HighlightingColorizer : public DocumentColorizingTransformer
{
public:
    // Without a definition there is no highlighter unless CreateHighlighter brings one.
    explicit HighlightingColorizer(std::shared_ptr<const HighlightingDefinition> definition = nullptr);
    ~HighlightingColorizer() override;

    void OnAddToTextView(TextView& view) override;
    void OnRemoveFromTextView(TextView& view) override;
    // Drops and makes again the view's highlighter (what a change of the rules needs).
    void DeregisterServices(TextView& view);
    void RegisterServices(TextView& view);

    // The editor's own colorizer (first of the view's line transformers) follows the
    // editor's syntax definition: replaced, or removed for none or a foreign definition.
    static void ApplyEditorSyntax(TextView& view, const std::shared_ptr<IHighlightingDefinition>& definition);

protected:
    // A DocumentHighlighter over the definition; null without one.
    virtual std::shared_ptr<IHighlighter> CreateHighlighter(TextView& view, TextDocument& document);
    void ColorizeLine(const DocumentLine& line) override;
    // Sets one section's colour on an element.
    virtual void ApplyColorToElement(VisualLineElement& element, const HighlightingColor& color);

private:
    std::shared_ptr<const HighlightingDefinition> m_definition;
    std::shared_ptr<IHighlighter> m_highlighter;
    TextView* m_view = nullptr;
    EventConnection m_documentChanged;
    bool m_darkBackground = false;
};

} // namespace Velkaris::TextEdit
