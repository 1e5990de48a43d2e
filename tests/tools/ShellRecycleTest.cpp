/*
 * Checks the move to the trash on real files, against the freedesktop.org layout: the object goes
 * under files and a matching .trashinfo record under info. Each test writes its files, turns a
 * path into a target with Select and passes it to Move, which returns true or raises an error. A
 * target stands for the object found when Select ran, so Select has to come after the file is
 * written, and a file put in its place later counts as another object. RecordedPath reads a record
 * back and checks its form on the way.
 */
#include "common/ErrorTesting.h"
#include "common/QStringPrinter.h"
#include "common/TestSupport.h"
#include "tools/LockedFileInspection.h"
#include "tools/ShellRecycle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace Velkaris::Testing {
namespace {

namespace Inspection = Demo::Tools::LockedFileInspection;
namespace Trash = Demo::Tools::ShellRecycle;

// The home trash of these tests lives in their own folder (XDG_DATA_HOME), on the same disk as
// the files they delete.
class ShellRecycleTest : public ::testing::Test
{
protected:
    // Both members are ready before the body runs: the folder can be named, and the old value has
    // been read before it is overwritten.
    ShellRecycleTest() : m_saved(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.File(QStringLiteral("data"))));
    }
    ~ShellRecycleTest() override { qputenv("XDG_DATA_HOME", m_saved); }

    QString HomeTrash() const { return m_folder.File(QStringLiteral("data/Trash")); }

    // The .trashinfo record: its recorded path (decoded) and that its date is now, local time.
    static QString RecordedPath(const QString& info)
    {
        const QString text = QString::fromUtf8(ReadFileBytes(info));
        // The pattern is anchored and spells out each line, so another order of the keys or a
        // further key fails. The date takes 19 characters: 10 for the day, the T and 8 for the
        // time.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=([0-9T:-]{19})\n$"))
                .match(text);
        EXPECT_TRUE(match.hasMatch()) << text.toStdString();
        const QDateTime date = QDateTime::fromString(match.captured(2), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        // The difference may be up to two minutes either way, which leaves room for a slow
        // machine.
        EXPECT_LT(std::abs(date.secsTo(QDateTime::currentDateTime())), 120) << text.toStdString();
        return QUrl::fromPercentEncoding(match.captured(1).toUtf8());
    }

    // Members are destroyed after the destructor's body, so the variable is put back while the
    // folder still exists.
    TempFolder m_folder;
    QByteArray m_saved;
};

TEST_F(ShellRecycleTest, FilesAndFoldersGoToTheHomeTrashWithRecordsAndDistinctNames)
{
    // Two files of the same name from different folders make the second move meet a name already
    // taken in the trash. The percent sign has to be escaped in the record, or decoding would not
    // give the path back.
    const QString first = m_folder.File(QStringLiteral("one/report 100%.txt"));
    const QString second = m_folder.File(QStringLiteral("two/report 100%.txt"));
    const QString tree = m_folder.File(QStringLiteral("tree"));
    QDir().mkpath(m_folder.File(QStringLiteral("one")));
    QDir().mkpath(m_folder.File(QStringLiteral("two")));
    QDir().mkpath(tree + QStringLiteral("/inner"));
    WriteFileBytes(first, "first");
    WriteFileBytes(second, "second");
    WriteFileBytes(tree + QStringLiteral("/inner/x"), "x");

    struct Case
    {
        QString Path;
        QString TrashName;
        QByteArray Content; // of the file, or of tree/inner/x for the folder
    };
    // The order matters, because the cases share one trash: whichever report comes first keeps its
    // name, and the next gets a number before its suffix, so "report 100%.txt" becomes "report
    // 100%.2.txt".
    const std::vector<Case> cases{{first, QStringLiteral("report 100%.txt"), "first"},
                                  {second, QStringLiteral("report 100%.2.txt"), "second"},
                                  {tree, QStringLiteral("tree"), "x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        ASSERT_TRUE(Trash::Move(Inspection::Select(c.Path), {}));
        EXPECT_FALSE(QFileInfo::exists(c.Path));
        const QString moved = HomeTrash() + QStringLiteral("/files/") + c.TrashName;
        const QString content = QFileInfo(moved).isDir() ? moved + QStringLiteral("/inner/x") : moved;
        EXPECT_EQ(ReadFileBytes(content), c.Content);
        // The record is named after the object's name in the trash, number included, while the
        // path inside it is the original one.
        EXPECT_EQ(RecordedPath(HomeTrash() + QStringLiteral("/info/") + c.TrashName + QStringLiteral(".trashinfo")), c.Path);
    }
    // Three moves leave three records, so trying the taken name left no spare one behind.
    EXPECT_EQ(QDir(HomeTrash() + QStringLiteral("/info")).entryList(QDir::Files).size(), 3);
}

TEST_F(ShellRecycleTest, AFileOnAnotherFileSystemGoesToThatFileSystemsOwnTrash)
{
    // /dev/shm is a memory file system of its own: its trash is "/dev/shm/.Trash-<uid>".
    QTemporaryDir other(QStringLiteral("/dev/shm/velkaris-trash-test-XXXXXX"));
    if (!other.isValid())
        GTEST_SKIP() << "no writable /dev/shm";
    const QString file = other.filePath(QStringLiteral("far.txt"));
    WriteFileBytes(file, "far");
    const Inspection::Target target = Inspection::Select(file);
    const std::optional<QString> trash = Trash::TrashFolderFor(target);
    ASSERT_TRUE(trash);
    EXPECT_EQ(*trash, QStringLiteral("/dev/shm/.Trash-%1").arg(getuid()));
    const QString name = QFileInfo(other.path()).fileName() + QStringLiteral("-far.txt");
    // A name of its own in that shared trash: the test's folder name keeps it apart.
    const QString renamed = other.filePath(name);
    // The first target served only to find the trash folder. After the rename it names a path that
    // is gone, so Move gets a fresh one.
    ASSERT_TRUE(QFile::rename(file, renamed));
    ASSERT_TRUE(Trash::Move(Inspection::Select(renamed), {}));
    const QString info = *trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
    // A trash at the top of a file system records paths relative to that top, so the leading
    // "/dev/shm/" is cut from the expected path.
    EXPECT_EQ(RecordedPath(info), renamed.mid(QStringLiteral("/dev/shm/").size()));
    EXPECT_EQ(ReadFileBytes(*trash + QStringLiteral("/files/") + name), "far");
    // This trash is outside the test's folder and may hold other things of the same user, so only
    // the pair made here is deleted. The inner folders are removed before the one around them.
    QFile::remove(info);
    QFile::remove(*trash + QStringLiteral("/files/") + name);
    for (const QString& made : QStringList{*trash + QStringLiteral("/files"), *trash + QStringLiteral("/info"), *trash})
        QDir().rmdir(made); // only when nothing else is in them
}

TEST_F(ShellRecycleTest, ATargetReplacedBeforeTheMoveIsNotTouched)
{
    const QString file = m_folder.File(QStringLiteral("chosen.txt"));
    WriteFileBytes(file, "chosen");
    // The target is taken while the first file exists; the same path then gets a different file,
    // so path and name alone would not reveal the change.
    const Inspection::Target target = Inspection::Select(file);
    ASSERT_TRUE(QFile::remove(file));
    WriteFileBytes(file, "newcomer");
    const auto error = ErrorRaisedBy([&] { Trash::Move(target, {}); });
    EXPECT_EQ(error.Message(), Inspection::ReplacedText);
    EXPECT_EQ(ReadFileBytes(file), "newcomer");
    // The refusal leaves neither a moved file nor a record for it. isEmpty() also holds for a
    // folder that was not created at all.
    EXPECT_TRUE(QDir(HomeTrash() + QStringLiteral("/files")).isEmpty());
    EXPECT_TRUE(QDir(HomeTrash() + QStringLiteral("/info")).isEmpty());
}

} // namespace
} // namespace Velkaris::Testing
