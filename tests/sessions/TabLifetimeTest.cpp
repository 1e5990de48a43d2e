#include "SessionsTestSupport.h"

#include "documents/DocumentFiles.h"
#include "platform/Errors.h"
#include "sessions/ClosedTabs.h"
#include "tabs/DocumentContent.h"
#include "textedit/document/TextDocument.h"

#include <QCoroSignal>
#include <QTimer>

#include <functional>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

class TabLifetimeTest : public SessionsTest
{
protected:
    static Demo::DocumentTabs& TabsOf(MainWindow* window) { return *Demo::DocumentTabs::Of(*window); }
};

// Holds a flow at one of its awaits until the test lets it go on.
struct Gate
{
    bool Reached = false;
    // Its timeout lets the held flow go on.
    QTimer Opening;

    QCoro::Task<> PassAsync()
    {
        Reached = true;
        co_await qCoro(&Opening, &QTimer::timeout);
    }
    void Open()
    {
        Opening.setSingleShot(true);
        Opening.start(0);
    }
};

QCoro::Task<std::optional<QString>> PickAfter(Gate* gate, QString path)
{
    co_await gate->PassAsync();
    co_return path;
}

QCoro::Task<Demo::LoadedDocument> ReadAfter(Gate* gate, QString path)
{
    co_await gate->PassAsync();
    co_return Demo::DocumentFiles::Read(path, std::nullopt, std::stop_token());
}

QCoro::Task<> FailAfter(Gate* gate)
{
    co_await gate->PassAsync();
    throw Demo::Platform::Error(Demo::Platform::ErrorKind::InputOutput, QStringLiteral("Чтение прервано."));
}

// Runs a flow to its end, whatever its outcome: only what it leaves behind is looked at.
QCoro::Task<> Track(QCoro::Task<> flow, bool* done)
{
    try {
        co_await std::move(flow);
    } catch (...) {
    }
    *done = true;
}

// A flow holding a tab across an await must not touch another tab once its own has closed,
// even when the new tab carries the closed one's id (as a reopened closed tab does) and, made
// right after the close, most likely sits at its address too. Each row holds its flow at one
// await with the tab it works on selected; the tab closes there and a new untitled tab with
// unsaved text takes its id; the flow goes on and ends, and the new tab is as it was made.
TEST_F(TabLifetimeTest, AFlowWhoseTabClosedWhileItWaitedLeavesTheNextTabAlone)
{
    struct Row
    {
        const char* Name;
        // Makes the tab (or lets the flow make it) and sets the hook that holds the flow.
        std::function<void(MainWindow*, Gate&)> Prepare;
        std::function<QCoro::Task<>(MainWindow*, Gate&)> Flow;
    };
    const QString target = m_files.Path() + QStringLiteral("/picked.txt");
    const std::vector<Row> rows{
        {"open: between the read and the editor",
         [](MainWindow* window, Gate& gate) {
             TabsOf(window).Open().BeforeAttach = [&gate] { return gate.PassAsync(); };
         },
         [this](MainWindow* window, Gate&) {
             return window->OpenPathsAsync({WriteText(QStringLiteral("opened.txt"), "opened\n")}, std::nullopt,
                                           std::nullopt);
         }},
        {"save as: the name picker",
         [target](MainWindow* window, Gate& gate) {
             window->AddUntitledTab(QStringLiteral("untitled text"), true);
             TabsOf(window).Saving().Picker = [&gate, target](QString) { return PickAfter(&gate, target); };
         },
         [](MainWindow* window, Gate&) { return TabsOf(window).Saving().SaveAsync(true); }},
        {"save: before the write",
         [this](MainWindow* window, Gate& gate) {
             Wait(window->OpenPathsAsync({WriteText(QStringLiteral("saved.txt"), "saved\n")}, std::nullopt,
                                         std::nullopt));
             window->SelectedIn(window->ActiveGroup())->Document->Insert(0, QStringLiteral("typed "));
             TabsOf(window).Saving().BeforeWrite = [&gate] { return gate.PassAsync(); };
         },
         [](MainWindow* window, Gate&) { return TabsOf(window).Saving().SaveAsync(false); }},
        {"reload: the file's read",
         [this](MainWindow* window, Gate&) {
             Wait(window->OpenPathsAsync({WriteText(QStringLiteral("reloaded.txt"), "reloaded\n")}, std::nullopt,
                                         std::nullopt));
         },
         [](MainWindow* window, Gate& gate) {
             MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
             return TabsOf(window).Reload().ApplyEditorReloadAsync(tab, tab->Editor, ReadAfter(&gate, *tab->Path),
                                                                   true);
         }},
        {"restore: a reopened closed tab whose load fails",
         [](MainWindow* window, Gate& gate) {
             MainWindow::WorkTab* closing = window->AddUntitledTab(QStringLiteral("closed text"), true);
             ASSERT_TRUE(Wait(window->TryCloseTabAsync(closing)));
             ASSERT_FALSE(window->ClosedTabs()->empty());
             SessionsOf(window).Closed().ActivateReopened = [&gate](Demo::TabRef) { return FailAfter(&gate); };
         },
         [](MainWindow* window, Gate&) { return SessionsOf(window).Closed().RestoreLastClosedAsync(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        MainWindow* window = MakeWindow();
        Gate gate;
        row.Prepare(window, gate);
        if (HasFatalFailure())
            return;
        bool done = false;
        Track(row.Flow(window, gate), &done);
        ASSERT_TRUE(ProcessEventsUntil([&] { return gate.Reached; }));
        MainWindow::WorkTab* held = window->SelectedIn(window->ActiveGroup());
        ASSERT_TRUE(held);
        const std::int64_t id = held->Id;
        MainWindow::Group* group = held->Group;
        window->RemoveTab(held);
        MainWindow::WorkTab* next = window->AddTabTo(group, id, true);
        TabsOf(window).Editors().AttachEditor(next, QStringLiteral("next text"));
        next->Dirty = true;
        window->UpdateTab(next);
        gate.Open();
        ASSERT_TRUE(ProcessEventsUntil([&] { return done; }));
        // Whatever the flow posted after its end runs too.
        QCoreApplication::processEvents();

        auto found = window->TabsById().find(id);
        ASSERT_TRUE(found != window->TabsById().end() && found->second.get() == next);
        EXPECT_EQ(next->Document->Text(), QStringLiteral("next text"));
        EXPECT_FALSE(next->Path.has_value()) << next->Path.value_or(QString()).toStdString();
        EXPECT_FALSE(next->CustomTitle.has_value());
        EXPECT_TRUE(next->Dirty);
        EXPECT_FALSE(next->IsLoading());
        EXPECT_FALSE(next->IsSaving());
        EXPECT_FALSE(TabFile(*next).Stamp.has_value());
        delete window;
    }
}

} // namespace
} // namespace Velkaris::Testing
