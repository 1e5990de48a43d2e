#pragma once

// What a document tab's editor gets beyond the common extensions: JSON colouring, folding,
// the error marker and bracket completion, and the minimap beside the text (fed by the
// editor's search bar). The window attaches them for each document an editor shows and
// reaches them again through For; Detach takes them all away.

#include "textedit/document/Event.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Velkaris::TextEdit {
class TextEditor;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

class DocumentMinimap;
class JsonColorizer;
class JsonErrorMarker;
class JsonFolding;

class DocumentAddOns
{
public:
    // `untitled` holds while the editor's document has no file path yet (it may then start
    // a JSON draft with colouring off).
    // A minimap released by the add-ons of the editor's previous document stays where it is
    // and serves again.
    static std::shared_ptr<DocumentAddOns> Attach(TextEdit::TextEditor& editor, std::function<bool()> untitled,
                                                  DocumentMinimap* minimap = nullptr);
    // The add-ons of an editor, or null.
    static std::shared_ptr<DocumentAddOns> For(const TextEdit::TextEditor& editor);

    ~DocumentAddOns();

    JsonFolding& Folding() const noexcept { return *m_folding; }
    JsonErrorMarker& ErrorMarker() const noexcept { return *m_marker; }
    // Null once detached.
    DocumentMinimap* Minimap() const;

    // The JSON part of choosing the syntax: colouring on for a JSON path or an untitled
    // text that opens an object or array (with comments unless JSON Lines); then the folds
    // are scheduled. Returns whether JSON colouring is on.
    bool UpdateJson(const std::optional<QString>& path);
    // Hands the minimap over to the add-ons of the editor's next document (another text
    // shown in the same editor): it forgets this text, and Detach leaves it in place.
    DocumentMinimap* ReleaseMinimap();
    void Detach();

private:
    DocumentAddOns() = default;
    void FollowSearch();

    QPointer<TextEdit::TextEditor> m_editor;
    std::shared_ptr<JsonColorizer> m_colorizer;
    std::unique_ptr<JsonFolding> m_folding;
    std::shared_ptr<JsonErrorMarker> m_marker;
    QPointer<DocumentMinimap> m_minimap;
    std::function<void()> m_unbindBrackets;
    TextEdit::EventConnection m_search;
    int m_searchGeneration = -1;
    bool m_detached = false;
};

} // namespace Velkaris::Demo::Editor
