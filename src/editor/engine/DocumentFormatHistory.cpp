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

EditorFileFormat WithEndings(const EditorFileFormat& format, LineEndingMap&& endings)
{
    return EditorFileFormat::FromShared(format.Encoding, format.Ending,
                                        std::make_shared<const LineEndingMap>(std::move(endings)));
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
        if (m_format.MixedEndings->size() != breaks) {
            LineEndingMap fitted = *m_format.MixedEndings;
            fitted.resize(breaks, LineEndingKind::Lf);
            m_format = WithEndings(m_format, std::move(fitted));
        }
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
    const LineEndingMap& current = *m_format.MixedEndings;
    const int size = static_cast<int>(current.size());
    const int position = std::clamp(pending.FirstLine + pending.BreakCount, std::max(0, -delta), size);
    LineEndingMap endings;
    endings.reserve(static_cast<std::size_t>(std::max(0, size + delta)));
    if (delta < 0) {
        // The last breaks of the changed range went; its first ones keep their endings.
        endings.insert(endings.end(), current.begin(), current.begin() + (position + delta));
        endings.insert(endings.end(), current.begin() + position, current.end());
    } else {
        // The range's own breaks keep their entries; the added ones follow them as LF.
        endings.insert(endings.end(), current.begin(), current.begin() + position);
        endings.insert(endings.end(), static_cast<std::size_t>(delta), LineEndingKind::Lf);
        endings.insert(endings.end(), current.begin() + position, current.end());
    }
    SetUndoable(WithEndings(m_format, std::move(endings)));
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
