// The text area's caret, selection, input handling and commands: the editing half of the
// area. The caret and the selection are drawn by two layers that take the places of the
// view's built-in selection and caret layers (an add-on may replace them in turn).

#include "textedit/TextArea.h"

#include "textedit/BackgroundGeometryBuilder.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextEditor.h"
#include "textedit/TextUtilities.h"
#include "textedit/TextView.h"
#include "textedit/CollapsedText.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextDocument.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Velkaris::TextEdit {

namespace {

constexpr Qt::KeyboardModifiers kModifierMask = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

class SelectionLayer final : public Layer
{
public:
    SelectionLayer(TextView& view, TextArea& area) : Layer(view), m_area(area) {}

    void Render(QPainter& painter) override
    {
        TextView& view = View();
        view.DrawBackgroundRenderers(painter, KnownLayer::Selection);
        const auto& selection = m_area.Selection();
        if (!view.Document() || selection->IsEmpty())
            return;
        BackgroundGeometryBuilder builder;
        builder.SetCornerRadius(m_area.SelectionCornerRadius());
        builder.SetAlignToWholePixels(true);
        if (dynamic_cast<const RectangleSelection*>(selection.get())) {
            TextDocument* document = view.Document();
            for (const SelectionSegment& segment : selection->Segments()) {
                const int number = document->GetLineByOffset(segment.StartOffset).LineNumber();
                const auto line = view.GetVisualLine(number);
                if (!line)
                    continue;
                for (const QRectF& rect : BackgroundGeometryBuilder::GetRectsFromVisualSegment(
                         view, *line, segment.StartVisualColumn, segment.EndVisualColumn))
                    builder.AddRectangle(view, rect);
            }
        } else {
            for (const SelectionSegment& segment : selection->Segments())
                if (segment.Length() > 0)
                    builder.AddSegment(view, TextSegment(segment.StartOffset, segment.Length()));
        }
        const QPainterPath path = builder.CreateGeometry();
        if (path.isEmpty())
            return;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(m_area.CurrentSelectionBrush());
        painter.setPen(m_area.CurrentSelectionBorder());
        painter.drawPath(path);
    }

private:
    TextArea& m_area;
};

class CaretLayer final : public Layer
{
public:
    CaretLayer(TextView& view, TextArea& area, const bool& blinkOn, const QString& preedit)
        : Layer(view), m_area(area), m_blinkOn(blinkOn), m_preedit(preedit)
    {
    }

    void Render(QPainter& painter) override
    {
        TextView& view = View();
        view.DrawBackgroundRenderers(painter, KnownLayer::Caret);
        if (!view.Document() || !m_area.IsKeyboardFocusWithin())
            return;
        Caret& caret = m_area.Caret();
        const QRectF rect = caret.CalculateCaretRectangle().translated(-view.ScrollOffset());
        if (!m_preedit.isEmpty()) {
            // Text an input method is composing: drawn at the caret, underlined.
            QFont font = view.TextFont();
            font.setUnderline(true);
            painter.setFont(font);
            const QRectF box(rect.topLeft(), QSizeF(QFontMetricsF(font).horizontalAdvance(m_preedit), rect.height()));
            painter.fillRect(box, view.Background());
            painter.setPen(view.Foreground().color());
            painter.drawText(QPointF(rect.left(), rect.top() + view.DefaultBaseline()), m_preedit);
            return;
        }
        if (!caret.IsShown() || !m_blinkOn)
            return;
        painter.fillRect(rect, m_area.CaretBrush());
    }

private:
    TextArea& m_area;
    const bool& m_blinkOn;
    const QString& m_preedit;
};

// Gives selected text the area's selection foreground.
class SelectionColorizer final : public DocumentColorizingTransformer
{
public:
    explicit SelectionColorizer(TextArea& area) : m_area(area) {}

protected:
    void ColorizeLine(const DocumentLine& line) override
    {
        const auto brush = m_area.SelectionForeground();
        if (!brush)
            return;
        for (const SelectionSegment& segment : m_area.Selection()->Segments()) {
            const int start = std::max(segment.StartOffset, line.Offset());
            const int end = std::min(segment.EndOffset, line.EndOffset());
            if (start < end)
                ChangeLinePart(start, end, [&](VisualLineElement& element) { element.TextRunProperties.SetForegroundBrush(*brush); });
        }
    }

private:
    TextArea& m_area;
};

} // namespace

struct TextAreaInput final : QObject
{
    enum class Drag { None, Normal, Word, Line, Rectangle };

    explicit TextAreaInput(TextArea& owner);
    ~TextAreaInput() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // ---- Document ----
    void AttachDocument();
    void OnDocumentChanged(const DocumentChangeEventArgs& change);

    // ---- Selection and caret ----
    void SetSelection(std::shared_ptr<TextEdit::Selection> value);
    void CaretMoved();
    TextViewPosition PositionAt(QPointF documentPoint, bool allowVirtualSpace) const;
    TextViewPosition PositionOfOffset(int offset) const;
    TextViewPosition PositionAtColumn(int lineNumber, int visualColumn) const;
    void MoveCaret(const TextViewPosition& position, bool extend);
    bool AllowVirtualSpace() const;

    // ---- Keys ----
    bool OnKeyPress(QKeyEvent* event);
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);
    void MoveHorizontal(bool forward, bool word, bool extend);
    void MoveVertical(int direction, bool page, bool extend);
    void MoveHome(bool documentStart, bool extend);
    void MoveEnd(bool documentEnd, bool extend);
    // The caret's row when its line is wrapped into several, else none.
    std::optional<TextLine> CaretRow() const;
    void DeleteAtCaret(bool forward, bool word);
    void Enter();
    void Tab(bool outdent);
    void InputText(const QString& text, QObject* source);
    QString NewLineAt(int offset) const;

    // ---- Pointer ----
    PointerEventArgs MakeArgs(QMouseEvent* event) const;
    bool OnPress(QMouseEvent* event);
    bool OnMove(QMouseEvent* event);
    bool OnRelease(QMouseEvent* event);
    bool HandlePress(const PointerEventArgs& args);
    bool HandleMove(const PointerEventArgs& args);
    std::pair<int, int> WordAround(int offset) const;
    void EndDrag();

    // ---- Input methods ----
    bool OnInputMethod(QInputMethodEvent* event);
    bool OnInputMethodQuery(QInputMethodQueryEvent* event);

    // ---- Commands ----
    void AddBuiltInBindings();
    bool IsReadOnly() const;
    void CopyToClipboard(bool cut);
    void PasteFromClipboard();

    TextArea& area;
    TextView* view;
    TextEdit::Caret caret;
    std::shared_ptr<TextEdit::Selection> selection;
    QBrush caretBrush{Qt::black};
    bool overstrike = false;
    QBrush selectionBrush{QColor(51, 153, 255, 110)};
    QBrush inactiveSelectionBrush{QColor(128, 128, 128, 90)};
    QPen selectionBorder{Qt::NoPen};
    QPen inactiveSelectionBorder{Qt::NoPen};
    std::optional<QBrush> selectionForeground;
    double selectionCornerRadius = 3;
    CommandBindingCollection bindings;
    QStringList styleClasses;

    Event<> selectionChanged, overstrikeChanged, pointerCaptureLost, gotFocus, lostFocus;
    Event<TextInputEventArgs&> textEntering, textEntered;
    Event<KeyEventArgs&> previewKeyDown, keyDown;
    Event<PointerEventArgs&> previewPressed, previewMoved, previewReleased, pressed, moved, released;

    TextDocument* document = nullptr;
    int changedId = 0;
    int viewDocumentId = 0;

    Drag drag = Drag::None;
    bool trackingBeforeDrag = false;
    TextViewPosition dragStart;
    std::pair<int, int> dragWord{0, 0};
    std::uint64_t lastPressTime = 0;
    QPointF lastPressPoint;
    int clickCount = 0;

    QTimer blink;
    bool blinkOn = true;
    QString preedit;
    std::shared_ptr<SelectionColorizer> colorizer;
};

TextAreaInput::TextAreaInput(TextArea& owner)
    : area(owner), view(owner.TextView()), caret(owner), selection(std::make_shared<EmptySelection>(owner))
{
    view->setAttribute(Qt::WA_InputMethodEnabled);
    view->setMouseTracking(false);
    view->installEventFilter(this);
    view->setCursor(Qt::IBeamCursor);
    view->InsertLayer(std::make_shared<SelectionLayer>(*view, area), KnownLayer::Selection, LayerInsertionPosition::Replace);
    view->InsertLayer(std::make_shared<CaretLayer>(*view, area, blinkOn, preedit), KnownLayer::Caret, LayerInsertionPosition::Replace);
    area.setAccessibleName(QStringLiteral("Область текста"));
    view->setAccessibleName(QStringLiteral("Текст"));

    const int flash = QApplication::cursorFlashTime();
    blink.setInterval(flash > 0 ? flash / 2 : 500);
    connect(&blink, &QTimer::timeout, this, [this] {
        blinkOn = !blinkOn;
        view->InvalidateLayer(KnownLayer::Caret);
    });

    caret.PositionChanged().Add([this] { CaretMoved(); });
    viewDocumentId = view->DocumentChanged().Add([this] { AttachDocument(); });
    AttachDocument();
    AddBuiltInBindings();
}

TextAreaInput::~TextAreaInput()
{
    view->removeEventFilter(this);
    view->DocumentChanged().Remove(viewDocumentId);
    if (document)
        document->Changed().Remove(changedId);
}

// ---- Document ----

void TextAreaInput::AttachDocument()
{
    if (document)
        document->Changed().Remove(changedId);
    document = view->Document();
    if (document)
        changedId = document->Changed().Add([this](const DocumentChangeEventArgs& change) { OnDocumentChanged(change); });
    EndDrag();
    selection = std::make_shared<EmptySelection>(area);
    caret.OnDocumentReplaced();
    selectionChanged.Raise();
}

void TextAreaInput::OnDocumentChanged(const DocumentChangeEventArgs& change)
{
    caret.OnDocumentChanged(change);
    SetSelection(selection->UpdateOnDocumentChange(change));
}

// ---- Selection and caret ----

void TextAreaInput::SetSelection(std::shared_ptr<TextEdit::Selection> value)
{
    if (!value)
        value = std::make_shared<EmptySelection>(area);
    if (&value->Area() != &area)
        throw std::invalid_argument("TextArea::SetSelection: the selection belongs to another text area");
    if (value == selection || value->Equals(*selection)) {
        selection = std::move(value); // keep the newest object: subclasses may carry more
        return;
    }
    const bool repaintText = selectionForeground.has_value();
    selection = std::move(value);
    view->InvalidateLayer(KnownLayer::Selection);
    if (repaintText)
        view->Redraw();
    selectionChanged.Raise();
}

void TextAreaInput::CaretMoved()
{
    blinkOn = true;
    if (blink.isActive())
        blink.start();
    view->InvalidateLayer(KnownLayer::Caret);
    if (area.IsKeyboardFocusWithin())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImCursorPosition | Qt::ImSurroundingText);
}

bool TextAreaInput::AllowVirtualSpace() const
{
    return area.Options().EnableVirtualSpace() || selection->EnableVirtualSpace();
}

TextViewPosition TextAreaInput::PositionOfOffset(int offset) const
{
    TextViewPosition position;
    if (document) {
        const DocumentLine line = document->GetLineByOffset(std::clamp(offset, 0, document->TextLength()));
        position.Line = line.LineNumber();
        position.Column = offset - line.Offset() + 1;
    }
    return position;
}

TextViewPosition TextAreaInput::PositionAtColumn(int lineNumber, int visualColumn) const
{
    // Without folded text a visual column is the offset in the line; beyond the line's
    // end it lies in virtual space.
    const auto line = view->GetOrConstructVisualLine(lineNumber);
    const DocumentLine documentLine = document->GetLineByNumber(lineNumber);
    const int endColumn = line->GetVisualColumn(documentLine.EndOffset() - line->StartOffset());
    if (visualColumn <= endColumn) {
        const int offset = line->StartOffset() + line->GetRelativeOffset(visualColumn);
        return TextViewPosition{lineNumber, offset - documentLine.Offset() + 1, -1, false};
    }
    return TextViewPosition{lineNumber, documentLine.Length() + 1, visualColumn, false};
}

TextViewPosition TextAreaInput::PositionAt(QPointF point, bool allowVirtualSpace) const
{
    TextViewPosition position;
    if (!document)
        return position;
    const double height = view->DocumentHeight();
    const double y = std::clamp(point.y(), 0.0, std::max(0.0, height - 0.5));
    const int number = std::clamp(view->GetDocumentLineByVisualTop(y), 1, document->LineCount());
    const auto line = view->GetOrConstructVisualLine(number);
    const QPointF inLine(point.x(), std::clamp(y, line->VisualTop(), line->VisualTop() + line->Height() - 0.5));
    const int column = line->GetVisualColumn(inLine, allowVirtualSpace);
    const TextLine row = line->GetTextLineByRelativeY(inLine.y() - line->VisualTop());
    const int relative = line->GetRelativeOffset(std::min(column, line->VisualLength()));
    const int offset = std::clamp(line->StartOffset() + relative, 0, document->TextLength());
    const DocumentLine documentLine = document->GetLineByOffset(offset);
    position.Line = documentLine.LineNumber();
    position.Column = offset - documentLine.Offset() + 1;
    // The visual column is kept only where it says more than the offset (virtual space).
    position.VisualColumn = column == line->GetVisualColumn(offset - line->StartOffset()) ? -1 : column;
    position.IsAtEndOfLine = !row.IsLast && column == row.EndColumn();
    return position;
}

void TextAreaInput::MoveCaret(const TextViewPosition& position, bool extend)
{
    if (extend)
        SetSelection(selection->StartSelectionOrSetEndpoint(caret.Position(), position));
    else
        SetSelection(nullptr);
    caret.SetPosition(position);
    caret.BringCaretToView();
}

// ---- Keys ----

bool TextAreaInput::OnKeyPress(QKeyEvent* event)
{
    KeyEventArgs args{event, event->key(), event->modifiers() & kModifierMask, false};
    previewKeyDown.Raise(args);
    if (!args.Handled)
        args.Handled = HandleKey(event->key(), event->modifiers() & kModifierMask, event->text());
    keyDown.Raise(args);
    if (args.Handled)
        event->accept();
    return args.Handled;
}

bool TextAreaInput::HandleKey(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    if (!document)
        return false;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool meta = modifiers & Qt::MetaModifier;
    const bool plain = !ctrl && !alt && !meta;
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (alt || meta)
            return false;
        MoveHorizontal(key == Qt::Key_Right, ctrl, shift);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (alt || meta)
            return false;
        if (ctrl) {
            if (shift)
                return false;
            // Scrolls by one line; the caret stays.
            const double step = view->DefaultLineHeight() * (key == Qt::Key_Up ? -1 : 1);
            QPointF offset = view->ScrollOffset();
            offset.setY(std::clamp(offset.y() + step, 0.0, std::max(0.0, view->DocumentHeight() - view->height())));
            if (ScrollViewer* scroll = ScrollViewer::FindAncestor(&area))
                scroll->SetOffset(offset);
            else
                view->SetScrollOffset(offset);
            return true;
        }
        MoveVertical(key == Qt::Key_Up ? -1 : 1, false, shift);
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (!plain)
            return false;
        MoveVertical(key == Qt::Key_PageUp ? -1 : 1, true, shift);
        return true;
    case Qt::Key_Home:
        if (alt || meta)
            return false;
        MoveHome(ctrl, shift);
        return true;
    case Qt::Key_End:
        if (alt || meta)
            return false;
        MoveEnd(ctrl, shift);
        return true;
    case Qt::Key_Backspace:
        if (alt || meta)
            return false;
        DeleteAtCaret(false, ctrl);
        return true;
    case Qt::Key_Delete:
        if (alt || meta)
            return false;
        if (shift && !ctrl)
            return area.Execute(EditingCommand::Cut);
        DeleteAtCaret(true, ctrl);
        return true;
    case Qt::Key_Insert:
        if (modifiers == Qt::NoModifier) {
            area.SetOverstrikeMode(!overstrike);
            return true;
        }
        if (modifiers == Qt::ControlModifier)
            return area.Execute(EditingCommand::Copy);
        if (modifiers == Qt::ShiftModifier)
            return area.Execute(EditingCommand::Paste);
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!plain)
            return false;
        Enter();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (!plain)
            return false;
        Tab(shift || key == Qt::Key_Backtab);
        return true;
    default:
        break;
    }
    if (ctrl && !alt && !meta) {
        switch (key) {
        case Qt::Key_A:
            return !shift && area.Execute(EditingCommand::SelectAll);
        case Qt::Key_Z:
            return area.Execute(shift ? EditingCommand::Redo : EditingCommand::Undo);
        case Qt::Key_Y:
            return !shift && area.Execute(EditingCommand::Redo);
        case Qt::Key_X:
            return !shift && area.Execute(EditingCommand::Cut);
        case Qt::Key_C:
            return !shift && area.Execute(EditingCommand::Copy);
        case Qt::Key_V:
            return !shift && area.Execute(EditingCommand::Paste);
        default:
            return false;
        }
    }
    // Typed text; Ctrl+Alt is AltGr on many layouts and types too.
    if (text.isEmpty() || meta || (ctrl != alt))
        return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    InputText(text, view);
    return true;
}

void TextAreaInput::MoveHorizontal(bool forward, bool word, bool extend)
{
    caret.SetDesiredX(std::numeric_limits<double>::quiet_NaN());
    if (!extend && !word && !selection->IsEmpty() && !dynamic_cast<RectangleSelection*>(selection.get())) {
        // An arrow without Shift collapses the selection to its side.
        const auto surrounding = selection->SurroundingSegment();
        MoveCaret(PositionOfOffset(forward ? surrounding->EndOffset : surrounding->StartOffset), false);
        return;
    }
    const DocumentLine line = document->GetLineByNumber(caret.Line());
    const bool virtualSpace = AllowVirtualSpace() || (extend && dynamic_cast<RectangleSelection*>(selection.get()));
    if (virtualSpace && !word && caret.Offset() == line.EndOffset()) {
        const int column = caret.VisualColumn();
        const auto visualLine = view->GetOrConstructVisualLine(caret.Line());
        const int endColumn = visualLine->GetVisualColumn(line.EndOffset() - visualLine->StartOffset());
        if (forward || column > endColumn) {
            TextViewPosition position = caret.Position();
            position.VisualColumn = column + (forward ? 1 : -1);
            MoveCaret(position, extend);
            return;
        }
    }
    const int target = TextUtilities::GetNextCaretPosition(*document, caret.Offset(),
        forward ? LogicalDirection::Forward : LogicalDirection::Backward,
        word ? CaretPositioningMode::WordStart : CaretPositioningMode::Normal);
    if (target < 0) {
        if (!extend)
            MoveCaret(caret.Position(), false);
        return;
    }
    MoveCaret(PositionOfOffset(SkipCollapsedText(*view, target, forward)), extend); // folding: one step over a fold
}

void TextAreaInput::MoveVertical(int direction, bool page, bool extend)
{
    const QRectF rect = caret.CalculateCaretRectangle();
    double x = caret.DesiredX();
    if (std::isnan(x))
        x = rect.left();
    const double distance = page ? std::max(rect.height(), static_cast<double>(view->height())) : rect.height();
    const double y = rect.center().y() + direction * distance;
    TextViewPosition position = caret.Position();
    if (y >= 0 && y < view->DocumentHeight()) {
        position = PositionAt(QPointF(x, y), AllowVirtualSpace());
    } else if (page) {
        position = direction < 0 ? PositionOfOffset(0) : PositionOfOffset(document->TextLength());
    }
    if (page) {
        QPointF offset = view->ScrollOffset();
        offset.setY(std::clamp(offset.y() + direction * distance, 0.0, std::max(0.0, view->DocumentHeight() - view->height())));
        if (ScrollViewer* scroll = ScrollViewer::FindAncestor(&area))
            scroll->SetOffset(offset);
        else
            view->SetScrollOffset(offset);
    }
    MoveCaret(position, extend);
    caret.SetDesiredX(x);
}

void TextAreaInput::MoveHome(bool documentStart, bool extend)
{
    caret.SetDesiredX(std::numeric_limits<double>::quiet_NaN());
    if (documentStart) {
        MoveCaret(PositionOfOffset(0), extend);
        return;
    }
    // On a lower row of a wrapped line: first to that row's start.
    if (const auto row = CaretRow(); row && row->Index > 0) {
        const auto visualLine = view->GetOrConstructVisualLine(caret.Line());
        const int start = visualLine->StartOffset() + visualLine->GetRelativeOffset(row->StartColumn);
        if (caret.Offset() != start || caret.Position().IsAtEndOfLine) {
            MoveCaret(PositionOfOffset(start), extend);
            return;
        }
    }
    // First to the line's first non-blank character, from there to the line's start.
    const DocumentLine line = document->GetLineByNumber(caret.Line());
    const int indented = line.Offset() + TextUtilities::WhitespaceLengthAt(*document, line.Offset(), line.EndOffset());
    const int target = caret.Offset() == indented && !caret.IsInVirtualSpace() ? line.Offset() : indented;
    MoveCaret(PositionOfOffset(target), extend);
}

void TextAreaInput::MoveEnd(bool documentEnd, bool extend)
{
    caret.SetDesiredX(std::numeric_limits<double>::quiet_NaN());
    if (documentEnd) {
        MoveCaret(PositionOfOffset(document->TextLength()), extend);
        return;
    }
    // On an upper row of a wrapped line: first to that row's end (the caret stays on it).
    if (const auto row = CaretRow(); row && !row->IsLast) {
        const auto visualLine = view->GetOrConstructVisualLine(caret.Line());
        const int end = visualLine->StartOffset() + visualLine->GetRelativeOffset(row->EndColumn());
        if (caret.Offset() != end || !caret.Position().IsAtEndOfLine) {
            TextViewPosition position = PositionOfOffset(end);
            position.IsAtEndOfLine = true;
            MoveCaret(position, extend);
            return;
        }
    }
    MoveCaret(PositionOfOffset(document->GetLineByNumber(caret.Line()).EndOffset()), extend);
}

std::optional<TextLine> TextAreaInput::CaretRow() const
{
    if (!view->WordWrap())
        return std::nullopt;
    const auto line = view->GetOrConstructVisualLine(caret.Line());
    if (line->TextLineCount() <= 1)
        return std::nullopt;
    return line->GetTextLine(caret.VisualColumn(), caret.Position().IsAtEndOfLine);
}

void TextAreaInput::DeleteAtCaret(bool forward, bool word)
{
    caret.SetDesiredX(std::numeric_limits<double>::quiet_NaN());
    if (auto* block = dynamic_cast<RectangleSelection*>(selection.get()); block && block->IsEmpty() && !forward) {
        // Backspace in a block of width 0 deletes the column before it on every line.
        const int column = block->Segments().front().StartVisualColumn;
        if (column > 0) {
            SetSelection(std::make_shared<RectangleSelection>(
                area, PositionAtColumn(block->StartLine(), column - 1), PositionAtColumn(block->EndLine(), column)));
            selection->ReplaceSelectionWithText(QString());
        }
        caret.BringCaretToView();
        return;
    }
    if (!selection->IsEmpty()) {
        selection->ReplaceSelectionWithText(QString());
        caret.BringCaretToView();
        return;
    }
    if (!forward && caret.IsInVirtualSpace()) {
        TextViewPosition position = caret.Position();
        position.VisualColumn -= 1;
        MoveCaret(position, false);
        return;
    }
    const int from = caret.Offset();
    const int target = TextUtilities::GetNextCaretPosition(*document, from,
        forward ? LogicalDirection::Forward : LogicalDirection::Backward,
        word ? CaretPositioningMode::WordStart : CaretPositioningMode::Normal);
    if (target < 0)
        return;
    // The range becomes the selection, which then removes itself: a selection class that
    // takes over (several carets) sees the deletion like any other edit.
    const auto before = selection;
    auto range = Selection::Create(area, std::min(from, target), std::max(from, target));
    SetSelection(range);
    selection->ReplaceSelectionWithText(QString());
    if (selection == range)
        SetSelection(before); // refused (read-only): no selection appears
    caret.BringCaretToView();
}

QString TextAreaInput::NewLineAt(int offset) const
{
    DocumentLine line = document->GetLineByOffset(offset);
    if (line.DelimiterLength() == 0)
        if (const auto previous = line.PreviousLine())
            line = *previous;
    return line.DelimiterLength() == 2 ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

void TextAreaInput::Enter()
{
    const DocumentLine line = document->GetLineByNumber(caret.Line());
    const int indentLength = TextUtilities::WhitespaceLengthAt(*document, line.Offset(), line.EndOffset());
    const QString indentation = document->GetText(line.Offset(), std::min(indentLength, caret.Offset() - line.Offset()));
    document->RunUpdate([&] {
        area.PerformTextInput(NewLineAt(caret.Offset()));
        // The new line starts with the indentation of the line it was split from.
        if (!indentation.isEmpty() && selection->IsEmpty())
            selection->ReplaceSelectionWithText(indentation);
    });
    caret.BringCaretToView();
}

void TextAreaInput::Tab(bool outdent)
{
    const TextEditorOptions& options = area.Options();
    const auto surrounding = selection->SurroundingSegment();
    const bool lines = outdent || (selection->IsMultiline() && !dynamic_cast<RectangleSelection*>(selection.get()));
    if (!lines) {
        QString text = QStringLiteral("\t");
        if (options.ConvertTabsToSpaces()) {
            const int start = surrounding ? surrounding->StartOffset : caret.Offset();
            const int column = start - document->GetLineByOffset(start).Offset() + 1;
            const int size = options.IndentationSize();
            text = QString(size - (column - 1) % size, QChar(u' '));
        }
        document->RunUpdate([&] { selection->ReplaceSelectionWithText(text); });
        caret.BringCaretToView();
        return;
    }
    // Indent or outdent every line of the selection (or the caret's line).
    const int startOffset = surrounding ? surrounding->StartOffset : caret.Offset();
    const int endOffset = surrounding ? surrounding->EndOffset : caret.Offset();
    const int first = document->GetLineByOffset(startOffset).LineNumber();
    int last = document->GetLineByOffset(endOffset).LineNumber();
    if (last > first && document->GetLineByNumber(last).Offset() == endOffset)
        --last; // a selection ending at a line's start leaves that line alone
    const auto provider = area.ReadOnlySectionProvider();
    document->RunUpdate([&] {
        for (int number = first; number <= last; ++number) {
            const DocumentLine line = document->GetLineByNumber(number);
            if (!outdent) {
                if (provider->CanInsert(line.Offset()))
                    document->Insert(line.Offset(), options.IndentationString());
                continue;
            }
            int remove = 0;
            if (line.Length() > 0 && document->GetCharAt(line.Offset()) == u'\t')
                remove = 1;
            else
                remove = std::min(options.IndentationSize(), TextUtilities::WhitespaceLengthAt(*document, line.Offset(), line.EndOffset()));
            if (remove > 0) {
                const auto deletable = provider->GetDeletableSegments(TextSegment(line.Offset(), remove));
                if (deletable.size() == 1 && deletable.front().Length() == remove)
                    document->Remove(line.Offset(), remove);
            }
        }
    });
    if (surrounding && surrounding->Length() > 0) {
        // The selection keeps covering whole lines, indentation included.
        const auto covered = selection->SurroundingSegment();
        const int start = document->GetLineByNumber(first).Offset();
        const int end = covered ? covered->EndOffset : caret.Offset();
        const bool caretAtEnd = caret.Offset() >= end;
        SetSelection(caretAtEnd ? Selection::Create(area, start, end) : Selection::Create(area, end, start));
        caret.SetOffset(caretAtEnd ? end : start);
    }
    caret.BringCaretToView();
}

void TextAreaInput::InputText(const QString& text, QObject* source)
{
    if (!document || text.isEmpty())
        return;
    TextInputEventArgs entering{text, source, false};
    textEntering.Raise(entering);
    if (entering.Handled)
        return;
    document->RunUpdate([&] {
        if (overstrike && selection->IsEmpty() && !dynamic_cast<RectangleSelection*>(selection.get())
            && !caret.IsInVirtualSpace()) {
            // Overstrike: the typed text takes the place of the character after the caret.
            const int from = caret.Offset();
            const int lineEnd = document->GetLineByOffset(from).EndOffset();
            if (from < lineEnd) {
                const int next = TextUtilities::GetNextCaretPosition(*document, from, LogicalDirection::Forward, CaretPositioningMode::Normal);
                const auto before = selection;
                auto replaced = Selection::Create(area, from, std::min(next < 0 ? lineEnd : next, lineEnd));
                SetSelection(replaced);
                selection->ReplaceSelectionWithText(text);
                if (selection == replaced)
                    SetSelection(before);
                return;
            }
        }
        selection->ReplaceSelectionWithText(text);
    });
    caret.BringCaretToView();
    TextInputEventArgs entered{text, source, false};
    textEntered.Raise(entered);
}

// ---- Pointer ----

PointerEventArgs TextAreaInput::MakeArgs(QMouseEvent* event) const
{
    PointerEventArgs args;
    args.Event = event;
    args.Position = event->position();
    args.Button = event->button();
    args.Buttons = event->buttons();
    args.Modifiers = event->modifiers() & kModifierMask;
    args.IsMouse = event->source() == Qt::MouseEventNotSynthesized;
    return args;
}

bool TextAreaInput::OnPress(QMouseEvent* event)
{
    PointerEventArgs args = MakeArgs(event);
    // The system detects double clicks (and sends one after the second press, which
    // itself counts as a single click); a press soon after a double click is a triple.
    const std::uint64_t now = event->timestamp();
    const QPointF delta = event->position() - lastPressPoint;
    const double slop = QApplication::startDragDistance();
    if (event->type() == QEvent::MouseButtonDblClick)
        clickCount = 2;
    else if (clickCount == 2 && now - lastPressTime <= static_cast<std::uint64_t>(QApplication::doubleClickInterval())
        && std::abs(delta.x()) <= slop && std::abs(delta.y()) <= slop && event->button() == Qt::LeftButton)
        clickCount = 3;
    else
        clickCount = 1;
    lastPressTime = now;
    lastPressPoint = event->position();
    args.ClickCount = clickCount;
    previewPressed.Raise(args);
    if (!args.Handled)
        args.Handled = HandlePress(args);
    pressed.Raise(args);
    return args.Handled;
}

std::pair<int, int> TextAreaInput::WordAround(int offset) const
{
    const DocumentLine line = document->GetLineByOffset(offset);
    if (offset >= line.EndOffset())
        return {offset, offset};
    int start = TextUtilities::GetNextCaretPosition(*document, offset + 1, LogicalDirection::Backward, CaretPositioningMode::WordBorderOrSymbol);
    int end = TextUtilities::GetNextCaretPosition(*document, offset, LogicalDirection::Forward, CaretPositioningMode::WordBorderOrSymbol);
    start = std::max(start < 0 ? 0 : start, line.Offset());
    end = std::min(end < 0 ? document->TextLength() : end, line.EndOffset());
    return {start, end};
}

bool TextAreaInput::HandlePress(const PointerEventArgs& args)
{
    if (args.Button != Qt::LeftButton || !document)
        return false;
    area.Focus();
    const bool shift = args.Modifiers & Qt::ShiftModifier;
    const bool alt = args.Modifiers & Qt::AltModifier;
    const QPointF point = args.Position + view->ScrollOffset();
    const TextViewPosition position = PositionAt(point, area.Options().EnableVirtualSpace() || alt);
    caret.SetDesiredX(std::numeric_limits<double>::quiet_NaN());
    const int offset = document->GetLineByNumber(position.Line).Offset() + position.Column - 1;
    if (args.ClickCount == 2) {
        dragWord = WordAround(offset);
        SetSelection(Selection::Create(area, dragWord.first, dragWord.second));
        caret.SetOffset(dragWord.second);
        drag = Drag::Word;
    } else if (args.ClickCount == 3) {
        const DocumentLine line = document->GetLineByOffset(offset);
        dragWord = {line.Offset(), line.Offset() + line.TotalLength()};
        SetSelection(Selection::Create(area, dragWord.first, dragWord.second));
        caret.SetOffset(dragWord.second);
        drag = Drag::Line;
    } else if (alt) {
        dragStart = shift ? caret.Position() : position;
        if (shift)
            SetSelection(std::make_shared<RectangleSelection>(area, dragStart, position));
        else
            SetSelection(nullptr);
        caret.SetPosition(position);
        drag = Drag::Rectangle;
    } else if (shift) {
        dragStart = selection->IsEmpty() ? caret.Position() : selection->StartPosition();
        SetSelection(Selection::Create(area, dragStart, position));
        caret.SetPosition(position);
        drag = Drag::Normal;
    } else {
        SetSelection(nullptr);
        caret.SetPosition(position);
        dragStart = position;
        drag = Drag::Normal;
    }
    // While the area follows the pointer, moves without a pressed button reach it too
    // (Qt delivers those only to tracking widgets): an add-on scrolling during a drag
    // sends such moves.
    trackingBeforeDrag = view->hasMouseTracking();
    view->setMouseTracking(true);
    return true;
}

bool TextAreaInput::OnMove(QMouseEvent* event)
{
    PointerEventArgs args = MakeArgs(event);
    previewMoved.Raise(args);
    if (!args.Handled)
        args.Handled = HandleMove(args);
    moved.Raise(args);
    return args.Handled;
}

bool TextAreaInput::HandleMove(const PointerEventArgs& args)
{
    // Follows the pointer while captured, whatever the event says of its buttons: an
    // add-on scrolling during a drag sends moves of its own.
    if (drag == Drag::None || !document)
        return false;
    const QPointF point = args.Position + view->ScrollOffset();
    const TextViewPosition position = PositionAt(point, area.Options().EnableVirtualSpace() || drag == Drag::Rectangle);
    const int offset = document->GetLineByNumber(position.Line).Offset() + position.Column - 1;
    switch (drag) {
    case Drag::Normal:
        SetSelection(Selection::Create(area, dragStart, position));
        caret.SetPosition(position);
        break;
    case Drag::Rectangle:
        SetSelection(std::make_shared<RectangleSelection>(area, dragStart, position));
        caret.SetPosition(position);
        break;
    case Drag::Word:
    case Drag::Line: {
        std::pair<int, int> unit;
        if (drag == Drag::Word) {
            unit = WordAround(offset);
        } else {
            const DocumentLine line = document->GetLineByOffset(offset);
            unit = {line.Offset(), line.Offset() + line.TotalLength()};
        }
        if (unit.first < dragWord.first) {
            SetSelection(Selection::Create(area, dragWord.second, unit.first));
            caret.SetOffset(unit.first);
        } else {
            const int end = std::max(unit.second, dragWord.second);
            SetSelection(Selection::Create(area, dragWord.first, end));
            caret.SetOffset(end);
        }
        break;
    }
    case Drag::None:
        break;
    }
    return true;
}

bool TextAreaInput::OnRelease(QMouseEvent* event)
{
    PointerEventArgs args = MakeArgs(event);
    previewReleased.Raise(args);
    if (!args.Handled && args.Button == Qt::LeftButton && drag != Drag::None) {
        EndDrag();
        args.Handled = true;
    }
    released.Raise(args); // also when handled
    return args.Handled;
}

void TextAreaInput::EndDrag()
{
    if (drag == Drag::None)
        return;
    drag = Drag::None;
    view->setMouseTracking(trackingBeforeDrag);
    pointerCaptureLost.Raise();
}

// ---- Input methods ----

bool TextAreaInput::OnInputMethod(QInputMethodEvent* event)
{
    preedit = event->preeditString();
    const QString commit = event->commitString();
    if (document && (event->replacementLength() > 0 || event->replacementStart() != 0) && !commit.isEmpty()) {
        const int start = std::clamp(caret.Offset() + event->replacementStart(), 0, document->TextLength());
        const int end = std::clamp(start + event->replacementLength(), start, document->TextLength());
        SetSelection(Selection::Create(area, start, end));
    }
    if (!commit.isEmpty())
        InputText(commit, view);
    view->InvalidateLayer(KnownLayer::Caret);
    event->accept();
    return true;
}

bool TextAreaInput::OnInputMethodQuery(QInputMethodQueryEvent* event)
{
    const Qt::InputMethodQueries queries = event->queries();
    const QRectF rect = document ? caret.CalculateCaretRectangle().translated(-view->ScrollOffset()) : QRectF();
    for (int bit = 0; bit < 32; ++bit) {
        const auto query = static_cast<Qt::InputMethodQuery>(1u << bit);
        if (!(queries & query))
            continue;
        switch (query) {
        case Qt::ImEnabled:
            event->setValue(query, document != nullptr && !IsReadOnly());
            break;
        case Qt::ImCursorRectangle:
            event->setValue(query, rect.toRect());
            break;
        case Qt::ImFont:
            event->setValue(query, view->TextFont());
            break;
        case Qt::ImHints:
            event->setValue(query, static_cast<int>(Qt::ImhMultiLine));
            break;
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
            event->setValue(query, std::min(caret.Column() - 1, 1000));
            break;
        case Qt::ImSurroundingText:
            if (document) {
                const DocumentLine line = document->GetLineByNumber(caret.Line());
                event->setValue(query, document->GetText(line.Offset(), std::min(line.Length(), caret.Column() - 1 + 1000)));
            }
            break;
        case Qt::ImCurrentSelection:
            event->setValue(query, selection->IsMultiline() ? QString() : selection->GetText().left(1000));
            break;
        default:
            break;
        }
    }
    event->accept();
    return true;
}

// ---- Event routing ----

bool TextAreaInput::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != view)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        return OnKeyPress(static_cast<QKeyEvent*>(event));
    case QEvent::ShortcutOverride: {
        // Keys the area types or moves with win over window shortcuts without Ctrl.
        auto* key = static_cast<QKeyEvent*>(event);
        const auto modifiers = key->modifiers() & kModifierMask;
        const QString text = key->text();
        const bool printable = !text.isEmpty()
            && std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
        if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            && (printable || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)) {
            event->accept();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return OnPress(static_cast<QMouseEvent*>(event));
    case QEvent::MouseMove:
        return OnMove(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonRelease:
        return OnRelease(static_cast<QMouseEvent*>(event));
    case QEvent::FocusIn:
        blinkOn = true;
        blink.start();
        view->InvalidateLayer(KnownLayer::Caret);
        gotFocus.Raise();
        return false;
    case QEvent::FocusOut:
        blink.stop();
        EndDrag();
        view->InvalidateLayer(KnownLayer::Caret);
        lostFocus.Raise();
        return false;
    case QEvent::InputMethod:
        return OnInputMethod(static_cast<QInputMethodEvent*>(event));
    case QEvent::InputMethodQuery:
        return OnInputMethodQuery(static_cast<QInputMethodQueryEvent*>(event));
    default:
        return false;
    }
}

// ---- Commands ----

bool TextAreaInput::IsReadOnly() const
{
    return area.ReadOnlySectionProvider() == std::static_pointer_cast<IReadOnlySectionProvider>(ReadOnlySectionDocument::Instance());
}

void TextAreaInput::CopyToClipboard(bool cut)
{
    if (!document)
        return;
    std::shared_ptr<TextEdit::Selection> source = selection;
    if (source->IsEmpty() && !dynamic_cast<RectangleSelection*>(source.get())) {
        // Without a selection the caret's whole line is copied (or cut), line break included.
        const DocumentLine line = document->GetLineByNumber(caret.Line());
        source = Selection::Create(area, line.Offset(), line.Offset() + line.TotalLength());
        if (source->IsEmpty())
            return;
    }
    QGuiApplication::clipboard()->setMimeData(source->CreateDataObject().release());
    if (!cut)
        return;
    SetSelection(source);
    selection->ReplaceSelectionWithText(QString());
    caret.BringCaretToView();
}

void TextAreaInput::PasteFromClipboard()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!document || !data || !data->hasText())
        return;
    QString text = data->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    if (text.isEmpty())
        return;
    if (data->hasFormat(RectangleSelection::RectangularMimeType()) && selection->IsEmpty()
        && !dynamic_cast<RectangleSelection*>(selection.get())) {
        // A copied block goes in as a block: one line per line from the caret down.
        const int lines = static_cast<int>(text.count(u'\n')) + 1;
        const int endLine = std::min(document->LineCount(), caret.Line() + lines - 1);
        if (endLine - caret.Line() + 1 == lines)
            SetSelection(std::make_shared<RectangleSelection>(area, caret.Position(), PositionAtColumn(endLine, caret.VisualColumn())));
    }
    document->RunUpdate([&] { selection->ReplaceSelectionWithText(text); });
    caret.BringCaretToView();
}

void TextAreaInput::AddBuiltInBindings()
{
    const auto writable = [this](CanExecuteEventArgs& e) {
        e.CanExecute = document && !IsReadOnly();
    };
    bindings.Add({EditingCommand::Undo,
        [this, writable](CanExecuteEventArgs& e) {
            writable(e);
            e.CanExecute = e.CanExecute && document->UndoStack().CanUndo() && !document->IsInUpdate();
        },
        [this](ExecutedEventArgs& e) {
            document->UndoStack().Undo();
            caret.BringCaretToView();
            e.Handled = true;
        }});
    bindings.Add({EditingCommand::Redo,
        [this, writable](CanExecuteEventArgs& e) {
            writable(e);
            e.CanExecute = e.CanExecute && document->UndoStack().CanRedo() && !document->IsInUpdate();
        },
        [this](ExecutedEventArgs& e) {
            document->UndoStack().Redo();
            caret.BringCaretToView();
            e.Handled = true;
        }});
    bindings.Add({EditingCommand::Copy, [this](CanExecuteEventArgs& e) { e.CanExecute = document != nullptr; },
        [this](ExecutedEventArgs& e) {
            CopyToClipboard(false);
            e.Handled = true;
        }});
    bindings.Add({EditingCommand::Cut, writable, [this](ExecutedEventArgs& e) {
                      CopyToClipboard(true);
                      e.Handled = true;
                  }});
    bindings.Add({EditingCommand::Paste,
        [this, writable](CanExecuteEventArgs& e) {
            writable(e);
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            e.CanExecute = e.CanExecute && data && data->hasText();
        },
        [this](ExecutedEventArgs& e) {
            PasteFromClipboard();
            e.Handled = true;
        }});
    bindings.Add({EditingCommand::Delete, writable, [this](ExecutedEventArgs& e) {
                      DeleteAtCaret(true, false);
                      e.Handled = true;
                  }});
    bindings.Add({EditingCommand::SelectAll, [this](CanExecuteEventArgs& e) { e.CanExecute = document != nullptr; },
        [this](ExecutedEventArgs& e) {
            area.SelectAll();
            e.Handled = true;
        }});
}

// ==== TextArea: the members of the editing half ====

void TextArea::InitializeInput()
{
    m_input = std::unique_ptr<TextAreaInput, void (*)(TextAreaInput*)>(
        new TextAreaInput(*this), [](TextAreaInput* input) { delete input; });
}

TextEdit::Caret& TextArea::Caret() { return m_input->caret; }
QBrush TextArea::CaretBrush() const { return m_input->caretBrush; }

void TextArea::SetCaretBrush(const QBrush& brush)
{
    m_input->caretBrush = brush;
    m_view->InvalidateLayer(KnownLayer::Caret);
}

const std::shared_ptr<TextEdit::Selection>& TextArea::Selection() const { return m_input->selection; }
void TextArea::SetSelection(std::shared_ptr<TextEdit::Selection> selection) { m_input->SetSelection(std::move(selection)); }
void TextArea::ClearSelection() { m_input->SetSelection(nullptr); }
Event<>& TextArea::SelectionChanged() { return m_input->selectionChanged; }

void TextArea::SelectAll()
{
    TextDocument* document = Document();
    if (!document)
        return;
    SetSelection(TextEdit::Selection::Create(*this, 0, document->TextLength()));
    m_input->caret.SetOffset(document->TextLength());
}

bool TextArea::OverstrikeMode() const { return m_input->overstrike; }

void TextArea::SetOverstrikeMode(bool overstrike)
{
    if (overstrike == m_input->overstrike)
        return;
    m_input->overstrike = overstrike;
    m_view->InvalidateLayer(KnownLayer::Caret);
    m_input->overstrikeChanged.Raise();
}

Event<>& TextArea::OverstrikeModeChanged() { return m_input->overstrikeChanged; }
void TextArea::PerformTextInput(const QString& text) { m_input->InputText(text, nullptr); }
Event<TextInputEventArgs&>& TextArea::TextEntering() { return m_input->textEntering; }
Event<TextInputEventArgs&>& TextArea::TextEntered() { return m_input->textEntered; }

QBrush TextArea::SelectionBrush() const { return m_input->selectionBrush; }
QBrush TextArea::InactiveSelectionBrush() const { return m_input->inactiveSelectionBrush; }
QPen TextArea::SelectionBorder() const { return m_input->selectionBorder; }
QPen TextArea::InactiveSelectionBorder() const { return m_input->inactiveSelectionBorder; }
std::optional<QBrush> TextArea::SelectionForeground() const { return m_input->selectionForeground; }
double TextArea::SelectionCornerRadius() const { return m_input->selectionCornerRadius; }

void TextArea::SetSelectionBrush(const QBrush& brush)
{
    m_input->selectionBrush = brush;
    m_view->InvalidateLayer(KnownLayer::Selection);
}

void TextArea::SetInactiveSelectionBrush(const QBrush& brush)
{
    m_input->inactiveSelectionBrush = brush;
    m_view->InvalidateLayer(KnownLayer::Selection);
}

void TextArea::SetSelectionBorder(const QPen& pen)
{
    m_input->selectionBorder = pen;
    m_view->InvalidateLayer(KnownLayer::Selection);
}

void TextArea::SetInactiveSelectionBorder(const QPen& pen)
{
    m_input->inactiveSelectionBorder = pen;
    m_view->InvalidateLayer(KnownLayer::Selection);
}

void TextArea::SetSelectionForeground(std::optional<QBrush> brush)
{
    m_input->selectionForeground = std::move(brush);
    if (m_input->selectionForeground && !m_input->colorizer) {
        m_input->colorizer = std::make_shared<SelectionColorizer>(*this);
        m_view->LineTransformers().Add(m_input->colorizer);
    } else if (!m_input->selectionForeground && m_input->colorizer) {
        m_view->LineTransformers().Remove(m_input->colorizer.get());
        m_input->colorizer.reset();
    } else {
        m_view->Redraw();
    }
}

void TextArea::SetSelectionCornerRadius(double radius)
{
    m_input->selectionCornerRadius = std::max(0.0, radius);
    m_view->InvalidateLayer(KnownLayer::Selection);
}

QBrush TextArea::CurrentSelectionBrush() const
{
    return IsKeyboardFocusWithin() ? m_input->selectionBrush : m_input->inactiveSelectionBrush;
}

QPen TextArea::CurrentSelectionBorder() const
{
    return IsKeyboardFocusWithin() ? m_input->selectionBorder : m_input->inactiveSelectionBorder;
}

Event<KeyEventArgs&>& TextArea::PreviewKeyDown() { return m_input->previewKeyDown; }
Event<KeyEventArgs&>& TextArea::KeyDown() { return m_input->keyDown; }
Event<PointerEventArgs&>& TextArea::PreviewPointerPressed() { return m_input->previewPressed; }
Event<PointerEventArgs&>& TextArea::PreviewPointerMoved() { return m_input->previewMoved; }
Event<PointerEventArgs&>& TextArea::PreviewPointerReleased() { return m_input->previewReleased; }
Event<PointerEventArgs&>& TextArea::PointerPressed() { return m_input->pressed; }
Event<PointerEventArgs&>& TextArea::PointerMoved() { return m_input->moved; }
Event<PointerEventArgs&>& TextArea::PointerReleased() { return m_input->released; }
Event<>& TextArea::PointerCaptureLost() { return m_input->pointerCaptureLost; }
Event<>& TextArea::GotFocus() { return m_input->gotFocus; }
Event<>& TextArea::LostFocus() { return m_input->lostFocus; }

bool TextArea::IsKeyboardFocusWithin() const
{
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == this || isAncestorOf(focus));
}

void TextArea::Focus()
{
    m_view->setFocus(Qt::OtherFocusReason);
}

bool TextArea::IsPointerCaptured() const { return m_input->drag != TextAreaInput::Drag::None; }
void TextArea::ReleasePointerCapture() { m_input->EndDrag(); }

CommandBindingCollection& TextArea::CommandBindings() { return m_input->bindings; }

bool TextArea::CanExecute(EditingCommand command)
{
    const std::vector<CommandBinding> bindings = m_input->bindings.Items();
    for (const CommandBinding& binding : bindings) {
        if (binding.Command != command)
            continue;
        CanExecuteEventArgs args{command};
        if (binding.CanExecute)
            binding.CanExecute(args);
        if (args.CanExecute)
            return true;
        if (args.Handled)
            return false;
    }
    return false;
}

bool TextArea::Execute(EditingCommand command)
{
    const std::vector<CommandBinding> bindings = m_input->bindings.Items();
    for (const CommandBinding& binding : bindings) {
        if (binding.Command != command)
            continue;
        CanExecuteEventArgs can{command};
        if (binding.CanExecute)
            binding.CanExecute(can);
        if (!can.CanExecute) {
            if (can.Handled)
                return false;
            continue;
        }
        ExecutedEventArgs args{command};
        if (binding.Executed)
            binding.Executed(args);
        if (args.Handled)
            return true;
    }
    return false;
}

void TextArea::SetStyleClass(const QString& name, bool on)
{
    QStringList& classes = m_input->styleClasses;
    if (classes.contains(name) == on)
        return;
    if (on)
        classes.append(name);
    else
        classes.removeAll(name);
    setProperty("classes", classes);
    style()->unpolish(this);
    style()->polish(this);
    update();
}

bool TextArea::HasStyleClass(const QString& name) const
{
    return m_input->styleClasses.contains(name);
}

} // namespace Velkaris::TextEdit
