/*
 * Checks that decoding a file in blocks gives the same text, line endings, format and errors as
 * the document layer, which serves as the reference. Test texts are encoded to bytes, with a byte
 * order mark where the encoding has one, then decoded with two segment sizes and compared. Decoded
 * text has every break turned into a line feed, while the format keeps the original kind, plus a
 * list with one entry per break when the kinds are mixed. The last tests cover cancellation and
 * reading real files on both sides of the size threshold.
 */
#include "JsonTestSupport.h" // QString printing

#include "common/ErrorTesting.h"
#include "common/TestSupport.h"
#include "documents/DocumentFiles.h"
#include "documents/TextDecoders.h"
#include "editor/engine/EditorFileFormat.h"
#include "editor/engine/OpenedFileText.h"
#include "platform/Errors.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Velkaris::Demo;
using namespace Velkaris::Demo::Editor;
using Platform::Error;
using Platform::ErrorKind;

using Velkaris::Testing::ErrorRaisedBy;
namespace {

constexpr auto LfOpened = LineEndingKind::Lf;
constexpr auto CrLfOpened = LineEndingKind::CrLf;
constexpr auto CrOpened = LineEndingKind::Cr;
constexpr auto Mixed = LineEndingKind::Mixed;

// Kinds without a mark give an empty array, so callers can put the result in front of the text
// without asking which kind it is.
QByteArray Mark(TextEncodingKind kind)
{
    switch (kind) {
    case TextEncodingKind::Utf8Bom: return QByteArray("\xEF\xBB\xBF", 3);
    case TextEncodingKind::Utf16LittleEndian: return QByteArray("\xFF\xFE", 2);
    case TextEncodingKind::Utf16BigEndian: return QByteArray("\xFE\xFF", 2);
    default: return {};
    }
}

// Utf8 and Utf8Bom share the default codec, because they differ only in the mark, which Mark
// supplies.
TextCodec CodecOf(TextEncodingKind kind)
{
    switch (kind) {
    case TextEncodingKind::Utf16LittleEndian: return TextCodec::Utf16LittleEndian;
    case TextEncodingKind::Utf16BigEndian: return TextCodec::Utf16BigEndian;
    case TextEncodingKind::Windows1251: return TextCodec::Windows1251;
    default: return TextCodec::Utf8;
    }
}

// The file bytes of a text (breaks as written) in the kind, with its mark.
QByteArray FileBytes(const QString& text, TextEncodingKind kind)
{
    return Mark(kind) + EncodeText(CodecOf(kind), CodecErrors::Raise, text);
}

void ExpectSame(const OpenedFileText& opened, const LoadedDocument& expected, const FileStamp& stamp)
{
    // The text is a rope, so its inner structure is checked as well as its characters.
    EXPECT_TRUE(opened.Text.CheckInvariants());
    EXPECT_EQ(opened.Length, expected.Text.size());
    EXPECT_EQ(opened.Text.TextLength(), opened.Length);
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of many thousand
    // characters.
    EXPECT_TRUE(opened.Text.Text() == expected.Text) << "text differs";
    EXPECT_EQ(opened.Format.Encoding, expected.Encoding);
    EXPECT_EQ(opened.Format.Ending, expected.LineEnding);
    if (expected.LineEnding == Mixed) {
        // Must come before the list is dereferenced. On failure it leaves this helper only, and
        // the calling test goes on.
        ASSERT_TRUE(opened.Format.MixedEndings);
        EXPECT_TRUE(opened.Format.MixedEndings->ToMap() == expected.OriginalLineEndings) << "per-line endings differ";
    } else {
        // With a uniform ending the format must hold no list at all, not an empty one.
        EXPECT_FALSE(opened.Format.MixedEndings);
    }
    EXPECT_EQ(opened.Stamp, stamp);
}

// Block decoding must give exactly what the document layer gives for the same bytes, also
// when the file is decoded in stretches side by side.
void ExpectSameAsDocumentLayer(const QByteArray& bytes, std::optional<TextEncodingKind> forced, const char* what)
{
    SCOPED_TRACE(what);
    // The values only need to be recognisable: the stamp has to come out as it went in.
    const FileStamp stamp{bytes.size(), 1, QStringLiteral("AB")};
    const LoadedDocument expected = DocumentFiles::DecodeLoadedDocument(bytes, stamp, forced, {});
    // The small size spreads modest inputs over many stretches: the 80,000 bytes of 40,000 CR LF
    // pairs make about 20. Being odd, it also puts cuts in the middle of two-byte units.
    for (std::size_t segmentBytes : {OpenedFileText::SegmentBytes, std::size_t(4'099)}) {
        SCOPED_TRACE(segmentBytes);
        ExpectSame(Detail::DecodeInBlocks(bytes, stamp, forced, {}, segmentBytes), expected, stamp);
    }
}

QString Repeat(const QString& piece, int times)
{
    QString text;
    text.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Lines of varying length and content whose breaks follow a pattern over the three kinds.
QString VariedLines(int count, const std::vector<QString>& breaks)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        // Lengths run 0, 37, 24, 11, 48 and so on. As 37 and 50 share no factor, every length from
        // 0 to 49 occurs once in 50 lines, including empty lines.
        text += QString(i * 37 % 50, QChar(u'a' + i % 26));
        // Every seventh line gets characters of 2, 3 and 4 bytes in UTF-8; the last one is a
        // surrogate pair in UTF-16.
        if (i % 7 == 3)
            text += QStringLiteral("ж€😀");
        // Breaks are taken in turn, so a pattern of one entry gives uniform endings and a longer
        // one gives mixed endings.
        text += breaks[std::size_t(i) % breaks.size()];
    }
    return text;
}

} // namespace

TEST(EditorFileFormat, FromKeepsTheListOnlyForMixed)
{
    const LineEndingMap list{CrLfOpened, LfOpened};
    // Mixed without a list still yields an empty list, so code that sees Mixed can rely on the
    // pointer being set.
    const EditorFileFormat mixedWithout = EditorFileFormat::From(TextEncodingKind::Utf8, Mixed);
    ASSERT_TRUE(mixedWithout.MixedEndings);
    EXPECT_TRUE(mixedWithout.MixedEndings->empty());

    const EditorFileFormat mixed = EditorFileFormat::From(TextEncodingKind::Utf16BigEndian, Mixed, &list);
    ASSERT_TRUE(mixed.MixedEndings);
    EXPECT_EQ(mixed.MixedEndings->ToMap(), list);

    for (LineEndingKind ending : {LfOpened, CrLfOpened, CrOpened}) {
        // A list handed over with a uniform ending is dropped, whether it comes by pointer or by
        // value.
        EXPECT_FALSE(EditorFileFormat::From(TextEncodingKind::Utf8, ending, &list).MixedEndings);
        EXPECT_FALSE(EditorFileFormat::From(TextEncodingKind::Utf8, ending, LineEndingMap{CrOpened}).MixedEndings);
    }
    // Equality looks at the list's identity, so this holds only because neither side has a list.
    EXPECT_EQ(EditorFileFormat::From(TextEncodingKind::Utf8, CrLfOpened, &list),
              EditorFileFormat::From(TextEncodingKind::Utf8, CrLfOpened));
}

TEST(EditorFileFormat, ListsCompareByIdentity)
{
    const LineEndingMap list{CrLfOpened, LfOpened, CrOpened};
    // Both calls get the same entries but build a list of their own, which is enough to make the
    // formats unequal.
    const EditorFileFormat a = EditorFileFormat::From(TextEncodingKind::Utf8, Mixed, &list);
    const EditorFileFormat b = EditorFileFormat::From(TextEncodingKind::Utf8, Mixed, &list);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a);
    // FromShared takes over the existing list instead of building one, so the result equals its
    // source.
    const EditorFileFormat shared = EditorFileFormat::FromShared(TextEncodingKind::Utf8, Mixed, a.MixedEndings);
    EXPECT_EQ(a, shared);
    EXPECT_NE(a, EditorFileFormat::FromShared(TextEncodingKind::Utf8Bom, Mixed, a.MixedEndings));
    // The entries print as numbers in break order: CR LF is 1, LF is 0 and CR is 2.
    EXPECT_EQ(a.ToString(), QStringLiteral("EditorFileFormat { Encoding = Utf8, Ending = Mixed, MixedEndings = [1, 0, 2] }"));
}

TEST(OpenedFileText, BlockDecodingMatchesTheDocumentLayer)
{
    const std::vector<QString> crlf{QStringLiteral("\r\n")};
    struct Case
    {
        const char* what;
        QString text;
    };
    // The leading x in the odd case moves every pair by one place, so a cut at an even position
    // falls between CR and LF. The piece with the emoji is 8 bytes in UTF-8, and 4,099 leaves 3
    // when divided by 8, so successive multiples of 4,099 fall on every position within it.
    std::vector<Case> cases{
        {"empty", QString()},
        {"no break", QStringLiteral("just one line")},
        {"last character CR", QStringLiteral("abc\r")},
        {"CR then CR LF", QStringLiteral("a\r\r\nb\n\r")},
        {"CR LF pairs from an even start", Repeat(QStringLiteral("\r\n"), 40'000)},
        {"CR LF pairs from an odd start", QStringLiteral("x") + Repeat(QStringLiteral("\r\n"), 40'000)},
        {"lone CRs across blocks", Repeat(QStringLiteral("\r"), 70'000)},
        {"sequences and pairs across every stretch", Repeat(QStringLiteral("😀ж\r\n"), 30'000)},
        {"CR LF lines", VariedLines(6'000, crlf)},
        {"mixed lines", VariedLines(6'000, {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r")})},
        {"CR LF then one LF", VariedLines(3'000, crlf) + QStringLiteral("\nend")},
    };
    // A CR LF placed around every block boundary the decoders may choose.
    for (int k = 32'755; k <= 32'772; ++k)
        cases.push_back({"CR LF near the block end", QString(k, u'x') + QStringLiteral("\r\nafter\r\n")});
    // A CR at the end of a block cannot be judged until the next character is known. Here that is
    // a letter, so the CR must count as a break of its own.
    for (int k = 32'755; k <= 32'772; ++k)
        cases.push_back({"CR alone near the block end", QString(k, u'x') + QStringLiteral("\rafter\n")});
    // A multi-byte sequence and a surrogate pair cut by every byte boundary near the end.
    for (int k = 32'755; k <= 32'772; ++k)
        cases.push_back({"pair near the block end", QString(k, u'y') + QStringLiteral("ж😀\r\nend")});

    // Without a forced kind the encoding has to be detected: the marks give away three of these,
    // and plain UTF-8 is what remains.
    const TextEncodingKind kinds[] = {TextEncodingKind::Utf8, TextEncodingKind::Utf8Bom,
                                      TextEncodingKind::Utf16LittleEndian, TextEncodingKind::Utf16BigEndian};
    for (const Case& c : cases) {
        for (TextEncodingKind kind : kinds)
            ExpectSameAsDocumentLayer(FileBytes(c.text, kind), std::nullopt, c.what);
    }
    // Code page 1251 is only ever forced.
    const QString cyrillic = VariedLines(4'000, {QStringLiteral("\r\n"), QStringLiteral("\n")})
                                 .replace(QStringLiteral("€😀"), QStringLiteral("€ёЁ"));
    // The emoji was replaced above because code page 1251 cannot encode it, while it does have the
    // euro sign and both Cyrillic letters.
    ExpectSameAsDocumentLayer(FileBytes(cyrillic, TextEncodingKind::Windows1251), TextEncodingKind::Windows1251,
                              "code page 1251");
    // A forced kind that has no mark keeps a mark's bytes as text.
    ExpectSameAsDocumentLayer(FileBytes(QStringLiteral("a\r\nb"), TextEncodingKind::Utf8Bom), TextEncodingKind::Utf8,
                              "forced UTF-8 over a mark");
}

TEST(OpenedFileText, RecordsTheEndingsOfEveryBreak)
{
    struct Case
    {
        QString text;
        TextEncodingKind kind;
        QString expectedText;
        LineEndingKind ending;
        LineEndingMap list;
    };
    const QString half(32'765, u'q');
    // A text with no break reports Lf. In the case that starts with U+FEFF, FileBytes adds a mark
    // of its own, so only the first of the two is removed and the other stays as text. In the two
    // long cases a CR LF must count as one break: split in two, it would add a line and an extra
    // entry to the list.
    const Case cases[] = {
        {QStringLiteral("abc\r"), TextEncodingKind::Utf8, QStringLiteral("abc\n"), CrOpened, {}},
        {QStringLiteral("a\nb\r\nc\rd"), TextEncodingKind::Utf8, QStringLiteral("a\nb\nc\nd"), Mixed, {LfOpened, CrLfOpened, CrOpened}},
        {QStringLiteral("a\r\nb\r\n"), TextEncodingKind::Utf16LittleEndian, QStringLiteral("a\nb\n"), CrLfOpened, {}},
        {QStringLiteral("no breaks"), TextEncodingKind::Utf8Bom, QStringLiteral("no breaks"), LfOpened, {}},
        {QStringLiteral("\uFEFFa"), TextEncodingKind::Utf16BigEndian, QStringLiteral("\uFEFFa"), LfOpened, {}},
        // The CR of the first break ends the first UTF-16 block; its LF starts the next.
        {half + QStringLiteral("\r\n\n"), TextEncodingKind::Utf16LittleEndian, half + QStringLiteral("\n\n"), Mixed,
         {CrLfOpened, LfOpened}},
        {QStringLiteral("x") + half + QStringLiteral("\r\n\r"), TextEncodingKind::Utf8,
         QStringLiteral("x") + half + QStringLiteral("\n\n"), Mixed, {CrLfOpened, CrOpened}},
    };
    for (const Case& c : cases) {
        // No segment size is given here, so this runs the public entry point rather than the one
        // in Detail.
        const OpenedFileText opened = OpenedFileText::DecodeInBlocks(FileBytes(c.text, c.kind), FileStamp{}, std::nullopt, {});
        EXPECT_TRUE(opened.Text.Text() == c.expectedText);
        EXPECT_EQ(opened.Format.Encoding, c.kind);
        EXPECT_EQ(opened.Format.Ending, c.ending);
        if (c.ending == Mixed) {
            ASSERT_TRUE(opened.Format.MixedEndings);
            // The list has one entry per break in file order, so "a\nb\r\nc\rd" gives LF, CR LF,
            // CR.
            EXPECT_EQ(opened.Format.MixedEndings->ToMap(), c.list);
        } else {
            EXPECT_FALSE(opened.Format.MixedEndings);
        }
    }
}

TEST(OpenedFileText, RefusesNulAndBytesTheEncodingLacks)
{
    // Long enough to push a fault that follows it well past the first block.
    const QByteArray far(100'000, 'a');
    struct Case
    {
        const char* what;
        QByteArray bytes;
        std::optional<TextEncodingKind> forced;
        QString message;
    };
    // Kept in one variable because the loop below also uses it to tell the two kinds of failure
    // apart.
    const QString nul = QStringLiteral("Файл содержит нулевые символы.");
    // Arrays containing zero bytes are given a length, since a plain C string would end at the
    // first zero. The surrogate literal is written in two pieces because the "a" after \xD8 would
    // otherwise be read as another hex digit. The odd case has three bytes after its mark: one
    // whole character and half of another.
    const Case cases[] = {
        {"NUL at the start", QByteArray("\0abc", 4), std::nullopt, nul},
        {"NUL in a later block", far + QByteArray("x\0", 2), std::nullopt, nul},
        {"NUL in UTF-16", FileBytes(QStringLiteral("ab"), TextEncodingKind::Utf16LittleEndian) + QByteArray(2, '\0'),
         std::nullopt, nul},
        {"stray continuation byte", far + "\x80", std::nullopt, QStringLiteral("Файл не соответствует Utf8.")},
        {"sequence cut by the end", far + "\xD0", std::nullopt, QStringLiteral("Файл не соответствует Utf8.")},
        {"overlong form after a mark", Mark(TextEncodingKind::Utf8Bom) + "a\xC0\xAF", std::nullopt,
         QStringLiteral("Файл не соответствует Utf8Bom.")},
        {"lone high surrogate", Mark(TextEncodingKind::Utf16LittleEndian) + QByteArray("\x3D\xD8" "a\0", 4), std::nullopt,
         QStringLiteral("Файл не соответствует Utf16LittleEndian.")},
        {"odd byte count", Mark(TextEncodingKind::Utf16BigEndian) + QByteArray("\0a\0", 3), std::nullopt,
         QStringLiteral("Файл не соответствует Utf16BigEndian.")},
        {"unassigned 1251 byte", QByteArray("ab\x98"), TextEncodingKind::Windows1251,
         QStringLiteral("Файл не соответствует Windows1251.")},
        // Two faults far apart: the first in the file is reported, whichever thread meets
        // its fault first.
        {"bad byte before a NUL", QByteArray(10'000, 'a') + "\x80" + far + QByteArray(1, '\0'), std::nullopt,
         QStringLiteral("Файл не соответствует Utf8.")},
        {"NUL before a bad byte", QByteArray(10'000, 'a') + QByteArray(1, '\0') + far + "\x80", std::nullopt, nul},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With the small size the faults of the last two cases, at byte 10,000 and beyond 110,000,
        // lie in different stretches, so the order of reporting is really put to the test.
        for (std::size_t segmentBytes : {OpenedFileText::SegmentBytes, std::size_t(4'099)}) {
            const Error error =
                ErrorRaisedBy([&] { Detail::DecodeInBlocks(c.bytes, FileStamp{}, c.forced, {}, segmentBytes); });
            EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
            EXPECT_EQ(error.Message(), c.message);
            // A decoding failure must carry the codec's error inside it; for zero characters
            // nothing is asked of the inner error.
            if (c.message != nul) {
                // Rethrowing a null exception pointer is undefined behaviour, so this has to stop
                // the test first.
                ASSERT_TRUE(error.Inner());
                EXPECT_THROW(std::rethrow_exception(error.Inner()), Error);
            }
        }
    }
}

TEST(OpenedFileText, StopsWhenCancelled)
{
    std::stop_source source;
    // Requested before decoding starts, so the outcome does not depend on timing.
    source.request_stop();
    const Error error =
        ErrorRaisedBy([&] { OpenedFileText::DecodeInBlocks(QByteArray(200'000, 'z'), FileStamp{}, std::nullopt, source.get_token()); });
    EXPECT_EQ(error.Kind(), ErrorKind::Cancelled);
    // Even an empty file is not returned once cancellation was asked for.
    EXPECT_EQ(ErrorRaisedBy([&] { OpenedFileText::DecodeInBlocks({}, FileStamp{}, std::nullopt, source.get_token()); }).Kind(),
              ErrorKind::Cancelled);
}

TEST(OpenedFileText, ReadAsyncDecodesSmallAndLargeFilesAlike)
{
    Velkaris::Testing::TempFolder folder;
    // Above the threshold: a 5 MiB CR LF file decoded in blocks.
    QString large = VariedLines(200'000, {QStringLiteral("\r\n")});
    // Grows the text by a quarter at a time. The size is measured in UTF-8 because the threshold
    // is compared with bytes, and the accented and emoji characters take more than one.
    while (large.toUtf8().size() < 5 * 1024 * 1024)
        large += large.first(large.size() / 4);
    const QByteArray largeBytes = FileBytes(large, TextEncodingKind::Utf8);
    // Guards the test itself: if the threshold rose above this size, the large file would no
    // longer exercise block decoding.
    ASSERT_GE(largeBytes.size(), OpenedFileText::BlockDecodingThreshold);
    Velkaris::Testing::WriteFileBytes(folder.File("large.txt"), largeBytes);
    const OpenedFileText opened = OpenedFileText::Read(folder.File("large.txt"), std::nullopt, {});
    const LoadedDocument inline_ = DocumentFiles::DecodeLoadedDocument(largeBytes, opened.Stamp, std::nullopt, {});
    EXPECT_TRUE(opened.Text.Text() == inline_.Text);
    EXPECT_EQ(opened.Length, inline_.Text.size());
    EXPECT_EQ(opened.Format, EditorFileFormat::From(TextEncodingKind::Utf8, CrLfOpened));
    // The file has not changed since it was read, so a stamp captured now must equal the one
    // stored with the text.
    EXPECT_EQ(opened.Stamp, FileStamp::Capture(folder.File("large.txt"), {}));

    // The document is built from the rope as it is.
    const Velkaris::TextEdit::TextDocument document(opened.Text);
    EXPECT_EQ(document.TextLength(), opened.Length);
    // Every break is a single line feed by now, so the lines are the line feeds plus one.
    EXPECT_EQ(document.LineCount(), inline_.Text.count(u'\n') + 1);

    // Below the threshold: the document layer decodes; blocks would give the same.
    const QByteArray smallBytes = FileBytes(VariedLines(500, {QStringLiteral("\n"), QStringLiteral("\r")}),
                                            TextEncodingKind::Utf16LittleEndian);
    // About 26 KB in UTF-16, with endings that alternate between LF and CR.
    Velkaris::Testing::WriteFileBytes(folder.File("small.txt"), smallBytes);
    const OpenedFileText small = OpenedFileText::Read(folder.File("small.txt"), std::nullopt, {});
    const OpenedFileText blocks = OpenedFileText::DecodeInBlocks(smallBytes, small.Stamp, std::nullopt, {});
    EXPECT_TRUE(small.Text.Text() == blocks.Text.Text());
    EXPECT_EQ(small.Length, blocks.Length);
    EXPECT_EQ(small.Format.Encoding, TextEncodingKind::Utf16LittleEndian);
    EXPECT_EQ(small.Format.Ending, Mixed);
    ASSERT_TRUE(small.Format.MixedEndings && blocks.Format.MixedEndings);
    // Compared by content: the two results own separate lists, so comparing the formats directly
    // would fail.
    EXPECT_EQ(small.Format.MixedEndings->ToMap(), blocks.Format.MixedEndings->ToMap());

    // A forced encoding replaces detection.
    const QByteArray cyrillic = FileBytes(QString(large).remove(QStringLiteral("😀")), TextEncodingKind::Utf8);
    // The emoji was removed because its UTF-8 bytes include 0x98, which code page 1251 does not
    // assign. The other characters decode to the wrong letters but without an error.
    Velkaris::Testing::WriteFileBytes(folder.File("cyrillic.txt"), cyrillic);
    const OpenedFileText forced = OpenedFileText::Read(folder.File("cyrillic.txt"), TextEncodingKind::Windows1251, {});
    // The bytes are valid UTF-8 without a mark, so detection alone would not have chosen this
    // encoding.
    EXPECT_EQ(forced.Format.Encoding, TextEncodingKind::Windows1251);
    EXPECT_TRUE(forced.Text.Text()
                == DocumentFiles::DecodeLoadedDocument(cyrillic, forced.Stamp, TextEncodingKind::Windows1251, {}).Text);
}

TEST(OpenedFileText, ReadAsyncPassesReadErrorsOn)
{
    Velkaris::Testing::TempFolder folder;
    EXPECT_EQ(ErrorRaisedBy([&] { OpenedFileText::Read(folder.File("missing.txt"), std::nullopt, {}); }).Kind(),
              ErrorKind::FileNotFound);
    // The zero is the very last byte, so decoding has to reach the end of the file before it can
    // fail.
    Velkaris::Testing::WriteFileBytes(folder.File("nul.txt"), QByteArray(5 * 1024 * 1024, 'a') + QByteArray(1, '\0'));
    const Error nul = ErrorRaisedBy([&] { OpenedFileText::Read(folder.File("nul.txt"), std::nullopt, {}); });
    EXPECT_EQ(nul.Message(), QStringLiteral("Файл содержит нулевые символы."));
}
