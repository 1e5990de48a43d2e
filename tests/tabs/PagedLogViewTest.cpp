#include "TabsTestSupport.h"

#include "sessions/WindowSessions.h"

#include "logs/LogView.h"
#include "storage/StorageService.h"
#include "tabs/DocumentContent.h"
#include "tabs/LogView.h"
#include "textedit/document/TextDocument.h"
#include "window/WorkspaceSession.h"
#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

class PagedLogViewTest : public TabsTest
{
protected:
    // A stored draft is shown through the sessions work, as in the program.
    PagedLogViewTest() { Demo::WindowSessions::Install(); }

    static Demo::Logs::LogView* ViewOf(MainWindow::WorkTab* tab)
    {
        auto port = Demo::TabLogView(*tab);
        return port ? qobject_cast<Demo::Logs::LogView*>(port->Widget()) : nullptr;
    }
    static QByteArray ReadAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    struct OpenedLog
    {
        MainWindow* Window = nullptr;
        MainWindow::WorkTab* Tab = nullptr;
        Demo::Logs::LogView* View = nullptr; // null when the tab has no log view
        QString Path;
        QByteArray Bytes;
    };

    // A new window with one log tab over `lines` numbered records, its first page loaded.
    OpenedLog OpenNumberedLog(const QString& name, int lines)
    {
        OpenedLog log;
        log.Window = MakeWindow();
        for (int i = 1; i <= lines; ++i)
            log.Bytes += "2024-03-01 10:00:00 INFO line " + QByteArray::number(i) + "\n";
        log.Path = WriteText(name, log.Bytes);
        Wait(log.Window->OpenPathsAsync({log.Path}, MainWindow::FileOpenMode::Log, std::nullopt));
        log.Tab = log.Window->TabsById().begin()->second.get();
        log.View = ViewOf(log.Tab);
        if (log.View) {
            EXPECT_TRUE(ProcessEventsUntil([&] { return log.View->FirstLoadFinished() && !log.View->IsBusy(); }, 20000));
        }
        return log;
    }
};

// The log viewer's own view behind a real log tab: the window's status line, its tailing
// command and the saved state all reach the view.
TEST_F(PagedLogViewTest, TheWindowSeesTheViewsLineNumbersAndItsTailingCommandReachesTheView)
{
    MainWindow* window = MakeWindow();
    QByteArray bytes;
    for (int i = 1; i <= 3000; ++i)
        bytes += "2024-03-01 10:00:00 INFO line " + QByteArray::number(i) + "\n";
    const QString path = WriteText(QStringLiteral("app.log"), bytes);
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    ASSERT_EQ(window->TabsById().size(), 1u);
    MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
    auto port = Demo::TabLogView(*tab);
    ASSERT_TRUE(port);
    auto* view = qobject_cast<Demo::Logs::LogView*>(port->Widget());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(ProcessEventsUntil([&] { return port->KnownLineCount().has_value() && !view->IsBusy(); }, 20000));
    EXPECT_EQ(port->DisplayLineCount(), Demo::Logs::LineCount(3000));

    // The caret on the page's third line is the file's third line in the status line.
    // "2024-03-01 10:00:00 INFO line N": 31 characters and CR LF for the first nine lines.
    view->LogText()->TextArea()->Caret().SetOffset(2 * 33 + 1);
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->FormatTextLabel->text().startsWith(QStringLiteral("Строка 3 ·")); }))
        << window->FormatTextLabel->text().toStdString();
    EXPECT_FALSE(window->FormatTextLabel->text().contains(QStringLiteral("на странице")));

    ASSERT_TRUE(view->AutoRefresh());
    window->SetTabAutoRefresh(tab, false);
    EXPECT_FALSE(port->AutoRefresh());
    EXPECT_FALSE(view->TailTimer()->isActive());
    window->SetTabAutoRefresh(tab, true);
    EXPECT_TRUE(view->TailTimer()->isActive());

    // What a checkpoint keeps carries the proof of the file.
    const Demo::Logs::LogTabState state = port->CaptureState();
    EXPECT_TRUE(state.Identity.has_value());
    EXPECT_TRUE(state.Fingerprint.has_value());
    EXPECT_EQ(state.Size, bytes.size());
}

// What the window decides without asking the view (a drag, the batch close of unchanged
// tabs, the toolbar's save, the tab menu) follows the page edits of the view.
TEST_F(PagedLogViewTest, TheWindowSeesAPageEditOfItsLogTab)
{
    const OpenedLog log = OpenNumberedLog(QStringLiteral("edited.log"), 200);
    ASSERT_NE(log.View, nullptr);
    MainWindow* window = log.Window;
    MainWindow::WorkTab* tab = log.Tab;
    Demo::Logs::LogView* view = log.View;
    const QString& path = log.Path;
    const QByteArray& bytes = log.Bytes;
    EXPECT_FALSE(tab->Content->HasPendingEdit());
    EXPECT_FALSE(tab->Content->EditsPages());
    EXPECT_TRUE(tab->OpensAsLog());
    EXPECT_TRUE(window->CanDragTab(tab));
    EXPECT_TRUE(window->IsUnchangedTab(tab));

    Wait(view->TogglePageEditAsync());
    ASSERT_TRUE(view->HasPageEdit());
    EXPECT_TRUE(tab->Content->EditsPages());
    EXPECT_FALSE(tab->Content->HasPendingEdit());
    view->PageEditor()->Document()->Insert(0, QStringLiteral("mine "));
    EXPECT_TRUE(tab->Content->HasPendingEdit());
    EXPECT_FALSE(window->CanDragTab(tab));
    EXPECT_FALSE(window->IsUnchangedTab(tab));

    view->DiscardPageEdits();
    EXPECT_FALSE(tab->Content->HasPendingEdit());
    EXPECT_TRUE(window->CanDragTab(tab));
    EXPECT_EQ(ReadAll(path), bytes);
}

// A log changed on disk under an unsaved page edit: the view goes on with the file and the
// edited page text lives on in a tab of its own, unsaved.
TEST_F(PagedLogViewTest, APageEditOverrunByTheFileMovesToADraftTab)
{
    const OpenedLog log = OpenNumberedLog(QStringLiteral("grown.log"), 50);
    ASSERT_NE(log.View, nullptr);
    MainWindow* window = log.Window;
    MainWindow::WorkTab* tab = log.Tab;
    Demo::Logs::LogView* view = log.View;
    view->TailTimer()->stop();
    Wait(view->TogglePageEditAsync());
    ASSERT_TRUE(view->HasPageEdit());
    view->PageEditor()->Document()->Insert(0, QStringLiteral("mine "));
    const QString edited = view->PageEditor()->Document()->Text();
    {
        QFile file(log.Path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("2024-03-01 10:00:01 INFO line 51\n");
    }
    Wait(view->OnRefreshTimerTick());
    EXPECT_FALSE(view->HasPageEdit());
    EXPECT_FALSE(tab->Content->HasPendingEdit());
    MainWindow::WorkTab* draft = nullptr;
    ASSERT_TRUE(ProcessEventsUntil([&] {
        for (const auto& [id, other] : window->TabsById())
            if (other.get() != tab && other->Editor && other->Editor->Document()->Text() == edited)
                draft = other.get();
        return draft != nullptr;
    }));
    EXPECT_TRUE(draft->Dirty);
    EXPECT_EQ(view->StatusText(),
              QStringLiteral("Файл обновлён с диска. Локальные правки перенесены в отдельную вкладку-черновик."));
}

// A saved page of a paged draft becomes the tab's draft, without a question, and the tab
// shows it again at that page; a session that is not available refuses and keeps the edit.
TEST_F(PagedLogViewTest, ASavedPageOfAPagedDraftBecomesItsDraft)
{
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available ? "available" : "unavailable");
        MainWindow* window = MakeWindow();
        auto& tabs = TabsOf(window);
        Demo::StorageService& storage = window->SessionStorage();
        MainWindow::WorkTab* tab = tabs.AddUntitledTab(QString(), true);
        Demo::SessionTab record;
        record.Id = tab->Id;
        record.UntitledName = QStringLiteral("notes");
        record.DraftLogMode = false;
        record.DraftOffset = 0;
        const QString text = QStringLiteral("first line\nsecond line\n");
        const Demo::SessionTab stored = storage.Sessions().SaveClosedDraft(record, text, {});
        const QString draftPath = storage.Sessions().GetDraftPath(stored).value_or(QString());
        ASSERT_EQ(ReadAll(draftPath), text.toUtf8());
        tabs.Logs().AttachPagedDraft(tab, stored, draftPath);
        Demo::Logs::LogView* view = ViewOf(tab);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(ProcessEventsUntil([&] { return view->HasPageEdit() && !view->IsBusy(); }, 20000));
        if (!available)
            window->Session()->UnavailableSessions.insert(Demo::StorageCacheKey(storage));

        view->PageEditor()->Document()->Insert(0, QStringLiteral("edited "));
        ASSERT_TRUE(tab->Content->HasPendingEdit());
        const QStringList before = QDir(DraftsFolder(storage.DataRoot())).entryList(QDir::Files | QDir::Hidden);
        const bool settled = Wait(tabs.ResolvePendingPageAsync(tab));
        EXPECT_EQ(settled, available);
        ASSERT_TRUE(Demo::TabPagedDraft(*tab));
        if (available) {
            EXPECT_NE(ViewOf(tab), view);
            EXPECT_NE(Demo::TabPagedDraft(*tab)->DraftRef, stored.DraftRef);
            const QString adopted = storage.Sessions().GetDraftPath(*Demo::TabPagedDraft(*tab)).value_or(QString());
            EXPECT_EQ(ReadAll(adopted), QByteArray("edited first line\nsecond line\n"));
            EXPECT_EQ(Demo::TabPagedDraft(*tab)->DraftOffset, 0);
            ASSERT_TRUE(ProcessEventsUntil(
                [&] { return window->StatusText() == QStringLiteral("Страница черновика сохранена."); }))
                << window->StatusText().toStdString();
            Demo::Logs::LogView* shown = ViewOf(tab);
            ASSERT_TRUE(ProcessEventsUntil([&] { return shown->HasPageEdit() && !shown->IsBusy(); }, 20000));
            EXPECT_FALSE(tab->Content->HasPendingEdit());
        } else {
            EXPECT_EQ(ViewOf(tab), view);
            EXPECT_EQ(Demo::TabPagedDraft(*tab)->DraftRef, stored.DraftRef);
            EXPECT_EQ(view->StatusText(),
                      QStringLiteral("Не удалось сохранить страницу. Сеанс недоступен. Сохраните правки в отдельный файл."));
            EXPECT_TRUE(view->HasPendingEdit());
            EXPECT_EQ(ReadAll(draftPath), text.toUtf8());
            // The staged page is gone with the refusal.
            EXPECT_EQ(QDir(DraftsFolder(storage.DataRoot())).entryList(QDir::Files | QDir::Hidden), before);
            window->Session()->UnavailableSessions.clear();
            view->DiscardPageEdits();
        }
        window->close();
        QCoreApplication::processEvents();
    }
}

} // namespace
} // namespace Velkaris::Testing
