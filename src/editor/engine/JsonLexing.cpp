#include "editor/engine/JsonLexing.h"

#include "platform/Errors.h"

#include <cstdint>
#include <cstring>

namespace Velkaris::Demo::Editor::JsonLexing {

namespace {

bool IsStringScanCharacter(char16_t c)
{
    return c == u'"' || c == u'\\' || c == u'\r' || c == u'\n';
}

// Four UTF-16 units at a time: non-zero when one of them may be `c` (a flagged group is
// then searched unit by unit, so a rare false hit costs nothing but time).
constexpr std::uint64_t kUnitOnes = 0x0001000100010001ull;
constexpr std::uint64_t kUnitHighs = 0x8000800080008000ull;

constexpr std::uint64_t HasUnit(std::uint64_t units, char16_t c)
{
    const std::uint64_t v = units ^ (kUnitOnes * c);
    return (v - kUnitOnes) & ~v & kUnitHighs;
}

std::uint64_t LoadUnits(const QChar* p)
{
    std::uint64_t units;
    std::memcpy(&units, p, sizeof units);
    return units;
}

// Index of the first string scan character at or after i, or size.
qsizetype NextStringScanCharacter(const QChar* data, qsizetype i, qsizetype size)
{
    for (; i + 4 <= size; i += 4) {
        const std::uint64_t units = LoadUnits(data + i);
        if (HasUnit(units, u'"') | HasUnit(units, u'\\') | HasUnit(units, u'\r') | HasUnit(units, u'\n'))
            break;
    }
    while (i < size && !IsStringScanCharacter(data[i].unicode()))
        ++i;
    return i;
}

// Index of the first quotation mark or '/' at or after i, or size.
qsizetype NextQuoteOrSlash(const QChar* data, qsizetype i, qsizetype size)
{
    for (; i + 4 <= size; i += 4) {
        const std::uint64_t units = LoadUnits(data + i);
        if (HasUnit(units, u'"') | HasUnit(units, u'/'))
            break;
    }
    while (i < size && data[i] != u'"' && data[i] != u'/')
        ++i;
    return i;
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
        i = NextStringScanCharacter(data, i, size);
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
        i = NextQuoteOrSlash(span.data(), i, size);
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
