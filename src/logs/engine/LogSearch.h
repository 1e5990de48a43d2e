#pragma once

#include "editor/engine/TextMatcher.h"
#include "logs/engine/LogUnits.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The records of a windowed log search (LogDataReader::Search): where a search resumes, what
// one hit says, and what one step returns. Immutable values: compare with ==, print with
// ToString.

namespace Velkaris::Demo::Logs {

// Where a search goes on. A fresh cursor (Fresh) starts at a line start or at any offset;
// a cursor the search returns may point into a line, carrying what it had read of it.
struct LogSearchCursor
{
    // Where reading resumes: a line start, or a place inside a line.
    FileOffset Offset;
    // In the resumed line, matches starting at a lower character index are not reported.
    std::int32_t MatchIndex = 0;
    // The resumed line is longer than the search limit and is passed over to its end.
    bool SkipLine = false;
    // The start of the resumed line when Offset lies inside it; -1 when Offset is the start.
    FileOffset LineOffset{-1};
    // The text of the resumed line read so far.
    QString PendingText;
    // Where matching of the resumed line restarts, for patterns anchored with \G.
    std::optional<std::int32_t> RegexStart;

    static LogSearchCursor Fresh(FileOffset offset) { return LogSearchCursor{offset}; }
    bool operator==(const LogSearchCursor&) const = default;
    QString ToString() const;
};

// SHA-256 of a line's text, kept as its 32 bytes (a whole-file search may keep one for each
// of hundreds of thousands of hits); ToString gives the 64 upper-case hexadecimal digits of
// LogSearching::SearchLineDigest. A digest made of nothing (default, or text that is not 64
// upper-case hexadecimal digits) is empty and equals only another empty one.
class SearchDigest
{
public:
    SearchDigest() = default;
    static SearchDigest Of(QStringView text);
    // The digests of several texts, each as Of gives it, made a few at a time side by side
    // (OwnSha256::HashEach): `digests` holds as many as `texts`.
    static void OfEach(std::span<const QStringView> texts, std::span<SearchDigest> digests);
    static SearchDigest FromString(QStringView hex);
    bool IsEmpty() const noexcept { return !m_set; }
    // The digits, or "" when empty.
    QString ToString() const;
    bool operator==(const SearchDigest&) const = default;

private:
    std::array<std::uint8_t, 32> m_bytes{};
    bool m_set = false;
};

// The text of a hit's preview (LogSearching::ClipMatch of its line), kept without an
// allocation of its own: the characters lie in a block shared by the hits of one search,
// one byte each when they are all below U+0100, with the cut ends' "…" as two flags. Copies
// share the block, which lives as long as any of them. Compares by text.
class SearchPreview
{
public:
    SearchPreview() = default;
    explicit SearchPreview(QStringView text);
    QString ToString() const;
    qsizetype Size() const noexcept { return qsizetype(m_units) + (m_lead ? 1 : 0) + (m_trail ? 1 : 0); }
    bool operator==(const SearchPreview& other) const { return ToString() == other.ToString(); }
    bool operator==(QStringView text) const { return ToString() == text; }

private:
    friend class SearchPreviewBlocks;
    std::shared_ptr<const std::byte[]> m_block;
    std::uint32_t m_start = 0; // bytes into the block
    std::uint32_t m_units = 0; // characters stored
    bool m_wide = false;       // two bytes a character (UTF-16, native order)
    bool m_lead = false;       // "…" before them
    bool m_trail = false;      // "…" after them
};

// Where a search writes its hits' previews: blocks that grow from a few kibibytes to
// 1 MiB, each shared by the previews written into it.
class SearchPreviewBlocks
{
public:
    explicit SearchPreviewBlocks(std::size_t firstBlockBytes = 4096) : m_next(firstBlockBytes) {}
    // ClipMatch(text, index), stored.
    SearchPreview Clip(QStringView text, std::int32_t index);
    // The text as it is, stored.
    SearchPreview Keep(QStringView text);

private:
    std::shared_ptr<std::byte[]> m_block;
    std::size_t m_used = 0;
    std::size_t m_size = 0;
    std::size_t m_next;
    SearchPreview Store(QStringView core, bool lead, bool trail);
};

struct LogSearchHit
{
    // The start of the matching line.
    FileOffset Offset;
    // The line's number, when the caller gave the number of the first line searched.
    std::optional<Logs::LineNumber> LineNumber;
    // The line around the match (ClipMatch), at most 160 characters.
    SearchPreview Preview;
    std::int32_t MatchIndex = 0;
    std::int32_t MatchLength = 0;
    // Bytes of the line from its start through its line break.
    std::int32_t LineLengthBytes = 0;
    // SearchLineDigest of the whole line text.
    SearchDigest LineDigest;
    // The line had no line break: it ended with the searched data and may still grow.
    bool WasIncomplete = false;

    bool operator==(const LogSearchHit&) const = default;
    QString ToString() const;
};

struct LogSearchPage
{
    std::vector<LogSearchHit> Hits;
    std::optional<LogSearchCursor> NextCursor;
    bool HasMore = false;
    std::optional<QString> Message;

    bool operator==(const LogSearchPage&) const = default;
    QString ToString() const;
};

// The characters above ASCII that a search ignoring case may match with an ASCII character
// (the Kelvin sign with "k", for one): the only bytes above 0x7F an ASCII literal ignoring
// case must look at.
struct AsciiCaseFolds
{
    // Each such character in UTF-8.
    std::vector<QByteArray> Sequences;
    // Their distinct first bytes.
    QByteArray Leads;

    // Whether one of them starts at `data` (or may: the bytes end inside its sequence).
    bool StartsAt(const char* data, std::size_t size) const noexcept;
    static const AsciiCaseFolds& Get();
};

// The bytes every match must contain, tested on raw bytes before anything is decoded.
struct SearchPrefilter
{
    // UTF-8 bytes; empty: no prefilter, everything may match.
    QByteArray Literal;
    // Compare ignoring ASCII case (the literal is then pure ASCII).
    bool IgnoreCase = false;
    // Or, with Literal empty: every match contains one of these (UTF-8, case compared).
    std::vector<QByteArray> Alternatives;

    bool HasLiteral() const noexcept { return !Literal.isEmpty() || !Alternatives.empty(); }
    // Whether the bytes may hold a match. Ignoring case, a character above ASCII that folds
    // to ASCII (AsciiCaseFolds) always may.
    bool MayMatch(std::span<const std::byte> bytes) const noexcept;
    // The first place in the bytes where a match may begin (ignoring case, or the first
    // character that folds to ASCII when that comes earlier); 0 without a literal, SIZE_MAX
    // when none may.
    std::size_t Find(std::span<const std::byte> bytes) const noexcept;
    bool operator==(const SearchPrefilter&) const = default;
};

namespace LogSearching {

// The line of a search: a line is searched only while its bytes, break included, stay
// within this limit.
constexpr std::int64_t MaxLineBytes = 1048576;
constexpr std::int64_t WindowBytes = 131072;
constexpr int PreviewLength = 160;
// The longest line (bytes, break included) a search joins with others for one block match;
// longer ones are cut into rows and matched alone.
constexpr std::int64_t BlockLineBytes = 16000;

// The longest run of characters every match of the expression must contain, or none (see
// the rules in LogSearch.cpp).
std::optional<QString> RequiredRegexLiteral(QStringView pattern);
// The same read more widely, for the prefilter: a backslash before ASCII punctuation is that
// character ("\[" is "["), and a counted repeat ("\d{3}", "x{2,}") breaks the run as the
// other quantifiers do ("\d{2}:\d{2}\.\d{3} \[WARN" gives " [WARN").
std::optional<QString> RequiredRegexRun(QStringView pattern);
// The texts one of which every match of the expression must contain, when it is a run of
// literal characters, one group of two to eight alternatives that are runs of literal
// characters, and another run ("\[(ERROR|FATAL)\]" gives "[ERROR]" and "[FATAL]"); none
// for any other shape. Literal characters are printable ASCII other than the expression's
// own, or a backslash before ASCII punctuation.
std::optional<std::vector<QString>> RequiredRegexAlternatives(QStringView pattern);
// The matches of an expression made only of literal characters around one group of literal
// alternatives ("\[(ERROR|FATAL)\]"), matching case and not whole words, found by comparing
// the texts RequiredRegexAlternatives gives: at the leftmost place where one of them stands,
// the first of them in the group's order, as the expression engine chooses (it tries the
// alternatives in order and takes the first that lets the rest match); the next match is
// looked for from the end of this one. Every text is printable ASCII, which matches only
// itself.
class LiteralAlternatives
{
public:
    // For such an expression; none for any other search.
    static std::optional<LiteralAlternatives> For(const Editor::SearchOptions& options);
    // The first match starting at or after `from`, or none.
    std::optional<Editor::TextMatch> Find(std::u16string_view text, std::size_t from) const noexcept;

private:
    std::vector<std::u16string> m_texts;
    // The first character every text shares, or 0; otherwise, which ASCII characters start one.
    char16_t m_sharedFirst = 0;
    std::array<bool, 128> m_starts{};
};
// Whether an expression, run once over lines joined by LF with ^ and $ at every break,
// touches every line in which it matches when run over that line alone. It does when its
// matches depend on nothing beyond the line they lie in: the break then looks to ^, $, \b
// and . as the line's ends do. Look-arounds, \A \z \Z \G \K, atomic groups, possessive
// repeats, recursion, conditions, verbs, inline "m" and quoting (\Q, \c) all say no.
bool TouchesEveryMatchingLine(QStringView pattern);
// SHA-256 of the text's UTF-16 code units, little-endian, as 64 upper-case hex digits.
QString SearchLineDigest(QStringView text);
// The line text around a match, at most 160 characters, "…" where it was cut.
QString ClipMatch(QStringView text, std::int32_t index);
// The message of a passed-over long line.
QString SkippedLineMessage();

} // namespace LogSearching

} // namespace Velkaris::Demo::Logs
