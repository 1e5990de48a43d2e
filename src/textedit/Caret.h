#pragma once

// The caret of a text area: its offset and visual position in the document, kept in step
// with the document's changes.

#include "textedit/TextViewTypes.h"
#include "textedit/document/Event.h"

#include <QRectF>

namespace Velkaris::TextEdit {

class TextArea;
struct DocumentChangeEventArgs;

// A 1-based line and column.
struct TextLocation
{
    int Line = 1;
    int Column = 1;
    friend bool operator==(const TextLocation&, const TextLocation&) = default;
};

class Caret
{
public:
    explicit Caret(TextArea& area);
    Caret(const Caret&) = delete;
    Caret& operator=(const Caret&) = delete;

    int Offset() const noexcept { return m_offset; }
    // Clamped to the document; leaves virtual space.
    void SetOffset(int offset);
    int Line() const noexcept { return m_position.Line; }
    int Column() const noexcept { return m_position.Column; }
    // The visual column (beyond the line's end in virtual space).
    int VisualColumn() const;
    TextLocation Location() const noexcept { return {m_position.Line, m_position.Column}; }
    TextViewPosition Position() const noexcept { return m_position; }
    // Clamped to the document; the visual column is kept only where the selection allows
    // virtual space (a rectangle selection).
    void SetPosition(const TextViewPosition& position);
    bool IsInVirtualSpace() const;
    // Raised after every change of the offset or the visual position.
    Event<>& PositionChanged() { return m_positionChanged; }

    // The caret is drawn only while shown and while the area has the keyboard focus.
    void Show();
    void Hide();
    bool IsShown() const noexcept { return m_shown; }

    // The caret's rectangle in document coordinates: a thin bar, or the block of the
    // character it stands on in overstrike mode.
    QRectF CalculateCaretRectangle() const;
    // Scrolls so that the caret and `border` pixels around it are visible.
    void BringCaretToView(double border = 30);

    // The x position kept while moving up and down (NaN: take the caret's).
    double DesiredX() const noexcept { return m_desiredX; }
    void SetDesiredX(double x) noexcept { m_desiredX = x; }

    // The area's document changed (text or the whole document).
    void OnDocumentChanged(const DocumentChangeEventArgs& change);
    void OnDocumentReplaced();

private:
    void Apply(int offset, TextViewPosition position);
    TextViewPosition PositionOf(int offset) const;

    TextArea* m_area;
    int m_offset = 0;
    TextViewPosition m_position;
    bool m_shown = true;
    double m_desiredX;
    Event<> m_positionChanged;
};

} // namespace Velkaris::TextEdit
