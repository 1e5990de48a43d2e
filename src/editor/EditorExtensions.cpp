/*
 * Wires an editor's add-ons together in one call and returns one function that undoes the wiring.
 * Both overloads take the same path, which fills in a missing runner and edit check, replaces the
 * line-number margin, then adds carets, scroll bar, cut-line, colours and search, and binds paste
 * last. The clipboard work itself lies in EditorClipboard and is started through host->Run. The
 * returned function shares ownership of the attached objects, so it has to be kept for as long as
 * the extensions are in use.
 */
#include "editor/EditorExtensions.h"

#include "editor/DragAutoScroll.h"
#include "editor/EditorCaret.h"
#include "editor/EditorClipboard.h"
#include "editor/GroupedLineNumberMargin.h"
#include "editor/MultiCaretEditing.h"
#include "editor/SearchBarPanel.h"
#include "editor/SearchHighlights.h"
#include "editor/SelectionLayer.h"
#include "editor/ViewportScrollBar.h"
#include "editor/engine/CaretEdit.h"
#include "platform/Errors.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/LineFeeds.h"
#include "ui/FocusTheme.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QPointer>

#include <algorithm>

namespace Velkaris::Demo::Editor {

namespace {

// Cut without a selection and with one caret cuts the caret's line (the program's rule);
// with a selection, several carets or a block the control's own cut runs.
struct CutLineCommand
{
    std::shared_ptr<EditorExtensionHost> Host;
    QPointer<TextEdit::TextEditor> Editor;

    bool Applies() const
    {
        if (!Editor || !Editor->Document())
            return false;
        const TextEdit::TextArea& area = *Editor->TextArea();
        return area.Selection()->IsEmpty() && !dynamic_cast<const TextEdit::RectangleSelection*>(area.Selection().get())
            && MultiCaretEditing::Count(area) == 1;
    }

    void operator()(TextEdit::ExecutedEventArgs& args) const
    {
        // Returning with Handled unset leaves the command to the control's own cut.
        if (!Applies())
            return;
        args.Handled = true;
        const QPointer<TextEdit::TextEditor> editor = Editor;
        const std::function<bool()> canEdit = Host->CanEdit;
        // The lambda is no coroutine itself: it hands the editor and the check to CutLineAsync as
        // arguments, so nothing refers to its captures after it returns. An editor destroyed
        // before the run arrives as null, which CutLineAsync tests first.
        Host->Run([editor, canEdit]() -> QCoro::Task<> { return EditorClipboard::CutLineAsync(editor.data(), canEdit); });
    }
};

// Starts an operation without a window guard: its user errors are reported, anything else
// ends it quietly (the operation has nothing else to undo).
std::function<void(std::function<QCoro::Task<>()>)> DetachedRunner(std::function<void(const QString&)> report)
{
    return [report](std::function<QCoro::Task<>()> operation) {
        // Task and reporter are parameters, not captures: parameters live in the coroutine frame,
        // whereas captures of this temporary lambda would be gone after the first suspension.
        // `operation` also ends when the runner returns, so an operation must pass its state on as
        // arguments.
        [](QCoro::Task<> task, std::function<void(const QString&)> show) -> QCoro::Task<> {
            try {
                co_await task;
            } catch (const Platform::Error& error) {
                if (show)
                    show(error.Message());
            } catch (...) {
            }
        }(operation(), report);
    };
}

} // namespace

QString NormalizePastedText(QString text, const TextEdit::TextEditorOptions& options)
{
    text = TextEdit::LineFeedsOnly(std::move(text));
    // Each tab becomes the same number of spaces whatever its column: with a size of 4, "ab", tab,
    // "c" gets four spaces, not two. The lower bound of 1 keeps a size of 0 from joining the words
    // on either side.
    if (options.ConvertTabsToSpaces())
        text.replace(u'\t', QString(std::max(1, options.IndentationSize()), QChar(u' ')));
    return text;
}

std::function<void()> AttachEditorExtensions(TextEdit::TextEditor& editor, std::function<void(const QString&)> report)
{
    return AttachEditorExtensions(editor, EditorExtensionHost{std::move(report), {}, {}});
}

std::function<void()> AttachEditorExtensions(TextEdit::TextEditor& editor, EditorExtensionHost hostValue)
{
    auto host = std::make_shared<EditorExtensionHost>(std::move(hostValue));
    // The defaults go in before the host is shared, so the commands and the paste can call Run and
    // CanEdit without testing them.
    if (!host->Run)
        host->Run = DetachedRunner(host->Report);
    if (!host->CanEdit)
        host->CanEdit = [] { return true; };
    TextEdit::TextArea& area = *editor.TextArea();

    GroupedLineNumberMargin::ReplaceExisting(editor);
    const std::shared_ptr<SelectionAutoScroll> autoScroll = SelectionAutoScroll::Attach(area);

    const auto canApply = [](std::span<const CaretEdit> edits) { return IsWithinEditorLimit(edits); };
    std::shared_ptr<MultiCaretEditing> carets = MultiCaretEditing::Create(area, canApply, host->Report);

    // The scroll bar beside the text takes the place of the viewer's own.
    TextEdit::ScrollViewer* viewer = editor.ScrollViewer();
    // Read before the bar is hidden, since the detach function puts this value back.
    const TextEdit::ScrollBarVisibility ownBar = viewer->VerticalScrollBarVisibility();
    viewer->SetVerticalScrollBarVisibility(TextEdit::ScrollBarVisibility::Hidden);
    // The editor's widget tree may delete the bar first; the QPointer then reads null and
    // detaching skips its own delete.
    QPointer<ViewportScrollBar> bar = new ViewportScrollBar;
    bar->setObjectName(QStringLiteral("EditorScrollBar"));
    // Column 1 is left for an add-on beside the text (a document tab's minimap).
    editor.Grid()->addWidget(bar, 0, 2);
    bar->SetOwner(viewer);

    const CutLineCommand cutLine{host, &editor};
    // First in the list so that it is asked before the control's own cut. Applies() must stay in
    // front of the read-only check, because it proves that cutLine.Editor is not null.
    area.CommandBindings().Insert(0, {TextEdit::EditingCommand::Cut,
        [cutLine](TextEdit::CanExecuteEventArgs& args) {
            // Anything but a cut-line is left to the bindings after this one.
            args.CanExecute = cutLine.Applies() && !cutLine.Editor->IsReadOnly();
        },
        cutLine});
    // Ctrl+X is found by its Latin letter on any layout; on a Latin one the control's own
    // key handling already runs the cut command.
    auto cutKey = std::make_shared<TextEdit::EventConnection>(
        area.PreviewKeyDown().Add([target = QPointer<TextEdit::TextArea>(&area)](TextEdit::KeyEventArgs& args) {
            if (args.Handled || !args.Event || !target || args.Modifiers != Qt::ControlModifier || args.Key == Qt::Key_X
                || EditorClipboard::LatinLetterKey(*args.Event) != Qt::Key_X)
                return;
            args.Handled = target->Execute(TextEdit::EditingCommand::Cut);
        }));

    // The caret, the selection and the search highlights under it; the editor takes the
    // theme's colours, which the caret and the selection are made for.
    EditorCaret::Attach(area);
    AttachSelectionStyle(area);
    const auto recolour = [target = QPointer<TextEdit::TextEditor>(&editor)] {
        if (!target)
            return;
        const FocusTheme::ThemeState& theme = FocusTheme::State();
        target->SetBackground(theme.Editor.Color());
        target->SetForeground(theme.Text.Color());
        target->TextArea()->SetCaretBrush(theme.EditorCaret.Color());
    };
    // Run once for the current theme, then again on each change. With the editor as receiver, Qt
    // drops the connection when the editor is destroyed.
    recolour();
    const QMetaObject::Connection themed =
        QObject::connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, &editor, recolour);
    auto highlights = std::make_shared<SearchHighlights>(editor);
    area.TextView()->BackgroundRenderers().Add(highlights);
    auto searchSlot = std::make_shared<SearchBarSlot>(editor, highlights);
    area.TextView()->Services().AddService<SearchBarSlot>(searchSlot);
    const std::weak_ptr<SearchBarSlot> weakSlot = searchSlot;
    auto keys = std::make_shared<TextEdit::EventConnection>(area.PreviewKeyDown().Add([weakSlot](TextEdit::KeyEventArgs& key) {
        const std::shared_ptr<SearchBarSlot> slot = weakSlot.lock();
        if (!slot)
            return;
        // The keypad bit only tells where a key sits; left in, it would make the exact comparisons
        // below fail.
        const Qt::KeyboardModifiers modifiers = key.Modifiers & ~Qt::KeypadModifier;
        // May be null, as Ctrl+F is what calls Ensure() for a panel. F3 and Escape need a visible
        // panel and otherwise go on unhandled.
        SearchBarPanel* searchBar = slot->Panel();
        if (key.Key == Qt::Key_F && modifiers == Qt::ControlModifier) {
            if ((searchBar = slot->Ensure()))
                searchBar->Open();
            key.Handled = true;
        } else if (key.Key == Qt::Key_F3 && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)
                   && searchBar && searchBar->isVisible()) {
            searchBar->FindNext(modifiers == Qt::ShiftModifier);
            key.Handled = true;
        } else if (key.Key == Qt::Key_Escape && modifiers == Qt::NoModifier && searchBar && searchBar->isVisible()) {
            searchBar->Close();
            key.Handled = true;
        }
    }));

    const std::weak_ptr<MultiCaretEditing> weak = carets;
    QPointer<TextEdit::TextEditor> guarded(&editor);
    std::function<void()> unbindPaste = EditorClipboard::BindPaste(
        editor, host->CanEdit,
        [weak, guarded](const QString& text) {
            if (!guarded)
                return;
            // Normalised before PasteText compares it with the selection: "a", CR LF, "b" from the
            // clipboard then equals a selected "a", LF, "b", and the caret moves without an edit.
            const QString normalized = NormalizePastedText(text, guarded->Options());
            const std::shared_ptr<MultiCaretEditing> handler = weak.lock();
            if (handler && MultiCaretEditing::Count(*guarded->TextArea()) > 1)
                handler->Paste(normalized);
            else
                EditorClipboard::PasteText(*guarded, normalized);
        },
        host->Run);

    // The paste and search key handlers hold only weak references to the carets and the search
    // slot; these captures keep both alive.
    return [carets, autoScroll, bar, cutKey, unbindPaste, host, ownBar, guarded, target = QPointer<TextEdit::TextArea>(&area),
            highlights, searchSlot, keys, themed] {
        // Paste and key handlers go first, so that no key press reaches the search slot while it
        // is taken down.
        unbindPaste();
        cutKey->Disconnect();
        keys->Disconnect();
        QObject::disconnect(themed);
        searchSlot->Dispose();
        // Only this attachment's slot is removed; one registered since by another attachment
        // stays.
        if (target && target->TextView()->Services().GetService<SearchBarSlot>() == searchSlot)
            target->TextView()->Services().RemoveService<SearchBarSlot>();
        if (target)
            target->TextView()->BackgroundRenderers().Remove(highlights.get());
        if (target) {
            TextEdit::CommandBindingCollection& bindings = target->CommandBindings();
            for (int i = bindings.Count() - 1; i >= 0; --i) {
                const auto* cut = bindings[i].Executed.target<CutLineCommand>();
                // Each attachment makes its own host, so the host pointer tells its commands from
                // those of another.
                if (cut && cut->Host == host)
                    bindings.RemoveAt(i);
            }
        }
        if (bar) {
            bar->SetOwner(nullptr);
            delete bar.data();
        }
        if (guarded)
            guarded->ScrollViewer()->SetVerticalScrollBarVisibility(ownBar);
        carets->Dispose();
        autoScroll->Dispose();
    };
}

} // namespace Velkaris::Demo::Editor
