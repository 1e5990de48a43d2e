#pragma once

// Highlights a document's lines by a syntax definition, on demand.
//
// The state carried from line to line is the span stack: the regions still open at the
// end of a line. The highlighter keeps it for every line, computed once and then kept
// valid through edits: a change marks only the changed lines stale, and bringing a line
// up to date scans forward from the first stale line, stopping early where a line's stack
// comes out as before. So highlighting a screen after scrolling scans only that screen,
// and an edit rescans from the edit to where the state settles, at most to the line
// asked for. Scanning stops at the line asked for; lines below stay stale until needed.
//
// Lines scanned only for their stack (not painted) search just what can open or close a
// region (HighlightingStateMatcher), which gives the same stacks as the full search.
//
// Lines longer than MaximumLineLength are not scanned: they carry the state through
// unchanged and get no colours.
//
// Threads: UI thread (the document's owner thread).

#include "textedit/document/Event.h"
#include "textedit/document/TextRope.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Velkaris::TextEdit {

class HighlightingDefinition;
class HighlightingMatchData;
class TextDocument;
struct DocumentChangeEventArgs;
struct HighlightingColor;
struct HighlightingSpan;

using SpanStack = std::vector<const HighlightingSpan*>; // bottom first

struct HighlightedSection
{
    int Offset = 0; // document offset
    int Length = 0;
    const HighlightingColor* Color = nullptr;
};

// A line's sections in the order to apply them: a region's section comes before the
// sections inside it, so inner colours win.
struct HighlightedLine
{
    DocumentLine Line;
    std::vector<HighlightedSection> Sections;
};

// What a colorizer needs of a highlighter (a subclass may bring its own).
class IHighlighter
{
public:
    virtual ~IHighlighter() = default;
    virtual HighlightedLine HighlightLine(int lineNumber) = 0;
    // The regions open at the end of the line (0: before the first line).
    virtual SpanStack GetSpanStack(int lineNumber) = 0;
    // The document, or null once it was destroyed.
    virtual TextDocument* Document() const = 0;
};

class DocumentHighlighter : public IHighlighter
{
public:
    DocumentHighlighter(TextDocument& document, std::shared_ptr<const HighlightingDefinition> definition);
    ~DocumentHighlighter() override;
    DocumentHighlighter(const DocumentHighlighter&) = delete;
    DocumentHighlighter& operator=(const DocumentHighlighter&) = delete;

    TextDocument* Document() const override { return m_document; }

    // Throws std::out_of_range for a line outside the document.
    HighlightedLine HighlightLine(int lineNumber) override;
    SpanStack GetSpanStack(int lineNumber) override;
    // Forgets every stored state (the next request scans from the top).
    void InvalidateHighlighting();

    void SetMaximumLineLength(int length);

    // Lines scanned since construction (for tests and measurements).
    std::uint64_t ScannedLineCount() const noexcept { return m_scannedLines; }

private:
    struct DocumentLink;

    void OnDocumentChanged(const DocumentChangeEventArgs& change);
    void Detach() noexcept;
    // Makes the stack at the end of line `lineNumber` (0 .. LineCount) valid.
    void EnsureValid(int lineNumber);
    // Scans one line from `stack` (updated to the line's end); adds sections when given.
    void ScanLine(const DocumentLine& line, SpanStack& stack, std::vector<HighlightedSection>* sections);
    std::uint32_t Intern(const SpanStack& stack);

    TextDocument* m_document;
    std::shared_ptr<const HighlightingDefinition> m_definition;
    std::unique_ptr<HighlightingMatchData> m_matchData;
    std::weak_ptr<DocumentLink> m_link;
    EventConnection m_changed;
    // Per line (index 0: before line 1): the id of the stack at its end, and whether it is
    // up to date with the line's text and the stack before it.
    std::vector<std::uint32_t> m_endStacks;
    std::vector<std::uint8_t> m_valid;
    int m_firstInvalid = 1;
    std::vector<SpanStack> m_stacks; // interned; id 0 is the empty stack
    std::vector<char16_t> m_buffer;
    std::vector<std::ptrdiff_t> m_openSections; // scratch of ScanLine
    int m_maximumLineLength = 10000;
    std::uint64_t m_scannedLines = 0;
};

} // namespace Velkaris::TextEdit
