#pragma once

// Several carets in one text area. The carets live only in the area's selection: a
// MultiSelection (two ranges or more) takes over every text command of the control, so
// typing, Enter, cut and paste reach every caret, and each multi-caret edit is one document
// update, one undo step. The handler adds the keys and pointer gestures that add, move and
// remove carets (MultiCaretGestures.cpp) and draws the secondary carets; the primary caret
// is the control's own.
//
// UI thread only. Create attaches the handler; Dispose (or the last owner letting go)
// detaches it again.

#include "editor/engine/CaretEdit.h"
#include "textedit/Selection.h"
#include "textedit/TextUtilities.h"
#include "textedit/TextView.h"
#include "textedit/document/Event.h"

#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Velkaris::TextEdit {
class TextArea;
class TextDocument;
class TextVersion;
struct KeyEventArgs;
struct PointerEventArgs;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

class MultiCaretEditing final : public TextEdit::IBackgroundRenderer,
                                public std::enable_shared_from_this<MultiCaretEditing>
{
public:
    // Whether the document may take the edits of one operation; a refusal is reported.
    using CanApplyTest = std::function<bool(std::span<const CaretEdit>)>;
    // Shows a message to the user (the window's status line).
    using ReportAction = std::function<void(const QString&)>;

    static constexpr int MaxCarets = 10'000;

    class MultiSelection;
    class CaretUndoAction;

    static std::shared_ptr<MultiCaretEditing> Create(TextEdit::TextArea& area, CanApplyTest canApply,
                                                     ReportAction report);
    ~MultiCaretEditing() override;
    MultiCaretEditing(const MultiCaretEditing&) = delete;
    MultiCaretEditing& operator=(const MultiCaretEditing&) = delete;

    // Removes the handlers and the renderer; several carets collapse to the primary one,
    // since nothing would route their edits any more. Harmless when repeated.
    void Dispose();

    // ---- For every add-on that works with the caret ----
    // The number of carets: the ranges of a MultiSelection, else 1.
    static int Count(const TextEdit::TextArea& area);
    // The primary range, oriented so that Caret is where the control's caret is.
    static CaretRange Primary(const TextEdit::TextArea& area);
    // Leaves only the primary range, as the control's ordinary selection.
    static void CollapseToPrimary(TextEdit::TextArea& area);

    // Selects the matches of a search as carets (nothing for none); the primary is the
    // first match ending at or after the caret. The area takes the keyboard focus.
    void SelectMatches(std::span<const CaretRange> matches);
    // A paste with several carets: a text of exactly as many lines as there are carets
    // goes one line to each; any other text goes whole to every caret.
    void Paste(const QString& text);

    // ---- Through these every gesture changes carets and text ----
    // Normalises the ranges and makes them the area's carets; more than MaxCarets are
    // refused (reported, nothing changes).
    bool SetCarets(std::span<const CaretRange> ranges, int primaryIndex, std::optional<int> rememberedColumn);
    // Applies the edits of one operation at the selection's carets as one undo step;
    // nothing on a read-only area, nothing when no edit changes anything, and a report when
    // the can-apply test refuses.
    void Apply(const MultiSelection& selection, std::vector<CaretEdit> edits);
    void ReportCaretLimit();

    // ---- Drawing the secondary carets (IBackgroundRenderer) ----
    TextEdit::KnownLayer Layer() const override;
    void Draw(TextEdit::TextView& view, QPainter& painter) override;
    // Draw at a given display scaling (Draw takes the window's): a bar at every caret but
    // the primary one on the lines laid out now, while the area has the keyboard focus.
    void DrawSecondaryCarets(TextEdit::TextView& view, QPainter& painter, double scaling);

    TextEdit::TextArea* Area() const { return m_area.data(); }

private:
    struct CaretClick;
    struct PendingWordClick;

    MultiCaretEditing(TextEdit::TextArea& area, CanApplyTest canApply, ReportAction report);
    void Attach();
    void Replace(const std::vector<CaretEdit>& edits, int primaryIndex);
    void Repaint();

    // ---- Gestures (MultiCaretGestures.cpp) ----
    void KeyDown(TextEdit::KeyEventArgs& args);
    bool EditOrMove(const MultiSelection& selection, int key, Qt::KeyboardModifiers modifiers);
    CaretRange Move(const CaretRange& range, int key, bool shift, bool ctrl) const;
    CaretEdit Delete(const CaretRange& range, bool forward, bool ctrl) const;
    CaretEdit TabEdit(const CaretRange& range) const;
    int Step(int offset, bool forward, TextEdit::CaretPositioningMode mode) const;
    int OffsetAtColumn(int lineNumber, int column) const;
    void AddVertical(int direction);
    void SelectOccurrences(bool all);
    void PointerPressed(TextEdit::PointerEventArgs& args);
    void PointerMoved(TextEdit::PointerEventArgs& args);
    void PointerReleased(TextEdit::PointerEventArgs& args);
    void ClickRanges(std::vector<CaretRange>& ranges, int& primaryIndex) const;
    void ToggleCaret(const CaretClick& click);
    CaretRange WordAt(const std::optional<TextEdit::TextViewPosition>& character) const;
    bool IsCurrent(const CaretClick& click) const;
    static bool MovedSincePress(const CaretClick& click, QPointF position);

    QPointer<TextEdit::TextArea> m_area;
    CanApplyTest m_canApply;
    ReportAction m_report;
    std::shared_ptr<CaretClick> m_click;
    std::shared_ptr<PendingWordClick> m_pendingWord;
    // A pending word click still valid at the first press of a double click: the press
    // itself changes the selection before the double click arrives.
    std::shared_ptr<PendingWordClick> m_doubleCandidate;
    // The selection a redo just restored, which keeps its carets after the history step.
    const TextEdit::Selection* m_restoredByHistory = nullptr;
    bool m_drewCarets = false;
    TextEdit::EventConnections m_connections;
    bool m_attached = false;
};

// The carets of an area with more than one: an immutable set of ranges, sorted and
// merged, with the primary range and, after carets were added vertically, the column
// they keep.
class MultiCaretEditing::MultiSelection final : public TextEdit::Selection
{
public:
    MultiSelection(TextEdit::TextArea& area, std::weak_ptr<MultiCaretEditing> owner, std::vector<CaretRange> ranges,
                   int primaryIndex, std::optional<int> rememberedColumn);

    const std::vector<CaretRange>& Ranges() const noexcept { return m_ranges; }
    int PrimaryIndex() const noexcept { return m_primaryIndex; }
    const CaretRange& PrimaryRange() const { return m_ranges[static_cast<std::size_t>(m_primaryIndex)]; }
    const std::optional<int>& RememberedColumn() const noexcept { return m_rememberedColumn; }
    std::shared_ptr<MultiCaretEditing> Owner() const { return m_owner.lock(); }

    TextEdit::TextViewPosition StartPosition() const override;
    TextEdit::TextViewPosition EndPosition() const override;
    std::vector<TextEdit::SelectionSegment> Segments() const override;
    std::optional<TextEdit::SelectionSegment> SurroundingSegment() const override;
    int Length() const override { return m_length; }
    bool Contains(int offset) const override;
    QString GetText() const override;
    void ReplaceSelectionWithText(const QString& text) override;
    std::shared_ptr<TextEdit::Selection> UpdateOnDocumentChange(const TextEdit::DocumentChangeEventArgs& change) override;
    std::shared_ptr<TextEdit::Selection> SetEndpoint(const TextEdit::TextViewPosition& endPosition) override;
    std::shared_ptr<TextEdit::Selection> StartSelectionOrSetEndpoint(const TextEdit::TextViewPosition& startPosition,
                                                                     const TextEdit::TextViewPosition& endPosition) override;
    // A redo restores the carets itself (its undo entry): they stay as they are.
    void PlaceCaretAfterHistoryStep(int caretOffset, const std::vector<TextEdit::TextSegment>& changes) override;
    bool Equals(const TextEdit::Selection& other) const override { return &other == this; }
    std::size_t Hash() const override;

private:
    std::weak_ptr<MultiCaretEditing> m_owner;
    std::vector<CaretRange> m_ranges;
    int m_primaryIndex;
    std::optional<int> m_rememberedColumn;
    int m_length = 0;
};

} // namespace Velkaris::Demo::Editor
