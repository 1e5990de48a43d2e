#pragma once

// The editor control's document: the text, its undo history, its version and its events.
//
// Threads: a document belongs to one thread (the one that created it, or the one given to
// SetOwnerThread) and every member checks it, throwing std::logic_error from any other
// thread. Work on other threads goes through snapshots: CreateSnapshot is O(1) and the
// snapshot, its lines and its readers may be read on any thread while the owner edits.
// A large text is best built off the owner thread as a TextRope (TextRopeBuilder) and
// handed to the constructor, which adopts it in O(1).
//
// Changes: every Insert, Remove and Replace runs as
//   Changing (old text still in place)
//   -> the text, version, anchors and segments change -> Changed
//   -> at the end of the outermost update: TextChanged (when anything changed),
//      then UpdateFinished.
// Grouping changes in BeginUpdate/EndUpdate (or RunUpdate) makes them one undo step and
// one TextChanged. Undo and redo replay a step inside one update, with IsUndoing or
// IsRedoing set for all of its events. The document refuses changes from inside Changing
// handlers (the change being announced has not happened yet); Changed handlers may change
// it again (outside undo and redo, where such a change would not be recorded).
//
// Errors: offsets or ranges outside the text throw std::out_of_range; misuse (wrong
// thread, unbalanced EndUpdate, a change inside Changing) throws std::logic_error.

#include "textedit/document/DocumentChange.h"
#include "textedit/document/Event.h"
#include "textedit/document/ServiceContainer.h"
#include "textedit/document/TextRope.h"
#include "textedit/document/TextVersion.h"
#include "textedit/document/UndoStack.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QThread;

namespace Velkaris::TextEdit {

class TextSegment;
class TextSegmentCollectionBase;

// An immutable text taken from a document, with the version it was taken at. Reading it
// is safe on any thread; it shares the document's storage, so it costs no copy.
class TextSnapshot : public TextRope
{
public:
    TextSnapshot() = default;
    const TextVersion& Version() const noexcept { return m_version; }

private:
    friend class TextDocument;
    TextSnapshot(TextRope text, TextVersion version) : TextRope(std::move(text)), m_version(std::move(version)) {}

    TextVersion m_version;
};

class TextDocument
{
public:
    TextDocument();
    explicit TextDocument(const QString& text);
    // Adopts a rope built elsewhere (for example by block decoding) without copying it.
    explicit TextDocument(TextRope text);
    ~TextDocument();
    TextDocument(const TextDocument&) = delete;
    TextDocument& operator=(const TextDocument&) = delete;

    // ---- Reading ----
    // The whole text (one copy unless the text is an untouched string).
    QString Text() const;
    int TextLength() const;
    QString GetText(int offset, int length) const;
    QString GetText(const TextSegment& segment) const;
    QChar GetCharAt(int offset) const;
    int LineCount() const;
    DocumentLine GetLineByNumber(int number) const;
    DocumentLine GetLineByOffset(int offset) const;
    // Readers over the current text: later edits do not affect them.
    TextReader CreateReader() const;
    TextReader CreateReader(int offset, int length) const;
    TextSnapshot CreateSnapshot() const;
    TextSnapshot CreateSnapshot(int offset, int length) const;
    // The current version; a new one after every change.
    TextVersion Version() const;

    // ---- Editing ----
    void Insert(int offset, const QString& text);
    void Insert(int offset, const TextRope& text);
    void Remove(int offset, int length);
    // A plain replacement: one change of `length` units at `offset`; offsets inside the
    // replaced range move by the default rule (TextChange::GetNewOffset).
    void Replace(int offset, int length, const QString& text);
    void Replace(int offset, int length, const TextRope& text);
    // Replaces the whole text (one change, one undo step).
    void SetText(const QString& text);
    void SetText(const TextRope& text);

    // ---- Updates ----
    void BeginUpdate();
    // Throws std::logic_error without a matching BeginUpdate.
    void EndUpdate();
    bool IsInUpdate() const;
    // Runs `action` inside one update; the update ends also when it throws.
    template <typename Action>
    void RunUpdate(Action&& action)
    {
        BeginUpdate();
        try {
            action();
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
    }

    // ---- Events (see the order above); adding or removing a handler is an access too ----
    Event<const DocumentChangeEventArgs&>& Changing();
    Event<const DocumentChangeEventArgs&>& Changed();
    Event<>& UpdateFinished();
    Event<>& TextChanged();

    // ---- Companions ----
    TextEdit::UndoStack& UndoStack();
    // Services editor add-ons look up (for example the folding manager).
    ServiceContainer& ServiceProvider();
    // Per-document companions that live exactly as long as the document; released
    // first when the document is destroyed, while its events still exist.
    ServiceContainer& Attachments();

    // ---- Threads ----
    // Hands the document to another thread; only the current owner may call it.
    void SetOwnerThread(QThread* thread);
    // Throws std::logic_error unless called on the owner thread.
    void VerifyAccess() const;

private:
    friend class TextSegmentCollectionBase;
    class ChangeOperation;

    void ReplaceText(int offset, int length, const TextRope& text);
    void NewVersion();

    TextRope m_text;
    std::shared_ptr<const Detail::VersionNode> m_version;
    std::uint64_t m_documentId;
    QThread* m_owner;
    int m_updateDepth = 0;
    bool m_changedInUpdate = false;
    bool m_inChanging = false;
    TextEdit::UndoStack m_undoStack;
    std::vector<TextSegmentCollectionBase*> m_segmentCollections;
    Event<const DocumentChangeEventArgs&> m_changing;
    Event<const DocumentChangeEventArgs&> m_changed;
    Event<> m_updateFinished;
    Event<> m_textChanged;
    ServiceContainer m_services;
    ServiceContainer m_attachments;
};

} // namespace Velkaris::TextEdit
