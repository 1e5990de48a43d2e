/*
 * Runs tabs opened through a symbolic link against real files, with a new window and a new pair of
 * folders for each case. A change on disk reaches the watch through inotify, and the watch asks
 * its clock for a tick; the test's clock merely raises a shared flag. The test waits for that
 * flag, runs the tick itself and then compares the document, so a file is read again only at a
 * moment the test chooses. The order is fixed: install the clock, open the link, run the first
 * tick, then act.
 */
#include "TabsTestSupport.h"

#include "documents/FileStamp.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "tabs/DocumentContent.h"
#include "tabs/FileWatching.h"
#include "textedit/document/TextDocument.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace Velkaris::Testing {
namespace {

using Demo::EditorFileWatch;
using Demo::MainWindow;

// Writes the file as most programs save: a new file renamed over the old name.
void ReplaceByRename(const QString& path, const QByteArray& bytes)
{
    // The new file sits beside the old one, so the rename stays within one file system and swaps
    // the name in one step. The name then belongs to a different inode, which a watch on the old
    // file alone would miss.
    QFile staged(path + QStringLiteral(".new"));
    ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
    staged.write(bytes);
    // Closing writes out what QFile still buffers, so the file is complete before it takes over
    // the name.
    staged.close();
    ASSERT_EQ(::rename(QFile::encodeName(staged.fileName()).constData(), QFile::encodeName(path).constData()), 0);
}

// Points the link elsewhere in one step, as `ln -sf` does through a new name.
void Relink(const QString& link, const QString& linkText)
{
    // symlink fails when the name already exists, so the new link is made under a spare name
    // first.
    const QByteArray fresh = QFile::encodeName(link + QStringLiteral(".relink"));
    ASSERT_EQ(::symlink(QFile::encodeName(linkText).constData(), fresh.constData()), 0);
    // rename replaces the link itself and does not follow it: the old target stays untouched, and
    // the link's name exists throughout.
    ASSERT_EQ(::rename(fresh.constData(), QFile::encodeName(link).constData()), 0);
}

class LinkedFileTabsTest : public TabsTest
{
protected:
    // Opens the path, waits for that to end and returns the selected tab. ASSERT works only in
    // functions returning void, so a failure here is recorded but the tab is returned all the
    // same, possibly null. Comparing Path shows that a link's path is kept as given, not resolved.
    MainWindow::WorkTab* OpenSelected(MainWindow* window, const QString& path)
    {
        Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
        MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
        EXPECT_TRUE(tab && tab->Editor && tab->Path == path);
        return tab;
    }
};

// A tab opened through a symbolic link to a file in another folder keeps the link's name as
// its path and title, but watches, shares and saves the file the link names.
TEST_F(LinkedFileTabsTest, ATabOpenedThroughALinkFollowsTheFileItNames)
{
    struct Paths
    {
        QString Link;
        QString Target;
        // The folder holding Target, where a case can put further files.
        QString Folder;
    };
    struct Case
    {
        const char* name;
        std::function<void(MainWindow*, MainWindow::WorkTab* linked, const Paths&)> act;
    };
    // The window's watches run on a clock the test ticks by hand; inotify is real.
    auto armed = std::make_shared<bool>(false);
    // Stands in for the clock running out. The flag is lowered before the tick, so finding it
    // raised later means that the watch has asked again. The flag is held by shared pointer
    // because the window's clock callbacks keep it too.
    auto tickOnce = [armed](MainWindow* window, MainWindow::WorkTab* tab) {
        std::shared_ptr<EditorFileWatch> watch = TabsOf(window).Watching().WatchOf(tab);
        ASSERT_TRUE(watch);
        *armed = false;
        Wait(watch->TickAsync());
    };
    const std::vector<Case> cases = {
        {"the target written elsewhere comes into the tab",
         [&](MainWindow* window, MainWindow::WorkTab* linked, const Paths& paths) {
             ReplaceByRename(paths.Target, "changed\n");
             ASSERT_TRUE(ProcessEventsUntil([&] { return *armed; }, 10000)) << "the change was not seen";
             tickOnce(window, linked);
             EXPECT_EQ(linked->Document->Text(), QStringLiteral("changed\n"));
             EXPECT_FALSE(linked->Dirty);
             // The stamp must be that of the file now under the target's name, not of the one that
             // was replaced.
             EXPECT_EQ(TabFile(*linked).Stamp, Demo::FileStamp::Capture(paths.Target, {}));
         }},
        {"the link pointed at another file is followed",
         [&](MainWindow* window, MainWindow::WorkTab* linked, const Paths& paths) {
             const QString other = paths.Folder + QStringLiteral("/other.txt");
             QFile file(other);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("other\n");
             file.close();
             // The other file is complete before the link moves, so a tick can never find the link
             // pointing at nothing.
             Relink(paths.Link, other);
             ASSERT_TRUE(ProcessEventsUntil([&] { return *armed; }, 10000)) << "the new link was not seen";
             tickOnce(window, linked);
             EXPECT_EQ(linked->Document->Text(), QStringLiteral("other\n"));
             // Reading the new target once is not enough: a later write to it must raise the flag
             // as well, which shows that the watch moved along with the link.
             ReplaceByRename(other, "other changed\n");
             ASSERT_TRUE(ProcessEventsUntil([&] { return *armed; }, 10000)) << "the new target is not watched";
             tickOnce(window, linked);
             EXPECT_EQ(linked->Document->Text(), QStringLiteral("other changed\n"));
         }},
        {"a tab of the target shares the link's document",
         [&](MainWindow* window, MainWindow::WorkTab* linked, const Paths& paths) {
             MainWindow::WorkTab* direct = OpenSelected(window, paths.Target);
             ASSERT_NE(direct, linked);
             // Two tabs with different paths must hold the very same document object, not two
             // equal copies.
             EXPECT_EQ(direct->Document, linked->Document);
             EXPECT_EQ(direct->Title(), QStringLiteral("doc.txt"));
             direct->Document->Insert(0, QStringLiteral("both "));
             EXPECT_TRUE(linked->Dirty);
             // No tab is named here; the one just opened through the target is the selected one.
             // Its save must also clear the mark on the link's tab.
             Wait(TabsOf(window).Saving().SaveAsync(false));
             EXPECT_FALSE(direct->Dirty);
             EXPECT_FALSE(linked->Dirty) << "the link's tab shows the saved document";
             EXPECT_EQ(TabFile(*linked).Stamp, TabFile(*direct).Stamp);
         }},
        {"a save through the link writes the target and keeps the link",
         [&](MainWindow* window, MainWindow::WorkTab* linked, const Paths& paths) {
             linked->Document->Insert(0, QStringLiteral("saved "));
             Wait(TabsOf(window).Saving().SaveAsync(false));
             // A save that renamed a new file over the link's own path would leave an ordinary
             // file here and the target unchanged.
             EXPECT_TRUE(Demo::Platform::IsSymlink(paths.Link));
             QFile target(paths.Target);
             ASSERT_TRUE(target.open(QIODevice::ReadOnly));
             // The target began as "first\n" and "saved " went in at offset 0. Reading by the
             // target's path proves where the bytes landed.
             EXPECT_EQ(target.readAll(), QByteArray("saved first\n"));
             EXPECT_EQ(linked->Path, paths.Link);
             EXPECT_FALSE(linked->Dirty);
             EXPECT_EQ(window->StatusText(), QStringLiteral("Сохранено · ") + paths.Link);
         }},
    };
    // Numbers the folders, so no case meets files or links left by an earlier one.
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ++index;
        // The link and its target live in two folders: a watch of the link's folder alone
        // sees nothing the target's writers do.
        const Paths paths{m_files.File(QStringLiteral("links-%1/doc.txt").arg(index)),
                          m_files.File(QStringLiteral("real-%1/doc.txt").arg(index)),
                          m_files.File(QStringLiteral("real-%1").arg(index))};
        ASSERT_TRUE(QDir().mkpath(m_files.File(QStringLiteral("links-%1").arg(index))));
        ASSERT_TRUE(QDir().mkpath(paths.Folder));
        WriteText(QStringLiteral("real-%1/doc.txt").arg(index), "first\n");
        ASSERT_EQ(::symlink(QFile::encodeName(QStringLiteral("../real-%1/doc.txt").arg(index)).constData(),
                            QFile::encodeName(paths.Link).constData()),
                  0);
        MainWindow* window = MakeWindow();
        // Must be in place before the file is opened, so that the tab's watch starts out on this
        // clock. The first function is the request for a tick, whose delay is ignored; the second
        // withdraws it.
        TabsOf(window).Watching().Clock =
            EditorFileWatch::Clock{[armed](int) { *armed = true; }, [armed] { *armed = false; }};
        MainWindow::WorkTab* linked = OpenSelected(window, paths.Link);
        ASSERT_TRUE(linked);
        EXPECT_EQ(linked->Title(), QStringLiteral("doc.txt"));
        // The check that follows the read; afterwards only a change arms the clock again.
        tickOnce(window, linked);
        ASSERT_EQ(linked->Document->Text(), QStringLiteral("first\n"));
        // A failed ASSERT inside a case leaves only its lambda, so the window below is still
        // deleted.
        test.act(window, linked, paths);
        // The flag is shared by all cases; a window left alive could raise it during the next one.
        delete window;
    }
}

} // namespace
} // namespace Velkaris::Testing
