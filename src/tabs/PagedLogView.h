#pragma once

#include "tabs/LogView.h"

namespace Velkaris::Demo {

// The log viewer's own view behind the document tabs' LogView interface: what a log tab
// shows when no other factory is installed.
std::shared_ptr<LogView> MakePagedLogView(const QString& path, std::optional<TextEncodingKind> encoding,
                                          const Logs::LogTabState& state, const std::optional<QString>& title,
                                          std::optional<std::int64_t> lineCountHint, QObject* console);

namespace Logs {
class LogView;
}
// The same interface over a view that someone else keeps (a console tab's): dropping it
// neither closes nor deletes the view.
std::shared_ptr<LogView> MakeBorrowedLogView(Logs::LogView* view);

} // namespace Velkaris::Demo
