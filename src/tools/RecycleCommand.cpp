/*
 * Lets the user pick a file or folder and takes it to the trash through a chain of coroutines,
 * with the blocking work sent to the pool. The picked path becomes a target, which is checked
 * against protected places and open tabs, confirmed by the user and scanned for holders. Holders
 * are first asked to close and, after another question, ended; a fresh scan after each step
 * decides the next one. One RecycleRun carries the target, the latest scan and the approved owners
 * along. The window may be destroyed during a wait, so a QPointer is tested before it is used
 * again.
 */
#include "tools/RecycleCommand.h"

#include "platform/Errors.h"
#include "platform/ExecutablePath.h"
#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "storage/StorageService.h"
#include "tools/ShellRecycle.h"
#include "ui/StyleClasses.h"
#include "window/MainWindow.h"
#include "window/SessionsPort.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QCoroSignal>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QCoroTimer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>

namespace Velkaris::Demo::Tools::RecycleCommand {

using LockedFileInspection::ContainsPath;
using LockedFileInspection::Target;
using LocalProcesses::Owner;

namespace {

const char* const RecyclingProperty = "velkarisRecycling";

const QString RecycleQuestionTitle = QStringLiteral("Удалить с диска?");
const QString RecycleQuestionText = QStringLiteral(
    "Файловый менеджер переместит объект в корзину. Если корзина недоступна, Linux может предложить удаление без "
    "восстановления.");
const QString BusyTitle = QStringLiteral("Объект занят");
const QString BusyTail = QStringLiteral(
    "\n\nVelkaris попросит доступные приложения закрыться штатно. Если приложение предлагает сохранить изменения, "
    "сначала сохраните их.");
const QString ForceTitle = QStringLiteral("Принудительное завершение");
const QString ForceTail =
    QStringLiteral("\n\nПринудительное завершение может уничтожить несохранённые данные в этих приложениях.");
const QString StillBlockedTitle = QStringLiteral("Объект остаётся занят");
const QString MovedStatus = QStringLiteral("Объект удалён с исходного пути.");
const QString GoneStatus = QStringLiteral("Объект больше не находится по исходному пути.");
const QString NotMovedStatus = QStringLiteral("Удаление отменено или файловый менеджер не смог его выполнить.");

// The checks refuse by throwing, so code after them may take the target as allowed.
// RecycleRunAsync calls them outside its try block, so a refusal leaves the coroutine at once
// instead of being kept as a failed move.
[[noreturn]] void RecycleRefuse(const QString& text)
{
    throw Platform::Error(Platform::ErrorKind::InputOutput, text);
}

// Looks at the entry itself and not through a link, so a link whose target is missing still counts
// as being there.
bool RecyclePathExists(const QString& path)
{
    struct stat st{};
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// One run of the command: the target, what the last scan found, and the owners the user
// approved in the last question he accepted.
struct RecycleRun
{
    Target Chosen;
    Scan Current;
    // Empty until the first yes. A later yes replaces the whole list, so it holds just the owners
    // named in the latest accepted question.
    std::optional<std::vector<Owner>> Approved;
};

// The worker gets copies of the target and the token and touches nothing of the run. The result is
// stored only after both steps succeeded, so a scan that throws leaves the previous one in place.
QCoro::Task<> RecycleScanAsync(RecycleRun& run, std::stop_token token)
{
    const Target target = run.Chosen;
    const auto scan = [target, token] {
        Scan result;
        result.Items = LockedFileInspection::Inspect(target, token);
        result.Owners = LocalProcesses::Describe(result.Items);
        return result;
    };
    run.Current = co_await Platform::RunOnPool(scan);
}

// The token is looked at once the time is up, so a cancellation is noticed at the end of the delay
// and then thrown.
QCoro::Task<> RecycleDelayAsync(int milliseconds, std::stop_token token)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(milliseconds);
    co_await timer;
    Platform::ThrowIfCancellationRequested(token);
}

// Scans, then up to six more times 350 ms apart while something is still held.
QCoro::Task<> RecycleWaitForLocksAsync(QPointer<MainWindow> window, RecycleRun& run, std::stop_token token)
{
    co_await RecycleScanAsync(run, token);
    // Six extra rounds give the holders about 2.1 seconds (6 × 350 ms) plus the time of the scans.
    // The loop also ends when the window is gone, so callers test the window first and then
    // run.Current.
    for (int extra = 0; window && !run.Current.Items.empty() && extra < 6; ++extra) {
        co_await RecycleDelayAsync(350, token);
        co_await RecycleScanAsync(run, token);
    }
}

QCoro::Task<> RecycleShowStillBlockedAsync(MainWindow& window, const RecycleRun& run)
{
    co_await ConfirmRecycleAsync(window, StillBlockedTitle, run.Chosen.Path,
                                 QStringLiteral("Не удалось освободить объект.\n") + Describe(run.Current), std::nullopt);
}

// Asks whether the owners found now may be asked to close (or be ended); on yes they are the
// approved ones, and the object is checked and scanned again. False when declined, when the
// window went meanwhile, or when something the answer did not cover holds the object now
// (which is then shown).
QCoro::Task<bool> RecycleApproveAsync(QPointer<MainWindow> self, RecycleRun& run, QString title, QString tail,
                                      QString button, std::stop_token token)
{
    // A copy, because the scan below overwrites run.Current while the approval must name exactly
    // the owners the question showed.
    const Scan asked = run.Current;
    if (!co_await ConfirmRecycleAsync(*self, title, run.Chosen.Path, Describe(asked) + tail, button) || !self)
        co_return false;
    // The question may stay open for long, and a tab using the object may have been opened in
    // another window meanwhile, so the check is made again here and once more after the scan.
    EnsureCanRecycle(*self, run.Chosen);
    run.Approved = asked.Owners;
    // Whatever started holding the object since the question was shown is not covered by it.
    co_await RecycleScanAsync(run, token);
    if (!self)
        co_return false;
    EnsureCanRecycle(*self, run.Chosen);
    // If the question named A and B and C took hold of the object while it was open, C is not
    // among the approved and the answer is no. If everyone let go in the meantime, the scan is
    // empty and passes.
    if (!CanReleaseAll(run.Current, &*run.Approved)) {
        co_await RecycleShowStillBlockedAsync(*self, run);
        co_return false;
    }
    co_return true;
}

// Each wait is followed by a test of the window, and each question by a new protection check or
// scan, since neither the tabs nor the holders stand still while a dialog is open.
QCoro::Task<> RecycleRunAsync(MainWindow& window, QString path)
{
    QPointer<MainWindow> self(&window);
    const std::stop_token token = window.WindowToken();
    RecycleRun run;
    const auto select = [path] { return LockedFileInspection::Select(path); };
    run.Chosen = co_await Platform::RunOnPool(select);
    if (!self)
        co_return;
    EnsureCanRecycle(window, run.Chosen);
    if (!co_await ConfirmRecycleAsync(window, RecycleQuestionTitle, run.Chosen.Path, RecycleQuestionText,
                                      QStringLiteral("Удалить")) || !self)
        co_return;

    co_await RecycleScanAsync(run, token);
    if (!self)
        co_return;
    if (!run.Current.Items.empty()) {
        // Nobody is approved yet, so this asks only whether every holder could be closed at all.
        // If one could not, asking the others to close would not free the object, and the run ends
        // with the explanation.
        if (!CanReleaseAll(run.Current, nullptr)) {
            co_await RecycleShowStillBlockedAsync(window, run);
            co_return;
        }
        if (!co_await RecycleApproveAsync(self, run, BusyTitle, BusyTail, QStringLiteral("Освободить и удалить"), token))
            co_return;
        {
            const std::vector<Owner> owners = run.Current.Owners;
            const auto request = [owners, token] { LocalProcesses::RequestClose(owners, token); };
            co_await Platform::RunOnPool(request);
        }
        co_await RecycleWaitForLocksAsync(self, run, token);
        if (!self)
            co_return;
        // Forced closing is offered only when what is left was covered by the first yes. If A was
        // approved and still holds on, the second question follows; if B has appeared, this is
        // skipped and the test below shows the blocked state.
        if (!run.Current.Items.empty() && CanReleaseAll(run.Current, &*run.Approved)) {
            if (!co_await RecycleApproveAsync(self, run, ForceTitle, ForceTail, QStringLiteral("Завершить и удалить"),
                                              token))
                co_return;
            // Taken from the scan made after the second yes, which RecycleApproveAsync has matched
            // against the approved owners. Owners that let go while the question was open are no
            // longer in it.
            const std::vector<Owner> owners = run.Current.Owners;
            const auto end = [owners, token] { LocalProcesses::ForceClose(owners, token); };
            co_await Platform::RunOnPool(end);
            co_await RecycleWaitForLocksAsync(self, run, token);
            if (!self)
                co_return;
        }
        if (!run.Current.Items.empty()) {
            co_await RecycleShowStillBlockedAsync(window, run);
            co_return;
        }
    }

    // Last look before the move: closing the holders took time, and a tab may have started using
    // the object since.
    EnsureCanRecycle(window, run.Chosen);
    bool moved = false;
    std::exception_ptr failure;
    try {
        moved = co_await ShellRecycle::MoveAsync(run.Chosen, token);
    } catch (const Platform::Error& error) {
        if (!error.IsInputOutput())
            throw;
        // The failure is kept rather than handled here, because co_await is not allowed in a catch
        // handler and a scan must first tell whether a holder explains it. Errors of other kinds
        // go straight up.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (moved) {
        window.SetStatus(MovedStatus);
        co_return;
    }
    // Reached when the move reported false. An empty path without a failure is told as "gone", not
    // as moved; with a failure, the scan below is made in any case.
    if (!failure && !RecyclePathExists(run.Chosen.Path)) {
        window.SetStatus(GoneStatus);
        co_return;
    }
    co_await RecycleScanAsync(run, token);
    if (!self)
        co_return;
    // With no holder to blame, a kept failure is thrown on with its own details, and a plain false
    // becomes a status text. Otherwise the holders are shown in place of the failure.
    if (run.Current.Items.empty()) {
        if (failure)
            std::rethrow_exception(failure);
        window.SetStatus(NotMovedStatus);
        co_return;
    }
    co_await RecycleShowStillBlockedAsync(window, run);
}

} // namespace

// Blank inputs add no entry, so an unknown home, profile or program path does not put an empty
// path among the places. For the program its folder is protected: "/home/u/app/run" gives
// "/home/u/app".
ProtectedPlaces PlacesFor(const QString& profileBase, const QString& executable, const QString& home)
{
    ProtectedPlaces places;
    places.Exact = {QStringLiteral("/")};
    if (!home.trimmed().isEmpty())
        places.Exact.append(QDir::cleanPath(home));
    for (const char* folder : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib64", "/opt", "/proc", "/run", "/sbin",
                               "/srv", "/sys", "/usr", "/var"})
        places.WithContents.append(QString::fromLatin1(folder));
    if (!profileBase.trimmed().isEmpty())
        places.WithContents.append(QDir::cleanPath(profileBase));
    if (!executable.trimmed().isEmpty())
        places.WithContents.append(QFileInfo(QDir::cleanPath(executable)).path());
    return places;
}

// With the home "/home/u", the targets "/home/u" and "/home" are refused while "/home/u/a.txt"
// passes. For "/etc" both directions count, so "/etc/hosts" is refused too. Tab files are tested
// one way: the target is the file or a folder above it.
void EnsureCanRecycle(const Target& target, const ProtectedPlaces& places, const QStringList& tabPaths)
{
    // A place is refused itself and through any folder holding it; the second group also for
    // everything inside it.
    for (const QString& place : places.Exact)
        if (ContainsPath(target.Path, place))
            RecycleRefuse(ProtectedText);
    for (const QString& place : places.WithContents)
        if (ContainsPath(place, target.Path) || ContainsPath(target.Path, place))
            RecycleRefuse(ProtectedText);
    for (const QString& tabPath : tabPaths)
        if (ContainsPath(target.Path, tabPath))
            RecycleRefuse(InUseByTabsText);
}

void EnsureCanRecycle(const MainWindow& window, const Target& target)
{
    const std::shared_ptr<MainWindow::WorkspaceSession>& session = window.Session();
    const ProtectedPlaces places = PlacesFor(session->DefaultStore().ProfileBaseDirectory(),
                                             Platform::ExecutablePath().value_or(QString()), QDir::homePath());
    QStringList tabPaths;
    // Both spellings are kept. If a tab shows "/home/u/l.txt", a link to "/data/r.txt", deleting
    // either one is refused. canonicalFilePath() is empty for a file that no longer exists, and
    // then only the full path counts.
    const auto addPath = [&tabPaths](const QString& path) {
        const QString full = Platform::FullPath(path);
        tabPaths.append(full);
        // A tab opened through a link uses the object the link names.
        const QString real = QFileInfo(full).canonicalFilePath();
        if (!real.isEmpty() && real != full)
            tabPaths.append(real);
    };
    // A copy of the session's list, to which this window is added when it is not there yet, so its
    // own tabs count in any case. Entries of destroyed windows are null and skipped below.
    QList<QPointer<MainWindow>> windows = session->Windows;
    if (!windows.contains(QPointer<MainWindow>(const_cast<MainWindow*>(&window))))
        windows.append(const_cast<MainWindow*>(&window));
    for (const QPointer<MainWindow>& other : windows) {
        if (!other)
            continue;
        for (const auto& [id, tab] : other->TabsById())
            if (tab && tab->Path && !tab->Path->isEmpty())
                addPath(*tab->Path);
        for (const QString& cached : other->Sessions()->CachedTabPaths())
            addPath(cached);
    }
    EnsureCanRecycle(target, places, tabPaths);
}

// Every item needs exactly one known holder from the releasable list. With X held by 10 and Y held
// by 10 and 11, the answer is no because of Y; an item without a process id fails as well. An
// empty scan gives yes, so callers test Items where that matters.
bool CanReleaseAll(const Scan& scan, const std::vector<Owner>* approved)
{
    std::vector<pid_t> releasable;
    for (const Owner& owner : scan.Owners)
        if (owner.CanClose && (!approved || std::find(approved->begin(), approved->end(), owner) != approved->end()))
            releasable.push_back(owner.Id);
    return std::all_of(scan.Items.begin(), scan.Items.end(), [&releasable](const LockedFileInspection::BlockedItem& item) {
        return item.ProcessIds.size() == 1 &&
               std::find(releasable.begin(), releasable.end(), item.ProcessIds.front()) != releasable.end();
    });
}

QString Describe(const Scan& scan)
{
    QStringList closable;
    QStringList kept;
    for (const Owner& owner : scan.Owners)
        (owner.CanClose ? closable : kept).append(owner.Label());
    QString text = QStringLiteral("Можно закрыть: ") + closable.join(QStringLiteral(", "));
    if (!kept.isEmpty())
        text += QStringLiteral("\nНельзя закрыть автоматически: ") + kept.join(QStringLiteral(", "));
    if (std::any_of(scan.Items.begin(), scan.Items.end(),
                    [](const LockedFileInspection::BlockedItem& item) { return item.ProcessIds.empty(); }))
        text += QStringLiteral("\nНе все владельцы блокировки определены.");
    // With no owner to name, the first line ends in a space, which is dropped here when nothing
    // follows it.
    return text.trimmed();
}

QCoro::Task<bool> ConfirmRecycleAsync(MainWindow& window, QString title, QString path, QString message,
                                      std::optional<QString> confirmText)
{
    auto* pathText = new QLabel(path);
    pathText->setObjectName(QStringLiteral("RecyclePath"));
    pathText->setWordWrap(true);
    // Plain text, so a file name that looks like markup is shown letter by letter.
    pathText->setTextFormat(Qt::PlainText);
    QFont bold = pathText->font();
    bold.setWeight(QFont::DemiBold);
    pathText->setFont(bold);
    auto* messageText = new QLabel(message);
    messageText->setObjectName(QStringLiteral("RecycleMessage"));
    messageText->setWordWrap(true);
    messageText->setTextFormat(Qt::PlainText);

    QPushButton* first = MainWindow::FocusButton(
        new QPushButton(confirmText ? QStringLiteral("Отмена") : QStringLiteral("Закрыть")), false);
    first->setObjectName(QStringLiteral("RecycleCancel"));
    QList<QWidget*> buttons{first};
    QPushButton* confirm = nullptr;
    if (confirmText) {
        confirm = MainWindow::FocusButton(new QPushButton(*confirmText), false);
        confirm->setObjectName(QStringLiteral("RecycleConfirm"));
        // An auto-default button answers Enter while it has the focus. Switching that off keeps
        // Enter from confirming even after the user has tabbed to this button.
        confirm->setAutoDefault(false);
        buttons.append(confirm);
    }
    auto* content = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel({pathText, messageText});
    panel->addWidget(MainWindow::Row(buttons));
    content->setLayout(panel);
    QPointer<QDialog> dialog = MainWindow::Dialog(title, content, 540, true, &window);
    dialog->setObjectName(QStringLiteral("RecycleDialog"));
    // The first button is both the default (Enter) and what Escape means: Enter never confirms.
    first->setAutoDefault(true);
    first->setDefault(true);
    QObject::connect(first, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Rejected); });
    if (confirm)
        QObject::connect(confirm, &QPushButton::clicked, dialog.data(), [dialog] { dialog->done(QDialog::Accepted); });
    // Only this window is blocked. Other windows stay usable while the question is open, which is
    // why callers check the target again afterwards.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    first->setFocus(Qt::OtherFocusReason);
    // Wrapped paths and owner lists are as tall as their width makes them, which is known once
    // the shown dialog laid them out: it grows by what would scroll (up to its largest height).
    QTimer::singleShot(0, dialog.data(), [dialog] {
        auto* area = dialog ? dialog->findChild<QScrollArea*>() : nullptr;
        const int hidden = area ? area->verticalScrollBar()->maximum() : 0;
        if (hidden <= 0)
            return;
        // The centre is noted before resizing so that the dialog grows to both sides. At a height
        // of 300 with 120 hidden and a maximum of 400 it becomes 400, and the rest still scrolls.
        const QPoint centre = dialog->geometry().center();
        dialog->resize(dialog->width(), std::min(dialog->height() + hidden, dialog->maximumHeight()));
        dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
    });
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    // Without a confirm button the answer is false however the dialog was closed. The button may
    // already be destroyed here, so the pointer is only compared with null.
    co_return confirm && answer == QDialog::Accepted;
}

// Entry for a path that is already known. Keeping to one run per window is done by
// RecycleFromPickerAsync, not here.
QCoro::Task<> RecyclePathAsync(MainWindow& window, QString path)
{
    co_await RecycleRunAsync(window, std::move(path));
}

QCoro::Task<> RecycleFromPickerAsync(MainWindow& window, bool folder)
{
    // No wait stands between this test and the setting of the mark, so a second command cannot
    // slip in between.
    if (window.property(RecyclingProperty).toBool())
        co_return;
    window.setProperty(RecyclingProperty, true);
    QPointer<MainWindow> self(&window);
    // Clears the mark on every way out, early returns and exceptions included, once the
    // coroutine's locals are destroyed. The window may be gone by then, hence the QPointer.
    struct RecyclingReset
    {
        QPointer<MainWindow> Window;
        ~RecyclingReset()
        {
            if (Window)
                Window->setProperty(RecyclingProperty, false);
        }
    } reset{self};

    QPointer<QFileDialog> dialog = new QFileDialog(&window, folder ? QStringLiteral("Выберите папку для удаления")
                                                                   : QStringLiteral("Выберите файл для удаления"));
    dialog->setObjectName(QStringLiteral("RecyclePicker"));
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (folder)
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    QString path;
    if (dialog) {
        // The path stays empty unless the picker was accepted with exactly one local file, and an
        // empty path ends the command without a message.
        const QList<QUrl> picked = dialog->selectedUrls();
        if (answer == QDialog::Accepted && picked.size() == 1 && picked.front().isLocalFile())
            path = picked.front().toLocalFile();
        dialog->deleteLater();
    }
    if (!self || path.isEmpty())
        co_return;
    co_await RecyclePathAsync(window, path);
}

void AddTo(MainWindow& window)
{
    // The mark on the window makes a second call do nothing, so the menu group is not added twice.
    if (window.property("velkarisRecycleCommands").toBool())
        return;
    window.setProperty("velkarisRecycleCommands", true);
    MainWindow* target = &window;
    QAction* file = MainWindow::Command(QStringLiteral("Выбрать файл…"), [target] {
        target->Run([target] { return RecycleFromPickerAsync(*target, false); });
    }, &window);
    QAction* folder = MainWindow::Command(QStringLiteral("Выбрать папку…"), [target] {
        target->Run([target] { return RecycleFromPickerAsync(*target, true); });
    }, &window);
    QMenu* group = MainWindow::MenuGroup(QStringLiteral("Удалить с диска"), {file, folder}, &window);
    group->setObjectName(QStringLiteral("RecycleMenu"));
    window.AddToolsMenuEntry(6, group->menuAction());
}

} // namespace Velkaris::Demo::Tools::RecycleCommand
