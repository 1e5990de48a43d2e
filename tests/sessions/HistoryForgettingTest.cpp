/*
 * Removes entries from the closed-tab history and the recent-file list, and checks that windows
 * sharing a session agree on the result. Forgetting a draft goes through a question, which the
 * tests either replace with a scripted answer or answer in the real dialog. While the question is
 * open the entry is claimed in the session, and the claim has to be released whichever way it
 * ends. An entry leaves the list at once, but a draft's file stays in the profile until a later
 * checkpoint prunes it, and the status text tells the two outcomes apart.
 */
#include "SessionsTestSupport.h"

#include "platform/FileSystem.h"
#include "sessions/HistoryForgetting.h"
#include "storage/RecentFileEntry.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace Velkaris::Testing {
namespace {

using Demo::HistoryForgetting;
using Demo::MainWindow;
using Demo::SessionTab;

// The helpers look entries up by id in the closed list, which windows on the same session share.
class HistoryForgettingTest : public SessionsTest
{
protected:
    // Closes an untitled tab with text; returns its entry.
    static SessionTab CloseDraft(MainWindow* window, const QString& text)
    {
        MainWindow::WorkTab* tab = window->AddUntitledTab(text, true);
        // Read before the close, since the tab pointer must not be relied on afterwards.
        const std::int64_t id = tab->Id;
        EXPECT_TRUE(Wait(window->TryCloseTabAsync(tab)));
        for (const SessionTab& entry : *window->ClosedTabs())
            if (entry.Id == id)
                return entry;
        ADD_FAILURE() << "no entry";
        return {};
    }
    static bool Listed(MainWindow* window, std::int64_t id)
    {
        for (const SessionTab& entry : *window->ClosedTabs())
            if (entry.Id == id)
                return true;
        return false;
    }
};

TEST_F(HistoryForgettingTest, ADraftIsForgottenOnlyAfterTheQuestion)
{
    // Checkpoints go to the double, which counts them and keeps the last one, so no real pruning
    // takes the draft file before the test has looked at it.
    auto writer = InstallWriterDouble();
    MainWindow* window = MakeWindow();
    HistoryForgetting& forgetting = SessionsOf(window).Forgetting();
    const SessionTab draft = CloseDraft(window, QStringLiteral("first line\nsecond"));
    QStringList asked;
    bool answer = false;
    // Records the name it was asked about and reads the answer by reference, so one hook serves
    // both the refusal and the consent.
    forgetting.Question = [&](QString name) -> QCoro::Task<bool> {
        asked.append(name);
        co_return answer;
    };

    // "Отмена": the entry stays and reopens.
    Wait(forgetting.ForgetClosedTabAsync(draft));
    // The question is given the draft's first line as its name, not the whole text.
    EXPECT_EQ(asked, QStringList{QStringLiteral("first line")});
    ASSERT_TRUE(Listed(window, draft.Id));
    // A refusal has to release the claim too, or the entry could not be reopened or forgotten
    // later.
    EXPECT_TRUE(window->Session()->ClosedTabsInUse.empty());

    // "Удалить": the entry goes; its draft file is left for the next checkpoint's pruning.
    answer = true;
    Wait(forgetting.ForgetClosedTabAsync(draft));
    EXPECT_FALSE(Listed(window, draft.Id));
    // While the draft file is still in the profile the status says so, and the next save
    // writes a checkpoint whose pruning takes it.
    EXPECT_TRUE(Demo::Platform::StatPath(*window->SessionStorage().Sessions().GetDraftPath(draft)).Exists());
    EXPECT_EQ(window->StatusText(), HistoryForgetting::RemovedDraftKeptStatus);
    // An empty fingerprint matches no state, so the next save cannot be skipped as unchanged. The
    // lookup throws if the storage has no fingerprint entry at all.
    EXPECT_FALSE(window->Session()->CheckpointFingerprints.at(Demo::StorageCacheKey(window->SessionStorage())));
    EXPECT_GE(writer->Writes, 1);
    // The closed list is optional in a checkpoint; where the last one carries it, the forgotten
    // draft must not be in it.
    if (writer->Last.ClosedTabs) {
        for (const SessionTab& entry : *writer->Last.ClosedTabs)
            EXPECT_NE(entry.Id, draft.Id);
    }
}

TEST_F(HistoryForgettingTest, EntriesWithoutADraftFileGoWithoutAQuestion)
{
    auto writer = InstallWriterDouble();
    MainWindow* window = MakeWindow();
    HistoryForgetting& forgetting = SessionsOf(window).Forgetting();
    int questions = 0;
    forgetting.Question = [&](QString) -> QCoro::Task<bool> {
        ++questions;
        co_return true;
    };
    SessionTab file;
    file.Id = 501;
    file.Path = QStringLiteral("/data/a.txt");
    // This entry has a draft reference and therefore does get the question, unlike the file tab.
    // The test creates no file behind the reference, so the plain removal status is expected and
    // not the one about a kept draft.
    SessionTab legacy;
    legacy.Id = 502;
    legacy.DraftRef = QStringLiteral("legacy/checkpoint-1/draft-502.txt");
    *window->ClosedTabs() = {file, legacy};
    struct Case
    {
        const char* name;
        SessionTab entry;
        int questions;
    };
    const Case cases[] = {
        {"a closed file tab", file, 0},
        {"a draft of the old edition", legacy, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook counts across cases, so the counter starts from zero for each of them; the
        // status is emptied for the same reason.
        questions = 0;
        window->SetStatus(QString());
        Wait(forgetting.ForgetClosedTabAsync(c.entry));
        EXPECT_EQ(questions, c.questions);
        EXPECT_FALSE(Listed(window, c.entry.Id));
        EXPECT_EQ(window->StatusText(), HistoryForgetting::RemovedStatus);
    }
}

TEST_F(HistoryForgettingTest, AWindowClosedDuringTheQuestionLeavesTheEntryFreeForOthers)
{
    MainWindow* first = MakeWindow();
    MainWindow* second = MakeWindow(true, first->Session());
    const SessionTab draft = CloseDraft(first, QStringLiteral("shared draft"));

    // The question stays open while its window closes; "Удалить" comes afterwards.
    QCoro::Task<> forget = SessionsOf(first).Forgetting().ForgetClosedTabAsync(draft);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(ProcessEventsUntil([&] {
        dialog = first->findChild<QDialog*>(QStringLiteral("ForgetDraftDialog"));
        return dialog && dialog->isVisible();
    }));
    // Guarded like the window below: the dialog may be destroyed along with its window, and the
    // pointer then turns null instead of dangling.
    QPointer<QPushButton> confirm = dialog->findChild<QPushButton*>(QStringLiteral("ForgetDraftConfirm"));
    // The claim is held while the question is open, which keeps another window from taking the
    // same entry meanwhile.
    EXPECT_TRUE(first->Session()->ClosedTabsInUse.count(draft.Id));
    QPointer<MainWindow> guarded(first);
    first->close();
    // The window may be deleted or merely marked closed; either one counts as gone.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !guarded || guarded->IsClosed(); }));
    if (confirm)
        confirm->click();
    // The task has to finish even though its window is gone. A late consent must not remove the
    // entry, but the claim has to be released.
    Wait(std::move(forget));
    EXPECT_TRUE(second->Session()->ClosedTabsInUse.empty());
    ASSERT_TRUE(Listed(second, draft.Id));

    // Proves that the entry is really free and its text intact: the other window can reopen it
    // under the same id.
    Wait(SessionsOf(second).Closed().RestoreClosedCoreAsync(draft, false));
    ASSERT_EQ(second->TabsById().count(draft.Id), 1u);
    EXPECT_EQ(second->TabsById().at(draft.Id)->Document->Text(), QStringLiteral("shared draft"));
}

TEST_F(HistoryForgettingTest, TheQuestionNamesTheDraftAndNeverConfirmsByDefault)
{
    MainWindow* window = MakeWindow();
    struct Case
    {
        const char* button; // none: Escape
        bool expected;
    };
    const Case cases[] = {{"ForgetDraftCancel", false}, {"ForgetDraftConfirm", true}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button ? c.button : "Escape");
        QCoro::Task<bool> ask = SessionsOf(window).Forgetting().ConfirmForgetDraftAsync(QStringLiteral("заметка"), nullptr);
        QDialog* dialog = nullptr;
        ASSERT_TRUE(ProcessEventsUntil([&] {
            dialog = window->findChild<QDialog*>(QStringLiteral("ForgetDraftDialog"));
            return dialog && dialog->isVisible();
        }));
        EXPECT_EQ(dialog->windowTitle(), HistoryForgetting::QuestionTitle);
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("ForgetDraftText"))->text(),
                  QStringLiteral("Сохранённый текст «заметка» будет удалён."));
        // The cancel button is checked as well, so no button in the dialog is marked as the
        // default.
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            EXPECT_FALSE(button->isDefault());
        dialog->setObjectName(QString()); // the next round finds its own dialog
        // Escape in a QDialog ends in reject(), so calling it stands for the key and has to count
        // as a refusal.
        if (c.button)
            dialog->findChild<QPushButton*>(QString::fromUtf8(c.button))->click();
        else
            dialog->reject();
        EXPECT_EQ(Wait(std::move(ask)), c.expected);
    }
}

TEST_F(HistoryForgettingTest, ARecentFileLeavesTheListOfEveryWindow)
{
    MainWindow* first = MakeWindow();
    MainWindow* second = MakeWindow(true, first->Session());
    const QString a = WriteText(QStringLiteral("a.txt"), "a\n");
    const QString b = WriteText(QStringLiteral("b.txt"), "b\n");
    Wait(first->OpenPathsAsync({a, b}, std::nullopt, std::nullopt));
    // The files were opened in the first window; that the second lists them too shows the list is
    // shared, which the removals below rely on.
    ASSERT_EQ(SessionsOf(second).History().RecentFiles().size(), 2u);
    // Paths compare exactly: another letter case is another file.
    Wait(SessionsOf(first).Forgetting().ForgetRecentFileAsync(a.toUpper()));
    // The upper-case path matches no entry, so forgetting it changes nothing and raises no error.
    EXPECT_EQ(SessionsOf(second).History().RecentFiles().size(), 2u);
    Wait(SessionsOf(first).Forgetting().ForgetRecentFileAsync(a));
    ASSERT_EQ(SessionsOf(second).History().RecentFiles().size(), 1u);
    EXPECT_EQ(SessionsOf(second).History().RecentFiles().front().Path, b);
    // The stored list has to shrink too, or the file would come back when the list is next read
    // from storage.
    EXPECT_EQ(first->Session()->DefaultStore().RecentFiles().Get({}).size(), 1u);
}

} // namespace
} // namespace Velkaris::Testing
