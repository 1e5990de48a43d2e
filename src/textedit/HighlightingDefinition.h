#pragma once

// Rule-based syntax definitions: the model and the loader of our XML format.
//
//   <syntax name="C/C++" extensions=".c .h .cpp">
//     <style name="comment" color="#6a737d" dark="#8b949e" italic="true"/>
//     <rules>                                   the main rule set (no name)
//       <region style="comment" open="/\*" close="\*/" multiline="true"/>
//       <region style="string" open="&quot;" close="&quot;|$" rules="escapes"/>
//       <words style="keyword">if else while</words>
//       <pattern style="number">\b\d+\b</pattern>
//     </rules>
//     <rules name="escapes"> ... </rules>
//   </syntax>
//
// A style names a colour (color; dark: the colour on a dark background), background,
// bold, italic and underline; every style attribute is optional. A region (a span) starts
// where its open expression matches and ends where its close expression matches; inside
// it only its own rule set applies (none: plain text). Regions are single-line unless
// multiline="true": at the end of a line every single-line region ends, with the regions
// opened inside it. openstyle and closestyle colour the delimiters. Words are matched
// whole (not inside longer words), case="insensitive" on words, a pattern or a rule set
// ignores case. Expressions are Perl-compatible (PCRE2); numbered back references are
// not allowed, since the items of a rule set are searched as one expression.
//
// At one position the earliest item of a rule set wins; inside a region its close
// expression comes first. Definitions are immutable once loaded and may be shared.

#include "textedit/IHighlightingDefinition.h"
#include "textedit/TextViewTypes.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Velkaris::TextEdit {

class HighlightingMatcher;
class HighlightingStateMatcher;
struct HighlightingRuleSet;

// A definition that cannot be loaded; the message names the line of the XML text.
class HighlightingDefinitionInvalid : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct HighlightingColor
{
    QString Name;
    std::optional<QColor> Foreground;
    std::optional<QColor> DarkForeground; // used on dark backgrounds when set
    std::optional<QColor> Background;
    std::optional<bool> Bold;
    std::optional<bool> Italic;
    bool Underline = false;

    // Sets the run properties this colour defines.
    void ApplyTo(TextRunProperties& properties, bool darkBackground) const;
};

struct HighlightingSpan
{
    const HighlightingColor* SpanColor = nullptr;
    const HighlightingColor* BeginColor = nullptr;
    const HighlightingColor* EndColor = nullptr;
    const HighlightingRuleSet* RuleSet = nullptr; // inside the span; null: plain text
    bool Multiline = false;
    QString BeginPattern;
    QString EndPattern;
    // The close expression followed by the items of RuleSet.
    std::unique_ptr<HighlightingMatcher> InsideMatcher;
    // The same for lines scanned only to follow the open regions.
    std::unique_ptr<HighlightingStateMatcher> InsideStateMatcher;

    HighlightingSpan();
    ~HighlightingSpan();
};

struct HighlightingRule
{
    const HighlightingColor* Color = nullptr;
    QString Pattern;
};

struct HighlightingRuleSet
{
    // One item of the set in document order: a span (by its open expression) or a rule.
    struct Item
    {
        const HighlightingSpan* Span = nullptr;
        const HighlightingRule* Rule = nullptr;
    };

    QString Name;
    std::vector<Item> Items;
    std::unique_ptr<HighlightingMatcher> Matcher;
    // The same for lines scanned only to follow the open regions.
    std::unique_ptr<HighlightingStateMatcher> StateMatcher;

    HighlightingRuleSet();
    ~HighlightingRuleSet();
};

class HighlightingDefinition final : public IHighlightingDefinition
{
public:
    // Parses and compiles a definition. Throws HighlightingDefinitionInvalid.
    static std::shared_ptr<HighlightingDefinition> Load(const QString& xml);
    ~HighlightingDefinition() override;

    QString Name() const override { return m_name; }
    // File extensions with their dot, lower case (".cpp").
    const QStringList& Extensions() const noexcept { return m_extensions; }
    const HighlightingRuleSet& MainRuleSet() const noexcept { return *m_ruleSets.front(); }
    const HighlightingRuleSet* GetNamedRuleSet(const QString& name) const;
    const HighlightingColor* GetNamedColor(const QString& name) const;
    // The largest number of capture slots any matcher of the definition needs.
    int MaxCaptureSlots() const noexcept { return m_maxSlots; }

private:
    HighlightingDefinition() = default;
    class Loader;

    QString m_name;
    QStringList m_extensions;
    std::vector<std::unique_ptr<HighlightingColor>> m_colors;
    std::vector<std::unique_ptr<HighlightingRuleSet>> m_ruleSets; // the main one first
    std::vector<std::unique_ptr<HighlightingSpan>> m_spans;
    std::vector<std::unique_ptr<HighlightingRule>> m_rules;
    int m_maxSlots = 1;
};

} // namespace Velkaris::TextEdit
