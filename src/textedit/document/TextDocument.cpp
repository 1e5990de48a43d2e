/*
 * Wraps an immutable rope in a mutable document with one owner thread. Public members check the
 * thread and then read the current rope, or funnel an edit into ReplaceText, which announces it,
 * swaps in a new rope and version, records an undo entry and notifies the segment collections and
 * handlers. Each such edit runs inside an update, so a lone edit opens and closes an undo group
 * just as a batch does. The update depth decides when the closing events are raised.
 */
#include "textedit/document/TextDocument.h"

#include "textedit/document/RopeNode.h"
#include "textedit/document/TextSegment.h"

#include <QThread>

#include <atomic>
#include <stdexcept>

namespace Velkaris::TextEdit {

namespace {

// Documents may be created on several threads at once, hence the atomic counter. The first id is
// 1, so 0 is never handed out before the counter wraps.
std::uint64_t NextDocumentId()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

} // namespace

// The undo entry of one text change: the removed and inserted texts are ropes sharing the
// document's storage, so even undoing the removal of the whole text keeps no extra copy.
class TextDocument::ChangeOperation final : public IUndoableOperation
{
public:
    // Copying the ropes copies only their root pointers. The offset is valid only while the text
    // is as this change left it (for Undo) or found it (for Redo), so entries must be replayed in
    // strict order.
    ChangeOperation(TextDocument& document, const DocumentChangeEventArgs& change)
        : m_document(document), m_offset(change.Offset), m_removed(change.RemovedText), m_inserted(change.InsertedText)
    {
    }

    // If "cat" at 10 became "horse", Undo replaces 5 units at 10 with "cat" and Redo replaces 3
    // units with "horse". Both take the normal editing path, so versions, segments and events
    // follow as for any edit.
    void Undo() override { m_document.Replace(m_offset, m_inserted.TextLength(), m_removed); }
    void Redo() override { m_document.Replace(m_offset, m_removed.TextLength(), m_inserted); }

private:
    TextDocument& m_document;
    int m_offset;
    TextRope m_removed;
    TextRope m_inserted;
};

TextDocument::TextDocument() : TextDocument(TextRope()) {}

TextDocument::TextDocument(const QString& text) : TextDocument(TextRope(text)) {}

// The constructing thread becomes the owner. The first version is made in the body, once
// m_documentId has its value.
TextDocument::TextDocument(TextRope text)
    : m_text(std::move(text)), m_documentId(NextDocumentId()), m_owner(QThread::currentThread()), m_undoStack(*this)
{
    NewVersion();
}

TextDocument::~TextDocument()
{
    // Companions first: they may still unsubscribe from the events below.
    m_attachments.Clear();
    m_services.Clear();
    // The collections are raw pointers that the document does not own; each one still registered
    // is told that its document is going.
    for (TextSegmentCollectionBase* collection : m_segmentCollections)
        collection->OnDocumentDestroyed();
}

// A fresh node for each call, so two states of the document never share one, even when an undo
// brings back the same text.
void TextDocument::NewVersion()
{
    m_version = std::make_shared<const Detail::VersionNode>(Detail::VersionNode{m_documentId});
}

// ---- Threads ----

void TextDocument::VerifyAccess() const
{
    if (QThread::currentThread() != m_owner)
        throw std::logic_error("TextDocument: used from a thread that does not own it");
}

// The old owner gives the document away: once m_owner is set, its own next call throws unless it
// named itself.
void TextDocument::SetOwnerThread(QThread* thread)
{
    VerifyAccess();
    if (!thread)
        throw std::invalid_argument("TextDocument: null owner thread");
    m_owner = thread;
}

// ---- Reading ----

QString TextDocument::Text() const
{
    VerifyAccess();
    return m_text.Text();
}

int TextDocument::TextLength() const
{
    VerifyAccess();
    return m_text.TextLength();
}

QString TextDocument::GetText(int offset, int length) const
{
    VerifyAccess();
    return m_text.GetText(offset, length);
}

QString TextDocument::GetText(const TextSegment& segment) const
{
    return GetText(segment.StartOffset(), segment.Length());
}

QChar TextDocument::GetCharAt(int offset) const
{
    VerifyAccess();
    return m_text.GetCharAt(offset);
}

int TextDocument::LineCount() const
{
    VerifyAccess();
    return m_text.LineCount();
}

DocumentLine TextDocument::GetLineByNumber(int number) const
{
    VerifyAccess();
    return m_text.GetLineByNumber(number);
}

DocumentLine TextDocument::GetLineByOffset(int offset) const
{
    VerifyAccess();
    return m_text.GetLineByOffset(offset);
}

TextReader TextDocument::CreateReader() const
{
    VerifyAccess();
    return m_text.CreateReader();
}

TextReader TextDocument::CreateReader(int offset, int length) const
{
    VerifyAccess();
    return m_text.CreateReader(offset, length);
}

// Copies the rope's root, not its text. Edits build new nodes and leave the old ones alone, so the
// snapshot stays as it was.
TextSnapshot TextDocument::CreateSnapshot() const
{
    VerifyAccess();
    return TextSnapshot(m_text, TextVersion(m_version));
}

// Offsets and line numbers in the result count from the start of the range, while the version is
// that of the whole document.
TextSnapshot TextDocument::CreateSnapshot(int offset, int length) const
{
    VerifyAccess();
    return TextSnapshot(m_text.GetRange(offset, length), TextVersion(m_version));
}

TextVersion TextDocument::Version() const
{
    VerifyAccess();
    return TextVersion(m_version);
}

// ---- Editing ----

void TextDocument::Insert(int offset, const QString& text) { Replace(offset, 0, text); }

void TextDocument::Insert(int offset, const TextRope& text) { Replace(offset, 0, text); }

void TextDocument::Remove(int offset, int length) { Replace(offset, length, TextRope()); }

void TextDocument::Replace(int offset, int length, const QString& text)
{
    VerifyAccess();
    ReplaceText(offset, length, TextRope(text));
}

void TextDocument::Replace(int offset, int length, const TextRope& text)
{
    VerifyAccess();
    ReplaceText(offset, length, text);
}

// Setting a text equal to the current one still counts as a change; only replacing empty with
// empty does nothing.
void TextDocument::SetText(const QString& text) { Replace(0, TextLength(), text); }

void TextDocument::SetText(const TextRope& text) { Replace(0, TextLength(), text); }

// The one place where the text changes. All checks come before the update starts, so a refused
// call leaves no event, version or undo entry behind. Changing handlers cannot edit the document,
// so the checked range still holds when the text is replaced.
void TextDocument::ReplaceText(int offset, int length, const TextRope& text)
{
    if (offset < 0 || length < 0 || offset > m_text.TextLength() - length)
        throw std::out_of_range("TextDocument: range outside the text");
    if (m_inChanging)
        throw std::logic_error("TextDocument: cannot change the document while its change is announced");
    // Subtracting first keeps the sum from overflowing: the left side is the new text, the right
    // side the room left beside the kept text.
    if (text.TextLength() > INT_MAX - (m_text.TextLength() - length))
        throw std::length_error("TextDocument: text would exceed INT_MAX units");
    if (length == 0 && text.IsEmpty())
        return;

    RunUpdate([&] {
        // A short removed text is copied, so that the undo history pins no large chunk.
        const DocumentChangeEventArgs args{
            offset, length <= Detail::kShortText ? TextRope(m_text.GetText(offset, length)) : m_text.GetRange(offset, length), text};
        // Refuses edits and new updates from Changing handlers. It must be cleared when a handler
        // throws too, or the document would refuse every later edit; the text is still untouched
        // then.
        m_inChanging = true;
        try {
            m_changing.Raise(args);
        } catch (...) {
            m_inChanging = false;
            throw;
        }
        m_inChanging = false;

        TextRope rest = m_text.Removed(offset, length);
        if (text.TextLength() <= Detail::kShortText) {
            const QString small = text.Text(); // short: copied into a neighbouring chunk
            m_text = rest.Inserted(offset, QStringView(small));
        } else {
            m_text = rest.Inserted(offset, text);
        }
        NewVersion();
        m_changedInUpdate = true;
        // Pushed before anyone is told, so an edit made by a Changed handler is recorded after
        // this one and undone before it.
        m_undoStack.Push(std::make_shared<ChangeOperation>(*this, args));
        // Moved before Changed is raised, so its handlers see segments that already match the new
        // text.
        for (TextSegmentCollectionBase* collection : m_segmentCollections)
            collection->OnDocumentChanged(args);
        m_changed.Raise(args);
    });
}

// ---- Updates ----

void TextDocument::BeginUpdate()
{
    VerifyAccess();
    if (m_inChanging)
        throw std::logic_error("TextDocument: cannot start an update while a change is announced");
    m_undoStack.StartUndoGroup();
    // Only the outermost update resets the flag; a nested one must not forget changes made before
    // it.
    if (++m_updateDepth == 1)
        m_changedInUpdate = false;
}

void TextDocument::EndUpdate()
{
    VerifyAccess();
    if (m_updateDepth == 0)
        throw std::logic_error("TextDocument: EndUpdate without BeginUpdate");
    m_undoStack.EndUndoGroup();
    if (--m_updateDepth > 0)
        return;
    // The depth is already 0 and the flag cleared when the events go out, so a handler that edits
    // the document runs a complete update of its own.
    const bool changed = std::exchange(m_changedInUpdate, false);
    if (changed)
        m_textChanged.Raise();
    m_updateFinished.Raise();
}

bool TextDocument::IsInUpdate() const
{
    VerifyAccess();
    return m_updateDepth > 0;
}

// ---- Events ----

Event<const DocumentChangeEventArgs&>& TextDocument::Changing()
{
    VerifyAccess();
    return m_changing;
}

Event<const DocumentChangeEventArgs&>& TextDocument::Changed()
{
    VerifyAccess();
    return m_changed;
}

Event<>& TextDocument::UpdateFinished()
{
    VerifyAccess();
    return m_updateFinished;
}

Event<>& TextDocument::TextChanged()
{
    VerifyAccess();
    return m_textChanged;
}

// ---- Companions ----

UndoStack& TextDocument::UndoStack()
{
    VerifyAccess();
    return m_undoStack;
}

ServiceContainer& TextDocument::ServiceProvider()
{
    VerifyAccess();
    return m_services;
}

// The thread is checked only when the container is fetched. ServiceContainer checks nothing
// itself, so the reference must stay on the owner thread.
ServiceContainer& TextDocument::Attachments()
{
    VerifyAccess();
    return m_attachments;
}

} // namespace Velkaris::TextEdit
