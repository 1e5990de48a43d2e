#pragma once

#include "platform/Errors.h"

#include <QFuture>
#include <QString>

namespace Velkaris::Demo {

// Shows a file (or folder) in the user's file manager with the item selected: the
// org.freedesktop.FileManager1 ShowItems call on the session bus, and, when no file manager
// answers it, the item's folder opened with the desktop's opener. The work runs on a thread
// of its own, never on the UI thread or the pool. Messages are English.
namespace ExplorerReveal {

// A blank path fails at once with an argument error naming "path".
void ValidateCall(const QString& path);

// Returns at once; the future finishes when the file manager has been asked to show the
// item, or fails with the first failing step's error. With select false nothing is opened:
// the path is only checked. Errors: argument ("path"), file not found "The item to reveal
// does not exist.", input/output "Не удалось показать файл в файловом менеджере: ...".
QFuture<void> RunOnSta(const QString& path, bool select);

// The path as handed to the file manager: a full, cleaned path.
QString PreparePath(const QString& path);
// Linux paths have no extended-length forms: a blank path is an argument error naming
// "path", any other path is returned unchanged.
QString NormalizeShellPath(const QString& fullPath);
// "Не удалось " + action + ": " + reason, an input/output error.
Platform::Error ShellFailure(const QString& action, const QString& reason);

} // namespace ExplorerReveal

} // namespace Velkaris::Demo
