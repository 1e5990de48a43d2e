// The password dialog of encrypted tab files, with its masked boxes.

#include "tabs/PasswordDialog.h"

#include "ui/FocusStyle.h"
#include "ui/FocusTheme.h"
#include "ui/DialogAnswer.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Velkaris::Demo {

namespace {

// The application's look, with the bullet as the mask of password boxes.
class PasswordBulletStyle final : public FocusStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // Other hints go on to the base style, so a box with this style keeps the application's
        // look apart from its mask.
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x25CF;
        return FocusStyle::styleHint(hint, option, widget, returnData);
    }
};

PasswordBulletStyle* PasswordBoxStyle()
{
    // One for the process, owned by the application object; widgets never own their style.
    static QPointer<PasswordBulletStyle> style;
    // The QPointer turns null when the application object that owned the style is destroyed, so a
    // later application in the same process gets a new one.
    if (!style) {
        style = new PasswordBulletStyle();
        style->setParent(qApp);
    }
    return style.data();
}

// Undo and redo would bring back what was typed over; a secret box keeps no history.
class PasswordKeyFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Both events matter. Qt sends ShortcutOverride first, and accepting it keeps a
        // window-wide undo or redo shortcut from taking the key; the KeyPress that follows is then
        // swallowed before the line edit can act on it.
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)) {
                event->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

PasswordDialog::Asker& PasswordDialogAsker()
{
    // An empty function means that the real dialog is shown, so SetAsker with an empty Asker
    // brings it back.
    static PasswordDialog::Asker asker;
    return asker;
}

} // namespace

QString PasswordDialog::InformationText(bool encrypt, const QString& hint)
{
    if (encrypt)
        return QStringLiteral(
            "После записи новой копии .vke исходная вкладка закроется, а её запись и черновики будут удалены из "
            "истории. Исходный файл на диске не изменится. Отдельно сохранённые версии и копии не шифруются и не "
            "удаляются.\n\nРекомендуется длинный уникальный пароль. Подсказку видно без пароля: не помещайте в неё "
            "секреты.");
    if (hint.isEmpty())
        return NoHintText;
    return HintIntro + hint;
}

// Returns the text of the first rule broken, or none when the input is accepted. Decryption needs
// only a password that is not empty; the repeat and the hint are checked for encryption alone, so
// the caller may pass empty strings for them.
std::optional<QString> PasswordDialog::Check(bool encrypt, const QString& password, const QString& repeat,
                                             const QString& hint)
{
    if (password.isEmpty())
        return encrypt ? QStringLiteral("Введите пароль для шифрования.")
                       : QStringLiteral("Введите пароль для расшифровки.");
    if (!encrypt)
        return std::nullopt;
    if (password != repeat)
        return QStringLiteral("Пароли не совпадают.");
    // The limit is on UTF-8 bytes, not characters: 600 Cyrillic letters take 1200 bytes and are
    // refused, while 600 Latin letters take 600 and pass.
    if (hint.toUtf8().size() > MaxHintBytes)
        return QStringLiteral("Подсказка не должна превышать 1024 байта в UTF-8.");
    return std::nullopt;
}

QLineEdit* PasswordDialog::MakeSecretBox(const QString& placeholder)
{
    auto* box = new QLineEdit();
    box->setStyle(PasswordBoxStyle());
    box->setEchoMode(QLineEdit::Password);
    box->setPlaceholderText(placeholder);
    box->setAccessibleName(placeholder);
    // The standard context menu has its own undo and redo entries, which the key filter would not
    // see.
    box->setContextMenuPolicy(Qt::NoContextMenu);
    // The box is the filter's parent, so the filter lives as long as the box it watches.
    box->installEventFilter(new PasswordKeyFilter(box));
    return box;
}

void PasswordDialog::WipeBox(QLineEdit* box)
{
    if (!box)
        return;
    // The control keeps its text in one buffer; writing as many characters over it reuses it.
    box->setText(QString(box->text().size(), QChar(u'\0')));
    box->clear();
}

// Filling through non-const iterators detaches a string that shares its data, so pass a string
// that holds the only reference; otherwise the zeros go into a new copy.
void PasswordDialog::WipeText(QString& text)
{
    if (!text.isEmpty())
        std::fill(text.begin(), text.end(), QChar(u'\0'));
    text.clear();
}

void PasswordDialog::SetAsker(Asker asker)
{
    PasswordDialogAsker() = std::move(asker);
}

QCoro::Task<std::optional<PasswordAnswer>> PasswordDialog::AskEncryptionPasswordAsync(QWidget* owner, bool encrypt,
                                                                                       QString hint,
                                                                                       std::optional<QString> error)
{
    // An installed asker replaces the whole dialog, including Check(), so its answer goes to the
    // caller as it is.
    if (const Asker& asker = PasswordDialogAsker()) {
        QCoro::Task<std::optional<PasswordAnswer>> answer = asker(owner, encrypt, hint, error);
        co_return co_await std::move(answer);
    }
    auto* information = new QLabel(InformationText(encrypt, hint));
    information->setObjectName(QStringLiteral("PasswordInformation"));
    information->setWordWrap(true);
    // The hint is part of this text; as plain text, a hint such as "<b>1</b>" is shown letter by
    // letter and not read as markup.
    information->setTextFormat(Qt::PlainText);
    QLineEdit* password = MakeSecretBox(QStringLiteral("Пароль"));
    password->setObjectName(QStringLiteral("PasswordBox"));
    QLineEdit* repeat = nullptr;
    QLineEdit* hintBox = nullptr;
    QList<QWidget*> controls{information, password};
    if (encrypt) {
        repeat = MakeSecretBox(QStringLiteral("Повторите пароль"));
        repeat->setObjectName(QStringLiteral("PasswordRepeatBox"));
        hintBox = new QLineEdit();
        hintBox->setObjectName(QStringLiteral("PasswordHintBox"));
        hintBox->setPlaceholderText(QStringLiteral("Подсказка (необязательно)"));
        hintBox->setAccessibleName(QStringLiteral("Подсказка (необязательно)"));
        // This limit counts UTF-16 units and merely stops overlong typing early; a hint that fits
        // here can still be too long in UTF-8, which Check() decides on confirming.
        hintBox->setMaxLength(MaxHintBytes);
        controls.append(repeat);
        controls.append(hintBox);
    }
    auto* message = new QLabel(error.value_or(QString()));
    message->setObjectName(QStringLiteral("PasswordMessage"));
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    message->setAccessibleName(error.value_or(QString()));
    // Room for a message from the start, so the dialog's size leaves the buttons in view.
    message->setMinimumHeight(message->fontMetrics().lineSpacing() * 2);
    QPalette palette = message->palette();
    palette.setColor(QPalette::WindowText, FocusTheme::State().Danger.Color());
    message->setPalette(palette);
    controls.append(message);
    auto* cancel = MainWindow::FocusButton(new QPushButton(QStringLiteral("Отмена")), false);
    cancel->setObjectName(QStringLiteral("PasswordCancel"));
    auto* confirm = MainWindow::FocusButton(
        new QPushButton(encrypt ? QStringLiteral("Зашифровать") : QStringLiteral("Расшифровать")), true);
    confirm->setObjectName(QStringLiteral("PasswordConfirm"));
    // With auto-default off, Enter goes to the confirm button even while the cancel button has the
    // focus.
    cancel->setAutoDefault(false);
    confirm->setAutoDefault(false);
    confirm->setDefault(true);
    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel(controls);
    auto* row = MainWindow::Row({cancel, confirm});
    panel->addWidget(row, 0, Qt::AlignRight);
    content->setLayout(panel);
    QPointer<QDialog> dialog = MainWindow::Dialog(encrypt ? EncryptTitle : DecryptTitle, content, 490, true, owner);
    dialog->setObjectName(QStringLiteral("PasswordDialog"));
    // Window modality blocks only the owner's windows, so without an owner the dialog has to block
    // the whole application.
    dialog->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), [dialog] {
        if (dialog)
            dialog->reject();
    });
    // The dialog closes only on input that passes Check(); a refusal is shown in the message label
    // and the typed text stays for correction. The accessible name follows the text, so a screen
    // reader gets the same message.
    QObject::connect(confirm, &QPushButton::clicked, dialog.data(), [=] {
        const std::optional<QString> refusal =
            Check(encrypt, password->text(), repeat ? repeat->text() : QString(), hintBox ? hintBox->text() : QString());
        if (refusal) {
            message->setText(*refusal);
            message->setAccessibleName(*refusal);
            return;
        }
        if (dialog)
            dialog->accept();
    });
    std::optional<PasswordAnswer> result;
    dialog->show();
    password->setFocus(Qt::OtherFocusReason);
    DialogAnswer answered{dialog};
    const int answer = co_await answered;
    // When the dialog was destroyed during the wait, the box pointers dangle; nothing is read then
    // and the result stays none, as for a cancel.
    if (dialog) {
        // The answer has to be taken before the boxes are wiped below. For decryption there is no
        // hint box and the answer's hint is empty.
        if (answer == QDialog::Accepted)
            result = PasswordAnswer{password->text(), hintBox ? hintBox->text() : QString()};
        // Whatever the answer, the secrets leave the boxes before the dialog goes.
        WipeBox(password);
        // Null for decryption, which WipeBox accepts.
        WipeBox(repeat);
        dialog->deleteLater();
    }
    co_return result;
}

} // namespace Velkaris::Demo
