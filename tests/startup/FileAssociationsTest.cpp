#include "common/TestSupport.h"

#include "platform/Errors.h"
#include "startup/FileAssociations.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Velkaris::Testing {
namespace {

using Demo::FileAssociations;
using Demo::Platform::Error;
using Demo::Platform::ErrorKind;

TEST(FileAssociationsTableTest, TenExtensionsInOrderWithTheDefaultChoice)
{
    EXPECT_EQ(FileAssociations::SupportedExtensions(),
              (QStringList{".log", ".txt", ".json", ".xml", ".jsonl", ".ndjson", ".cfg", ".ini", ".csv", ".md"}));
    EXPECT_EQ(FileAssociations::Associations()[4].ProgId, QStringLiteral("Velkaris.JsonLines"));
    EXPECT_EQ(FileAssociations::DefaultSelection(), (FileAssociations::Selection{".log", ".txt", ".json", ".xml"}));
    EXPECT_EQ(FileAssociations::RegistrationStamp(QStringLiteral("/opt/v/velkaris")),
              QStringLiteral("1|/opt/v/velkaris|.log,.txt,.json,.xml,.jsonl,.ndjson,.cfg,.ini,.csv,.md"));
}

TEST(FileAssociationsExecTest, QuotesEveryAwkwardPathAndReadsItBack)
{
    struct Case
    {
        QString Path;
        QString Exec; // as written in the file
    };
    const Case cases[] = {
        {QStringLiteral("/opt/velkaris/velkaris"), QStringLiteral("\"/opt/velkaris/velkaris\"")},
        {QStringLiteral("/home/a b/My Apps/velkaris"), QStringLiteral("\"/home/a b/My Apps/velkaris\"")},
        {QStringLiteral("/x/\"q\"/velkaris"), QStringLiteral("\"/x/\\\\\"q\\\\\"/velkaris\"")},
        {QStringLiteral("/x/100%/velkaris"), QStringLiteral("\"/x/100%%/velkaris\"")},
        {QStringLiteral("/x/$HOME/`id`/velkaris"), QStringLiteral("\"/x/\\\\$HOME/\\\\`id\\\\`/velkaris\"")},
        {QStringLiteral("/x/back\\slash/velkaris"), QStringLiteral("\"/x/back\\\\\\\\slash/velkaris\"")},
        {QStringLiteral("/x/трасса/velkaris"), QStringLiteral("\"/x/трасса/velkaris\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        EXPECT_EQ(FileAssociations::QuoteExec(c.Path), c.Exec);
        EXPECT_EQ(FileAssociations::ExecutableFromExec(c.Exec + QStringLiteral(" %F")), std::optional<QString>(c.Path));
    }
    EXPECT_FALSE(FileAssociations::ExecutableFromExec(QStringLiteral("velkaris %F")));
    EXPECT_FALSE(FileAssociations::ExecutableFromExec(QStringLiteral("\"/unterminated")));
}

TEST(FileAssociationsExecTest, MimeAppsListKeepsForeignEntries)
{
    const QByteArray existing = "[Default Applications]\ntext/plain=gedit.desktop;\n\n"
                                "[Added Associations]\ntext/plain=gedit.desktop;\ntext/markdown=velkaris.desktop;typora.desktop;\n"
                                "image/png=eog.desktop;\n\n[Removed Associations]\ntext/csv=calc.desktop;\n";
    const QByteArray updated = FileAssociations::UpdatedMimeAppsList(existing, {".txt", ".log"});
    EXPECT_EQ(updated, QByteArray("[Default Applications]\ntext/plain=gedit.desktop;\n\n"
                                  "[Added Associations]\ntext/plain=gedit.desktop;velkaris.desktop;\ntext/markdown=typora.desktop;\n"
                                  "image/png=eog.desktop;\ntext/x-log=velkaris.desktop;\n\n"
                                  "[Removed Associations]\ntext/csv=calc.desktop;\n"));
    // Idempotent, and an empty choice takes every entry of ours out again.
    EXPECT_EQ(FileAssociations::UpdatedMimeAppsList(updated, {".txt", ".log"}), updated);
    const QByteArray cleared = FileAssociations::UpdatedMimeAppsList(updated, {});
    EXPECT_FALSE(cleared.contains("velkaris.desktop"));
    EXPECT_TRUE(cleared.contains("text/plain=gedit.desktop;\n"));
    EXPECT_EQ(FileAssociations::UpdatedMimeAppsList({}, {".md"}), QByteArray("[Added Associations]\ntext/markdown=velkaris.desktop;\n"));
}

TEST(FileAssociationsStartupTest, RegistersOnStartupOnlyWithoutProfileOverride)
{
    struct Case
    {
        std::optional<QString> Executable;
        std::optional<QString> Profile;
        bool Allowed;
    };
    const Case cases[] = {
        {QStringLiteral("/opt/v/velkaris"), std::nullopt, true},
        {QStringLiteral("/opt/v/VelKaris"), QStringLiteral("  "), true},
        {QStringLiteral("/opt/v/velkaris"), QStringLiteral("/tmp/profile"), false},
        {QStringLiteral("/opt/v/velkaris-test"), std::nullopt, false},
        {QStringLiteral("/opt/v/velkaris.exe"), std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Executable.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(FileAssociations::CanRegisterOnStartup(c.Executable, c.Profile), c.Allowed);
    }
}

class FileAssociationsRegisterTest : public ::testing::Test
{
protected:
    FileAssociationsRegisterTest()
    {
        m_places.DataHome = m_temp.File(QStringLiteral("data"));
        m_places.ConfigHome = m_temp.File(QStringLiteral("config"));
    }

    QString Program(const QString& folder)
    {
        const QString path = m_temp.File(folder) + QStringLiteral("/velkaris");
        QDir().mkpath(QFileInfo(path).absolutePath());
        WriteFileBytes(path, "program");
        return path;
    }

    QByteArray Entry() const { return ReadFileBytes(m_places.DesktopEntry()); }

    TempFolder m_temp;
    FileAssociations::Places m_places;
};

TEST_F(FileAssociationsRegisterTest, WritesEntryPackageAndAssociationsOnceUntilTheProgramMoves)
{
    const QString first = Program(QStringLiteral("it's \"odd\" $dir %d"));
    EXPECT_TRUE(FileAssociations::RegisterCurrentUser(m_places, first, std::nullopt, true));
    const QByteArray entry = Entry();
    EXPECT_TRUE(entry.contains("MimeType=text/x-log;text/plain;application/json;application/xml;application/jsonl;"
                               "application/x-ndjson;text/x-velkaris-config;text/x-velkaris-ini;text/csv;text/markdown;\n"));
    EXPECT_TRUE(entry.contains("X-Velkaris-FileAssociations=.log;.txt;.json;.xml;\n"));
    EXPECT_TRUE(entry.endsWith(("X-Velkaris-OpenWithRegistration=" + FileAssociations::RegistrationStamp(first) + "\n").toUtf8()));
    const std::optional<QString> exec = FileAssociations::ExecutableFromExec(
        QString::fromUtf8(entry.mid(entry.indexOf("Exec=") + 5, entry.indexOf('\n', entry.indexOf("Exec=")) - entry.indexOf("Exec=") - 5)));
    EXPECT_EQ(exec, std::optional<QString>(first));
    EXPECT_TRUE(ReadFileBytes(m_places.MimePackage()).contains("<glob pattern=\"*.ndjson\"/>"));
    EXPECT_EQ(ReadFileBytes(m_places.MimeAppsList()),
              QByteArray("[Added Associations]\ntext/x-log=velkaris.desktop;\ntext/plain=velkaris.desktop;\n"
                         "application/json=velkaris.desktop;\napplication/xml=velkaris.desktop;\n"));

    // Current: nothing is written.
    EXPECT_FALSE(FileAssociations::RegisterCurrentUser(m_places, first, std::nullopt, true));
    // The switch always writes, with the same result.
    EXPECT_TRUE(FileAssociations::RegisterCurrentUser(m_places, first, std::nullopt, false));
    EXPECT_EQ(Entry(), entry);

    // A start of a second copy keeps the registration on the first while it exists...
    const QString second = Program(QStringLiteral("second"));
    EXPECT_FALSE(FileAssociations::RegisterCurrentUser(m_places, second, std::nullopt, true));
    EXPECT_EQ(Entry(), entry);
    // ...and takes over once it is gone.
    ASSERT_TRUE(QFile::remove(first));
    EXPECT_TRUE(FileAssociations::RegisterCurrentUser(m_places, second, std::nullopt, true));
    EXPECT_TRUE(Entry().contains(("Exec=\"" + second + "\" %F\n").toUtf8()));
}

TEST_F(FileAssociationsRegisterTest, ChoiceIsKeptAndUnknownExtensionsIgnored)
{
    const QString program = Program(QStringLiteral("bin"));
    EXPECT_EQ(FileAssociations::ReadSelectedExtensions(m_places), FileAssociations::DefaultSelection());
    FileAssociations::RegisterCurrentUser(m_places, program, FileAssociations::Selection{".MD", ".csv"}, false);
    EXPECT_EQ(FileAssociations::ReadSelectedExtensions(m_places), (FileAssociations::Selection{".md", ".csv"}));
    // Without a selection the stored one stays.
    FileAssociations::RegisterCurrentUser(m_places, program, std::nullopt, false);
    EXPECT_EQ(FileAssociations::ReadSelectedExtensions(m_places), (FileAssociations::Selection{".md", ".csv"}));

    // A choice edited by hand with an extension outside the table.
    QByteArray entry = Entry();
    entry.replace("X-Velkaris-FileAssociations=.csv;.md;", "X-Velkaris-FileAssociations=.exe;.log;");
    WriteFileBytes(m_places.DesktopEntry(), entry);
    EXPECT_EQ(FileAssociations::ReadSelectedExtensions(m_places), FileAssociations::Selection{".log"});

    // An empty choice keeps the entry's types but no added associations.
    FileAssociations::RegisterCurrentUser(m_places, program, FileAssociations::Selection{}, false);
    EXPECT_TRUE(FileAssociations::ReadSelectedExtensions(m_places).empty());
    EXPECT_TRUE(Entry().contains("MimeType=text/x-log;"));
    EXPECT_FALSE(ReadFileBytes(m_places.MimeAppsList()).contains("velkaris.desktop"));
}

TEST_F(FileAssociationsRegisterTest, RefusesBlankOrMissingExecutablesAndStartupIgnoresFailures)
{
    try {
        FileAssociations::RegisterCurrentUser(m_places, QStringLiteral("  "), std::nullopt, false);
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Argument);
        EXPECT_EQ(error.ParamName(), QStringLiteral("executablePath"));
    }
    try {
        FileAssociations::RegisterCurrentUser(m_places, m_temp.File(QStringLiteral("velkaris")), std::nullopt, false);
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::FileNotFound);
        EXPECT_EQ(error.Message(), QStringLiteral("The Velkaris executable was not found."));
    }
    // A data folder that cannot be created: the start-up refresh goes on silently.
    WriteFileBytes(m_temp.File(QStringLiteral("blocked")), "file");
    FileAssociations::Places blocked{m_temp.File(QStringLiteral("blocked")), m_places.ConfigHome};
    EXPECT_NO_THROW(FileAssociations::TryRegisterOnStartup(blocked, Program(QStringLiteral("bin")), std::nullopt));
    // And with a profile override it writes nothing at all.
    FileAssociations::TryRegisterOnStartup(m_places, Program(QStringLiteral("bin")), QStringLiteral("/tmp/p"));
    EXPECT_FALSE(QFileInfo::exists(m_places.DesktopEntry()));
    FileAssociations::TryRegisterOnStartup(m_places, Program(QStringLiteral("bin")), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(m_places.DesktopEntry()));
}

} // namespace
} // namespace Velkaris::Testing
