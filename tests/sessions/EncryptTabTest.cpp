/*
 * Runs the command that turns the active tab into an encrypted .vke file, with its two prompts,
 * the target picker and the password dialog, answered by scripts. The checks that refuse come in
 * stages: those on the tab and its session before the picker, those on the chosen path after it,
 * and the target is guarded once more when it is written. On success all views of the document
 * close and its plain text has to leave the profile. In the refused, interrupted and failed cases
 * the tab must stay open and editable.
 */
#include "SessionsTestSupport.h"

#include "documents/EncryptedTabFile.h"
#include "platform/Errors.h"
#include "sessions/EncryptTab.h"
#include "storage/RecentFileEntry.h"
#include "tabs/DocumentContent.h"
#include "tabs/PasswordDialog.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <stop_token>

namespace Velkaris::Testing {
namespace {

using Demo::EncryptedTabFile;
using Demo::EncryptTab;
using Demo::MainWindow;
using Demo::PasswordAnswer;
using Demo::PasswordDialog;

// The picker script belongs to one window, but the password script is set for the whole process,
// so it is the one that needs undoing.
class EncryptTabTest : public SessionsTest
{
protected:
    // The script may hold pointers to a test's tab, so it must not stay installed for the next
    // test.
    ~EncryptTabTest() override { PasswordDialog::SetAsker(nullptr); }

    // The dialog answers with this password (after running `whileAsking`); counts its showings.
    std::shared_ptr<int> ScriptPassword(QString password, std::function<void()> whileAsking = {})
    {
        // Shared, because the script is stored beyond this call and goes on counting while the
        // test holds the same counter.
        auto asked = std::make_shared<int>(0);
        PasswordDialog::SetAsker([asked, password, whileAsking](QWidget*, bool encrypt, QString, std::optional<QString>)
                                     -> QCoro::Task<std::optional<PasswordAnswer>> {
            // The command has to open the dialog in its encrypting mode, not in the one for
            // opening a file.
            EXPECT_TRUE(encrypt);
            ++*asked;
            // Runs while the command is waiting for the password: the target has already been
            // picked, but the command has not yet continued.
            if (whileAsking)
                whileAsking();
            co_return PasswordAnswer{password, QStringLiteral("подсказка")};
        });
        return asked;
    }
    // The picker answers the path and counts its showings.
    static std::shared_ptr<int> ScriptTarget(MainWindow* window, std::optional<QString> path)
    {
        auto picked = std::make_shared<int>(0);
        // An empty path stands for a cancelled picker. The body never suspends, so it is done with
        // its captures by the time the call returns.
        SessionsOf(window).Encryption().Picker = [picked, path]() -> QCoro::Task<std::optional<QString>> {
            ++*picked;
            co_return path;
        };
        return picked;
    }
    // A text of exactly this many characters, in lines of 100.
    static QString Lines(qsizetype characters)
    {
        QString text(characters, QChar(u'a'));
        // Line breaks replace characters instead of being added, so the length stays exact: 250
        // characters get breaks at 99 and 199 and end in a line of 50.
        for (qsizetype at = 99; at < characters; at += 100)
            text[at] = QChar(u'\n');
        return text;
    }
    // Whether the bytes occur in any file under the folder.
    static bool FolderHolds(const QString& folder, const QByteArray& needle)
    {
        // Hidden files have to be asked for explicitly, or a leftover in one of them would go
        // unnoticed.
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
                return true;
        }
        return false;
    }
    static QString Decrypted(const QString& path, const QString& password)
    {
        return EncryptedTabFile::Decrypt(EncryptedTabFile::Read(path, std::stop_token()), password);
    }
};

TEST_F(EncryptTabTest, RefusalsLeaveTheTabOpenEditableAndNothingWritten)
{
    MainWindow* window = MakeWindow();
    const QString existing = WriteText("taken.vke", "already here");
    const QString plainName = m_files.File(QStringLiteral("copy.txt"));
    ScriptPassword(QStringLiteral("pw"));
    // An empty prepare function selects the tab without an editor. An empty status means that no
    // exact text is expected, just that the size was not refused.
    struct Case
    {
        const char* name;
        std::function<void(MainWindow::WorkTab*)> prepare;
        std::optional<QString> target;
        QString status;
        int pickerCalls;
    };
    // The number of picker calls shows at which stage the command gave up: with 0 the user is not
    // asked for a path that could not be used, with 1 the chosen path itself was the reason. The
    // two size cases sit on either side of the limit, so the limit itself is still allowed.
    const Case cases[] = {
        {"a tab without an editor", nullptr, std::nullopt, EncryptTab::NoEditorTab, 0},
        {"another view of the document is saving", [](MainWindow::WorkTab*) {}, std::nullopt, EncryptTab::BusyViews, 0},
        {"the session could not be loaded", [window](MainWindow::WorkTab*) {
             window->Session()->UnavailableSessions.insert(Demo::StorageCacheKey(window->SessionStorage()));
         }, std::nullopt, EncryptTab::Blocked, 0},
        {"one character over 32 Mi", [](MainWindow::WorkTab* tab) {
             tab->Document->Replace(0, tab->Document->TextLength(), Lines(EncryptTab::MaxTextCharacters + 1));
         }, std::nullopt, EncryptTab::TooLarge, 0},
        {"exactly 32 Mi characters reach the picker", [](MainWindow::WorkTab* tab) {
             tab->Document->Replace(0, tab->Document->TextLength(), Lines(EncryptTab::MaxTextCharacters));
         }, std::nullopt, QString(), 1},
        {"an existing target", [](MainWindow::WorkTab*) {}, existing, EncryptTab::TargetExists, 1},
        {"a name without .vke", [](MainWindow::WorkTab*) {}, plainName, EncryptTab::TargetExtension, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rounds share one session, so the mark set by the unavailable-session case would
        // otherwise refuse the rounds after it.
        window->Session()->UnavailableSessions.clear();
        MainWindow::WorkTab* tab = nullptr;
        MainWindow* other = nullptr;
        if (!c.prepare) {
            tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, true);
        } else {
            tab = window->AddUntitledTab(QStringLiteral("text"), true);
            if (c.status == EncryptTab::BusyViews) {
                // A second window on the same session shows the same document, and the save is
                // marked through that window's view, so the command has to look beyond its own
                // tab. The editor is detached before the document is swapped and attached
                // afterwards, so that it is bound to the shared one.
                other = MakeWindow(true, window->Session());
                MainWindow::WorkTab* view = other->AddUntitledTab(QString(), true);
                other->DetachEditor(view);
                view->Document = tab->Document;
                other->AttachEditor(view);
                DocumentContentFor(*view).Saving = true;
            }
            c.prepare(tab);
        }
        window->Select(tab);
        const std::int64_t id = tab->Id;
        auto picked = ScriptTarget(window, c.target);
        // Emptied so that a message from the round before cannot pass for this one's.
        window->SetStatus(QString());
        Wait(window->EncryptActiveTabAsync());
        if (c.status.isEmpty())
            EXPECT_NE(window->StatusText(), EncryptTab::TooLarge); // on to the picker, which gave nothing
        else
            EXPECT_EQ(window->StatusText(), c.status);
        EXPECT_EQ(*picked, c.pickerCalls);
        // Comes first and is fatal, because the lines after it use the tab pointer.
        ASSERT_TRUE(window->TabsById().contains(id));
        EXPECT_FALSE(tab->IsBusy);
        if (tab->Editor) {
            EXPECT_TRUE(tab->Editor->isEnabled());
        }
        window->RemoveTab(tab);
        if (other) {
            // The flag was set by hand with no save behind it, so nothing else would clear it; it
            // goes before the window's contents are closed.
            for (MainWindow::WorkTab* view : other->TabsInVisualOrder())
                DocumentContentFor(*view).Saving = false;
            other->CloseWorkspaceContents();
        }
    }
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("already here"));
    EXPECT_FALSE(QFileInfo::exists(plainName));
}

TEST_F(EncryptTabTest, TheCopyIsWrittenThenEveryViewClosesAndNoPlainTextStaysInTheProfile)
{
    MainWindow* first = MakeWindow();
    MainWindow* second = MakeWindow(true, first->Session());
    // The Cyrillic part makes the UTF-8 and UTF-16 bytes of the marker differ, and the search at
    // the end looks for both.
    const QString marker = QStringLiteral("MARKER-5e1f-плейн");
    MainWindow::WorkTab* tab = first->AddUntitledTab(marker, true);
    const std::int64_t id = tab->Id;
    // The second window shows the same document in a tab of its own.
    MainWindow::WorkTab* view = second->AddUntitledTab(QString(), true);
    second->DetachEditor(view);
    view->Document = tab->Document;
    second->AttachEditor(view);
    const std::int64_t viewId = view->Id;
    Wait(first->SaveSessionAsync());
    // The fixture holds: the unsaved text is in the profile as a draft before the command.
    ASSERT_TRUE(FolderHolds(ProfileBase(), marker.toUtf8()));

    const QString target = m_files.File(QStringLiteral("new.vke"));
    ScriptTarget(first, target);
    ScriptPassword(QStringLiteral("correct horse"));
    first->Select(tab);
    Wait(first->EncryptActiveTabAsync());

    EXPECT_EQ(first->StatusText(), EncryptTab::Done);
    EXPECT_EQ(Decrypted(target, QStringLiteral("correct horse")), marker);
    // The tab in the second window closes as well: a view left open would still hold the plain
    // text and save it again as a draft.
    EXPECT_TRUE(first->TabsById().empty());
    EXPECT_TRUE(second->TabsById().empty());
    EXPECT_TRUE(first->HomeShown());
    EXPECT_TRUE(second->HomeShown());
    // Closed tabs normally land on this list and can be reopened with their text, so neither of
    // the two ids may appear there.
    for (const Demo::SessionTab& entry : *first->ClosedTabs())
        EXPECT_FALSE(entry.Id == id || entry.Id == viewId);
    // Saves once more, so that the check also covers a checkpoint written after the command and
    // not just its own clean-up.
    Wait(first->SaveSessionAsync());
    EXPECT_FALSE(FolderHolds(ProfileBase(), marker.toUtf8()));
    // Two bytes for each UTF-16 unit; this finds text stored the way QString keeps it in memory,
    // which the UTF-8 search would miss.
    EXPECT_FALSE(FolderHolds(ProfileBase(), QByteArray(reinterpret_cast<const char*>(marker.utf16()), marker.size() * 2)));
}

TEST_F(EncryptTabTest, AnEditMeanwhileKeepsTheCopyAndLeavesTheTabOpen)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("before"), true);
    const std::int64_t id = tab->Id;
    const QString target = m_files.File(QStringLiteral("edited.vke"));
    ScriptTarget(window, target);
    // The edit lands between the dialog and the clean-up (the editor is disabled, the document
    // is not: a reload changes it the same way).
    ScriptPassword(QStringLiteral("pw"), [tab] { tab->Document->Insert(0, QStringLiteral("x")); });
    Wait(window->EncryptActiveTabAsync());
    EXPECT_EQ(window->StatusText(), EncryptTab::ChangedMeanwhile);
    // The copy holds "before" and not "xbefore", so the text was taken before the password was
    // answered. The tab now has an edit that the copy lacks, which is why closing it would lose
    // work.
    EXPECT_EQ(Decrypted(target, QStringLiteral("pw")), QStringLiteral("before"));
    ASSERT_TRUE(window->TabsById().contains(id));
    EXPECT_TRUE(tab->Editor->isEnabled());
    EXPECT_FALSE(tab->IsBusy);
}

TEST_F(EncryptTabTest, ATargetCreatedMeanwhileIsNeverReplaced)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("secret"), true);
    const QString target = m_files.File(QStringLiteral("race.vke"));
    ScriptTarget(window, target);
    // The file appears after the picked path was accepted. A target that exists when it is picked
    // is refused with a status, so this reaches the later guard, at the writing itself.
    ScriptPassword(QStringLiteral("pw"), [target] {
        QFile other(target);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("someone else's");
    });
    bool failed = false;
    try {
        Wait(window->EncryptActiveTabAsync());
    } catch (const Demo::Platform::Error& error) {
        // The failure has to be one meant for the user; an exception of another type is not caught
        // here and fails the test.
        failed = error.IsUserError();
    }
    EXPECT_TRUE(failed);
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("someone else's"));
    EXPECT_TRUE(window->TabsById().contains(tab->Id));
    EXPECT_TRUE(tab->Editor->isEnabled());
}

} // namespace
} // namespace Velkaris::Testing
