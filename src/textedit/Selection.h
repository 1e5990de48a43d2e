#pragma once

// The selection of a text area. A selection is an immutable value: every change makes a
// new object, which the area then holds (TextArea::SetSelection).
//
// Every text-changing command of the area goes through the current selection's
// ReplaceSelectionWithText, so a subclass (several carets, for example) receives typing,
// Enter, deletion, cut and paste and decides what they do.

#include "textedit/TextViewTypes.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;

namespace Velkaris::TextEdit {

class TextArea;
class TextSegment;
struct DocumentChangeEventArgs;

// A selected range of the document, with the visual columns where they differ from the
// offsets (in virtual space or in a rectangle; -1 when they follow the offsets).
struct SelectionSegment
{
    int StartOffset = 0;
    int EndOffset = 0;
    int StartVisualColumn = -1;
    int EndVisualColumn = -1;

    int Length() const noexcept { return EndOffset - StartOffset; }
    friend bool operator==(const SelectionSegment&, const SelectionSegment&) = default;
};

class Selection : public std::enable_shared_from_this<Selection>
{
public:
    virtual ~Selection();
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

    // The empty selection when both ends are equal, otherwise a simple one.
    static std::shared_ptr<Selection> Create(TextArea& area, int startOffset, int endOffset);
    static std::shared_ptr<Selection> Create(TextArea& area, const TextViewPosition& start, const TextViewPosition& end);

    TextArea& Area() const noexcept { return *m_area; }

    // Where the selection started (the fixed end) and where it ends (the caret's end).
    virtual TextViewPosition StartPosition() const = 0;
    virtual TextViewPosition EndPosition() const = 0;
    virtual std::vector<SelectionSegment> Segments() const = 0;
    // From the first segment's start to the last one's end; none for an empty selection.
    virtual std::optional<SelectionSegment> SurroundingSegment() const = 0;
    virtual int Length() const = 0;
    virtual bool IsEmpty() const { return Length() == 0; }
    virtual bool EnableVirtualSpace() const { return false; }
    // True when the selection covers more than one line.
    virtual bool IsMultiline() const;
    virtual bool Contains(int offset) const;
    // The selected text; segments joined with one line feed.
    virtual QString GetText() const;

    // Replaces the selected text (as one undo step), honouring the area's read-only
    // sections; the area's selection and caret follow.
    virtual void ReplaceSelectionWithText(const QString& text) = 0;
    // The selection after a change of the document.
    virtual std::shared_ptr<Selection> UpdateOnDocumentChange(const DocumentChangeEventArgs& change) = 0;
    // The selection from the same start to `endPosition`.
    virtual std::shared_ptr<Selection> SetEndpoint(const TextViewPosition& endPosition) = 0;
    // Extends a non-empty selection to `endPosition`, or starts a new one at
    // `startPosition` when empty.
    virtual std::shared_ptr<Selection> StartSelectionOrSetEndpoint(const TextViewPosition& startPosition,
        const TextViewPosition& endPosition) = 0;
    // What the clipboard receives (plain text); the caller owns it.
    virtual std::unique_ptr<QMimeData> CreateDataObject() const;
    // Tab and Shift+Tab over several lines: indents (or outdents) every line the selection
    // touches, or the caret's line, as one undo step; the selection keeps covering whole
    // lines. The area calls it instead of editing itself.
    virtual void IndentLines(bool outdent);
    // After an undo or a redo: places the caret (and the selection) for the changes just
    // made, given as their ranges in the document now; `caretOffset` is the end of the
    // last one. By default the selection is cleared and the caret goes there. The area
    // brings the caret into view afterwards.
    virtual void PlaceCaretAfterHistoryStep(int caretOffset, const std::vector<TextSegment>& changes);

    virtual bool Equals(const Selection& other) const = 0;
    virtual std::size_t Hash() const = 0;

protected:
    explicit Selection(TextArea& area) : m_area(&area) {}
    // Replaces [offset, offset + length) by `text` as far as the read-only sections allow:
    // the deletable parts are removed, the text inserted where the range started. Returns
    // false when nothing could be changed.
    bool ReplaceRange(int offset, int length, const QString& text);

private:
    TextArea* m_area;
};

// No selection: only a caret. ReplaceSelectionWithText inserts at the caret (filling
// virtual space with blanks first).
class EmptySelection final : public Selection
{
public:
    explicit EmptySelection(TextArea& area) : Selection(area) {}

    TextViewPosition StartPosition() const override;
    TextViewPosition EndPosition() const override;
    std::vector<SelectionSegment> Segments() const override { return {}; }
    std::optional<SelectionSegment> SurroundingSegment() const override { return std::nullopt; }
    int Length() const override { return 0; }
    QString GetText() const override { return {}; }
    void ReplaceSelectionWithText(const QString& text) override;
    std::shared_ptr<Selection> UpdateOnDocumentChange(const DocumentChangeEventArgs& change) override;
    std::shared_ptr<Selection> SetEndpoint(const TextViewPosition& endPosition) override;
    std::shared_ptr<Selection> StartSelectionOrSetEndpoint(const TextViewPosition& startPosition,
        const TextViewPosition& endPosition) override;
    bool Equals(const Selection& other) const override;
    std::size_t Hash() const override;
};

// One continuous range between two positions.
class SimpleSelection final : public Selection
{
public:
    SimpleSelection(TextArea& area, const TextViewPosition& start, const TextViewPosition& end);

    int StartOffset() const noexcept { return m_startOffset; }
    int EndOffset() const noexcept { return m_endOffset; }

    TextViewPosition StartPosition() const override { return m_start; }
    TextViewPosition EndPosition() const override { return m_end; }
    std::vector<SelectionSegment> Segments() const override;
    std::optional<SelectionSegment> SurroundingSegment() const override;
    int Length() const override;
    void ReplaceSelectionWithText(const QString& text) override;
    std::shared_ptr<Selection> UpdateOnDocumentChange(const DocumentChangeEventArgs& change) override;
    std::shared_ptr<Selection> SetEndpoint(const TextViewPosition& endPosition) override;
    std::shared_ptr<Selection> StartSelectionOrSetEndpoint(const TextViewPosition& startPosition,
        const TextViewPosition& endPosition) override;
    bool Equals(const Selection& other) const override;
    std::size_t Hash() const override;

private:
    TextViewPosition m_start;
    TextViewPosition m_end;
    int m_startOffset;
    int m_endOffset;
};

// A block of visual columns over consecutive lines (Alt+drag): one segment per line.
// Columns beyond a line's end lie in virtual space; replacing the text fills them with
// blanks first. A text with as many lines as the block goes one line per line.
class RectangleSelection final : public Selection
{
public:
    RectangleSelection(TextArea& area, const TextViewPosition& start, const TextViewPosition& end);

    int StartLine() const noexcept { return m_start.Line; }
    int EndLine() const noexcept { return m_end.Line; }
    // The x positions of the block's sides, in document coordinates.
    double StartX() const noexcept { return m_startX; }
    double EndX() const noexcept { return m_endX; }

    TextViewPosition StartPosition() const override { return m_start; }
    TextViewPosition EndPosition() const override { return m_end; }
    std::vector<SelectionSegment> Segments() const override { return m_segments; }
    std::optional<SelectionSegment> SurroundingSegment() const override;
    int Length() const override;
    // A block of width 0 is empty but still a block: typing goes to every line.
    bool IsEmpty() const override;
    bool EnableVirtualSpace() const override { return true; }
    bool IsMultiline() const override { return m_start.Line != m_end.Line; }
    QString GetText() const override;
    void ReplaceSelectionWithText(const QString& text) override;
    std::shared_ptr<Selection> UpdateOnDocumentChange(const DocumentChangeEventArgs& change) override;
    std::shared_ptr<Selection> SetEndpoint(const TextViewPosition& endPosition) override;
    std::shared_ptr<Selection> StartSelectionOrSetEndpoint(const TextViewPosition& startPosition,
        const TextViewPosition& endPosition) override;
    std::unique_ptr<QMimeData> CreateDataObject() const override;
    bool Equals(const Selection& other) const override;
    std::size_t Hash() const override;

    // The mime type that marks copied text as a block.
    static QString RectangularMimeType();

private:
    RectangleSelection(TextArea& area, int startLine, double startX, int endLine, double endX);
    void Build();

    TextViewPosition m_start;
    TextViewPosition m_end;
    double m_startX = 0;
    double m_endX = 0;
    std::vector<SelectionSegment> m_segments;
};

} // namespace Velkaris::TextEdit
