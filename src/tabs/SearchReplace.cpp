#include "tabs/SearchPanel.h"

#include "editor/MultiCaretEditing.h"
#include "editor/engine/DocumentFormatHistory.h"
#include "editor/engine/ReplaceAll.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace Velkaris::Demo {

QCoro::Task<> SearchPanel::ReplaceAsync(bool all)
{
    MainWindow& window = Window();
    QPointer<MainWindow> self(&window);
    MainWindow::WorkTab* tab = ActiveTab();
    if (!tab || tab->IsTool() || tab->IsLog() || !tab->Editor || tab->Editor->IsReadOnly() || !tab->Editor->Document())
        co_return;
    const Editor::SearchOptions query = CurrentQuery();
    const Editor::Regex regex = Editor::TextOperations::BuildRegex(query, true);
    const QString replacement = ReplaceBox->text();
    QPointer<TextEdit::TextEditor> editor(tab->Editor);
    TextEdit::TextDocument* document = editor->Document();
    const std::int64_t id = tab->Id;

    if (all) {
        const TextEdit::TextSnapshot snapshot = document->CreateSnapshot();
        const std::int64_t revision = TabRevision(*tab);
        const Editor::EditorFileFormat format = TabFormat(*tab);
        std::optional<Editor::LineEndingList> endings;
        if (format.Ending == LineEndingKind::Mixed && format.MixedEndings)
            endings = format.MixedEndings->ToMap();
        const Editor::TextMatcher matcher(query, regex, true);
        const std::stop_token token = window.WindowToken();
        // The new text is made into the document's rope on the pool too: indexing the lines
        // of tens of megabytes would otherwise hold the UI thread.
        TextEdit::TextRope rope;
        auto replaceAll = [&snapshot, &matcher, &replacement, &endings, &rope, isRegex = query.IsRegex, token] {
            const QString text = snapshot.Text();
            Editor::ReplaceAllResult replaced =
                Editor::TextOperations::ReplaceAll(text, matcher, replacement, isRegex, token, endings);
            if (replaced.Count > 0)
                rope = TextEdit::TextRope(replaced.Text);
            return replaced;
        };
        Editor::ReplaceAllResult result = co_await Platform::RunOnPool(replaceAll);
        if (!self)
            co_return;
        MainWindow::WorkTab* now = TabById(id);
        if (!now || now != tab || TabRevision(*now) != revision)
            Platform::ThrowError(Platform::ErrorKind::InvalidOperation, ChangedDuringReplaceText);
        if (!editor || now->Editor != editor || editor->IsReadOnly() || editor->Document() != document)
            co_return;
        if (result.Count > 0) {
            Editor::MultiCaretEditing::CollapseToPrimary(*editor->TextArea());
            if (result.MixedEndings) {
                const std::shared_ptr<Editor::DocumentFormatHistory> history =
                    Editor::DocumentFormatHistory::For(*document, TabFormat(*now));
                const Editor::EditorFileFormat changed =
                    Editor::EditorFileFormat::From(TabFormat(*now).Encoding, LineEndingKind::Mixed, std::move(*result.MixedEndings));
                history->Replace(0, document->TextLength(), rope, changed);
            } else {
                document->Replace(0, document->TextLength(), rope);
            }
        }
        // The replacement's own edit emptied the list; the search that edit scheduled would
        // write over "Заменено" a moment later, so it does not run.
        m_debounce->stop();
        SetStatusText(QStringLiteral("Заменено ") + FormatCount(result.Count));
        co_return;
    }

    // One match: the first press selects it, every further press replaces the selected match
    // and selects the next one.
    Editor::MultiCaretEditing::CollapseToPrimary(*editor->TextArea());
    const Editor::CaretRange primary = Editor::MultiCaretEditing::Primary(*editor->TextArea());
    const int selectionStart = primary.Start();
    const int selectionLength = primary.Length();
    const QString text = document->Text();
    const Editor::TextMatcher matcher(query, regex, true);
    // Matched from the selection start over the whole text, so look-behinds see what is
    // before it.
    Editor::TextMatcher::Matches matches = matcher.EnumerateMatches(Editor::Utf16View(text), selectionStart);
    std::optional<Editor::TextMatch> match;
    if (matches.MoveNext())
        match = matches.Current();
    std::optional<int> from;
    if (match && match->Index == selectionStart && match->Length == selectionLength) {
        const QString inserted = query.IsRegex
                                     ? Editor::TextOperations::ExpandReplacement(matcher, matches, Editor::Utf16View(text), replacement)
                                     : replacement;
        document->Replace(selectionStart, selectionLength, inserted);
        const int caret = selectionStart + static_cast<int>(inserted.size());
        // Nor after one match: with the pattern box focused it would select the first match
        // again and the next press would replace that one instead of the next.
        m_debounce->stop();
        editor->Select(caret, 0);
        from = caret;
        if (match->Length == 0)
            from = caret >= document->TextLength() ? 0 : caret + 1;
    }
    QCoro::Task<> step = NavigateSearchFromAsync(false, from);
    co_await std::move(step);
}

} // namespace Velkaris::Demo
