/*
 * Opens the file association dialog through a real window, answers it with button clicks, and
 * checks which extensions reach the registration callback and what the status line says
 * afterwards. The fixture installs callbacks that read and write its own members, and RunCommand
 * drives the whole path from command to finished coroutine. The last test leaves the dialog aside
 * and checks the file manager reveal through a similar replaceable callback.
 */
#include "WindowTestSupport.h"

#include "ui/DialogWindowChrome.h"
#include "window/FileAssociationsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFuture>
#include <QPushButton>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
namespace Associations = Demo::FileAssociationsDialog;
using Associations::ExtensionSet;

// The order counts: the first test compares the check box texts with this list as a sequence, not
// as a set.
const QStringList OfferedExtensions = {".log", ".txt", ".json", ".xml", ".jsonl", ".ndjson", ".cfg", ".ini", ".csv", ".md"};

class FileAssociationsDialogTest : public WindowTest
{
protected:
    FileAssociationsDialogTest()
    {
        // The callbacks capture this, so they must be replaced before the fixture is destroyed;
        // the destructor does that.
        Associations::SetRegistration({
            OfferedExtensions,
            [this] { return m_registered; },
            [this](const QString& executable, const ExtensionSet& chosen) {
                m_registrations.push_back(chosen);
                m_executable = executable;
            },
        });
    }
    ~FileAssociationsDialogTest() override { Associations::SetRegistration({}); }

    // Pumps events until a visible top-level dialog with the expected object name appears. The
    // result stays null if the wait ends without one, which RunCommand turns into a test failure.
    static QDialog* OpenDialog()
    {
        QDialog* found = nullptr;
        ProcessEventsUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget);
                    dialog && dialog->isVisible() && dialog->objectName() == QStringLiteral("FileAssociationsDialog"))
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }

    // Runs the command; `act` answers the dialog.
    void RunCommand(MainWindow* window, const std::function<void(QDialog&)>& act)
    {
        bool done = false;
        // The window and the flag go in as parameters because a coroutine keeps its parameters in
        // its own frame. Captures would live in the temporary lambda, which is gone after this
        // statement while the coroutine may still be waiting for the dialog.
        [](MainWindow* owner, bool& finished) -> QCoro::Task<> {
            co_await owner->GuardAsync([owner] { return Associations::RegisterAssociationsAsync(owner); });
            finished = true;
        }(window, done);
        QDialog* dialog = OpenDialog();
        // A failed ASSERT returns from this helper only; the calling test continues with its own
        // checks.
        ASSERT_TRUE(dialog);
        act(*dialog);
        ASSERT_TRUE(ProcessEventsUntil([&] { return done; }));
    }

    ExtensionSet m_registered = {".log", ".txt", ".json", ".xml"};
    // One entry per save, so the size tells a save with an empty set (1) from no save (0).
    std::vector<ExtensionSet> m_registrations;
    QString m_executable;
};

TEST_F(FileAssociationsDialogTest, OffersEveryTypeCheckedAsRegistered)
{
    MainWindow* window = MakeWindow();
    RunCommand(window, [](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Открытие файлов в Linux"));
        QStringList offered;
        QStringList checked;
        for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
            offered.append(box->text());
            if (box->isChecked())
                checked.append(box->text());
        }
        EXPECT_EQ(offered, OfferedExtensions);
        EXPECT_EQ(checked, (QStringList{".log", ".txt", ".json", ".xml"}));
        // Change the choice: ".md" on, ".txt" off, ".csv" undetermined (counts as off).
        dialog.findChild<QCheckBox*>(QStringLiteral("Association.md"))->setChecked(true);
        dialog.findChild<QCheckBox*>(QStringLiteral("Association.txt"))->setChecked(false);
        auto* csv = dialog.findChild<QCheckBox*>(QStringLiteral("Association.csv"));
        // Qt reports isChecked() as true for a partially checked box, so this catches a dialog
        // that reads isChecked() instead of comparing checkState() with Qt::Checked.
        csv->setTristate(true);
        csv->setCheckState(Qt::PartiallyChecked);
        dialog.findChild<QPushButton*>(QStringLiteral("FileAssociationsSave"))->click();
    });
    ASSERT_EQ(m_registrations.size(), 1u);
    // The four registered extensions lose ".txt" and gain ".md"; ".csv" stays out.
    EXPECT_EQ(m_registrations.front(), (ExtensionSet{".log", ".json", ".xml", ".md"}));
    EXPECT_FALSE(m_executable.isEmpty());
    EXPECT_EQ(window->StatusText(), QStringLiteral("Выберите приложение по умолчанию в параметрах системы."));
}

TEST_F(FileAssociationsDialogTest, EmptyChoiceRegistersCancelAndCaptionCloseDoNothing)
{
    MainWindow* window = MakeWindow();
    struct Case
    {
        const char* name;
        std::function<void(QDialog&)> act;
        bool registers;
    };
    const Case cases[] = {
        {"every box cleared", [](QDialog& dialog) {
             for (QCheckBox* box : dialog.findChildren<QCheckBox*>())
                 box->setChecked(false);
             dialog.findChild<QPushButton*>(QStringLiteral("FileAssociationsSave"))->click();
         }, true},
        {"Отмена", [](QDialog& dialog) {
             // ".md" starts unchecked, so there is a real change for the cancel to drop.
             dialog.findChild<QCheckBox*>(QStringLiteral("Association.md"))->setChecked(true);
             dialog.findChild<QPushButton*>(QStringLiteral("FileAssociationsCancel"))->click();
         }, false},
        {"caption close", [](QDialog& dialog) {
             dialog.findChild<QCheckBox*>(QStringLiteral("Association.md"))->setChecked(true);
             QPushButton* close = nullptr;
             for (QPushButton* button : dialog.findChildren<QPushButton*>())
                 if (button->accessibleName() == Demo::DialogWindowChrome::CloseName)
                     close = button;
             // On failure this leaves the lambda with the dialog unanswered, and the wait in
             // RunCommand then reports it as well.
             ASSERT_TRUE(close);
             close->click();
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one window and one fixture. Without this reset, the text left by the
        // saving case would fail the two that expect an empty status line.
        m_registrations.clear();
        window->SetStatus(QString());
        RunCommand(window, c.act);
        EXPECT_EQ(m_registrations.size(), c.registers ? 1u : 0u);
        if (c.registers) {
            EXPECT_EQ(m_registrations.front(), ExtensionSet{});
        }
        EXPECT_EQ(window->StatusText(),
                  c.registers ? QStringLiteral("Выберите приложение по умолчанию в параметрах системы.") : QString());
    }
}

TEST_F(FileAssociationsDialogTest, RegistrationFailureReachesTheStatusLine)
{
    Associations::SetRegistration({
        OfferedExtensions,
        [] { return ExtensionSet{".md"}; },
        [](const QString&, const ExtensionSet&) {
            // The error has to travel from the callback through RegisterAssociationsAsync into
            // GuardAsync. RunCommand waits for the line after GuardAsync, so the guard must
            // swallow the error as well as show its message.
            Demo::Platform::ThrowError(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("Не удалось записать mimeapps.list."));
        },
    });
    MainWindow* window = MakeWindow();
    RunCommand(window, [](QDialog& dialog) {
        EXPECT_TRUE(dialog.findChild<QCheckBox*>(QStringLiteral("Association.md"))->isChecked());
        dialog.findChild<QPushButton*>(QStringLiteral("FileAssociationsSave"))->click();
    });
    EXPECT_EQ(window->StatusText(), QStringLiteral("Не удалось записать mimeapps.list."));
}

TEST_F(FileAssociationsDialogTest, RevealShowsOnlyATabWithAFile)
{
    std::vector<QString> shown;
    MainWindow::SetFileManagerReveal({
        [](const QString&) {},
        [&shown](const QString& path, bool select) {
            EXPECT_TRUE(select);
            shown.push_back(path);
            return QtFuture::makeReadyFuture();
        },
    });
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* untitled = window->AddUntitledTab(QString(), true);
    window->RevealTab(untitled);
    MainWindow::WorkTab* withFile = window->AddUntitledTab(QString(), true);
    // Giving the untitled tab a path by hand is enough to make it one that can be revealed.
    withFile->Path = WriteText(QStringLiteral("a.txt"), "a\n");
    window->RevealTab(withFile);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !shown.empty(); }));
    // Comparing the whole list also proves that the earlier call for the tab without a file added
    // nothing.
    EXPECT_EQ(shown, std::vector<QString>{*withFile->Path});
    EXPECT_EQ(window->StatusText(), QString());
    // The reveal callback refers to the local list, so it is removed before that list goes out of
    // scope.
    MainWindow::SetFileManagerReveal({});
}

} // namespace
} // namespace Velkaris::Testing
