#pragma once

#include <QWidget>

class QDialog;

namespace Velkaris::Demo {

// One window showing every style class and control theme of the application's look, and a
// dialog with the custom chrome, for the tests that render the themes.
class ThemeGallery : public QWidget
{
    Q_OBJECT

public:
    explicit ThemeGallery(QWidget* parent = nullptr);
    ~ThemeGallery() override;

    // The sample dialog (chrome applied, not shown); owned by the gallery.
    QDialog* SampleDialog() const { return m_dialog; }

private:
    QDialog* m_dialog = nullptr;
};

} // namespace Velkaris::Demo
