/*
 * Splits one line of JSON into coloured tokens and finds the multi-line brackets of a whole text.
 * Tokenize scans left to right and hands tokens to a callback that can end the scan; the overload
 * returning a vector wraps it with a callback that lets it run on. A finished string goes through
 * IsKey, which looks for a colon further along the line. Create works on the full text with a
 * bracket stack of its own and shares no state with Tokenize.
 */
#include "editor/engine/JsonSyntax.h"

#include "editor/engine/JsonLexing.h"
#include "platform/Errors.h"

#include <algorithm>
#include <array>

namespace Velkaris::Demo::Editor {

namespace {

bool JsonSyntaxIsAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool JsonSyntaxIsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool JsonSyntaxIsNumberPart(QChar c)
{
    return JsonSyntaxIsDigit(c) || c == u'+' || c == u'-' || c == u'.' || c == u'e' || c == u'E';
}

// The characters the fold scan stops at; everything else is skipped in a tight loop.
constexpr std::array<bool, 128> JsonFoldStops = [] {
    std::array<bool, 128> stops{};
    for (const char c : {'\r', '\n', '"', '/', '[', ']', '{', '}'})
        stops[std::size_t(c)] = true;
    return stops;
}();

// The range test has to come first: the table has 128 entries, and a larger UTF-16 unit would
// index past its end.
inline bool JsonFoldStopsAt(char16_t c)
{
    return c < 128 && JsonFoldStops[c];
}

} // namespace

namespace JsonTokens {

bool IsKey(QStringView line, int position, const KeyTest& keyTest, bool commentMode)
{
    // The clamp keeps sliced within its precondition; a position at or past the end leaves an
    // empty rest, which hands the question to the key test.
    QStringView rest = line.sliced(std::clamp<qsizetype>(position, 0, line.size()));
    if (commentMode) {
        rest = JsonLexing::SkipTrivia(rest);
    } else {
        qsizetype i = 0;
        while (i < rest.size() && rest[i].isSpace())
            ++i;
        rest = rest.sliced(i);
    }
    if (!rest.isEmpty())
        return rest.front() == u':';
    return keyTest && keyTest(position);
}

void Tokenize(QStringView line, const KeyTest& keyTest, bool commentMode, bool startsInBlockComment,
              const std::function<bool(const JsonToken&)>& visit)
{
    const int size = int(line.size());
    int i = 0;
    auto emit = [&visit](int start, int length, JsonTokenKind kind) { return visit(JsonToken{start, length, kind}); };
    if (startsInBlockComment) {
        // The comment began on an earlier line, so its closing mark is searched for without an
        // opener. With the mark at 2, the token covers 0 to 4 and scanning resumes at 4; without
        // one the whole line is comment.
        const qsizetype end = line.indexOf(u"*/");
        i = end < 0 ? size : int(end) + 2;
        if (i > 0 && !emit(0, i, JsonTokenKind::Comment))
            return;
    }
    while (i < size) {
        const QChar c = line[i];
        if (c == u'"') {
            if (!emit(i, 1, JsonTokenKind::Punctuation))
                return;
            bool closed = false;
            const int length = int(JsonLexing::StringLength(line.sliced(i), closed));
            // For "ab": 1 at i = 0 the length is 4: a mark goes out at 0, the key ab at 1 with
            // length 2, the closing mark at 3. An empty string gives two marks and no content
            // token; an unclosed one is not tested for being a key.
            const int contentStart = i + 1;
            const int contentEnd = closed ? i + length - 1 : i + length;
            if (contentEnd > contentStart) {
                const bool key = closed && IsKey(line, i + length, keyTest, commentMode);
                if (!emit(contentStart, contentEnd - contentStart, key ? JsonTokenKind::Key : JsonTokenKind::String))
                    return;
            }
            if (closed && !emit(i + length - 1, 1, JsonTokenKind::Punctuation))
                return;
            i += std::max(length, 1);
            continue;
        }
        if (c == u'/' && commentMode) {
            bool closed = false;
            const int length = int(JsonLexing::CommentLength(line.sliced(i), closed));
            if (length > 0) {
                if (!emit(i, length, JsonTokenKind::Comment))
                    return;
                i += length;
                continue;
            }
        }
        switch (c.unicode()) {
        case u',':
        case u':':
        case u'[':
        case u']':
        case u'{':
        case u'}':
            if (!emit(i, 1, JsonTokenKind::Punctuation))
                return;
            ++i;
            continue;
        default:
            break;
        }
        // A minus sign starts a number only with a digit right behind it; a lone one falls through
        // to the end of the loop and gets no token.
        if (JsonSyntaxIsDigit(c) || (c == u'-' && i + 1 < size && JsonSyntaxIsDigit(line[i + 1]))) {
            int end = i + 1;
            while (end < size && JsonSyntaxIsNumberPart(line[end]))
                ++end;
            if (!emit(i, end - i, JsonTokenKind::Number))
                return;
            i = end;
            continue;
        }
        if (JsonSyntaxIsAsciiLetter(c)) {
            int end = i + 1;
            // The whole word is taken before it is compared, so nullable or true_1 is passed over
            // as a unit instead of having its first letters coloured as a literal.
            while (end < size && (JsonSyntaxIsAsciiLetter(line[end]) || JsonSyntaxIsDigit(line[end]) || line[end] == u'_'))
                ++end;
            const QStringView word = line.sliced(i, end - i);
            if ((word == u"true" || word == u"false" || word == u"null") && !emit(i, end - i, JsonTokenKind::Literal))
                return;
            i = end;
            continue;
        }
        ++i;
    }
}

std::vector<JsonToken> Tokenize(QStringView line, const KeyTest& keyTest, bool commentMode, bool startsInBlockComment)
{
    std::vector<JsonToken> tokens;
    Tokenize(line, keyTest, commentMode, startsInBlockComment, [&tokens](const JsonToken& token) {
        tokens.push_back(token);
        return true;
    });
    return tokens;
}

} // namespace JsonTokens

namespace JsonFoldRanges {

std::vector<JsonFoldRange> Create(QStringView text, const std::stop_token& token)
{
    Platform::ThrowIfCancellationRequested(token);
    // A region gets its place in the result (in start order, so nothing is sorted) as soon
    // as a line break follows its opener: every opener still open at a break is then
    // multi-line if it is ever closed. Openers closed on their own line take no place.
    std::vector<JsonFoldRange> ranges;
    struct Open
    {
        qsizetype Offset;
        char16_t Bracket;
        qsizetype Slot; // index in `ranges`, or -1 before a break followed the opener
    };
    std::vector<Open> stack;
    std::size_t placed = 0; // the stack's entries below this have their place
    std::size_t abandoned = 0;
    // Entries below `placed` are skipped, so a second break in a row, such as the LF of CR LF,
    // adds nothing. End stays -1 until the closer is seen, which is what the final clean-up looks
    // for.
    auto placeOpenEntries = [&] {
        for (std::size_t k = placed; k < stack.size(); ++k) {
            stack[k].Slot = qsizetype(ranges.size());
            ranges.push_back(JsonFoldRange{int(stack[k].Offset), -1, stack[k].Bracket == u'{'});
        }
        placed = stack.size();
    };
    const qsizetype size = text.size();
    const char16_t* data = text.utf16();
    qsizetype nextCheck = 4096;
    qsizetype i = 0;
    while (i < size) {
        // Cancellation is polled about every 4096 characters: the inner scan halts at nextCheck
        // even without a stop character, and the continue below leads back here.
        if (i >= nextCheck) {
            Platform::ThrowIfCancellationRequested(token);
            nextCheck = i + 4096;
        }
        const qsizetype limit = std::min(size, nextCheck);
        while (i < limit && !JsonFoldStopsAt(data[i]))
            ++i;
        if (i >= limit)
            continue;
        const char16_t c = data[i];
        switch (c) {
        case u'\r':
        case u'\n':
            placeOpenEntries();
            ++i;
            break;
        case u'"': {
            bool closed = false;
            i += std::max<qsizetype>(1, JsonLexing::StringLength(text.sliced(i), closed));
            break;
        }
        case u'/': {
            bool closed = false;
            const qsizetype length = JsonLexing::CommentLength(text.sliced(i), closed);
            if (length == 0) {
                ++i;
                break;
            }
            // The jump over the comment would hide its line breaks from the main loop. One break
            // is enough, since nothing is pushed in between.
            for (qsizetype k = i; k < i + length; ++k)
                if (data[k] == u'\r' || data[k] == u'\n') {
                    placeOpenEntries();
                    break;
                }
            i += length;
            break;
        }
        case u'[':
        case u'{':
            stack.push_back(Open{i, c, -1});
            ++i;
            break;
        case u']':
        case u'}':
            if (!stack.empty()) {
                const Open top = stack.back();
                if ((c == u']' && top.Bracket == u'[') || (c == u'}' && top.Bracket == u'{')) {
                    stack.pop_back();
                    // `placed` must shrink with the stack, or the next opener pushed at that
                    // height would count as placed and get no slot. In "{[1]", LF, "}" the inner
                    // pair is popped with slot -1 and leaves no range; the brace is placed at the
                    // break and ends at 6.
                    placed = std::min(placed, stack.size());
                    if (top.Slot >= 0)
                        ranges[std::size_t(top.Slot)].End = int(i + 1);
                } else {
                    // A mismatched closer forgets every open bracket, placed ones included.
                    for (const Open& open : stack)
                        abandoned += open.Slot >= 0 ? 1 : 0;
                    stack.clear();
                    placed = 0;
                }
            }
            ++i;
            break;
        default:
            ++i;
            break;
        }
    }
    Platform::ThrowIfCancellationRequested(token);
    // Openers never closed (or forgotten) leave their place empty.
    for (const Open& open : stack)
        abandoned += open.Slot >= 0 ? 1 : 0;
    // Slots are indices into `ranges`, so nothing may be erased before the scan ends; the count
    // saves the pass when no place was left empty.
    if (abandoned > 0)
        std::erase_if(ranges, [](const JsonFoldRange& range) { return range.End < 0; });
    return ranges;
}

} // namespace JsonFoldRanges

} // namespace Velkaris::Demo::Editor
