/*
 * Checks that a capture taken through an open descriptor carries the file's stamp and one digest
 * per part, and that HoldsCapturedContent accepts a file only when bytes, length and last-write
 * time all match. Each test writes pattern bytes into its own temporary folder, captures them,
 * then compares the capture with the same file, altered copies or a missing path. Sizes are built
 * from CapturedPartBytes, so the part boundaries stay covered if that constant changes.
 */
#include "documents/CapturedContent.h"

#include "common/TestSupport.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace Velkaris::Demo;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

namespace {

// Bytes that differ from part to part, so a part moved or swapped is a different content.
QByteArray PatternBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::uint32_t state = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on every run. The top
        // byte is taken because the low bits of such a generator repeat after short periods; the
        // first state, 3554416254, gives 0xD3.
        state = state * 1103515245u + 12345u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// Gives `path` the last-write time of `like`, as a copy that keeps times would.
void CopyLastWrite(const QString& like, const QString& path)
{
    struct stat st {};
    ASSERT_EQ(::stat(Platform::PathBytes(like).constData(), &st), 0);
    // Whole timespecs are copied, since a time cut to seconds would no longer equal the captured
    // one.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, Platform::PathBytes(path).constData(), times, 0), 0);
}

CapturedContent Capture(const QString& path)
{
    Platform::UniqueFd fd = Platform::OpenForRead(path);
    return CaptureWithParts(fd.Get(), path, {});
}

} // namespace

TEST(CapturedContent, TheStampIsTheOneFileStampTakesAndThePartsCoverTheContent)
{
    TempFolder folder;
    // Empty, less than one part, exactly one, one byte over, and two and a third parts.
    for (const qsizetype size : {qsizetype(0), qsizetype(5), qsizetype(CapturedPartBytes), qsizetype(CapturedPartBytes + 1),
                                 qsizetype(2 * CapturedPartBytes + CapturedPartBytes / 3)}) {
        SCOPED_TRACE(size);
        const QString path = folder.File(QStringLiteral("doc-%1.bin").arg(size));
        WriteFileBytes(path, PatternBytes(size));
        const CapturedContent captured = Capture(path);
        EXPECT_EQ(captured.Stamp, FileStamp::Capture(path, {}));
        EXPECT_EQ(captured.HashedBytes, size);
        // Rounds up: 0 bytes need no digest, 5 bytes or exactly one part need one, one byte more
        // needs two, and the last size needs three.
        EXPECT_EQ(qsizetype(captured.PartDigests.size()), (size + CapturedPartBytes - 1) / CapturedPartBytes);
        EXPECT_TRUE(HoldsCapturedContent(path, captured));
    }
}

// A copy with the same bytes and time holds the content; any changed, added or missing byte
// in any part, or another time, does not.
TEST(CapturedContent, OnlyExactlyTheSameBytesLengthAndTimeHoldTheContent)
{
    TempFolder folder;
    // Three full parts and a short fourth of 100 bytes, so the last flipped byte lies in a part
    // that is not full.
    const qsizetype size = 3 * CapturedPartBytes + 100;
    const QByteArray original = PatternBytes(size);
    const QString path = folder.File("doc.bin");
    WriteFileBytes(path, original);
    const CapturedContent captured = Capture(path);

    struct Case
    {
        const char* name;
        std::function<QByteArray()> bytes;
        bool sameTime;
        bool holds;
    };
    const auto flipped = [&](qsizetype at) {
        QByteArray bytes = original;
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    const std::vector<Case> cases = {
        {"identical copy", [&] { return original; }, true, true},
        {"identical bytes, another time", [&] { return original; }, false, false},
        {"first byte flipped", [&] { return flipped(0); }, true, false},
        {"byte in a middle part flipped", [&] { return flipped(2 * CapturedPartBytes - 1); }, true, false},
        {"last byte flipped", [&] { return flipped(size - 1); }, true, false},
        {"one byte more", [&] { return QByteArray(original).append('x'); }, true, false},
        {"one byte less", [&] { return original.first(size - 1); }, true, false},
        {"empty", [] { return QByteArray(); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString copy = folder.File(QStringLiteral("copy.bin"));
        WriteFileBytes(copy, c.bytes());
        // Altered copies get the original's time too, so only their bytes or length can make the
        // check fail.
        if (c.sameTime)
            CopyLastWrite(path, copy);
        EXPECT_EQ(HoldsCapturedContent(copy, captured), c.holds);
    }
    // The original still matches, so the refusals above came from the copies and not from a
    // changed capture.
    EXPECT_TRUE(HoldsCapturedContent(path, captured));
}

TEST(CapturedContent, AMissingFileIsAnErrorAndCancellationStopsTheCapture)
{
    TempFolder folder;
    const QString path = folder.File("doc.bin");
    WriteFileBytes(path, PatternBytes(CapturedPartBytes * 2));
    const CapturedContent captured = Capture(path);
    // A missing file must throw and not return false, which would look like changed content.
    EXPECT_THROW(HoldsCapturedContent(folder.File("missing.bin"), captured), Platform::Error);

    std::stop_source stop;
    // Stop is requested before the capture starts, so the outcome does not depend on timing.
    stop.request_stop();
    Platform::UniqueFd fd = Platform::OpenForRead(path);
    try {
        CaptureWithParts(fd.Get(), path, stop.get_token());
        // Reached only when the capture ignores the stop request; without it the test would pass
        // with no error raised.
        ADD_FAILURE() << "no error was raised";
    } catch (const Platform::Error& error) {
        EXPECT_EQ(error.Kind(), Platform::ErrorKind::Cancelled);
    }
}
