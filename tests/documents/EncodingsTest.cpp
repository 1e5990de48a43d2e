/*
 * Runs tables of byte strings and texts through DocumentFiles, covering encoding detection, strict
 * and lenient conversion, and line breaks. Decoding goes from the mark or a requested kind to
 * text; normalising then turns breaks into LF and keeps the original ones in a map; encoding takes
 * text, kind and map back to bytes. Strict conversion reports bad input as an Error, while lenient
 * conversion substitutes a replacement character. The helpers at the top fold both outcomes of a
 * decode into one string, so that a table row can expect either.
 */
#include "documents/DocumentFiles.h"
#include "platform/Errors.h"

#include <QSet>
#include <gtest/gtest.h>

#include <optional>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;

namespace {

using K = TextEncodingKind;
using Ending = LineEndingKind;

// Keeps embedded zero bytes, since the digits, not a terminator, set the length: "610062" gives
// three bytes, while a plain literal with a zero inside would be cut there.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// Builds the expected text from ToString, so a row names only the kind. That is the kind the bytes
// were decoded as, whether it was requested or found by the mark.
QString Message(K kind) { return QStringLiteral("Файл не соответствует ") + ToString(kind) + u'.'; }
const QString NulCharactersMessage = QStringLiteral("Файл содержит нулевые символы.");

// Decodes and returns the text, or the error's message prefixed with "!".
QString DecodeOrError(const QByteArray& bytes, std::optional<K> kind, K* used = nullptr)
{
    try {
        DecodedText decoded = DocumentFiles::Decode(bytes, kind);
        // Written on success only; after an error the caller's variable keeps the value it had
        // before the call.
        if (used)
            *used = decoded.Kind;
        return decoded.Text;
    } catch (const Error& error) {
        // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns
        // void.
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        // Text with a zero character is well formed in its encoding, so no decoder error is
        // demanded for it. Every other refusal must carry one.
        if (error.Message() != NulCharactersMessage) {
            EXPECT_TRUE(error.Inner()) << "the decoder's error travels inside";
        }
        // The prefix is what DecodeCases tests to tell an error row from a text row, so no
        // expected text there may itself begin with "!".
        return u'!' + error.Message();
    }
}

} // namespace

// Rows without a kind rely on the mark, and on UTF-8 when there is none; Windows-1251 has to be
// requested. Rows with a kind skip detection.
TEST(DocumentFiles, DecodeCases)
{
    const struct {
        const char* name;
        QByteArray bytes;
        // The requested kind also decides what happens to a mark. EF BB BF 61 gives "a" when the
        // kind is empty, but U+FEFF followed by "a" when Utf8 is requested.
        std::optional<K> kind;
        QString expected; // "!" + message for an error
        // Compared only in rows that expect text. In error rows it has no effect, even where the
        // message names UTF-16 or Windows-1251.
        K used;
    } cases[] = {
        {"empty", {}, {}, {}, K::Utf8},
        {"one ASCII byte", "a", {}, QStringLiteral("a"), K::Utf8},
        {"one byte FE is not a mark", Hex("FE"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"FE then not FF", Hex("FE41"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"FF then not FE", Hex("FF41"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"UTF-8 mark skipped", Hex("EFBBBF61"), {}, QStringLiteral("a"), K::Utf8Bom},
        {"UTF-8 mark alone", Hex("EFBBBF"), {}, {}, K::Utf8Bom},
        {"UTF-8 mark kept as U+FEFF for Utf8", Hex("EFBBBF61"), K::Utf8, QStringLiteral("\uFEFFa"), K::Utf8},
        {"Utf8Bom without a mark", "ab", K::Utf8Bom, QStringLiteral("ab"), K::Utf8Bom},
        {"UTF-16 LE mark", Hex("FFFE610012041100"), {}, QStringLiteral("aВ\u0011"), K::Utf16LittleEndian},
        {"UTF-16 BE mark", Hex("FEFF00610412"), {}, QStringLiteral("aВ"), K::Utf16BigEndian},
        {"UTF-16 LE mark alone", Hex("FFFE"), {}, {}, K::Utf16LittleEndian},
        {"UTF-16 LE pair", Hex("FFFE3DD800DE"), {}, QStringLiteral("\U0001F600"), K::Utf16LittleEndian},
        {"UTF-16 LE without mark, explicit", Hex("6100"), K::Utf16LittleEndian, QStringLiteral("a"), K::Utf16LittleEndian},
        {"UTF-16 odd length", Hex("FFFE610062"), {}, u'!' + Message(K::Utf16LittleEndian), K::Utf8},
        {"UTF-16 one byte", Hex("61"), K::Utf16BigEndian, u'!' + Message(K::Utf16BigEndian), K::Utf8},
        {"UTF-16 lone high", Hex("FFFE3DD86100"), {}, u'!' + Message(K::Utf16LittleEndian), K::Utf8},
        {"UTF-16 high at end", Hex("FEFF0061D83D"), {}, u'!' + Message(K::Utf16BigEndian), K::Utf8},
        {"UTF-16 lone low", Hex("FFFE00DC"), {}, u'!' + Message(K::Utf16LittleEndian), K::Utf8},
        {"UTF-16 reversed pair", Hex("FFFE00DE3DD8"), {}, u'!' + Message(K::Utf16LittleEndian), K::Utf8},
        {"UTF-16 zero character", Hex("FFFE610000006200"), {}, u'!' + NulCharactersMessage, K::Utf8},
        {"UTF-8 two, three, four bytes", Hex("D0B0E282ACF09F9880"), {}, QStringLiteral("а€\U0001F600"), K::Utf8},
        {"UTF-8 largest", Hex("F48FBFBF"), {}, QString::fromUcs4(U"\U0010FFFF"), K::Utf8},
        {"UTF-8 stray continuation", Hex("6180"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"UTF-8 overlong two", Hex("C0AF"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"UTF-8 overlong C1", Hex("C1BF"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"UTF-8 overlong three", Hex("E080AF"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"UTF-8 overlong four", Hex("F08282AC"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"UTF-8 surrogate", Hex("EDA080"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"UTF-8 above U+10FFFF", Hex("F4908080"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"UTF-8 F5", Hex("F5808080"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"UTF-8 truncated at end", Hex("61E282"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"UTF-8 truncated before ASCII", Hex("E28261"), {}, u'!' + Message(K::Utf8), K::Utf8},
        {"invalid UTF-8 after a UTF-8 mark", Hex("EFBBBFC328"), {}, u'!' + Message(K::Utf8Bom), K::Utf8},
        {"invalid UTF-8 as Utf8Bom", Hex("C328"), K::Utf8Bom, u'!' + Message(K::Utf8Bom), K::Utf8},
        {"UTF-8 zero character", Hex("610062"), {}, u'!' + NulCharactersMessage, K::Utf8},
        {"1251 letters and signs", Hex("C0E0A8B888B9"), K::Windows1251, QStringLiteral("АаЁё€№"), K::Windows1251},
        {"1251 every other upper byte", Hex("80979AFF"), K::Windows1251, QStringLiteral("Ђ—љя"), K::Windows1251},
        {"1251 unassigned 0x98", Hex("4198"), K::Windows1251, u'!' + Message(K::Windows1251), K::Utf8},
        {"1251 zero", Hex("4100"), K::Windows1251, u'!' + NulCharactersMessage, K::Utf8},
        {"1251 never detected", Hex("C0"), {}, u'!' + Message(K::Utf8), K::Utf8},
    };
    for (const auto& c : cases) {
        K used = K::Utf8;
        EXPECT_EQ(DecodeOrError(c.bytes, c.kind, &used), c.expected) << c.name;
        if (!c.expected.startsWith(u'!')) {
            EXPECT_EQ(used, c.used) << c.name;
            // Detection sees the bytes alone, so it can be compared only where no kind was
            // imposed. "ab" requested as Utf8Bom would be detected as plain UTF-8.
            if (!c.kind) {
                EXPECT_EQ(DocumentFiles::DetectEncoding(c.bytes), c.used) << c.name;
            }
        }
    }
}

// The length of a mark depends on the bytes and on the kind together: a mark counts only for the
// kind it belongs to, and an incomplete one such as EF BB counts for none.
TEST(DocumentFiles, PreambleRules)
{
    // The three numbers are the expected lengths when the same bytes are asked about as Utf8Bom,
    // UTF-16 LE and UTF-16 BE. FF FE 00 00, which is also the UTF-32 LE mark, must be taken as the
    // two-byte UTF-16 LE one.
    const struct { QByteArray bytes; K fromPreamble; int utf8Bom, le, be; } cases[] = {
        {{}, K::Utf8, 0, 0, 0},
        {Hex("EF"), K::Utf8, 0, 0, 0},
        {Hex("EFBB"), K::Utf8, 0, 0, 0},
        {Hex("EFBBBF"), K::Utf8Bom, 3, 0, 0},
        {Hex("FFFE"), K::Utf16LittleEndian, 0, 2, 0},
        {Hex("FEFF"), K::Utf16BigEndian, 0, 0, 2},
        {Hex("FE00"), K::Utf8, 0, 0, 0},
        {Hex("FFFE0000"), K::Utf16LittleEndian, 0, 2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DocumentFiles::EncodingFromPreamble(c.bytes), c.fromPreamble) << c.bytes.toHex().toStdString();
        EXPECT_EQ(DocumentFiles::PreambleLength(c.bytes, K::Utf8Bom), c.utf8Bom);
        EXPECT_EQ(DocumentFiles::PreambleLength(c.bytes, K::Utf16LittleEndian), c.le);
        EXPECT_EQ(DocumentFiles::PreambleLength(c.bytes, K::Utf16BigEndian), c.be);
        // Zero even for EF BB BF. This agrees with the decoding row in which Utf8 keeps the mark
        // as a character.
        EXPECT_EQ(DocumentFiles::PreambleLength(c.bytes, K::Utf8), 0);
        EXPECT_EQ(DocumentFiles::PreambleLength(c.bytes, K::Windows1251), 0);
    }
}

TEST(DocumentFiles, LineEndingCases)
{
    // The map has one entry per break, in text order, and CR LF counts as one break. "a\r\r\nb"
    // therefore gives Cr, CrLf and the text "a\n\nb". The kind is the common value of the entries,
    // Mixed when they differ, and Lf when there are no breaks.
    const struct { QString text; QString normalized; LineEndingMap map; Ending kind; } cases[] = {
        {{}, {}, {}, Ending::Lf},
        {QStringLiteral("a"), QStringLiteral("a"), {}, Ending::Lf},
        {QStringLiteral("a\nb\n"), QStringLiteral("a\nb\n"), {Ending::Lf, Ending::Lf}, Ending::Lf},
        {QStringLiteral("a\r\nb\r\n"), QStringLiteral("a\nb\n"), {Ending::CrLf, Ending::CrLf}, Ending::CrLf},
        {QStringLiteral("a\rb\r"), QStringLiteral("a\nb\n"), {Ending::Cr, Ending::Cr}, Ending::Cr},
        {QStringLiteral("a\r\nb\nc"), QStringLiteral("a\nb\nc"), {Ending::CrLf, Ending::Lf}, Ending::Mixed},
        {QStringLiteral("\r"), QStringLiteral("\n"), {Ending::Cr}, Ending::Cr},
        {QStringLiteral("\n"), QStringLiteral("\n"), {Ending::Lf}, Ending::Lf},
        {QStringLiteral("a\r"), QStringLiteral("a\n"), {Ending::Cr}, Ending::Cr},
        {QStringLiteral("a\r\r\nb"), QStringLiteral("a\n\nb"), {Ending::Cr, Ending::CrLf}, Ending::Mixed},
        {QStringLiteral("\n\r\n\r"), QStringLiteral("\n\n\n"), {Ending::Lf, Ending::CrLf, Ending::Cr}, Ending::Mixed},
        {QStringLiteral("\n\r"), QStringLiteral("\n\n"), {Ending::Lf, Ending::Cr}, Ending::Mixed},
        // Long runs between breaks cross the scanner's blocks.
        {QStringLiteral("0123456789abcdefghij\r\n0123456789abcdefghijklmnopq\r"),
         QStringLiteral("0123456789abcdefghij\n0123456789abcdefghijklmnopq\n"), {Ending::CrLf, Ending::Cr}, Ending::Mixed},
    };
    for (const auto& c : cases) {
        const std::string name = c.text.toStdString();
        const NormalizedText normalized = DocumentFiles::NormalizeNewlines(c.text);
        EXPECT_EQ(normalized.Text, c.normalized) << name;
        EXPECT_EQ(normalized.LineEndings, c.map) << name;
        EXPECT_EQ(normalized.LineEnding, c.kind) << name;

        // The same analysis on UTF-8 bytes, with and without a mark.
        for (K kind : {K::Utf8, K::Utf8Bom}) {
            // The codec's own Encode leaves breaks alone and adds no mark, unlike
            // DocumentFiles::Encode. That is why the mark is prepended by hand below.
            QByteArray bytes = DocumentFiles::GetEncoding(kind, true).Encode(c.text);
            if (kind == K::Utf8Bom)
                bytes.prepend("\xEF\xBB\xBF");
            // Must be taken before the next call, because DecodeUtf8File rewrites the array it is
            // given.
            const QByteArray original = bytes;
            const NormalizedText fromBytes = DocumentFiles::DecodeUtf8File(bytes, kind);
            EXPECT_EQ(fromBytes.Text, c.normalized) << name;
            EXPECT_EQ(fromBytes.LineEndings, c.map) << name;
            EXPECT_EQ(fromBytes.LineEnding, c.kind) << name;
            // Text, kind and map together must restore the file byte for byte, including the mark
            // and a mixture of breaks.
            EXPECT_EQ(DocumentFiles::Encode(fromBytes.Text, kind, fromBytes.LineEnding, fromBytes.LineEndings), original)
                << name;
        }
        // The mark that Encode puts in front must not turn up in the snapshot's text, although the
        // kind is passed explicitly here.
        const DecodedSnapshot snapshot =
            DocumentFiles::DecodeSnapshot(DocumentFiles::Encode(c.text, K::Utf16BigEndian, Ending::Lf), K::Utf16BigEndian);
        EXPECT_EQ(snapshot.Text, c.normalized) << name;
        // The number of breaks survives while their kinds do not: "\n\r\n\r" has three breaks and
        // comes back as three Lf entries.
        EXPECT_EQ(snapshot.LineEndings, LineEndingMap(c.map.size(), Ending::Lf)) << "Encode normalised it to LF: " << name;
    }
}

// For each break the map's entry wins, and the line ending is the fallback once the map runs out.
// "a\nb\nc" with the map {Cr} and CrLf gives "a\rb\r\nc". A Mixed fallback writes LF, and surplus
// map entries are ignored.
TEST(DocumentFiles, EncodeCases)
{
    const struct {
        const char* name;
        QString text;
        K encoding;
        Ending lineEnding;
        // Entries can't always be written literally. For "a\n\nc" with {Cr, Lf}, CR followed by a
        // bare LF would read back as a single CRLF and lose a line, so the second break is
        // expected as CR LF, giving "a\r\r\nc".
        LineEndingMap map;
        // The whole file including its mark, so empty text still yields FE FF for UTF-16 BE.
        QByteArray bytes;
    } cases[] = {
        {"empty UTF-16 BE is the mark", {}, K::Utf16BigEndian, Ending::Lf, {}, Hex("FEFF")},
        {"empty UTF-16 LE", {}, K::Utf16LittleEndian, Ending::CrLf, {}, Hex("FFFE")},
        {"empty Utf8Bom", {}, K::Utf8Bom, Ending::Lf, {}, Hex("EFBBBF")},
        {"empty Utf8", {}, K::Utf8, Ending::Lf, {}, {}},
        {"CrLf kind", QStringLiteral("a\nb\n"), K::Utf8, Ending::CrLf, {}, "a\r\nb\r\n"},
        {"Cr kind", QStringLiteral("a\nb"), K::Utf8, Ending::Cr, {}, "a\rb"},
        {"Mixed without a map stays LF", QStringLiteral("a\nb"), K::Utf8, Ending::Mixed, {}, "a\nb"},
        {"input breaks are normalised first", QStringLiteral("a\r\nb\rc\n"), K::Utf8, Ending::Lf, {}, "a\nb\nc\n"},
        {"map read back", QStringLiteral("a\nb\nc"), K::Utf8, Ending::Mixed, {Ending::CrLf, Ending::Lf}, "a\r\nb\nc"},
        {"empty line after CR", QStringLiteral("a\n\nc"), K::Utf8, Ending::Mixed, {Ending::Cr, Ending::Lf}, "a\r\r\nc"},
        {"short map, CrLf fallback", QStringLiteral("a\nb\nc"), K::Utf8, Ending::CrLf, {Ending::Cr}, "a\rb\r\nc"},
        {"short map, Lf fallback", QStringLiteral("a\nb\nc"), K::Utf8, Ending::Lf, {Ending::Cr}, "a\rb\nc"},
        {"short map, Mixed fallback", QStringLiteral("a\nb\nc"), K::Utf8, Ending::Mixed, {Ending::CrLf}, "a\r\nb\nc"},
        {"map longer than the breaks", QStringLiteral("a\nb"), K::Utf8, Ending::Lf, {Ending::Cr, Ending::CrLf, Ending::CrLf}, "a\rb"},
        {"UTF-8 mark and text", QStringLiteral("Привет"), K::Utf8Bom, Ending::Lf, {}, Hex("EFBBBFD09FD180D0B8D0B2D0B5D182")},
        {"U+FEFF written back", QStringLiteral("\uFEFFa"), K::Utf8, Ending::Lf, {}, Hex("EFBBBF61")},
        {"UTF-16 LE pair", QStringLiteral("a\U0001F600"), K::Utf16LittleEndian, Ending::Lf, {}, Hex("FFFE61003DD800DE")},
        {"UTF-16 BE with CRLF", QStringLiteral("a\nb"), K::Utf16BigEndian, Ending::CrLf, {}, Hex("FEFF0061000D000A0062")},
        {"1251", QStringLiteral("Ёё€№ Я"), K::Windows1251, Ending::CrLf, {}, Hex("A8B888B920DF")},
    };
    // Compared as hex digits so that a mismatch shows marks and control bytes legibly.
    for (const auto& c : cases)
        EXPECT_EQ(DocumentFiles::Encode(c.text, c.encoding, c.lineEnding, c.map).toHex(), c.bytes.toHex()) << c.name;
}

// Saving must refuse rather than substitute, or characters would be lost silently. The error kind
// is Argument because the caller's text is at fault; bad bytes on decoding give InvalidData.
TEST(DocumentFiles, EncodeRefusesWhatTheEncodingCannotHold)
{
    const struct { const char* name; QString text; K encoding; } cases[] = {
        {"CJK in 1251", QStringLiteral("ab日"), K::Windows1251},
        {"emoji in 1251", QStringLiteral("\U0001F600"), K::Windows1251},
        {"lone high surrogate in UTF-8", QString(QChar(0xD83D)) + u'a', K::Utf8},
        {"lone low surrogate in UTF-16", QString(QChar(0xDE00)), K::Utf16LittleEndian},
        {"high surrogate at the end in UTF-16 BE", QStringLiteral("a") + QChar(0xD83D), K::Utf16BigEndian},
        {"lone surrogate inside long ASCII, UTF-8", QString(20, u'x') + QChar(0xDC00) + QString(20, u'y'), K::Utf8},
        {"lone surrogate inside long ASCII, UTF-16", QString(20, u'x') + QChar(0xD800) + QString(20, u'y'), K::Utf16LittleEndian},
        {"unmappable inside long ASCII, 1251", QString(20, u'x') + QChar(0x0100) + QString(20, u'y'), K::Windows1251},
    };
    for (const auto& c : cases) {
        try {
            DocumentFiles::Encode(c.text, c.encoding, Ending::Lf);
            // Reached only if Encode accepted the text. It is not fatal, so the remaining rows
            // still run.
            ADD_FAILURE() << c.name;
        } catch (const Error& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::Argument) << c.name;
        }
    }
}

// Whether a save could write the text, answered piece by piece: a pair across the end of a
// piece is one character, a surrogate alone is none in any encoding.
TEST(DocumentFiles, CanEncodeAnswersWhatTheStrictEncoderWould)
{
    const QString smile = QStringLiteral("\U0001F600");
    // The letters fill indexes 0 to 65,534, so the high surrogate sits at 65,535 and the low one
    // at 65,536. A boundary after 65,536 units cuts the pair in half.
    const QString pairAcrossPieces = QString(65'535, u'a') + smile + u'b';
    // The high surrogate is at the same index but is followed by "b". Carrying it over to the next
    // piece must not turn it into a valid character.
    const QString loneHighAtPieceEnd = QString(65'535, u'a') + QChar(0xD83D) + u'b';
    const struct { const char* name; QString text; K encoding; bool holds; } cases[] = {
        {"Cyrillic in 1251", QStringLiteral("Ёё мир\n"), K::Windows1251, true},
        {"CJK in 1251", QStringLiteral("мир 中"), K::Windows1251, false},
        {"CJK in UTF-8", QStringLiteral("мир 中"), K::Utf8, true},
        {"empty text", QString(), K::Windows1251, true},
        {"a pair across pieces in UTF-8", pairAcrossPieces, K::Utf8, true},
        {"a pair across pieces in UTF-16", pairAcrossPieces, K::Utf16BigEndian, true},
        {"a lone surrogate at a piece's end in UTF-8", loneHighAtPieceEnd, K::Utf8, false},
        {"unmappable far into the text, 1251", QString(200'000, u'x') + QChar(0x0100), K::Windows1251, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DocumentFiles::CanEncode(c.text, c.encoding), c.holds) << c.name;
        // Encode serves as the reference. If CanEncode were more generous, a save would fail after
        // being announced as possible; if stricter, a good save would be refused.
        bool encodes = true;
        try {
            DocumentFiles::Encode(c.text, c.encoding, Ending::Lf);
        } catch (const Error&) {
            // Any Error counts as a refusal here; its kind is checked in
            // EncodeRefusesWhatTheEncodingCannotHold.
            encodes = false;
        }
        EXPECT_EQ(encodes, c.holds) << c.name << ": the save's own encoding disagrees";
    }
}

TEST(DocumentFiles, UndefinedKinds)
{
    // Relies on 9 belonging to no kind. If a kind ever takes that value, this test needs another
    // number.
    const auto undefined = static_cast<K>(9);
    try {
        DocumentFiles::GetEncoding(undefined, true);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::ArgumentOutOfRange);
        EXPECT_EQ(error.ParamName(), QStringLiteral("kind"));
    }
    // With strictness off, an unknown kind falls back to UTF-8 instead of failing, and the byte FF
    // becomes U+FFFD.
    const TextEncoding lenient = DocumentFiles::GetEncoding(undefined, false);
    EXPECT_EQ(lenient.Codec(), TextCodec::Utf8);
    EXPECT_EQ(lenient.Decode(QByteArray("a\xff")), QStringLiteral("a\uFFFD"));
    // Decode and Encode must follow the strict path, so an unknown kind never silently becomes
    // UTF-8 in a file.
    EXPECT_THROW(DocumentFiles::Decode(QByteArray("a"), undefined), Error);
    EXPECT_THROW(DocumentFiles::Encode(QStringLiteral("a"), undefined, Ending::Lf), Error);
}

TEST(DocumentFiles, LenientEncodingsReplace)
{
    // In 61 C3 28 FF, C3 lacks its continuation byte and is replaced alone, so 28 survives as "(".
    // The truncated E2 82 gives one replacement, not two, and so does the odd last byte of UTF-16.
    // Windows-1251 replaces with "?" instead of U+FFFD.
    const struct { K kind; QByteArray bytes; QString text; } decodes[] = {
        {K::Utf8, Hex("61C328FF"), QStringLiteral("a\uFFFD(\uFFFD")},
        {K::Utf8, Hex("E282"), QStringLiteral("\uFFFD")},
        {K::Utf8, Hex("F09F9880"), QStringLiteral("\U0001F600")},
        {K::Utf16LittleEndian, Hex("3DD86100"), QStringLiteral("\uFFFDa")},
        {K::Utf16LittleEndian, Hex("6100FF"), QStringLiteral("a\uFFFD")},
        {K::Windows1251, Hex("419842"), QStringLiteral("A?B")},
    };
    for (const auto& c : decodes)
        EXPECT_EQ(DocumentFiles::GetEncoding(c.kind, false).Decode(c.bytes), c.text) << c.bytes.toHex().toStdString();
    // The emoji is two UTF-16 units but one character, so it yields a single "?": five units
    // become four bytes.
    EXPECT_EQ(DocumentFiles::GetEncoding(K::Windows1251, false).Encode(QStringLiteral("a日\U0001F600b")), QByteArray("a??b"));
    EXPECT_EQ(DocumentFiles::GetEncoding(K::Utf8, false).Encode(QString(QChar(0xDC00))), Hex("EFBFBD"));
}

TEST(DocumentFiles, DecodeUtf8FileCompactsInPlace)
{
    // Eight bytes that normalise to six: each of the two CR LF pairs shrinks by one, while the
    // lone CR is replaced in place.
    QByteArray bytes("a\r\nb\rc\r\n");
    const NormalizedText normalized = DocumentFiles::DecodeUtf8File(bytes, K::Utf8);
    EXPECT_EQ(normalized.Text, QStringLiteral("a\nb\nc\n"));
    // Holds only if the array keeps its size of eight, so that dropping two leaves the six
    // normalised bytes. The content of the tail is left unchecked.
    EXPECT_EQ(bytes.left(bytes.size() - 2), QByteArray("a\nb\nc\n")) << "the leading part holds the normalised bytes";

    // The broken C3 comes after a CR LF, so the error has to surface even when there is a break to
    // compact first. The bytes carry no mark, yet the message names the requested kind.
    QByteArray invalid = Hex("610D0AC3");
    try {
        DocumentFiles::DecodeUtf8File(invalid, K::Utf8Bom);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.Message(), Message(K::Utf8Bom));
    }
    // The zero stands right after a CR, exactly where the scan looks for an LF.
    QByteArray nul = Hex("610D00");
    EXPECT_THROW(DocumentFiles::DecodeUtf8File(nul, K::Utf8), Error);
}

TEST(DocumentFiles, Windows1251EveryByteRoundTrips)
{
    QByteArray all;
    // Zero is left out because decoding refuses it, and 0x98 because it has no character, which
    // leaves 254 bytes.
    for (int b = 1; b < 256; ++b) {
        if (b != 0x98)
            all.append(char(b));
    }
    // CR and LF are both among the bytes, so DecodeText must not normalise breaks, or two bytes
    // would end up as the same character.
    const QString text = DocumentFiles::DecodeText(all, K::Windows1251);
    ASSERT_EQ(text.size(), all.size());
    // Without distinct characters the way back would be ambiguous.
    EXPECT_EQ(QSet<QChar>(text.begin(), text.end()).size(), text.size()) << "no two bytes share a character";
    EXPECT_EQ(DocumentFiles::GetEncoding(K::Windows1251, true).Encode(text), all);
}
