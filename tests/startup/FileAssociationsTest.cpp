#include "common/TestSupport.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "startup/FileAssociations.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>
#include <thread>
#include <sys/stat.h>

namespace Velkaris::Testing {
namespace {

using Demo::FileAssociations;
using Demo::Platform::Error;
using Demo::Platform::ErrorKind;

// The order is part of the contract: the MimeType key, the stored choice and new lines in
// mimeapps.list follow it, not the order in which a caller names the extensions.
TEST(FileAssociationsTableTest, TenExtensionsInOrder)
{
    EXPECT_EQ(FileAssociations::SupportedExtensions(),
              (QStringList{".log", ".txt", ".json", ".xml", ".jsonl", ".ndjson", ".cfg", ".ini", ".csv", ".md"}));
}

// Shows the three edits made to the added associations. text/plain is chosen, so our entry goes
// after gedit. text/markdown is not chosen, so ours is taken out and typora stays. text/x-log had
// no line, so one is added at the end of the group. The default and removed groups come through
// unchanged.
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
    // A line shared with another handler must lose our name and nothing else.
    EXPECT_TRUE(cleared.contains("text/plain=gedit.desktop;\n"));
    // Without existing content the group stands alone, with no blank line before it.
    EXPECT_EQ(FileAssociations::UpdatedMimeAppsList({}, {".md"}), QByteArray("[Added Associations]\ntext/markdown=velkaris.desktop;\n"));
}

// In this group the first handler of a type is the preferred one, so ours has to move to the
// front, whereas the added associations put it last. An unchosen type is left as it was, even
// where the other list would remove our entry.
TEST(FileAssociationsExecTest, DefaultApplicationsPutTheProgramFirstForChosenTypesOnly)
{
    struct Case
    {
        const char* name;
        QByteArray existing;
        FileAssociations::Selection selection;
        QByteArray expected;
    };
    // In the last row text/plain goes from gedit, velkaris to velkaris, gedit without a duplicate.
    // application/json has no line yet and is added after text/csv, before the blank line that
    // closes the group, and the empty removed group survives.
    const Case cases[] = {
        {"no file", {}, {".md"}, "[Default Applications]\ntext/markdown=velkaris.desktop;\n"},
        {"nothing chosen leaves the file alone", "[Added Associations]\ntext/plain=a.desktop;\n", {},
         "[Added Associations]\ntext/plain=a.desktop;\n"},
        {"a group of its own goes first", "[Added Associations]\ntext/plain=a.desktop;\n", {".txt"},
         "[Default Applications]\ntext/plain=velkaris.desktop;\n\n[Added Associations]\ntext/plain=a.desktop;\n"},
        {"other handlers stay after ours; unchosen types keep theirs",
         "[Default Applications]\ntext/plain=gedit.desktop;velkaris.desktop;\ntext/csv=calc.desktop;\n\n[Removed Associations]\n",
         {".txt", ".json"},
         "[Default Applications]\ntext/plain=velkaris.desktop;gedit.desktop;\ntext/csv=calc.desktop;\n"
         "application/json=velkaris.desktop;\n\n[Removed Associations]\n"},
    };
    for (const Case& c : cases) {
        // The rows share the same expectations, so the name is what tells which row failed.
        SCOPED_TRACE(c.name);
        const QByteArray updated = FileAssociations::DefaultApplicationsList(c.existing, c.selection);
        EXPECT_EQ(updated, c.expected);
        // Idempotent.
        EXPECT_EQ(FileAssociations::DefaultApplicationsList(updated, c.selection), updated);
    }
}


// Gives a test its own home, data and config folders and its own error stream. GoogleTest builds a
// new fixture object for each test, so a registration made in one test is not seen by the next.
class FileAssociationsRegisterTest : public ::testing::Test
{
protected:
    FileAssociationsRegisterTest()
    {
        // Data and config lie below the home folder on purpose: links that stay inside the home
        // are written through, while links that lead out of it are left alone, and the link tests
        // rely on that border.
        m_places.DataHome = m_temp.File(QStringLiteral("home/data"));
        m_places.ConfigHome = m_temp.File(QStringLiteral("home/config"));
        m_places.Home = m_temp.File(QStringLiteral("home"));
        m_places.Errors = m_errors;
    }
    // Closing a stream from tmpfile also deletes its file.
    ~FileAssociationsRegisterTest() override { std::fclose(m_errors); }

    // Returns what registration has reported so far. The stream is shared with the code under test
    // through m_places, so it is flushed and rewound before reading. Reading runs to the end,
    // which leaves the position behind the last message. Empty parts are skipped so that the final
    // newline does not count as a line.
    QStringList ErrorLines() const
    {
        std::fflush(m_errors);
        std::rewind(m_errors);
        QByteArray text;
        char buffer[512];
        while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, m_errors))
            text.append(buffer, qsizetype(count));
        return QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
    }

    QString Program(const QString& folder)
    {
        const QString path = m_temp.File(folder) + QStringLiteral("/velkaris");
        // Succeeds for a folder that already exists too, so a test can ask for the same program
        // repeatedly.
        QDir().mkpath(QFileInfo(path).absolutePath());
        WriteFileBytes(path, "program");
        return path;
    }

    // Reads the file anew on each call, so a copy taken earlier can be compared with the state
    // after another registration.
    QByteArray Entry() const { return ReadFileBytes(m_places.DesktopEntry()); }

    TempFolder m_temp;
    // Member initializers run before the constructor's body, so the stream is already open when
    // the body copies the pointer into m_places.
    std::FILE* m_errors = std::tmpfile();
    FileAssociations::Places m_places;
};

// Follows links, so it gives the mode of the file at the end of a chain. When stat fails the
// zeroed structure yields 0, which matches none of the modes expected here.
mode_t ModeOf(const QString& path)
{
    struct stat info {};
    ::stat(Demo::Platform::PathBytes(path).constData(), &info);
    return info.st_mode & 07777;
}

// Looks at the link itself and not at its target, so a link to a file that does not exist still
// counts, and a missing path does not.
bool IsLink(const QString& path)
{
    struct stat info {};
    return ::lstat(Demo::Platform::PathBytes(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Registration at start-up needs a program named velkaris, in whatever letter case, and no profile
// override. A profile of blanks counts as no override, as the second row shows. A suffix such as
// -test or .exe is enough to be turned away.
TEST_F(FileAssociationsRegisterTest, RegistersOnStartupOnlyWithoutProfileOverride)
{
    struct Case
    {
        const char* Name; // the program's file name; null: no executable path at all
        std::optional<QString> Profile;
        bool Registered;
    };
    const Case cases[] = {
        {"velkaris", std::nullopt, true},
        {"VelKaris", QStringLiteral("  "), true},
        {"velkaris", QStringLiteral("/tmp/profile"), false},
        {"velkaris-test", std::nullopt, false},
        {"velkaris.exe", std::nullopt, false},
        {nullptr, std::nullopt, false},
    };
    int folder = 0;
    for (const Case& c : cases) {
        std::optional<QString> program;
        if (c.Name) {
            // A folder for each named row, startup1, startup2 and so on, keeps the programs apart.
            // The row without a name takes no number.
            program = m_temp.File(QStringLiteral("startup%1/").arg(++folder) + QString::fromUtf8(c.Name));
            QDir().mkpath(QFileInfo(*program).absolutePath());
            WriteFileBytes(*program, "program");
        }
        SCOPED_TRACE(program.value_or(QStringLiteral("(none)")).toStdString());
        FileAssociations::TryRegisterOnStartup(m_places, program, c.Profile);
        // The call reports nothing back, so the presence of the entry is the evidence.
        EXPECT_EQ(QFileInfo::exists(m_places.DesktopEntry()), c.Registered);
        // Without this a row that expects no entry would find the one left by an earlier row.
        // Removing a file that is not there does no harm.
        QFile::remove(m_places.DesktopEntry());
    }
}

// The Exec value is escaped twice: first as a quoted argument, then as a string of the desktop
// file. A quote gains one backslash in the first step, and the second step doubles it, so two
// backslashes stand before the quote in the file. A single backslash becomes two and then four. A
// percent sign is doubled, since it would otherwise start a field code like the %F at the end.
TEST_F(FileAssociationsRegisterTest, QuotesEveryAwkwardPathAndReadsItBack)
{
    struct Case
    {
        QString Folder;
        QString Exec; // as written in the file, after the temporary folder
    };
    const Case cases[] = {
        {QStringLiteral("opt/velkaris"), QStringLiteral("/opt/velkaris/velkaris\"")},
        {QStringLiteral("home/a b/My Apps"), QStringLiteral("/home/a b/My Apps/velkaris\"")},
        {QStringLiteral("x/\"q\""), QStringLiteral("/x/\\\\\"q\\\\\"/velkaris\"")},
        {QStringLiteral("x/100%"), QStringLiteral("/x/100%%/velkaris\"")},
        {QStringLiteral("x/$HOME/`id`"), QStringLiteral("/x/\\\\$HOME/\\\\`id\\\\`/velkaris\"")},
        {QStringLiteral("x/back\\slash"), QStringLiteral("/x/back\\\\\\\\slash/velkaris\"")},
        {QStringLiteral("x/трасса"), QStringLiteral("/x/трасса/velkaris\"")},
    };
    const QString base = m_temp.File(QString());
    // The expected text contains the temporary folder unescaped, so the comparison holds only if
    // that folder's path has no character that needs escaping.
    ASSERT_FALSE(base.contains(QRegularExpression(QStringLiteral("[\"`$\\\\%]")))) << base.toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Folder.toStdString());
        const QString program = Program(c.Folder);
        // The final false forces the write. In start-up mode the entry would stay with the
        // previous row's program, which still exists.
        ASSERT_TRUE(FileAssociations::RegisterCurrentUser(m_places, program, std::nullopt, false));
        const QByteArray entry = Entry();
        // The leading newline ties the match to the start of a line, and 6 is the length of the
        // searched text, newline included.
        const qsizetype start = entry.indexOf("\nExec=") + 6;
        const QString exec = QString::fromUtf8(entry.mid(start, entry.indexOf('\n', start) - start));
        EXPECT_EQ(exec, u'"' + QDir::cleanPath(base) + c.Exec + QStringLiteral(" %F"));
        // Reading back has to undo both layers of escaping and drop the %F to arrive at the same
        // path.
        EXPECT_EQ(FileAssociations::ExecutableFromExec(exec), std::optional<QString>(program));
    }
    // A command without quotes and a quote that is not closed both give no path, not a partial
    // one.
    EXPECT_FALSE(FileAssociations::ExecutableFromExec(QStringLiteral("velkaris %F")));
    EXPECT_FALSE(FileAssociations::ExecutableFromExec(QStringLiteral("\"/unterminated")));
}

// With the final argument true, registration writes only if needed and returns whether it wrote.
// It stays idle while the entry is current, and also while the entry points to another copy that
// still exists.
TEST_F(FileAssociationsRegisterTest, WritesEntryPackageAndAssociationsOnceUntilTheProgramMoves)
{
    // The folder name mixes a quote, a dollar sign and a percent sign, so the Exec line has to
    // differ from the plain path stored in the registration line.
    const QString first = Program(QStringLiteral("it's \"odd\" $dir %d"));
    EXPECT_TRUE(FileAssociations::RegisterCurrentUser(m_places, first, std::nullopt, true));
    const QByteArray entry = Entry();
    // All ten types are declared although only the four default extensions are chosen. The choice
    // itself is kept in a key of its own.
    EXPECT_TRUE(entry.contains("MimeType=text/x-log;text/plain;application/json;application/xml;application/jsonl;"
                               "application/x-ndjson;text/x-velkaris-config;text/x-velkaris-ini;text/csv;text/markdown;\n"));
    EXPECT_TRUE(entry.contains("X-Velkaris-FileAssociations=.log;.txt;.json;.xml;\n"));
    // The registration line holds the path as it is, without the escaping of Exec, followed by the
    // extensions of the whole table.
    EXPECT_TRUE(entry.endsWith(
        (u"X-Velkaris-OpenWithRegistration=1|" + first + u"|.log,.txt,.json,.xml,.jsonl,.ndjson,.cfg,.ini,.csv,.md\n").toUtf8()));
    // Cuts out the text between Exec= and the end of its line. The 5 is the length of Exec=, taken
    // off both at the start and from the length.
    const std::optional<QString> exec = FileAssociations::ExecutableFromExec(
        QString::fromUtf8(entry.mid(entry.indexOf("Exec=") + 5, entry.indexOf('\n', entry.indexOf("Exec=")) - entry.indexOf("Exec=") - 5)));
    EXPECT_EQ(exec, std::optional<QString>(first));
    // The extension is not among the chosen ones, so the package describes types beyond the
    // choice.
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
    // False although the program differs from the registered one, so the caller can't read it as
    // the entry pointing to its own path.
    EXPECT_FALSE(FileAssociations::RegisterCurrentUser(m_places, second, std::nullopt, true));
    EXPECT_EQ(Entry(), entry);
    // ...and takes over once it is gone.
    ASSERT_TRUE(QFile::remove(first));
    EXPECT_TRUE(FileAssociations::RegisterCurrentUser(m_places, second, std::nullopt, true));
    // This path has no character to escape, so it can be compared as plain text.
    EXPECT_TRUE(Entry().contains(("Exec=\"" + second + "\" %F\n").toUtf8()));
}

// Follows the stored choice through its life: default, explicit, kept, edited by hand and empty.
TEST_F(FileAssociationsRegisterTest, ChoiceIsKeptAndUnknownExtensionsIgnored)
{
    const QString program = Program(QStringLiteral("bin"));
    // No entry has been written at this point, so the default comes from the code and not from a
    // file.
    EXPECT_EQ(FileAssociations::ReadSelectedExtensions(m_places),
              (FileAssociations::Selection{".log", ".txt", ".json", ".xml"}))
        << "the default choice";
    // The upper-case .MD is stored as .md.
    FileAssociations::RegisterCurrentUser(m_places, program, FileAssociations::Selection{".MD", ".csv"}, false);
    EXPECT_EQ(FileAssociations::ReadSelectedExtensions(m_places), (FileAssociations::Selection{".md", ".csv"}));
    // Without a selection the stored one stays.
    FileAssociations::RegisterCurrentUser(m_places, program, std::nullopt, false);
    EXPECT_EQ(FileAssociations::ReadSelectedExtensions(m_places), (FileAssociations::Selection{".md", ".csv"}));

    // A choice edited by hand with an extension outside the table.
    QByteArray entry = Entry();
    // The text searched for is in table order, .csv before .md, though the choice was given the
    // other way round. If the stored form changed, nothing would be replaced and the next
    // expectation would fail.
    entry.replace("X-Velkaris-FileAssociations=.csv;.md;", "X-Velkaris-FileAssociations=.exe;.log;");
    WriteFileBytes(m_places.DesktopEntry(), entry);
    EXPECT_EQ(FileAssociations::ReadSelectedExtensions(m_places), FileAssociations::Selection{".log"});

    // An empty choice keeps the entry's types but no added associations.
    FileAssociations::RegisterCurrentUser(m_places, program, FileAssociations::Selection{}, false);
    // A stored empty choice is not the same as a missing one: it must not fall back to the four
    // default extensions.
    EXPECT_TRUE(FileAssociations::ReadSelectedExtensions(m_places).empty());
    EXPECT_TRUE(Entry().contains("MimeType=text/x-log;"));
    EXPECT_FALSE(ReadFileBytes(m_places.MimeAppsList()).contains("velkaris.desktop"));
}

// A direct registration throws on a bad path, while the start-up variant swallows failures,
// because a start must not break over it.
TEST_F(FileAssociationsRegisterTest, RefusesBlankOrMissingExecutablesAndStartupIgnoresFailures)
{
    try {
        FileAssociations::RegisterCurrentUser(m_places, QStringLiteral("  "), std::nullopt, false);
        // Reached only if the call did not throw, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Argument);
        EXPECT_EQ(error.ParamName(), QStringLiteral("executablePath"));
    }
    try {
        // Nothing has created this file, so the path is well formed but leads nowhere.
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
    // The counterpart to the call above: the same program without an override does write, which
    // shows that the override was what prevented it.
    FileAssociations::TryRegisterOnStartup(m_places, Program(QStringLiteral("bin")), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(m_places.DesktopEntry()));
}

TEST_F(FileAssociationsRegisterTest, LinkedFilesAreWrittenThroughAndKeepTheirMode)
{
    // A dotfile manager's layout: the XDG files are links into a repository in the home
    // folder, one of them relative and through a second link.
    const QString dotfiles = m_temp.File(QStringLiteral("home/dotfiles"));
    QDir().mkpath(dotfiles);
    QDir().mkpath(m_places.ConfigHome);
    QDir().mkpath(m_places.DataHome + QStringLiteral("/applications"));
    // The mode set next, 0640, differs from the 0644 a new file gets, so the check below can tell
    // a kept mode from a fresh one.
    WriteFileBytes(dotfiles + QStringLiteral("/mimeapps.list"), "[Default Applications]\ntext/html=browser.desktop;\n");
    ::chmod(Demo::Platform::PathBytes(dotfiles + QStringLiteral("/mimeapps.list")).constData(), 0640);
    // A relative target is resolved from the folder of the link, so from home/config it leads to
    // home/dotfiles.
    ASSERT_TRUE(QFile::link(QStringLiteral("../dotfiles/mimeapps.list"), m_places.ConfigHome + QStringLiteral("/mimeapps.list")));
    // The chain for the entry goes over entry-link to a file that does not exist yet. The first
    // round has to create that file and leave both links in place.
    ASSERT_TRUE(QFile::link(dotfiles + QStringLiteral("/velkaris.desktop"), dotfiles + QStringLiteral("/entry-link")));
    ASSERT_TRUE(QFile::link(dotfiles + QStringLiteral("/entry-link"), m_places.DesktopEntry()));

    const QString program = Program(QStringLiteral("bin"));
    for (int round = 0; round < 2; ++round) { // the second time over what the first wrote
        SCOPED_TRACE(round);
        EXPECT_TRUE(FileAssociations::RegisterCurrentUser(m_places, program, std::nullopt, false));
        EXPECT_TRUE(IsLink(m_places.MimeAppsList()));
        EXPECT_TRUE(IsLink(m_places.DesktopEntry()));
        const QByteArray list = ReadFileBytes(dotfiles + QStringLiteral("/mimeapps.list"));
        EXPECT_TRUE(list.startsWith("[Default Applications]\ntext/html=browser.desktop;\n")) << list.toStdString();
        EXPECT_TRUE(list.contains("text/x-log=velkaris.desktop;")) << list.toStdString();
        EXPECT_EQ(ModeOf(dotfiles + QStringLiteral("/mimeapps.list")), mode_t(0640));
        EXPECT_TRUE(ReadFileBytes(dotfiles + QStringLiteral("/velkaris.desktop")).contains("X-Velkaris-OpenWithRegistration="));
        EXPECT_EQ(ModeOf(dotfiles + QStringLiteral("/velkaris.desktop")), mode_t(0644)) << "a new file";
    }
    // The three are mimeapps.list, velkaris.desktop and entry-link. The Hidden and System filters
    // make dot files and broken links count too, so a leftover temporary file would show.
    EXPECT_EQ(QDir(dotfiles).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3) << "nothing left beside";
    EXPECT_TRUE(ErrorLines().isEmpty());
}

// A link that leads out of the home folder costs only its own file: the target stays unchanged,
// one message names the link, and registration still returns true.
TEST_F(FileAssociationsRegisterTest, LinksLeadingOutsideAreLeftAloneWithOneLine)
{
    TempFolder outside;
    const QString foreign = outside.File(QStringLiteral("mimeapps.list"));
    WriteFileBytes(foreign, "[Added Associations]\n");
    QDir().mkpath(m_places.ConfigHome);
    ASSERT_TRUE(QFile::link(foreign, m_places.MimeAppsList()));

    EXPECT_TRUE(FileAssociations::RegisterCurrentUser(m_places, Program(QStringLiteral("bin")), std::nullopt, false));
    EXPECT_EQ(ReadFileBytes(foreign), QByteArray("[Added Associations]\n"));
    EXPECT_TRUE(IsLink(m_places.MimeAppsList()));
    const QStringList lines = ErrorLines();
    // Stops the test here if the count is wrong, since the next check reads the first line.
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].contains(m_places.MimeAppsList())) << lines[0].toStdString();
    EXPECT_TRUE(Entry().contains("X-Velkaris-OpenWithRegistration=")) << "the rest of the registration is written";
}

// Four threads register ten times each, half with .log and half with .txt, so the list keeps
// changing. If reading and rewriting it were not one exclusive step, a writer could put back an
// outdated copy. Which of our entries is left depends on the last writer, so only the foreign ones
// are checked.
TEST_F(FileAssociationsRegisterTest, ConcurrentRegistrationsKeepEveryForeignEntry)
{
    // Two starts registering at once must not lose what the other kept of the list.
    QDir().mkpath(m_places.ConfigHome);
    QByteArray foreign = "[Added Associations]\n";
    for (int i = 0; i < 50; ++i)
        foreign += "text/x-other-" + QByteArray::number(i) + "=other.desktop;\n";
    WriteFileBytes(m_places.MimeAppsList(), foreign);
    const QString program = Program(QStringLiteral("bin"));
    std::vector<std::thread> writers;
    // The writer's number is captured by value because the loop changes it while threads run. The
    // rest is captured by reference and outlives the threads, which are joined below.
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 10; ++i)
                FileAssociations::RegisterCurrentUser(m_places, program,
                    w % 2 ? FileAssociations::Selection{".log"} : FileAssociations::Selection{".txt"}, false);
        });
    for (std::thread& writer : writers)
        writer.join();
    const QByteArray list = ReadFileBytes(m_places.MimeAppsList());
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(list.contains(QByteArray("text/x-other-" + QByteArray::number(i) + "=other.desktop;\n"))) << i;
    EXPECT_EQ(QDir(m_places.ConfigHome).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no pending file left";
}

// Runs against shell scripts that stand in for the settings programs, so what was started, and
// with which arguments, can be read from a file.
TEST_F(FileAssociationsRegisterTest, DefaultAppsSettingsOpenTheDesktopsProgramOrFail)
{
    const QString bin = m_temp.File(QStringLiteral("bin-path"));
    QDir().mkpath(bin);
    const QString record = m_temp.File(QStringLiteral("started"));
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    const auto fake = [&](const QString& name) {
        const QString path = bin + u'/' + name;
        WriteFileBytes(path, "#!/bin/sh\nprintf '%s %s\\n' \"${0##*/}\" \"$*\" >> '" + record.toUtf8() + "'\n");
        ::chmod(Demo::Platform::PathBytes(path).constData(), 0755);
    };
    const auto started = [&]() -> QByteArray {
        // The file appears before the stand-in has written its line.
        QByteArray text;
        // Waits for the newline, up to 500 times 10 ms, about five seconds. The record is then
        // removed so that the next row does not read an old line.
        for (int i = 0; i < 500 && !text.endsWith('\n'); ++i) {
            QThread::msleep(10);
            text = QFileInfo::exists(record) ? ReadFileBytes(record) : QByteArray();
        }
        QFile::remove(record);
        return text;
    };
    // Replaces the search path as a whole, so settings programs installed on the machine can't be
    // found.
    qputenv("PATH", bin.toUtf8());
    const QString program = Program(QStringLiteral("velkaris-bin"));

    struct Case
    {
        const char* desktop;
        QStringList installed;
        const char* expected; // nothing: the start fails
    };
    // The desktop variable may be a colon-separated list, so ubuntu:GNOME counts as GNOME even
    // with the KDE program present. XFCE matches neither desktop and takes what is installed. With
    // nothing installed the call fails.
    const Case cases[] = {
        {"GNOME", {QStringLiteral("gnome-control-center")}, "gnome-control-center default-apps\n"},
        {"KDE", {QStringLiteral("gnome-control-center"), QStringLiteral("systemsettings")}, "systemsettings kcm_componentchooser\n"},
        {"ubuntu:GNOME", {QStringLiteral("gnome-control-center"), QStringLiteral("systemsettings")}, "gnome-control-center default-apps\n"},
        {"XFCE", {QStringLiteral("kcmshell5")}, "kcmshell5 kcm_componentchooser\n"},
        {"GNOME", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        QDir(bin).removeRecursively();
        QDir().mkpath(bin);
        for (const QString& name : c.installed)
            fake(name);
        qputenv("XDG_CURRENT_DESKTOP", c.desktop);
        if (c.expected) {
            FileAssociations::RegisterAndOpenDefaultAppsSettings(m_places, program, FileAssociations::Selection{".md"});
            EXPECT_EQ(started(), QByteArray(c.expected));
        } else {
            try {
                // The empty choice differs from the .md stored by earlier rows, so the check after
                // the loop body's branches can prove that registration took place despite the
                // error.
                FileAssociations::RegisterAndOpenDefaultAppsSettings(m_places, program, FileAssociations::Selection{});
                ADD_FAILURE() << "no settings program, yet no error";
            } catch (const Error& error) {
                EXPECT_EQ(error.Message(), QStringLiteral("Не удалось открыть параметры приложений системы."));
            }
        }
        // The registration happened first, with the selection, either way.
        EXPECT_EQ(FileAssociations::ReadSelectedExtensions(m_places),
                  c.expected ? FileAssociations::Selection{".md"} : FileAssociations::Selection{});
    }
    qputenv("PATH", savedPath);
    qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
}

// Claiming types as default writes two groups: the default applications and the added
// associations. text/plain is not chosen, so its other handler stays alone, and the new lines come
// in table order although .md was named first.
TEST_F(FileAssociationsRegisterTest, DefaultApplicationRegistersAndClaimsOnlyTheChosenTypes)
{
    const QString program = Program(QStringLiteral("bin"));
    QDir().mkpath(m_places.ConfigHome);
    WriteFileBytes(m_places.MimeAppsList(), "[Default Applications]\ntext/plain=other.desktop;\n");
    FileAssociations::RegisterAsDefaultApplication(m_places, program, FileAssociations::Selection{".md", ".log"});
    EXPECT_EQ(FileAssociations::ReadSelectedExtensions(m_places), (FileAssociations::Selection{".md", ".log"}));
    const QByteArray list = ReadFileBytes(m_places.MimeAppsList());
    EXPECT_TRUE(list.contains("[Default Applications]\ntext/plain=other.desktop;\ntext/x-log=velkaris.desktop;\n"
                              "text/markdown=velkaris.desktop;\n"))
        << list.toStdString();
    EXPECT_TRUE(list.contains("[Added Associations]\ntext/x-log=velkaris.desktop;\ntext/markdown=velkaris.desktop;\n"))
        << list.toStdString();
    // An empty choice still registers, and claims nothing.
    FileAssociations::RegisterAsDefaultApplication(m_places, program, FileAssociations::Selection{});
    EXPECT_EQ(FileAssociations::ReadSelectedExtensions(m_places), FileAssociations::Selection{});
    EXPECT_TRUE(Entry().contains("X-Velkaris-OpenWithRegistration="));
}

} // namespace
} // namespace Velkaris::Testing
