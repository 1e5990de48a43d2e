/*
 * Pins down the behaviour of LaunchRequest as a plain value, without any socket or queue. Tables
 * of inputs drive Validate, Utf8Length and AbsolutePaths, while a few single cases cover equality
 * and the printed form. The size limits that Validate applies are counted in UTF-8 bytes rather
 * than in QChars, so the validation table and the Utf8Length table depend on the same counting
 * rules.
 */
#include "platform/Errors.h"
#include "platform/LaunchRequest.h"

#include <gtest/gtest.h>

#include <optional>

namespace Velkaris::Demo {
namespace {

using Platform::Error;
using Platform::ErrorKind;

// The texts are compared exactly. They cover more than they say: a missing path list reports the
// directory message, and an empty or blank path reports the size message.
const QString InvalidDirectory = QStringLiteral("The launch request has an invalid working directory.");
const QString TooMany = QStringLiteral("The launch request contains too many paths.");
const QString TooLong = QStringLiteral("A launch path exceeds the size limit.");

QStringList Repeat(const QString& path, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths.append(path);
    return paths;
}

// Half of a surrogate pair, which is not valid UTF-16. An encoder writes the three-byte
// replacement character for it, so it tests counting where no real character exists.
QString LoneHigh() { return QString(QChar(char16_t(0xD800))); }

// The optionals keep a missing value apart from an empty one: an absent path list is invalid,
// while an empty list is fine.
struct ValidationCase
{
    const char* name;
    std::optional<QString> workingDirectory;
    std::optional<QStringList> paths;
    QString message; // empty: valid
};

// When several things are wrong, the first check decides the message: the directory comes before
// the number of paths, and that number before the content of each path. Thus 513 empty paths
// report too many paths, not a bad path.
TEST(LaunchRequestTest, ValidateAppliesTheLimitsInOrder)
{
    const QString home = QStringLiteral("/home/user");
    const QString cyrillic = QString(16'384, QChar(u'я')); // 32,768 UTF-8 bytes
    // Limits are tested on both sides: 512 paths pass and 513 fail, 32,768 bytes pass and 32,769
    // fail. For the lone surrogates, 10,922 * 3 = 32,766 bytes, so "ab" lands exactly on the limit
    // and "abc" is one byte over.
    const ValidationCase cases[] = {
        {"no paths is valid", home, QStringList{}, {}},
        {"ordinary request", home, QStringList{QStringLiteral("a.txt"), QStringLiteral("/etc/hosts")}, {}},
        {"missing directory", std::nullopt, QStringList{}, InvalidDirectory},
        {"empty directory", QString(), QStringList{}, InvalidDirectory},
        {"blank directory", QStringLiteral(" \t\u00A0"), QStringList{}, InvalidDirectory},
        {"relative directory", QStringLiteral("home/user"), QStringList{}, InvalidDirectory},
        {"tilde directory", QStringLiteral("~/x"), QStringList{}, InvalidDirectory},
        {"missing path list", home, std::nullopt, InvalidDirectory},
        {"bad directory wins over count", QStringLiteral("x"), Repeat(QStringLiteral("a"), 513), InvalidDirectory},
        {"512 paths", home, Repeat(QStringLiteral("a"), 512), {}},
        {"513 short paths", home, Repeat(QStringLiteral("a"), 513), TooMany},
        {"count wins over blank entries", home, Repeat(QString(), 513), TooMany},
        {"directory of 32,768 bytes", u'/' + QString(32'767, u'd'), QStringList{}, {}},
        {"directory of 32,769 bytes", u'/' + QString(32'768, u'd'), QStringList{}, TooLong},
        {"path of 32,768 bytes", home, QStringList{QString(32'768, u'p')}, {}},
        {"path of 32,769 bytes", home, QStringList{QString(32'769, u'p')}, TooLong},
        {"Cyrillic path of 32,768 bytes", home, QStringList{cyrillic}, {}},
        {"Cyrillic path of 32,770 bytes", home, QStringList{cyrillic + u'я'}, TooLong},
        {"lone surrogates count three bytes", home, QStringList{LoneHigh().repeated(10'922) + QStringLiteral("ab")}, {}},
        {"lone surrogates over the limit", home, QStringList{LoneHigh().repeated(10'922) + QStringLiteral("abc")}, TooLong},
        {"empty path", home, QStringList{QStringLiteral("a"), QString()}, TooLong},
        {"blank path", home, QStringList{QStringLiteral(" \n ")}, TooLong},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built outside the try block because the constructor must accept bad values; only
        // Validate may reject them.
        const LaunchRequest request(c.workingDirectory, c.paths, true);
        if (c.message.isEmpty()) {
            EXPECT_NO_THROW(request.Validate());
            continue;
        }
        try {
            request.Validate();
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
            EXPECT_FALSE(error.IsInputOutput());
            EXPECT_EQ(error.Message(), c.message);
        }
    }
}

TEST(LaunchRequestTest, Utf8LengthCountsAsTheStandardEncoder)
{
    // A proper surrogate pair is one character of four bytes, whereas two halves that do not pair
    // count 3 + 3 = 6. Counting QChars would give 2 in both cases.
    const struct {
        QString text;
        std::size_t bytes;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("a/b"), 3},
        {QStringLiteral("é"), 2},
        {QStringLiteral("я"), 2},
        {QStringLiteral("€"), 3},
        {QString::fromUcs4(U"\U0001F600"), 4},
        {LoneHigh(), 3},
        {QString(QChar(char16_t(0xDC00))), 3},
        {LoneHigh() + LoneHigh(), 6},
        {QString(QChar(char16_t(0xDC00))) + LoneHigh(), 6}, // low before high is no pair
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8Length(c.text), c.bytes) << c.text.toStdString();
}

TEST(LaunchRequestTest, AbsolutePathsResolveAgainstTheSendersFolder)
{
    // Relative entries are joined to the folder and then cleaned as text: "/home/u/proj/sub" with
    // "../file.txt" drops "sub". Surplus ".." steps stop at the root, so "/a" with "../../x" gives
    // "/x". A tilde or a drive prefix has no special meaning and stays an ordinary name.
    const struct {
        const char* workingDirectory;
        const char* path;
        const char* expected;
    } cases[] = {
        {"/home/u/proj/sub", "../file.txt", "/home/u/proj/file.txt"},
        {"/home/u", "notes.txt", "/home/u/notes.txt"},
        {"/home/u", "./a/./b//c.log", "/home/u/a/b/c.log"},
        {"/home/u/", "a/", "/home/u/a"},
        {"/", "x", "/x"},
        {"/a", "../../x", "/x"},
        {"/a", "..", "/"},
        {"/home/u", "/etc/../hosts", "/etc/../hosts"}, // rooted entries stay as given
        {"/home/u", "C:file.txt", "/home/u/C:file.txt"},
        {"/home/u", "~/x", "/home/u/~/x"},
    };
    for (const auto& c : cases) {
        const LaunchRequest request(QString::fromUtf8(c.workingDirectory), QStringList{QString::fromUtf8(c.path)}, true);
        EXPECT_EQ(request.AbsolutePaths(), QStringList{QString::fromUtf8(c.expected)}) << c.workingDirectory << " + " << c.path;
    }

    // The result keeps the order and the duplicates of the input, one entry for each path given.
    const LaunchRequest several(QStringLiteral("/w"), QStringList{QStringLiteral("b"), QStringLiteral("/a"), QStringLiteral("b")}, false);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(several.AbsolutePaths(), (QStringList{QStringLiteral("/w/b"), QStringLiteral("/a"), QStringLiteral("/w/b")}));
    EXPECT_TRUE(LaunchRequest(QStringLiteral("/w"), QStringList{}, true).AbsolutePaths().isEmpty());
}

TEST(LaunchRequestTest, EqualityAndPrintableForm)
{
    const LaunchRequest a(QStringLiteral("/w"), QStringList{QStringLiteral("x")}, true);
    EXPECT_EQ(a, LaunchRequest(QStringLiteral("/w"), QStringList{QStringLiteral("x")}, true));
    // Each inequality changes one field only, so a comparison that skipped that field would be
    // caught. The directory differs just in case, since the comparison is case-sensitive.
    EXPECT_NE(a, LaunchRequest(QStringLiteral("/w"), QStringList{QStringLiteral("x")}, false));
    EXPECT_NE(a, LaunchRequest(QStringLiteral("/W"), QStringList{QStringLiteral("x")}, true));
    EXPECT_NE(a, LaunchRequest(QStringLiteral("/w"), std::nullopt, true));
    // The printed form also includes the resolved paths, which are derived from the other fields
    // rather than passed to the constructor.
    EXPECT_EQ(a.ToString(),
              QStringLiteral("LaunchRequest { WorkingDirectory = /w, Paths = [x], Activate = true, AbsolutePaths = [/w/x] }"));
}

} // namespace
} // namespace Velkaris::Demo
