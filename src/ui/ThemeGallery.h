#pragma once

#include <QWidget>

class QDialog;
class QImage;

namespace Velkaris::Demo {

// One window showing every style class and control theme of the application's look, and a
// dialog with the custom chrome: for looking at a theme, and for the tests that render it.
class ThemeGallery : public QWidget
{
    Q_OBJECT

public:
    explicit ThemeGallery(QWidget* parent = nullptr);
    ~ThemeGallery() override;

    // The sample dialog (chrome applied, not shown); owned by the gallery.
    QDialog* SampleDialog() const { return m_dialog; }

    // The gallery and the sample dialog side by side, rendered without showing them.
    QImage RenderSnapshot();

private:
    QDialog* m_dialog = nullptr;
};

} // namespace Velkaris::Demo
