/*
 * Builds test input in memory: ZIP archives written through libzip to a temporary file and read
 * back, and minimal ELF headers to serve as programs inside them.
 */
#include "UpdateArchives.h"

#include <QTemporaryDir>
#include <QFile>

#include <zip.h>

namespace Velkaris::Testing::UpdateTest {

QByteArray BuildArchive(const QList<ArchiveEntry>& entries)
{
    QTemporaryDir folder;
    const QByteArray path = (folder.path() + QStringLiteral("/a.zip")).toLocal8Bit();
    int error = 0;
    zip_t* archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return {};
    for (const ArchiveEntry& entry : entries) {
        // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
        // entries must stay alive until then.
        zip_source_t* source = zip_source_buffer(archive, entry.Content.constData(), zip_uint64_t(entry.Content.size()), 0);
        const zip_int64_t index = zip_file_add(archive, entry.Name.constData(), source, ZIP_FL_ENC_UTF_8);
        // The archive owns the source only once the add succeeds. A repeated name is refused and
        // its entry skipped.
        if (index < 0) {
            zip_source_free(source);
            continue;
        }
        if (entry.UnixMode)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, entry.UnixMode << 16);
        else
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_DOS, 0);
    }
    zip_close(archive);
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray ElfImage(const QByteArray& tag, bool x64)
{
    QByteArray image(64, '\0');
    image[0] = char(0x7F);
    image[1] = 'E';
    image[2] = 'L';
    image[3] = 'F';
    image[4] = x64 ? 2 : 1; // class
    image[5] = 1;           // little-endian
    image[6] = 1;           // version
    image[16] = 3;          // a position-independent executable
    // The machine field: 62 is x86-64 and 3 is 32-bit x86.
    image[18] = x64 ? 62 : 3;
    return image + tag;
}

} // namespace Velkaris::Testing::UpdateTest
