#pragma once

#include <QByteArray>
#include <QString>
#include <QList>

#include <cstdint>

namespace Velkaris::Testing::UpdateTest {

// An entry of a test archive: its name, content and Unix mode (0 for an entry made
// elsewhere, with no Unix mode at all).
struct ArchiveEntry
{
    QByteArray Name;
    QByteArray Content;
    std::uint32_t UnixMode = 0100755;
};

// The bytes of a ZIP archive holding these entries, in this order.
QByteArray BuildArchive(const QList<ArchiveEntry>& entries);

// The smallest file the executable check takes for a 64-bit x86-64 program, followed by
// `tag` so that builds differ.
QByteArray ElfImage(const QByteArray& tag = "velkaris", bool x64 = true);

} // namespace Velkaris::Testing::UpdateTest
