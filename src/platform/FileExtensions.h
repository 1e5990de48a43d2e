#pragma once

#include <QStringView>

namespace Velkaris::Demo::Platform {

// Whether the file name at the end of the path has exactly this extension (given with its
// dot, ".log"), taken from the last "." of the name. Letters compare without regard to
// ASCII case, as extensions do everywhere in the program; other characters compare
// exactly. A name without a dot has no extension; a name that is only the extension
// (".log") has it.
bool HasExtension(QStringView path, QStringView extension) noexcept;

} // namespace Velkaris::Demo::Platform
