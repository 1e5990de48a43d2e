#include "TabsTestSupport.h"

#include "logs/LogView.h"
#include "tabs/LogView.h"
#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"

#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

class PagedLogViewTest : public TabsTest
{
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
    auto port = std::static_pointer_cast<Demo::LogView>(tab->LogView);
    ASSERT_TRUE(port);
    auto* view = qobject_cast<Demo::Logs::LogView*>(port->Widget());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(ProcessEventsUntil([&] { return port->KnownLineCount().has_value() && !view->IsBusy(); }, 20000));
    EXPECT_EQ(port->DisplayLineCount(), 3000);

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

} // namespace
} // namespace Velkaris::Testing
