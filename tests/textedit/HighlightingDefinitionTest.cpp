// Syntax definitions: the built-in ones load and are found by extension, the loader
// refuses broken definitions with the line, and each built-in colours its key tokens.
#include "textedit/DocumentHighlighter.h"
#include "textedit/HighlightingDefinition.h"
#include "textedit/HighlightingManager.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

namespace Velkaris::TextEdit {
namespace {

// The style of the last section covering the line's column (later sections win), or "".
QString StyleAt(DocumentHighlighter& highlighter, int lineNumber, int column)
{
    const HighlightedLine line = highlighter.HighlightLine(lineNumber);
    QString style;
    // Sections hold offsets in the document, so the zero-based column is moved by the start of the
    // line first.
    const int offset = line.Line.Offset() + column;
    // Runs through all sections without stopping at the first hit, which is how a nested section,
    // such as an escape inside a string, can win over the one around it.
    for (const auto& section : line.Sections) {
        // The end is exclusive: a section at offset 4 with length 3 covers 4, 5 and 6.
        if (offset >= section.Offset && offset < section.Offset + section.Length)
            style = section.Color->Name;
    }
    return style;
}

TEST(HighlightingDefinitionTest, BuiltInDefinitionsLoadAndAreFoundByExtension)
{
    const QStringList names = HighlightingManager::DefinitionNames();
    for (const char* expected : {"XML", "HTML", "Markdown", "INI", "Shell", "Python", "C/C++", "JavaScript", "CSS", "SQL"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(expected))) << expected;
    // A null name means that no definition may be found. Upper-case extensions, full paths and a
    // file name that starts with a dot are among the inputs.
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/a.xml", "XML"}, {"page.HTML", "HTML"}, {"README.md", "Markdown"}, {"app.ini", "INI"}, {"x.cfg", "INI"},
        {"run.sh", "Shell"}, {"/home/u/.bashrc", "Shell"}, {"tool.py", "Python"}, {"main.cpp", "C/C++"}, {"a.h", "C/C++"},
        {"app.js", "JavaScript"}, {"app.ts", "JavaScript"}, {"site.css", "CSS"}, {"q.SQL", "SQL"}, {"data.json", nullptr},
        {"Makefile", nullptr}, {"archive.tar.gz", nullptr}, {"", nullptr},
    };
    for (const auto& [path, name] : cases) {
        const auto definition = HighlightingManager::GetDefinitionByPath(QString::fromUtf8(path));
        // A missing definition and a null name both turn into an empty string, so one comparison
        // serves both kinds of case.
        EXPECT_EQ(definition ? definition->Name() : QString(), name ? QString::fromUtf8(name) : QString()) << path;
    }
    EXPECT_EQ(HighlightingManager::GetDefinitionByExtension(QStringLiteral("PY"))->Name(), QStringLiteral("Python"));
    // Compares the definitions themselves, not their names: both lookups must return the same
    // object. The extension has a dot here and none in the check before, and both forms must work.
    EXPECT_EQ(HighlightingManager::GetDefinition(QStringLiteral("SQL")), HighlightingManager::GetDefinitionByExtension(QStringLiteral(".sql")));
}

TEST(HighlightingDefinitionTest, BrokenDefinitionsAreRefusedWithTheirLine)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<rules/>", "<syntax>"},
        {"<syntax name='x'>\n<style name='a'/>\n</syntax>", "main <rules>"},
        {"<syntax name='x'>\n<rules>\n<pattern style='nope'>a</pattern>\n</rules>\n</syntax>", "line 3"},
        {"<syntax name='x'>\n<rules>\n<region open='a' close='b' rules='missing'/>\n</rules>\n</syntax>", "missing"},
        {"<syntax name='x'>\n<rules>\n<pattern>a(b</pattern>\n</rules>\n</syntax>", "line 3"},
        {"<syntax name='x'>\n<rules>\n<pattern>(a)\\1</pattern>\n</rules>\n</syntax>", "back reference"},
        {"<syntax name='x'>\n<style name='a' color='notacolour'/>\n<rules/>\n</syntax>", "line 2"},
        {"<syntax name='x'>\n<style name='a'/>\n<style name='a'/>\n<rules/>\n</syntax>", "twice"},
        {"<syntax name='x'>\n<rules>\n<region open='a'/>\n</rules>\n</syntax>", "close"},
        {"<syntax name='x'>\n<rules>\n<words> </words>\n</rules>\n</syntax>", "no word"},
        {"<syntax name='x'>\n<rules>\n<unknown/>\n</rules>\n</syntax>", "unknown"},
        {"<syntax name='x'><rules>", "line 1"},
    };
    for (const auto& [xml, fragment] : cases) {
        try {
            HighlightingDefinition::Load(QString::fromUtf8(xml));
            // Reached when the broken definition loads without an error. An exception of another
            // type is not caught here and fails the test as well.
            ADD_FAILURE() << "loaded: " << xml;
        } catch (const HighlightingDefinitionInvalid& error) {
            EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
        }
    }
}

// A definition with spans only and no colours, which only carries block-comment state:
// strings are skipped so that comment marks inside them do not count.
TEST(HighlightingDefinitionTest, ASpansOnlyDefinitionTracksBlockComments)
{
    // The string region matches the whole string with its opening expression, and its closing
    // expression matches nothing at all, so it ends at once. The string is stepped over in one go
    // and leaves no span open. One without a closing quote runs to the end of the line.
    const auto definition = HighlightingDefinition::Load(QString::fromUtf8(R"xml(<syntax name="JSON comments">
  <rules>
    <region open="//" close="$"/>
    <region open="/\*" close="\*/" multiline="true"/>
    <region open="&quot;(?:[^&quot;\\]|\\.)*(?:&quot;|\\?$)" close="(?=)"/>
  </rules>
</syntax>)xml"));
    TextDocument document(QStringLiteral("{\"a /* not\": 1, /* open\n\"b\": \"*/ inside\" */ \"c\": 2,\n\"x\": \"/*\" // /*\n\"end\""));
    DocumentHighlighter highlighter(document, definition);
    // Index 0 is the state before the first line and index n the state after line n, so nothing
    // can be open at 0.
    EXPECT_FALSE(highlighter.GetSpanStack(0).size());
    EXPECT_EQ(highlighter.GetSpanStack(1).size(), 1u); // the block comment stays open
    EXPECT_TRUE(highlighter.GetSpanStack(2).empty());  // closed by the first */ on line 2
    EXPECT_TRUE(highlighter.GetSpanStack(3).empty());  // a string and a line comment: nothing open
    EXPECT_TRUE(highlighter.HighlightLine(2).Sections.empty()); // no colours at all
}

TEST(HighlightingDefinitionTest, BuiltInDefinitionsColourTheirTokens)
{
    struct Case
    {
        const char* extension;
        const char* text;
        int line;
        const char* token; // first occurrence on that line
        const char* style;
    };
    // An empty style means that no section covers the token, as for text right after a closed
    // comment. Where a token occurs more than once on its line, the first occurrence counts, so a
    // new case has to be written with that in mind.
    const Case cases[] = {
        {".cpp", "int x = 0; // note", 1, "int", "type"},
        {".cpp", "int x = 0; // note", 1, "note", "comment"},
        {".cpp", "a /* one\ntwo\nthree */ b", 2, "two", "comment"},
        {".cpp", "a /* one\ntwo\nthree */ b", 3, "b", ""},
        {".cpp", "#include <vector>", 1, "vector", "string"},
        {".cpp", "s = \"a\\tb\";", 1, "\\t", "escape"},
        {".py", "def f():\n    \"\"\"doc\n    more\"\"\"\n    return 1", 3, "more", "string"},
        {".py", "def f():\n    \"\"\"doc\n    more\"\"\"\n    return 1", 4, "return", "keyword"},
        {".sql", "SELECT name FROM t -- why", 1, "SELECT", "keyword"},
        {".sql", "select name from t -- why", 1, "from", "keyword"},
        {".sql", "SELECT name FROM t -- why", 1, "why", "comment"},
        {".xml", "<root a=\"1\">\n<!-- c\nc -->\n</root>", 1, "root", "tag"},
        {".xml", "<root a=\"1\">\n<!-- c\nc -->\n</root>", 1, "a", "attribute"},
        {".xml", "<root a=\"1\">\n<!-- c\nc -->\n</root>", 1, "1", "value"},
        {".xml", "<root a=\"1\">\n<!-- c\nc -->\n</root>", 3, "c", "comment"},
        {".xml", "<root\n  a=\"1\">text</root>", 2, "a", "attribute"},
        {".xml", "<root\n  a=\"1\">text</root>", 2, "text", ""},
        {".html", "<p class=\"x\">&amp;</p>", 1, "&amp;", "entity"},
        {".md", "# Title\ntext `code` and **bold**", 1, "Title", "heading"},
        {".md", "# Title\ntext `code` and **bold**", 2, "code", "code"},
        {".md", "```\n# not a heading\n```", 2, "not", "code"},
        {".ini", "[section]\nkey = value ; x\n# comment", 1, "section", "section"},
        {".ini", "[section]\nkey = value ; x\n# comment", 2, "key", "key"},
        {".ini", "[section]\nkey = value ; x\n# comment", 3, "comment", "comment"},
        {".sh", "echo \"$HOME\" # done", 1, "echo", "builtin"},
        {".sh", "echo \"$HOME\" # done", 1, "$HOME", "variable"},
        {".sh", "echo \"$HOME\" # done", 1, "done", "comment"},
        {".js", "const s = `a\n${b}`; // x", 1, "const", "keyword"},
        {".js", "const s = `a\n${b}`; // x", 2, "${b}", "escape"},
        {".js", "const s = `a\n${b}`; // x", 2, "x", "comment"},
        {".css", "a.b { color: #fff; }", 1, "color", "property"},
        {".css", "a.b { color: #fff; }", 1, "#fff", "number"},
        {".css", "a.b { color: #fff; }", 1, "a.b", "selector"},
    };
    for (const Case& c : cases) {
        const auto definition = HighlightingManager::GetDefinitionByExtension(QString::fromUtf8(c.extension));
        ASSERT_TRUE(definition) << c.extension;
        TextDocument document(QString::fromUtf8(c.text));
        // Each case has a new highlighter that is asked for its line straight away. For a comment
        // or string opened on an earlier line, the highlighter has to work out that state by
        // itself.
        DocumentHighlighter highlighter(document, definition);
        const QString lineText = document.GetText(document.GetLineByNumber(c.line).Offset(), document.GetLineByNumber(c.line).Length());
        const auto column = static_cast<int>(lineText.indexOf(QString::fromUtf8(c.token)));
        // Catches a mistake in the table, such as a token that is not on the given line, before a
        // negative column is used.
        ASSERT_GE(column, 0) << c.token;
        EXPECT_EQ(StyleAt(highlighter, c.line, column), QString::fromUtf8(c.style))
            << c.extension << " line " << c.line << " token " << c.token;
    }
}

// Text the expressions cannot handle well stays uncoloured instead of failing or hanging:
// lone surrogates, and an expression that backtracks without end on a long line (the
// match limit stops it).
TEST(HighlightingDefinitionTest, HostileTextLeavesTheRestOfTheLineUncoloured)
{
    // The first pattern can split a run of "a" in very many ways: four letters already allow five,
    // and the number grows exponentially. It fails for each of them, because no "b" comes directly
    // after the run.
    const auto definition = HighlightingDefinition::Load(QString::fromUtf8(R"xml(<syntax name="t">
  <style name="slow"/>
  <style name="word"/>
  <rules>
    <pattern style="slow">(?:a|aa)+b</pattern>
    <pattern style="word">\bword\b</pattern>
  </rules>
</syntax>)xml"));
    // The first line has a "word" that the second pattern could match, and the second line has a
    // single surrogate at each end.
    QString text = QString(5000, u'a') + QStringLiteral(" word b\n") + QChar(0xD800) + QStringLiteral(" word ") + QChar(0xDC00);
    TextDocument document(text);
    DocumentHighlighter highlighter(document, definition);
    // The "word" later on the line stays uncoloured too: once the limit is hit, the rest of that
    // line is given up.
    EXPECT_TRUE(highlighter.HighlightLine(1).Sections.empty()); // the limit hit at the first "a"
    EXPECT_EQ(StyleAt(highlighter, 2, 2), QStringLiteral("word"));
}

} // namespace
} // namespace Velkaris::TextEdit
