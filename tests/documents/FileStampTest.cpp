/*
 * Checks that a FileStamp records a file's length, last write time and SHA-256 digest, and that a
 * difference in time or content alone makes two stamps unequal. The tests write a file in a
 * temporary folder, set its time where the time matters, capture a stamp and compare it with known
 * values or another capture. The time has to be set after the content, because writing moves it.
 * Capture is exercised by path and by open descriptor, and its failures by the kind of error
 * raised.
 */
#include "common/TestSupport.h"
#include "documents/FileStamp.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::SetLastWrite;
using Velkaris::Testing::WriteFileBytes;

namespace {

FileStamp CaptureStamp(const QString& path)
{
    return FileStamp::Capture(path, {});
}

} // namespace

TEST(FileStamp, EmptyFile)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("empty.txt"));
    WriteFileBytes(path, {});
    SetLastWrite(path, 1'700'000'000, 123'456'700);
    const FileStamp stamp = CaptureStamp(path);
    EXPECT_EQ(stamp.Length, 0);
    EXPECT_EQ(stamp.Sha256, QStringLiteral("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
    // The value counts 100 ns ticks from the year 1: 621'355'968'000'000'000 for the Unix epoch,
    // 17'000'000'000'000'000 for the seconds and 1'234'567 for the 123'456'700 ns.
    EXPECT_EQ(stamp.LastWriteUtc, 638'355'968'001'234'567LL);
    EXPECT_EQ(stamp.ToString(),
              QStringLiteral("FileStamp { Length = 0, LastWriteUtc = 2023-11-14T22:13:20.1234567Z, Sha256 = "
                             "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855 }"));
}

TEST(FileStamp, EqualityFollowsLengthTimeAndContent)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("doc.txt"));
    const QByteArray content = QByteArray("line\n").repeated(30'000); // several hash blocks
    WriteFileBytes(path, content);
    SetLastWrite(path, 1'600'000'000, 0);
    const FileStamp first = CaptureStamp(path);
    EXPECT_EQ(first.Length, content.size());
    EXPECT_EQ(first.Sha256, Platform::Sha256Hex(content));
    EXPECT_EQ(CaptureStamp(path), first) << "unchanged file";

    SetLastWrite(path, 1'600'000'001, 0);
    EXPECT_NE(CaptureStamp(path), first) << "touched: same content, new time";

    QByteArray other = content;
    // Offset 100 starts one of the five-byte lines, so an 'l' becomes 'X': the content changes
    // while the length stays 150'000.
    other[100] = 'X';
    WriteFileBytes(path, other);
    SetLastWrite(path, 1'600'000'000, 0);
    const FileStamp rewritten = CaptureStamp(path);
    EXPECT_EQ(rewritten.Length, first.Length);
    EXPECT_EQ(rewritten.LastWriteUtc, first.LastWriteUtc);
    EXPECT_NE(rewritten, first) << "same length and time, other content";

    FileStamp lowerCase = first;
    lowerCase.Sha256 = first.Sha256.toLower();
    EXPECT_NE(lowerCase, first) << "digests compare as written";
    // The file still holds the rewritten content, so the fresh stamp equals rewritten, and equal
    // stamps must hash alike.
    EXPECT_EQ(qHash(CaptureStamp(path)), qHash(rewritten));
    EXPECT_NE(std::optional<FileStamp>(), std::optional<FileStamp>(first)) << "never equal to a missing stamp";
}

TEST(FileStamp, ByDescriptorHashesFromTheStartAndEndsAtTheEnd)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("doc.txt"));
    WriteFileBytes(path, "0123456789");
    Platform::UniqueFd fd = Platform::OpenForRead(path);
    // Moves the descriptor off the start: a capture that hashed from the current offset would
    // digest "456789" instead.
    ASSERT_EQ(::lseek(fd.Get(), 4, SEEK_SET), 4);
    const FileStamp stamp = FileStamp::Capture(fd.Get(), path, {});
    EXPECT_EQ(stamp, CaptureStamp(path));
    EXPECT_EQ(stamp.Sha256, Platform::Sha256Hex("0123456789"));
    EXPECT_EQ(::lseek(fd.Get(), 0, SEEK_CUR), 10) << "left at the end";
}

TEST(FileStamp, FailuresAndCancellation)
{
    TempFolder temp;
    const QString path = temp.File(QStringLiteral("doc.txt"));
    WriteFileBytes(path, "content");
    std::stop_source cancel;
    cancel.request_stop();
    // The cancelled case names an existing file, so that the token, stopped before the call, is
    // what makes it fail; the other two carry an empty token that can never be stopped.
    const struct { const char* name; QString path; std::stop_token token; ErrorKind kind; } cases[] = {
        {"missing", temp.File(QStringLiteral("missing.txt")), {}, ErrorKind::FileNotFound},
        {"folder", temp.Path(), {}, ErrorKind::AccessDenied},
        {"cancelled", path, cancel.get_token(), ErrorKind::Cancelled},
    };
    for (const auto& c : cases) {
        try {
            FileStamp::Capture(c.path, c.token);
            ADD_FAILURE() << c.name;
        } catch (const Error& error) {
            EXPECT_EQ(error.Kind(), c.kind) << c.name;
        }
    }
}
