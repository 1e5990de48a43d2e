// The page edit: the page editor, opening an edit, saving it back into the file in place of
// the page's bytes, leaving it, and the header's page-mode controls.

#include "logs/LogPageEditMode.h"

#include "editor/EditorCaret.h"
#include "editor/EditorClipboard.h"
#include "editor/GroupedLineNumberMargin.h"
#include "logs/LogFileProof.h"
#include "logs/LogLevelColorizer.h"
#include "logs/LogModel.h"
#include "logs/LogPaging.h"
#include "logs/LogView.h"
#include "logs/engine/LogLevels.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "textedit/Caret.h"
#include "textedit/InputTypes.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "textedit/document/UndoStack.h"
#include "ui/StyleClasses.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace Velkaris::Demo::Logs {

namespace {

const QString PageEditOpenFailedPrefix = QStringLiteral("Не удалось открыть страницу для правок. ");
const QString PageSaveFailedPrefix = QStringLiteral("Не удалось сохранить страницу. ");
const QString PageSavingStatus = QStringLiteral("Сохранение страницы…");
const QString PageSavedStatus = QStringLiteral("Страница сохранена.");
const QString PageSaveCancelledStatus = QStringLiteral("Сохранение страницы отменено.");
const QString ClipboardUnavailablePrefix = QStringLiteral("Буфер обмена недоступен. ");

// The errors a page edit shows instead of failing: the file's, and text the encoding cannot
// carry (a strict decoder or encoder raises an argument error).
bool PageEditReported(const Platform::Error& error)
{
    using Platform::ErrorKind;
    // Cancelled is not among these kinds, so callers test for it first; a kind outside the list is
    // passed on as unexpected.
    return error.IsInputOutput() || error.Kind() == ErrorKind::AccessDenied || error.Kind() == ErrorKind::Argument
        || error.Kind() == ErrorKind::InvalidData || error.Kind() == ErrorKind::Overflow
        || error.Kind() == ErrorKind::InvalidOperation;
}

} // namespace

LogPageEditMode::LogPageEditMode(Host host) : m_host(std::move(host))
{
    // The label and the buttons are made without a parent. Placing them in a header that belongs
    // to a widget gives them one; until then the destructor has to delete them.
    m_modeText = new QLabel();
    m_modeText->setObjectName(QStringLiteral("LogPageMode"));
    {
        QFont font = m_modeText->font();
        font.setPixelSize(11);
        m_modeText->setFont(font);
    }
    m_editButton = LogView::MakeControlButton(QStringLiteral("Редактировать"), QStringLiteral("LogEditPage"), StyleClass::FocusQuiet);
    m_editButton->setToolTip(QStringLiteral("Открыть текущую страницу для правок"));
    m_saveButton = LogView::MakeControlButton(QStringLiteral("Сохранить"), QStringLiteral("LogSavePage"), StyleClass::FocusPrimary);
    m_cancelButton = LogView::MakeControlButton(QStringLiteral("Отменить"), QStringLiteral("LogCancelEdit"), StyleClass::FocusQuiet);
    connect(m_editButton, &QPushButton::clicked, this, [this] { m_host.Launch(ToggleAsync()); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { m_host.Launch(SaveAsync()); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { CancelCommand(); });
}

LogPageEditMode::~LogPageEditMode()
{
    // Shutdown comes first, while the editor and its paste binding are still there to be closed.
    // If the view has already called it, this second call returns at once.
    Shutdown();
    // The editor outlives the part in its view: it tells the host nothing any more.
    m_connections.Clear();
    // The document belongs to this part and is destroyed with it, while the editor may live on in
    // the page grid, so the editor must let go of it here.
    if (m_editor)
        m_editor->SetDocument(nullptr);
    // Controls never placed in a layout are the part's own.
    for (QWidget* control : {static_cast<QWidget*>(m_modeText), static_cast<QWidget*>(m_editButton),
                             static_cast<QWidget*>(m_saveButton), static_cast<QWidget*>(m_cancelButton)}) {
        if (control->parent() == nullptr)
            delete control;
    }
    if (m_editor && m_editor->parent() == nullptr)
        delete m_editor.data();
}

void LogPageEditMode::PlaceControls(QHBoxLayout* header)
{
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->addWidget(m_modeText);
    row->addWidget(m_editButton);
    row->addWidget(m_saveButton);
    row->addWidget(m_cancelButton);
    header->addLayout(row);
}

void LogPageEditMode::Shutdown()
{
    if (m_shutDown)
        return;
    // Set before the rest, because Clear reads it: during a shutdown the page text is not shown
    // again. Coroutines that resume later read it too and stop applying results.
    m_shutDown = true;
    m_edits.StopSave();
    Clear();
    if (m_pasteUnbind) {
        m_pasteUnbind();
        m_pasteUnbind = nullptr;
    }
}

void LogPageEditMode::RefreshControls()
{
    const bool saving = Saving();
    // A paged editor counts as editing even before a page has been opened for an edit.
    const bool editing = m_host.EditsPages || IsOpen();
    if (m_host.DraftCopy && editing)
        m_modeText->setText(QStringLiteral("РЕДАКТИРОВАНИЕ ЧЕРНОВИКА"));
    else
        m_modeText->setText(editing ? QStringLiteral("РЕДАКТИРОВАНИЕ") : QStringLiteral("ТОЛЬКО ЧТЕНИЕ"));
    const bool busy = m_host.Paging->Busy();
    m_editButton->setVisible(!m_host.EditsPages && !m_host.Console);
    m_editButton->setText(IsOpen() ? QStringLiteral("Только чтение") : QStringLiteral("Редактировать"));
    m_editButton->setEnabled(!m_shutDown && !busy && !saving && m_host.Paging->CurrentPage().has_value());
    m_saveButton->setVisible(IsOpen() && !saving);
    m_saveButton->setEnabled(!busy && Pending());
    m_cancelButton->setVisible(IsOpen());
    m_cancelButton->setText(saving ? QStringLiteral("Остановить сохранение") : QStringLiteral("Отменить"));
    // While a save runs this button stops it, so it stays enabled whatever the busy flag says.
    // Otherwise it depends on the view: with an unchanged page a log view can still leave the
    // edit, but a paged editor has nothing to undo and the button is disabled.
    m_cancelButton->setEnabled(saving || (!busy && (!m_host.EditsPages || Pending())));
}

TextEdit::TextEditor* LogPageEditMode::Editor() const noexcept
{
    return m_editor.data();
}

TextEdit::TextEditor* LogPageEditMode::VisibleEditor() const
{
    // Qt reports a widget as visible only when its parents are shown too, so an editor in a hidden
    // view gives null here.
    return m_editor && m_editor->isVisible() ? m_editor.data() : nullptr;
}

std::optional<LineCount> LogPageEditMode::DisplayLineCount(std::optional<LineCount> known) const
{
    // An unknown count stays unknown: the rows changed by the edit can be added to a known total,
    // not to a missing one.
    if (!known || !IsOpen() || !m_editor)
        return known;
    return m_edits.DisplayLineCount(known, m_editor->Document()->Text());
}

void LogPageEditMode::SetWordWrap(bool on)
{
    // Kept even without an editor, since CreateEditor reads it when the first edit opens.
    m_wordWrap = on;
    if (m_editor)
        m_editor->SetWordWrap(on);
}

void LogPageEditMode::SetFont(const QString& family, double size)
{
    if (!m_editor)
        return;
    m_editor->SetFontFamily(family);
    m_editor->SetFontSize(size);
}

void LogPageEditMode::CreateEditor()
{
    // The editor is built once with its connections and paste binding; later edits only give it
    // another document.
    if (m_editor)
        return;
    const TextEdit::TextEditor& pageText = *m_host.PageText;
    m_editor = new TextEdit::TextEditor();
    m_editor->setObjectName(QStringLiteral("LogPageEditor"));
    m_editor->setAccessibleName(QStringLiteral("Правка страницы"));
    StyleClasses::Add(m_editor, StyleClass::FocusLogEditor);
    m_document = std::make_unique<TextEdit::TextDocument>();
    m_editor->SetDocument(m_document.get());
    m_editor->SetFontFamily(pageText.FontFamily());
    m_editor->SetFontSize(pageText.FontSize());
    m_editor->SetBackground(pageText.Background());
    m_editor->SetForeground(pageText.Foreground());
    m_editor->Grid()->setContentsMargins(8, 6, 8, 6);
    m_editor->setAutoFillBackground(true);
    m_editor->setPalette(pageText.palette());
    m_editor->SetWordWrap(m_wordWrap);
    m_editor->SetShowLineNumbers(true);
    m_editor->SetLineNumbersForeground(pageText.LineNumbersForeground());
    m_editor->ScrollViewer()->SetVerticalScrollBarVisibility(TextEdit::ScrollBarVisibility::Hidden);
    m_margin = Editor::GroupedLineNumberMargin::ReplaceExisting(*m_editor);
    if (m_margin != nullptr)
        m_margin->setObjectName(QStringLiteral("LogPageEditorGutter"));
    Editor::EditorCaret::Attach(*m_editor->TextArea());
    // Level colours for logs; a draft copy, and a paged text file that is no log, stay plain.
    const std::shared_ptr<LogLevelColorizer> colours = LogLevelColorizer::Attach(*m_editor);
    colours->SetEnabled(!m_host.DraftCopy && (!m_host.EditsPages || LogLevels::IsLogPath(m_host.Model->Path())));

    TextEdit::TextArea* area = m_editor->TextArea();
    // The connections are collected so that the destructor can drop them together. Their lambdas
    // use this part and its host, and the editor may outlive both.
    m_connections += m_editor->TextChanged().Add([this] { OnEditorTextChanged(); });
    m_connections += area->Caret().PositionChanged().Add([this] { m_host.CaretMoved(); });
    m_connections += area->SelectionChanged().Add([this] { m_host.CaretMoved(); });
    m_connections += area->PreviewKeyDown().Add(
        [this](TextEdit::KeyEventArgs& args) { m_host.KeyDown(args.Key, args.Modifiers, args.Handled); });
    // Pasting reads the clipboard one paste at a time and types the text in only while the
    // edit it was asked for is still open and no save has started.
    QPointer<TextEdit::TextEditor> editor(m_editor);
    m_pasteUnbind = Editor::EditorClipboard::BindPaste(
        *m_editor, [this] { return !m_shutDown && m_edits.Current().has_value() && !m_edits.Saving(); },
        [editor](const QString& text) {
            // The clipboard text can arrive after the editor has been destroyed, so the lambda
            // holds a guarded pointer instead of a plain one.
            if (editor)
                editor->TextArea()->PerformTextInput(text);
        },
        [self = QPointer<LogPageEditMode>(this)](std::function<QCoro::Task<>()> operation) {
            if (self)
                self->RunClipboard(std::move(operation));
        });
    // Hidden until Begin decides whether the editor or the level filter is on screen.
    m_editor->setVisible(false);
    // The grid is read only here, so it must be set before the first edit. Without one the editor
    // stays without a parent and the destructor deletes it.
    if (m_pageGrid != nullptr)
        m_pageGrid->addWidget(m_editor, 0, 1);
}

void LogPageEditMode::RunClipboard(std::function<QCoro::Task<>()> operation)
{
    // The lambda captures nothing and takes what it needs as parameters. Parameters are kept in
    // the coroutine frame, while captures would be gone with the temporary lambda at the first
    // suspension.
    m_host.Launch([](QPointer<LogPageEditMode> self, std::function<QCoro::Task<>()> run) -> QCoro::Task<> {
        try {
            // The operation stays in the parameter and its task in a local, so both live until the
            // paste has finished.
            QCoro::Task<> running = run();
            co_await std::move(running);
        } catch (const Platform::Error& error) {
            using Platform::ErrorKind;
            const bool reported = error.IsInputOutput() || error.Kind() == ErrorKind::AccessDenied
                || error.Kind() == ErrorKind::OperatingSystem;
            // Other kinds are not clipboard trouble; they leave the task and are reported by the
            // host's Launch.
            if (!reported)
                throw;
            if (self && !self->m_shutDown)
                self->m_host.Status(ClipboardUnavailablePrefix + error.Message());
        }
    }(QPointer<LogPageEditMode>(this), std::move(operation)));
}

void LogPageEditMode::OnEditorTextChanged()
{
    // A change that comes without an open edit is ignored. Clear relies on this: it closes the
    // edit before it swaps the document, so emptying the editor does not look like typing.
    if (!IsOpen() || m_shutDown)
        return;
    // The buttons are refreshed when the edit state asks for it, but the host hears of every
    // change in an open edit, since the line count may move with it.
    if (m_edits.TextChanged(m_editor->Document()->Text()))
        m_host.Changed();
    m_host.TextChanged();
}

// Starts an edit over a page already read. The order matters: the editor must exist and the edit
// must be open before SetText runs, because the caret is restored only with a current edit.
void LogPageEditMode::Begin(const PageEdit& edit, bool caretAtEnd)
{
    m_host.Beginning();
    CreateEditor();
    if (m_closeInputBlocked) {
        if (!m_savedEditorEnabled)
            m_savedEditorEnabled = true;
        m_editor->setEnabled(false);
    } else {
        m_editor->setEnabled(true);
    }
    m_edits.Open(edit);
    if (m_margin != nullptr) {
        const std::optional<LineNumber> first = m_host.FirstLine();
        m_margin->SetFirstLineNumber(first ? std::optional<std::int64_t>(first->Value) : std::nullopt);
        m_margin->UpdateMinimumWidth();
    }
    // Under the level filter the editor is filled but stays hidden, and the page text is left as
    // it was.
    if (m_host.FilterShown()) {
        m_editor->setVisible(false);
    } else {
        m_host.ShowPageText(false);
        m_editor->setVisible(true);
    }
    m_editor->SetIsReadOnly(false);
    SetText(edit.Original, caretAtEnd ? int(edit.Original.size()) : 0);
}

// Begin and Discard both come through here, so the editor must already exist and the edit must be
// open.
void LogPageEditMode::SetText(const QString& text, int caret)
{
    // A new document: the undo history of one page never reaches into another.
    auto document = std::make_unique<TextEdit::TextDocument>();
    // The text goes in and the history is cleared before the editor sees the document, so undo
    // cannot lead back to an empty page.
    document->SetText(text);
    document->UndoStack().ClearAll();
    // The editor moves to the new document first. The assignment below destroys the old one, which
    // the editor must no longer be using by then.
    m_editor->SetDocument(document.get());
    m_document = std::move(document);
    m_edits.TextSet(text);
    RestoreCaret(caret, false);
    m_host.Changed();
    m_host.TextChanged();
}

void LogPageEditMode::RestoreCaret(std::int32_t offset, bool focus)
{
    if (!m_edits.Current() || m_shutDown || !m_editor)
        return;
    TextEdit::TextArea* area = m_editor->TextArea();
    area->ClearSelection();
    // The offset may come from a longer text, as after Discard: offset 120 in a text of 80
    // characters becomes 80.
    area->Caret().SetOffset(std::clamp<int>(offset, 0, m_editor->Document()->TextLength()));
    if (focus)
        FocusEditor();
}

void LogPageEditMode::FocusEditor()
{
    // With the filter on screen the editor is hidden and cannot usefully take the focus, so the
    // host picks the text to focus.
    if (m_edits.Current() && m_editor && !m_host.FilterShown()) {
        m_editor->setFocus();
        return;
    }
    m_host.FocusText();
}

void LogPageEditMode::Clear()
{
    // Closed before the document is replaced, so that change events find no open edit.
    m_edits.Close();
    if (m_editor) {
        m_editor->setVisible(false);
        // An empty document replaces the old one, which releases the page's text and its undo
        // history while the editor itself is kept.
        auto document = std::make_unique<TextEdit::TextDocument>();
        m_editor->SetDocument(document.get());
        m_document = std::move(document);
        m_editor->SetIsReadOnly(true);
    }
    if (!m_shutDown && !m_host.FilterShown())
        m_host.ShowPageText(true);
}

void LogPageEditMode::Discard()
{
    if (!m_edits.Current() || Saving() || !m_editor)
        return;
    // The caret is read before the document is replaced and is clamped to the restored text. As
    // the document is new, the discarded typing cannot be brought back with undo.
    SetText(m_edits.Current()->Original, m_editor->TextArea()->Caret().Offset());
}

QCoro::Task<> LogPageEditMode::ToggleAsync()
{
    if (m_shutDown || m_closeInputBlocked || m_host.Paging->Busy() || m_host.Console || m_host.EditsPages
        || !m_host.Paging->CurrentPage())
        co_return;
    if (IsOpen()) {
        // Unsaved text is not dropped by a toggle: the user is asked to save or cancel first, and
        // the edit stays open.
        if (Pending())
            m_host.Status(SaveOrDiscardStatus);
        else
            co_await EndAsync();
        co_return;
    }
    // The filter goes first, since Begin would otherwise leave the new editor hidden behind it.
    if (m_host.FilterShown())
        m_host.CloseFilter();
    co_await OpenLoadedPageAsync();
}

// Reads the shown page on the pool and then begins the edit. The busy flag is held from here until
// the read ends, which keeps a second opening, a save and a mode switch from starting meanwhile.
QCoro::Task<> LogPageEditMode::OpenLoadedPageAsync()
{
    LogPaging& paging = *m_host.Paging;
    if (m_shutDown || paging.Busy() || !paging.CurrentPage() || IsOpen() || !m_host.Model->File())
        co_return;
    paging.SetBusy(true);
    m_host.Changed();
    QPointer<LogPageEditMode> self(this);
    // The pool job works on copies, so it does not touch the view's state. Sharing the open file
    // keeps its reader alive even if the model moves to another file during the read.
    const LogPage page = *paging.CurrentPage();
    const std::shared_ptr<LogOpenFile> file = m_host.Model->File();
    const LogFileStamp stamp = m_host.Proof->Stamp();
    const QString path = m_host.Model->Path();
    const std::stop_token token = m_host.Lifetime;
    // Generation and page are compared again after the read. If the view has moved on by then, the
    // result is dropped and no edit begins.
    const std::int64_t generation = m_host.Model->Generation();
    std::optional<PageEdit> edit;
    std::exception_ptr failure;
    auto read = [&edit, path, page, file, stamp, token] {
        edit = LogPageEditing::ReadPageEdit(path, page, file->Reader, stamp, token);
    };
    try {
        co_await Platform::RunOnPool(read);
    } catch (...) {
        // The failure is kept instead of handled here, so that the checks and the release of the
        // busy flag below run for success and failure alike.
        failure = std::current_exception();
    }
    // The part may have been destroyed during the wait, so no member may be used before this
    // check.
    if (!self)
        co_return;
    paging.SetBusy(false);
    std::exception_ptr unexpected;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            if (error.Kind() == Platform::ErrorKind::Cancelled) {
            } else if (PageEditReported(error)) {
                if (!m_shutDown)
                    m_host.Status(PageEditOpenFailedPrefix + error.Message());
            } else {
                unexpected = failure;
            }
        } catch (...) {
            unexpected = failure;
        }
    } else if (edit && !m_shutDown && !m_closeInputBlocked && m_host.Model->Generation() == generation
               && paging.CurrentPage() && *paging.CurrentPage() == page) {
        Begin(*edit, false);
        // Needs the edit that Begin has just opened: an earlier run's text is laid over the page
        // as a change.
        ApplySaved();
        const PageEdit opened = *edit;
        // The focus moves once the editor has been laid out and shown.
        QTimer::singleShot(0, this, [this, opened] {
            // By the time the timer fires the edit may be closed or another one open, so the focus
            // moves only if the same edit is current. The timer is bound to this part and is
            // dropped with it.
            if (!m_shutDown && m_edits.Current() && *m_edits.Current() == opened)
                FocusEditor();
        });
        m_host.Status(EditHintStatus);
    }
    if (!m_shutDown)
        m_host.Changed();
    // Rethrown last, after the busy flag and the buttons have been put right, and left to whoever
    // awaits the task.
    if (unexpected)
        std::rethrow_exception(unexpected);
}

QCoro::Task<> LogPageEditMode::EndAsync()
{
    if (m_shutDown || !m_edits.Current())
        co_return;
    // Copied before Clear, which closes the edit that holds the offset.
    const FileOffset from = m_edits.Current()->From;
    Clear();
    QPointer<LogPageEditMode> self(this);
    co_await m_host.ShowPageAt(from);
    if (self && !m_shutDown)
        m_host.Changed();
}

void LogPageEditMode::CancelCommand()
{
    // During a save this only asks it to stop. SaveAsync does the cleaning up when it resumes, and
    // the edit stays open with its text.
    if (m_edits.Saving()) {
        m_edits.StopSave();
        return;
    }
    // A paged editor has no reading mode to return to, so its page goes back to the original text
    // and stays open.
    if (m_host.EditsPages && m_edits.Current()) {
        Discard();
        m_host.Status(EditHintStatus);
        return;
    }
    m_host.Launch(EndAsync());
}

QCoro::Task<> LogPageEditMode::SaveAsync()
{
    if (m_shutDown || m_host.Paging->Busy() || m_edits.Saving() || !m_edits.Current() || !m_editor)
        co_return;
    const QString text = m_editor->Document()->Text();
    // Unchanged text is not written. A log view leaves the edit as after a save, while a paged
    // editor stays where it is.
    if (text == m_edits.Current()->Original) {
        if (!m_host.EditsPages)
            co_await EndAsync();
        co_return;
    }
    QPointer<LogPageEditMode> self(this);
    // Caret and focus are noted before the controls change: hiding the focused save button would
    // move the focus elsewhere.
    const std::int32_t caret = m_editor->TextArea()->Caret().Offset();
    const QWidget* focused = QApplication::focusWidget();
    const bool focus = focused != nullptr && m_host.View != nullptr && m_host.View->isAncestorOf(focused);
    // Stopped by "Остановить сохранение" and by the view's end (Shutdown stops it too).
    const std::shared_ptr<std::stop_source> source = m_edits.BeginSave();
    // The save's own source does not follow Lifetime by itself, so a stop requested earlier is
    // passed on by hand.
    if (m_host.Lifetime.stop_requested())
        source->request_stop();
    // Typing is held off while the save runs, so the editor keeps showing the text that is being
    // written.
    m_editor->SetIsReadOnly(true);
    m_host.Changed();
    m_host.Status(PageSavingStatus);

    const QString path = m_host.Model->Path();
    const QString staging = LogPageEditing::StagingPath(path);
    const PageEdit edit = *m_edits.Current();
    const bool draft = m_host.DraftCopy;
    const std::stop_token token = source->get_token();
    std::optional<QString> digest;
    std::exception_ptr failure;
    // A draft copy's staged file stays this save's, held as a live writer's, until removed below.
    auto stagingHold = std::make_shared<Platform::UniqueFd>();
    auto stage = [&digest, path, edit, text, staging, draft, token, stagingHold] {
        digest = LogPageEditing::StageEditedPage(path, edit, text, staging, draft, token, stagingHold.get());
    };
    try {
        co_await Platform::RunOnPool(stage);
    } catch (...) {
        failure = std::current_exception();
    }
    bool saved = false;
    // If the part is gone there is no one to hand the page to; the code below still clears up a
    // draft's staged file.
    if (!failure && self) {
        try {
            if (draft) {
                // Staging may finish just as a stop is asked for. A draft has not been handed over
                // yet, so it can still be cancelled here.
                Platform::ThrowIfCancellationRequested(token);
                if (!m_draftPageSaver)
                    Platform::ThrowError(Platform::ErrorKind::InputOutput, QStringLiteral("Черновик недоступен для сохранения."));
                // The saver is copied and its task named, so both stay alive while it runs, even
                // if another saver is set or this part is destroyed in between.
                const DraftPageSaver saver = m_draftPageSaver;
                QCoro::Task<> handOver = saver(staging, digest.value_or(QString()), edit.From, caret, focus, token);
                co_await std::move(handOver);
            } else {
                m_host.FileReplaced();
            }
            saved = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A draft copy's staged file is this save's own until the end; a replacement's staged
    // name is gone, or holds what a failed replacement kept, which is never deleted here.
    if (draft)
        Platform::TryRemoveFile(staging);
    *stagingHold = Platform::UniqueFd();
    if (!self)
        co_return;
    // Ends the saving state before the controls are refreshed, so that they no longer offer to
    // stop the save.
    m_edits.EndSave();
    if (!m_shutDown) {
        // After a failed or stopped save the edit is still open, and the user can go on typing or
        // try again.
        if (m_editor && m_edits.Current())
            m_editor->SetIsReadOnly(false);
        m_host.Changed();
    }

    if (saved && !m_shutDown) {
        // A replaced file is shown again from the edit's start. A draft copy's edit is not ended
        // here; what becomes of it is left to the saver.
        if (!draft)
            co_await EndAsync();
        // Showing the page is another wait, so the part has to be checked once more.
        if (!self || m_shutDown)
            co_return;
        m_host.Saved();
        m_host.Status(PageSavedStatus);
        co_return;
    }
    if (!failure || m_shutDown)
        co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const Platform::Error& error) {
        // A stopped save is told in the status line, while a cancelled opening passes without a
        // word.
        if (error.Kind() == Platform::ErrorKind::Cancelled) {
            m_host.Status(PageSaveCancelledStatus);
        } else if (PageEditReported(error)) {
            m_host.Status(PageSaveFailedPrefix + error.Message());
        } else {
            throw;
        }
    }
}

// Each call that returns true must be matched by EndModeSwitch, which releases the busy flag taken
// here.
bool LogPageEditMode::TryBeginModeSwitch()
{
    if (m_shutDown || m_closeInputBlocked || m_host.Paging->Busy() || m_edits.Saving())
        return false;
    m_host.Paging->SetBusy(true);
    if (m_edits.Current() && m_editor)
        m_editor->setEnabled(false);
    m_host.Changed();
    return true;
}

void LogPageEditMode::EndModeSwitch()
{
    if (m_shutDown)
        return;
    m_host.Paging->SetBusy(false);
    if (m_edits.Current() && m_editor) {
        // If the window began to close during the switch, the block found the editor already
        // disabled and noted that. Noting true instead lets the editor come back when the block is
        // lifted; enabling it now would break the block.
        if (m_closeInputBlocked)
            m_savedEditorEnabled = true;
        else
            m_editor->setEnabled(true);
    }
    m_host.Changed();
}

void LogPageEditMode::SetCloseInputBlocked(bool blocked)
{
    if (blocked) {
        // A second block would find the editor disabled by the first and overwrite the noted state
        // with false.
        if (m_closeInputBlocked)
            return;
        m_closeInputBlocked = true;
        if (m_editor) {
            m_savedEditorEnabled = m_editor->isEnabled();
            m_editor->setEnabled(false);
        }
        return;
    }
    if (!m_closeInputBlocked)
        return;
    m_closeInputBlocked = false;
    if (m_editor)
        m_editor->setEnabled(m_savedEditorEnabled ? *m_savedEditorEnabled
                                                  : (!m_host.Paging->Busy() && m_edits.Current().has_value() && !m_edits.Saving()));
    m_savedEditorEnabled.reset();
}

std::optional<PendingPageEdit> LogPageEditMode::CapturePending() const
{
    if (IsOpen() && m_editor)
        return m_edits.CapturePending(m_editor->Document()->Text(), m_editor->TextArea()->Caret().Offset());
    // Without an open edit, an earlier run's edit that has not been taken up yet is returned, so
    // it is carried on to the next capture.
    return m_edits.Saved();
}

QCoro::Task<> LogPageEditMode::ResumeSavedAsync()
{
    // The first page was read at the edit's start. A paged editor opens it by itself; a log
    // view opens it here (a console's output is never edited).
    if (m_shutDown || !m_edits.Saved() || m_host.EditsPages)
        co_return;
    QPointer<LogPageEditMode> self(this);
    if (!m_host.Console && !IsOpen())
        co_await OpenLoadedPageAsync();
    // When the edit could not be opened there, its text is kept as a draft.
    if (self && !m_shutDown && m_edits.Saved()) {
        const QString text = m_edits.TakeSaved()->Text;
        if (m_draftKeeper)
            m_draftKeeper(text);
    }
}

void LogPageEditMode::ApplySaved()
{
    if (!m_editor)
        return;
    const std::optional<LogPageEdits::SavedReturn> taken = m_edits.TakeSavedForOpenEdit();
    if (!taken)
        return;
    const PendingPageEdit& saved = taken->Edit;
    if (!taken->SamePage) {
        // The page is no longer the text that was edited: the edit is kept as a draft.
        if (m_draftKeeper)
            m_draftKeeper(saved.Text);
        return;
    }
    // One change over the page's text: the editor is dirty, and undo leads back to the page.
    TextEdit::TextDocument* document = m_editor->Document();
    document->Replace(0, document->TextLength(), saved.Text);
    // Set after the text, because the offset is clamped to the current length: caret 110 of a
    // saved text of 120 would be cut to 80 on a page of 80 characters.
    RestoreCaret(saved.Caret, false);
}

bool LogPageEditMode::ExitForExternalRefresh()
{
    if (!IsOpen())
        return false;
    bool handedOver = false;
    // Read before Clear, which puts an empty document into the editor.
    const QString text = m_editor ? m_editor->Document()->Text() : QString();
    // Text equal to the page's original holds no work to keep, so the edit closes and false is
    // returned, as it is without a keeper.
    if (m_edits.Current() && text != m_edits.Current()->Original && m_draftKeeper) {
        m_draftKeeper(text);
        handedOver = true;
    }
    Clear();
    m_host.Changed();
    return handedOver;
}

} // namespace Velkaris::Demo::Logs
