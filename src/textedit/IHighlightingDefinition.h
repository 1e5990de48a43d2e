#pragma once

// Opaque handle of a syntax definition, as the editor holds it (TextEditor::
// SetSyntaxHighlighting); the loader and the definitions come with highlighting.

#include <QString>

namespace Velkaris::TextEdit {

class IHighlightingDefinition
{
public:
    virtual ~IHighlightingDefinition() = default;
    virtual QString Name() const = 0;
};

} // namespace Velkaris::TextEdit
