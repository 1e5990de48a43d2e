#include "editor/engine/TextMatcher.h"

#include "editor/engine/OrdinalSearch.h"
#include "editor/engine/TextSearch.h"
#include "platform/Errors.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

namespace Velkaris::Demo::Editor {

using Platform::ErrorKind;
using Platform::ThrowError;

struct Regex::Compiled
{
    pcre2_code* Code = nullptr;
    QString Source;
    int GroupCount = 0;

    Compiled() = default;
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    ~Compiled() { pcre2_code_free(Code); }
};

namespace {

const QString kEmptyPattern = QStringLiteral("Введите текст для поиска.");

PCRE2_SPTR16 Units(std::u16string_view text) noexcept
{
    return reinterpret_cast<PCRE2_SPTR16>(text.data());
}

QString PcreMessage(int code)
{
    PCRE2_UCHAR16 buffer[256];
    const int length = pcre2_get_error_message(code, buffer, std::size(buffer));
    if (length < 0)
        return QStringLiteral("ошибка %1").arg(code);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
}

// Compile options shared by every expression: UTF-16 with Unicode properties for \w, \d, \b
// and case folding; text with unpaired surrogates still matches (they match nothing);
// \uhhhh escapes as users of other engines write them; LF is the only line break.
pcre2_code* CompileOrThrow(std::u16string_view source, bool ignoreCase, bool multiline, int userStart,
    int userLength)
{
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    pcre2_set_compile_extra_options(context, PCRE2_EXTRA_ALT_BSUX);
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX;
    if (ignoreCase)
        options |= PCRE2_CASELESS;
    if (multiline)
        options |= PCRE2_MULTILINE;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(Units(source), source.size(), options, &errorCode, &errorOffset, context);
    pcre2_compile_context_free(context);
    if (code == nullptr) {
        // The engine's offset points at (or just past) the offending character of the source;
        // the user sees it as a 1-based position inside what they typed.
        const qint64 position = std::clamp<qint64>(qint64(errorOffset) - userStart + 1, 1, std::max(1, userLength));
        ThrowError(ErrorKind::Argument,
            QStringLiteral("Ошибка в регулярном выражении, позиция %1: %2.").arg(position).arg(PcreMessage(errorCode)));
    }
    // Without JIT support the interpreter runs the same expression, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

// Escapes every ASCII character that is not a letter or digit; other characters, surrogate
// pairs included, are literal in an expression as they are.
QString EscapeLiteral(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() * 2);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        const bool asciiAlnum = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z')
            || (unit >= u'0' && unit <= u'9');
        if (unit < 0x80 && !asciiAlnum)
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

// Runs the calibration expression with a given step limit; the time the engine took to reach
// it, or nothing when the attempt ended another way.
std::optional<double> SecondsToReachLimit(pcre2_code* code, pcre2_match_data* data, std::u16string_view subject,
    std::uint32_t limit)
{
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, limit);
    const auto started = std::chrono::steady_clock::now();
    const int rc = pcre2_match(code, Units(subject), subject.size(), 0, 0, data, context);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    pcre2_match_context_free(context);
    if (rc != PCRE2_ERROR_MATCHLIMIT)
        return std::nullopt;
    return std::chrono::duration<double>(elapsed).count();
}

// Measures the engine's step rate on a backtracking expression and scales it to the budget.
// The step count the engine keeps differs from one expression to another only by a small
// factor, so the limit cuts a runaway attempt off at about the budget; the best of three
// short runs keeps a busy machine from lowering it much.
std::uint32_t CalibrateStepLimit()
{
    // Exponential backtracking: every split of the run of letters into one- and two-letter
    // pieces is tried before the '?' fails the attempt (the '!' after it keeps the engine from
    // giving up early for want of a '!').
    const std::u16string source = u"(?:\\w|\\w\\w)+!";
    const std::u16string subject = std::u16string(64, u'a') + u"?!";
    constexpr std::uint32_t kFallback = 50'000'000; // about the budget on a typical desktop
    pcre2_code* code = CompileOrThrow(source, false, false, 0, int(source.size()));
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);

    std::uint32_t limit = 100'000;
    std::optional<double> seconds = SecondsToReachLimit(code, data, subject, limit);
    while (seconds && *seconds < 0.01 && limit < 400'000'000u) {
        limit *= 4;
        seconds = SecondsToReachLimit(code, data, subject, limit);
    }
    for (int i = 0; i < 2 && seconds; ++i) {
        const auto again = SecondsToReachLimit(code, data, subject, limit);
        seconds = again ? std::min(*seconds, *again) : again;
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    if (!seconds || *seconds < 0.001)
        return kFallback;

    const double budgetSeconds = std::chrono::duration<double>(TextOperations::CurrentBudget()).count();
    const double steps = double(limit) / *seconds * budgetSeconds;
    return std::uint32_t(std::clamp(steps, 1e5, double(std::numeric_limits<std::uint32_t>::max())));
}

// Backtracking memory the interpreter may use for one attempt.
constexpr std::uint32_t kInterpreterHeapKiB = 256 * 1024;

// Per-thread match context: a JIT stack large enough for most deep expressions and a bound on
// the interpreter's heap.
struct ThreadMatchContext
{
    pcre2_match_context* Context = nullptr;
    pcre2_jit_stack* Stack = nullptr;

    ThreadMatchContext()
    {
        Context = pcre2_match_context_create(nullptr);
        Stack = pcre2_jit_stack_create(64 * 1024, 16 * 1024 * 1024, nullptr);
        pcre2_jit_stack_assign(Context, nullptr, Stack);
        pcre2_set_heap_limit(Context, kInterpreterHeapKiB);
    }
    ~ThreadMatchContext()
    {
        pcre2_match_context_free(Context);
        pcre2_jit_stack_free(Stack);
    }
};

pcre2_match_context* MatchContext()
{
    thread_local ThreadMatchContext context;
    return context.Context;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One run of the engine bounded by what is left of `budget` since `started`. The engine can
// only be stopped by a step limit, and the time a step takes differs between expressions, so
// the run starts with a quarter of the calibrated limit (scaled to the budget); when that runs
// out, the time it took gives this expression's own step rate, and one rerun gets the steps that
// fit in what is left of the budget (it repeats the first run's steps, so the two end together
// at about the budget). `started` is when the attempt began; unset, the attempt begins with this
// run.
int RunBudgeted(const pcre2_code* code, std::u16string_view text, std::size_t start, pcre2_match_data* data,
    std::uint32_t options, std::optional<std::chrono::steady_clock::time_point>& started, double budget)
{
    pcre2_match_context* context = MatchContext();
    // The calibrated limit is the step count of the standard budget.
    const double standard = std::chrono::duration<double>(TextOperations::Budget).count();
    const double share = std::min(1.0, budget / standard);
    const std::uint32_t firstLimit = std::max<std::uint32_t>(std::uint32_t(RegexStepLimit() * share / 4), 1000);
    pcre2_set_match_limit(context, firstLimit);
    const auto runStarted = std::chrono::steady_clock::now();
    if (!started)
        started = runStarted;
    const int rc = pcre2_match(code, Units(text), text.size(), start, options, data, context);
    if (rc != PCRE2_ERROR_MATCHLIMIT)
        return rc;
    const double rate = double(firstLimit) / std::max(1e-6, SecondsSince(runStarted));
    const double steps = rate * (budget - SecondsSince(*started));
    if (steps <= double(firstLimit))
        return rc;
    pcre2_set_match_limit(context, std::uint32_t(std::min(steps, double(std::numeric_limits<std::uint32_t>::max()))));
    return pcre2_match(code, Units(text), text.size(), start, options, data, context);
}

// One match attempt within the budget. An attempt too deep for the compiled code's stack runs
// again in the interpreter, which keeps its backtracking state on the heap.
int MatchWithinBudget(const pcre2_code* code, std::u16string_view text, std::size_t start, pcre2_match_data* data,
    double budget)
{
    std::optional<std::chrono::steady_clock::time_point> started;
    const int rc = RunBudgeted(code, text, start, data, 0, started, budget);
    if (rc != PCRE2_ERROR_JIT_STACKLIMIT)
        return rc;
    return RunBudgeted(code, text, start, data, PCRE2_NO_JIT, started, budget);
}

[[noreturn]] void ThrowMatchFailure(int code)
{
    switch (code) {
    case PCRE2_ERROR_MATCHLIMIT:
        ThrowError(ErrorKind::TimeOut,
            QStringLiteral("Регулярное выражение не уложилось в лимит времени сопоставления."));
    case PCRE2_ERROR_JIT_STACKLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_NOMEMORY:
        ThrowError(ErrorKind::InvalidOperation,
            QStringLiteral("Регулярное выражение слишком сложное для этого текста."));
    default:
        ThrowError(ErrorKind::InvalidOperation,
            QStringLiteral("Ошибка сопоставления регулярного выражения: %1.").arg(PcreMessage(code)));
    }
}

bool IsHighSurrogate(char16_t unit) noexcept { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(char16_t unit) noexcept { return unit >= 0xDC00 && unit < 0xE000; }

} // namespace

std::uint32_t RegexStepLimit()
{
    static const std::uint32_t limit = CalibrateStepLimit();
    return limit;
}

// --- Regex -------------------------------------------------------------------------------------

const QString& Regex::Source() const { return m_compiled->Source; }
int Regex::GroupCount() const { return m_compiled->GroupCount; }
bool Regex::HasGroup(int number) const { return number >= 0 && number <= m_compiled->GroupCount; }

int Regex::GroupNumber(std::u16string_view name) const
{
    const std::u16string terminated(name);
    const int number = pcre2_substring_number_from_name(m_compiled->Code, Units(terminated));
    return number > 0 ? number : -1;
}

Regex Regex::Compile(const QString& source, bool ignoreCase, bool multiline, int userStart, int userLength)
{
    auto compiled = std::make_shared<Compiled>();
    if (userLength < 0)
        userLength = int(source.size()) - userStart;
    compiled->Code = CompileOrThrow(Utf16View(source), ignoreCase, multiline, userStart, userLength);
    compiled->Source = source;
    std::uint32_t captures = 0;
    pcre2_pattern_info(compiled->Code, PCRE2_INFO_CAPTURECOUNT, &captures);
    compiled->GroupCount = int(captures);
    return Regex(std::move(compiled));
}

Regex TextOperations::BuildRegex(const SearchOptions& options, bool multiline)
{
    if (options.Pattern.isEmpty())
        ThrowError(ErrorKind::Argument, kEmptyPattern);
    QString source = options.IsRegex ? options.Pattern : EscapeLiteral(options.Pattern);
    int userStart = 0;
    const int userLength = int(source.size());
    if (options.WholeWord) {
        static const QString before = QStringLiteral(R"((?<![\p{L}\p{N}\p{M}\p{Pc}])(?:)");
        static const QString after = QStringLiteral(R"()(?![\p{L}\p{N}\p{M}\p{Pc}]))");
        userStart = int(before.size());
        source = before + source + after;
    }
    return Regex::Compile(source, !options.MatchCase, multiline, userStart, userLength);
}

// --- TextMatcher -------------------------------------------------------------------------------

TextMatcher::TextMatcher(const SearchOptions& options, Regex regex, bool multiline)
{
    if (options.Pattern.isEmpty())
        ThrowError(ErrorKind::Argument, kEmptyPattern);
    if (!options.IsRegex && options.MatchCase && !options.WholeWord) {
        m_ordinal = options.Pattern;
        return;
    }
    m_regex = regex ? std::move(regex) : TextOperations::BuildRegex(options, multiline);
}

struct TextMatcher::Matches::RegexState
{
    Regex Expression;
    const Regex::Compiled* Compiled = nullptr;
    pcre2_match_data* Data = nullptr;

    ~RegexState() { pcre2_match_data_free(Data); }
};

TextMatcher::Matches::Matches(const TextMatcher& matcher, std::u16string_view text, int start)
    : m_text(text)
    , m_next(std::size_t(std::clamp<qint64>(start, 0, qint64(text.size()))))
{
    // Offsets and lengths of matches are ints, as everywhere in the editor.
    if (text.size() > std::size_t(std::numeric_limits<int>::max()))
        ThrowError(ErrorKind::InvalidData, QStringLiteral("Текст слишком большой для поиска."));
    if (matcher.IsOrdinal()) {
        m_ordinal = matcher.m_ordinal;
        m_pattern = Utf16View(m_ordinal);
        return;
    }
    m_regex = std::make_unique<RegexState>();
    m_regex->Expression = matcher.m_regex;
    m_regex->Compiled = &m_regex->Expression.Code();
    m_regex->Data = pcre2_match_data_create_from_pattern(m_regex->Compiled->Code, nullptr);
    if (m_regex->Data == nullptr)
        ThrowError(ErrorKind::InvalidOperation, QStringLiteral("Недостаточно памяти для поиска."));
}

TextMatcher::Matches::Matches(Matches&&) noexcept = default;
TextMatcher::Matches& TextMatcher::Matches::operator=(Matches&&) noexcept = default;
TextMatcher::Matches::~Matches() = default;

bool TextMatcher::Matches::MoveNext()
{
    if (m_done)
        return false;
    if (!m_regex) {
        const std::size_t found = Ordinal::IndexOf(m_text, m_pattern, m_next);
        if (found == Ordinal::NotFound) {
            m_done = true;
            return false;
        }
        m_current = {int(found), int(m_pattern.size())};
        m_next = found + m_pattern.size();
        return true;
    }
    if (m_next > m_text.size()) {
        m_done = true;
        return false;
    }
    const double budget = std::chrono::duration<double>(
        m_attemptBudget.count() > 0 ? std::min(m_attemptBudget, TextOperations::CurrentBudget())
                                    : TextOperations::CurrentBudget()).count();
    const int rc = MatchWithinBudget(m_regex->Compiled->Code, m_text, m_next, m_regex->Data, budget);
    if (rc == PCRE2_ERROR_NOMATCH) {
        m_done = true;
        return false;
    }
    if (rc < 0) {
        m_done = true;
        ThrowMatchFailure(rc);
    }
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(m_regex->Data);
    // \K inside a look-ahead can report an end before the start; such a match is empty.
    const std::size_t begin = vector[0];
    const std::size_t end = std::max(vector[0], vector[1]);
    m_current = {int(begin), int(end - begin)};
    if (end > begin) {
        m_next = end;
    } else {
        // An empty match: the next attempt starts one character on, never inside a pair.
        m_next = begin + 1;
        if (begin < m_text.size() && IsHighSurrogate(m_text[begin]) && m_next < m_text.size()
            && IsLowSurrogate(m_text[m_next]))
            ++m_next;
    }
    return true;
}

std::optional<TextMatch> TextMatcher::Matches::Group(int number) const
{
    if (!m_regex || number < 0 || number > m_regex->Compiled->GroupCount)
        return std::nullopt;
    if (std::uint32_t(number) >= pcre2_get_ovector_count(m_regex->Data))
        return std::nullopt;
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(m_regex->Data);
    const PCRE2_SIZE begin = vector[2 * number];
    const PCRE2_SIZE end = vector[2 * number + 1];
    if (begin == PCRE2_UNSET || end == PCRE2_UNSET || end < begin)
        return std::nullopt;
    return TextMatch{int(begin), int(end - begin)};
}

} // namespace Velkaris::Demo::Editor
