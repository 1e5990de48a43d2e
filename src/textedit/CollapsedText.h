#pragma once

// What a text view asks of folding while it lays out lines. The folding manager answers
// (it registers itself in the view's services under this interface); without one the view
// shows every line as it is.
//
// A collapsed section [StartOffset, EndOffset) is shown as one placeholder carrying its
// title: the text before it and the text after it, up to the end of the line where the
// section ends, form one visual line, and the lines after the section's first line up to
// its last line take no height.

#include <QString>

#include <optional>

namespace Velkaris::TextEdit {

class TextView;

struct CollapsedText
{
    int StartOffset = 0;
    int EndOffset = 0;
    QString Title;

    friend bool operator==(const CollapsedText&, const CollapsedText&) = default;
};

class ICollapsedTextSource
{
public:
    virtual ~ICollapsedTextSource() = default;

    // The outermost collapsed section that starts at or after `offset` and no later than
    // `lastOffset` (the earliest start; at equal starts the longest), or none.
    virtual std::optional<CollapsedText> GetNextCollapsed(const TextView& view, int offset, int lastOffset) const = 0;
    // The start of the outermost collapsed section that hides `offset` (starts before it
    // and ends at or after it), or -1.
    virtual int GetCollapsedStart(const TextView& view, int offset) const = 0;
    // The outermost collapsed section that hides `offset` (starts before it, ends after
    // it), or none.
    virtual std::optional<CollapsedText> GetCollapsedAround(const TextView& view, int offset) const = 0;
    // The view's line heights were reset or moved through a document change: mark the
    // lines of every collapsed section again. `heightsReset`: every mark was dropped.
    virtual void UpdateCollapsedLines(TextView& view, bool heightsReset) = 0;
};

// Where a caret step that arrives at `offset` lands when collapsed text hides it: behind
// the section moving forward, at its start moving backward (a folded section is one
// step). Offsets outside collapsed text, and views without folding, are left alone.
int SkipCollapsedText(const TextView& view, int offset, bool forward);

} // namespace Velkaris::TextEdit
