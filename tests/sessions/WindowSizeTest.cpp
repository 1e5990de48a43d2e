/*
 * These tests check which size a window remembers as its normal one, through stored sizes,
 * maximising and resizes from outside. WindowSize clamps a restored size, keeps the normal size
 * while the window is maximised, and takes in an outside resize through a posted check. The tests
 * therefore turn the event loop before they compare the tracked and persisted values with the
 * window itself.
 */
#include "SessionsTestSupport.h"

#include <limits>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;

class WindowSizeTest : public SessionsTest
{
};

// Window states are a set of flags, so the one bit is tested instead of comparing the whole value.
bool IsMaximized(MainWindow* window)
{
    return window->windowState() & Qt::WindowMaximized;
}

TEST_F(WindowSizeTest, StoredSizesAreClampedAndKeptAcrossMaximising)
{
    MainWindow* window = MakeWindow();
    Demo::WindowSize& size = SessionsOf(window).Size();
    // The layout's size is tracked from the start.
    ASSERT_TRUE(size.TrackedNormalSize());
    EXPECT_EQ(*size.TrackedNormalSize(), QSizeF(1080, 700));

    struct Case
    {
        const char* name;
        double width, height;
        bool maximized;
        QSizeF persisted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The cases share one window and run in order, so the last two really do change from normal to
    // maximised and back. Width and height are clamped separately: 10000 × 700 becomes 1920 × 700,
    // and 900 × 100 becomes 900 × 360. NaN has no order to clamp by, so it gives the starting size
    // 1080 × 700 and not the 650 × 360 of the case before it.
    const Case cases[] = {
        {"maximised 1200 × 800", 1200, 800, true, QSizeF(1200, 800)},
        {"normal, a width beyond the screen (1920 × 1200 in the tests)", 10000, 700, false, QSizeF(1920, 700)},
        {"normal, larger than the screen", 2500, 1500, false, QSizeF(1920, 1200)},
        {"normal, a height below the minimum", 900, 100, false, QSizeF(900, 360)},
        {"normal 0 × 0", 0, 0, false, QSizeF(650, 360)},
        {"not numbers", nan, nan, false, QSizeF(1080, 700)},
        {"maximised after normal", 1000, 620, true, QSizeF(1000, 620)},
        {"normal 900 × 600 after maximised", 900, 600, false, QSizeF(900, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size.RestoreWorkspaceWindowSize(c.width, c.height, c.maximized);
        // The state change may arrive with later events, so the sizes are read only once it has
        // taken effect.
        ASSERT_TRUE(ProcessEventsUntil([&] { return IsMaximized(window) == c.maximized; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(size.PersistedWindowSize(), c.persisted);
        const auto view = size.CaptureWorkspaceViewForPersistence();
        EXPECT_EQ(QSizeF(view.Width, view.Height), c.persisted);
        EXPECT_EQ(view.Maximized, c.maximized);
        if (c.maximized) {
            // Leaving the maximised state gives the stored normal size back.
            window->setWindowState(Qt::WindowNoState);
            ASSERT_TRUE(ProcessEventsUntil([&] { return window->size() == c.persisted.toSize(); }));
            EXPECT_FALSE(size.RestoreTrackedSizeOnNormal());
        } else {
            EXPECT_EQ(QSizeF(window->size()), c.persisted);
        }
    }
}

TEST_F(WindowSizeTest, AResizeFromOutsideCountsOnlyWhenItsSizeSettled)
{
    MainWindow* window = MakeWindow();
    Demo::WindowSize& size = SessionsOf(window).Size();
    size.RestoreWorkspaceWindowSize(1000, 600, false);
    ASSERT_EQ(*size.TrackedNormalSize(), QSizeF(1000, 600));

    struct Case
    {
        const char* name;
        std::function<void()> resize;
        QSizeF tracked;
    };
    const Case cases[] = {
        {"one drag", [&] { window->resize(800, 500); }, QSizeF(800, 500)},
        {"a drag overtaken by another",
         [&] {
             // No events run between the two calls, so the first size is already outdated when its
             // check comes.
             window->resize(810, 510);
             window->resize(820, 520);
         },
         QSizeF(820, 520)},
        {"a drag, then maximised before the check",
         [&] {
             // The check finds a maximised window and must not take 830 × 530 as its normal size;
             // the 820 × 520 of the previous case stays.
             window->resize(830, 530);
             window->setWindowState(Qt::WindowMaximized);
         },
         QSizeF(820, 520)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.resize();
        // A fixed number of turns, because the last case expects no change: waiting for its value
        // would succeed at once and prove nothing.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(*size.TrackedNormalSize(), c.tracked);
    }
}

TEST_F(WindowSizeTest, ASizeCheckStillPostedWhenTheWindowIsDeletedLeavesItAlone)
{
    // A running restore or home page fill holds the window's sessions part, so its size
    // tracker can outlive the window with a check of an outside resize still posted.
    MainWindow* window = MakeWindow();
    // This second tracker belongs to the test and not to the window, which is how it can outlive
    // it.
    auto size = std::make_unique<Demo::WindowSize>(*window);
    size->InitializeWindowSizeTracking();
    const std::optional<QSizeF> tracked = size->TrackedNormalSize();
    // The resize leaves a check posted, and the delete follows before any event can run it.
    window->resize(800, 500);
    delete window;
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(size->TrackedNormalSize(), tracked);
}

} // namespace
} // namespace Velkaris::Testing
