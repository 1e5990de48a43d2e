/*
 * Runs a table of byte sequences through Decode for UTF-8, both UTF-16 orders and code page 1251,
 * and compares the whole result. The rule under test is that malformed input does not fail: it
 * turns into U+FFFD, and decoding goes on with what follows.
 */
#include "logs/engine/LenientDecoders.h"

#include <gtest/gtest.h>

namespace {

using namespace Velkaris::Demo;
namespace Lenient = Logs::LenientDecoding;

TEST(LenientDecodersTest, InvalidBytesBecomeReplacementCharacters)
{
    struct Case
    {
        const char* name;
        TextCodec codec;
        QByteArray bytes;
        QString expected;
    };
    // A byte that cannot continue its sequence ends it: E0 80 AF gives three replacements, as 80
    // may not follow E0, while F0 9F 98 is a valid start and gives one. Some literals are split
    // because a hex escape would swallow a following letter such as b. Input with zero bytes is
    // given its length, since a plain literal would end at the first zero. In the long run, byte 3
    // turns the second unit into D861, a high surrogate without its partner.
    const Case cases[] = {
        {"ASCII run", TextCodec::Utf8, QByteArray(40, 'a') + "b", QString(40, u'a') + "b"},
        {"two, three and four bytes", TextCodec::Utf8, "\xD0\xB6\xE2\x82\xAC\xF0\x9F\x98\x80", QStringLiteral("ж€\U0001F600")},
        {"stray continuation", TextCodec::Utf8, "a\x80" "b", QStringLiteral("a\uFFFDb")},
        {"overlong", TextCodec::Utf8, "\xC0\xAF\xE0\x80\xAF", QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD")},
        {"encoded surrogate", TextCodec::Utf8, "\xED\xA0\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD")},
        {"above U+10FFFF", TextCodec::Utf8, "\xF4\x90\x80\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD")},
        {"a cut sequence is one replacement", TextCodec::Utf8, "\xF0\x9F\x98" "a", QStringLiteral("\uFFFDa")},
        {"cut by the end", TextCodec::Utf8, "a\xE2\x82", QStringLiteral("a\uFFFD")},
        {"invalid inside an ASCII run", TextCodec::Utf8, QByteArray(20, 'a') + "\xFF" + QByteArray(20, 'b'),
         QString(20, u'a') + QChar(0xFFFD) + QString(20, u'b')},
        {"UTF-16LE pair", TextCodec::Utf16LittleEndian, QByteArray("a\0\x3D\xD8\x00\xDE", 6), QStringLiteral("a\U0001F600")},
        {"UTF-16BE", TextCodec::Utf16BigEndian, QByteArray("\0a\x04\x36", 4), QStringLiteral("aж")},
        {"lone high surrogate", TextCodec::Utf16LittleEndian, QByteArray("\x3D\xD8" "a\0", 4), QStringLiteral("\uFFFDa")},
        {"lone low surrogate", TextCodec::Utf16LittleEndian, QByteArray("\x00\xDE" "a\0", 4), QStringLiteral("\uFFFDa")},
        {"high surrogate at the end", TextCodec::Utf16LittleEndian, QByteArray("a\0\x3D\xD8", 4), QStringLiteral("a\uFFFD")},
        {"odd last byte", TextCodec::Utf16LittleEndian, QByteArray("a\0b", 3), QStringLiteral("a\uFFFD")},
        {"surrogate in a long run", TextCodec::Utf16LittleEndian, QByteArray(16, 'a').replace(3, 1, "\xD8"),
         QStringLiteral("\u6161\uFFFD\u6161\u6161\u6161\u6161\u6161\u6161")},
        {"code page 1251", TextCodec::Windows1251, "\xCF\xF0\xE8\xE2\xE5\xF2 \x98", QStringLiteral("Привет \uFFFD")},
        {"nothing", TextCodec::Utf8, "", QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Lenient::Decode(c.codec, std::as_bytes(std::span(c.bytes.constData(), std::size_t(c.bytes.size())))),
                  c.expected)
            << c.name;
    }
}

} // namespace
