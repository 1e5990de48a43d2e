/*
 * Renders the gallery and its dialog under different themes and checks the pixels against the live
 * colours in FocusTheme::State(). Two event filters, installed on the application for a short
 * stretch, count style and paint events to show what a theme switch costs. Ink measures how
 * visible a button's text is, and the last test paints single tabs into an image without any
 * window. The fixture installs the style sheet once and resets the shared theme state around each
 * test, so each test applies the theme and glass values it depends on.
 */
#include "ui/ApplicationStyleSheet.h"
#include "ui/FocusTheme.h"
#include "ThemeGallery.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace Velkaris::Demo {
namespace {

// Counts the events a full style reload would send to widgets.
class RepolishCounter : public QObject
{
public:
    int Count = 0;

protected:
    // Returning false lets the event go on to its receiver, so counting does not change what is
    // counted.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched->isWidgetType() && (event->type() == QEvent::StyleChange || event->type() == QEvent::Polish))
            ++Count;
        return false;
    }
};

// Counts paint events per widget.
class PaintCounter : public QObject
{
public:
    // Keyed by raw pointer, so the map may only be read while the widgets it names are alive.
    std::map<QObject*, int> Paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints[watched];
        return false;
    }
};

// How far the farthest pixel of a rectangle of the image lies from its corner's colour (the
// surface under a flat button): how strongly its text stands out.
int Ink(const QImage& image, const QRect& rect)
{
    // The top left pixel must show bare surface. The result adds up three channels, from 0 to 765:
    // a surface of (20, 20, 20) with a text pixel of (220, 220, 220) gives 600.
    const QColor surface = image.pixelColor(rect.topLeft());
    int strongest = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            strongest = std::max(strongest, std::abs(c.red() - surface.red()) + std::abs(c.green() - surface.green())
                                                + std::abs(c.blue() - surface.blue()));
        }
    return strongest;
}

class ThemeGalleryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The style sheet belongs to the application and not to this suite, so it may already be
        // there, for instance when the suite is repeated.
        if (!ApplicationStyleSheet::IsInstalled())
            ApplicationStyleSheet::Install(*qApp);
    }
    void SetUp() override { FocusTheme::State().ResetForTests(); }
    // Also runs after a failed ASSERT has left the test early, so a theme applied there does not
    // reach later tests.
    void TearDown() override { FocusTheme::State().ResetForTests(); }
};

TEST_F(ThemeGalleryTest, RendersEveryThemeToPng)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
    ASSERT_TRUE(QDir().mkpath(folder));
    ThemeGallery gallery;
    FocusTheme::ApplyGlass(35);
    for (const FocusTheme::ThemeChoice& choice : FocusTheme::ThemeChoices()) {
        const std::string key = choice.Key.toStdString();
        FocusTheme::Apply(choice.Theme);
        // grab() renders the widget without showing it, so no window has to appear for the
        // pictures.
        const QImage galleryImage = gallery.grab().toImage();
        const QImage dialog = gallery.SampleDialog()->grab().toImage();
        ASSERT_FALSE(galleryImage.isNull());
        ASSERT_FALSE(dialog.isNull());
        const QString path = folder + QStringLiteral("/theme-") + choice.Key;
        ASSERT_TRUE(galleryImage.save(path + QStringLiteral(".png"))) << path.toStdString();
        ASSERT_TRUE(dialog.save(path + QStringLiteral("-dialog.png"))) << path.toStdString();

        // The painted surfaces carry this theme's live colours.
        const auto& state = FocusTheme::State();
        EXPECT_EQ(QColor(dialog.pixel(0, dialog.height() / 2)), state.Chrome.Color()) << key << ": frame";
        // Four pixels above the lower edge lies in the bottom margin of the dialog's layout, below
        // the buttons.
        EXPECT_EQ(QColor(dialog.pixel(dialog.width() / 2, dialog.height() - 4)), state.Panel.Color()) << key;
        EXPECT_EQ(QColor(galleryImage.pixel(galleryImage.width() - 4, galleryImage.height() - 4)), state.Chrome.Color())
            << key << ": window background";
        // Row 50 is inside the status band of the gallery's top strip, which starts at 34. A
        // gradient is painted there, so the pixel is only near the first stop, and the check
        // allows a red difference below 24.
        const QColor statusBar = galleryImage.pixel(2, 50);
        EXPECT_LT(std::abs(statusBar.red() - state.DeepGradient.StopColor(0).red()), 24) << key;
    }
}

TEST_F(ThemeGalleryTest, DisabledQuietButtonLooksFadedInEveryTheme)
{
    ThemeGallery gallery;
    FocusTheme::ApplyGlass(100);
    for (const FocusTheme::ThemeChoice& choice : FocusTheme::ThemeChoices()) {
        const std::string key = choice.Key.toStdString();
        FocusTheme::Apply(choice.Theme);
        const QImage image = gallery.grab().toImage();
        const auto* enabled = gallery.findChild<QPushButton*>(QStringLiteral("GalleryQuiet"));
        const auto* disabled = gallery.findChild<QPushButton*>(QStringLiteral("GalleryQuietDisabled"));
        ASSERT_NE(enabled, nullptr);
        ASSERT_NE(disabled, nullptr);
        // The button's place in the gallery is used directly as a place in the image, which holds
        // while one widget unit is one image pixel.
        const QRect on(enabled->mapTo(&gallery, QPoint(0, 0)), enabled->size());
        const QRect off(disabled->mapTo(&gallery, QPoint(0, 0)), disabled->size());
        // Same text, same surface: the disabled one's text is clearly the fainter.
        const int enabledInk = Ink(image, on);
        const int disabledInk = Ink(image, off);
        // Makes sure that the enabled text was drawn at all, so the comparison below has something
        // to measure against.
        EXPECT_GT(enabledInk, 0) << key;
        // Asks for less than 70 percent without dividing: with an enabled ink of 400, the disabled
        // one must stay under 280.
        EXPECT_LT(disabledInk * 10, enabledInk * 7) << key << ": enabled " << enabledInk << ", disabled " << disabledInk;
    }
}

TEST_F(ThemeGalleryTest, SwitchKeepsWidgetsAndDoesNotReloadStyles)
{
    ThemeGallery gallery;
    gallery.show();
    FocusTheme::Apply(AppTheme::Focus);
    // Lets the events of the first show and the first theme run out before counting starts; they
    // would otherwise be taken for the switch's own.
    QCoreApplication::processEvents();
    const QList<QWidget*> before = gallery.findChildren<QWidget*>();
    // A QPointer turns null when its widget is destroyed. The plain list alone could miss a widget
    // replaced by another at the same address.
    QList<QPointer<QWidget>> guarded(before.begin(), before.end());

    RepolishCounter counter;
    qApp->installEventFilter(&counter);
    FocusTheme::Apply(AppTheme::ViceCity);
    QCoreApplication::processEvents();
    FocusTheme::Apply(AppTheme::Neon);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&counter);

    EXPECT_EQ(counter.Count, 0);

    // One switch repaints every widget of the window exactly once.
    PaintCounter paints;
    qApp->installEventFilter(&paints);
    FocusTheme::Apply(AppTheme::Focus);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&paints);
    int painted = 0;
    for (const auto& [widget, count] : paints.Paints) {
        // The sample dialog is a child of the gallery but its own window, so this test leaves it
        // out.
        if (widget->isWidgetType() && static_cast<QWidget*>(widget)->window() == &gallery) {
            EXPECT_EQ(count, 1) << widget->metaObject()->className();
            ++painted;
        }
    }
    // Guards against an empty count, with which the loop above would pass without checking
    // anything.
    EXPECT_GT(painted, 20);
    EXPECT_EQ(gallery.findChildren<QWidget*>(), before);
    for (const QPointer<QWidget>& widget : guarded)
        EXPECT_FALSE(widget.isNull());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), FocusTheme::State().Chrome.Color());
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), FocusTheme::State().Selection.Color());

    // A window made after the switch shows the current colours at once.
    ThemeGallery late;
    // This gallery was built after the last switch, so its dialog can only have taken the colours
    // from the current state.
    const QImage image = late.SampleDialog()->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() - 4)), FocusTheme::State().Panel.Color());
}

TEST_F(ThemeGalleryTest, DocumentTabLooksFollowTheirState)
{
    FocusTheme::Apply(AppTheme::Focus);
    FocusTheme::ApplyGlass(100);
    const auto& state = FocusTheme::State();
    struct Case
    {
        DocumentTabLook Look;
        QColor Surface;
        QColor Foreground;
    };
    // The colours are copied here, so theme and glass must be applied before this point. The third
    // row shows that selected wins over hovered, and the fourth that a tint replaces the panel
    // colour and brings the stronger text colour.
    const Case cases[] = {
        {{false, false, true, {}}, state.GlassPanel.Color(), state.Muted.Color()},
        {{false, true, true, {}}, state.Hover.Color(), state.Text.Color()},
        {{true, true, true, {}}, state.GlassEditor.Color(), state.Text.Color()},
        {{false, false, true, QColor(Qt::red)}, QColor(Qt::red), state.Text.Color()},
    };
    for (const Case& c : cases) {
        QImage image(60, 35, QImage::Format_ARGB32);
        // On a transparent ground the pixel read back keeps the tab's own alpha, which is compared
        // exactly below.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        ApplicationStyleSheet::PaintDocumentTab(painter, image.rect(), c.Look);
        painter.end();
        // The middle of the tab, clear of its edges and of the underline in row 34, the last of
        // the 35 rows.
        const QColor surface = QColor::fromRgba(image.pixel(30, 15));
        // Translucent surfaces go through premultiplied storage: allow one step per channel.
        EXPECT_LE(std::abs(surface.red() - c.Surface.red()), 1);
        EXPECT_LE(std::abs(surface.green() - c.Surface.green()), 1);
        EXPECT_LE(std::abs(surface.blue() - c.Surface.blue()), 1);
        EXPECT_EQ(surface.alpha(), c.Surface.alpha());
        EXPECT_EQ(ApplicationStyleSheet::DocumentTabForeground(c.Look), c.Foreground);
        // The selected tab has its accent underline, the others none.
        const QColor bottom = QColor::fromRgba(image.pixel(30, 34));
        // Comparing two truth values covers both directions: the underline must be there when the
        // tab is selected and must be missing when it is not.
        EXPECT_EQ(bottom == state.Accent.Color(), c.Look.Selected);
    }
}

} // namespace
} // namespace Velkaris::Demo
