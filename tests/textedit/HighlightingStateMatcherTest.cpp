// Lines that are not painted are scanned with a smaller matcher that only follows the
// open regions: it keeps exactly the rules that could hide a delimiter, and the span
// stacks it computes are those of the full scan, for every built-in definition.
#include "textedit/DocumentHighlighter.h"
#include "textedit/HighlightingDefinition.h"
#include "textedit/HighlightingManager.h"
#include "textedit/HighlightingMatcher.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

namespace Velkaris::TextEdit {
namespace {

TEST(HighlightingStateMatcherTest, KeepsDelimitersAndTheRulesThatCouldHideThem)
{
    struct Case
    {
        const char* Name;
        QStringList Patterns;
        std::vector<bool> Delimiters;
        std::vector<int> Kept;
        bool Skips;
    };
    const Case cases[] = {
        // A word rule cannot hide "/*"; a string can.
        {"words dropped", {QStringLiteral("/\\*"), QStringLiteral("\\b(?:if|else)\\b"), QStringLiteral("\"[^\"]*\"")}, {true, false, false}, {0, 2}, true},
        // A rule that can consume a delimiter's first character stays.
        {"slash rule kept", {QStringLiteral("/\\*"), QStringLiteral("[a-z/]+")}, {true, false}, {0, 1}, true},
        // Kept because it could swallow the start of a kept string.
        {"chain", {QStringLiteral(">"), QStringLiteral("'[^']*'"), QStringLiteral("\\w+'")}, {true, false, false}, {0, 1, 2}, true},
        {"any character", {QStringLiteral("<"), QStringLiteral("x.")}, {true, false}, {0, 1}, true},
        {"assertion consumes nothing", {QStringLiteral("<"), QStringLiteral("[\\w:.\\-]+(?=\\s*<)")}, {true, false}, {0}, true},
        {"caseless letters", {QStringLiteral("K"), QStringLiteral("(?i)k+")}, {true, false}, {0, 1}, true},
        // A delimiter that can match empty: everything is searched.
        {"empty close", {QStringLiteral("\"|$"), QStringLiteral("\\d+")}, {true, false}, {0, 1}, false},
        {"empty rule", {QStringLiteral("<"), QStringLiteral("a*")}, {true, false}, {0, 1}, false},
        {"offset anchor", {QStringLiteral("\\G<"), QStringLiteral("\\d+")}, {true, false}, {0, 1}, false},
        {"verb", {QStringLiteral("<(*COMMIT)a"), QStringLiteral("\\d+")}, {true, false}, {0, 1}, false},
        {"no delimiters", {QStringLiteral("\\d+"), QStringLiteral("[a-z]+")}, {false, false}, {}, true},
    };
    for (const Case& c : cases) {
        const HighlightingStateMatcher matcher(c.Patterns, std::vector<bool>(static_cast<std::size_t>(c.Patterns.size()), false), c.Delimiters);
        EXPECT_EQ(matcher.KeptCount(), static_cast<int>(c.Kept.size())) << c.Name;
        EXPECT_EQ(matcher.SkipsLines(), c.Skips) << c.Name;
        // The kept ones are found with their own numbers; a line without a start is skipped.
        HighlightingMatchData data(8);
        const std::u16string empty = u"   ";
        if (c.Skips && !c.Kept.empty()) {
            EXPECT_FALSE(matcher.Find(empty.data(), static_cast<int>(empty.size()), 0, data).has_value()) << c.Name;
        }
    }

    const auto xml = HighlightingManager::GetDefinitionByExtension(QStringLiteral(".xml"));
    EXPECT_EQ(xml->MainRuleSet().StateMatcher->KeptCount(), 4); // the regions, not the entity
    const HighlightingSpan* tag = xml->MainRuleSet().Items[3].Span;
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->InsideStateMatcher->KeptCount(), 2); // the close and the quoted value

    // Matches come back numbered among all the expressions.
    const HighlightingStateMatcher matcher({QStringLiteral("\\d+"), QStringLiteral("<"), QStringLiteral("\"[^\"]*\"")}, {false, false, false},
        {false, true, false});
    HighlightingMatchData data(8);
    const std::u16string text = u"12 \"a<b\" c < d";
    const auto first = matcher.Find(text.data(), static_cast<int>(text.size()), 0, data);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Index, 2);
    EXPECT_EQ(first->Start, 3);
    const auto second = matcher.Find(text.data(), static_cast<int>(text.size()), first->End, data);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Index, 1);
    EXPECT_EQ(second->Start, 11);
    EXPECT_FALSE(matcher.Find(text.data(), static_cast<int>(text.size()), second->End, data));
}

// Text that opens and closes regions of every built-in definition, with delimiters hidden
// in strings, comments and tags, caseless keywords and characters beyond ASCII.
QString MixedText()
{
    return QStringLiteral(
        "<?xml version=\"1.0\"?>\n<root a=\"x>y\" b='/>'>text &amp; <!-- c <x> -->\n<!-- open\n still > \"\n-->\n"
        "<![CDATA[ <a> \n ]]> <b\n  c=\"d\"\n/>\n"
        "int a = 1; /* one \"*/\" two\nthree */ char* s = \"/* no */\"; // /* not\n"
        "x = 'it''s' /* ' */ \"a\\\"b\" `tmpl ${x} /* `\n"
        "def f(): '''doc\n# not a comment\n''' # \"\"\" no\n\"\"\"open\nclose\"\"\"\n"
        "SELECT 'a--b' -- /* line\n/* block\n*/ FROM t;\n"
        "[section] ; comment \"x\nkey = \"v;1\" # c\n"
        "echo \"$(cat <<EOF)\" 'x\"' # \"q\nheredoc EOF\n"
        "# Title *em* `code /* x` **b\nold**\n```\nfenced <a>\n```\n"
        "a { color: red; /* c \n } */ } @media { b::after { content: \"}*/\" } }\n"
        "\u00e9l\u00e8ve <\u00e9t\u00e9 k=\"\u212a\"> \U0001F600 /* \u00fc */ <!-- \u00e4\n-->\n"
        "IF Else WHILE /*\n*/ 'unterminated\n\"also unterminated\n<tag\nattr=\"multi\nline\">\n"
        // Delimiters that only a string hides: a scan that missed the string would open
        // a region here and carry it to the next line.
        "<a b=\"x>\" c=\"<!--\">\n<b c='/>' d='<![CDATA['>\nchar* s = \"/*\"; int t = '/*';\n"
        "x = \"'''\" + '\"\"\"'\na { content: \"/*\"; }\necho '\"' \"'\" # \"\nend\n");
}

// Paints every line of a document (the full matcher) with one highlighter and jumps to its
// end with another (the state matcher for the lines above): same stacks, same colours.
void ExpectJumpMatchesPainting(const std::shared_ptr<HighlightingDefinition>& definition, TextDocument& document)
{
    const std::string name = definition->Name().toStdString();
    DocumentHighlighter painted(document, definition);
    for (int number = 1; number <= document.LineCount(); ++number)
        painted.HighlightLine(number);
    DocumentHighlighter jumped(document, definition);
    jumped.GetSpanStack(document.LineCount());
    for (int number = 0; number <= document.LineCount(); ++number)
        EXPECT_EQ(jumped.GetSpanStack(number), painted.GetSpanStack(number)) << name << ", line " << number;
    for (int number = document.LineCount(); number >= 1; --number) {
        const HighlightedLine a = jumped.HighlightLine(number);
        const HighlightedLine b = painted.HighlightLine(number);
        ASSERT_EQ(a.Sections.size(), b.Sections.size()) << name << ", line " << number;
        for (std::size_t i = 0; i < a.Sections.size(); ++i) {
            EXPECT_EQ(a.Sections[i].Offset, b.Sections[i].Offset) << name << ", line " << number;
            EXPECT_EQ(a.Sections[i].Length, b.Sections[i].Length) << name << ", line " << number;
            EXPECT_EQ(a.Sections[i].Color, b.Sections[i].Color) << name << ", line " << number;
        }
    }
}

TEST(HighlightingStateMatcherTest, StacksMatchTheFullScanForEveryDefinition)
{
    for (const QString& name : HighlightingManager::DefinitionNames()) {
        const auto definition = HighlightingManager::GetDefinition(name);
        ASSERT_TRUE(definition) << name.toStdString();
        TextDocument document(MixedText());
        ExpectJumpMatchesPainting(definition, document);
        // A large insertion inside lines leaves them across pieces of the text (read by
        // copying them together).
        const QString block = QStringLiteral("<a b=\"/*\"> 'x' /* c --> */ \"\"\" -->\n").repeated(300);
        for (const int number : {3, 20}) {
            const DocumentLine line = document.GetLineByNumber(number);
            document.Insert(line.Offset() + line.Length() / 2, block);
        }
        ExpectJumpMatchesPainting(definition, document);
    }
}

} // namespace
} // namespace Velkaris::TextEdit
