/*
 * Loads the syntax definitions from the resource folder at the first lookup and keeps them for the
 * rest of the program. Lookups scan that list in file-name order and return the first match,
 * sharing ownership with the list.
 */
#include "textedit/HighlightingManager.h"

#include "textedit/HighlightingDefinition.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <vector>

namespace Velkaris::TextEdit::HighlightingManager {

namespace {

struct Definitions
{
    std::vector<std::shared_ptr<HighlightingDefinition>> All;

    Definitions()
    {
        QDir folder(QStringLiteral(":/velkaris/textedit/SyntaxDefinitions"));
        // Sorting fixes which definition wins when two claim the same extension or name.
        for (const QString& name : folder.entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            try {
                All.push_back(HighlightingDefinition::Load(QString::fromUtf8(file.readAll())));
            } catch (const HighlightingDefinitionInvalid& error) {
                // A definition that fails to load is logged and left out; the others remain
                // usable.
                qWarning("syntax definition %s: %s", qPrintable(name), error.what());
            }
        }
    }
};

const Definitions& Loaded()
{
    static const Definitions definitions; // thread-safe initialisation
    return definitions;
}

} // namespace

std::shared_ptr<HighlightingDefinition> GetDefinitionByExtension(const QString& extension)
{
    // Otherwise the key would become a lone ".".
    if (extension.isEmpty())
        return nullptr;
    // Same form as the loader stores: "CPP" and ".cpp" both become ".cpp".
    const QString key = (extension.startsWith(u'.') ? extension : u'.' + extension).toLower();
    for (const auto& definition : Loaded().All) {
        if (definition->Extensions().contains(key))
            return definition;
    }
    return nullptr;
}

std::shared_ptr<HighlightingDefinition> GetDefinitionByPath(const QString& path)
{
    // Dropping the folders first keeps a dot in a folder name from counting: "a.b/Makefile" has no
    // extension.
    const QString fileName = QFileInfo(path).fileName();
    // Only the last dot counts, so "x.tar.gz" is looked up as ".gz".
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return nullptr;
    return GetDefinitionByExtension(fileName.mid(dot));
}

std::shared_ptr<HighlightingDefinition> GetDefinition(const QString& name)
{
    // Names are compared exactly, including case.
    for (const auto& definition : Loaded().All) {
        if (definition->Name() == name)
            return definition;
    }
    return nullptr;
}

QStringList DefinitionNames()
{
    QStringList names;
    for (const auto& definition : Loaded().All)
        names.append(definition->Name());
    return names;
}

} // namespace Velkaris::TextEdit::HighlightingManager
