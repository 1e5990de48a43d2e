// The read-only viewer of a decrypted text.

#include "tabs/EncryptedViewer.h"

#include "editor/DragAutoScroll.h"
#include "tabs/PasswordDialog.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"
#include "ui/DialogAnswer.h"
#include "window/MainWindow.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace Velkaris::Demo {

namespace {

std::function<void(QWidget*, bool)>& EncryptedViewerHook()
{
    // Built on the first call and returned by reference, so SetHook assigns the very object
    // ShowDecryptedTextAsync later reads; until then it is empty and tests as false.
    static std::function<void(QWidget*, bool)> hook;
    return hook;
}

} // namespace

void EncryptedViewer::SetHook(std::function<void(QWidget* viewer, bool shown)> hook)
{
    EncryptedViewerHook() = std::move(hook);
}

QCoro::Task<> EncryptedViewer::ShowDecryptedTextAsync(QWidget* owner, QString text)
{
    auto document = std::make_shared<TextEdit::TextDocument>(text);
    // Must follow the line above: the document is built from this string, which holds nothing
    // worth showing afterwards.
    PasswordDialog::WipeText(text);
    auto* editor = new TextEdit::TextEditor();
    editor->setObjectName(QStringLiteral("DecryptedTabText"));
    editor->setAccessibleName(Title);
    // The editor gets a bare pointer; the shared pointer in this coroutine's frame keeps the
    // document alive across the wait below.
    editor->SetDocument(document.get());
    editor->SetIsReadOnly(true);
    editor->SetBackground(FocusTheme::State().Editor.Color());
    editor->SetForeground(FocusTheme::State().Text.Color());
    editor->SetFontSize(12);
    editor->SetWordWrap(false);
    const std::shared_ptr<Editor::SelectionAutoScroll> autoScroll =
        Editor::SelectionAutoScroll::Attach(*editor->TextArea());

    auto* notice = new QLabel(Notice);
    notice->setObjectName(QStringLiteral("DecryptedTextNotice"));
    notice->setWordWrap(true);
    auto* close = MainWindow::FocusButton(new QPushButton(QStringLiteral("Закрыть")), false);
    close->setObjectName(QStringLiteral("DecryptedTextClose"));
    // An auto-default button in a dialog can be pressed by Enter while the focus is elsewhere.
    close->setAutoDefault(false);
    auto* content = new QWidget();
    auto* panel = new QVBoxLayout(content);
    panel->setContentsMargins(10, 10, 10, 10);
    panel->setSpacing(10);
    panel->addWidget(notice);
    panel->addWidget(editor, 1);
    panel->addWidget(close, 0, Qt::AlignRight);
    // Guarded, because the dialog can be destroyed while the coroutine waits, for instance
    // together with its owner.
    QPointer<QDialog> dialog = MainWindow::Dialog(Title, content, 720, false, owner);
    dialog->setObjectName(QStringLiteral("DecryptedTextDialog"));
    dialog->resize(720, 480);
    if (owner) {
        const QRect frame = owner->frameGeometry();
        // Needs the size set just above: with the owner's centre at (800, 500), a 720 by 480
        // dialog moves to (440, 260).
        dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    // Window modality blocks the owner's window; with no owner there is none to block, so the
    // whole application is.
    dialog->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(close, &QPushButton::clicked, dialog.data(), [dialog] {
        if (dialog)
            dialog->reject();
    });
    QPointer<TextEdit::TextEditor> shownEditor(editor);
    dialog->show();
    editor->setFocus(Qt::OtherFocusReason);
    if (const auto& hook = EncryptedViewerHook())
        hook(dialog.data(), true);
    DialogAnswer closed{dialog};
    co_await closed;
    // The control lets go of the text before anything else happens; the document then goes
    // with the last reference to it, this frame's.
    const auto empty = std::make_shared<TextEdit::TextDocument>();
    // The swap comes before document.reset(), or the editor would be left pointing at a destroyed
    // document.
    if (shownEditor)
        shownEditor->SetDocument(empty.get());
    document.reset();
    if (dialog) {
        if (const auto& hook = EncryptedViewerHook())
            hook(dialog.data(), false);
        // The empty document must outlive the editor that shows it.
        QObject::connect(dialog.data(), &QObject::destroyed, [empty] {});
        // Deletion waits for the event loop, so the dialog is still whole while the hook and the
        // current call finish.
        dialog->deleteLater();
    }
}

} // namespace Velkaris::Demo
