#pragma once

#include <QColor>
#include <QWidget>

class QLineEdit;
class QSlider;

namespace Velkaris::Demo {

// The exact colour of a workspace frame: a field of hue (across) and saturation (down), a
// brightness slider and the "#RRGGBB" code, all labelled in the program's language. No
// alpha: every colour it gives is opaque.
class WorkspaceColorPicker : public QWidget
{
    Q_OBJECT

public:
    explicit WorkspaceColorPicker(QWidget* parent = nullptr);

    QColor currentColor() const { return m_color; }
    // Takes the colour (made opaque) and tells the others when it changed.
    void setCurrentColor(const QColor& color);

    // The parts, for tests and keyboard users' accessible names.
    QWidget* Field() const { return m_field; }
    QSlider* Brightness() const { return m_brightness; }
    QLineEdit* Code() const { return m_code; }

Q_SIGNALS:
    void currentColorChanged(const QColor& color);

private:
    // Hue and saturation from the field, or brightness from the slider, keeping the others.
    void SetFromParts(int hue, int saturation, int value);
    void ShowColor();

    QColor m_color;
    // Hue and saturation survive a brightness of zero (black has none of its own).
    int m_hue = 0;
    int m_saturation = 0;
    QWidget* m_field = nullptr;
    QSlider* m_brightness = nullptr;
    QLineEdit* m_code = nullptr;
    bool m_showing = false;
};

} // namespace Velkaris::Demo
