#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QLineEdit;
class QWidget;

namespace Velkaris::Demo {

// What the password dialog gives back when confirmed. The holder wipes it after use.
struct PasswordAnswer
{
    QString Password;
    QString Hint;
};

// The modal dialog asking for the password of an encrypted tab file: when encrypting, twice
// and with an optional hint stored in the clear; when decrypting, once, below the file's hint
// and the previous attempt's error. It only collects and checks the input.
class PasswordDialog
{
public:
    static constexpr int MaxHintBytes = 1024;
    static inline const QString EncryptTitle = QStringLiteral("Зашифровать копию вкладки");
    static inline const QString DecryptTitle = QStringLiteral("Расшифровать файл");
    static inline const QString NoHintText = QStringLiteral("Подсказка не сохранена.");
    static inline const QString HintIntro = QStringLiteral("Подсказка из файла (ещё не проверена):\n");

    // The text above the boxes.
    static QString InformationText(bool encrypt, const QString& hint);
    // Why the input cannot be confirmed (none: it can).
    static std::optional<QString> Check(bool encrypt, const QString& password, const QString& repeat,
                                        const QString& hint);

    // Shows the dialog over the owner; none when it was cancelled or closed unconfirmed.
    static QCoro::Task<std::optional<PasswordAnswer>> AskEncryptionPasswordAsync(QWidget* owner, bool encrypt,
                                                                                  QString hint,
                                                                                  std::optional<QString> error);

    // A box for a secret: masked with "●", no undo, redo or context menu.
    static QLineEdit* MakeSecretBox(const QString& placeholder);
    // Overwrites the box's text before clearing it, so the secret does not linger in its buffer.
    static void WipeBox(QLineEdit* box);
    // Overwrites a string's characters in place, then empties it.
    static void WipeText(QString& text);

    // Replaces the dialog everywhere (tests answer it); none shows the dialog.
    using Asker = std::function<QCoro::Task<std::optional<PasswordAnswer>>(QWidget* owner, bool encrypt, QString hint,
                                                                           std::optional<QString> error)>;
    static void SetAsker(Asker asker);
};

} // namespace Velkaris::Demo
