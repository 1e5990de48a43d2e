/*
 * Turns a path into a request to the file manager, with the containing folder opened through
 * xdg-open as the fallback. RunOnSta starts a detached thread that runs Work; Work cleans the
 * path, checks that the item exists, calls ShowItems and passes any reason it returns on to
 * OpenFolder. What Work throws travels through a shared promise, so callers see it on the future
 * and not at the call.
 */
#include "startup/ExplorerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QUrl>

#include <pthread.h>
#include <system_error>
#include <thread>

namespace Velkaris::Demo::ExplorerReveal {

using Platform::ErrorKind;

namespace {

// Bounds the blocking bus call; when the time runs out the reply is an error message and the
// folder fallback takes over.
constexpr int ShowItemsTimeoutMs = 5000;

[[noreturn]] void ThrowBlankPath()
{
    Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("path"), QStringLiteral("The path must not be empty."));
}

// Asks the file manager to show the item; returns the reason when nobody answered.
std::optional<QString> ShowItems(const QString& fullPath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QStringLiteral("нет соединения с сеансовой шиной D-Bus");
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(fullPath).toString(QUrl::FullyEncoded)} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, ShowItemsTimeoutMs);
    // The bus's own text is for developers: the user learns that no file manager answered.
    if (reply.type() == QDBusMessage::ErrorMessage)
        return QStringLiteral("файловый менеджер не ответил");
    return std::nullopt;
}

void OpenFolder(const QString& fullPath, const QString& showItemsFailure)
{
    const QString folder = QFileInfo(fullPath).absolutePath();
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // A successful start is all that is checked here; the exit code of xdg-open is not seen.
    if (opener.isEmpty() || !QProcess::startDetached(opener, {folder}))
        throw ShellFailure(QStringLiteral("показать файл в файловом менеджере"),
                           showItemsFailure + QStringLiteral(", а xdg-open не запустился. Установите файловый менеджер или пакет xdg-utils."));
}

void Work(const QString& path, bool select)
{
    const QString fullPath = NormalizeShellPath(PreparePath(path));
    // QFileInfo::exists follows links, so a link whose target is gone needs the second test to
    // still count as an item that can be shown.
    if (!QFileInfo::exists(fullPath) && !QFileInfo(fullPath).isSymLink())
        Platform::ThrowError(ErrorKind::FileNotFound, QStringLiteral("The item to reveal does not exist."));
    if (!select)
        return;
    if (const std::optional<QString> failure = ShowItems(fullPath))
        OpenFolder(fullPath, *failure);
}

} // namespace

void ValidateCall(const QString& path)
{
    if (path.trimmed().isEmpty())
        ThrowBlankPath();
}

QString PreparePath(const QString& path)
{
    if (path.trimmed().isEmpty())
        ThrowBlankPath();
    // A relative path is resolved against the current directory at the time of this call; cleaning
    // is textual and does not resolve links.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString NormalizeShellPath(const QString& fullPath)
{
    if (fullPath.trimmed().isEmpty())
        ThrowBlankPath();
    return fullPath;
}

Platform::Error ShellFailure(const QString& action, const QString& reason)
{
    return Platform::Error(ErrorKind::InputOutput, QStringLiteral("Не удалось ") + action + QStringLiteral(": ") + reason);
}

QFuture<void> RunOnSta(const QString& path, bool select)
{
    // Shared because both the thread and the catch block below may have to finish it, and QPromise
    // cannot be copied.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    try {
        std::thread worker([promise, path, select] {
            ::pthread_setname_np(::pthread_self(), "velkaris-reveal");
            try {
                Work(path, select);
            } catch (...) {
                // An exception leaving the thread function would end the process, so it is stored
                // in the future instead.
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        worker.detach();
    } catch (const std::system_error&) {
        // The thread could not be created, so nobody else will finish the promise; it is failed
        // here.
        promise->setException(std::make_exception_ptr(
            Platform::Error(ErrorKind::InputOutput, QStringLiteral("Не удалось показать файл в файловом менеджере: не хватает системных ресурсов."),
                            std::current_exception())));
        promise->finish();
    }
    return future;
}

} // namespace Velkaris::Demo::ExplorerReveal
