/*
 * Searches a /proc tree for processes whose open descriptors can write to a given inode. Each
 * numeric process folder has its fd links checked against the device and inode, and only a match
 * leads to the fdinfo entry that tells the access mode; the command name is read last, for
 * processes that will be reported. A folder or entry that cannot be read shortens the result
 * instead of raising an error, so an empty list means that no writer was seen. RefuseIfWritten
 * starts from an open descriptor and turns a non-empty list into an error.
 */
#include "documents/FileWriters.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velkaris::Demo {

namespace {

bool WritersAllDigits(const char* name)
{
    // Without this test an empty name would pass, since the loop would find no offending
    // character.
    if (*name == '\0')
        return false;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// The access mode from the "flags:" line of an fdinfo file (octal); -1 when unreadable.
int WritersAccessMode(const QByteArray& fdinfoPath)
{
    const Platform::UniqueFd fd(::open(fdinfoPath.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen())
        return -1;
    char buffer[512];
    // One byte of the buffer stays free for the terminator that strstr and strtol need.
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer - 1);
    if (got <= 0)
        return -1;
    buffer[got] = '\0';
    const char* flags = std::strstr(buffer, "flags:");
    if (flags == nullptr)
        return -1;
    // The offset 6 skips "flags:", and strtol skips the blanks after it. An octal 0100002 masked
    // with O_ACCMODE leaves 2, which is O_RDWR.
    const long value = std::strtol(flags + 6, nullptr, 8);
    return int(value & O_ACCMODE);
}

QString WritersCommandName(const QByteArray& pidFolder)
{
    QFile comm(QString::fromLocal8Bit(pidFolder + QByteArray("/comm")));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    // The kernel ends the name with a newline, which trimmed() removes.
    return QString::fromUtf8(comm.read(64)).trimmed();
}

} // namespace

std::vector<FileWriters::Writer> FileWriters::Find(dev_t device, ino_t inode, const QString& procRoot)
{
    std::vector<Writer> writers;
    const QByteArray root = QFile::encodeName(procRoot);
    DIR* processes = ::opendir(root.constData());
    if (processes == nullptr)
        return writers;
    while (const dirent* process = ::readdir(processes)) {
        if (!WritersAllDigits(process->d_name))
            continue;
        const QByteArray pidFolder = root + '/' + QByteArray(process->d_name);
        const QByteArray fdFolder = pidFolder + QByteArray("/fd");
        DIR* descriptors = ::opendir(fdFolder.constData());
        // Another user's process, or one that ended meanwhile: nothing to see.
        if (descriptors == nullptr)
            continue;
        bool writes = false;
        while (const dirent* entry = ::readdir(descriptors)) {
            if (!WritersAllDigits(entry->d_name))
                continue;
            struct stat target {};
            // The descriptor's file itself (the link is followed): a regular file's device and
            // inode, whatever name it has now.
            const QByteArray link = fdFolder + '/' + QByteArray(entry->d_name);
            if (::stat(link.constData(), &target) != 0)
                continue;
            if (!S_ISREG(target.st_mode) || target.st_dev != device || target.st_ino != inode)
                continue;
            const int mode = WritersAccessMode(pidFolder + QByteArray("/fdinfo/") + QByteArray(entry->d_name));
            if (mode == O_WRONLY || mode == O_RDWR) {
                writes = true;
                // One writable descriptor is enough, and stopping here keeps a process with
                // several of them from being listed more than once.
                break;
            }
        }
        ::closedir(descriptors);
        if (writes)
            writers.push_back(Writer{pid_t(std::atol(process->d_name)), WritersCommandName(pidFolder)});
    }
    ::closedir(processes);
    // readdir promises no order, so the ascending PID order has to be made here.
    std::sort(writers.begin(), writers.end(), [](const Writer& a, const Writer& b) { return a.Pid < b.Pid; });
    return writers;
}

QString FileWriters::Describe(const std::vector<Writer>& writers)
{
    QStringList parts;
    for (const Writer& writer : writers)
        parts << (writer.Name.isEmpty() ? QStringLiteral("?") : writer.Name) + QStringLiteral(" (PID ")
                     + QString::number(writer.Pid) + u')';
    return parts.join(QStringLiteral(", "));
}

void FileWriters::RefuseIfWritten(int fd)
{
    // The identity comes from the descriptor, not from a path, so a rename or replacement at the
    // path cannot redirect the search to another file.
    const Platform::FileInfo info = Platform::StatFd(fd);
    const std::vector<Writer> writers = Find(info.device, info.inode);
    if (!writers.empty())
        Platform::ThrowError(Platform::ErrorKind::InputOutput,
                             QStringLiteral("Файл открыт для записи другим процессом: ") + Describe(writers));
}

} // namespace Velkaris::Demo
