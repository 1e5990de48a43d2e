// The document highlighter through edits and scrolling: a block comment across three
// lines stays right after edits above, inside and below it; stored span stacks are
// reused (counted in scanned lines), and the colorizer colours a view.
#include "textedit/DocumentHighlighter.h"
#include "textedit/HighlightingColorizer.h"
#include "textedit/HighlightingDefinition.h"
#include "textedit/HighlightingManager.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

namespace Velkaris::TextEdit {
namespace {

// One letter per line telling how its first non-blank character is coloured: 'c' a
// comment, '.' anything else.
QString CommentMap(DocumentHighlighter& highlighter, const TextDocument& document)
{
    QString map;
    for (int number = 1; number <= document.LineCount(); ++number) {
        const DocumentLine line = document.GetLineByNumber(number);
        const QString text = document.GetText(line.Offset(), line.Length());
        const qsizetype first = text.indexOf(QRegularExpression(QStringLiteral("\\S")));
        QChar mark = u'.';
        if (first >= 0) {
            const int offset = line.Offset() + static_cast<int>(first);
            for (const auto& section : highlighter.HighlightLine(number).Sections) {
                if (offset >= section.Offset && offset < section.Offset + section.Length)
                    mark = section.Color->Name == u"comment" ? QChar(u'c') : QChar(u'.');
            }
        }
        map += mark;
    }
    return map;
}

class HighlightingDocumentTest : public ::testing::Test
{
protected:
    TextDocument document{QStringLiteral("a;\n/* one\ntwo\nthree */\nb;")};
    DocumentHighlighter highlighter{document, HighlightingManager::GetDefinitionByExtension(QStringLiteral(".c"))};
};

TEST_F(HighlightingDocumentTest, ABlockCommentAcrossThreeLinesFollowsEdits)
{
    EXPECT_EQ(CommentMap(highlighter, document), QStringLiteral(".ccc."));
    document.Insert(0, QStringLiteral("x;\n"));                                  // above
    EXPECT_EQ(CommentMap(highlighter, document), QStringLiteral("..ccc."));
    document.Insert(document.GetLineByNumber(4).Offset(), QStringLiteral("y\nz ")); // inside, a new line
    EXPECT_EQ(CommentMap(highlighter, document), QStringLiteral("..cccc."));
    document.Insert(document.TextLength(), QStringLiteral("\nw;"));               // below
    EXPECT_EQ(CommentMap(highlighter, document), QStringLiteral("..cccc.."));
    // Removing the closing mark opens the comment to the end; putting it back closes it.
    const int close = static_cast<int>(document.Text().indexOf(QStringLiteral("*/")));
    document.Remove(close, 2);
    EXPECT_EQ(CommentMap(highlighter, document), QStringLiteral("..cccccc"));
    document.Insert(close, QStringLiteral("*/"));
    EXPECT_EQ(CommentMap(highlighter, document), QStringLiteral("..cccc.."));
    // Opening a comment above, on the first line, swallows the lines up to the old close.
    document.Insert(0, QStringLiteral("/* "));
    EXPECT_EQ(CommentMap(highlighter, document), QStringLiteral("cccccc.."));
    document.UndoStack().Undo();
    EXPECT_EQ(CommentMap(highlighter, document), QStringLiteral("..cccc.."));
}

TEST_F(HighlightingDocumentTest, StoredStacksAreReusedWhenScrolling)
{
    QStringList lines;
    for (int i = 0; i < 10000; ++i)
        lines << (i % 100 == 50 ? QStringLiteral("/* open %1").arg(i) : i % 100 == 52 ? QStringLiteral("closed */ int x;") : QStringLiteral("int v%1 = %1;").arg(i));
    document.Replace(0, document.TextLength(), lines.join(u'\n'));
    const std::uint64_t start = highlighter.ScannedLineCount();

    // The first screen near the end scans everything above it once.
    for (int number = 9950; number <= 9990; ++number)
        highlighter.HighlightLine(number);
    const std::uint64_t first = highlighter.ScannedLineCount() - start;
    EXPECT_GE(first, 9949u + 41u);
    EXPECT_LE(first, 9949u + 41u + 41u);

    // Scrolling up and down again: only the lines shown are scanned.
    std::uint64_t before = highlighter.ScannedLineCount();
    for (int number = 9900; number <= 9940; ++number)
        highlighter.HighlightLine(number);
    EXPECT_EQ(highlighter.ScannedLineCount() - before, 41u);
    before = highlighter.ScannedLineCount();
    for (int number = 9960; number <= 10000; ++number)
        highlighter.HighlightLine(number);
    EXPECT_EQ(highlighter.ScannedLineCount() - before, 41u); // each line stores its end for the next

    // An edit that leaves the state as it was costs the edited line, not a rescan.
    document.Insert(document.GetLineByNumber(5000).Offset(), QStringLiteral("x"));
    before = highlighter.ScannedLineCount();
    highlighter.HighlightLine(9990);
    EXPECT_LE(highlighter.ScannedLineCount() - before, 2u);
    // One that changes the state rescans until the state settles again (the next close).
    document.Insert(document.GetLineByNumber(5000).Offset(), QStringLiteral("/* "));
    before = highlighter.ScannedLineCount();
    highlighter.HighlightLine(9990);
    EXPECT_LE(highlighter.ScannedLineCount() - before, 60u);
    EXPECT_EQ(highlighter.GetSpanStack(5000).size(), 1u);
    EXPECT_EQ(highlighter.GetSpanStack(5052).size(), 1u);
    EXPECT_TRUE(highlighter.GetSpanStack(5053).empty()); // line 5053 closes it
}

TEST_F(HighlightingDocumentTest, LongLinesCarryTheStateUncoloured)
{
    highlighter.SetMaximumLineLength(20);
    document.Replace(0, document.TextLength(), QStringLiteral("/* open\n") + QString(100, u'x') + QStringLiteral(" */\nstill */ int x;"));
    EXPECT_TRUE(highlighter.HighlightLine(2).Sections.empty());
    EXPECT_EQ(highlighter.GetSpanStack(2).size(), 1u);
    EXPECT_EQ(CommentMap(highlighter, document), QStringLiteral("c.c"));
}

TEST(HighlightingColorizerTest, TheEditorColoursItsViewAndFollowsItsDefinition)
{
    TextDocument document(QStringLiteral("int a; // note\nplain"));
    TextEditor editor;
    editor.resize(400, 200);
    editor.SetDocument(&document);
    const auto definition = HighlightingManager::GetDefinitionByExtension(QStringLiteral(".cpp"));
    editor.SetSyntaxHighlighting(definition);
    TextView& view = *editor.TextView();
    ASSERT_TRUE(view.GetService<IHighlighter>());
    view.EnsureVisualLines();
    auto foregroundAt = [&](int column) -> std::optional<QColor> {
        for (const auto& element : view.VisualLines().front()->Elements()) {
            if (column >= element.VisualColumn && column < element.VisualColumn + element.VisualLength)
                return element.TextRunProperties.ForegroundBrush ? std::optional(element.TextRunProperties.ForegroundBrush->color()) : std::nullopt;
        }
        return std::nullopt;
    };
    const HighlightingColor* comment = definition->GetNamedColor(QStringLiteral("comment"));
    EXPECT_EQ(foregroundAt(10), comment->Foreground);
    EXPECT_EQ(foregroundAt(0), definition->GetNamedColor(QStringLiteral("type"))->Foreground);
    EXPECT_EQ(foregroundAt(4), std::nullopt);

    view.SetBackground(QColor(30, 30, 30)); // dark: the dark variants
    view.Redraw();
    view.EnsureVisualLines();
    EXPECT_EQ(foregroundAt(10), comment->DarkForeground);

    editor.SetSyntaxHighlighting(nullptr);
    EXPECT_FALSE(view.GetService<IHighlighter>());
    EXPECT_EQ(view.LineTransformers().Count(), 0);
    view.EnsureVisualLines();
    EXPECT_EQ(foregroundAt(10), std::nullopt);
}

// A subclass brings its own highlighter through CreateHighlighter.
TEST(HighlightingColorizerTest, CreateHighlighterCanBeOverridden)
{
    class CountingColorizer final : public HighlightingColorizer
    {
    public:
        int Created = 0;

    protected:
        std::shared_ptr<IHighlighter> CreateHighlighter(TextView& view, TextDocument& document) override
        {
            ++Created;
            return HighlightingColorizer::CreateHighlighter(view, document);
        }
    };
    TextDocument document(QStringLiteral("x"));
    TextDocument other(QStringLiteral("y"));
    TextView view;
    view.SetDocument(&document);
    auto colorizer = std::make_shared<CountingColorizer>();
    view.LineTransformers().Add(colorizer);
    EXPECT_EQ(colorizer->Created, 1);
    EXPECT_EQ(view.Services().GetService<IHighlighter>(), nullptr); // no definition: no highlighter
    view.SetDocument(&other);
    EXPECT_EQ(colorizer->Created, 2);
    colorizer->DeregisterServices(view);
    colorizer->RegisterServices(view);
    EXPECT_EQ(colorizer->Created, 3);
    view.LineTransformers().Remove(colorizer.get());
}

} // namespace
} // namespace Velkaris::TextEdit
