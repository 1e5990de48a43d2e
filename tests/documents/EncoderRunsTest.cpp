// The encoders take runs of plain units eight or sixteen at a time and store whole blocks
// ahead of knowing where a run ends. These tests put every kind of unit that ends a run at
// every position around the block edges and compare with a plain one-unit-at-a-time
// encoding, including the error and its index, and check that nothing is written past the
// room the encoder asks for.
#include "documents/DocumentFiles.h"
#include "documents/TextDecoders.h"
#include "documents/Windows1251.h"
#include "platform/Errors.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Velkaris::Demo;
using Platform::Error;

namespace {

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

const char* Name(TextCodec codec)
{
    switch (codec) {
    case TextCodec::Utf8: return "UTF-8";
    case TextCodec::Utf16LittleEndian: return "UTF-16LE";
    case TextCodec::Utf16BigEndian: return "UTF-16BE";
    case TextCodec::Windows1251: return "windows-1251";
    }
    return "?";
}

void PutUnit(QByteArray& out, TextCodec codec, char16_t u)
{
    if (codec == TextCodec::Utf16BigEndian) {
        out += char(u >> 8);
        out += char(u & 0xFF);
    } else {
        out += char(u & 0xFF);
        out += char(u >> 8);
    }
}

void PutAscii(QByteArray& out, TextCodec codec, char c)
{
    if (codec == TextCodec::Utf8 || codec == TextCodec::Windows1251)
        out += c;
    else
        PutUnit(out, codec, char16_t(c));
}

std::optional<std::uint8_t> ToWindows1251(char16_t u)
{
    static const std::vector<int> table = [] {
        std::vector<int> bytes(65536, -1);
        for (int b = 255; b >= 0; --b) {
            const char16_t c = Windows1251::ToUnicode(std::uint8_t(b));
            if (c != 0xFFFD)
                bytes[c] = b;
        }
        return bytes;
    }();
    if (table[u] < 0)
        return std::nullopt;
    return std::uint8_t(table[u]);
}

// The bytes one unit at a time, or "!" and the message of the first failure. With
// `breaks`, each LF is written as the map (then the fallback) says, an LF right after a CR
// break with nothing between as CR LF.
QByteArray Reference(TextCodec codec, CodecErrors errors, QStringView text, const LineEndingMap* breaks,
                     LineEndingKind fallback)
{
    QByteArray out;
    std::size_t breakIndex = 0;
    bool afterLoneCr = false;
    const auto fail = [&](char16_t u, qsizetype i) -> QByteArray {
        return "!" + UnencodableCharacterMessage(u, i, codec).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (breaks && u == u'\n') {
            LineEndingKind kind = breakIndex < breaks->size() ? (*breaks)[breakIndex] : fallback;
            ++breakIndex;
            if (kind != LineEndingKind::CrLf && kind != LineEndingKind::Cr && afterLoneCr)
                kind = LineEndingKind::CrLf;
            if (kind == LineEndingKind::CrLf || kind == LineEndingKind::Cr)
                PutAscii(out, codec, '\r');
            if (kind != LineEndingKind::Cr)
                PutAscii(out, codec, '\n');
            afterLoneCr = kind == LineEndingKind::Cr;
            continue;
        }
        afterLoneCr = false;
        const bool pair = IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1].unicode());
        const bool lone = !pair && (IsHigh(u) || IsLow(u));
        if (codec == TextCodec::Windows1251) {
            const std::optional<std::uint8_t> b = u == 0 ? std::optional<std::uint8_t>(0) : ToWindows1251(u);
            if (!b) {
                if (errors == CodecErrors::Raise)
                    return fail(u, i);
                out += '?';
                i += pair;
            } else {
                out += char(*b);
            }
        } else if (lone) {
            if (errors == CodecErrors::Raise)
                return fail(u, i);
            if (codec == TextCodec::Utf8)
                out += "\xEF\xBF\xBD";
            else
                PutUnit(out, codec, 0xFFFD);
        } else if (codec == TextCodec::Utf8) {
            out += text.mid(i, pair ? 2 : 1).toUtf8();
            i += pair;
        } else {
            PutUnit(out, codec, u);
            if (pair)
                PutUnit(out, codec, text[++i].unicode());
        }
    }
    return out;
}

// What the encoder writes into exactly the room it asks for, guarded on both sides.
QByteArray Encoded(TextCodec codec, CodecErrors errors, QStringView text, const LineEndingMap* breaks,
                   LineEndingKind fallback)
{
    const TextEncoder encoder(codec, errors);
    const std::size_t room = breaks ? encoder.MaxBytesWithBreaks(text) : encoder.MaxBytes(text);
    constexpr std::size_t guard = 64;
    std::vector<std::uint8_t> buffer(room + 2 * guard, 0xA5);
    std::uint8_t* const first = buffer.data() + guard;
    QByteArray result;
    try {
        const std::uint8_t* end = breaks ? encoder.EncodeWithBreaks(text, first, *breaks, fallback)
                                         : encoder.Encode(text, first);
        EXPECT_LE(end, first + room);
        result = QByteArray(reinterpret_cast<const char*>(first), end - first);
    } catch (const Error& error) {
        result = "!" + error.Message().toUtf8();
    }
    for (std::size_t i = 0; i < guard; ++i) {
        EXPECT_EQ(buffer[i], 0xA5) << "written before the room";
        EXPECT_EQ(buffer[guard + room + i], 0xA5) << "written past the room";
    }
    return result;
}

constexpr TextCodec kCodecs[] = {TextCodec::Utf8, TextCodec::Utf16LittleEndian, TextCodec::Utf16BigEndian,
                                 TextCodec::Windows1251};

// Units that end a plain run in one codec or another.
const std::vector<QString>& Specials()
{
    static const std::vector<QString> specials = {
        QStringLiteral("Ж"),                // two UTF-8 bytes, in code page 1251
        QString(QChar(0x20AC)),             // three UTF-8 bytes, 0x88 in code page 1251
        QString(QChar(0x4E2D)),             // not in code page 1251
        QString::fromUtf16(u"\U0001F600"),  // a surrogate pair
        QString(QChar(0xD800)),             // a lone high surrogate
        QString(QChar(0xDC00)),             // a lone low surrogate
        QStringLiteral("\n"),
        QString(QChar(0x80)),
        QString(QChar(0x7F)) + QChar(0),    // plain: the highest ASCII unit and U+0000
        QStringLiteral("ЖЖЖЖЖЖЖЖЖЖ"),       // a run of non-ASCII longer than a block
        QStringLiteral("Ёё"),               // code page 1251 letters outside А..я
        QString(QChar(0x40F)) + QChar(0x44F) + QChar(0x450), // around the edges of А..я
        QStringLiteral("\n\n"),
    };
    return specials;
}

TEST(EncoderRunsTest, SpecialUnitsAtEveryBlockEdgeEncodeAsOneUnitAtATime)
{
    const LineEndingMap map = {LineEndingKind::CrLf, LineEndingKind::Cr, LineEndingKind::Lf, LineEndingKind::Cr,
                               LineEndingKind::Cr};
    const int afterLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33};
    for (const TextCodec codec : kCodecs) {
        for (const CodecErrors errors : {CodecErrors::Raise, CodecErrors::Replace}) {
            for (const QString& special : Specials()) {
                for (int before = 0; before <= 34; ++before) {
                    for (const int after : afterLengths) {
                        // A leading unit shifts the text off the buffer's alignment.
                        const QString whole = u'x' + QString(before, u'a') + special + QString(after, u'b');
                        const QStringView text = QStringView(whole).mid(1);
                        SCOPED_TRACE(testing::Message() << Name(codec) << " errors " << int(errors) << " special U+"
                                                        << std::hex << int(special[0].unicode()) << std::dec
                                                        << " before " << before << " after " << after);
                        EXPECT_EQ(Encoded(codec, errors, text, nullptr, LineEndingKind::Lf),
                                  Reference(codec, errors, text, nullptr, LineEndingKind::Lf));
                        for (const LineEndingKind fallback : {LineEndingKind::Lf, LineEndingKind::CrLf, LineEndingKind::Mixed}) {
                            EXPECT_EQ(Encoded(codec, errors, text, &map, fallback),
                                      Reference(codec, errors, text, &map, fallback));
                        }
                    }
                }
            }
        }
    }
}

TEST(EncoderRunsTest, LinesOfEveryLengthAroundBlockEdgesKeepTheirBreaks)
{
    // Lines of 0 to 40 units, so every break falls at every offset of a block; the map has
    // an entry for some of them and lone CR breaks before empty lines.
    for (const TextCodec codec : kCodecs) {
        QString text;
        LineEndingMap map;
        for (int length = 0; length <= 40; ++length) {
            for (int i = 0; i < length; ++i)
                text += QChar(u'a' + (i % 26));
            if (length % 7 == 3)
                text += QStringLiteral("Ё");
            text += u'\n';
            if (length < 30)
                map.push_back(length % 3 == 0 ? LineEndingKind::Cr : length % 3 == 1 ? LineEndingKind::CrLf : LineEndingKind::Lf);
        }
        SCOPED_TRACE(Name(codec));
        for (const LineEndingKind fallback : {LineEndingKind::Lf, LineEndingKind::CrLf, LineEndingKind::Cr}) {
            EXPECT_EQ(Encoded(codec, CodecErrors::Raise, text, &map, fallback),
                      Reference(codec, CodecErrors::Raise, text, &map, fallback));
            const LineEndingMap none;
            EXPECT_EQ(Encoded(codec, CodecErrors::Raise, text, &none, fallback),
                      Reference(codec, CodecErrors::Raise, text, &none, fallback));
        }
    }
}

TEST(EncoderRunsTest, ErrorIndexCountsFromTheGivenPosition)
{
    const QString text = QString(21, u'a') + QChar(0xDBFF) + u'\n';
    const TextEncoder encoder(TextCodec::Utf16BigEndian, CodecErrors::Raise);
    std::vector<std::uint8_t> buffer(encoder.MaxBytesWithBreaks(text));
    try {
        encoder.EncodeWithBreaks(text, buffer.data(), {}, LineEndingKind::CrLf, 1000);
        FAIL() << "a lone high surrogate before a break is refused";
    } catch (const Error& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Символ U+DBFF в позиции 1021 нельзя записать в кодировке UTF-16BE. "
                                                  "Сохраните файл в UTF-8 или уберите символ."));
    }
}

} // namespace

namespace {

QByteArray SaveBytesOrError(const QString& text, TextEncodingKind kind, LineEndingKind lineEnding, const LineEndingMap& map)
{
    try {
        return DocumentFiles::Encode(text, kind, lineEnding, map);
    } catch (const Error& error) {
        return "!" + error.Message().toUtf8();
    }
}

TEST(EncoderRunsTest, TextWithCarriageReturnsSavesAsItsLfText)
{
    // The save encodes the text as it is until a CR shows it is not LF text; the bytes and
    // any error (with its index) must be those of the LF text, wherever the CR falls.
    const LineEndingMap map = {LineEndingKind::Cr, LineEndingKind::Lf, LineEndingKind::CrLf};
    const QString tails[] = {QStringLiteral("\n"), QStringLiteral("Ж"), QString(QChar(0xDC00)), QString(QChar(0x4E2D)),
                             QStringLiteral("b")};
    for (const TextEncodingKind kind : {TextEncodingKind::Utf8, TextEncodingKind::Utf16BigEndian, TextEncodingKind::Windows1251}) {
        for (int before = 0; before <= 34; ++before) {
            for (const QString& tail : tails) {
                for (const bool errorFirst : {false, true}) {
                    const QString head = errorFirst ? QString(QChar(0xD800)) + QString(before, u'a') : QString(before, u'a');
                    const QString text = head + QStringLiteral("\r\n") + QString(9, u'c') + u'\r' + tail + QString(17, u'd');
                    const QString lfText = DocumentFiles::NormalizeNewlines(text).Text;
                    SCOPED_TRACE(testing::Message() << int(kind) << " before " << before << " error first " << errorFirst);
                    for (const LineEndingKind lineEnding : {LineEndingKind::Lf, LineEndingKind::CrLf}) {
                        EXPECT_EQ(SaveBytesOrError(text, kind, lineEnding, map), SaveBytesOrError(lfText, kind, lineEnding, map));
                        EXPECT_EQ(SaveBytesOrError(text, kind, lineEnding, {}), SaveBytesOrError(lfText, kind, lineEnding, {}));
                    }
                }
            }
        }
    }
}

TEST(EncoderRunsTest, StoppingAtACarriageReturnGivesNothing)
{
    const TextEncoder encoder(TextCodec::Utf8, CodecErrors::Raise);
    for (int at = 0; at <= 40; ++at) {
        QString text(41, u'a');
        text[at] = u'\r';
        std::vector<std::uint8_t> buffer(encoder.MostBytes(text.size(), true));
        EXPECT_EQ(encoder.EncodeWithBreaks(text, buffer.data(), {}, LineEndingKind::Lf, 0, true), nullptr) << at;
        EXPECT_EQ(encoder.EncodeWithBreaks(text, buffer.data(), {LineEndingKind::CrLf}, LineEndingKind::Lf, 0, true), nullptr) << at;
        EXPECT_EQ(encoder.EncodeWithBreaks(text, buffer.data(), {}, LineEndingKind::Lf), buffer.data() + 41) << at;
    }
}

} // namespace
