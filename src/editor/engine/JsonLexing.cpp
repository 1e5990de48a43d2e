#include "editor/engine/JsonLexing.h"

#include "platform/Errors.h"

namespace Velkaris::Demo::Editor::JsonLexing {

namespace {

bool IsStringScanCharacter(char16_t c)
{
    return c == u'"' || c == u'\\' || c == u'\r' || c == u'\n';
}

} // namespace

qsizetype StringLength(QStringView span, bool& closed, const std::stop_token& token)
{
    closed = false;
    const qsizetype size = span.size();
    const QChar* data = span.data();
    qsizetype i = 1;
    for (;;) {
        Platform::ThrowIfCancellationRequested(token);
        while (i < size && !IsStringScanCharacter(data[i].unicode()))
            ++i;
        if (i >= size)
            return size;
        const char16_t c = data[i].unicode();
        if (c == u'\r' || c == u'\n')
            return i;
        if (c == u'"') {
            closed = true;
            return i + 1;
        }
        // A reverse solidus escapes the next character, unless that is a line break or
        // missing: then the string stays unterminated at the break.
        if (i + 1 >= size)
            return size;
        const char16_t next = data[i + 1].unicode();
        i += (next == u'\r' || next == u'\n') ? 1 : 2;
    }
}

qsizetype CommentLength(QStringView span, bool& closed)
{
    closed = true;
    if (span.size() < 2 || span[0] != u'/')
        return 0;
    if (span[1] == u'/') {
        for (qsizetype i = 2; i < span.size(); ++i) {
            if (span[i] == u'\r' || span[i] == u'\n')
                return i;
        }
        return span.size();
    }
    if (span[1] == u'*') {
        const qsizetype i = span.sliced(2).indexOf(u"*/");
        if (i >= 0)
            return i + 4;
        closed = false;
        return span.size();
    }
    return 0;
}

QStringView SkipTrivia(QStringView span)
{
    for (;;) {
        qsizetype i = 0;
        while (i < span.size() && span[i].isSpace())
            ++i;
        span = span.sliced(i);
        bool closed = false;
        const qsizetype comment = CommentLength(span, closed);
        if (comment == 0)
            return span;
        span = span.sliced(comment);
    }
}

qsizetype FindComment(QStringView span, const std::stop_token& token)
{
    if (!span.contains(u'/'))
        return -1;
    const qsizetype size = span.size();
    qsizetype i = 0;
    while (i < size) {
        Platform::ThrowIfCancellationRequested(token);
        while (i < size && span[i] != u'"' && span[i] != u'/')
            ++i;
        if (i >= size)
            return -1;
        if (span[i] == u'"') {
            bool closed = false;
            i += StringLength(span.sliced(i), closed, token);
            continue;
        }
        if (i + 1 < size && (span[i + 1] == u'*' || span[i + 1] == u'/'))
            return i;
        ++i; // a lone '/' is not a comment
    }
    return -1;
}

} // namespace Velkaris::Demo::Editor::JsonLexing
