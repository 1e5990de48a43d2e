/*
 * Lets the user pick an opaque colour through three linked controls: a painted hue and saturation
 * field, a brightness slider and a code box. Field and slider input goes through SetFromParts,
 * typed codes and callers through setCurrentColor. Both update m_color and the kept hue and
 * saturation, call ShowColor to bring the controls into line, and emit currentColorChanged only
 * when the colour really differs. The field never moves its own point: it reports a choice through
 * its callback and waits for SetPoint.
 */
#include "sessions/WorkspaceColorPicker.h"

#include "ui/FocusTheme.h"

#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace Velkaris::Demo {

namespace {

// QColor counts hue from 0 to 359, since 360 would be the same red as 0; saturation and brightness
// run from 0 to 255.
constexpr int PickerMaxHue = 359;
constexpr int PickerMaxLevel = 255;

// Hue across, saturation down (full at the top), at full brightness; arrows move the point
// by one step, by ten with Shift.
class HueSaturationField : public QWidget
{
public:
    explicit HueSaturationField(std::function<void(int, int)> chosen) : m_chosen(std::move(chosen))
    {
        setObjectName(QStringLiteral("WorkspaceColorField"));
        setAccessibleName(QStringLiteral("Оттенок и насыщенность"));
        setToolTip(QStringLiteral("Оттенок и насыщенность"));
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(120, 120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setCursor(Qt::CrossCursor);
    }

    void SetPoint(int hue, int saturation)
    {
        m_hue = hue;
        m_saturation = saturation;
        update();
    }

    // The hue and saturation under a point of the widget, limited to the field.
    std::pair<int, int> PartsAt(QPoint point) const
    {
        // Dividing by the width less one lets both edges reach the extremes: in an area 201 pixels
        // wide, x = 100 gives 100 * 359 / 200 = 179.5, rounded to hue 180. The max(1, …) keeps a
        // one-pixel area from dividing by zero.
        const QRect area = Area();
        const int x = std::clamp(point.x() - area.left(), 0, std::max(1, area.width() - 1));
        const int y = std::clamp(point.y() - area.top(), 0, std::max(1, area.height() - 1));
        const int hue = int(std::lround(double(x) * PickerMaxHue / std::max(1, area.width() - 1)));
        const int saturation = PickerMaxLevel - int(std::lround(double(y) * PickerMaxLevel / std::max(1, area.height() - 1)));
        return {std::clamp(hue, 0, PickerMaxHue), std::clamp(saturation, 0, PickerMaxLevel)};
    }

    // Where the point of a hue and saturation lies.
    QPoint PointOf(int hue, int saturation) const
    {
        // The reverse of PartsAt, but not exact: in an area 114 pixels wide about three hues share
        // one pixel. The exact parts must therefore stay in m_hue and m_saturation and never be
        // read back from the point.
        const QRect area = Area();
        return {area.left() + int(std::lround(double(hue) * (area.width() - 1) / PickerMaxHue)),
                area.top() + int(std::lround(double(PickerMaxLevel - saturation) * (area.height() - 1) / PickerMaxLevel))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QRect area = Area();
        // The picture depends on the area's size alone, as it is painted at full brightness, so it
        // is rebuilt only after a resize. The first paint builds it because an empty image has
        // size 0 × 0.
        if (m_image.size() != area.size()) {
            m_image = QImage(area.size(), QImage::Format_RGB32);
            for (int y = 0; y < area.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(m_image.scanLine(y));
                for (int x = 0; x < area.width(); ++x) {
                    const auto [hue, saturation] = PartsAt(QPoint(area.left() + x, area.top() + y));
                    line[x] = QColor::fromHsv(hue, saturation, PickerMaxLevel).rgb();
                }
            }
        }
        QPainter painter(this);
        painter.drawImage(area.topLeft(), m_image);
        const FocusTheme::ThemeState& theme = FocusTheme::State();
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QPoint point = PointOf(m_hue, m_saturation);
        painter.setBrush(Qt::NoBrush);
        // A wide black ring under a narrow white one keeps the point visible on light and dark
        // colours alike.
        painter.setPen(QPen(Qt::black, 3));
        painter.drawEllipse(point, 6, 6);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.drawEllipse(point, 6, 6);
        if (hasFocus()) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(QPen(theme.Accent.Color(), 2));
            painter.drawRect(rect().adjusted(1, 1, -1, -1));
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            Choose(event->position().toPoint());
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // A move event reports no single button, so the held ones are tested; a drag outside the
        // field is clamped to its edge by PartsAt.
        if (event->buttons() & Qt::LeftButton)
            Choose(event->position().toPoint());
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const int step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
        int hue = m_hue;
        int saturation = m_saturation;
        switch (event->key()) {
        case Qt::Key_Left: hue -= step; break;
        case Qt::Key_Right: hue += step; break;
        case Qt::Key_Up: saturation += step; break;
        case Qt::Key_Down: saturation -= step; break;
        // Other keys go to the base class, which lets them travel on to the parent, so the dialog
        // still gets Enter and Escape.
        default: QWidget::keyPressEvent(event); return;
        }
        // The hue stops at the ends and does not wrap: 355 with Shift and Right gives 359, not 5.
        m_chosen(std::clamp(hue, 0, PickerMaxHue), std::clamp(saturation, 0, PickerMaxLevel));
    }

private:
    // The margin of 3 leaves room for the focus frame, which is drawn 2 wide along the widget's
    // edge.
    QRect Area() const { return rect().adjusted(3, 3, -3, -3); }

    void Choose(QPoint point)
    {
        const auto [hue, saturation] = PartsAt(point);
        m_chosen(hue, saturation);
    }

    std::function<void(int, int)> m_chosen;
    int m_hue = 0;
    int m_saturation = 0;
    QImage m_image;
};

} // namespace

WorkspaceColorPicker::WorkspaceColorPicker(QWidget* parent) : QWidget(parent), m_color(Qt::white)
{
    m_field = new HueSaturationField([this](int hue, int saturation) { SetFromParts(hue, saturation, m_color.value()); });

    auto* brightnessLabel = new QLabel(QStringLiteral("Яркость"));
    m_brightness = new QSlider(Qt::Horizontal);
    m_brightness->setObjectName(QStringLiteral("WorkspaceColorBrightness"));
    m_brightness->setAccessibleName(QStringLiteral("Яркость"));
    m_brightness->setRange(0, PickerMaxLevel);
    m_brightness->setPageStep(16);
    m_brightness->setFocusPolicy(Qt::StrongFocus);
    brightnessLabel->setBuddy(m_brightness);
    connect(m_brightness, &QSlider::valueChanged, this, [this](int value) {
        // ShowColor moves the slider too, and that also emits valueChanged; without the flag each
        // shown colour would come back as a user's choice.
        if (!m_showing)
            SetFromParts(m_hue, m_saturation, value);
    });

    auto* codeLabel = new QLabel(QStringLiteral("Код цвета"));
    m_code = new QLineEdit();
    m_code->setObjectName(QStringLiteral("WorkspaceColorCode"));
    m_code->setAccessibleName(QStringLiteral("Код цвета"));
    m_code->setPlaceholderText(QStringLiteral("#RRGGBB"));
    m_code->setMaxLength(7);
    m_code->setFixedWidth(m_code->fontMetrics().horizontalAdvance(QStringLiteral("#WWWWWWW")) + 16);
    // Partial codes must count as acceptable input, because QLineEdit emits editingFinished only
    // then, and that signal is what puts the full code back.
    m_code->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("#?[0-9A-Fa-f]{0,6}")), m_code));
    codeLabel->setBuddy(m_code);
    // A complete code takes effect as it is typed; a partial one waits.
    connect(m_code, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited stays silent when ShowColor calls setText, so this needs no m_showing check.
        const QString digits = text.startsWith(u'#') ? text.mid(1) : text;
        if (digits.size() == 6)
            setCurrentColor(QColor::fromString(u'#' + digits));
    });
    connect(m_code, &QLineEdit::editingFinished, this, [this] {
        m_code->setText(m_color.name(QColor::HexRgb).toUpper());
    });

    auto* parts = new QHBoxLayout();
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(8);
    parts->addWidget(brightnessLabel);
    parts->addWidget(m_brightness, 1);
    parts->addSpacing(8);
    parts->addWidget(codeLabel);
    parts->addWidget(m_code);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_field, 1);
    layout->addLayout(parts);

    setFocusProxy(m_field);
    ShowColor();
}

void WorkspaceColorPicker::setCurrentColor(const QColor& color)
{
    if (!color.isValid())
        return;
    // Building from the RGB value drops the alpha and keeps m_color in one colour model, which the
    // comparison below relies on.
    const QColor opaque = QColor::fromRgb(color.rgb());
    const bool changed = opaque != m_color;
    m_color = opaque;
    // Black and greys carry no hue (and black no saturation): the point stays where it was.
    if (m_color.hsvHue() >= 0)
        m_hue = m_color.hsvHue();
    if (m_color.value() > 0)
        m_saturation = m_color.hsvSaturation();
    ShowColor();
    if (changed)
        Q_EMIT currentColorChanged(m_color);
}

void WorkspaceColorPicker::SetFromParts(int hue, int saturation, int value)
{
    const QColor color = QColor::fromHsv(hue, saturation, value);
    m_hue = hue;
    m_saturation = saturation;
    // The parts are stored before this test: at brightness 0 each hue gives the same black, yet
    // the point must move and the choice must return once the slider goes up.
    if (color.rgb() == m_color.rgb()) {
        ShowColor();
        return;
    }
    m_color = QColor::fromRgb(color.rgb());
    ShowColor();
    Q_EMIT currentColorChanged(m_color);
}

void WorkspaceColorPicker::ShowColor()
{
    m_showing = true;
    // The cast holds because the constructor is the only place that sets m_field.
    static_cast<HueSaturationField*>(m_field)->SetPoint(m_hue, m_saturation);
    m_brightness->setValue(m_color.value());
    // The box keeps what the user is typing while it names this colour ("#75a9ff" stays so).
    const QString code = m_color.name(QColor::HexRgb).toUpper();
    const QString text = m_code->text();
    const QColor typed = QColor::fromString(text.startsWith(u'#') ? text : u'#' + text);
    if (!m_code->hasFocus() || !typed.isValid() || typed.rgb() != m_color.rgb())
        m_code->setText(code);
    m_showing = false;
}

} // namespace Velkaris::Demo
