#pragma once

// Builders of the controls of a search panel (rows, option toggles, command and icon
// buttons, the search box, the status line, the footer and the results-list toggle), so
// that every search panel of the program looks and behaves alike. A control that gets a
// tool tip gets the same text as its accessible name.

#include <QString>

#include <functional>
#include <vector>

class QAbstractButton;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace Velkaris::Demo::Editor::SearchBar {

// A grid of two rows: columns sized to their content except the second, which takes the
// rest; column spacing 4, row spacing 3.
QGridLayout* MakeRows();
// Puts control i into column i of `row`.
void AddRow(QGridLayout* grid, int row, const std::vector<QWidget*>& controls);
// A horizontal strip of the controls in order, spacing 3.
QWidget* Options(const std::vector<QWidget*>& controls);
// A toggle button with the text as content.
QPushButton* Option(const QString& text, const QString& toolTip);
// A command button (a primary one stands out); a click runs the action.
QPushButton* Command(const QString& text, std::function<void()> action, bool primary, const QString& toolTip = {});
void StyleCommand(QAbstractButton* button, bool primary, const QString& toolTip = {});
// A small button showing a glyph; a click runs the action.
QPushButton* Icon(const QString& glyph, const QString& toolTip, std::function<void()> action);
// The search box's style; its accessible name is its placeholder text, or "Поиск".
void StyleInput(QLineEdit* box);
// A status line in the theme's muted colour, cut with an ellipsis when too long.
QLabel* Status();
// The status filling the row, the controls in an options strip on the right.
QWidget* Footer(QWidget* status, const std::vector<QWidget*>& controls);
// A quiet button that shows and hides `results`; its label follows the state.
QPushButton* ResultsToggle(QWidget* results);

} // namespace Velkaris::Demo::Editor::SearchBar
