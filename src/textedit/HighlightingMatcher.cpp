#include "textedit/HighlightingMatcher.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <stdexcept>

namespace Velkaris::TextEdit {

namespace {

// Bounds a pathological expression on a long line; a line that hits it stays uncoloured
// from there on.
constexpr std::uint32_t kMatchLimit = 200'000;
constexpr std::uint32_t kOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;

PCRE2_SPTR16 Units(const QString& text)
{
    return reinterpret_cast<PCRE2_SPTR16>(text.utf16());
}

QString ErrorText(int code)
{
    PCRE2_UCHAR16 buffer[256];
    const int length = pcre2_get_error_message(code, buffer, 256);
    return length > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length) : QString::number(code);
}

pcre2_code* Compile(const QString& pattern, std::uint32_t options, QString* error)
{
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(Units(pattern), static_cast<PCRE2_SIZE>(pattern.size()), options, &code, &offset, nullptr);
    if (!compiled && error)
        *error = QStringLiteral("%1 (at %2)").arg(ErrorText(code)).arg(offset);
    return compiled;
}

} // namespace

struct HighlightingMatchData::Data
{
    pcre2_match_data* MatchData = nullptr;
    pcre2_match_context* Context = nullptr;
};

HighlightingMatchData::HighlightingMatchData(int slots) : m_data(std::make_unique<Data>())
{
    m_data->MatchData = pcre2_match_data_create(static_cast<std::uint32_t>(std::max(1, slots)), nullptr);
    m_data->Context = pcre2_match_context_create(nullptr);
    if (!m_data->MatchData || !m_data->Context)
        throw std::bad_alloc();
    pcre2_set_match_limit(m_data->Context, kMatchLimit);
}

HighlightingMatchData::~HighlightingMatchData()
{
    pcre2_match_data_free(m_data->MatchData);
    pcre2_match_context_free(m_data->Context);
}

struct HighlightingMatcher::Code
{
    pcre2_code* Compiled = nullptr;
    bool Jit = false;
    ~Code() { pcre2_code_free(Compiled); }
};

QString HighlightingMatcher::Check(const QString& pattern)
{
    QString error;
    pcre2_code* compiled = Compile(pattern, kOptions, &error);
    pcre2_code_free(compiled);
    return compiled ? QString() : error;
}

HighlightingMatcher::HighlightingMatcher(const QStringList& patterns, const std::vector<bool>& caseless)
    : m_code(std::make_unique<Code>())
{
    // (?:(p0)|(p1)|...): each expression in a group of its own; the groups of the
    // expressions inside it shift the numbers of the following ones.
    QString combined = QStringLiteral("(?:");
    int group = 1;
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        const QString& pattern = patterns[i];
        const bool ignoreCase = i < static_cast<qsizetype>(caseless.size()) && caseless[static_cast<std::size_t>(i)];
        QString error;
        pcre2_code* single = Compile(pattern, kOptions | (ignoreCase ? PCRE2_CASELESS : 0), &error);
        if (!single)
            throw std::invalid_argument(QStringLiteral("the expression \"%1\" does not compile: %2").arg(pattern, error).toStdString());
        std::uint32_t captures = 0;
        pcre2_pattern_info(single, PCRE2_INFO_CAPTURECOUNT, &captures);
        std::uint32_t backReference = 0;
        pcre2_pattern_info(single, PCRE2_INFO_BACKREFMAX, &backReference);
        pcre2_code_free(single);
        if (backReference > 0)
            throw std::invalid_argument(QStringLiteral("the expression \"%1\" uses a back reference").arg(pattern).toStdString());
        if (i > 0)
            combined += u'|';
        combined += ignoreCase ? QStringLiteral("((?i)") : QStringLiteral("(");
        combined += pattern;
        combined += u')';
        m_groups.push_back(group);
        group += 1 + static_cast<int>(captures);
    }
    combined += u')';
    m_slots = group;
    QString error;
    m_code->Compiled = Compile(combined, kOptions, &error);
    if (!m_code->Compiled)
        throw std::invalid_argument(QStringLiteral("the expressions do not compile together: %1").arg(error).toStdString());
    m_code->Jit = pcre2_jit_compile(m_code->Compiled, PCRE2_JIT_COMPLETE) == 0;
}

HighlightingMatcher::~HighlightingMatcher() = default;

std::optional<HighlightingMatcher::Match> HighlightingMatcher::Find(const char16_t* text, int length, int from,
    HighlightingMatchData& data) const
{
    if (m_groups.empty() || from > length)
        return std::nullopt;
    const auto subject = reinterpret_cast<PCRE2_SPTR16>(text);
    int rc = m_code->Jit
        ? pcre2_jit_match(m_code->Compiled, subject, static_cast<PCRE2_SIZE>(length), static_cast<PCRE2_SIZE>(from), 0,
              data.m_data->MatchData, data.m_data->Context)
        : PCRE2_ERROR_JIT_BADOPTION;
    if (rc == PCRE2_ERROR_JIT_BADOPTION || rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(m_code->Compiled, subject, static_cast<PCRE2_SIZE>(length), static_cast<PCRE2_SIZE>(from), 0,
            data.m_data->MatchData, data.m_data->Context);
    if (rc <= 0)
        return std::nullopt; // no match, a limit, or match data too small (cannot happen)
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.m_data->MatchData);
    const auto pairs = static_cast<int>(pcre2_get_ovector_count(data.m_data->MatchData));
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        const int group = m_groups[i];
        if (group >= pairs || group >= rc)
            break;
        if (vector[2 * group] != PCRE2_UNSET)
            return Match{static_cast<int>(i), static_cast<int>(vector[0]), static_cast<int>(vector[1])};
    }
    return std::nullopt;
}

} // namespace Velkaris::TextEdit
