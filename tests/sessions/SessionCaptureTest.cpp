/*
 * Checks how a live window is turned into the records of a saved session: single tabs, the tree of
 * split groups, and the fingerprint that tells whether two states differ. The tab and layout tests
 * build real tabs and groups, capture them and compare the result with a record or tree written
 * out by hand. The fingerprint test works the other way round: it takes one base value, changes
 * one thing at a time and asks whether the value moved. Tab records are compared as printed text,
 * so a field that an expectation leaves at its default is checked as well.
 */
#include "SessionsTestSupport.h"

#include "sessions/SessionCapture.h"
#include "storage/SessionRecords.h"
#include "tabs/DocumentContent.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WindowWidgets.h"

#include <cmath>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::SessionTab;
namespace Capture = Demo::SessionCapture;

class SessionCaptureTest : public SessionsTest
{
};

// The same text for two records, their line-ending maps compared by content.
QString Printed(SessionTab tab)
{
    // The map is printed apart as hex, so the bytes 00 01 appear as 0001 and a mismatch can be
    // read in the failure message.
    QString map;
    if (tab.LineEndingMap)
        map = QString::fromLatin1(tab.LineEndingMap->toHex());
    // Cleared so that the general printing does not include the map a second time in its own form;
    // the record was passed by value, so the caller's copy keeps its map.
    tab.LineEndingMap = {};
    return Demo::ToString(tab) + QStringLiteral(" map=") + map;
}

// A filled record for tabs that have no editor. Two calls with the same id give equal records, so
// tests can build one afresh instead of sharing it.
SessionTab StoredRecord(std::int64_t id)
{
    SessionTab stored;
    stored.Id = id;
    stored.Path = QStringLiteral("/data/stored.txt");
    stored.DraftRef = QStringLiteral("standalone/session-7-AB.txt");
    stored.DraftSha256 = QString(64, u'A');
    stored.LineCount = 12;
    stored.CustomTitle = QStringLiteral("Заметки");
    stored.TabColor = QStringLiteral("#112233");
    // The length is passed explicitly because the first byte is zero; read as a C string, the map
    // would come out empty.
    stored.LineEndingMap = QByteArray("\x00\x01", 2);
    return stored;
}

TEST_F(SessionCaptureTest, CaptureTabTakesEachKindOfTabAsItsRecordSays)
{
    MainWindow* window = MakeWindow();
    // The odd 123 milliseconds would expose a capture that rounds the time to whole seconds.
    const QDateTime worked = QDateTime::fromMSecsSinceEpoch(1'765'000'000'123);
    struct Case
    {
        const char* name;
        std::function<MainWindow::WorkTab*()> make;
        // Takes the finished tab because its id and untitled name are given out by the window and
        // cannot be written down beforehand.
        std::function<SessionTab(const MainWindow::WorkTab&)> expected;
    };
    const Case cases[] = {
        {"live untitled editor tab, caret before the selection",
         [&] {
             MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("one\ntwo\nthree"), true);
             TextEdit::TextArea* area = tab->Editor->TextArea();
             // The selection runs backwards from 8 to 4 and covers "two" with its line break. The
             // record stores it as start 4 and length 4, and the caret at the start is what makes
             // it reversed.
             area->SetSelection(TextEdit::Selection::Create(*area, 8, 4));
             area->Caret().SetOffset(4);
             // Mixed endings need a map with one entry per line break: the text has two breaks,
             // here Lf and then CrLf, expected below as the bytes 00 01.
             DocumentContentFor(*tab).Format = Demo::Editor::EditorFileFormat::From(Demo::TextEncodingKind::Utf16LittleEndian,
                                                               Demo::LineEndingKind::Mixed,
                                                               Demo::LineEndingMap{Demo::LineEndingKind::Lf,
                                                                                   Demo::LineEndingKind::CrLf});
             // Differs from the format's encoding on purpose: only then is the override expected
             // in the record as the disk encoding.
             DocumentContentFor(*tab).File.EncodingOverride = Demo::TextEncodingKind::Windows1251;
             DocumentContentFor(*tab).File.AutoDetectEncoding = false;
             Demo::DocumentContentFor(*tab).Json.ValidationDisabled = true;
             tab->CustomTitle = QStringLiteral("Черновик");
             // Expected as "#12ABEF": the colour is written in upper-case hex.
             tab->Tint = QColor(0x12, 0xab, 0xef);
             tab->IsPinned = true;
             DocumentContentFor(*tab).AutoRefresh = false;
             tab->LastActivated = worked;
             return tab;
         },
         [&](const MainWindow::WorkTab& tab) {
             SessionTab e;
             e.Id = tab.Id;
             e.Encoding = Demo::TextEncodingKind::Utf16LittleEndian;
             e.SelectionStart = 4;
             e.SelectionLength = 4;
             e.Reversed = true;
             // Two line breaks make three lines.
             e.LineCount = 3;
             e.LastWorkedMs = worked.toMSecsSinceEpoch();
             e.LineEnding = Demo::LineEndingKind::Mixed;
             e.LineEndingMap = QByteArray("\x00\x01", 2);
             e.DiskEncoding = Demo::TextEncodingKind::Windows1251;
             e.AutoDetectEncoding = false;
             e.JsonValidationDisabled = true;
             e.CustomTitle = QStringLiteral("Черновик");
             e.TabColor = QStringLiteral("#12ABEF");
             e.IsPinned = true;
             e.UntitledName = tab.UntitledName;
             // An explicit false, not an absent value: a tab with a live editor states that its
             // draft is not in log mode.
             e.DraftLogMode = false;
             e.AutoRefresh = false;
             return e;
         }},
        {"file tab whose override is its own encoding, caret after the selection",
         [&] {
             MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("abcdef"), true);
             // The path is assigned directly, so nothing is read from disk. It is enough to make
             // the capture treat the tab as a file tab, and the untitled name it was created with
             // is no longer expected in the record.
             tab->Path = QStringLiteral("/data/a.txt");
             TextEdit::TextArea* area = tab->Editor->TextArea();
             // Runs forwards from 1 to 3 with the caret at the end, giving start 1 and length 2;
             // the reversed flag keeps its default, unlike in the case above.
             area->SetSelection(TextEdit::Selection::Create(*area, 1, 3));
             area->Caret().SetOffset(3);
             DocumentContentFor(*tab).Format = Demo::Editor::EditorFileFormat::From(Demo::TextEncodingKind::Utf8, Demo::LineEndingKind::Lf);
             // The same as the format's own encoding, so it adds nothing and the record is
             // expected without a disk encoding.
             DocumentContentFor(*tab).File.EncodingOverride = Demo::TextEncodingKind::Utf8;
             DocumentContentFor(*tab).File.Stamp = Demo::FileStamp{6, 638'000'000'000'000'000, QString(64, u'C')};
             tab->LastActivated = worked;
             return tab;
         },
         [&](const MainWindow::WorkTab& tab) {
             SessionTab e;
             e.Id = tab.Id;
             e.Path = QStringLiteral("/data/a.txt");
             e.SelectionStart = 1;
             e.SelectionLength = 2;
             e.LineCount = 1;
             e.LastWorkedMs = worked.toMSecsSinceEpoch();
             // The file stamp has to arrive in the record unchanged, with its size, time and hash.
             e.Stamp = Demo::TabFile(tab).Stamp;
             e.AutoDetectEncoding = true;
             e.DraftLogMode = false;
             e.AutoRefresh = true;
             return e;
         }},
        {"deferred tab with its own colour: the very record",
         [&] {
             MainWindow::WorkTab* tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
             tab->DeferredTab = StoredRecord(tab->Id);
             // The same colour as the stored "#112233", so the record needs no change.
             tab->Tint = QColor(0x11, 0x22, 0x33);
             return tab;
         },
         [&](const MainWindow::WorkTab& tab) { return *tab.DeferredTab; }},
        {"deferred tab tinted since: a copy with the new colour",
         [&] {
             MainWindow::WorkTab* tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
             tab->DeferredTab = StoredRecord(tab->Id);
             // Only the colour differs from the stored record. Draft reference, hash, title and
             // line-ending map must survive, as they are what the tab will later be loaded from.
             tab->Tint = QColor(0xff, 0x00, 0x80);
             return tab;
         },
         [&](const MainWindow::WorkTab& tab) {
             SessionTab e = *tab.DeferredTab;
             e.TabColor = QStringLiteral("#FF0080");
             return e;
         }},
        {"deferred tab untinted since: the colour goes",
         [&] {
             // No tint is set, while the stored record still says "#112233". The tab's present
             // state wins over the record, so the colour must disappear.
             MainWindow::WorkTab* tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
             tab->DeferredTab = StoredRecord(tab->Id);
             return tab;
         },
         [&](const MainWindow::WorkTab& tab) {
             SessionTab e = *tab.DeferredTab;
             e.TabColor.reset();
             return e;
         }},
        {"paged draft without its view: a copy with the colour",
         [&] {
             // The draft record sits in the tab's log content here, not in its deferred record,
             // and there is no view to take a newer position from.
             MainWindow::WorkTab* tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
             Demo::DocumentContentFor(*tab).Log.PagedDraft = StoredRecord(tab->Id);
             // A position away from zero shows that the stored offset is carried over and not
             // restarted.
             Demo::DocumentContentFor(*tab).Log.PagedDraft->DraftOffset = 4096;
             return tab;
         },
         [&](const MainWindow::WorkTab& tab) {
             SessionTab e = *Demo::TabPagedDraft(tab);
             // The tab has no tint, so the stored colour goes, by the same rule as for deferred
             // tabs.
             e.TabColor.reset();
             return e;
         }},
        {"log tab not loaded yet: a fresh log state that edits no pages",
         [&] {
             MainWindow::WorkTab* tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
             tab->Path = QStringLiteral("/var/log/app.log");
             // The mode is set without loading, so the tab has neither a log view nor an editor
             // and the capture must build a log state from the tab's own settings.
             DocumentContentFor(*tab).OpenMode = MainWindow::FileOpenMode::Log;
             DocumentContentFor(*tab).Format = Demo::Editor::EditorFileFormat::From(Demo::TextEncodingKind::Utf16BigEndian,
                                                               Demo::LineEndingKind::CrLf);
             DocumentContentFor(*tab).AutoRefresh = false;
             tab->LastActivated = worked;
             return tab;
         },
         [&](const MainWindow::WorkTab& tab) {
             SessionTab e;
             e.Id = tab.Id;
             e.Path = tab.Path;
             e.Encoding = Demo::TextEncodingKind::Utf16BigEndian;
             e.LineEnding = Demo::LineEndingKind::CrLf;
             e.LastWorkedMs = worked.toMSecsSinceEpoch();
             e.AutoDetectEncoding = true;
             e.AutoRefresh = false;
             // Nothing has been scrolled yet, so the position is the start of the file.
             e.LogOffset = 0;
             Demo::Logs::LogTabState log;
             // The encoding and the refresh setting are expected twice, in the tab record and in
             // its log state, and the two must agree.
             log.Encoding = Demo::TextEncodingKind::Utf16BigEndian;
             log.WordWrap = window->WordWrap();
             log.AutoRefresh = false;
             e.Log = log;
             return e;
         }},
        {"paged tab not loaded yet: the fresh log state edits pages",
         [&] {
             MainWindow::WorkTab* tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
             tab->Path = QStringLiteral("/data/big.txt");
             DocumentContentFor(*tab).OpenMode = MainWindow::FileOpenMode::PagedEditor;
             tab->LastActivated = worked;
             return tab;
         },
         [&](const MainWindow::WorkTab& tab) {
             SessionTab e;
             e.Id = tab.Id;
             e.Path = tab.Path;
             // Read from the tab because this case leaves the format at whatever a new tab gets.
             e.Encoding = TabFormat(tab).Encoding;
             e.LineEnding = TabFormat(tab).Ending;
             e.LastWorkedMs = worked.toMSecsSinceEpoch();
             e.AutoDetectEncoding = true;
             e.AutoRefresh = true;
             e.LogOffset = 0;
             Demo::Logs::LogTabState log;
             log.Encoding = TabFormat(tab).Encoding;
             log.WordWrap = window->WordWrap();
             // What sets this case apart from the log tab above: the paged editor mode must be
             // remembered, or the file would return as a read-only log.
             log.EditPages = true;
             e.Log = log;
             return e;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MainWindow::WorkTab* tab = c.make();
        // Word wrap belongs to the window, not to the tab, so it is handed in; the two log cases
        // expect it in their log state.
        const SessionTab captured = Capture::CaptureTab(*tab, window->WordWrap());
        EXPECT_EQ(Printed(captured), Printed(c.expected(*tab)));
    }
}

TEST_F(SessionCaptureTest, LayoutKeepsSplitsAndLeavesTransientTabsOut)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* a = window->AddUntitledTab(QString(), true);
    MainWindow::WorkTab* b = window->AddUntitledTab(QString(), true);
    // Taken before the splits, while this group still holds both tabs; each split makes the new
    // group the active one.
    MainWindow::Group* left = window->ActiveGroup();
    // b moves into a new group on the right; that group then splits one above the other.
    window->SplitGroup(left, 0);
    MainWindow::Group* right = window->ActiveGroup();
    window->SplitGroup(right, 1);
    MainWindow::Group* below = window->ActiveGroup();
    // The lower group has a tab of its own although none was added here: the split supplied it,
    // and b stayed in the upper group.
    MainWindow::WorkTab* c = window->SelectedIn(below);
    ASSERT_NE(c, nullptr);
    MainWindow::WorkTab* terminal = window->AddTabTo(right, std::nullopt, true);
    // Marks the tab as transient, which is what keeps it out of the saved layout.
    terminal->IsSpecial = true;
    // Different from the 0.5 that an unsplit group reports below, so a ratio lost on the way would
    // show.
    window->RootGroup()->Ratio = 0.3;

    const Demo::WorkspaceLayout root = Capture::CaptureLayout(*window->RootGroup(), window->TabsById());
    EXPECT_EQ(root.Split, QStringLiteral("Horizontal"));
    EXPECT_DOUBLE_EQ(root.Ratio, 0.3);
    // A node is either a split with two children or a leaf with tabs; a split lists no tabs and
    // has no active one.
    EXPECT_FALSE(root.Tabs.HasValue());
    EXPECT_FALSE(root.ActiveTab);
    ASSERT_TRUE(root.First && root.Second);
    EXPECT_EQ(root.First->GroupId, left->Id);
    EXPECT_EQ(*root.First->Tabs, std::vector<std::int64_t>{a->Id});
    EXPECT_EQ(root.First->ActiveTab, a->Id);
    EXPECT_DOUBLE_EQ(root.First->Ratio, 0.5);
    EXPECT_FALSE(root.First->Split);
    // Direction 0 was saved as "Horizontal" for side by side, and direction 1 as "Vertical" for
    // one above the other.
    EXPECT_EQ(root.Second->Split, QStringLiteral("Vertical"));
    ASSERT_TRUE(root.Second->First && root.Second->Second);
    // The terminal, though selected, is neither listed nor the active tab of its group.
    EXPECT_EQ(*root.Second->First->Tabs, std::vector<std::int64_t>{b->Id});
    // The active tab is left empty instead of falling back to b, the neighbour that is listed.
    EXPECT_FALSE(root.Second->First->ActiveTab);
    EXPECT_EQ(*root.Second->Second->Tabs, std::vector<std::int64_t>{c->Id});

    // Unlike the saved layout, this order includes the terminal. It goes through the first child
    // before the second, and through a group's tabs in their own order.
    const auto ordered = Capture::TabsInVisualOrder(window->RootGroup().get(), window->TabsById());
    EXPECT_EQ(ordered, (std::vector<MainWindow::WorkTab*>{a, b, terminal, c}));
}

TEST_F(SessionCaptureTest, FingerprintIgnoresLineEndingMapsOnly)
{
    SessionTab tab = StoredRecord(5);
    Demo::SessionState state;
    state.Tabs = std::vector<SessionTab>{tab};
    MainWindow* window = MakeWindow();
    // The fingerprint reads the revision and the dirty flag from live tabs, so one is needed next
    // to the record.
    MainWindow::WorkTab* live = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
    std::vector<MainWindow::WorkTab*> lives{live};
    // Taken before any change; each case is compared with this one value.
    const std::uint64_t base = Capture::CheckpointFingerprint(state, lives);

    struct Case
    {
        const char* name;
        std::function<void(Demo::SessionState&, MainWindow::WorkTab&)> change;
        bool same;
    };
    const Case cases[] = {
        {"nothing", [](Demo::SessionState&, MainWindow::WorkTab&) {}, true},
        {"the same values in new lists",
         [&](Demo::SessionState& s, MainWindow::WorkTab&) { s.Tabs = std::vector<SessionTab>{tab}; }, true},
        {"another line-ending map",
         [&](Demo::SessionState& s, MainWindow::WorkTab&) {
             // Three bytes in place of two, so the map's content and length both change and still
             // must not count.
             s.Tabs = std::vector<SessionTab>{
                 Demo::Platform::With(tab, [](SessionTab& t) { t.LineEndingMap = QByteArray("\x02\x02\x02", 3); })};
         },
         true},
        {"the revision", [](Demo::SessionState&, MainWindow::WorkTab& t) { ++DocumentContentFor(t).Revision; }, false},
        {"the dirty flag", [](Demo::SessionState&, MainWindow::WorkTab& t) { t.Dirty = true; }, false},
        {"the caret",
         [&](Demo::SessionState& s, MainWindow::WorkTab&) {
             // Only the caret moves, with no edit to the text, and that alone has to count as a
             // change.
             s.Tabs = std::vector<SessionTab>{Demo::Platform::With(tab, [](SessionTab& t) { t.SelectionStart = 1; })};
         },
         false},
        {"a closed tab",
         [&](Demo::SessionState& s, MainWindow::WorkTab&) { s.ClosedTabs = std::vector<SessionTab>{StoredRecord(9)}; },
         false},
        {"the width", [](Demo::SessionState& s, MainWindow::WorkTab&) { s.WindowWidth += 1; }, false},
        {"the maximised flag", [](Demo::SessionState& s, MainWindow::WorkTab&) { s.Maximized = true; }, false},
        {"the active index", [](Demo::SessionState& s, MainWindow::WorkTab&) { s.Active = 1; }, false},
        {"a layout ratio",
         [](Demo::SessionState& s, MainWindow::WorkTab&) {
             // The base state has no layout, so this case adds one with a ratio of its own.
             Demo::WorkspaceLayout leaf;
             leaf.Ratio = 0.25;
             s.Layout = leaf;
         },
         false},
        {"the detached drafts",
         [](Demo::SessionState& s, MainWindow::WorkTab&) { s.DetachedDrafts = Demo::DetachedDraftMap{{5, std::nullopt}}; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy takes the changes to the state, so they end with the case. The live tab is shared
        // by all cases and has to be put back by hand.
        Demo::SessionState changed = state;
        const std::int64_t revision = TabRevision(*live);
        const bool dirty = live->Dirty;
        c.change(changed, *live);
        // Compared with the expectation in both directions: a fingerprint that misses a change
        // fails, and so does one that reacts to the map.
        EXPECT_EQ(Capture::CheckpointFingerprint(changed, lives) == base, c.same);
        // Without this the raised revision would carry over into the later cases, which all expect
        // a difference and would then pass whatever their own change did.
        DocumentContentFor(*live).Revision = revision;
        live->Dirty = dirty;
    }
}

} // namespace
} // namespace Velkaris::Testing
