// Settings changes while the program runs: what is written, what is re-applied, in which order.

#include "WindowTestSupport.h"

#include "platform/Errors.h"
#include "storage/StorageService.h"
#include "window/AsyncSlot.h"
#include "window/WorkspaceSession.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::UserSettings;

// Fixture for settings changes, with helpers to find the settings file and to log which parts are
// re-applied. The tests delete the file before a change, so that its presence afterwards proves a
// write.
class WindowSettingsTest : public WindowTest
{
protected:
    QString SettingsFile(MainWindow& window) const
    {
        return window.Store().DataRoot() + QStringLiteral("/settings.json");
    }

    // Appends one entry per signal, such as "A:UpdateTab". The object name is read when the signal
    // arrives, so it must be set before the change. The list is held by reference and has to
    // outlive the window, whose destruction ends the connection.
    static QStringList Record(MainWindow& window, QStringList& steps)
    {
        QObject::connect(&window, &MainWindow::SettingsApplied, &window,
                         [&steps, &window](const QString& what) { steps.append(window.objectName() + u':' + what); });
        return steps;
    }
};

// Two windows share one session and A makes the change. Most parts are re-applied in both windows,
// but the theme and glass steps are reported by A alone.
TEST_F(WindowSettingsTest, ChangesReapplyTheirPartsInOrder)
{
    struct Case
    {
        const char* name;
        std::function<void(UserSettings&)> change;
        QStringList steps;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](UserSettings&) {}, {}},
        {"a value the store would clamp back to the current one",
         [](UserSettings& s) {
             // Both values are out of range. Once normalised they equal the current ones, so the
             // record counts as unchanged: no file and no steps.
             s.MaxTabRows = -5;
             s.RecentFileLimit = 500;
         },
         {}},
        {"smooth caret only", [](UserSettings& s) { s.SmoothCaret = !s.SmoothCaret; },
         {"A:RefreshThemeMenu", "B:RefreshThemeMenu"}},
        {"theme and glass together apply the theme only",
         [](UserSettings& s) {
             // Both fields change, yet no separate ApplyWorkspaceGlass step is expected; a glass
             // change gets its own step when the theme stays the same.
             s.Theme = QStringLiteral("neon");
             s.GlassIntensity = 40;
         },
         {"A:ApplyWorkspaceTheme"}},
        {"glass only", [](UserSettings& s) { s.GlassIntensity = 10; }, {"A:ApplyWorkspaceGlass"}},
        {"everything at once",
         [](UserSettings& s) {
             // One part is finished for A and then B before the next part begins, so the expected
             // list runs part by part and not window by window.
             s.MaxTabRows = 3;
             s.ShowToolbar = true;
             s.ShowDraftLineCount = false;
             s.Theme = QStringLiteral("vice-city");
             s.EditorFont = QStringLiteral("mono");
             s.SmoothCaret = false;
         },
         {"A:ApplyTabHeaderSettings", "B:ApplyTabHeaderSettings", "A:ApplyToolbarVisibility",
          "B:ApplyToolbarVisibility", "A:UpdateTab", "B:UpdateTab", "A:ApplyWorkspaceTheme", "A:ApplyTextAppearance",
          "B:ApplyTextAppearance", "A:RefreshThemeMenu", "B:RefreshThemeMenu"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* a = MakeWindow();
        MainWindow* b = MakeWindow(true, a->Session());
        a->setObjectName(QStringLiteral("A"));
        b->setObjectName(QStringLiteral("B"));
        // Removed after the windows have opened, so a file found later can only come from the
        // change under test.
        QFile::remove(SettingsFile(*a));
        const UserSettings before = a->Session()->Settings;
        QStringList steps;
        Record(*a, steps);
        Record(*b, steps);
        // The callback receives the current record and returns the wanted one; the saving code
        // decides whether that is a change at all.
        Wait(a->SaveWorkspaceSettingsAsync([&](const UserSettings& old) {
            UserSettings changed = old;
            c.change(changed);
            return changed;
        }));
        EXPECT_EQ(steps, c.steps);
        // Writing and re-applying go together: a change without steps must not create the file
        // either.
        EXPECT_EQ(QFileInfo::exists(SettingsFile(*a)), !c.steps.isEmpty());
        if (!c.steps.isEmpty()) {
            EXPECT_NE(a->Session()->Settings, before);
            EXPECT_EQ(a->Store().Settings().Load({}), a->Session()->Settings);
        }
        // The slot must be free again in every case, including those where nothing was written, or
        // the next change would wait forever.
        EXPECT_EQ(a->Session()->SettingsGate().CurrentCount(), 1);
        delete b;
        delete a;
    }
}

TEST_F(WindowSettingsTest, TheNormalisedRecordIsKeptAndCompared)
{
    MainWindow* window = MakeWindow();
    Wait(window->SaveWorkspaceSettingsAsync([](UserSettings s) {
        s.FontSize = 100.0;
        s.MaxTabRows = 3;
        return s;
    }));
    // The requested 100 is stored as 48, so the session holds the normalised record and not the
    // raw request.
    EXPECT_EQ(window->Session()->Settings.FontSize, std::optional<double>(48.0));
    QFile::remove(SettingsFile(*window));
    // Asking for the same out-of-range size again is no change once normalised.
    Wait(window->SaveWorkspaceSettingsAsync([](UserSettings s) {
        // The request normalises to 48 again, which equals the current size. Comparing the raw 100
        // with 48 would instead see a change and write the file.
        s.FontSize = 100.0;
        return s;
    }));
    EXPECT_FALSE(QFileInfo::exists(SettingsFile(*window)));
}

TEST_F(WindowSettingsTest, SplitButtonsFollowTheirSetting)
{
    MainWindow* window = MakeWindow();
    // Splitting the root leaves more than one group, so the loop checks that the setting reaches
    // every one of them.
    window->SplitGroup(window->RootGroup().get(), 0);
    Wait(window->SaveWorkspaceSettingsAsync([](UserSettings s) {
        s.ShowTabSplitButtons = false;
        return s;
    }));
    for (MainWindow::Group* leaf : window->Groups()) {
        // isHidden() reports the widget's own hidden state, so the result does not depend on
        // whether its parents are visible.
        EXPECT_TRUE(leaf->SplitAcrossButton->isHidden());
        EXPECT_TRUE(leaf->SplitBelowButton->isHidden());
        EXPECT_FALSE(leaf->CloseButton->isHidden());
    }
}

TEST_F(WindowSettingsTest, ChangesOfTwoWindowsApplyOneAfterTheOther)
{
    MainWindow* a = MakeWindow();
    MainWindow* b = MakeWindow(true, a->Session());
    // A holds the slot until its change has been made; B's change waits and then builds on A's.
    QCoro::Task<> first = a->SaveWorkspaceSettingsAsync([](UserSettings s) {
        s.MaxTabRows = 4;
        return s;
    });
    // Started while the first task is still pending. The value 4 inside the callback shows that
    // the record is read after the wait; one captured at the call would lack A's change and
    // overwrite it.
    QCoro::Task<> second = b->SaveWorkspaceSettingsAsync([](UserSettings s) {
        EXPECT_EQ(s.MaxTabRows, 4);
        s.SmoothCaret = false;
        return s;
    });
    Wait(std::move(first));
    Wait(std::move(second));
    // Both changes must survive together, in memory and in the stored file.
    EXPECT_EQ(a->Session()->Settings.MaxTabRows, 4);
    EXPECT_FALSE(a->Session()->Settings.SmoothCaret);
    EXPECT_EQ(a->Store().Settings().Load({}), a->Session()->Settings);
}

TEST_F(WindowSettingsTest, AFailedWriteChangesAndReappliesNothing)
{
    MainWindow* window = MakeWindow();
    // A folder where the file belongs makes the write fail.
    QFile::remove(SettingsFile(*window));
    // Creating the inner folder makes settings.json itself a folder. The file had to be removed
    // first, since a path cannot lead through an ordinary file.
    ASSERT_TRUE(QDir().mkpath(SettingsFile(*window) + QStringLiteral("/blocked")));
    const UserSettings before = window->Session()->Settings;
    QStringList steps;
    QObject::connect(window, &MainWindow::SettingsApplied, window, [&](const QString& what) { steps.append(what); });
    // Wait passes on the exception from the task, so the failed write reaches the caller as a
    // platform error.
    EXPECT_THROW(Wait(window->SaveWorkspaceSettingsAsync([](UserSettings s) {
                     s.SmoothCaret = !s.SmoothCaret;
                     return s;
                 })),
                 Demo::Platform::Error);
    // The session may take over the new record only after a successful write; otherwise memory and
    // disk would differ.
    EXPECT_EQ(window->Session()->Settings, before);
    EXPECT_TRUE(steps.isEmpty());
    // The slot has to be released on the error path too.
    EXPECT_EQ(window->Session()->SettingsGate().CurrentCount(), 1);
}

TEST_F(WindowSettingsTest, AWaitingChangeEndsWhenTheWindowIsReleased)
{
    MainWindow* window = MakeWindow();
    // The test holds the settings slot itself, so the change below cannot get past its wait.
    ASSERT_TRUE(window->Session()->SettingsGate().TryWait());
    bool changed = false;
    QCoro::Task<> waiting = window->SaveWorkspaceSettingsAsync([&](UserSettings s) {
        changed = true;
        return s;
    });
    QCoreApplication::processEvents();
    // Releasing the window's contents cancels the pending wait although the slot is still taken.
    // The task then ends with a Cancelled error, and its callback must not have run.
    window->CloseWorkspaceContents();
    try {
        Wait(std::move(waiting));
        ADD_FAILURE() << "the wait was not cancelled";
    } catch (const Demo::Platform::Error& error) {
        EXPECT_EQ(error.Kind(), Demo::Platform::ErrorKind::Cancelled);
    }
    EXPECT_FALSE(changed);
    // Gives back the slot taken by the test, not one belonging to the cancelled change.
    window->Session()->SettingsGate().Release();
}

} // namespace
} // namespace Velkaris::Testing
