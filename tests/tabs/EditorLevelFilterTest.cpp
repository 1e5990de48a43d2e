#include "TabsTestSupport.h"

#include "logs/LogLevelColorizer.h"
#include "logs/LogLevelFilterPanel.h"
#include "tabs/LogView.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QLabel>
#include <QPushButton>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

class EditorLevelFilterTest : public TabsTest
{
};

TEST_F(EditorLevelFilterTest, ALogOpenedAsTextIsColouredAndItsMenuCommandFiltersIt)
{
    struct Case
    {
        const char* name;
        const char* file;
        bool coloured;
    };
    for (const Case& c : std::vector<Case>{{"a log", "app.log", true}, {"a text file", "notes.txt", false}}) {
        SCOPED_TRACE(c.name);
        MainWindow* window = MakeWindow();
        const QString path = WriteText(c.file, "plain\nWARN disk\nERROR x\n");
        Wait(window->OpenPathsAsync({path}, MainWindow::FileOpenMode::Editor, std::nullopt));
        MainWindow::WorkTab* tab = window->TabsById().begin()->second.get();
        ASSERT_TRUE(tab->Editor);
        const std::shared_ptr<Demo::Logs::LogLevelColorizer> colorizer = Demo::Logs::LogLevelColorizer::For(*tab->Editor);
        ASSERT_TRUE(colorizer);
        EXPECT_EQ(colorizer->Enabled(), c.coloured);

        Wait(window->OpenTabLevelFilterAsync(tab));
        // The panel is a plain widget class: found by name, not by qobject_cast.
        auto* panel = dynamic_cast<Demo::Logs::LogLevelFilterPanel*>(
            tab->Editor->parentWidget()->findChild<QWidget*>(QStringLiteral("LogLevelFilterPanel")));
        ASSERT_NE(panel, nullptr);
        panel->SetLevels(Demo::Logs::LogLevel::Error);
        auto* status = tab->Editor->parentWidget()->findChild<QLabel*>(QStringLiteral("LogLevelFilterStatus"));
        ASSERT_TRUE(ProcessEventsUntil([&] { return status && status->text().endsWith(QStringLiteral(" 1 строк")); }));
        EXPECT_TRUE(tab->Editor->isHidden());
        panel->CloseButton()->click();
        ASSERT_TRUE(ProcessEventsUntil([&] { return !tab->Editor->isHidden(); }));
        EXPECT_FALSE(tab->Editor->IsReadOnly());
    }
}

} // namespace
} // namespace Velkaris::Testing
