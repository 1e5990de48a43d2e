/*
 * Checks the theme palettes as data: the palettes are walked to measure contrast between colours
 * drawn on each other, to compare themes and to parse the listed colours. Roles are picked with
 * pointers to Palette members, so one table of foreground and background pairs serves all themes.
 * Colours are stored as text and go through FocusTheme::ParseColor before contrast is measured.
 * The remaining tests cover lookup by theme value or key, the defaulted constructor members and
 * the colour syntax.
 */
#include "ui/FocusTheme.h"

#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace Velkaris::Demo {
namespace {

using Palette = FocusTheme::Palette;

// The WCAG contrast ratio of two opaque colours: (L1 + 0.05) / (L2 + 0.05) of their relative
// luminances, the lighter first; 1 for equal colours, 21 for black on white.
double ContrastRatio(const QColor& a, const QColor& b)
{
    // Relative luminance: each sRGB channel is first made linear, then weighted by how bright the
    // eye sees it. The weights add up to 1, so white gives 1 and black 0.
    const auto luminance = [](const QColor& c) {
        // Near black the sRGB curve is a straight line, above the threshold a power curve;
        // weighting the raw channel values instead would give wrong ratios for mid tones.
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking max and min makes the order of the arguments irrelevant. White and black: (1 + 0.05)
    // / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

const char* ThemeName(AppTheme theme)
{
    return theme == AppTheme::Focus ? "Focus" : theme == AppTheme::Neon ? "Neon" : "ViceCity";
}

// What is drawn on what: text must stand out from its background (4.5:1, the usual bar for
// body text), a focus indicator, the caret and other marks a user must find from what
// surrounds them (3:1, the bar for parts of controls).
TEST(FocusThemePalette, TextAndFocusMarksStandOutFromWhatTheyAreDrawnOnInEveryTheme)
{
    constexpr double Text = 4.5;
    constexpr double Mark = 3.0;
    // One row of the table. The colours are pointers to members rather than values, so the same
    // row is read from each palette in turn.
    struct Pair
    {
        const char* Name;
        QString Palette::*Foreground;
        QString Palette::*Background;
        double Minimum;
    };
    const Pair pairs[] = {
        {"text in the editor", &Palette::Text, &Palette::Editor, Text},
        {"text on panels", &Palette::Text, &Palette::Panel, Text},
        {"text in fields", &Palette::Text, &Palette::Field, Text},
        {"text on the window chrome", &Palette::Text, &Palette::Chrome, Text},
        {"text on a hovered item", &Palette::Text, &Palette::Hover, Text},
        {"text on a selected item", &Palette::Text, &Palette::Selection, Text},
        {"selected editor text", &Palette::Text, &Palette::EditorSelection, Text},
        {"selected editor text, window inactive", &Palette::Text, &Palette::InactiveEditorSelection, Text},
        {"text of a search match", &Palette::Text, &Palette::Match, Text},
        {"text of the current match", &Palette::Text, &Palette::CurrentMatch, Text},
        {"secondary text on panels", &Palette::Muted, &Palette::Panel, Text},
        {"secondary text in fields", &Palette::Muted, &Palette::Field, Text},
        {"secondary text on the chrome", &Palette::Muted, &Palette::Chrome, Text},
        {"toolbar icons on the chrome", &Palette::Toolbar, &Palette::Chrome, Mark},
        {"line numbers", &Palette::Gutter, &Palette::Editor, Text},
        {"links", &Palette::Link, &Palette::Panel, Text},
        {"a danger button's text", &Palette::Danger, &Palette::DangerSurface, Text},
        {"warnings on panels", &Palette::Warning, &Palette::Panel, Text},
        {"success on panels", &Palette::Success, &Palette::Panel, Text},
        {"the update notice", &Palette::UpdateText, &Palette::UpdateSurface, Text},
        {"JSON keys", &Palette::JsonKey, &Palette::Editor, Text},
        {"JSON strings", &Palette::JsonString, &Palette::Editor, Text},
        {"JSON numbers", &Palette::JsonNumber, &Palette::Editor, Text},
        {"JSON literals", &Palette::JsonLiteral, &Palette::Editor, Text},
        {"the application icon", &Palette::AppIconForeground, &Palette::AppIconBackground, Mark},
        {"focus outline of a button on a panel", &Palette::Accent, &Palette::Panel, Mark},
        {"focus outline of a field", &Palette::Accent, &Palette::Field, Mark},
        {"focus outline of a field in a dialog", &Palette::EditorSelectionOutline, &Palette::Field, Mark},
        {"focus outline on the chrome", &Palette::Accent, &Palette::Chrome, Mark},
        {"the caret", &Palette::EditorCaret, &Palette::Editor, Mark},
        {"the outline of the editor's selection", &Palette::EditorSelectionOutline, &Palette::Editor, Mark},
    };
    // Guards the loop below: an empty table would otherwise pass without measuring anything. A new
    // theme must update this count and ThemeName.
    ASSERT_EQ(FocusTheme::Palettes().size(), 3u);
    for (const auto& [theme, palette] : FocusTheme::Palettes()) {
        for (const Pair& pair : pairs) {
            SCOPED_TRACE(std::string(ThemeName(theme)) + ": " + pair.Name);
            const QColor foreground = FocusTheme::ParseColor(palette.*pair.Foreground);
            const QColor background = FocusTheme::ParseColor(palette.*pair.Background);
            // A colour that does not parse has no meaningful ratio, so the test stops here instead
            // of measuring it.
            ASSERT_TRUE(foreground.isValid() && background.isValid());
            // ContrastRatio reads only red, green and blue; with a translucent background the
            // colour on screen would depend on what lies beneath and the ratio would not describe
            // it.
            EXPECT_EQ(background.alpha(), 255) << "a background is opaque";
            EXPECT_GE(ContrastRatio(foreground, background), pair.Minimum)
                << (palette.*pair.Foreground).toStdString() << " on " << (palette.*pair.Background).toStdString();
        }
    }
}

// The themes are told apart by their look: each has its own window chrome, editor and accent.
TEST(FocusThemePalette, EachThemeHasItsOwnChromeEditorAndAccent)
{
    const auto& palettes = FocusTheme::Palettes();
    for (QString Palette::*role : {&Palette::Chrome, &Palette::Editor, &Palette::Accent}) {
        std::set<QString> seen;
        for (const auto& [theme, palette] : palettes)
            seen.insert(palette.*role);
        // Duplicates collapse in the set, so with three themes a size of 2 means two of them share
        // this colour text.
        EXPECT_EQ(seen.size(), palettes.size());
    }
}

// Every colour of every palette, as its printable form lists them, is one the program can read.
TEST(FocusThemePalette, EveryColourOfEveryPaletteParses)
{
    for (const auto& [theme, palette] : FocusTheme::Palettes()) {
        const QString text = palette.ToString();
        ASSERT_TRUE(text.startsWith(QStringLiteral("Palette { ")) && text.endsWith(QStringLiteral(" }")));
        // The prefix "Palette { " is 10 characters and the suffix " }" is 2, hence start 10 and
        // length minus 12; what is left is "Name = value" items joined by a comma and a space.
        const QStringList members = text.mid(10, text.size() - 12).split(QStringLiteral(", "));
        EXPECT_GT(members.size(), 40);
        for (const QString& member : members) {
            const QStringList parts = member.split(QStringLiteral(" = "));
            ASSERT_EQ(parts.size(), 2) << member.toStdString();
            EXPECT_TRUE(FocusTheme::ParseColor(parts[1]).isValid()) << ThemeName(theme) << " " << member.toStdString();
        }
    }
}

TEST(FocusThemePalette, UnknownThemeFallsBackToFocus)
{
    const Palette& focus = FocusTheme::Palettes().at(AppTheme::Focus);
    // Addresses are compared, not contents: the fallback must be the stored Focus palette itself,
    // not an equal copy.
    for (int value : {-1, 3, 42})
        EXPECT_EQ(&FocusTheme::PaletteOf(AppTheme(value)), &focus) << value;
    EXPECT_EQ(&FocusTheme::PaletteOf(AppTheme::Neon), &FocusTheme::Palettes().at(AppTheme::Neon));
}

// The 30 constructor arguments are all different, so an equality below identifies the source
// member; Muted, for example, is #000008, the eighth.
TEST(FocusThemePalette, DefaultsAreCopies)
{
    // Built from the constructor alone, the defaulted members copy their sources.
    Palette p(QStringLiteral("#000001"), QStringLiteral("#000002"), QStringLiteral("#000003"), QStringLiteral("#000004"),
        QStringLiteral("#000005"), QStringLiteral("#000006"), QStringLiteral("#000007"), QStringLiteral("#000008"),
        QStringLiteral("#000009"), QStringLiteral("#00000A"), QStringLiteral("#00000B"), QStringLiteral("#00000C"),
        QStringLiteral("#00000D"), QStringLiteral("#00000E"), QStringLiteral("#00000F"), QStringLiteral("#000010"),
        QStringLiteral("#000011"), QStringLiteral("#000012"), QStringLiteral("#000013"), QStringLiteral("#000014"),
        QStringLiteral("#000015"), QStringLiteral("#000016"), QStringLiteral("#000017"), QStringLiteral("#000018"),
        QStringLiteral("#000019"), QStringLiteral("#00001A"), QStringLiteral("#00001B"), QStringLiteral("#00001C"),
        QStringLiteral("#00001D"), QStringLiteral("#00001E"));
    EXPECT_EQ(p.Toolbar, p.Muted);
    EXPECT_EQ(p.AppIconForeground, p.Warning);
    EXPECT_EQ(p.AppIconBackground, p.UpdateIconSurface);
    EXPECT_EQ(p.AppIconBorder, p.UpdateBorder);
    EXPECT_EQ(p.MinimapBackground, p.Hover);
    EXPECT_EQ(p.MinimapViewport, p.Selection);
    // This default is a constant, fully transparent black, not a copy of another member.
    EXPECT_EQ(p.TitleMotif, QStringLiteral("#00000000"));
    EXPECT_EQ(p.TitleGlow, p.Chrome);
    EXPECT_EQ(p.EditorCaret, p.Accent);
    EXPECT_EQ(p.EditorSelectionOutline, p.Accent);
    EXPECT_EQ(p.InactiveEditorSelectionOutline, p.Muted);
    // Changing the source afterwards separates a copy from a reference: Toolbar must still hold
    // the #000008 it was built with.
    p.Muted = QStringLiteral("#FFFFFF");
    EXPECT_EQ(p.Toolbar, QStringLiteral("#000008")) << "a default is a copy, not a link";
}

TEST(FocusThemePalette, ThemeKeysMapToThemesWithFocusAsFallback)
{
    const auto& choices = FocusTheme::ThemeChoices();
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].Label, QStringLiteral("Фокус"));
    EXPECT_EQ(choices[1].Label, QStringLiteral("Неон"));
    EXPECT_EQ(choices[2].Label, QStringLiteral("Vice City"));
    // Keys are matched exactly: the capital in "Neon" or the space in "vice city" is enough to
    // fall back to Focus.
    const std::pair<const char*, AppTheme> cases[] = {{"focus", AppTheme::Focus}, {"neon", AppTheme::Neon},
        {"vice_city", AppTheme::ViceCity}, {"Neon", AppTheme::Focus}, {"", AppTheme::Focus},
        {"vice city", AppTheme::Focus}};
    for (const auto& [key, theme] : cases)
        EXPECT_EQ(FocusTheme::ThemeFromKey(QLatin1String(key)), theme) << key;
}

TEST(FocusThemePalette, ColoursParseWithAlphaFirst)
{
    struct Case
    {
        const char* Hex;
        QColor Expected;
    };
    // Six digits mean opaque; with eight, the first pair is alpha, so #70493052 is alpha 70 with
    // red 49, green 30, blue 52. Digits may be lower case.
    const Case cases[] = {
        {"#1D2227", QColor(0x1D, 0x22, 0x27, 0xFF)},
        {"#70493052", QColor(0x49, 0x30, 0x52, 0x70)},
        {"#00000000", QColor(0, 0, 0, 0)},
        {"#ffd160", QColor(0xFF, 0xD1, 0x60)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FocusTheme::ParseColor(QLatin1String(c.Hex)), c.Expected) << c.Hex;
    // A missing hash, four or seven digits and a non-hex digit all give an invalid colour rather
    // than a guessed one.
    for (const char* bad : {"", "1D2227", "#1D22", "#1D2227F", "#GG0000"})
        EXPECT_FALSE(FocusTheme::ParseColor(QLatin1String(bad)).isValid()) << bad;
}

} // namespace
} // namespace Velkaris::Demo
