#include "ConsoleLikeContent.h"
#include "TabsTestSupport.h"

#include "sessions/WindowSessions.h"

#include "platform/Errors.h"
#include "storage/StorageService.h"
#include "tabs/DocumentContent.h"
#include "tabs/LogView.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "window/WindowWidgets.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <thread>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

// A log view that records how it was made and what the tab asked of it.
class SwitchLogView final : public Demo::LogView
{
public:
    SwitchLogView(QString path, std::optional<Demo::TextEncodingKind> encoding, Demo::Logs::LogTabState state,
                  std::optional<QString> title)
        : Path(std::move(path)), Encoding_(encoding), State(std::move(state)), Title(std::move(title)),
          Length(QFileInfo(Path).size())
    {
    }
    QString Path;
    std::optional<Demo::TextEncodingKind> Encoding_;
    Demo::Logs::LogTabState State;
    std::optional<QString> Title;
    std::int64_t Length = 0;
    // The tab's content owns the label once shown; one never shown is deleted with the view.
    QPointer<QLabel> Label = new QLabel(QStringLiteral("log"));
    ~SwitchLogView() override
    {
        if (Label && !Label->parent())
            delete Label.data();
    }
    bool Pending = false;
    bool SaveRunning = false;
    int Saves = 0;
    int Discards = 0;
    bool Closed = false;

    QWidget* Widget() override { return Label; }
    bool FirstLoadFinished() const override { return true; }
    QCoro::Task<> FirstLoadAsync() override { co_return; }
    bool WordWrap() const override { return State.WordWrap; }
    void SetWordWrap(bool on) override { State.WordWrap = on; }
    void SetFont(const QString&, double) override {}
    bool AutoRefresh() const override { return State.AutoRefresh; }
    void SetAutoRefresh(bool) override {}
    void SetStatus(const QString& text) override { m_statusChanged.Raise(text); }
    std::optional<Position> TextPosition() const override { return std::nullopt; }
    std::optional<Demo::Logs::LineCount> DisplayLineCount() const override { return std::nullopt; }
    std::optional<Demo::Logs::LineCount> KnownLineCount() const override { return std::nullopt; }
    std::optional<Demo::Logs::FileOffset> CurrentOffset() const override { return Demo::Logs::FileOffset(4096); }
    Demo::Logs::ByteCount FileLength() const override { return Demo::Logs::ByteCount(Length); }
    Demo::TextEncodingKind Encoding() const override { return Encoding_.value_or(Demo::TextEncodingKind::Utf8); }
    Demo::Logs::LogTabState CaptureState() const override { return State; }
    bool EditLoadedPages() const override { return State.EditPages; }
    bool HasPendingEdit() const override { return Pending; }
    bool PageSaveRunning() const override { return SaveRunning; }
    bool HasPageEditor() const override { return State.EditPages; }
    QCoro::Task<> SavePageEditAsync() override
    {
        ++Saves;
        Pending = false;
        co_return;
    }
    void DiscardPageEdits() override
    {
        ++Discards;
        Pending = false;
    }
    void RestorePageCaret(std::int32_t, bool) override {}
    void FocusPageEditor() override {}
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

class LogModeSwitchTest : public TabsTest
{
protected:
    LogModeSwitchTest()
    {
        // A stored draft is shown through the sessions work, as in the program.
        Demo::WindowSessions::Install();
        Demo::LogView::SetFactory([this](const QString& path, std::optional<Demo::TextEncodingKind> encoding,
                                         const Demo::Logs::LogTabState& state, const std::optional<QString>& title,
                                         std::optional<std::int64_t>, QObject*) {
            auto view = std::make_shared<SwitchLogView>(path, encoding, state, title);
            Made.push_back(view);
            return view;
        });
    }
    ~LogModeSwitchTest() override { Demo::LogView::SetFactory(nullptr); }

    static std::shared_ptr<SwitchLogView> ViewOf(MainWindow::WorkTab* tab)
    {
        return std::static_pointer_cast<SwitchLogView>(Demo::TabLogView(*tab));
    }
    static QByteArray ReadAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Runs the command as the header menu does: through the guard.
    static void Toggle(MainWindow* window, MainWindow::WorkTab* tab)
    {
        Wait(window->GuardAsync([window, tab] { return window->ToggleLogModeAsync(tab); }));
    }
    QStringList DraftFiles(MainWindow* window) const
    {
        return QDir(DraftsFolder(window->SessionStorage().DataRoot())).entryList(QDir::Files);
    }

    std::vector<std::shared_ptr<SwitchLogView>> Made;
};

// The mode switch over its cases: a saved file, an unsaved text (there and back), a log
// view of a small file, of a large file, the question of unsaved page edits, and a large
// paged draft.
TEST_F(LogModeSwitchTest, EachKindOfTabSwitchesToItsOtherView)
{
    MainWindow* window = MakeWindow();
    auto& tabs = TabsOf(window);

    // A saved file: the same file in a log view, with the tab's encoding; no draft.
    const QString path = WriteText("saved.txt", "first\nsecond\n");
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* file = window->TabsById().begin()->second.get();
    ASSERT_TRUE(file->Editor);
    Toggle(window, file);
    ASSERT_TRUE(ViewOf(file));
    EXPECT_FALSE(file->Editor);
    EXPECT_EQ(ViewOf(file)->Path, path);
    EXPECT_EQ(ViewOf(file)->Encoding_, Demo::TabReadEncoding(*file));
    EXPECT_FALSE(ViewOf(file)->State.EditPages);
    EXPECT_FALSE(file->IsLoading());
    EXPECT_TRUE(DraftFiles(window).isEmpty());

    // Back from a log view of a small file: the editor with the file's text, clean.
    Toggle(window, file);
    ASSERT_TRUE(file->Editor);
    EXPECT_FALSE(Demo::TabLogView(*file));
    EXPECT_EQ(file->Editor->Document()->Text(), QStringLiteral("first\nsecond\n"));
    EXPECT_FALSE(file->Dirty);

    // An untitled text: written as a draft, shown read-only as a log, and back in the
    // editor with the same text, still unsaved.
    MainWindow::WorkTab* untitled = tabs.AddUntitledTab(QStringLiteral("draft line\nmore\n"), true);
    ASSERT_TRUE(untitled->Dirty);
    Toggle(window, untitled);
    ASSERT_TRUE(ViewOf(untitled));
    EXPECT_FALSE(untitled->Editor);
    EXPECT_FALSE(ViewOf(untitled)->State.EditPages);
    EXPECT_TRUE(Demo::TabPagedDraft(*untitled));
    EXPECT_EQ(ReadAll(ViewOf(untitled)->Path), QByteArray("draft line\nmore\n"));
    EXPECT_EQ(DraftFiles(window).size(), 1);
    Toggle(window, untitled);
    ASSERT_TRUE(untitled->Editor);
    EXPECT_FALSE(Demo::TabLogView(*untitled));
    EXPECT_FALSE(Demo::TabPagedDraft(*untitled));
    EXPECT_EQ(untitled->Editor->Document()->Text(), QStringLiteral("draft line\nmore\n"));
    EXPECT_TRUE(untitled->Dirty);

    // A log view of a file above 52,428,800 bytes switches between reading and editing pages.
    const QString large = SizedFile("large.log", 52'428'801);
    Wait(window->OpenPathsAsync({large}, MainWindow::FileOpenMode::Log, std::nullopt));
    MainWindow::WorkTab* log = nullptr;
    for (const auto& [id, tab] : window->TabsById())
        if (tab->Path == large)
            log = tab.get();
    ASSERT_TRUE(log && ViewOf(log));
    const auto reading = ViewOf(log);
    EXPECT_FALSE(reading->State.EditPages);
    Toggle(window, log);
    ASSERT_TRUE(ViewOf(log));
    EXPECT_NE(ViewOf(log), reading);
    EXPECT_TRUE(reading->Closed);
    EXPECT_TRUE(ViewOf(log)->State.EditPages);
    EXPECT_FALSE(log->Editor);

    // Unsaved page edits ask first; cancelling keeps the view and its edits.
    std::vector<QString> asked;
    std::optional<bool> reply;
    tabs.Pages().Question = [&](QString name) -> QCoro::Task<std::optional<bool>> {
        asked.push_back(name);
        co_return reply;
    };
    const auto editing = ViewOf(log);
    editing->Pending = true;
    Toggle(window, log);
    EXPECT_EQ(ViewOf(log), editing);
    EXPECT_TRUE(editing->Pending);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], QStringLiteral("large.log"));
    // "Без сохранения" drops them and the switch goes on.
    reply = false;
    Toggle(window, log);
    EXPECT_EQ(editing->Discards, 1);
    EXPECT_EQ(editing->Saves, 0);
    ASSERT_TRUE(ViewOf(log));
    EXPECT_NE(ViewOf(log), editing);
    EXPECT_FALSE(ViewOf(log)->State.EditPages);

    // A paged draft above 52,428,800 bytes switches between its log view and its paged editor
    // at the page it shows, and keeps its draft.
    MainWindow::WorkTab* paged = tabs.AddUntitledTab(QString(), true);
    Demo::SessionTab record;
    record.Id = paged->Id;
    record.DraftLogMode = true;
    const Demo::SessionTab stored = window->SessionStorage().Sessions().SaveClosedDraft(record, QStringLiteral("big\n"), {});
    const QString draftPath = window->SessionStorage().Sessions().GetDraftPath(stored).value_or(QString());
    tabs.Logs().AttachPagedDraft(paged, stored, draftPath);
    for (const bool toEditor : {true, false}) {
        SCOPED_TRACE(toEditor ? "to the paged editor" : "back to the log view");
        const auto before = ViewOf(paged);
        ASSERT_TRUE(before);
        before->Length = 52'428'801;
        Toggle(window, paged);
        ASSERT_TRUE(ViewOf(paged));
        EXPECT_NE(ViewOf(paged), before);
        EXPECT_FALSE(paged->Editor);
        EXPECT_EQ(ViewOf(paged)->Path, draftPath);
        EXPECT_EQ(ViewOf(paged)->State.EditPages, toEditor);
        EXPECT_EQ(ViewOf(paged)->State.Offset, 4096);
        ASSERT_TRUE(Demo::TabPagedDraft(*paged));
        EXPECT_EQ(Demo::TabPagedDraft(*paged)->DraftRef, stored.DraftRef);
    }
}

// Typing while the draft is written aborts the switch with its message; the editor keeps
// the text. A tab being saved does not switch at all.
TEST_F(LogModeSwitchTest, ATextChangedDuringTheDraftWriteOrASaveInProgressKeepsTheEditor)
{
    MainWindow* window = MakeWindow();
    auto& tabs = TabsOf(window);
    MainWindow::WorkTab* tab = tabs.AddUntitledTab(QStringLiteral("before"), true);
    tabs.Logs().AfterDraftWrite = [tab]() -> QCoro::Task<> {
        tab->Editor->Document()->Insert(0, QStringLiteral("typed "));
        co_return;
    };
    Toggle(window, tab);
    tabs.Logs().AfterDraftWrite = nullptr;
    ASSERT_TRUE(tab->Editor);
    EXPECT_FALSE(Demo::TabLogView(*tab));
    EXPECT_EQ(tab->Editor->Document()->Text(), QStringLiteral("typed before"));
    EXPECT_EQ(window->StatusText(), QStringLiteral("Текст изменился во время переключения. Повторите команду."));
    EXPECT_FALSE(tab->IsLoading());

    DocumentContentFor(*tab).Saving = true;
    Toggle(window, tab);
    DocumentContentFor(*tab).Saving = false;
    EXPECT_TRUE(tab->Editor);
    EXPECT_TRUE(Made.empty());
}

// Leaving a paged view: nothing pending goes on; a running page save stops the caller; a
// paged draft saves without a question; a user's file asks, and Escape, "Без сохранения"
// and "Сохранить" answer as the tab close shows.
TEST_F(LogModeSwitchTest, PendingPageEditsAreSavedDroppedOrKeptBeforeATabLeavesItsView)
{
    MainWindow* window = MakeWindow();
    auto& tabs = TabsOf(window);
    const QString path = WriteText("pages.log", "2024-01-01 00:00:00 INFO one\n");
    Wait(window->OpenPathsAsync({path}, MainWindow::FileOpenMode::Log, std::nullopt));
    MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
    auto view = ViewOf(tab);
    ASSERT_TRUE(view);
    EXPECT_TRUE(Wait(tabs.ResolvePendingPageAsync(tab)));

    view->Pending = true;
    view->SaveRunning = true;
    EXPECT_FALSE(Wait(tabs.ResolvePendingPageAsync(tab)));
    view->SaveRunning = false;

    // Pages of a paged draft belong to the program: saved without asking.
    Demo::DocumentContentFor(*tab).Log.PagedDraft = Demo::SessionTab{};
    EXPECT_TRUE(Wait(tabs.ResolvePendingPageAsync(tab)));
    EXPECT_EQ(view->Saves, 1);
    Demo::DocumentContentFor(*tab).Log.PagedDraft.reset();

    enum class Reply { Escape, Discard, Save };
    for (const Reply reply : {Reply::Escape, Reply::Discard, Reply::Save}) {
        SCOPED_TRACE(int(reply));
        view->Pending = true;
        const int saves = view->Saves;
        const int discards = view->Discards;
        std::optional<bool> closed;
        window->Run([&]() -> QCoro::Task<> { closed = co_await window->TryCloseTabAsync(tab); });
        QDialog* dialog = nullptr;
        ASSERT_TRUE(ProcessEventsUntil([&] {
            dialog = window->findChild<QDialog*>(QStringLiteral("PageEditsDialog"));
            return dialog && dialog->isVisible();
        }));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Изменения страницы"));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("PageEditsText"))->text(),
                  QStringLiteral("Сохранить изменения страницы в файле «pages.log»?"));
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("PageEditsCancel"));
        auto* discard = dialog->findChild<QPushButton*>(QStringLiteral("PageEditsDiscard"));
        auto* save = dialog->findChild<QPushButton*>(QStringLiteral("PageEditsSave"));
        ASSERT_TRUE(cancel && discard && save);
        EXPECT_LT(cancel->mapTo(dialog, QPoint()).x(), discard->mapTo(dialog, QPoint()).x());
        EXPECT_LT(discard->mapTo(dialog, QPoint()).x(), save->mapTo(dialog, QPoint()).x());
        EXPECT_FALSE(cancel->isDefault() || discard->isDefault() || save->isDefault());
        switch (reply) {
        case Reply::Escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case Reply::Discard:
            discard->click();
            break;
        case Reply::Save:
            save->click();
            break;
        }
        ASSERT_TRUE(ProcessEventsUntil([&] { return closed.has_value(); }));
        EXPECT_EQ(*closed, reply != Reply::Escape);
        EXPECT_EQ(view->Discards - discards, reply == Reply::Discard ? 1 : 0);
        EXPECT_EQ(view->Saves - saves, reply == Reply::Save ? 1 : 0);
        QCoreApplication::processEvents();
        if (reply != Reply::Save && *closed) {
            // Reopen for the next answer.
            Wait(window->OpenPathsAsync({path}, MainWindow::FileOpenMode::Log, std::nullopt));
            tab = window->TabsById().begin()->second.get();
            view = ViewOf(tab);
        }
    }
    EXPECT_TRUE(window->TabsById().empty());
}

// A recovered page too large for the editor is written as a draft and shown paged in its
// tab, marked unsaved; the tab and its window refuse to close meanwhile; a failed or
// cancelled write leaves the text in the tab's editor; a tab gone before the write gets its
// text back in a new tab, and one gone after it leaves a closed tab.
TEST_F(LogModeSwitchTest, ARecoveredPageIsNeverDropped)
{
    MainWindow* window = MakeWindow();
    auto& tabs = TabsOf(window);
    auto& recovery = tabs.Recovery();
    const QString text = QStringLiteral("page one\n") + QString(64, u'x');
    auto source = [&] { return tabs.AddUntitledTab(QString(), true); };

    // Written: a paged draft, unsaved.
    MainWindow::WorkTab* tab = source();
    Wait(recovery.PersistRecoveredPageAsync(tab, text));
    ASSERT_TRUE(ViewOf(tab));
    EXPECT_TRUE(Demo::TabPagedDraft(*tab));
    EXPECT_TRUE(tab->Dirty);
    EXPECT_TRUE(TabRestoredDirty(*tab));
    EXPECT_FALSE(tab->IsLoading());
    EXPECT_EQ(ViewOf(tab)->Title, QStringLiteral("page one"));
    EXPECT_EQ(ReadAll(ViewOf(tab)->Path), text.toUtf8());

    // While the write runs: the tab and the window refuse to close; then the write fails
    // and the text lands in the editor.
    struct Case
    {
        const char* Name;
        Demo::Platform::ErrorKind Failure;
        QString Status;
    };
    for (const Case& c : {Case{"disk full", Demo::Platform::ErrorKind::InputOutput, QStringLiteral("Нет места на диске.")},
                          Case{"cancelled", Demo::Platform::ErrorKind::Cancelled, QStringLiteral("Операция отменена.")}}) {
        SCOPED_TRACE(c.Name);
        MainWindow::WorkTab* failing = source();
        bool release = false;
        recovery.WritePageDraft = [&](const Demo::SessionTab&, const QString&, std::stop_token token) -> Demo::SessionTab {
            while (!release && !token.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (c.Failure == Demo::Platform::ErrorKind::Cancelled)
                Demo::Platform::ThrowCancelled();
            throw Demo::Platform::Error(c.Failure, c.Status);
        };
        bool done = false;
        window->Run([&]() -> QCoro::Task<> {
            co_await window->GuardAsync([&] { return recovery.PersistRecoveredPageAsync(failing, text); });
            done = true;
        });
        ASSERT_TRUE(ProcessEventsUntil([&] { return recovery.IsPersistingPage(failing); }));
        EXPECT_TRUE(failing->IsLoading());
        EXPECT_FALSE(Wait(window->TryCloseTabAsync(failing)));
        EXPECT_EQ(window->StatusText(), QStringLiteral("Дождитесь восстановления черновика и повторите закрытие."));
        if (c.Failure == Demo::Platform::ErrorKind::Cancelled) {
            // The placeholder's own button cancels.
            auto* cancel = failing->Item->Content()->findChild<QPushButton*>(QStringLiteral("CancelLoading"));
            ASSERT_TRUE(cancel);
            cancel->click();
        } else {
            release = true;
        }
        ASSERT_TRUE(ProcessEventsUntil([&] { return done; }));
        recovery.WritePageDraft = nullptr;
        EXPECT_FALSE(recovery.IsPersistingPage(failing));
        ASSERT_TRUE(failing->Editor);
        EXPECT_EQ(failing->Editor->Document()->Text(), text);
        EXPECT_TRUE(failing->Dirty);
        EXPECT_FALSE(failing->IsLoading());
        EXPECT_EQ(window->StatusText(), c.Status);
    }

    // The tab gone after the write: its draft is a closed tab.
    MainWindow::WorkTab* leaving = source();
    const std::int64_t leavingId = leaving->Id;
    recovery.AfterPageDraftWrite = [&]() -> QCoro::Task<> {
        window->RemoveTab(leaving);
        co_return;
    };
    Wait(recovery.PersistRecoveredPageAsync(leaving, text));
    recovery.AfterPageDraftWrite = nullptr;
    ASSERT_FALSE(window->ClosedTabs()->empty());
    EXPECT_EQ(window->ClosedTabs()->front().Id, leavingId);
    EXPECT_TRUE(window->ClosedTabs()->front().DraftRef);

    // The tab gone before anything was written: a new tab holds the text.
    MainWindow::WorkTab* gone = source();
    recovery.WritePageDraft = [&](const Demo::SessionTab&, const QString&, std::stop_token) -> Demo::SessionTab {
        throw Demo::Platform::Error(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("Нет места на диске."));
    };
    recovery.AfterPageDraftWrite = nullptr;
    bool finished = false;
    window->Run([&]() -> QCoro::Task<> {
        co_await window->GuardAsync([&] { return recovery.PersistRecoveredPageAsync(gone, text); });
        finished = true;
    });
    window->RemoveTab(gone);
    ASSERT_TRUE(ProcessEventsUntil([&] { return finished; }));
    recovery.WritePageDraft = nullptr;
    bool kept = false;
    for (const auto& [id, other] : window->TabsById())
        kept = kept || (other->Editor && other->Editor->Document()->Text() == text && !other->Path);
    EXPECT_TRUE(kept);
}

// A console tab's "Режим лога" is the console's own switch: the installed toggle runs (the
// console's text views keep their own search revision); without a console the toggle is
// never asked.
TEST_F(LogModeSwitchTest, AConsoleTabSwitchesThroughTheConsolesOwnToggle)
{
    MainWindow* window = MakeWindow();
    std::vector<std::int64_t> toggled;
    Demo::LogMode::SetConsoleToggle([&](MainWindow&, MainWindow::WorkTab* tab) {
        toggled.push_back(tab->Id);
        return true;
    });
    MainWindow::WorkTab* plain = TabsOf(window).AddUntitledTab(QStringLiteral("text"), true);
    MainWindow::WorkTab* console = window->AddTabTo(window->ActiveGroup(), std::nullopt, true);
    console->Content = std::make_unique<Testing::ConsoleLikeContent>();
    console->IsSpecial = true;
    Toggle(window, console);
    Toggle(window, console);
    Demo::LogMode::SetConsoleToggle(nullptr);
    EXPECT_EQ(toggled, (std::vector<std::int64_t>{console->Id, console->Id}));
    EXPECT_FALSE(Demo::TabLogView(*console));
    EXPECT_FALSE(Demo::TabLogView(*plain));
    EXPECT_TRUE(Made.empty());
}

} // namespace
} // namespace Velkaris::Testing
