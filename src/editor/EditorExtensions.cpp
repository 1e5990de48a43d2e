#include "editor/EditorExtensions.h"

#include "editor/EditorCaret.h"
#include "editor/MultiCaretEditing.h"
#include "editor/SearchBarPanel.h"
#include "editor/SearchHighlights.h"
#include "editor/SelectionLayer.h"
#include "editor/engine/CaretEdit.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "ui/FocusTheme.h"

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
    recolour();
    const QMetaObject::Connection themed =
        QObject::connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, &editor, recolour);
    auto highlights = std::make_shared<SearchHighlights>(editor);
    area.TextView()->BackgroundRenderers().Add(highlights);
    QPointer<SearchBarPanel> bar = new SearchBarPanel(editor, highlights);
    auto keys = std::make_shared<TextEdit::EventConnection>(area.PreviewKeyDown().Add([bar](TextEdit::KeyEventArgs& key) {
        if (!bar)
            return;
        const Qt::KeyboardModifiers modifiers = key.Modifiers & ~Qt::KeypadModifier;
        if (key.Key == Qt::Key_F && modifiers == Qt::ControlModifier) {
            bar->Open();
            key.Handled = true;
        } else if (key.Key == Qt::Key_F3 && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)
                   && bar->isVisible()) {
            bar->FindNext(modifiers == Qt::ShiftModifier);
            key.Handled = true;
        } else if (key.Key == Qt::Key_Escape && modifiers == Qt::NoModifier && bar->isVisible()) {
            bar->Close();
            key.Handled = true;
        }
    }));

    const std::weak_ptr<MultiCaretEditing> weak = carets;
    area.CommandBindings().Insert(0, {TextEdit::EditingCommand::Paste,
        [weak, target = QPointer<TextEdit::TextArea>(&area)](TextEdit::CanExecuteEventArgs& args) {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            args.CanExecute = MultiCaretPaste::Carets(weak.lock()) && target && !target->IsReadOnly() && data
                && data->hasText();
        },
        MultiCaretPaste{weak}});

    return [carets, target = QPointer<TextEdit::TextArea>(&area), highlights, bar, keys, themed] {
        keys->Disconnect();
        QObject::disconnect(themed);
        delete bar.data();
        if (target)
            target->TextView()->BackgroundRenderers().Remove(highlights.get());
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
