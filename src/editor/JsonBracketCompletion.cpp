/*
 * Hooks a text area's text input and Backspace so that brackets come and go in pairs. An opening
 * bracket is inserted together with its closer, whose place is remembered in a segment collection
 * that moves with the text. Typing that closer, or pressing Backspace inside the empty pair, acts
 * only when the collection knows a closer at the caret, so closers from elsewhere are ordinary
 * text. A handler that declines leaves the event unhandled. The binding lives in the action that
 * Bind returns; running it disconnects the handlers first and then lets go of the state they use.
 */
#include "editor/JsonBracketCompletion.h"

#include "editor/JsonColorizer.h"
#include "editor/MultiCaretEditing.h"
#include "textedit/Caret.h"
#include "textedit/InputTypes.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/TextSegment.h"

#include <QPointer>

#include <memory>

namespace Velkaris::Demo::Editor {

namespace {

struct JsonBracketBinding
{
    QPointer<TextEdit::TextArea> Area;
    TextEdit::TextDocument* Document = nullptr; // shown when bound
    // Not owned: the colorizer has to outlive the connected handlers.
    JsonColorizer* Colorizer = nullptr;
    std::function<bool()> CanEdit;
    std::unique_ptr<TextEdit::TextSegmentCollection<TextEdit::TextSegment>> Closers;
    TextEdit::EventConnections Connections;
    TextEdit::EventConnection Changing;

    // Reads Area without a check, so both handlers test Area first.
    bool CanComplete() const
    {
        TextEdit::TextArea& area = *Area;
        return !area.IsReadOnly() && !area.OverstrikeMode() && MultiCaretEditing::Count(area) == 1 &&
               area.Selection()->IsEmpty() && !dynamic_cast<const TextEdit::RectangleSelection*>(area.Selection().get()) &&
               !area.Caret().IsInVirtualSpace();
    }

    // With the caret inside a comment, the scan that stops at the caret meets a comment cut short
    // and gets a "/", so no draft starts. After "// note" and a line break both scans find
    // nothing, and the first bracket is paired if CanEdit holds.
    bool CanStartDraft(const TextEdit::TextDocument& document, int offset) const
    {
        return CanEdit && CanEdit() && !JsonColorizer::NextNonTrivia(document, offset, true) &&
               !JsonColorizer::NextNonTrivia(document, 0, true, offset);
    }

    std::shared_ptr<TextEdit::TextSegment> CloserAt(int offset) const
    {
        if (!Closers)
            return nullptr;
        for (const auto& closer : Closers->FindSegmentsStartingAt(offset))
            return closer;
        return nullptr;
    }

    void EnsureClosers(TextEdit::TextDocument& document)
    {
        if (Closers)
            return;
        Closers = std::make_unique<TextEdit::TextSegmentCollection<TextEdit::TextSegment>>(document);
        // A closer whose text an edit removes is forgotten; insertions only move the rest.
        Changing = document.Changing().Add([this](const TextEdit::DocumentChangeEventArgs& change) {
            if (!Closers || change.RemovalLength() == 0)
                return;
            // The removed stretch is half open: taking 3 characters at offset 5 covers closers at
            // 5, 6 and 7 but not one at 8.
            const int end = change.Offset + change.RemovalLength();
            for (const auto& closer : Closers->Segments())
                if (closer->StartOffset() >= change.Offset && closer->StartOffset() < end)
                    Closers->Remove(*closer);
        });
    }

    void OnTextEntering(TextEdit::TextInputEventArgs& args)
    {
        if (args.Handled || !args.Source || !Area || args.Text.size() != 1)
            return;
        const QChar typed = args.Text.front();
        if (typed != u'{' && typed != u'[' && typed != u'}' && typed != u']')
            return;
        // The tracked closers belong to the document seen at Bind, so the binding does nothing
        // while the area shows another one.
        TextEdit::TextDocument* document = Area->Document();
        if (!document || document != Document || !CanComplete())
            return;
        TextEdit::TextArea& area = *Area;
        const int c = area.Caret().Offset();
        const std::optional<QChar> next = c < document->TextLength() ? std::optional(document->GetCharAt(c)) : std::nullopt;
        if (typed == u'}' || typed == u']') {
            if (!Colorizer->Enabled() || next != typed)
                return;
            const std::shared_ptr<TextEdit::TextSegment> closer = CloserAt(c);
            if (!closer || !Colorizer->IsCodeAt(*document, c))
                return;
            // Each closer can be stepped over once; the same bracket typed again is ordinary
            // input.
            Closers->Remove(*closer);
            area.Caret().SetOffset(c + 1);
            area.Caret().BringCaretToView();
            args.Handled = true;
            return;
        }
        if (next && *next != u',' && *next != u']' && *next != u'}' && !next->isSpace())
            return;
        if (Colorizer->Enabled() ? !Colorizer->IsCodeAt(*document, c) : !CanStartDraft(*document, c))
            return;
        EnsureClosers(*document);
        const QString pair = typed == u'{' ? QStringLiteral("{}") : QStringLiteral("[]");
        document->RunUpdate([&] {
            area.Selection()->ReplaceSelectionWithText(pair);
            // Tracked only after the insertion, when the closer has its final place: with the
            // caret at 4, "{}" fills 4 and 5, and both the closer and the caret end up at 5.
            Closers->Add(std::make_shared<TextEdit::TextSegment>(c + 1, 1));
            area.Caret().SetOffset(c + 1);
        });
        area.Caret().BringCaretToView();
        args.Handled = true;
    }

    void OnKeyDown(TextEdit::KeyEventArgs& args)
    {
        if (args.Handled || args.Key != Qt::Key_Backspace || (args.Modifiers & ~Qt::KeypadModifier) != Qt::NoModifier || !Area)
            return;
        TextEdit::TextDocument* document = Area->Document();
        if (!document || document != Document || !Colorizer->Enabled() || !CanComplete())
            return;
        TextEdit::TextArea& area = *Area;
        const int c = area.Caret().Offset();
        if (c <= 0 || c >= document->TextLength() || !CloserAt(c))
            return;
        const QChar open = document->GetCharAt(c - 1);
        const QChar close = document->GetCharAt(c);
        if (!((open == u'[' && close == u']') || (open == u'{' && close == u'}')) || !Colorizer->IsCodeAt(*document, c))
            return;
        // Both brackets must be deletable as one piece; if a read-only section covers either, the
        // key is left to the editor's normal handling.
        const TextEdit::TextSegment pair(c - 1, 2);
        const std::vector<TextEdit::TextSegment> deletable = area.ReadOnlySectionProvider()->GetDeletableSegments(pair);
        if (deletable.size() != 1 || deletable.front().StartOffset() != c - 1 || deletable.front().Length() != 2)
            return;
        // This removal covers the closer's offset c, so the Changing handler drops its segment as
        // well.
        document->RunUpdate([&] {
            area.SetSelection(TextEdit::Selection::Create(area, c - 1, c + 1));
            area.Selection()->ReplaceSelectionWithText(QString());
        });
        area.Caret().BringCaretToView();
        args.Handled = true;
    }
};

} // namespace

namespace JsonBracketCompletion {

std::function<void()> Bind(TextEdit::TextArea& area, JsonColorizer& colorizer, std::function<bool()> canEdit)
{
    auto binding = std::make_shared<JsonBracketBinding>();
    binding->Area = &area;
    binding->Document = area.Document();
    binding->Colorizer = &colorizer;
    binding->CanEdit = std::move(canEdit);
    // The handlers hold a plain pointer, as a shared one would keep the binding alive from inside
    // the area's events; hence the disconnection before the reset below.
    JsonBracketBinding* raw = binding.get();
    binding->Connections += area.TextEntering().Add([raw](TextEdit::TextInputEventArgs& args) { raw->OnTextEntering(args); });
    binding->Connections += area.PreviewKeyDown().Add([raw](TextEdit::KeyEventArgs& args) { raw->OnKeyDown(args); });
    return [binding]() mutable {
        if (!binding)
            return;
        binding->Connections.Clear();
        binding->Changing.Disconnect();
        if (binding->Closers)
            binding->Closers->Disconnect();
        binding.reset();
    };
}

} // namespace JsonBracketCompletion

} // namespace Velkaris::Demo::Editor
