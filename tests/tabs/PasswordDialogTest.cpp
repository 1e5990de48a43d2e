/*
 * Tests the password dialog in two ways: its static rules are called directly with plain strings,
 * and the dialog itself is opened and driven with simulated keys and clicks. RunDialog carries the
 * second way: it starts a coroutine that awaits the answer, pumps events until the dialog is
 * visible, hands it to the test's callback and pumps again until the coroutine has ended. The
 * callback copies what it sees into locals of the test, which are mostly compared after the dialog
 * is gone. An answer without a value stands for a cancelled dialog.
 */
#include "TabsTestSupport.h"

#include "tabs/PasswordDialog.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::PasswordAnswer;
using Demo::PasswordDialog;

// Finds the dialog by object name among the top-level widgets, since the awaiting call gives the
// tests no pointer to it. Requiring visibility keeps a hidden dialog from an earlier run from
// being taken for the next one; null means that none is shown.
QDialog* ShownPasswordDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("PasswordDialog") && widget->isVisible())
            return qobject_cast<QDialog*>(widget);
    return nullptr;
}

// Runs the real dialog; `act` works on it once it is shown and must end it.
std::optional<PasswordAnswer> RunDialog(MainWindow* window, bool encrypt, QString hint, std::optional<QString> error,
                                        const std::function<void(QDialog*)>& act)
{
    bool finished = false;
    std::optional<PasswordAnswer> result;
    // The lambda captures nothing and takes its inputs as parameters: a coroutine copies
    // parameters into its own frame, while captures would stay in the lambda object, which is gone
    // after this statement. The last two are references to the locals above, so this function has
    // to wait for the coroutine before it returns.
    [](MainWindow* owner, bool forEncrypt, QString fileHint, std::optional<QString> shownError, bool& done,
       std::optional<PasswordAnswer>& answer) -> QCoro::Task<> {
        answer = co_await PasswordDialog::AskEncryptionPasswordAsync(owner, forEncrypt, fileHint, shownError);
        // Raised after the answer is stored, so a set flag means that the result is final.
        done = true;
    }(window, encrypt, std::move(hint), std::move(error), finished, result);
    EXPECT_TRUE(ProcessEventsUntil([] { return ShownPasswordDialog() != nullptr; }));
    if (QDialog* dialog = ShownPasswordDialog())
        act(dialog);
    EXPECT_TRUE(ProcessEventsUntil([&] { return finished; }));
    return result;
}

TEST(PasswordDialogRules, TheFirstFailingCheckIsShown)
{
    // The letter takes two bytes in UTF-8: 512 of them are exactly 1,024 bytes and still accepted,
    // 513 are 1,026 and refused.
    const QString cyrillic512(512, QChar(u'ж'));
    const QString cyrillic513(513, QChar(u'ж'));
    struct Case
    {
        const char* name;
        bool encrypt;
        QString password, repeat, hint;
        std::optional<QString> refusal;
    };
    // Rows that break two rules at once fix the order of the checks: an empty password wins over a
    // differing repeat, and a differing repeat over a long hint. The last row has a differing
    // repeat and a 4,000-byte hint, yet passes, because only the password counts when decrypting.
    const Case cases[] = {
        {"empty password, encrypting", true, "", "", "", QStringLiteral("Введите пароль для шифрования.")},
        {"empty password, decrypting", false, "", "", "", QStringLiteral("Введите пароль для расшифровки.")},
        {"empty password before a mismatch", true, "", "x", "", QStringLiteral("Введите пароль для шифрования.")},
        {"the repeat differs", true, "secret", "Secret", "", QStringLiteral("Пароли не совпадают.")},
        {"a mismatch before a long hint", true, "a", "b", QString(1024, QChar(u'ж')),
         QStringLiteral("Пароли не совпадают.")},
        {"1,024 Cyrillic letters are 2,048 bytes", true, "a", "a", QString(1024, QChar(u'ж')),
         QStringLiteral("Подсказка не должна превышать 1024 байта в UTF-8.")},
        {"513 Cyrillic letters", true, "a", "a", cyrillic513,
         QStringLiteral("Подсказка не должна превышать 1024 байта в UTF-8.")},
        {"512 Cyrillic letters", true, "a", "a", cyrillic512, std::nullopt},
        {"spaces only", true, "   ", "   ", "", std::nullopt},
        {"decrypting ignores repeat and hint", false, "p", "other", QString(2000, QChar(u'ж')), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PasswordDialog::Check(c.encrypt, c.password, c.repeat, c.hint), c.refusal);
    }
    EXPECT_EQ(PasswordDialog::InformationText(false, QString()), QStringLiteral("Подсказка не сохранена."));
    EXPECT_EQ(PasswordDialog::InformationText(false, QStringLiteral("кот")),
              QStringLiteral("Подсказка из файла (ещё не проверена):\nкот"));
}

class PasswordDialogTest : public TabsTest
{
};

TEST_F(PasswordDialogTest, EncryptingRefusesAMismatchThenConfirmsWithEnterAndEmptiesItsBoxes)
{
    MainWindow* window = MakeWindow();
    QStringList passwordTexts;
    QString refusalShown;
    bool stayedOpen = false;
    const std::optional<PasswordAnswer> answer = RunDialog(window, true, QString(), std::nullopt, [&](QDialog* dialog) {
        auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("PasswordBox"));
        auto* repeat = dialog->findChild<QLineEdit*>(QStringLiteral("PasswordRepeatBox"));
        auto* hint = dialog->findChild<QLineEdit*>(QStringLiteral("PasswordHintBox"));
        ASSERT_TRUE(password && repeat && hint);
        // Records each text the password box takes on. The last entry then tells whether the
        // dialog emptied the box on its way out, without touching the box after the dialog has
        // ended.
        QObject::connect(password, &QLineEdit::textChanged, [&](const QString& text) { passwordTexts.append(text); });
        // The focus starts in the password box; the boxes mask with the bullet and keep no history.
        EXPECT_TRUE(ProcessEventsUntil([&] { return password->hasFocus() || QApplication::focusWidget() == password; }));
        for (QLineEdit* box : {password, repeat}) {
            EXPECT_EQ(box->echoMode(), QLineEdit::Password);
            EXPECT_EQ(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box), 0x25CF);
            EXPECT_EQ(box->contextMenuPolicy(), Qt::NoContextMenu);
        }
        // This limit counts UTF-16 units, not bytes: 1,024 Cyrillic letters fit the box but take
        // 2,048 bytes, so the byte check on confirming is still needed.
        EXPECT_EQ(hint->maxLength(), 1024);
        QTest::keyClicks(password, QStringLiteral("top secret"));
        // Backspace leaves "top secre". With a working history Ctrl+Z would bring the last letter
        // back, and Ctrl+Shift+Z covers redo; the text must stay the same after both.
        QTest::keyClick(password, Qt::Key_Backspace);
        QTest::keyClick(password, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(password->text(), QStringLiteral("top secre"));
        QTest::keyClick(password, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(password->text(), QStringLiteral("top secre"));
        password->setText(QStringLiteral("top secret"));
        repeat->setText(QStringLiteral("top secrets"));
        hint->setText(QStringLiteral("про кота"));
        QTest::keyClick(repeat, Qt::Key_Return);
        // Captured between the two Return presses, because the second one ends the dialog and with
        // it the refusal.
        stayedOpen = dialog->isVisible();
        refusalShown = dialog->findChild<QLabel*>(QStringLiteral("PasswordMessage"))->text();
        repeat->setText(QStringLiteral("top secret"));
        QTest::keyClick(repeat, Qt::Key_Return);
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(refusalShown, QStringLiteral("Пароли не совпадают."));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Password, QStringLiteral("top secret"));
    EXPECT_EQ(answer->Hint, QStringLiteral("про кота"));
    ASSERT_FALSE(passwordTexts.isEmpty());
    EXPECT_TRUE(passwordTexts.last().isEmpty());
}

// The dialog opens as tall as its wrapped texts need at its own width: no scroll bar.
TEST_F(PasswordDialogTest, OpensWithoutAScrollBar)
{
    MainWindow* window = MakeWindow();
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypting" : "decrypting");
        // Both start at values that fail the checks below, so a missing scroll area cannot pass
        // unnoticed.
        int range = -1;
        bool barShown = true;
        RunDialog(window, encrypt, QStringLiteral("про кота"), QStringLiteral("Неверный пароль или файл повреждён."),
                  [&](QDialog* dialog) {
                      auto* area = dialog->findChild<QScrollArea*>();
                      if (area) {
                          // Layout requests are posted, not handled at once. Delivering them and
                          // then the remaining events lets the geometry settle before the scroll
                          // bar is read; a maximum of 0 then means that the content fits.
                          QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                          QCoreApplication::processEvents();
                          range = area->verticalScrollBar()->maximum();
                          barShown = area->verticalScrollBar()->isVisible();
                      }
                      // Stands outside the check for the area, so the dialog ends in either case
                      // and RunDialog does not wait in vain.
                      dialog->findChild<QPushButton*>(QStringLiteral("PasswordCancel"))->click();
                  });
        EXPECT_EQ(range, 0);
        EXPECT_FALSE(barShown);
    }
}

TEST_F(PasswordDialogTest, DecryptingShowsTheHintAndTheErrorAndEscapeGivesNoAnswer)
{
    MainWindow* window = MakeWindow();
    struct Case
    {
        const char* name;
        QString hint;
        std::optional<QString> error;
        QString information;
    };
    const Case cases[] = {
        {"no hint, first try", QString(), std::nullopt, QStringLiteral("Подсказка не сохранена.")},
        {"a hint and the previous error", QStringLiteral("дата"),
         QStringLiteral("Неверный пароль или зашифрованный файл повреждён."),
         QStringLiteral("Подсказка из файла (ещё не проверена):\nдата")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString information, message, title;
        // Both start as true so that the checks fail if the callback never runs.
        bool repeatShown = true;
        bool hintShown = true;
        QString typed;
        const std::optional<PasswordAnswer> answer = RunDialog(window, false, c.hint, c.error, [&](QDialog* dialog) {
            title = dialog->windowTitle();
            information = dialog->findChild<QLabel*>(QStringLiteral("PasswordInformation"))->text();
            message = dialog->findChild<QLabel*>(QStringLiteral("PasswordMessage"))->text();
            repeatShown = dialog->findChild<QLineEdit*>(QStringLiteral("PasswordRepeatBox")) != nullptr;
            hintShown = dialog->findChild<QLineEdit*>(QStringLiteral("PasswordHintBox")) != nullptr;
            auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("PasswordBox"));
            // Text is typed first to show that Escape discards a password already entered instead
            // of returning it.
            QTest::keyClicks(password, QStringLiteral("guess"));
            QTest::keyClick(password, Qt::Key_Escape);
        });
        EXPECT_EQ(title, QStringLiteral("Расшифровать файл"));
        EXPECT_EQ(information, c.information);
        EXPECT_EQ(message, c.error.value_or(QString()));
        EXPECT_FALSE(repeatShown);
        EXPECT_FALSE(hintShown);
        EXPECT_FALSE(answer);
    }
    // An empty password is refused in the message line; a password gives it with an empty hint.
    QString refusal;
    const std::optional<PasswordAnswer> answer = RunDialog(window, false, QString(), std::nullopt, [&](QDialog* dialog) {
        // Confirming with the box still empty leaves the dialog open, so the same callback can
        // fill the box and confirm again.
        dialog->findChild<QPushButton*>(QStringLiteral("PasswordConfirm"))->click();
        refusal = dialog->findChild<QLabel*>(QStringLiteral("PasswordMessage"))->text();
        // A single space counts as a password: the input is not trimmed, and the answer returns it
        // unchanged.
        dialog->findChild<QLineEdit*>(QStringLiteral("PasswordBox"))->setText(QStringLiteral(" "));
        dialog->findChild<QPushButton*>(QStringLiteral("PasswordConfirm"))->click();
    });
    EXPECT_EQ(refusal, QStringLiteral("Введите пароль для расшифровки."));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Password, QStringLiteral(" "));
    EXPECT_EQ(answer->Hint, QString());
}

} // namespace
} // namespace Velkaris::Testing
