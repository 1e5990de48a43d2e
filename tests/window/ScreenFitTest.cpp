/*
 * Checks how a wanted window rectangle is shrunk and moved into the free area of a screen, by
 * running a table of wanted, available and expected rectangles through FitIntoArea.
 */
#include "window/DesktopScreen.h"

#include <gtest/gtest.h>

namespace Velkaris::Testing {
namespace {

using Demo::DesktopScreen::FitIntoArea;

TEST(ScreenFit, AWindowIsFittedToTheFreeAreaAndKeptOnIt)
{
    // 1600 × 1000 at a scale of 1.5 leaves about 1066 × 666, less a panel at the top.
    const QRect laptop(0, 24, 1066, 642);
    const QSize minimum(650, 360);
    struct Case
    {
        const char* name;
        QRect wanted, available, fitted;
    };
    // The size is settled before the position: an 800 × 500 window wanted at 900, 600 moves to x =
    // 1066 - 800 = 266 and y = 24 + 642 - 500 = 166. The minimum wins over the area, so 600 × 300
    // still gives 650 × 360.
    const Case cases[] = {
        {"fits as it is", QRect(100, 100, 800, 500), QRect(0, 0, 1920, 1200), QRect(100, 100, 800, 500)},
        {"the first size, centred on a scaled laptop", QRect(-7, -5, 1080, 700), laptop, QRect(0, 24, 1066, 642)},
        {"above the top edge", QRect(200, -40, 800, 500), laptop, QRect(200, 24, 800, 500)},
        {"past the right and bottom edges", QRect(900, 600, 800, 500), laptop, QRect(266, 166, 800, 500)},
        {"a second screen to the left", QRect(-1500, 100, 1200, 800), QRect(-1280, 0, 1280, 1024),
         QRect(-1280, 100, 1200, 800)},
        {"an area smaller than the minimum keeps the top left on it", QRect(50, 50, 1080, 700),
         QRect(0, 0, 600, 300), QRect(0, 0, 650, 360)},
        {"no area known", QRect(-50, -50, 1080, 700), QRect(), QRect(-50, -50, 1080, 700)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FitIntoArea(c.wanted, minimum, c.available), c.fitted);
    }
}

} // namespace
} // namespace Velkaris::Testing
