/*
 * Checks the encrypted file format in memory and on disk. Encrypt builds the bytes that WriteNew
 * stores and Read returns; ReadHint and ReadCipherOffset need only the header, while Decrypt also
 * needs the password. The tests assume one layout: magic, little-endian hint length, 16-byte salt,
 * 12-byte nonce, hint, ciphertext and a 16-byte tag. Since a round trip can't reveal an error made
 * the same way in both directions, a fixed file and the openssl program serve as outside
 * references. Injected faults are global state and are cleared after each use.
 */
#include "documents/EncryptedTabFile.h"

#include "common/ErrorTesting.h"
#include "common/TestSupport.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cstring>
#include <functional>
#include <sys/stat.h>

using Velkaris::Demo::EncryptedTabFile;
using Velkaris::Demo::Platform::Error;
using Velkaris::Demo::Platform::ErrorKind;
using Velkaris::Testing::TempFolder;

using Velkaris::Testing::ErrorRaisedBy;
namespace {

// One message for both causes, because a failed GCM tag check can't tell a wrong key from altered
// bytes.
const QString WrongPasswordMessage = QStringLiteral("Неверный пароль или зашифрованный файл повреждён.");
// Expected wherever the file is refused for its structure: size, magic, hint length, a path that
// isn't a regular file, or contents that are not UTF-8.
const QString FormatMessage = QStringLiteral("Это не зашифрованный файл Velkaris версии 1 либо он повреждён.");
const QString SizeMessage = QStringLiteral("Максимальный размер текста — 32 МиБ, подсказки — 1024 байта в UTF-8.");

// Reads the field independently of the code under test; the array must hold at least 12 bytes.
// Bytes 01 04 00 00 give 1 + 4 * 256 = 1,025. Going through unsigned char prevents sign extension,
// and shifting as uint32 keeps the top byte out of the sign bit until the final conversion.
std::int32_t HintLengthField(const QByteArray& file)
{
    const auto* p = reinterpret_cast<const unsigned char*>(file.constData()) + 8;
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
}

// Includes hidden and special files so that a leftover temporary shows up even if its name starts
// with a dot. Sorting by name makes the list comparable.
QStringList FolderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(EncryptedTabFile, RoundTripsTextsAndHintsWithTheDocumentedLayout)
{
    struct Case {
        QString text;
        QString hint;
    };
    // The texts hold what a careless conversion would change: CR and CR LF breaks, a leading
    // U+FEFF, and a zero character in the middle.
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral("строка\r\nвторая\rтретья\n"), QStringLiteral("подсказка")},
        {QString(QChar(0xFEFF)) + QStringLiteral("с меткой порядка байт"), QString()},
        {QStringLiteral("emoji \U0001F600 and \u0000 inside"), QStringLiteral("\U0001F511")},
    };
    for (const Case& c : cases) {
        const QByteArray file = EncryptedTabFile::Encrypt(c.text, QStringLiteral("пароль"), c.hint);
        // The format counts UTF-8 bytes, not QString units: the nine-letter Cyrillic hint takes 18
        // bytes, which puts its ciphertext at offset 58.
        const qsizetype textBytes = c.text.toUtf8().size();
        const qsizetype hintBytes = c.hint.toUtf8().size();
        // The fixed part is 8 + 4 + 16 + 12 bytes of header and 16 of tag. GCM ciphertext is as
        // long as its plaintext, so nothing else is added.
        EXPECT_EQ(file.size(), textBytes + hintBytes + 56);
        EXPECT_EQ(file.left(8), QByteArray("TARNENC1"));
        EXPECT_EQ(HintLengthField(file), hintBytes);
        EXPECT_EQ(file.mid(40, hintBytes), c.hint.toUtf8());
        EXPECT_EQ(EncryptedTabFile::ReadCipherOffset(file), 40 + hintBytes);
        // The hint must be readable without the password, since it is there to help recall it.
        EXPECT_EQ(EncryptedTabFile::ReadHint(file), c.hint);
        EXPECT_EQ(EncryptedTabFile::Decrypt(file, QStringLiteral("пароль")), c.text);
    }
}

// Salt and nonce must be fresh for each call. GCM loses its protection when a key and nonce pair
// is used again for another text.
TEST(EncryptedTabFile, SameTextTwiceGivesDifferentFiles)
{
    const QByteArray a = EncryptedTabFile::Encrypt(QStringLiteral("text"), QStringLiteral("pw"), QString());
    const QByteArray b = EncryptedTabFile::Encrypt(QStringLiteral("text"), QStringLiteral("pw"), QString());
    EXPECT_NE(a.mid(12, 28), b.mid(12, 28)); // salt and nonce
    // With an empty hint the ciphertext starts at 40, so this range is the four encrypted bytes
    // and the tag.
    EXPECT_NE(a.mid(40), b.mid(40));
}

TEST(EncryptedTabFile, AnyFlippedByteAfterTheValidatedFieldsFailsAuthentication)
{
    const QByteArray file = EncryptedTabFile::Encrypt(QStringLiteral("секрет"), QStringLiteral("pw"), QStringLiteral("hint"));
    // Magic (0..7) and hint length (8..11) are validated before decryption; everything
    // else is covered by the tag. Each key derivation costs tens of milliseconds, so each
    // field is hit at its first and last byte, with two different bits.
    const qsizetype cipherStart = 40 + 4;
    // Here the hint is 4 bytes and the text 12, so the ciphertext covers bytes 44 to 55 and the
    // tag 56 to 71.
    const qsizetype tagStart = file.size() - 16;
    // Taken in pairs, these are the first and last bytes of salt, nonce, hint, ciphertext and tag.
    const qsizetype positions[] = {12, 27, 28, 39, 40, cipherStart - 1, cipherStart, tagStart - 1, tagStart, file.size() - 1};
    int bitIndex = 0;
    for (const qsizetype at : positions) {
        QByteArray damaged = file;
        // The first byte of each field gets its lowest bit flipped and the last byte its highest.
        // At byte 43 this turns the hint's "t" into F4, which is not valid UTF-8, yet Decrypt must
        // still answer with the password message.
        damaged[at] = char(damaged[at] ^ (bitIndex++ % 2 ? 0x80 : 0x01));
        const Error error = ErrorRaisedBy([&] { EncryptedTabFile::Decrypt(damaged, QStringLiteral("pw")); });
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData) << "byte " << at;
        EXPECT_EQ(error.Message(), WrongPasswordMessage) << "byte " << at;
    }
    const Error wrong = ErrorRaisedBy([&] { EncryptedTabFile::Decrypt(file, QStringLiteral("pW")); });
    EXPECT_EQ(wrong.Message(), WrongPasswordMessage);
    // The underlying decryption error must stay attached to the general message.
    EXPECT_TRUE(wrong.Inner());
}

// Structure comes first: a damaged file gets the format message whatever the password, so the user
// isn't asked to retype a password that can't help.
TEST(EncryptedTabFile, HeaderValidationRefusesDamagedFilesBeforeThePassword)
{
    const QByteArray valid = EncryptedTabFile::Encrypt(QStringLiteral("x"), QStringLiteral("pw"), QStringLiteral("h"));
    QByteArray badMagic = valid;
    badMagic[0] = 'X';
    QByteArray hugeHint = valid;
    hugeHint[8] = 0x01;
    hugeHint[9] = 0x04; // 1,025
    QByteArray negativeHint = valid;
    // Byte 11 is the most significant one, so 0x80 makes the 32-bit length negative. A check
    // against the upper limit alone would let it through.
    negativeHint[11] = char(0x80);
    // With no text and no hint this is the smallest file, 56 bytes. A hint of one byte would leave
    // 56 - 40 - 1 - 16 = -1 bytes of ciphertext.
    QByteArray hintPastEnd = EncryptedTabFile::Encrypt(QString(), QStringLiteral("pw"), QString());
    hintPastEnd[8] = 1; // a 56-byte file has no room for a hint
    // The length stays 2 and every range check passes, so only decoding the hint can refuse this
    // file.
    QByteArray badHintUtf8 = EncryptedTabFile::Encrypt(QString(), QStringLiteral("pw"), QStringLiteral("ab"));
    badHintUtf8[40] = char(0xC0);
    badHintUtf8[41] = char(0xAF); // overlong '/'

    // The valid file is 58 bytes long, so cutting it to 55 leaves it one byte below the minimum.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"55 bytes", valid.left(55)},
        {"wrong magic", badMagic},
        {"hint length over 1024", hugeHint},
        {"negative hint length", negativeHint},
        {"hint longer than the file", hintPastEnd},
    };
    for (const auto& c : cases) {
        const Error onHint = ErrorRaisedBy([&] { EncryptedTabFile::ReadHint(c.bytes); });
        EXPECT_EQ(onHint.Message(), FormatMessage) << c.name;
        EXPECT_EQ(onHint.Kind(), ErrorKind::InvalidData) << c.name;
        // A damaged file is reported as such even without a password.
        const Error onDecrypt = ErrorRaisedBy([&] { EncryptedTabFile::Decrypt(c.bytes, QString()); });
        EXPECT_EQ(onDecrypt.Message(), FormatMessage) << c.name;
    }
    const Error hintUtf8 = ErrorRaisedBy([&] { EncryptedTabFile::ReadHint(badHintUtf8); });
    EXPECT_EQ(hintUtf8.Message(), FormatMessage);
    // Distinguishes this refusal from the plain header checks: the decoder's error is carried
    // along.
    EXPECT_TRUE(hintUtf8.Inner());

    // The header is intact, so the missing password is now what gets reported, as the caller's
    // error and not as bad data.
    const Error noPassword = ErrorRaisedBy([&] { EncryptedTabFile::Decrypt(valid, QString()); });
    EXPECT_EQ(noPassword.Kind(), ErrorKind::Argument);
    EXPECT_EQ(noPassword.Message(), QStringLiteral("Введите пароль для расшифровки."));
}

TEST(EncryptedTabFile, SizeLimitsOfTextAndHint)
{
    const Error noPassword = ErrorRaisedBy([] { EncryptedTabFile::Encrypt(QStringLiteral("x"), QString(), QString()); });
    EXPECT_EQ(noPassword.Kind(), ErrorKind::Argument);
    EXPECT_EQ(noPassword.Message(), QStringLiteral("Введите пароль для шифрования."));

    // 512 two-byte letters are exactly 1,024 bytes.
    const QString hint1024(512, QChar(0x0436));
    const QByteArray file = EncryptedTabFile::Encrypt(QString(), QStringLiteral("pw"), hint1024);
    // No text, so just the fixed 56 bytes and the hint at its limit.
    EXPECT_EQ(file.size(), 56 + 1024);
    EXPECT_EQ(EncryptedTabFile::ReadHint(file), hint1024);
    // One more ASCII letter makes 1,025 bytes but only 513 characters, so a limit counted in
    // characters would miss it.
    const Error hintTooLong = ErrorRaisedBy([&] { EncryptedTabFile::Encrypt(QString(), QStringLiteral("pw"), hint1024 + u'x'); });
    EXPECT_EQ(hintTooLong.Kind(), ErrorKind::Argument);
    EXPECT_EQ(hintTooLong.Message(), SizeMessage);

    // The text limit counts UTF-8 bytes: 32 MiB of ASCII is accepted by the header check,
    // one more byte is refused before any key is derived.
    const QString textOver(EncryptedTabFile::MaxTextBytes + 1, u'a');
    const Error textTooLong = ErrorRaisedBy([&] { EncryptedTabFile::Encrypt(textOver, QStringLiteral("pw"), QString()); });
    EXPECT_EQ(textTooLong.Message(), SizeMessage);

    // ReadCipherOffset looks at the size and the header without decrypting, so zeros after the
    // header are enough to test the upper limit.
    QByteArray largest(EncryptedTabFile::MaxFileLength, '\0');
    std::memcpy(largest.data(), "TARNENC1", 8);
    largest[8] = 0x00;
    largest[9] = 0x04; // hint length 1,024
    EXPECT_EQ(EncryptedTabFile::ReadCipherOffset(largest), 40 + 1024);
    // A single byte beyond MaxFileLength must be refused although the header is unchanged.
    largest.append('\0');
    EXPECT_EQ(ErrorRaisedBy([&] { EncryptedTabFile::ReadCipherOffset(largest); }).Message(), FormatMessage);
}

// The text is stored as UTF-8, which has no form for a lone surrogate. Replacing it would make
// Decrypt return a different text from the one encrypted, so Encrypt must refuse.
TEST(EncryptedTabFile, UnpairedSurrogatesCannotBeEncrypted)
{
    const Error error = ErrorRaisedBy([] { EncryptedTabFile::Encrypt(QString(QChar(0xD800)), QStringLiteral("pw"), QString()); });
    EXPECT_EQ(error.Kind(), ErrorKind::Argument);
}

// A file made by an independent AES-GCM implementation (fixed salt and nonce, password
// "пароль-123", hint "подсказка") decrypts to its text.
TEST(EncryptedTabFile, DecryptsAKnownAnswerVector)
{
    // After the magic, 12 00 00 00 is the hint length, 18 bytes for nine Cyrillic letters. Any
    // change to the layout, key derivation or cipher settings that makes existing files unreadable
    // fails here, even if new files still round-trip.
    const QByteArray file = QByteArray::fromHex(
        "5441524e454e4331120000000102030405060708090a0b0c0d0e0f10a0a1a2a3a4a5a6a7a8a9aaabd0bfd0bed0b4d181d0bad0b0"
        "d0b7d0bad0b0a0174f056de77b13a8b93412014a4786aa0d77a13398251a2b8a9472c8b1254e4c80c36dfa9016aae951e89251663881"
        "de7125ccbaf99c587cda9a0f006e8fbc69");
    EXPECT_EQ(EncryptedTabFile::ReadHint(file), QStringLiteral("подсказка"));
    EXPECT_EQ(EncryptedTabFile::Decrypt(file, QStringLiteral("пароль-123")), QStringLiteral("Привет, мир!\r\nВторая строка\n"));

    // Authentic, but the plain bytes ("ok" and an encoded surrogate) are not valid UTF-8.
    const QByteArray notUtf8 = QByteArray::fromHex(
        "5441524e454e433100000000000000000000000000000000000000000000000000000000000000009aee38a926eb7e549fed829d7a3e2b0f"
        "82c73033e3");
    // The password is right and the tag matches, so the refusal can come only from decoding the
    // five plain bytes. It must be the format message, not the one about the password.
    const Error error = ErrorRaisedBy([&] { EncryptedTabFile::Decrypt(notUtf8, QStringLiteral("pw")); });
    EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
    EXPECT_EQ(error.Message(), FormatMessage);
}

namespace {

// Returns standard output, or an empty array on failure. A program that doesn't start records no
// test failure here, so callers must check the size of the result.
QByteArray RunOpenssl(const QString& openssl, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(openssl, arguments);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    // openssl enc reads its input up to the end of the stream; with the channel left open it would
    // keep waiting until the timeout below.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << "openssl failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

// Multiplication in GCM's GF(2^128), bit-reflected as the GCM definition writes it.
void GhashMultiply(std::uint64_t x[2], const std::uint64_t h[2])
{
    // Shift-and-add: z collects the product while v holds h multiplied by the i-th power of the
    // variable. The result replaces x only after the loop, because every round still reads bits of
    // x.
    std::uint64_t z[2] = {0, 0};
    std::uint64_t v[2] = {h[0], h[1]};
    for (int i = 0; i < 128; ++i) {
        // Bits are taken from the most significant end, the first word before the second: i = 0 is
        // bit 63 of x[0], and i = 64 is bit 63 of x[1].
        const std::uint64_t word = i < 64 ? x[0] : x[1];
        if ((word >> (63 - (i % 64))) & 1) {
            z[0] ^= v[0];
            z[1] ^= v[1];
        }
        // The order matters here: the bit about to fall off is saved first, then v[1] takes the
        // lowest bit of v[0], and only then is v[0] shifted.
        const bool carry = v[1] & 1;
        v[1] = (v[1] >> 1) | (v[0] << 63);
        v[0] >>= 1;
        // Reduces by the GCM polynomial. In reflected order the terms 1, x, x^2 and x^7 are the
        // leading bits 11100001, or E1.
        if (carry)
            v[0] ^= 0xE100000000000000ULL;
    }
    x[0] = z[0];
    x[1] = z[1];
}

// Needs eight readable bytes at p. The cast to uint8 stops a byte of 0x80 or more from being
// sign-extended over the bits already gathered.
std::uint64_t BigEndian64(const char* p)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | std::uint8_t(p[i]);
    return value;
}

// GHASH over the associated data and the ciphertext, each zero-padded to 16 bytes, then
// their bit lengths.
QByteArray Ghash(const QByteArray& hashKey, const QByteArray& associated, const QByteArray& cipher)
{
    const std::uint64_t h[2] = {BigEndian64(hashKey.constData()), BigEndian64(hashKey.constData() + 8)};
    std::uint64_t x[2] = {0, 0};
    // Takes its argument by value, so the padding never reaches the caller's array.
    const auto absorb = [&](QByteArray data) {
        // The outer remainder avoids a needless block: 44 bytes get 4 zeros, while 48 get none
        // instead of 16.
        data.append(QByteArray((16 - data.size() % 16) % 16, '\0'));
        for (qsizetype at = 0; at < data.size(); at += 16) {
            x[0] ^= BigEndian64(data.constData() + at);
            x[1] ^= BigEndian64(data.constData() + at + 8);
            GhashMultiply(x, h);
        }
    };
    // The order is fixed by GCM, and each block's effect depends on all the blocks before it. Each
    // part is padded separately, so the ciphertext always starts on a new block.
    absorb(associated);
    absorb(cipher);
    QByteArray lengths(16, '\0');
    // True lengths before padding, in bits: 44 associated bytes count as 352. They tell real
    // trailing zeros from padding.
    const std::uint64_t bits[2] = {std::uint64_t(associated.size()) * 8, std::uint64_t(cipher.size()) * 8};
    // Writes both words big-endian: byte 9, for example, is word 1 shifted right by 48.
    for (int i = 0; i < 16; ++i)
        lengths[i] = char(bits[i / 8] >> (56 - 8 * (i % 8)));
    absorb(lengths);
    QByteArray out(16, '\0');
    for (int i = 0; i < 16; ++i)
        out[i] = char(x[i / 8] >> (56 - 8 * (i % 8)));
    return out;
}

} // namespace

// A file we write is checked step by step with the openssl command line: the key is its
// PBKDF2, the ciphertext its AES-256-CTR keystream from GCM's counter block 2, and the tag
// GHASH (computed here) masked with the encrypted counter block 1.
TEST(EncryptedTabFile, WrittenFileMatchesTheOpensslCommandLine)
{
    // The program is optional on a test machine, so its absence skips the test instead of failing
    // it.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl is not installed";

    // The text is 69 bytes in UTF-8, four full AES blocks and five bytes over, so the counter has
    // to advance and the last block is partial.
    const QString text = QStringLiteral("Привет, мир!\nHello\r\n") + QString(40, u'x');
    const QString password = QStringLiteral("пароль-123");
    const QString hint = QStringLiteral("hint");
    const QByteArray file = EncryptedTabFile::Encrypt(text, password, hint);
    // The whole header with the hint, 44 bytes here, is authenticated but not encrypted. The
    // ciphertext is what remains before the 16-byte tag.
    const qsizetype associatedLength = 40 + hint.toUtf8().size();
    const QByteArray associated = file.left(associatedLength);
    const QByteArray cipher = file.mid(associatedLength, file.size() - associatedLength - 16);
    const QByteArray tag = file.right(16);
    const QByteArray nonce = file.mid(28, 12);

    // Repeats the derivation with the file's own salt: PBKDF2 with SHA-256, 600,000 rounds and a
    // 32-byte key. openssl prints the key as hex pairs separated by colons, which are removed
    // because -K takes bare digits.
    const QByteArray keyHex = RunOpenssl(openssl, {QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"),
                                                   QStringLiteral("-kdfopt"), QStringLiteral("digest:SHA256"),
                                                   QStringLiteral("-kdfopt"), QStringLiteral("pass:") + password,
                                                   QStringLiteral("-kdfopt"), QStringLiteral("hexsalt:") + QString::fromLatin1(file.mid(12, 16).toHex()),
                                                   QStringLiteral("-kdfopt"), QStringLiteral("iter:600000"), QStringLiteral("PBKDF2")})
                                  .trimmed()
                                  .replace(":", "");
    // Fatal, because every later step uses the key; this also catches the empty result of a failed
    // run.
    ASSERT_EQ(keyHex.size(), 64);

    // The IV here is the full 16-byte counter block: the 12-byte nonce followed by a 4-byte
    // counter.
    const QByteArray plain = RunOpenssl(openssl, {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-ctr"),
                                                  QStringLiteral("-K"), QString::fromLatin1(keyHex), QStringLiteral("-iv"),
                                                  QString::fromLatin1(QByteArray(nonce + QByteArray::fromHex("00000002")).toHex())},
                                        cipher);
    EXPECT_EQ(plain, text.toUtf8());

    // H = E(K, 0^128) and E(K, nonce || 00000001).
    const QByteArray blocks = RunOpenssl(openssl, {QStringLiteral("enc"), QStringLiteral("-e"), QStringLiteral("-aes-256-ecb"),
                                                   QStringLiteral("-nopad"), QStringLiteral("-K"), QString::fromLatin1(keyHex)},
                                         QByteArray(QByteArray(16, 0) + nonce + QByteArray::fromHex("00000001")));
    // Two blocks in, two out, thanks to -nopad; padding would add a third. The first is the GHASH
    // key and the second the mask for the tag.
    ASSERT_EQ(blocks.size(), 32);
    QByteArray expectedTag = Ghash(blocks.left(16), associated, cipher);
    for (int i = 0; i < 16; ++i)
        expectedTag[i] = char(expectedTag[i] ^ blocks[16 + i]);
    EXPECT_EQ(tag.toHex(), expectedTag.toHex());
}

TEST(EncryptedTabFile, ReadAsyncChecksSizeAndHeaderBeforeReadingEverything)
{
    TempFolder folder;
    const QByteArray valid = EncryptedTabFile::Encrypt(QStringLiteral("текст"), QStringLiteral("pw"), QStringLiteral("h"));
    Velkaris::Testing::WriteFileBytes(folder.File("ok.vke"), valid);
    EXPECT_EQ(EncryptedTabFile::Read(folder.File("ok.vke"), {}), valid);

    // One byte short of the smallest possible file, although the magic is intact.
    Velkaris::Testing::WriteFileBytes(folder.File("short.vke"), valid.left(55));
    EXPECT_EQ(ErrorRaisedBy([&] { EncryptedTabFile::Read(folder.File("short.vke"), {}); }).Message(), FormatMessage);
    QByteArray wrongMagic = valid;
    wrongMagic[3] = 'x';
    Velkaris::Testing::WriteFileBytes(folder.File("magic.vke"), wrongMagic);
    EXPECT_EQ(ErrorRaisedBy([&] { EncryptedTabFile::Read(folder.File("magic.vke"), {}); }).Message(), FormatMessage);

    // A missing file must stay distinguishable from a damaged one, so it keeps its own error kind.
    EXPECT_EQ(ErrorRaisedBy([&] { EncryptedTabFile::Read(folder.File("missing.vke"), {}); }).Kind(), ErrorKind::FileNotFound);
    EXPECT_EQ(ErrorRaisedBy([&] { EncryptedTabFile::Read(folder.Path(), {}); }).Message(), FormatMessage);
    // Opening a FIFO for reading normally blocks until a writer appears, so Read has to refuse it
    // without hanging. Fatal, because without the FIFO the next check would only see a missing
    // file.
    ASSERT_EQ(::mkfifo(Velkaris::Demo::Platform::PathBytes(folder.File("fifo.vke")).constData(), 0600), 0);
    EXPECT_EQ(ErrorRaisedBy([&] { EncryptedTabFile::Read(folder.File("fifo.vke"), {}); }).Message(), FormatMessage);

    // The stop is requested before the call and the file is a valid one, so the token alone can
    // cause this error.
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_EQ(ErrorRaisedBy([&] { EncryptedTabFile::Read(folder.File("ok.vke"), cancelled.get_token()); }).Kind(),
              ErrorKind::Cancelled);
}

TEST(EncryptedTabFile, WriteNewNeverOverwritesAndLeavesNoTemporaryFile)
{
    TempFolder folder;
    const QString target = folder.File("doc.vke");
    const QByteArray bytes = EncryptedTabFile::Encrypt(QStringLiteral("a"), QStringLiteral("pw"), QString());
    EncryptedTabFile::WriteNew(target, bytes, {});
    EXPECT_EQ(Velkaris::Testing::ReadFileBytes(target), bytes);
    // Lists the whole folder rather than looking for a particular name, so a temporary file under
    // any name would be noticed.
    EXPECT_EQ(FolderEntries(folder.Path()), QStringList{QStringLiteral("doc.vke")});

    // Different content, so that overwriting the target would show in the byte comparison below.
    const QByteArray other = EncryptedTabFile::Encrypt(QStringLiteral("b"), QStringLiteral("pw"), QString());
    const Error exists = ErrorRaisedBy([&] { EncryptedTabFile::WriteNew(target, other, {}); });
    EXPECT_TRUE(exists.IsInputOutput());
    EXPECT_EQ(exists.Errno(), EEXIST);
    EXPECT_EQ(Velkaris::Testing::ReadFileBytes(target), bytes);
    EXPECT_EQ(FolderEntries(folder.Path()), QStringList{QStringLiteral("doc.vke")});

    // A failure at each step (create, write, flush, move) leaves neither target nor temporary.
    namespace Faults = Velkaris::Demo::Platform::Faults;
    for (int step = 1; step <= 4; ++step) {
        // Must be armed right before the call, since the step number counts from here.
        Faults::FailNth(step);
        // A new name for each step. An existing target also gives an input/output error, so
        // reusing a name could pass without the injected fault.
        const QString fresh = folder.File(QStringLiteral("fresh-%1.vke").arg(step));
        EXPECT_TRUE(ErrorRaisedBy([&] { EncryptedTabFile::WriteNew(fresh, bytes, {}); }).IsInputOutput()) << step;
        // Cleared before the folder is inspected and before the next round, so the fault can't
        // strike anything but the write under test.
        Faults::Clear();
        EXPECT_FALSE(QFileInfo::exists(fresh)) << step;
        EXPECT_EQ(FolderEntries(folder.Path()), QStringList{QStringLiteral("doc.vke")}) << step;
    }

    // Cancelling counts as a failure too: no target and no temporary may remain.
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_EQ(ErrorRaisedBy([&] { EncryptedTabFile::WriteNew(folder.File("c.vke"), bytes, cancelled.get_token()); }).Kind(),
              ErrorKind::Cancelled);
    EXPECT_EQ(FolderEntries(folder.Path()), QStringList{QStringLiteral("doc.vke")});
}

TEST(EncryptedTabFile, ExtensionGuard)
{
    // Only the end of the file name matters, in any letter case. A folder named b.vke doesn't
    // count, nor does the suffix before .txt or a trailing dot, but a name that consists of
    // nothing but .vke does.
    const struct {
        const char* path;
        bool encrypted;
    } cases[] = {
        {"/a/b/doc.vke", true}, {"/a/b/DOC.VKE", true}, {"/a/b/doc.Vke", true}, {"doc.vke.txt", false},
        {"/a/b.vke/doc", false}, {"/a/doc.vke.", false}, {"/a/docvke", false},  {"/a/.vke", true},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(EncryptedTabFile::HasExtension(path), c.encrypted) << c.path;
        // The guard must agree with HasExtension row by row; otherwise plain text could be saved
        // under the name of an encrypted file.
        if (c.encrypted) {
            const Error error = ErrorRaisedBy([&] { EncryptedTabFile::EnsurePlaintextTarget(path); });
            EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
            EXPECT_EQ(error.Message(), QStringLiteral("Расширение .vke предназначено для шифрования. Выберите другое имя или используйте «Инструменты → Шифрование»."));
        } else {
            EXPECT_NO_THROW(EncryptedTabFile::EnsurePlaintextTarget(path)) << c.path;
        }
    }
}
