#include "ui/FocusTheme.h"

#include <gtest/gtest.h>

#include <QColor>

namespace Velkaris::Demo {
namespace {

using Palette = FocusTheme::Palette;

struct PaletteRow
{
    int Number;
    const char* Name;
    QString Palette::*Member;
    const char* Focus;
    const char* Neon;
    const char* ViceCity;
};

// Every member of the three palettes, in declared order.
const PaletteRow kRows[] = {
    {1, "Chrome", &Palette::Chrome, "#1D2227", "#090B15", "#15121E"},
    {2, "Deep", &Palette::Deep, "#181C21", "#070912", "#120F1A"},
    {3, "Editor", &Palette::Editor, "#303841", "#101426", "#191524"},
    {4, "Panel", &Palette::Panel, "#252C33", "#171B2D", "#221B30"},
    {5, "Field", &Palette::Field, "#20262C", "#0D1120", "#201A2D"},
    {6, "Border", &Palette::Border, "#414B54", "#33405D", "#4A3659"},
    {7, "Text", &Palette::Text, "#D8DEE9", "#E9F6FF", "#E8DEF3"},
    {8, "Muted", &Palette::Muted, "#A6B0BC", "#A4B4D0", "#B9AACA"},
    {9, "Gutter", &Palette::Gutter, "#96A1AE", "#7888AA", "#9886AE"},
    {10, "Accent", &Palette::Accent, "#CCC6C6", "#22E6FF", "#FF62AD"},
    {11, "AccentHover", &Palette::AccentHover, "#DBD6D6", "#75F2FF", "#FF91C5"},
    {12, "Hover", &Palette::Hover, "#2C343C", "#202D49", "#2D233D"},
    {13, "Selection", &Palette::Selection, "#444D58", "#284468", "#493052"},
    {14, "Match", &Palette::Match, "#66502A", "#1D4055", "#264A45"},
    {15, "CurrentMatch", &Palette::CurrentMatch, "#785A29", "#4C5B24", "#315B53"},
    {16, "Warning", &Palette::Warning, "#E5BD85", "#FFD166", "#FFD08F"},
    {17, "Danger", &Palette::Danger, "#F0A09D", "#FF5C91", "#FF829C"},
    {18, "DangerSurface", &Palette::DangerSurface, "#4A3033", "#48233D", "#3B1E32"},
    {19, "Success", &Palette::Success, "#B3CEB4", "#66F5C8", "#89E0CD"},
    {20, "Link", &Palette::Link, "#72C7E6", "#76CFFF", "#69E0D6"},
    {21, "UpdateSurface", &Palette::UpdateSurface, "#342E28", "#262047", "#2F213C"},
    {22, "UpdateBorder", &Palette::UpdateBorder, "#6B5742", "#5E4F91", "#825478"},
    {23, "UpdateIconSurface", &Palette::UpdateIconSurface, "#47392C", "#37275D", "#382541"},
    {24, "UpdateText", &Palette::UpdateText, "#F3E4D2", "#F0E9FF", "#F5DFEC"},
    {25, "JsonKey", &Palette::JsonKey, "#AEC9E1", "#8CDFFF", "#FF83BC"},
    {26, "JsonString", &Palette::JsonString, "#BDD3AA", "#82F2D2", "#89E0CD"},
    {27, "JsonNumber", &Palette::JsonNumber, "#E5BD85", "#FFD166", "#FFD08F"},
    {28, "JsonLiteral", &Palette::JsonLiteral, "#CDB9E1", "#FF7DB8", "#B6A4F4"},
    {29, "MatchMarker", &Palette::MatchMarker, "#DDA841", "#56D1F0", "#6ACCB2"},
    {30, "CurrentMatchMarker", &Palette::CurrentMatchMarker, "#FFD160", "#DBFA75", "#98F5D5"},
    {31, "Toolbar", &Palette::Toolbar, "#A6B0BC", "#A4B4D0", "#69E0D6"},
    {32, "AppIconForeground", &Palette::AppIconForeground, "#E5BD85", "#FFD166", "#69E0D6"},
    {33, "AppIconBackground", &Palette::AppIconBackground, "#47392C", "#37275D", "#221B30"},
    {34, "AppIconBorder", &Palette::AppIconBorder, "#6B5742", "#5E4F91", "#FF62AD"},
    {35, "StatusBorder", &Palette::StatusBorder, "#414B54", "#33405D", "#69E0D6"},
    {36, "ActionBorder", &Palette::ActionBorder, "#414B54", "#33405D", "#69E0D6"},
    {37, "MinimapBackground", &Palette::MinimapBackground, "#2C343C", "#202D49", "#171321"},
    {38, "MinimapViewport", &Palette::MinimapViewport, "#444D58", "#284468", "#70493052"},
    {39, "DocumentMinimapInk", &Palette::DocumentMinimapInk, "#A6B0BC", "#A4B4D0", "#927AA8"},
    {40, "LogMinimapInk", &Palette::LogMinimapInk, "#A6B0BC", "#A4B4D0", "#927AA8"},
    {41, "TitleMotif", &Palette::TitleMotif, "#00000000", "#00000000", "#191321"},
    {42, "TitleGlow", &Palette::TitleGlow, "#1D2227", "#090B15", "#4F2349"},
    {43, "EditorCaret", &Palette::EditorCaret, "#F2F7FF", "#71F2FF", "#FF9BC8"},
    {44, "EditorSelection", &Palette::EditorSelection, "#384857", "#192D46", "#36263E"},
    {45, "EditorSelectionOutline", &Palette::EditorSelectionOutline, "#93BFE0", "#6CDFF6", "#EAA4CE"},
    {46, "InactiveEditorSelection", &Palette::InactiveEditorSelection, "#35404B", "#1A2438", "#2C2236"},
    {47, "InactiveEditorSelectionOutline", &Palette::InactiveEditorSelectionOutline, "#758B9F", "#6387A6", "#AA7B9F"},
};

TEST(FocusThemePalette, TableHoldsEveryMemberOfTheThreePalettes)
{
    ASSERT_EQ(FocusTheme::Palettes().size(), 3u);
    ASSERT_EQ(std::size(kRows), 47u);
    const Palette& focus = FocusTheme::Palettes().at(AppTheme::Focus);
    const Palette& neon = FocusTheme::Palettes().at(AppTheme::Neon);
    const Palette& vice = FocusTheme::Palettes().at(AppTheme::ViceCity);
    for (const PaletteRow& row : kRows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(focus.*row.Member, QLatin1String(row.Focus));
        EXPECT_EQ(neon.*row.Member, QLatin1String(row.Neon));
        EXPECT_EQ(vice.*row.Member, QLatin1String(row.ViceCity));
        for (const char* hex : {row.Focus, row.Neon, row.ViceCity})
            EXPECT_TRUE(FocusTheme::ParseColor(QLatin1String(hex)).isValid()) << hex;
    }
}

TEST(FocusThemePalette, UnknownThemeFallsBackToFocus)
{
    const Palette& focus = FocusTheme::Palettes().at(AppTheme::Focus);
    for (int value : {-1, 3, 42})
        EXPECT_EQ(&FocusTheme::PaletteOf(AppTheme(value)), &focus) << value;
    EXPECT_EQ(&FocusTheme::PaletteOf(AppTheme::Neon), &FocusTheme::Palettes().at(AppTheme::Neon));
}

TEST(FocusThemePalette, DefaultsAreCopiesAndEqualityCoversEveryMember)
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
    EXPECT_EQ(p.TitleMotif, QStringLiteral("#00000000"));
    EXPECT_EQ(p.TitleGlow, p.Chrome);
    EXPECT_EQ(p.EditorCaret, p.Accent);
    EXPECT_EQ(p.EditorSelectionOutline, p.Accent);
    EXPECT_EQ(p.InactiveEditorSelectionOutline, p.Muted);
    p.Muted = QStringLiteral("#FFFFFF");
    EXPECT_EQ(p.Toolbar, QStringLiteral("#000008")) << "a default is a copy, not a link";

    for (const PaletteRow& row : kRows) {
        Palette changed = p;
        EXPECT_EQ(changed, p);
        changed.*row.Member += QLatin1Char('0');
        EXPECT_NE(changed, p) << row.Name;
    }
}

TEST(FocusThemePalette, ThemeKeysMapToThemesWithFocusAsFallback)
{
    const auto& choices = FocusTheme::ThemeChoices();
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].Label, QStringLiteral("Фокус"));
    EXPECT_EQ(choices[1].Label, QStringLiteral("Неон"));
    EXPECT_EQ(choices[2].Label, QStringLiteral("Vice City"));
    const std::pair<const char*, AppTheme> cases[] = {{"focus", AppTheme::Focus}, {"neon", AppTheme::Neon},
        {"vice_city", AppTheme::ViceCity}, {"Neon", AppTheme::Focus}, {"", AppTheme::Focus},
        {"vice city", AppTheme::Focus}};
    for (const auto& [key, theme] : cases)
        EXPECT_EQ(FocusTheme::ThemeFromKey(QLatin1String(key)), theme) << key;
}

TEST(FocusThemePalette, PrintableFormListsMembersInOrder)
{
    const QString text = FocusTheme::Palettes().at(AppTheme::Focus).ToString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Palette { Chrome = #1D2227, Deep = #181C21, "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("InactiveEditorSelectionOutline = #758B9F }"))) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral(" = ")), 47);
}

TEST(FocusThemePalette, ColoursParseWithAlphaFirst)
{
    struct Case
    {
        const char* Hex;
        QColor Expected;
    };
    const Case cases[] = {
        {"#1D2227", QColor(0x1D, 0x22, 0x27, 0xFF)},
        {"#70493052", QColor(0x49, 0x30, 0x52, 0x70)},
        {"#00000000", QColor(0, 0, 0, 0)},
        {"#ffd160", QColor(0xFF, 0xD1, 0x60)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FocusTheme::ParseColor(QLatin1String(c.Hex)), c.Expected) << c.Hex;
    for (const char* bad : {"", "1D2227", "#1D22", "#1D2227F", "#GG0000"})
        EXPECT_FALSE(FocusTheme::ParseColor(QLatin1String(bad)).isValid()) << bad;
    // Only these two colours of all palettes carry an alpha.
    int translucent = 0;
    for (const auto& [theme, palette] : FocusTheme::Palettes())
        for (const PaletteRow& row : kRows)
            translucent += FocusTheme::ParseColor(palette.*row.Member).alpha() != 255;
    EXPECT_EQ(translucent, 3); // TitleMotif of Focus and Neon, MinimapViewport of ViceCity
}

} // namespace
} // namespace Velkaris::Demo
