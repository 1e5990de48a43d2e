#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace Velkaris::Demo {

struct FileStamp;

// Where a saved document's icon sits on the desktop, so that a save (which replaces the
// file) can put it back. Linux desktops keep icon positions by path, and a save keeps the
// path, so the icon never moves: CaptureAsync gives no position and nothing is restored.
struct DesktopIconPosition
{
    std::int32_t X = 0;
    std::int32_t Y = 0;

    friend bool operator==(const DesktopIconPosition&, const DesktopIconPosition&) = default;

    // "DesktopIconPosition { X = 1, Y = 2 }"
    QString ToString() const;

    // Best effort and silent: never fails a save. Raises only the cancelled error when the
    // token is already cancelled.
    static std::optional<DesktopIconPosition> CaptureAsync(const QString& filePath, std::stop_token token);
    // Puts the icon back at this position; a no-op here (see above).
    void RestoreAsync(const QString& filePath, const FileStamp& savedStamp) const noexcept;
};

} // namespace Velkaris::Demo
