// The caret layer: blink frames, snapping, glide rules, and with a driven clock the glide,
// its trail, the steady cases and the hard blink.
#include "editor/EditorCaret.h"
#include "editor/MultiCaretEditing.h"
#include "textedit/Caret.h"
#include "textedit/InputTypes.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <limits>

namespace Velkaris::Demo::Editor {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(CaretBlinkFrame, OpacityAndDelayAcrossTheCycle)
{
    struct Case
    {
        double Elapsed, Period;
        bool Smooth;
        double Opacity, Delay;
    };
    // Period 500: the fade takes the last 160 ms of each half, starting at 340.
    const Case cases[] = {
        {0, 500, false, 1, 500},      // hard, first half shown
        {120, 500, false, 1, 380},
        {500, 500, false, 0, 500},    // hard, second half hidden
        {730, 500, false, 0, 270},
        {1000, 500, false, 1, 500},   // the next cycle
        {0, 500, true, 1, 380},       // before the fade: wake a quarter fade into it
        {100, 500, true, 1, 280},
        {340, 500, true, 1, 40},      // the fade starts: four updates per fade
        {420, 500, true, 1 - 0.5 * 0.88, 40},
        {470, 500, true, 1 - 0.90771484375 * 0.88, 30}, // one update at the half's end
        {500, 500, true, 0.12, 380},  // the second half starts at the floor
        {920, 500, true, 0.12 + 0.5 * 0.88, 40},
        {0, 200, true, 1, 125},       // a short period fades over half of it
        {150, 200, true, 1 - 0.5 * 0.88, 25},
    };
    for (const Case& c : cases) {
        const auto [opacity, delay] = EditorCaret::BlinkFrame(c.Elapsed, c.Period, c.Smooth);
        EXPECT_NEAR(opacity, c.Opacity, 1e-9) << c.Elapsed << '/' << c.Period << (c.Smooth ? " smooth" : " hard");
        EXPECT_NEAR(delay, c.Delay, 1e-9) << c.Elapsed << '/' << c.Period << (c.Smooth ? " smooth" : " hard");
    }
}

TEST(CaretSnapLine, WidthAndEdgesOnDevicePixels)
{
    struct Case
    {
        QRectF In;
        double Scaling;
        QRectF Out;
    };
    const Case cases[] = {
        {{10.3, 20.2, 1, 16}, 1.0, {10, 20, 2, 16}},
        {{10.5, 20.5, 1, 16}, 1.0, {10, 20, 2, 16}},         // halves to even: 10, 20, 36 - 20
        {{11.5, 21.5, 7, 15}, 1.0, {12, 22, 2, 14}},         // 12, 22, 36 - 22
        {{10.2, 20.0, 1, 16}, 1.5, {10, 20, 2, 16}},         // 3 device pixels wide
        {{10.0, 20.0, 1, 16}, 1.25, {9.6, 20, 2.4, 16}},     // 12.5 -> 12 (even), width 3 / 1.25
        {{5, 5, 1, -3}, 1.0, {5, 5, 2, 0}},                  // never negative
    };
    for (const Case& c : cases) {
        const QRectF out = EditorCaret::SnapLine(c.In, c.Scaling);
        EXPECT_NEAR(out.x(), c.Out.x(), 1e-9) << c.Scaling;
        EXPECT_NEAR(out.y(), c.Out.y(), 1e-9) << c.Scaling;
        EXPECT_NEAR(out.width(), c.Out.width(), 1e-9) << c.Scaling;
        EXPECT_NEAR(out.height(), c.Out.height(), 1e-9) << c.Scaling;
    }
}

TEST(CaretCanGlide, SameRowWithinSixtyFourUnits)
{
    struct Case
    {
        QRectF From, To;
        bool Glides;
    };
    const Case cases[] = {
        {{10, 20, 1, 16}, {74, 20, 1, 16}, true},   // 64 units
        {{10, 20, 1, 16}, {75, 20, 1, 16}, false},  // 65 units
        {{80, 20, 1, 16}, {16, 20, 1, 16}, true},   // backwards
        {{10, 20, 1, 16}, {10, 20, 1, 16}, false},  // no move
        {{10, 20, 1, 16}, {18, 36, 1, 16}, false},  // another row
        {{10, 20, 1, 16}, {18, 20, 1, 18}, false},  // another height
        {{0, 0, 0, 0}, {18, 20, 1, 16}, false},     // nothing drawn before
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditorCaret::CanGlide(c.From, c.To), c.Glides) << c.From.x() << " -> " << c.To.x();
}

// An editor on screen with the keyboard focus, a caret layer on a driven clock and motion
// settings the test chooses.
class CaretLayerTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        editor.resize(480, 240);
        document.SetText(QStringLiteral("alpha beta gamma\nsecond line here\nthird\n"));
        editor.SetDocument(&document);
        editor.show();
        QApplication::setActiveWindow(&editor);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
        handler = MultiCaretEditing::Create(Area(), {}, {});
        Attach();
        // A dark caret, so that its frames show plainly on white.
        Area().SetCaretBrush(QColor(20, 40, 200));
        Area().Focus();
        editor.UpdateLayout();
        Render();
    }

    void TearDown() override { handler->Dispose(); }

    void Attach()
    {
        EditorCaret::MotionSource motion;
        motion.AnimationsEnabled = [this] { return animations; };
        motion.CaretTimeout = [this] { return timeout; };
        motion.FlashTime = [this] { return flash; };
        caret = EditorCaret::Attach(Area(), [this] { return now; }, motion);
    }

    // Focus again: the motion settings are read anew.
    void Refocus()
    {
        editor.setFocus();
        View().clearFocus();
        QApplication::processEvents();
        Area().Focus();
        QApplication::processEvents();
    }

    TextEdit::TextArea& Area() { return *editor.TextArea(); }
    TextEdit::TextView& View() { return *editor.TextView(); }

    // The caret layer's frame now, painted on white.
    QImage Render()
    {
        editor.UpdateLayout();
        QImage image(View().size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        caret->Render(painter);
        return image;
    }

    QImage Type(const QString& text)
    {
        QTest::keyClicks(&View(), text);
        return Render();
    }

    // The caret's place in the view: the control's caret rectangle less the scroll offset.
    QRectF CaretPlace() { return Area().Caret().CalculateCaretRectangle().translated(-View().ScrollOffset()); }

    // The first painted column of the row through the middle of the caret's line (where
    // the bar is and the trail is not), or -1 when nothing is painted there.
    int BarLeft(const QImage& image)
    {
        const int row = static_cast<int>(CaretPlace().center().y());
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, row) != White)
                return x;
        return -1;
    }

    // The last painted column of that row, or -1.
    int BarRight(const QImage& image)
    {
        const int row = static_cast<int>(CaretPlace().center().y());
        for (int x = image.width() - 1; x >= 0; --x)
            if (image.pixel(x, row) != White)
                return x;
        return -1;
    }

    static constexpr QRgb White = 0xffffffff;

    TextEdit::TextDocument document;
    TextEdit::TextEditor editor;
    std::shared_ptr<MultiCaretEditing> handler;
    std::shared_ptr<EditorCaret> caret;
    double now = 1000;
    bool animations = true;
    double timeout = kInfinity;
    int flash = 1000;
};

TEST_F(CaretLayerTest, ReplacesTheControlsCaretLayer)
{
    EXPECT_EQ(View().FindLayer<EditorCaret>(), caret);
    EXPECT_EQ(caret->Known(), TextEdit::KnownLayer::Caret);
    int carets = 0;
    for (const auto& layer : View().Layers())
        carets += layer->Known() == TextEdit::KnownLayer::Caret;
    EXPECT_EQ(carets, 1);
}

TEST_F(CaretLayerTest, TypingGlidesFromTheDrawnPositionWithAFadingTrail)
{
    editor.SetFontSize(36); // a wide letter, so that an eighth of its width is pixels
    Area().Caret().SetOffset(5);
    const double before = CaretPlace().x();
    ASSERT_NEAR(BarLeft(Render()), before, 1);
    const QImage start = Type(QStringLiteral("W"));
    const QRectF place = CaretPlace();
    const double target = place.x();
    ASSERT_GT(target - before, 16);
    EXPECT_NEAR(BarLeft(start), before, 1) << "the glide starts where the caret was drawn";
    // The trail: a faint line 1.5 high ending half a unit above the line's bottom, from
    // where the caret was towards where it goes.
    const int trailRow = static_cast<int>(place.bottom() - 1.25);
    const int middle = static_cast<int>((before + target) / 2);
    const int bar = qGray(start.pixel(BarLeft(start), static_cast<int>(place.center().y())));
    const int trail = qGray(start.pixel(middle, trailRow));
    EXPECT_LT(trail, 255) << "a trail";
    EXPECT_GT(trail, bar) << "fainter than the caret";
    EXPECT_NE(start.pixel(static_cast<int>(target) - 3, trailRow), White) << "the trail reaches the target";
    EXPECT_EQ(start.pixel(middle, trailRow - 2), White) << "nothing above the trail";
    EXPECT_EQ(start.pixel(middle, static_cast<int>(place.bottom()) + 1), White) << "nothing below the line";
    EXPECT_NEAR(caret->ScheduledDelay(), 17, 1) << "60 frames a second while gliding";

    now += 50; // half way: ease-out cubic leaves an eighth of the distance
    caret->Tick();
    const QImage half = Render();
    EXPECT_NEAR(BarLeft(half), target + (before - target) * 0.125, 1);
    EXPECT_GT(qGray(half.pixel(middle, trailRow)), trail) << "the trail fades";
    EXPECT_LT(qGray(half.pixel(middle, trailRow)), 255);

    now += 60;
    const QImage done = Render();
    EXPECT_NEAR(BarLeft(done), target, 1);
    EXPECT_EQ(done.pixel(middle, trailRow), White) << "no trail once the glide ends";
}

TEST_F(CaretLayerTest, TypingDuringAGlideRetargetsFromWhereTheCaretIs)
{
    editor.SetFontSize(36);
    Area().Caret().SetOffset(5);
    Render();
    Type(QStringLiteral("X"));
    now += 30;
    const int midway = BarLeft(Render());
    ASSERT_LT(midway, CaretPlace().x() - 2) << "still on its way";
    const QImage retargeted = Type(QStringLiteral("Y"));
    EXPECT_NEAR(BarLeft(retargeted), midway, 1) << "the caret never jumps back, nor ahead";
    EXPECT_LT(BarLeft(retargeted), CaretPlace().x() - 16);
}

TEST_F(CaretLayerTest, InputsThatDoNotGlide)
{
    struct Case
    {
        const char* What;
        std::function<void(CaretLayerTest&)> Prepare;
        QString Text;
    };
    const Case cases[] = {
        {"a line break", {}, QStringLiteral("\n")},
        {"a tab", {}, QStringLiteral("\t")},
        {"more than 8 characters", {}, QStringLiteral("123456789")},
        {"over a selection", [](CaretLayerTest& t) { t.Area().SetSelection(TextEdit::Selection::Create(t.Area(), 2, 5)); }, QStringLiteral("x")},
        {"in overstrike mode", [](CaretLayerTest& t) { t.Area().SetOverstrikeMode(true); }, QStringLiteral("x")},
        {"read-only", [](CaretLayerTest& t) { t.Area().SetReadOnlySectionProvider(TextEdit::ReadOnlySectionDocument::Instance()); }, QStringLiteral("x")},
        {"several carets", [](CaretLayerTest& t) { ASSERT_TRUE(t.handler->SetCarets(std::vector<CaretRange>{{1, 1}, {20, 20}}, 1, std::nullopt)); }, QStringLiteral("x")},
    };
    for (const Case& c : cases) {
        Area().SetReadOnlySectionProvider(TextEdit::NoReadOnlySections::Instance());
        Area().SetOverstrikeMode(false);
        MultiCaretEditing::CollapseToPrimary(Area());
        Area().ClearSelection();
        Area().Caret().SetOffset(5);
        if (c.Prepare)
            c.Prepare(*this);
        Render();
        TextEdit::TextInputEventArgs input{c.Text, &View(), false};
        EXPECT_FALSE(caret->IsDirectTyping(input)) << c.What;
    }
    // The same caret with a keyboard source and a plain character glides, and only then.
    Area().SetOverstrikeMode(false);
    MultiCaretEditing::CollapseToPrimary(Area());
    Area().ClearSelection();
    Area().Caret().SetOffset(5);
    Render();
    TextEdit::TextInputEventArgs typed{QStringLiteral("x"), &View(), false};
    EXPECT_TRUE(caret->IsDirectTyping(typed));
    TextEdit::TextInputEventArgs programmatic{QStringLiteral("x"), nullptr, false};
    EXPECT_FALSE(caret->IsDirectTyping(programmatic)) << "text the program enters";
    Area().Caret().SetOffset(7);
    EXPECT_FALSE(caret->IsDirectTyping(typed)) << "the caret is not where it was drawn";
}

TEST_F(CaretLayerTest, SteadyCasesKeepFullOpacityWithoutTimer)
{
    struct Case
    {
        const char* What;
        std::function<void(CaretLayerTest&)> Prepare;
    };
    const Case cases[] = {
        {"several carets", [](CaretLayerTest& t) { ASSERT_TRUE(t.handler->SetCarets(std::vector<CaretRange>{{1, 1}, {20, 20}}, 1, std::nullopt)); }},
        {"a rectangle selection", [](CaretLayerTest& t) {
             t.Area().SetSelection(std::make_shared<TextEdit::RectangleSelection>(t.Area(), TextEdit::TextViewPosition{1, 2}, TextEdit::TextViewPosition{2, 4}));
         }},
        {"after the caret time-out", [](CaretLayerTest& t) { t.timeout = 3000; t.Refocus(); t.now += 3500; }},
        {"animations off", [](CaretLayerTest& t) { t.animations = false; t.Refocus(); }},
        {"no blinking", [](CaretLayerTest& t) { t.flash = 0; t.Refocus(); }},
    };
    for (const Case& c : cases) {
        animations = true;
        timeout = kInfinity;
        flash = 1000;
        Refocus();
        MultiCaretEditing::CollapseToPrimary(Area());
        Area().ClearSelection();
        c.Prepare(*this);
        now += 800; // the middle of a fade if it blinked
        ASSERT_GE(BarLeft(Render()), 0) << c.What;
        EXPECT_EQ(caret->Opacity(), 1.0) << c.What;
        EXPECT_EQ(caret->ScheduledDelay(), kInfinity) << c.What;
    }
}

TEST_F(CaretLayerTest, TimeOutTurnsTheCaretSolidAndAMoveRestartsBlinking)
{
    timeout = 3000;
    Refocus();
    now += 2990;
    Render();
    EXPECT_LE(caret->ScheduledDelay(), 10) << "the caret turns solid exactly at the time-out";
    Area().Caret().SetOffset(3);
    now += 800;
    Render();
    EXPECT_LT(caret->Opacity(), 1.0) << "a move restarted blinking";
}

TEST_F(CaretLayerTest, AnimationsOffMeansNoGlideAndSmoothCaretOffMeansHardBlink)
{
    // Without a glide the caret stands at its new place in the frame after typing.
    editor.SetFontSize(36);
    animations = false;
    Refocus();
    Area().Caret().SetOffset(5);
    Render();
    {
        const QImage typed = Type(QStringLiteral("W"));
        EXPECT_NEAR(BarLeft(typed), CaretPlace().x(), 1);
    }

    animations = true;
    EditorCaret::SetSmoothCaret(editor.window(), false);
    Refocus();
    Area().Caret().SetOffset(5);
    Render();
    {
        const QImage typed = Type(QStringLiteral("W"));
        EXPECT_NEAR(BarLeft(typed), CaretPlace().x(), 1);
    }
    now += 250;
    Render();
    EXPECT_EQ(caret->Opacity(), 1.0);
    now += 500; // second half of the cycle: hidden, not faded
    Render();
    EXPECT_EQ(caret->Opacity(), 0.0);
    // The window property's change is followed: typing glides again.
    EditorCaret::SetSmoothCaret(editor.window(), true);
    Render();
    const double before = CaretPlace().x();
    EXPECT_NEAR(BarLeft(Type(QStringLiteral("W"))), before, 1);
    EXPECT_GT(CaretPlace().x() - before, 16);
}

TEST_F(CaretLayerTest, OverstrikeIsTheControlsBlockAtAlphaHundred)
{
    Area().SetOverstrikeMode(true);
    Area().Caret().SetOffset(2);
    const QImage image = Render();
    const QRectF block = CaretPlace();
    ASSERT_GT(block.width(), 4);
    EXPECT_NEAR(BarLeft(image), block.left(), 1);
    EXPECT_NEAR(BarRight(image) + 1, block.right(), 1);
    // The caret's colour at alpha 100 over white.
    const QColor brush = Area().CaretBrush().color();
    const QColor shown = image.pixelColor(block.center().toPoint());
    const auto over = [](int channel) { return (channel * 100 + 255 * (255 - 100)) / 255; };
    EXPECT_NEAR(shown.red(), over(brush.red()), 2);
    EXPECT_NEAR(shown.green(), over(brush.green()), 2);
    EXPECT_NEAR(shown.blue(), over(brush.blue()), 2);
}

TEST_F(CaretLayerTest, ABlinkFrameRepaintsOnlyTheCaretWithoutLayout)
{
    Area().Caret().SetOffset(3);
    Render();
    QApplication::processEvents();
    const std::uint64_t built = View().VisualLinesBuilt();
    now += 900; // in the fade of the first half
    caret->Tick();
    View().repaint();
    EXPECT_LT(caret->Opacity(), 1.0);
    EXPECT_EQ(View().VisualLinesBuilt(), built);
}

TEST_F(CaretLayerTest, LosingFocusHidesTheCaret)
{
    ASSERT_GE(BarLeft(Render()), 0);
    editor.setFocus();
    View().clearFocus();
    QApplication::processEvents();
    EXPECT_EQ(BarLeft(Render()), -1);
    EXPECT_EQ(caret->ScheduledDelay(), kInfinity);
}

} // namespace
} // namespace Velkaris::Demo::Editor
