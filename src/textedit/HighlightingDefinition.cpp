/*
 * Builds a syntax definition from XML text and lets callers look up its rule sets and styles by
 * name. The loader walks the elements in document order: a style name is resolved at once, while
 * the rule set a region names is put aside until the whole text has been read. Then it links those
 * regions and compiles the matchers, which need every pattern to be known. Regions, rules, styles
 * and rule sets refer to each other by raw pointers into objects the definition owns, so those
 * pointers last exactly as long as the definition. Bad XML content, unknown names and unusable
 * expressions surface as HighlightingDefinitionInvalid.
 */
#include "textedit/HighlightingDefinition.h"

#include "textedit/HighlightingMatcher.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <map>

namespace Velkaris::TextEdit {

// An unset attribute leaves the run's value as it was, so several colours can be applied one after
// another. Bold and Italic can also switch a property off: bold="false" resets the weight to
// normal, while a missing bold changes nothing. Underline can only be switched on.
void HighlightingColor::ApplyTo(TextRunProperties& properties, bool darkBackground) const
{
    // Without a dark colour the ordinary foreground serves dark backgrounds too.
    if (darkBackground && DarkForeground)
        properties.SetForegroundBrush(*DarkForeground);
    else if (Foreground)
        properties.SetForegroundBrush(*Foreground);
    if (Background)
        properties.SetBackgroundBrush(*Background);
    if (Bold)
        properties.FontWeight = *Bold ? QFont::Bold : QFont::Normal;
    if (Italic)
        properties.FontStyle = *Italic ? QFont::StyleItalic : QFont::StyleNormal;
    if (Underline)
        properties.Underline = true;
}

// These are defined here because the header only forward-declares the matcher classes, and a
// unique_ptr needs the complete type to destroy its object.
HighlightingSpan::HighlightingSpan() = default;
HighlightingSpan::~HighlightingSpan() = default;
HighlightingRuleSet::HighlightingRuleSet() = default;
HighlightingRuleSet::~HighlightingRuleSet() = default;
HighlightingDefinition::~HighlightingDefinition() = default;

class HighlightingDefinition::Loader
{
public:
    // Plain new, since the definition's constructor is private: this nested class may call it,
    // std::make_unique may not.
    explicit Loader(const QString& xml) : m_reader(xml), m_definition(new HighlightingDefinition) {}

    std::shared_ptr<HighlightingDefinition> Run()
    {
        if (!m_reader.readNextStartElement() || m_reader.name() != u"syntax")
            Fail(QStringLiteral("the root element must be <syntax>"));
        m_definition->m_name = Required(QLatin1StringView("name"));
        // Extensions are stored lower case with a dot, so "cpp .H" becomes ".cpp" and ".h";
        // lookups have to normalise their key the same way.
        for (const QString& extension : m_reader.attributes().value(QLatin1StringView("extensions")).toString().split(u' ', Qt::SkipEmptyParts))
            m_definition->m_extensions.append((extension.startsWith(u'.') ? extension : u'.' + extension).toLower());
        // Holding the place keeps the main set at the front even when named sets come before it in
        // the text. Until it is read the entry is null, which GetNamedRuleSet has to allow for.
        m_definition->m_ruleSets.push_back(nullptr); // the main rule set's place
        while (m_reader.readNextStartElement()) {
            if (m_reader.name() == u"style")
                ReadStyle();
            else if (m_reader.name() == u"rules")
                ReadRuleSet();
            else
                Fail(QStringLiteral("unknown element <%1>").arg(m_reader.name()));
        }
        // readNextStartElement returns false at a closing tag and on malformed XML alike, so only
        // this check tells a finished document from a broken one. It also covers errors that ended
        // the loop in ReadRuleSet.
        if (m_reader.hasError())
            Fail(m_reader.errorString());
        // MainRuleSet dereferences this entry without a check.
        if (!m_definition->m_ruleSets.front())
            Fail(QStringLiteral("there is no main <rules> element (one without a name)"));
        ResolveAndCompile();
        return std::shared_ptr<HighlightingDefinition>(m_definition.release());
    }

private:
    // A region whose inner rule set is still only a name. The line is kept because the reader
    // stands at the end of the text by the time the name is resolved.
    struct PendingSpan
    {
        HighlightingSpan* Span;
        QString RuleSet;
        bool Caseless;
        qint64 Line;
    };

    // Reports the reader's current line, so it suits only errors found while reading. Being
    // noreturn, it can end functions that must return a value.
    [[noreturn]] void Fail(const QString& message) const
    {
        throw HighlightingDefinitionInvalid(
            QStringLiteral("syntax definition, line %1: %2").arg(m_reader.lineNumber()).arg(message).toStdString());
    }

    // A missing attribute and an empty one are treated alike: both fail.
    QString Required(QLatin1StringView attribute)
    {
        const QString value = m_reader.attributes().value(attribute).toString();
        if (value.isEmpty())
            Fail(QStringLiteral("<%1> needs the attribute %2").arg(m_reader.name(), attribute));
        return value;
    }

    // Missing or empty gives nullopt, which keeps "not set" apart from "false". The comparison is
    // exact, so "True" or "1" fails.
    std::optional<bool> Flag(QLatin1StringView attribute)
    {
        const QStringView value = m_reader.attributes().value(attribute);
        if (value.isEmpty())
            return std::nullopt;
        if (value == u"true")
            return true;
        if (value == u"false")
            return false;
        Fail(QStringLiteral("%1 must be true or false").arg(attribute));
    }

    std::optional<QColor> Colour(QLatin1StringView attribute)
    {
        const QStringView value = m_reader.attributes().value(attribute);
        if (value.isEmpty())
            return std::nullopt;
        const QColor colour = QColor::fromString(value);
        if (!colour.isValid())
            Fail(QStringLiteral("%1 is not a colour: %2").arg(attribute, value));
        return colour;
    }

    // The rule set starts from sensitive and its items start from the rule set's value, so
    // case="sensitive" on one item overrides an insensitive set.
    bool Caseless(bool inherited)
    {
        const QStringView value = m_reader.attributes().value(QLatin1StringView("case"));
        if (value.isEmpty())
            return inherited;
        if (value == u"insensitive")
            return true;
        if (value == u"sensitive")
            return false;
        Fail(QStringLiteral("case must be sensitive or insensitive"));
    }

    // Only styles read so far can be found. The pointer stays valid while m_colors grows, because
    // the vector moves the unique_ptrs and not the colours.
    const HighlightingColor* StyleReference(QLatin1StringView attribute)
    {
        const QString name = m_reader.attributes().value(attribute).toString();
        if (name.isEmpty())
            return nullptr;
        if (const HighlightingColor* colour = m_definition->GetNamedColor(name))
            return colour;
        Fail(QStringLiteral("unknown style \"%1\" (styles come before the rules that use them)").arg(name));
    }

    // Compiles the expression alone and discards the result, so that a syntax error is reported
    // with its line. Back references pass here and are refused later by the matcher's constructor.
    QString Expression(const QString& pattern)
    {
        const QString error = HighlightingMatcher::Check(pattern);
        if (!error.isEmpty())
            Fail(QStringLiteral("the expression \"%1\" does not compile: %2").arg(pattern, error));
        return pattern;
    }

    void ReadStyle()
    {
        auto colour = std::make_unique<HighlightingColor>();
        colour->Name = Required(QLatin1StringView("name"));
        if (m_definition->GetNamedColor(colour->Name))
            Fail(QStringLiteral("the style \"%1\" is defined twice").arg(colour->Name));
        colour->Foreground = Colour(QLatin1StringView("color"));
        colour->DarkForeground = Colour(QLatin1StringView("dark"));
        colour->Background = Colour(QLatin1StringView("background"));
        colour->Bold = Flag(QLatin1StringView("bold"));
        colour->Italic = Flag(QLatin1StringView("italic"));
        colour->Underline = Flag(QLatin1StringView("underline")).value_or(false);
        m_definition->m_colors.push_back(std::move(colour));
        // Moves to the closing tag. Without it the loop in Run would meet that tag first, take it
        // for the end of <syntax> and stop reading.
        m_reader.skipCurrentElement();
    }

    void ReadRuleSet()
    {
        auto ruleSet = std::make_unique<HighlightingRuleSet>();
        ruleSet->Name = m_reader.attributes().value(QLatin1StringView("name")).toString();
        const bool caseless = Caseless(false);
        // The set being read is not stored yet, so whatever is found here is an earlier one. An
        // unnamed set is a duplicate when the main place is already filled.
        if (ruleSet->Name.isEmpty() ? m_definition->m_ruleSets.front() != nullptr : m_definition->GetNamedRuleSet(ruleSet->Name) != nullptr)
            Fail(QStringLiteral("the rule set \"%1\" is defined twice").arg(ruleSet->Name));
        // Runs parallel to ruleSet->Items: entry i is the case flag of item i, so both must grow
        // together.
        std::vector<bool> itemCaseless;
        while (m_reader.readNextStartElement()) {
            if (m_reader.name() == u"region") {
                auto span = std::make_unique<HighlightingSpan>();
                span->SpanColor = StyleReference(QLatin1StringView("style"));
                span->BeginColor = StyleReference(QLatin1StringView("openstyle"));
                span->EndColor = StyleReference(QLatin1StringView("closestyle"));
                span->Multiline = Flag(QLatin1StringView("multiline")).value_or(false);
                span->BeginPattern = Expression(Required(QLatin1StringView("open")));
                span->EndPattern = Expression(Required(QLatin1StringView("close")));
                const bool spanCaseless = Caseless(caseless);
                // The raw pointer outlives the move into m_spans below, since moving a unique_ptr
                // leaves its object in place.
                m_pending.push_back({span.get(), m_reader.attributes().value(QLatin1StringView("rules")).toString(), spanCaseless, m_reader.lineNumber()});
                ruleSet->Items.push_back({span.get(), nullptr});
                itemCaseless.push_back(spanCaseless);
                m_definition->m_spans.push_back(std::move(span));
                m_reader.skipCurrentElement();
            } else if (m_reader.name() == u"words" || m_reader.name() == u"pattern") {
                const bool words = m_reader.name() == u"words";
                auto rule = std::make_unique<HighlightingRule>();
                rule->Color = StyleReference(QLatin1StringView("style"));
                const bool ruleCaseless = Caseless(caseless);
                // This moves the reader to the closing tag, where no attributes are available, so
                // style and case have to be read before it.
                const QString text = m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                // Trimming lets the expression stand on a line of its own; spaces at its ends are
                // therefore not part of it.
                rule->Pattern = words ? WordsPattern(text) : Expression(text.trimmed());
                if (rule->Pattern.isEmpty())
                    Fail(words ? QStringLiteral("<words> lists no word") : QStringLiteral("<pattern> is empty"));
                ruleSet->Items.push_back({nullptr, rule.get()});
                itemCaseless.push_back(ruleCaseless);
                m_definition->m_rules.push_back(std::move(rule));
            } else {
                Fail(QStringLiteral("unknown element <%1> in <rules>").arg(m_reader.name()));
            }
        }
        // The key is the set's address, which stays the same when the pointer is moved below.
        m_caseless[ruleSet.get()] = std::move(itemCaseless);
        if (ruleSet->Name.isEmpty())
            m_definition->m_ruleSets.front() = std::move(ruleSet);
        else
            m_definition->m_ruleSets.push_back(std::move(ruleSet));
    }

    // "c c++ else" gives (?<!\w)(?:else|c\+\+|c)(?!\w). The lookarounds are used instead of \b so
    // that words beginning or ending in punctuation also match: \b before "#if" would demand a
    // word character in front of it.
    static QString WordsPattern(const QString& text)
    {
        QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (words.isEmpty())
            return {};
        // Alternatives are tried in order, so longer words go first: with "c" ahead of "c++", the
        // text "c++" would match only its "c", as "+" satisfies the lookahead.
        std::sort(words.begin(), words.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        words.removeDuplicates();
        for (QString& word : words)
            word = QRegularExpression::escape(word);
        return QStringLiteral("(?<!\\w)(?:%1)(?!\\w)").arg(words.join(u'|'));
    }

    // Links the pending regions first, because the matcher for a region's inside is built from the
    // items of its rule set. A region may name a set defined later, or the very set that contains
    // it.
    void ResolveAndCompile()
    {
        for (const PendingSpan& pending : m_pending) {
            if (pending.RuleSet.isEmpty())
                continue;
            pending.Span->RuleSet = m_definition->GetNamedRuleSet(pending.RuleSet);
            // Thrown directly, as Fail would give the line where reading ended.
            if (!pending.Span->RuleSet)
                throw HighlightingDefinitionInvalid(QStringLiteral("syntax definition, line %1: unknown rule set \"%2\"")
                                                        .arg(pending.Line)
                                                        .arg(pending.RuleSet)
                                                        .toStdString());
        }
        try {
            for (const auto& ruleSet : m_definition->m_ruleSets) {
                // Patterns are passed in item order, so the index of a match is also the index
                // into Items. The state matcher translates its indexes back to the same numbering
                // after dropping rules.
                ruleSet->Matcher = std::make_unique<HighlightingMatcher>(Patterns(*ruleSet), m_caseless[ruleSet.get()]);
                ruleSet->StateMatcher = std::make_unique<HighlightingStateMatcher>(Patterns(*ruleSet), m_caseless[ruleSet.get()], Delimiters(*ruleSet, false));
                // Match data with this many slots suits each matcher here. With too few, PCRE2 may
                // return 0 for a match, which Find treats as no match.
                m_definition->m_maxSlots = std::max({m_definition->m_maxSlots, ruleSet->Matcher->CaptureSlots(), ruleSet->StateMatcher->CaptureSlots()});
            }
            for (const PendingSpan& pending : m_pending) {
                HighlightingSpan& span = *pending.Span;
                // The close expression is index 0, so it wins at equal positions, and index n
                // above 0 stands for item n - 1 of the inner rule set.
                QStringList patterns{span.EndPattern};
                std::vector<bool> caseless{pending.Caseless};
                if (span.RuleSet) {
                    patterns += Patterns(*span.RuleSet);
                    // Inner items keep the case flags of their own set; the region's flag applies
                    // only to its close expression.
                    const auto& inner = m_caseless[span.RuleSet];
                    caseless.insert(caseless.end(), inner.begin(), inner.end());
                }
                span.InsideMatcher = std::make_unique<HighlightingMatcher>(patterns, caseless);
                // The close expression ends the region, so it counts as a delimiter and the state
                // matcher must keep it.
                std::vector<bool> delimiters{true};
                if (span.RuleSet) {
                    const std::vector<bool> inner = Delimiters(*span.RuleSet, false);
                    delimiters.insert(delimiters.end(), inner.begin(), inner.end());
                }
                span.InsideStateMatcher = std::make_unique<HighlightingStateMatcher>(patterns, caseless, delimiters);
                m_definition->m_maxSlots = std::max({m_definition->m_maxSlots, span.InsideMatcher->CaptureSlots(), span.InsideStateMatcher->CaptureSlots()});
            }
        } catch (const std::invalid_argument& error) {
            // Reached for instance by a back reference. The matchers know no line, so the message
            // names the definition instead.
            throw HighlightingDefinitionInvalid(QStringLiteral("syntax definition \"%1\": %2")
                                                    .arg(m_definition->m_name, QString::fromStdString(error.what()))
                                                    .toStdString());
        }
    }

    // Which items open a region (after `close`: the region's close expression).
    static std::vector<bool> Delimiters(const HighlightingRuleSet& ruleSet, bool close)
    {
        std::vector<bool> delimiters;
        if (close)
            delimiters.push_back(true);
        for (const auto& item : ruleSet.Items)
            delimiters.push_back(item.Span != nullptr);
        return delimiters;
    }

    static QStringList Patterns(const HighlightingRuleSet& ruleSet)
    {
        // Each item has exactly one of Span and Rule set, which makes the fallback to Rule valid.
        // A region takes part with its open expression only.
        QStringList patterns;
        for (const auto& item : ruleSet.Items)
            patterns.append(item.Span ? item.Span->BeginPattern : item.Rule->Pattern);
        return patterns;
    }

    QXmlStreamReader m_reader;
    // Owned here until Run succeeds, so a failed load frees the half-built definition.
    std::unique_ptr<HighlightingDefinition> m_definition;
    std::vector<PendingSpan> m_pending;
    // Case flags per item, needed only while compiling; the finished definition does not carry
    // them.
    std::map<const HighlightingRuleSet*, std::vector<bool>> m_caseless;
};

std::shared_ptr<HighlightingDefinition> HighlightingDefinition::Load(const QString& xml)
{
    return Loader(xml).Run();
}

const HighlightingRuleSet* HighlightingDefinition::GetNamedRuleSet(const QString& name) const
{
    for (const auto& ruleSet : m_ruleSets) {
        // The main set has no name and so cannot be found here, nor named by a region.
        if (ruleSet && !ruleSet->Name.isEmpty() && ruleSet->Name == name)
            return ruleSet.get();
    }
    return nullptr;
}

const HighlightingColor* HighlightingDefinition::GetNamedColor(const QString& name) const
{
    for (const auto& colour : m_colors) {
        if (colour->Name == name)
            return colour.get();
    }
    return nullptr;
}

} // namespace Velkaris::TextEdit
