/*
 * Copies a damaged file's bytes under a fresh name beside it, leaving the original untouched.
 */
#include "storage/ProfileFiles.h"

#include <QFileInfo>

#include <cerrno>

namespace Velkaris::Demo::ProfileFiles {

QString KeepDamagedCopy(const QString& path, const std::stop_token& token)
{
    // Read before anything is created, so a failed read leaves no copy behind.
    const QByteArray bytes = ReadAllBytes(path, token);
    const QString folder = QFileInfo(path).absolutePath();
    // A copy, not a link: an editor that rewrites the file in place must not change the copy.
    for (std::int64_t ticks = Platform::UtcNowTicks();; ++ticks) {
        // Ticks of 255 would give ".damaged-00000000000000ff".
        const QString copy = path + QStringLiteral(".damaged-") + QStringLiteral("%1").arg(quint64(ticks), 16, 16, QChar(u'0'));
        Platform::UniqueFd fd;
        try {
            fd = Platform::CreateNew(copy, 0600);
        } catch (const Platform::Error& error) {
            // The name is taken: the next tick is tried, so an earlier copy is never overwritten.
            if (error.Errno() == EEXIST)
                continue;
            throw;
        }
        try {
            Platform::WriteAll(fd.Get(), bytes);
            Platform::FlushToDisk(fd.Get());
            fd.Close();
            Platform::SyncFolder(folder);
        } catch (...) {
            // Closes the descriptor before the partial copy is removed.
            fd = Platform::UniqueFd();
            Platform::TryRemoveFile(copy);
            throw;
        }
        return copy;
    }
}

} // namespace Velkaris::Demo::ProfileFiles
