/*
 * Tells whether a document still equals the text and format last saved without rereading the whole
 * text after every edit. OnTextChanging has to run before a change takes effect, since it turns
 * the change's offset and the old length into bounds on the untouched start and end. Matches
 * compares the window between those bounds and keeps the answer until another change is announced.
 * The format is looked at only once the text matches, and its last answer is kept too.
 */
#include "editor/engine/DocumentSavePoint.h"

#include "textedit/document/DocumentChange.h"
#include "textedit/document/TextDocument.h"

#include <algorithm>
#include <array>

namespace Velkaris::Demo::Editor {

namespace {

constexpr int kDirectCompareLimit = 256;
constexpr int kChunkCompare = 1024;

int CommonStart(const QChar* a, const QChar* b, int length)
{
    int i = 0;
    while (i < length && a[i] == b[i])
        ++i;
    return i;
}

} // namespace

DocumentSavePoint::DocumentSavePoint(TextEdit::TextRope text, EditorFileFormat format, bool matchesNow)
    : m_text(std::move(text)), m_format(std::move(format))
{
    if (matchesNow) {
        m_prefix = m_suffix = m_text.TextLength();
        m_checkNeeded = false;
        m_textResult = true;
    } else {
        m_checkNeeded = true;
        m_textResult = false;
    }
}

void DocumentSavePoint::OnTextChanging(int currentLength, const TextEdit::TextChange& change)
{
    // With 100 units equal and a change at offset 40 that removes 5, the prefix drops to 40 and
    // the suffix to 100 - 40 - 5 = 55. Taking the minimum keeps the bounds of earlier edits.
    m_prefix = std::min(m_prefix, change.Offset);
    m_suffix = std::min(m_suffix, currentLength - change.Offset - change.RemovalLength);
    m_checkNeeded = true;
}

bool DocumentSavePoint::Matches(const TextEdit::TextDocument& document, const EditorFileFormat& format)
{
    if (m_checkNeeded) {
        m_checkNeeded = false;
        // The window is read at the same offsets in both texts, which is meaningful only for equal
        // lengths.
        m_textResult = document.TextLength() == m_text.TextLength() && MatchesChangedRange(document);
        if (m_textResult)
            m_prefix = m_suffix = m_text.TextLength();
    }
    if (!m_textResult)
        return false;
    // The saved format does not change after construction, so an answer stays valid for an equal
    // format.
    if (m_hasAsked && format == m_lastAsked)
        return m_lastAnswer;
    m_hasAsked = true;
    m_lastAsked = format;
    m_lastAnswer = FormatMatches(format);
    return m_lastAnswer;
}

bool DocumentSavePoint::FormatMatches(const EditorFileFormat& format) const
{
    if (format == m_format)
        return true;
    if (format.Encoding != m_format.Encoding || format.Ending != m_format.Ending)
        return false;
    // The == above compares list pointers; a list rebuilt with the same entries is recognised
    // here.
    return format.MixedEndings && m_format.MixedEndings && *format.MixedEndings == *m_format.MixedEndings;
}

bool DocumentSavePoint::MatchesChangedRange(const TextEdit::TextDocument& document)
{
    const int savedLength = m_text.TextLength();
    // Prefix and suffix may overlap after edits that cancelled out; the window is then empty.
    const int start = std::clamp(m_prefix, 0, savedLength);
    int remaining = std::max(0, savedLength - start - std::max(0, m_suffix));
    if (remaining == 0)
        return true;
    if (document.TextLength() < start + remaining)
        return false;
    const TextEdit::TextSnapshot current = document.CreateSnapshot();
    if (remaining <= kDirectCompareLimit) {
        std::array<QChar, 2 * kDirectCompareLimit> buffer;
        m_text.CopyTo(start, remaining, buffer.data());
        current.CopyTo(start, remaining, buffer.data() + kDirectCompareLimit);
        const int common = CommonStart(buffer.data(), buffer.data() + kDirectCompareLimit, remaining);
        m_prefix = start + common;
        return common == remaining;
    }
    std::array<QChar, 2 * kChunkCompare> buffer;
    int offset = start;
    while (remaining > 0) {
        const int chunk = std::min(remaining, kChunkCompare);
        m_text.CopyTo(offset, chunk, buffer.data());
        current.CopyTo(offset, chunk, buffer.data() + kChunkCompare);
        const int common = CommonStart(buffer.data(), buffer.data() + kChunkCompare, chunk);
        // Kept even on a mismatch, so the next check resumes at the first difference unless an
        // earlier edit lowers it.
        m_prefix = offset + common;
        if (common != chunk)
            return false;
        offset += chunk;
        remaining -= chunk;
    }
    return true;
}

} // namespace Velkaris::Demo::Editor
