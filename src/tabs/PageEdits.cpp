/*
 * Settles the unsaved page edits of a tab's paged view and tells the caller whether it may leave
 * that view. Control runs from checks that need no wait to a save without a question for a paged
 * draft, or to AskAsync for a user's file, whose answer leads to a save, a discard or a stop. The
 * window or the tab can go away during a co_await, so afterwards the QPointer to the window is
 * tested before m_tabs is used, and the tab is looked up again.
 */
#include "tabs/PageEdits.h"

#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "tabs/LogView.h"
#include "ui/StyleClasses.h"

#include <QCoroSignal>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace Velkaris::Demo {

namespace {

// "Отмена" first and answering Escape; no button is the default, so Enter alone decides
// nothing.
QDialog* BuildPageEditsQuestion(MainWindow& window, const QString& fileName, QPushButton*& cancel)
{
    auto* text = new QLabel(QStringLiteral("Сохранить изменения страницы в файле «") + fileName + QStringLiteral("»?"));
    text->setObjectName(QStringLiteral("PageEditsText"));
    text->setWordWrap(true);
    cancel = MainWindow::Button(QStringLiteral("Отмена"), nullptr);
    cancel->setObjectName(QStringLiteral("PageEditsCancel"));
    StyleClasses::Add(cancel, StyleClass::FocusQuiet);
    QPushButton* drop = MainWindow::Button(QStringLiteral("Без сохранения"), nullptr);
    drop->setObjectName(QStringLiteral("PageEditsDiscard"));
    QPushButton* save = MainWindow::Button(QStringLiteral("Сохранить"), nullptr);
    save->setObjectName(QStringLiteral("PageEditsSave"));
    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel({text});
    panel->addWidget(MainWindow::Row({cancel, drop, save}));
    content->setLayout(panel);
    QDialog* dialog = MainWindow::Dialog(PageEdits::QuestionTitle, content, 430, false, &window);
    dialog->setObjectName(QStringLiteral("PageEditsDialog"));
    for (QPushButton* button : {cancel, drop, save}) {
        // Both calls are needed: a push button in a QDialog is auto-default unless told otherwise,
        // and an auto-default button with the focus takes Enter even when no button was made the
        // default.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // 1 saves, 2 drops, anything else (Escape, closing the dialog) cancels.
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog] { dialog->done(1); });
    QObject::connect(drop, &QPushButton::clicked, dialog, [dialog] { dialog->done(2); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    return dialog;
}

} // namespace

// A tab that is gone counts as unsettled here, unlike at the start of ResolvePendingPageAsync:
// after a save there is no view left to confirm that the edits were written.
bool PageEdits::Settled(const TabRef& ref) const
{
    const MainWindow::WorkTab* tab = m_tabs.CurrentTab(ref);
    if (!tab)
        return false;
    const auto view = TabLogView(*tab);
    return !view || !view->HasPendingEdit();
}

QCoro::Task<bool> PageEdits::ResolvePendingPageAsync(TabRef ref)
{
    // A tab already gone has no page edits left.
    const MainWindow::WorkTab* tab = ref.Get();
    if (!tab)
        co_return true;
    // Holding the shared_ptr across the question keeps this adapter alive, so the comparison
    // afterwards cannot mistake a new view at a reused address for the same one.
    std::shared_ptr<LogView> view = TabLogView(*tab);
    if (!view || !view->HasPendingEdit())
        co_return true;
    if (view->PageSaveRunning())
        co_return false;
    QPointer<MainWindow> self(&m_tabs.Window());
    // The pages of a paged draft belong to the program, not to a user's file.
    if (TabPagedDraft(*tab)) {
        co_await view->SavePageEditAsync();
        co_return self && Settled(ref);
    }
    const QString fileName = tab->Path ? QFileInfo(*tab->Path).fileName() : tab->Title();
    const std::optional<bool> answer = co_await AskAsync(fileName);
    if (!self || !answer)
        co_return false;
    tab = m_tabs.CurrentTab(ref);
    // The view asked about must still be the tab's: a replaced view is not ours to settle.
    if (!tab || TabLogView(*tab) != view)
        co_return false;
    if (!*answer) {
        view->DiscardPageEdits();
        co_return true;
    }
    // The save hands back no result, so success is read from the view afterwards: edits still
    // pending give false.
    co_await view->SavePageEditAsync();
    co_return self && Settled(ref);
}

QCoro::Task<std::optional<bool>> PageEdits::AskAsync(QString fileName)
{
    if (Question) {
        // The copy keeps the callable alive until its answer arrives, even when Question is
        // replaced meanwhile.
        const auto question = Question;
        co_return co_await question(fileName);
    }
    QPushButton* cancel = nullptr;
    QPointer<QDialog> dialog = BuildPageEditsQuestion(m_tabs.Window(), fileName, cancel);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    cancel->setFocus(Qt::OtherFocusReason);
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    // done() only hides the dialog, so it is freed here; the pointer is null when the dialog was
    // destroyed during the wait.
    if (dialog)
        dialog->deleteLater();
    if (answer == 1)
        co_return true;
    if (answer == 2)
        co_return false;
    co_return std::nullopt;
}

} // namespace Velkaris::Demo
