/*
 * Pins down the JSON form of a launch envelope in both directions: the exact bytes Encode
 * produces, and the texts Decode accepts, fills in or refuses. The tests use no socket and no
 * files; they build envelopes or literal JSON and compare the results. Decode has three outcomes
 * that are kept apart: an envelope, an empty optional for the JSON text null, and an Error of kind
 * Json for malformed or wrongly typed input. Rules about a request's content, such as blank paths,
 * come later, in a separate call to Validate.
 */
#include "platform/Errors.h"
#include "startup/LaunchEnvelope.h"

#include <gtest/gtest.h>

namespace Velkaris::Demo {
namespace {

using Platform::Error;
using Platform::ErrorKind;

// AppendJsonString adds to the buffer it is given, so an empty one is used for each text and the
// result is that one string with its quotes.
QByteArray Escaped(const QString& text)
{
    QByteArray out;
    AppendJsonString(out, text);
    return out;
}

TEST(LaunchEnvelopeTest, EncodesCompactCamelCaseJson)
{
    const LaunchEnvelope envelope(1, LaunchRequest(QStringLiteral("/home/u"), QStringList{QStringLiteral("a.txt"), QStringLiteral("b c")}, true));
    EXPECT_EQ(envelope.Encode(),
              QByteArray(R"({"version":1,"request":{"workingDirectory":"/home/u","paths":["a.txt","b c"],"activate":true}})"));

    // An absent folder or list is written as null, not left out, and stays distinct from an empty
    // list, which becomes [].
    EXPECT_EQ(LaunchEnvelope(1, LaunchRequest(std::nullopt, std::nullopt, false)).Encode(),
              QByteArray(R"({"version":1,"request":{"workingDirectory":null,"paths":null,"activate":false}})"));
    EXPECT_EQ(LaunchEnvelope(1, LaunchRequest(QStringLiteral("/"), QStringList{}, false)).Encode(),
              QByteArray(R"({"version":1,"request":{"workingDirectory":"/","paths":[],"activate":false}})"));
    EXPECT_EQ(LaunchEnvelope(7, std::nullopt).Encode(), QByteArray(R"({"version":7,"request":null})"));
}

TEST(LaunchEnvelopeTest, EscapesAsTheDefaultJsonWriter)
{
    const struct {
        QString text;
        const char* json;
    } cases[] = {
        {QStringLiteral("/home/user/a-b_c.d~!@#$%^*()=[]{}|;:,?"), R"("/home/user/a-b_c.d~!@#$%^*()=[]{}|;:,?")"},
        {QStringLiteral("<>&'+`"), R"("\u003C\u003E\u0026\u0027\u002B\u0060")"},
        {QStringLiteral("say \"hi\""), R"("say \u0022hi\u0022")"},
        {QStringLiteral("a\\b"), R"("a\\b")"},
        {QStringLiteral("\b\t\n\f\r"), R"("\b\t\n\f\r")"},
        {QString(QChar(u'\x01')) + QChar(u'\x1f') + QChar(u'\x7f'), R"("\u0001\u001F\u007F")"},
        {QStringLiteral("é"), R"("\u00E9")"},
        {QStringLiteral("Файл"), R"("\u0424\u0430\u0439\u043B")"},
        {QString::fromUcs4(U"\U0001F600"), R"("\uD83D\uDE00")"},
        {QString(QChar(char16_t(0xD800))) + u'x', R"("\uFFFDx")"},
        {QString(QChar(char16_t(0xDC00))), R"("\uFFFD")"},
        {QString(QChar(char16_t(0x00A0))), R"("\u00A0")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Escaped(c.text), QByteArray(c.json)) << c.json;
}

TEST(LaunchEnvelopeTest, SizeCountsEscapedBytes)
{
    const QString cyrillic(1000, QChar(u'ж'));
    const QString ascii(1000, QChar(u'z'));
    // The two envelopes differ in the path alone, so subtracting their sizes cancels the
    // surrounding JSON: 6,000 - 1,000 = 5,000 bytes.
    const auto size = [](const QString& path) {
        return LaunchEnvelope(1, LaunchRequest(QStringLiteral("/"), QStringList{path}, true)).Encode().size();
    };
    EXPECT_EQ(size(cyrillic) - size(ascii), 5 * 1000); // six bytes a letter instead of one
}

TEST(LaunchEnvelopeTest, DecodesWhatItEncodes)
{
    const QStringList paths{QStringLiteral("Отчёт \"финал\".txt"), QStringLiteral("a\\b<&>'+`"),
                            QString::fromUcs4(U"\U0001F600 \t\n"), QStringLiteral("/abs/path")};
    const LaunchEnvelope envelope(1, LaunchRequest(QStringLiteral("/home/пользователь"), paths, false));
    const std::optional<LaunchEnvelope> decoded = LaunchEnvelope::Decode(envelope.Encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, envelope);
}

// One input and its expected outcome. When jsonError is true the other two expectations are not
// compared, so those rows hold 0 and false as filler.
struct DecodeCase
{
    const char* json;
    bool jsonError;
    std::int32_t version;
    bool hasRequest;
};

TEST(LaunchEnvelopeTest, DecodeAcceptsExactlyTheEnvelopeShape)
{
    // Missing members read as version 0 and no request. Names are case-sensitive, so "Version"
    // counts as an unknown member, and the later of two equal names wins. The version must be
    // written as a plain integer that fits 32 bits: 2147483647 passes, while 2147483648, 1.0 and
    // 1e0 do not. The last row contains the byte 0xFF, which cannot occur in UTF-8.
    const DecodeCase cases[] = {
        {R"({})", false, 0, false},
        {R"({"version":1})", false, 1, false},
        {R"({"version":1,"request":null})", false, 1, false},
        {R"({"version":-5,"request":{}})", false, -5, true},
        {R"({"Version":1,"Request":{}})", false, 0, false},
        {R"({"x":{"y":[1,{"z":null}]},"version":1})", false, 1, false},
        {R"( {"version" : 1 } )", false, 1, false},
        {R"({"version":1,"version":2})", false, 2, false},
        {R"({"version":2147483647})", false, 2147483647, false},
        {R"({"version":2147483648})", true, 0, false},
        {R"({"version":1.0})", true, 0, false},
        {R"({"version":1e0})", true, 0, false},
        {R"({"version":"1"})", true, 0, false},
        {R"({"version":null})", true, 0, false},
        {R"({"version":1,"request":[]})", true, 0, false},
        {R"({"version":1,"request":{"activate":1}})", true, 0, false},
        {R"({"version":1,"request":{"activate":null}})", true, 0, false},
        {R"({"version":1,"request":{"paths":"a"}})", true, 0, false},
        {R"({"version":1,"request":{"paths":[1]}})", true, 0, false},
        {R"({"version":1,"request":{"paths":[["a"]]}})", true, 0, false},
        {R"({"version":1,"request":{"workingDirectory":5}})", true, 0, false},
        {R"({"version":1,})", true, 0, false},
        {R"(/*c*/{"version":1})", true, 0, false},
        {R"({"version":1} {})", true, 0, false},
        {R"([1])", true, 0, false},
        {R"("text")", true, 0, false},
        {R"({"version":1)", true, 0, false},
        {"", true, 0, false},
        {"{\"version\":1,\"request\":{\"workingDirectory\":\"\xff\"}}", true, 0, false},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            const std::optional<LaunchEnvelope> envelope = LaunchEnvelope::Decode(QByteArray(c.json));
            // Reaching this line means Decode did not throw, which is wrong for a jsonError row. A
            // failed ASSERT leaves the whole test, so later rows are not run.
            ASSERT_FALSE(c.jsonError) << "accepted";
            ASSERT_TRUE(envelope);
            EXPECT_EQ(envelope->Version, c.version);
            EXPECT_EQ(envelope->Request.has_value(), c.hasRequest);
        } catch (const Error& error) {
            EXPECT_TRUE(c.jsonError) << error.Message().toStdString();
            EXPECT_EQ(error.Kind(), ErrorKind::Json);
        }
    }
}

TEST(LaunchEnvelopeTest, DecodeFillsMissingMembersAndIgnoresStrangers)
{
    EXPECT_FALSE(LaunchEnvelope::Decode("null"));
    EXPECT_FALSE(LaunchEnvelope::Decode(" null "));

    const auto bare = LaunchEnvelope::Decode(R"({"version":1,"request":{}})");
    ASSERT_TRUE(bare && bare->Request);
    // An empty request object leaves folder and paths absent, not empty, and activate false.
    EXPECT_EQ(*bare->Request, LaunchRequest(std::nullopt, std::nullopt, false));

    // Absolute paths are always computed here from the sender's paths, never taken from it.
    const auto smuggled = LaunchEnvelope::Decode(
        R"({"version":1,"request":{"workingDirectory":"/w","paths":["a"],"activate":true,"absolutePaths":["/etc/shadow"]}})");
    ASSERT_TRUE(smuggled && smuggled->Request);
    EXPECT_EQ(smuggled->Request->AbsolutePaths(), QStringList{QStringLiteral("/w/a")});

    // A null entry reads as a blank path, which validation refuses.
    const auto holes = LaunchEnvelope::Decode(R"({"version":1,"request":{"workingDirectory":"/w","paths":["a",null]}})");
    ASSERT_TRUE(holes && holes->Request);
    // The null keeps its place in the list, so it cannot vanish unnoticed before validation.
    EXPECT_EQ(holes->Request->Paths->size(), 2);
    try {
        holes->Request->Validate();
        ADD_FAILURE() << "a null path was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("A launch path exceeds the size limit."));
    }
}

TEST(LaunchEnvelopeTest, DeepNestingIsRefusedCheaply)
{
    // Brackets are balanced at any depth, so the text is well-formed and only its nesting can be
    // refused. They sit under the unknown member x, which shows that skipped content is limited
    // too.
    const auto nested = [](int depth) -> QByteArray {
        return "{\"version\":1,\"x\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + '}';
    };
    EXPECT_TRUE(LaunchEnvelope::Decode(nested(30)));
    try {
        // At this depth a parser that recursed without a limit could exhaust the stack; an
        // ordinary Json error is expected instead.
        LaunchEnvelope::Decode(nested(100'000));
        ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Json);
    }
}

} // namespace
} // namespace Velkaris::Demo
