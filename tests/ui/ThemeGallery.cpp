/*
 * Builds a window of sample widgets, each put in a fixed state and given a style class or control
 * theme, so that one grab of the window shows the whole look. Two small widgets paint tabs and
 * chrome by hand, reading FocusTheme::State() at each paint, so a theme switch shows at their next
 * repaint. The helper functions make single styled controls, and the constructor stacks them in a
 * grid under the chrome strip and the menu. The sample dialog is made last, as a child that is a
 * window of its own. ThemeGalleryTest finds some widgets by object name and reads pixels at fixed
 * places, so names, margins and the top strip's layout matter to it.
 */
#include "ThemeGallery.h"

#include "ui/ApplicationStyleSheet.h"
#include "ui/DialogWindowChrome.h"
#include "ui/FocusTheme.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace Velkaris::Demo {

namespace {

// A strip of document tabs in fixed states (selected, hovered, tinted, disabled) over the
// tab bar's chrome gradient, painted the way the tab strip paints them.
class DocumentTabPreview : public QWidget
{
public:
    explicit DocumentTabPreview(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("GalleryTabPreview"));
        // The height is the tabs' top offset of 2 plus their height of 35.
        setMinimumSize(560, 37);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        auto& state = FocusTheme::State();
        // The gradient goes down first, because translucent tab colours blend with what lies
        // beneath them.
        painter.fillRect(rect(), state.ChromeGradient.ToGradient(QRectF(rect())));
        struct Sample
        {
            QString Title;
            DocumentTabLook Look;
        };
        // The braces give selected, hovered, enabled and tint, in that order. An empty last entry
        // is an invalid QColor, which stands for no tint.
        const Sample samples[] = {
            {QStringLiteral("выбрана.txt"), {true, false, true, {}}},
            {QStringLiteral("под указателем.log"), {false, true, true, {}}},
            {QStringLiteral("с цветом.json"), {false, false, true, QColor(0x3A, 0x8F, 0x5C, 0x66)}},
            {QStringLiteral("недоступна.md"), {false, false, false, {}}},
            {QStringLiteral("обычная.txt"), {false, false, true, {}}},
        };
        int x = 8;
        for (const Sample& sample : samples) {
            // The text starts 9 units in and its box ends 3 before the right edge, which leaves 12
            // spare after the title. A title 60 wide gives a tab of 84 and a text box of 72.
            const int width = fontMetrics().horizontalAdvance(sample.Title) + 9 + 12 + 3;
            const QRect tab(x, 2, width, 35);
            // Pairs with the restore below. Without it the opacity of the disabled sample would
            // carry over to the samples after it.
            painter.save();
            if (!sample.Look.Enabled)
                painter.setOpacity(0.55);
            ApplicationStyleSheet::PaintDocumentTab(painter, tab, sample.Look);
            painter.setPen(ApplicationStyleSheet::DocumentTabForeground(sample.Look));
            painter.drawText(tab.adjusted(9, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft, sample.Title);
            painter.restore();
            // The next tab starts where this one ends, so the tabs touch without a gap.
            x += width;
        }
    }
};

// Swatches of the chrome objects: title gradient, status-bar gradient, accent glow.
class ChromePreview : public QWidget
{
public:
    explicit ChromePreview(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("GalleryChromePreview"));
        // The title band takes rows 0 to 29, a gap of 4 follows, and the status band takes 34 to
        // 57, which makes 58.
        setMinimumSize(560, 58);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        auto& state = FocusTheme::State();
        const QRect title(0, 0, width(), 30);
        painter.fillRect(title, state.TitleGradient.ToGradient(QRectF(title)));
        // Drawn after the gradient, so that the glow covers its top row. The status border below
        // is laid over its band in the same way.
        painter.fillRect(QRect(0, 0, width(), 1), state.AccentGlow.Color());
        painter.setPen(state.Text.Color());
        painter.drawText(title.adjusted(12, 0, 0, 0), Qt::AlignVCenter, QStringLiteral("Velkaris"));
        const QRect status(0, 34, width(), 24);
        painter.fillRect(status, state.DeepGradient.ToGradient(QRectF(status)));
        painter.fillRect(QRect(0, 34, width(), 1), state.StatusBorder.Color());
        painter.setPen(state.Muted.Color());
        painter.drawText(status.adjusted(12, 0, 0, 0), Qt::AlignVCenter, QStringLiteral("Стр 12, стб 4   UTF-8   LF"));
    }
};

QLabel* Heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // The font is a copy of the label's own with only the weight changed, so the headings keep the
    // family and size in force when they are made.
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// Several classes may be combined on one button, as the outline and danger pair is below. The
// parent owns the button, so callers may drop the pointer.
QPushButton* ClassedButton(const QString& text, std::initializer_list<QString> classes, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    for (const QString& styleClass : classes)
        StyleClasses::Add(button, styleClass);
    return button;
}

// An empty key sets no control theme and so shows the bar as the general style draws it. The
// length is fixed only along the bar's direction; the thickness is left to the style.
QScrollBar* ScrollSample(Qt::Orientation orientation, const QString& key, int length, QWidget* parent)
{
    auto* bar = new QScrollBar(orientation, parent);
    if (!key.isEmpty())
        ApplicationStyleSheet::SetControlTheme(bar, key);
    bar->setRange(0, 100);
    bar->setPageStep(30);
    // With a range of 0 to 100 this position is away from both ends, so the rail can be seen on
    // either side of the thumb.
    bar->setValue(35);
    if (orientation == Qt::Vertical)
        bar->setFixedHeight(length);
    else
        bar->setFixedWidth(length);
    return bar;
}

// The owner becomes the Qt parent and destroys the dialog. It is never shown here; a test can
// still render it with grab().
QDialog* BuildSampleDialog(QWidget* owner)
{
    auto* dialog = new QDialog(owner);
    dialog->setObjectName(QStringLiteral("GallerySampleDialog"));
    dialog->setWindowTitle(QStringLiteral("Сохранить изменения?"));
    auto* layout = new QVBoxLayout(dialog);
    // The bottom margin of 16 keeps the buttons off the strip near the lower edge, where
    // ThemeGalleryTest reads the panel colour.
    layout->setContentsMargins(18, 14, 18, 16);
    layout->setSpacing(12);
    auto* message = new QLabel(QStringLiteral("Файл «заметки.txt» изменён. Сохранить изменения перед закрытием?"), dialog);
    message->setWordWrap(true);
    layout->addWidget(message);
    auto* name = new QLineEdit(QStringLiteral("заметки.txt"), dialog);
    layout->addWidget(name);
    auto* remember = new QCheckBox(QStringLiteral("Больше не спрашивать"), dialog);
    layout->addWidget(remember);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    // The stretch comes before the buttons and takes the spare width, so they sit at the right.
    buttons->addStretch(1);
    buttons->addWidget(ClassedButton(QStringLiteral("Не сохранять"), {StyleClass::FocusOutline, StyleClass::FocusDanger}, dialog));
    buttons->addWidget(ClassedButton(QStringLiteral("Отмена"), {StyleClass::FocusOutline}, dialog));
    buttons->addWidget(ClassedButton(QStringLiteral("Сохранить"), {StyleClass::FocusPrimary}, dialog));
    layout->addLayout(buttons);
    dialog->resize(460, 210);
    DialogWindowChrome::Apply(dialog);
    return dialog;
}

} // namespace

ThemeGallery::ThemeGallery(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ThemeGallery"));
    setWindowTitle(QStringLiteral("Velkaris: оформление"));
    auto* layout = new QVBoxLayout(this);
    // With no margin at the sides or top, the chrome strip reaches the window's edges, and the
    // test's pixel at (2, 50) falls in its status band. The 12 units at the bottom stay bare, and
    // there the test reads the window background.
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(10);

    auto* chrome = new ChromePreview(this);
    layout->addWidget(chrome);

    auto* menu = new QMenuBar(this);
    StyleClasses::Add(menu, StyleClass::FocusMenu);
    menu->addMenu(QStringLiteral("Файл"));
    menu->addMenu(QStringLiteral("Правка"));
    menu->addMenu(QStringLiteral("Вид"));
    menu->addMenu(QStringLiteral("Справка"));
    layout->addWidget(menu);

    auto* body = new QGridLayout();
    body->setContentsMargins(14, 0, 14, 0);
    body->setHorizontalSpacing(12);
    body->setVerticalSpacing(8);
    layout->addLayout(body);
    // The next free grid row. Each use adds one, so a section can be inserted without renumbering
    // those after it.
    int row = 0;

    body->addWidget(Heading(QStringLiteral("Кнопки"), this), row++, 0, 1, 2);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addWidget(ClassedButton(QStringLiteral("Сохранить"), {StyleClass::FocusPrimary}, this));
    actions->addWidget(ClassedButton(QStringLiteral("Отмена"), {StyleClass::FocusOutline}, this));
    actions->addWidget(ClassedButton(QStringLiteral("Удалить"), {StyleClass::FocusOutline, StyleClass::FocusDanger}, this));
    // This button and the disabled one after it must keep the same text and class, because the
    // test compares how strongly their texts stand out. It looks both up by object name.
    QPushButton* quiet = ClassedButton(QStringLiteral("Подробнее"), {StyleClass::FocusQuiet}, this);
    quiet->setObjectName(QStringLiteral("GalleryQuiet"));
    actions->addWidget(quiet);
    QPushButton* quietOff = ClassedButton(QStringLiteral("Подробнее"), {StyleClass::FocusQuiet}, this);
    quietOff->setObjectName(QStringLiteral("GalleryQuietDisabled"));
    quietOff->setEnabled(false);
    actions->addWidget(quietOff);
    auto* icon = new QToolButton(this);
    icon->setText(QStringLiteral("≡"));
    StyleClasses::Add(icon, StyleClass::FocusIcon);
    actions->addWidget(icon);
    auto* iconOn = new QToolButton(this);
    iconOn->setText(QStringLiteral("¶"));
    // Checkable has to come first: Qt ignores setChecked on a button that is not checkable.
    iconOn->setCheckable(true);
    iconOn->setChecked(true);
    StyleClasses::Add(iconOn, StyleClass::FocusIcon);
    actions->addWidget(iconOn);
    // Checked and disabled at once, a combination the style has to resolve and the two icons
    // before it do not show.
    auto* iconOnOff = new QToolButton(this);
    iconOnOff->setText(QStringLiteral("¶"));
    iconOnOff->setCheckable(true);
    iconOnOff->setChecked(true);
    iconOnOff->setEnabled(false);
    StyleClasses::Add(iconOnOff, StyleClass::FocusIcon);
    actions->addWidget(iconOnOff);
    // One swatch for each state, unchecked first.
    for (bool checked : {false, true}) {
        auto* swatch = new QPushButton(QStringLiteral("●"), this);
        swatch->setCheckable(true);
        swatch->setChecked(checked);
        StyleClasses::Add(swatch, StyleClass::WorkspaceSwatch);
        actions->addWidget(swatch);
    }
    auto* disabled = ClassedButton(QStringLiteral("Недоступна"), {StyleClass::FocusOutline}, this);
    disabled->setEnabled(false);
    actions->addWidget(disabled);
    // Takes the spare width, so the buttons stay at the left instead of spreading across the row.
    actions->addStretch(1);
    body->addLayout(actions, row++, 0, 1, 2);

    body->addWidget(Heading(QStringLiteral("Поиск"), this), row++, 0, 1, 2);
    auto* search = new QHBoxLayout();
    search->setSpacing(6);
    auto* input = new QLineEdit(QStringLiteral("ошибка"), this);
    StyleClasses::Add(input, StyleClass::SearchInput);
    search->addWidget(input, 1);
    for (const auto& [text, on] : {std::pair{"Aa", true}, std::pair{".*", false}}) {
        auto* option = new QToolButton(this);
        // QLatin1String suits these labels because both are plain ASCII; a Cyrillic label would
        // need QStringLiteral, as used elsewhere here.
        option->setText(QLatin1String(text));
        option->setCheckable(true);
        option->setChecked(on);
        StyleClasses::Add(option, StyleClass::SearchOption);
        search->addWidget(option);
    }
    search->addWidget(ClassedButton(QStringLiteral("Найти"), {StyleClass::SearchCommand}, this));
    search->addWidget(ClassedButton(QStringLiteral("Заменить все"), {StyleClass::SearchPrimary}, this));
    body->addLayout(search, row++, 0, 1, 2);

    body->addWidget(Heading(QStringLiteral("Флажки"), this), row++, 0, 1, 2);
    auto* checks = new QHBoxLayout();
    auto* unchecked = new QCheckBox(QStringLiteral("Перенос строк"), this);
    auto* checked = new QCheckBox(QStringLiteral("Панель инструментов"), this);
    checked->setChecked(true);
    auto* partial = new QCheckBox(QStringLiteral("Частично"), this);
    partial->setTristate(true);
    partial->setCheckState(Qt::PartiallyChecked);
    auto* off = new QCheckBox(QStringLiteral("Недоступен"), this);
    // Checked as well as disabled, so that the faded look of the mark itself is visible.
    off->setChecked(true);
    off->setEnabled(false);
    for (QCheckBox* box : {unchecked, checked, partial, off})
        checks->addWidget(box);
    checks->addStretch(1);
    body->addLayout(checks, row++, 0, 1, 2);

    body->addWidget(Heading(QStringLiteral("Вкладки документов"), this), row++, 0, 1, 2);
    body->addWidget(new DocumentTabPreview(this), row++, 0, 1, 2);
    // A real tab bar under the hand-painted preview, so the two ways of drawing tabs can be
    // compared in one picture.
    auto* tabs = new QTabBar(this);
    tabs->setObjectName(QStringLiteral("GalleryTabBar"));
    tabs->setDrawBase(false);
    tabs->setExpanding(false);
    StyleClasses::Add(tabs, StyleClass::FocusTab);
    tabs->addTab(QStringLiteral("main.cpp"));
    tabs->addTab(QStringLiteral("журнал.log"));
    tabs->addTab(QStringLiteral("заметки.txt"));
    tabs->addTab(QStringLiteral("архив.zip"));
    // The tint goes by index, so the tab must already exist: 2 is the third one added. An alpha of
    // 0x66 is 102 of 255, or 40 percent.
    ApplicationStyleSheet::SetTabTint(tabs, 2, QColor(0x8F, 0x3A, 0x5C, 0x66));
    tabs->setTabEnabled(3, false);
    tabs->setCurrentIndex(0);
    body->addWidget(tabs, row++, 0, 1, 2);

    body->addWidget(Heading(QStringLiteral("Прокрутка и разделы"), this), row++, 0, 1, 2);
    auto* scrolls = new QHBoxLayout();
    scrolls->addWidget(ScrollSample(Qt::Vertical, ApplicationStyleSheet::ViewportScrollBarKey, 150, this));
    scrolls->addWidget(ScrollSample(Qt::Vertical, ApplicationStyleSheet::TabHeaderScrollBarKey, 150, this));
    // The empty key gives the bar without a control theme, next to the two themed ones of equal
    // height.
    scrolls->addWidget(ScrollSample(Qt::Vertical, QString(), 150, this));
    auto* horizontal = new QVBoxLayout();
    horizontal->addWidget(ScrollSample(Qt::Horizontal, ApplicationStyleSheet::TabHeaderScrollBarKey, 160, this));
    horizontal->addWidget(ScrollSample(Qt::Horizontal, QString(), 160, this));
    horizontal->addStretch(1);
    scrolls->addLayout(horizontal);
    auto* sections = new QListWidget(this);
    StyleClasses::Add(sections, StyleClass::SettingsSection);
    sections->addItems({QStringLiteral("Вкладки"), QStringLiteral("Редактор"), QStringLiteral("Журналы"),
        QStringLiteral("Обновления")});
    // Selecting the second row leaves plain rows both above and below the selected one.
    sections->setCurrentRow(1);
    sections->setFixedSize(190, 160);
    sections->setFrameShape(QFrame::NoFrame);
    scrolls->addWidget(sections);
    scrolls->addStretch(1);
    body->addLayout(scrolls, row++, 0, 1, 2);

    // Takes any extra height, so the sections stay together at the top when the window is taller
    // than they need.
    layout->addStretch(1);
    // Being a dialog, it is a separate window despite its parent: a grab of the gallery does not
    // include it, though findChildren on the gallery does.
    m_dialog = BuildSampleDialog(this);
    resize(760, 640);
}

// Nothing is deleted by hand, since QWidget's destructor destroys the children, the dialog among
// them.
ThemeGallery::~ThemeGallery() = default;

} // namespace Velkaris::Demo
