/*
 * Compares the extension of a path's last component with a given one, ignoring ASCII case.
 */
#include "platform/FileExtensions.h"

namespace Velkaris::Demo::Platform {

namespace {
constexpr char16_t AsciiLower(char16_t c) noexcept
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}
} // namespace

bool HasExtension(QStringView path, QStringView extension) noexcept
{
    // Without a slash lastIndexOf gives -1, so the name starts at 0. In "/a.b/c" the folder's dot
    // is cut off.
    const QStringView name = path.sliced(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || extension.isEmpty())
        return false;
    const QStringView actual = name.sliced(dot);
    // Equal sizes also keep the index below within both views.
    if (actual.size() != extension.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (AsciiLower(actual[i].unicode()) != AsciiLower(extension[i].unicode()))
            return false;
    }
    return true;
}

} // namespace Velkaris::Demo::Platform
