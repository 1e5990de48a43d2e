/*
 * Pins down the rules WorkspaceCatalogStore applies to names, symbols, colours and whole
 * catalogues, with the exact message for the refusals. Most tests are tables: a case holds an
 * input and one expected string, and OutcomeRules turns a returned value or a thrown Error into
 * such a string, so both outcomes are compared alike. The value rules come first; then Validate
 * runs over catalogues built by small lambdas, its result is checked to be a separate normalised
 * copy, and last comes the naming of restored workspaces. The tests work on objects in memory and
 * construct no store.
 */
#include "platform/Errors.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;

namespace {

// The value, or "!" + the message (and "@param" for argument errors).
QString OutcomeRules(const std::function<QString()>& action)
{
    try {
        // QString compares null and empty as equal, so null gets a marker of its own. Without it,
        // a rule that turned null into "" would still pass.
        const QString value = action();
        return value.isNull() ? QStringLiteral("<null>") : value;
    } catch (const Error& error) {
        // The prefix keeps a message apart from an ordinary result, and the suffix appears only
        // when the error names a parameter. A refused colour thus ends in "@color", while an error
        // without a parameter ends with its message.
        QString text = u'!' + error.Message();
        if (!error.ParamName().isEmpty())
            text += u'@' + error.ParamName();
        return text;
    }
}

// Builds text from UTF-8 bytes written as escapes, so that invisible characters stay readable in
// the tables. The result is UTF-16, where a character beyond U+FFFF takes two code units, and the
// length cases rely on that.
QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Empty, overlong and control-character names all share this message, so a failing case does not
// tell by itself which limit was hit.
const QString NameError = QStringLiteral("!Имя рабочего пространства должно содержать от 1 до 80 печатных символов.@name");
// Covers too little as well as too much: blank text, a combining mark alone and text of two
// graphemes all end here.
const QString OneVisible = QStringLiteral("!Укажите один видимый символ или эмодзи.@symbol");
const QString BadSequence = QStringLiteral("!Символ содержит некорректную последовательность Unicode.@symbol");
// The limit is counted in Unicode scalars, not graphemes: 32 are accepted and 33 refused, even
// when they form a single visible character.
const QString TooLong = QStringLiteral("!Символ слишком длинный.@symbol");
// Given when the base itself shows nothing, as with a space under an accent, a control, a
// private-use or an unassigned code point.
const QString NotVisible = QStringLiteral("!Символ должен быть видимым и не содержать управляющих знаков.@symbol");
// Given when a format character accompanies a visible one, such as a letter followed by ZWNJ. The
// zero-width joiner has its own message, and tag characters after a letter are let through.
const QString Invisible = QStringLiteral("!Символ содержит невидимый управляющий знак.@symbol");
const QString Joiner = QStringLiteral("!Соединитель эмодзи должен находиться между видимыми символами.@symbol");
const QString ColorError = QStringLiteral("!Цвет должен быть задан в формате #RRGGBB.@color");

// Both ids consist of 32 hex digits. The letters among them matter, because some cases change
// nothing but their case with toUpper().
const QString IdARules = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString IdBRules = QStringLiteral("fedcba9876543210fedcba9876543210");

// Leaves theme, symbol and colour null, which the rules accept, so a case fails on the id or name
// under test and not on the appearance.
WorkspaceEntry EntryRules(const QString& id, const QString& name)
{
    return WorkspaceEntry{id, name, 0, {}, {}, {}};
}

// The entry Validate insists on. Its name has to match exactly: the cases below refuse both
// "Default" and the right name with a leading space.
WorkspaceEntry Default()
{
    return EntryRules(QStringLiteral("default"), QStringLiteral("По умолчанию"));
}

} // namespace

TEST(WorkspaceCatalogRules, Names)
{
    // Sits exactly on the upper limit, so a single unit more must fail.
    const QString eighty(80, u'x');
    // Length is measured after trimming and in UTF-16 code units. The eighty letters with three
    // spaces around them still pass, while 79 letters and an emoji make 79 + 2 = 81 units and
    // fail, and 78 letters with the same emoji make 80 and pass. A no-break space is trimmed like
    // an ordinary one, but a control character is refused even at the end of the name.
    struct Case
    {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("  Work \u00A0"), QStringLiteral("Work")},
        {QStringLiteral(" ") + eighty + QStringLiteral("  "), eighty},
        {eighty + u'y', NameError},
        {QString(79, u'x') + U("\xF0\x9F\x98\x80"), NameError}, // 81 code units
        {QString(78, u'x') + U("\xF0\x9F\x98\x80"), QString(78, u'x') + U("\xF0\x9F\x98\x80")},
        {QStringLiteral("a\tb"), NameError},
        {QStringLiteral("a") + QChar(0x85) + u'b', NameError},
        {QStringLiteral("a") + QChar(0x7F), NameError},
        {QStringLiteral("   "), NameError},
        {QString(), NameError},
        {QStringLiteral("Ё"), QStringLiteral("Ё")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutcomeRules([&] { return WorkspaceCatalogStore::ValidateName(c.name); }), c.expected) << c.name.toStdString();

    // A stored name follows the same rule but is reported as bad data instead of a bad argument.
    // The original Argument error is kept as the inner one, so the cause is not lost.
    try {
        WorkspaceCatalogStore::ValidateStoredName(QStringLiteral(" "));
        // Reached only if nothing was thrown; without it, a missing refusal would let the test
        // pass.
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
        EXPECT_EQ(error.Message(), QStringLiteral("Имя рабочего пространства в каталоге некорректно."));
        // Passing a null pointer to rethrow_exception is undefined behaviour, so the test has to
        // stop here if there is no inner error.
        ASSERT_TRUE(error.Inner());
        try {
            std::rethrow_exception(error.Inner());
        } catch (const Error& inner) {
            EXPECT_EQ(inner.Kind(), ErrorKind::Argument);
            EXPECT_EQ(inner.ParamName(), QStringLiteral("name"));
        }
    }
}

TEST(WorkspaceCatalogRules, Symbols)
{
    // This sequence and the next two consist of several scalars but count as one grapheme each, so
    // they are accepted whole. A rule that counted code units or scalars as symbols would refuse
    // them.
    const QString thumbsUpTone = U("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    const QString family = U("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const QString england = U("\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE\xF3\xA0\x81\xA7\xF3\xA0\x81\xBF");
    // Extends the character before it but is not visible alone, so the same mark serves accepted
    // and refused cases.
    const QString combining(QChar(0x0301));
    // A base followed by 32 and 33 scalars in all (one grapheme: combining marks extend it).
    const QString marks31 = u'a' + QString(31, QChar(0x0301));
    // One letter and 32 marks make 33 scalars, one over the limit, but still one grapheme. The
    // refusal must therefore come from the length and not from the grapheme count.
    const QString marks32 = u'a' + QString(32, QChar(0x0301));
    // The expected messages also fix which check wins when a symbol breaks several rules. A
    // letter, ZWJ and another letter are two graphemes, so they get OneVisible and not Joiner,
    // while an emoji followed by ZWJ is one grapheme and does reach the joiner check. Likewise a
    // soft hyphen forms a grapheme of its own, whereas ZWNJ attaches to the letter and is reported
    // as invisible.
    struct Case
    {
        const char* label;
        // Some literals are split in two where a hex escape is followed by a character that is
        // itself a hex digit. Without the split, the compiler would read that character as part of
        // the escape.
        QString symbol;
        // An accepted symbol comes back unchanged. Null stays null, but an empty string is
        // refused, so the two are not interchangeable.
        QString expected;
    } cases[] = {
        {"null", QString(), QStringLiteral("<null>")},
        {"letter", QStringLiteral("A"), QStringLiteral("A")},
        {"thumbs up with skin tone", thumbsUpTone, thumbsUpTone},
        {"letter with combining accent", QStringLiteral("e") + combining, QStringLiteral("e") + combining},
        {"family joined by ZWJ", family, family},
        {"flag from black flag and tags", england, england},
        {"regional indicator pair", U("\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA"), U("\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA")},
        {"32 scalars", marks31, marks31},
        {"empty", QStringLiteral(""), OneVisible},
        {"blank", QStringLiteral("  "), OneVisible},
        {"two letters", QStringLiteral("ab"), OneVisible},
        {"letter ZWJ letter (two graphemes)", U("a\xE2\x80\x8D" "b"), OneVisible},
        {"combining accent alone", combining, OneVisible},
        {"33 scalars", marks32, TooLong},
        {"lone high surrogate", QString(QChar(0xD83D)), BadSequence},
        {"lone low surrogate", QString(QChar(0xDC4D)), BadSequence},
        {"emoji then ZWJ", U("\xF0\x9F\x98\x80\xE2\x80\x8D"), Joiner},
        {"ZWJ alone", U("\xE2\x80\x8D"), Joiner},
        {"letter then ZWNJ", U("a\xE2\x80\x8C"), Invisible},
        {"letter then soft hyphen (two graphemes)", U("a\xC2\xAD"), OneVisible},
        {"prepended number sign then digit", U("\xD8\x80" "1"), Invisible},
        {"space then accent", QStringLiteral(" ") + combining, NotVisible},
        {"no-break space then accent", QString(QChar(0x00A0)) + combining, NotVisible},
        {"private use", QString(QChar(0xE000)), NotVisible},
        {"unassigned", QString(QChar(0x0378)), NotVisible},
        {"line separator (white space)", QString(QChar(0x2028)), OneVisible},
        {"letter then tag space", U("a\xF3\xA0\x80\xA0"), U("a\xF3\xA0\x80\xA0")},
        {"control", QString(QChar(0x01)), NotVisible},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutcomeRules([&] { return WorkspaceCatalogStore::ValidateSymbol(c.symbol); }), c.expected) << c.label;

    // The argument is a whole code point, so values above U+FFFF are passed as one number and not
    // as surrogates. Marks and format characters count as non-visible; a skin tone does not,
    // because its category is a symbol.
    EXPECT_TRUE(WorkspaceCatalogStore::IsNonVisibleRune(0x0301));  // Mn
    EXPECT_TRUE(WorkspaceCatalogStore::IsNonVisibleRune(0x0903));  // Mc
    EXPECT_TRUE(WorkspaceCatalogStore::IsNonVisibleRune(0x20DD));  // Me
    EXPECT_TRUE(WorkspaceCatalogStore::IsNonVisibleRune(0xE0067)); // Cf (tag)
    EXPECT_FALSE(WorkspaceCatalogStore::IsNonVisibleRune(0x1F3FD)); // skin tone: Sk
    EXPECT_FALSE(WorkspaceCatalogStore::IsNonVisibleRune(u'a'));
}

TEST(WorkspaceCatalogRules, Colours)
{
    // A colour is "#" and exactly six ASCII hex digits, returned in upper case. Nothing is
    // trimmed, so a leading space fails, and full-width digits fail although Unicode classes them
    // as digits. Null stays null, but an empty string is an error.
    struct Case
    {
        QString color;
        QString expected;
    } cases[] = {
        {QString(), QStringLiteral("<null>")},
        {QStringLiteral("#a0b1c2"), QStringLiteral("#A0B1C2")},
        {QStringLiteral("#FFFFFF"), QStringLiteral("#FFFFFF")},
        {QStringLiteral("a0b1c2"), ColorError},
        {QStringLiteral("#a0b1cg"), ColorError},
        {QStringLiteral("#a0b1c"), ColorError},
        {QStringLiteral("#a0b1c2f"), ColorError},
        {QStringLiteral(" #a0b1c2"), ColorError},
        {QStringLiteral("#\uFF10\uFF10\uFF10\uFF10\uFF10\uFF10"), ColorError}, // full-width digits
        {QStringLiteral(""), ColorError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutcomeRules([&] { return WorkspaceCatalogStore::ValidateColor(c.color); }), c.expected) << c.color.toStdString();

    // Only the colour has to change here. Symbol and theme are checked as well, so that an entry
    // rebuilt during normalising cannot lose them unnoticed.
    const WorkspaceEntry entry{IdARules, QStringLiteral("A"), 1, QStringLiteral("t"), QStringLiteral("A"), QStringLiteral("#abcdef")};
    const WorkspaceEntry normalized = WorkspaceCatalogStore::NormalizeAppearance(entry);
    EXPECT_EQ(normalized.Color, QStringLiteral("#ABCDEF"));
    EXPECT_EQ(normalized.Symbol, QStringLiteral("A"));
    EXPECT_EQ(normalized.Theme, QStringLiteral("t"));
}

TEST(WorkspaceCatalogValidate, EveryMessage)
{
    // Also the answer when the workspace list or the window map is not set at all, not just when
    // the number of entries is wrong.
    const QString count = QStringLiteral("!Каталог рабочих пространств содержит недопустимое число записей.");
    const QString noDefault = QStringLiteral("!В каталоге отсутствует пространство «По умолчанию».");
    // Shared by malformed ids, repeated ids and clashing names.
    const QString duplicate = QStringLiteral("!Каталог рабочих пространств содержит повторяющиеся или некорректные записи.");
    const QString storedName = QStringLiteral("!Имя рабочего пространства в каталоге некорректно.");
    const QString assignment = QStringLiteral("!Назначение рабочего пространства окну некорректно.");
    const QString history = QStringLiteral("!История удалённых пространств содержит некорректную запись.");
    const QString appearance = QStringLiteral("!Каталог содержит некорректный символ или цвет рабочего пространства.");
    // A well-formed folder name for the history: the workspace's own id, a number and 32 more hex
    // digits, joined by hyphens. The first part ties it to IdBRules.
    const QString folderB = IdBRules + QStringLiteral("-1700000000000-00112233445566778899aabbccddeeff");

    // The default map holds a valid assignment, so cases about workspaces cannot fail on it. An
    // empty map passed as {} is valid too, as the history cases show, whereas an unset map is
    // refused.
    auto catalog = [](WorkspaceList list, WindowAssignmentMap map = {{QStringLiteral("primary"), QStringLiteral("default")}},
                      std::optional<DeletedWorkspaceList> deleted = std::nullopt) {
        WorkspaceCatalog c;
        c.Workspaces = std::move(list);
        c.WindowAssignments = std::move(map);
        // Without a history argument the field keeps the state of a new WorkspaceCatalog, which is
        // not the same as setting an empty list.
        if (deleted)
            c.DeletedWorkspaces = std::move(*deleted);
        return c;
    };
    // The count includes the default entry, so the loop adds n - 1 more. Each id is i in hex,
    // padded with zeros to 32 digits: i = 10 gives 31 zeros and "a". Ids and names stay unique, so
    // many(201) breaks nothing but the limit of 200.
    auto many = [](int n) {
        WorkspaceList list{Default()};
        for (int i = 1; i < n; ++i)
            list.push_back(EntryRules(QStringLiteral("%1").arg(i, 32, 16, QChar(u'0')), QStringLiteral("W%1").arg(i)));
        return list;
    };
    // The fixed name "Old" is accepted even beside a live workspace of that name, and history ids
    // may repeat among themselves. An id that is still live, or "default", is refused.
    auto deletedEntry = [](const QString& id, const QString& folder) {
        return DeletedWorkspaceEntry{EntryRules(id, QStringLiteral("Old")), 1, folder};
    };
    WorkspaceCatalog noLists;
    WorkspaceCatalog noMap;
    noMap.Workspaces = WorkspaceList{Default()};

    // Ids are compared exactly, names after trimming and without regard to case. An upper-case id
    // is well formed, yet a window assigned to IdARules.toUpper() does not match the workspace
    // IdARules, while "Work" and " wORK" do clash.
    struct Case
    {
        const char* label;
        // In the history, an empty folder name is accepted and a null one refused. Otherwise the
        // name must begin with the entry's own id and go on in the right form: the bare id,
        // another entry's id and a rest with a slash all fail.
        WorkspaceCatalog catalog;
        // No text here ends in "@" and a parameter, so the table also checks that errors about a
        // catalogue name none. Bad names and symbols in the history keep the messages used for
        // live workspaces.
        QString expected;
    } cases[] = {
        {"default catalogue", WorkspaceCatalog::CreateDefault(), QStringLiteral("ok")},
        {"200 workspaces", catalog(many(200)), QStringLiteral("ok")},
        {"201 workspaces", catalog(many(201)), count},
        {"no workspaces", catalog({}), count},
        {"missing lists", noLists, count},
        {"missing map", noMap, count},
        {"default renamed", catalog({EntryRules(QStringLiteral("default"), QStringLiteral("Default"))}), noDefault},
        {"default name padded", catalog({EntryRules(QStringLiteral("default"), QStringLiteral(" По умолчанию"))}), noDefault},
        {"bad id", catalog({Default(), EntryRules(QStringLiteral("Default"), QStringLiteral("X"))}), duplicate},
        {"short id", catalog({Default(), EntryRules(IdARules.left(31), QStringLiteral("X"))}), duplicate},
        {"repeated id", catalog({Default(), EntryRules(IdARules, QStringLiteral("X")), EntryRules(IdARules, QStringLiteral("Y"))}), duplicate},
        {"names differing in case", catalog({Default(), EntryRules(IdARules, QStringLiteral("Work")), EntryRules(IdBRules, QStringLiteral(" wORK"))}), duplicate},
        {"bad stored name", catalog({Default(), EntryRules(IdARules, QStringLiteral("a\nb"))}), storedName},
        {"upper-case id", catalog({Default(), EntryRules(IdARules.toUpper(), QStringLiteral("X"))}), QStringLiteral("ok")},
        {"assignment to a deleted id", catalog({Default()}, {{QStringLiteral("primary"), IdARules}}), assignment},
        {"blank window key", catalog({Default()}, {{QStringLiteral(" "), QStringLiteral("default")}}), assignment},
        {"assignment in another case", catalog({Default(), EntryRules(IdARules, QStringLiteral("X"))}, {{QStringLiteral("w"), IdARules.toUpper()}}), assignment},
        {"history without folder", catalog({Default()}, {}, DeletedWorkspaceList{deletedEntry(IdBRules, QStringLiteral(""))}), QStringLiteral("ok")},
        {"history with folder", catalog({Default()}, {}, DeletedWorkspaceList{deletedEntry(IdBRules, folderB)}), QStringLiteral("ok")},
        {"history ids and names repeat", catalog({Default(), EntryRules(IdARules, QStringLiteral("Old"))}, {},
                                                 DeletedWorkspaceList{deletedEntry(IdBRules, QStringLiteral("")), deletedEntry(IdBRules, folderB)}),
         QStringLiteral("ok")},
        {"history folder of another id", catalog({Default()}, {}, DeletedWorkspaceList{deletedEntry(IdARules, folderB)}), history},
        {"history folder with a slash", catalog({Default()}, {}, DeletedWorkspaceList{deletedEntry(IdBRules, IdBRules + QStringLiteral("-1/x"))}), history},
        {"history folder of the bare id", catalog({Default()}, {}, DeletedWorkspaceList{deletedEntry(IdBRules, IdBRules)}), history},
        {"history of a live workspace", catalog({Default(), EntryRules(IdBRules, QStringLiteral("X"))}, {}, DeletedWorkspaceList{deletedEntry(IdBRules, QStringLiteral(""))}), history},
        {"history of default", catalog({Default()}, {}, DeletedWorkspaceList{deletedEntry(QStringLiteral("default"), QStringLiteral(""))}), history},
        {"history null folder name", catalog({Default()}, {}, DeletedWorkspaceList{deletedEntry(IdBRules, QString())}), history},
        {"history null entry", catalog({Default()}, {}, DeletedWorkspaceList{DeletedWorkspaceEntry{}}), history},
        {"history bad name", catalog({Default()}, {}, DeletedWorkspaceList{DeletedWorkspaceEntry{EntryRules(IdBRules, QStringLiteral("")), 1, QStringLiteral("")}}), storedName},
        {"bad colour", catalog({Default(), WorkspaceEntry{IdARules, QStringLiteral("X"), 0, {}, {}, QStringLiteral("red")}}), appearance},
        {"bad history symbol", catalog({Default()}, {}, DeletedWorkspaceList{DeletedWorkspaceEntry{WorkspaceEntry{IdBRules, QStringLiteral("X"), 0, {}, QStringLiteral("ab"), {}}, 1, QStringLiteral("")}}), appearance},
    };
    for (const Case& c : cases) {
        // The copy that Validate returns is dropped; "ok" just records that nothing was thrown.
        const QString outcome = OutcomeRules([&] {
            WorkspaceCatalogStore::Validate(c.catalog);
            return QStringLiteral("ok");
        });
        EXPECT_EQ(outcome, c.expected) << c.label;
    }
}

TEST(WorkspaceCatalogValidate, ResultIsANormalisedCopy)
{
    WorkspaceCatalog catalog;
    // The padded name and the lower-case colour show the difference between checking and
    // rewriting: the colour is normalised, while the name is checked but keeps its spaces.
    catalog.Workspaces = WorkspaceList{Default(), WorkspaceEntry{IdARules, QStringLiteral(" Spaced "), 3, {}, {}, QStringLiteral("#abcdef")}};
    catalog.WindowAssignments = WindowAssignmentMap{{QStringLiteral("primary"), IdARules}};
    catalog.DeletedWorkspaces = DeletedWorkspaceList{
        DeletedWorkspaceEntry{WorkspaceEntry{IdBRules, QStringLiteral("Old"), 0, {}, {}, QStringLiteral("#0a0b0c")}, 2, QStringLiteral("")}};
    // Taken before the call, so a change made to the argument itself would show in the comparison
    // afterwards.
    const WorkspaceCatalog before = catalog;

    const WorkspaceCatalog result = WorkspaceCatalogStore::Validate(catalog);
    EXPECT_EQ((*result.Workspaces)[1].Color, QStringLiteral("#ABCDEF"));
    EXPECT_EQ((*result.Workspaces)[1].Name, QStringLiteral(" Spaced ")); // stored as it was
    EXPECT_EQ((*result.DeletedWorkspaces)[0].Workspace->Color, QStringLiteral("#0A0B0C"));
    EXPECT_TRUE(result.WindowAssignments == catalog.WindowAssignments);
    // The lists differ through the colour, #ABCDEF against #abcdef, which shows that the
    // normalised values went into the copy.
    EXPECT_FALSE(result.Workspaces == catalog.Workspaces);
    // The argument is untouched.
    EXPECT_EQ(catalog, before);
    EXPECT_EQ((*catalog.Workspaces)[1].Color, QStringLiteral("#abcdef"));

    // Clears the history. Validate must leave it unset and not put an empty list in its place.
    catalog.DeletedWorkspaces = {};
    EXPECT_FALSE(WorkspaceCatalogStore::Validate(catalog).DeletedWorkspaces);
}

TEST(WorkspaceCatalogRules, UniqueRestoredNames)
{
    WorkspaceCatalog catalog = WorkspaceCatalog::CreateDefault();
    // Replaces the whole list on each call, so names from an earlier call do not linger and
    // influence the next result.
    auto withNames = [&](std::initializer_list<QString> names) {
        WorkspaceList list{Default()};
        int i = 1;
        for (const QString& name : names)
            list.push_back(EntryRules(QStringLiteral("%1").arg(i++, 32, 16, QChar(u'0')), name));
        catalog.Workspaces = list;
    };
    withNames({QStringLiteral("Work")});
    EXPECT_EQ(WorkspaceCatalogStore::CreateUniqueRestoredName(catalog, QStringLiteral("Work")), QStringLiteral("Work (восстановлено)"));
    // The clash test ignores case, so the upper-case entry already occupies the plain suffix and
    // the last entry occupies 2. The first free number is 3.
    withNames({QStringLiteral("Work"), QStringLiteral("work (ВОССТАНОВЛЕНО)"), QStringLiteral("Work (восстановлено 2)")});
    EXPECT_EQ(WorkspaceCatalogStore::CreateUniqueRestoredName(catalog, QStringLiteral("Work")), QStringLiteral("Work (восстановлено 3)"));

    // Shortened to 80 units; white space before the suffix and a split surrogate pair are dropped.
    const QString long80 = QString(80, u'x');
    // The suffix with its leading space is 16 units long, which leaves 80 - 16 = 64 for the old
    // name. With 64 letters kept, the result fills all 80 units.
    const QString shortened = WorkspaceCatalogStore::CreateUniqueRestoredName(catalog, long80);
    EXPECT_EQ(shortened.size(), 80);
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("x (восстановлено)")));
    // The first 64 units are 61 letters and 3 spaces. The spaces are removed before the suffix is
    // added, so the result has 61 + 16 = 77 units.
    const QString spaced = QString(61, u'x') + QStringLiteral("   ") + QString(16, u'y');
    EXPECT_EQ(WorkspaceCatalogStore::CreateUniqueRestoredName(catalog, spaced), QString(61, u'x') + QStringLiteral(" (восстановлено)"));
    // The cut at 64 falls between the two code units of the emoji. Keeping the first would leave a
    // lone surrogate, so it is dropped and 63 + 16 = 79 units remain.
    const QString emoji = QString(63, u'x') + U("\xF0\x9F\x98\x80") + QString(15, u'y');
    EXPECT_EQ(WorkspaceCatalogStore::CreateUniqueRestoredName(catalog, emoji), QString(63, u'x') + QStringLiteral(" (восстановлено)"));
}
