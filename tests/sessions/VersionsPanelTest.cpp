/*
 * Drives the version history dialog of a real window against a version store kept in the test's
 * own folder. Capture fills that store, Panel points the window's panel at the same folder, Open
 * starts the dialog as a coroutine and Select waits for a row's preview, so Panel has to run
 * before Open. The tests then read the widgets by object name, the window's status text, the tab's
 * document and the bytes on disk. The line formatter is checked directly through static functions,
 * and the draft copy through hooks that take the place of the file picker and step in just before
 * the write.
 */
#include "SessionsTestSupport.h"

#include "documents/FileStamp.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "sessions/VersionsPanel.h"
#include "tabs/DocumentContent.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::VersionDiffKind;
using Demo::VersionDiffLine;
using Demo::VersionHistory;
using Demo::VersionsPanel;

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look
// alike to the caller.
QByteArray VersionsReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class VersionsPanelTest : public SessionsTest
{
protected:
    // Builds a new object on each call over the same folder, so versions captured through one
    // object reach the dialog through what is on disk and not through shared memory.
    VersionHistory Store() const { return VersionHistory(m_files.Path() + QStringLiteral("/versions"), 50'000'000, 500'000'000); }

    // Stores the bytes as a version of the file (encoding none: unknown).
    void Capture(const QString& path, const QByteArray& bytes, std::optional<Demo::TextEncodingKind> encoding)
    {
        // The file itself is overwritten as well, so after several calls it holds the bytes of the
        // last one. A failed assertion here returns from this helper only, and the test goes on.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // Closed before the capture, because QFile buffers its writes and the store could
        // otherwise read an incomplete file.
        file.close();
        // Stop is never requested on this source, so its token cannot cut the capture short.
        std::stop_source never;
        Store().CaptureCore(path, encoding, std::nullopt, never.get_token());
    }

    // Has to be called before the dialog is opened. The factory holds the fixture's pointer and
    // yields a store on the folder that Capture writes to.
    VersionsPanel& Panel(MainWindow* window)
    {
        VersionsPanel& panel = SessionsOf(window).Versions();
        panel.StoreFactory = [this] { return Store(); };
        return panel;
    }

    // Starts the dialog; `done` is set once it has closed.
    QDialog* Open(VersionsPanel& panel, bool& done)
    {
        done = false;
        // The lambda captures nothing and takes its references as parameters on purpose: the
        // closure dies at the end of this statement while the coroutine may still be suspended, so
        // captures would dangle, whereas parameters live in the coroutine frame. The caller's flag
        // must therefore outlive the dialog. Exceptions are swallowed so that the flag is set
        // after a failure too and nobody waits in vain.
        [](VersionsPanel& shown, bool& finished) -> QCoro::Task<> {
            try {
                co_await shown.ShowVersionsAsync();
            } catch (...) {
            }
            finished = true;
        }(panel, done);
        // Two outcomes end the wait: the coroutine finished without leaving a dialog open, which
        // gives null, or the dialog is on screen, which gives its pointer while the flag stays
        // false.
        ProcessEventsUntil([&] { return done || (panel.Dialog() && panel.Dialog()->isVisible()); });
        return done ? nullptr : panel.Dialog();
    }

    // Selects a row and waits for its preview to be loaded (or to have failed).
    static void Select(QDialog* dialog, int row)
    {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("VersionsList"));
        auto* preview = dialog->findChild<QPlainTextEdit*>(QStringLiteral("VersionPreview"));
        // The preview is replaced after the row changes, not at once: the row before's text
        // is not the answer. Only the preview tells: the window's status may change meanwhile
        // for reasons of its own (a file the window opened earlier finishing its load).
        const QString before = preview->toPlainText();
        // The wait below needs a row whose preview is neither empty nor equal to the one already
        // shown; for such a row its condition would not come true.
        list->setCurrentRow(row);
        ProcessEventsUntil([&] {
            const QString shown = preview->toPlainText();
            return !shown.isEmpty() && shown != before;
        });
    }
};

TEST_F(VersionsPanelTest, TabsWithoutAFileOrAnEditorOpenNothing)
{
    MainWindow* window = MakeWindow();
    VersionsPanel& panel = Panel(window);
    const QString log = WriteText(QStringLiteral("app.log"), "2026-12-14 10:00:00 INFO start\n");
    struct Case
    {
        const char* Name;
        std::function<void()> Prepare;
    };
    const std::vector<Case> cases = {
        {"home page", [&] { Wait(window->ShowHomeAsync()); }},
        {"untitled tab", [&] { window->AddUntitledTab(QStringLiteral("text"), true); }},
        {"log tab", [&] { Wait(window->OpenPathsAsync({log}, MainWindow::FileOpenMode::Log, std::nullopt)); }},
    };
    // The cases share one window and run in order, so each one adds to the tabs left by those
    // before it.
    for (const Case& c : cases) {
        c.Prepare();
        bool done = false;
        EXPECT_EQ(Open(panel, done), nullptr) << c.Name;
        // Tells a coroutine that ended by itself from a wait that ran out with no dialog, since
        // both could give a null pointer.
        EXPECT_TRUE(done) << c.Name;
    }
}

TEST_F(VersionsPanelTest, TheListShowsVersionsNewestFirstAndUnknownEncodingsAsHex)
{
    MainWindow* window = MakeWindow();
    VersionsPanel& panel = Panel(window);
    const QString path = WriteText(QStringLiteral("a.txt"), "none yet\n");

    // No stored version: an empty list and the placeholder.
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    bool done = false;
    QDialog* dialog = Open(panel, done);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QListWidget*>(QStringLiteral("VersionsList"))->count(), 0);
    EXPECT_EQ(dialog->findChild<QPlainTextEdit*>(QStringLiteral("VersionPreview"))->placeholderText(),
              QStringLiteral("Выберите снимок"));
    dialog->close();
    ProcessEventsUntil([&] { return done; });

    // The literal is split because "\056" would be read as one octal escape; apart, the zero byte
    // and the digit 5 stay two bytes. The length is given since a plain C string would end at the
    // zero: 4 + 1 + 5 = 10.
    Capture(path, QByteArray("0123\0" "56789", 10), std::nullopt);
    Capture(path, "known text\n", Demo::TextEncodingKind::Utf8Bom);
    dialog = Open(panel, done);
    ASSERT_NE(dialog, nullptr);
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("VersionsList"));
    ASSERT_EQ(list->count(), 2);
    // The version captured last is row 0. Only the end of the row's text is compared: the size,
    // here 10 characters and a line feed making 11 bytes, and the encoding handed to Capture,
    // which is shown although the bytes carry no byte order mark.
    EXPECT_TRUE(list->item(0)->text().endsWith(QStringLiteral(" · 11 байт · Utf8Bom"))) << list->item(0)->text().toStdString();
    EXPECT_TRUE(list->item(1)->text().endsWith(QStringLiteral(" · 10 байт · кодировка неизвестна")))
        << list->item(1)->text().toStdString();

    auto* preview = dialog->findChild<QPlainTextEdit*>(QStringLiteral("VersionPreview"));
    auto* check = dialog->findChild<QCheckBox*>(QStringLiteral("VersionDiffCheck"));
    auto* restore = dialog->findChild<QPushButton*>(QStringLiteral("VersionRestore"));
    Select(dialog, 0);
    EXPECT_EQ(preview->toPlainText(), QStringLiteral("known text\n"));
    EXPECT_TRUE(check->isEnabled());
    EXPECT_TRUE(restore->isEnabled());
    // Switched on so that the next row has something to clear; otherwise the unchecked box
    // expected below would prove nothing.
    check->setChecked(true);

    // Ten bytes of unknown encoding: twenty hex digits, no comparison, no restore.
    Select(dialog, 1);
    // The digits 0 to 3 are 30 to 33, the zero byte is 00 and the digits 5 to 9 are 35 to 39, so
    // the byte that would end a C string is still in the dump.
    EXPECT_EQ(preview->toPlainText(), VersionsPanel::HexPrefix + QStringLiteral("30313233003536373839"));
    EXPECT_FALSE(check->isChecked());
    EXPECT_FALSE(check->isEnabled());
    EXPECT_FALSE(restore->isEnabled());
    EXPECT_TRUE(preview->isVisible());
    dialog->close();
    ProcessEventsUntil([&] { return done; });
}

TEST_F(VersionsPanelTest, DiffLinesArePrefixedNumberedAndAligned)
{
    auto line = [](VersionDiffKind kind, const char* text, std::optional<int> number) {
        return VersionDiffLine{kind, QString::fromUtf8(text), number};
    };
    struct Case
    {
        const char* Name;
        std::vector<VersionDiffLine> Lines;
        std::vector<QString> Expected;
    };
    // The number column is as wide as the widest number in the list, thousands separator included:
    // 1234 becomes "1.234", so 7 gets four spaces of padding and 12 gets three. A note has no
    // number column and does not widen it, which is why 3 beside a note stays one character wide.
    // The removal sign is U+2212, not the ASCII hyphen.
    const std::vector<Case> cases = {
        {"identical texts", {line(VersionDiffKind::Info, "Отличий нет.", std::nullopt)}, {QStringLiteral("· Отличий нет.")}},
        {"numbers up to 1.234 take five characters",
         {line(VersionDiffKind::Context, "a", 7), line(VersionDiffKind::Added, "b", 1234),
          line(VersionDiffKind::Removed, "c", 12)},
         {QStringLiteral("      7 │ a"), QStringLiteral("+ 1.234 │ b"), QStringLiteral("\u2212    12 │ c")}},
        {"a note among numbered lines",
         {line(VersionDiffKind::Info, "…", std::nullopt), line(VersionDiffKind::Added, "x", 3)},
         {QStringLiteral("· …"), QStringLiteral("+ 3 │ x")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionsPanel::FormatDiffLines(c.Lines), c.Expected) << c.Name;

    // The rendered comparison of equal texts is the one note, in the warning colour.
    QTextEdit target;
    VersionsPanel::RenderVersionDiff(&target, QStringLiteral("same\n"), QStringLiteral("same\n"));
    EXPECT_EQ(target.toPlainText(), QStringLiteral("· Отличий нет."));
}

TEST_F(VersionsPanelTest, RestoreKeepsTheFileAsAVersionAndIsOneUndo)
{
    MainWindow* window = MakeWindow();
    VersionsPanel& panel = Panel(window);
    const QString path = WriteText(QStringLiteral("a.txt"), "");
    // The order matters: the older text ends up in row 1, and the second capture leaves the file
    // holding the current text that the tab then opens.
    Capture(path, "old line\r\nsecond\r\n", Demo::TextEncodingKind::Utf8);
    Capture(path, "current text\n", Demo::TextEncodingKind::Utf8);
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    ASSERT_TRUE(tab && tab->Editor);

    // The file changed on disk since the tab read it: refused, the editor untouched. The
    // change is faked in the tab's stamp, so the file watch (which would find the same bytes
    // and take the file's stamp back) is switched off first.
    DocumentContentFor(*tab).AutoRefresh = false;
    // Kept so that the second half of the test can put the true stamp back and make the tab count
    // as unchanged on disk.
    const Demo::FileStamp readStamp = *TabFile(*tab).Stamp;
    Demo::FileStamp other = readStamp;
    other.Length += 1;
    DocumentContentFor(*tab).File.Stamp = other;
    bool done = false;
    QDialog* dialog = Open(panel, done);
    ASSERT_NE(dialog, nullptr);
    Select(dialog, 1);
    dialog->findChild<QPushButton*>(QStringLiteral("VersionRestore"))->click();
    // The click only starts the restore, so the refusal is awaited through the status text before
    // the editor is checked.
    ProcessEventsUntil([&] { return window->StatusText() == VersionsPanel::ChangedOnDiskMessage; });
    EXPECT_EQ(window->StatusText(), VersionsPanel::ChangedOnDiskMessage);
    EXPECT_EQ(tab->Editor->Document()->Text(), QStringLiteral("current text\n"));
    EXPECT_TRUE(dialog->isVisible());

    // An untouched tab: the file goes to the store first, the editor takes the old text and
    // its line endings, the file stays as it is, and one undo brings the text back.
    DocumentContentFor(*tab).File.Stamp = readStamp;
    // The refused attempt left the dialog open with row 1 still selected, so the same button is
    // simply pressed again.
    dialog->findChild<QPushButton*>(QStringLiteral("VersionRestore"))->click();
    ProcessEventsUntil([&] { return done; });
    ASSERT_TRUE(done);
    EXPECT_EQ(window->StatusText(), VersionsPanel::RestoredStatus);
    // The document holds bare line feeds whatever the file used; the CRLF of the restored version
    // lives in the tab's format, checked next.
    EXPECT_EQ(tab->Editor->Document()->Text(), QStringLiteral("old line\nsecond\n"));
    EXPECT_EQ(TabFormat(*tab).Ending, Demo::LineEndingKind::CrLf);
    EXPECT_EQ(VersionsReadBytes(path), QByteArray("current text\n"));
    std::stop_source never;
    // The front entry is the newest. 13 bytes is the current text with its line feed, while the
    // older version with its two CRLF endings has 18.
    EXPECT_EQ(Store().List(path, never.get_token()).front().Bytes, 13);
    EXPECT_TRUE(tab->Editor->Undo());
    EXPECT_EQ(tab->Editor->Document()->Text(), QStringLiteral("current text\n"));
}

TEST_F(VersionsPanelTest, ADraftCopyReplacesOnlyWhatWasChosen)
{
    MainWindow* window = MakeWindow();
    VersionsPanel& panel = Panel(window);
    const QString draft = WriteText(QStringLiteral("draft.txt"), "draft text\n");
    const QString folder = m_files.Path() + QStringLiteral("/out");
    QDir().mkpath(folder);
    const QString target = folder + QStringLiteral("/copy.txt");
    struct Case
    {
        const char* Name;
        std::optional<QByteArray> Before;      // the target when picked
        std::optional<QByteArray> Meanwhile;   // written between the pick and the copy
        QByteArray After;                      // the target at the end
        bool Fails;
    };
    const std::vector<Case> cases = {
        {"a new file", std::nullopt, std::nullopt, "draft text\n", false},
        {"an existing file is replaced", QByteArray("old\n"), std::nullopt, "draft text\n", false},
        {"a target changed after the pick is kept", QByteArray("old\n"), QByteArray("changed\n"), "changed\n", true},
        {"a file created after the pick is kept", std::nullopt, QByteArray("appeared\n"), "appeared\n", true},
    };
    for (const Case& c : cases) {
        // Each case starts without a target, because the one before leaves its copy behind.
        QFile::remove(target);
        if (c.Before) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.Before);
        }
        // Answers the pick at once, with no file dialog. The path is captured by the closure,
        // which stays alive in the panel while the coroutine runs.
        panel.CopyPicker = [target]() -> QCoro::Task<std::optional<QString>> { co_return target; };
        // Holds the current case by reference, so it is installed anew on each pass. It plays
        // another program writing the target after the pick.
        panel.BeforeCopyWrite = [&c](const QString& chosen) {
            if (!c.Meanwhile)
                return;
            QFile file(chosen);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(*c.Meanwhile);
        };
        bool failed = false;
        try {
            Wait(panel.SaveDraftCopyAsync(draft));
        } catch (const Demo::Platform::Error& error) {
            failed = true;
            // Reports the message of an unexpected error, which the comparison of the two flags
            // below would not show.
            if (!c.Fails)
                ADD_FAILURE() << error.Message().toStdString();
        }
        EXPECT_EQ(failed, c.Fails) << c.Name;
        EXPECT_EQ(VersionsReadBytes(target), c.After) << c.Name;
        // Hidden files are listed too, so a temporary file left behind by a finished or a refused
        // copy would show up here.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("copy.txt")}) << c.Name;
        if (!c.Fails) {
            EXPECT_EQ(window->StatusText(), QStringLiteral("Копия сохранена · ") + target) << c.Name;
        }
    }
}

} // namespace
} // namespace Velkaris::Testing
