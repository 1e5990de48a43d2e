/*
 * Exercises the one live ThemeState that Apply and ApplyGlass recolour in place. Apply selects a
 * palette and raises Changed when the theme differs from the last one applied; ApplyGlass sets a
 * level that thins the surfaces and tints the gradients without raising it. Colours are compared
 * as "AA RR GG BB" text, so a failure shows the exact channel. Because the state object outlives
 * each test, the fixture resets it on both sides; the last test checks the font families apart
 * from it.
 */
#include "ui/FocusTheme.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPen>
#include <QStringList>

namespace Velkaris::Demo {
namespace {

// "AA RR GG BB", the way the expected values are written down.
QString Argb(const QColor& color)
{
    return QString::asprintf("%02X %02X %02X %02X", color.alpha(), color.red(), color.green(), color.blue());
}

// Colours only, in stop order; positions are not part of the comparison and are checked separately
// where they matter.
QStringList Stops(const LiveGradient& gradient)
{
    QStringList stops;
    for (int i = 0; i < gradient.StopCount(); ++i)
        stops.append(Argb(gradient.StopColor(i)));
    return stops;
}

class FocusThemeState : public ::testing::Test
{
protected:
    void SetUp() override { FocusTheme::State().ResetForTests(); }
    void TearDown() override { FocusTheme::State().ResetForTests(); }

    // Bound when the fixture is constructed, before SetUp; this works because the reset acts on
    // the same object and does not replace it.
    FocusTheme::ThemeState& state = FocusTheme::State();
};

TEST_F(FocusThemeState, StateIsOneObjectCreatedFromFocus)
{
    EXPECT_EQ(&FocusTheme::State(), &state);
    EXPECT_EQ(Argb(state.Chrome.Color()), QStringLiteral("FF 1D 22 27"));
    EXPECT_EQ(Argb(state.ControlOutline.Color()), QStringLiteral("FF 93 BF E0"));
    EXPECT_EQ(Stops(state.ChromeGradient), QStringList(4, QStringLiteral("FF 1D 22 27")));
    EXPECT_EQ(state.AccentGlow.Color().alpha(), 0);
    // ToGradient maps the relative gradient onto a rectangle; the stop positions stay fractions,
    // here 0.42 and 0.8 for the inner two.
    const QGradientStops title = state.TitleGradient.ToGradient(QRectF(0, 0, 10, 10)).stops();
    ASSERT_EQ(title.size(), 4);
    EXPECT_EQ(title[1].first, 0.42);
    EXPECT_EQ(title[2].first, 0.8);
    EXPECT_EQ(state.DeepGradient.End(), QPointF(0, 1));
    // The marker pens draw with the state's own marker brushes.
    state.MatchMarker.SetColor(QColor(1, 2, 3));
    state.CurrentMatchMarker.SetColor(QColor(4, 5, 6));
    EXPECT_EQ(state.MatchMarkerPen.ToPen().color(), QColor(1, 2, 3));
    EXPECT_EQ(state.CurrentMatchMarkerPen.ToPen().color(), QColor(4, 5, 6));
    EXPECT_EQ(state.MatchMarkerPen.Thickness(), 0.6);
    // Focus colours are present from the start, yet no theme counts as applied until Apply is
    // called.
    EXPECT_FALSE(state.ThemeApplied());
}

TEST_F(FocusThemeState, GlassReproducesTheWorkedValues)
{
    FocusTheme::Apply(AppTheme::Focus);

    FocusTheme::ApplyGlass(100);
    // First stop worked through: alpha is 255 - 56 = 199 (C7), and chrome 1D 22 27 moves 16
    // percent towards accent CC C6 C6, so red is 29 + 0.16 * 175 = 57 (39).
    EXPECT_EQ(Stops(state.TitleGradient),
        (QStringList{"C7 39 3C 40", "C7 28 2C 31", "C7 52 53 57", "C7 36 39 3D"}));
    EXPECT_EQ(Stops(state.ChromeGradient), Stops(state.TitleGradient));
    EXPECT_EQ(Stops(state.DeepGradient), (QStringList{"C7 23 26 2B", "C7 37 39 3D"}));
    EXPECT_EQ(Argb(state.GlassPanel.Color()), QStringLiteral("91 25 2C 33"));
    EXPECT_EQ(Argb(state.GlassEditor.Color()), QStringLiteral("BE 30 38 41"));
    EXPECT_EQ(Argb(state.AccentGlow.Color()), QStringLiteral("64 CC C6 C6"));

    // Half the level halves both effects: the first stop has alpha 255 - 28 = 227 (E3) and red 29
    // + 0.08 * 175 = 43 (2B).
    FocusTheme::ApplyGlass(50);
    EXPECT_EQ(Stops(state.TitleGradient),
        (QStringList{"E3 2B 2F 34", "E3 22 27 2C", "E3 37 3B 3F", "E3 29 2D 32"}));
    EXPECT_EQ(Argb(state.GlassPanel.Color()), QStringLiteral("C8 25 2C 33"));
    EXPECT_EQ(Argb(state.GlassEditor.Color()), QStringLiteral("DE 30 38 41")) << "222.5 rounds to the even 222";

    FocusTheme::ApplyGlass(0);
    EXPECT_EQ(Stops(state.TitleGradient), QStringList(4, QStringLiteral("FF 1D 22 27")));
    EXPECT_EQ(Stops(state.ChromeGradient), QStringList(4, QStringLiteral("FF 1D 22 27")));
    EXPECT_EQ(Stops(state.DeepGradient), QStringList(2, QStringLiteral("FF 18 1C 21")));
    EXPECT_EQ(Argb(state.GlassPanel.Color()), QStringLiteral("FF 25 2C 33"));
    EXPECT_EQ(Argb(state.GlassEditor.Color()), QStringLiteral("FF 30 38 41"));
    EXPECT_EQ(state.AccentGlow.Color().alpha(), 0);
}

TEST_F(FocusThemeState, GlassLevelsOutsideTheSettingsRangeClamp)
{
    FocusTheme::Apply(AppTheme::Focus);

    FocusTheme::ApplyGlass(-50);
    EXPECT_EQ(Stops(state.ChromeGradient), QStringList(4, QStringLiteral("FF 1D 22 27")));
    EXPECT_EQ(state.AccentGlow.Color().alpha(), 0);
    EXPECT_EQ(state.TitleGradient.StopColor(0).alpha(), 255);
    EXPECT_EQ(state.GlassPanel.Color().alpha(), 255);
    EXPECT_EQ(state.GlassEditor.Color().alpha(), 255);

    // Level 455 leaves 255 - 4.55 * 56 = 0.2, which rounds to 0, while the glow, whose alpha is
    // the level itself, stops at 255.
    FocusTheme::ApplyGlass(455);
    for (int i = 0; i < state.TitleGradient.StopCount(); ++i)
        EXPECT_EQ(state.TitleGradient.StopColor(i).alpha(), 0) << i;
    EXPECT_EQ(state.DeepGradient.StopColor(1).alpha(), 0);
    EXPECT_EQ(state.AccentGlow.Color().alpha(), 255);

    FocusTheme::ApplyGlass(454); // 255 - 4.54 * 56 = 0.76
    EXPECT_EQ(state.TitleGradient.StopColor(0).alpha(), 1);

    for (int level : {255, 300, 1000}) {
        FocusTheme::ApplyGlass(level);
        EXPECT_EQ(state.AccentGlow.Color().alpha(), 255) << level;
    }
    FocusTheme::ApplyGlass(254);
    EXPECT_EQ(state.AccentGlow.Color().alpha(), 254);
}

TEST_F(FocusThemeState, ChangedIsRaisedOncePerSwitchAndNeverForGlass)
{
    int changed = 0;
    // The lambda refers to a local counter while the state outlives the test, so the connection is
    // cut at the end.
    const auto connection = QObject::connect(&state, &FocusTheme::ThemeState::Changed, [&] { ++changed; });

    FocusTheme::Apply(AppTheme::Focus); // the first apply recolours even for Focus
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(state.ThemeApplied());
    FocusTheme::Apply(AppTheme::Focus);
    EXPECT_EQ(changed, 1);
    FocusTheme::ApplyGlass(40);
    FocusTheme::ApplyGlass(40);
    FocusTheme::ApplyGlass(80);
    EXPECT_EQ(changed, 1);
    FocusTheme::Apply(AppTheme::Neon);
    FocusTheme::Apply(AppTheme::Neon);
    EXPECT_EQ(changed, 2);
    // Two more switches, ViceCity and then the unknown value, take the count from 2 to 4 although
    // the colours end up those of Focus.
    FocusTheme::Apply(AppTheme::ViceCity);
    FocusTheme::Apply(AppTheme(9)); // an unknown theme shows Focus colours and is a switch
    EXPECT_EQ(changed, 4);
    EXPECT_EQ(Argb(state.Chrome.Color()), QStringLiteral("FF 1D 22 27"));
    QObject::disconnect(connection);
}

TEST_F(FocusThemeState, GlassBeforeAnyThemeUsesFocus)
{
    int changed = 0;
    const auto connection = QObject::connect(&state, &FocusTheme::ThemeState::Changed, [&] { ++changed; });
    // Glass needs a palette to mix from; with none applied it takes Focus, and this must not mark
    // a theme as applied or raise Changed.
    FocusTheme::ApplyGlass(100);
    EXPECT_EQ(Argb(state.TitleGradient.StopColor(0)), QStringLiteral("C7 39 3C 40"));
    EXPECT_EQ(changed, 0);
    EXPECT_FALSE(state.ThemeApplied());
    QObject::disconnect(connection);
}

TEST_F(FocusThemeState, SwitchKeepsGlassAndRecoloursTheSameObjects)
{
    // Pointers taken before any switch stand for code that keeps hold of a brush or pen; they must
    // show the new colours without being fetched again.
    const LiveBrush* warning = &state.Warning;
    const std::shared_ptr<LiveBrush> oldSelectionBrush = state.EditorSelectionPen.OwnedBrush();
    const LivePen* selectionPen = &state.EditorSelectionPen;
    FocusTheme::Apply(AppTheme::Focus);
    FocusTheme::ApplyGlass(100);
    // Holding this reference keeps the Focus brush alive across the switch, so its colour can
    // still be read and its address cannot be reused by the new one.
    const std::shared_ptr<LiveBrush> focusSelectionBrush = state.EditorSelectionPen.OwnedBrush();

    FocusTheme::Apply(AppTheme::Neon);
    EXPECT_EQ(Argb(warning->Color()), QStringLiteral("FF FF D1 66"));
    EXPECT_EQ(Argb(state.ControlOutline.Color()), QStringLiteral("FF 6C DF F6"));
    EXPECT_EQ(Argb(state.MatchMarkerPen.ToPen().color()), QStringLiteral("FF 56 D1 F0"));
    // Neon chrome 09 0B 15 tinted 16 percent towards accent 22 E6 FF at glass 100.
    EXPECT_EQ(Argb(state.TitleGradient.StopColor(0)), QStringLiteral("C7 0D 2E 3A"));
    EXPECT_EQ(state.GlassLevel(), 100);

    // The pen is the same object with a new brush; the old brush keeps its colour.
    EXPECT_EQ(&state.EditorSelectionPen, selectionPen);
    EXPECT_NE(state.EditorSelectionPen.OwnedBrush(), focusSelectionBrush);
    EXPECT_EQ(Argb(focusSelectionBrush->Color()), QStringLiteral("FF 93 BF E0"));
    EXPECT_EQ(Argb(state.EditorSelectionPen.ToPen().color()), QStringLiteral("FF 6C DF F6"));
    EXPECT_EQ(Argb(state.InactiveEditorSelectionPen.ToPen().color()), QStringLiteral("FF 63 87 A6"));
    EXPECT_EQ(state.EditorSelectionPen.ToPen().widthF(), 1.0);
    EXPECT_EQ(state.EditorSelectionPen.ToPen().capStyle(), Qt::FlatCap);
    (void)oldSelectionBrush;

    FocusTheme::Apply(AppTheme::ViceCity);
    EXPECT_EQ(Argb(state.MinimapViewport.Color()), QStringLiteral("70 49 30 52"));
    EXPECT_EQ(Argb(state.TitleMotif.Color()), QStringLiteral("FF 19 13 21"));
}

TEST(FocusThemeFonts, FamilyListsEndInTheEmbeddedAndSystemFonts)
{
    // The embedded fonts must be registered before the family is resolved, otherwise QFontInfo
    // could report a substitute.
    EXPECT_TRUE(FocusTheme::LoadEmbeddedFonts());
    const QFont editor = FocusTheme::FontFromFamilies(FocusTheme::EditorFontFamily(), 11);
    const QStringList families = editor.families();
    ASSERT_GE(families.size(), 4);
    EXPECT_EQ(families[2], QStringLiteral("JetBrains Mono"));
    // The system's fixed-width font closes the list, so text stays monospaced even when none of
    // the named families is found.
    EXPECT_EQ(families.last(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // Neither of the first two is installed here: the embedded font is the one used.
    EXPECT_EQ(QFontInfo(editor).family(), QStringLiteral("JetBrains Mono"));
    EXPECT_TRUE(QFontInfo(editor).fixedPitch());
    EXPECT_EQ(editor.pointSizeF(), 11.0);
}

} // namespace
} // namespace Velkaris::Demo
