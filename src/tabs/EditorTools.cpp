/*
 * Carries out the text commands of the active tab's editor and builds the menu that starts them.
 * The JSON and line commands follow one path: check the tab, take a snapshot and the tab's
 * revision, compute on the pool, then find the tab again by id and compare revisions before a
 * single replacement in the document. Going to a line has the same gap, with a prompt in place of
 * pool work, so it also looks the tab up afresh. Raw tab pointers taken before a co_await must not
 * be dereferenced after it until the id lookup has confirmed them.
 */
#include "tabs/EditorTools.h"

#include "editor/MultiCaretEditing.h"
#include "editor/engine/DocumentFormatHistory.h"
#include "editor/engine/TextOperationsJson.h"
#include "editor/engine/TextOperationsLines.h"
#include "platform/Errors.h"
#include "platform/LineNumbers.h"
#include "platform/Pool.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LineGeneratorDialog.h"
#include "tabs/ListComparisonDialog.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/LineFeeds.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QPointer>


namespace Velkaris::Demo {

namespace {

// What a line tool works on: the whole lines its range touches.
struct EditorToolsLineRange
{
    int Start = 0;
    int Length = 0;
    int FirstLineIndex = 0;
    bool FollowedByLf = false;
};

// The range widened to whole lines, through the break of the line holding its last
// character; none when that is the line holding its first character.
std::optional<EditorToolsLineRange> EditorToolsWholeLines(const TextEdit::TextDocument& document, int start, int end)
{
    const TextEdit::DocumentLine first = document.GetLineByOffset(start);
    const TextEdit::DocumentLine last = document.GetLineByOffset(end - 1);
    if (first.LineNumber() == last.LineNumber())
        return std::nullopt;
    EditorToolsLineRange range;
    range.Start = first.Offset();
    range.Length = last.Offset() + last.TotalLength() - range.Start;
    // Line numbers count from 1, the index from 0.
    range.FirstLineIndex = first.LineNumber() - 1;
    const int after = range.Start + range.Length;
    // The bounds test comes first because a range reaching the end of the document has no
    // character after it. In "a\nb\n\nc" a range over the first two lines ends at 4, where the
    // next break stands, so this is true.
    range.FollowedByLf = after < document.TextLength() && document.GetText(after, 1) == QStringLiteral("\n");
    return range;
}

bool EditorToolsIsRectangle(const TextEdit::TextArea& area)
{
    // The cast gives null for the other selection kinds and for an empty pointer alike, so both
    // count as no rectangle.
    return dynamic_cast<const TextEdit::RectangleSelection*>(area.Selection().get()) != nullptr;
}

} // namespace

// Gives none while the home page is shown, even if the group still has a selected tab. The pointer
// is borrowed: callers that suspend keep the tab's id as well and look it up again.
MainWindow::WorkTab* EditorTools::ActiveEditorTab() const
{
    MainWindow& window = m_tabs.Window();
    if (window.HomeShown())
        return nullptr;
    MainWindow::WorkTab* tab = window.SelectedIn(window.ActiveGroup());
    if (!tab || !tab->Editor || !tab->Editor->Document() || tab->IsLog() || SwitchesOwnLogMode(*tab) || tab->IsTool())
        return nullptr;
    return tab;
}

QCoro::Task<> EditorTools::RunAfterPoolWork()
{
    if (AfterPoolWork) {
        // The copy lives in this coroutine's frame, so the callable and its captures outlast the
        // awaited task even if the member is reassigned meanwhile.
        const std::function<QCoro::Task<>()> hook = AfterPoolWork;
        co_await hook();
    }
}

QCoro::Task<> EditorTools::FormatJsonAsync()
{
    MainWindow& window = m_tabs.Window();
    MainWindow::WorkTab* tab = ActiveEditorTab();
    if (!tab || tab->Editor->IsReadOnly())
        co_return;
    // Both pointers turn null when their object is destroyed, which can happen during either
    // co_await below.
    QPointer<MainWindow> self(&window);
    QPointer<TextEdit::TextEditor> editor(tab->Editor);
    const std::int64_t id = tab->Id;
    TextEdit::TextArea& area = *editor->TextArea();
    // Extra carets go before the selection is read, so that one range describes what will be
    // formatted.
    Editor::MultiCaretEditing::CollapseToPrimary(area);
    TextEdit::TextDocument& document = *editor->Document();
    int start = 0;
    int length = document.TextLength();
    // An empty selection leaves the defaults, start 0 and the full length, so the whole document
    // is formatted.
    if (const std::optional<TextEdit::SelectionSegment> selected = area.Selection()->SurroundingSegment();
        selected && selected->Length() > 0) {
        start = selected->StartOffset;
        length = selected->Length();
    }
    // Taken in the same step as the snapshot, with no suspension between them, so an equal
    // revision later means start and length still fit the text.
    const std::int64_t revision = TabRevision(*tab);
    const TextEdit::TextSnapshot whole = document.CreateSnapshot();
    const QString path = tab->Path.value_or(QString());
    const std::stop_token token = window.WindowToken();
    TextEdit::TextRope formatted;
    // The captured references point at locals of this coroutine, which stay in its frame while the
    // pool work is awaited.
    auto format = [&formatted, &whole, start, length, path, token] {
        const QString text = whole.Text();
        // The range is only a view into text, so text has to stay alive until FormatJson returns.
        const QStringView range = QStringView(text).sliced(start, length);
        // The editor holds line feeds only; the file's own endings come back at saving.
        // The rope is made here too, so the UI thread does not index the lines.
        formatted = TextEdit::TextRope(
            TextEdit::LineFeedsOnly(Editor::TextOperations::FormatJson(range, path, QStringView(text), token)));
    };
    co_await Platform::RunOnPool(format);
    // Needs nothing but the copied token, so it can come before the check that the window still
    // exists.
    Platform::ThrowIfCancellationRequested(token);
    co_await RunAfterPoolWork();
    if (!self)
        co_return;
    // The id finds the tab and the address is only compared, so a tab closed meanwhile is not
    // dereferenced.
    auto found = self->TabsById().find(id);
    if (found == self->TabsById().end() || found->second.get() != tab)
        co_return;
    // The offsets belong to the old text; replacing by them now would overwrite the wrong
    // characters. The user is told with an error, while a vanished tab just ends the command.
    if (TabRevision(*tab) != revision)
        Platform::ThrowError(Platform::ErrorKind::InvalidOperation, FormatChangedMessage);
    // The tab can survive while its editor or document was exchanged, or the editor became
    // read-only; the result then has nowhere to go.
    if (!editor || tab->Editor != editor || editor->IsReadOnly() || editor->Document() != &document)
        co_return;
    document.Replace(start, length, formatted);
    m_tabs.Closing().SelectText(tab, start, 0, true);
}

void EditorTools::EnableJson()
{
    MainWindow& window = m_tabs.Window();
    MainWindow::WorkTab* tab = window.HomeShown() ? nullptr : window.SelectedIn(window.ActiveGroup());
    // Only a document tab has a JSON check to turn on (a console's text has none).
    if (!tab || (tab->Content && !DocumentContentOf(*tab)))
        return;
    DocumentContentFor(*tab).Json.ValidationDisabled = false;
    m_tabs.Json().ScheduleJsonValidation(tab);
}

// Both line commands share the checks, the range and the replacement; the flag picks the text
// operation and the messages. Unsuitable tabs and several selections are reported in the status
// bar, while an empty document or a range within one line ends without a message.
QCoro::Task<> EditorTools::FormatLinesAsync(bool removeDuplicates)
{
    MainWindow& window = m_tabs.Window();
    const QString unsuitable = removeDuplicates ? DuplicatesUnsuitableMessage : ShuffleUnsuitableMessage;
    MainWindow::WorkTab* tab = window.HomeShown() ? nullptr : window.SelectedIn(window.ActiveGroup());
    // Used before the pool work and again after it, since the tab can close, become busy or turn
    // read-only in between. It refers to the window, so the second call has to come after the
    // check of self.
    auto suitable = [&window](const MainWindow::WorkTab* candidate) {
        return !window.IsClosing() && candidate && !candidate->IsClosing() && !candidate->IsBusy &&
               !candidate->IsLoading() && !candidate->IsLog() && !SwitchesOwnLogMode(*candidate) && !candidate->IsTool() &&
               candidate->Editor && candidate->Editor->Document() && !candidate->Editor->IsReadOnly() &&
               candidate->Editor->isEnabled();
    };
    if (!suitable(tab)) {
        window.SetStatus(unsuitable);
        co_return;
    }
    QPointer<TextEdit::TextEditor> editor(tab->Editor);
    TextEdit::TextArea& area = *editor->TextArea();
    // Several carets or a rectangle do not give one continuous run of lines to put back.
    if (Editor::MultiCaretEditing::Count(area) > 1 || EditorToolsIsRectangle(area)) {
        window.SetStatus(OneSelectionMessage);
        co_return;
    }
    TextEdit::TextDocument& document = *editor->Document();
    // Holding the shared pointer keeps this object's address from being reused, so the later
    // comparison by identity is reliable. A new selection object over the same offsets counts as a
    // change too.
    const std::shared_ptr<TextEdit::Selection> selection = area.Selection();
    const bool hadSelection = !selection->IsEmpty();
    int start = 0;
    int end = document.TextLength();
    if (hadSelection) {
        const TextEdit::SelectionSegment segment = *selection->SurroundingSegment();
        start = segment.StartOffset;
        end = segment.EndOffset;
    }
    if (end <= start)
        co_return;
    const std::optional<EditorToolsLineRange> range = EditorToolsWholeLines(document, start, end);
    if (!range)
        co_return;
    // Only the touched lines are copied; positions inside this text are relative to range->Start.
    const TextEdit::TextSnapshot text = document.CreateSnapshot(range->Start, range->Length);
    const std::int64_t revision = TabRevision(*tab);
    const Editor::EditorFileFormat format = TabFormat(*tab);
    const std::int64_t id = tab->Id;
    const std::stop_token token = window.WindowToken();
    QPointer<MainWindow> self(&window);

    // The result is made into the document's rope on the pool, so the UI thread does not
    // index its lines.
    std::optional<TextEdit::TextRope> replacement;
    std::optional<LineEndingMap> endings;
    auto work = [&replacement, &endings, &text, &format, &range, removeDuplicates, token] {
        const QString lines = text.Text();
        if (!removeDuplicates) {
            if (std::optional<QString> shuffled = Editor::TextOperations::TryShuffleLines(lines, token))
                replacement.emplace(*shuffled);
            return;
        }
        // The map is built only for a file with mixed line endings; otherwise the operation
        // receives a null pointer and works on the text alone.
        std::optional<LineEndingMap> whole;
        if (format.MixedEndings)
            whole = format.MixedEndings->ToMap();
        Editor::DeduplicatedLines result = Editor::TextOperations::TryRemoveDuplicateLines(
            lines, whole ? &*whole : nullptr, range->FirstLineIndex, range->FollowedByLf, token);
        if (result.Text)
            replacement.emplace(*result.Text);
        endings = std::move(result.MixedEndings);
    };
    co_await Platform::RunOnPool(work);
    Platform::ThrowIfCancellationRequested(token);
    co_await RunAfterPoolWork();
    if (!self || self->IsClosing())
        co_return;
    auto found = self->TabsById().find(id);
    // Stricter than the JSON command: the tab must also still be the selected one and in view. The
    // id and address tests stand before suitable(tab), which reads the tab.
    if (found == self->TabsById().end() || found->second.get() != tab || !suitable(tab) || tab->Editor != editor ||
        editor->Document() != &document || self->HomeShown() || self->SelectedIn(self->ActiveGroup()) != tab)
        co_return;
    // The format is compared because the new endings were computed from the old one, and the
    // selection because it decided which lines were taken.
    if (TabRevision(*tab) != revision || !(TabFormat(*tab) == format) || area.Selection() != selection)
        Platform::ThrowError(Platform::ErrorKind::InvalidOperation, LinesChangedMessage);
    if (!replacement) {
        window.SetStatus(removeDuplicates ? NoDuplicatesMessage : NothingToShuffleMessage);
        co_return;
    }
    // Read before the replacement, which can move the caret.
    const int caret = area.Caret().Offset();
    // With mixed endings the text and its ending map must change in one call; replacing the text
    // alone would leave the map describing lines that are gone or moved.
    if (endings) {
        const Editor::EditorFileFormat changed = Editor::EditorFileFormat::From(format.Encoding, format.Ending, std::move(*endings));
        Editor::DocumentFormatHistory::For(document, format)->Replace(range->Start, range->Length, *replacement, changed);
    } else {
        document.Replace(range->Start, range->Length, *replacement);
    }
    // A selection comes back as the whole resulting lines, so it can be wider than what the user
    // had marked. Without one, only the caret is set, to the offset it had before.
    if (hadSelection)
        m_tabs.Closing().SelectText(tab, range->Start, replacement->TextLength(), true);
    else
        m_tabs.Closing().SelectText(tab, caret, 0, true);
}

std::optional<std::int64_t> EditorTools::ParseLineNumber(const QString& text)
{
    return LineNumbers::Parse(text, true);
}

QCoro::Task<> EditorTools::GoToLineAsync()
{
    MainWindow& window = m_tabs.Window();
    MainWindow::WorkTab* tab = ActiveEditorTab();
    if (!tab)
        co_return;
    QPointer<MainWindow> self(&window);
    QPointer<TextEdit::TextEditor> editor(tab->Editor);
    const std::int64_t id = tab->Id;
    // This count only fills the prompt; the answer is checked against a fresh one.
    const std::int64_t count = editor->Document()->LineCount();
    const QString limit = LineNumbers::Format(count);
    const QString current = LineNumbers::Format(editor->TextArea()->Caret().Line());
    const std::optional<QString> answer =
        co_await window.PromptAsync(QStringLiteral("Перейти к строке"), QStringLiteral("Номер от 1 до ") + limit, current);
    if (!answer || !self || !editor)
        co_return;
    const std::optional<std::int64_t> number = ParseLineNumber(*answer);
    // The document may have changed while the prompt was open: its count now decides.
    const std::int64_t lines = editor->Document() ? editor->Document()->LineCount() : 0;
    // If 120 lines shrink to 80 while the prompt is open, the answer 100 is refused and the
    // message names 80.
    if (!number || *number < 1 || *number > lines)
        Platform::ThrowArgument(Platform::ErrorKind::Argument, QStringLiteral("line"),
                                QStringLiteral("Укажите строку от 1 до ") + LineNumbers::Format(lines) + u'.');
    auto found = self->TabsById().find(id);
    if (found == self->TabsById().end() || found->second.get() != tab || tab->Editor != editor)
        co_return;
    // The checked number is at most the line count, so narrowing it to int loses nothing.
    const int offset = editor->Document()->GetLineByNumber(int(*number)).Offset();
    m_tabs.Closing().SelectText(tab, offset, 0, true);
}

bool EditorTools::ActivateOpenTool(const QString& title)
{
    // Only dialogs parented directly to the window are searched; one opened from inside another
    // dialog is not found.
    for (QDialog* dialog : m_tabs.Window().findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!dialog->isVisible() || dialog->windowTitle() != title)
            continue;
        // Raising a minimized dialog does not restore it, so that is done first.
        if (dialog->isMinimized())
            dialog->showNormal();
        dialog->raise();
        dialog->activateWindow();
        return true;
    }
    return false;
}

QString EditorTools::OpenToolResult(const QString& text, const StorageService* storage, bool focus)
{
    MainWindow& window = m_tabs.Window();
    // The storage is compared by address and not read, so the caller's pointer may be older than
    // the window's present session.
    if (window.IsClosing() || window.IsClosed() || window.IsSwitchingWorkspace() || &window.SessionStorage() != storage)
        return WindowChangedMessage;
    m_tabs.AddUntitledTab(text, focus);
    return ResultOpenedMessage;
}

void InstallEditorToolsMenu(DocumentTabs& tabs)
{
    MainWindow& window = tabs.Window();
    if (!window.TopMenu)
        return;
    // The commands can be triggered after the window has begun to go away, so each tests owner
    // first. The raw composed pointer relies on that test, and DocumentTabs must therefore live as
    // long as the window.
    QPointer<MainWindow> owner(&window);
    DocumentTabs* composed = &tabs;
    auto* menu = new QMenu(QStringLiteral("Форматирование и данные"), &window);
    menu->setObjectName(QStringLiteral("FormattingMenu"));
    auto add = [menu](const QString& text, const char* name, std::function<void()> run) {
        QAction* item = MainWindow::Command(text, std::move(run), menu);
        item->setObjectName(QString::fromUtf8(name));
        menu->addAction(item);
        return item;
    };
    // Turns a command returning a task into a plain menu callback. Run receives a callable with
    // its own copy of the command, so it does not depend on the callback's lifetime.
    auto guarded = [owner, composed](std::function<QCoro::Task<>(EditorTools&)> command) {
        return [owner, composed, command = std::move(command)] {
            if (owner)
                owner->Run([composed, command] { return command(composed->Tools()); });
        };
    };
    // The gesture is part of the text: the keys reach the command through the window's key path.
    add(QStringLiteral("Форматировать JSON\tCtrl+Shift+J"), "FormatJsonCommand",
        guarded([](EditorTools& tools) { return tools.FormatJsonAsync(); }));
    // EnableJson returns no task, so it is called directly instead of through guarded.
    add(QStringLiteral("Включить проверку JSON"), "EnableJsonCommand", [owner, composed] {
        if (owner)
            composed->Tools().EnableJson();
    });
    add(QStringLiteral("Перемешать строки"), "ShuffleLinesCommand",
        guarded([](EditorTools& tools) { return tools.FormatLinesAsync(false); }));
    add(QStringLiteral("Удалить дубликаты"), "RemoveDuplicatesCommand",
        guarded([](EditorTools& tools) { return tools.FormatLinesAsync(true); }));
    menu->addSeparator();
    add(QStringLiteral("Генератор строк…"), "LineGeneratorCommand", [owner, composed] {
        if (owner)
            LineGeneratorDialog::Show(*composed);
    });
    add(QStringLiteral("Сравнить списки…"), "ListComparisonCommand", [owner, composed] {
        if (owner)
            ListComparisonDialog::Show(*composed);
    });
    window.AddToolsMenuEntry(3, menu->menuAction());
}

} // namespace Velkaris::Demo
