#include "platform/ExecutablePath.h"

#include <QByteArray>
#include <QFile>

#include <unistd.h>

namespace Velkaris::Demo::Platform {

std::optional<QString> ExecutablePath()
{
    // readlink does not say whether it cut the name short: a result that fills the buffer
    // is read again with a larger one.
    QByteArray buffer(1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), std::size_t(buffer.size()));
        if (length <= 0)
            return std::nullopt;
        if (length < buffer.size())
            return QFile::decodeName(buffer.left(length));
        if (buffer.size() >= 1 << 20)
            return std::nullopt;
        buffer.resize(buffer.size() * 4);
    }
}

} // namespace Velkaris::Demo::Platform
