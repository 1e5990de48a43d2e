#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

namespace Velkaris::TextEdit {
class TextDocument;
class TextEditor;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo {

// A tab's own content outside the document tabs (a console tab) that the window's search
// panel searches: either a read-only editor, searched as an editor tab's text, or a log
// viewer's view, searched as a log tab's file.
class TabSearchContent
{
public:
    virtual ~TabSearchContent() = default;
    // The editor shown and its document; none while the log view shows.
    virtual TextEdit::TextEditor* SearchEditor() const = 0;
    virtual std::shared_ptr<TextEdit::TextDocument> SearchDocument() const = 0;
    // Raised whenever text was removed or replaced, so that earlier offsets no longer hold;
    // text appended at the end leaves it alone.
    virtual std::int64_t SearchRevision() const = 0;
    // The editor shows only the end of the content: a search there is incomplete.
    virtual bool SearchShowsEndOnly() const = 0;
    // The log viewer's view shown instead of the editor; none while the editor shows.
    virtual QWidget* SearchLogView() const = 0;
    // Called after the content switched between its editor and its log view (the window's
    // search forgets what it found in the old one). One handler; a new one replaces it.
    virtual void SetSearchContentChanged(std::function<void()> handler) = 0;
};

} // namespace Velkaris::Demo
