/*
 * Checks how windows announce a newer release and how they restart to install it, with a fake
 * update service in place of the real one. The known release, the dismissed version and the
 * running flags are in the session, so what one window finds or dismisses shows in the others. The
 * service, the recorded session work and the hand-over write to one list of calls, which lets the
 * tests compare the exact order of steps. A restart must be refused or fail without harm to the
 * windows, and close them only after saving, preserving drafts and handing over. The fakes are
 * installed before the windows are made.
 */
#include "FakeTabContent.h"
#include "FakeUpdateService.h"
#include "WindowTestSupport.h"

#include "storage/StorageService.h"
#include "ui/StyleClasses.h"
#include "window/AsyncSlot.h"
#include "window/SessionsPort.h"
#include "window/UpdateNotice.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
namespace Notice = Demo::UpdateNotice;
using Demo::Platform::ErrorKind;

// Keys for the extra windows of a shared session; they differ so that each window has its own.
const QString SecondKey = QStringLiteral("window:0123456789abcdef0123456789abcdef");
const QString ThirdKey = QStringLiteral("window:fedcba9876543210fedcba9876543210");

// Records the window's session work in the shared call list and can fail a save.
class RecordingSessions : public FakeSessions
{
public:
    // The flag comes in by reference, so a test can make saving fail long after the window and
    // this object were made.
    RecordingSessions(MainWindow& window, std::shared_ptr<std::vector<QString>> calls, bool& failSave)
        : FakeSessions(window), m_calls(std::move(calls)), m_failSave(failSave)
    {
    }
    // The call is recorded before the failure, so a save that failed still appears in the list.
    // The window's object name is read at the time of the call, which is how the entries tell the
    // windows apart.
    QCoro::Task<> SaveSessionAsync() override
    {
        m_calls->push_back(QStringLiteral("save ") + m_window.objectName());
        if (m_failSave)
            Demo::Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Диск полон."));
        co_return;
    }
    QCoro::Task<> PreserveDetachedDraftsOnCloseAsync(std::vector<const Demo::StorageService*>) override
    {
        m_calls->push_back(QStringLiteral("preserve ") + m_window.objectName());
        co_return;
    }
    // The suffix is added only when the window is closing for a restart, so the expected lists
    // also check that state. Accepting the event lets the window close without asking anything.
    void OnWindowClosing(QCloseEvent* event) override
    {
        m_calls->push_back(QStringLiteral("close ") + m_window.objectName()
                           + (m_window.RestartClosing() ? QStringLiteral(" restart") : QString()));
        event->accept();
    }

private:
    std::shared_ptr<std::vector<QString>> m_calls;
    bool& m_failSave;
};

class UpdateNoticeTest : public WindowTest
{
protected:
    // Service and version are in place before a test makes its first window. With the running
    // version at 1.0.0, the releases numbered 9.9.9 count as newer.
    UpdateNoticeTest()
    {
        m_service = std::make_shared<FakeUpdateService>();
        Notice::SetUpdateService(m_service);
        Demo::Update::UpdateService::SetProgramVersion(QStringLiteral("1.0.0"));
    }
    // Dialogs a test left open are rejected first, and the events processed, so that code waiting
    // on them can finish while the fakes are still installed. The factory and the service are
    // removed only after that. The environment is restored here too, for tests that stop halfway.
    ~UpdateNoticeTest() override
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget))
                dialog->done(QDialog::Rejected);
        QCoreApplication::processEvents();
        MainWindow::SetSessionsFactory(nullptr);
        Notice::SetUpdateService(nullptr);
        RestoreEnvironment();
    }

    // Automatic checks are off while a private profile folder is in use; the tests that need
    // them clear the variable and keep HOME and the XDG folders inside the test's folder.
    void AllowAutomaticChecks()
    {
        // The old values are saved in the order in which RestoreEnvironment reads them by index,
        // so the two lists must be changed together.
        m_saved = {qgetenv("HOME"), qgetenv("XDG_DATA_HOME"), qgetenv("VELKARIS_PROFILE_DIR")};
        qputenv("HOME", m_profile.Path().toUtf8());
        qputenv("XDG_DATA_HOME", m_profile.File(QStringLiteral("data")).toUtf8());
        // The folder variable is blanked last, after HOME and the data folder already point into
        // the test's own folder.
        qputenv("VELKARIS_PROFILE_DIR", " ");
    }
    // An empty list means nothing was changed. Clearing it at the end makes a second call
    // harmless, so a test may restore early and the destructor can still call this.
    void RestoreEnvironment()
    {
        if (m_saved.isEmpty())
            return;
        qputenv("HOME", m_saved[0]);
        qputenv("XDG_DATA_HOME", m_saved[1]);
        qputenv("VELKARIS_PROFILE_DIR", m_saved[2]);
        m_saved.clear();
    }

    MainWindow* Named(MainWindow* window, const QString& name)
    {
        window->setObjectName(name);
        return window;
    }

    // isHidden asks about the notice itself; isVisible would also be false whenever the window
    // around it is not shown.
    static bool NoticeShown(const MainWindow& window) { return !window.UpdateNotice->isHidden(); }
    static QString NoticeText(const MainWindow& window) { return window.UpdateNoticeText->Text(); }

    // Only visible dialogs count, because a closed one can remain among the top-level widgets
    // until it is deleted.
    static QDialog* ShownDialog(const QString& name)
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && dialog->objectName() == name)
                return dialog;
        return nullptr;
    }
    // Gives null when the dialog does not appear in time, so callers assert on the result before
    // they use it.
    static QDialog* OpenDialog(const QString& name)
    {
        ProcessEventsUntil([&] { return ShownDialog(name) != nullptr; });
        return ShownDialog(name);
    }

    // Shared with the code under test, so a test can set answers and failures at any moment and
    // read the counts afterwards.
    std::shared_ptr<FakeUpdateService> m_service;
    QList<QByteArray> m_saved;
};

TEST_F(UpdateNoticeTest, ManualChecksPresentForgetAndReport)
{
    MainWindow* window = MakeWindow();
    // A private profile: no timer, no check at opening, yet a manual check runs.
    EXPECT_FALSE(window->Session()->AutomaticUpdateTimer);
    EXPECT_EQ(m_service->Checks, 0);
    EXPECT_FALSE(NoticeShown(*window));
    EXPECT_EQ(window->UpdateNoticeDetails->accessibleName(), QStringLiteral("Проверить обновления"));

    m_service->Answers = {FakeUpdateService::Release(QStringLiteral("9.9.9"))};
    // The second argument marks a check made by hand; automatic ones pass false and treat
    // dismissals and failures differently.
    Wait(Notice::CheckUpdatesAsync(window, true));
    // The running version is passed on to the service, and nothing but this one check has been
    // recorded.
    EXPECT_EQ(*m_service->Calls, std::vector<QString>{QStringLiteral("check 1.0.0")});
    EXPECT_TRUE(NoticeShown(*window));
    EXPECT_EQ(NoticeText(*window), QStringLiteral("Обновление 9.9.9"));
    EXPECT_EQ(window->UpdateNoticeDetails->accessibleName(), QStringLiteral("Обновление 9.9.9"));
    // A found release is told by the notice alone; the progress text of the check must not stay in
    // the status.
    EXPECT_EQ(window->StatusText(), QString());

    // Dismissed, then checked by hand: the notice comes back.
    Notice::DismissUpdateNotice(*window);
    EXPECT_FALSE(NoticeShown(*window));
    EXPECT_EQ(window->Session()->DismissedUpdateVersion, QStringLiteral("9.9.9"));
    // An answer serves one check, so it is supplied again here. The checks further down get none
    // and therefore find nothing newer.
    m_service->Answers = {FakeUpdateService::Release(QStringLiteral("9.9.9"))};
    Wait(Notice::CheckUpdatesAsync(window, true));
    EXPECT_TRUE(NoticeShown(*window));
    // Finding the release by hand also forgets that it was dismissed; otherwise the version would
    // stay suppressed for later windows and automatic checks.
    EXPECT_FALSE(window->Session()->DismissedUpdateVersion);

    // Nothing newer: the status says so and every notice goes.
    Wait(Notice::CheckUpdatesAsync(window, true));
    EXPECT_FALSE(NoticeShown(*window));
    EXPECT_EQ(window->StatusText(), Notice::NothingFoundStatus);
    // Another status that replaced "Проверка обновлений…" meanwhile stays.
    m_service->DuringCheck = [window] { window->SetStatus(QStringLiteral("Файл сохранён.")); };
    Wait(Notice::CheckUpdatesAsync(window, true));
    EXPECT_EQ(window->StatusText(), QStringLiteral("Файл сохранён."));
    m_service->DuringCheck = nullptr;

    // A manual check's failure reaches the guard; the running flag is cleared either way.
    m_service->CheckFailure = ErrorKind::HttpRequest;
    // The exception must come out of the task for the caller to report. The check after it makes
    // sure that the failed run does not leave the session marked as checking.
    EXPECT_THROW(Wait(Notice::CheckUpdatesAsync(window, true)), Demo::Platform::Error);
    EXPECT_FALSE(window->Session()->UpdateCheckRunning);
}

TEST_F(UpdateNoticeTest, AutomaticChecksTimerSecondWindowAndDismissedVersion)
{
    MainWindow* first = Named(MakeWindow(), QStringLiteral("first"));
    const auto session = first->Session();
    // Called only after the first window has opened with the private profile, so opening it
    // started no check. The one check counted below comes from synchronizing the timer.
    AllowAutomaticChecks();
    m_service->Answers = {FakeUpdateService::Release(QStringLiteral("9.9.9"))};
    first->SynchronizeAutomaticUpdateTimer(true, false);
    ASSERT_TRUE(session->AutomaticUpdateTimer);
    // One hour in milliseconds, 3,600,000.
    EXPECT_EQ(session->AutomaticUpdateTimer->interval(), 60 * 60 * 1000);
    ASSERT_TRUE(ProcessEventsUntil([&] { return NoticeShown(*first); }));
    EXPECT_EQ(m_service->Checks, 1);

    // A second window starts no check and shows the known release at once.
    MainWindow* second = Named(MakeWindow(true, session, SecondKey), QStringLiteral("second"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return NoticeShown(*second); }));
    // The count is still 1: the second window took the release from the session instead of asking
    // again.
    EXPECT_EQ(m_service->Checks, 1);
    EXPECT_EQ(NoticeText(*second), QStringLiteral("Обновление 9.9.9"));

    // Dismissed: an automatic check finding that version again only updates the known release.
    Notice::DismissUpdateNotice(*second);
    EXPECT_FALSE(NoticeShown(*first));
    EXPECT_FALSE(NoticeShown(*second));
    auto again = FakeUpdateService::Release(QStringLiteral("9.9.9"), QStringLiteral("новые заметки"));
    m_service->Answers = {again};
    Notice::AutomaticUpdateTick(*session);
    // The count alone is not enough, since it can rise before the result has been applied; the
    // cleared flag marks the end of the check.
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_service->Checks == 2 && !session->UpdateCheckRunning; }));
    EXPECT_EQ(m_service->Calls->size(), 2u);
    // The new answer has the same version but other notes, so this shows that the stored release
    // was replaced although no notice appeared.
    EXPECT_EQ(session->KnownRelease, std::optional(again));
    EXPECT_FALSE(NoticeShown(*first));
    EXPECT_FALSE(NoticeShown(*second));
    // A window opened now does not show the dismissed version either.
    MainWindow* third = MakeWindow(true, session, ThirdKey);
    EXPECT_FALSE(NoticeShown(*third));

    // An automatic check finding nothing hides every notice and forgets the dismissal; its
    // failures stay silent.
    Notice::AutomaticUpdateTick(*session);
    // No answer was supplied for this third check, so it finds nothing.
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_service->Checks == 3 && !session->UpdateCheckRunning; }));
    EXPECT_FALSE(session->KnownRelease);
    EXPECT_FALSE(session->DismissedUpdateVersion);
    m_service->CheckFailure = ErrorKind::TimeOut;
    // The wait must not throw, unlike the one for a manual check, and the status has to stay
    // empty.
    Wait(Notice::CheckUpdatesAsync(first, false));
    EXPECT_EQ(first->StatusText(), QString());

    // Without automatic checks the timer goes.
    RestoreEnvironment();
    first->SynchronizeAutomaticUpdateTimer(false, false);
    EXPECT_TRUE(ProcessEventsUntil([&] { return !session->AutomaticUpdateTimer; }));
}

TEST_F(UpdateNoticeTest, RestartBlockersInOrder)
{
    MainWindow* window = MakeWindow();
    // Declared before the cases because one of them refers to it, and it has to live as long as
    // they do.
    QWidget logView;
    struct Case
    {
        const char* name;
        // Brings the window and a fresh tab into the state under test. An empty blocker means that
        // the restart may go ahead.
        std::function<void(MainWindow&, MainWindow::WorkTab&)> arrange;
        std::optional<QString> blocker;
    };
    const Case cases[] = {
        {"nothing", [](MainWindow&, MainWindow::WorkTab&) {}, std::nullopt},
        {"saving tab", [](MainWindow&, MainWindow::WorkTab& tab) { FakeContentOf(tab).Saving = true; }, Notice::BusyBlocker},
        {"unsaved page edit", [&logView](MainWindow&, MainWindow::WorkTab& tab) {
             // The tab is not saving anything here; the shown view with an edit not yet taken over
             // is what has to block the restart.
             Testing::FakeTabContent& content = Testing::FakeContentOf(tab);
             content.Shown = &logView;
             content.PendingEdit = true;
         }, Notice::BusyBlocker},
        {"open dialog", [](MainWindow& owner, MainWindow::WorkTab&) {
             // A visible child dialog is enough to count as busy. It frees itself on closing, so
             // the clean-up of the case only has to close it.
             auto* dialog = new QDialog(&owner);
             dialog->setAttribute(Qt::WA_DeleteOnClose);
             dialog->show();
         }, Notice::BusyBlocker},
        {"unavailable session", [](MainWindow& owner, MainWindow::WorkTab&) {
             // Marks this window's own storage as unavailable, using the key under which the
             // session looks it up.
             owner.Session()->UnavailableSessions.insert(Demo::StorageCacheKey(owner.SessionStorage()));
         }, Notice::SessionBlocker},
        {"busy before unavailable", [](MainWindow& owner, MainWindow::WorkTab& tab) {
             // Both reasons apply at once, and the busy message must win. This case fixes the
             // order in which the blockers are tested.
             owner.Session()->UnavailableSessions.insert(Demo::StorageCacheKey(owner.SessionStorage()));
             FakeContentOf(tab).Saving = true;
         }, Notice::BusyBlocker},
        {"temporary tab", [](MainWindow&, MainWindow::WorkTab& tab) { tab.IsSpecial = true; }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow::WorkTab* tab = window->AddUntitledTab(QString(), true);
        c.arrange(*window, *tab);
        EXPECT_EQ(Notice::UpdateRestartBlocker(*window), c.blocker);
        // Undo: the tab goes, dialogs close, the session is available again.
        FakeContentOf(*tab).Saving = false;
        // Dropping the content takes its pending edit and its pointer to the log view with it, so
        // neither can block the next case.
        tab->Content.reset();
        tab->IsSpecial = false;
        window->RemoveTab(tab);
        for (QDialog* dialog : window->findChildren<QDialog*>())
            dialog->close();
        // The session outlives each case, so an entry left in this set would block all the cases
        // that follow.
        window->Session()->UnavailableSessions.clear();
        QCoreApplication::processEvents();
    }
}

class UpdateRestartTest : public UpdateNoticeTest
{
protected:
    UpdateRestartTest()
    {
        // Set before the windows are made, so that both get recording session work. The lambda
        // reads the fixture's members, which already have their initial values when the
        // constructor body runs.
        MainWindow::SetSessionsFactory([this](MainWindow& window) {
            return std::make_shared<RecordingSessions>(window, m_service->Calls, m_failSave);
        });
        m_first = Named(MakeWindow(), QStringLiteral("first"));
        m_second = Named(MakeWindow(true, m_first->Session(), SecondKey), QStringLiteral("second"));
        // Forgets what making the windows may have recorded, so the tests compare only the calls
        // of the restart.
        m_service->Calls->clear();
    }

    // Takes the place of starting the helper program. Like the save, it records the call before it
    // fails, so a failed hand-over can be told from one never reached.
    QCoro::Task<> HandOver()
    {
        m_service->Calls->push_back(QStringLiteral("hand-over"));
        if (m_failHandOver)
            Demo::Platform::ThrowError(ErrorKind::InputOutput, QStringLiteral("Помощник не запустился."));
        co_return;
    }

    // The lambda is an ordinary function that passes on the task of HandOver. The coroutine holds
    // the fixture pointer itself, so it does not need the lambda to stay alive while it runs.
    std::function<QCoro::Task<>()> HandOverAction()
    {
        return [this] { return HandOver(); };
    }

    // The state both windows must be in after a refused or failed restart: enabled, neither
    // closing nor closed, and with the session timer running again.
    void ExpectUsable()
    {
        for (MainWindow* window : {m_first, m_second}) {
            EXPECT_TRUE(window->isEnabled());
            EXPECT_FALSE(window->IsClosing());
            EXPECT_FALSE(window->IsClosed());
            EXPECT_TRUE(window->SessionTimer()->isActive());
        }
    }

    bool m_failSave = false;
    bool m_failHandOver = false;
    MainWindow* m_first = nullptr;
    MainWindow* m_second = nullptr;
};

TEST_F(UpdateRestartTest, RefusalsChangeNothing)
{
    const auto session = m_first->Session();
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
        QString message;
    };
    // Kept outside the cases, because one function of the last case creates the tab and the other
    // needs it again to clear its flag.
    MainWindow::WorkTab* saving = nullptr;
    const Case cases[] = {
        {"window close running", [&] { ASSERT_TRUE(session->WindowCloseGate().TryWait()); },
         [&] { session->WindowCloseGate().Release(); }, QStringLiteral("Дождитесь завершения закрытия окна.")},
        {"workspace switch running", [&] { ASSERT_TRUE(session->WorkspaceGate().TryWait()); },
         [&] { session->WorkspaceGate().Release(); },
         QStringLiteral("Дождитесь завершения переключения рабочего пространства.")},
        {"second window saving", [&] {
             saving = m_second->AddUntitledTab(QString(), true);
             FakeContentOf(*saving).Saving = true;
         }, [&] { FakeContentOf(*saving).Saving = false; }, Notice::BusyBlocker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Caught by hand rather than with EXPECT_THROW, because the kind and the exact message
        // matter: each message names the reason for its refusal. Reaching the line after the wait
        // means that nothing was refused.
        try {
            Wait(Notice::RestartForUpdateAsync(m_first, HandOverAction()));
            ADD_FAILURE() << "the restart was not refused";
        } catch (const Demo::Platform::Error& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
            EXPECT_EQ(error.Message(), c.message);
        }
        // Undone before the gates are tried, so that the one a case took itself is free and only a
        // gate kept by the restart could make the tries below fail.
        c.undo();
        // An empty list shows that the refusal came before any save, draft or hand-over.
        EXPECT_TRUE(m_service->Calls->empty());
        ExpectUsable();
        // The gates are free again.
        EXPECT_TRUE(session->WindowCloseGate().TryWait());
        session->WindowCloseGate().Release();
        EXPECT_TRUE(session->WorkspaceGate().TryWait());
        session->WorkspaceGate().Release();
    }
}

TEST_F(UpdateRestartTest, FailedSaveOrHandOverReenablesEveryWindow)
{
    // The two failures are tried one at a time: true fails the save and lets the hand-over work,
    // false does the reverse.
    for (const bool failSave : {true, false}) {
        SCOPED_TRACE(failSave ? "save fails" : "hand-over fails");
        m_service->Calls->clear();
        m_failSave = failSave;
        m_failHandOver = !failSave;
        EXPECT_THROW(Wait(Notice::RestartForUpdateAsync(m_first, HandOverAction())), Demo::Platform::Error);
        ExpectUsable();
        // A failed save must stop the restart before the hand-over, so the count is 0. In the
        // other round the hand-over is reached once and fails there.
        EXPECT_EQ(std::count(m_service->Calls->begin(), m_service->Calls->end(), QStringLiteral("hand-over")),
                  failSave ? 0 : 1);
    }
}

TEST_F(UpdateRestartTest, SuccessSavesPreservesHandsOverThenCloses)
{
    // Closed windows can delete themselves; these pointers then turn null, where the fixture's
    // plain ones would be left dangling.
    QPointer<MainWindow> first(m_first);
    QPointer<MainWindow> second(m_second);
    Wait(Notice::RestartForUpdateAsync(m_first, HandOverAction()));
    ProcessEventsUntil([&] { return (!first || !first->isVisible()) && (!second || !second->isVisible()); });
    // Both windows are saved before any draft is preserved, and the hand-over follows both steps.
    // Closing comes last, since after a failed hand-over the windows are still needed.
    const std::vector<QString> expected = {
        QStringLiteral("save first"),     QStringLiteral("save second"), QStringLiteral("preserve first"),
        QStringLiteral("preserve second"), QStringLiteral("hand-over"),  QStringLiteral("close first restart"),
        QStringLiteral("close second restart"),
    };
    EXPECT_EQ(*m_service->Calls, expected);
    EXPECT_TRUE(!first || first->IsClosed());
    EXPECT_TRUE(!second || second->IsClosed());
}

TEST_F(UpdateRestartTest, NoticeDialogInstallsOrDismisses)
{
    const auto release = FakeUpdateService::Release(QStringLiteral("9.9.9"), QStringLiteral("## Что нового\n- Быстрее"));
    m_service->Answers = {release};
    Wait(Notice::CheckUpdatesAsync(m_first, true));
    ASSERT_TRUE(NoticeShown(*m_first));

    // "Позже" dismisses this version everywhere.
    Notice::UpdateNoticeDetailsClicked(*m_first);
    QDialog* dialog = OpenDialog(QStringLiteral("UpdateDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Обновление Velkaris"));
    dialog->findChild<QPushButton*>(QStringLiteral("UpdateDialogClose"))->click();
    // Closing the dialog is not the end of the action; the flag clears when the code behind it has
    // finished, and only then is the dismissal read.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !m_first->Session()->UpdateRunning; }));
    EXPECT_FALSE(NoticeShown(*m_first));
    EXPECT_FALSE(NoticeShown(*m_second));
    EXPECT_EQ(m_first->Session()->DismissedUpdateVersion, QStringLiteral("9.9.9"));

    // A failed download leaves the windows alone and brings the notice back.
    m_service->Answers = {release};
    // The version was just dismissed, so a check by hand is needed to bring the notice back for
    // the next part.
    Wait(Notice::CheckUpdatesAsync(m_first, true));
    m_service->Calls->clear();
    m_service->StageFailure = ErrorKind::InvalidData;
    Notice::UpdateNoticeDetailsClicked(*m_first);
    // Each click on the notice opens a new dialog, so the pointer from before must be looked up
    // again.
    dialog = OpenDialog(QStringLiteral("UpdateDialog"));
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("UpdateInstall"))->click();
    // The failed staging is reported in the window's status, and the following wait lets the
    // action end before the notice is checked.
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_first->StatusText() == QStringLiteral("Архив повреждён."); }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !m_first->Session()->UpdateRunning; }));
    EXPECT_TRUE(NoticeShown(*m_first));
    ExpectUsable();

    // Installed: saved, handed over, the staged copy handed (not deleted), every window closed.
    m_service->StageFailure.reset();
    // The failure left the notice showing, so this part can click it again without another check.
    m_service->Calls->clear();
    QPointer<MainWindow> first(m_first);
    // A copy of the shared pointer keeps the session alive, because the wait below still reads its
    // flag after the windows may have been deleted.
    const auto session = m_first->Session();
    Notice::UpdateNoticeDetailsClicked(*m_first);
    dialog = OpenDialog(QStringLiteral("UpdateDialog"));
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("UpdateInstall"))->click();
    // Closed windows go away by themselves.
    ASSERT_TRUE(ProcessEventsUntil([&] { return (!first || first->IsClosed()) && !session->UpdateRunning; }));
    // The staged copy is disposed of last and as "handed", after the hand-over and both closes, so
    // its files are not removed while they are still needed.
    const std::vector<QString> expected = {
        QStringLiteral("stage 9.9.9"),       QStringLiteral("save first"),     QStringLiteral("save second"),
        QStringLiteral("preserve first"),    QStringLiteral("preserve second"), QStringLiteral("hand-over 9.9.9"),
        QStringLiteral("close first restart"), QStringLiteral("close second restart"), QStringLiteral("dispose handed"),
    };
    EXPECT_EQ(*m_service->Calls, expected);
}

TEST_F(UpdateNoticeTest, DialogModesAndHistoryStates)
{
    MainWindow* window = MakeWindow();
    const auto release = FakeUpdateService::Release(QStringLiteral("9.9.9"), QStringLiteral("**Важно:** `код`"));
    const auto has = [](const QWidget* widget, const char* styleClass) {
        return Demo::StyleClasses::Has(widget, QString::fromUtf8(styleClass));
    };
    // The dialog's text is read through the labels' accessible names, and labels without one are
    // skipped. The names hold plain text: the notes written with bold and code marks above are
    // expected as "Важно: код".
    const auto texts = [](QWidget* root) {
        QStringList names;
        for (QLabel* label : root->findChildren<QLabel*>())
            if (!label->accessibleName().isEmpty())
                names.append(label->accessibleName());
        return names;
    };

    // Update mode: notes shown, "Что нового" primary and focused; the history loads once.
    m_service->History = {{QStringLiteral("9.9.9"), QString(), QStringLiteral("- Первое")},
                          {QStringLiteral("9.9.8"), QString(), std::nullopt}};
    // Starts as true so that the false written at the end proves the dialog returned, and that
    // closing it does not count as installing.
    bool installed = true;
    // The coroutine outlives this temporary lambda, so it captures nothing. The window and the
    // release are passed as parameters, which its frame keeps, and the result refers to a local
    // that lives to the end of the test.
    [](MainWindow* owner, Demo::Update::UpdateRelease offered, bool& result) -> QCoro::Task<> {
        result = co_await Notice::ShowUpdateDialogAsync(owner, offered);
    }(window, release, installed);
    QDialog* dialog = OpenDialog(QStringLiteral("UpdateDialog"));
    ASSERT_TRUE(dialog);
    auto* notesTab = dialog->findChild<QPushButton*>(QStringLiteral("UpdateNotesTab"));
    auto* historyTab = dialog->findChild<QPushButton*>(QStringLiteral("UpdateHistoryTab"));
    EXPECT_TRUE(has(notesTab, "focus-primary"));
    EXPECT_TRUE(has(historyTab, "focus-quiet"));
    // Asks the dialog for its own focus widget, which works even when the dialog is not the active
    // window.
    EXPECT_EQ(dialog->focusWidget(), notesTab);
    EXPECT_TRUE(texts(dialog).contains(QStringLiteral("Важно: код")));
    EXPECT_TRUE(texts(dialog).contains(QStringLiteral("Что нового в 9.9.9")));
    EXPECT_FALSE(dialog->findChild<QWidget*>(QStringLiteral("UpdateNotesView"))->isHidden());
    EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("UpdateHistoryView"))->isHidden());
    historyTab->click();
    EXPECT_TRUE(has(historyTab, "focus-primary"));
    EXPECT_TRUE(has(notesTab, "focus-quiet"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !dialog->findChildren<QWidget*>(QStringLiteral("ReleaseHistoryItem")).isEmpty(); }));
    EXPECT_EQ(dialog->findChildren<QWidget*>(QStringLiteral("ReleaseHistoryItem")).size(), 2);
    // Two releases are listed but only one has notes, so just one item has a content part.
    EXPECT_EQ(dialog->findChildren<QWidget*>(QStringLiteral("ReleaseHistoryContent")).size(), 1);
    notesTab->click();
    historyTab->click();
    // The condition is never true, so this only lets events run for a short while, enough for an
    // unwanted second load to show in the count.
    ProcessEventsUntil([] { return false; }, 30);
    EXPECT_EQ(m_service->HistoryLoads, 1);
    dialog->findChild<QPushButton*>(QStringLiteral("UpdateDialogClose"))->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !installed; }));

    // History mode: the close button focused, empty and failing histories, "Повторить".
    struct Case
    {
        const char* name;
        std::vector<Demo::Update::ReleaseNotes> history;
        // When set, the first load fails with this kind and the case goes on to try the retry
        // button.
        std::optional<ErrorKind> failure;
        QString shown;
    };
    const Case cases[] = {
        {"empty", {}, std::nullopt, QStringLiteral("Опубликованных выпусков пока нет.")},
        {"failing", {}, ErrorKind::HttpRequest, QStringLiteral("Не удалось загрузить историю выпусков. Нет связи.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service->History = c.history;
        m_service->HistoryFailure = c.failure;
        // The count starts again for each case, so that the retry check can expect exactly 2.
        m_service->HistoryLoads = 0;
        window->Run([window]() -> QCoro::Task<> { co_await Notice::ShowReleaseHistoryAsync(window); });
        dialog = OpenDialog(QStringLiteral("UpdateDialog"));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("История версий Velkaris"));
        EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("UpdateDialogTabs"))->isHidden());
        EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("UpdateDialogClose"))->text(), QStringLiteral("Закрыть"));
        EXPECT_EQ(dialog->focusWidget(), dialog->findChild<QPushButton*>(QStringLiteral("UpdateDialogClose")));
        EXPECT_FALSE(dialog->findChild<QPushButton*>(QStringLiteral("UpdateInstall")));
        // The text depends on the load, which can end after the dialog has opened, so it is waited
        // for.
        ASSERT_TRUE(ProcessEventsUntil([&] { return texts(dialog).contains(c.shown); }));
        // The failure is lifted and a release supplied before the retry. The failed load and the
        // repeated one make 2.
        if (c.failure) {
            m_service->HistoryFailure.reset();
            m_service->History = {{QStringLiteral("3.0.0"), QString(), QStringLiteral("Готово")}};
            dialog->findChild<QPushButton*>(QStringLiteral("ReleaseHistoryRetry"))->click();
            ASSERT_TRUE(ProcessEventsUntil([&] { return !dialog->findChildren<QWidget*>(QStringLiteral("ReleaseHistoryItem")).isEmpty(); }));
            EXPECT_EQ(m_service->HistoryLoads, 2);
        }
        EXPECT_TRUE(dialog->findChild<QPushButton*>(QStringLiteral("UpdateHistoryTab"))->isEnabled());
        dialog->findChild<QPushButton*>(QStringLiteral("UpdateDialogClose"))->click();
        // The old dialog must be gone before the next case, or OpenDialog could find it instead of
        // the new one.
        ASSERT_TRUE(ProcessEventsUntil([&] { return !ShownDialog(QStringLiteral("UpdateDialog")); }));
    }

    // Closed while the history loads: no error anywhere.
    m_service->HoldHistory = true;
    m_service->HistoryFailure.reset();
    // With the status emptied first, any text found at the end must come from closing the dialog
    // during the load.
    window->SetStatus(QString());
    window->Run([window]() -> QCoro::Task<> { co_await Notice::ShowReleaseHistoryAsync(window); });
    dialog = OpenDialog(QStringLiteral("UpdateDialog"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(ProcessEventsUntil([&] { return texts(dialog).contains(QStringLiteral("Загружаются опубликованные версии.")); }));
    // The history button is off only while a load runs; the cases above found it enabled once
    // theirs had ended.
    EXPECT_FALSE(dialog->findChild<QPushButton*>(QStringLiteral("UpdateHistoryTab"))->isEnabled());
    dialog->close(); // the caption's close
    // Leaves some time for a late result or error of the abandoned load to reach the window before
    // the status is read.
    ProcessEventsUntil([] { return false; }, 100);
    EXPECT_EQ(window->StatusText(), QString());
}

} // namespace
} // namespace Velkaris::Testing
