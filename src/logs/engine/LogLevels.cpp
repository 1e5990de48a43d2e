#include "logs/engine/LogLevels.h"

namespace Velkaris::Demo::Logs::LogLevels {

bool IsLogPath(QStringView path)
{
    const QStringView name = path.sliced(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || name.size() - dot != 4)
        return false;
    const auto lower = [](QChar c) { return (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + 32) : c; };
    return lower(name[dot + 1]) == u'l' && lower(name[dot + 2]) == u'o' && lower(name[dot + 3]) == u'g';
}

} // namespace Velkaris::Demo::Logs::LogLevels
