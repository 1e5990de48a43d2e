#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <stop_token>

namespace Velkaris::Demo::Platform {

// Name of the pending file an atomic write of `target` uses: "." + file name + "." +
// 32 lower-case hex digits + ".pending", beside the target.
QString PendingFileName(const QString& target);

// Replaces the target's content all at once: the bytes go to a new pending file beside the
// target, written through and flushed to disk, which is then moved over the target (and
// the folder synced). The target is touched only by that move, so any failure or
// cancellation before it leaves the old content whole; no pending file is left behind.
// A missing folder is created; a target without a folder fails with "Некорректный путь.".
void AtomicWriteFile(const QString& target, const QByteArray& bytes, const std::stop_token& token);
// The same, with the content written by `writeContent` into the pending file's descriptor,
// for content streamed from elsewhere; whatever it throws leaves the old target whole.
void AtomicWriteFile(const QString& target, const std::function<void(int fd)>& writeContent,
                     const std::stop_token& token);

} // namespace Velkaris::Demo::Platform
