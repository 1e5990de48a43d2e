// Opening encrypted tab files: password, decryption on the pool, the read-only viewer.

#include "tabs/EncryptedFiles.h"

#include "documents/EncryptedTabFile.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "tabs/DocumentTabs.h"
#include "tabs/EncryptedViewer.h"
#include "window/AsyncSlot.h"
#include "ui/DialogAnswer.h"
#include "window/SessionsPort.h"
#include "window/WorkspaceSession.h"

#include <QByteArray>
#include <QFileDialog>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace Velkaris::Demo {

namespace {

// Releases the window's encrypted-open gate on every exit, unless the window (and with it the
// gate) is gone.
class EncryptedGateHold
{
public:
    // Expects a gate whose wait has already succeeded; constructing the hold does not wait.
    explicit EncryptedGateHold(AsyncSlot& gate) : m_gate(&gate) {}
    ~EncryptedGateHold()
    {
        if (m_gate)
            m_gate->Release();
    }
    // A copy would release the same gate a second time.
    EncryptedGateHold(const EncryptedGateHold&) = delete;
    EncryptedGateHold& operator=(const EncryptedGateHold&) = delete;

private:
    QPointer<AsyncSlot> m_gate;
};

void EncryptedWipeBytes(QByteArray& bytes)
{
    // Clearing alone would free the buffer with its contents in place, so the bytes are
    // overwritten first. The array must not be shared: writing to a shared QByteArray detaches it
    // and leaves the other copy untouched.
    if (!bytes.isEmpty())
        std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
}

} // namespace

EncryptedFiles::EncryptedFiles(DocumentTabs& tabs) : m_tabs(tabs) {}

QCoro::Task<std::optional<QString>> EncryptedFiles::PickAsync()
{
    // A set Picker answers instead of the dialog, which is then not created.
    if (Picker) {
        QCoro::Task<std::optional<QString>> answer = Picker();
        co_return co_await std::move(answer);
    }
    MainWindow& window = m_tabs.Window();
    const MainWindow::FileType& encrypted = MainWindow::EncryptedFileType();
    QStringList filters;
    filters.append(encrypted.Name + QStringLiteral(" (") + encrypted.Patterns.join(u' ') + u')');
    filters.append(QStringLiteral("All (*)"));
    // The window owns the dialog as its parent and can delete it while the user is choosing; the
    // guarded pointer shows that.
    QPointer<QFileDialog> dialog = new QFileDialog(&window, PickerTitle);
    dialog->setObjectName(QStringLiteral("DecryptFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setNameFilters(filters);
    QCoro::Task<std::optional<QString>> picked = PickLocalFileAsync(dialog);
    co_return co_await std::move(picked);
}

QCoro::Task<> EncryptedFiles::DecryptTabFileAsync()
{
    QPointer<MainWindow> self(&m_tabs.Window());
    QCoro::Task<std::optional<QString>> pick = PickAsync();
    const std::optional<QString> path = co_await std::move(pick);
    if (!self || !path)
        co_return;
    QCoro::Task<> open = DecryptTabPathAsync(Platform::FullPath(*path));
    co_await std::move(open);
}

// The gate stays held until the viewer's task ends, so a second file waits through the first one's
// password prompts and viewer.
QCoro::Task<> EncryptedFiles::DecryptTabPathAsync(QString path)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    const std::stop_token token = window.WindowToken();
    AsyncSlot& gate = window.EncryptedOpenGate();
    co_await gate.WaitAsync(token);
    // The gate belongs to the window, so the hold may be built only once the window is known to
    // exist.
    if (!self)
        co_return;
    // Built after the wait, so a wait that throws releases nothing.
    EncryptedGateHold hold(gate);
    // Closing may have begun during the wait. Returning here still releases the gate through the
    // hold.
    if (window.IsClosing() || window.IsClosed())
        co_return;
    QCoro::Task<> open = OpenEncryptedContainerAsync(std::move(path), token);
    co_await std::move(open);
}

// Path and token are taken by value because the coroutine uses them after suspending. The
// encrypted bytes, each password and the text are wiped on the paths that leave before the viewer
// gets the text.
QCoro::Task<> EncryptedFiles::OpenEncryptedContainerAsync(QString path, std::stop_token token)
{
    MainWindow& window = m_tabs.Window();
    QPointer<MainWindow> self(&window);
    DocumentTabs* tabs = &m_tabs;
    QByteArray bytes;
    {
        auto read = [&bytes, path, token] { bytes = EncryptedTabFile::Read(path, token); };
        co_await Platform::RunOnPool(read);
    }
    if (!self)
        co_return;
    // Needs only the encrypted bytes, so the hint is ready for the first password prompt.
    const QString hint = EncryptedTabFile::ReadHint(bytes);

    // The file leaves the recent files before anything is shown: opening it is no reason to
    // remember it.
    const bool recent = std::any_of(tabs->RecentFiles.begin(), tabs->RecentFiles.end(),
                                    [&path](const RecentFileEntry& entry) { return Platform::SamePath(entry.Path, path); });
    if (recent) {
        try {
            QCoro::Task<> forget = window.Sessions()->ForgetRecentFileAsync(path);
            co_await std::move(forget);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            // A user error while forgetting the file becomes a status message and the opening goes
            // on; other failures end it.
            if (!MainWindow::IsUserError(failure))
                throw;
            try {
                // Rethrowing gives access to the typed error and its message. A user error of
                // another type is not caught here and leaves the coroutine.
                std::rethrow_exception(failure);
            } catch (const Platform::Error& error) {
                if (self)
                    window.SetStatus(RecentFailurePrefix + error.Message());
            }
        }
        if (!self)
            co_return;
    }

    // Empty for the first prompt; after a failed attempt it carries the reason into the next one.
    std::optional<QString> error;
    QString text;
    bool decrypted = false;
    while (!decrypted) {
        if (token.stop_requested() || !self) {
            EncryptedWipeBytes(bytes);
            co_return;
        }
        QCoro::Task<std::optional<PasswordAnswer>> ask =
            PasswordDialog::AskEncryptionPasswordAsync(&window, false, hint, error);
        std::optional<PasswordAnswer> answer = co_await std::move(ask);
        // A window that closed while the dialog was open shows nothing.
        if (!answer || !self || token.stop_requested()) {
            // An answer can arrive although the window closed or work was cancelled, so its
            // password is wiped before leaving.
            if (answer)
                PasswordDialog::WipeText(answer->Password);
            EncryptedWipeBytes(bytes);
            co_return;
        }
        // Moved out and the answer dropped, so that one variable holds the password to be wiped.
        QString password = std::move(answer->Password);
        answer.reset();
        std::optional<QString> failure;
        auto decrypt = [&bytes, &password, &text, &failure, token] {
            Platform::ThrowIfCancellationRequested(token);
            try {
                text = EncryptedTabFile::Decrypt(bytes, password);
            } catch (const Platform::Error& invalid) {
                // InvalidData becomes a message and another prompt. Cancellation and other errors
                // pass through the pool to the catch below, which wipes the password and the bytes
                // and rethrows.
                if (invalid.Kind() != Platform::ErrorKind::InvalidData)
                    throw;
                failure = invalid.Message();
            }
        };
        try {
            co_await Platform::RunOnPool(decrypt);
        } catch (...) {
            PasswordDialog::WipeText(password);
            EncryptedWipeBytes(bytes);
            throw;
        }
        // Reached after a right and a wrong password alike; the bytes are kept, since a wrong one
        // needs them for the next round.
        PasswordDialog::WipeText(password);
        if (failure)
            error = failure;
        else
            decrypted = true;
    }
    EncryptedWipeBytes(bytes);
    if (!self || token.stop_requested()) {
        // The decrypted text is wiped before the cancellation check, which may throw. A window
        // gone without cancellation ends quietly.
        PasswordDialog::WipeText(text);
        Platform::ThrowIfCancellationRequested(token);
        co_return;
    }
    if (Viewer) {
        // The text is moved, so the viewer takes it over and wiping it is no longer done here.
        QCoro::Task<> show = Viewer(&window, std::move(text));
        co_await std::move(show);
    } else {
        QCoro::Task<> show = EncryptedViewer::ShowDecryptedTextAsync(&window, std::move(text));
        co_await std::move(show);
    }
}

} // namespace Velkaris::Demo
