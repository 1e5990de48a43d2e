#pragma once

// The control's own syntax definitions (SyntaxDefinitions/*.xml, shipped as resources),
// found by name or by file extension. They are loaded once, on first use, from any
// thread; a definition is immutable and shared by every editor that shows it.

#include <QString>
#include <QStringList>

#include <memory>

namespace Velkaris::TextEdit {

class HighlightingDefinition;

namespace HighlightingManager {

// The definition for the file extension (with or without its dot; any case), or null.
std::shared_ptr<HighlightingDefinition> GetDefinitionByExtension(const QString& extension);
// The definition for the path's extension (".bashrc" counts as "bashrc"), or null.
std::shared_ptr<HighlightingDefinition> GetDefinitionByPath(const QString& path);
// By the definition's name ("C/C++"), or null.
std::shared_ptr<HighlightingDefinition> GetDefinition(const QString& name);
QStringList DefinitionNames();

} // namespace HighlightingManager

} // namespace Velkaris::TextEdit
