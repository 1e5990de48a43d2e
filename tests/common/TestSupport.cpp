/*
 * Gives tests throwaway folders, whole-file reads and writes, settable last-write times and a
 * tmpfs mount seen only by a forked child. A folder, file or time that cannot be set up throws
 * std::runtime_error. The mount helper instead returns a refused system step as a NoPrivateMount
 * value, which travels from child to parent as an exit code.
 */
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Velkaris::Testing {

TempFolder::TempFolder()
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velkaris-test-XXXXXX"));
    // The local QTemporaryDir dies at the end of this constructor and would take the folder with
    // it; the destructor below removes it instead.
    dir.setAutoRemove(false);
    if (!dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    m_path = dir.path();
}

TempFolder::~TempFolder()
{
    QDir(m_path).removeRecursively();
}

void WriteFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void SetLastWrite(const QString& path, long long seconds, long nanoseconds)
{
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // last-write time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), nanoseconds}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        throw std::runtime_error("cannot set the last-write time of " + path.toStdString());
}

QByteArray ReadFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

std::variant<int, NoPrivateMount> RunOnPrivateMount(const QString& folder, const std::function<int()>& inChild)
{
    // The child reports a step the system refused with one of these codes, above any
    // code a test returns.
    enum : int { NoNamespace = 200, NoPrivatePropagation, NoTmpfs, ChildCrashed };
    const QByteArray target = QFile::encodeName(folder);
    const pid_t child = ::fork();
    if (child < 0)
        return NoPrivateMount{QStringLiteral("fork: ") + QString::fromLocal8Bit(std::strerror(errno))};
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            ::_exit(NoNamespace);
        // Without this the mount below could propagate to the parent's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(NoPrivatePropagation);
        if (::mount("velkaris-test", target.constData(), "tmpfs", 0, "mode=0700,size=16m") != 0)
            ::_exit(NoTmpfs);
        // Stays the exit code when `inChild` throws. The parent has no case for it, so the caller
        // receives 203 as an int.
        int code = ChildCrashed;
        try {
            code = inChild();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return NoPrivateMount{QStringLiteral("the child ended by signal %1").arg(WTERMSIG(status))};
    // An exit status keeps only eight bits (256 arrives as 0), so `inChild` must return 0 to 199
    // to stay clear of the codes above.
    switch (WEXITSTATUS(status)) {
    case NoNamespace:
        return NoPrivateMount{QStringLiteral("no mount namespace of its own (unshare refused: needs root)")};
    case NoPrivatePropagation:
        return NoPrivateMount{QStringLiteral("mounts cannot be made private here")};
    case NoTmpfs:
        return NoPrivateMount{QStringLiteral("no tmpfs can be mounted here")};
    default:
        return WEXITSTATUS(status);
    }
}

} // namespace Velkaris::Testing
