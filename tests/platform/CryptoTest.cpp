/*
 * Checks the hashing, checksum, id, comparison and random helpers. The library-backed Sha256 is
 * first held to fixed digests and then serves as the reference for OwnSha256, whose whole,
 * portable, side-by-side and file paths must agree with it. Inputs are generated by formulas, so a
 * failure repeats with the same bytes.
 */
#include "common/TestSupport.h"
#include "platform/Crypto.h"

#include <QSet>
#include <cstring>
#include <vector>
#include <gtest/gtest.h>

using namespace Velkaris::Demo::Platform;

namespace {
// Views the text without its terminating zero. A text with a zero inside would be cut there, so
// this suits plain literals only.
std::span<const std::byte> Bytes(const char* text)
{
    return std::as_bytes(std::span(text, std::strlen(text)));
}
} // namespace

TEST(Sha256, KnownVectorsInUpperCaseHex)
{
    const struct { QByteArray input; const char* hex; } cases[] = {
        {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
        {QByteArray(1'000'000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
    };
    // Upper case is the default and false asks for lower case. OwnSha256 is compared with the
    // fixed text as well, so an error shared with the library wrapper would still show.
    for (const auto& c : cases) {
        EXPECT_EQ(Sha256Hex(c.input), QString::fromLatin1(c.hex)) << c.input.left(20).toStdString();
        EXPECT_EQ(Sha256Hex(c.input, false), QString::fromLatin1(c.hex).toLower());
        // Our own implementation gives the same digests.
        EXPECT_EQ(ToHex(OwnSha256::Hash(c.input)), QString::fromLatin1(c.hex)) << c.input.left(20).toStdString();
    }
}

// Every length around the padding's edges (55, 56, 63, 64 bytes and their next blocks) and
// a few long ones, through the code the processor gets (whole and into a caller's 32 bytes)
// and through the portable code alone: each must give the library's digest.
TEST(OwnSha256, BothCompressionsEqualTheLibraryAtEveryLength)
{
    QByteArray bytes;
    // The array grows by one byte at the end of each round, so round N hashes exactly N bytes,
    // starting with the empty input.
    for (int length = 0; length <= 300; ++length) {
        EXPECT_EQ(OwnSha256::Hash(bytes), Sha256::Hash(bytes)) << length;
        EXPECT_EQ(OwnSha256::HashPortably(bytes), Sha256::Hash(bytes)) << length;
        // The buffer starts with arbitrary bytes, so HashInto has to write all 32 of them for the
        // comparison to hold.
        QByteArray into(32, Qt::Uninitialized);
        OwnSha256::HashInto(std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size()))),
                            std::span<std::byte, 32>(reinterpret_cast<std::byte*>(into.data()), 32));
        EXPECT_EQ(into, Sha256::Hash(bytes)) << length;
        // The multiplier is odd, so the values run through all 256 bytes before they repeat: 13,
        // 180, 91 and so on.
        bytes.append(char((length * 167 + 13) & 0xFF));
    }
    // In 64-byte blocks, 4,095 is one byte short of 64 blocks, 65,600 is exactly 1,025 blocks, and
    // 1,000,003 leaves three bytes after 15,625 blocks.
    for (const qsizetype size : {qsizetype(4'095), qsizetype(65'600), qsizetype(1'000'003)}) {
        QByteArray large(size, Qt::Uninitialized);
        // The division adds one more every 509 bytes, so the pattern does not simply repeat every
        // 256 bytes and a block read from the wrong place would change the digest.
        for (qsizetype i = 0; i < size; ++i)
            large[i] = char((i * 7 + i / 509) & 0xFF);
        EXPECT_EQ(OwnSha256::Hash(large), Sha256::Hash(large)) << size;
        EXPECT_EQ(OwnSha256::HashPortably(large), Sha256::Hash(large)) << size;
    }
}

// Texts hashed several at a time side by side, in groups of every size up to nine and of
// mixed lengths (so that texts drop out of a group at different blocks), each give the
// library's digest of that text.
TEST(OwnSha256, DigestsMadeSideBySideEqualTheLibrarysOneByOne)
{
    std::vector<QByteArray> texts;
    for (int i = 0; i < 160; ++i) {
        // Neighbouring texts differ widely in length: text 0 is empty, text 6 has 18 bytes and
        // text 7 has 72.
        const int length = (i * 53 + i / 7) % 300;
        QByteArray text(length, Qt::Uninitialized);
        for (int k = 0; k < length; ++k)
            text[k] = char((k * 31 + i * 7) & 0xFF);
        texts.push_back(text);
    }
    std::size_t first = 0;
    // Group sizes run from 1 to 9 and start again. Three full rounds take 135 of the 160 texts,
    // groups of 1 to 6 take 21 more, and the last group asks for 7 but gets the 4 that remain.
    for (std::size_t group = 1; first < texts.size(); group = group % 9 + 1) {
        const std::size_t count = std::min(group, texts.size() - first);
        std::vector<std::span<const std::byte>> bytes;
        for (std::size_t k = 0; k < count; ++k)
            bytes.push_back(std::as_bytes(std::span(texts[first + k].constData(), std::size_t(texts[first + k].size()))));
        // One digest for each text, in the same order: digest k belongs to text first + k.
        std::vector<std::array<std::byte, 32>> digests(count);
        OwnSha256::HashEach(bytes, digests);
        for (std::size_t k = 0; k < count; ++k) {
            const QByteArray made(reinterpret_cast<const char*>(digests[k].data()), 32);
            EXPECT_EQ(made, Sha256::Hash(texts[first + k])) << "text " << first + k << " of length " << texts[first + k].size();
        }
        first += count;
    }
}

TEST(OwnSha256, FileDigestEqualsTheLibrarysAcrossBlockBoundaries)
{
    Velkaris::Testing::TempFolder temp;
    // The sizes cover an empty file, one byte under 64 KiB, exactly 64 KiB, and three times 64 KiB
    // with a remainder.
    for (const qsizetype size : {qsizetype(0), qsizetype(65'535), qsizetype(65'536), qsizetype(200'001)}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + i / 251) & 0xFF);
        const QString path = temp.File(QString::number(size));
        Velkaris::Testing::WriteFileBytes(path, bytes);
        EXPECT_EQ(OwnSha256::HashFile(path), Sha256::Hash(bytes)) << size;
        EXPECT_EQ(Sha256::HashFile(path, {}), Sha256::Hash(bytes)) << size;
    }
}

TEST(Sha256, IncrementalEqualsOneShot)
{
    const QByteArray whole = QByteArray("The quick brown fox jumps over the lazy dog").repeated(100);
    Sha256 hash;
    // Seven does not divide 64, so pieces straddle the hash's blocks. The 4,300 bytes make 614
    // full pieces and a last one of 2 bytes, which mid() shortens by itself.
    for (qsizetype at = 0; at < whole.size(); at += 7)
        hash.Update(whole.mid(at, 7));
    EXPECT_EQ(hash.Final(), Sha256::Hash(whole));
    EXPECT_TRUE(HexEqualsIgnoreCase(Sha256Hex(whole), Sha256Hex(whole, false)));
}

TEST(Crc32, CheckValueAndContinuation)
{
    EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc32(Bytes("")), 0u);
    // The second argument is the checksum of the bytes before, so a text checked in two parts
    // gives the same value as in one.
    EXPECT_EQ(Crc32(Bytes("6789"), Crc32(Bytes("12345"))), 0xCBF43926u);
}

TEST(NewId32, ShapeAndUniqueness)
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = NewId32();
        // Asserted rather than expected, because the indexing below needs all 32 characters.
        ASSERT_EQ(id.size(), 32);
        for (QChar c : id)
            ASSERT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << id.toStdString();
        // Without dashes, the version is the thirteenth digit and the variant the seventeenth; the
        // variant's top bits are 10, which leaves 8, 9, a or b.
        EXPECT_EQ(id[12], u'4') << "a random GUID's version";
        EXPECT_TRUE(QStringLiteral("89ab").contains(id[16])) << "its variant";
        EXPECT_TRUE(IsId32(id));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
    // Upper case is accepted although NewId32 makes only lower case. The two refused texts have 31
    // digits, and 32 characters with a g at the end.
    EXPECT_TRUE(IsId32(QStringLiteral("ABCDEF0123456789abcdef0123456789")));
    EXPECT_FALSE(IsId32(QStringLiteral("abcdef0123456789abcdef012345678")));
    EXPECT_FALSE(IsId32(QStringLiteral("abcdef0123456789abcdef012345678g")));
}

TEST(ConstantTimeEquals, ComparesContentAndLength)
{
    EXPECT_TRUE(ConstantTimeEquals(Bytes("secret"), Bytes("secret")));
    // The unequal pairs differ in the last byte, in the length and in the first byte, so a
    // comparison that skips either end is caught.
    EXPECT_FALSE(ConstantTimeEquals(Bytes("secret"), Bytes("secreT")));
    EXPECT_FALSE(ConstantTimeEquals(Bytes("secret"), Bytes("secre")));
    EXPECT_FALSE(ConstantTimeEquals(Bytes("secret"), Bytes("Secret")));
    EXPECT_TRUE(ConstantTimeEquals(Bytes(""), Bytes("")));
}

TEST(SecureRandom, FillsLongBuffersWithDifferentBytes)
{
    // 100,000 bytes take several reads of the kernel's source only if it returns short.
    const QByteArray first = SecureRandomBytes(100'000);
    // Two random fills of this size practically never match, so equal ones would mean that the
    // source repeats itself.
    const QByteArray second = SecureRandomBytes(100'000);
    ASSERT_EQ(first.size(), 100'000);
    EXPECT_NE(first, second);
    // A buffer left unfilled at its end would keep its zeros there.
    EXPECT_NE(first.right(64), QByteArray(64, '\0'));
    EXPECT_TRUE(SecureRandomBytes(0).isEmpty());
}
