/*
 * Checks the look the program's style gives to widgets, by drawing them off screen and comparing
 * single pixels, palettes and reported looks with the live colours of the current theme. The style
 * is installed once for the whole suite, while the theme is shared state that each fixture test
 * sets before it runs and resets afterwards. Style classes are attached to a widget first and the
 * style reads them when it measures or paints. The last test stands apart and looks only at
 * resources built into the program.
 */
#include "ui/ApplicationStyleSheet.h"
#include "ui/ButtonPainter.h"
#include "ui/FocusStyle.h"
#include "ui/FocusTheme.h"
#include "platform/StyleClassList.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QStyleFactory>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace Velkaris::Demo {
namespace {

// Each test starts from the same theme whatever the one before it switched to. The style itself
// stays installed on the application between tests, hence the check before installing it.
class StyleSheetLook : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!ApplicationStyleSheet::IsInstalled())
            ApplicationStyleSheet::Install(*qApp);
    }
    void SetUp() override
    {
        FocusTheme::State().ResetForTests();
        FocusTheme::Apply(AppTheme::ViceCity); // the palette where most colours differ
    }
    void TearDown() override { FocusTheme::State().ResetForTests(); }
};

// No makes a button that cannot be checked; Off and On make a checkable one in that state.
enum class Toggle { No, Off, On };

template <typename Button>
std::unique_ptr<QWidget> Classed(std::initializer_list<QString> classes, Toggle toggle = Toggle::No,
    const QString& text = QStringLiteral("Кнопка"))
{
    auto button = std::make_unique<Button>();
    button->setText(text);
    // The order matters: setChecked is ignored on a button that is not checkable yet.
    button->setCheckable(toggle != Toggle::No);
    button->setChecked(toggle == Toggle::On);
    for (const QString& styleClass : classes)
        StyleClasses::Add(button.get(), styleClass);
    // The size is taken after the text and classes are set, because both can change the hint. The
    // button is never shown by this helper; grabbing it renders it without a window.
    button->resize(button->sizeHint());
    return button;
}

TEST_F(StyleSheetLook, ClassedButtonsPaintTheirLiveSurface)
{
    const auto& s = FocusTheme::State();
    struct Case
    {
        const char* Name;
        std::function<std::unique_ptr<QWidget>()> Make;
        // A reference to the live brush, so the colour is read when the pixel is compared and
        // belongs to the theme in force then.
        const LiveBrush& Surface;
    };
    // The outline button with the danger class must take the danger surface and not the panel
    // colour of the outline class alone. The transparent row has no fill of its own, so the chrome
    // colour is expected to show through.
    const Case cases[] = {
        {"focus-primary", [] { return Classed<QPushButton>({StyleClass::FocusPrimary}); }, s.Selection},
        {"focus-outline", [] { return Classed<QPushButton>({StyleClass::FocusOutline}); }, s.Panel},
        {"focus-danger", [] { return Classed<QPushButton>({StyleClass::FocusOutline, StyleClass::FocusDanger}); }, s.DangerSurface},
        {"focus-quiet (transparent)", [] { return Classed<QPushButton>({StyleClass::FocusQuiet}); }, s.Chrome},
        {"search-command", [] { return Classed<QPushButton>({StyleClass::SearchCommand}); }, s.Field},
        {"search-primary", [] { return Classed<QPushButton>({StyleClass::SearchPrimary}); }, s.Hover},
        {"search-option", [] { return Classed<QToolButton>({StyleClass::SearchOption}, Toggle::Off); }, s.Chrome},
        {"search-option checked", [] { return Classed<QToolButton>({StyleClass::SearchOption}, Toggle::On); }, s.Selection},
        {"focus-icon checked", [] { return Classed<QToolButton>({StyleClass::FocusIcon}, Toggle::On); }, s.Selection},
        {"workspace-swatch", [] { return Classed<QPushButton>({StyleClass::WorkspaceSwatch}, Toggle::Off, {}); }, s.Chrome},
        {"workspace-swatch checked", [] { return Classed<QPushButton>({StyleClass::WorkspaceSwatch}, Toggle::On, {}); },
            s.Hover},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<QWidget> widget = c.Make();
        const QImage image = widget->grab().toImage();
        // The sample lies near the left edge at half height, away from the middle where the text
        // is. An image 30 pixels wide, such as a swatch, is read at x = 8, a wider one at x = 5.
        const QColor sample = image.pixel(image.width() > 30 ? 5 : 8, image.height() / 2);
        EXPECT_EQ(sample, c.Surface.Color()) << c.Name << ": " << sample.name().toStdString();
    }
    // Fixed geometry of the caption and swatch classes.
    const std::unique_ptr<QWidget> caption = Classed<QPushButton>({StyleClass::FocusCaption}, Toggle::No, {});
    // Equal minimum and maximum widths mean that a layout can neither stretch nor squeeze the
    // caption button.
    EXPECT_EQ(caption->minimumWidth(), 46);
    EXPECT_EQ(caption->maximumWidth(), 46);
    EXPECT_GE(caption->sizeHint().height(), 36);
    // The helper resizes to the size hint, so 30 by 30 is what the style yields for an empty
    // swatch.
    EXPECT_EQ(Classed<QPushButton>({StyleClass::WorkspaceSwatch})->size(), QSize(30, 30));
}

// Fusion, counting the standard icons asked of it.
class CountingStyle : public QProxyStyle
{
public:
    CountingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
        ++Asked;
        return QProxyStyle::standardIcon(which, option, widget);
    }
    // Counted inside a const override, hence mutable. The test reads it through a plain pointer
    // that stays valid as long as the style owning the object.
    mutable int Asked = 0;
};

TEST_F(StyleSheetLook, ToolbarExtensionArrowsAreTheBaseStylesWhenDrawn)
{
    // The arrows are read from their files only when first drawn: the program's style hands
    // out an icon without asking its base style, which is asked at the first pixmap only.
    ASSERT_NE(dynamic_cast<FocusStyle*>(qApp->style()), nullptr) << "the program's style is in force";
    // Each arrow gets a fresh style and counter, so a picture kept from the first arrow cannot
    // hide a request made for the second.
    for (const QStyle::StandardPixmap which : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        FocusStyle style;
        auto* counting = new CountingStyle; // the proxy takes it over
        style.setBaseStyle(counting);
        const QIcon icon = style.standardIcon(which, nullptr, nullptr);
        EXPECT_EQ(counting->Asked, 0) << "read before it is drawn";
        const QImage drawn = icon.pixmap(QSize(16, 16)).toImage();
        EXPECT_EQ(counting->Asked, 1);
        (void)icon.pixmap(QSize(32, 32));
        // The second pixmap has another size and still causes no new request: the base icon is
        // kept whole, not once per size.
        EXPECT_EQ(counting->Asked, 1) << "read once";
        EXPECT_FALSE(drawn.isNull());
    }

    // Drawn, they look as the base style's own, in every size and mode.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(fusion);
    for (const QStyle::StandardPixmap which : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        const QIcon ours = qApp->style()->standardIcon(which);
        const QIcon base = fusion->standardIcon(which);
        EXPECT_FALSE(ours.isNull());
        // The sizes are compared before the pixmaps because an icon that defers its reading still
        // has to answer this as the real one would.
        EXPECT_EQ(ours.availableSizes(), base.availableSizes());
        // Three sizes in two modes make six comparisons for each arrow. Disabled is included
        // because it is usually derived from the normal picture.
        for (const int size : {8, 16, 32})
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled})
                EXPECT_EQ(ours.pixmap(QSize(size, size), mode).toImage(), base.pixmap(QSize(size, size), mode).toImage())
                    << int(which) << " " << size << " " << int(mode);
        // A copy draws the same.
        const QIcon copy = ours; // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_EQ(copy.pixmap(QSize(16, 16)).toImage(), base.pixmap(QSize(16, 16)).toImage());
    }
    // The menu bar's overflow button carries such an arrow.
    QMenuBar bar;
    // The overflow button is a private child of the menu bar with no accessor, so it is found by
    // the object name Qt gives it; the assertion below stops the test if that name is not there.
    auto* extension = bar.findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->icon().pixmap(QSize(16, 16)).toImage(),
              fusion->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(QSize(16, 16)).toImage());
}

TEST_F(StyleSheetLook, FocusedButtonsShowAnAccentOutline)
{
    const auto& s = FocusTheme::State();
    // The danger class is paired with the outline class, as in the painting test, and the other
    // entries stand alone.
    const std::initializer_list<QString> classes[] = {
        {StyleClass::FocusPrimary}, {StyleClass::FocusOutline}, {StyleClass::FocusOutline, StyleClass::FocusDanger},
        {StyleClass::FocusQuiet}, {StyleClass::SearchCommand}, {StyleClass::FocusIcon}};
    for (const auto& list : classes) {
        const std::unique_ptr<QWidget> button = Classed<QPushButton>(list);
        const QString name = QStringList(list).join(u' ');
        // The state flags are passed in directly, so focus can be examined without showing a
        // window or moving the real focus.
        const auto idle = ButtonPainter::LookOf(button.get(), QStyle::State_Enabled);
        const auto focused = ButtonPainter::LookOf(button.get(), QStyle::State_Enabled | QStyle::State_HasFocus);
        ASSERT_TRUE(idle && focused) << name.toStdString();
        // The idle border must differ from the accent; otherwise the focused check below would
        // pass without focus changing anything.
        EXPECT_NE(idle->Border, s.Accent.Color()) << name.toStdString();
        EXPECT_EQ(focused->Border, s.Accent.Color()) << name.toStdString();
        EXPECT_GE(focused->BorderWidth, 2.0) << name.toStdString();
        // Focus may change the outline only, so the fill has to stay the same.
        EXPECT_EQ(focused->Background, idle->Background) << name.toStdString();
    }
    const std::unique_ptr<QWidget> caption = Classed<QPushButton>({StyleClass::FocusCaption}, Toggle::No, {});
    // The caption button is the exception: even with focus it has no border.
    EXPECT_EQ(ButtonPainter::LookOf(caption.get(), QStyle::State_Enabled | QStyle::State_HasFocus)->BorderWidth, 0);
}

TEST_F(StyleSheetLook, ClassesFromAnyLibraryReachTheStyleAndRemovalRestoresTheLook)
{
    // The editor control sets its classes through the platform's list, without the ui
    // library; the style must see them as its own.
    const auto& s = FocusTheme::State();
    QPushButton button(QStringLiteral("Кнопка"));
    button.resize(button.sizeHint());
    // Every call draws the button anew, so the three readings show the look before the class, with
    // it and after its removal.
    const auto surface = [&button] {
        const QImage image = button.grab().toImage();
        return QColor(image.pixel(5, image.height() / 2));
    };
    const QColor plain = surface();
    // If the plain surface already had the selection colour, the later comparison would prove
    // nothing.
    ASSERT_NE(plain, s.Selection.Color());

    // The class is set through the platform's list and read through the ui one, and below it is
    // removed the other way round, so both have to work on the same stored data.
    Platform::StyleClassList::Set(&button, StyleClass::FocusPrimary, true);
    EXPECT_TRUE(StyleClasses::Has(&button, StyleClass::FocusPrimary));
    EXPECT_EQ(surface(), s.Selection.Color());

    StyleClasses::Remove(&button, StyleClass::FocusPrimary);
    EXPECT_FALSE(Platform::StyleClassList::Has(&button, StyleClass::FocusPrimary));
    EXPECT_EQ(surface(), plain);

    // A log editor that loses its class leaves the list of recoloured editors.
    QPlainTextEdit editor;
    StyleClasses::Add(&editor, StyleClass::FocusLogEditor);
    // Polishing is when a style prepares a widget; it is forced here because the editor is never
    // shown.
    editor.ensurePolished();
    StyleClasses::Remove(&editor, StyleClass::FocusLogEditor);
    // The colour is taken after the class is removed and before the theme changes, so an editor
    // still on the list would be recoloured by the switch and fail the comparison.
    const QColor before = editor.palette().color(QPalette::Base);
    FocusTheme::Apply(AppTheme::Neon);
    EXPECT_EQ(editor.palette().color(QPalette::Base), before);
}

TEST_F(StyleSheetLook, CheckBoxesFollowTheirState)
{
    const auto& s = FocusTheme::State();
    struct Case
    {
        Qt::CheckState State;
        bool Enabled;
        const LiveBrush& Fill;
    };
    // A partly checked box is filled like a checked one, and a disabled one goes back to the field
    // colour even when checked.
    const Case cases[] = {
        {Qt::Unchecked, true, s.Field},
        {Qt::Checked, true, s.Selection},
        {Qt::PartiallyChecked, true, s.Selection},
        {Qt::Checked, false, s.Field},
    };
    for (const Case& c : cases) {
        QCheckBox box(QStringLiteral("Флажок"));
        box.setTristate(true);
        box.setCheckState(c.State);
        box.setEnabled(c.Enabled);
        box.resize(box.sizeHint());
        const QImage image = box.grab().toImage();
        QStyleOptionButton option;
        option.initFrom(&box);
        // The style itself is asked where the indicator lies, so the test does not depend on its
        // size or margins.
        const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        // Five pixels up and left of the centre is still inside the box but off the middle, where
        // the mark is drawn. An indicator of 16 by 16 at (0, 2) has its centre at (7, 9) and is
        // read at (2, 4).
        const QColor sample = image.pixel(indicator.center().x() - 5, indicator.center().y() - 5);
        EXPECT_EQ(sample, c.Fill.Color()) << int(c.State) << " enabled " << c.Enabled;
    }
}

TEST_F(StyleSheetLook, LogEditorKeepsItsOwnPaletteAcrossSwitches)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Neither widget has a parent yet; adding them to the layout gives them to the window, which
    // deletes them when the test ends.
    auto* editor = new QPlainTextEdit;
    auto* other = new QLineEdit;
    StyleClasses::Add(editor, StyleClass::FocusLogEditor);
    layout->addWidget(editor);
    layout->addWidget(other);
    // The window is not shown yet, so polishing is forced to let the palette be checked before any
    // focus change.
    editor->ensurePolished();
    const auto& s = FocusTheme::State();
    EXPECT_EQ(editor->palette().color(QPalette::Base), s.Editor.Color());
    EXPECT_EQ(editor->palette().color(QPalette::Highlight), s.InactiveEditorSelection.Color());
    EXPECT_EQ(editor->frameShape(), QFrame::NoFrame);

    FocusTheme::Apply(AppTheme::Neon);
    // Fixed numbers are used here and not the live brushes, so the check also fails if the switch
    // leaves both the brushes and the editor at the old theme.
    EXPECT_EQ(editor->palette().color(QPalette::Base), QColor(0x10, 0x14, 0x26));
    EXPECT_EQ(editor->palette().color(QPalette::Highlight), QColor(0x1A, 0x24, 0x38));

    // The selection follows real focus changes, which only the editor's own watcher sees.
    window.show();
    QApplication::setActiveWindow(&window);
    // Qt gives a widget keyboard focus only in the active window, so without this wait the focus
    // checks below could not hold.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Both colours are read after the switch to Neon, and they must differ or the focus checks
    // could not tell one state from the other.
    const QColor focused = s.EditorSelection.Color();
    const QColor unfocused = s.InactiveEditorSelection.Color();
    ASSERT_NE(focused, unfocused);
    // Focus starts on the other field, so that giving it to the editor is a real change and
    // produces an event. Going there and back checks both directions, and the base colour must not
    // move with it.
    other->setFocus();
    EXPECT_EQ(editor->palette().color(QPalette::Highlight), unfocused);
    editor->setFocus();
    ASSERT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->palette().color(QPalette::Highlight), focused);
    EXPECT_EQ(editor->palette().color(QPalette::Base), QColor(0x10, 0x14, 0x26));
    other->setFocus();
    EXPECT_EQ(editor->palette().color(QPalette::Highlight), unfocused);

    // A focus event the editor does not actually hold changes nothing.
    QFocusEvent focusIn(QEvent::FocusIn);
    // The other field still has the focus, so hasFocus on the editor is false although the event
    // says otherwise. The highlight has to follow the actual focus and not the event alone.
    QCoreApplication::sendEvent(editor, &focusIn);
    EXPECT_EQ(editor->palette().color(QPalette::Highlight), unfocused);
}

TEST_F(StyleSheetLook, ApplicationPaletteFollowsTheLiveBrushes)
{
    const auto& s = FocusTheme::State();
    // The palette is read after the fixture has applied its theme, so these comparisons show that
    // a theme switch reaches the application palette and not just the brushes.
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Window), s.Chrome.Color());
    EXPECT_EQ(palette.color(QPalette::Base), s.Field.Color());
    EXPECT_EQ(palette.color(QPalette::WindowText), s.Text.Color());
    EXPECT_EQ(palette.color(QPalette::Highlight), s.Selection.Color());
    EXPECT_EQ(palette.color(QPalette::PlaceholderText), s.Muted.Color());
    EXPECT_EQ(palette.color(QPalette::Mid), s.Border.Color());
}

TEST(ApplicationAssets, IconAndFontLicenceAreCompiledIn)
{
    const QIcon icon = ApplicationStyleSheet::AppIcon();
    ASSERT_FALSE(icon.isNull());
    // Of the 64 by 64 picture the centre must be painted, while the pixel at the very corner must
    // be fully transparent.
    const QImage image = icon.pixmap(64, 64).toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(qAlpha(image.pixel(32, 32)), 0);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "rounded corners";
    // A path starting with ":/" is read from the resources linked into the program, so this passes
    // without any file installed beside it.
    QFile licence(QStringLiteral(":/velkaris/Fonts/JetBrainsMono-LICENSE.txt"));
    ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
    EXPECT_TRUE(licence.readAll().contains("Apache License"));
}

} // namespace
} // namespace Velkaris::Demo
