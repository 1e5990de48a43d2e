/*
 * Carries out pasting and line-cutting for an editor through asynchronous clipboard access. The
 * paste command and Ctrl+V both end in PasteBinding::Start, which gives PasteAsync to the caller's
 * runner; there a paste waits at the binding's gate, reads the clipboard and calls the paste
 * handler. What held before a co_await may no longer hold after it, so paste and cut both repeat
 * their checks once they resume. The function that BindPaste returns closes the gate and removes
 * the handlers again.
 */
#include "editor/EditorClipboard.h"

#include "platform/Errors.h"
#include "textedit/Caret.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/LineFeeds.h"
#include "textedit/document/TextDocument.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <array>
#include <coroutine>
#include <deque>

namespace Velkaris::Demo::Editor {

namespace {

constexpr int kDirectCompareLimit = 256;

class ApplicationClipboard final : public ClipboardAccess
{
public:
    bool Available() const override { return QGuiApplication::clipboard() != nullptr; }

    // There is no co_await here, so the mime data pointer is used up before control can leave the
    // function. No clipboard, no data and data without text all give an empty optional.
    QCoro::Task<std::optional<QString>> ReadTextAsync() override
    {
        std::optional<QString> text;
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            const QMimeData* data = clipboard->mimeData();
            if (data && data->hasText())
                text = data->text();
        }
        co_return text;
    }

    QCoro::Task<> WriteTextAsync(QString text) override
    {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
        co_return;
    }
};

std::shared_ptr<ClipboardAccess>& InstalledAccess()
{
    static std::shared_ptr<ClipboardAccess> access;
    return access;
}

// Serialises the pastes of one editor: waiters are served in arrival order, each resumed
// through the event loop. Closing the gate lets every waiter go without the slot.
class PasteGate
{
public:
    struct Awaiter
    {
        PasteGate& Gate;
        bool await_ready() const noexcept
        {
            // A closed gate answers true, so the caller runs on at once and await_resume tells it
            // false; a taken slot answers false, which suspends the caller into the queue.
            if (Gate.m_closed || Gate.m_taken)
                return Gate.m_closed;
            Gate.m_taken = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { Gate.m_waiters.push_back(handle); }
        // Whether the slot was taken (false once the gate is closed).
        bool await_resume() const noexcept { return !Gate.m_closed; }
    };

    Awaiter Acquire() { return Awaiter{*this}; }

    void Release()
    {
        if (m_waiters.empty()) {
            m_taken = false;
            return;
        }
        // m_taken stays true while the slot passes on. With A holding it and B and C queued, A's
        // release wakes B; a paste D that arrives before B has run still finds the slot taken and
        // queues behind C.
        ResumeLater(m_waiters.front());
        m_waiters.pop_front();
    }

    void Close()
    {
        // Set before the waiters are scheduled, because await_resume reads it when they wake: they
        // get false and leave without calling Release.
        m_closed = true;
        while (!m_waiters.empty()) {
            ResumeLater(m_waiters.front());
            m_waiters.pop_front();
        }
    }

private:
    // The zero timer moves the resume to a later turn of the event loop, so no waiter runs inside
    // Release(), which is called from the destructor of a finishing paste.
    static void ResumeLater(std::coroutine_handle<> handle)
    {
        QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
    }

    bool m_taken = false;
    bool m_closed = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

struct PasteBinding
{
    QPointer<TextEdit::TextEditor> Editor;
    std::function<bool()> CanEdit;
    std::function<void(const QString&)> Paste;
    EditorClipboard::Runner Runner;
    std::shared_ptr<PasteGate> Gate = std::make_shared<PasteGate>();

    bool CanPaste() const
    {
        return Editor && !Editor->IsReadOnly() && Editor->isEnabled() && (!CanEdit || CanEdit());
    }

    // Takes the binding by value: the coroutine frame owns a reference, so the binding outlives
    // each suspension even if the commands are unbound meanwhile.
    static QCoro::Task<> PasteAsync(std::shared_ptr<PasteBinding> binding)
    {
        if (!binding->CanPaste() || !EditorClipboard::Access().Available())
            co_return;
        // Kept only to be compared after the read and not dereferenced, since the editor may show
        // another document by then.
        TextEdit::TextDocument* document = binding->Editor->Document();
        const std::shared_ptr<PasteGate> gate = binding->Gate;
        // Awaiters and tasks are named locals: GCC 12 destroys temporaries of a co_await
        // expression twice.
        PasteGate::Awaiter acquire = gate->Acquire();
        if (!co_await acquire)
            co_return;
        // Declared after the gate check, so a paste turned away by a closed gate releases nothing.
        // Once the slot is held, the destructor gives it back on return and on an exception alike,
        // and only after the paste handler has run.
        struct Release
        {
            PasteGate& Gate;
            ~Release() { Gate.Release(); }
        } release{*gate};
        QCoro::Task<std::optional<QString>> reading = EditorClipboard::Access().ReadTextAsync();
        const std::optional<QString> text = co_await reading;
        // The text goes only where it was asked for: the same document, still editable.
        if (text && !text->isEmpty() && binding->Editor && binding->Editor->Document() == document
            && binding->CanPaste())
            binding->Paste(*text);
    }

    void Start(const std::shared_ptr<PasteBinding>& self) const
    {
        // The lambda passes the binding on as an argument, so PasteAsync does not depend on the
        // captures and a runner may drop the operation once it has called it.
        if (Runner)
            Runner([self]() { return PasteAsync(self); });
    }
};

// The executed handler keeps its binding, so the disposer can find its own entry.
struct PasteCommand
{
    std::shared_ptr<PasteBinding> Binding;
    void operator()(TextEdit::ExecutedEventArgs& args) const
    {
        args.Handled = true;
        Binding->Start(Binding);
    }
};

// X11 key codes of the letters on the standard keyboard (evdev), used when the active
// layout types no Latin letter for the key.
int LetterOfKeyCode(quint32 code)
{
    static constexpr std::array<char, 27> top{"QWERTYUIOP"};
    static constexpr std::array<char, 27> middle{"ASDFGHJKL"};
    static constexpr std::array<char, 27> bottom{"ZXCVBNM"};
    // Each range is as long as its row, which keeps the index inside the letters. Code 55 falls in
    // the bottom row: 55 - 52 = 3 gives 'V', and 'V' - 'A' = 21 makes Qt::Key_A + 21, that is
    // Qt::Key_V.
    if (code >= 24 && code <= 33)
        return Qt::Key_A + (top[code - 24] - 'A');
    if (code >= 38 && code <= 46)
        return Qt::Key_A + (middle[code - 38] - 'A');
    if (code >= 52 && code <= 58)
        return Qt::Key_A + (bottom[code - 52] - 'A');
    return 0;
}

// A cut line goes to the clipboard with the system's line break, LF, whatever breaks the
// document holds.
QString WithLineFeedBreaks(QString text)
{
    return TextEdit::LineFeedsOnly(std::move(text));
}

} // namespace

void EditorClipboard::SetAccess(std::shared_ptr<ClipboardAccess> access)
{
    InstalledAccess() = std::move(access);
}

ClipboardAccess& EditorClipboard::Access()
{
    static ApplicationClipboard application;
    if (const std::shared_ptr<ClipboardAccess>& installed = InstalledAccess())
        return *installed;
    return application;
}

int EditorClipboard::LatinLetterKey(const QKeyEvent& event)
{
    // A Latin letter typed by the key wins over the key's position; the scan code decides only for
    // the rest, such as the V key under a Cyrillic layout.
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key;
    return LetterOfKeyCode(event.nativeScanCode());
}

std::function<void()> EditorClipboard::BindPaste(TextEdit::TextEditor& editor, std::function<bool()> canEdit,
                                                 std::function<void(const QString&)> paste, Runner runner)
{
    auto binding = std::make_shared<PasteBinding>();
    binding->Editor = &editor;
    binding->CanEdit = std::move(canEdit);
    binding->Paste = std::move(paste);
    binding->Runner = std::move(runner);

    TextEdit::TextArea& area = *editor.TextArea();
    const std::weak_ptr<PasteBinding> weak = binding;
    // Placed first so that it is asked before the control's own paste binding. The query is marked
    // handled even when pasting is refused, so the refusal is final.
    area.CommandBindings().Insert(0, {TextEdit::EditingCommand::Paste,
        [weak](TextEdit::CanExecuteEventArgs& args) {
            const std::shared_ptr<PasteBinding> owner = weak.lock();
            args.CanExecute = owner && owner->CanPaste();
            args.Handled = true;
        },
        PasteCommand{binding}});
    // Ctrl+V before the control sees it; Ctrl+Shift+V and Ctrl+Alt+V stay the control's.
    auto keys = std::make_shared<TextEdit::EventConnection>(area.PreviewKeyDown().Add([weak](TextEdit::KeyEventArgs& args) {
        if (args.Handled || !args.Event || args.Modifiers != Qt::ControlModifier || LatinLetterKey(*args.Event) != Qt::Key_V)
            return;
        // Ctrl+V is consumed even if the editor cannot be edited; PasteAsync then makes that check
        // and ends without reading the clipboard.
        if (const std::shared_ptr<PasteBinding> owner = weak.lock()) {
            args.Handled = true;
            owner->Start(owner);
        }
    }));

    return [binding, keys, target = QPointer<TextEdit::TextArea>(&area)] {
        keys->Disconnect();
        // Comes before the target check, so that queued pastes are let go even when the text area
        // no longer exists.
        binding->Gate->Close();
        if (!target)
            return;
        TextEdit::CommandBindingCollection& bindings = target->CommandBindings();
        // Counts down because RemoveAt shifts the entries behind it. target<PasteCommand>() is
        // null for handlers of another type, and comparing the binding spares pastes bound by
        // another call.
        for (int i = bindings.Count() - 1; i >= 0; --i) {
            const auto* command = bindings[i].Executed.target<PasteCommand>();
            if (command && command->Binding == binding)
                bindings.RemoveAt(i);
        }
    };
}

bool EditorClipboard::MatchesSelection(const TextEdit::TextDocument& document, int start, int end, const QString& text)
{
    const int length = end - start;
    if (length != text.size() || start < 0 || end > document.TextLength())
        return false;
    if (length <= kDirectCompareLimit)
        return document.GetText(start, length) == text;
    // The document's pieces are compared where they lie: nothing is copied.
    const TextEdit::TextSnapshot snapshot = document.CreateSnapshot();
    // `done` is how far `text` has been matched: with pieces of 200 and 100, the second is
    // compared with text.mid(200, 100). The final check on it makes sure that the pieces covered
    // the whole range.
    int done = 0;
    const bool same = snapshot.ForEachPiece(start, length, [&](QStringView piece) {
        if (piece != QStringView(text).mid(done, piece.size()))
            return false;
        done += static_cast<int>(piece.size());
        return true;
    });
    return same && done == length;
}

void EditorClipboard::PasteText(TextEdit::TextEditor& editor, const QString& text)
{
    TextEdit::TextArea& area = *editor.TextArea();
    TextEdit::TextDocument* document = area.Document();
    if (!document)
        return;
    const auto* simple = dynamic_cast<const TextEdit::SimpleSelection*>(area.Selection().get());
    if (simple && !simple->EnableVirtualSpace()) {
        const std::optional<TextEdit::SelectionSegment> segment = simple->SurroundingSegment();
        if (segment && MatchesSelection(*document, segment->StartOffset, segment->EndOffset, text)) {
            area.Caret().SetOffset(segment->EndOffset);
            area.ClearSelection();
            area.Caret().BringCaretToView();
            return;
        }
    }
    area.PerformTextInput(text);
}

QCoro::Task<> EditorClipboard::CutLineAsync(TextEdit::TextEditor* target, std::function<bool()> canEdit)
{
    const QPointer<TextEdit::TextEditor> editor(target);
    const auto editable = [&] {
        return editor && (!canEdit || canEdit()) && !editor->IsReadOnly() && editor->isEnabled();
    };
    if (!editable() || !editor->TextArea()->Selection()->IsEmpty() || !Access().Available())
        co_return;
    TextEdit::TextArea& area = *editor->TextArea();
    TextEdit::TextDocument* document = area.Document();
    if (!document)
        co_return;
    const int caret = area.Caret().Offset();
    const TextEdit::DocumentLine line = document->GetLineByOffset(caret);
    // Zero means an empty line without a break, such as the one after a final LF: nothing is cut
    // there.
    if (line.TotalLength() == 0)
        co_return;
    QString clip = document->GetText(line.Offset(), line.TotalLength());
    int start = line.Offset();
    int length = line.TotalLength();
    if (line.DelimiterLength() == 0 && line.LineNumber() > 1) {
        // The last line takes the break before it along, and the clipboard gets its text alone.
        start = document->GetLineByNumber(line.LineNumber() - 1).EndOffset();
        length = line.Offset() + line.TotalLength() - start;
    }

    bool changed = false;
    {
        const TextEdit::EventConnection watch =
            document->Changed().Add([&changed](const TextEdit::DocumentChangeEventArgs&) { changed = true; });
        QCoro::Task<> writing = Access().WriteTextAsync(WithLineFeedBreaks(std::move(clip)));
        co_await writing;
    }
    // start and length were computed before the write, so they hold only for an untouched
    // document. editable() stands before the uses of the editor because it proves that the editor
    // still exists.
    const bool stays = changed || !editable() || editor->Document() != document || area.Caret().Offset() != caret
        || !area.Selection()->IsEmpty();
    // Thrown because the clipboard already holds the line: a silent return would hide that the
    // text was left in place.
    if (stays)
        throw Platform::Error(Platform::ErrorKind::InvalidOperation,
                              QStringLiteral("Строка скопирована в буфер обмена, но не вырезана."));
    area.SetSelection(TextEdit::Selection::Create(area, start, start + length));
    document->RunUpdate([&] { area.Selection()->ReplaceSelectionWithText(QString()); });
    area.ClearSelection();
    area.Caret().SetOffset(std::min(start, document->TextLength()));
    area.Caret().BringCaretToView();
}

} // namespace Velkaris::Demo::Editor
