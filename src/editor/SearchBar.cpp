/*
 * Makes the widgets of a search panel without a parent; the layout or container they are put into
 * takes them over. Their look comes from style classes, while texts, tool tips and accessible
 * names are set here. The callback of a command or icon button lives in a connection whose context
 * is the button itself, so both end together. The results toggle is the one control that acts on
 * another widget, and it watches that widget through a guarded pointer.
 */
#include "editor/SearchBar.h"

#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

namespace Velkaris::Demo::Editor::SearchBar {

namespace {

// A label that keeps its whole text (what assistive technology reads) and paints as much
// of it as fits, ending with an ellipsis, in the muted colour of the current theme.
class StatusLabel final : public QLabel
{
public:
    StatusLabel()
    {
        QFont small = font();
        small.setPixelSize(12);
        setFont(small);
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Together with the zero minimum width below, this keeps a long message from widening the
        // panel: the label takes the width it is given.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The colour is read at each paint, so a theme change shows at the next repaint.
        painter.setPen(FocusTheme::Muted().Color());
        const QRect box = contentsRect();
        painter.drawText(box, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
    }
};

// An empty tool tip changes nothing, so the widget keeps the accessible name it already has.
void SetToolTip(QWidget* widget, const QString& toolTip)
{
    if (toolTip.isEmpty())
        return;
    widget->setToolTip(toolTip);
    widget->setAccessibleName(toolTip);
}

void UpdateToggleLabel(QPushButton* toggle, const QWidget* results)
{
    // isHidden() tells whether the list itself was hidden; isVisible() would also be false while
    // the panel around it is not shown.
    const bool shown = !results->isHidden();
    toggle->setText(shown ? QStringLiteral("Список ▾") : QStringLiteral("Список ▸"));
    SetToolTip(toggle, shown ? QStringLiteral("Скрыть список результатов") : QStringLiteral("Показать список результатов"));
}

} // namespace

QGridLayout* MakeRows()
{
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);
    grid->setColumnStretch(1, 1);
    return grid;
}

void AddRow(QGridLayout* grid, int row, const std::vector<QWidget*>& controls)
{
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i])
            grid->addWidget(controls[i], row, int(i));
}

QWidget* Options(const std::vector<QWidget*>& controls)
{
    auto* strip = new QWidget();
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    for (QWidget* control : controls)
        layout->addWidget(control);
    return strip;
}

QPushButton* Option(const QString& text, const QString& toolTip)
{
    auto* button = new QPushButton(text);
    button->setCheckable(true);
    StyleClasses::Add(button, StyleClass::SearchOption);
    SetToolTip(button, toolTip);
    return button;
}

void StyleCommand(QAbstractButton* button, bool primary, const QString& toolTip)
{
    StyleClasses::Add(button, primary ? StyleClass::SearchPrimary : StyleClass::SearchCommand);
    SetToolTip(button, toolTip);
}

QPushButton* Command(const QString& text, std::function<void()> action, bool primary, const QString& toolTip)
{
    auto* button = new QPushButton(text);
    StyleCommand(button, primary, toolTip);
    // Calling an empty std::function throws, so a button without an action gets no connection.
    if (action)
        QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QPushButton* Icon(const QString& glyph, const QString& toolTip, std::function<void()> action)
{
    auto* button = new QPushButton(glyph);
    StyleClasses::Add(button, StyleClass::FocusIcon);
    SetToolTip(button, toolTip);
    if (action)
        QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

void StyleInput(QLineEdit* box)
{
    StyleClasses::Add(box, StyleClass::SearchInput);
    // The placeholder is read once, so it has to be set before this call to become the name.
    box->setAccessibleName(box->placeholderText().isEmpty() ? QStringLiteral("Поиск") : box->placeholderText());
}

QLabel* Status()
{
    return new StatusLabel();
}

QWidget* Footer(QWidget* status, const std::vector<QWidget*>& controls)
{
    auto* footer = new QWidget();
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(status, 1);
    layout->addWidget(Options(controls));
    return footer;
}

QPushButton* ResultsToggle(QWidget* results)
{
    auto* toggle = new QPushButton();
    StyleClasses::Add(toggle, StyleClass::FocusQuiet);
    QFont small = toggle->font();
    small.setPixelSize(12);
    toggle->setFont(small);
    UpdateToggleLabel(toggle, results);
    // The list may be destroyed before the button; the guarded pointer then turns null and the
    // click does nothing.
    QObject::connect(toggle, &QPushButton::clicked, toggle, [toggle, results = QPointer<QWidget>(results)] {
        if (!results)
            return;
        results->setVisible(results->isHidden());
        UpdateToggleLabel(toggle, results);
    });
    return toggle;
}

} // namespace Velkaris::Demo::Editor::SearchBar
