// Seeded property tests: random documents survive decode-then-encode byte for byte, and the
// block decoder gives the same result however its input is split.
#include "documents/DocumentFiles.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <random>

using namespace Velkaris::Demo;
using Platform::Error;

namespace {

using K = TextEncodingKind;

// Random lines of ASCII, Cyrillic, other scripts and astral characters, joined by random
// LF, CRLF and CR breaks (empty lines included, so CR then LF-terminated empty lines occur).
QString RandomDocument(std::mt19937& random, bool only1251)
{
    // Every character here exists in Windows-1251, so these pieces suit all the encodings; those
    // in the next table do not and are left out when only1251 is set.
    static const QString pieces[] = {
        QStringLiteral("a"), QStringLiteral("Hello, world"), QStringLiteral(" "), QStringLiteral("\t"),
        QStringLiteral("Привет"), QStringLiteral("ёЁ№€—«»"), QStringLiteral("0123456789abcdef"),
    };
    static const QString wide[] = {QStringLiteral("日本"), QStringLiteral("\U0001F600"), QStringLiteral("\u00E9\u0301")};
    QString text;
    const int lines = std::uniform_int_distribution(0, 40)(random);
    for (int line = 0; line < lines; ++line) {
        const int parts = std::uniform_int_distribution(0, 6)(random);
        for (int i = 0; i < parts; ++i) {
            if (!only1251 && random() % 5 == 0)
                text += wide[random() % std::size(wide)];
            else
                text += pieces[random() % std::size(pieces)];
        }
        // The last line gets a break only about half the time, so documents both with and without
        // a final break occur. With zero lines the text is empty.
        if (line + 1 < lines || random() % 2) {
            static const char16_t* breaks[] = {u"\n", u"\r\n", u"\r"};
            text += QStringView(breaks[random() % 3]);
        }
    }
    return text;
}

// The bytes a file of that text has on disk: its breaks as they are, the kind's mark.
QByteArray FileBytes(const QString& text, K kind)
{
    // The encoded text carries no mark of its own; the branches below add one for three kinds,
    // while Utf8 and Windows1251 stay bare.
    QByteArray bytes = DocumentFiles::GetEncoding(kind, true).Encode(text);
    if (kind == K::Utf8Bom)
        bytes.prepend("\xEF\xBB\xBF");
    else if (kind == K::Utf16LittleEndian)
        bytes.prepend("\xFF\xFE");
    else if (kind == K::Utf16BigEndian)
        bytes.prepend("\xFE\xFF");
    return bytes;
}

} // namespace

TEST(RoundTrip, DecodeThenEncodeReproducesTheBytes)
{
    // A fixed seed repeats the same documents on each run with the same standard library. The
    // generator runs on through all rounds, so a failing round cannot be replayed without those
    // before it.
    std::mt19937 random(20261213);
    for (int round = 0; round < 300; ++round) {
        for (K kind : {K::Utf8, K::Utf8Bom, K::Utf16LittleEndian, K::Utf16BigEndian, K::Windows1251}) {
            const QString text = RandomDocument(random, kind == K::Windows1251);
            const QByteArray original = FileBytes(text, kind);

            const DecodedSnapshot snapshot = DocumentFiles::DecodeSnapshot(original, kind);
            ASSERT_FALSE(snapshot.Text.contains(u'\r'));
            // The map holds one entry per LF in the text, even when all breaks are of one kind;
            // Encode pairs the two by position.
            ASSERT_EQ(qsizetype(snapshot.LineEndings.size()), snapshot.Text.count(u'\n'));
            ASSERT_EQ(DocumentFiles::Encode(snapshot.Text, kind, snapshot.LineEnding, snapshot.LineEndings), original)
                << "round " << round << " kind " << ToString(kind).toStdString();

            if (kind == K::Utf8 || kind == K::Utf8Bom) {
                // Decodes from a copy, because original is still needed for the comparison after
                // this block. The copy keeps its mark, if the kind has one, and the result must
                // match the snapshot's.
                QByteArray bytes = original;
                const NormalizedText normalized = DocumentFiles::DecodeUtf8File(bytes, kind);
                ASSERT_EQ(normalized.Text, snapshot.Text);
                ASSERT_EQ(normalized.LineEndings, snapshot.LineEndings);
                ASSERT_EQ(normalized.LineEnding, snapshot.LineEnding);
            }
            // Without a map, a file whose breaks are all of one kind comes back the same too.
            if (snapshot.LineEnding != LineEndingKind::Mixed) {
                ASSERT_EQ(DocumentFiles::Encode(snapshot.Text, kind, snapshot.LineEnding), original);
            }
        }
    }
}

namespace {

// Feeds the bytes in random blocks; the text, or "!" when the decoder raised.
QString DecodeInBlocks(TextCodec codec, CodecErrors errors, const QByteArray& bytes, std::mt19937& random)
{
    // One decoder serves all blocks, since a character cut by a block's end has to be carried over
    // into the next Feed.
    TextDecoder decoder(codec, errors);
    QString text;
    try {
        qsizetype at = 0;
        while (at < bytes.size()) {
            // A size of 0 is possible and feeds an empty block, which must change nothing. The
            // upper limit of 40 is cut to what is left, so the span never passes the end.
            const qsizetype size = std::min<qsizetype>(bytes.size() - at, std::uniform_int_distribution(0, 40)(random));
            decoder.Feed(std::as_bytes(std::span(bytes.constData() + at, std::size_t(size))), text);
            at += size;
        }
        // Only here can a sequence cut off by the end of the input be recognised: after E2 82,
        // Feed has to assume that a third byte may follow.
        decoder.Finish(text);
    } catch (const Error&) {
        // Text decoded before the error is dropped, so the comparison asks whether decoding
        // failed, not how far it got.
        return QStringLiteral("!");
    }
    return text;
}

QString DecodeWhole(TextCodec codec, CodecErrors errors, const QByteArray& bytes)
{
    try {
        return DecodeBytes(codec, errors, bytes);
    } catch (const Error&) {
        return QStringLiteral("!");
    }
}

// A plain reading of the UTF-8 rules, one code point at a time: lead byte, length, the
// value's range (no overlongs), no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const QByteArray& bytes)
{
    qsizetype i = 0;
    while (i < bytes.size()) {
        const auto lead = std::uint8_t(bytes[i]);
        int length = 0;
        char32_t value = 0;
        // The smallest value that needs this length. C0 80 decodes to 0, which is below 0x80, and
        // is refused as overlong.
        char32_t minimum = 0;
        if (lead < 0x80) { length = 1; value = lead; }
        else if ((lead & 0xE0) == 0xC0) { length = 2; value = lead & 0x1F; minimum = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { length = 3; value = lead & 0x0F; minimum = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { length = 4; value = lead & 0x07; minimum = 0x10000; }
        else return false;
        if (i + length > bytes.size())
            return false;
        for (int k = 1; k < length; ++k) {
            const auto b = std::uint8_t(bytes[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            value = (value << 6) | (b & 0x3F);
        }
        // ED A0 80 yields 0xD800, a surrogate, and F4 90 80 80 yields 0x110000; both are well
        // formed bit by bit, so only the value gives them away.
        if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

// Mostly valid text with random bytes changed, inserted or cut off.
QByteArray Damaged(QByteArray bytes, std::mt19937& random)
{
    const int changes = std::uniform_int_distribution(0, 2)(random);
    // A truncation at 0 empties the array, and the next draw would then have an upper bound of -1,
    // below its lower bound; hence the test before each change.
    for (int i = 0; i < changes && !bytes.isEmpty(); ++i) {
        const qsizetype at = std::uniform_int_distribution<qsizetype>(0, bytes.size() - 1)(random);
        switch (random() % 3) {
        case 0: bytes[at] = char(random()); break;
        // Inserts a byte from 0x80 to 0xFF. In UTF-8 it is a stray continuation or lead byte; in
        // UTF-16 it shifts every later code unit by one byte.
        case 1: bytes.insert(at, char(0x80 + random() % 0x80)); break;
        default: bytes.truncate(at); break;
        }
    }
    return bytes;
}

} // namespace

TEST(TextDecoder, BlocksGiveTheSameResultAsOneBuffer)
{
    std::mt19937 random(7);
    const TextCodec codecs[] = {TextCodec::Utf8, TextCodec::Utf16LittleEndian, TextCodec::Utf16BigEndian,
                                TextCodec::Windows1251};
    for (int round = 0; round < 400; ++round) {
        for (TextCodec codec : codecs) {
            const QString text = RandomDocument(random, codec == TextCodec::Windows1251);
            // The text is encoded strictly, so it must be representable before the damage is done;
            // this is why Windows-1251 gets the restricted documents.
            const QByteArray bytes = Damaged(EncodeText(codec, CodecErrors::Raise, text), random);
            for (CodecErrors errors : {CodecErrors::Raise, CodecErrors::Replace}) {
                const QString whole = DecodeWhole(codec, errors, bytes);
                ASSERT_EQ(DecodeInBlocks(codec, errors, bytes, random), whole) << bytes.toHex().toStdString();
                // Whole and split decoding could share the same mistake, so strict UTF-8 is also
                // held against the independent check above. QString::fromUtf8 substitutes invalid
                // input rather than failing, so it serves as a reference only for accepted bytes.
                if (codec == TextCodec::Utf8 && errors == CodecErrors::Raise) {
                    ASSERT_EQ(whole != QStringLiteral("!"), IsValidUtf8(bytes)) << bytes.toHex().toStdString();
                    if (whole != QStringLiteral("!")) {
                        ASSERT_EQ(whole, QString::fromUtf8(bytes));
                    }
                }
            }
        }
    }
}

TEST(TextDecoder, EveryTwoByteSequenceAgreesWithTheRules)
{
    // All lead/continuation pairs, each followed by the continuations a longer form needs,
    // with every split point.
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int second = 0; second <= 0xFF; ++second) {
            QByteArray bytes;
            bytes.append(char(lead));
            bytes.append(char(second));
            // The padding keeps a valid pair from failing merely for being too short, so the
            // second byte decides: F0 90 80 80 is U+10000, while F0 8F 80 80 is overlong.
            if (lead >= 0xE0)
                bytes.append(char(0x80));
            if (lead >= 0xF0)
                bytes.append(char(0x80));
            const QString whole = DecodeWhole(TextCodec::Utf8, CodecErrors::Raise, bytes);
            ASSERT_EQ(whole != QStringLiteral("!"), IsValidUtf8(bytes)) << bytes.toHex().toStdString();
            for (qsizetype split = 1; split < bytes.size(); ++split) {
                // Each split needs a fresh decoder, because bytes held back or an error from the
                // previous split would spill into this one.
                TextDecoder decoder(TextCodec::Utf8, CodecErrors::Raise);
                QString text;
                try {
                    decoder.Feed(std::as_bytes(std::span(bytes.constData(), std::size_t(split))), text);
                    decoder.Feed(std::as_bytes(std::span(bytes.constData() + split, std::size_t(bytes.size() - split))), text);
                    decoder.Finish(text);
                } catch (const Error&) {
                    text = QStringLiteral("!");
                }
                ASSERT_EQ(text, whole) << bytes.toHex().toStdString() << " split " << split;
            }
        }
    }
}

TEST(TextDecoder, ErrorNamesTheBytesAndTheirIndex)
{
    TextDecoder decoder(TextCodec::Utf8, CodecErrors::Raise);
    QString text;
    const QByteArray first("abc\xE2\x82");
    const QByteArray second("\x28z");
    // E2 82 may still become a valid character, so this call must hold the two bytes back without
    // raising.
    decoder.Feed(std::as_bytes(std::span(first.constData(), std::size_t(first.size()))), text);
    try {
        decoder.Feed(std::as_bytes(std::span(second.constData(), std::size_t(second.size()))), text);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), Platform::ErrorKind::Argument);
        // 0x28 is no continuation byte, so the error concerns the bytes held from the first block.
        // Their index counts from the start of the whole input: 3, after "abc", not 0 as in the
        // second block. The space after the 3 keeps 30 and the like from matching.
        EXPECT_TRUE(error.Message().contains(QStringLiteral("[E2][82]"))) << error.what();
        EXPECT_TRUE(error.Message().contains(QStringLiteral("в позиции 3 "))) << error.what();
    }
}

// LF text with its n-th break written as the map's n-th entry (the fallback kind past the
// map's end); an empty line after a lone CR keeps a CR LF so that reading back does not
// join the two breaks.
QString WithBreaksOfMap(const QString& lfText, LineEndingKind fallback, const LineEndingMap& map)
{
    QString out;
    std::size_t index = 0;
    for (const QChar c : lfText) {
        if (c != u'\n') {
            out += c;
            continue;
        }
        const LineEndingKind kind = index < map.size() ? map[index] : fallback;
        ++index;
        // For "a\n\nb" with the map Cr, Lf, the first break leaves "a\r"; a bare LF next would
        // read back as one CR LF. Writing CR LF gives "a\r\r\nb", which still holds two breaks.
        if (kind == LineEndingKind::CrLf || (kind != LineEndingKind::Cr && out.endsWith(u'\r')))
            out += QStringLiteral("\r\n");
        else
            out += kind == LineEndingKind::Cr ? u'\r' : u'\n';
    }
    return out;
}

TEST(RoundTrip, EncodeWritesTheBreaksOfTheMap)
{
    std::mt19937 random(99);
    for (int round = 0; round < 500; ++round) {
        const QString lfText = DocumentFiles::NormalizeNewlines(RandomDocument(random, false)).Text;
        const qsizetype breaks = lfText.count(u'\n');
        // The map may be shorter than the number of breaks, exactly as long or up to two entries
        // too long: 3 breaks give 0 to 5 entries. Missing entries take the fallback and surplus
        // ones are ignored.
        LineEndingMap map(std::size_t(std::uniform_int_distribution<qsizetype>(0, breaks + 2)(random)));
        for (auto& entry : map)
            entry = LineEndingKind(random() % 3);
        const auto fallback = LineEndingKind(random() % 4);
        QString expected;
        // Without a map all breaks are of one kind, so a CR never stands before a separate LF and
        // plain replacement is enough. A fallback that is neither CrLf nor Cr writes LF.
        if (!map.empty())
            expected = WithBreaksOfMap(lfText, fallback, map);
        else if (fallback == LineEndingKind::CrLf)
            expected = QString(lfText).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        else if (fallback == LineEndingKind::Cr)
            expected = QString(lfText).replace(u'\n', u'\r');
        else
            expected = lfText;
        for (K kind : {K::Utf8, K::Utf16BigEndian}) {
            ASSERT_EQ(DocumentFiles::Encode(lfText, kind, fallback, map), FileBytes(expected, kind))
                << "round " << round;
        }
        // Whatever the map, reading the bytes back gives the same lines.
        const DecodedSnapshot back = DocumentFiles::DecodeSnapshot(DocumentFiles::Encode(lfText, K::Utf8, fallback, map), K::Utf8);
        // Only the text is compared: the breaks read back can differ from the map, as when an Lf
        // after a lone CR was written as CR LF.
        ASSERT_EQ(back.Text, lfText) << "round " << round;
    }
}
