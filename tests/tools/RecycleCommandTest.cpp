/*
 * Checks the command that moves a file or folder to the trash, from its rules on paths and owners
 * to the whole run of dialogs in a window. The rule tests hand made-up targets and scans to
 * EnsureCanRecycle, CanReleaseAll and Describe and compare the answers. The window tests start
 * RecyclePathAsync as a coroutine, pump events until the expected dialog is visible, answer it and
 * go on to the next one. Real holders stand behind those dialogs: a child process with a file
 * open, or a lock whose owner cannot be named. XDG_DATA_HOME is shared by the whole process, so
 * the fixture redirects it for each test and puts it back afterwards.
 */
#include "HoldingChild.h"
#include "WindowTestSupport.h"

#include "common/ErrorTesting.h"
#include "common/QStringPrinter.h"
#include "tools/RecycleCommand.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace Velkaris::Testing {
namespace {

namespace Recycle = Demo::Tools::RecycleCommand;
namespace Inspection = Demo::Tools::LockedFileInspection;
using Demo::MainWindow;
using Demo::Tools::LocalProcesses::Owner;

// Fills only the path and the directory flag; the other fields keep their defaults. The disk is
// not consulted here, so a path that does not exist can be described too, unlike the targets the
// window tests get from Select.
Inspection::Target TargetAt(const QString& path, bool directory = false)
{
    Inspection::Target target;
    target.Path = path;
    target.Directory = directory;
    return target;
}

TEST(RecycleCommandRulesTest, EnsureCanRecycleRefusesProtectedPlacesAndWhatTabsUse)
{
    // The places are worked out from fixed strings (a data folder, the program's own file and a
    // home folder), not from the account running the test, so the table below has the same answers
    // on every machine.
    const Recycle::ProtectedPlaces places = Recycle::PlacesFor(
        QStringLiteral("/home/ann/.local/share/Velkaris"), QStringLiteral("/opt/velkaris/bin/velkaris"),
        QStringLiteral("/home/ann"));
    const QStringList tabs{QStringLiteral("/home/ann/notes/today.txt")};
    struct Case
    {
        QString Path;
        QString Refusal; // empty: allowed
    };
    // Protection works in both directions along a path: what lies inside the data folder is
    // refused, and so is /home/ann/.local above it, since moving that would take the data folder
    // along. An opened file guards its parent folder in the same way. Names are compared whole and
    // with their case: today.txt.bak only begins like the opened file, and Notes is not notes, so
    // both are allowed.
    const std::vector<Case> cases{
        {QStringLiteral("/home/ann"), Recycle::ProtectedText},
        {QStringLiteral("/home"), Recycle::ProtectedText},
        {QStringLiteral("/etc"), Recycle::ProtectedText},
        {QStringLiteral("/usr/share/doc/x"), Recycle::ProtectedText},
        {QStringLiteral("/home/ann/.local/share/Velkaris/session"), Recycle::ProtectedText},
        {QStringLiteral("/home/ann/.local"), Recycle::ProtectedText},
        {QStringLiteral("/srv2/cache"), QString()},
        {QStringLiteral("/home/ann/notes/today.txt"), Recycle::InUseByTabsText},
        {QStringLiteral("/home/ann/notes"), Recycle::InUseByTabsText},
        {QStringLiteral("/home/ann/notes/today.txt.bak"), QString()},
        {QStringLiteral("/home/ann/Notes"), QString()},
        {QStringLiteral("/tmp/work"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        if (c.Refusal.isEmpty()) {
            EXPECT_NO_THROW(Recycle::EnsureCanRecycle(TargetAt(c.Path), places, tabs));
        } else {
            // The kind is the same for both refusals; only the message tells a protected place
            // from an object used by a tab.
            const auto error = ErrorRaisedBy([&] { Recycle::EnsureCanRecycle(TargetAt(c.Path), places, tabs); });
            EXPECT_EQ(error.Kind(), Demo::Platform::ErrorKind::InputOutput);
            EXPECT_EQ(error.Message(), c.Refusal);
        }
    }
    // The program's own folder is protected whatever it is.
    EXPECT_THROW(Recycle::EnsureCanRecycle(TargetAt(QStringLiteral("/opt/velkaris/bin")), places, {}),
                 Demo::Platform::Error);
}

TEST(RecycleCommandRulesTest, DescribeAndCanReleaseAll)
{
    // The first field is the PID that a scan refers to, and the last says whether the owner may be
    // closed. It is false for daemon alone, which Describe therefore puts on the line of owners
    // that cannot be closed automatically.
    const Owner editor{41, QStringLiteral("editor"), 100, true};
    const Owner daemon{42, QStringLiteral("daemon"), 200, false};
    const Owner viewer{43, QStringLiteral("viewer"), 300, true};
    struct Case
    {
        const char* Name;
        // A scan pairs each held path with the PIDs holding it, then lists the owners themselves.
        // A path with no PID is held by somebody who could not be determined.
        Recycle::Scan Found;
        // The owners the user has agreed to close. Without a list the question has not been asked
        // yet, and being closable is enough.
        std::optional<std::vector<Owner>> Approved;
        bool Releasable;
        QString Text;
    };
    // The rows fix when a release may go ahead: a held item has exactly one known holder, that
    // holder may be closed, and it is on the approved list if there is one. So {41, 43} on one
    // item is refused although editor and viewer are both closable, while an empty scan passes
    // because nothing has to be released.
    const std::vector<Case> cases{
        {"one closable holder", {{{QStringLiteral("/a"), {41}}}, {editor}}, std::nullopt, true,
         QStringLiteral("Можно закрыть: editor (PID 41)")},
        {"approved by the user", {{{QStringLiteral("/a"), {41}}}, {editor}}, std::vector<Owner>{editor}, true,
         QStringLiteral("Можно закрыть: editor (PID 41)")},
        {"a new holder since the question", {{{QStringLiteral("/a"), {43}}}, {viewer}}, std::vector<Owner>{editor}, false,
         QStringLiteral("Можно закрыть: viewer (PID 43)")},
        {"a holder that may not be closed", {{{QStringLiteral("/a"), {41}}, {QStringLiteral("/b"), {42}}}, {editor, daemon}},
         std::nullopt, false, QStringLiteral("Можно закрыть: editor (PID 41)\nНельзя закрыть автоматически: daemon (PID 42)")},
        {"an unknown holder", {{{QStringLiteral("/a"), {}}}, {}}, std::nullopt, false,
         QStringLiteral("Можно закрыть: \nНе все владельцы блокировки определены.").trimmed()},
        {"two holders of one item", {{{QStringLiteral("/a"), {41, 43}}}, {editor, viewer}}, std::nullopt, false,
         QStringLiteral("Можно закрыть: editor (PID 41), viewer (PID 43)")},
        {"nothing held", {}, std::nullopt, true, QStringLiteral("Можно закрыть:")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Recycle::CanReleaseAll(c.Found, c.Approved ? &*c.Approved : nullptr), c.Releasable);
        // Only the ends of the text are trimmed. With nothing held the space after the colon
        // disappears, but with an unknown holder it stays, because another line follows it.
        EXPECT_EQ(Recycle::Describe(c.Found), c.Text);
    }
}

// A write lock this test process takes on a file through its own open file description: the
// holder scan leaves our process out and the kernel names no process for such a lock, so
// the file is held by an owner that cannot be determined.
class UnknownOwnerLock
{
public:
    // A write lock needs a descriptor open for writing, hence O_RDWR. O_CLOEXEC keeps the
    // descriptor out of programs started later, which would otherwise share the lock and keep it
    // alive after the destructor.
    explicit UnknownOwnerLock(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC))
    {
        // Zeroing matters: l_start and l_len of 0 cover the file from its beginning to its end,
        // however long it grows, and a lock of this kind demands an l_pid of 0.
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // F_OFD_SETLK does not wait. A conflicting lock, or an m_fd of -1 after a failed open,
        // makes the call return -1 at once and the expectation reports it.
        EXPECT_EQ(::fcntl(m_fd, F_OFD_SETLK, &lock), 0) << "the lock is taken";
    }
    // The lock belongs to the open file description, so closing its only descriptor releases it
    // without an explicit unlock.
    ~UnknownOwnerLock() { ::close(m_fd); }
    // A copy would close the same descriptor a second time. With copying off, the tests build the
    // lock in place through optional::emplace.
    UnknownOwnerLock(const UnknownOwnerLock&) = delete;
    UnknownOwnerLock& operator=(const UnknownOwnerLock&) = delete;

private:
    int m_fd;
};

// The command in a window: questions answered by pressing their buttons.
class RecycleCommandTest : public WindowTest
{
protected:
    // The old value is read in the initializer list, before the body overwrites it. From then on
    // the trash is data/Trash among the test's own files, where the tests look for what was moved.
    RecycleCommandTest() : m_savedData(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_files.File(QStringLiteral("data"))));
    }
    // A variable that was unset before comes back as an empty one, which the XDG base directory
    // rules treat the same way.
    ~RecycleCommandTest() override { qputenv("XDG_DATA_HOME", m_savedData); }

    // Hidden dialogs are passed over, because one that was already answered may stay among the
    // top-level widgets until it is deleted. Null means that no such dialog is on the screen right
    // now.
    static QDialog* Shown(const QString& title)
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && dialog->windowTitle() == title)
                return dialog;
        return nullptr;
    }
    // The force question comes after up to seven scans of every process's open files, which
    // take seconds each on a loaded machine under the sanitizers: a dialog that must come is
    // waited for up to a minute.
    static QDialog* WaitShown(const QString& title)
    {
        QDialog* dialog = nullptr;
        // The condition stores the pointer it finds, so the dialog returned is the very one that
        // ended the wait. When the time runs out the pointer is null, so callers assert on it
        // before using it.
        ProcessEventsUntil([&] { return (dialog = Shown(title)) != nullptr; }, 60000);
        return dialog;
    }
    static QString Message(QDialog* dialog)
    {
        return dialog->findChild<QLabel*>(QStringLiteral("RecycleMessage"))->text();
    }
    // click() runs the button's handlers before it returns, so the dialog may already be closing
    // and should not be used afterwards. The notice that the object stays busy has no
    // RecycleConfirm button and is answered with Enter.
    static void Press(QDialog* dialog, const char* button)
    {
        dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    }
    // Enter where the keyboard focus of the dialog is.
    static void Enter(QDialog* dialog)
    {
        // The key goes where a user's key would go; a dialog without a focused child takes it
        // itself.
        QWidget* focus = dialog->focusWidget();
        QTest::keyClick(focus ? focus : dialog, Qt::Key_Return);
    }

    QByteArray m_savedData;
};

// One holder goes through the command twice. Declining comes first, so the checks after it see a
// process and a file that nothing has touched yet, and the second run then starts from the same
// state.
TEST_F(RecycleCommandTest, AHolderIgnoringTheCloseRequestIsEndedOnlyAfterTheForceQuestion)
{
    MainWindow* window = MakeWindow();
    const QString file = WriteText(QStringLiteral("held.log"), "held\n");
    // The file has to exist before the child is started with it. The child keeps it open through
    // both runs, which is what brings up the busy question each time.
    HoldingChild holder({file});
    const QString label = QStringLiteral("sleep (PID %1)").arg(holder.Pid());

    // First run: Enter on the force question declines; nothing is ended or moved.
    bool done = false;
    // The coroutine waits at each dialog while the test goes on below. It writes to done through a
    // reference, so the test must see done turn true before it reuses the flag or leaves.
    window->Run([window, file, &done]() -> QCoro::Task<> {
        co_await Recycle::RecyclePathAsync(*window, file);
        done = true;
    });
    QDialog* question = WaitShown(QStringLiteral("Удалить с диска?"));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("RecyclePath"))->text(), file);
    Press(question, "RecycleConfirm");
    QDialog* busy = WaitShown(QStringLiteral("Объект занят"));
    ASSERT_TRUE(busy);
    EXPECT_TRUE(Message(busy).startsWith(QStringLiteral("Можно закрыть: ") + label + QStringLiteral("\n\nVelkaris попросит")))
        << Message(busy).toStdString();
    Press(busy, "RecycleConfirm");
    QDialog* force = WaitShown(QStringLiteral("Принудительное завершение"));
    ASSERT_TRUE(force);
    EXPECT_TRUE(Message(force).startsWith(QStringLiteral("Можно закрыть: ") + label));
    // The key is sent to the dialog itself and not to a chosen button, so what answers is the
    // dialog's own reaction to Return. The checks below require that reaction to be a refusal.
    QTest::keyClick(force, Qt::Key_Return);
    ASSERT_TRUE(ProcessEventsUntil([&] { return done; }));
    EXPECT_FALSE(holder.Ended());
    EXPECT_TRUE(QFileInfo::exists(file));

    // Second run: confirmed, the holder is ended and the file is in the trash.
    done = false;
    window->Run([window, file, &done]() -> QCoro::Task<> {
        co_await Recycle::RecyclePathAsync(*window, file);
        done = true;
    });
    // Each dialog appears only after the one before it was confirmed, so they are awaited one
    // title at a time. All three come again because the child still runs and still has the file
    // open.
    for (const char* title : {"Удалить с диска?", "Объект занят", "Принудительное завершение"}) {
        QDialog* dialog = WaitShown(QString::fromUtf8(title));
        ASSERT_TRUE(dialog) << title;
        Press(dialog, "RecycleConfirm");
    }
    ASSERT_TRUE(ProcessEventsUntil([&] { return done; }, 60000));
    // Killed: its files are closed before it is gone, so it may still be ending here.
    EXPECT_TRUE(holder.EndsWithin(std::chrono::seconds(60)));
    EXPECT_FALSE(QFileInfo::exists(file));
    // Nothing of this name was in the trash before, so the file keeps its name there.
    EXPECT_EQ(ReadFileBytes(m_files.File(QStringLiteral("data/Trash/files/held.log"))), "held\n");
    EXPECT_EQ(window->StatusText(), QStringLiteral("Объект удалён с исходного пути."));
}

// The tab using the file belongs to the second window while the command is asked of the first, so
// a check that looked only at its own window's tabs would let the file go.
TEST_F(RecycleCommandTest, TabsOfEveryWindowAndUnknownHoldersStopTheCommand)
{
    MainWindow* first = MakeWindow();
    MainWindow* second = MakeWindow(true, first->Session());
    const QString folder = m_files.File(QStringLiteral("project"));
    QDir().mkpath(folder);
    const QString opened = WriteText(QStringLiteral("project/open.txt"), "x");
    MainWindow::WorkTab* tab = second->AddTabTo(second->ActiveGroup(), std::nullopt, true);
    // The path alone makes the tab count as using the file; its text is not loaded.
    tab->Path = opened;
    // The folder is refused as well as the file, since moving it would carry the opened file away.
    for (const QString& path : {opened, folder}) {
        const auto error = ErrorRaisedBy([&] { Recycle::EnsureCanRecycle(*first, Inspection::Select(path)); });
        EXPECT_EQ(error.Message(), Recycle::InUseByTabsText) << path.toStdString();
    }
    EXPECT_EQ(ErrorRaisedBy([&] { Recycle::EnsureCanRecycle(*first, Inspection::Select(ProfileBase())); }).Message(),
              Recycle::ProtectedText);

    // Enter on the first question declines too.
    const QString other = WriteText(QStringLiteral("other.txt"), "y");
    bool done = false;
    first->Run([first, other, &done]() -> QCoro::Task<> {
        co_await Recycle::RecyclePathAsync(*first, other);
        done = true;
    });
    QDialog* question = WaitShown(QStringLiteral("Удалить с диска?"));
    ASSERT_TRUE(question);
    QTest::keyClick(question, Qt::Key_Return);
    ASSERT_TRUE(ProcessEventsUntil([&] { return done; }));
    EXPECT_TRUE(QFileInfo::exists(other));
}

// An owner that cannot be determined is never asked to close: the command ends at "Объект
// остаётся занят" with the line saying so, whether the owner held the object from the start
// or only once the first question was answered. Enter on any dialog of the flow (each
// question and that last notice) ends it without closing, ending or moving anything.
TEST_F(RecycleCommandTest, AnUnknownOwnerKeepsTheObjectBusyAndEnterCancelsEveryDialog)
{
    // LockThenConfirm takes the lock while the question is already on the screen. The unknown
    // owner is then missing from the scan the question was built on, and only a new scan after the
    // answer can find it.
    enum class Key { Confirm, Enter, LockThenConfirm };
    struct Step
    {
        const char* Title;
        Key Answer;
    };
    const QString unknownLine = QStringLiteral("\nНе все владельцы блокировки определены.");
    struct Case
    {
        const char* Name;
        // Child and LockAtStart choose who holds the folder before the command starts: a process
        // with opened.log open, a lock on locked.log, or both.
        bool Child;
        bool LockAtStart;
        std::vector<Step> Steps;
        // The notice's text, "%1" for the child's label; none when the flow ends earlier.
        std::optional<QString> StillBusy;
    };
    // With an unknown owner from the start, the first confirmation leads straight to the notice,
    // even beside a closable child: closing the child would not free the folder, so the busy
    // question is skipped. The last three rows have no unknown owner and stop the flow with Enter
    // one dialog later each time.
    const std::vector<Case> cases{
        {"an unknown owner alone", false, true,
         {{"Удалить с диска?", Key::Confirm}, {"Объект остаётся занят", Key::Enter}},
         QStringLiteral("Не удалось освободить объект.\nМожно закрыть: ") + unknownLine},
        {"an unknown owner beside a closable one", true, true,
         {{"Удалить с диска?", Key::Confirm}, {"Объект остаётся занят", Key::Enter}},
         QStringLiteral("Не удалось освободить объект.\nМожно закрыть: %1") + unknownLine},
        {"an unknown owner since the busy question", true, false,
         {{"Удалить с диска?", Key::Confirm}, {"Объект занят", Key::LockThenConfirm}, {"Объект остаётся занят", Key::Enter}},
         QStringLiteral("Не удалось освободить объект.\nМожно закрыть: %1") + unknownLine},
        {"Enter on the first question", true, false, {{"Удалить с диска?", Key::Enter}}, std::nullopt},
        {"Enter on the busy question", true, false,
         {{"Удалить с диска?", Key::Confirm}, {"Объект занят", Key::Enter}}, std::nullopt},
        {"Enter on the force question", true, false,
         {{"Удалить с диска?", Key::Confirm}, {"Объект занят", Key::Confirm}, {"Принудительное завершение", Key::Enter}},
         std::nullopt},
    };
    MainWindow* window = MakeWindow();
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A folder: one file open in the child, the other locked by the unknown owner.
        const QString name = QStringLiteral("held-%1").arg(++round);
        QDir().mkpath(m_files.File(name));
        const QString opened = WriteText(name + QStringLiteral("/opened.log"), "opened\n");
        const QString locked = WriteText(name + QStringLiteral("/locked.log"), "locked\n");
        // The target is the folder around both files: for held-1/opened.log, path() gives held-1.
        // One command thus meets both kinds of holder at once.
        const QString file = QFileInfo(opened).path();
        // The child and the lock live in optionals local to the round, so they are still in place
        // for the checks and are destroyed before the next folder is made.
        std::optional<HoldingChild> child;
        if (c.Child)
            child.emplace(std::vector<QString>{opened});
        const QString label = child ? QStringLiteral("sleep (PID %1)").arg(child->Pid()) : QString();
        std::optional<UnknownOwnerLock> lock;
        if (c.LockAtStart)
            lock.emplace(locked);
        // The window serves all the rounds, so a status left by an earlier one would otherwise be
        // read as the result of this one.
        window->SetStatus(QString());

        bool done = false;
        window->Run([window, file, &done]() -> QCoro::Task<> {
            co_await Recycle::RecyclePathAsync(*window, file);
            done = true;
        });
        for (const Step& step : c.Steps) {
            QDialog* dialog = WaitShown(QString::fromUtf8(step.Title));
            ASSERT_TRUE(dialog) << step.Title;
            EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("RecyclePath"))->text(), file);
            if (QString::fromUtf8(step.Title) == QStringLiteral("Объект остаётся занят")) {
                ASSERT_TRUE(c.StillBusy);
                // The label is filled in only where the text has a %1, since QString::arg prints a
                // warning when there is no marker to replace.
                EXPECT_EQ(Message(dialog), c.StillBusy->contains(QStringLiteral("%1")) ? c.StillBusy->arg(label) : *c.StillBusy);
                EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("RecycleConfirm")), nullptr)
                    << "a notice offers nothing to confirm";
            }
            switch (step.Answer) {
            case Key::Confirm:
                Press(dialog, "RecycleConfirm");
                break;
            case Key::LockThenConfirm:
                lock.emplace(locked);
                Press(dialog, "RecycleConfirm");
                break;
            case Key::Enter:
                Enter(dialog);
                break;
            }
        }
        ASSERT_TRUE(ProcessEventsUntil([&] { return done; }, 60000));
        EXPECT_EQ(Shown(QStringLiteral("Объект остаётся занят")), nullptr) << "no notice is left open";
        EXPECT_TRUE(QFileInfo::exists(opened) && QFileInfo::exists(locked));
        EXPECT_FALSE(QFileInfo::exists(m_files.File(QStringLiteral("data/Trash/files/") + name)));
        EXPECT_NE(window->StatusText(), QStringLiteral("Объект удалён с исходного пути."));
        if (child) {
            EXPECT_FALSE(child->Ended()) << "no holder is ended";
        }
        // Handles what this round left in the event queue before its child and lock go away.
        QCoreApplication::processEvents();
    }
}

} // namespace
} // namespace Velkaris::Testing
