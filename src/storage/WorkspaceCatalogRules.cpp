// The name, symbol, colour and catalogue rules of the workspace catalogue.

#include "storage/WorkspaceCatalogStore.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"

#include <QChar>
#include <QSet>
#include <QTextBoundaryFinder>

#include <vector>

namespace Velkaris::Demo {

using Platform::Error;
using Platform::ErrorKind;

namespace {

// Compared exactly, case included, when a catalogue is validated.
const QString DefaultName = QStringLiteral("По умолчанию");
constexpr char32_t ZeroWidthJoiner = 0x200D;

// Reports an argument error; Validate relies on that kind to tell a bad symbol in a stored
// catalogue from other failures.
[[noreturn]] void ThrowSymbol(const QString& message)
{
    Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("symbol"), message);
}

[[noreturn]] void ThrowInvalid(const QString& message, std::exception_ptr inner = {})
{
    throw Error(ErrorKind::InvalidData, message, std::move(inner));
}

// Covers U+0000 to U+001F, U+007F and U+0080 to U+009F. Looking at single UTF-16 units is enough,
// because surrogates lie far above these ranges.
bool IsControl(char16_t unit)
{
    return unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F);
}

// These have the format category, which ValidateSymbol otherwise refuses, but flags of regions
// such as Scotland are spelled with them.
bool IsTagCharacter(char32_t scalar)
{
    return scalar >= 0xE0020 && scalar <= 0xE007F;
}

// Extended grapheme clusters as Qt segments them: emoji modifier and ZWJ sequences, tag
// sequences and regional-indicator pairs each count as one.
int GraphemeCount(const QString& text)
{
    // The finder starts at position 0, so each step ends one cluster: "ab" stops at 1 and 2, then
    // returns -1, giving 2. Empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool IsHexDigit(char16_t u)
{
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Case-insensitive comparison key of a name (ordinal, per character).
QString NameKey(const QString& name)
{
    // Folds in the same way as the uniqueness check in Validate, so a name found free with this
    // key is free there too.
    return name.trimmed().toCaseFolded();
}

} // namespace

QString WorkspaceCatalogStore::ValidateName(const QString& name)
{
    // Trimming comes first, so a tab at either end is dropped while one inside the name is
    // refused. The length is counted in UTF-16 units, and an emoji outside the basic plane uses
    // two of them.
    const QString trimmed = name.trimmed();
    bool valid = !trimmed.isEmpty() && trimmed.size() <= MaxNameLength;
    for (QChar c : trimmed)
        valid = valid && !IsControl(c.unicode());
    if (!valid)
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("name"),
                                QStringLiteral("Имя рабочего пространства должно содержать от 1 до 80 печатных символов."));
    return trimmed;
}

// Applies the rules for typed names to a stored one, but reports a failure as invalid data, with
// the argument error kept as its cause.
QString WorkspaceCatalogStore::ValidateStoredName(const QString& name)
{
    try {
        return ValidateName(name);
    } catch (const Error&) {
        ThrowInvalid(QStringLiteral("Имя рабочего пространства в каталоге некорректно."), std::current_exception());
    }
}

// Marks and format characters only modify or join others. The zero-width joiner and the tag
// characters fall in here as well, so they never count as visible.
bool WorkspaceCatalogStore::IsNonVisibleRune(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return true;
    default:
        return false;
    }
}

// Null means no symbol and passes, but an empty string that is not null is refused. The checks go
// from the whole text to its scalars, and the accepted text is returned unchanged.
QString WorkspaceCatalogStore::ValidateSymbol(const QString& symbol)
{
    if (symbol.isNull())
        return symbol;
    const QString oneVisible = QStringLiteral("Укажите один видимый символ или эмодзи.");
    // One cluster is necessary but not sufficient: a lone combining mark also counts as one, so
    // the scalars are examined below.
    if (symbol.trimmed().isEmpty() || GraphemeCount(symbol) != 1)
        ThrowSymbol(oneVisible);

    // Decode into scalars, refusing broken surrogates and overlong sequences.
    std::vector<char32_t> scalars;
    const qsizetype size = symbol.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = symbol.at(i).unicode();
        char32_t scalar = unit;
        // A valid pair becomes one scalar and uses up both units: D83D DE00 gives U+1F600. Any
        // surrogate left without its partner reaches the next branch and is refused.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(symbol.at(i + 1).unicode())) {
            scalar = QChar::surrogateToUcs4(unit, symbol.at(i + 1).unicode());
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            ThrowSymbol(QStringLiteral("Символ содержит некорректную последовательность Unicode."));
        }
        scalars.push_back(scalar);
        // A single cluster can be arbitrarily long, since marks can be stacked without limit; the
        // 33rd scalar is refused.
        if (scalars.size() > 32)
            ThrowSymbol(QStringLiteral("Символ слишком длинный."));
    }

    // Worked out before the main loop, because the joiner check looks ahead as well as back.
    std::vector<bool> visible(scalars.size());
    for (std::size_t i = 0; i < scalars.size(); ++i)
        visible[i] = !IsNonVisibleRune(scalars[i]);

    bool anyVisible = false;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t scalar = scalars[i];
        const QChar::Category category = QChar::category(scalar);
        if (QChar::isSpace(scalar) || category == QChar::Separator_Line || category == QChar::Separator_Paragraph
            || category == QChar::Other_Control || category == QChar::Other_Surrogate
            || category == QChar::Other_PrivateUse || category == QChar::Other_NotAssigned)
            ThrowSymbol(QStringLiteral("Символ должен быть видимым и не содержать управляющих знаков."));
        // A lone U+200B, for example, is one cluster and not a space, so it gets past the earlier
        // checks and is stopped here.
        if (category == QChar::Other_Format && scalar != ZeroWidthJoiner && !IsTagCharacter(scalar))
            ThrowSymbol(QStringLiteral("Символ содержит невидимый управляющий знак."));
        // The visible scalars need not be direct neighbours. In 2764 FE0F 200D 1F525 the flags are
        // true, false, false, true, so the joiner at index 2 passes although a variation selector
        // precedes it. A trailing joiner has nothing after it and fails.
        if (scalar == ZeroWidthJoiner) {
            const bool before = std::find(visible.begin(), visible.begin() + std::ptrdiff_t(i), true) != visible.begin() + std::ptrdiff_t(i);
            const bool after = std::find(visible.begin() + std::ptrdiff_t(i) + 1, visible.end(), true) != visible.end();
            if (!before || !after)
                ThrowSymbol(QStringLiteral("Соединитель эмодзи должен находиться между видимыми символами."));
        }
        anyVisible = anyVisible || visible[i];
    }
    // Reached by a lone combining mark such as U+0301, whose category none of the tests above
    // refuses.
    if (!anyVisible)
        ThrowSymbol(oneVisible);
    return symbol;
}

QString WorkspaceCatalogStore::ValidateColor(const QString& color)
{
    if (color.isNull())
        return color;
    // The length is tested before any character is read, and the loop stops at the first bad
    // digit, so short text is never indexed past its end. "#1a2b3c" comes back as "#1A2B3C"; an
    // empty string that is not null is refused.
    bool valid = color.size() == 7 && color.at(0) == u'#';
    for (qsizetype i = 1; valid && i < 7; ++i)
        valid = IsHexDigit(color.at(i).unicode());
    if (!valid)
        Platform::ThrowArgument(ErrorKind::Argument, QStringLiteral("color"),
                                QStringLiteral("Цвет должен быть задан в формате #RRGGBB."));
    return color.toUpper();
}

// Touches only the symbol and the colour. Failures come out as argument errors, which Validate
// turns into invalid data.
WorkspaceEntry WorkspaceCatalogStore::NormalizeAppearance(const WorkspaceEntry& entry)
{
    return Platform::With(entry, [](WorkspaceEntry& e) {
        e.Symbol = ValidateSymbol(e.Symbol);
        e.Color = ValidateColor(e.Color);
    });
}

// Throws at the first broken rule, otherwise returns a catalogue with normalized symbols and
// colours. Names are checked but kept as stored, outer spaces included. The order matters: the ids
// gathered from the live workspaces are what the assignments and the history are checked against.
// The workspace list is always rebuilt, so the result does not compare equal to the argument even
// when nothing changed.
WorkspaceCatalog WorkspaceCatalogStore::Validate(const WorkspaceCatalog& catalog)
{
    // Presence and size (a list cannot hold a null element here; the loader refuses
    // one in the file with the same message).
    if (!catalog.Workspaces || !catalog.WindowAssignments || catalog.Workspaces->empty()
        || catalog.Workspaces->size() > std::size_t(MaxWorkspaces))
        ThrowInvalid(QStringLiteral("Каталог рабочих пространств содержит недопустимое число записей."));
    const WorkspaceList& workspaces = *catalog.Workspaces;

    // The default workspace under its own name.
    const bool hasDefault = std::any_of(workspaces.begin(), workspaces.end(), [](const WorkspaceEntry& e) {
        return e.Id == QLatin1String(DefaultWorkspaceId) && e.Name == DefaultName;
    });
    if (!hasDefault)
        ThrowInvalid(QStringLiteral("В каталоге отсутствует пространство «По умолчанию»."));

    // Ids and names, unique.
    const QString duplicate = QStringLiteral("Каталог рабочих пространств содержит повторяющиеся или некорректные записи.");
    QSet<QString> ids;
    QSet<QString> names;
    ids.reserve(qsizetype(workspaces.size()));
    names.reserve(qsizetype(workspaces.size()));
    for (const WorkspaceEntry& entry : workspaces) {
        if ((entry.Id != QLatin1String(DefaultWorkspaceId) && !Platform::IsId32(entry.Id)) || ids.contains(entry.Id))
            ThrowInvalid(duplicate);
        ids.insert(entry.Id);
        // The key is trimmed and case-folded, so "Work" and " work " clash.
        const QString key = ValidateStoredName(entry.Name).toCaseFolded();
        if (names.contains(key))
            ThrowInvalid(duplicate);
        names.insert(key);
    }

    // Window assignments point at live workspaces.
    for (const auto& [key, id] : *catalog.WindowAssignments) {
        // Several windows may share one workspace, and an empty map passes. A null id kept by the
        // JSON reader ends here.
        if (key.trimmed().isEmpty() || id.isNull() || !ids.contains(id))
            ThrowInvalid(QStringLiteral("Назначение рабочего пространства окну некорректно."));
    }

    // History entries name deleted (not live) workspaces and their own folders.
    if (catalog.DeletedWorkspaces) {
        for (const DeletedWorkspaceEntry& entry : *catalog.DeletedWorkspaces) {
            bool valid = entry.Workspace.has_value() && !entry.DirectoryName.isNull();
            if (valid) {
                const QString& id = entry.Workspace->Id;
                // The live ids are complete by now, so a workspace cannot be both live and
                // deleted.
                valid = id != QLatin1String(DefaultWorkspaceId) && Platform::IsId32(id) && !ids.contains(id);
                const QString& folder = entry.DirectoryName;
                if (valid && !folder.isEmpty()) {
                    // A folder name is the workspace's id, a dash, then hexadecimal digits or
                    // dashes. Separators and dots are thereby excluded, so the name cannot lead
                    // out of its parent folder. The size comparison comes before at(), which keeps
                    // the index in range.
                    for (QChar c : folder)
                        valid = valid && (IsHexDigit(c.unicode()) || c == u'-');
                    valid = valid && folder.size() > id.size() && folder.startsWith(id) && folder.at(id.size()) == u'-';
                }
            }
            if (!valid)
                ThrowInvalid(QStringLiteral("История удалённых пространств содержит некорректную запись."));
            // Only the form of the name is checked. It may equal the name of a live workspace,
            // since the history takes no part in the uniqueness check.
            ValidateStoredName(entry.Workspace->Name);
        }
    }

    // Symbols and colours.
    auto normalize = [](const WorkspaceEntry& entry) {
        try {
            return NormalizeAppearance(entry);
        } catch (const Error& error) {
            // Only argument errors mean bad stored content; any other kind goes on unchanged.
            if (error.Kind() != ErrorKind::Argument)
                throw;
            ThrowInvalid(QStringLiteral("Каталог содержит некорректный символ или цвет рабочего пространства."),
                         std::current_exception());
        }
    };
    WorkspaceCatalog result;
    WorkspaceList normalized;
    normalized.reserve(workspaces.size());
    for (const WorkspaceEntry& entry : workspaces)
        normalized.push_back(normalize(entry));
    result.Workspaces = std::move(normalized);
    // The same shared map is passed on, so this part still compares equal to the argument's.
    result.WindowAssignments = catalog.WindowAssignments;
    if (catalog.DeletedWorkspaces) {
        DeletedWorkspaceList history;
        history.reserve(catalog.DeletedWorkspaces->size());
        // The workspace can be dereferenced because entries without one were refused above.
        for (const DeletedWorkspaceEntry& entry : *catalog.DeletedWorkspaces)
            history.push_back(Platform::With(entry, [&](DeletedWorkspaceEntry& e) { e.Workspace = normalize(*e.Workspace); }));
        result.DeletedWorkspaces = std::move(history);
    }
    return result;
}

// The suffix is added even when the plain name is free. Numbering starts at 2 on the second try,
// and the loop ends because each number gives a new candidate while the taken names are finite.
QString WorkspaceCatalogStore::CreateUniqueRestoredName(const WorkspaceCatalog& catalog, const QString& name)
{
    QSet<QString> taken;
    if (catalog.Workspaces) {
        for (const WorkspaceEntry& entry : *catalog.Workspaces)
            taken.insert(NameKey(entry.Name));
    }
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? QStringLiteral(" (восстановлено)")
                                      : QStringLiteral(" (восстановлено %1)").arg(n);
        // The name is shortened, never the suffix. With a limit of 80, the first suffix has 16
        // units and leaves 64 for the name; " (восстановлено 2)" has 18 and leaves 62.
        qsizetype keep = std::min(name.size(), qsizetype(MaxNameLength) - suffix.size());
        // A cut between the halves of a surrogate pair would leave a broken character, so the
        // leading half goes too.
        if (keep > 0 && name.at(keep - 1).isHighSurrogate())
            --keep;
        QString kept = name.left(keep);
        // The suffix brings its own space, so "Work " becomes "Work (восстановлено)" with a single
        // one.
        while (!kept.isEmpty() && kept.back().isSpace())
            kept.chop(1);
        const QString candidate = kept + suffix;
        if (!taken.contains(NameKey(candidate)))
            return candidate;
    }
}

} // namespace Velkaris::Demo
