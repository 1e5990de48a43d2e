/*
 * Saves tabs through real windows and files, then compares the bytes on disk, the tab's state, the
 * status text and the stored versions. A test opens or creates a tab, edits its document and sets
 * hooks on the window's Saving(): Picker supplies the chosen path, BeforeWrite runs just ahead of
 * the write, Utf8Question answers the encoding question and StoreFactory replaces the version
 * store. The hooks have to be in place before the save starts. SaveFailure then runs the save and
 * turns a thrown platform error into text, so successes and refusals are compared the same way.
 * One test starts the save by its key instead.
 */
#include "TabsTestSupport.h"

#include "documents/DocumentFiles.h"
#include "platform/Errors.h"
#include "storage/VersionHistory.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentFileState.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

// Returns a marker instead of empty bytes when the file cannot be opened, so an expected
// "<missing>" tells an absent file from one that was written empty.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// Takes the path by value, so it lives in the coroutine frame. The Picker lambdas that return this
// task are plain functions, and their captures need not outlive the call.
QCoro::Task<std::optional<QString>> Picked(std::optional<QString> path)
{
    co_return path;
}

// A tab of the window showing the file, selected.
MainWindow::WorkTab* OpenSelected(MainWindow* window, const QString& path)
{
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    // The function returns a value, so a fatal ASSERT cannot be used here; after a failed check
    // the caller still gets the pointer, which may be null.
    EXPECT_TRUE(tab && tab->Editor && tab->Path == path);
    return tab;
}

// The message a save failed with, empty when it succeeded.
QString SaveFailure(Demo::DocumentTabs& tabs, bool saveAs)
{
    // The save's error comes out of Wait as an exception. Only a platform error becomes text;
    // another exception type passes through and fails the test instead of being mistaken for a
    // refusal.
    try {
        Wait(tabs.Saving().SaveAsync(saveAs));
    } catch (const Demo::Platform::Error& error) {
        return error.Message();
    }
    return QString();
}

class TabSavingTest : public TabsTest
{
};

// Each row's arrange builds the starting state and returns the tab with the target path, and the
// loop below does the save and the common checks. The rows share one temporary folder, so a new
// row needs file names that no other row uses.
TEST_F(TabSavingTest, SavesRefusalsAndVersionsAsOneTable)
{
    struct Case
    {
        const char* name;
        bool saveAs;
        // Prepares the window; returns the tab to save (selected) and where its save goes.
        std::function<std::pair<MainWindow::WorkTab*, QString>(MainWindow*)> arrange;
        QString failure;         // empty: the save succeeds
        // "<missing>" here means that no file may exist at the target.
        QByteArray fileAfter;    // the target's bytes afterwards
        // Compared after a success and after a refused plain save; a refused save as does not read
        // it.
        bool dirtyAfter;
        // Compared only if the target exists afterwards. Saving over an existing file gives 2, the
        // content before and the content after; a file that was not there before gives 1.
        int versionsAfter;       // versions of the target in the profile's store
        // May be null. A successful row without it must end with the plain "saved" status, while a
        // row with it checks its own texts.
        std::function<void(MainWindow*, MainWindow::WorkTab*)> check;
    };
    const QString changedOnDisk =
        QStringLiteral("Файл изменился на диске. Сохранение отменено, чтобы не затереть внешние изменения.");
    const std::vector<Case> cases = {
        {"a plain save keeps CRLF and captures the file before and after", false,
         [&](MainWindow* window) {
             MainWindow::WorkTab* tab = OpenSelected(window, WriteText("crlf.txt", "one\r\ntwo\r\n"));
             // The insertion touches no line break, so both CRLF pairs have to come back:
             // "one\r\ntwo\r\n" becomes "zero one\r\ntwo\r\n".
             tab->Document->Insert(0, QStringLiteral("zero "));
             return std::make_pair(tab, *tab->Path);
         },
         QString(), "zero one\r\ntwo\r\n", false, 2, nullptr},
        {"a new tab's typed lines are saved with LF breaks", false,
         [&](MainWindow* window) {
             MainWindow::WorkTab* tab = window->AddUntitledTab(QString(), true);
             tab->Document->Insert(0, QStringLiteral("first\nsecond\n"));
             const QString target = m_files.Path() + QStringLiteral("/typed.txt");
             // The tab has no path yet, so even a plain save has to ask where to write. The lambda
             // owns a copy of the target, because it runs after arrange has returned.
             TabsOf(window).Saving().Picker = [target](QString) { return Picked(target); };
             return std::make_pair(tab, target);
         },
         QString(), "first\nsecond\n", false, 1,
         [](MainWindow* window, MainWindow::WorkTab* tab) {
             EXPECT_EQ(TabFormat(*tab).Ending, Demo::LineEndingKind::Lf);
             EXPECT_TRUE(window->FormatText().endsWith(QStringLiteral(" · UTF-8 · Lf"))) << window->FormatText().toStdString();
         }},
        {"a tool's result saved from its new tab keeps LF breaks", true,
         [&](MainWindow* window) {
             // The text has no break after its last line, and the expected bytes have none either:
             // the save adds nothing at the end.
             MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("a\nb\nc"), true);
             const QString target = m_files.Path() + QStringLiteral("/generated.txt");
             TabsOf(window).Saving().Picker = [target](QString) { return Picked(target); };
             return std::make_pair(tab, target);
         },
         QString(), "a\nb\nc", false, 1, nullptr},
        {"save as .vke is refused", true,
         [&](MainWindow* window) {
             MainWindow::WorkTab* tab = OpenSelected(window, WriteText("plain.txt", "text\n"));
             // The file does not exist beforehand, so "<missing>" afterwards proves that the
             // refusal came before anything was created.
             const QString target = m_files.Path() + QStringLiteral("/secret.vke");
             TabsOf(window).Saving().Picker = [target](QString) { return Picked(target); };
             return std::make_pair(tab, target);
         },
         QStringLiteral("Расширение .vke предназначено для шифрования. Выберите другое имя или используйте «Инструменты → Шифрование»."),
         "<missing>", false, 0, nullptr},
        {"save as onto a file open in another tab is refused", true,
         [&](MainWindow* window) {
             const QString other = WriteText("other.txt", "other\n");
             // Opened first, so that the tab opened next is the selected one; the save works on
             // the selected tab.
             OpenSelected(window, other);
             MainWindow::WorkTab* tab = OpenSelected(window, WriteText("mine.txt", "mine\n"));
             TabsOf(window).Saving().Picker = [other](QString) { return Picked(other); };
             return std::make_pair(tab, other);
         },
         QStringLiteral("Этот файл уже открыт в другой вкладке."), "other\n", false, 0, nullptr},
        {"save as onto the tab's own file is allowed", true,
         [&](MainWindow* window) {
             MainWindow::WorkTab* tab = OpenSelected(window, WriteText("own.txt", "own\n"));
             tab->Document->Insert(0, QStringLiteral("my "));
             // Here the picked path is the tab's own one, so the "already open" refusal has to
             // leave out the tab that is being saved.
             const QString target = *tab->Path;
             TabsOf(window).Saving().Picker = [target](QString) { return Picked(target); };
             return std::make_pair(tab, target);
         },
         QString(), "my own\n", false, 2, nullptr},
        {"a target changed between picking and writing is refused", true,
         [&](MainWindow* window) {
             MainWindow::WorkTab* tab = OpenSelected(window, WriteText("source.txt", "source\n"));
             const QString target = WriteText("target.txt", "before\n");
             TabsOf(window).Saving().Picker = [target](QString) { return Picked(target); };
             // Runs after the target was picked and before it is written, which puts the outside
             // change exactly between the two. The refused save must leave the foreign bytes in
             // place, although one version is already in the store by then.
             TabsOf(window).Saving().BeforeWrite = [this]() -> QCoro::Task<> {
                 WriteText("target.txt", "changed by someone else\n");
                 co_return;
             };
             return std::make_pair(tab, target);
         },
         changedOnDisk, "changed by someone else\n", false, 1, nullptr},
        {"typing during the write stays unsaved", false,
         [&](MainWindow* window) {
             MainWindow::WorkTab* tab = OpenSelected(window, WriteText("typing.txt", "typed\n"));
             tab->Document->Insert(0, QStringLiteral("first "));
             // The text to write has been taken by the time this hook runs. The file therefore
             // gets "first typed\n" while the document goes on to "late first typed\n", and the
             // tab must stay dirty although the save succeeded.
             TabsOf(window).Saving().BeforeWrite = [tab]() -> QCoro::Task<> {
                 tab->Document->Insert(0, QStringLiteral("late "));
                 co_return;
             };
             return std::make_pair(tab, *tab->Path);
         },
         QString(), "first typed\n", true, 2,
         [](MainWindow*, MainWindow::WorkTab* tab) {
             EXPECT_EQ(tab->Document->Text(), QStringLiteral("late first typed\n"));
             // The document's own file state has to agree with the tab's Dirty flag, which the
             // loop checks separately.
             EXPECT_EQ(Demo::DocumentFileState::For(*tab->Document, TabFormat(*tab))->SavedState(), false);
         }},
        {"a failing version store still saves and says so", false,
         [&](MainWindow* window) {
             MainWindow::WorkTab* tab = OpenSelected(window, WriteText("store.txt", "kept\n"));
             tab->Document->Insert(0, QStringLiteral("still "));
             // The return type is written out because the body only throws; a deduced one would be
             // void and would not fit the factory.
             TabsOf(window).Saving().StoreFactory = []() -> Demo::VersionHistory {
                 // This text must turn up at the end of the status line, while the save itself
                 // reports no failure and the file holds the new bytes.
                 throw Demo::Platform::Error(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("хранилище недоступно"));
             };
             return std::make_pair(tab, *tab->Path);
         },
         QString(), "still kept\n", false, 0,
         [](MainWindow* window, MainWindow::WorkTab* tab) {
             EXPECT_EQ(window->StatusText(), QStringLiteral("Сохранено · ") + *tab->Path +
                                                 QStringLiteral(". Версию не удалось записать: хранилище недоступно"));
         }},
        {"a plain save after the file's folder was deleted outside creates nothing", false,
         [&](MainWindow* window) {
             const QString folder = m_files.File(QStringLiteral("gone"));
             QDir().mkpath(folder);
             MainWindow::WorkTab* tab = OpenSelected(window, WriteText("gone/doc.txt", "read\n"));
             // The folder goes only after the tab has read the file, so the tab still has a path
             // and a text but nothing on disk to write over.
             QDir(folder).removeRecursively();
             tab->Document->Insert(0, QStringLiteral("edited "));
             return std::make_pair(tab, *tab->Path);
         },
         QStringLiteral("Файл не найден. ") + m_files.File(QStringLiteral("gone/doc.txt")), "<missing>", true, 0,
         [this](MainWindow*, MainWindow::WorkTab* tab) {
             // A save that created missing folders on its way would bring this one back even if
             // the write then failed.
             EXPECT_FALSE(QFileInfo::exists(m_files.File(QStringLiteral("gone"))));
             EXPECT_EQ(tab->Document->Text(), QStringLiteral("edited read\n"));
         }},
        {"a plain save after the file alone was deleted outside creates nothing", false,
         [&](MainWindow* window) {
             MainWindow::WorkTab* tab = OpenSelected(window, WriteText("deleted.txt", "read\n"));
             QFile::remove(*tab->Path);
             tab->Document->Insert(0, QStringLiteral("edited "));
             return std::make_pair(tab, *tab->Path);
         },
         QStringLiteral("Файл не найден. ") + m_files.File(QStringLiteral("deleted.txt")), "<missing>", true, 0, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MainWindow* window = MakeWindow();
        auto [tab, target] = test.arrange(window);
        // The tab is found again by its id after the save, so the checks below do not rest on a
        // pointer taken before it.
        const std::int64_t id = tab->Id;
        EXPECT_EQ(SaveFailure(TabsOf(window), test.saveAs), test.failure);
        auto found = window->TabsById().find(id);
        ASSERT_NE(found, window->TabsById().end());
        tab = found->second.get();
        // Checked for both outcomes: a save that ends with an exception must clear its busy mark
        // too.
        EXPECT_FALSE(tab->IsSaving());
        EXPECT_EQ(ReadBytes(target), test.fileAfter);
        if (test.failure.isEmpty()) {
            EXPECT_EQ(tab->Dirty, test.dirtyAfter);
            EXPECT_EQ(tab->Path, target);
            // The tab has to remember the file as it is after its own write. An older stamp would
            // no longer describe the file, and the stamp is what an outside change is recognised
            // by.
            EXPECT_EQ(TabFile(*tab).Stamp, Demo::FileStamp::Capture(target, {}));
            if (!test.check) {
                EXPECT_EQ(window->StatusText(), QStringLiteral("Сохранено · ") + target);
            }
        } else {
            // A refused save leaves the tab as it was: on its own path, with its edits unsaved.
            if (test.saveAs) {
                // The tab must not have moved to the path that was refused.
                EXPECT_NE(tab->Path, target);
            } else {
                EXPECT_EQ(tab->Path, target);
                EXPECT_EQ(tab->Dirty, test.dirtyAfter);
            }
        }
        // Rows that leave no file at the target skip the version count, so their 0 is not
        // compared.
        if (QFileInfo::exists(target)) {
            EXPECT_EQ(static_cast<int>(TabsOf(window).Saving().VersionStore().List(target, {}).size()),
                      test.versionsAfter);
        }
        // Calling an empty std::function would throw, so rows with a null check are skipped.
        if (test.check)
            test.check(window, tab);

    }
}

TEST_F(TabSavingTest, SaveAsFromADocumentSharedByTwoWindowsDetachesOnlyTheSavingTab)
{
    MainWindow* first = MakeWindow();
    // The second window gets the first one's session, and with it both tabs show one document
    // object; the assertion below makes sure of that before the test goes on.
    MainWindow* second = MakeWindow(true, first->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    const QString path = WriteText("shared.txt", "shared\n");
    MainWindow::WorkTab* mine = OpenSelected(first, path);
    MainWindow::WorkTab* theirs = OpenSelected(second, path);
    ASSERT_EQ(mine->Document, theirs->Document);
    mine->Document->Insert(0, QStringLiteral("edited "));
    const QString target = m_files.Path() + QStringLiteral("/copy.txt");
    TabsOf(first).Saving().Picker = [target](QString suggested) {
        // The dialog is offered the bare file name of the current path, without its folder.
        EXPECT_EQ(suggested, QStringLiteral("shared.txt"));
        return Picked(target);
    };
    EXPECT_EQ(SaveFailure(TabsOf(first), true), QString());
    EXPECT_EQ(ReadBytes(target), "edited shared\n");
    EXPECT_EQ(ReadBytes(path), "shared\n");
    // The saving tab leaves the shared document. Staying in it would tie the other window's tab to
    // the copy's path and saved state.
    EXPECT_NE(mine->Document, theirs->Document);
    EXPECT_EQ(mine->Path, target);
    EXPECT_FALSE(mine->Dirty);
    EXPECT_EQ(theirs->Path, path);
    EXPECT_EQ(theirs->Document->Text(), QStringLiteral("edited shared\n"));
    // The edit was typed into the document while it was shared, so the other tab keeps it. Its own
    // file still holds "shared\n", which makes that tab dirty.
    EXPECT_TRUE(theirs->Dirty);
    // An edit of the copy no longer reaches the other window.
    mine->Document->Insert(0, QStringLiteral("only here "));
    EXPECT_EQ(theirs->Document->Text(), QStringLiteral("edited shared\n"));
}

// A character the file's encoding lacks: the user is asked whether to write UTF-8 instead.
// Yes writes UTF-8 and the tab goes on in it; no writes nothing and the refusal stays. Text
// that UTF-8 cannot hold either (a lone surrogate) is refused without a question.
TEST_F(TabSavingTest, AnEncodingThatCannotHoldTheTextOffersUtf8)
{
    const QByteArray cp1251 = "\xEC\xE8\xF0\n"; // "мир\n"
    // Position 0, because the typed text goes in at the very start. The same message serves twice:
    // as the question put to the user and, after a no, as the failure.
    const QString refusal = Demo::UnencodableCharacterMessage(u'中', 0, Demo::TextCodec::Windows1251);
    const struct
    {
        const char* name;
        QString typed;
        std::optional<bool> answer; // none: no question is expected
        QString failure;
        QByteArray fileAfter;
        Demo::TextEncodingKind encodingAfter;
        bool dirtyAfter;
    } cases[] = {
        {"yes writes UTF-8", QStringLiteral("中 "), true, QString(), QByteArray("中 мир\n"), Demo::TextEncodingKind::Utf8,
         false},
        {"no writes nothing", QStringLiteral("中 "), false, refusal, cp1251, Demo::TextEncodingKind::Windows1251, true},
        {"a lone surrogate is not asked about", QString(QChar(0xD800)), std::nullopt,
         Demo::UnencodableCharacterMessage(0xD800, 0, Demo::TextCodec::Windows1251), cp1251,
         Demo::TextEncodingKind::Windows1251, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* window = MakeWindow();
        const QString path = WriteText(QStringLiteral("cp1251-%1.txt").arg(++index), cp1251);
        // The encoding is named outright, so the test does not depend on how three bytes would be
        // detected.
        Wait(window->OpenPathsAsync({path}, std::nullopt, Demo::TextEncodingKind::Windows1251));
        MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
        ASSERT_TRUE(tab && tab->Editor);
        ASSERT_EQ(TabFormat(*tab).Encoding, Demo::TextEncodingKind::Windows1251);
        tab->Document->Insert(0, c.typed);
        // The hook below keeps a reference to this list, so saves of this window must stay within
        // the loop body.
        std::vector<QString> asked;
        const std::optional<bool> answer = c.answer;
        TabsOf(window).Saving().Utf8Question = [&asked, answer](QString message) -> QCoro::Task<bool> {
            asked.push_back(message);
            co_return answer.value_or(false);
        };
        EXPECT_EQ(SaveFailure(TabsOf(window), false), c.failure);
        // Compares both the number of questions and their wording; a row without an answer expects
        // an empty list, so the fallback answer in the hook is not used there.
        EXPECT_EQ(asked, c.answer ? std::vector<QString>{refusal} : std::vector<QString>{});
        EXPECT_EQ(ReadBytes(path), c.fileAfter);
        EXPECT_EQ(TabFormat(*tab).Encoding, c.encodingAfter);
        EXPECT_EQ(tab->Dirty, c.dirtyAfter);
        EXPECT_FALSE(tab->IsSaving());
        if (c.failure.isEmpty()) {
            // The switch to UTF-8 has to be recorded as the file's chosen encoding as well as in
            // the current format.
            EXPECT_EQ(TabFile(*tab).EncodingOverride, c.encodingAfter);
            EXPECT_EQ(TabFile(*tab).Stamp, Demo::FileStamp::Capture(path, {}));
            EXPECT_EQ(window->StatusText(), QStringLiteral("Сохранено · ") + path);
            // The next save writes UTF-8 without asking again.
            tab->Document->Insert(0, QStringLiteral("ещё "));
            EXPECT_EQ(SaveFailure(TabsOf(window), false), QString());
            EXPECT_EQ(asked.size(), 1u);
            EXPECT_EQ(ReadBytes(path), QByteArray("ещё 中 мир\n"));
        }
    }
}

TEST_F(TabSavingTest, TheSaveKeysRunTheSaveOfTheActiveTab)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = OpenSelected(window, WriteText("keys.txt", "keys\n"));
    tab->Document->Insert(0, QStringLiteral("by "));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier);
    // The event is handed straight to the window's key handler instead of going through the event
    // queue; true means that the key was taken as a shortcut.
    EXPECT_TRUE(window->TunnelKeyPressed(tab->Editor, &press));
    // The key press gives the test no task to wait for, so events are processed until the status
    // reports the finished save.
    EXPECT_TRUE(ProcessEventsUntil([&] { return window->StatusText() == QStringLiteral("Сохранено · ") + *tab->Path; }));
    EXPECT_FALSE(tab->Dirty);
    EXPECT_EQ(ReadBytes(*tab->Path), "by keys\n");
}

} // namespace
} // namespace Velkaris::Testing
