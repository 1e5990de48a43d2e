// Saving documents the user may not write, documents of other users, and documents on a
// file system without hard links: each save either replaces the document correctly or is
// refused with the write-protection message before anything is staged, changing nothing.
#include "SaveTestSupport.h"
#include "common/TestSupport.h"
#include "documents/DocumentFiles.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Velkaris::Demo;
using Platform::Error;
using Platform::ErrorKind;
using Velkaris::Testing::Entries;
using Velkaris::Testing::ReadFileBytes;
using Velkaris::Testing::Save;
using Velkaris::Testing::StampOf;
using Velkaris::Testing::TempFolder;
using Velkaris::Testing::WriteFileBytes;

namespace {

// Users and a group no real account has; only root creates files for them.
constexpr uid_t OtherUser = 48121;
constexpr uid_t Saver = 48122;
constexpr gid_t SharedGroup = 48120;

const QString ProtectedPrefix = QStringLiteral("Файл защищён от записи: ");

std::string Refusal(const QString& target)
{
    return QString(ProtectedPrefix + target).toStdString();
}

bool IsRoot()
{
    return ::geteuid() == 0;
}

// The save of "new" over a document holding "old", as `uid` (with the shared group) in a
// forked child when the test runs as root, else in this process. Returns "saved" or the
// error's message. The stamp is taken first, by this process: a user who may not even read
// the document still has the stamp of the text an editor shows.
std::string SaveAs(std::optional<uid_t> uid, const QString& target)
{
    const FileStamp stamp = StampOf(target);
    const auto save = [&]() -> std::string {
        try {
            Save(target, QStringLiteral("new"), stamp);
            return "saved";
        } catch (const Error& error) {
            return error.Message().toStdString();
        } catch (const std::exception& error) {
            return std::string("unexpected: ") + error.what();
        }
    };
    if (!uid)
        return save();

    int pipe[2];
    if (::pipe(pipe) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const gid_t groups[] = {SharedGroup};
        std::string result;
        if (::setgroups(1, groups) != 0 || ::setresgid(SharedGroup, SharedGroup, SharedGroup) != 0
            || ::setresuid(*uid, *uid, *uid) != 0)
            result = "cannot take the user's identity";
        else
            result = save();
        const ssize_t written = ::write(pipe[1], result.data(), result.size());
        ::_exit(written == ssize_t(result.size()) ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, std::size_t(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

// A folder the shared group may write into (and its parent one others may pass through).
QString SharedFolderIn(const TempFolder& temp)
{
    const QString folder = temp.File(QStringLiteral("shared"));
    EXPECT_TRUE(QDir().mkdir(folder));
    EXPECT_EQ(::chmod(Platform::PathBytes(temp.Path()).constData(), 0711), 0);
    EXPECT_EQ(::chown(Platform::PathBytes(folder).constData(), 0, SharedGroup), 0);
    EXPECT_EQ(::chmod(Platform::PathBytes(folder).constData(), 0770), 0);
    return folder;
}

void CreateDocument(const QString& path, uid_t owner, gid_t group, mode_t mode)
{
    WriteFileBytes(path, "old");
    const QByteArray native = Platform::PathBytes(path);
    ASSERT_EQ(::chown(native.constData(), owner, group), 0);
    ASSERT_EQ(::chmod(native.constData(), mode), 0);
}

// What a refusal must have left: the document as it was, and nothing staged, locked or
// backed up beside it.
void ExpectUnchanged(const QString& target, const FileStamp& before)
{
    EXPECT_EQ(ReadFileBytes(target), QByteArray("old"));
    EXPECT_TRUE(StampOf(target) == before);
    EXPECT_EQ(Entries(QFileInfo(target).path()), QStringList{QFileInfo(target).fileName()});
}

} // namespace

// A read-only document: an ordinary user is refused (the rename that replaces it needs only
// the folder's permission); root, who may write any file, saves it and it stays read-only.
TEST(DocumentSavePermissions, AReadOnlyDocumentIsRefusedUnlessTheUserMayWriteIt)
{
    TempFolder temp;
    const QString folder = IsRoot() ? SharedFolderIn(temp) : temp.Path();
    const QString target = folder + QStringLiteral("/readonly.txt");
    CreateDocument(target, IsRoot() ? Saver : ::geteuid(), IsRoot() ? SharedGroup : ::getegid(), 0444);
    const FileStamp before = StampOf(target);

    // As the file's owner, who is not root.
    const std::optional<uid_t> owner = IsRoot() ? std::optional<uid_t>(Saver) : std::nullopt;
    EXPECT_EQ(SaveAs(owner, target), Refusal(target));
    ExpectUnchanged(target, before);

    if (!IsRoot())
        return;
    EXPECT_EQ(SaveAs(std::nullopt, target), "saved");
    EXPECT_EQ(ReadFileBytes(target), QByteArray("new"));
    const Platform::FileInfo after = Platform::StatPath(target);
    EXPECT_EQ(after.mode & 07777, mode_t(0444));
    EXPECT_EQ(after.uid, Saver);
    EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("readonly.txt")});
}

// Another user's document in a folder the saver's group may write: the saver may replace it
// only when the file itself lets the saver write. Its mode and group stay; its owner becomes
// the saver, as no ordinary user can give a file to someone else.
TEST(DocumentSavePermissions, AnotherUsersDocumentIsSavedOnlyWhenTheUserMayWriteIt)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to create files of other users and to act as one";
    const struct {
        const char* name;
        mode_t mode;
        bool saves;
    } cases[] = {
        {"readable by the group", 0644, false},
        {"private to its owner", 0600, false},
        {"writable by the group", 0664, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const QString folder = SharedFolderIn(temp);
        const QString target = folder + QStringLiteral("/theirs.txt");
        CreateDocument(target, OtherUser, SharedGroup, c.mode);
        const FileStamp before = StampOf(target);
        const std::string result = SaveAs(Saver, target);
        if (!c.saves) {
            EXPECT_EQ(result, Refusal(target));
            ExpectUnchanged(target, before);
            const Platform::FileInfo after = Platform::StatPath(target);
            EXPECT_EQ(after.uid, OtherUser);
            continue;
        }
        EXPECT_EQ(result, "saved");
        EXPECT_EQ(ReadFileBytes(target), QByteArray("new"));
        const Platform::FileInfo after = Platform::StatPath(target);
        EXPECT_EQ(after.mode & 07777, c.mode);
        EXPECT_EQ(after.gid, SharedGroup);
        EXPECT_EQ(after.uid, Saver);
        EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("theirs.txt")});
    }
}

namespace {

// Sets or clears one inode attribute (as chattr does), keeping the others; false with the
// reason where that is impossible.
bool SetAttribute(const QString& path, int flag, bool on, std::string& reason)
{
    const Platform::UniqueFd fd(::open(Platform::PathBytes(path).constData(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    if (!fd.IsOpen() || ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) {
        reason = std::string("FS_IOC_GETFLAGS: ") + std::strerror(errno);
        return false;
    }
    flags = on ? flags | flag : flags & ~flag;
    if (::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) != 0) {
        reason = std::string("FS_IOC_SETFLAGS: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

// Immutable and append-only documents: even root's save is refused (the kernel would refuse
// the rename of either, after the staged file was written), and the document stays.
TEST(DocumentSavePermissions, ImmutableAndAppendOnlyDocumentsAreRefused)
{
    if (!IsRoot())
        GTEST_SKIP() << "only root (CAP_LINUX_IMMUTABLE) sets immutable and append-only attributes";
    const struct {
        const char* name;
        int flag;
    } cases[] = {{"immutable", FS_IMMUTABLE_FL}, {"append-only", FS_APPEND_FL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const QString target = temp.File(QStringLiteral("fixed.txt"));
        WriteFileBytes(target, "old");
        std::string reason;
        if (!SetAttribute(target, c.flag, true, reason))
            GTEST_SKIP() << "this file system or container refuses attributes: " << reason;
        const FileStamp before = StampOf(target);
        const std::string result = SaveAs(std::nullopt, target);
        std::string cleared;
        EXPECT_TRUE(SetAttribute(target, c.flag, false, cleared)) << cleared;
        EXPECT_EQ(result, Refusal(target));
        ExpectUnchanged(target, before);
    }
}

namespace {

// A FAT file system on a loop image, mounted for the test's lifetime.
class FatMount
{
public:
    explicit FatMount(const TempFolder& temp)
        : m_image(temp.File(QStringLiteral("fat.img")))
        , m_mountPoint(temp.File(QStringLiteral("fat")))
    {
    }
    ~FatMount()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_mountPoint});
    }

    // Empty when mounted, else why not.
    std::string Mount()
    {
        if (!IsRoot())
            return "mounting a loop image needs root";
        QFile filesystems(QStringLiteral("/proc/filesystems"));
        if (!filesystems.open(QIODevice::ReadOnly) || !filesystems.readAll().contains("\tvfat\n"))
            return "this kernel has no vfat file system";
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"),
                                                            {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (mkfs.isEmpty())
            return "mkfs.vfat (dosfstools) is not installed";
        QFile image(m_image);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(16 * 1024 * 1024))
            return "cannot create the image";
        image.close();
        if (QProcess::execute(mkfs, {QStringLiteral("-F"), QStringLiteral("16"), m_image}) != 0)
            return "mkfs.vfat failed";
        QDir().mkdir(m_mountPoint);
        if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), m_image, m_mountPoint}) != 0)
            return "mount -o loop failed (no loop device or no permission here)";
        m_mounted = true;
        return {};
    }

    const QString& Path() const { return m_mountPoint; }

private:
    QString m_image;
    QString m_mountPoint;
    bool m_mounted = false;
};

} // namespace

// A real FAT file system, which has no hard links: a new document, then saves over it.
TEST(DocumentSavePermissions, DocumentsOnAFatFileSystemAreSaved)
{
    TempFolder temp;
    FatMount fat(temp);
    if (const std::string reason = fat.Mount(); !reason.empty())
        GTEST_SKIP() << reason;
    const QString target = fat.Path() + QStringLiteral("/doc.txt");
    FileStamp stamp = Save(target, QStringLiteral("first"), std::nullopt);
    for (const QString& text : {QStringLiteral("second"), QStringLiteral("третий")}) {
        stamp = Save(target, text, stamp);
        EXPECT_EQ(ReadFileBytes(target), text.toUtf8());
        EXPECT_TRUE(stamp == StampOf(target));
        EXPECT_EQ(Entries(fat.Path()), QStringList{QStringLiteral("doc.txt")});
    }
}
