#include "tabs/DocumentFileState.h"

#include "textedit/document/TextDocument.h"

namespace Velkaris::Demo {

std::shared_ptr<DocumentFileState> DocumentFileState::For(TextEdit::TextDocument& document,
                                                          const Editor::EditorFileFormat& format)
{
    return document.Attachments().GetOrAddService<DocumentFileState>(
        [&] { return std::make_shared<DocumentFileState>(Editor::DocumentFormatHistory::For(document, format)); });
}

} // namespace Velkaris::Demo
