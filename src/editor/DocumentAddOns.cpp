/*
 * Gives a text editor its JSON colouring, folding, error marks and bracket completion, plus a
 * minimap that mirrors the search bar. Attach builds the parts and registers the object as a
 * service of the text view, which keeps it alive and where For finds it again. Folding and bracket
 * completion are built on the same colorizer, whose mode UpdateJson sets for the current document.
 * Detach takes the parts out again and gives up the registration last.
 */
#include "editor/DocumentAddOns.h"

#include "editor/DocumentMinimap.h"
#include "editor/JsonBracketCompletion.h"
#include "editor/JsonColorizer.h"
#include "editor/JsonErrorMarker.h"
#include "editor/JsonFolding.h"
#include "editor/SearchBarPanel.h"
#include "editor/engine/TextOperationsJson.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"

#include <QGridLayout>

namespace Velkaris::Demo::Editor {

namespace {

// The editor's search bar, once it has been made.
SearchBarPanel* AddOnsSearchBar(const TextEdit::TextEditor& editor)
{
    const std::shared_ptr<SearchBarSlot> slot = SearchBarSlot::Of(editor);
    return slot ? slot->Panel() : nullptr;
}

} // namespace

std::shared_ptr<DocumentAddOns> DocumentAddOns::Attach(TextEdit::TextEditor& editor, std::function<bool()> untitled,
                                                       DocumentMinimap* minimap)
{
    // A second call for the same editor returns the existing object and ignores the other two
    // arguments.
    if (std::shared_ptr<DocumentAddOns> existing = For(editor))
        return existing;
    std::shared_ptr<DocumentAddOns> addOns(new DocumentAddOns());
    addOns->m_editor = &editor;
    TextEdit::TextView& view = *editor.TextView();
    addOns->m_colorizer = std::make_shared<JsonColorizer>();
    view.LineTransformers().Add(addOns->m_colorizer);
    addOns->m_folding = std::make_unique<JsonFolding>(editor, *addOns->m_colorizer);
    addOns->m_marker = std::make_shared<JsonErrorMarker>(view);
    view.BackgroundRenderers().Add(addOns->m_marker);
    addOns->m_unbindBrackets = JsonBracketCompletion::Bind(*editor.TextArea(), *addOns->m_colorizer, std::move(untitled));
    // Between the text and the scroll bar.
    addOns->m_minimap = minimap;
    // A minimap passed in is only adopted; its place in a layout is left to the caller.
    if (!minimap) {
        addOns->m_minimap = new DocumentMinimap(editor);
        editor.Grid()->addWidget(addOns->m_minimap, 0, 1);
    }
    view.Services().AddService<DocumentAddOns>(addOns);
    if (const std::shared_ptr<SearchBarSlot> slot = SearchBarSlot::Of(editor)) {
        // A raw pointer, since a shared one held by the handler would keep this object alive;
        // Detach disconnects the handler before it takes the parts down.
        DocumentAddOns* raw = addOns.get();
        addOns->m_search = slot->SearchChanged().Add([raw] { raw->FollowSearch(); });
    }
    return addOns;
}

std::shared_ptr<DocumentAddOns> DocumentAddOns::For(const TextEdit::TextEditor& editor)
{
    TextEdit::TextView* view = editor.TextView();
    return view ? view->Services().GetService<DocumentAddOns>() : nullptr;
}

DocumentAddOns::~DocumentAddOns() = default;

DocumentMinimap* DocumentAddOns::Minimap() const
{
    return m_minimap.data();
}

bool DocumentAddOns::UpdateJson(const std::optional<QString>& path)
{
    if (m_detached || !m_editor || !m_editor->Document())
        return false;
    const bool enabled = JsonColorizer::Applies(path, *m_editor->Document());
    // JSON Lines files get the JSON mode with comments off; a missing path does not count as JSON
    // Lines.
    const bool comments = enabled && !(path && TextOperations::IsJsonLinesPath(*path));
    m_colorizer->SetMode(*m_editor->TextView(), enabled, comments);
    m_folding->Schedule(path);
    return enabled;
}

void DocumentAddOns::FollowSearch()
{
    if (!m_minimap || !m_editor)
        return;
    SearchBarPanel* bar = AddOnsSearchBar(*m_editor);
    if (!bar)
        return;
    const bool visible = bar->isVisible() && bar->Active();
    // The generation makes a summary's offsets go to the minimap once, though this runs on every
    // search change. Resetting it to -1 on hiding makes a reopened bar send them again.
    if (visible && bar->Summary() && bar->SummaryGeneration() != m_searchGeneration) {
        m_searchGeneration = bar->SummaryGeneration();
        m_minimap->SetSearchOffsets(bar->Summary()->MinimapOffsets);
    }
    if (!visible)
        m_searchGeneration = -1;
    // A closed bar's current match is no longer marked in the text, nor on the strip.
    std::optional<std::pair<int, int>> current;
    if (const std::optional<TextMatch> match = bar->Current(); visible && match)
        current = std::pair{match->Index, match->Length};
    m_minimap->ShowSearch(visible, !bar->Summary(), current);
}

DocumentMinimap* DocumentAddOns::ReleaseMinimap()
{
    // Emptying m_minimap hands the widget to the caller: a later Detach no longer disposes or
    // deletes it.
    DocumentMinimap* minimap = std::exchange(m_minimap, nullptr).data();
    if (minimap)
        minimap->ForgetText();
    return minimap;
}

void DocumentAddOns::Detach()
{
    if (m_detached)
        return;
    m_detached = true;
    // The handler reaches the minimap, so it goes before the minimap is deleted.
    m_search.Disconnect();
    if (m_unbindBrackets)
        m_unbindBrackets();
    m_folding->Dispose();
    if (m_minimap) {
        m_minimap->Dispose();
        delete m_minimap.data();
    }
    if (m_editor) {
        TextEdit::TextView& view = *m_editor->TextView();
        view.BackgroundRenderers().Remove(m_marker.get());
        view.LineTransformers().Remove(m_colorizer.get());
        // The services hold this object: let go last.
        std::shared_ptr<DocumentAddOns> keep = view.Services().GetService<DocumentAddOns>();
        // The local reference lasts until the block ends, so the object is not destroyed inside
        // this call. Members must not be touched after the block.
        view.Services().RemoveService<DocumentAddOns>();
    }
}

} // namespace Velkaris::Demo::Editor
