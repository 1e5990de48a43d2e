#include "editor/engine/DocumentFormatHistory.h"

#include "textedit/document/DocumentChange.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/UndoStack.h"

#include <algorithm>
#include <array>

namespace Velkaris::Demo::Editor {

namespace {

constexpr int kChunk = 1024;

// How many units `a` and `b` share from their starts (at most `limit`).
int CommonPrefix(const TextEdit::TextRope& a, const TextEdit::TextRope& b, int limit)
{
    std::array<QChar, 2 * kChunk> buffer;
    int done = 0;
    while (done < limit) {
        const int chunk = std::min(kChunk, limit - done);
        a.CopyTo(done, chunk, buffer.data());
        b.CopyTo(done, chunk, buffer.data() + kChunk);
        for (int i = 0; i < chunk; ++i)
            if (buffer[i] != buffer[kChunk + i])
                return done + i;
        done += chunk;
    }
    return done;
}

// How many units `a` and `b` share at their ends (at most `limit`).
int CommonSuffix(const TextEdit::TextRope& a, const TextEdit::TextRope& b, int limit)
{
    std::array<QChar, 2 * kChunk> buffer;
    int done = 0;
    while (done < limit) {
        const int chunk = std::min(kChunk, limit - done);
        a.CopyTo(a.TextLength() - done - chunk, chunk, buffer.data());
        b.CopyTo(b.TextLength() - done - chunk, chunk, buffer.data() + kChunk);
        for (int i = chunk - 1; i >= 0; --i)
            if (buffer[i] != buffer[kChunk + i])
                return done + (chunk - 1 - i);
        done += chunk;
    }
    return done;
}

EditorFileFormat WithEndings(const EditorFileFormat& format, SharedLineEndings::Pointer endings)
{
    return EditorFileFormat::FromShared(format.Encoding, format.Ending, std::move(endings));
}

} // namespace

// An undo entry that swaps the format back and forth with the text changes around it.
class DocumentFormatHistory::FormatChange : public TextEdit::IUndoableOperation
{
public:
    FormatChange(std::weak_ptr<DocumentFormatHistory> history, EditorFileFormat before, EditorFileFormat after)
        : m_history(std::move(history)), m_before(std::move(before)), m_after(std::move(after))
    {
    }
    void Undo() override
    {
        if (auto history = m_history.lock())
            history->Set(m_before);
    }
    void Redo() override
    {
        if (auto history = m_history.lock())
            history->Set(m_after);
    }

private:
    std::weak_ptr<DocumentFormatHistory> m_history;
    EditorFileFormat m_before;
    EditorFileFormat m_after;
};

// An undo entry for the breaks a text change added or removed. It keeps only what the change
// took out and how much it put in, not the lists before and after: an undo history of line
// breaks typed in a million-line file then holds a few entries per step instead of a version
// of the whole list, and the list version it replaces is freed at once. Undo and redo run in
// the stack's order, so the list they edit is the one this change left (or found).
class DocumentFormatHistory::EndingsChange : public TextEdit::IUndoableOperation
{
public:
    EndingsChange(std::weak_ptr<DocumentFormatHistory> history, std::size_t position, LineEndingMap removed,
                  std::size_t added)
        : m_history(std::move(history)), m_position(position), m_removed(std::move(removed)), m_added(added)
    {
    }
    void Undo() override
    {
        if (auto history = m_history.lock())
            history->EditEndings(m_position, m_added, m_removed);
    }
    void Redo() override
    {
        if (auto history = m_history.lock())
            history->EditEndings(m_position, m_removed.size(), LineEndingMap(m_added, LineEndingKind::Lf));
    }

private:
    std::weak_ptr<DocumentFormatHistory> m_history;
    std::size_t m_position;
    LineEndingMap m_removed;
    std::size_t m_added;
};

std::shared_ptr<DocumentFormatHistory> DocumentFormatHistory::For(TextEdit::TextDocument& document,
                                                                  const EditorFileFormat& format)
{
    return document.Attachments().GetOrAddService<DocumentFormatHistory>(
        [&] { return std::make_shared<DocumentFormatHistory>(document, format); });
}

std::shared_ptr<DocumentFormatHistory> DocumentFormatHistory::Find(TextEdit::TextDocument& document)
{
    return document.Attachments().GetService<DocumentFormatHistory>();
}

DocumentFormatHistory::DocumentFormatHistory(TextEdit::TextDocument& document, const EditorFileFormat& format)
    : m_document(document), m_format(format)
{
    // A list that does not fit the text (a stale session, a hand-made format) is fitted, so
    // that the one-entry-per-break rule holds from the start.
    if (m_format.MixedEndings) {
        const auto breaks = static_cast<std::size_t>(std::max(0, document.LineCount() - 1));
        const std::size_t size = m_format.MixedEndings->size();
        if (size != breaks)
            m_format = WithEndings(m_format, breaks < size ? m_format.MixedEndings->Edited(breaks, size - breaks, 0)
                                                           : m_format.MixedEndings->Edited(size, 0, breaks - size));
    }
    m_subscriptions += document.Changing().Add([this](const TextEdit::DocumentChangeEventArgs& change) {
        BeforeTextChange(change);
    });
    m_subscriptions += document.Changed().Add([this](const TextEdit::DocumentChangeEventArgs&) { AfterTextChange(); });
}

void DocumentFormatHistory::BeforeTextChange(const TextEdit::DocumentChangeEventArgs& change)
{
    if (m_savePoint)
        m_savePoint->OnTextChanging(m_document.TextLength(), change.Change());
    const TextEdit::UndoStack& undo = m_document.UndoStack();
    if (m_replacing || !m_format.MixedEndings || undo.IsUndoing() || undo.IsRedoing())
        return;
    int start = change.Offset;
    int end = change.Offset + change.RemovalLength();
    const int removed = change.RemovalLength();
    const int inserted = change.InsertionLength();
    if (removed > 0 && inserted > 0) {
        // Only what really differs moves breaks: a replacement that keeps its start or end
        // keeps the endings of the breaks there.
        const int limit = std::min(removed, inserted);
        const int prefix = CommonPrefix(change.RemovedText, change.InsertedText, limit);
        const int suffix = CommonSuffix(change.RemovedText, change.InsertedText, limit - prefix);
        start += prefix;
        end -= suffix;
    }
    const int firstLine = m_document.GetLineByOffset(start).LineNumber() - 1;
    const int lastLine = m_document.GetLineByOffset(end).LineNumber() - 1;
    m_pending = Pending{firstLine, lastLine - firstLine, m_document.LineCount()};
}

void DocumentFormatHistory::AfterTextChange()
{
    if (!m_pending)
        return;
    const Pending pending = *std::exchange(m_pending, std::nullopt);
    const int delta = m_document.LineCount() - pending.LineCountBefore;
    if (delta == 0 || !m_format.MixedEndings)
        return;
    const SharedLineEndings& current = *m_format.MixedEndings;
    const int size = static_cast<int>(current.size());
    const int position = std::clamp(pending.FirstLine + pending.BreakCount, std::max(0, -delta), size);
    // Fewer breaks: the last ones of the changed range went, its first ones keep their
    // endings. More: the range's own breaks keep their entries, the added ones follow as LF.
    const auto start = static_cast<std::size_t>(delta < 0 ? position + delta : position);
    LineEndingMap removed = delta < 0 ? current.Range(start, static_cast<std::size_t>(-delta)) : LineEndingMap();
    const auto added = static_cast<std::size_t>(std::max(0, delta));
    m_document.UndoStack().Push(std::make_shared<EndingsChange>(weak_from_this(), start, removed, added));
    Set(WithEndings(m_format, current.Edited(start, removed.size(), added)));
}

void DocumentFormatHistory::EditEndings(std::size_t position, std::size_t removed, const LineEndingMap& inserted)
{
    if (!m_format.MixedEndings)
        return;
    Set(WithEndings(m_format, m_format.MixedEndings->Replaced(position, removed, inserted)));
}

void DocumentFormatHistory::SetUndoable(const EditorFileFormat& format)
{
    if (format == m_format)
        return;
    m_document.UndoStack().Push(std::make_shared<FormatChange>(weak_from_this(), m_format, format));
    Set(format);
}

void DocumentFormatHistory::Set(const EditorFileFormat& format)
{
    m_format = format;
    m_changed.Raise(m_format);
    if (!m_document.IsInUpdate())
        UpdateSavedState();
}

void DocumentFormatHistory::Replace(int offset, int length, const QString& text, const EditorFileFormat& format)
{
    Replace(offset, length, TextEdit::TextRope(text), format);
}

void DocumentFormatHistory::Replace(int offset, int length, const TextEdit::TextRope& text, const EditorFileFormat& format)
{
    m_document.RunUpdate([&] {
        m_replacing = true;
        try {
            m_document.Replace(offset, length, text);
            SetUndoable(format);
        } catch (...) {
            m_replacing = false;
            throw;
        }
        m_replacing = false;
    });
}

void DocumentFormatHistory::MarkSaved(const EditorFileFormat& format)
{
    MarkSaved(m_document.CreateSnapshot(), format, true);
}

void DocumentFormatHistory::MarkSaved(TextEdit::TextRope text, const EditorFileFormat& format, bool matchesNow)
{
    if (!m_updateFinished.IsConnected())
        m_updateFinished = m_document.UpdateFinished().Add([this] { UpdateSavedState(); });
    m_savePoint.emplace(std::move(text), format, matchesNow);
    UpdateSavedState();
}

void DocumentFormatHistory::UpdateSavedState()
{
    if (!m_savePoint)
        return;
    const bool saved = m_savePoint->Matches(m_document, m_format);
    if (m_reported == saved)
        return;
    m_reported = saved;
    m_savedStateChanged.Raise();
}

} // namespace Velkaris::Demo::Editor
