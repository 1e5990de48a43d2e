#include "logs/engine/LogSearch.h"

#include "editor/engine/TextMatcher.h"
#include "logs/engine/LenientDecoders.h"
#include "logs/engine/LiteralScanning.h"
#include "logs/engine/LogDataReader.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/LineNumbers.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <string_view>

#include <sys/mman.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Velkaris::Demo::Logs {

namespace {

QString OptionalText(const std::optional<std::int32_t>& value)
{
    return value ? QString::number(*value) : QStringLiteral("none");
}

QString OptionalText(const std::optional<LineNumber>& value)
{
    return value ? QString::number(value->Value) : QStringLiteral("none");
}

constexpr char AsciiLower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

// What ClipMatch keeps of a line: the characters [start, end), with "…" before them when
// `lead` and after them when `trail`. A line of at most 160 characters is kept whole;
// a longer one from 40 characters before the match, 160 characters in all, "…" standing for
// the cut-off ends (the last one in place of the last character kept).
struct ClipRange
{
    qsizetype start = 0;
    qsizetype end = 0;
    bool lead = false;
    bool trail = false;
};

ClipRange ClipRangeOf(QStringView text, std::int32_t index)
{
    using LogSearching::PreviewLength;
    if (text.size() <= PreviewLength)
        return {0, text.size(), false, false};
    ClipRange clip;
    clip.start = std::clamp<qsizetype>(qsizetype(index) - 40, 0, text.size());
    clip.lead = clip.start > 0;
    clip.end = std::min(text.size(), clip.start + PreviewLength - (clip.lead ? 1 : 0));
    clip.trail = clip.end < text.size();
    if (clip.trail)
        --clip.end; // more than 159 characters remain, so the range was not empty
    return clip;
}

// Memory of a whole-file search's hits and previews is touched once, and the pages it gets
// from the system cost more to fault in one by one than the search that fills them. From
// this size on, a buffer asks for large pages (a hint: without them it works the same).
constexpr std::size_t LargePageBytes = std::size_t(2) << 20;
constexpr std::size_t LargePagesFrom = 2 * LargePageBytes;

void AskForLargePages(void* data, std::size_t size) noexcept
{
    if (size < LargePagesFrom)
        return;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + LargePageBytes - 1) & ~(LargePageBytes - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(LargePageBytes - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Whether any of the units lies above U+00FF (a preview of such text is kept two bytes a
// character). Lines are looked at whole, 16 units a step: a hit's preview is short.
bool AnyAboveLatin1(const char16_t* units, std::size_t count) noexcept
{
    std::size_t i = 0;
    bool above = false;
#if defined(__SSE2__)
    __m128i high = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i)));
        high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8)));
    }
    high = _mm_and_si128(high, _mm_set1_epi16(short(0xFF00)));
    above = _mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xFFFF;
#endif
    for (; i < count; ++i)
        above = above || units[i] > 0xFF;
    return above;
}

// Units all at most U+00FF, one byte each.
void NarrowLatin1(const char16_t* units, std::size_t count, std::byte* out) noexcept
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Every unit is at most 0xFF, which the signed saturation keeps as it is.
    for (; i + 16 <= count; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < count; ++i)
        out[i] = std::byte(units[i]);
}

} // namespace

SearchDigest SearchDigest::Of(QStringView text)
{
    SearchDigest digest;
    const std::span<std::byte, 32> out(reinterpret_cast<std::byte*>(digest.m_bytes.data()), 32);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    Platform::OwnSha256::HashInto(std::span(reinterpret_cast<const std::byte*>(text.utf16()), std::size_t(text.size()) * 2), out);
#else
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
    Platform::OwnSha256::HashInto(std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size()))), out);
#endif
    digest.m_set = true;
    return digest;
}

void SearchDigest::OfEach(std::span<const QStringView> texts, std::span<SearchDigest> digests)
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    constexpr std::size_t Group = 8;
    for (std::size_t first = 0; first < texts.size(); first += Group) {
        const std::size_t count = std::min(Group, texts.size() - first);
        std::array<std::span<const std::byte>, Group> bytes;
        std::array<std::array<std::byte, 32>, Group> made;
        for (std::size_t k = 0; k < count; ++k) {
            const QStringView text = texts[first + k];
            bytes[k] = std::span(reinterpret_cast<const std::byte*>(text.utf16()), std::size_t(text.size()) * 2);
        }
        Platform::OwnSha256::HashEach(std::span(bytes).first(count), std::span(made).first(count));
        for (std::size_t k = 0; k < count; ++k) {
            SearchDigest& digest = digests[first + k];
            std::memcpy(digest.m_bytes.data(), made[k].data(), digest.m_bytes.size());
            digest.m_set = true;
        }
    }
#else
    for (std::size_t k = 0; k < texts.size(); ++k)
        digests[k] = Of(texts[k]);
#endif
}

SearchDigest SearchDigest::FromString(QStringView hex)
{
    SearchDigest digest;
    if (hex.size() != 64)
        return digest;
    const auto value = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < digest.m_bytes.size(); ++i) {
        const int high = value(hex[qsizetype(2 * i)].unicode());
        const int low = value(hex[qsizetype(2 * i + 1)].unicode());
        if (high < 0 || low < 0)
            return SearchDigest();
        digest.m_bytes[i] = std::uint8_t(high << 4 | low);
    }
    digest.m_set = true;
    return digest;
}

QString SearchDigest::ToString() const
{
    if (!m_set)
        return QString();
    QString hex(qsizetype(m_bytes.size()) * 2, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(hex.data());
    for (const std::uint8_t byte : m_bytes) {
        *out++ = u"0123456789ABCDEF"[byte >> 4];
        *out++ = u"0123456789ABCDEF"[byte & 0xF];
    }
    return hex;
}

SearchPreview::SearchPreview(QStringView text)
{
    *this = SearchPreviewBlocks(std::size_t(text.size()) * 2 + 2).Keep(text);
}

QString SearchPreview::ToString() const
{
    QString text(Size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    if (m_lead)
        *out++ = u'…';
    if (m_units > 0) {
        const std::byte* from = m_block.get() + m_start;
        if (m_wide) {
            std::memcpy(out, from, std::size_t(m_units) * 2);
        } else {
            for (std::uint32_t i = 0; i < m_units; ++i)
                out[i] = char16_t(std::uint8_t(from[i]));
        }
        out += m_units;
    }
    if (m_trail)
        *out = u'…';
    return text;
}

SearchPreview SearchPreviewBlocks::Clip(QStringView text, std::int32_t index)
{
    const ClipRange clip = ClipRangeOf(text, index);
    return Store(text.sliced(clip.start, clip.end - clip.start), clip.lead, clip.trail);
}

SearchPreview SearchPreviewBlocks::Keep(QStringView text)
{
    return Store(text, false, false);
}

SearchPreview SearchPreviewBlocks::Store(QStringView core, bool lead, bool trail)
{
    SearchPreview preview;
    preview.m_lead = lead;
    preview.m_trail = trail;
    if (core.isEmpty())
        return preview;
    const char16_t* units = reinterpret_cast<const char16_t*>(core.utf16());
    const std::size_t count = std::size_t(core.size());
    const bool wide = AnyAboveLatin1(units, count);
    const std::size_t bytes = wide ? 2 * count : count;
    std::size_t at = wide ? (m_used + 1) & ~std::size_t(1) : m_used;
    if (!m_block || at + bytes > m_size) {
        // A block of several mebibytes is aligned to a large page, so that all of it may lie in
        // large pages.
        constexpr std::size_t LargestBlock = 4 * LargePageBytes;
        m_size = std::max(m_next, bytes);
        m_next = std::min(2 * m_next, LargestBlock);
        if (m_size >= LargePagesFrom) {
            constexpr std::align_val_t Alignment{LargePageBytes};
            auto* data = static_cast<std::byte*>(::operator new[](m_size, Alignment));
            AskForLargePages(data, m_size);
            m_block = std::shared_ptr<std::byte[]>(data, [](std::byte* block) { ::operator delete[](block, Alignment); });
        } else {
            m_block = std::make_shared_for_overwrite<std::byte[]>(m_size);
        }
        at = 0;
    }
    std::byte* out = m_block.get() + at;
    if (wide)
        std::memcpy(out, units, bytes);
    else
        NarrowLatin1(units, count, out);
    m_used = at + bytes;
    preview.m_block = m_block;
    preview.m_start = std::uint32_t(at);
    preview.m_units = std::uint32_t(count);
    preview.m_wide = wide;
    return preview;
}

// The characters above ASCII that an expression ignoring case may take for an ASCII one (the
// Kelvin sign for "k", the long s for "s" …), as UTF-8. They are asked of the expression
// engine itself, once per process: every character above ASCII is run through a class of
// all ASCII characters ignoring case. A class folds at least as widely as a single
// character, so the list holds every character a literal's letter may match.
const AsciiCaseFolds& AsciiCaseFolds::Get()
{
    static const AsciiCaseFolds folds = [] {
        AsciiCaseFolds made;
        const QString pattern = QStringLiteral("[") + QChar(0x01) + QStringLiteral("-") + QChar(0x7F) + QStringLiteral("]");
        const Editor::SearchOptions options{pattern, true, false, false};
        const Editor::TextMatcher matcher(options, Editor::TextOperations::BuildRegex(options, false), false);
        std::u16string every;
        every.reserve(2 * 0x110000);
        for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            if (c < 0x10000) {
                every.push_back(char16_t(c));
            } else {
                every.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
                every.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
            }
        }
        Editor::TextMatcher::Matches matches = matcher.EnumerateMatches(every);
        while (matches.MoveNext()) {
            const Editor::TextMatch match = matches.Current();
            const QString character = QString::fromUtf16(every.data() + match.Index, match.Length);
            made.Sequences.push_back(character.toUtf8());
        }
        for (const QByteArray& sequence : made.Sequences) {
            const char lead = sequence[0];
            if (made.Leads.indexOf(lead) < 0)
                made.Leads.append(lead);
        }
        return made;
    }();
    return folds;
}

bool AsciiCaseFolds::StartsAt(const char* data, std::size_t size) const noexcept
{
    for (const QByteArray& sequence : Sequences) {
        if (sequence[0] != data[0])
            continue;
        // A sequence the bytes cut off may be one.
        if (size < std::size_t(sequence.size()) || std::memcmp(data, sequence.constData(), std::size_t(sequence.size())) == 0)
            return true;
    }
    return false;
}

namespace {

// Ignoring ASCII case over bytes: the first place that holds the literal in any ASCII case,
// or the first character that folds to ASCII (AsciiCaseFolds) when that comes earlier. Other
// bytes above 0x7F never take part in a match: their characters fold to none of the
// literal's.
std::size_t FindIgnoringCase(const char* data, std::size_t size, const QByteArray& literal, const AsciiCaseFolds& folds) noexcept
{
    const std::size_t length = std::size_t(literal.size());
    const char first = AsciiLower(literal[0]);
    const auto equalAt = [&](std::size_t i) {
        if (i + length > size)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if (AsciiLower(data[i + k]) != AsciiLower(literal[qsizetype(k)]))
                return false;
        }
        return true;
    };
    const auto foldAt = [&](std::size_t i) { return folds.StartsAt(data + i, size - i); };
    std::size_t i = 0;
#if defined(__SSE2__)
    const bool letter = first >= 'a' && first <= 'z';
    const __m128i caseBit = _mm_set1_epi8(letter ? 0x20 : 0);
    const __m128i wanted = _mm_set1_epi8(first);
    // Too many leads to compare one by one: every byte above 0x7F is looked at.
    const bool anyHigh = folds.Leads.size() > 4;
    for (; size - i >= 16; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        __m128i leads = _mm_setzero_si128();
        if (anyHigh) {
            leads = bytes;
        } else {
            for (const char lead : folds.Leads)
                leads = _mm_or_si128(leads, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(lead)));
        }
        unsigned candidates = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(bytes, caseBit), wanted), leads)));
        while (candidates != 0) {
            const std::size_t at = i + unsigned(__builtin_ctz(candidates));
            if (static_cast<unsigned char>(data[at]) >= 0x80 ? foldAt(at) : equalAt(at))
                return at;
            candidates &= candidates - 1;
        }
    }
#endif
    for (; i < size; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80) {
            if (foldAt(i))
                return i;
        } else if (AsciiLower(data[i]) == first && equalAt(i)) {
            return i;
        }
    }
    return LiteralScanning::NotFound;
}

// The expressions of the last searches on this thread: a search in steps (the view's "Ещё",
// a budgeted scan) makes the same expression again at every step, and compiling it costs
// more than many a step. A compiled expression is immutable and may be matched anywhere.
Editor::Regex CachedRegex(const Editor::SearchOptions& options, bool multiline)
{
    if (!options.IsRegex && options.MatchCase && !options.WholeWord)
        return {}; // an ordinal matcher needs none
    struct Entry
    {
        Editor::SearchOptions options;
        bool multiline = false;
        Editor::Regex regex;
    };
    thread_local std::array<Entry, 4> entries;
    thread_local std::size_t nextEntry = 0;
    for (const Entry& entry : entries) {
        if (entry.regex && entry.multiline == multiline && entry.options == options)
            return entry.regex;
    }
    Entry& entry = entries[nextEntry++ % entries.size()];
    entry = Entry{options, multiline, Editor::TextOperations::BuildRegex(options, multiline)};
    return entry.regex;
}

// Where the line holding byte `at` starts: just past the last CR or LF before it, or 0.
// Only for byte encodings, where a break is one byte (a CR LF pair ends before the line).
std::int64_t LineStartBefore(std::span<const std::byte> bytes, std::int64_t at) noexcept
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::int64_t i = at; i > 0; --i) {
        if (data[i - 1] == '\n' || data[i - 1] == '\r')
            return i;
    }
    return 0;
}

// The matches of one line, through the matcher or, where the expression allows it, through
// its literal alternatives (LiteralAlternatives), which find the same ones.
class LineMatches
{
public:
    LineMatches(const Editor::TextMatcher& matcher, const std::optional<LogSearching::LiteralAlternatives>& literals,
                std::u16string_view text, int from)
        : m_literals(literals ? &*literals : nullptr), m_text(text), m_next(std::size_t(from))
    {
        if (m_literals == nullptr)
            m_matches.emplace(matcher.EnumerateMatches(text, from));
    }

    bool MoveNext()
    {
        if (m_matches)
            return m_matches->MoveNext();
        const std::optional<Editor::TextMatch> found = m_literals->Find(m_text, m_next);
        if (!found)
            return false;
        m_current = *found;
        m_next = std::size_t(found->Index + found->Length);
        return true;
    }
    Editor::TextMatch Current() const { return m_matches ? m_matches->Current() : m_current; }

private:
    const LogSearching::LiteralAlternatives* m_literals;
    std::optional<Editor::TextMatcher::Matches> m_matches;
    std::u16string_view m_text;
    std::size_t m_next;
    Editor::TextMatch m_current;
};

} // namespace

QString LogSearchCursor::ToString() const
{
    return QStringLiteral("LogSearchCursor { Offset = %1, MatchIndex = %2, SkipLine = %3, LineOffset = %4, PendingText = %5, "
                          "RegexStart = %6 }")
        .arg(Offset.Value)
        .arg(MatchIndex)
        .arg(SkipLine ? u"True" : u"False")
        .arg(LineOffset.Value)
        .arg(PendingText.size() > 40 ? PendingText.left(40) + u"…" : PendingText)
        .arg(OptionalText(RegexStart));
}

QString LogSearchHit::ToString() const
{
    return QStringLiteral("LogSearchHit { Offset = %1, LineNumber = %2, Preview = %3, MatchIndex = %4, MatchLength = %5, "
                          "LineLengthBytes = %6, LineDigest = %7, WasIncomplete = %8 }")
        .arg(Offset.Value)
        .arg(OptionalText(LineNumber))
        .arg(Preview.ToString())
        .arg(MatchIndex)
        .arg(MatchLength)
        .arg(LineLengthBytes)
        .arg(LineDigest.ToString())
        .arg(WasIncomplete ? u"True" : u"False");
}

QString LogSearchPage::ToString() const
{
    return QStringLiteral("LogSearchPage { Hits = %1, NextCursor = %2, HasMore = %3, Message = %4 }")
        .arg(Hits.size())
        .arg(NextCursor ? NextCursor->ToString() : QStringLiteral("none"))
        .arg(HasMore ? u"True" : u"False")
        .arg(Message ? *Message : QStringLiteral("none"));
}

bool SearchPrefilter::MayMatch(std::span<const std::byte> bytes) const noexcept
{
    return Find(bytes) != LiteralScanning::NotFound;
}

#if defined(__x86_64__)
namespace {
// The same as FindIgnoringCase, 32 places a step: a place is a candidate when its byte and
// the byte length - 1 further on are the literal's first and last in either case.
__attribute__((target("avx2"))) std::size_t FindIgnoringCaseAvx2(const char* data, std::size_t size, const QByteArray& literal,
                                                                  const AsciiCaseFolds& folds) noexcept
{
    if (folds.Leads.size() > 4)
        return FindIgnoringCase(data, size, literal, folds);
    const std::size_t length = std::size_t(literal.size());
    const std::size_t lastAt = length - 1;
    const char first = AsciiLower(literal[0]);
    const char last = AsciiLower(literal[qsizetype(lastAt)]);
    const auto caseBitOf = [](char c) { return char(c >= 'a' && c <= 'z' ? 0x20 : 0); };
    const __m256i firstCase = _mm256_set1_epi8(caseBitOf(first));
    const __m256i lastCase = _mm256_set1_epi8(caseBitOf(last));
    const __m256i firstWanted = _mm256_set1_epi8(first);
    const __m256i lastWanted = _mm256_set1_epi8(last);
    const auto equalAt = [&](std::size_t i) {
        for (std::size_t k = 1; k + 1 < length; ++k) {
            if (AsciiLower(data[i + k]) != AsciiLower(literal[qsizetype(k)]))
                return false;
        }
        return true;
    };
    // The first true match among a step's candidate places (bit k stands for i + k), or npos.
    const auto firstMatch = [&](std::size_t i, auto candidates, auto foldCandidates) {
        while (candidates != 0) {
            const unsigned bit = unsigned(std::countr_zero(candidates));
            const std::size_t at = i + bit;
            if ((foldCandidates >> bit) & 1u ? folds.StartsAt(data + at, size - at) : equalAt(at))
                return at;
            candidates &= candidates - 1;
        }
        return std::string_view::npos;
    };
    std::size_t i = 0;
    // 64 places a step; the fold leads are looked for only where a byte above 0x7F stands.
    for (; i + lastAt + 64 <= size; i += 64) {
        const __m256i head0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i head1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
        const __m256i tail0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + lastAt));
        const __m256i tail1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32 + lastAt));
        const std::uint64_t literalCandidates =
            std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(head0, firstCase), firstWanted),
                                                                            _mm256_cmpeq_epi8(_mm256_or_si256(tail0, lastCase), lastWanted)))))
            | std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(head1, firstCase), firstWanted),
                                                                              _mm256_cmpeq_epi8(_mm256_or_si256(tail1, lastCase), lastWanted)))))
                  << 32;
        std::uint64_t foldCandidates = 0;
        if (_mm256_movemask_epi8(_mm256_or_si256(head0, head1)) != 0) {
            __m256i leads0 = _mm256_setzero_si256();
            __m256i leads1 = _mm256_setzero_si256();
            for (const char lead : folds.Leads) {
                const __m256i wanted = _mm256_set1_epi8(lead);
                leads0 = _mm256_or_si256(leads0, _mm256_cmpeq_epi8(head0, wanted));
                leads1 = _mm256_or_si256(leads1, _mm256_cmpeq_epi8(head1, wanted));
            }
            foldCandidates = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(leads0)))
                             | std::uint64_t(std::uint32_t(_mm256_movemask_epi8(leads1))) << 32;
        }
        if (const std::size_t at = firstMatch(i, literalCandidates | foldCandidates, foldCandidates);
            at != std::string_view::npos)
            return at;
    }
    for (; i + lastAt + 32 <= size; i += 32) {
        const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + lastAt));
        const std::uint32_t literalCandidates = std::uint32_t(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(head, firstCase), firstWanted),
                             _mm256_cmpeq_epi8(_mm256_or_si256(tail, lastCase), lastWanted))));
        __m256i leads = _mm256_setzero_si256();
        for (const char lead : folds.Leads)
            leads = _mm256_or_si256(leads, _mm256_cmpeq_epi8(head, _mm256_set1_epi8(lead)));
        const std::uint32_t foldCandidates = std::uint32_t(_mm256_movemask_epi8(leads));
        if (const std::size_t at = firstMatch(i, literalCandidates | foldCandidates, foldCandidates);
            at != std::string_view::npos)
            return at;
    }
    const std::size_t rest = FindIgnoringCase(data + i, size - i, literal, folds);
    return rest == LiteralScanning::NotFound ? rest : i + rest;
}
} // namespace
#endif

std::size_t SearchPrefilter::Find(std::span<const std::byte> bytes) const noexcept
{
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    if (Literal.isEmpty()) {
        if (Alternatives.empty())
            return 0;
        std::array<std::string_view, 8> literals;
        const std::size_t count = std::min(Alternatives.size(), literals.size());
        for (std::size_t k = 0; k < count; ++k)
            literals[k] = std::string_view(Alternatives[k].constData(), std::size_t(Alternatives[k].size()));
        // More than eight never come from CreateSearchPrefilter; any others may match.
        if (count < Alternatives.size())
            return 0;
        return LiteralScanning::FindAny(data, bytes.size(), literals.data(), count);
    }
    if (!IgnoreCase)
        return LiteralScanning::Find(data, bytes.size(), Literal.constData(), std::size_t(Literal.size()));
    const AsciiCaseFolds& folds = AsciiCaseFolds::Get();
#if defined(__x86_64__)
    static const bool avx2 = LiteralScanning::HasAvx2();
    if (avx2)
        return FindIgnoringCaseAvx2(data, bytes.size(), Literal, folds);
#endif
    return FindIgnoringCase(data, bytes.size(), Literal, folds);
}

namespace LogSearching {

std::optional<QString> RequiredRegexLiteral(QStringView pattern)
{
    // Groups, classes, alternation and counted repeats are not analysed: any of them gives
    // none. Escapes of a class or an anchor ("\d", "\b", "\G" …) break a run; any other
    // escape gives none. A quantified item breaks the run instead of extending it.
    constexpr std::u16string_view Structural = u"()*+?[]{|}";
    constexpr std::u16string_view ClassEscapes = u"dDwWsSbBAZzG";
    constexpr std::u16string_view Quantifiers = u"*+?";
    QString best;
    QString run;
    const auto commit = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    const qsizetype n = pattern.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = pattern[i].unicode();
        if (Structural.find(c) != std::u16string_view::npos)
            return std::nullopt;
        qsizetype next = i + 1;
        bool extends = false;
        if (c == u'\\') {
            if (i + 1 >= n || ClassEscapes.find(pattern[i + 1].unicode()) == std::u16string_view::npos)
                return std::nullopt;
            next = i + 2;
        } else {
            extends = c >= 32 && c <= 126 && c != u'$' && c != u'.' && c != u'^';
        }
        if (next < n && Quantifiers.find(pattern[next].unicode()) != std::u16string_view::npos) {
            extends = false;
            ++next;
            if (next < n && pattern[next] == u'?')
                ++next;
        }
        if (extends)
            run.append(QChar(c));
        else
            commit();
        i = next;
    }
    commit();
    if (best.size() < 2)
        return std::nullopt;
    return best;
}

std::optional<QString> RequiredRegexRun(QStringView pattern)
{
    // As RequiredRegexLiteral, and further: a backslash before ASCII punctuation is that
    // character, and a counted repeat ({n}, {n,}, {n,m} or {,m}, then an optional "?" or
    // "+") quantifies the item before it, which then breaks the run. Treating a brace that
    // the expression engine would read as a character of its own as a repeat only breaks a
    // run, which keeps what is left required.
    constexpr std::u16string_view Structural = u"()*+?[]{|}";
    constexpr std::u16string_view ClassEscapes = u"dDwWsSbBAZzG";
    constexpr std::u16string_view Quantifiers = u"*+?";
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    const qsizetype n = pattern.size();
    // Where a counted repeat that starts at i ends, or -1.
    const auto countedRepeatEnd = [&](qsizetype i) -> qsizetype {
        if (i >= n || pattern[i] != u'{')
            return -1;
        qsizetype at = i + 1;
        const qsizetype low = at;
        while (at < n && isDigit(pattern[at]))
            ++at;
        const bool hasLow = at > low;
        if (at < n && pattern[at] == u',') {
            ++at;
            const qsizetype high = at;
            while (at < n && isDigit(pattern[at]))
                ++at;
            if (!hasLow && at == high)
                return -1;
        } else if (!hasLow) {
            return -1;
        }
        return at < n && pattern[at] == u'}' ? at + 1 : -1;
    };
    QString best;
    QString run;
    const auto commit = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = pattern[i].unicode();
        if (Structural.find(c) != std::u16string_view::npos)
            return std::nullopt;
        qsizetype next = i + 1;
        bool extends = false;
        char16_t literal = c;
        if (c == u'\\') {
            if (i + 1 >= n)
                return std::nullopt;
            const char16_t escaped = pattern[i + 1].unicode();
            const bool punctuation = escaped >= 33 && escaped <= 126 && !(escaped >= u'0' && escaped <= u'9')
                                     && !(escaped >= u'a' && escaped <= u'z') && !(escaped >= u'A' && escaped <= u'Z');
            if (!punctuation && ClassEscapes.find(escaped) == std::u16string_view::npos)
                return std::nullopt;
            extends = punctuation;
            literal = escaped;
            next = i + 2;
        } else {
            extends = c >= 32 && c <= 126 && c != u'$' && c != u'.' && c != u'^';
        }
        bool quantified = false;
        if (next < n && Quantifiers.find(pattern[next].unicode()) != std::u16string_view::npos) {
            quantified = true;
            ++next;
        } else if (next < n && pattern[next] == u'{') {
            const qsizetype end = countedRepeatEnd(next);
            if (end < 0)
                return std::nullopt;
            quantified = true;
            next = end;
        }
        if (quantified) {
            extends = false;
            if (next < n && (pattern[next] == u'?' || pattern[next] == u'+'))
                ++next;
        }
        if (extends)
            run.append(QChar(literal));
        else
            commit();
        i = next;
    }
    commit();
    if (best.size() < 2)
        return std::nullopt;
    return best;
}

std::optional<std::vector<QString>> RequiredRegexAlternatives(QStringView pattern)
{
    constexpr std::u16string_view Special = u"\\^$.|?*+()[]{}";
    // A literal character at i: its text and where the next item begins; none otherwise.
    const auto literalAt = [&](qsizetype i) -> std::optional<std::pair<QChar, qsizetype>> {
        if (i >= pattern.size())
            return std::nullopt;
        const char16_t c = pattern[i].unicode();
        if (c == u'\\') {
            if (i + 1 >= pattern.size())
                return std::nullopt;
            const char16_t escaped = pattern[i + 1].unicode();
            const bool punctuation = escaped >= 33 && escaped <= 126 && !(escaped >= u'0' && escaped <= u'9')
                                     && !(escaped >= u'a' && escaped <= u'z') && !(escaped >= u'A' && escaped <= u'Z');
            if (!punctuation)
                return std::nullopt;
            return std::pair{QChar(escaped), i + 2};
        }
        if (c < 32 || c > 126 || Special.find(c) != std::u16string_view::npos)
            return std::nullopt;
        return std::pair{QChar(c), i + 1};
    };
    const auto run = [&](qsizetype& i) {
        QString text;
        while (const auto literal = literalAt(i)) {
            text.append(literal->first);
            i = literal->second;
        }
        return text;
    };
    qsizetype i = 0;
    const QString before = run(i);
    if (i >= pattern.size() || pattern[i] != u'(')
        return std::nullopt;
    ++i;
    if (pattern.sliced(i).startsWith(u"?:"))
        i += 2;
    std::vector<QString> alternatives;
    for (;;) {
        alternatives.push_back(run(i));
        if (alternatives.back().isEmpty() || i >= pattern.size())
            return std::nullopt;
        if (pattern[i] == u')')
            break;
        if (pattern[i] != u'|')
            return std::nullopt;
        ++i;
    }
    ++i;
    const QString after = run(i);
    if (i != pattern.size() || alternatives.size() < 2 || alternatives.size() > 8)
        return std::nullopt;
    for (QString& alternative : alternatives)
        alternative = before + alternative + after;
    return alternatives;
}

std::optional<LiteralAlternatives> LiteralAlternatives::For(const Editor::SearchOptions& options)
{
    if (!options.IsRegex || !options.MatchCase || options.WholeWord)
        return std::nullopt;
    const auto alternatives = RequiredRegexAlternatives(options.Pattern);
    if (!alternatives)
        return std::nullopt;
    LiteralAlternatives made;
    for (const QString& text : *alternatives) {
        made.m_texts.emplace_back(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
        made.m_starts[text[0].unicode() & 0x7F] = true;
    }
    const char16_t first = made.m_texts.front().front();
    if (std::all_of(made.m_texts.begin(), made.m_texts.end(), [&](const std::u16string& text) { return text.front() == first; }))
        made.m_sharedFirst = first;
    return made;
}

std::optional<Editor::TextMatch> LiteralAlternatives::Find(std::u16string_view text, std::size_t from) const noexcept
{
    const char16_t* const units = text.data();
    const std::size_t size = text.size();
    std::size_t at = from;
    while (at < size) {
        // The next place whose character starts a text.
        if (m_sharedFirst != 0) {
#if defined(__SSE2__)
            const __m128i wanted = _mm_set1_epi16(short(m_sharedFirst));
            for (; at + 8 <= size; at += 8) {
                const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
                if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(eight, wanted)); mask != 0) {
                    at += std::size_t(std::countr_zero(unsigned(mask))) / 2;
                    break;
                }
            }
#endif
            while (at < size && units[at] != m_sharedFirst)
                ++at;
        } else {
            while (at < size && (units[at] >= 0x80 || !m_starts[units[at]]))
                ++at;
        }
        if (at >= size)
            break;
        const std::u16string_view rest = text.substr(at);
        for (const std::u16string& candidate : m_texts) {
            if (rest.starts_with(candidate))
                return Editor::TextMatch{int(at), int(candidate.size())};
        }
        ++at;
    }
    return std::nullopt;
}

bool TouchesEveryMatchingLine(QStringView pattern)
{
    constexpr std::u16string_view RefusedEscapes = u"AzZGKQEcg";
    constexpr std::u16string_view Quantifiers = u"*+?}";
    constexpr std::u16string_view InlineFlags = u"isnUJ-";
    const qsizetype n = pattern.size();
    bool afterQuantifier = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = pattern[i].unicode();
        if (c == u'\\') {
            // \g is refused whole: \g<…> and \g'…' call subroutines.
            if (i + 1 >= n || RefusedEscapes.find(pattern[i + 1].unicode()) != std::u16string_view::npos)
                return false;
            ++i;
            afterQuantifier = false;
            continue;
        }
        if (c == u'+' && afterQuantifier)
            return false; // a possessive repeat
        afterQuantifier = Quantifiers.find(c) != std::u16string_view::npos;
        if (c != u'(' || i + 1 >= n)
            continue;
        const char16_t next = pattern[i + 1].unicode();
        if (next == u'*')
            return false; // a verb
        if (next != u'?')
            continue;
        // A group with a "(?": only plain, named and option groups.
        const char16_t kind = i + 2 < n ? pattern[i + 2].unicode() : u'\0';
        if (kind == u':')
            continue;
        if (kind == u'<' || kind == u'\'' || kind == u'P') {
            const qsizetype nameAt = kind == u'P' ? i + 4 : i + 3;
            if (kind == u'P' && (i + 3 >= n || pattern[i + 3] != u'<'))
                return false;
            if (nameAt < n && (pattern[nameAt].isLetter() || pattern[nameAt] == u'_'))
                continue;
            return false;
        }
        qsizetype at = i + 2;
        while (at < n && InlineFlags.find(pattern[at].unicode()) != std::u16string_view::npos)
            ++at;
        if (at == i + 2 || at >= n || (pattern[at] != u')' && pattern[at] != u':'))
            return false;
    }
    return true;
}

QString SearchLineDigest(QStringView text)
{
    return SearchDigest::Of(text).ToString();
}

QString ClipMatch(QStringView text, std::int32_t index)
{
    const ClipRange clip = ClipRangeOf(text, index);
    QString preview;
    preview.reserve(clip.end - clip.start + 2);
    if (clip.lead)
        preview.append(QChar(u'…'));
    preview.append(text.sliced(clip.start, clip.end - clip.start));
    if (clip.trail)
        preview.append(QChar(u'…'));
    return preview;
}

QString SkippedLineMessage()
{
    return QStringLiteral("Пропущена строка длиннее лимита поиска в ") + LineNumbers::Format(MaxLineBytes) + QStringLiteral(" байт.");
}

} // namespace LogSearching

SearchPrefilter LogDataReader::CreateSearchPrefilter(const Editor::SearchOptions& options) const
{
    if (!IsUtf8Kind())
        return {};
    QString literal;
    if (options.IsRegex) {
        auto required = LogSearching::RequiredRegexLiteral(options.Pattern);
        if (!required)
            required = LogSearching::RequiredRegexRun(options.Pattern);
        if (!required) {
            // Alternatives are compared as they are: case must count.
            const auto alternatives = options.MatchCase ? LogSearching::RequiredRegexAlternatives(options.Pattern) : std::nullopt;
            if (!alternatives)
                return {};
            SearchPrefilter prefilter;
            for (const QString& alternative : *alternatives)
                prefilter.Alternatives.push_back(alternative.toUtf8());
            return prefilter;
        }
        literal = *required;
    } else {
        literal = options.Pattern;
    }
    if (literal.isEmpty() || literal.contains(QChar(0xFFFD)) || !literal.isValidUtf16())
        return {};
    const bool ignoreCase = !options.MatchCase;
    if (ignoreCase && std::any_of(literal.begin(), literal.end(), [](QChar c) { return c.unicode() >= 0x80; }))
        return {};
    return SearchPrefilter{literal.toUtf8(), ignoreCase};
}

LogSearchPage LogDataReader::Search(const Editor::SearchOptions& options, const LogSearchCursor& cursor, FileOffset endLimit,
                                    std::optional<LineNumber> firstLine, int maxResults, ByteCount budget,
                                    const std::stop_token& token, const std::function<bool(QStringView)>& lineFilter) const
{
    using namespace LogSearching;
    if (maxResults < 1)
        Platform::ThrowArgument(Platform::ErrorKind::ArgumentOutOfRange, QStringLiteral("maxResults"));
    if (budget.Value < 0)
        Platform::ThrowArgument(Platform::ErrorKind::ArgumentOutOfRange, QStringLiteral("budget"));
    Platform::ThrowIfCancellationRequested(token);
    const Editor::TextMatcher matcher(options, CachedRegex(options, false), false);
    const std::optional<LiteralAlternatives> literals = LiteralAlternatives::For(options);
    const bool usesG = options.IsRegex && options.Pattern.contains(QStringLiteral("\\G"));
    const SearchPrefilter prefilter = CreateSearchPrefilter(options);
    // A place found by the prefilter lies in the line after the last break before it, unless
    // the literal itself begins with a break byte.
    const bool skipsToCandidates = prefilter.HasLiteral() && !prefilter.Literal.startsWith('\r') && !prefilter.Literal.startsWith('\n')
                                   && std::none_of(prefilter.Alternatives.begin(), prefilter.Alternatives.end(), [](const QByteArray& text) {
                                          return text.startsWith('\r') || text.startsWith('\n');
                                      });

    // Without a literal, an expression that touches every matching line when run over many
    // lines at once (TouchesEveryMatchingLine) runs once over each block of whole lines, and
    // only the lines its matches touch are matched alone. The block's own matcher is made
    // on the first block; it is dropped when it errs (the lines are then matched alone,
    // which reports the error as before) or finds most lines, where it only adds work.
    bool blockMatching = !prefilter.HasLiteral() && !matcher.IsOrdinal()
                         && (!options.IsRegex || LogSearching::TouchesEveryMatchingLine(options.Pattern));
    std::optional<Editor::TextMatcher> blockMatcher;
    PooledBuffer blockText;
    std::vector<std::int64_t> lineStarts; // of the block's whole lines, bytes from the window's start
    std::vector<std::int32_t> lineUnits;  // where each begins in the joined text
    std::vector<char> touched;            // by a match of the joined text

    std::vector<LogSearchHit> hits;
    hits.reserve(std::size_t(std::min(maxResults, 32)));
    // The hits' previews, written one after the other into a few shared blocks: a whole-file
    // search may keep hundreds of thousands of hits, and an allocation of their own for each
    // preview and digest cost more than the search.
    SearchPreviewBlocks previews(std::size_t(std::clamp(maxResults, 1, 256)) * 192);
    std::optional<QString> message;

    const FileOffset start = std::max(cursor.Offset, m_dataStart);
    const FileOffset limit = std::min(FileOffset::AtLength(Length()), endLimit);
    if (start >= limit)
        return {};

    const FileOffset budgetEnd = start + std::min(limit - start, budget);
    FileOffset position = AlignOffset(start, limit);
    bool insideLine = position > m_dataStart && !IsNewlineBefore(position);
    FileOffset lineStart = cursor.LineOffset.Value != -1 ? cursor.LineOffset : position;
    const FileOffset cursorLineStart = lineStart;
    bool tooLong = cursor.SkipLine;
    QString pending = cursor.PendingText;
    std::optional<LineNumber> lineNumber = firstLine;

    // Each window is read once, straight into one pooled buffer: a read-ahead buffer would
    // copy every byte a second time when it moves its unread tail forward, which halves the
    // speed of a literal search that skips whole windows.
    PooledBuffer windowBuffer = LogBufferPool::Rent(std::size_t(WindowBytes + 4));
    QString rowText; // one buffer for every decoded row, grown as needed
    const auto decode = [&](std::span<const std::byte> bytes) -> QStringView {
        const std::size_t room = LenientDecoding::MaxUnits(bytes.size());
        if (std::size_t(rowText.size()) < room)
            rowText.resize(qsizetype(std::max<std::size_t>(room, 4096)));
        const std::size_t units = LenientDecoding::Decode(m_codec, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                                          reinterpret_cast<char16_t*>(rowText.data()));
        return QStringView(rowText).first(qsizetype(units));
    };
    // Joins the block's whole lines of at most BlockLineBytes with LF, runs the block's
    // matcher over them and marks the lines its matches touch. Returns where the joined
    // lines end, or -1 when block matching should stop.
    const auto matchBlockLines = [&](std::span<const std::byte> block) -> std::int64_t {
        char16_t* const text = reinterpret_cast<char16_t*>(blockText.Data());
        lineStarts.clear();
        lineUnits.clear();
        std::int64_t at = 0;
        std::size_t units = 0;
        while (at < std::int64_t(block.size())) {
            const auto ending = FindLineEnding(block.subspan(std::size_t(at)));
            if (!ending || ending->Index + ending->Length > BlockLineBytes)
                break;
            lineStarts.push_back(at);
            lineUnits.push_back(std::int32_t(units));
            units += LenientDecoding::Decode(m_codec, reinterpret_cast<const std::uint8_t*>(block.data()) + at,
                                             std::size_t(ending->Index), text + units);
            text[units++] = u'\n';
            at += ending->Index + ending->Length;
        }
        touched.assign(lineStarts.size(), 0);
        if (lineStarts.empty())
            return 0;
        const std::u16string_view joined(text, units);
        std::size_t touchedCount = 0;
        std::size_t from = 0; // the first line not yet touched
        try {
            while (from < lineStarts.size()) {
                Editor::TextMatcher::Matches matches = blockMatcher->EnumerateMatches(joined, lineUnits[from]);
                if (!matches.MoveNext())
                    break;
                const Editor::TextMatch match = matches.Current();
                const auto lineOf = [&](std::int32_t unit) {
                    return std::size_t(std::upper_bound(lineUnits.begin() + std::ptrdiff_t(from), lineUnits.end(), unit) - lineUnits.begin())
                           - 1;
                };
                const std::size_t first = lineOf(match.Index);
                const std::size_t last = std::min(lineOf(std::max(match.Index, match.Index + match.Length - 1)), lineStarts.size() - 1);
                for (std::size_t line = first; line <= last; ++line)
                    touched[line] = 1;
                touchedCount += last - first + 1;
                if (2 * touchedCount > lineStarts.size())
                    return -1;
                from = last + 1;
            }
        } catch (const Platform::Error& error) {
            if (error.Kind() == Platform::ErrorKind::Cancelled)
                throw;
            return -1;
        }
        return at;
    };
    // Room for the hits still to come, judged by how densely the bytes read so far held them.
    // A whole-file search may keep hundreds of thousands: grown by doubling, the list would
    // be copied and fresh memory touched about twice over, while room reserved but never
    // filled costs nothing until it is touched.
    const auto makeRoom = [&](FileOffset reached) {
        if (hits.size() < hits.capacity() || std::int64_t(hits.size()) >= maxResults)
            return;
        const double done = double(std::max<std::int64_t>((reached - start).Value, 1));
        const double expected = double(hits.size()) * (double((budgetEnd - start).Value) / done) * 1.125 + 64.0;
        const double room = std::clamp(expected, 2.0 * double(hits.size()), 16.0 * double(hits.size()));
        const auto capacity = std::size_t(std::min(room, double(maxResults)));
        // The new list asks for large pages before the hits are moved into it.
        std::vector<LogSearchHit> larger;
        larger.reserve(capacity);
        AskForLargePages(larger.data(), capacity * sizeof(LogSearchHit));
        std::move(hits.begin(), hits.end(), std::back_inserter(larger));
        hits = std::move(larger);
    };
    // The digests of short hit lines are made four at a time, side by side (SearchDigest::OfEach):
    // the lines wait here, each with the hits it gave, until four have come or the step ends.
    struct PendingDigest
    {
        std::size_t FirstHit = 0;
        std::size_t Hits = 0;
        std::size_t Start = 0; // in pendingText
        std::size_t Units = 0;
    };
    constexpr std::size_t DigestsAtOnce = 4;
    constexpr qsizetype PendingLineUnits = 4096; // longer lines are digested at once, alone
    std::array<PendingDigest, DigestsAtOnce> pendingDigests;
    std::size_t pendingCount = 0;
    std::u16string pendingText;
    const auto makeDigests = [&] {
        std::array<QStringView, DigestsAtOnce> texts;
        std::array<SearchDigest, DigestsAtOnce> made;
        for (std::size_t k = 0; k < pendingCount; ++k)
            texts[k] = QStringView(pendingText.data() + pendingDigests[k].Start, qsizetype(pendingDigests[k].Units));
        SearchDigest::OfEach(std::span(texts).first(pendingCount), std::span(made).first(pendingCount));
        for (std::size_t k = 0; k < pendingCount; ++k) {
            for (std::size_t i = 0; i < pendingDigests[k].Hits; ++i)
                hits[pendingDigests[k].FirstHit + i].LineDigest = made[k];
        }
        pendingCount = 0;
        pendingText.clear();
    };
    const auto finish = [&](std::optional<LogSearchCursor> next) {
        makeDigests();
        const bool hasMore = next.has_value();
        return LogSearchPage{std::move(hits), std::move(next), hasMore, std::move(message)};
    };

    while (position < limit) {
        Platform::ThrowIfCancellationRequested(token);
        const std::int64_t want = std::min(std::max<std::int64_t>((budgetEnd - position).Value, 4), WindowBytes);
        const std::int64_t count = std::min((limit - position).Value, want + 4);
        const ByteCount read = ReadWindowInto(m_file, position, std::span(windowBuffer.Data(), std::size_t(count)), token);
        const std::span<const std::byte> window(windowBuffer.Data(), std::size_t(read.Value));
        const auto usable = std::min<std::int64_t>(want, std::int64_t(window.size()));
        const bool full = usable == WindowBytes && position + ByteCount(WindowBytes) < budgetEnd;
        const std::int64_t bytesLeft = (limit - position).Value;
        std::int64_t rowStart = 0;
        bool passedBlock = false;
        // Within [0, skipEnd) every row starting a line is whole, so lines before the next
        // place the literal may begin are passed over undecoded as well.
        std::int64_t skipEnd = 0;
        // The first place at or after the current row where the prefilter found its literal
        // (bytes from the window's start), or -1: a hit's line is not scanned again on its way
        // from the place to its line's start and then whole.
        std::int64_t candidate = -1;

        // Where the window's whole lines end, when it holds a line break that surely ends
        // one (a CR at the very end of the read may be the first half of a CR LF).
        const auto wholeLinesEnd = [&]() -> std::int64_t {
            const std::int64_t last = LastBreakUnitBefore(window, usable);
            if (last < 0)
                return -1;
            const auto lastBreak = window.subspan(std::size_t(last));
            std::int64_t end = last + m_unit;
            if (IsCarriageReturn(lastBreak)) {
                if (end >= std::int64_t(window.size()) && position + ByteCount(std::int64_t(window.size())) < limit)
                    return -1;
                if (end < std::int64_t(window.size()) && IsLineFeed(window.subspan(std::size_t(end))))
                    end += m_unit;
            }
            return end;
        };
        // The lines [0, coveredEnd) are whole; only those a block match touched are read.
        std::int64_t coveredEnd = 0;
        std::size_t coveredLine = 0;

        // Whole blocks of lines without the literal are passed over undecoded.
        if (!insideLine && prefilter.HasLiteral() && usable > 1023) {
            if (const std::int64_t blockEnd = wholeLinesEnd(); blockEnd > 0) {
                const auto block = window.first(std::size_t(blockEnd));
                const std::size_t found = prefilter.Find(block);
                if (found == LiteralScanning::NotFound) {
                    if (lineNumber)
                        *lineNumber = *lineNumber + CountByteLineBreaks(block, false);
                    rowStart = blockEnd;
                    passedBlock = true;
                } else if (skipsToCandidates) {
                    skipEnd = blockEnd;
                    candidate = std::int64_t(found);
                }
            }
        } else if (!insideLine && blockMatching && usable > 1023) {
            if (const std::int64_t blockEnd = wholeLinesEnd(); blockEnd > 0) {
                if (!blockMatcher)
                    blockMatcher.emplace(options, CachedRegex(options, true), true);
                if (blockText.IsEmpty())
                    blockText = LogBufferPool::Rent(std::size_t(4 * (WindowBytes + 8)));
                coveredEnd = matchBlockLines(window.first(std::size_t(blockEnd)));
                if (coveredEnd < 0) {
                    blockMatching = false;
                    coveredEnd = 0;
                }
            }
        }

        // The line after a passed-over block counts as a later row: cut by the window's end,
        // it is read again whole by the next window, which can then pass over its own block
        // (a line carried into the next window would turn that window's block step off).
        bool firstRow = !passedBlock;
        while (rowStart < usable) {
            Platform::ThrowIfCancellationRequested(token);
            if (!insideLine && rowStart < coveredEnd) {
                while (coveredLine < lineStarts.size() && lineStarts[coveredLine] < rowStart)
                    ++coveredLine;
                std::size_t next = coveredLine;
                while (next < lineStarts.size() && touched[next] == 0)
                    ++next;
                if (next > coveredLine && coveredLine < lineStarts.size() && lineStarts[coveredLine] == rowStart) {
                    if (lineNumber)
                        *lineNumber = *lineNumber + LineCount(std::int64_t(next - coveredLine));
                    rowStart = next < lineStarts.size() ? lineStarts[next] : coveredEnd;
                    coveredLine = next;
                    firstRow = false;
                    if (position + ByteCount(rowStart) >= budgetEnd)
                        break;
                    continue;
                }
            }
            if (!insideLine && rowStart < skipEnd) {
                const auto rest = window.subspan(std::size_t(rowStart), std::size_t(skipEnd - rowStart));
                std::size_t found = LiteralScanning::NotFound;
                if (candidate >= rowStart) {
                    found = std::size_t(candidate - rowStart);
                } else {
                    found = prefilter.Find(rest);
                    candidate = found == LiteralScanning::NotFound ? -1 : rowStart + std::int64_t(found);
                }
                const std::int64_t next =
                    found == LiteralScanning::NotFound ? skipEnd : rowStart + LineStartBefore(rest, std::int64_t(found));
                if (next > rowStart) {
                    if (lineNumber)
                        *lineNumber = *lineNumber + CountByteLineBreaks(window.subspan(std::size_t(rowStart), std::size_t(next - rowStart)), false);
                    rowStart = next;
                    firstRow = false;
                    if (position + ByteCount(rowStart) >= budgetEnd)
                        break;
                    continue;
                }
            }
            const std::int64_t rowLimit = std::min<std::int64_t>(usable - rowStart, 16384);
            const Frame frame = ReadFrame(window, rowStart, rowLimit, bytesLeft);
            if (frame.ConsumedLength == 0) {
                if (rowStart == 0)
                    return finish(std::nullopt);
                break;
            }
            // A line cut by a full window's end (not by the row limit) is read again whole by
            // the next window.
            if (full && !firstRow && !insideLine && frame.IsCut && rowLimit < 16384)
                break;
            firstRow = false;
            const FileOffset rowOffset = position + ByteCount(rowStart);
            if (!insideLine) {
                lineStart = rowOffset;
                pending.clear();
                tooLong = false;
            }
            const FileOffset rowEnd = rowOffset + ByteCount(frame.ConsumedLength);
            const bool inCursorLine = lineStart == cursorLineStart;
            const std::int32_t minIndex = inCursorLine ? cursor.MatchIndex : 0;
            std::optional<std::int32_t> restart = inCursorLine ? cursor.RegexStart : std::nullopt;
            const auto rowBytes = window.subspan(std::size_t(rowStart), std::size_t(frame.ContentLength));

            if (!tooLong && (rowEnd - lineStart).Value > MaxLineBytes) {
                tooLong = true;
                pending.clear();
                message = SkippedLineMessage();
            }

            if (frame.IsCut) {
                if (!tooLong)
                    pending.append(decode(rowBytes));
                if (rowEnd < budgetEnd || rowEnd >= limit) {
                    insideLine = true;
                    rowStart += frame.ConsumedLength;
                    continue;
                }
                LogSearchCursor next = LogSearchCursor::Fresh(rowEnd);
                if (tooLong) {
                    next.SkipLine = true;
                } else {
                    next.MatchIndex = minIndex;
                    next.LineOffset = lineStart;
                    next.PendingText = pending;
                    next.RegexStart = restart;
                }
                return finish(std::move(next));
            }

            const bool holdsCandidate = candidate >= rowStart && candidate < rowStart + frame.ContentLength;
            if (!tooLong && (insideLine || holdsCandidate || prefilter.MayMatch(rowBytes))) {
                QStringView text = decode(rowBytes);
                QString whole;
                if (!pending.isEmpty()) {
                    whole = pending + text;
                    text = whole;
                }
                if (!lineFilter || lineFilter(text)) {
                    const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
                    const int from = std::clamp<int>(restart ? *restart : minIndex, 0, int(text.size()));
                    LineMatches matches(matcher, literals, units, from);
                    const bool digestLater = text.size() <= PendingLineUnits;
                    SearchDigest digest;
                    bool matched = false;
                    while (matches.MoveNext()) {
                        const Editor::TextMatch match = matches.Current();
                        if (match.Index < minIndex)
                            continue;
                        if (usesG && match.Length > 0)
                            restart = match.Index + match.Length;
                        if (!matched && digestLater) {
                            pendingDigests[pendingCount++] = PendingDigest{hits.size(), 0, pendingText.size(), std::size_t(text.size())};
                            pendingText.append(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
                        } else if (!matched) {
                            digest = SearchDigest::Of(text);
                        }
                        matched = true;
                        makeRoom(rowEnd);
                        hits.push_back(LogSearchHit{lineStart, lineNumber, previews.Clip(text, match.Index), match.Index, match.Length,
                                                         std::int32_t((rowEnd - lineStart).Value), digest, !frame.EndsLine});
                        if (digestLater)
                            ++pendingDigests[pendingCount - 1].Hits;
                        if (std::int64_t(hits.size()) >= maxResults) {
                            if (matches.MoveNext()) {
                                LogSearchCursor next = LogSearchCursor::Fresh(lineStart);
                                next.MatchIndex = matches.Current().Index;
                                next.RegexStart = usesG ? restart : std::nullopt;
                                return finish(std::move(next));
                            }
                            return finish(rowEnd < limit ? std::optional(LogSearchCursor::Fresh(rowEnd)) : std::nullopt);
                        }
                    }
                    if (pendingCount == DigestsAtOnce)
                        makeDigests();
                }
            }
            if (lineNumber)
                *lineNumber = *lineNumber + LineCount(1);
            insideLine = false;
            rowStart += frame.ConsumedLength;
            if (rowEnd >= budgetEnd)
                break;
        }

        position += ByteCount(rowStart);
        if (position >= budgetEnd)
            return finish(position < limit ? std::optional(LogSearchCursor::Fresh(position)) : std::nullopt);
        if (rowStart == 0)
            break;
    }
    return finish(std::nullopt);
}

} // namespace Velkaris::Demo::Logs
