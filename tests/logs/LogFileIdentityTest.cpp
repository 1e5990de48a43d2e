/*
 * Checks that a log's identity follows the open file and not its path, that its times are cut to
 * 100 ns steps, and that both survive the profile's JSON. The tests write real files in a
 * temporary folder, open them through LogDataReader and hand the descriptor to LogFileIdentities.
 * The last test adds a content digest and sends identity, time and digest through one LogTabState.
 */
#include "logs/engine/LogDataReader.h"
#include "logs/engine/LogFileIdentities.h"
#include "platform/Crypto.h"
#include "platform/JsonRecord.h"
#include "storage/LogTabState.h"
#include "storage/ProfileJsonDescriptions.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Logs;

// Opens the path afresh on each call, so a match with an earlier identity cannot come from a
// shared descriptor.
LogFileIdentity IdentityOf(const QString& path)
{
    const Platform::UniqueFd file = LogDataReader::Open(path);
    return LogFileIdentities::Read(file.Get());
}

TEST(LogFileIdentityTest, SameAcrossReopenAndRenameOtherAfterRecreate)
{
    Velkaris::Testing::TempFolder folder;
    const QString path = folder.File("app.log");
    Velkaris::Testing::WriteFileBytes(path, "first\n");
    // The log stays open, as a log tab keeps it, so its inode cannot be reused.
    const Platform::UniqueFd held = LogDataReader::Open(path);
    const LogFileIdentity first = LogFileIdentities::Read(held.Get());
    ASSERT_TRUE(first.Id.HasValue());
    ASSERT_EQ(first.Id->size(), 16u);
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ((*first.Id)[std::size_t(i)], 0);

    const LogFileIdentity again = IdentityOf(path);
    EXPECT_TRUE(LogFileIdentities::SameFile(first, again));
    EXPECT_FALSE(first == again); // record equality compares the arrays by identity

    const QString renamed = folder.File("app.log.1");
    ASSERT_EQ(std::rename(path.toLocal8Bit().constData(), renamed.toLocal8Bit().constData()), 0);
    // A rename leaves the inode alone, so the new name still leads to the first file.
    EXPECT_TRUE(LogFileIdentities::SameFile(first, IdentityOf(renamed)));

    Velkaris::Testing::WriteFileBytes(path, "second\n");
    EXPECT_FALSE(LogFileIdentities::SameFile(first, IdentityOf(path)));
    // Once this name is gone, only the held descriptor keeps the first inode in use. The file
    // written next has the same name and the same content, and must still count as another file.
    ASSERT_EQ(std::remove(renamed.toLocal8Bit().constData()), 0);
    Velkaris::Testing::WriteFileBytes(renamed, "first\n");
    EXPECT_FALSE(LogFileIdentities::SameFile(first, IdentityOf(renamed)));
}

TEST(LogFileIdentityTest, TimesAreTruncatedTo100Nanoseconds)
{
    // A time loses what lies beyond its last full 100 ns: 123456789 becomes 123456700 and 99
    // becomes 0. The last case is 100 ns before 1970, since tv_nsec counts forward from second -1,
    // and gives no value.
    const std::pair<timespec, std::optional<LogSystemTime>> cases[] = {
        // 2024-01-02T03:04:05.1234567Z, with nanoseconds beyond the 100 ns unit.
        {{1704164645, 123456789}, LogSystemTime{1704164645, 123456700}},
        {{1704164645, 123456700}, LogSystemTime{1704164645, 123456700}},
        {{0, 99}, LogSystemTime{0, 0}},
        {{-1, 999999900}, std::nullopt}, // before the epoch
    };
    for (const auto& [time, expected] : cases) {
        const auto got = LogFileIdentities::FromTimespec(time);
        ASSERT_EQ(got.has_value(), expected.has_value()) << time.tv_sec;
        if (got) {
            EXPECT_EQ(got->SecsSinceEpoch, expected->SecsSinceEpoch);
            EXPECT_EQ(got->NanosSinceEpoch, expected->NanosSinceEpoch);
        }
    }
    Velkaris::Testing::TempFolder folder;
    const QString path = folder.File("t.log");
    Velkaris::Testing::WriteFileBytes(path, "x");
    const Platform::UniqueFd file = LogDataReader::Open(path);
    const auto written = LogFileIdentities::LastWriteTime(file.Get());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->NanosSinceEpoch % 100, 0u);
    EXPECT_GT(written->SecsSinceEpoch, 1700000000);
}

// A state with this system's values (identity, last-write time, the digest of a 10,000-byte
// file) goes through the profile's JSON and comes back the same file, time and digest.
TEST(LogFileIdentityTest, LinuxValuesSurviveTheSavedState)
{
    QByteArray bytes(10000, '\0');
    // The pattern repeats every 256 bytes, and 9744 is 16 past a multiple of 256, so the tail
    // block starts with 16 * 13 + 1 = 209 where the head starts with 1. Swapping the two blocks
    // would change the hashed input.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13 + 1);
    Velkaris::Testing::TempFolder folder;
    const QString path = folder.File("svc.log");
    Velkaris::Testing::WriteFileBytes(path, bytes);
    const Platform::UniqueFd file = LogDataReader::Open(path);
    const LogDataReader reader(file.Get(), TextEncodingKind::Utf8);

    const QByteArray digest = reader.ComputeBookmarkDigest(ByteCount(10000));
    EXPECT_EQ(digest, Platform::Sha256::Hash(bytes.first(256) + bytes.sliced(9744, 256)));
    std::vector<std::int32_t> digestBytes;
    // char may be signed; going through uint8_t keeps a byte such as 0xFF at 255 instead of -1.
    for (const char b : digest)
        digestBytes.push_back(std::int32_t(std::uint8_t(b)));
    const auto modified = LogFileIdentities::LastWriteTime(file.Get());
    ASSERT_TRUE(modified);

    LogTabState state;
    state.Offset = 4096;
    state.Identity = LogFileIdentities::Read(file.Get());
    state.Size = 10000;
    state.Fingerprint = LogFingerprint{*modified, digestBytes};
    const QByteArray json = Platform::SerializeJson(state, ProfileJsonDescriptions::LogTabState());
    const std::optional<LogTabState> back = Platform::DeserializeJson(json, ProfileJsonDescriptions::LogTabState());
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->Identity);
    EXPECT_TRUE(LogFileIdentities::SameFile(*back->Identity, *state.Identity));
    ASSERT_TRUE(back->Fingerprint);
    EXPECT_EQ(back->Fingerprint->Modified.SecsSinceEpoch, modified->SecsSinceEpoch);
    EXPECT_EQ(back->Fingerprint->Modified.NanosSinceEpoch, modified->NanosSinceEpoch);
    EXPECT_EQ(*back->Fingerprint->Digest, digestBytes);
    EXPECT_EQ(back->Offset, 4096);
    // Writing the restored state again must give the same bytes, which also covers what is not
    // compared one by one, such as Size.
    EXPECT_EQ(Platform::SerializeJson(*back, ProfileJsonDescriptions::LogTabState()), json);
}

} // namespace
