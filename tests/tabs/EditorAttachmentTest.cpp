/*
 * Checks how document tabs gain and lose their editor, their log view and the wiring between tab
 * and document. Attaching an editor puts clean-up steps in the tab's Disposers; detaching it
 * empties that list and hands back the document, which can be attached again with its text and
 * undo history. Other tests follow the Dirty flag through edits, undo and a moved saved point. The
 * last one swaps in a fake log view through the static LogView factory to see a log open, fail to
 * open and give way to an editor.
 */
#include "TabsTestSupport.h"

#include "platform/Errors.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentFileState.h"
#include "tabs/LogView.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QFileInfo>
#include <QLabel>
#include <QPointer>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

TEST(NormalizePasteTest, BreaksBecomeLineFeedsAndTabsFollowTheIndentation)
{
    TextEdit::TextEditor editor;
    struct Case
    {
        const char* name;
        QString text;
        bool spaces;
        int indentation;
        QString expected;
    };
    // A CR LF pair is one break and a lone CR another, so CR CR LF gives two line feeds. A tab
    // turns into the full indentation width wherever it stands: in the "tabs as spaces" case the
    // second tab starts at column 5 and still gives 4 spaces, not the 3 that would reach the next
    // tab stop.
    const std::vector<Case> cases = {
        {"plain text is unchanged", QStringLiteral("a\tb\nc"), false, 4, QStringLiteral("a\tb\nc")},
        {"CR LF, CR and LF", QStringLiteral("one\r\ntwo\rthree\nfour\r"), false, 4, QStringLiteral("one\ntwo\nthree\nfour\n")},
        {"CR CR LF", QStringLiteral("a\r\r\nb"), false, 4, QStringLiteral("a\n\nb")},
        {"tabs as spaces", QStringLiteral("\tx\t"), true, 4, QStringLiteral("    x    ")},
        {"tabs as two spaces", QStringLiteral("\tx"), true, 2, QStringLiteral("  x")},
        {"spaces but no tab", QStringLiteral("x\r\ny"), true, 4, QStringLiteral("x\ny")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        editor.Options().SetConvertTabsToSpaces(test.spaces);
        editor.Options().SetIndentationSize(test.indentation);
        EXPECT_EQ(Demo::EditorAttachment::NormalizePaste(editor, test.text), test.expected);
    }
}

class EditorAttachmentTest : public TabsTest
{
};

// A tab closed while its file loads has no editor yet, so its clean-up list runs as the tab
// goes: in order, once its load and its own work are cancelled and before what it shows (the
// prepared editor under the waiting text) is deleted.
TEST_F(EditorAttachmentTest, ATabClosedMidLoadUndoesItsWiringInOrderBeforeItsViewGoes)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddTabTo(window->ActiveGroup(), std::nullopt, false);
    Demo::DocumentContent& content = DocumentContentFor(*tab);
    // Shared with the disposers below, so they can still ask for its state while the tab's content
    // is being torn down.
    const auto load = std::make_shared<std::stop_source>();
    content.LoadCancellation = load;
    DocumentContentFor(*tab).Loading = true;
    Demo::EditorAttachment& editors = TabsOf(window).Editors();
    editors.PrepareEditor(tab);
    editors.ShowPreparedEditorUnder(tab, new QLabel(QStringLiteral("Ожидание загрузки…")));
    // Turns null by itself when the widget is deleted, which lets the disposers and the last check
    // tell whether the view is still there.
    const QPointer<QWidget> shown = tab->Item->Content();
    ASSERT_TRUE(shown);
    const std::stop_token own = tab->Cancellation.get_token();
    std::vector<QString> ran;
    for (const QString& name : {QStringLiteral("first"), QStringLiteral("second")})
        content.Disposers.push_back([&ran, name, shown, load, own] {
            // A disposer is in time when both cancellations were already requested and the view
            // still exists. Running too early or too late shows as " late" in the list, whose
            // order also tells which disposer ran first.
            const bool inTime = load->stop_requested() && own.stop_requested() && shown;
            ran.push_back(name + (inTime ? QStringLiteral(" in time") : QStringLiteral(" late")));
        });

    // The disposers have to run inside this call: the result is checked right after it, and they
    // hold a reference to the local list.
    window->RemoveTab(tab);

    EXPECT_EQ(ran, (std::vector<QString>{QStringLiteral("first in time"), QStringLiteral("second in time")}));
    EXPECT_FALSE(shown);
}

TEST_F(EditorAttachmentTest, DetachingUndoesEveryWiringAndHandsBackTheDocument)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* tab = window->AddUntitledTab(QStringLiteral("text"), true);
    ASSERT_TRUE(tab->Editor);
    const auto wired = DocumentContentFor(*tab).Disposers.size();
    EXPECT_GE(wired, 5u);
    std::shared_ptr<TextEdit::TextDocument> shown = tab->Document;
    tab->Editor->Document()->Insert(0, QStringLiteral("x"));
    EXPECT_EQ(TabRevision(*tab), 1);

    // The document comes back as the same object, not a copy, with the typed "x" and the undo
    // history that goes with it; the tab keeps neither editor, document nor disk snapshot.
    std::shared_ptr<TextEdit::TextDocument> document = TabsOf(window).DetachEditor(tab);
    EXPECT_EQ(document, shown);
    EXPECT_TRUE(DocumentContentFor(*tab).Disposers.empty());
    EXPECT_FALSE(tab->Editor);
    EXPECT_FALSE(tab->Document);
    EXPECT_FALSE(TabFile(*tab).DiskSnapshot);
    EXPECT_EQ(document->Text(), QStringLiteral("xtext"));
    EXPECT_TRUE(document->UndoStack().CanUndo());
    // Nothing of the old wiring reacts any more.
    const bool dirty = tab->Dirty;
    document->Insert(0, QStringLiteral("y"));
    EXPECT_EQ(TabRevision(*tab), 1);
    EXPECT_EQ(tab->Dirty, dirty);
    // A copy taken before the change, to compare with afterwards. The document's own state
    // switches to Windows-1251 while the tab's format has to stay as it was.
    const auto format = TabFormat(*tab);
    Demo::DocumentFileState::For(*document, format)->SetFormat(
        Demo::Editor::EditorFileFormat::From(Demo::TextEncodingKind::Windows1251, Demo::LineEndingKind::Lf));
    EXPECT_EQ(TabFormat(*tab), format);

    // Attaching again wires as much as the first time, never twice.
    TabsOf(window).AttachEditor(tab, document, false);
    EXPECT_EQ(DocumentContentFor(*tab).Disposers.size(), wired);
    // The editor is already attached at this second call, so the earlier wiring has to be undone
    // or left alone; adding to it would make the count grow.
    TabsOf(window).AttachEditor(tab, document, false);
    EXPECT_EQ(DocumentContentFor(*tab).Disposers.size(), wired);
    // The revision went from 0 to 1 with the first "x" and must now be 2. Two handlers counting
    // changes of the same document would make it 3.
    tab->Editor->Document()->Insert(0, QStringLiteral("z"));
    EXPECT_EQ(TabRevision(*tab), 2);
}

TEST_F(EditorAttachmentTest, ASavedPointMakesTheTabCleanAgainWhenTheTextReturnsToIt)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteText("clean.txt", "saved\n");
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
    ASSERT_TRUE(tab->Editor);
    EXPECT_FALSE(tab->Dirty);
    ASSERT_TRUE(TabFile(*tab).DiskSnapshot);
    EXPECT_EQ(TabFile(*tab).DiskSnapshot->Stamp, *TabFile(*tab).Stamp);
    tab->Editor->Document()->Insert(0, QStringLiteral("x"));
    EXPECT_TRUE(tab->Dirty);
    // Nothing is written to disk here. MarkSaved makes the present text, with its leading "x", the
    // one to compare with, and the tab turns clean at once because it follows the state that For
    // returns for its document.
    Demo::DocumentFileState::For(*tab->Document, TabFormat(*tab))->MarkSaved();
    EXPECT_FALSE(tab->Dirty);
}

TEST_F(EditorAttachmentTest, TheTabIsUnsavedExactlyWhileTheTextDiffersFromTheSavedOne)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteText("undo.txt", "saved\n");
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
    ASSERT_TRUE(tab->Editor);
    TextEdit::TextDocument& document = *tab->Editor->Document();
    EXPECT_FALSE(tab->Dirty);
    document.Insert(0, QStringLiteral("x"));
    EXPECT_TRUE(tab->Dirty);
    ASSERT_TRUE(document.UndoStack().Undo());
    EXPECT_FALSE(tab->Dirty);
    ASSERT_TRUE(document.UndoStack().Redo());
    EXPECT_TRUE(tab->Dirty);
    // Typing the saved text again is as good as undoing.
    document.Remove(0, 1);
    // Removing the "x" by hand is a new edit and not a step back in the undo history, so a flag
    // tied to the position in that history would stay set; comparing the text itself clears it.
    EXPECT_FALSE(tab->Dirty);
}

// A log view that shows a label and records what the tab did with it.
class FakeLogView final : public Demo::LogView
{
public:
    QLabel Label{QStringLiteral("log")};
    bool Closed = false;
    bool Wrap = false;
    QWidget* Widget() override { return &Label; }
    // Reports itself loaded from the start, and FirstLoadAsync finishes at once, so opening a tab
    // has nothing to wait for.
    bool FirstLoadFinished() const override { return true; }
    QCoro::Task<> FirstLoadAsync() override { co_return; }
    bool WordWrap() const override { return Wrap; }
    void SetWordWrap(bool on) override { Wrap = on; }
    void SetFont(const QString&, double) override {}
    bool AutoRefresh() const override { return true; }
    void SetAutoRefresh(bool) override {}
    void SetStatus(const QString& text) override { m_statusChanged.Raise(text); }
    std::optional<Position> TextPosition() const override { return std::nullopt; }
    std::optional<Demo::Logs::LineCount> DisplayLineCount() const override { return std::nullopt; }
    std::optional<Demo::Logs::LineCount> KnownLineCount() const override { return std::nullopt; }
    std::optional<Demo::Logs::FileOffset> CurrentOffset() const override { return Demo::Logs::FileOffset(); }
    Demo::Logs::ByteCount FileLength() const override { return Demo::Logs::ByteCount(); }
    // The log file in the test is plain ASCII, so when the tab's format says UTF-16 it must have
    // been taken from this view.
    Demo::TextEncodingKind Encoding() const override { return Demo::TextEncodingKind::Utf16LittleEndian; }
    Demo::Logs::LogTabState CaptureState() const override { return {}; }
    bool EditLoadedPages() const override { return false; }
    bool HasPendingEdit() const override { return false; }
    bool HasPageEditor() const override { return false; }
    QCoro::Task<> SavePageEditAsync() override { co_return; }
    void DiscardPageEdits() override {}
    void RestorePageCaret(std::int32_t, bool) override {}
    void FocusPageEditor() override {}
    // Agrees at once, and there is no pending edit either, so the view puts nothing in the way
    // when an editor replaces it.
    bool TryBeginModeSwitch() override { return true; }
    void EndModeSwitch() override {}
    void SetPageDraftCallback(std::function<void(const QString&)>) override {}
    void SetDraftPageSaved(DraftPageSavedHandler) override {}
    void Close() override { Closed = true; }
    void SetWindowCloseInputBlocked(bool) override {}
    void ReportConsoleDisconnected(const QString&) override {}
    void FocusSearch() override {}
    bool CloseSearch() override { return false; }
    QCoro::Task<> NavigateMatchAsync(bool) override { co_return; }
    LogSearchSnapshot CaptureSearchSnapshot() const override { return {}; }
    bool IsSearchSnapshotCurrent(const LogSearchSnapshot&) const override { return true; }
    QCoro::Task<Demo::LogSearchPage> SearchSnapshotAsync(LogSearchSnapshot, Demo::Editor::SearchOptions,
                                                         std::optional<Demo::Logs::FileOffset>, int, std::stop_token,
                                                         std::int64_t) override
    {
        co_return Demo::LogSearchPage{};
    }
    QCoro::Task<bool> NavigateToSearchHitAsync(LogSearchSnapshot, Demo::LogSearchHit, std::stop_token, bool) override
    {
        co_return false;
    }
    void SetWorkspaceSearchMatch(std::optional<Demo::LogSearchHit>, Demo::Logs::ByteCount) override {}
};

TEST_F(EditorAttachmentTest, ALogOpensInAViewThatAnEditorLaterReplacesAndWithoutAViewTheOpenFailsCleanly)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteText("app.log", "2024-03-01 10:00:00 INFO started\n");
    // Without another factory the log viewer's own view shows the file.
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    ASSERT_EQ(window->TabsById().size(), 1u);
    {
        MainWindow::WorkTab* own = window->TabsById().begin()->second.get();
        ASSERT_TRUE(Demo::TabLogView(*own));
        EXPECT_EQ(Demo::TabLogView(*own)->FileLength().Value, QFileInfo(path).size());
        // Leaves the window without tabs, so an empty TabsById after the failed open shows that no
        // tab was left by it.
        window->RemoveTab(own);
    }
    // A view that cannot be made fails the open like a failed load: no tab stays behind.
    Demo::LogView::SetFactory([](const QString&, std::optional<Demo::TextEncodingKind>, const Demo::Logs::LogTabState&,
                                 const std::optional<QString>&, std::optional<std::int64_t>, QObject*) -> std::shared_ptr<Demo::LogView> {
        throw Demo::Platform::Error(Demo::Platform::ErrorKind::AccessDenied, QStringLiteral("Нет доступа к файлу."));
    });
    // The factory's error comes out of the open; GuardAsync catches it and its message becomes the
    // window's status text, where the test reads it.
    Wait(window->GuardAsync([&]() -> QCoro::Task<> { return window->OpenPathsAsync({path}, std::nullopt, std::nullopt); }));
    Demo::LogView::SetFactory(nullptr);
    EXPECT_TRUE(window->TabsById().empty());
    EXPECT_EQ(window->StatusText(), QStringLiteral("Нет доступа к файлу."));

    // Keeps the views alive beyond their tabs, so Closed can be read after the editor has taken
    // over.
    std::vector<std::shared_ptr<FakeLogView>> made;
    Demo::LogView::SetFactory([&](const QString&, std::optional<Demo::TextEncodingKind>, const Demo::Logs::LogTabState& state,
                                  const std::optional<QString>&, std::optional<std::int64_t>, QObject*) {
        auto view = std::make_shared<FakeLogView>();
        EXPECT_FALSE(state.EditPages);
        made.push_back(view);
        return view;
    });
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    // The factory refers to the local list of views, so it must not stay installed once this test
    // has returned.
    Demo::LogView::SetFactory(nullptr);
    ASSERT_EQ(window->TabsById().size(), 1u);
    ASSERT_EQ(made.size(), 1u);
    MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
    EXPECT_TRUE(Demo::TabLogView(*tab));
    EXPECT_FALSE(tab->Editor);
    EXPECT_FALSE(tab->IsLoading());
    EXPECT_EQ(TabFormat(*tab).Encoding, Demo::TextEncodingKind::Utf16LittleEndian);
    EXPECT_TRUE(made[0]->Wrap == window->WordWrap());

    // The given text counts as the saved one, so the tab is clean afterwards although the text
    // differs from the file's.
    TabsOf(window).Editors().AttachEditor(tab, QStringLiteral("as text"));
    EXPECT_TRUE(made[0]->Closed);
    EXPECT_FALSE(Demo::TabLogView(*tab));
    EXPECT_FALSE(DocumentContentFor(*tab).IsAttachingLog);
    ASSERT_TRUE(tab->Editor);
    EXPECT_FALSE(tab->Dirty);
    TabsOf(window).DetachEditor(tab);
    EXPECT_TRUE(DocumentContentFor(*tab).Disposers.empty());
}

} // namespace
} // namespace Velkaris::Testing
