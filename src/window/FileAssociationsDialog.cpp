/*
 * Lets the user tick file extensions and hands the ticked set to a registration installed from
 * outside. RegisterAssociationsAsync checks that the registration is complete, awaits the dialog
 * with the current selection, then registers this executable and sets the status line. The
 * registration is one process-wide value, so SetRegistration has to run before the command does.
 */
#include "window/FileAssociationsDialog.h"

#include "platform/Errors.h"
#include "window/MainWindow.h"
#include "window/UpdateNotice.h"

#include <QAction>
#include <QCheckBox>
#include <QCoroSignal>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace Velkaris::Demo::FileAssociationsDialog {

namespace {

// A static inside the function is made on first use, so SetRegistration works whatever the order
// of static initialisation.
Registration& AssociationsRegistration()
{
    static Registration registration;
    return registration;
}

const Registration& AssociationsInstalled()
{
    // Both callbacks are required because the command calls each of them unconditionally. An empty
    // Offered list passes and gives a dialog without check boxes.
    const Registration& registration = AssociationsRegistration();
    if (!registration.ReadSelectedExtensions || !registration.RegisterAndOpenDefaultAppsSettings)
        Platform::ThrowError(Platform::ErrorKind::InvalidOperation,
                             QStringLiteral("Настройка открытия файлов недоступна."));
    return registration;
}

// The check boxes flow in rows as wide as the dialog allows, 12 apart.
QWidget* AssociationsWrapPanel(const std::vector<QCheckBox*>& boxes)
{
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("FileAssociationsChoices"));
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    // Rows break at a fixed count: seven boxes make a row of five and a row of two, the second
    // started at i = 5.
    constexpr std::size_t PerRow = 5;
    QHBoxLayout* row = nullptr;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (i % PerRow == 0) {
            // The stretch at a row's end keeps its boxes to the left at their natural width.
            if (row)
                row->addStretch(1);
            row = new QHBoxLayout();
            row->setSpacing(12);
            rows->addLayout(row);
        }
        row->addWidget(boxes[i]);
    }
    // The loop closes a row only when the next begins, so the last one is closed here. Without
    // boxes there is no row.
    if (row)
        row->addStretch(1);
    return panel;
}

} // namespace

void SetRegistration(Registration registration)
{
    AssociationsRegistration() = std::move(registration);
}

QCoro::Task<std::optional<ExtensionSet>> ChooseFileAssociationsAsync(MainWindow* owner, ExtensionSet selected)
{
    const QStringList offered = AssociationsRegistration().Offered;
    std::vector<QCheckBox*> boxes;
    for (const QString& extension : offered) {
        auto* box = new QCheckBox(extension);
        box->setObjectName(QStringLiteral("Association") + extension);
        box->setAccessibleName(extension);
        // A selected extension that is not offered gets no box, so it cannot be part of the
        // result.
        box->setChecked(selected.contains(extension));
        boxes.push_back(box);
    }
    auto* explanation = new QLabel(QStringLiteral(
        "Отметьте форматы, для которых хотите назначить Velkaris. Подтвердите выбор в параметрах системы. "
        "Эта команда регистрирует запущенную копию Velkaris. Если Velkaris уже назначен, Linux будет открывать "
        "файлы в этой копии. Снятие галочки не меняет уже назначенное приложение; Velkaris остаётся в меню "
        "«Открыть с помощью»."));
    explanation->setWordWrap(true);
    auto* cancel = MainWindow::FocusButton(new QPushButton(QStringLiteral("Отмена")), false);
    cancel->setObjectName(QStringLiteral("FileAssociationsCancel"));
    auto* save = MainWindow::FocusButton(new QPushButton(QStringLiteral("Сохранить и открыть параметры")), true);
    save->setObjectName(QStringLiteral("FileAssociationsSave"));
    // With no default button, Enter pressed on a check box does not submit the dialog.
    for (QPushButton* button : {cancel, save}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel({explanation, AssociationsWrapPanel(boxes)});
    panel->addWidget(MainWindow::Row({cancel, save}));
    content->setLayout(panel);
    QPointer<QDialog> dialog = MainWindow::Dialog(Title, content, 490, true, owner);
    dialog->setObjectName(QStringLiteral("FileAssociationsDialog"));
    // The wrapped explanation needs the height it takes at the dialog's width, buttons included.
    if (QLayout* layout = content->layout(); layout && layout->hasHeightForWidth())
        dialog->resize(dialog->width(), std::max(dialog->height(), layout->totalHeightForWidth(dialog->width() - 2) + 44));
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), [dialog] {
        if (dialog)
            dialog->done(QDialog::Rejected);
    });
    QObject::connect(save, &QPushButton::clicked, dialog.data(), [dialog] {
        if (dialog)
            dialog->done(QDialog::Accepted);
    });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    if (!boxes.empty())
        boxes.front()->setFocus(Qt::OtherFocusReason);
    // Anything but "Сохранить и открыть параметры" (the caption's close included) cancels.
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // Stays empty on cancel. Accepting with nothing ticked returns a set with no elements, which
    // the caller can tell apart from a cancel.
    std::optional<ExtensionSet> chosen;
    // The boxes are raw pointers to the dialog's children, so they are read only while the dialog
    // exists.
    if (result == QDialog::Accepted && dialog) {
        chosen.emplace();
        for (QCheckBox* box : boxes)
            if (box->checkState() == Qt::Checked)
                chosen->insert(box->text());
    }
    if (dialog)
        dialog->deleteLater();
    co_return chosen;
}

QCoro::Task<> RegisterAssociationsAsync(MainWindow* target)
{
    // The window can be destroyed while the dialog is open, so it is held weakly and tested after
    // the wait.
    QPointer<MainWindow> window(target);
    // A copy, so the callbacks used after the wait are those checked here even if SetRegistration
    // runs meanwhile. A missing callback throws before any dialog appears.
    const Registration registration = AssociationsInstalled();
    QCoro::Task<std::optional<ExtensionSet>> choose =
        ChooseFileAssociationsAsync(window.data(), registration.ReadSelectedExtensions());
    const std::optional<ExtensionSet> chosen = co_await std::move(choose);
    if (!chosen || !window)
        co_return;
    // An accepted empty set is passed on too. If this call throws, the status line keeps its old
    // text.
    registration.RegisterAndOpenDefaultAppsSettings(UpdateNotice::ExecutablePath(), *chosen);
    window->SetStatus(DoneStatus);
}

} // namespace Velkaris::Demo::FileAssociationsDialog
