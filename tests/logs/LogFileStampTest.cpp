/*
 * Checks the stamp that tells one state of a log file from another by length, last-write time,
 * identity and existence. The first test compares it with the system's own stat result and counts
 * the calls it costs. The second removes and replaces the file while a descriptor to it stays
 * open, and expects a different stamp each time.
 */
#include "ReadInterception.h"

#include "common/TestSupport.h"
#include "logs/engine/LogDataReader.h"
#include "logs/engine/LogFileStamp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

TEST(LogFileStampTest, AStampNamesTheFileByDeviceAndInodeWithTimesInTicks)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("a.log"));
    WriteFileBytes(path, "one\ntwo\n");
    Velkaris::Testing::SetLastWrite(path, 1700000000, 123456789);
    struct stat status{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);

    // The counters cover the whole process, so only their difference around the call matters: no
    // read and a single statx.
    const std::size_t reads = Velkaris::Testing::ProcessReadCount();
    const std::size_t looks = Velkaris::Testing::ProcessStatxCount();
    const LogFileStamp stamp = ReadFileStamp(path, -1);
    EXPECT_EQ(Velkaris::Testing::ProcessReadCount(), reads);
    EXPECT_EQ(Velkaris::Testing::ProcessStatxCount(), looks + 1);

    EXPECT_EQ(stamp.Length, 8);
    EXPECT_TRUE(stamp.Exists);
    // 1700000000.1234567 s after 1970, in 100 ns ticks from the year 1.
    EXPECT_EQ(stamp.LastWriteUtc, 621355968000000000 + 17000000001234567);
    // 8 and 16 are minimum widths, so a larger device number makes the first part longer; the
    // pattern below allows for that with {8,}.
    EXPECT_EQ(stamp.Identity, QStringLiteral("%1:%2")
                                  .arg(std::uint64_t(status.st_dev), 8, 16, QLatin1Char('0'))
                                  .arg(std::uint64_t(status.st_ino), 16, 16, QLatin1Char('0'))
                                  .toUpper());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8,}:[0-9A-F]{16}$")).match(stamp.Identity).hasMatch());
    EXPECT_EQ(ReadFileStamp(path, -1), stamp);
    EXPECT_TRUE(stamp.ToString().startsWith(QStringLiteral("FileStamp { Length = 8, ")));
}

TEST(LogFileStampTest, AFifoOrAMissingPathDiffersWithoutBlocking)
{
    TempFolder folder;
    const QString path = folder.File(QStringLiteral("a.log"));
    WriteFileBytes(path, "0123456789");
    Platform::UniqueFd open = LogDataReader::Open(path);
    const LogFileStamp before = ReadFileStamp(path, open.Get());

    // Gone: the open file's length stands in.
    ASSERT_TRUE(QFile::remove(path));
    // The descriptor keeps the removed file alive, so its 10 bytes can still be measured, while
    // the identity no longer holds a device or inode.
    const LogFileStamp gone = ReadFileStamp(path, open.Get());
    EXPECT_FALSE(gone.Exists);
    EXPECT_EQ(gone.Length, 10);
    EXPECT_EQ(gone.Identity, QStringLiteral("fallback:0:False"));
    EXPECT_NE(gone, before);

    // A FIFO in its place: opening it would wait for a writer for good; a stamp never opens.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // The path exists again, but not as a regular file, and is still reported as missing.
    const LogFileStamp fifo = ReadFileStamp(path, open.Get());
    EXPECT_FALSE(fifo.Exists);
    EXPECT_NE(fifo, before);
}

} // namespace
