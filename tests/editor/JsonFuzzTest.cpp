// Random and mutated JSON: nothing crashes or hangs, validation and formatting agree on
// which inputs are valid, formatting keeps every token and comment and is stable, and the
// reader agrees with an independent JSON parser on plain JSON.
#include "JsonTestSupport.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <random>

namespace {

using namespace Velkaris::Demo::Editor;
using namespace JsonTest;

// Writes random JSON that is valid by construction, and damages it on request. The sequence
// depends only on the seed and the order of draws, because the engine's output is fixed by the
// standard and is reduced with a plain remainder. A failing input therefore returns on each run,
// and one added or removed draw changes everything generated after it.
class JsonGenerator
{
public:
    explicit JsonGenerator(std::uint64_t seed) : m_random(seed) {}

    // Gives 0 to bound - 1. The bound must be positive, since zero would divide by zero.
    int Below(int bound) { return int(m_random() % std::uint64_t(bound)); }
    bool OneIn(int n) { return Below(n) == 0; }

    // The count comes from the array type, so a list can grow without other edits. Repeating an
    // entry raises its odds.
    template <std::size_t N>
    const char* Pick(const char* const (&items)[N]) { return items[Below(int(N))]; }

    // The flags stay set for the whole recursion, where Trivia reads them. Turning lineBreaks off
    // drops all random white space, but the comment texts carry breaks of their own, so a document
    // on one line needs comments off too.
    QString Document(bool comments, bool lineBreaks)
    {
        m_comments = comments;
        m_lineBreaks = lineBreaks;
        QString text;
        Trivia(text);
        Value(text, 0);
        Trivia(text);
        return text;
    }

    // Makes one to three edits, so the result may or may not still be valid. The surrogate checks
    // keep every pair whole: Encode throws on an unpaired half, and CheckCommentsReadAsMasked does
    // not catch that.
    QString Mutate(QString text)
    {
        static const char* const inserts[] = {"{", "}", "[", "]", "\"", ",", ":", "\\", "/", "*", "0", "-", ".",
                                              "e", "t", "n", " ", "\n", "\r", "x", "я", "😀", "\t", "\u0001"};
        const int count = 1 + Below(3);
        for (int i = 0; i < count; ++i) {
            // The position may equal the size: an insertion then appends, and a removal does
            // nothing.
            const qsizetype at = text.isEmpty() ? 0 : Below(int(text.size()) + 1);
            switch (Below(5)) {
            case 0:
                if (at < text.size() && !text[at].isSurrogate())
                    text.remove(at, 1);
                break;
            case 1:
            case 2:
                if (at == text.size() || !text[at].isLowSurrogate())
                    text.insert(at, QString::fromUtf8(Pick(inserts)));
                break;
            case 3:
                // A cut inside a pair moves back by one. In "a😀", three units long, a cut at 2
                // becomes 1 and leaves "a".
                text.truncate(at > 0 && text[at - 1].isHighSurrogate() ? at - 1 : at);
                break;
            default: {
                const qsizetype from = text.isEmpty() ? 0 : Below(int(text.size()));
                // Copies up to seven units from elsewhere in the text, which yields repeated
                // brackets, half strings and doubled commas. A slice that starts or ends inside a
                // pair is dropped.
                QString slice = text.mid(from, Below(8));
                if (!slice.isEmpty() && (slice.front().isLowSurrogate() || slice.back().isHighSurrogate()))
                    break;
                if (at == text.size() || !text[at].isLowSurrogate())
                    text.insert(at, slice);
            }
            }
        }
        return text;
    }

private:
    void Trivia(QString& text)
    {
        // Two of the eight entries are empty, so a quarter of the draws add no white space.
        static const char* const spaces[] = {"", "", " ", "  ", "\t", "\n", "\r\n", "\n    "};
        static const char* const comments[] = {"// note\n", "/* c */", "/* two\n lines */", "//\r\n", "/**/"};
        text += QString::fromUtf8(m_lineBreaks ? Pick(spaces) : "");
        if (m_comments && OneIn(4)) {
            text += QString::fromUtf8(Pick(comments));
            if (m_lineBreaks && OneIn(2))
                text += QStringLiteral("\n");
        }
    }

    void Value(QString& text, int depth)
    {
        // From depth 6 on, only kinds 2 to 5 remain (strings, numbers, literals), which ends the
        // recursion. Containers thus nest at most six deep.
        const int kind = depth >= 6 ? 2 + Below(4) : Below(6);
        switch (kind) {
        case 0:
        case 1: {
            const bool object = kind == 0;
            text += object ? u'{' : u'[';
            const int members = OneIn(4) ? 0 : 1 + Below(4);
            for (int i = 0; i < members; ++i) {
                // The comma goes before each member but the first, so a trailing comma can only
                // come from Mutate.
                if (i > 0)
                    text += u',';
                Trivia(text);
                if (object) {
                    String(text);
                    Trivia(text);
                    text += u':';
                    Trivia(text);
                }
                Value(text, depth + 1);
                Trivia(text);
            }
            // Gives an empty container something between its brackets. After a last member it adds
            // a second run, so two comments can follow each other.
            Trivia(text);
            text += object ? u'}' : u']';
            return;
        }
        case 2:
        case 3:
            String(text);
            return;
        case 4: {
            // Forms that a round trip through a number type would alter: 1.10 would lose its zero,
            // and 12345678901234567890 is above the signed 64-bit range. The token comparison
            // relies on the text being kept.
            static const char* const numbers[] = {"0", "-0", "1.10", "12345678901234567890", "-0.5e+10", "3E-2", "7", "42.0"};
            text += QString::fromUtf8(Pick(numbers));
            return;
        }
        default: {
            static const char* const literals[] = {"true", "false", "null"};
            text += QString::fromUtf8(Pick(literals));
        }
        }
    }

    void String(QString& text)
    {
        // Includes comment openers, which must stay plain text inside a string, and an escaped
        // quotation mark, which must not end it. Any escape also makes the fast formatter decline
        // the document.
        static const char* const pieces[] = {"a", "key", " ", "я", "😀", "<&>", "/", "//", "/*",
                                             "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\u00e9", "\\uD83D\\uDE00", "\\u0001"};
        text += u'"';
        for (int i = Below(4); i > 0; --i)
            text += QString::fromUtf8(Pick(pieces));
        text += u'"';
    }

    std::mt19937_64 m_random;
    bool m_comments = false;
    bool m_lineBreaks = true;
};

// What the reader accepts by design and the other parser refuses: an escaped surrogate
// without its partner, and numbers beyond the range of a double (the reader checks only
// their form).
bool OutsideTheOraclesRange(const QString& text)
{
    // Matches either half of an escaped surrogate, even in a proper pair. That skips some
    // comparisons needlessly but never makes a wrong one.
    static const QRegularExpression surrogate(QStringLiteral("\\\\u[dD][89a-fA-F]"));
    // A double ends near 1.8e308, so a short number needs three exponent digits to overflow. 1e100
    // would fit and is skipped as well.
    static const QRegularExpression largeExponent(QStringLiteral("[eE][-+]?[0-9]{3,}"));
    return text.contains(surrogate) || text.contains(largeExponent);
}

// Validation and formatting of one input agree; a formatted result keeps the tokens and
// comments, is valid and formats to itself.
void CheckAgreement(const QString& input, const QString& path, bool lines)
{
    const auto problem = TextOperations::ValidateJson(input, path, {});
    QString formatted;
    std::optional<QString> formatError;
    // Only the reader's own error counts as a refusal. Any other exception leaves this function
    // and fails the test.
    try {
        formatted = TextOperations::FormatJson(input, path, std::nullopt, {});
    } catch (const JsonReaderError& error) {
        formatError = error.Message();
    }
    // A failed ASSERT leaves only this helper, which is why the tests look at HasFailure after
    // calling it.
    ASSERT_EQ(problem.has_value(), formatError.has_value()) << input.toStdString();
    if (problem) {
        EXPECT_EQ(problem->Message, *formatError) << input.toStdString();
        EXPECT_GE(problem->Line, 1);
        EXPECT_GE(problem->Column, 1);
        EXPECT_GE(problem->Offset, 0);
        // An offset equal to the size is allowed: it marks an error at the end of the text.
        EXPECT_LE(problem->Offset, input.size());
        return;
    }
    EXPECT_EQ(TextOperations::ValidateJson(formatted, path, {}), std::nullopt) << input.toStdString();
    EXPECT_EQ(TextOperations::FormatJson(formatted, path, std::nullopt, {}), formatted) << input.toStdString();
    EXPECT_EQ(Comments(formatted), Comments(input)) << input.toStdString();
    if (!lines) {
        EXPECT_EQ(Tokens(formatted), Tokens(input)) << input.toStdString();
    }
}

// The default values stand for a text read to its end without an error.
struct ReadOutcome
{
    QString message;
    std::int64_t line = -1;
    std::int64_t bytePosition = -1;
    bool operator==(const ReadOutcome&) const = default;
};

ReadOutcome ReadAll(std::string_view bytes, bool allowComments)
{
    try {
        JsonReader reader(bytes, allowComments);
        // The body is empty because Read itself advances; only the error it may throw matters.
        while (reader.Read()) {
        }
        return {};
    } catch (const JsonReaderError& error) {
        return {error.Message(), error.LineNumber(), error.BytePositionInLine()};
    }
}

// The reader passes over comments itself; it must report exactly what a reader of the text
// with its comments blanked out reports.
void CheckCommentsReadAsMasked(const QString& text)
{
    // Encode gets a bare pointer without a size, so the buffer must first have the full length
    // that Utf8Length gives.
    std::string bytes(std::size_t(JsonFormatting::Utf8Length(text)), '\0');
    bytes.resize(std::size_t(JsonFormatting::Encode(text, bytes.data())));
    std::string masked = bytes;
    // Masking has to keep the byte count and the line breaks, otherwise errors after a comment
    // would be reported at other positions than in the direct reading.
    JsonFormatting::MaskComments(masked, {});
    const ReadOutcome direct = ReadAll(bytes, true);
    const ReadOutcome blanked = ReadAll(masked, false);
    EXPECT_EQ(direct.message, blanked.message) << text.toStdString();
    EXPECT_EQ(direct.line, blanked.line) << text.toStdString();
    EXPECT_EQ(direct.bytePosition, blanked.bytePosition) << text.toStdString();
}

TEST(JsonFuzzTest, RandomAndMutatedDocuments)
{
    JsonGenerator generator(0x5EED'0001);
    int valid = 0;
    for (int i = 0; i < 3000; ++i) {
        const bool comments = generator.OneIn(2);
        QString input = generator.Document(comments, true);
        // Two thirds of the inputs are mutated. The untouched third, about 1000 of 3000, is valid
        // and keeps the count well above the lower bound checked at the end.
        if (!generator.OneIn(3))
            input = generator.Mutate(input);

        CheckAgreement(input, QStringLiteral("a.json"), false);
        CheckCommentsReadAsMasked(input);
        if (HasFailure())
            return;

        const auto problem = TextOperations::ValidateJson(input, u"a.json", {});
        valid += problem ? 0 : 1;
        // Plain JSON: the reader says what an independent parser says.
        if (JsonLexing::FindComment(input) < 0 && !OutsideTheOraclesRange(input)) {
            EXPECT_EQ(nlohmann::json::accept(input.toStdString()), !problem.has_value()) << input.toStdString();
        }
        // Without comments and escapes both formatters write the same text.
        if (!problem && JsonLexing::FindComment(input) < 0 && !input.contains(u'\\')) {
            // Inputs with a backslash are left out because the two writers differ there:
            // FormatWithComments keeps an escape as written, while FormatJson turns \/ into a
            // plain slash.
            EXPECT_EQ(JsonFormatting::FormatWithComments(TextOperations::JsonInput(input), -1, JsonFormatting::SizeLimit, {}),
                      TextOperations::FormatJson(input, u"a.json", std::nullopt, {}))
                << input.toStdString();
        }
    }
    // The mix must exercise both outcomes.
    EXPECT_GT(valid, 500);
    EXPECT_LT(valid, 2800);
}

TEST(JsonFuzzTest, RandomAndMutatedJsonLines)
{
    JsonGenerator generator(0x5EED'0002);
    for (int i = 0; i < 1500; ++i) {
        QString input;
        // Writes one to four documents. A draw of 2 gives three, with a break after the first two
        // and, half the time, after the last.
        for (int line = generator.Below(4); line >= 0; --line) {
            // Without comments and white space the document holds no raw line break, as strings
            // contain breaks only as escapes. Each document therefore stays on its line.
            input += generator.Document(false, false);
            if (line > 0 || generator.OneIn(2))
                input += generator.OneIn(2) ? QStringLiteral("\n") : QStringLiteral("\r\n");
        }
        if (generator.OneIn(2))
            input = generator.Mutate(input);
        CheckAgreement(input, QStringLiteral("x.jsonl"), true);
        if (HasFailure())
            return;
    }
}

// The vector loops of counting and encoding against the plain definition, over texts long
// enough to reach them, with surrogates at every offset.
TEST(JsonFuzzTest, Utf8CountAndEncodingMatchTheDefinition)
{
    JsonGenerator generator(0x5EED'0004);
    // Covers every encoded length from one to four bytes, both edges of the two-byte range (U+0080
    // and U+07FF), and lone halves of a pair.
    const QString pieces[] = {QStringLiteral("a"), QStringLiteral("\u044F"), QStringLiteral("\u4E2D"), QStringLiteral("\U0001F600"),
                              QString(QChar(0xD800)), QString(QChar(0xDC00)), QStringLiteral("\u07FF"), QStringLiteral("\u0080")};
    for (int i = 0; i < 2000; ++i) {
        QString text;
        for (int n = generator.Below(120); n > 0; --n)
            text += pieces[generator.OneIn(3) ? generator.Below(8) : 0];
        // Counted on the finished text, not summed per piece, because a lone high half followed by
        // a lone low half becomes a valid pair of four bytes.
        qsizetype expected = 0;
        bool unpaired = false;
        for (qsizetype k = 0; k < text.size(); ++k) {
            const char16_t c = text[k].unicode();
            if (QChar::isHighSurrogate(c) && k + 1 < text.size() && QChar::isLowSurrogate(text[k + 1].unicode())) {
                expected += 4;
                ++k;
            } else {
                unpaired = unpaired || QChar::isSurrogate(c);
                // A lone surrogate counts as three bytes here, and Utf8Length must agree even
                // though Encode then refuses the text.
                expected += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
            }
        }
        ASSERT_EQ(JsonFormatting::Utf8Length(text), expected) << i;
        std::string bytes(std::size_t(expected), '\0');
        if (unpaired) {
            EXPECT_THROW(JsonFormatting::Encode(text, bytes.data()), Velkaris::Demo::Platform::Error);
        } else {
            ASSERT_EQ(JsonFormatting::Encode(text, bytes.data()), expected);
            EXPECT_EQ(bytes, text.toStdString());
        }
    }
}

TEST(JsonFuzzTest, ArbitraryTextNeverCrashesTheRecognisersOrLexer)
{
    JsonGenerator generator(0x5EED'0003);
    static const char16_t alphabet[] = u"{}[]\",:\\/* \r\n\t0-1etrufalsn\uFEFF\u044F";
    const QString paths[] = {QString(), QStringLiteral("x.log"), QStringLiteral("a.json"), QStringLiteral("b.jsonl")};
    for (int i = 0; i < 3000; ++i) {
        QString text;
        // The bound is one less than the array size, so the terminating null is never picked. The
        // alphabet has no surrogates, so Encode accepts every text.
        for (int n = generator.Below(40); n > 0; --n)
            text += QChar(alphabet[generator.Below(int(std::size(alphabet)) - 1)]);
        const QString& path = paths[generator.Below(4)];
        bool closed = false;
        // The results of these three calls are dropped: they only have to return.
        TextOperations::LooksLikeJson(text, path);
        TextOperations::IsJsonContainerPrefix(text);
        JsonLexing::SkipTrivia(text);
        const qsizetype comment = JsonLexing::FindComment(text);
        if (comment >= 0) {
            // A comment that was found must have a length above zero, or code stepping over it
            // would not move on.
            EXPECT_GT(JsonLexing::CommentLength(QStringView(text).sliced(comment), closed), 0);
        }
        if (text.startsWith(u'"')) {
            EXPECT_LE(JsonLexing::StringLength(text, closed), text.size());
        }
        // The mode is asked from UsesJsonLines, since with these paths the text itself may decide
        // it.
        CheckAgreement(text, path, TextOperations::UsesJsonLines(TextOperations::JsonInput(text), path));
        CheckCommentsReadAsMasked(text);
        if (HasFailure())
            return;
    }
}

} // namespace
