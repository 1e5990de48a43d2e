#include "documents/DocumentFiles.h"

#include "common/ErrorTesting.h"
#include "common/TestSupport.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <chrono>
#include <thread>
#include <unistd.h>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::SetLastWrite;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

using Velkaris::Testing::ErrorRaisedBy;
namespace {

const QString ChangedDuringRead = QStringLiteral("Файл изменился во время чтения.");
const QString NulMessage = QStringLiteral("Файл содержит нулевые символы.");

// A file of the given length that takes no disk space (all zero bytes).
void MakeSparseFile(const QString& path, std::int64_t length)
{
    Platform::UniqueFd fd(::open(Platform::PathBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.IsOpen());
    ASSERT_EQ(::ftruncate(fd.Get(), off_t(length)), 0);
}

// Rewrites the file in place, keeping its length and its last-write time.
void RewriteKeepingLengthAndTime(const QString& path, const QByteArray& bytes)
{
    struct stat before {};
    ASSERT_EQ(::stat(Platform::PathBytes(path).constData(), &before), 0);
    Platform::UniqueFd fd(::open(Platform::PathBytes(path).constData(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.IsOpen());
    ASSERT_EQ(::pwrite(fd.Get(), bytes.constData(), std::size_t(bytes.size()), 0), bytes.size());
    fd = Platform::UniqueFd();
    SetLastWrite(path, before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
}

QString Preview(const QByteArray& bytes, std::optional<TextEncodingKind> kind, bool strict)
{
    TempFolder folder;
    const QString path = folder.File("preview");
    WriteFileBytes(path, bytes);
    Platform::UniqueFd fd = Platform::OpenForRead(path);
    return DocumentFiles::ReadPreview(fd.Get(), kind, {}, strict);
}

} // namespace

TEST(DocumentRead, ReadsAndDecodesWithTheStampOfTheBytesRead)
{
    const struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<TextEncodingKind> kind;
        QString text;
        TextEncodingKind encoding;
        LineEndingKind lineEnding;
        LineEndingMap map;
    } cases[] = {
        {"empty", QByteArray(), std::nullopt, QString(), TextEncodingKind::Utf8, LineEndingKind::Lf, {}},
        {"empty, caller's kind", QByteArray(), TextEncodingKind::Windows1251, QString(), TextEncodingKind::Windows1251,
         LineEndingKind::Lf, {}},
        {"UTF-8 mixed", QByteArray("a\r\nб\nc"), std::nullopt, QStringLiteral("a\nб\nc"), TextEncodingKind::Utf8,
         LineEndingKind::Mixed, {LineEndingKind::CrLf, LineEndingKind::Lf}},
        {"UTF-8 with mark", QByteArray("\xEF\xBB\xBFx\ry\r"), std::nullopt, QStringLiteral("x\ny\n"), TextEncodingKind::Utf8Bom,
         LineEndingKind::Cr, {LineEndingKind::Cr, LineEndingKind::Cr}},
        {"mark kept when Utf8 is named", QByteArray("\xEF\xBB\xBFx"), TextEncodingKind::Utf8, QString(QChar(0xFEFF)) + u'x',
         TextEncodingKind::Utf8, LineEndingKind::Lf, {}},
        {"UTF-16 LE by its mark", QByteArray("\xFF\xFE" "a\0\r\0\n\0b\0", 10), std::nullopt, QStringLiteral("a\nb"),
         TextEncodingKind::Utf16LittleEndian, LineEndingKind::CrLf, {LineEndingKind::CrLf}},
        {"code page 1251 when named", QByteArray("\xEF\xF0\xE8\xE2\xE5\xF2"), TextEncodingKind::Windows1251,
         QStringLiteral("привет"), TextEncodingKind::Windows1251, LineEndingKind::Lf, {}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const QString path = folder.File("doc");
        WriteFileBytes(path, c.bytes);
        const LoadedDocument document = DocumentFiles::Read(path, c.kind, {});
        EXPECT_EQ(document.Text, c.text) << c.name;
        EXPECT_EQ(document.Encoding, c.encoding) << c.name;
        EXPECT_EQ(document.LineEnding, c.lineEnding) << c.name;
        EXPECT_EQ(document.OriginalLineEndings, c.map) << c.name;
        EXPECT_EQ(document.Stamp, FileStamp::Capture(path, {})) << c.name;
        EXPECT_EQ(document.Stamp.Sha256, Platform::Sha256Hex(c.bytes)) << c.name;
    }
    WriteFileBytes(folder.File("doc"), QByteArray());
    EXPECT_EQ(DocumentFiles::Read(folder.File("doc"), std::nullopt, {}).Stamp.Sha256,
              QStringLiteral("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
}

TEST(DocumentRead, RefusesWhatCannotBeADocument)
{
    TempFolder folder;
    WriteFileBytes(folder.File("bad-utf8"), QByteArray("ok \xC0\xAF"));
    const Error invalid = ErrorRaisedBy([&] { DocumentFiles::Read(folder.File("bad-utf8"), TextEncodingKind::Utf8Bom, {}); });
    EXPECT_EQ(invalid.Kind(), ErrorKind::InvalidData);
    EXPECT_EQ(invalid.Message(), QStringLiteral("Файл не соответствует Utf8Bom."));
    WriteFileBytes(folder.File("nul"), QByteArray("\xFF\xFE" "a\0\0\0", 6));
    EXPECT_EQ(ErrorRaisedBy([&] { DocumentFiles::Read(folder.File("nul"), std::nullopt, {}); }).Message(), NulMessage);

    EXPECT_EQ(ErrorRaisedBy([] { DocumentFiles::Read(QStringLiteral("  "), std::nullopt, {}); }).ParamName(), QStringLiteral("path"));
    EXPECT_EQ(ErrorRaisedBy([&] { DocumentFiles::Read(folder.File("missing"), std::nullopt, {}); }).Kind(), ErrorKind::FileNotFound);
    // Special files are refused before a read could block on them.
    ASSERT_EQ(::mkfifo(Platform::PathBytes(folder.File("fifo")).constData(), 0600), 0);
    for (const QString& special : {folder.File("fifo"), folder.Path(), QStringLiteral("/dev/zero")}) {
        const Error error = ErrorRaisedBy([&] { DocumentFiles::Read(special, std::nullopt, {}); });
        EXPECT_EQ(error.Message(), DocumentFiles::NotRegularFileMessage(special)) << special.toStdString();
    }

    std::stop_source source;
    source.request_stop();
    WriteFileBytes(folder.File("doc"), "text");
    EXPECT_EQ(ErrorRaisedBy([&] { DocumentFiles::Read(folder.File("doc"), std::nullopt, source.get_token()); }).Kind(),
              ErrorKind::Cancelled);
}

TEST(DocumentRead, FiftyMebibytesIsTheLimit)
{
    TempFolder folder;
    const QString path = folder.File("big");
    MakeSparseFile(path, DocumentFiles::MaxDocumentLength);
    const std::optional<VerifiedBytes> read = DocumentFiles::ReadVerifiedBytes(path, {});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Bytes.size(), DocumentFiles::MaxDocumentLength);
    EXPECT_EQ(read->Stamp, FileStamp::Capture(path, {}));

    MakeSparseFile(path, DocumentFiles::MaxDocumentLength + 1);
    const Error error = ErrorRaisedBy([&] { DocumentFiles::ReadVerifiedBytes(path, {}); });
    EXPECT_EQ(error.Kind(), ErrorKind::InputOutput);
    EXPECT_EQ(error.Message(), QStringLiteral("Файл больше лимита редактора (50 МиБ)."));
}

TEST(DocumentRead, WorkOnTheVerifiedBytesRunsBeforeTheDigestIsWaitedForAndItsErrorEndsTheRead)
{
    TempFolder folder;
    // Below and above the size from which a thread of the read hashes the bytes.
    for (const qsizetype length : {qsizetype(1000), qsizetype(5 * 1024 * 1024 + 3)}) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (qsizetype i = 0; i < length; ++i)
            bytes[i] = char((i * 131 + i / 257) & 0xFF);
        const QString path = folder.File(QStringLiteral("doc-%1").arg(length));
        WriteFileBytes(path, bytes);

        int calls = 0;
        const auto check = [&](QByteArrayView seen) {
            ++calls;
            EXPECT_TRUE(seen == QByteArrayView(bytes)) << length;
        };
        const std::optional<VerifiedBytes> read = DocumentFiles::ReadVerifiedBytes(path, {}, std::nullopt, check);
        ASSERT_TRUE(read);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(read->Bytes, bytes);
        EXPECT_EQ(read->Stamp, FileStamp::Capture(path, {}));
        EXPECT_EQ(read->Stamp.Sha256, Platform::ToHex(Platform::Sha256::Hash(bytes), true));

        // What the work throws is the read's error; the hashing thread ends with it.
        const auto fail = [](QByteArrayView) { Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("decode")); };
        const Error error = ErrorRaisedBy([&] { DocumentFiles::ReadVerifiedBytes(path, {}, std::nullopt, fail); });
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData) << length;
        EXPECT_EQ(error.Message(), QStringLiteral("decode"));
    }
}

TEST(DocumentRead, AKnownStampSkipsTheReadUntilTheFileChanges)
{
    TempFolder folder;
    const QString path = folder.File("doc.txt");
    WriteFileBytes(path, "line one\nline two\n");
    const FileStamp known = DocumentFiles::Read(path, std::nullopt, {}).Stamp;
    EXPECT_FALSE(DocumentFiles::ReadSnapshot(path, std::nullopt, known, {}));
    EXPECT_FALSE(DocumentFiles::ReadVerifiedBytes(path, {}, known));

    // Same content, new last-write time: the quick check no longer matches.
    SetLastWrite(path, 1'700'000'000, 500);
    const std::optional<LoadedDocument> touched = DocumentFiles::ReadSnapshot(path, std::nullopt, known, {});
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->Text, QStringLiteral("line one\nline two\n"));
    EXPECT_NE(touched->Stamp, known);
    EXPECT_FALSE(DocumentFiles::ReadSnapshot(path, std::nullopt, touched->Stamp, {}));

    // Same length and time, other bytes: the hash decides and the document is read again.
    RewriteKeepingLengthAndTime(path, "LINE ONE\nline two\n");
    const std::optional<LoadedDocument> rewritten = DocumentFiles::ReadSnapshot(path, std::nullopt, touched->Stamp, {});
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->Text, QStringLiteral("LINE ONE\nline two\n"));
    EXPECT_EQ(rewritten->Stamp.LastWriteUtc, touched->Stamp.LastWriteUtc);

    // A stamp stored with lower-case digits never matches a fresh capture.
    FileStamp lowerCase = rewritten->Stamp;
    lowerCase.Sha256 = lowerCase.Sha256.toLower();
    EXPECT_TRUE(DocumentFiles::ReadSnapshot(path, std::nullopt, lowerCase, {}));
}

TEST(DocumentRead, TheReComparisonCatchesAChangeThatKeepsLengthAndTime)
{
    TempFolder folder;
    const QString path = folder.File("doc.txt");
    WriteFileBytes(path, "original");
    Platform::UniqueFd fd = Platform::OpenForRead(path);
    const std::int64_t time = Platform::LastWriteTicks(path);
    EXPECT_TRUE(DocumentFiles::MatchesSnapshot(fd.Get(), path, QByteArrayView("original"), time, {}));
    EXPECT_FALSE(DocumentFiles::MatchesSnapshot(fd.Get(), path, QByteArrayView("original"), time + 1, {}));
    EXPECT_FALSE(DocumentFiles::MatchesSnapshot(fd.Get(), path, QByteArrayView("origina"), time, {}));

    RewriteKeepingLengthAndTime(path, "ORIGINAL");
    EXPECT_EQ(Platform::LastWriteTicks(path), time);
    EXPECT_FALSE(DocumentFiles::MatchesSnapshot(fd.Get(), path, QByteArrayView("original"), time, {}));

    // The file deleted or replaced at its path: the path's time is no longer the expected one.
    QFile::remove(path);
    EXPECT_FALSE(DocumentFiles::MatchesSnapshot(fd.Get(), path, QByteArrayView("ORIGINAL"), time, {}));
}

// While another thread keeps rewriting a document, every read either returns bytes that are
// exactly what its stamp says or is refused as changed during the read. Large files are
// hashed on a second thread alongside the read, so both sizes are tried.
namespace {
// Bytes that are all one letter, or a run of one letter followed by a run of the other.
bool IsOneMoment(const QByteArray& bytes)
{
    int changes = 0;
    for (qsizetype i = 1; i < bytes.size(); ++i)
        changes += bytes[i] != bytes[i - 1];
    return changes <= 1;
}
} // namespace

TEST(DocumentRead, ReadsUnderConcurrentWritesNeverReturnMixedContent)
{
    for (const qsizetype size : {qsizetype(256 * 1024), qsizetype(9 * 1024 * 1024)}) {
        SCOPED_TRACE(size);
        TempFolder folder;
        const QString path = folder.File("busy.txt");
        const QByteArray a(size, 'a');
        const QByteArray b(size, 'b');
        WriteFileBytes(path, a);
        std::atomic<bool> stop = false;
        std::thread writer([&] {
            Platform::UniqueFd fd(::open(Platform::PathBytes(path).constData(), O_WRONLY | O_CLOEXEC));
            for (int i = 0; !stop; ++i) {
                // Whole rewrites in place: a read that missed one would see both letters.
                const QByteArray& bytes = i % 2 ? a : b;
                ::pwrite(fd.Get(), bytes.constData(), std::size_t(bytes.size()), 0);
                // The kernel stamps writes with a coarse clock (a few ms). Rewrites closer
                // together than that keep the same length and last-write time, which no
                // re-check can tell apart from an unchanged file; space them out.
                std::this_thread::sleep_for(std::chrono::milliseconds(6));
            }
        });
        // Reads go on until some were refused and some returned, or time is up: a reader
        // that never notices the rewrites would return every read, refusing none.
        int refused = 0;
        int returned = 0;
        const int minimumReads = size > 1024 * 1024 ? 10 : 100;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((refused == 0 || returned + refused < minimumReads) && std::chrono::steady_clock::now() < deadline) {
            try {
                const std::optional<VerifiedBytes> read = DocumentFiles::ReadVerifiedBytes(path, {});
                if (!read) {
                    ADD_FAILURE() << "no bytes although no stamp was known";
                    break;
                }
                EXPECT_EQ(read->Stamp.Sha256, Platform::Sha256Hex(read->Bytes));
                // Linux cannot keep writers out during a read, so a read may return the file
                // as it stood in the middle of one rewrite (one letter, then the other): that
                // is still content the file held at one moment. Bytes of two different
                // moments (letters alternating more than once) would be a torn read.
                EXPECT_TRUE(IsOneMoment(read->Bytes)) << "bytes from two moments returned";
                ++returned;
            } catch (const Error& error) {
                EXPECT_EQ(error.Message(), ChangedDuringRead);
                ++refused;
            }
        }
        stop = true;
        writer.join();
        EXPECT_GT(refused, 0) << "no read noticed a rewrite during " << returned << " reads";
        RecordProperty("refused_reads", refused);
    }
}

TEST(DocumentRead, PreviewsTheFirst4096Bytes)
{
    const QByteArray exact(4096, 'x');
    EXPECT_EQ(Preview(exact, std::nullopt, true), QString(4096, u'x'));
    EXPECT_EQ(Preview(exact + 'y', std::nullopt, true), QString(4096, u'x') + u'…');
    // A character cut by the preview's end is dropped, not reported.
    const QByteArray cut = QByteArray(4095, 'x') + QByteArray("\xD0\xB6");
    EXPECT_EQ(Preview(cut, std::nullopt, true), QString(4095, u'x') + u'…');
    // Byte-order marks pick the kind and are not shown; breaks stay as they are.
    EXPECT_EQ(Preview(QByteArray("\xFE\xFF\x00" "a\x00\r\x00\n", 8), std::nullopt, true), QStringLiteral("a\r\n"));
    EXPECT_EQ(Preview(QByteArray("\xEF\xF0\xE8"), TextEncodingKind::Windows1251, true), QStringLiteral("при"));

    // Zero characters and invalid bytes: strict previews fail, the others replace them.
    const QByteArray withNul("\xFF\xFE" "a\0\0\0b\0", 8);
    EXPECT_EQ(ErrorRaisedBy([&] { Preview(withNul, std::nullopt, true); }).Message(), NulMessage);
    EXPECT_EQ(Preview(withNul, std::nullopt, false), QStringLiteral("a\uFFFDb"));
    const QByteArray invalid("ok\xFF");
    EXPECT_EQ(ErrorRaisedBy([&] { Preview(invalid, std::nullopt, true); }).Kind(), ErrorKind::Argument);
    EXPECT_EQ(Preview(invalid, std::nullopt, false), QStringLiteral("ok\uFFFD"));

    // The preview starts at the stream's position.
    TempFolder folder;
    WriteFileBytes(folder.File("p"), "skip:shown");
    Platform::UniqueFd fd = Platform::OpenForRead(folder.File("p"));
    ASSERT_EQ(::lseek(fd.Get(), 5, SEEK_SET), 5);
    EXPECT_EQ(DocumentFiles::ReadPreview(fd.Get(), std::nullopt, {}, true), QStringLiteral("shown"));
}

TEST(DocumentRead, LoadedDocumentPrintsItsMembers)
{
    LoadedDocument document;
    document.Text = QStringLiteral("a\nb");
    document.LineEnding = LineEndingKind::Mixed;
    document.OriginalLineEndings = {LineEndingKind::CrLf};
    document.Stamp.Sha256 = QStringLiteral("AB");
    const QString text = document.ToString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("LoadedDocument { Text = a\nb, Encoding = Utf8, LineEnding = Mixed, "
                                               "OriginalLineEndings = [1], Stamp = FileStamp {")))
        << text.toStdString();
}
