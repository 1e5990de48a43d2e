#pragma once

#include <QString>

#include <optional>

namespace Velkaris::Demo::Platform {

// The file of the running program as the system knows it (/proc/self/exe): symbolic links
// on the way are resolved. Nothing when the system cannot say.
std::optional<QString> ExecutablePath();

} // namespace Velkaris::Demo::Platform
