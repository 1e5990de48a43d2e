/*
 * Opens terminal tabs in a real main window and checks the folder the shell starts in and what
 * happens when the stored history cannot be read. The fixture redirects HOME and SHELL before a
 * test makes its window, then ShellFolder types a command into the tab and polls its output for
 * the answer. Shell output arrives through the event loop, so waiting must keep processing events.
 */
#include "WindowTestSupport.h"
#include "WorkerProcess.h"

#include "storage/RecentFileEntry.h"
#include "storage/StorageService.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "tools/OpenShell.h"
#include "window/WindowWidgets.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::ShellKind;
using Demo::Tools::ShellTab;

class OpenShellTest : public WindowTest
{
protected:
    OpenShellTest()
    {
        qputenv("SHELL", "/bin/sh");
        // The environment belongs to the whole process, so the old HOME is read before it is
        // overwritten and put back in the destructor. m_home is a member and therefore exists
        // before this body runs.
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", m_home.Path().toLocal8Bit());
    }
    ~OpenShellTest() override { qputenv("HOME", m_savedHome); }

    static ShellTab::Options Host()
    {
        ShellTab::Options options;
        options.HostProgram = QString::fromLocal8Bit(WorkerPath());
        return options;
    }
    // Opens a terminal tab and returns the folder its shell prints for `pwd`.
    static QString ShellFolder(MainWindow* window)
    {
        Wait(window->GuardAsync([window] { return Demo::Tools::OpenShellAsync(*window, ShellKind::Cmd, Host()); }));
        MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
        // With no terminal tab selected a marker is returned that equals no folder, so the
        // comparison in the test fails instead of a null pointer being used.
        auto* shell = tab ? qobject_cast<ShellTab*>(tab->Item->Content()) : nullptr;
        if (!shell)
            return QStringLiteral("(no terminal tab)");
        EXPECT_EQ(tab->CustomTitle, QStringLiteral("Оболочка"));
        EXPECT_TRUE(tab->IsSpecial);
        // The typed text contains at:$( and the shell's answer at:/, which is how the search below
        // tells them apart.
        shell->InputBox()->setPlainText(QStringLiteral("echo \"at:$(pwd)\""));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(shell->InputBox(), &enter);
        QString folder;
        // For "$ at:/tmp/x" the match is at 2, and mid(5) keeps "/tmp/x" with its leading slash.
        ProcessEventsUntil([&] {
            // The printed line (after the shell's prompt), not the echoed command.
            for (const QString& line : shell->Output()->Document()->Text().split(u'\n'))
                if (const qsizetype at = line.indexOf(QStringLiteral("at:/")); at >= 0)
                    folder = line.mid(at + 3).trimmed();
            return !folder.isEmpty();
        }, 10000);
        if (folder.isEmpty())
            ADD_FAILURE() << "the terminal showed: " << shell->Output()->Document()->Text().toStdString();
        window->RemoveTab(tab);
        return folder;
    }

    TempFolder m_home;
    QByteArray m_savedHome;
};

// The shell starts in the folder of the selected tab's file; without one (an untitled tab, a
// file whose folder is gone, the home page) in the home folder.
TEST_F(OpenShellTest, TheShellStartsInTheSelectedFilesFolderElseAtHome)
{
    MainWindow* window = MakeWindow();
    QDir().mkpath(m_files.Path() + QStringLiteral("/inside"));
    const QString file = WriteText(QStringLiteral("inside/note.txt"), "note\n");
    struct Case
    {
        const char* Name;
        std::optional<QString> Path;
        QString Folder;
    };
    const QString home = QDir(m_home.Path()).canonicalPath();
    const std::vector<Case> cases{
        {"a file's tab", file, QFileInfo(file).canonicalPath()},
        {"an untitled tab", std::nullopt, home},
        {"a file whose folder is gone", m_home.Path() + QStringLiteral("/gone/x.txt"), home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MainWindow::WorkTab* tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, true);
        // The path is set directly, without opening a file, so a tab can name a folder that was
        // never created.
        tab->Path = c.Path;
        EXPECT_EQ(ShellFolder(window), c.Folder);
        window->RemoveTab(tab);
    }
}

// A history that cannot be read leaves the history empty and says so; the terminal opens.
TEST_F(OpenShellTest, AnUnreadableHistoryOnlyReachesTheStatusLine)
{
    MainWindow* window = MakeWindow();
    const QString path = window->SessionStorage().ShellHistories().Path(ShellKind::Cmd);
    // Opening the file for writing creates the file but not its folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile history(path);
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    // Neither the string nor the array is closed, so this is not valid JSON.
    history.write("[\"unterminated");
    history.close();
    Wait(window->GuardAsync([window] { return Demo::Tools::OpenShellAsync(*window, ShellKind::Cmd, Host()); }));
    MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    ASSERT_TRUE(tab);
    auto* shell = qobject_cast<ShellTab*>(tab->Item->Content());
    ASSERT_TRUE(shell);
    EXPECT_TRUE(shell->History().empty());
    // Just the start is compared, leaving the detail that follows free to vary.
    EXPECT_TRUE(window->StatusText().startsWith(QStringLiteral("Не удалось прочитать историю терминала. ")))
        << window->StatusText().toStdString();
}

} // namespace
} // namespace Velkaris::Testing
