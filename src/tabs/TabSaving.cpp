/*
 * Writes the selected tab's text to its own file or to a picked one. SaveAsync leaves pending page
 * edits to the log view and otherwise keeps the Saving flag raised around SaveEditorAsync. That
 * method settles the target, records the version being replaced, writes a snapshot on the pool and
 * brings the document's views up to date. The file's stamp travels from the choice of target to
 * the write as the state the write expects. The tab is looked up again after waits, and the picker
 * and the UTF-8 question can be replaced by callbacks.
 */
#include "tabs/TabSaving.h"

#include "documents/DocumentFiles.h"
#include "documents/EncryptedTabFile.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "storage/VersionHistory.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentFileState.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "tabs/RecoveryTabs.h"
#include "tabs/TabHeader.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "ui/StyleClasses.h"
#include "ui/DialogAnswer.h"
#include "window/WorkspaceSession.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

#include <sys/stat.h>

namespace Velkaris::Demo {

namespace {

// Whether anything (a file, a folder, a dangling link) has the name: such a target is
// replaced only under its stamp.
bool NameExists(const QString& path)
{
    // stat would follow a link and report a dangling one as missing; lstat looks at the link
    // itself.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The refusal's message and the question; "Сохранить в UTF-8" writes, anything else
// (the other button, Escape, closing the dialog) leaves the file as it is.
QDialog* BuildUtf8Question(MainWindow& window, const QString& message, QPushButton*& save)
{
    auto* text = new QLabel(message + QStringLiteral("\n\n") + TabSaving::Utf8QuestionText);
    text->setObjectName(QStringLiteral("SaveInUtf8Text"));
    text->setWordWrap(true);
    save = MainWindow::Button(QStringLiteral("Сохранить в UTF-8"), nullptr);
    save->setObjectName(QStringLiteral("SaveInUtf8"));
    QPushButton* cancel = MainWindow::Button(QStringLiteral("Отмена"), nullptr);
    cancel->setObjectName(QStringLiteral("SaveInUtf8Cancel"));
    StyleClasses::Add(cancel, StyleClass::FocusQuiet);
    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel({text});
    panel->addWidget(MainWindow::Row({cancel, save}));
    content->setLayout(panel);
    QDialog* dialog = MainWindow::Dialog(TabSaving::Utf8QuestionTitle, content, 460, false, &window);
    dialog->setObjectName(QStringLiteral("SaveInUtf8Dialog"));
    // Neither button becomes the dialog's default, not even on taking the focus, so Enter pressed
    // elsewhere in the dialog does not start a write.
    for (QPushButton* button : {cancel, save}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Accepted); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    return dialog;
}

} // namespace

// Passes over the home page, a missing tab and a tab being saved or closed without a message.
// Failures of the save itself reach the caller as exceptions.
QCoro::Task<> TabSaving::SaveAsync(bool saveAs)
{
    MainWindow& window = m_tabs.Window();
    if (window.HomeShown())
        co_return;
    MainWindow::WorkTab* tab = window.SelectedIn(window.ActiveGroup());
    if (!tab || tab->IsSaving() || tab->IsBusy)
        co_return;
    // A pending page edit is saved by the log view in place. Save As has no route for it and
    // returns without doing anything.
    if (auto view = TabLogView(*tab); view && view->HasPendingEdit()) {
        if (!saveAs)
            co_await view->SavePageEditAsync();
        co_return;
    }
    if (!tab->Editor)
        co_return;
    // Views of one document share its file, so a save running in another view stops this one; two
    // writes would otherwise compete for the same path and stamp.
    for (const EditorAttachment::View& view : m_tabs.Editors().DocumentViews(tab))
        if (view.second->IsSaving())
            co_return;
    DocumentContentFor(*tab).Saving = true;
    // The flag goes whatever the outcome, on the tab if it is still there.
    struct ClearSaving
    {
        // Held as a TabRef because the tab may be gone when the destructor runs. The object lives
        // in the coroutine frame, so it is destroyed on return and on exception alike.
        TabRef Tab;
        ~ClearSaving()
        {
            if (MainWindow::WorkTab* saved = Tab.Get())
                DocumentContentFor(*saved).Saving = false;
        }
    } clear{tab};
    co_await SaveEditorAsync(tab, tab->Editor.data(), saveAs);
}

// Before the write, a tab or window that vanishes ends the save with the file unchanged. If that
// happens during the write, the file may be written but no tab is updated. Errors are thrown,
// except for trouble with versions and recent files, which is only added to the final status.
QCoro::Task<> TabSaving::SaveEditorAsync(TabRef ref, TextEdit::TextEditor* editor, bool saveAs)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    const std::stop_token token = window.WindowToken();
    // The saving tab while the window is open and the tab one of its tabs; else null.
    auto stillHere = [this, self, ref]() -> MainWindow::WorkTab* {
        // The window pointer is tested before m_tabs is used, so this may be called after any
        // wait.
        return self && !self->IsClosed() ? m_tabs.CurrentTab(ref) : nullptr;
    };
    MainWindow::WorkTab* tab = stillHere();
    if (!tab)
        co_return;

    std::optional<QString> target = tab->Path;
    // The state the file must still be in when it is written. Empty means that no earlier state is
    // known.
    std::optional<FileStamp> expected = TabFile(*tab).Stamp;
    if (!saveAs && target) {
        EncryptedTabFile::EnsurePlaintextTarget(*target);
    } else {
        const QString suggested = tab->Path ? QFileInfo(*tab->Path).fileName() : UntitledFileName;
        const std::optional<QString> picked = co_await PickAsync(suggested);
        // The picker waits for the user, and the tab may have been closed in that time.
        tab = stillHere();
        if (!picked || !tab)
            co_return;
        EncryptedTabFile::EnsurePlaintextTarget(*picked);
        const QString full = Platform::FullPath(*picked);
        // Picking the tab's own file again must not refresh the stamp: a new capture would accept
        // a change another program made since the tab read the file, and the write would cover it.
        if (target && Platform::SamePath(full, *target) && expected) {
            // The tab's own file: the stamp it read or wrote stays the expected one.
        } else if (!NameExists(full)) {
            // Still holds the stamp of the tab's old file, which says nothing about a name that
            // does not exist yet.
            expected.reset();
        } else {
            // The file chosen for overwriting must not change until it is written.
            std::optional<FileStamp> captured;
            auto capture = [&captured, full, token] { captured = FileStamp::Capture(full, token); };
            co_await Platform::RunOnPool(capture);
            // Keeps a cancelled capture from going on with an empty stamp, which would look like a
            // target with no earlier state.
            Platform::ThrowIfCancellationRequested(token);
            tab = stillHere();
            if (!tab)
                co_return;
            expected = captured;
        }
        target = full;
    }

    // An untitled tab counts as changed, since it had no path before.
    const bool pathChanged = !tab->Path || !Platform::SamePath(*target, *tab->Path);
    // Overwriting a file that another tab shows would leave that tab with an outdated text and
    // stamp.
    if (pathChanged && OpenInOtherTab(tab, *target))
        throw Platform::Error(Platform::ErrorKind::InputOutput, OpenElsewhereMessage);

    // What is written: the text as it is now; typing during the write stays unsaved.
    std::shared_ptr<TextEdit::TextDocument> document = tab->Document;
    // The waits above may have given the tab another document or the editor another text; then
    // this save no longer has a clear source.
    if (!document || editor->Document() != document.get())
        co_return;
    const TextEdit::TextSnapshot snapshot = document->CreateSnapshot();
    const QString text = snapshot.Text();
    Editor::EditorFileFormat format = TabFormat(*tab);
    // The encoding of the bytes on disk now, needed to record the old version: the override first,
    // then the tab's format. For a different file it is unknown and stays empty.
    const std::optional<TextEncodingKind> diskEncoding =
        pathChanged ? std::nullopt
                    : std::optional<TextEncodingKind>(TabFile(*tab).EncodingOverride.value_or(format.Encoding));

    std::optional<QString> firstVersionError;
    // Only a file with a known stamp has earlier content to record. A failure here is reported at
    // the end and does not stop the save.
    if (expected) {
        // Desktop icons keep their place by path on Linux: nothing to capture around the write.
        firstVersionError = co_await CaptureVersionAsync(*target, diskEncoding, *expected);
        tab = stillHere();
        if (!tab)
            co_return;
    }
    // Runs after the snapshot was taken, so changes to the document made during it are not part of
    // this write.
    if (BeforeWrite) {
        QCoro::Task<> hook = BeforeWrite();
        co_await std::move(hook);
        tab = stillHere();
        if (!tab)
            co_return;
    }
    std::optional<FileStamp> written;
    const QString targetPath = *target;
    const LineEndingMap endings = format.MixedEndings ? format.MixedEndings->ToMap() : LineEndingMap();
    // A character the encoding lacks fails the write before anything is written; when UTF-8
    // holds the whole text, the user may save in UTF-8 instead.
    std::exception_ptr unencodable;
    QString unencodableMessage;
    // The pool gets copies of what it reads. The results are captured by reference to locals of
    // this coroutine, which stay in place until the wait ends.
    auto write = [&written, &unencodable, &unencodableMessage, targetPath, text, format, expected, endings, token] {
        try {
            written = DocumentFiles::Save(targetPath, text, format.Encoding, format.Ending, expected, endings, token);
        } catch (const Platform::Error& error) {
            // Only a failure that UTF-8 can cure is kept: an Argument error for a text that does
            // not fit the tab's encoding but does fit UTF-8. Other errors go on as thrown.
            if (error.Kind() != Platform::ErrorKind::Argument || DocumentFiles::CanEncode(text, format.Encoding) ||
                !DocumentFiles::CanEncode(text, TextEncodingKind::Utf8))
                throw;
            // Kept for later because this code runs on the pool, while the question needs a dialog
            // on the UI thread.
            unencodable = std::current_exception();
            unencodableMessage = error.Message();
        }
    };
    co_await Platform::RunOnPool(write);
    tab = stillHere();
    if (!tab)
        co_return;
    bool encodingChanged = false;
    if (unencodable) {
        const bool toUtf8 = co_await AskUtf8Async(unencodableMessage);
        tab = stillHere();
        if (!tab)
            co_return;
        // Declining brings back the original error, so the save ends as it would have without the
        // question.
        if (!toUtf8)
            std::rethrow_exception(unencodable);
        // Changes only the local copy of the format. The tab takes it over after the second write
        // has succeeded, so a failure leaves the tab in its old encoding.
        format = Editor::EditorFileFormat::FromShared(TextEncodingKind::Utf8, format.Ending, format.MixedEndings);
        encodingChanged = true;
        auto writeUtf8 = [&written, targetPath, text, format, expected, endings, token] {
            written = DocumentFiles::Save(targetPath, text, format.Encoding, format.Ending, expected, endings, token);
        };
        co_await Platform::RunOnPool(writeUtf8);
        tab = stillHere();
        if (!tab)
            co_return;
    }
    const FileStamp stamp = *written;

    std::vector<EditorAttachment::View> views = m_tabs.Editors().DocumentViews(tab);
    bool ownDocument = false;
    if (pathChanged && views.size() > 1) {
        // The other windows keep showing the old file; the saving tab goes on with a copy.
        const EditorViewState view = RecoveryTabs::CaptureEditorView(tab);
        auto copy = std::make_shared<TextEdit::TextDocument>(document->Text());
        tab->Path = targetPath;
        if (encodingChanged)
            DocumentContentFor(*tab).Format = format;
        m_tabs.Editors().AttachEditor(tab, copy, false);
        RecoveryTabs::RestoreEditorView(tab, view);
        ownDocument = true;
        // The copy holds the text as it is now. If it differs from what was written, the user
        // typed during the write and the copy stays modified.
        if (copy->Text() == text)
            DocumentFileState::For(*copy, format)->MarkSaved();
    }
    tab->Path = targetPath;
    FileContent& onDisk = DocumentContentFor(*tab).File;
    onDisk.Stamp = stamp;
    onDisk.DiskSnapshot.reset();
    tab->LastActivated = window.Now();
    // After a change of path the list still names views of the old file, and those must not take
    // over the new stamp; only the saving tab remains.
    if (pathChanged || views.empty())
        views = {EditorAttachment::View{&window, tab}};

    std::shared_ptr<DocumentFileState> file = DocumentFileState::For(*tab->Document, format);
    // A separate copy was already judged by its text above. The snapshot belongs to the old
    // document, so its version cannot be compared with the copy's.
    if (!ownDocument) {
        // Every view of the document now shows a file in the encoding written.
        if (encodingChanged)
            file->SetFormat(format);
        // The versions tell whether the written text is still the current one: 12 written and 13
        // now means typing went on, and the later text is not saved.
        file->MarkSaved(snapshot, format, tab->Document->Version() == snapshot.Version());
    }
    for (const EditorAttachment::View& view : views) {
        MainWindow::WorkTab* shown = view.second;
        FileContent& shownFile = DocumentContentFor(*shown).File;
        // Each view takes the new stamp; with the old one its next save would expect a file state
        // that this write has just ended.
        shownFile.Stamp = stamp;
        shownFile.DiskSnapshot.reset();
        shownFile.EncodingOverride = format.Encoding;
        if (encodingChanged && shownFile.DiskEncoding)
            shownFile.DiskEncoding = format.Encoding;
        shownFile.DiskStatus.reset();
        DocumentContentFor(*shown).RestoredDirty = false;
        // Follows the shared saved state, and an unknown state counts as modified.
        shown->Dirty = !file->SavedState().value_or(false);
        // The view may be in another window, so that window refreshes its header.
        view.first->UpdateTab(shown);
    }
    m_tabs.Watching().WatchEditorFile(tab);
    // A new name may make the text JSON (or stop it being JSON): colouring, folds and the check follow.
    if (pathChanged && tab->Editor) {
        TabHeader::SetSyntax(*tab->Editor, tab->Path);
        m_tabs.Json().ScheduleJsonValidation(tab);
    }

    // From here on the file is already written. If the window closes during these waits, only the
    // status text is lost.
    const std::optional<QString> recentError = co_await m_tabs.Open().RecordRecentAsync(ref);
    if (!self || self->IsClosed())
        co_return;
    // Records the content just written under its new stamp, whereas the first capture recorded
    // what was there before.
    const std::optional<QString> secondVersionError = co_await CaptureVersionAsync(targetPath, format.Encoding, stamp);
    if (!self || self->IsClosed())
        co_return;
    QString status = QStringLiteral("Сохранено · ") + targetPath;
    // One message is shown even if both captures failed, and the first has precedence.
    if (firstVersionError || secondVersionError)
        status += QStringLiteral(". Версию не удалось записать: ") + firstVersionError.value_or(secondVersionError.value_or(QString()));
    if (recentError)
        status += QStringLiteral(". ") + *recentError;
    window.SetStatus(status);
}

VersionHistory TabSaving::VersionStore() const
{
    const UserSettings& settings = m_tabs.Window().Session()->Settings;
    return VersionHistory::OpenDefault(settings.VersionFileLimitBytes, settings.VersionTotalLimitBytes);
}

// Returns the message of a user error and nothing on success, so a version store that cannot be
// written does not stop a save. Cancellation and other errors are thrown.
QCoro::Task<std::optional<QString>> TabSaving::CaptureVersionAsync(QString path, std::optional<TextEncodingKind> encoding,
                                                                   FileStamp stamp)
{
    const std::stop_token token = m_tabs.Window().WindowToken();
    const UserSettings& settings = m_tabs.Window().Session()->Settings;
    // The limits and the factory are copied here because the pool must not read settings or
    // members that the UI thread may change.
    const std::int64_t fileLimit = settings.VersionFileLimitBytes;
    const std::int64_t totalLimit = settings.VersionTotalLimitBytes;
    std::function<VersionHistory()> factory = StoreFactory;
    std::optional<QString> failure;
    auto capture = [&failure, factory, fileLimit, totalLimit, path, encoding, stamp, token] {
        try {
            const VersionHistory store = factory ? factory() : VersionHistory::OpenDefault(fileLimit, totalLimit);
            store.CaptureCore(path, encoding, stamp, token);
        } catch (const Platform::Error& error) {
            if (!error.IsUserError() || error.Kind() == Platform::ErrorKind::Cancelled)
                throw;
            failure = error.Message();
        }
    };
    co_await Platform::RunOnPool(capture);
    co_return failure;
}

// Utf8Question, when set, answers in place of the dialog. Only Accepted gives true; after any
// other end the caller rethrows the encoding error.
QCoro::Task<bool> TabSaving::AskUtf8Async(QString message)
{
    if (Utf8Question) {
        QCoro::Task<bool> answer = Utf8Question(message);
        co_return co_await std::move(answer);
    }
    QPushButton* save = nullptr;
    QPointer<QDialog> dialog = BuildUtf8Question(m_tabs.Window(), message, save);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    save->setFocus(Qt::OtherFocusReason);
    DialogAnswer answered{QPointer<QDialog>(dialog.data())};
    const int answer = co_await answered;
    if (dialog)
        dialog->deleteLater();
    co_return answer == QDialog::Accepted;
}

// Picker, when set, answers in place of the dialog. An empty result means no file was chosen, and
// the save then ends without a message.
QCoro::Task<std::optional<QString>> TabSaving::PickAsync(QString suggested)
{
    if (Picker) {
        QCoro::Task<std::optional<QString>> answer = Picker(suggested);
        co_return co_await std::move(answer);
    }
    MainWindow& window = m_tabs.Window();
    const MainWindow::FileType& files = MainWindow::TextFileType();
    QStringList filters;
    // Qt takes the patterns from the brackets, separated by spaces: a type named "Text" with *.txt
    // and *.log becomes "Text (*.txt *.log)".
    filters.append(files.Name + QStringLiteral(" (") + files.Patterns.join(u' ') + u')');
    filters.append(QStringLiteral("All (*)"));
    QPointer<QFileDialog> dialog = new QFileDialog(&window, PickerTitle);
    dialog->setObjectName(QStringLiteral("SaveFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setNameFilters(filters);
    dialog->selectFile(suggested);
    QCoro::Task<std::optional<QString>> picked = PickLocalFileAsync(dialog);
    co_return co_await std::move(picked);
}

// Looks through the open windows of the whole session, since the file may be shown in another one.
// The given tab is left out and tabs without a path cannot match. Only the other tab's path is
// made full here, so the path passed in must be full already.
bool TabSaving::OpenInOtherTab(const MainWindow::WorkTab* tab, const QString& path) const
{
    for (const QPointer<MainWindow>& window : m_tabs.Window().Session()->Windows) {
        if (!window || window->IsClosed())
            continue;
        for (const auto& [id, other] : window->TabsById())
            if (other.get() != tab && other->Path && Platform::SameTarget(Platform::FullPath(*other->Path), path))
                return true;
    }
    return false;
}

} // namespace Velkaris::Demo
