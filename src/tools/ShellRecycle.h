#pragma once

#include "tools/LockedFileInspection.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

namespace Velkaris::Demo::Tools {

// Moves one selected file or folder to the freedesktop trash of its file system, proving the
// target's identity before it starts, right before the move and on the moved object afterwards
// (a mismatch moves it back), so an object replaced after the user's choice is never trashed.
namespace ShellRecycle {

inline const QString FailedText = QStringLiteral("Файловый менеджер не смог переместить объект в корзину.");

// The trash folder ("…/Trash", "$topdir/.Trash/$uid" or "$topdir/.Trash-$uid", with files/ and
// info/ inside) that takes objects of this target's file system, made when missing; none when
// that file system has no usable trash.
std::optional<QString> TrashFolderFor(const LockedFileInspection::Target& target);

// True when the object was moved and nothing is left at its path; false when there is no
// usable trash or the object is still there. Blocking.
bool Move(const LockedFileInspection::Target& target, std::stop_token token);
// `Move` on the pool.
QCoro::Task<bool> MoveAsync(LockedFileInspection::Target target, std::stop_token token);

} // namespace ShellRecycle
} // namespace Velkaris::Demo::Tools
