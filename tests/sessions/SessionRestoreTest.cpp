/*
 * Checks how a saved session comes back: checkpoints with chosen contents, damage or drafts are
 * restored, and the resulting tabs, layout, text and statuses are compared with tables of cases. A
 * test either opens a window as the program does, or hands a state straight to MountSessionTabs,
 * which builds groups and tabs but leaves the files and drafts unread. A tab then loads through
 * ActivateDeferredCoreAsync, a selection or a button. Loading is asynchronous, so its results are
 * read after Wait or ProcessEventsUntil has run the event loop. Tests with drafts mount the state
 * that WriteCheckpoint returns, not the one they passed in.
 */
#include "SessionsTestSupport.h"

#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "sessions/DeferredTabs.h"
#include "platform/Record.h"
#include "storage/DraftFiles.h"
#include "storage/SessionRecords.h"
#include "tabs/DocumentContent.h"
#include "tabs/LogView.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/DocumentTabItem.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QAbstractEventDispatcher>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::SessionState;
using Demo::SessionTab;
using Demo::WorkspaceLayout;

// A layout leaf holding these tabs, with one of them selected.
WorkspaceLayout Leaf(std::int64_t groupId, std::vector<std::int64_t> tabs, std::optional<std::int64_t> active)
{
    // Neither child is set, and this is what makes the node a leaf. The mounting test adds a
    // single child to such a leaf to get a malformed node.
    WorkspaceLayout leaf;
    leaf.GroupId = groupId;
    leaf.Tabs = std::move(tabs);
    leaf.ActiveTab = active;
    return leaf;
}

// The group id belongs to the split node itself, beside the ids of its two children. The children
// are moved into shared const nodes, so a finished tree cannot be altered through them. The ratio
// goes in unchecked, which lets the mounting test pass 0.02 and 0.97.
WorkspaceLayout Split(std::int64_t groupId, WorkspaceLayout first, WorkspaceLayout second, double ratio,
                      const char* split = "Horizontal")
{
    WorkspaceLayout node;
    node.GroupId = groupId;
    node.Split = QString::fromLatin1(split);
    node.Ratio = ratio;
    node.First = std::make_shared<const WorkspaceLayout>(std::move(first));
    node.Second = std::make_shared<const WorkspaceLayout>(std::move(second));
    return node;
}

// A deferred tab has no editor yet, so null at any step gives a marker text. A comparison then
// fails with a readable value and the test does not crash.
QString EditorText(const MainWindow::WorkTab* tab)
{
    return tab && tab->Editor && tab->Editor->Document() ? tab->Editor->Document()->Text() : QStringLiteral("<no editor>");
}

// A file that cannot be opened gives a marker and not an empty array, so it can be told from an
// empty file.
QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

// Adds to the common session fixture what the restore tests share: writing a checkpoint without a
// window, finding its files on disk so they can be damaged, and looking up restored tabs by their
// saved ids.
class SessionRestoreTest : public SessionsTest
{
protected:
    // Writes a checkpoint into the profile's default storage, the drafts from these texts.
    SessionState WriteCheckpoint(const SessionState& state, const std::map<std::int64_t, QString>& drafts = {})
    {
        // The checkpoint goes through a storage service of its own, so no window has to exist.
        // Drafts are passed as factories keyed by tab id, and the store makes a reader from them
        // when it needs one.
        auto storage = Demo::StorageService::OpenDefault();
        Demo::SessionCheckpointStore::DraftReaderMap readers;
        // Each factory captures its own copy of the text, so it does not depend on the caller's
        // map.
        for (const auto& [id, text] : drafts)
            readers[id] = [text] { return std::make_unique<Demo::StringDraftReader>(text); };
        return storage->Sessions().SaveSessionWithDraftReaders(state, readers, std::stop_token());
    }

    // The folder is asked for anew at each call and not cached, because the first test changes the
    // profile directory between its cases.
    static QString SessionFolder() { return Demo::StorageService::OpenDefault()->Sessions().SessionDirectory(); }
    QString m_profilePath;

    // The manifest a pointer file names.
    QString ManifestOf(const QString& pointer) const
    {
        // A pointer file holds just the name of a checkpoint folder. With "abc" in latest.json the
        // result is the session folder followed by /abc/manifest.json; trimming drops a line end
        // that would otherwise become part of the path.
        const QString name = QString::fromUtf8(FileBytes(SessionFolder() + u'/' + pointer)).trimmed();
        return SessionFolder() + u'/' + name + QStringLiteral("/manifest.json");
    }

    // A window opened as the program opens its first one: restore, then the launch paths.
    MainWindow* OpenRestoredWindow(const QStringList& launchPaths = {})
    {
        // The caller owns the window and deletes it. The wait uses EXPECT because a fatal
        // assertion can only stand in a function that returns void.
        auto* window = new MainWindow(launchPaths);
        window->show();
        EXPECT_TRUE(ProcessEventsUntil([&] { return window->IsOpened(); }, 15000));
        return window;
    }

    // Gives null for an id the window does not hold. The window's map owns the tab, so the pointer
    // is good only until the tab is removed or the window deleted.
    static MainWindow::WorkTab* TabById(MainWindow* window, std::int64_t id)
    {
        auto found = window->TabsById().find(id);
        return found == window->TabsById().end() ? nullptr : found->second.get();
    }

    // The mark sits on the session and not on the window, under the cache key of the window's
    // storage. It is expected after a restore that met damage, and must be gone once a new
    // checkpoint has been written.
    static bool Unavailable(MainWindow* window)
    {
        return window->Session()->UnavailableSessions.contains(Demo::StorageCacheKey(window->SessionStorage()));
    }

    // The path is only recorded here; nothing is read until the tab loads, so a test may name a
    // file that does not exist.
    SessionTab FileTab(std::int64_t id, const QString& path)
    {
        SessionTab tab;
        tab.Id = id;
        tab.Path = path;
        return tab;
    }
    // The unset path is what makes the tab untitled. The shown name is built from the id, so id 2
    // gives "Без имени 2".
    static SessionTab UntitledTab(std::int64_t id)
    {
        SessionTab tab;
        tab.Id = id;
        tab.UntitledName = QStringLiteral("Без имени %1").arg(id);
        return tab;
    }
};

// --- Restore from profiles --------------------------------------------------------------------

TEST_F(SessionRestoreTest, ProfilesComeBackOrStayUntouched)
{
    // Latest and Both break the JSON of manifests, while UnreadableManifest makes the read itself
    // fail. The two kinds are kept apart because a later save must preserve an unreadable chain,
    // which the end of the test checks.
    enum class Damage { None, Latest, Both, UnreadableManifest, NoCheckpoint };
    const struct
    {
        const char* name;
        Damage damage;
        // Compared in the order in which TabsById is walked, and without the tab of the launch
        // path.
        std::vector<std::int64_t> tabs; // expected open tabs
        std::optional<QString> status;
        bool unavailable;
    } cases[] = {
        {"a good checkpoint", Damage::None, {1, 2}, std::nullopt, false},
        {"the latest damaged: the previous opens", Damage::Latest, {1}, Demo::SessionRestore::PreviousCheckpointStatus,
         true},
        {"both damaged", Damage::Both, {}, Demo::SessionRestore::UnreadableStatus, true},
        {"the manifest cannot be read", Damage::UnreadableManifest, {}, Demo::SessionRestore::UnreadableStatus, true},
        {"no checkpoint", Damage::NoCheckpoint, {}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case on a profile of its own.
        TempFolder profile;
        m_profilePath = profile.Path();
        // This has to come before the first checkpoint, folder lookup and window of the case,
        // since they all go to the default storage.
        qputenv("VELKARIS_PROFILE_DIR", m_profilePath.toUtf8());
        const QString file = WriteText(QStringLiteral("a.txt"), "alpha\n");

        // The two checkpoints differ in their number of tabs, so the restored ids tell which one
        // was opened: {1} means the first and {1, 2} the second.
        SessionState first;
        first.Tabs = std::vector<SessionTab>{FileTab(1, file)};
        SessionState second;
        second.Tabs = std::vector<SessionTab>{FileTab(1, file), UntitledTab(2)};
        // The active group 12 holds the untitled tab 2, so that tab is expected to load at once
        // while tab 1 in the other group stays deferred.
        second.Layout = Split(10, Leaf(11, {1}, 1), Leaf(12, {2}, 2), 0.3);
        second.ActiveGroupId = 12;
        if (c.damage != Damage::NoCheckpoint) {
            // Writing the second checkpoint turns the first into the previous one. Only the two
            // cases that damage manifests on disk need that; the unreadable case has a single
            // checkpoint and therefore nothing to fall back on.
            if (c.damage == Damage::Latest || c.damage == Damage::Both)
                WriteCheckpoint(first);
            WriteCheckpoint(second, {{2, QStringLiteral("hello")}});
        }
        QByteArray latestBytes;
        switch (c.damage) {
        case Damage::Both:
            // The array is opened and never closed, so the manifest can be read but not parsed.
            // This case falls through to break the latest manifest as well.
            WriteFileBytes(ManifestOf(QStringLiteral("previous.json")), "{\"tabs\": [");
            [[fallthrough]];
        case Damage::Latest:
            WriteFileBytes(ManifestOf(QStringLiteral("latest.json")), "{\"tabs\": [");
            break;
        case Damage::UnreadableManifest: {
            // Root reads any file whatever its mode: a folder in the manifest's place gives
            // the same read failure as a file nobody may read.
            const QString manifest = ManifestOf(QStringLiteral("latest.json"));
            ASSERT_TRUE(QFile::remove(manifest));
            ASSERT_TRUE(QDir().mkpath(manifest));
            // The pointer's bytes are taken before the window opens, to be compared later with the
            // copy in the folder set aside.
            latestBytes = FileBytes(SessionFolder() + QStringLiteral("/latest.json"));
            break;
        }
        default:
            break;
        }

        const QString launched = WriteText(QStringLiteral("launched.txt"), "launched\n");
        // A launch path is given only in the unreadable case, to show that a failed restore does
        // not keep the program from opening the files it was started with.
        const QStringList launch = c.damage == Damage::UnreadableManifest ? QStringList{launched} : QStringList{};
        MainWindow* window = OpenRestoredWindow(launch);
        std::vector<std::int64_t> restored;
        // The launched file's tab gets an id the test does not choose, so it is recognised by its
        // path and left out.
        for (const auto& [id, tab] : window->TabsById())
            if (!tab->Path || *tab->Path != launched)
                restored.push_back(id);
        EXPECT_EQ(restored, c.tabs);
        // The comparison is between optionals: a clean restore, or one with no checkpoint, must
        // leave no pending status at all and not just an empty text.
        EXPECT_EQ(window->PendingStatus(), c.status);
        if (c.status) {
            EXPECT_EQ(window->StatusText(), *c.status);
        }
        EXPECT_EQ(Unavailable(window), c.unavailable);

        if (c.damage == Damage::None) {
            // The selected tab of the active group is loaded with its draft; the other waits.
            MainWindow::WorkTab* untitled = TabById(window, 2);
            MainWindow::WorkTab* deferred = TabById(window, 1);
            ASSERT_TRUE(untitled && deferred);
            // The window counts as opened before its selected tab has loaded, so the editor has to
            // be waited for.
            EXPECT_TRUE(ProcessEventsUntil([&] { return untitled->Editor != nullptr; }));
            EXPECT_EQ(EditorText(untitled), QStringLiteral("hello"));
            EXPECT_TRUE(untitled->Dirty);
            EXPECT_TRUE(deferred->DeferredTab.has_value());
            EXPECT_EQ(deferred->Editor, nullptr);
            EXPECT_EQ(deferred->Header()->MarkLabel()->text(), QStringLiteral("◷"));
            ASSERT_TRUE(window->RootGroup()->IsSplit);
            EXPECT_DOUBLE_EQ(window->RootGroup()->Ratio, 0.3);
            EXPECT_EQ(window->ActiveGroup()->Id, 12);
        }
        if (c.damage == Damage::UnreadableManifest) {
            // The launch path still opens, and the next checkpoint keeps the old chain aside,
            // byte for byte, before it writes the new one.
            EXPECT_EQ(window->TabsById().size(), 1u);
            // This is the first save after the failed read. It must move the old chain into a
            // damaged-* folder and then clear the unavailable mark, as the checks below show.
            Wait(window->SaveSessionAsync());
            QStringList damaged = QDir(SessionFolder()).entryList({QStringLiteral("damaged-*")}, QDir::Dirs);
            ASSERT_EQ(damaged.size(), 1);
            EXPECT_EQ(FileBytes(SessionFolder() + u'/' + damaged[0] + QStringLiteral("/latest.json")), latestBytes);
            EXPECT_FALSE(Unavailable(window));
            const std::optional<SessionState> saved = LoadCheckpoint();
            ASSERT_TRUE(saved && saved->Tabs);
            // The new checkpoint holds just the launched tab; nothing of the unreadable one is
            // mixed into it.
            EXPECT_EQ(saved->Tabs->size(), 1u);
        }
        if (c.tabs.empty()) {
            // With no tab restored the home page must show, unless a launch path has opened a tab
            // in its place.
            EXPECT_TRUE(window->HomeShown() || !launch.isEmpty());
        }
        // Events the window has posted are run before the case's profile folder goes out of scope.
        delete window;
        QCoreApplication::processEvents();
    }
}

// --- Mounting ---------------------------------------------------------------------------------

TEST_F(SessionRestoreTest, MountingFollowsTheSavedTreeWithinItsLimits)
{
    const QString file = WriteText(QStringLiteral("a.txt"), "alpha\n");
    // The ratio is compared only when a split is expected, so the leaf cases just carry the
    // default 0.5.
    struct Expect
    {
        bool split = false;
        double ratio = 0.5;
        double fontSize = 12;
        std::int64_t activeGroup = 0;
        std::int64_t selectedTab = 0;
    };
    struct Case
    {
        const char* name;
        SessionState state;
        // This size goes into the session's settings, beside the one saved in the state. When both
        // are present the settings win: a saved 60 alone becomes 48, while 60 from the settings
        // stays 60.
        std::optional<double> settingsFontSize;
        Expect expect;
    };
    // The tabs share one file, as the test looks at their places and not at their text. The last
    // argument is an index into the tabs, not an id: 1 means the second tab.
    auto state = [&](std::vector<std::int64_t> ids, std::optional<WorkspaceLayout> layout, double fontSize = 12,
                     std::optional<std::int64_t> activeGroup = std::nullopt, int active = 0) {
        SessionState s;
        std::vector<SessionTab> tabs;
        for (std::int64_t id : ids)
            tabs.push_back(FileTab(id, file));
        s.Tabs = tabs;
        s.Layout = std::move(layout);
        s.FontSize = fontSize;
        s.ActiveGroupId = activeGroup;
        s.Active = active;
        return s;
    };
    // Only the first child is set, so the node is no valid split. Mounting must take it as the
    // leaf 30 with its own tabs 1 and 2, and group 31 must not become the active one.
    WorkspaceLayout oneChild = Leaf(30, {1, 2}, 2);
    oneChild.First = std::make_shared<const WorkspaceLayout>(Leaf(31, {}, std::nullopt));
    // Ratios are held between 0.1 and 0.9, so 0.02 becomes 0.1 and 0.97 becomes 0.9. In the last
    // case no group is named active: index 1 is tab 2, which lies in group 22, so that group
    // becomes active, and tab 2 is selected although its leaf names no active tab.
    const Case cases[] = {
        {"a low ratio is raised", state({1, 2}, Split(20, Leaf(21, {1}, 1), Leaf(22, {2}, 2), 0.02), 12, 22), {},
         {true, 0.1, 12, 22, 2}},
        {"a high ratio is lowered", state({1, 2}, Split(20, Leaf(21, {1}, 1), Leaf(22, {2}, 2), 0.97), 12, 21), {},
         {true, 0.9, 12, 21, 1}},
        {"a node with one child is a leaf", state({1, 2}, oneChild, 12, 30), {}, {false, 0.5, 12, 30, 2}},
        {"a large saved font size is clamped", state({1}, Leaf(40, {1}, 1), 60, 40), {}, {false, 0.5, 48, 40, 1}},
        {"the settings' font size is taken as it is", state({1}, Leaf(40, {1}, 1), 60, 40), 60.0,
         {false, 0.5, 60, 40, 1}},
        {"without an active group the active tab's group is active",
         state({1, 2}, Split(20, Leaf(21, {1}, 1), Leaf(22, {2}, std::nullopt), 0.5), 12, std::nullopt, 1), {},
         {true, 0.5, 12, 22, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* window = MakeWindow();
        // Set before mounting, because the mount is what settles the window's font size.
        window->Session()->Settings.FontSize = c.settingsFontSize;
        SessionsOf(window).Restore().MountSessionTabs(c.state, false);
        EXPECT_EQ(window->RootGroup()->IsSplit, c.expect.split);
        if (c.expect.split) {
            EXPECT_DOUBLE_EQ(window->RootGroup()->Ratio, c.expect.ratio);
        }
        EXPECT_DOUBLE_EQ(window->FontSize(), c.expect.fontSize);
        ASSERT_NE(window->ActiveGroup(), nullptr);
        EXPECT_EQ(window->ActiveGroup()->Id, c.expect.activeGroup);
        MainWindow::WorkTab* selected = window->SelectedIn(window->ActiveGroup());
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->Id, c.expect.selectedTab);
        // Mounting by itself reads no file: even the selected tab is still deferred until
        // something activates it.
        for (const auto& [id, tab] : window->TabsById())
            EXPECT_TRUE(tab->DeferredTab.has_value()) << id;
        delete window;
    }
}

// Mounts a session into a window that already holds work. The earlier tab must survive with its
// text, stand after the restored ones and stay selected, although the saved state names tab 500 as
// the active one.
TEST_F(SessionRestoreTest, TabsKeptFromBeforeComeLastAndIdsRaiseTheCounter)
{
    const QString file = WriteText(QStringLiteral("a.txt"), "alpha\n");
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* before = window->AddUntitledTab(QStringLiteral("mine"), true);
    SessionState state;
    state.Tabs = std::vector<SessionTab>{FileTab(500, file), FileTab(501, file)};
    state.Layout = Leaf(600, {500, 501}, 500);
    state.ActiveGroupId = 600;
    SessionsOf(window).Restore().MountSessionTabs(state, false);

    const std::vector<MainWindow::WorkTab*> order = window->TabsInVisualOrder();
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0]->Id, 500);
    EXPECT_EQ(order[1]->Id, 501);
    EXPECT_EQ(order[2], before);
    EXPECT_EQ(window->SelectedIn(window->ActiveGroup()), before);
    EXPECT_EQ(EditorText(before), QStringLiteral("mine"));
    // Tab and group ids come from one counter. The largest restored id is the group's 600, not a
    // tab's 501, so the next id must lie above 600 or a new tab or group could repeat one in use.
    EXPECT_GT(window->NextId(), 600);
}

// --- Deferred tabs ----------------------------------------------------------------------------

// A deferred tab's placeholder is made the first time the tab shows, not for every restored
// tab: it shows the tab's state at that moment, follows the mount's confirmation and loads.
TEST_F(SessionRestoreTest, DeferredPlaceholderIsMadeWhenTheTabFirstShows)
{
    const QString file = WriteText(QStringLiteral("a.txt"), "alpha\n");
    MainWindow* window = MakeWindow();
    SessionState state;
    state.Tabs = std::vector<SessionTab>{FileTab(500, file), FileTab(501, file)};
    state.Layout = Leaf(600, {500, 501}, 500);
    state.ActiveGroupId = 600;
    // Passing true mounts the tabs as still waiting for confirmation: the placeholder shows its
    // mounting part and hides the load button until Mounting is cleared below.
    SessionsOf(window).Restore().MountSessionTabs(state, true);
    MainWindow::WorkTab* shown = TabById(window, 500);
    MainWindow::WorkTab* background = TabById(window, 501);
    ASSERT_TRUE(shown && background);
    // Asks whether the part would be visible if its content were, and not whether it is on screen,
    // so the answer does not depend on the window being shown. A tab without content, or without
    // that part, counts as not showing it.
    const auto showing = [](MainWindow::WorkTab* tab, const char* part) {
        QWidget* content = tab->Item->Content();
        QWidget* found = content ? content->findChild<QWidget*>(QString::fromLatin1(part)) : nullptr;
        return found && found->isVisibleTo(content);
    };
    // The selected tab shows at once and so has its placeholder already. The background tab has
    // only a maker, which is run when the tab first shows.
    ASSERT_NE(shown->Item->Content(), nullptr);
    EXPECT_EQ(shown->Item->Content()->objectName(), QStringLiteral("DeferredContent"));
    EXPECT_TRUE(showing(shown, "DeferredMounting"));
    EXPECT_FALSE(showing(shown, "DeferredLoad"));
    EXPECT_EQ(background->Item->Content(), nullptr);
    EXPECT_TRUE(background->Item->HasContentMaker());

    // Does by hand what the confirmation does. The background tab goes through the same refresh,
    // which has to cope with a missing placeholder and must not create one; the null check after
    // the loop proves it.
    for (MainWindow::WorkTab* tab : {shown, background}) {
        DocumentContentFor(*tab).Mounting = false;
        tab->RefreshHeaderMark();
        SessionsOf(window).Deferred().RefreshDeferredContent(tab);
    }
    EXPECT_FALSE(showing(shown, "DeferredMounting"));
    EXPECT_TRUE(showing(shown, "DeferredLoad"));
    EXPECT_EQ(background->Item->Content(), nullptr);

    background->IsBusy = true; // the selection does not load it at once
    window->Select(background);
    ASSERT_NE(background->Item->Content(), nullptr);
    // This placeholder is made after the confirmation, so it must start with the load button and
    // never have shown the mounting part.
    EXPECT_TRUE(showing(background, "DeferredLoad"));
    EXPECT_FALSE(showing(background, "DeferredMounting"));
    // The busy mark kept the selection from loading the tab, so it is lifted before the click asks
    // for that load.
    background->IsBusy = false;
    background->Item->Content()->findChild<QPushButton*>(QStringLiteral("DeferredLoad"))->click();
    EXPECT_TRUE(ProcessEventsUntil([&] { return background->Editor != nullptr; }));
    EXPECT_EQ(EditorText(background), QStringLiteral("alpha\n"));
    delete window;
}


// One tab is reused for the cases, so each restore must also replace what the one before it left.
// The last case would fail if the selection from 10 to 20 survived.
TEST_F(SessionRestoreTest, SavedSelectionComesBackInTheEditor)
{
    const QString text = QStringLiteral("0123456789abcdefghijklmnop"); // 26 characters
    // A start of 10 and a length of 10 cover 10 to 20, with the caret at 10 when reversed and at
    // 20 when not. A start of 40 is cut to the text's end at 26, where no characters remain, so
    // the length becomes 0 and the selected start is not compared.
    const struct
    {
        const char* name;
        int start, length;
        bool reversed;
        int caret, selectionStart, selectionLength;
    } cases[] = {
        {"a backwards selection puts the caret at its start", 10, 10, true, 10, 10, 10},
        {"a forwards selection puts it at its end", 10, 10, false, 20, 10, 10},
        {"a start past the end selects nothing at the end", 40, 5, false, 26, 26, 0},
    };
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(text, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTab saved;
        saved.SelectionStart = c.start;
        saved.SelectionLength = c.length;
        saved.Reversed = c.reversed;
        Demo::DeferredTabs::RestoreEditorView(tab, saved);
        TextEdit::TextArea& area = *tab->Editor->TextArea();
        EXPECT_EQ(area.Caret().Offset(), c.caret);
        const auto& selection = area.Selection();
        // The area may have no selection object at all, which counts as length 0.
        const int length = selection ? selection->Length() : 0;
        EXPECT_EQ(length, c.selectionLength);
        if (selection && length > 0) {
            EXPECT_EQ(selection->SurroundingSegment()->StartOffset, c.selectionStart);
        }
    }
}

// An untitled tab with no text has nothing to lose and comes back unmodified; any text, or a draft
// over a file, must come back as unsaved work.
TEST_F(SessionRestoreTest, DraftsComeBackCleanOnlyWhenEmptyAndUntitled)
{
    const QString file = WriteText(QStringLiteral("a.txt"), "alpha\n");
    const struct
    {
        const char* name;
        std::optional<QString> path;
        QString draft;
        bool dirty;
    } cases[] = {
        {"an empty untitled draft", std::nullopt, QString(), false},
        {"an untitled draft with text", std::nullopt, QStringLiteral("words"), true},
        {"a file's draft", file, QStringLiteral("changed"), true},
    };
    std::int64_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        SessionTab tab = c.path ? FileTab(id, *c.path) : UntitledTab(id);
        // The stamp is taken from the file as it stands and the file is not touched afterwards, so
        // the file's draft must come back without a disk status.
        tab.Stamp = Demo::FileStamp::Capture(file, std::stop_token());
        SessionState state;
        state.Tabs = std::vector<SessionTab>{tab};
        const SessionState written = WriteCheckpoint(state, {{id, c.draft}});
        MainWindow* window = MakeWindow();
        SessionsOf(window).Restore().MountSessionTabs(written, false);
        MainWindow::WorkTab* restored = TabById(window, id);
        ASSERT_NE(restored, nullptr);
        // Mounting has only deferred the tab. This loads it and waits, so the checks below see the
        // finished state.
        Wait(window->ActivateDeferredCoreAsync(restored, false, false));
        EXPECT_EQ(EditorText(restored), c.draft);
        EXPECT_EQ(restored->Dirty, c.dirty);
        EXPECT_FALSE(restored->DeferredTab.has_value());
        EXPECT_FALSE(TabFile(*restored).DiskStatus.has_value());
        delete window;
    }
}

// A checkpoint written before a save and read after it (the program ended right after the
// save) holds the draft with the stamp from before: a file that now holds exactly the draft is
// that save, and the tab comes back as the file, unmodified; any other file keeps the draft
// unsaved under the old stamp, for the file watch to treat as an outside change.
TEST_F(SessionRestoreTest, ADraftTheFileNowHoldsComesBackAsTheSavedFile)
{
    const QString draft = QStringLiteral("alpha\nbeta\n");
    // The file has to equal the draft exactly to count as its save. With \r\n the lines read the
    // same, yet the bytes differ, so the draft stays unsaved; a file that merely begins with the
    // draft does not count either.
    const struct
    {
        const char* name;
        std::optional<QByteArray> file; // none: the file stays as the stamp saw it
        bool saved;
    } cases[] = {
        {"saved from the draft", QByteArray("alpha\nbeta\n"), true},
        {"unchanged since the stamp", std::nullopt, false},
        {"changed to another text", QByteArray("alpha\ngamma\n"), false},
        {"the draft's text with other line endings", QByteArray("alpha\r\nbeta\r\n"), false},
        {"the draft's text and more", QByteArray("alpha\nbeta\nmore\n"), false},
    };
    std::int64_t id = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        const QString file = WriteText(QStringLiteral("saved%1.txt").arg(id), "alpha\n");
        // Fixed access and write times are set before the stamp is taken. The rewritten file gets
        // times 100 seconds later, so the two stamps differ whatever the resolution of the file
        // system's clock.
        timespec before[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), before, 0), 0);
        SessionTab tab = FileTab(id, file);
        tab.Stamp = Demo::FileStamp::Capture(file, std::stop_token());
        // The rewrite comes after the stamp and before the restore, which reproduces a save that
        // the checkpoint has not heard of.
        if (c.file) {
            WriteText(QStringLiteral("saved%1.txt").arg(id), *c.file);
            timespec after[2] = {{1'700'000'100, 0}, {1'700'000'100, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), after, 0), 0);
        }
        SessionState state;
        state.Tabs = std::vector<SessionTab>{tab};
        const SessionState written = WriteCheckpoint(state, {{id, draft}});
        MainWindow* window = MakeWindow();
        SessionsOf(window).Restore().MountSessionTabs(written, false);
        MainWindow::WorkTab* restored = TabById(window, id);
        ASSERT_NE(restored, nullptr);
        Wait(window->ActivateDeferredCoreAsync(restored, false, false));
        EXPECT_EQ(EditorText(restored), draft);
        EXPECT_EQ(restored->Dirty, !c.saved);
        EXPECT_EQ(TabRestoredDirty(*restored), !c.saved);
        ASSERT_TRUE(TabFile(*restored).Stamp.has_value());
        const Demo::FileStamp now = Demo::FileStamp::Capture(file, std::stop_token());
        // A tab taken as saved carries the file's present stamp, and a kept draft carries the old
        // one. For the file saved from the draft this check is true and the next false; for the
        // unchanged file both are true; for another text this one is false and the next true.
        EXPECT_EQ(*TabFile(*restored).Stamp == now, c.saved || !c.file);
        EXPECT_EQ(*TabFile(*restored).Stamp == *tab.Stamp, !c.saved);
        EXPECT_EQ(window->TabsById().size(), 1u);
        EXPECT_FALSE(restored->DeferredTab.has_value());
        // Loading by itself reports no outside change, even where the file differs from the stamp.
        EXPECT_FALSE(TabFile(*restored).DiskStatus.has_value());
        delete window;
    }
}

// First compares stamps directly, then restores a draft whose old stamp cannot match, to see what
// the user is told.
TEST_F(SessionRestoreTest, OldEditionStampsMatchOnlyTheFileAsItIs)
{
    Demo::FileStamp now;
    now.Length = 6;
    now.LastWriteUtc = 1000;
    auto legacy = [](std::int64_t length, std::int64_t written, std::optional<std::int64_t> created) {
        return Demo::LegacyFileStamp{length, written, created};
    };
    // Length and write time must both be equal. A stamp that also holds a creation time needs the
    // same one from the file: 77 against 77 matches, but 77 against 78, or against a file system
    // that gives none, does not. Without a creation time in the stamp the other two decide.
    const struct
    {
        const char* name;
        Demo::LegacyFileStamp stamp;
        std::optional<std::int64_t> created;
        bool matches;
    } cases[] = {
        {"length and write time", legacy(6, 1000, std::nullopt), std::nullopt, true},
        {"with the same creation time", legacy(6, 1000, 77), 77, true},
        {"another creation time", legacy(6, 1000, 77), 78, false},
        {"a creation time the file system does not tell", legacy(6, 1000, 77), std::nullopt, false},
        {"another length", legacy(7, 1000, std::nullopt), std::nullopt, false},
        {"another write time", legacy(6, 1001, std::nullopt), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Demo::DeferredTabs::LegacyStampMatches(c.stamp, now, c.created), c.matches);
    }

    // A draft whose old stamp no longer describes the file asks the user to check it.
    const QString file = WriteText(QStringLiteral("old.txt"), "before\n");
    // The file is 7 bytes long, so an old stamp with length 1 cannot describe it.
    SessionTab tab = FileTab(7, file);
    tab.LegacyStamp = legacy(1, 1, std::nullopt);
    SessionState state;
    state.Tabs = std::vector<SessionTab>{tab};
    const SessionState written = WriteCheckpoint(state, {{7, QStringLiteral("draft")}});
    MainWindow* window = MakeWindow();
    SessionsOf(window).Restore().MountSessionTabs(written, false);
    MainWindow::WorkTab* restored = TabById(window, 7);
    Wait(window->ActivateDeferredCoreAsync(restored, false, false));
    EXPECT_EQ(EditorText(restored), QStringLiteral("draft"));
    // The draft's text is kept, and the status asks for a check in place of silently trusting
    // either side. No new stamp is set, so the draft is not tied to the file as it is now.
    EXPECT_EQ(TabFile(*restored).DiskStatus, Demo::DeferredTabs::LegacyDraftStatus);
    EXPECT_FALSE(TabFile(*restored).Stamp.has_value());
}

// The path is only named and no file is written there, so the first load must fail. The same tab
// has to load later without being mounted again.
TEST_F(SessionRestoreTest, AMissingFileOffersARetryThatLoadsItOnceBack)
{
    const QString path = m_files.File(QStringLiteral("gone.txt"));
    MainWindow* window = MakeWindow();
    SessionState state;
    state.Tabs = std::vector<SessionTab>{FileTab(3, path)};
    SessionsOf(window).Restore().MountSessionTabs(state, false);
    MainWindow::WorkTab* tab = TabById(window, 3);
    ASSERT_NE(tab, nullptr);
    // The failure reaches the awaiting caller as an exception, and the tab also shows it in its
    // placeholder.
    EXPECT_THROW(Wait(window->ActivateDeferredCoreAsync(tab, false, false)), Demo::Platform::Error);
    // The saved record must outlast the failure, because the retry loads from it, and the loading
    // mark must be off for a new load to start.
    EXPECT_TRUE(tab->DeferredTab.has_value());
    EXPECT_FALSE(tab->IsLoading());
    auto* status = tab->Item->Content()->findChild<QLabel*>(QStringLiteral("DeferredStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Файл не найден. ") + path);
    auto* retry = tab->Item->Content()->findChild<QPushButton*>(QStringLiteral("DeferredRetry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("Повторить загрузку"));

    // The file now appears at the very path the tab was saved with, and only the button's click
    // asks for it.
    WriteFileBytes(path, "back\n");
    retry->click();
    EXPECT_TRUE(ProcessEventsUntil([&] { return tab->Editor != nullptr; }));
    EXPECT_EQ(EditorText(tab), QStringLiteral("back\n"));
    EXPECT_FALSE(tab->DeferredTab.has_value());
    EXPECT_FALSE(tab->Dirty);
}

// The file is 200,000 bytes and the load is started without waiting, so the tab can be removed
// while it is still loading. A second tab on the same file shows that just the closed one goes.
TEST_F(SessionRestoreTest, ClosingATabWhileItLoadsLeavesNothingBehind)
{
    const QString file = WriteText(QStringLiteral("a.txt"), QByteArray(200'000, 'x'));
    MainWindow* window = MakeWindow();
    SessionState state;
    state.Tabs = std::vector<SessionTab>{FileTab(4, file), FileTab(5, file)};
    SessionsOf(window).Restore().MountSessionTabs(state, false);
    MainWindow::WorkTab* tab = TabById(window, 4);
    bool ended = false;
    window->Run([&]() -> QCoro::Task<> {
        co_await window->ActivateDeferredCoreAsync(tab, false, false);
        // Reached only if the awaited load returns normally. An exception would skip it, so the
        // wait below also proves that closing the tab does not surface as an error.
        ended = true;
    });
    EXPECT_TRUE(tab->IsLoading());
    window->RemoveTab(tab);
    // The coroutine writes to a local of this test, so it has to finish before the test returns.
    // The tab pointer must not be used from the removal on.
    EXPECT_TRUE(ProcessEventsUntil([&] { return ended; }));
    EXPECT_EQ(TabById(window, 4), nullptr);
    EXPECT_EQ(window->TabsById().size(), 1u);
    // Closing a tab must not be reported to the user as a cancelled operation.
    EXPECT_NE(window->StatusText(), MainWindow::CancelledStatus);
}

// A draft shown page by page keeps the page edit it has not saved yet in the checkpoint: after
// a crash the edit comes back open over its page, unsaved, with its caret; the tab's record no
// longer holds it, so a later save of a page cannot bring the old edit back.
TEST_F(SessionRestoreTest, AnUnsavedPageEditOfAPagedDraftComesBackAfterACrash)
{
    QString lines;
    for (int line = 1; line <= 400; ++line)
        lines += QStringLiteral("line %1 of the draft\n").arg(line);
    SessionTab record = UntitledTab(7);
    record.DraftLogMode = false; // shown page by page in the paged editor
    record.DraftOffset = 0;
    SessionState state;
    state.Tabs = std::vector<SessionTab>{record};
    // Gives null until the page editor exists, is visible within the tab and has a document, so it
    // can serve directly as the condition of a wait.
    const auto pageEditor = [](MainWindow::WorkTab* tab) -> TextEdit::TextEditor* {
        QWidget* content = tab && tab->Item ? tab->Item->Content() : nullptr;
        auto* editor = content ? content->findChild<TextEdit::TextEditor*>(QStringLiteral("LogPageEditor")) : nullptr;
        return editor && editor->isVisibleTo(content) && editor->Document() ? editor : nullptr;
    };
    // Used for the first start and for the one after the crash. The caller gets the window to
    // delete and must check the tab itself, since the check in here does not stop the test.
    const auto openDraft = [&](const SessionState& saved) {
        MainWindow* window = MakeWindow();
        SessionsOf(window).Restore().MountSessionTabs(saved, false);
        MainWindow::WorkTab* tab = TabById(window, 7);
        EXPECT_NE(tab, nullptr);
        if (tab)
            Wait(window->ActivateDeferredCoreAsync(tab, false, false));
        return std::pair{window, tab};
    };

    auto [first, tab] = openDraft(WriteCheckpoint(state, {{7, lines}}));
    ASSERT_TRUE(tab && Demo::TabPagedDraft(*tab));
    ASSERT_TRUE(ProcessEventsUntil([&] { return pageEditor(tab) != nullptr; }));
    TextEdit::TextEditor* editor = pageEditor(tab);
    const QString page = editor->Document()->Text();
    const int at = int(page.indexOf(QStringLiteral("line 3 ")));
    ASSERT_GE(at, 0);
    editor->Document()->Insert(at, QStringLiteral("edited "));
    editor->TextArea()->Caret().SetOffset(at + 3);
    const QString typed = editor->Document()->Text();
    Wait(first->SaveSessionAsync());
    // Read before the window is deleted, so that whatever closing may write cannot get into it.
    const std::optional<SessionState> crashed = LoadCheckpoint();
    delete first; // the process ends here; nothing after the checkpoint is written
    ASSERT_TRUE(crashed);
    ASSERT_EQ(crashed->Tabs->size(), 1u);
    const SessionTab& kept = (*crashed->Tabs)[0];
    ASSERT_TRUE(kept.DraftPageEdit);
    // The record keeps the whole text of the edited page and not just the inserted word, while the
    // draft beside it stays without the edit.
    EXPECT_EQ(kept.DraftPageEdit->Text, typed);
    EXPECT_EQ(DraftText(kept), lines) << "the draft itself is the text as last saved";

    auto [second, restored] = openDraft(*crashed);
    ASSERT_TRUE(restored && Demo::TabPagedDraft(*restored));
    // Waits for the typed text and not merely for an editor: what has to be open is the edit and
    // not the page as the draft holds it.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        TextEdit::TextEditor* shown = pageEditor(restored);
        return shown && shown->Document()->Text() == typed;
    }));
    EXPECT_EQ(pageEditor(restored)->TextArea()->Caret().Offset(), at + 3);
    auto view = Demo::TabLogView(*restored);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->HasPendingEdit()) << "the edit is open and unsaved";
    EXPECT_FALSE(Demo::TabPagedDraft(*restored)->DraftPageEdit) << "the tab's record forgets the edit it handed over";
    // The tab's record no longer has the edit, so this checkpoint can only get it from the open
    // view. Keeping it proves that a second crash would not lose it.
    Wait(second->SaveSessionAsync());
    const std::optional<SessionState> again = LoadCheckpoint();
    ASSERT_TRUE(again);
    ASSERT_TRUE((*again->Tabs)[0].DraftPageEdit) << "the next checkpoint keeps it as well";
    EXPECT_EQ((*again->Tabs)[0].DraftPageEdit->Text, typed);
    delete second;
}

// Each case lets the early read finish with "early\n", changes the file, and then loads. What the
// editor shows tells whether the early text or a new read was used.
TEST_F(SessionRestoreTest, TheFirstTabsEarlyReadIsTakenOnlyWhileItsFileIsUnchanged)
{
    // After the early read has ended the file is changed: the load must show the file as it
    // is now, and take the early text only while the file is still the one it read (same file,
    // length and last write: the first case rewrites it behind those, which shows the text
    // the load took).
    const struct
    {
        const char* name;
        // The function returns void so that fatal assertions can be used inside it. Such a failure
        // leaves only the change function, and the test goes on.
        std::function<void(const QString&)> change;
        QString shown;
    } cases[] = {
        {"same file, length and last write: the early text is taken",
         [](const QString& path) {
             // The times are read before the rewrite and put back after it, because writing moves
             // the last write. "EARLY\n" has the same 6 bytes in length as "early\n", so neither
             // length nor time gives the change away.
             const QByteArray native = QFile::encodeName(path);
             struct stat before {};
             ASSERT_EQ(::stat(native.constData(), &before), 0);
             WriteFileBytes(path, "EARLY\n");
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
         },
         QStringLiteral("early\n")},
        {"rewritten with another length", [](const QString& path) { WriteFileBytes(path, "rewritten\n"); },
         QStringLiteral("rewritten\n")},
        {"rewritten with the same length, a later last write",
         [](const QString& path) {
             // Again 6 bytes, so only the last write can tell the files apart. It is moved 60
             // seconds ahead, since a quick rewrite could fall on the same tick of a coarse clock.
             // Qt sets the time through an open file.
             WriteFileBytes(path, "later\n");
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
         },
         QStringLiteral("later\n")},
        {"replaced by another file",
         [](const QString& path) {
             // The new file is written while the old one still exists, so the two cannot share an
             // identity, although "other\n" also has 6 bytes. The old one is removed first because
             // QFile::rename does not overwrite.
             WriteFileBytes(path + QStringLiteral(".new"), "other\n");
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::rename(path + QStringLiteral(".new"), path));
         },
         QStringLiteral("other\n")},
    };
    // One window serves the cases in turn, so an early read left over from one would be met by the
    // next. Each case has its own id and file name, counted up from 20.
    MainWindow* window = MakeWindow();
    Demo::DeferredTabs& deferred = SessionsOf(window).Deferred();
    std::int64_t id = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteText(QStringLiteral("first-%1.txt").arg(id), "early\n");
        SessionState state;
        state.Tabs = std::vector<SessionTab>{FileTab(id, path)};
        SessionsOf(window).Restore().MountSessionTabs(state, false);
        MainWindow::WorkTab* tab = TabById(window, id);
        ASSERT_NE(tab, nullptr);
        deferred.StartEarlyRead(id, *tab->DeferredTab);
        // The read has to end before the file changes; otherwise it could pick up the new text
        // itself and the case would prove nothing.
        ASSERT_TRUE(ProcessEventsUntil([&] { return deferred.EarlyReadEnded(); }));
        c.change(path);
        Wait(window->ActivateDeferredCoreAsync(tab, false, false));
        EXPECT_EQ(EditorText(tab), c.shown);
        EXPECT_FALSE(tab->Dirty);
        ASSERT_TRUE(TabFile(*tab).Stamp.has_value());
        // The stamp must describe the text shown: 10 bytes for "rewritten\n" and 6 in the other
        // cases.
        EXPECT_EQ(TabFile(*tab).Stamp->Length, c.shown.toUtf8().size());
        // Whether its text was used or not, the early read is let go once the tab has loaded.
        EXPECT_EQ(deferred.EarlyReadTab(), std::nullopt);
        ++id;
    }
}

// A tab restored in a second window (a new window restores a copy of the first one's session)
// takes the document of the window that shows its file, whether its encoding was chosen or is
// detected: the restore reads the file neither ahead nor when the tab loads.
TEST_F(SessionRestoreTest, ARestoredTabSharesTheDocumentAnotherWindowShows)
{
    for (const bool detected : {true, false}) {
        SCOPED_TRACE(detected);
        MainWindow* first = MakeWindow();
        // The second window is built on the first one's session, which the two then share.
        MainWindow* second = MakeWindow(true, first->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
        const QString path = WriteText(QStringLiteral("shown-%1.txt").arg(detected), "shown\n");
        Wait(first->OpenPathsAsync({path}, std::nullopt, std::nullopt));
        ASSERT_EQ(first->TabsById().size(), 1u);
        MainWindow::WorkTab* shown = first->TabsById().begin()->second.get();
        ASSERT_TRUE(shown->Document);
        // Only the shared document holds this text: a read would show the file's.
        shown->Editor->Document()->Insert(0, QStringLiteral("edited "));
        SessionTab saved = FileTab(40, path);
        // Runs once with the encoding to be detected and once with it fixed, as neither may keep
        // the tab from finding the open document.
        saved.AutoDetectEncoding = detected;
        SessionState state;
        state.Tabs = std::vector<SessionTab>{saved};
        SessionsOf(second).Restore().MountSessionTabs(state, false);
        MainWindow::WorkTab* tab = TabById(second, 40);
        ASSERT_NE(tab, nullptr);
        Demo::DeferredTabs& deferred = SessionsOf(second).Deferred();
        deferred.StartEarlyRead(40, *tab->DeferredTab);
        // Checked without any waiting: the call must not have begun a read at all, because the
        // document is already open elsewhere.
        EXPECT_EQ(deferred.EarlyReadTab(), std::nullopt);
        Wait(second->ActivateDeferredCoreAsync(tab, false, false));
        // The same document object and not an equal copy, so the first window's unsaved edit shows
        // here and the tab counts as modified too.
        EXPECT_EQ(tab->Document, shown->Document);
        EXPECT_EQ(EditorText(tab), QStringLiteral("edited shown\n"));
        EXPECT_TRUE(tab->Dirty);
        // The second window goes first, as it was built on the first one's session.
        delete second;
        delete first;
    }
}

// --- Empty start ------------------------------------------------------------------------------

TEST_F(SessionRestoreTest, EmptyStartKeepsHistoryWhenThereWasWork)
{
    // Ids count up from the given start, so the lists starting at 5000 and 2000 never share one.
    // Their paths do repeat from /closed/0.txt on, and the expected total shows that equal paths
    // are not merged.
    auto closed = [](int count, std::int64_t firstId) {
        std::vector<SessionTab> tabs;
        for (int i = 0; i < count; ++i) {
            SessionTab tab;
            tab.Id = firstId + i;
            tab.Path = QStringLiteral("/closed/%1.txt").arg(i);
            tab.ClosedAtMs = 1000 + i;
            tabs.push_back(tab);
        }
        return tabs;
    };
    // When the history is to be kept it may grow past the usual limit: 150 closed tabs stay 150.
    // Otherwise the 60 known and 60 saved ones, 120 together, are cut to 100. A single open tab is
    // enough to keep it.
    const struct
    {
        const char* name;
        int open;
        int closedInState;
        int closedBefore;
        bool keep;
        std::size_t history;
    } cases[] = {
        {"an open tab", 1, 0, 0, true, 1},
        {"150 closed tabs", 0, 150, 0, true, 150},
        {"60 closed tabs beside 60 known ones are trimmed", 0, 60, 60, false, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* window = MakeWindow();
        *window->ClosedTabs() = closed(c.closedBefore, 5000);
        SessionState state;
        std::vector<SessionTab> open;
        for (int i = 0; i < c.open; ++i) {
            SessionTab tab;
            tab.Id = 1 + i;
            tab.Path = QStringLiteral("/open/%1.txt").arg(i);
            open.push_back(tab);
        }
        // An untitled tab without a draft never comes back.
        open.push_back(UntitledTab(99));
        state.Tabs = open;
        state.ClosedTabs = closed(c.closedInState, 2000);
        Demo::SessionRestore& restore = SessionsOf(window).Restore();
        // Nothing is mounted here: the tabs that were open in the state must end up in the
        // window's list of closed ones.
        restore.AddEmptyStartupHistory(state);
        EXPECT_EQ(restore.KeepHistory, c.keep);
        EXPECT_EQ(window->ClosedTabs()->size(), c.history);
        for (const SessionTab& tab : *window->ClosedTabs())
            EXPECT_NE(tab.Id, 99);
        // A tab that was open goes to the front of the history, where the most recent work is
        // looked for.
        if (c.open > 0) {
            EXPECT_EQ(window->ClosedTabs()->front().Id, 1);
        }
        delete window;
    }
}

// The storage shows the first checkpoint it read from its pool thread. At exit the UI thread
// waits for the pool without running its events, and the window may be gone by the time the
// posted mount runs: neither may hang or crash the program.
TEST_F(SessionRestoreTest, PendingSessionFromThePoolNeverWaitsOnABlockedUiThreadNorTouchesAGoneWindow)
{
    const QString file = WriteText(QStringLiteral("a.txt"), "alpha\n");
    SessionState state;
    state.Tabs = std::vector<SessionTab>{FileTab(1, file)};
    // Taken here because instance() answers for the calling thread; asked from the other thread it
    // would not give the UI thread's dispatcher.
    QObject* uiDispatcher = QAbstractEventDispatcher::instance();

    // The UI thread blocks on the thread that shows the session, as at exit.
    MainWindow* window = MakeWindow();
    const QPointer<MainWindow> target(window);
    // The join keeps this thread from running events until the call returns. If the call waited
    // for the UI thread to mount the session, the test would hang here.
    std::thread blockedOn([&] { Demo::SessionRestore::ShowPendingSessionOf(target, uiDispatcher, state); });
    blockedOn.join();
    // Shows that the call only posted the mount and touched no tabs from the other thread.
    EXPECT_TRUE(window->TabsById().empty());
    // The posted mount runs once the UI thread takes its events again.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->TabsById().empty(); }, 5000));
    EXPECT_TRUE(window->TabsById().begin()->second->DeferredTab.has_value());

    // A window deleted after the mount was posted is not touched.
    MainWindow* gone = MakeWindow();
    const QPointer<MainWindow> goneTarget(gone);
    std::thread poster([&] { Demo::SessionRestore::ShowPendingSessionOf(goneTarget, uiDispatcher, state); });
    poster.join();
    // The window is deleted after the mount was posted and before any events run, so the mount
    // finds its guarded pointer null. The two calls below make sure that it does run within the
    // test.
    delete gone;
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    delete window;
}

// The program's own restore says a damaged settings file in a message that stays until the
// user closes it, whatever status follows; the launch paths still open.
TEST_F(SessionRestoreTest, ADamagedSettingsFileIsSaidUntilTheMessageIsClosed)
{
    // The damaged file must be in place before the window opens, since that is when the settings
    // are read. Its bytes are not JSON.
    const QString folder = ProfileBase() + QStringLiteral("/zeth-demo");
    QDir().mkpath(folder);
    WriteFileBytes(folder + QStringLiteral("/settings.json"), "\x01not settings");
    const QString launched = WriteText(QStringLiteral("launched.txt"), "launched\n");
    MainWindow* window = OpenRestoredWindow({launched});
    EXPECT_EQ(window->TabsById().size(), 1u);
    EXPECT_EQ(window->ProblemNoticeShown(),
              std::optional<QString>(QStringLiteral("Файл настроек повреждён. Используются настройки по умолчанию. "
                                                    "Повреждённый файл сохранится рядом с новым под именем с «.damaged-».")));
    // An ordinary status message follows, and the notice must survive it; only the click on its
    // own button takes it away.
    window->SetStatus(QStringLiteral("другое сообщение"));
    EXPECT_TRUE(window->ProblemNoticeShown().has_value());
    window->ProblemNoticeDismiss->click();
    EXPECT_FALSE(window->ProblemNoticeShown().has_value());
    delete window;
}

} // namespace
} // namespace Velkaris::Testing
