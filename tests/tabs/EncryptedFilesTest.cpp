#include "TabsTestSupport.h"

#include "documents/EncryptedTabFile.h"
#include "tabs/EncryptedFiles.h"
#include "tabs/EncryptedViewer.h"
#include "tabs/PasswordDialog.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "platform/Errors.h"

#include <QDialog>
#include <QFile>
#include <QPushButton>

namespace Velkaris::Testing {
namespace {

using Demo::EncryptedFiles;
using Demo::EncryptedTabFile;
using Demo::EncryptedViewer;
using Demo::MainWindow;
using Demo::PasswordAnswer;
using Demo::PasswordDialog;

const QString WrongPassword = QStringLiteral("Неверный пароль или зашифрованный файл повреждён.");

class EncryptedFilesTest : public TabsTest
{
protected:
    ~EncryptedFilesTest() override
    {
        PasswordDialog::SetAsker(nullptr);
        EncryptedViewer::SetHook(nullptr);
    }

    QString WriteVke(const QString& name, const QString& text, const QString& password, const QString& hint)
    {
        return WriteText(name, EncryptedTabFile::Encrypt(text, password, hint));
    }

    // The dialog answers these passwords in turn (none: cancelled) and records what it was shown.
    struct Asked
    {
        QStringList Hints;
        std::vector<std::optional<QString>> Errors;
    };
    std::shared_ptr<Asked> ScriptPasswords(std::vector<std::optional<QString>> answers,
                                           std::function<void()> whileAsking = {})
    {
        auto asked = std::make_shared<Asked>();
        auto queue = std::make_shared<std::vector<std::optional<QString>>>(std::move(answers));
        PasswordDialog::SetAsker([asked, queue, whileAsking](QWidget*, bool encrypt, QString hint,
                                                              std::optional<QString> error)
                                     -> QCoro::Task<std::optional<PasswordAnswer>> {
            EXPECT_FALSE(encrypt);
            asked->Hints.append(hint);
            asked->Errors.push_back(error);
            if (whileAsking)
                whileAsking();
            if (queue->empty())
                co_return std::nullopt;
            const std::optional<QString> next = queue->front();
            queue->erase(queue->begin());
            if (!next)
                co_return std::nullopt;
            co_return PasswordAnswer{*next, QString()};
        });
        return asked;
    }
};

TEST_F(EncryptedFilesTest, EveryWrongPasswordAsksAgainWithTheErrorAndTheRightOneShowsTheText)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteVke("notes.vke", QStringLiteral("тайна\nвторая строка"), QStringLiteral("right"),
                                  QStringLiteral("кличка кота"));
    auto asked = ScriptPasswords({QStringLiteral("wrong"), QStringLiteral("Right"), QStringLiteral("right")});
    QStringList shown;
    TabsOf(window).Encrypted().Viewer = [&shown](QWidget*, QString text) -> QCoro::Task<> {
        shown.append(text);
        co_return;
    };
    const std::size_t tabsBefore = window->TabsById().size();
    Wait(TabsOf(window).Encrypted().DecryptTabPathAsync(path));
    EXPECT_EQ(asked->Hints, QStringList(3, QStringLiteral("кличка кота")));
    ASSERT_EQ(asked->Errors.size(), 3u);
    EXPECT_EQ(asked->Errors[0], std::nullopt);
    EXPECT_EQ(asked->Errors[1], WrongPassword);
    EXPECT_EQ(asked->Errors[2], WrongPassword);
    EXPECT_EQ(shown, QStringList{QStringLiteral("тайна\nвторая строка")});
    EXPECT_EQ(window->TabsById().size(), tabsBefore);
}

TEST_F(EncryptedFilesTest, EveryWayOfOpeningReachesThePasswordAndNeverATab)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteVke("open.VKE", QStringLiteral("x"), QStringLiteral("p"), QString());
    struct Case
    {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"the open pipeline (command line, drop, picker)",
         [&] { Wait(window->OpenPathsAsync(QStringList{path}, std::nullopt, std::nullopt)); }},
        {"the decrypt command's picker",
         [&] {
             TabsOf(window).Encrypted().Picker = [path]() -> QCoro::Task<std::optional<QString>> { co_return path; };
             Wait(window->DecryptTabFileAsync());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = ScriptPasswords({std::nullopt});
        c.open();
        EXPECT_EQ(asked->Hints, QStringList{QString()});
        EXPECT_TRUE(window->TabsById().empty());
    }
}

TEST_F(EncryptedFilesTest, AFileThatIsNotOursFailsBeforeAnyQuestion)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteText("plain.vke", "just text, not encrypted at all, long enough to have a header");
    auto asked = ScriptPasswords({QStringLiteral("p")});
    QString message;
    try {
        Wait(TabsOf(window).Encrypted().DecryptTabPathAsync(path));
    } catch (const Demo::Platform::Error& error) {
        message = error.Message();
    }
    EXPECT_EQ(message, QStringLiteral("Это не зашифрованный файл Velkaris версии 1 либо он повреждён."));
    EXPECT_TRUE(asked->Hints.isEmpty());
}

TEST_F(EncryptedFilesTest, AWindowClosedDuringTheQuestionShowsNothing)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteVke("gone.vke", QStringLiteral("secret"), QStringLiteral("p"), QString());
    QPointer<MainWindow> target(window);
    auto asked = ScriptPasswords({QStringLiteral("p")}, [target] {
        if (target)
            target->CloseWorkspaceContents();
    });
    int shown = 0;
    TabsOf(window).Encrypted().Viewer = [&shown](QWidget*, QString) -> QCoro::Task<> {
        ++shown;
        co_return;
    };
    Wait(TabsOf(window).Encrypted().DecryptTabPathAsync(path));
    EXPECT_EQ(asked->Hints.size(), 1);
    EXPECT_EQ(shown, 0);
}

TEST_F(EncryptedFilesTest, TheViewerIsReadOnlyAndLetsGoOfTheTextWhenItCloses)
{
    MainWindow* window = MakeWindow();
    QString shownText;
    bool readOnly = false;
    QString title;
    std::optional<QString> afterClose;
    EncryptedViewer::SetHook([&](QWidget* viewer, bool shown) {
        auto* editor = viewer->findChild<Velkaris::TextEdit::TextEditor*>(QStringLiteral("DecryptedTabText"));
        ASSERT_NE(editor, nullptr);
        if (shown) {
            title = viewer->windowTitle();
            shownText = editor->Document()->Text();
            readOnly = editor->IsReadOnly();
            viewer->findChild<QPushButton*>(QStringLiteral("DecryptedTextClose"))->click();
        } else {
            afterClose = editor->Document() ? editor->Document()->Text() : QString();
        }
    });
    Wait(EncryptedViewer::ShowDecryptedTextAsync(window, QStringLiteral("marker 7f3a")));
    EXPECT_EQ(title, QStringLiteral("Расшифрованный текст"));
    EXPECT_EQ(shownText, QStringLiteral("marker 7f3a"));
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(afterClose, QString());
}

} // namespace
} // namespace Velkaris::Testing
