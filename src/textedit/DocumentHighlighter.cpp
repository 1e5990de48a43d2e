/*
 * Finds the coloured sections of a document's lines by matching a highlighting definition, one
 * line at a time. What a line needs from those above it is the stack of regions still open, so the
 * stack at each line's end is cached as an id beside an up-to-date flag. Edits mark lines stale,
 * EnsureValid rescans stale lines as far as asked, and HighlightLine scans one line for its
 * sections, starting from the stack before it. Both rely on ScanLine, which turns the stack at a
 * line's start into the one at its end.
 */
#include "textedit/DocumentHighlighter.h"

#include "textedit/HighlightingDefinition.h"
#include "textedit/HighlightingMatcher.h"
#include "textedit/document/TextDocument.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace Velkaris::TextEdit {

namespace {

// Deeper nesting is not opened (a definition whose regions open without end).
constexpr std::size_t kMaxDepth = 64;
// Matches that do not move on (empty regions opening and closing) before the scan skips
// a character.
constexpr int kMaxStalls = 16;

} // namespace

// Lets a destroyed document detach its highlighters (it lives in the document's
// attachments, released while the document's events still exist).
struct DocumentHighlighter::DocumentLink
{
    // Not owned: the constructor adds a highlighter and Detach takes it out again.
    std::vector<DocumentHighlighter*> Highlighters;

    ~DocumentLink()
    {
        // The weak links to this object have expired by now, so Detach leaves the list alone; the
        // copy keeps the loop independent of that.
        const auto highlighters = Highlighters;
        for (DocumentHighlighter* highlighter : highlighters)
            highlighter->Detach();
    }
};

DocumentHighlighter::DocumentHighlighter(TextDocument& document, std::shared_ptr<const HighlightingDefinition> definition)
    : m_document(&document), m_definition(std::move(definition))
{
    if (!m_definition)
        throw std::invalid_argument("DocumentHighlighter: no definition");
    // Allocated once and handed to each search in ScanLine.
    m_matchData = std::make_unique<HighlightingMatchData>(m_definition->MaxCaptureSlots());
    m_stacks.emplace_back(); // id 0: nothing open
    m_changed = document.Changed().Add([this](const DocumentChangeEventArgs& change) { OnDocumentChanged(change); });
    // One link serves all highlighters of a document. It is held weakly here, so a highlighter
    // does not keep it alive.
    const auto link = document.Attachments().GetOrAddService<DocumentLink>([] { return std::make_shared<DocumentLink>(); });
    link->Highlighters.push_back(this);
    m_link = link;
    InvalidateHighlighting();
}

DocumentHighlighter::~DocumentHighlighter()
{
    Detach();
}

void DocumentHighlighter::Detach() noexcept
{
    // Makes a second call harmless, as when the document went first and the destructor follows.
    // Once detached, HighlightLine throws, while GetSpanStack still answers from the cached
    // stacks.
    if (!m_document)
        return;
    m_changed.Disconnect();
    if (const auto link = m_link.lock())
        std::erase(link->Highlighters, this);
    m_link.reset();
    m_document = nullptr;
}

void DocumentHighlighter::InvalidateHighlighting()
{
    const int lines = m_document ? m_document->LineCount() : 0;
    m_endStacks.assign(static_cast<std::size_t>(lines) + 1, 0);
    m_valid.assign(static_cast<std::size_t>(lines) + 1, 0);
    m_valid[0] = 1;
    m_firstInvalid = 1;
}

void DocumentHighlighter::SetMaximumLineLength(int length)
{
    length = std::max(0, length);
    if (length == m_maximumLineLength)
        return;
    m_maximumLineLength = length;
    // Lines over the limit are not scanned and pass their opening stack on unchanged, so a new
    // limit can alter the state of every later line.
    InvalidateHighlighting();
}

void DocumentHighlighter::OnDocumentChanged(const DocumentChangeEventArgs& change)
{
    const int removedBreaks = change.RemovedText.LineCount() - 1;
    const int insertedBreaks = change.InsertedText.LineCount() - 1;
    const int firstLine = m_document->GetLineByOffset(change.Offset).LineNumber();
    // The arrays still have the old line count, while the document already has the new one. With 9
    // lines now, 1 break inserted and 2 removed, there must have been 9 - 1 + 2 = 10.
    if (static_cast<int>(m_endStacks.size()) - 1 != m_document->LineCount() - insertedBreaks + removedBreaks) {
        InvalidateHighlighting(); // out of step (should not happen): start over
        return;
    }
    const auto first = static_cast<std::ptrdiff_t>(firstLine);
    if (removedBreaks != insertedBreaks) {
        m_endStacks.erase(m_endStacks.begin() + first, m_endStacks.begin() + first + removedBreaks + 1);
        m_valid.erase(m_valid.begin() + first, m_valid.begin() + first + removedBreaks + 1);
        m_endStacks.insert(m_endStacks.begin() + first, static_cast<std::size_t>(insertedBreaks) + 1, 0);
        m_valid.insert(m_valid.begin() + first, static_cast<std::size_t>(insertedBreaks) + 1, 0);
    } else {
        std::fill(m_valid.begin() + first, m_valid.begin() + first + insertedBreaks + 1, 0);
    }
    m_firstInvalid = std::min(m_firstInvalid, firstLine);
}

std::uint32_t DocumentHighlighter::Intern(const SpanStack& stack)
{
    if (stack.empty())
        return 0;
    // Equal stacks share one id, so two line states compare as plain numbers. Entries are not
    // removed, which keeps stored ids usable. Adding one can move the stored stacks in memory, so
    // callers work on copies.
    for (std::size_t i = 1; i < m_stacks.size(); ++i) {
        if (m_stacks[i] == stack)
            return static_cast<std::uint32_t>(i);
    }
    m_stacks.push_back(stack);
    return static_cast<std::uint32_t>(m_stacks.size() - 1);
}

void DocumentHighlighter::EnsureValid(int lineNumber)
{
    // Every line before m_firstInvalid is up to date, so this is the quick way out and the scan
    // can start from the stack just before that line.
    if (!m_document || lineNumber < m_firstInvalid)
        return;
    const int lines = static_cast<int>(m_valid.size()) - 1;
    lineNumber = std::min(lineNumber, lines);
    int number = m_firstInvalid;
    SpanStack stack = m_stacks[m_endStacks[static_cast<std::size_t>(number - 1)]];
    std::optional<DocumentLine> line = m_document->GetLineByNumber(number);
    while (number <= lineNumber) {
        const auto index = static_cast<std::size_t>(number);
        if (m_valid[index]) {
            // Up to date: go on at the next stale line, from the stack before it.
            const auto next = std::find(m_valid.begin() + number, m_valid.end(), std::uint8_t{0});
            number = static_cast<int>(next - m_valid.begin());
            if (number > lineNumber)
                break;
            stack = m_stacks[m_endStacks[static_cast<std::size_t>(number - 1)]];
            line = m_document->GetLineByNumber(number);
            continue;
        }
        ScanLine(*line, stack, nullptr);
        const std::uint32_t id = Intern(stack);
        m_valid[index] = 1;
        // A changed end stack spreads staleness one line at a time. Typing a letter that opens or
        // closes nothing gives the same id, so the following valid lines are skipped.
        if (id != m_endStacks[index]) {
            m_endStacks[index] = id;
            if (index + 1 < m_valid.size())
                m_valid[index + 1] = 0; // the next line starts differently now
        }
        ++number;
        if (number <= lineNumber)
            line = line->NextLine();
    }
    const auto next = std::find(m_valid.begin() + std::min<std::ptrdiff_t>(number, lines + 1), m_valid.end(), std::uint8_t{0});
    // When nothing is stale the search ends at the array's end, leaving a number one past the last
    // line.
    m_firstInvalid = static_cast<int>(next - m_valid.begin());
    if (m_firstInvalid < number) // a stale line before (cannot happen; stay safe)
        m_firstInvalid = static_cast<int>(std::find(m_valid.begin(), m_valid.end(), std::uint8_t{0}) - m_valid.begin());
}

SpanStack DocumentHighlighter::GetSpanStack(int lineNumber)
{
    if (lineNumber < 0 || lineNumber >= static_cast<int>(m_endStacks.size()))
        throw std::out_of_range("DocumentHighlighter: line number out of range");
    EnsureValid(lineNumber);
    return m_stacks[m_endStacks[static_cast<std::size_t>(lineNumber)]];
}

HighlightedLine DocumentHighlighter::HighlightLine(int lineNumber)
{
    if (!m_document || lineNumber < 1 || lineNumber >= static_cast<int>(m_endStacks.size()))
        throw std::out_of_range("DocumentHighlighter: line number out of range");
    // Only the lines above are brought up to date; the scan below does this one. Painting from top
    // to bottom thus scans each line once.
    EnsureValid(lineNumber - 1);
    HighlightedLine result;
    result.Line = m_document->GetLineByNumber(lineNumber);
    SpanStack stack = m_stacks[m_endStacks[static_cast<std::size_t>(lineNumber - 1)]];
    ScanLine(result.Line, stack, &result.Sections);
    // The scan brought this line up to date as well.
    const auto index = static_cast<std::size_t>(lineNumber);
    const std::uint32_t id = Intern(stack);
    if (!m_valid[index] || id != m_endStacks[index]) {
        if (id != m_endStacks[index] && index + 1 < m_valid.size())
            m_valid[index + 1] = 0;
        m_endStacks[index] = id;
        m_valid[index] = 1;
        // The lines above are valid here, so this line is either the first stale one, and the next
        // has to be looked up, or was valid but ended differently, which may pull the mark back to
        // the line after it.
        if (m_firstInvalid == lineNumber)
            m_firstInvalid = static_cast<int>(std::find(m_valid.begin() + lineNumber, m_valid.end(), std::uint8_t{0}) - m_valid.begin());
        else if (index + 1 < m_valid.size() && !m_valid[index + 1])
            m_firstInvalid = std::min(m_firstInvalid, lineNumber + 1);
    }
    return result;
}

// The stack is both input and output. Without sections the scan works out the state alone.
void DocumentHighlighter::ScanLine(const DocumentLine& line, SpanStack& stack, std::vector<HighlightedSection>* sections)
{
    ++m_scannedLines;
    const int length = line.Length();
    if (length > m_maximumLineLength)
        return;
    // A line within one piece of the text is read where it lies; one across pieces is
    // copied together first.
    const char16_t* text = nullptr;
    line.Text().ForEachPiece(line.Offset(), length, [&](QStringView piece) {
        if (piece.size() == length)
            text = reinterpret_cast<const char16_t*>(piece.utf16());
        return false;
    });
    if (!text) {
        // The extra element makes sure that an empty line gets a non-null pointer as well.
        m_buffer.resize(static_cast<std::size_t>(length) + 1);
        line.Text().CopyTo(line.Offset(), length, reinterpret_cast<QChar*>(m_buffer.data()));
        text = m_buffer.data();
    }
    const int lineOffset = line.Offset();

    // The open regions' sections, parallel to the stack (-1: the region has no colour).
    std::vector<std::ptrdiff_t>& open = m_openSections;
    open.clear();
    // The section is added with length 0 when its region opens and gets its real length in
    // closeSection, so outer sections precede inner ones. Indexes are kept rather than pointers
    // because the list may reallocate.
    auto openSection = [&](const HighlightingSpan* span, int start) {
        if (sections && span->SpanColor) {
            sections->push_back({lineOffset + start, 0, span->SpanColor});
            open.push_back(static_cast<std::ptrdiff_t>(sections->size()) - 1);
        } else {
            open.push_back(-1);
        }
    };
    auto closeSection = [&](int end) {
        if (sections && !open.empty() && open.back() >= 0) {
            HighlightedSection& section = (*sections)[static_cast<std::size_t>(open.back())];
            section.Length = lineOffset + end - section.Offset;
        }
        if (!open.empty())
            open.pop_back();
    };
    auto addSection = [&](const HighlightingColor* color, int start, int end) {
        if (sections && color && end > start)
            sections->push_back({lineOffset + start, end - start, color});
    };
    // Regions carried over from earlier lines colour this one from its first column.
    for (const HighlightingSpan* span : stack)
        openSection(span, 0);

    const HighlightingRuleSet& main = m_definition->MainRuleSet();
    int position = 0;
    int stalls = 0;
    // The end position is searched too, so patterns that match there, or on an empty line, get
    // their turn.
    while (position <= length) {
        const HighlightingSpan* inside = stack.empty() ? nullptr : stack.back();
        // Painted lines search every item; others only what can open or close a region.
        HighlightingMatcher::Match found;
        const bool any = sections
            ? (inside ? *inside->InsideMatcher : *main.Matcher).Find(text, length, position, *m_matchData, found)
            : (inside ? *inside->InsideStateMatcher : *main.StateMatcher).Find(text, length, position, *m_matchData, found);
        if (!any)
            break;
        const HighlightingMatcher::Match* match = &found;
        int next = match->End;
        // Inside a region, index 0 is its end pattern and the items follow shifted by one: index 3
        // means Items[2] there, but Items[3] outside. The region's own section closes behind the
        // end mark and so includes it.
        if (inside && match->Index == 0) {
            addSection(inside->EndColor, match->Start, match->End);
            closeSection(match->End);
            stack.pop_back();
        } else {
            const HighlightingRuleSet& ruleSet = inside ? *inside->RuleSet : main;
            const auto& item = ruleSet.Items[static_cast<std::size_t>(match->Index - (inside ? 1 : 0))];
            if (item.Span && stack.size() < kMaxDepth) {
                // Opened before the begin mark is coloured, so the mark's section comes after the
                // region's and lies within it.
                openSection(item.Span, match->Start);
                addSection(item.Span->BeginColor, match->Start, match->End);
                stack.push_back(item.Span);
            } else if (item.Rule) {
                addSection(item.Rule->Color, match->Start, match->End);
                if (match->End == match->Start)
                    next = match->Start + 1; // an empty rule match colours nothing
            } else {
                // A region too deep to open is stepped over by at least one character, so the scan
                // moves on.
                next = std::max(match->End, match->Start + 1);
            }
        }
        // An empty begin or end match leaves the position in place, so the newly current rule set
        // is searched at the same spot. After 16 such steps in a row the 17th moves on by one
        // character; real progress resets the count.
        if (next <= position) {
            if (++stalls > kMaxStalls) {
                next = position + 1;
                stalls = 0;
            } else {
                next = position;
            }
        } else {
            stalls = 0;
        }
        position = next;
    }
    // Ends the open sections at the line's end. The stack is untouched by this, so multi-line
    // regions carry on into the next line.
    while (!open.empty())
        closeSection(length);
    // Single-line regions end with the line, and so does everything opened inside them.
    const auto singleLine = std::find_if(stack.begin(), stack.end(), [](const HighlightingSpan* span) { return !span->Multiline; });
    // A stack of multi-line, single-line, multi-line keeps just its first region; without a
    // single-line one nothing is erased.
    stack.erase(singleLine, stack.end());
}

} // namespace Velkaris::TextEdit
