#pragma once

#include "logs/engine/LogFileStamp.h"
#include "logs/engine/LogPage.h"
#include "logs/engine/LogUnits.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QWidget;

namespace Velkaris::Demo::Logs {

// Cutting the beginning off the shown log: where a cut may fall, the confirmation, and one
// trim at a time on the pool (a newer one cancels the older), with what came of it put in
// the status line's words.
class LogTrimmer
{
public:
    using Confirmation = std::function<QCoro::Task<bool>(QString)>;

    static inline const QString Question = QStringLiteral(
        "Строки перед скрытой границей будут удалены из файла. Рядом будет создана резервная копия. Продолжить?");

    // What one trim came to.
    struct Outcome
    {
        // No newer trim started while it ran.
        bool Latest = true;
        // The backup's path once the file is trimmed.
        std::optional<QString> Backup;
        // What the status line says of a cancelled or failed trim.
        std::optional<QString> Status;
        // A failure the trim does not explain to the user.
        std::exception_ptr Unexpected;
    };

    LogTrimmer();

    // The start of the page's first row that begins a line (rows continuing a long line
    // cannot start the view); none when every row continues one.
    static std::optional<FileOffset> FirstLineStart(const LogPage& page);

    // Asks before a trim: the installed confirmation, else the modal "Подтверждение обрезки"
    // dialog over `owner`'s window (no window: no).
    QCoro::Task<bool> ConfirmAsync(QWidget* owner) const;
    void SetConfirmation(Confirmation confirm) { m_confirm = std::move(confirm); }

    // Trims the bytes of `path` from `dataStart` up to `cut`, proven against `stamp`, on the
    // pool. `stopped` starts it cancelled (the view is closing).
    QCoro::Task<Outcome> RunAsync(QString path, FileOffset cut, FileOffset dataStart, LogFileStamp stamp, bool stopped);
    bool Running() const noexcept { return m_shared->Cancel != nullptr; }
    void Cancel();

private:
    // Kept alive by a running trim, so that its end finds it even after the view has gone.
    struct Shared
    {
        std::shared_ptr<std::stop_source> Cancel;
        std::int64_t Generation = 0;
    };
    std::shared_ptr<Shared> m_shared;
    Confirmation m_confirm;
};

} // namespace Velkaris::Demo::Logs
