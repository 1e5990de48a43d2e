/*
 * Copies and clears a document tab's content, and answers questions about a tab so that callers
 * need not check what it shows. The readers that need document content look it up through
 * DocumentContentOf and fall back to a default when it returns null; DocumentContentFor creates
 * the content instead. TabJsonCheck, TabFile and TabPagedDraft return references either into the
 * tab's content or to a function-local static, so a caller must not keep one past the content's
 * life.
 */
#include "tabs/DocumentContent.h"

#include "tabs/LogView.h"

#include <stdexcept>

namespace Velkaris::Demo {

std::unique_ptr<TabContent> DocumentContent::MovedCopy(bool reopensFromRecord) const
{
    // Starts from a fresh object, not a member-wise copy: the running check and load, the
    // disposers, the widgets and the busy flags stay at their defaults, so the copy cannot stop or
    // undo what the source still holds.
    auto copy = std::make_unique<DocumentContent>();
    copy->Json.ValidationDisabled = Json.ValidationDisabled;
    copy->File = File;
    copy->Format = Format;
    copy->Revision = Revision;
    copy->OpenMode = OpenMode;
    copy->RestoredDirty = RestoredDirty;
    copy->AutoRefresh = AutoRefresh;
    // The view stays with its window; a stored draft's record travels unless the target
    // reopens the view from the tab's record, which names the draft itself.
    if (!reopensFromRecord)
        copy->Log.PagedDraft = Log.PagedDraft;
    return copy;
}

void DocumentContent::ReleaseWiring()
{
    // Empty entries are skipped because calling an empty std::function throws. A disposer must not
    // add to Disposers, since growing the vector would invalidate this loop. After the clear, a
    // second call does nothing.
    for (auto& dispose : Disposers)
        if (dispose)
            dispose();
    Disposers.clear();
}

DocumentContent* DocumentContentOf(const MainWindow::WorkTab& tab)
{
    // A dynamic_cast of a null pointer gives null, so an empty tab and a tab of other content come
    // out the same.
    return dynamic_cast<DocumentContent*>(tab.Content.get());
}

DocumentContent& DocumentContentFor(MainWindow::WorkTab& tab)
{
    if (!tab.Content)
        tab.Content = std::make_unique<DocumentContent>();
    auto* content = dynamic_cast<DocumentContent*>(tab.Content.get());
    if (!content)
        throw std::logic_error("a tab of other content has no document content");
    return *content;
}

const JsonCheckState& TabJsonCheck(const MainWindow::WorkTab& tab)
{
    static const JsonCheckState unchecked;
    const DocumentContent* content = DocumentContentOf(tab);
    return content ? content->Json : unchecked;
}

const FileContent& TabFile(const MainWindow::WorkTab& tab)
{
    static const FileContent unknown;
    const DocumentContent* content = DocumentContentOf(tab);
    return content ? content->File : unknown;
}

Editor::EditorFileFormat TabFormat(const MainWindow::WorkTab& tab)
{
    // Read from a default-constructed content, so the default format is set in one place, the
    // header.
    static const Editor::EditorFileFormat newText = DocumentContent().Format;
    const DocumentContent* content = DocumentContentOf(tab);
    return content ? content->Format : newText;
}

std::int64_t TabRevision(const MainWindow::WorkTab& tab)
{
    const DocumentContent* content = DocumentContentOf(tab);
    return content ? content->Revision : 0;
}

bool TabRestoredDirty(const MainWindow::WorkTab& tab)
{
    const DocumentContent* content = DocumentContentOf(tab);
    return content && content->RestoredDirty;
}

bool TabFollowsDisk(const MainWindow::WorkTab& tab)
{
    const DocumentContent* content = DocumentContentOf(tab);
    return !content || content->AutoRefresh;
}

std::optional<TextEncodingKind> TabReadEncoding(const MainWindow::WorkTab& tab)
{
    const FileContent& file = TabFile(tab);
    // Detection outranks a remembered encoding, and a tab without document content ends here too,
    // as AutoDetectEncoding defaults to true. With detection off and no DiskEncoding, a UTF-8
    // format gives UTF-8.
    if (file.AutoDetectEncoding)
        return std::nullopt;
    if (file.DiskEncoding)
        return file.DiskEncoding;
    return TabFormat(tab).Encoding;
}

bool SwitchesOwnLogMode(const MainWindow::WorkTab& tab)
{
    return tab.Content && tab.Content->SwitchesOwnLogMode();
}

std::shared_ptr<LogView> TabLogView(const MainWindow::WorkTab& tab)
{
    const DocumentContent* content = DocumentContentOf(tab);
    return content ? content->Log.View : nullptr;
}

const std::optional<SessionTab>& TabPagedDraft(const MainWindow::WorkTab& tab)
{
    static const std::optional<SessionTab> none;
    const DocumentContent* content = DocumentContentOf(tab);
    return content ? content->Log.PagedDraft : none;
}

} // namespace Velkaris::Demo
