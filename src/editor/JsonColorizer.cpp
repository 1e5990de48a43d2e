/*
 * Splits each line the view builds into JSON tokens and gives them theme brushes, and answers
 * character-level questions about the document for other code. Lines are handled one at a time, so
 * the one fact carried over from earlier lines, an open block comment, comes from a highlighter
 * kept only in comment mode; ColorizeLine and IsCodeAt both ask StartsInBlockComment for it.
 * Whether a string is a key can depend on later lines, so NextNonTrivia scans the document itself.
 * Colouring and comment mode both start off, and SetMode turns them on.
 */
#include "editor/JsonColorizer.h"

#include "editor/engine/JsonLexing.h"
#include "editor/engine/TextOperationsJson.h"
#include "textedit/DocumentHighlighter.h"
#include "textedit/HighlightingDefinition.h"
#include "textedit/VisualLine.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"

#include <QObject>

namespace Velkaris::Demo::Editor {

namespace {

// Three spans and no colours: the highlighter only carries "inside a block comment" from
// one line to the next. Strings are spans too, so comment marks inside them do not count.
const char JsonCommentsXml[] = R"xml(<?xml version="1.0" encoding="utf-8"?>
<syntax name="JSON comments" extensions="">
  <rules>
    <region open="//" close="$"/>
    <region open="/\*" close="\*/" multiline="true"/>
    <region open="&quot;(?:[^&quot;\\]|\\.)*(?:&quot;|\\?$)" close="(?=)"/>
  </rules>
</syntax>
)xml";

// Reads a document forwards in pieces, so a scan over a long stretch copies little at a time.
class JsonColorizerCursor
{
public:
    JsonColorizerCursor(const TextEdit::TextDocument& document, int offset, int end)
        : m_document(document), m_position(offset), m_end(end)
    {
    }

    bool AtEnd() const noexcept { return m_position >= m_end; }
    int Position() const noexcept { return m_position; }
    QChar Peek(int ahead = 0)
    {
        const int at = m_position + ahead;
        if (at >= m_end)
            return QChar();
        // The chunk starts out empty and fails this test, so the first Peek loads it. A look-ahead
        // past a chunk's edge loads from that position, which keeps the characters that follow at
        // hand.
        if (at < m_chunkStart || at >= m_chunkStart + int(m_chunk.size())) {
            m_chunkStart = at;
            m_chunk = m_document.GetText(at, std::min(ChunkLength, m_end - at));
        }
        return m_chunk[at - m_chunkStart];
    }
    void Advance(int count = 1) noexcept { m_position += count; }

private:
    static constexpr int ChunkLength = 4096;
    const TextEdit::TextDocument& m_document;
    int m_position;
    int m_end;
    int m_chunkStart = 0;
    QString m_chunk;
};

} // namespace

JsonColorizer::JsonColorizer() = default;

JsonColorizer::~JsonColorizer()
{
    // The handler captures this, but its context object is the view, so the connection could
    // otherwise outlive the colorizer.
    QObject::disconnect(m_themeChanged);
}

std::shared_ptr<const TextEdit::HighlightingDefinition> JsonColorizer::CommentsDefinition()
{
    // A function-local static is published once, safely, whatever thread asks first.
    static const std::shared_ptr<const TextEdit::HighlightingDefinition> definition =
        TextEdit::HighlightingDefinition::Load(QString::fromUtf8(JsonCommentsXml));
    return definition;
}

bool JsonColorizer::SetMode(TextEdit::TextView& view, bool enabled, bool commentMode)
{
    if (enabled == m_enabled && commentMode == m_commentMode)
        return false;
    // A changed comment mode needs another highlighter, so the services are taken down, and the
    // new flag is set before they are registered again because CreateHighlighter reads it. A
    // change of the enabled state alone only redraws.
    if (commentMode != m_commentMode) {
        DeregisterServices(view);
        m_commentHighlighter.reset();
        m_commentMode = commentMode;
        RegisterServices(view);
    }
    m_enabled = enabled;
    view.Redraw();
    return true;
}

bool JsonColorizer::Applies(const std::optional<QString>& path, const TextEdit::TextDocument& document)
{
    if (path)
        return TextOperations::IsJsonDocumentPath(*path) || TextOperations::IsJsonLinesPath(*path);
    const std::optional<QChar> first = NextNonTrivia(document, 0, true);
    return first && (*first == u'[' || *first == u'{');
}

std::optional<QChar> JsonColorizer::NextNonTrivia(const TextEdit::TextDocument& document, int offset, bool skipComments,
                                                  std::optional<int> limit)
{
    const int end = std::clamp(limit.value_or(document.TextLength()), 0, document.TextLength());
    JsonColorizerCursor cursor(document, std::max(0, offset), end);
    while (!cursor.AtEnd()) {
        const QChar c = cursor.Peek();
        if (c == QChar(0xFEFF) || c.isSpace()) {
            cursor.Advance();
            continue;
        }
        if (!skipComments || c != u'/')
            return c;
        const QChar next = cursor.Peek(1);
        if (next == u'/') {
            cursor.Advance(2);
            for (;;) {
                if (cursor.AtEnd())
                    return QChar(u'/');
                const QChar inside = cursor.Peek();
                // The break itself is left for the outer loop, which skips it as white space.
                if (inside == u'\r' || inside == u'\n')
                    break;
                cursor.Advance();
            }
            continue;
        }
        if (next == u'*') {
            cursor.Advance(2);
            for (;;) {
                if (cursor.AtEnd())
                    return QChar(u'/');
                if (cursor.Peek() == u'*' && cursor.Peek(1) == u'/') {
                    cursor.Advance(2);
                    break;
                }
                cursor.Advance();
            }
            continue;
        }
        return c;
    }
    return std::nullopt;
}

std::shared_ptr<TextEdit::IHighlighter> JsonColorizer::CreateHighlighter(TextEdit::TextView&, TextEdit::TextDocument& document)
{
    if (!m_commentMode)
        return nullptr;
    // The same highlighter is kept here, so that StartsInBlockComment reads the state it
    // maintains.
    m_commentHighlighter = std::make_shared<TextEdit::DocumentHighlighter>(document, CommentsDefinition());
    return m_commentHighlighter;
}

void JsonColorizer::OnAddToTextView(TextEdit::TextView& view)
{
    HighlightingColorizer::OnAddToTextView(view);
    // Elements keep the brush they were given: a new theme needs the lines built again.
    QObject::disconnect(m_themeChanged);
    m_themedView = &view;
    // With the view as context, Qt drops the connection when the view is destroyed, so the handler
    // cannot run on a dead view.
    m_themeChanged = QObject::connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, &view, [this] {
        if (m_enabled && m_themedView)
            m_themedView->Redraw();
    });
}

void JsonColorizer::OnRemoveFromTextView(TextEdit::TextView& view)
{
    QObject::disconnect(m_themeChanged);
    m_themedView = nullptr;
    HighlightingColorizer::OnRemoveFromTextView(view);
    m_commentHighlighter.reset();
}

bool JsonColorizer::StartsInBlockComment(const TextEdit::DocumentLine& line)
{
    if (!m_commentHighlighter || line.LineNumber() <= 1)
        return false;
    return !m_commentHighlighter->GetSpanStack(line.LineNumber() - 1).empty();
}

// Reads just the part of the line before the offset and steps over whole strings and comments in
// it; one still open at the cut contains the offset. In {"a": 1} offset 3 leaves {"a with an open
// string, so the answer is false, while offset 4 leaves {"a" and gives true.
bool JsonColorizer::IsCodeAt(const TextEdit::TextDocument& document, int offset)
{
    offset = std::clamp(offset, 0, document.TextLength());
    const TextEdit::DocumentLine line = document.GetLineByOffset(offset);
    const QString text = document.GetText(line.Offset(), offset - line.Offset());
    QStringView rest(text);
    if (StartsInBlockComment(line)) {
        const qsizetype end = rest.indexOf(u"*/");
        if (end < 0)
            return false;
        rest = rest.sliced(end + 2);
    }
    for (;;) {
        qsizetype at = 0;
        while (at < rest.size() && rest[at] != u'"' && rest[at] != u'/')
            ++at;
        if (at == rest.size())
            return true;
        rest = rest.sliced(at);
        bool closed = true;
        qsizetype length = 0;
        bool lineComment = false;
        if (rest.front() == u'"') {
            length = JsonLexing::StringLength(rest, closed);
        } else if (m_commentMode) {
            length = JsonLexing::CommentLength(rest, closed);
            lineComment = length > 0 && rest.size() > 1 && rest[1] == u'/';
        }
        // A line comment runs to the line's end, so the offset is inside it whatever the lexer
        // reports in closed.
        if (length > 0 && (!closed || lineComment))
            return false;
        // At least one character is consumed, so a "/" outside comment mode, which has length 0,
        // cannot hold the loop in place.
        rest = rest.sliced(std::max<qsizetype>(1, length));
    }
}

QBrush JsonColorizer::BrushFor(JsonTokenKind kind) const
{
    const FocusTheme::ThemeState& theme = FocusTheme::State();
    switch (kind) {
    case JsonTokenKind::Key:
        return QBrush(theme.JsonKey.Color());
    case JsonTokenKind::String:
        return QBrush(theme.JsonString.Color());
    case JsonTokenKind::Number:
        return QBrush(theme.JsonNumber.Color());
    case JsonTokenKind::Literal:
        return QBrush(theme.JsonLiteral.Color());
    case JsonTokenKind::Comment:
        return QBrush(theme.Muted.Color());
    case JsonTokenKind::Punctuation:
        break;
    }
    return QBrush(theme.Text.Color());
}

void JsonColorizer::ColorizeLine(const TextEdit::DocumentLine& line)
{
    if (!m_enabled || line.Length() > MaxColouredLineLength)
        return;
    // The comment highlighter's definition has no colours: its sections would add nothing,
    // and the state at the line's start (StartsInBlockComment) is all that is asked of it.
    TextEdit::TextView* view = CurrentView();
    if (!view || !view->Document())
        return;
    TextEdit::TextDocument& document = *view->Document();
    const QString text = document.GetText(line.Offset(), line.Length());
    const int lineStart = line.Offset();
    const bool commentMode = m_commentMode;
    JsonTokens::KeyTest keyTest = [&document, lineStart, commentMode](int position) {
        // The scan may run past the line's end, so a string whose colon is on the next line still
        // counts as a key.
        const std::optional<QChar> next = NextNonTrivia(document, lineStart + position, commentMode);
        return next && *next == u':';
    };
    const bool bounded = line.Length() > LongLineLength;
    m_tokens.clear();
    // Token 513 of a long line is still stored before the callback returns false, so the size
    // check below tells a line of exactly 512 tokens, which is coloured, from one with more.
    JsonTokens::Tokenize(text, keyTest, m_commentMode, StartsInBlockComment(line), [this, bounded](const JsonToken& token) {
        m_tokens.push_back(token);
        return !bounded || int(m_tokens.size()) <= MaxLongLineTokens;
    });
    if (bounded && int(m_tokens.size()) > MaxLongLineTokens)
        return;
    // The array is indexed by the enum's value, so a new token kind needs a larger size and loop
    // bound here, besides a case in BrushFor.
    QBrush brushes[6];
    for (int kind = 0; kind < 6; ++kind)
        brushes[kind] = BrushFor(JsonTokenKind(kind));
    // Punctuation in the text's own colour needs no run of its own: fewer runs, less layout.
    const bool plainPunctuation = brushes[int(JsonTokenKind::Punctuation)].color() == view->Foreground().color();
    for (const JsonToken& token : m_tokens) {
        if (plainPunctuation && token.Kind == JsonTokenKind::Punctuation)
            continue;
        const QBrush& brush = brushes[int(token.Kind)];
        ChangeLinePart(lineStart + token.Start, lineStart + token.Start + token.Length,
                       [&brush](TextEdit::VisualLineElement& element) { element.TextRunProperties.SetForegroundBrush(brush); });
    }
}

} // namespace Velkaris::Demo::Editor
