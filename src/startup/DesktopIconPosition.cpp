/*
 * Formats a position as text, while capturing yields no position and restoring does nothing.
 */
#include "startup/DesktopIconPosition.h"

#include "platform/Errors.h"

namespace Velkaris::Demo {

QString DesktopIconPosition::ToString() const
{
    return QStringLiteral("DesktopIconPosition { X = %1, Y = %2 }").arg(X).arg(Y);
}

std::optional<DesktopIconPosition> DesktopIconPosition::CaptureAsync(const QString&, std::stop_token token)
{
    // A token cancelled beforehand raises here, ahead of the empty result.
    Platform::ThrowIfCancellationRequested(token);
    return std::nullopt;
}

void DesktopIconPosition::RestoreAsync(const QString&, const FileStamp&) const noexcept
{
}

} // namespace Velkaris::Demo
