#include "editor/EditorExtensions.h"

#include "editor/MultiCaretEditing.h"
#include "editor/engine/CaretEdit.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <algorithm>

namespace Velkaris::Demo::Editor {

namespace {

// Paste with several carets goes to MultiCaretEditing::Paste, which shares the lines of
// the text out among the carets; with one caret the control's own paste runs.
struct MultiCaretPaste
{
    std::weak_ptr<MultiCaretEditing> Handler;

    static const MultiCaretEditing::MultiSelection* Carets(const std::shared_ptr<MultiCaretEditing>& handler)
    {
        if (!handler || !handler->Area())
            return nullptr;
        return dynamic_cast<const MultiCaretEditing::MultiSelection*>(handler->Area()->Selection().get());
    }

    void operator()(TextEdit::ExecutedEventArgs& args) const
    {
        const std::shared_ptr<MultiCaretEditing> handler = Handler.lock();
        if (!Carets(handler))
            return;
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data || !data->hasText())
            return;
        handler->Paste(NormalizePastedText(data->text(), handler->Area()->Options()));
        args.Handled = true;
    }
};

} // namespace

QString NormalizePastedText(QString text, const TextEdit::TextEditorOptions& options)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    if (options.ConvertTabsToSpaces())
        text.replace(u'\t', QString(std::max(1, options.IndentationSize()), QChar(u' ')));
    return text;
}

std::function<void()> AttachEditorExtensions(TextEdit::TextEditor& editor, std::function<void(const QString&)> report)
{
    TextEdit::TextArea& area = *editor.TextArea();
    const auto canApply = [](std::span<const CaretEdit> edits) { return IsWithinEditorLimit(edits); };
    std::shared_ptr<MultiCaretEditing> carets = MultiCaretEditing::Create(area, canApply, std::move(report));

    const std::weak_ptr<MultiCaretEditing> weak = carets;
    area.CommandBindings().Insert(0, {TextEdit::EditingCommand::Paste,
        [weak, target = QPointer<TextEdit::TextArea>(&area)](TextEdit::CanExecuteEventArgs& args) {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            args.CanExecute = MultiCaretPaste::Carets(weak.lock()) && target && !target->IsReadOnly() && data
                && data->hasText();
        },
        MultiCaretPaste{weak}});

    return [carets, target = QPointer<TextEdit::TextArea>(&area)] {
        if (target) {
            TextEdit::CommandBindingCollection& bindings = target->CommandBindings();
            for (int i = bindings.Count() - 1; i >= 0; --i) {
                const auto* paste = bindings[i].Executed.target<MultiCaretPaste>();
                if (paste && paste->Handler.lock() == carets)
                    bindings.RemoveAt(i);
            }
        }
        carets->Dispose();
    };
}

} // namespace Velkaris::Demo::Editor
